// The main road through the whole window offscreen, against the stand-in over loopback, walked as
// a person walks it with the program's own dialogs: a fresh user set up by the wizard, a folder
// tree archived from the local file list into a compressing, encrypting, keep-path cabinet, the
// tree seen in the server panes, retrieved into another folder byte for byte with its times, then
// deleted file by file and folder by folder until the stand-in holds nothing of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "admin/admin_services_qt.h"
#include "admin/preference_pages.h"
#include "admin/preferences_sheet.h"
#include "app/cabinet.h"
#include "app/command_runner.h"
#include "app/message_log.h"
#include "app/runner_wait_qt.h"
#include "app/server_paths.h"
#include "platform/timing.h"
#include "tests/support/qt_wait.h"
#include "tests/support/test_files.h"
#include "tests/support/window_fixture.h"
#include "transfer/delete_dialog.h"
#include "transfer/enckey_dialog.h"
#include "transfer/multiple_get_dialog.h"
#include "transfer/multiple_put_dialog.h"
#include "transfer/transfer_dialogs_qt.h"
#include "window/cabinet_view.h"
#include "window/command_table.h"
#include "window/local_file_view.h"
#include "window/server_file_view.h"
#include "window/server_folder_view.h"
#include "window/server_folders.h"
#include "window/server_listing.h"

