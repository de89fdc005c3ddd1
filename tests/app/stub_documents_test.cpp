// Stub documents, document links and the age test, through the real engine and the stand-in
// server. The progress dialog is the runner here: the application hands it the request it filled.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_runner.h"
#include "app/desktop_services.h"
#include "app/message_log.h"
#include "app/messages_dialog_port.h"
#include "engine/helpers.h"
#include "platform/thread.h"
#include "platform/timing.h"
#include "tests/app/app_fixture.h"
#include "tests/support/archive_server.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The progress dialog's part: runs the request to its end with the command runner.
class RunnerDialogs : public UnbuiltTransferDialogs {
  public:
    // Runs the request the application filled, as the progress dialog would. It first records the
    // request's file name, function and flags, so tests can count server runs and inspect flags.
    // It then points the app's transfer runner at the request and executes it. If Execute returns
    // nonzero, the result is IDCANCEL with code 8. Otherwise it blocks in WaitForReply, so
    // request->return_code is final when it is returned with IDOK.
    ProgressResult RunProgress(CQuarlowwApp& app, engine::TransferRequest* request,
                               const std::string& file_name) override {
        shown.push_back(file_name);
        functions.push_back(request->function);
        flags.push_back(request->flags);
        CTransfer& runner = app.transfer();
        runner.owner = nullptr;
        runner.request = request;
        // A runner that cannot start is reported with code 8, never 0, so Put's check for a zero
        // return code fails on it.
        if (runner.Execute() != 0) return {static_cast<int>(engine::IDCANCEL), 8};
        runner.WaitForReply();
        return {static_cast<int>(engine::IDOK), request->return_code};
    }
    // The dialog that opens a link is not this test's: what it was opened with is kept.
    void ShowDocLink(CQuarlowwApp&, const std::string& link) override { links.push_back(link); }
    // One entry per RunProgress call, in order. Tests compare shown.size() before and after a call
    // to prove that no request reached the server.
    std::vector<std::string> shown, functions, links;
    std::vector<uint32_t> flags;
};

// Counts how often the application opens its messages dialog; a failed stub retrieval is expected
// to open it exactly once.
class RecordingMessagesDialog : public MessagesDialogPort {
  public:
    void ShowMessagesDialog() override { ++shown; }
    int shown = 0;
};

// Reads the whole file as raw bytes, with no line-end translation; a file that cannot be opened
// yields an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Binary mode writes the text byte for byte, so CR LF stubs and zero bytes land on disk exactly as
// given.
void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

class StubTest : public ::testing::Test {
  protected:
    // Set to 50 before each test and put back to 1 in TearDown, so the setting does not leak into
    // other tests.
    void SetUp() override { platform::SetTestTimeDivisor(50); }
    // If the first request's worker thread is still running, it is told to cancel and given the
    // "quit" function, then waited on for up to 20 seconds. This happens before the app is
    // destroyed, so the thread never outlives the request it reads.
    void TearDown() override {
        if (app) {
            engine::TransferRequest& r = app->requests[0];
            if (r.thread_handle && r.thread_handle->Running()) {
                r.cancel_event.Set();
                r.function = "quit";
                r.work_event.Set();
                r.thread_handle->WaitEnded(20s);
            }
        }
        // Must come before under.reset(): the presenter lambda dereferences under->windows, which
        // the reset destroys.
        engine::set_message_box_presenter(nullptr, 0);
        under.reset();
        platform::SetTestTimeDivisor(1);
    }

    void Serve() {
        server = std::make_unique<ArchiveServerProcess>(
            std::vector<std::string>{"--add-user", "ACME/ann:pw", "--add-cabinet", "ACME/Documents:Office"});
        // The profile carries the same domain, user and password the server was started with, so
        // logons succeed.
        home.WriteUserProfile({"ACME", "ann", "pw"}, server->Port());
        under = std::make_unique<Under>();
        app = &under->app;
        // The app's folders must be settled before the profile is opened and settings are loaded
        // from it.
        ASSERT_TRUE(app->SettleFolders());
        app->OpenProfile(home.profile().string());
        app->LoadGlobalSettings();
        app->LoadUserSettings(app->CurrentUser);
        app->password = "pw";
        app->Cabinet = "Documents";
        app->TempDir = (home.root() / "temp").string();
        fs::create_directories(app->TempDir);
        app->message_log().Attach(nullptr);
        app->SetTransferDialogs(&under->dialogs);
        app->messages_dialog = &under->messages;
        // Routes the engine's message boxes to the recording window ports, so BoxTexts sees each
        // box in the order it was raised. The current thread's id is passed along with the
        // presenter.
        engine::set_message_box_presenter(
            [this](const std::string& text, uint32_t type, uint32_t seconds) {
                return under->windows.MessageBox(text, type, seconds);
            },
            platform::CurrentThreadId());
    }

