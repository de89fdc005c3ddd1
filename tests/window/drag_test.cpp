// The program's own drag and drop between the panes, in the whole window offscreen against the
// stand-in: a local folder dropped on a cabinet opens the archiving dialog for that cabinet, a
// server folder dropped on a local folder the retrieving dialog for that folder, the cursor and
// status text on the way, Escape, and a held drag scrolling and opening the local folder tree.
// The transfer dialogs are recorded.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QApplication>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/timing.h"
#include "tests/support/window_fixture.h"
#include "window/cabinet_view.h"
#include "window/folder_view.h"
#include "window/local_file_view.h"
#include "window/server_file_view.h"
#include "window/server_folder_view.h"

namespace {

namespace fs = std::filesystem;

// What each dialog saw of the application when it was opened.
struct Opened {
    // Seen fills these in declaration order with a brace initializer, so the first five members
    // must keep this order; the rest are set afterwards.
    CQuarlowwApp::DragSource kind;
    std::string source_text;
    std::string selection;
    std::string local_folder;
    bool dragging;
    std::vector<std::string> server_names;  // the plain records of a server drag
    std::vector<std::string> local_names;   // the names of a local files drag
    size_t rows = 0;                        // the drag source list's selected rows
};

// Replaces the transfer dialogs: each run records what the application held at that moment and
// returns IDOK at once, so a drop completes without a modal dialog blocking the test.
class RecordingDialogs : public UnbuiltTransferDialogs {
  public:
    int RunMultiplePut(CQuarlowwApp& app) override {
        puts.push_back(Seen(app));
        return static_cast<int>(engine::IDOK);
    }
    // The get options are not kept; only the application's state at the moment of the call is
    // recorded.
    int RunMultipleGet(CQuarlowwApp& app, const GetDialogOptions&) override {
        gets.push_back(Seen(app));
        return static_cast<int>(engine::IDOK);
    }
    std::vector<Opened> puts, gets;

