// The server file list in the whole main window offscreen, against the stand-in over loopback:
// files with versions, marks and a discard date near enough to be red; two masks merged and an
// exclusion; the scheduled-retrieval mark set and cleared; version control of three files with
// one dialog; a rename inside a folder; folders opened by double clicks; the context menu's
// states; the transfer and delete dialogs given the selected rows; the document links of two
// files on the clipboard.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <ctime>

#include <fstream>

#include "platform/timing.h"
#include "tests/support/window_fixture.h"
#include "window/local_file_view.h"
#include "window/server_file_view.h"
#include "window/server_folder_view.h"
#include "window/server_listing.h"

namespace {

using namespace std::chrono_literals;
namespace fc = server_file_commands;

// The dialogs the commands open, recorded with what the application's drag state held then.
class RecordingTransferDialogs : public UnbuiltTransferDialogs {
  public:
    // Records the options and takes a copy of the application's drag rows while the dialog runs,
    // because the command empties that list afterwards; the transfer test expects
    // DragServerFiles() to be empty once the command returns.
    int RunMultipleGet(CQuarlowwApp& app, const GetDialogOptions& options) override {
        gets.push_back(options);
        rows = app.DragServerFiles();
        return engine::IDOK;
    }
    // The title and text arguments are ignored; only the number of calls and the drag rows present
    // at that moment are kept.
    int RunDelete(CQuarlowwApp& app, const std::string&, const std::string&) override {
        ++deletes;
        rows = app.DragServerFiles();
        return engine::IDOK;
    }
    // Stores the state as the command passed it, then answers as a user would. The later get is
    // expected to carry version "0000002", the part of this string before the blank.
    int RunVersionList(CQuarlowwApp&, VersionListState& state) override {
        version_lists.push_back(state);
        state.version = "0000002 a.txt";
        state.size = "5";
        state.modified = "20250101:101010";
        return engine::IDOK;
    }
    // These answers come back as "VERCTL=(3,7Days)" in each file's set command. The return value
    // is whatever version_control_answer holds; with its default, the three-file test sees one
    // dialog and three commands.
    int RunVersionControl(CQuarlowwApp&, VersionControlState& state) override {
        version_controls.push_back(state);
        state.versions = 3;
        state.period = 7;
        state.unit = "Days";
        return version_control_answer;
    }
    // The vectors only grow during a test, so gets[1] means the second get dialog of that test.
    std::vector<GetDialogOptions> gets;
    // Overwritten on every RunMultipleGet or RunDelete call, so it holds the rows of the latest of
    // those dialogs only.
    std::vector<CQuarlowwApp::ServerFileRecord> rows;
    int deletes = 0;
    std::vector<VersionListState> version_lists;
    std::vector<VersionControlState> version_controls;
    int version_control_answer = 1324;
};

// Every seeded file points at this one path, so each stored file is these 46 bytes. That is why
// the size cells read "46" and two matched files add up to 92 bytes.
std::string LocalContent() {
    // One file per process: the test cases run side by side, and rewriting a shared file while
    // another case's server reads it made that server store an empty file.
    const std::string path =
        testing::TempDir() + "server_file_view_content_" + std::to_string(::getpid()) + ".txt";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path goes into the server arguments.
    std::ofstream(path) << "forty-six bytes of text for the stand-in file.";
    return path;
}

// Adds days × 86400 seconds to the current time and formats the local date as YYYYMMDD. An 8-digit
// date plus its terminator fits the 16-byte buffer.
std::string DaysFromNow(int days) {
    std::time_t t = std::time(nullptr) + days * 86400;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buffer[16];
    std::strftime(buffer, sizeof buffer, "%Y%m%d", &tm);
    return buffer;
}

// Each file spec follows a "--add-file" argument and reads cabinet:path=local file, then
// ";"-separated attributes. a.txt gets versions=3 and sret=P. b.txt gets a discard date five days
// ahead, inside the 30-day window the stats line counts. "o'k.txt" sits in the cabinet itself and
// carries a quote for the escaping checks.
WindowFixtureOptions SeededFiles() {
    WindowFixtureOptions options;
    const std::string local = LocalContent();
    for (const std::string& file :
         {"ACME/Documents:docs\\a.txt=" + local + ";versions=3;sret=P",
          "ACME/Documents:docs\\b.txt=" + local + ";discard=" + DaysFromNow(5),
          "ACME/Documents:docs\\c.doc=" + local, "ACME/Documents:docs\\sub\\deep.txt=" + local,
          "ACME/Documents:o'k.txt=" + local}) {
        options.server_args.push_back("--add-file");
        options.server_args.push_back(file);
    }
    // The cabinet option is appended as a flag and value pair, in the same way as the files.
    for (const char* option : {"--cabinet-option", "ACME/Documents:renames=ON"})
        options.server_args.push_back(option);
    // The global Versioning setting is what the context-menu test later clears to remove the
    // version column and menu items.
    options.global_settings.emplace_back("Versioning", "1");
    return options;
}

class ServerFileViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Timers run 50 times faster for the whole test; TearDown sets the divisor back to 1.
        platform::SetTestTimeDivisor(50);
        ASSERT_TRUE(f.Start());
        // The pane is looked up only once all four panes have reported ready.
        EXPECT_EVENTUALLY_EQ(f.app->pane_ready_count, 4);
        pane = dynamic_cast<CQuarlowView2*>(f.frame()->pane(CMainFrame::kServerFiles));
        ASSERT_NE(pane, nullptr);
        // Show asserts that the application is idle, so start-up listing must be over and the
        // Documents cabinet known before any test runs.
        EXPECT_EVENTUALLY(!f.app->IsBusy() && f.app->FindCabinet("Documents") != nullptr);
        f.app->SetTransferDialogs(&dialogs);
    }
    void TearDown() override {
        // Members are destroyed in reverse order, so dialogs goes before f. Clearing the pointer
        // here keeps the application from holding a destroyed object while the window shuts down.
        f.app->SetTransferDialogs(nullptr);
        f.frame()->RunCommand(cmd::kExit);
        platform::SetTestTimeDivisor(1);
    }

    // As the server folder tree does when a folder is selected.
    void Show(const std::string& selection, const std::string& masks = "*") {
        // Masks are set before the selection, and reload_server_files forces a fresh LIST instead
        // of reusing the previous rows. RefreshServerFiles returns with the listing done, which
        // the assert checks.
        f.app->selection = masks;
        f.app->SetCurrentSelection(selection);
        f.app->reload_server_files = true;
        f.app->RefreshServerFiles();
        ASSERT_FALSE(f.app->IsBusy());
    }
    // The column index is looked up each time because the columns change; with Versioning off,
    // kVersion maps to kMissingColumn.
    int Column(server_listing::Field field) const { return pane->columns().ColumnOf(field); }
    // Reads the name column in the model's row order, so after a column click it shows the sorted
    // order.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (int row = 0; row < pane->model()->rowCount(); ++row)
            names.push_back(pane->CellText(row, Column(server_listing::kName)));
        return names;
    }
    // Returns -1 for a name that is not listed. With duplicate names it returns the first row.
    int RowOf(const std::string& name) const {
        const std::vector<std::string> names = Names();
        const auto at = std::find(names.begin(), names.end(), name);
        return at == names.end() ? -1 : static_cast<int>(at - names.begin());
    }
    // Replaces the selection with whole rows. A missing name fails the ASSERT, which only leaves
    // this helper, so callers go on with a partial selection.
    void Select(const std::vector<std::string>& names) {
        QItemSelectionModel* selection = pane->table()->selectionModel();
        selection->clearSelection();
        for (const std::string& name : names) {
            const int row = RowOf(name);
            ASSERT_GE(row, 0) << name;
            selection->select(pane->model()->index(row, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    // The commands the stand-in received that begin with `prefix`, from trace line `from` on: all it
    // has written, as the trace is read beside the test.
    std::vector<std::string> Received(const std::string& prefix, size_t from = 0) const {
        std::vector<std::string> out;
        const std::vector<std::string> lines = f.server->LinesWritten();
        for (size_t i = from; i < lines.size(); ++i) {
            const size_t at = lines[i].find(" < ");
            if (at != std::string::npos && lines[i].compare(at + 3, prefix.size(), prefix) == 0)
                out.push_back(lines[i].substr(at + 3));
        }
        return out;
    }
    // Pass the current trace length as `from` to see only the commands sent after this point.
    size_t Mark() const { return f.server->LinesWritten().size(); }
    // Walks the context menu and every submenu breadth-first. An index is used because push_back
    // during the loop would invalidate iterators. Each plain action's data integer (its command
    // id) maps to its enabled state; separators and submenu holders are left out.
    std::map<int, bool> MenuStates() const {
        std::map<int, bool> states;
        std::vector<QMenu*> menus = {pane->context_menu()};
        for (size_t i = 0; i < menus.size(); ++i)
            for (QAction* a : menus[i]->actions()) {
                if (a->menu())
                    menus.push_back(a->menu());
                else if (!a->isSeparator())
                    states[a->data().toInt()] = a->isEnabled();
            }
        return states;
    }

    // Declared first so the application object exists before the window fixture is built and
    // outlives it.
    QtApp qt;
    WindowFixture f{SeededFiles()};
    RecordingTransferDialogs dialogs;
    CQuarlowView2* pane = nullptr;
};

TEST_F(ServerFileViewTest, ShowsAFolderWithVersionsMarksAndANearDiscardInRed) {
    const size_t from = Mark();
    Show("Documents/docs");
    EXPECT_EVENTUALLY(!Received("LIST 'docs/*'", from).empty());
    // ".." comes first, then the folder, then the files by name.
    EXPECT_EQ(Names(), (std::vector<std::string>{"..", "sub", "a.txt", "b.txt", "c.doc"}));
    using namespace server_listing;
    const int a = RowOf("a.txt"), b = RowOf("b.txt");
    EXPECT_EQ(pane->CellText(a, Column(kVersion)), "3");
    EXPECT_EQ(pane->CellText(a, Column(kVersionsFlag)), "Y");
    EXPECT_EQ(pane->CellText(a, Column(kSret)), "AP");
    EXPECT_EQ(pane->CellText(a, Column(kSize)), "46");
    EXPECT_EQ(pane->CellText(RowOf("sub"), Column(kModified)), "Folder");
    // b.txt was seeded without versions, so its version cell is empty.
    EXPECT_EQ(pane->CellText(b, Column(kVersion)), "");
    // Only the entry five days from its discard is red.
    const auto red = [&](int row) {
        return pane->model()->data(pane->model()->index(row, 0), Qt::ForegroundRole) ==
               QVariant(QColor(255, 0, 0));
    };
    EXPECT_TRUE(red(b));
    EXPECT_FALSE(red(a));
    EXPECT_EQ(f.app->ActivityText(), "Archive stats: 4 files 138 bytes 1 expiring within 30 days");
    // Sorting by size descending keeps ".." first and puts the folder last.
    pane->OnColumnClick(Column(kSize));
    pane->OnColumnClick(Column(kSize));
    EXPECT_TRUE(pane->sort_descending());
    EXPECT_EQ(Names().front(), "..");
    EXPECT_EQ(Names().back(), "sub");
    // Name order is restored before the screenshot.
    pane->OnColumnClick(Column(kName));
    Select({"c.doc"});
    EXPECT_TRUE(f.Screenshot("server_file_view"));
}

TEST_F(ServerFileViewTest, MergesMasksAndExcludesWhatWasListedBefore) {
    const size_t from = Mark();
    Show("Documents/docs", "a*,*.txt");
    // Two masks give two LIST requests. a.txt matches both but is listed once, and 2 × 46 gives
    // the 92 bytes.
    EXPECT_EVENTUALLY_EQ(Received("LIST", from).size(), 2u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"..", "a.txt", "b.txt"}));
    EXPECT_EQ(f.app->ActivityText(), "Archive stats: 2 files 92 bytes 1 expiring within 30 days");
    // With the exclusion after "*", b.txt listed by "*" is removed again.
    Show("Documents/docs", "*,-b*");
    EXPECT_EQ(Names(), (std::vector<std::string>{"..", "sub", "a.txt", "c.doc"}));
    Show("Documents/docs", "-b*,*");
    // With the exclusion first, b.txt listed afterwards by "*" stays, at row 3 after "..", "sub"
    // and "a.txt".
    EXPECT_EQ(RowOf("b.txt"), 3);
    Show("Documents/docs", "*.none");
    EXPECT_EQ(Names(), (std::vector<std::string>{".."}));
    EXPECT_EQ(f.app->ActivityText(), "No files match selection mask");
}

// The toolbar follows what the user selects, in the server file list and in the local file list,
// without a menu being opened first.
TEST_F(ServerFileViewTest, TheToolbarFollowsTheSelectionOfEachList) {
    Show("Documents/docs");
    QAction* from_archive = f.frame()->action(cmd::kFromArchive);
    ASSERT_NE(from_archive, nullptr);
    QTableView* table = pane->table();
    const QPoint a_txt = table->visualRect(pane->model()->index(RowOf("a.txt"), 0)).center();
    // A plain click selects a.txt. The control-click below toggles it off, leaving nothing
    // selected.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, a_txt);
    // The toolbar updates asynchronously, so the state is polled rather than read at once.
    EXPECT_EVENTUALLY(from_archive->isEnabled());
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::ControlModifier, a_txt);
    ASSERT_FALSE(table->selectionModel()->hasSelection());
    EXPECT_EVENTUALLY(!from_archive->isEnabled());

    // A folder of this test's own, inside its own home: other tests and other runs share the
    // temporary folder.
    const std::string folder = (f.home.root() / "toolbar_follows").string();
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/local.txt") << "local";
    f.app->SetCurrentFolder(folder);
    // Without refresh_local_folders the local views would not reread the new folder.
    f.app->refresh_local_folders = true;
    f.app->RefreshLocalViews();
    auto* local = qobject_cast<CDirectoryView*>(f.frame()->pane(CMainFrame::kLocalFiles));
    ASSERT_NE(local, nullptr);
    QAction* to_archive = f.frame()->action(cmd::kToArchive);
    ASSERT_NE(to_archive, nullptr);
    // Returns -1 until the list has been filled with the folder's entries.
    const auto local_row = [&] {
        const std::vector<LocalListEntry>& entries = local->model()->entries();
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].name == "local.txt") return static_cast<int>(i);
        return -1;
    };
    // The folder tree's selection fills the list: the click waits for that fill.
    EXPECT_EVENTUALLY(local_row() >= 0 && !f.app->local_tree_busy);
    const int row = local_row();
    ASSERT_GE(row, 0);
    QTreeView* details = local->details();
    const QPoint local_txt = details->visualRect(details->model()->index(row, 0)).center();
    QTest::mouseClick(details->viewport(), Qt::LeftButton, {}, local_txt);
    EXPECT_EVENTUALLY(to_archive->isEnabled());
    QTest::mouseClick(details->viewport(), Qt::LeftButton, Qt::ControlModifier, local_txt);
    EXPECT_EVENTUALLY(!to_archive->isEnabled());
}