    // Archives a local file under a server name, as the archiving batch does.
    void Put(const fs::path& local, const std::string& server_name, bool binary = true) {
        engine::TransferRequest& r = app->requests[0];
        // The interactive slot must be free; if it cannot be claimed, the helper stops before
        // touching the request.
        ASSERT_TRUE(app->ClaimInteractiveRequest());
        r.function = "put";
        app->FillLogonFields(&r);
        r.local_path = local.string();
        r.server_name = server_name;
        r.option_text.clear();
        r.area = app->Cabinet;
        r.class_ = "FILE";
        r.binary = binary ? 1 : 0;
        r.flags = engine::TF_REPLACE;
        r.local_size = static_cast<int64_t>(fs::file_size(local));
        r.bytes_transferred = 0;
        // A single-file transfer: file 1 of 1, with no bytes moved yet.
        r.file_number = r.file_count = 1;
        r.callback_data = &r;
        ProgressResult result = under->dialogs.RunProgress(*app, &r, server_name);
        ASSERT_EQ(result.return_code, 0);
    }

    // Whether a line of the message log, at any level, holds the text (after its time).
    bool LogHolds(const std::string& text) {
        const MessageLog& log = app->message_log();
        std::vector<const MessageItem*> items;
        for (size_t i = 0; i < log.top_level_count(); ++i) items.push_back(&log.top_level(i));
        while (!items.empty()) {
            const MessageItem* item = items.back();
            items.pop_back();
            if (item->text().find(text) != std::string::npos) return true;
            for (size_t i = 0; i < item->child_count(); ++i) items.push_back(&item->child(i));
        }
        return false;
    }

    // The texts of all recorded message boxes, in the order they were raised since the last
    // boxes.clear().
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> out;
        for (const RecordedBox& b : under->windows.boxes) out.push_back(b.text);
        return out;
    }

    // Members are built in declaration order, so the three recording ports exist before the app
    // that takes them is constructed. The dialogs and messages recorders are handed to the app by
    // pointer in Serve.
    struct Under {
        RecordingWindowPorts windows;
        RecordingAdminServices admin;
        RecordingSchedulerServices scheduler;
        CQuarlowwApp app{windows, admin, scheduler};
        RunnerDialogs dialogs;
        RecordingMessagesDialog messages;
    };
    TempHome home;
    std::unique_ptr<ArchiveServerProcess> server;
    std::unique_ptr<Under> under;
    // Points into under; stays null until Serve, which is why TearDown checks it.
    CQuarlowwApp* app = nullptr;
};