  private:
    // Takes the snapshot while the dialog is running, because the tests check it after the drop,
    // when the drag state has already been cleared.
    static Opened Seen(CQuarlowwApp& app) {
        Opened o{app.DragSourceKind(), app.DragSourceText(), app.GetCurrentSelection(), app.current_folder,
                 app.IsDragging()};
        for (const auto& r : app.DragServerFiles()) o.server_names.push_back(r.name);
        o.local_names = app.DragLocalNames();
        // DragSourceRows can be null, as for a folder drag, and then the count stays zero.
        o.rows = app.DragSourceRows() ? app.DragSourceRows()->SelectedRows().size() : 0;
        return o;
    }
};

// Sets the platform's test time divisor to 50 for as long as the fixture lives and back to 1 when
// it is destroyed, so timed behaviour such as held-drag scrolling falls within the eventual waits.
class TimeDivisor {
  public:
    TimeDivisor() { platform::SetTestTimeDivisor(50); }
    ~TimeDivisor() { platform::SetTestTimeDivisor(1); }
};

// Two files in a sub folder of the first cabinet, for drags from the server file list.
WindowFixtureOptions SeededFiles() {
    // One file per process: the cases run side by side, and a rewrite while another case's
    // server reads the file would store it empty.
    const std::string local = testing::TempDir() + "drag_test_content_" + std::to_string(::getpid()) + ".txt";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the server is started with it.
    std::ofstream(local) << "some bytes";
    WindowFixtureOptions options;
    // The part before '=' names the server path and the part after it the local file supplying the
    // bytes; both server files share that one local file.
    for (const std::string& file :
         {"ACME/Documents:docs\\a.txt=" + local, "ACME/Documents:docs\\c.doc=" + local}) {
        options.server_args.push_back("--add-file");
        options.server_args.push_back(file);
    }
    return options;
}

// Builds a full window with a local tree that has a sub folder, three files and enough sibling
// folders to scroll, then walks the tree to reports so every test starts a drag from or onto it.
class DragTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The 60 extra sibling folders, folder100 to folder159, make the local tree taller than
        // its viewport, so a drag held near its bottom edge has somewhere to scroll.
        fs::create_directories(f.home.root() / "reports" / "2024");
        for (const char* name : {"q1.txt", "q2.txt", "q3.txt"})
            std::ofstream(f.home.root() / "reports" / name) << name;
        for (int i = 0; i < 60; ++i)
            fs::create_directories(f.home.root() / ("folder" + std::to_string(100 + i)));
        ASSERT_TRUE(f.Start());
        // Every drop and transfer command in these tests reaches the recorder rather than a real
        // dialog.
        f.app->SetTransferDialogs(&dialogs);
        f.frame()->resize(1000, 700);
        // A fixed size and an exposed window give the panes real geometry, which every item center
        // and visual rect used for the mouse events depends on.
        f.frame()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(f.frame()));
        local = qobject_cast<CFolderView*>(f.frame()->pane(CMainFrame::kLocalFolders));
        cabinets = qobject_cast<CCabinetView*>(f.frame()->pane(CMainFrame::kCabinets));
        folders = qobject_cast<CQuarlowFolderView*>(f.frame()->pane(CMainFrame::kServerFolders));
        ASSERT_TRUE(local && cabinets && folders);
        // The local tree walks to the folder the drags use, opening its parents.
        f.app->SetCurrentFolder((f.home.root() / "reports").string());
        // Expands the parents down to current_folder so that FindItem can return the reports item.
        local->SelectPath();
        // Waits for the two cabinets and the one top-level server folder to appear and for loading
        // to finish before any test drags.
        EXPECT_EVENTUALLY_EQ(cabinets->tree()->topLevelItemCount(), 2);
        EXPECT_EVENTUALLY(folders->tree()->topLevelItemCount() == 1);
        EXPECT_EVENTUALLY(!f.app->IsBusy());
    }

    // Scrolls first, because the rect of an item that is out of view would give a point outside
    // the viewport.
    static QPoint Center(QTreeWidget* tree, QTreeWidgetItem* item) {
        tree->scrollToItem(item);
        return tree->visualItemRect(item).center();
    }
    // Presses on an item and moves far enough for a drag to begin.
    static void StartDrag(QTreeWidget* tree, QTreeWidgetItem* item) {
        const QPoint at = Center(tree, item);
        QTest::mousePress(tree->viewport(), Qt::LeftButton, {}, at);
        // A sideways move of startDragDistance plus 4 pixels passes Qt's drag threshold, so this
        // single move is enough for the program to start its drag.
        QTest::mouseMove(tree->viewport(), at + QPoint(QApplication::startDragDistance() + 4, 0));
    }
    // The program shows its drag cursors as an application override cursor; when none is set, the
    // arrow is reported.
    static Qt::CursorShape Cursor() {
        return QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor;
    }
    QTreeWidgetItem* Cabinet(const std::string& name) const {
        auto found = cabinets->tree()->findItems(QString::fromStdString(name), Qt::MatchExactly);
        return found.isEmpty() ? nullptr : found.first();
    }
    // The drag image is a separate top-level widget found by its object name, and it is expected
    // only while a drag is under way.
    QWidget* DragImage() const {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "DragImage") return w;
        return nullptr;
    }

    // Built in this order and destroyed in reverse: the Qt application first, and the time divisor
    // before the window fixture is constructed.
    QtApp qt;
    TimeDivisor divisor;
    // SeededFiles runs as each fixture is constructed, so every test writes its content file anew.
    WindowFixture f{SeededFiles()};
    RecordingDialogs dialogs;
    CFolderView* local = nullptr;
    CCabinetView* cabinets = nullptr;
    CQuarlowFolderView* folders = nullptr;
};