// The server has gone: one click on a folder says so in one box, and the file list says its listing
// failed rather than that nothing matched.
TEST_F(ServerFileViewTest, AServerThatWentAwayIsOneBoxAndAFailedList) {
    auto* folders = dynamic_cast<CQuarlowFolderView*>(f.frame()->pane(CMainFrame::kServerFolders));
    ASSERT_NE(folders, nullptr);
    f.app->SetCurrentSelection("Documents");
    f.app->RefreshServerFolders();
    EXPECT_EVENTUALLY(!f.app->IsBusy() && folders->FindPathItem("docs") != nullptr);
    QTreeWidgetItem* docs = folders->FindPathItem("docs");
    ASSERT_NE(docs, nullptr);
    // The server stops only after the tree is built, so the click that follows is the first
    // request to fail.
    f.server->Stop();
    // Earlier boxes are dropped so the count covers only what the click produced.
    f.windows.boxes.clear();
    QTest::mouseClick(folders->tree()->viewport(), Qt::LeftButton, {},
                      folders->tree()->visualItemRect(docs).center());
    EXPECT_EVENTUALLY(!f.app->IsBusy());
    EXPECT_EQ(f.BoxTexts().size(), 1u) << testing::PrintToString(f.BoxTexts());
    EXPECT_EQ(f.app->ActivityText(), "Listing failed. See messages for details");
    EXPECT_TRUE(f.Screenshot("server_gone"));
}

