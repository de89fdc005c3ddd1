// The transfer wizard's runs against the stand-in archive server over loopback, through the real
// progress dialog offscreen: a To-Archive run into an encrypting cabinet asks for a pass phrase
// first and stores every file under its whole path; a From-Archive run of chosen files keeps an
// existing local file when replacing is off.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>

#include "app/cabinet.h"
#include "app/message_log.h"
#include "app/server_paths.h"
#include "engine/enginehost.h"
#include "platform/timing.h"
#include "tests/support/archive_server.h"
#include "tests/support/test_files.h"
#include "tests/transfer/prompt_test_support.h"
#include "tests/transfer/served_app.h"
#include "transfer/transfer_dialogs_qt.h"
#include "transfer/transfer_progress.h"
#include "transfer/wizard_logic.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The windows of a run: the real progress dialog, the questions recorded and answered.
class RecordingRunPorts : public WizardRunPorts {
  public:
    explicit RecordingRunPorts(CQuarlowwApp& app) : app_(app) {}
    bool AskPassPhrase(std::string* phrase) override {
        ++phrase_questions;
        if (phrase_answer.empty()) return false;
        *phrase = phrase_answer;
        return true;
    }
    int RunProgress(engine::TransferRequest& request, ProgressDriver& driver,
                    const std::string& file_name) override {
        ++progress_runs;
        CTransferProgress progress(app_);
        progress.SetRequest(&request);
        progress.SetDriver(&driver);
        progress.SetFileNameText(file_name);
        progress.DoModal();
        return progress.ReturnCode();
    }
    int Replace(const std::string& text) override {
        replace_questions.push_back(text);
        return static_cast<int>(engine::IDNO);
    }
    int TransferFailed(const std::string& caption, const std::string& message, bool) override {
        failures.push_back(caption + "|" + message);
        return static_cast<int>(engine::IDNO);
    }
    uint32_t ConfirmFolder(const std::string&) override { return engine::IDOK; }

    std::string phrase_answer;
    int phrase_questions = 0;
    int progress_runs = 0;
    std::vector<std::string> replace_questions, failures;

  private:
    CQuarlowwApp& app_;
};

bool HasName(const std::vector<WizardListingRow>& rows, const std::string& name) {
    return std::any_of(rows.begin(), rows.end(), [&](const WizardListingRow& r) { return r.Name() == name; });
}

}  // namespace

class WizardRunTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::SetTestTimeDivisor(50); }
    void TearDown() override {
        EndEngineSession(app);
        platform::SetTestTimeDivisor(1);
    }
    void Serve(std::vector<std::string> extra) {
        std::vector<std::string> args{"--add-user", "ACME/ann:pw", "--add-cabinet", "ACME/Documents:Office"};
        args.insert(args.end(), extra.begin(), extra.end());
        server = std::make_unique<ArchiveServerProcess>(args);
        OpenServedApp(app, home, server->Port(), dialogs, {"Documents"});
    }
    std::string Local(const std::string& relative, const std::string& bytes) {
        const fs::path path = home.root() / relative;
        fs::create_directories(path.parent_path());
        WriteFile(path, bytes);
        return path.string();
    }
    // The rows of a server listing of name in the current cabinet.
    std::vector<WizardListingRow> List(const std::string& name) {
        EXPECT_TRUE(app.ListServerFolder("Documents", name, nullptr, false, true, 0)) << name;
        return ParseServerListing(app.requests[0].listing_lines);
    }

    QtApp qt;
    TempHome home;
    std::unique_ptr<ArchiveServerProcess> server;
    RecordingWindowPorts windows;
    RecordingAdminServices admin;
    UnbuiltSchedulerServices scheduler;
    CQuarlowwApp app{windows, admin, scheduler};
    QtTransferDialogs dialogs;
    PromptBoxes boxes;
    RecordingRunPorts ports{app};
};