// Follows one local folder drag from press to drop: refused over the server tree, accepted over a
// cabinet, and then the state left after the drop.
TEST_F(DragTest, ALocalFolderDroppedOnACabinetIsArchivedIntoIt) {
    const std::string reports = (f.home.root() / "reports").string();
    QTreeWidgetItem* source = local->FindItem(reports);
    ASSERT_NE(source, nullptr);
    StartDrag(local->tree(), source);
    EXPECT_TRUE(f.app->IsDragging());
    EXPECT_EQ(f.app->DragSourceKind(), CQuarlowwApp::DragSource::kLocalFolders);
    EXPECT_EQ(f.app->current_folder, reports) << "the dragged folder is the current one";

    // Over the server folder tree: refused, in that pane's words.
    QTreeWidget* server_tree = folders->tree();
    // Any point in the server tree will do, because the refusal depends on the pane and not on an
    // item under the cursor.
    QTest::mouseMove(server_tree->viewport(), QPoint(20, 10));
    EXPECT_EQ(f.frame()->PaneText(0), "You can only drop in the Cabinet View");
    EXPECT_EQ(Cursor(), Qt::ForbiddenCursor);
    ASSERT_NE(DragImage(), nullptr);
    EXPECT_TRUE(DragImage()->isVisible());

    // Over the cabinet "Projects": a drop is allowed there.
    QTreeWidgetItem* projects = Cabinet("Projects");
    ASSERT_NE(projects, nullptr);
    const QPoint over = Center(cabinets->tree(), projects);
    QTest::mouseMove(cabinets->tree()->viewport(), over);
    EXPECT_EQ(f.frame()->PaneText(0), "Drop on a cabinet");
    EXPECT_TRUE(f.frame()->drag_tracker().drop_allowed());
    // An allowed drop shows a bitmap cursor rather than a standard shape, unlike the
    // ForbiddenCursor shown over the refused pane.
    EXPECT_EQ(Cursor(), Qt::BitmapCursor);
    EXPECT_EQ(cabinets->drop_item(), projects);
    EXPECT_NE(cabinets->tree()->currentItem(), projects) << "the drop highlight is not the selection";

    // The recorded put returns at once, so every check after the release sees the drag already
    // ended.
    QTest::mouseRelease(cabinets->tree()->viewport(), Qt::LeftButton, {}, over);
    ASSERT_EQ(dialogs.puts.size(), 1u);
    EXPECT_EQ(dialogs.puts[0].kind, CQuarlowwApp::DragSource::kLocalFolders);
    EXPECT_EQ(dialogs.puts[0].source_text, reports);
    EXPECT_EQ(dialogs.puts[0].selection, "Projects") << "the drop cabinet was made current first";
    EXPECT_FALSE(f.app->IsDragging());
    EXPECT_EQ(f.app->DragSourceKind(), CQuarlowwApp::DragSource::kNone);
    EXPECT_EQ(cabinets->tree()->currentItem(), projects);
    EXPECT_EQ(cabinets->drop_item(), nullptr);
    // The cursor override and the drag image are both removed once the drag ends.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(DragImage(), nullptr);
    EXPECT_TRUE(dialogs.gets.empty());
    f.Screenshot("drag_after_drop");
}

TEST_F(DragTest, AServerFolderDroppedOnALocalFolderIsRetrievedThere) {
    QTreeWidgetItem* target = local->FindItem((f.home.root() / "reports").string());
    ASSERT_NE(target, nullptr);
    // The first top-level server folder is Documents, as the selection recorded below confirms.
    StartDrag(folders->tree(), folders->tree()->topLevelItem(0));
    EXPECT_EQ(f.app->DragSourceKind(), CQuarlowwApp::DragSource::kServerFolders);

    QTest::mouseMove(cabinets->tree()->viewport(), Center(cabinets->tree(), Cabinet("Projects")));
    EXPECT_EQ(f.frame()->PaneText(0), "You can only drop in Folder or Files View");
    EXPECT_EQ(cabinets->drop_item(), nullptr) << "a server drag highlights no cabinet";

    const QPoint over = Center(local->tree(), target);
    QTest::mouseMove(local->tree()->viewport(), over);
    EXPECT_EQ(f.frame()->PaneText(0), "Drop On a folder");
    EXPECT_TRUE(f.frame()->drag_tracker().drop_allowed());
    EXPECT_EQ(Cursor(), Qt::BitmapCursor);
    EXPECT_EQ(local->drop_item(), target);
    QTest::mouseRelease(local->tree()->viewport(), Qt::LeftButton, {}, over);

    ASSERT_EQ(dialogs.gets.size(), 1u);
    EXPECT_EQ(dialogs.gets[0].local_folder, (f.home.root() / "reports").string());
    EXPECT_EQ(dialogs.gets[0].kind, CQuarlowwApp::DragSource::kServerFolders);
    EXPECT_FALSE(dialogs.gets[0].dragging) << "the drag flag is down while the dialog runs";
    EXPECT_EQ(dialogs.gets[0].selection, "Documents");
    EXPECT_FALSE(f.app->IsDragging());
    ASSERT_NE(local->tree()->currentItem(), nullptr);
    // The drop target has also become the local tree's current item.
    EXPECT_EQ(CFolderView::PathOf(local->tree()->currentItem()), (f.home.root() / "reports").string());
    EXPECT_TRUE(dialogs.puts.empty());
}