TEST_F(ServerFileViewTest, SetsAndClearsTheScheduledRetrievalMark) {
    Show("Documents");
    Select({"o'k.txt"});
    size_t from = Mark();
    ASSERT_TRUE(pane->OnCommand(fc::kSretPending));
    // The root-level path begins with a backslash and the quote is doubled inside the quoted name.
    EXPECT_EQ(Received("altr", from), (std::vector<std::string>{"altr file '\\o''k.txt' SRET(P)"}));
    EXPECT_EQ(pane->CellText(RowOf("o'k.txt"), Column(server_listing::kSret)), "P");

    Show("Documents/docs");
    Select({"a.txt"});
    from = Mark();
    ASSERT_TRUE(pane->OnCommand(fc::kSretClear));
    // Clearing sends an empty SRET(); the cell then shows "A" rather than going empty.
    EXPECT_EQ(Received("altr", from), (std::vector<std::string>{"altr file 'docs\\a.txt' SRET()"}));
    EXPECT_EQ(pane->CellText(RowOf("a.txt"), Column(server_listing::kSret)), "A");
    EXPECT_TRUE(f.BoxTexts().empty());
}

TEST_F(ServerFileViewTest, VersionControlOfThreeFilesAsksOnceWithUseForAll) {
    Show("Documents/docs");
    Select({"a.txt", "b.txt", "c.doc"});
    const size_t from = Mark();
    // One dialog is shown, for the first selected file, with its use-for-all option visible.
    ASSERT_TRUE(pane->OnCommand(fc::kVersionControl));
    ASSERT_EQ(dialogs.version_controls.size(), 1u);
    EXPECT_EQ(dialogs.version_controls[0].file_name, "a.txt");
    EXPECT_TRUE(dialogs.version_controls[0].use_for_all_shown);
    EXPECT_EQ(Received("cmd set", from),
              (std::vector<std::string>{"cmd set fileattr 'docs\\a.txt'VERCTL=(3,7Days)",
                                        "cmd set fileattr 'docs\\b.txt'VERCTL=(3,7Days)",
                                        "cmd set fileattr 'docs\\c.doc'VERCTL=(3,7Days)"}));
    // The stand-in keeps what was set: b.txt is versioned from now on.
    Show("Documents/docs");
    EXPECT_EQ(pane->CellText(RowOf("b.txt"), Column(server_listing::kVersionsFlag)), "Y");
}