namespace {

namespace fs = std::filesystem;
namespace fc = server_file_commands;
using namespace std::chrono_literals;

constexpr const char* kPassword = "Rd-7wQ!m";
// The pass phrase typed at the first encrypted archiving and given again by every Answerer, so a
// retrieval that asks for it gets the same phrase the files were stored under.
constexpr const char* kPhrase = "a road long enough to walk";

// Sets the test time divisor to 50 for as long as it lives and back to 1 when destroyed; as a
// fixture member declared before f, it is constructed before the window fixture starts and
// destroyed after it is gone.
class TimeDivisor {
  public:
    TimeDivisor() { platform::SetTestTimeDivisor(50); }
    ~TimeDivisor() { platform::SetTestTimeDivisor(1); }
};

// Presses 6 pixels in from the left edge at half the height rather than at the centre. The
// ASSERT_NE, being fatal, returns only from this helper, so a caller with a null button goes on.
void Click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

// A missing child is only a nonfatal expectation carrying the searched name; null is returned, and
// Click and Type then stop on it with their own assertion.
template <class W>
W* Find(QWidget* parent, const QString& name) {
    W* found = parent->findChild<W*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

// Clears first so earlier text cannot prefix the new one; keyClicks sends real key events, so the
// edit reacts as it would to a person typing.
void Type(QLineEdit* edit, const std::string& text) {
    ASSERT_NE(edit, nullptr);
    edit->clear();
    QTest::keyClicks(edit, QString::fromStdString(text));
}

// Answers the questions a retrieval may ask while it lives: the pass phrase of an encrypted file
// with the phrase, a missing folder with "Yes to All". What was asked is kept.
class Answerer : public QObject {
  public:
    // The timer fires every 10 ms, but only while an event loop runs, such as the loop of a modal
    // dialog opened by the command under test; destroying the Answerer stops it with its timer
    // member.
    explicit Answerer(std::string phrase) : phrase_(std::move(phrase)) {
        connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start(10);
    }
    // Object names of every prompt taken up by Poll, in the order they came; the test compares it
    // against the prompts it expected.
    std::vector<std::string> asked;

  private:
    // running_ keeps a poll that fires inside an event loop entered by the clicks below from
    // taking up another prompt before this one is finished; it is cleared only at the end.
    void Poll() {
        // Only the topmost modal widget is looked at, and only when it is a visible PromptDialog;
        // any other dialog is left to the test's own steps.
        auto* prompt = qobject_cast<PromptDialog*>(QApplication::activeModalWidget());
        if (running_ || !prompt || !prompt->isVisible()) return;
        running_ = true;
        // The QPointer turns null if the click deletes the prompt, so the check after answering
        // never touches a freed dialog.
        QPointer<PromptDialog> guard(prompt);
        asked.push_back(prompt->objectName().toStdString());
        // The key prompt gets the phrase in the combo box's editable line, and in the confirm
        // field only when that field is shown, which is the case for a new phrase; then the
        // control with id 1 is clicked.
        if (prompt->objectName() == "CEncKeyDialog") {
            auto* combo = qobject_cast<QComboBox*>(prompt->Control(1132));
            if (combo && combo->lineEdit())
                QTest::keyClicks(combo->lineEdit(), QString::fromStdString(phrase_));
            if (auto* confirm = qobject_cast<QLineEdit*>(prompt->Control(IDC_ENCKEY_CONFIRM));
                confirm && confirm->isVisible())
                QTest::keyClicks(confirm, QString::fromStdString(phrase_));
            Click(qobject_cast<QAbstractButton*>(prompt->Control(1)));
        } else if (auto* yes_to_all = qobject_cast<QAbstractButton*>(prompt->Control(engine::IDYESTOALL))) {
            Click(yes_to_all);
        }
        // A prompt still visible after the answer was not handled: the failure is recorded with
        // its name and title, and the dialog is rejected so its modal loop ends instead of holding
        // the test until the watchdog.
        if (guard && guard->isVisible()) {
            ADD_FAILURE() << "unanswered question: " << guard->objectName().toStdString() << " "
                          << guard->windowTitle().toStdString();
            guard->reject();
        }
        running_ = false;
    }
    std::string phrase_;
    QTimer timer_;
    bool running_ = false;
};

// A name as the commands quote it: in single quotes, a quote inside doubled.
std::string Quoted(const std::string& name) {
    // Each character is copied except a quote, which becomes two; for example it's becomes 'it''s'
    // with the outer quotes added.
    std::string out = "'";
    for (char c : name) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// Only whole seconds are read, so the copies are compared to the originals to the second.
std::time_t ModifiedOf(const fs::path& path) {
    struct stat data {};
    ::stat(path.c_str(), &data);
    return data.st_mtime;
}

// Access and modification times are both set to the same value; flag 0 follows a symbolic link.
// The ASSERT returns only from this helper.
void SetModified(const fs::path& path, std::time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The files below a folder by their path inside it.
std::map<std::string, fs::path> FilesBelow(const fs::path& root) {
    // Keys are paths relative to root, such as second sub/plain.txt, and the map keeps them
    // sorted, so two trees compare by their key lists. Folders are not entries, so an empty folder
    // is not counted.
    std::map<std::string, fs::path> out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) out[fs::relative(entry.path(), root).string()] = entry.path();
    return out;
}

// The files the stand-in keeps for stored versions (named by number in its files folder).
int StoredFiles(const ArchiveServerProcess& server) {
    // With the error code a missing files folder gives 0 instead of an exception. A name counts
    // only if it is not empty and all digits; the empty check is needed because all_of is true on
    // an empty range.
    int count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(server.DataDir() / "files", ec)) {
        const std::string name = entry.path().filename().string();
        count += !name.empty() &&
                 std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    return count;
}

class MainRoadTest : public ::testing::Test {
  protected:
    static WindowFixtureOptions Options(AdminServices* admin) {
        WindowFixtureOptions o;
        o.server_args = {"--add-user",       "DEMO/demo:" + std::string(kPassword),
                         "--add-cabinet",    "DEMO/Documents:Docs",
                         "--cabinet-option", "DEMO/Documents:encrypt=ON",
                         "--cabinet-option", "DEMO/Documents:compress=ON",
                         "--cabinet-option", "DEMO/Documents:keeppath=ON"};
        o.login = {"DEMO", "demo", ""};
        o.demo_profile = false;
        o.admin_services = admin;
        return o;
    }
    // The transfer dialogs and the Qt wait are installed before any test body starts a transfer.
    void SetUp() override {
        f.app->SetTransferDialogs(&dialogs);
        f.app->transfer().SetWait(std::make_unique<QtRunnerWait>());
    }
    // Exit is sent only if a frame was made, since Start may have failed; the dialogs are shut
    // down afterwards in either case.
    void TearDown() override {
        if (f.frame()) f.frame()->RunCommand(cmd::kExit);
        dialogs.Shutdown();
    }

    // Each pane accessor casts the frame's pane to the expected view type and yields null if the
    // pane is of another type, which callers check before use where it matters.
    CDirectoryView* LocalFiles() const {
        return qobject_cast<CDirectoryView*>(f.frame()->pane(CMainFrame::kLocalFiles));
    }
    CQuarlowView2* ServerFiles() const {
        return dynamic_cast<CQuarlowView2*>(f.frame()->pane(CMainFrame::kServerFiles));
    }
    CQuarlowFolderView* ServerFolders() const {
        return dynamic_cast<CQuarlowFolderView*>(f.frame()->pane(CMainFrame::kServerFolders));
    }

    // The wizard's two pages and Finish, as a first run asks them; the log-on follows.
    void SetUpFreshUser() {
        // The step is registered before Start because the wizard shows while starting; steps owns
        // it until its dialog appears. An ASSERT inside the lambda returns only from the lambda.
        bool wizard_seen = false;
        WhenModal(&steps, "CQuarlowParameters", [&](QDialog* w) {
            wizard_seen = true;
            auto* sheet = static_cast<CQuarlowParameters*>(w);
            Click(Find<QPushButton>(sheet, "IDC_INTRO_NEXT"));
            // After Next the active page must be the server parameters page, whose three edits are
            // found by PageControlName of their ids and filled with user, name and password.
            CPreferencePage* page = sheet->GetActivePage();
            ASSERT_NE(dynamic_cast<CServerParms*>(page), nullptr);
            Type(Find<QLineEdit>(page, PageControlName(1014)), "DEMO");
            Type(Find<QLineEdit>(page, PageControlName(1016)), "demo");
            Type(Find<QLineEdit>(page, PageControlName(1015)), kPassword);
            Click(Find<QPushButton>(sheet, "ID_WIZFINISH"));
        });
        ASSERT_TRUE(f.Start());
        // The screen size of the demo's VNC display: the pictures show what a person sees there.
        f.frame()->resize(1280, 800);
        auto* cabinets = qobject_cast<CCabinetView*>(f.frame()->pane(CMainFrame::kCabinets));
        ASSERT_NE(cabinets, nullptr);
        // Done when the wizard was seen, the cabinet tree has at least one top item and the
        // application is idle; then all four panes must have reported ready.
        EXPECT_EVENTUALLY(wizard_seen && cabinets->tree()->topLevelItemCount() > 0 && !f.app->IsBusy());
        EXPECT_EVENTUALLY_EQ(f.app->pane_ready_count, 4);
        EXPECT_EQ(f.frame()->windowTitle(), "Pellary   Enterprise: DEMO  User: demo");
    }

    // As the local folder tree does when a folder is chosen.
    void ShowLocal(const fs::path& folder) {
        // The refresh flag is set before RefreshLocalViews so the local folders are reread as well
        // as the file list; the assertion checks the folder became current.
        f.app->SetCurrentFolder(folder.string());
        f.app->refresh_local_folders = true;
        f.app->RefreshLocalViews();
        ASSERT_EQ(f.app->current_folder, folder.string());
    }
    // Names in the model's own order, so the test can check that .. comes first and folders come
    // before files.
    std::vector<std::string> LocalNames() const {
        std::vector<std::string> names;
        for (const LocalListEntry& e : LocalFiles()->model()->entries()) names.push_back(e.name);
        return names;
    }

    // As the server folder tree does when a folder is selected: the selection, then the list.
    void ShowServer(const std::string& selection) {
        // The selection is set to * before the wanted one, the reload flag forces a fresh listing,
        // and the wait lasts until the application is no longer busy.
        f.app->selection = "*";
        f.app->SetCurrentSelection(selection);
        f.app->reload_server_files = true;
        f.app->RefreshServerFiles();
        EXPECT_EVENTUALLY(!f.app->IsBusy());
    }
    // Columns are looked up by field, not by position, so a change in column order does not move
    // the reads.
    int ServerColumn(server_listing::Field field) const { return ServerFiles()->columns().ColumnOf(field); }
    // A row is a folder when its Modified cell reads Folder; pass true for the folder names, false
    // for the file names. The .. row is left out either way.
    std::vector<std::string> ServerNames(bool folders) const {
        std::vector<std::string> names;
        CQuarlowView2* pane = ServerFiles();
        for (int row = 0; row < pane->model()->rowCount(); ++row) {
            const std::string name = pane->CellText(row, ServerColumn(server_listing::kName));
            const bool folder = pane->CellText(row, ServerColumn(server_listing::kModified)) == "Folder";
            if (name != ".." && folder == folders) names.push_back(name);
        }
        return names;
    }
    // Whole rows are selected through column 0 with the Rows flag; names not shown in the pane are
    // passed over without notice.
    void SelectServerRows(const std::vector<std::string>& names) {
        CQuarlowView2* pane = ServerFiles();
        QItemSelectionModel* selection = pane->table()->selectionModel();
        selection->clearSelection();
        for (int row = 0; row < pane->model()->rowCount(); ++row) {
            const std::string name = pane->CellText(row, ServerColumn(server_listing::kName));
            if (std::find(names.begin(), names.end(), name) != names.end())
                selection->select(pane->model()->index(row, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    // The folder tree's items below (and with) the cabinet, by their paths.
    std::vector<std::string> TreePaths() const {
        // Breadth first: each level comes before the one below it. A placeholder item adds no
        // path, but its children are still visited.
        std::vector<std::string> out;
        CQuarlowFolderView* pane = ServerFolders();
        QList<QTreeWidgetItem*> pending;
        for (int i = 0; i < pane->tree()->topLevelItemCount(); ++i) pending << pane->tree()->topLevelItem(i);
        while (!pending.isEmpty()) {
            QTreeWidgetItem* item = pending.takeFirst();
            if (!pane->IsPlaceholderItem(item)) out.push_back(pane->PathOf(item));
            for (int i = 0; i < item->childCount(); ++i) pending << item->child(i);
        }
        return out;
    }

    // The message log's last row is on screen.
    bool LastMessageShown() const {
        // Starting at the last top row, the walk goes down through each expanded row's last child
        // to the row drawn lowest; it counts as shown when that row's top left lies inside the
        // viewport. An empty log gives an invalid index and false.
        auto* tree = f.frame()->pane(CMainFrame::kMessageLog)->findChild<QTreeView*>("MessageTree");
        if (!tree) return false;
        QModelIndex last = tree->model()->index(tree->model()->rowCount() - 1, 0);
        while (last.isValid() && tree->isExpanded(last) && tree->model()->rowCount(last) > 0)
            last = tree->model()->index(tree->model()->rowCount(last) - 1, 0, last);
        return last.isValid() && tree->viewport()->rect().contains(tree->visualRect(last).topLeft());
    }
    bool InMessageLog(const std::string& text) const {
        MessageLog& log = f.app->message_log();
        // The std::function lets the lambda call itself to search every depth; a match is any
        // substring of an item's text.
        std::function<bool(const MessageItem&)> in = [&](const MessageItem& item) {
            if (item.text().find(text) != std::string::npos) return true;
            for (size_t i = 0; i < item.child_count(); ++i)
                if (in(item.child(i))) return true;
            return false;
        };
        for (size_t i = 0; i < log.top_level_count(); ++i)
            if (in(log.top_level(i))) return true;
        return false;
    }

    // Members are built in this order and destroyed in reverse: admin exists before f is given its
    // address, divisor is in place before f starts, and steps with any steps still waiting is
    // destroyed before f.
    QtApp qt;
    TimeDivisor divisor;
    QtAdminServices admin;
    QtTransferDialogs dialogs;
    WindowFixture f{Options(&admin)};
    QObject steps;  // owns the steps still waiting for their dialog
    Watchdog watchdog{110};
};

}  // namespace

// A file archived a second time unchanged is passed over, and the log, scrolled to its end, says so.
TEST_F(MainRoadTest, ArchivingAnUnchangedFileAgainSaysItWasBypassed) {
    // The file keeps one fixed time and the same bytes for both rounds, so the second archiving
    // sees it unchanged.
    SetUpFreshUser();
    const fs::path source = f.home.root() / "again";
    fs::create_directories(source);
    WriteFile(source / "same.txt", "the same bytes, twice\n");
    SetModified(source / "same.txt", 1'600'000'000);
    f.app->SetCurrentSelection("Documents");
    f.app->RefreshServerFolders();
    EXPECT_EVENTUALLY(!f.app->IsBusy());
    ShowLocal(source);
    // Only round 0 registers a step for the key prompt: a new phrase is typed and confirmed there,
    // and the second round is not asked again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(LocalFiles()->SelectNames({"same.txt"}));
        int rc = -1;
        // The step is registered before the command because OnCommand shows the dialog modally and
        // returns only after it closes; rc carries the batch's code out of the lambda.
        WhenModal(&steps, "CMultiplePutDialog", [&](QDialog* w) {
            auto* d = static_cast<CMultiplePutDialog*>(w);
            // Registered inside the put dialog's step, so it waits for the key prompt that the
            // Transfer click opens.
            if (round == 0)
                WhenModal(&steps, "CEncKeyDialog", [&](QDialog* k) {
                    auto* prompt = static_cast<CEncKeyDialog*>(k);
                    auto* combo = qobject_cast<QComboBox*>(prompt->Control(1132));
                    ASSERT_NE(combo, nullptr);
                    QTest::keyClicks(combo->lineEdit(), kPhrase);
                    QTest::keyClicks(static_cast<QLineEdit*>(prompt->Control(IDC_ENCKEY_CONFIRM)), kPhrase);
                    Click(static_cast<QAbstractButton*>(prompt->Control(1)));
                });
            QTest::mouseClick(static_cast<QPushButton*>(d->Control(IDC_PUT_TRANSFER)), Qt::LeftButton);
            rc = d->batch_return_code();
        });
        LocalFiles()->OnCommand(cmd::kToArchive);
        EXPECT_EQ(rc, 0) << testing::PrintToString(f.BoxTexts());
        EXPECT_EVENTUALLY(!f.app->IsBusy());
    }
    // One stored file after two rounds: the second round stored nothing new.
    EXPECT_EQ(StoredFiles(*f.server), 1);
    EXPECT_TRUE(InMessageLog("Bypassed transfer of existing file"));
    // Eventually, since the scroll to the log's end may come after the transfer has finished.
    EXPECT_EVENTUALLY(LastMessageShown());
    EXPECT_TRUE(f.Screenshot("archived_again_bypassed"));
}

TEST_F(MainRoadTest, ArchivesATreeSeesItOnTheServerRetrievesItAndDeletesIt) {
    // 1. A first run: the wizard, the log-on, the cabinet as the server sets it up.
    SetUpFreshUser();
    const CCabinet* cabinet = f.app->FindCabinet("Documents");
    ASSERT_NE(cabinet, nullptr);
    EXPECT_TRUE(cabinet->GetEncrypt());
    EXPECT_TRUE(cabinet->GetCompress());
    EXPECT_TRUE(cabinet->GetKeepPath());
    EXPECT_TRUE(f.app->GetCurrentPassPhrase().empty()) << "a fresh user has no pass phrase yet";

    // 2. A tree to archive: sub folders, an empty file, five megabytes of varied bytes, blanks and
    // an apostrophe in the names, most files with a time of their own in the past.
    const fs::path source = f.home.root() / "walk source";
    const fs::path copy = f.home.root() / "walk copy";
    fs::create_directories(source / "Ann's letters" / "deeper folder");
    fs::create_directories(source / "second sub");
    fs::create_directories(copy);
    // Sizes that matter below: 5 × 1024 × 1024 = 5,242,880 varied bytes, 20,000 repeated letters
    // and 70,001 varied bytes.
    WriteFile(source / "big blob.bin", NoiseBytes(5 * 1024 * 1024, 7));
    WriteFile(source / "empty file.txt", "");
    WriteFile(source / "notes for ann.txt", "Things to pack:\nboots\nmap\n");
    WriteFile(source / "Ann's letters" / "it's here.txt", std::string(20'000, 'l'));
    WriteFile(source / "Ann's letters" / "deeper folder" / "last one.doc", NoiseBytes(70'001, 9));
    WriteFile(source / "second sub" / "plain.txt", "plain");
    // Four files get a time of their own; the notes and plain.txt keep the time they were written.
    SetModified(source / "big blob.bin", 1'600'000'011);
    SetModified(source / "empty file.txt", 1'500'000'022);
    SetModified(source / "Ann's letters" / "it's here.txt", 1'400'000'033);
    SetModified(source / "Ann's letters" / "deeper folder" / "last one.doc", 1'650'000'044);
    // Six regular files in all; the three folders are not entries.
    const std::map<std::string, fs::path> originals = FilesBelow(source);
    ASSERT_EQ(originals.size(), 6u);

    f.app->SetCurrentSelection("Documents");  // the cabinet chosen in the cabinet tree
    f.app->RefreshServerFolders();
    EXPECT_EVENTUALLY(!f.app->IsBusy());
    ShowLocal(source);
    CDirectoryView* local = LocalFiles();
    ASSERT_NE(local, nullptr);
    // .. first, then the two folders, then the three files, each group in name order.
    EXPECT_EQ(LocalNames(), (std::vector<std::string>{"..", "Ann's letters", "second sub", "big blob.bin",
                                                      "empty file.txt", "notes for ann.txt"}));
    // The five top entries are selected; the two folders bring their four files with them.
    ASSERT_TRUE(local->SelectNames(
        {"Ann's letters", "second sub", "big blob.bin", "empty file.txt", "notes for ann.txt"}));
    ASSERT_TRUE(local->OnUpdateCommand(cmd::kToArchive)->enabled);

    // The step only records what it saw; the checks run after OnCommand returns, so a failed check
    // cannot cut the dialog's work short.
    struct {
        bool seen = false, file_time = false, phrase_asked = false, new_phrase = false;
        size_t rows = 0;
        QString title, close_text;
        int rc = -1;
    } put;
    WhenModal(&steps, "CMultiplePutDialog", [&](QDialog* w) {
        auto* d = static_cast<CMultiplePutDialog*>(w);
        put.seen = true;
        put.title = d->windowTitle();
        put.rows = d->list().entries().size();
        put.file_time = static_cast<QRadioButton*>(d->Control(IDC_PUT_FILE_TIME))->isChecked();
        // Kept open, the dialog shows how the batch ended and offers Close.
        Click(static_cast<QAbstractButton*>(d->Control(IDC_PUT_KEEP_OPEN)));
        // Registered after Keep Open and before Transfer, so it is waiting when the transfer asks
        // for the phrase.
        WhenModal(&steps, "CEncKeyDialog", [&](QDialog* k) {
            auto* prompt = static_cast<CEncKeyDialog*>(k);
            put.phrase_asked = true;
            auto* confirm = static_cast<QLineEdit*>(prompt->Control(IDC_ENCKEY_CONFIRM));
            // The confirm field is shown only for a phrase not set before, which a fresh user has
            // not.
            put.new_phrase = confirm->isVisible();
            auto* combo = qobject_cast<QComboBox*>(prompt->Control(1132));
            ASSERT_NE(combo, nullptr);
            QTest::keyClicks(combo->lineEdit(), kPhrase);
            QTest::keyClicks(confirm, kPhrase);
            Click(static_cast<QAbstractButton*>(prompt->Control(1)));
        });
        QTest::mouseClick(static_cast<QPushButton*>(d->Control(IDC_PUT_TRANSFER)), Qt::LeftButton);
        // Read right after the click: the test counts on the batch having ended by then under the
        // Qt wait.
        put.rc = d->batch_return_code();
        // With Keep Open on, the cancel button stays and reads Close; its text is checked after
        // the dialog is gone.
        auto* close = static_cast<QPushButton*>(d->Control(IDC_PUT_CANCEL));
        put.close_text = close->text();
        Click(close);
    });
    local->OnCommand(cmd::kToArchive);
    EXPECT_TRUE(put.seen);
    EXPECT_EQ(put.title, "ZQ Transfer to Cabinet Documents");
    // Five rows, one per selected entry, not one per file.
    EXPECT_EQ(put.rows, 5u);
    EXPECT_TRUE(put.file_time) << "the files' own times are stored";
    EXPECT_TRUE(put.phrase_asked);
    EXPECT_TRUE(put.new_phrase) << "a new phrase is typed twice";
    EXPECT_EQ(put.rc, 0) << testing::PrintToString(f.BoxTexts());
    EXPECT_EQ(put.close_text, "Close");
    EXPECT_FALSE(f.app->IsDragging());
    // Six stored files, one for each original including the empty one.
    EXPECT_EQ(StoredFiles(*f.server), 6);
    // The stand-in's trace is read beside the test: a store's line may come in after its file is there.
    for (const auto& [name, path] : originals) {
        // The server path of each original is looked for in the trace as a quoted STOR command; if
        // no server path can be made, the bare name is looked for instead.
        const std::string command = "STOR " + Quoted(LocalToServerPath(path.string()).value_or(name));
        EXPECT_TRUE(f.server->WaitForLine(ArchiveServerProcess::IsCommand(command))) << command;
    }
    // Stored encrypted: no stored file holds the notes' text or the blob's first bytes; and
    // compressed: only the two files of varied bytes are stored at 20,000 bytes or more, not the
    // 20,000 letters.
    const std::string blob_start = ReadFile(source / "big blob.bin").substr(0, 64);
    int large = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(f.server->DataDir() / "files", ec)) {
        const std::string stored = ReadFile(entry.path());
        EXPECT_EQ(stored.find("Things to pack"), std::string::npos) << entry.path();
        EXPECT_EQ(stored.find(blob_start), std::string::npos) << entry.path();
        // The bool adds 1 for each stored file of 20,000 bytes or more.
        large += stored.size() >= 20'000;
    }
    EXPECT_EQ(large, 2);
    // Backup, not archive: the originals stay where they were.
    EXPECT_EQ(FilesBelow(source).size(), 6u);

    // 3. The server panes: the archived folders in the tree, the top one selected.
    std::string top = LocalToServerPath(source.string()).value_or("?");
    // Leading backslashes are dropped and the rest turned to slashes to match the tree's paths; a
    // server path such as \a\b becomes a/b.
    top.erase(0, top.find_first_not_of('\\'));
    std::replace(top.begin(), top.end(), '\\', '/');
    const std::string top_selection = "Documents/" + top;
    CQuarlowFolderView* folders = ServerFolders();
    ASSERT_NE(folders, nullptr);
    f.app->SetCurrentSelection(top_selection);
    f.app->ShowServerFolders();
    EXPECT_EVENTUALLY(!f.app->IsBusy());
    // The tree lists a level at a time: a click on a folder lists what lies below it.
    QTreeWidgetItem* letters = folders->FindPathItem(top + "/Ann's letters");
    ASSERT_NE(letters, nullptr) << testing::PrintToString(TreePaths());
    QTest::mouseClick(folders->tree()->viewport(), Qt::LeftButton, {},
                      folders->tree()->visualItemRect(letters).center());
    EXPECT_EVENTUALLY(!f.app->IsBusy() && folders->FindPathItem(top + "/Ann's letters/deeper folder"));
    EXPECT_EQ(f.app->GetCurrentSelection(), top_selection + "/Ann's letters");
    const std::vector<std::string> tree_paths = TreePaths();
    for (const std::string& folder :
         {top, top + "/Ann's letters", top + "/Ann's letters/deeper folder", top + "/second sub"})
        EXPECT_NE(std::find(tree_paths.begin(), tree_paths.end(), "Documents/" + folder), tree_paths.end())
            << folder << " in " << testing::PrintToString(tree_paths);
    // Back to the top folder through the application's selection, as the panes hand it on.
    f.app->SetCurrentSelection(top_selection);
    f.app->ShowServerFolders();
    EXPECT_EVENTUALLY(!f.app->IsBusy());
    // Setting the selection back must also move the tree's current item to the top folder.
    EXPECT_EQ(folders->tree()->currentItem(), folders->FindPathItem(top));
    ShowServer(top_selection);
    // The folders come in the pane's order; the files are sorted first, since their order is not
    // assumed.
    EXPECT_EQ(ServerNames(true), (std::vector<std::string>{"Ann's letters", "second sub"}));
    std::vector<std::string> top_files = ServerNames(false);
    std::sort(top_files.begin(), top_files.end());
    EXPECT_EQ(top_files, (std::vector<std::string>{"big blob.bin", "empty file.txt", "notes for ann.txt"}));
    EXPECT_TRUE(f.Screenshot("main_road_archived"));

    // 4. Retrieved from the server file list into another folder, with every sub folder.
    f.app->SetCurrentFolder(copy.string());  // as a drop on that local folder does
    SelectServerRows({"Ann's letters", "second sub", "big blob.bin", "empty file.txt", "notes for ann.txt"});
    ASSERT_TRUE(ServerFiles()->OnUpdateCommand(fc::kTransfer)->enabled);
    struct {
        bool seen = false, all_checked = false;
        std::string target;
        int rc = -1;
    } get;
    // Lives until the end of the test, answering the key prompt and missing folder prompts of this
    // retrieval and recording each one it took up.
    Answerer answerer(kPhrase);
    WhenModal(&steps, "CMultipleGetDialog", [&](QDialog* w) {
        auto* d = static_cast<CMultipleGetDialog*>(w);
        get.seen = true;
        get.target = static_cast<QLineEdit*>(d->Control(IDC_GET_TARGET))->text().toStdString();
        // All sub folders, so the files below Ann's letters and second sub come back too.
        auto* all = static_cast<QRadioButton*>(d->Control(IDC_GET_SUB_ALL));
        Click(all);
        get.all_checked = all->isChecked();
        QTest::mouseClick(static_cast<QPushButton*>(d->Control(IDC_GET_TRANSFER)), Qt::LeftButton);
        get.rc = d->batch_return_code();
    });
    ServerFiles()->OnCommand(fc::kTransfer);
    EXPECT_TRUE(get.seen);
    // The target offered is the folder made current just before.
    EXPECT_EQ(get.target, copy.string());
    EXPECT_TRUE(get.all_checked);
    EXPECT_EQ(get.rc, 0) << testing::PrintToString(f.BoxTexts()) << testing::PrintToString(answerer.asked);
    // The phrase typed at the archiving was kept: only the first missing folder was asked about.
    EXPECT_EQ(answerer.asked, std::vector<std::string>{"CReplaceDialog"});
    const std::map<std::string, fs::path> copies = FilesBelow(copy);
    std::vector<std::string> original_names, copy_names;
    for (const auto& [name, path] : originals) original_names.push_back(name);
    for (const auto& [name, path] : copies) copy_names.push_back(name);
    // Same six relative paths: the copy has the source's layout below the copy folder.
    EXPECT_EQ(copy_names, original_names);
    for (const auto& [name, path] : originals) {
        const fs::path back = copy / name;
        EXPECT_TRUE(ReadFile(back) == ReadFile(path)) << name << ": the bytes differ";
        // Modification times must match to the second, the times set above included.
        EXPECT_EQ(ModifiedOf(back), ModifiedOf(path)) << name;
    }
    ShowLocal(copy);
    EXPECT_TRUE(f.Screenshot("main_road_retrieved"));

    // 5. The files deleted through the delete dialog, folder by folder; then the emptied folders
    // through the folder tree, the deepest first.
    const std::vector<std::pair<std::string, std::vector<std::string>>> by_folder = {
        {top, {"big blob.bin", "empty file.txt", "notes for ann.txt"}},
        {top + "/Ann's letters", {"it's here.txt"}},
        {top + "/Ann's letters/deeper folder", {"last one.doc"}},
        {top + "/second sub", {"plain.txt"}},
    };
    for (const auto& [folder, files] : by_folder) {
        SCOPED_TRACE(folder);
        // The folder is listed afresh, its files selected, and the delete dialog's list compared
        // to them before the rows are checked gone.
        ShowServer("Documents/" + folder);
        std::vector<std::string> shown = ServerNames(false);
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, files);
        SelectServerRows(files);
        std::vector<std::string> listed;
        WhenModal(&steps, "CDeleteDialog", [&](QDialog* w) {
            auto* d = static_cast<CDeleteDialog*>(w);
            listed = d->Names();
            QTest::mouseClick(static_cast<QPushButton*>(d->Control(IDC_DELETE_OK)), Qt::LeftButton);
        });
        ServerFiles()->OnCommand(fc::kDelete);
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, files);
        // Eventually, since the list is reloaded after the deletes complete.
        EXPECT_EVENTUALLY(!f.app->IsBusy() && ServerNames(false).empty());
    }
    EXPECT_EQ(StoredFiles(*f.server), 0);

    // Deepest first, so each folder is already empty of sub folders when it is deleted.
    for (const std::string& folder :
         {top + "/Ann's letters/deeper folder", top + "/Ann's letters", top + "/second sub", top}) {
        SCOPED_TRACE(folder);
        QTreeWidgetItem* item = folders->FindPathItem(folder);
        ASSERT_NE(item, nullptr) << testing::PrintToString(TreePaths());
        // Making the item current hands the folder to the application, which keeps it with
        // backslashes, as the next assertion checks.
        folders->tree()->setCurrentItem(item);
        EXPECT_EVENTUALLY(!f.app->IsBusy());
        std::string server_folder = folder;
        std::replace(server_folder.begin(), server_folder.end(), '/', '\\');
        ASSERT_EQ(f.app->GetServerFolder(), server_folder);
        // One queued Yes answers the confirmation box, and the boxes are cleared so only this
        // folder's box is counted.
        f.windows.answers = {engine::IDYES};
        f.windows.boxes.clear();
        ASSERT_TRUE(folders->OnUpdateCommand(server_folders::kDelete)->enabled);
        folders->OnCommand(server_folders::kDelete);
        EXPECT_EQ(f.BoxTexts(), std::vector<std::string>{"Do you want to delete " + server_folder +
                                                         " and all it's contents?"});
        EXPECT_EQ(folders->FindPathItem(folder), nullptr);
        const std::string command = "DELE " + Quoted(server_folder);
        EXPECT_TRUE(f.server->WaitForLine(ArchiveServerProcess::IsCommand(command))) << command;
    }
    // Listed afresh, the folder that held the tree holds nothing of it.
    std::string parent = top.substr(0, top.rfind('/'));
    ShowServer("Documents/" + parent);
    EXPECT_EQ(ServerNames(true), std::vector<std::string>{});
    EXPECT_EQ(ServerNames(false), std::vector<std::string>{});
    // One box: the question for the last folder, since the list was cleared before each question.
    EXPECT_EQ(f.BoxTexts().size(), 1u)
        << "nothing said after the last question: " << testing::PrintToString(f.BoxTexts());
}

// The stand-in killed while the program sat idle after an archiving, and started again on its
// port: the next archiving works at the first try with no box at all, and both files come back
// byte for byte.
TEST_F(MainRoadTest, AServerThatWentAwayAndCameBackTakesTheNextArchiveAtOnce) {
    SetUpFreshUser();
    const fs::path source = f.home.root() / "comeback";
    const fs::path copy = f.home.root() / "comeback copy";
    fs::create_directories(source);
    fs::create_directories(copy);
    WriteFile(source / "before.txt", "archived before the server went away\n");
    WriteFile(source / "after.bin", NoiseBytes(300'000, 11));
    f.app->SetCurrentSelection("Documents");
    f.app->RefreshServerFolders();
    EXPECT_EVENTUALLY(!f.app->IsBusy());
    ShowLocal(source);

    // One archiving of one named file: select it, press Transfer in the put dialog, and let an
    // Answerer take up the key prompt; the Answerer ends with the lambda.
    const auto archive = [&](const std::string& name) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(LocalFiles()->SelectNames({name}));
        int rc = -1;
        WhenModal(&steps, "CMultiplePutDialog", [&](QDialog* w) {
            auto* d = static_cast<CMultiplePutDialog*>(w);
            QTest::mouseClick(static_cast<QPushButton*>(d->Control(IDC_PUT_TRANSFER)), Qt::LeftButton);
            rc = d->batch_return_code();
        });
        Answerer answerer(kPhrase);
        LocalFiles()->OnCommand(cmd::kToArchive);
        EXPECT_EQ(rc, 0) << testing::PrintToString(f.BoxTexts());
        EXPECT_EVENTUALLY(!f.app->IsBusy());
    };
    archive("before.txt");
    // The first archiving must raise no box, so any box later belongs to the second one.
    ASSERT_TRUE(f.windows.boxes.empty()) << testing::PrintToString(f.BoxTexts());

    f.server->Restart();
    archive("after.bin");
    EXPECT_TRUE(f.windows.boxes.empty())
        << "the first try after the return works, silently: " << testing::PrintToString(f.BoxTexts());
    // Two stored files: one from before the restart and one from after it.
    EXPECT_EQ(StoredFiles(*f.server), 2);

    // Same derivation as in the main road: a server path such as \a\b becomes a/b.
    std::string top = LocalToServerPath(source.string()).value_or("?");
    top.erase(0, top.find_first_not_of('\\'));
    std::replace(top.begin(), top.end(), '\\', '/');
    ShowServer("Documents/" + top);
    std::vector<std::string> names = ServerNames(false);
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names, (std::vector<std::string>{"after.bin", "before.txt"}));
    f.app->SetCurrentFolder(copy.string());
    SelectServerRows(names);
    int get_rc = -1;
    // Answers the phrase prompt, and any prompt with Yes to All, for the retrieval of both files.
    Answerer answerer(kPhrase);
    WhenModal(&steps, "CMultipleGetDialog", [&](QDialog* w) {
        auto* d = static_cast<CMultipleGetDialog*>(w);
        QTest::mouseClick(static_cast<QPushButton*>(d->Control(IDC_GET_TRANSFER)), Qt::LeftButton);
        get_rc = d->batch_return_code();
    });
    ServerFiles()->OnCommand(fc::kTransfer);
    EXPECT_EQ(get_rc, 0) << testing::PrintToString(f.BoxTexts());
    EXPECT_EVENTUALLY(!f.app->IsBusy());
    // Bytes are compared for both files; the times are not checked in this test.
    for (const std::string& name : names)
        EXPECT_TRUE(ReadFile(copy / name) == ReadFile(source / name)) << name << ": the bytes differ";
    EXPECT_TRUE(f.windows.boxes.empty()) << testing::PrintToString(f.BoxTexts());
    ShowLocal(copy);
    EXPECT_TRUE(f.Screenshot("main_road_server_came_back"));
}