TEST_F(WizardRunTest, AToArchiveRunAsksForAPassPhraseThenStoresWholePaths) {
    Serve({});
    const std::string a = Local("src/a.txt", NoiseBytes(40'000, 5));
    const std::string b = Local("src/tree/b.txt", "bee");
    const std::string c = Local("src/tree/sub/c.txt", "sea");
    fs::create_directories(home.root() / "src" / "tree" / "empty");
    ASSERT_TRUE(app.GetCurrentPassPhrase().empty());

    WizardPutValues values;
    values.cabinet = "Documents";
    values.retention_number = "30";
    values.retention_unit = "Days";
    values.now = std::time(nullptr);
    // Cancelling the pass phrase runs nothing.
    EXPECT_FALSE(RunWizardToArchive(app, values, {a, (home.root() / "src" / "tree").string()}, ports));
    EXPECT_EQ(ports.phrase_questions, 1);
    EXPECT_EQ(ports.progress_runs, 0);

    ports.phrase_answer = "a phrase of ours";
    EXPECT_TRUE(RunWizardToArchive(app, values, {a, (home.root() / "src" / "tree").string()}, ports));
    EXPECT_EQ(ports.phrase_questions, 2);
    EXPECT_EQ(ports.progress_runs, 1);
    EXPECT_TRUE(ports.failures.empty()) << ::testing::PrintToString(ports.failures);
    EXPECT_TRUE(boxes.texts.empty()) << ::testing::PrintToString(boxes.texts);

    // Every file is on the server under its whole local path; the empty folder is a folder there.
    const std::string src = *LocalToServerPath((home.root() / "src").string());
    EXPECT_TRUE(HasName(List(src + "\\*"), "a.txt"));
    EXPECT_TRUE(HasName(List(src + "\\tree\\*"), "b.txt"));
    EXPECT_TRUE(HasName(List(src + "\\tree\\sub\\*"), "c.txt"));
    EXPECT_TRUE(List(src + "\\tree\\empty\\*").empty());
    List(src + "\\tree\\*");
    EXPECT_EQ(FillFolder(app.requests[0].listing_lines), (std::vector<std::string>{"empty", "sub"}));

    // The files come back byte for byte: the phrase that was given is kept, also through the
    // settings being read again at a later logon.
    app.LoadUserSettings(app.CurrentUser);
    EXPECT_EQ(app.passphrases.GetCount(), 1);
    EXPECT_EQ(app.GetPassPhrase(0), "a phrase of ours");
    // The server folder of a whole path begins with "\\", as the name does.
    app.SetCurrentSelection("Documents/" + (home.root() / "src").string());
    ASSERT_EQ(app.GetServerFolder(), src);
    const fs::path out = home.root() / "out";
    fs::create_directories(out);
    GetBatchValues get;
    get.cabinet = "Documents";
    get.server_folder = app.GetServerFolder();
    get.target = out.string();
    get.current_folder = out.string();
    std::vector<WizardListingRow> rows = List(WizardFileListName(app.GetServerFolder(), "*"));
    EXPECT_TRUE(RunWizardFromArchive(app, get, WizardGetEntries(rows, nullptr, false, 0), ports));
    EXPECT_TRUE(ReadFile(out / "a.txt") == ReadFile(a))
        << ::testing::PrintToString(ports.failures) << ::testing::PrintToString(app.CopyLastMessages());
}

TEST_F(WizardRunTest, AFromArchiveRunOfTwoChosenFilesKeepsAnExistingLocalFile) {
    const std::string a = NoiseBytes(70'000, 3), b = "bee", c = "sea";
    Serve({"--add-file", "ACME/Documents:docs\\a.txt=" + Local("s/a", a), "--add-file",
           "ACME/Documents:docs\\b c.txt=" + Local("s/b", b), "--add-file",
           "ACME/Documents:docs\\c.txt=" + Local("s/c", c)});
    app.SetCurrentSelection("Documents/docs");
    ASSERT_EQ(app.GetServerFolder(), "docs");
    const fs::path out = home.root() / "out";
    const std::string kept = Local("out/a.txt", "mine");
    app.current_folder = out.string();

    const std::vector<WizardListingRow> rows = List(WizardFileListName(app.GetServerFolder(), app.selection));
    ASSERT_EQ(rows.size(), 3u);
    std::vector<size_t> chosen;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].Name() != "c.txt") chosen.push_back(i);
    GetBatchValues values;
    values.cabinet = app.Cabinet;
    values.server_folder = app.GetServerFolder();
    values.target = app.current_folder;
    values.current_folder = app.current_folder;
    values.replace_choice = kReplaceNo;
    EXPECT_TRUE(RunWizardFromArchive(app, values, WizardGetEntries(rows, &chosen, false, 0), ports));
    EXPECT_EQ(ports.progress_runs, 1);
    EXPECT_EQ(ReadFile(kept), "mine");
    ASSERT_EQ(ports.replace_questions.size(), 1u);
    EXPECT_EQ(ports.replace_questions[0].substr(0, kept.size()), kept);
    EXPECT_EQ(ReadFile(out / "b c.txt"), b);
    EXPECT_FALSE(fs::exists(out / "c.txt"));
}

// Sizes as a server may list them, too large for any count of bytes: the run's total stops at the
// largest count instead of overflowing, and the files still come back.
TEST_F(WizardRunTest, AFromArchiveRunOfFilesListedWithHugeSizesRetrievesThem) {
    Serve({"--add-file", "ACME/Documents:big\\one.txt=" + Local("s/one", "first"), "--add-file",
           "ACME/Documents:big\\two.txt=" + Local("s/two", "second")});
    app.SetCurrentSelection("Documents/big");
    const fs::path out = home.root() / "out";
    fs::create_directories(out);
    std::vector<WizardListingRow> rows = List(WizardFileListName(app.GetServerFolder(), "*"));
    ASSERT_EQ(rows.size(), 2u);
    for (WizardListingRow& row : rows) row.line.replace(0, 5, "1e50M");
    const std::vector<GetEntry> entries = WizardGetEntries(rows, nullptr, false, 0);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_GT(entries[0].bytes, std::numeric_limits<int64_t>::max() / 2);
    GetBatchValues values;
    values.cabinet = "Documents";
    values.server_folder = app.GetServerFolder();
    values.target = out.string();
    values.current_folder = out.string();
    EXPECT_TRUE(RunWizardFromArchive(app, values, entries, ports));
    EXPECT_EQ(ReadFile(out / "one.txt"), "first") << ::testing::PrintToString(ports.failures);
    EXPECT_EQ(ReadFile(out / "two.txt"), "second");
}