TEST_F(ServerFileViewTest, RenamesInsideAFolderWithItsPath) {
    Show("Documents/docs");
    Select({"b.txt"});
    const size_t from = Mark();
    ASSERT_TRUE(pane->OnCommand(fc::kRename));
    // The inline editor is the QLineEdit child that the rename command opens in the table's
    // viewport.
    auto* editor = pane->table()->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("renamed.txt"));
    QTest::keyClick(editor, Qt::Key_Return);
    // The check is > 0 because row 0 is always "..".
    EXPECT_EVENTUALLY(RowOf("renamed.txt") > 0);
    EXPECT_EQ(Received("RN", from),
              (std::vector<std::string>{"RNFR 'docs\\b.txt'", "RNTO 'docs\\renamed.txt'"}));
    EXPECT_EQ(RowOf("b.txt"), -1);
    // ".." is never edited, and nothing opens while a request runs.
    Select({".."});
    pane->OnCommand(fc::kRename);
    EXPECT_FALSE(pane->editing_allowed());
}

TEST_F(ServerFileViewTest, DoubleClicksOpenFoldersAndLeadBackUp) {
    Show("Documents/docs");
    // A folder row changes the application's selection but does not list it; the next Show does
    // that.
    pane->OnDblClk(RowOf("sub"));
    EXPECT_EQ(f.app->GetCurrentSelection(), "Documents/docs/sub");
    Show(f.app->GetCurrentSelection());
    EXPECT_EQ(Names(), (std::vector<std::string>{"..", "deep.txt"}));
    // Row 0 is "..", which leads back to the parent.
    pane->OnDblClk(0);
    EXPECT_EQ(f.app->GetCurrentSelection(), "Documents/docs");
    // A file runs the double-click action: Transfer from Archive here.
    Show("Documents/docs");
    f.app->defaultdoubleclick = 1;
    pane->OnDblClk(RowOf("c.doc"));
    ASSERT_EQ(dialogs.gets.size(), 1u);
    ASSERT_EQ(dialogs.rows.size(), 1u);
    EXPECT_EQ(dialogs.rows[0].name, "c.doc");
}