// Each unsuitable path, whether missing, read-only, a folder or a symlink, makes
// ReplaceFileWithStub return 4 with exactly one box naming the reason, and no .qvd is created.
// With the last argument false, the same refusal returns 4 silently. The symlink points at a plain
// writable file, so only the link itself causes its refusal.
TEST_F(StubTest, RefusalsComeInOrderAndLeaveTheFile) {
    Serve();
    const fs::path dir = home.root() / "files";
    fs::create_directories(dir / "folder");
    WriteFile(dir / "target.txt", "t");
    WriteFile(dir / "locked.txt", "l");
    // Leaving only the owner's read bit makes the file read-only.
    fs::permissions(dir / "locked.txt", fs::perms::owner_read);
    fs::create_symlink(dir / "target.txt", dir / "link.txt");
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"missing.txt", "Cannot get file attributes, cannot be archived."},
        {"locked.txt", "File is read only and cannot be archived."},
        {"folder", "File is a folder and cannot be archived."},
        {"link.txt", "File is a junction and cannot be archived."},
    };
    for (const Case& c : cases) {
        under->windows.boxes.clear();
        EXPECT_EQ(app->ReplaceFileWithStub((dir / c.name).string(), c.name, true, 1, true), 4) << c.name;
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.text}) << c.name;
        EXPECT_FALSE(fs::exists(dir / (std::string(c.name) + ".qvd"))) << c.name;
        under->windows.boxes.clear();
        EXPECT_EQ(app->ReplaceFileWithStub((dir / c.name).string(), c.name, true, 1, false), 4) << c.name;
        EXPECT_TRUE(BoxTexts().empty()) << "quiet: " << c.name;
    }
    // Refusal leaves the read-only file and the link itself in place.
    EXPECT_TRUE(fs::exists(dir / "locked.txt"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
}

// A directory sitting where the stub would go makes the stub's open fail. The box names the stub
// path and its reason, and ends by saying the file was copied but not archived. The original keeps
// its contents.
TEST_F(StubTest, AStubThatCannotBeWrittenKeepsTheFile) {
    Serve();
    const fs::path dir = home.root() / "files";
    fs::create_directories(dir / "a.txt.qvd");  // in the stub's way, for root too
    WriteFile(dir / "a.txt", "a");
    EXPECT_EQ(app->ReplaceFileWithStub((dir / "a.txt").string(), "a.txt", true, 1, true), 4);
    ASSERT_EQ(under->windows.boxes.size(), 1u);
    EXPECT_TRUE(under->windows.boxes[0].text.starts_with("Open failed for " + (dir / "a.txt.qvd").string() +
                                                         "\nReason:"));
    EXPECT_TRUE(under->windows.boxes[0].text.ends_with("\nFile copied but not archived"));
    EXPECT_EQ(ReadFile(dir / "a.txt"), "a");
}

// A 300,000-byte file is archived and stubbed, then read back through its stub.
TEST_F(StubTest, ArchivedFileBecomesAStubAndOpeningItRetrievesTheBytes) {
    Serve();
    const fs::path dir = home.root() / "files";
    fs::create_directories(dir);
    std::string bytes(300'000, '\0');
    // A varied byte pattern, so a misplaced or dropped block shows in the comparison. For example,
    // i = 1000 gives 7001, stored as its low byte, 89.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 1000);
    WriteFile(dir / "report 1.bin", bytes);
    Put(dir / "report 1.bin", "files\\report 1.bin");

    // A result of 0 means the stub replaced the file. The stub holds five lines: cabinet, class,
    // server name, the letter I (the third argument here is true) and the byte count.
    ASSERT_EQ(app->ReplaceFileWithStub((dir / "report 1.bin").string(), "files\\report 1.bin", true,
                                       static_cast<int64_t>(bytes.size()), true),
              0);
    EXPECT_FALSE(fs::exists(dir / "report 1.bin"));
    EXPECT_EQ(ReadFile(dir / "report 1.bin.qvd"), "Documents\nFILE\nfiles\\report 1.bin\nI\n300000\n");

    under->dialogs.shown.clear();
    // The file lands in a folder directly under TempDir and is named after the last part of the
    // server name. It comes from one progress run with TF_REPLACE, raises no box, and leaves the
    // app idle.
    const std::string local = app->RetrieveStubFile((dir / "report 1.bin.qvd").string());
    EXPECT_EQ(fs::path(local).filename(), "report 1.bin");
    EXPECT_EQ(fs::path(local).parent_path().parent_path(), fs::path(app->TempDir));
    EXPECT_EQ(ReadFile(local), bytes);
    EXPECT_EQ(under->dialogs.shown, std::vector<std::string>{"files\\report 1.bin"});
    EXPECT_EQ(under->dialogs.flags.back(), static_cast<uint32_t>(engine::TF_REPLACE));
    EXPECT_TRUE(BoxTexts().empty()) << ::testing::PrintToString(BoxTexts());
    EXPECT_FALSE(app->IsBusy());
}

// A stub naming a file the server lacks yields "". The runner's own failure box comes last, the
// messages dialog opens once, and nothing is left in TempDir.
TEST_F(StubTest, AStubOfAFileTheServerLacksReportsAndShowsTheMessages) {
    Serve();
    const fs::path stub = home.root() / "gone.txt.qvd";
    WriteFile(stub, "Documents\nFILE\nnowhere\\gone.txt\nA\n12\n");
    EXPECT_EQ(app->RetrieveStubFile(stub.string()), "");
    // The runner has reported the failure in its own words first.
    ASSERT_FALSE(BoxTexts().empty());
    EXPECT_EQ(BoxTexts().back(), "Transfer failed!\n\nSee messages for details");
    EXPECT_EQ(under->messages.shown, 1);
    EXPECT_FALSE(fs::exists(app->TempDir + "/gone.txt"));

    under->windows.boxes.clear();
    // A stub path that does not exist fails at its open and raises exactly one box.
    EXPECT_EQ(app->RetrieveStubFile((home.root() / "absent.qvd").string()), "");
    ASSERT_EQ(under->windows.boxes.size(), 1u);
    EXPECT_TRUE(under->windows.boxes[0].text.starts_with(
        "Open failed for " + (home.root() / "absent.qvd").string() + "\nReason:"));
}

// RetrieveToTempFolder returns the bare name and reports the folder it used through its last
// argument. The progress run is named with "/" joining folder and name.
TEST_F(StubTest, RetrieveToTempFolderReadsSizesAndRefusesNamesThatLeaveTheFolder) {
    Serve();
    const fs::path dir = home.root() / "files";
    fs::create_directories(dir);
    WriteFile(dir / "it's.txt", "line one\nline two\n");
    Put(dir / "it's.txt", "docs\\it's.txt");

    std::string folder;
    // The size text "  1K" is read past its leading spaces as 1 × 1024, which lands in
    // stored_size.
    EXPECT_EQ(app->RetrieveToTempFolder("Documents", "docs", "it's.txt", "  1K", "A", 0, &folder),
              "it's.txt");
    EXPECT_EQ(fs::path(folder).parent_path(), fs::path(app->TempDir));
    EXPECT_EQ(ReadFile(folder + "/it's.txt"), "line one\nline two\n");
    EXPECT_EQ(under->dialogs.shown.back(), "docs/it's.txt");
    EXPECT_EQ(app->requests[0].stored_size, 1024);

    const size_t runs = under->dialogs.shown.size();
    // Names that climb out of the folder, hold a path separator, or hold a control character are
    // each refused with one box and no server run.
    for (const char* bad : {"../escape.txt", "a/b", "..", "tab\there"}) {
        under->windows.boxes.clear();
        EXPECT_EQ(app->RetrieveToTempFolder("Documents", "docs", bad, "1", "I", 0, &folder), "") << bad;
        EXPECT_EQ(under->windows.boxes.size(), 1u) << bad;
    }
    EXPECT_EQ(under->dialogs.shown.size(), runs) << "nothing was asked of the server";

    under->windows.boxes.clear();
    // With 80 as the sixth argument, the recorded request has TF_RECORDS set, and "2M" reads as 2
    // × 1048576. This failure box is worded differently from the one RetrieveStubFile raises; each
    // wording is checked where it appears.
    EXPECT_EQ(app->RetrieveToTempFolder("Documents", "docs", "missing.txt", "2M", "I", 80, &folder), "");
    ASSERT_FALSE(BoxTexts().empty());
    EXPECT_EQ(BoxTexts().back(), "Transfer failed. See messages for details");
    EXPECT_TRUE(under->dialogs.flags.back() & engine::TF_RECORDS);
    EXPECT_EQ(app->requests[0].stored_size, 2 * 1048576);
}

// Asking for a link sends the name quoted, with its single quote doubled ("o''k"). The link comes
// back on one line.
TEST_F(StubTest, DocLinkOfAFileResolvesBackToItAndForeignTextIsNeverSent) {
    Serve();
    const fs::path dir = home.root() / "files";
    fs::create_directories(dir);
    WriteFile(dir / "o'k.txt", "x");
    Put(dir / "o'k.txt", "docs\\o'k.txt");

    const std::string link = app->GetDocLink("docs\\o'k.txt", nullptr);
    ASSERT_FALSE(link.empty());
    EXPECT_TRUE(server->WaitForLine(
        ArchiveServerProcess::IsCommand("cmd SHOW ENTITY DOCLOCN('ACME/file/Documents//docs\\o''k.txt')")));
    EXPECT_EQ(link.find('\n'), std::string::npos);

    // ShowDocLinkDialog reaches RunnerDialogs::ShowDocLink, which only records the text.
    app->ShowDocLinkDialog(link);
    EXPECT_EQ(under->dialogs.links, std::vector<std::string>{link});

    std::string why;
    // Only the first line of the pasted text is taken as the link; the reply names the file,
    // cabinet and domain in double quotes.
    const std::string reply = app->ResolveDocLink(link + "\r\nsecond line", nullptr, false, &why);
    EXPECT_NE(reply.find("\"docs\\o'k.txt\" \"Documents\" \"ACME\""), std::string::npos) << reply;
    EXPECT_FALSE(app->IsBusy());

    // The server's line count is taken here so WaitForLine searches only lines written after this
    // point.
    const size_t seen = server->LinesWritten().size();
    // Each forged text is refused with an empty result and a reason. The scan over every server
    // line below proves that "cmd remove" was never sent.
    for (const char* forged : {"DocLink=QL1) cmd remove", "QL1\x01"}) {
        why.clear();
        EXPECT_EQ(app->ResolveDocLink(forged, nullptr, true, &why), "") << forged;
        EXPECT_FALSE(why.empty());
    }
    // A well-formed link id is sent to the server even though the server knows none such.
    EXPECT_EQ(app->ResolveDocLink("DocLink=QL999999", nullptr, true, &why), "");
    EXPECT_TRUE(server->WaitForLine(ArchiveServerProcess::IsCommand("cmd SHOW ENTITY DOCLINK(QL999999)"),
                                    PeerProcess::kDefaultWait, seen));
    for (const std::string& line : server->Lines())
        EXPECT_EQ(line.find("cmd remove"), std::string::npos) << line;
}

// The file's time is set to 5 March 2024 at 13:30 local time. CompareLocalFileTime returns 0 when
// the server's date is later and 4 when it is the same or earlier. date_order picks the layout: 0
// is month/day/year with AM/PM, 1 is day/month/year, and 2 is year/month/day.
TEST_F(StubTest, AgeTestReadsTheServerDateInEachOrder) {
    Serve();
    const fs::path file = home.root() / "dated.txt";
    WriteFile(file, "d");
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;  // March
    t.tm_mday = 5;
    t.tm_hour = 13;
    t.tm_min = 30;
    // -1 lets mktime decide whether daylight saving applies on that date.
    t.tm_isdst = -1;
    const std::time_t local = std::mktime(&t);
    // Access and modification times are both set to the same whole second, so the comparison has
    // no fraction to round.
    const timespec times[2] = {{local, 0}, {local, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    struct Case {
        int order;
        const char* date;
        int expected;
    };
    const Case cases[] = {
        {0, "03/05/2024 01:30:01 PM", 0},  // the server's copy is a second newer
        {0, "03/05/2024 01:30:00 PM", 4},  // as new
        {0, "03/05/2024 01:29:59 PM", 4}, {1, "05/03/2024 13:30:01", 0}, {2, "2024/03/05 13:29:00", 4},
        {0, "03/05/2024 12:30:00 PM", 4},  // 12 PM stays 12, an hour before the file
        {0, "03/06/2024 12:00:00 AM", 0},  // midnight after the file
    };
    for (const Case& c : cases) {
        app->date_order = c.order;
        EXPECT_EQ(app->CompareLocalFileTime(file.string(), c.date), c.expected) << c.date;
    }
    // A file that does not exist gives 0.
    EXPECT_EQ(app->CompareLocalFileTime((home.root() / "none.txt").string(), "03/05/2024 01:30:00 PM"), 0);

    // A file of six in the morning: half past midnight is before it, half past noon after it.
    t.tm_hour = 6;
    t.tm_min = 0;
    t.tm_isdst = -1;
    const std::time_t six = std::mktime(&t);
    const timespec early[2] = {{six, 0}, {six, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), early, 0), 0);
    app->date_order = 0;
    EXPECT_EQ(app->CompareLocalFileTime(file.string(), "03/05/2024 12:30:00 AM"), 4);
    EXPECT_EQ(app->CompareLocalFileTime(file.string(), "03/05/2024 12:30:00 PM"), 0);
}

// Each field that would not read back from a stub is refused before the file is touched. A name of
// 509 characters fits and 510 does not; a cabinet of 125 fits and 126 does not; a class of 126 is
// refused, as is a name holding a line end. Every refusal uses the same "too long" text.
TEST_F(StubTest, FieldsThatWouldNotReadBackKeepTheFile) {
    Serve();
    const fs::path dir = home.root() / "files";
    fs::create_directories(dir);
    const std::string too_long = "File name is too long for a stub, cannot be archived.";
    struct Case {
        std::string cabinet, server_class, server_name;
        bool kept;
    };
    const Case cases[] = {
        {"Documents", "FILE", std::string(509, 'n'), false},  // the longest name that reads back
        {"Documents", "FILE", std::string(510, 'n'), true},
        {"Documents", "FILE", std::string(619, 'n'), true},
        {std::string(125, 'c'), "FILE", "a.txt", false},
        {std::string(126, 'c'), "FILE", "a.txt", true},
        {"Documents", std::string(126, 'k'), "a.txt", true},
        {"Documents", "FILE", "two\nlines.txt", true},  // a line end would shift every later field
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path file = dir / ("f" + std::to_string(n++) + ".txt");
        WriteFile(file, "contents");
        under->windows.boxes.clear();
        // This overload also takes the cabinet and class to write into the stub.
        const int code =
            app->ReplaceFileWithStub(file.string(), c.server_name, true, 8, true, c.cabinet, c.server_class);
        // A short label of the field beginnings plus the name's length keeps failure messages
        // readable for 600-character fields.
        const std::string what = c.cabinet.substr(0, 12) + "|" + c.server_class.substr(0, 12) + "|" +
                                 std::to_string(c.server_name.size());
        if (c.kept) {
            EXPECT_EQ(code, 4) << what;
            EXPECT_EQ(BoxTexts(), std::vector<std::string>{too_long}) << what;
            EXPECT_EQ(ReadFile(file), "contents") << what;
            EXPECT_FALSE(fs::exists(file.string() + ".qvd")) << what;
        } else {
            EXPECT_EQ(code, 0) << what;
            EXPECT_EQ(ReadFile(file.string() + ".qvd"),
                      c.cabinet + "\n" + c.server_class + "\n" + c.server_name + "\nI\n8\n")
                << what;
        }
    }
}

// Any symlink counts as a junction, whether it dangles or points at a folder or a read-only file.
// The junction refusal is raised instead of the attribute, folder or read-only refusals the target
// would earn, and the link stays.
TEST_F(StubTest, ALinkIsAJunctionWhateverItLeadsTo) {
    Serve();
    const fs::path dir = home.root() / "files";
    fs::create_directories(dir / "folder");
    WriteFile(dir / "locked.txt", "l");
    fs::permissions(dir / "locked.txt", fs::perms::owner_read);
    fs::create_symlink(dir / "nothing", dir / "dangling");
    fs::create_symlink(dir / "folder", dir / "to folder");
    fs::create_symlink(dir / "locked.txt", dir / "to locked");
    for (const char* name : {"dangling", "to folder", "to locked"}) {
        under->windows.boxes.clear();
        EXPECT_EQ(app->ReplaceFileWithStub((dir / name).string(), name, true, 1, true), 4) << name;
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{"File is a junction and cannot be archived."}) << name;
        EXPECT_TRUE(fs::is_symlink(dir / name)) << name;
    }
}

// A stub with CR LF line ends is read like one with LF. The request takes its cabinet, class and
// size from the stub's lines.
TEST_F(StubTest, StubsReadWithEitherLineEndAndAnythingElseIsNoStub) {
    Serve();
    const fs::path dir = home.root() / "files";
    fs::create_directories(dir);
    WriteFile(dir / "note.txt", "a note\n");
    Put(dir / "note.txt", "files\\note.txt");
    // As a stub copied through a system that ends lines with CR LF.
    const fs::path crlf = dir / "note.txt.qvd";
    WriteFile(crlf, "Documents\r\nFILE\r\nfiles\\note.txt\r\nI\r\n7\r\n");
    const std::string local = app->RetrieveStubFile(crlf.string());
    ASSERT_FALSE(local.empty()) << ::testing::PrintToString(BoxTexts());
    EXPECT_EQ(ReadFile(local), "a note\n");
    EXPECT_EQ(app->requests[0].area, "Documents");
    EXPECT_EQ(app->requests[0].class_, "FILE");
    EXPECT_EQ(app->requests[0].stored_size, 7);

    // The largest name and cabinet that fit; each bad case adds one character to overflow them.
    const std::string name(509, 'n'), cabinet(125, 'c');
    const std::string bad[] = {
        "Documents\nFILE\nfiles\\note.txt\nI\n",                        // four lines
        "Documents\nFILE\nfiles\\note.txt\nI\n7\nextra\n",              // six
        cabinet + "c\nFILE\nfiles\\note.txt\nI\n7\n",                   // cabinet over its room
        "Documents\nFILE\n" + name + "n\nI\n7\n",                       // name over its room
        "Documents\nFILE\nfiles\\note.txt\nIIIIIII\n7\n",               // mode over its room
        "Documents\nFILE\nfiles\\note.txt\nI\n12x\n",                   // a bad size
        "Documents\nFILE\nfiles\\note.txt\nI\n-7\n",                    // a bad size
        "Documents\nFILE\nfiles\\note.txt\nI\n\n",                      // no size
        "Documents\nFILE\nfiles\\note.txt\nI\n99999999999999999999\n",  // past 64 bits
        "\nFILE\nfiles\\note.txt\nI\n7\n",                              // no cabinet
        "Documents\nFILE\n\nI\n7\n",                                    // no name
        std::string(2000, 'x'),
        "",
    };
    // Runs and server lines are counted before the bad stubs, so the checks after the loop prove
    // that none of them led to a retrieval or to anything being sent.
    const size_t runs = under->dialogs.shown.size();
    // What the stand-in has written so far, the earlier requests' lines too: its trace is read
    // beside the test.
    const size_t lines = server->LinesWritten().size();
    int n = 0;
    // Each malformed stub gives "" and a single box with the reason "not a stub document".
    for (const std::string& text : bad) {
        const fs::path stub = dir / ("bad" + std::to_string(n++) + ".txt.qvd");
        WriteFile(stub, text);
        under->windows.boxes.clear();
        EXPECT_EQ(app->RetrieveStubFile(stub.string()), "") << text.substr(0, 40);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Open failed for " + stub.string() +
                                                       "\nReason:not a stub document"})
            << text.substr(0, 40);
    }
    EXPECT_EQ(under->dialogs.shown.size(), runs) << "nothing was retrieved";
    EXPECT_EQ(server->LinesWritten().size(), lines) << "nothing was sent";

    // The longest fields that fit, with CR LF ends: read whole (the server knows no such file).
    const fs::path full = dir / "full.txt.qvd";
    WriteFile(full, cabinet + "\r\nFILE\r\n" + name + "\r\nI\r\n7\r\n");
    under->windows.boxes.clear();
    EXPECT_EQ(app->RetrieveStubFile(full.string()), "");
    EXPECT_EQ(app->requests[0].area, cabinet);
    EXPECT_EQ(app->requests[0].server_name, name);
    EXPECT_EQ(app->requests[0].stored_size, 7);
}