TEST_F(DragTest, SelectedServerFilesDroppedOnALocalFolderAreRetrievedThere) {
    auto* files = qobject_cast<CQuarlowView2*>(f.frame()->pane(CMainFrame::kServerFiles));
    ASSERT_NE(files, nullptr);
    // Shows docs the way the server folder tree does: first the selection, then a forced reload of
    // the file list.
    f.app->SetCurrentSelection("Documents/docs");
    f.app->reload_server_files = true;
    f.app->RefreshServerFiles();
    EXPECT_EVENTUALLY(!f.app->IsBusy() && files->model()->rowCount() == 3);  // "..", a.txt, c.doc
    QTableView* table = files->table();
    // All rows are selected, ".." included; the press lands on row 1, which is already selected,
    // so Qt keeps the selection and the drag carries it.
    table->selectAll();
    const QPoint press = table->visualRect(files->model()->index(1, 0)).center();
    QTest::mousePress(table->viewport(), Qt::LeftButton, {}, press);
    QTest::mouseMove(table->viewport(), press + QPoint(QApplication::startDragDistance() + 4, 0));
    ASSERT_TRUE(f.app->IsDragging());
    EXPECT_EQ(f.app->DragSourceKind(), CQuarlowwApp::DragSource::kServerFiles);

    // A move within the source list itself shows the refusal text.
    QTest::mouseMove(table->viewport(), press + QPoint(30, 0));
    EXPECT_EQ(f.frame()->PaneText(0), "You can only drop in the Folder or Files view");
    // reports is expanded so that its child 2024 has an item that FindItem can return.
    local->tree()->expandItem(local->FindItem((f.home.root() / "reports").string()));
    QTreeWidgetItem* target = local->FindItem((f.home.root() / "reports" / "2024").string());
    ASSERT_NE(target, nullptr);
    const QPoint over = Center(local->tree(), target);
    QTest::mouseMove(local->tree()->viewport(), over);
    QTest::mouseRelease(local->tree()->viewport(), Qt::LeftButton, {}, over);

    ASSERT_EQ(dialogs.gets.size(), 1u);
    EXPECT_EQ(dialogs.gets[0].local_folder, (f.home.root() / "reports" / "2024").string());
    EXPECT_EQ(dialogs.gets[0].server_names, (std::vector<std::string>{"a.txt", "c.doc"}))
        << "\"..\" stays out";
    // Two rows, not three: ".." is out of the source list's selection while the dialog runs, not
    // only out of the names.
    EXPECT_EQ(dialogs.gets[0].rows, 2u);
    EXPECT_FALSE(f.app->IsDragging());
    EXPECT_TRUE(f.app->DragServerFiles().empty()) << "the drag ended after the dialog";
}

TEST_F(DragTest, TransferToArchiveSetsUpTheFolderAsADragOfItWould) {
    // The command path, with no mouse: the enabled state is checked first, then the command opens
    // the same put dialog a drop would and clears the drag state it set up.
    ASSERT_TRUE(local->OnUpdateCommand(cmd::kToArchive)->enabled);
    EXPECT_TRUE(local->OnCommand(cmd::kToArchive));
    ASSERT_EQ(dialogs.puts.size(), 1u);
    EXPECT_EQ(dialogs.puts[0].kind, CQuarlowwApp::DragSource::kLocalFolders);
    EXPECT_EQ(dialogs.puts[0].source_text, (f.home.root() / "reports").string());
    EXPECT_FALSE(f.app->IsDragging());
    EXPECT_EQ(f.app->DragSourceKind(), CQuarlowwApp::DragSource::kNone);
}