TEST_F(ServerFileViewTest, SortingKeepsTheEntriesTheUserPickedSelected) {
    Show("Documents/docs");
    using namespace server_listing;
    Select({"a.txt", "c.doc"});
    // Sets the current index without changing the selection, so the test can check that both
    // survive sorting.
    pane->table()->selectionModel()->setCurrentIndex(pane->model()->index(RowOf("c.doc"), 0),
                                                     QItemSelectionModel::NoUpdate);
    const std::vector<std::string> order = Names();
    // The names are sorted so the comparison does not depend on where the rows moved.
    auto selected = [&] {
        std::vector<std::string> names;
        for (int row : pane->SelectedRows()) names.push_back(Names()[static_cast<size_t>(row)]);
        std::sort(names.begin(), names.end());
        return names;
    };
    // Size is clicked twice, then Modified, then Name twice. After each click the two picked rows,
    // the current row and ".." on top are checked.
    for (Field field : {kSize, kSize, kModified, kName, kName}) {
        pane->OnColumnClick(Column(field));
        EXPECT_EQ(selected(), (std::vector<std::string>{"a.txt", "c.doc"})) << field;
        const int current = pane->table()->currentIndex().row();
        // Guards against a lost current index, which would otherwise index Names() at -1.
        EXPECT_EQ(current < 0 ? std::string() : Names()[static_cast<size_t>(current)], "c.doc") << field;
        EXPECT_EQ(Names().front(), "..");
    }
    EXPECT_NE(Names(), order);
    // ".." picked too stays on top and picked.
    Select({"..", "b.txt"});
    pane->OnColumnClick(Column(kSize));
    EXPECT_EQ(selected(), (std::vector<std::string>{"..", "b.txt"}));
    // ".." counts for the selection but is left out of the rows handed to the dialog.
    ASSERT_TRUE(pane->OnCommand(fc::kTransfer));
    ASSERT_EQ(dialogs.rows.size(), 1u);
    EXPECT_EQ(dialogs.rows[0].name, "b.txt");
}