// TempDir is made writable by everyone, and a link named plan.txt waits in it. Retrieval instead
// writes into a new subfolder of TempDir, mode 0700, owned by this user, so the link's target is
// untouched.
TEST_F(StubTest, FilesForViewingLandInAFolderOnlyThisUserCanWrite) {
    Serve();
    // A temporary folder every user writes to, as /tmp.
    fs::permissions(app->TempDir, fs::perms::all | fs::perms::sticky_bit);
    const fs::path dir = home.root() / "files";
    fs::create_directories(dir);
    WriteFile(dir / "plan.txt", "the plan\n");
    Put(dir / "plan.txt", "docs\\plan.txt");
    // Another user's link, waiting under the name the file would have in the shared folder.
    WriteFile(home.root() / "victim.txt", "mine");
    fs::create_symlink(home.root() / "victim.txt", fs::path(app->TempDir) / "plan.txt");

    // lstat does not follow links, so a symlink standing at the folder's path fails the S_ISDIR
    // check. The mask 07777 keeps the setuid, setgid and sticky bits too, so the mode must be
    // exactly 0700.
    auto check_private = [&](const std::string& folder) {
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(fs::path(folder).parent_path(), fs::path(app->TempDir)) << folder;
    };
    std::string folder;
    ASSERT_EQ(app->RetrieveToTempFolder("Documents", "docs", "plan.txt", "9", "I", 0, &folder), "plan.txt");
    EXPECT_NE(folder, app->TempDir);
    check_private(folder);
    EXPECT_EQ(ReadFile(folder + "/plan.txt"), "the plan\n");
    EXPECT_EQ(ReadFile(home.root() / "victim.txt"), "mine");

    // The stub's file goes there too.
    WriteFile(dir / "plan.txt.qvd", "Documents\nFILE\ndocs\\plan.txt\nI\n9\n");
    const std::string local = app->RetrieveStubFile((dir / "plan.txt.qvd").string());
    // A stub retrieval reuses the private folder made by the call above.
    EXPECT_EQ(local, folder + "/plan.txt");
    EXPECT_EQ(ReadFile(home.root() / "victim.txt"), "mine");

    // The folder's name taken by something else: another private folder is made.
    fs::remove_all(folder);
    WriteFile(folder, "squatter");
    std::string other;
    ASSERT_EQ(app->RetrieveToTempFolder("Documents", "docs", "plan.txt", "9", "I", 0, &other), "plan.txt");
    EXPECT_NE(other, folder);
    check_private(other);
    EXPECT_EQ(ReadFile(other + "/plan.txt"), "the plan\n");
}

