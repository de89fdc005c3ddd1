// The local file list in the whole window offscreen, over a temporary home: the mask through the
// document's update, the stub's mark and colour, sorting by a header click, entering folders by
// double click, the shell verbs through a recording desktop (a stub is retrieved first), rename and
// delete with their refusals, archiving handing the drag state over, and remote mode against a
// second stand-in that plays the remote host.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <filesystem>
#include <fstream>

#include "app/command_runner.h"
#include "app/desktop_services.h"
#include "platform/timing.h"
#include "tests/support/window_fixture.h"
#include "window/desktop_trash.h"
#include "window/folder_view.h"
#include "window/local_file_view.h"

namespace {

namespace fs = std::filesystem;

// Sets the test time divisor to 50 while an instance lives and back to 1 when it is destroyed, so
// as a fixture member it covers every step of each test.
class TimeDivisor {
  public:
    TimeDivisor() { platform::SetTestTimeDivisor(50); }
    ~TimeDivisor() { platform::SetTestTimeDivisor(1); }
};

// The archiving dialog records what the drag state named; the progress dialog runs its request
// through the command runner (the Qt progress dialog is not in this build's reach here).
class RecordingDialogs : public UnbuiltTransferDialogs {
  public:
    // Shows no dialog. It records the drag state the app handed over (source folder, local names,
    // and each selected row's first two columns joined by "|") and returns IDOK. For example, the
    // row memo.doc with a blank mark becomes "memo.doc| ".
    int RunMultiplePut(CQuarlowwApp& app) override {
        put_folder = app.DragSourceText();
        put_names = app.DragLocalNames();
        if (const auto* rows = app.DragSourceRows())
            for (int row : rows->SelectedRows())
                put_rows.push_back(rows->RowText(row, 0) + "|" + rows->RowText(row, 1));
        return engine::IDOK;
    }
    // Runs the request synchronously through a CTransfer, waiting for the reply only when Execute
    // returns 0. The request's own return code goes back to the caller, and each server name is
    // logged in progress_runs so tests can check which listings ran.
    ProgressResult RunProgress(CQuarlowwApp& app, engine::TransferRequest* request,
                               const std::string&) override {
        progress_runs.push_back(request->server_name);
        CTransfer runner(app);
        runner.request = request;
        if (runner.Execute() == 0) runner.WaitForReply();
        return {1, request->return_code};
    }
    std::string put_folder;
    std::vector<std::string> put_names, put_rows, progress_runs;
};

// Members are built in declaration order, so qt and divisor exist before f and outlive it. desktop
// and dialogs are built after f and destroyed before it.
class LocalFileViewTest : public ::testing::Test {
  protected:
    // Builds a work folder one level below the fixture home. It holds two trash-named folders that
    // the list must skip, files of chosen sizes, a ".qvd" stub and a sub folder with one file.
    void SetUp() override {
        home = f.home.root().string() + "/work";
        fs::create_directories(Home("projects/alpha"));
        fs::create_directory(Home(".Trash-1000"));
        fs::create_directory(Home("$Recycle.Bin"));
        Write("report.txt", 10);
        Write("memo.doc", 1025);
        Write("big.bin", 5 * 1024 * 1024);
        Write("data.tmp", 0);
        Write("report.doc.qvd", 40);
        Write("projects/plan.txt", 1);
        ASSERT_TRUE(f.Start());
        // Desktop and dialog hooks are installed only after Start, once f.app exists.
        f.app->SetDesktopServices(&desktop);
        f.app->SetTransferDialogs(&dialogs);
        pane = qobject_cast<CDirectoryView*>(f.frame()->pane(CMainFrame::kLocalFiles));
        ASSERT_NE(pane, nullptr);
        // The start is at the home folder; the test's files lie one level down.
        f.app->SetCurrentFolder(home);
        // Setting refresh_local_folders before RefreshLocalViews makes the folder panes follow the
        // new current folder too. The asserts then check that the folder took and the list was
        // read.
        f.app->refresh_local_folders = true;
        f.app->RefreshLocalViews();
        ASSERT_EQ(f.app->current_folder, home);
        ASSERT_NE(RowOf("memo.doc"), -1);
    }
    // dialogs is destroyed before f, so the app's pointer to it is cleared first.
    void TearDown() override { f.app->SetTransferDialogs(nullptr); }