TEST_F(ServerFileViewTest, TransferAndDeleteGetTheSelectedRows) {
    Show("Documents/docs");
    Select({"..", "a.txt", "c.doc"});
    ASSERT_TRUE(pane->OnCommand(fc::kTransfer));
    ASSERT_EQ(dialogs.gets.size(), 1u);
    EXPECT_FALSE(dialogs.gets[0].restore);
    // Of the three selected rows, ".." is dropped, leaving the two files in row order.
    ASSERT_EQ(dialogs.rows.size(), 2u);
    EXPECT_EQ(dialogs.rows[0].name, "a.txt");
    EXPECT_EQ(dialogs.rows[0].size, "46");
    EXPECT_EQ(dialogs.rows[0].folder, "docs");
    EXPECT_EQ(dialogs.rows[1].name, "c.doc");
    EXPECT_TRUE(f.app->DragServerFiles().empty());

    Select({"a.txt"});
    // The previous-version command opens the version list first; the get dialog then carries the
    // version picked there.
    ASSERT_TRUE(pane->OnCommand(fc::kTransferPrevious));
    ASSERT_EQ(dialogs.version_lists.size(), 1u);
    EXPECT_EQ(dialogs.version_lists[0].file_name, "a.txt");
    ASSERT_EQ(dialogs.gets.size(), 2u);
    EXPECT_TRUE(dialogs.gets[1].previous_version);
    EXPECT_EQ(dialogs.gets[1].version, "0000002");

    const size_t from = Mark();
    Select({"b.txt"});
    ASSERT_TRUE(pane->OnCommand(fc::kDelete));
    EXPECT_EQ(dialogs.deletes, 1);
    ASSERT_EQ(dialogs.rows.size(), 1u);
    EXPECT_EQ(dialogs.rows[0].name, "b.txt");
    // Reloaded after the dialog, whatever it did.
    EXPECT_EVENTUALLY(!Received("LIST", from).empty());
}