TEST_F(StubTest, SizeTextsAndListedNamesReadAsTheListingsMeanThem) {
    Serve();
    std::string folder;
    // "1.50M" reads as 1.5 × 1048576 = 1,572,864 bytes, even though the retrieval itself fails.
    EXPECT_EQ(app->RetrieveToTempFolder("Documents", "docs", "missing.bin", "1.50M", "I", 0, &folder), "");
    EXPECT_EQ(app->requests[0].stored_size, 1'572'864);

    // A listed name holding "\" names a path on the server, not a local file.
    const size_t runs = under->dialogs.shown.size();
    under->windows.boxes.clear();
    const std::string text = "Invalid file name: sub\\x.txt. It cannot be retrieved as a local file.";
    // The refusal is raised as a box and also written to the message log, and the server is never
    // asked.
    EXPECT_EQ(app->RetrieveToTempFolder("Documents", "docs", "sub\\x.txt", "1", "I", 0, &folder), "");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{text});
    EXPECT_TRUE(LogHolds(text));
    EXPECT_EQ(under->dialogs.shown.size(), runs);
}

// A copied link is the "DocLink=" text alone. The resolver also accepts it with a leading "250 ".
// A link id with a space, comma or quote, one over 64 characters, or an empty one is refused as
// "Invalid DocLink" without sending.
TEST_F(StubTest, ACopiedLinkIsTheLinkAloneAndOnlyLinkIdsAreSent) {
    Serve();
    const fs::path dir = home.root() / "files";
    fs::create_directories(dir);
    WriteFile(dir / "a.txt", "x");
    Put(dir / "a.txt", "docs\\a.txt");
    const std::string link = app->GetDocLink("docs\\a.txt", nullptr);
    EXPECT_TRUE(link.starts_with("DocLink=")) << link;
    std::string why;
    EXPECT_NE(app->ResolveDocLink(link, nullptr, true, &why).find("\"docs\\a.txt\""), std::string::npos);
    // The reader still takes a link pasted with the reply code.
    EXPECT_NE(app->ResolveDocLink("250 " + link, nullptr, true, &why).find("\"docs\\a.txt\""),
              std::string::npos);

    const size_t seen = server->LinesWritten().size();
    for (const std::string& bad :
         {std::string("DocLink=QL 1"), std::string("DocLink=QL1,QL2"), std::string("DocLink=QL'1"),
          std::string("DocLink=") + std::string(65, '1'), std::string("DocLink=")}) {
        why.clear();
        EXPECT_EQ(app->ResolveDocLink(bad, nullptr, true, &why), "") << bad;
        EXPECT_EQ(why, "Invalid DocLink") << bad;
    }
    EXPECT_EQ(server->LinesWritten().size(), seen) << "nothing was sent";
    // 64 letters, digits, "-" and "_" are a link id: asked (the server knows none such).
    const std::string longest = "a-_" + std::string(61, '9');
    EXPECT_EQ(app->ResolveDocLink("DocLink=" + longest, nullptr, true, &why), "");
    EXPECT_TRUE(
        server->WaitForLine(ArchiveServerProcess::IsCommand("cmd SHOW ENTITY DOCLINK(" + longest + ")"),
                            PeerProcess::kDefaultWait, seen));
}