    std::string Home(const std::string& below) const { return home + "/" + below; }
    // Writes `size` copies of 'x', so size 0 leaves an empty file such as data.tmp.
    void Write(const std::string& name, size_t size) const {
        std::ofstream(Home(name)) << std::string(size, 'x');
    }
    // Names in the model's entry order, which is the order the list shows after sorting and
    // masking.
    std::vector<std::string> Shown() const {
        std::vector<std::string> names;
        for (const LocalListEntry& e : pane->model()->entries()) names.push_back(e.name);
        return names;
    }
    int RowOf(const std::string& name) const {
        const auto names = Shown();
        const auto at = std::find(names.begin(), names.end(), name);
        return at == names.end() ? -1 : static_cast<int>(at - names.begin());
    }
    // Reads one cell by name; with a non-zero role it reads that role instead of the display text.
    QString Text(const std::string& name, int column, int role = Qt::DisplayRole) const {
        return pane->model()->data(pane->model()->index(RowOf(name), column), role).toString();
    }
    // The mask takes effect only through the document's UpdateAllViews, which makes the pane
    // re-read the folder.
    void SetMask(const std::string& mask) {
        f.app->FileSelectionMask = mask;
        f.frame()->document().UpdateAllViews();
    }

    QtApp qt;
    TimeDivisor divisor;
    WindowFixture f;
    RecordingDesktopServices desktop;
    RecordingDialogs dialogs;
    CDirectoryView* pane = nullptr;
    std::string home;
};

TEST_F(LocalFileViewTest, ShowsTheFolderWithItsMaskStubMarkAndSortOrder) {
    // Folders first, then files in natural order; the skipped folders never show.
    EXPECT_EQ(Shown(), (std::vector<std::string>{"..", "projects", "big.bin", "data.tmp", "memo.doc",
                                                 "report.doc.qvd", "report.txt"}));
    // Sizes round up to whole KB: 1025 bytes is just over 1024, so it shows "2 KB", while 0 bytes
    // shows "0 KB".
    EXPECT_EQ(Text("memo.doc", kSizeColumn), "2 KB");
    EXPECT_EQ(Text("data.tmp", kSizeColumn), "0 KB");
    // 5 MiB is 5120 KB. The separator between "5" and "120" depends on number_format, so the exact
    // text comes from KBSizeText and only its ends are fixed.
    EXPECT_EQ(Text("big.bin", kSizeColumn).toStdString(), KBSizeText(5 * 1024 * 1024, f.app->number_format));
    EXPECT_TRUE(Text("big.bin", kSizeColumn).startsWith("5") &&
                Text("big.bin", kSizeColumn).endsWith("120 KB"));
    // Folders show a single space for their size, and an empty mark where files show " ".
    EXPECT_EQ(Text("projects", kSizeColumn), " ");
    EXPECT_FALSE(Text("memo.doc", kModifiedColumn).isEmpty());
    // The stub: "A", blue text; others a blank mark, folders none.
    EXPECT_EQ(Text("report.doc.qvd", kMarkColumn), "A");
    EXPECT_EQ(pane->model()
                  ->data(pane->model()->index(RowOf("report.doc.qvd"), 0), Qt::ForegroundRole)
                  .value<QColor>(),
              QColor(0x80, 0x80, 0xFF));
    EXPECT_EQ(Text("memo.doc", kMarkColumn), " ");
    EXPECT_EQ(Text("projects", kMarkColumn), "");
    EXPECT_EQ(pane->model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Filename");

    // A header click sorts that column ascending, a second click descending; folders follow the order.
    QHeaderView* header = pane->details()->header();
    // Clicks 10 pixels into the column's section at mid height, as the user clicks a header.
    auto click_header = [&](int column) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 10, header->height() / 2));
    };
    click_header(kSizeColumn);
    EXPECT_EQ(pane->sort_column(), kSizeColumn);
    EXPECT_FALSE(pane->sort_descending());
    EXPECT_EQ(Shown().back(), "big.bin");
    click_header(kSizeColumn);
    EXPECT_TRUE(pane->sort_descending());
    EXPECT_EQ(Shown().front(), "big.bin");
    // The folders (no size, equal by it) come last.
    const std::vector<std::string> shown = Shown();
    // Both folders have no size and compare equal by it, so a descending size sort leaves them at
    // the end.
    EXPECT_EQ(std::vector<std::string>(shown.end() - 2, shown.end()),
              (std::vector<std::string>{"..", "projects"}));
    EXPECT_EQ(header->sortIndicatorSection(), kSizeColumn);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    click_header(kNameColumn);
    EXPECT_FALSE(pane->sort_descending());
    // Sorting by name ascending again puts ".." first.
    EXPECT_EQ(Shown().front(), "..");

    // The mask through the document's update: report.txt found by two patterns is listed once.
    SetMask("*.txt,report*");
    EXPECT_EQ(Shown(), (std::vector<std::string>{"report.doc.qvd", "report.txt"}));
    // Leading "-" patterns take matches away: data.tmp and big.bin drop out of "*.*".
    SetMask("*.*,-*.tmp,-*.bin");
    EXPECT_EQ(Shown(),
              (std::vector<std::string>{"..", "projects", "memo.doc", "report.doc.qvd", "report.txt"}));

    pane->SelectNames({"memo.doc"});
    EXPECT_TRUE(f.Screenshot("local_file_list"));
    // The streamed message is evaluated only when the expectation fails, so front() is read only
    // from a non-empty vector.
    EXPECT_TRUE(f.BoxTexts().empty()) << f.BoxTexts().front();
}