TEST_F(DragTest, LocalFilesGoToACabinetAndServerFilesComeToTheFileList) {
    auto* list = qobject_cast<CDirectoryView*>(f.frame()->pane(CMainFrame::kLocalFiles));
    ASSERT_NE(list, nullptr);
    EXPECT_EVENTUALLY_EQ(list->model()->rowCount(), 5);  // "..", 2024 and three files
    ASSERT_TRUE(list->SelectNames({"q1.txt", "q3.txt"}));
    QTreeView* view = list->details();
    // Finds a row through the model's entries, since the list order need not match creation order;
    // returns -1 when the name is absent.
    const auto row_of = [&](const std::string& name) {
        for (int r = 0; r < list->model()->rowCount(); ++r)
            if (list->model()->entries()[static_cast<size_t>(r)].name == name) return r;
        return -1;
    };
    // The press lands on q3.txt, which is already selected, so the drag starts with both selected
    // files.
    const QPoint press = view->visualRect(list->model()->index(row_of("q3.txt"), 0)).center();
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, press);
    QTest::mouseMove(view->viewport(), press + QPoint(QApplication::startDragDistance() + 4, 0));
    ASSERT_EQ(f.app->DragSourceKind(), CQuarlowwApp::DragSource::kLocalFiles);
    QTest::mouseMove(view->viewport(), press + QPoint(40, 0));
    EXPECT_EQ(f.frame()->PaneText(0), "You can only drop in the Cabinet view");
    const QPoint over = Center(cabinets->tree(), Cabinet("Documents"));
    QTest::mouseMove(cabinets->tree()->viewport(), over);
    QTest::mouseRelease(cabinets->tree()->viewport(), Qt::LeftButton, {}, over);
    ASSERT_EQ(dialogs.puts.size(), 1u);
    EXPECT_EQ(dialogs.puts[0].kind, CQuarlowwApp::DragSource::kLocalFiles);
    // For a local files drag the source text is the folder that holds the files, not one of the
    // files.
    EXPECT_EQ(dialogs.puts[0].source_text, (f.home.root() / "reports").string());
    EXPECT_EQ(dialogs.puts[0].local_names, (std::vector<std::string>{"q1.txt", "q3.txt"}));
    EXPECT_EQ(dialogs.puts[0].rows, 2u);

    // The server folder, dropped on the file list, comes into the folder it shows.
    StartDrag(folders->tree(), folders->tree()->topLevelItem(0));
    // The center of the viewport is used because the drop goes into the folder the list shows,
    // whatever row lies under the cursor.
    const QPoint into = view->viewport()->rect().center();
    QTest::mouseMove(view->viewport(), into);
    EXPECT_EQ(f.frame()->PaneText(0), "You can drop into this folder");
    EXPECT_TRUE(f.frame()->drag_tracker().drop_allowed());
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, into);
    ASSERT_EQ(dialogs.gets.size(), 1u);
    EXPECT_EQ(dialogs.gets[0].local_folder, (f.home.root() / "reports").string());
    EXPECT_EQ(dialogs.gets[0].kind, CQuarlowwApp::DragSource::kServerFolders);
    EXPECT_FALSE(f.app->IsDragging());
}

TEST_F(DragTest, EscapeAndADropOutsideThePanesEndTheDragWithNothingRun) {
    QTreeWidgetItem* source = local->FindItem((f.home.root() / "reports").string());
    StartDrag(local->tree(), source);
    QTest::mouseMove(cabinets->tree()->viewport(), Center(cabinets->tree(), Cabinet("Documents")));
    // Escape ends the drag while the button is still down, so the release that follows must run
    // nothing.
    QTest::keyClick(cabinets->tree(), Qt::Key_Escape);
    EXPECT_FALSE(f.app->IsDragging());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Releases the button that was left pressed, so the next StartDrag begins from a clean press.
    QTest::mouseRelease(cabinets->tree()->viewport(), Qt::LeftButton);

    StartDrag(local->tree(), source);
    // The toolbar lies outside every pane, so a drop there is refused and shows the forbidden
    // cursor.
    QWidget* toolbar = f.frame()->findChild<QToolBar*>();
    ASSERT_NE(toolbar, nullptr);
    QTest::mouseMove(toolbar, QPoint(5, 5));
    EXPECT_EQ(Cursor(), Qt::ForbiddenCursor);
    QTest::mouseRelease(toolbar, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(f.app->IsDragging());
    EXPECT_TRUE(dialogs.puts.empty());
    EXPECT_TRUE(dialogs.gets.empty());
}

TEST_F(DragTest, AHeldDragScrollsTheFolderTreeAndOpensAClosedFolder) {
    QTreeWidget* tree = local->tree();
    StartDrag(folders->tree(), folders->tree()->topLevelItem(0));
    // From the top, with the cursor held 5 pixels above the viewport's bottom edge, the tree can
    // only move by scrolling down through the extra folders while the drag is held.
    tree->scrollToTop();
    const int height = tree->viewport()->height();
    QTest::mouseMove(tree->viewport(), QPoint(30, height - 5));
    EXPECT_EVENTUALLY(tree->verticalScrollBar()->value() > 1);

    QTreeWidgetItem* reports = local->FindItem((f.home.root() / "reports").string());
    ASSERT_NE(reports, nullptr);
    // Collapsed so that hovering over it shows the held drag opening it; after that, its child
    // 2024 must have an item.
    tree->collapseItem(reports);
    QTest::mouseMove(tree->viewport(), Center(tree, reports));
    EXPECT_EVENTUALLY(reports->isExpanded());
    EXPECT_TRUE(local->FindItem((f.home.root() / "reports" / "2024").string()) != nullptr);
    QTest::mouseRelease(tree->viewport(), Qt::LeftButton, {}, Center(tree, reports));
    // The release over reports still drops the server folder there, which gives exactly one get.
    EXPECT_EQ(dialogs.gets.size(), 1u);
}

}  // namespace