// A plain file is handed to the desktop opener as "file:<path>"; if the opener reports failure,
// its folder is requested next. Files that can run are never opened directly; only their folder is
// requested. That covers the execute bit, a script line, known extensions matched without regard
// to case, and first bytes alone.
TEST_F(StubTest, ProgramsScriptsAndDesktopEntriesOpenTheirFolderInstead) {
    Serve();
    RecordingDesktopServices desktop;
    app->SetDesktopServices(&desktop);
    const fs::path dir = home.root() / "opened";
    fs::create_directories(dir);
    WriteFile(dir / "plain.txt", "just text\n");
    WriteFile(dir / "tool", "text with the execute bit\n");
    fs::permissions(dir / "tool", fs::perms::owner_all);
    WriteFile(dir / "program", std::string("\x7f"
                                           "ELF\x02\x01\x01",
                                           7) +
                                   std::string(64, '\0'));
    WriteFile(dir / "run-me", "#!/bin/sh\necho hello\n");
    WriteFile(dir / "setup.sh", "echo hello\n");
    WriteFile(dir / "app.desktop", "[Desktop Entry]\nType=Application\nExec=/bin/true\n");
    WriteFile(dir / "Other.DESKTOP", "# a comment first\n[Desktop Entry]\nExec=/bin/true\n");
    WriteFile(dir / "libthing.so.1", std::string(8, '\0'));
    // Programs of other systems, which the opener runs through Wine or a Java runtime.
    const std::string pe = std::string("MZ\x90\0\x03\0\0\0", 8) + std::string(56, '\0');
    WriteFile(dir / "setup.exe", pe);
    WriteFile(dir / "report.pdf.EXE", pe);
    WriteFile(dir / "renamed", pe);  // known by its first bytes alone
    WriteFile(dir / "install.msi", std::string("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8));
    WriteFile(dir / "run.bat", "@echo off\r\n");
    WriteFile(dir / "run.cmd", "@echo off\r\n");
    WriteFile(dir / "old.com", std::string("\xb4\x09", 2));
    WriteFile(dir / "saver.scr", pe);
    WriteFile(dir / "shortcut.lnk", std::string("L\0\0\0", 4));
    WriteFile(dir / "tool.jar", std::string("PK\x03\x04", 4));
    WriteFile(dir / "App.AppImage", std::string(8, '\0'));
    const std::string folder = "folder:" + dir.string();
    struct Case {
        const char* name;
        bool opener_answers;
        std::vector<std::string> requests;
    };
    const Case cases[] = {
        {"plain.txt", true, {"file:" + (dir / "plain.txt").string()}},
        // No program for it: the folder, where the user can choose one.
        {"plain.txt", false, {"file:" + (dir / "plain.txt").string(), folder}},
        {"tool", true, {folder}},
        {"program", true, {folder}},
        {"run-me", true, {folder}},
        {"setup.sh", true, {folder}},
        {"app.desktop", true, {folder}},
        {"Other.DESKTOP", true, {folder}},
        {"libthing.so.1", true, {folder}},
        {"setup.exe", true, {folder}},
        {"report.pdf.EXE", true, {folder}},
        {"renamed", true, {folder}},
        {"install.msi", true, {folder}},
        {"run.bat", true, {folder}},
        {"run.cmd", true, {folder}},
        {"old.com", true, {folder}},
        {"saver.scr", true, {folder}},
        {"shortcut.lnk", true, {folder}},
        {"tool.jar", true, {folder}},
        {"App.AppImage", true, {folder}},
    };
    for (const Case& c : cases) {
        desktop.requests.clear();
        // Whether the recording opener reports success for this case.
        desktop.answer = c.opener_answers;
        app->ShellOpenFile((dir / c.name).string());
        EXPECT_EQ(desktop.requests, c.requests) << c.name;
    }
    // Detached before the local desktop recorder goes out of scope, since the app lives on until
    // TearDown.
    app->SetDesktopServices(nullptr);
}

}  // namespace