TEST_F(LocalFileViewTest, SortingKeepsTheFilesTheUserPickedSelected) {
    QHeaderView* header = pane->details()->header();
    auto click_header = [&](int column) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 10, header->height() / 2));
    };
    // A click on a row, another with Ctrl.
    auto click_row = [&](const std::string& name, Qt::KeyboardModifiers keys) {
        const QModelIndex index = pane->model()->index(RowOf(name), 0);
        pane->details()->scrollTo(index);
        QTest::mouseClick(pane->details()->viewport(), Qt::LeftButton, keys,
                          pane->details()->visualRect(index).center());
    };
    click_row("data.tmp", {});
    click_row("report.txt", Qt::ControlModifier);
    ASSERT_EQ(pane->SelectedNames(), (std::vector<std::string>{"data.tmp", "report.txt"}));
    const std::vector<std::string> order = Shown();
    // Five header clicks: size ascending, size descending, modified, name ascending, then name
    // descending. After each one the two picked files stay selected and report.txt, clicked last,
    // stays current.
    for (int column : {kSizeColumn, kSizeColumn, kModifiedColumn, kNameColumn, kNameColumn}) {
        click_header(column);
        std::vector<std::string> selected = pane->SelectedNames();
        std::sort(selected.begin(), selected.end());
        EXPECT_EQ(selected, (std::vector<std::string>{"data.tmp", "report.txt"})) << column;
        const int current = pane->details()->currentIndex().row();
        EXPECT_EQ(current < 0 ? std::string() : pane->model()->entries()[static_cast<size_t>(current)].name,
                  "report.txt")
            << column;
    }
    // The final descending name sort must have changed the order, or the loop would not have shown
    // the selection following a move.
    EXPECT_NE(Shown(), order);
    // The commands act on those files.
    pane->OnCommand(CDirectoryView::kOpenCommand);
    // Requests are sorted because the order Open visits the selection in is not what is checked
    // here.
    std::sort(desktop.requests.begin(), desktop.requests.end());
    EXPECT_EQ(desktop.requests,
              (std::vector<std::string>{"file:" + Home("data.tmp"), "file:" + Home("report.txt")}));
}

TEST_F(LocalFileViewTest, EnteringAFolderReadsItOnce) {
    // Each entry must reset the model exactly once; a second reset would mean the folder was read
    // twice.
    QSignalSpy resets(pane->model(), &QAbstractItemModel::modelReset);
    pane->OnDblClk(RowOf("projects"));
    EXPECT_EQ(f.app->current_folder, Home("projects"));
    EXPECT_EQ(resets.count(), 1);
    resets.clear();
    pane->OnDblClk(RowOf(".."));
    EXPECT_EQ(f.app->current_folder, home);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_NE(RowOf("memo.doc"), -1);
}