// Each OnContextMenu call builds a fresh menu that MenuStates reads.
TEST_F(ServerFileViewTest, ContextMenuFollowsTheSelection) {
    Show("Documents/docs");
    Select({".."});
    pane->OnContextMenu(QPoint(10, 10));
    ASSERT_NE(pane->context_menu(), nullptr);
    std::map<int, bool> states = MenuStates();
    for (int grey : {fc::kDelete, fc::kOpen, fc::kView, fc::kTransfer, fc::kRestore, fc::kCopyDocLink,
                     fc::kSretPending, fc::kSretDone, fc::kSretClear, fc::kVersionControl})
        EXPECT_FALSE(states.at(grey)) << grey;
    EXPECT_TRUE(states.at(fc::kRefresh));
    // Rename only has to be present here; its enabled state is not checked.
    EXPECT_TRUE(states.count(fc::kRename));
    // The main menu's update rules agree.
    EXPECT_FALSE(pane->OnUpdateCommand(fc::kTransfer)->enabled);

    // With a folder in the selection, commands that need files only are greyed, while Transfer and
    // Copy Doc Link stay on.
    Select({"a.txt", "sub"});
    pane->OnContextMenu(QPoint(10, 10));
    states = MenuStates();
    for (int grey : {fc::kDelete, fc::kOpen, fc::kView, fc::kVersionControl, fc::kTransferPrevious})
        EXPECT_FALSE(states.at(grey)) << grey;
    EXPECT_TRUE(states.at(fc::kTransfer));
    EXPECT_TRUE(states.at(fc::kCopyDocLink));
    // "docs" names no folder of this machine: nothing to restore to.
    EXPECT_FALSE(states.at(fc::kRestore));

    // Without versioning the version items are gone.
    f.app->Versioning = false;
    f.app->reload_server_files = false;
    pane->OnUpdate();
    Select({"a.txt"});
    pane->OnContextMenu(QPoint(10, 10));
    states = MenuStates();
    EXPECT_EQ(states.count(fc::kVersionControl), 0u);
    EXPECT_EQ(states.count(fc::kTransferPrevious), 0u);
    EXPECT_EQ(pane->columns().ColumnOf(server_listing::kVersion), server_listing::kMissingColumn);
}

// A document link as the client copies it: the stand-in's last reply line without its reply
// code, "DocLink=QL" and twelve digits.
constexpr std::string_view kLinkStart = "DocLink=QL";
// The prefix is 10 characters, so a link is 22 characters long.
constexpr size_t kLinkLength = kLinkStart.size() + 12;
// Checks the exact length, the prefix, and that every character after the prefix is a digit.
bool IsDocLink(const std::string& text) {
    if (text.size() != kLinkLength || text.compare(0, kLinkStart.size(), kLinkStart) != 0) return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(kLinkStart.size()), text.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

TEST_F(ServerFileViewTest, CopyDocLinkPutsTheLinksOfTwoFilesOnTheClipboard) {
    // A quote in one name: the command must double it inside the quoted path.
    Show("Documents/docs");
    // The rename goes through OnEndLabelEdit directly, without opening the editor.
    ASSERT_TRUE(pane->OnEndLabelEdit(RowOf("b.txt"), "b'2.txt"));
    EXPECT_EVENTUALLY(RowOf("b'2.txt") > 0);
    Select({"a.txt", "b'2.txt"});
    // Seeding the clipboard keeps stale text from passing the checks below.
    QApplication::clipboard()->setText(QStringLiteral("left from before"));
    const size_t from = Mark();
    ASSERT_TRUE(pane->OnCommand(fc::kCopyDocLink));
    EXPECT_FALSE(f.app->IsBusy());
    // The entity path uses forward slashes with a double slash between cabinet and folder, and
    // doubles the quote in b'2.txt.
    EXPECT_EQ(Received("cmd SHOW ENTITY DOCLOCN", from),
              (std::vector<std::string>{"cmd SHOW ENTITY DOCLOCN('ACME/file/Documents//docs/a.txt')",
                                        "cmd SHOW ENTITY DOCLOCN('ACME/file/Documents//docs/b''2.txt')"}));

    // The links in the order of the rows, one blank between them.
    const std::string text = QApplication::clipboard()->text().toStdString();
    // Two 22-character links and one blank make 45 characters.
    ASSERT_EQ(text.size(), 2 * kLinkLength + 1) << text;
    EXPECT_EQ(text[kLinkLength], ' ') << text;
    const std::string first = text.substr(0, kLinkLength), second = text.substr(kLinkLength + 1);
    EXPECT_TRUE(IsDocLink(first)) << text;
    EXPECT_TRUE(IsDocLink(second)) << text;
    EXPECT_NE(first, second);

    // Each link leads back to its own file.
    std::string why;
    // Resolving a link returns text naming the file's backslash path, its cabinet and the name
    // before it. `why` is printed on failure.
    EXPECT_NE(
        f.app->ResolveDocLink(first, nullptr, true, &why).find("\"docs\\a.txt\" \"Documents\" \"ACME\""),
        std::string::npos)
        << why;
    EXPECT_NE(
        f.app->ResolveDocLink(second, nullptr, true, &why).find("\"docs\\b'2.txt\" \"Documents\" \"ACME\""),
        std::string::npos)
        << why;
    EXPECT_FALSE(f.app->IsBusy());
    EXPECT_EQ(f.BoxTexts(), std::vector<std::string>{});
}

}  // namespace