TEST_F(LocalFileViewTest, DoubleClickEntersFoldersAndRunsTheChosenActionOnFiles) {
    pane->OnDblClk(RowOf("projects"));
    EXPECT_EQ(f.app->current_folder, Home("projects"));
    EXPECT_EQ(Shown(), (std::vector<std::string>{"..", "alpha", "plan.txt"}));
    auto* tree = qobject_cast<CFolderView*>(f.frame()->pane(CMainFrame::kLocalFolders));
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(CFolderView::PathOf(tree->tree()->currentItem()), Home("projects"));

    pane->OnDblClk(RowOf(".."));
    EXPECT_EQ(f.app->current_folder, home);
    EXPECT_NE(RowOf("memo.doc"), -1);

    // A folder gone since it was listed: said, and the list stays.
    fs::remove_all(Home("projects"));
    std::ofstream(Home("projects")) << "a file now";
    pane->OnDblClk(RowOf("projects"));
    EXPECT_EQ(f.app->current_folder, home);

    // Files: open by default, the text editor with setting 2, archiving with 1.
    pane->OnDblClk(RowOf("memo.doc"));
    f.app->defaultdoubleclick = 2;
    pane->OnDblClk(RowOf("report.txt"));
    EXPECT_EQ(desktop.requests,
              (std::vector<std::string>{"file:" + Home("memo.doc"), "editor:" + Home("report.txt")}));
}

TEST_F(LocalFileViewTest, ShellVerbsRetrieveAStubFirstAndPropertiesAreShownReadOnly) {
    std::vector<std::string> shown;
    // The properties hook is replaced so that each path asked for is recorded rather than shown.
    pane->SetProperties([&](const std::string& path) { shown.push_back(path); });
    ASSERT_TRUE(pane->SelectNames({"memo.doc", "report.txt"}));
    // For plain files Open is enabled while Edit and Print stay grey.
    ASSERT_TRUE(pane->OnUpdateCommand(CDirectoryView::kOpenCommand)->enabled);
    EXPECT_FALSE(pane->OnUpdateCommand(CDirectoryView::kEditCommand)->enabled);
    EXPECT_FALSE(pane->OnUpdateCommand(CDirectoryView::kPrintCommand)->enabled);
    pane->OnCommand(CDirectoryView::kOpenCommand);
    pane->OnCommand(CDirectoryView::kViewCommand);
    pane->OnCommand(CDirectoryView::kPropertiesCommand);
    EXPECT_EQ(desktop.requests,
              (std::vector<std::string>{"file:" + Home("memo.doc"), "file:" + Home("report.txt"),
                                        "editor:" + Home("memo.doc"), "editor:" + Home("report.txt")}));
    EXPECT_EQ(shown, (std::vector<std::string>{Home("memo.doc"), Home("report.txt")}));

    // The stub is no document of its own: its archived file is fetched first, and when that
    // fails (it is no stub the server knows) nothing is opened.
    desktop.requests.clear();
    ASSERT_TRUE(pane->SelectNames({"report.doc.qvd"}));
    // The failed retrieval shows the session's messages in their modal dialog: closed here.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    closer.start(50);
    pane->OnCommand(CDirectoryView::kOpenCommand);
    pane->OnCommand(CDirectoryView::kViewCommand);
    closer.stop();
    EXPECT_TRUE(desktop.requests.empty());
    EXPECT_FALSE(f.BoxTexts().empty());

    // A folder among the selection greys the file verbs; ".." alone greys everything but Refresh.
    ASSERT_TRUE(pane->SelectNames({"projects", "memo.doc"}));
    EXPECT_FALSE(pane->OnUpdateCommand(CDirectoryView::kOpenCommand)->enabled);
    EXPECT_TRUE(pane->OnUpdateCommand(CDirectoryView::kPropertiesCommand)->enabled);
    ASSERT_TRUE(pane->SelectNames({".."}));
    std::unique_ptr<QMenu> menu = pane->MakeContextMenu();
    QStringList texts;
    // " (off)" marks the disabled entries, so one joined string checks both the order and the
    // enabled state of every entry.
    for (QAction* a : menu->actions()) texts << a->text() + (a->isEnabled() ? "" : " (off)");
    EXPECT_EQ(texts.join(","),
              "&Open (off),&Transfer to Archive... (off),&View with Notepad (off),&Delete (off),&Refresh,"
              "&Edit (off),&Print (off),Rena&me (off),P&roperties... (off)");

    // The dialog itself: what it shows of a file, nothing to change.
    CFilePropertiesDialog dialog(Home("memo.doc"));
    EXPECT_EQ(dialog.Field("Name"), "memo.doc");
    EXPECT_EQ(dialog.Field("Size").toStdString(),
              GroupedNumberText(1025, f.app->number_format) + " bytes (2 KB)");
    EXPECT_FALSE(dialog.Field("Type").isEmpty());
    EXPECT_TRUE(dialog.Field("Mode").startsWith("-rw"));
    EXPECT_FALSE(dialog.Field("Owner").isEmpty());
    // No line edit in the dialog means nothing in it can be edited.
    EXPECT_TRUE(dialog.findChildren<QLineEdit*>().isEmpty());
}

TEST_F(LocalFileViewTest, RenameKeepsItsRulesAndDeleteGoesToTheTrashOnlyWhenAsked) {
    // The rename editor is the visible QLineEdit inside the details view; none visible means no
    // edit is open.
    auto open_editor = [&]() -> QLineEdit* {
        for (QLineEdit* e : pane->details()->findChildren<QLineEdit*>())
            if (e->isVisible()) return e;
        return nullptr;
    };
    // Returns false when the selection or the editor fails. Otherwise it types the new name,
    // presses Return and waits until the editor has closed, refused or not.
    auto rename = [&](const std::string& from, const QString& to) {
        if (!pane->SelectNames({from})) return false;
        pane->OnCommand(CDirectoryView::kRenameCommand);
        QLineEdit* editor = open_editor();
        if (!editor) return false;
        editor->setText(to);
        QTest::keyClick(editor, Qt::Key_Return);
        return QTest::qWaitFor([&] { return open_editor() == nullptr; });
    };
    ASSERT_TRUE(rename("report.txt", "summary.txt"));
    EXPECT_TRUE(fs::exists(Home("summary.txt")));
    EXPECT_NE(RowOf("summary.txt"), -1);
    // A new name ending in ".qvd" makes it a stub row.
    ASSERT_TRUE(rename("memo.doc", "memo.doc.qvd"));
    EXPECT_EQ(Text("memo.doc.qvd", kMarkColumn), "A");

    // Each refused name must leave summary.txt in place and data.tmp at 0 bytes, so the
    // existing-name case has not overwritten it.
    const struct {
        const char* name;
        const char* box;
    } refused[] = {
        {"", "Cannot rename summary.txt: A file name cannot be empty."},
        {"a/b", "Cannot rename summary.txt: A file name cannot contain \"/\"."},
        {"..", "Cannot rename summary.txt: \"..\" is not a file name."},
        {"data.tmp", "Cannot rename summary.txt: A file or folder with that name already exists."},
    };
    for (const auto& r : refused) {
        f.windows.boxes.clear();
        ASSERT_TRUE(rename("summary.txt", QString::fromUtf8(r.name))) << r.name;
        EXPECT_EQ(f.BoxTexts(), std::vector<std::string>{r.box}) << r.name;
        EXPECT_TRUE(fs::exists(Home("summary.txt")));
        EXPECT_EQ(fs::file_size(Home("data.tmp")), 0u);
    }
    // ".." offers no editor.
    pane->SelectNames({".."});
    pane->OnCommand(CDirectoryView::kRenameCommand);
    EXPECT_EQ(open_editor(), nullptr);

    // Delete: No keeps the file; a trash that refuses keeps it and says so; Yes moves it.
    const std::string trash = Home("test-trash");
    bool refuse = false;
    // The trash hook fails with "refused" while refuse is set; otherwise it moves the file into a
    // trash folder under the work folder.
    pane->SetTrash([&](const std::string& path, std::string* error) {
        if (refuse) {
            *error = "refused";
            return false;
        }
        return MoveToTrash(path, trash, error);
    });
    f.windows.boxes.clear();
    ASSERT_TRUE(pane->SelectNames({"summary.txt", "data.tmp"}));
    // One No per selected file. The questions come in list order (data.tmp first), not in the
    // order passed to SelectNames.
    f.windows.answers = {engine::IDNO, engine::IDNO};
    pane->OnCommand(CDirectoryView::kDeleteCommand);
    EXPECT_EQ(f.BoxTexts(), (std::vector<std::string>{"Are you sure you want to delete data.tmp?",
                                                      "Are you sure you want to delete summary.txt?"}));
    EXPECT_TRUE(fs::exists(Home("summary.txt")));

    f.windows.boxes.clear();
    refuse = true;
    ASSERT_TRUE(pane->SelectNames({"summary.txt"}));
    f.windows.answers = {engine::IDYES};
    pane->OnCommand(CDirectoryView::kDeleteCommand);
    EXPECT_EQ(f.BoxTexts().back(), "Delete failed for summary.txt");
    EXPECT_TRUE(fs::exists(Home("summary.txt")));

    refuse = false;
    ASSERT_TRUE(pane->SelectNames({"summary.txt"}));
    f.windows.answers = {engine::IDYES};
    pane->OnCommand(CDirectoryView::kDeleteCommand);
    EXPECT_FALSE(fs::exists(Home("summary.txt")));
    // MoveToTrash places the file in the trash's "files" sub folder.
    EXPECT_TRUE(fs::exists(trash + "/files/summary.txt"));
    EXPECT_EQ(RowOf("summary.txt"), -1);
}

TEST_F(LocalFileViewTest, ArchivingHandsTheFolderAndTheSelectedNamesToTheDialog) {
    // Archiving needs a logged-on session that is not busy.
    EXPECT_EVENTUALLY(!f.app->logged_on_identity.empty() && !f.app->IsBusy());
    ASSERT_TRUE(pane->SelectNames({"..", "memo.doc", "report.doc.qvd", "projects"}));
    ASSERT_TRUE(pane->OnUpdateCommand(cmd::kToArchive)->enabled);
    pane->OnCommand(cmd::kToArchive);
    EXPECT_EQ(dialogs.put_folder, home);
    // ".." is dropped from the handed-over names, and the remaining names follow list order, with
    // the folder first.
    EXPECT_EQ(dialogs.put_names, (std::vector<std::string>{"projects", "memo.doc", "report.doc.qvd"}));
    EXPECT_EQ(dialogs.put_rows, (std::vector<std::string>{"projects|", "memo.doc| ", "report.doc.qvd|A"}));
    // The drag state ends with the dialog.
    EXPECT_FALSE(f.app->IsDragging());
    EXPECT_TRUE(f.app->DragLocalNames().empty());
}

TEST_F(LocalFileViewTest, RemoteModeListsTheRemoteHostsFilesThroughTheStandIn) {
    const fs::path remote = f.home.root() / "remote-host";
    fs::create_directories(remote / "Projects");
    std::ofstream(remote / "notes.txt") << std::string(123, 'n');
    std::ofstream(remote / "Projects" / "deep.txt") << std::string(5000, 'd');
    // A second server process serves the remote-root folder as the remote host, with its own user
    // and token.
    ArchiveServerProcess host({"--remote-root", remote.string(), "--add-user", "ACME/rem:token"});
    EXPECT_EVENTUALLY(!f.app->IsBusy());
    f.app->Rserver = "127.0.0.1";
    f.app->Rport = host.Port();
    f.app->Ruserid = "rem";
    f.app->Rtoken = "token";
    // file_pane_mode 1 makes Refresh list the remote host's current_folder through a transfer
    // request, not the local disk.
    f.app->file_pane_mode = 1;
    f.app->current_folder = "/";
    pane->Refresh();
    // Only notes.txt shows: the Projects folder is not listed and no modified time is given. Its
    // 123 bytes round up to "1 KB".
    EXPECT_EQ(Shown(), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(Text("notes.txt", kSizeColumn), "1 KB");
    EXPECT_EQ(Text("notes.txt", kModifiedColumn), "");
    ASSERT_FALSE(dialogs.progress_runs.empty());
    EXPECT_EQ(dialogs.progress_runs.back(), "//*");
    // Nothing here touches the local disk: the verbs are off.
    pane->SelectNames({"notes.txt"});
    EXPECT_FALSE(pane->OnUpdateCommand(CDirectoryView::kOpenCommand)->enabled);
    EXPECT_FALSE(pane->OnUpdateCommand(CDirectoryView::kDeleteCommand)->enabled);

    f.app->current_folder = "Projects";
    pane->Refresh();
    EXPECT_EQ(Shown(), std::vector<std::string>{"deep.txt"});
    // 5000 bytes is about 4.9 KB and rounds up to "5 KB".
    EXPECT_EQ(Text("deep.txt", kSizeColumn), "5 KB");
    EXPECT_EQ(dialogs.progress_runs.back(), "Projects/*");

    // A path that leaves the remote root is refused by the host: an empty list.
    f.app->current_folder = "Projects/../..";
    pane->Refresh();
    EXPECT_TRUE(Shown().empty());
    EXPECT_TRUE(host.WaitForLine("550 Permission denied").has_value());
    // Mode 0 returns the pane to the local folder, whose files show again.
    f.app->file_pane_mode = 0;
    f.app->current_folder = home;
    pane->Refresh();
    EXPECT_NE(RowOf("memo.doc"), -1);
}

}  // namespace
