// The local folder tree in the whole window offscreen, over a temporary home: folders read at
// every opening, the walk to the current folder and its fallback, a folder that appeared after its
// parent was listed entered from the file list and kept by View > Refresh, New Folder and its
// editor, Delete through a trash of the test's own, a folder that cannot be read, and the drives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/timing.h"
#include "tests/support/window_fixture.h"
#include "window/cabinet_view.h"
#include "window/desktop_trash.h"
#include "window/folder_view.h"
#include "window/history_bar.h"
#include "window/local_file_view.h"

namespace {

namespace fs = std::filesystem;

// The session the window opens at start-up ends at the fixture's end; its waits run faster here.
class TimeDivisor {
  public:
    TimeDivisor() { platform::SetTestTimeDivisor(50); }
    ~TimeDivisor() { platform::SetTestTimeDivisor(1); }
};

class LocalFolderViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* folder :
             {"Documents/letters", "projects/alpha", "shaky", "doomed/inner", "usb/photos"})
            fs::create_directories(f.home.root() / folder);
        fs::create_directory(f.home.root() / ".Trash-1000");
        fs::create_directory(f.home.root() / ".dotfolder");
        std::ofstream(f.home.root() / "note.txt") << "not a folder";
        ASSERT_TRUE(f.Start());
        pane = qobject_cast<CFolderView*>(f.frame()->pane(CMainFrame::kLocalFolders));
        ASSERT_NE(pane, nullptr);
        tree = pane->tree();
        home = f.home.root().string();
    }

    std::string Home(const std::string& below) const { return home + "/" + below; }
    QTreeWidgetItem* Item(const std::string& path) const { return pane->FindItem(path); }
    std::vector<std::string> ChildNames(QTreeWidgetItem* item) const {
        std::vector<std::string> names;
        for (int i = 0; i < item->childCount(); ++i) names.push_back(item->child(i)->text(0).toStdString());
        return names;
    }
    bool Shows(QTreeWidgetItem* item, const std::string& name) const {
        const auto names = ChildNames(item);
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    void Click(QTreeWidgetItem* item) {
        tree->scrollToItem(item);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
    }
    int BoxesStartingWith(const std::string& start) const {
        int n = 0;
        for (const std::string& text : f.BoxTexts()) n += text.rfind(start, 0) == 0;
        return n;
    }

    QtApp qt;
    TimeDivisor divisor;
    WindowFixture f;
    CFolderView* pane = nullptr;
    QTreeWidget* tree = nullptr;
    std::string home;
};

TEST_F(LocalFolderViewTest, StartsAtHomeAndReadsAFolderAgainAtEveryOpening) {
    // The roots: the documents folder, the drives ("/" among them); no desktop folder exists here.
    ASSERT_GE(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(0).toStdString(), "My Documents");
    EXPECT_EQ(CFolderView::PathOf(tree->topLevelItem(0)), Home("Documents"));
    QTreeWidgetItem* system = Item("/");
    ASSERT_NE(system, nullptr);
    EXPECT_NE(system->text(0).toStdString().find(" (/)"), std::string::npos) << system->text(0).toStdString();
    EXPECT_EQ(pane->FindItem(Home("Desktop")), nullptr);

    // The home folder is current, reached from "/" and shown.
    QTreeWidgetItem* home_item = Item(home);
    ASSERT_NE(home_item, nullptr);
    EXPECT_EQ(tree->currentItem(), home_item);
    EXPECT_EQ(f.app->current_folder, home);
    EXPECT_FALSE(f.app->local_tree_busy);

    tree->expandItem(home_item);
    EXPECT_TRUE(Shows(home_item, "projects"));
    EXPECT_TRUE(Shows(home_item, ".dotfolder"));
    EXPECT_FALSE(Shows(home_item, ".Trash-1000"));
    EXPECT_FALSE(Shows(home_item, "note.txt"));
    // Every unopened folder offers its button; one without sub-folders loses it when opened.
    QTreeWidgetItem* projects = Item(Home("projects"));
    ASSERT_NE(projects, nullptr);
    ASSERT_EQ(projects->childCount(), 1);
    EXPECT_TRUE(CFolderView::IsPlaceholder(projects->child(0)));
    tree->expandItem(projects);
    QTreeWidgetItem* alpha = Item(Home("projects/alpha"));
    ASSERT_NE(alpha, nullptr);
    tree->expandItem(alpha);
    EXPECT_EQ(alpha->childCount(), 0);

    // Closed and opened again: what was added meanwhile shows.
    tree->collapseItem(projects);
    ASSERT_EQ(projects->childCount(), 1);
    EXPECT_TRUE(CFolderView::IsPlaceholder(projects->child(0)));
    fs::create_directory(Home("projects/beta"));
    tree->expandItem(projects);
    EXPECT_EQ(ChildNames(projects), (std::vector<std::string>{"alpha", "beta"}));

    // A click selects a folder and makes it current; closing a folder that holds it makes the
    // closed folder current.
    Click(Item(Home("projects/beta")));
    EXPECT_EQ(f.app->current_folder, Home("projects/beta"));
    tree->collapseItem(home_item);
    EXPECT_EQ(f.app->current_folder, home);
    EXPECT_EQ(tree->currentItem(), home_item);
    EXPECT_FALSE(f.app->local_tree_busy);

    tree->expandItem(home_item);
    tree->expandItem(Item(Home("projects")));
    // The roots in view: the documents folder and the drives with their labels.
    tree->scrollToTop();
    EXPECT_TRUE(f.Screenshot("local_folder_tree"));
    EXPECT_TRUE(f.BoxTexts().empty()) << f.BoxTexts().front();
}

TEST_F(LocalFolderViewTest, SelectPathFindsTheNearestRootAndFallsBackToHomeOnce) {
    // A folder in the documents folder is found under "My Documents", not under "/".
    f.app->current_folder = Home("Documents/letters");
    pane->SelectPath();
    QTreeWidgetItem* letters = tree->currentItem();
    ASSERT_NE(letters, nullptr);
    EXPECT_EQ(CFolderView::PathOf(letters), Home("Documents/letters"));
    EXPECT_EQ(letters->parent()->text(0).toStdString(), "My Documents");
    EXPECT_EQ(f.app->current_folder, Home("Documents/letters"));

    // A folder that is gone: home instead.
    f.app->current_folder = Home("gone/deeper");
    pane->SelectPath();
    EXPECT_EQ(f.app->current_folder, home);
    EXPECT_EQ(CFolderView::PathOf(tree->currentItem()), home);

    // With the home folder gone as well, the walk ends without a selection change and no loop.
    const std::string saved_home = home;
    setenv("HOME", "/nonexistent/pellary-home", 1);
    f.app->current_folder = "/nonexistent/elsewhere";
    pane->SelectPath();
    EXPECT_EQ(f.app->current_folder, "/nonexistent/pellary-home");
    EXPECT_EQ(CFolderView::PathOf(tree->currentItem()), saved_home);
    setenv("HOME", saved_home.c_str(), 1);

    // Refresh rebuilds the tree and stays in the current folder.
    f.app->current_folder = Home("projects");
    pane->SelectPath();
    ASSERT_EQ(CFolderView::PathOf(tree->currentItem()), Home("projects"));
    tree->expandItem(tree->currentItem());
    ASSERT_NE(Item(Home("projects/alpha")), nullptr);
    ASSERT_TRUE(pane->OnCommand(cmd::kRefresh));
    EXPECT_EQ(CFolderView::PathOf(tree->currentItem()), Home("projects"));
    EXPECT_EQ(f.app->current_folder, Home("projects"));
    EXPECT_EQ(Item(Home("projects/alpha")), nullptr) << "rebuilt: nothing below the folder is loaded";
    ASSERT_EQ(tree->currentItem()->childCount(), 1);
    EXPECT_TRUE(CFolderView::IsPlaceholder(tree->currentItem()->child(0)));
}

// The user's way to a folder the tree listed the parent of before the folder was there: the file
// list shows it after its Refresh, a double click enters it, and View > Refresh from the tree keeps
// it. The folder appears on disk as a new folder or as a listed one renamed.
TEST_F(LocalFolderViewTest, AFolderThatAppearedAfterItsParentWasListedIsEnteredAndRefreshKeepsIt) {
    auto* files = qobject_cast<CDirectoryView*>(f.frame()->pane(CMainFrame::kLocalFiles));
    ASSERT_NE(files, nullptr);
    QTreeView* list = files->details();
    ASSERT_TRUE(list->isVisible());
    // A pane becomes the active one, whose commands the View menu runs, when it takes the focus.
    f.frame()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.frame(), kEventualWaitMs));
    // The start-up's cabinet listing holds every Refresh off while it runs.
    auto* cabinets = qobject_cast<CCabinetView*>(f.frame()->pane(CMainFrame::kCabinets));
    ASSERT_NE(cabinets, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return cabinets->tree()->topLevelItemCount() > 0 && !cabinets->reloading() && !f.app->IsBusy();
        },
        kEventualWaitMs));

    QAction* view_refresh = nullptr;
    for (QAction* menu : f.frame()->menuBar()->actions())
        if (menu->text() == "&View" && menu->menu())
            for (QAction* a : menu->menu()->actions())
                if (a->text() == "&Refresh") view_refresh = a;
    ASSERT_NE(view_refresh, nullptr);

    auto row_of = [&](const std::string& name) {
        const std::vector<LocalListEntry>& entries = files->model()->entries();
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].name == name) return static_cast<int>(i);
        return -1;
    };
    auto row_point = [&](int row) {
        const QModelIndex index = files->model()->index(row, 0);
        list->scrollTo(index);
        return list->visualRect(index).center();
    };
    // A double click: the first press picks the row the second one opens.
    auto double_click = [&](int row) {
        const QPoint at = row_point(row);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
    };
    auto refresh_from = [&](QWidget* focus, PaneView* pane_view) {
        focus->setFocus(Qt::MouseFocusReason);
        EXPECT_EVENTUALLY_EQ(f.frame()->active_pane(), pane_view);
        f.frame()->RefreshCommandStates();
        ASSERT_TRUE(view_refresh->isEnabled());
        view_refresh->trigger();
    };
    auto status_names = [&](const std::string& folder) {
        for (QLabel* label : f.frame()->statusBar()->findChildren<QLabel*>())
            if (label->text().startsWith(QString::fromStdString(folder + "/*.*"))) return true;
        return false;
    };

    const struct {
        const char* how;
        std::string name;
        std::function<void()> make;
    } cases[] = {
        {"made", "fresh", [&] { fs::create_directory(Home("fresh")); }},
        {"renamed", "renamed", [&] { fs::rename(Home("doomed"), Home("renamed")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const std::string folder = Home(c.name);
        // The home folder is current and open in the tree: its sub-folders are listed.
        ASSERT_EQ(f.app->current_folder, home);
        QTreeWidgetItem* home_item = Item(home);
        ASSERT_NE(home_item, nullptr);
        if (!home_item->isExpanded()) Click(home_item);
        ASSERT_TRUE(home_item->isExpanded());
        ASSERT_TRUE(Shows(home_item, "doomed"));
        ASSERT_FALSE(Shows(home_item, c.name));

        c.make();
        refresh_from(list, files);
        ASSERT_NE(row_of(c.name), -1);
        double_click(row_of(c.name));

        // The folder the user chose, wherever the window names the current folder.
        EXPECT_EQ(f.app->current_folder, folder);
        EXPECT_EQ(CFolderView::PathOf(tree->currentItem()), folder);
        EXPECT_EQ(f.frame()->history_bar()->folder_box()->currentText().toStdString(), folder);
        EXPECT_TRUE(status_names(folder));
        EXPECT_EQ(row_of(".."), 0);
        EXPECT_EQ(row_of("projects"), -1);

        // View > Refresh from the tree reads the folders again and stays in the folder.
        fs::create_directory(Home(std::string("later-") + c.how));
        Click(tree->currentItem());
        refresh_from(tree, pane);
        EXPECT_EQ(f.app->current_folder, folder);
        EXPECT_EQ(CFolderView::PathOf(tree->currentItem()), folder);
        EXPECT_EQ(f.frame()->history_bar()->folder_box()->currentText().toStdString(), folder);
        ASSERT_NE(Item(home), nullptr);
        EXPECT_TRUE(Shows(Item(home), std::string("later-") + c.how));
        EXPECT_EQ(row_of("projects"), -1);

        // ".." leads back home for the next case.
        double_click(row_of(".."));
        ASSERT_EQ(f.app->current_folder, home);
    }

    // Chosen again from the history once it is gone from the disk: home, the one place left.
    ASSERT_TRUE(Shows(Item(home), "fresh"));
    fs::remove(Home("fresh"));
    HistoryComboBox* box = f.frame()->history_bar()->folder_box();
    box->showPopup();
    QAbstractItemView* popup = box->view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }, kEventualWaitMs));
    const int entry = box->findText(QString::fromStdString(Home("fresh")));
    ASSERT_GT(entry, 0) << testing::PrintToString(f.app->folder_history);
    QTest::mouseClick(popup->viewport(), Qt::LeftButton, {},
                      popup->visualRect(popup->model()->index(entry, 0)).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !popup->isVisible(); }, kEventualWaitMs));
    EXPECT_EVENTUALLY(!Shows(Item(home), "fresh"));
    EXPECT_EQ(f.app->current_folder, home);
    EXPECT_EQ(CFolderView::PathOf(tree->currentItem()), home);
    EXPECT_EQ(box->currentText().toStdString(), home);
    EXPECT_TRUE(status_names(home));
    EXPECT_EQ(row_of("fresh"), -1);
    EXPECT_NE(row_of("renamed"), -1);
    // A folder that is gone is no failure to read one: nothing to tell.
    EXPECT_TRUE(f.BoxTexts().empty()) << f.BoxTexts().front();
}

TEST_F(LocalFolderViewTest, NewFolderOpensItsNameEditorAndRenameKeepsItsRules) {
    // A slow double click does not edit a label.
    QTreeWidgetItem* home_item = Item(home);
    ASSERT_NE(home_item, nullptr);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(home_item).center());
    EXPECT_TRUE(tree->findChildren<QLineEdit*>().isEmpty());

    // A closed editor lingers until the event loop deletes it: the open one is the visible one.
    auto open_editor = [&]() -> QLineEdit* {
        for (QLineEdit* e : tree->findChildren<QLineEdit*>())
            if (e->isVisible()) return e;
        return nullptr;
    };
    auto type_name = [&](const QString& name) {
        QLineEdit* editor = open_editor();
        if (!editor) return false;
        editor->setText(name);
        QTest::keyClick(editor, Qt::Key_Return);
        // The view commits the editor's text after the key, from its event queue.
        return QTest::qWaitFor([&] { return open_editor() == nullptr; });
    };
    tree->setCurrentItem(home_item);
    ASSERT_TRUE(pane->OnCommand(CFolderView::kNewFolderCommand));

    ASSERT_TRUE(fs::is_directory(Home("New Folder")));
    EXPECT_TRUE(home_item->isExpanded());
    EXPECT_TRUE(pane->label_edit_allowed());
    ASSERT_TRUE(type_name("Reports"));
    EXPECT_TRUE(fs::is_directory(Home("Reports")));
    EXPECT_FALSE(fs::exists(Home("New Folder")));
    ASSERT_NE(Item(Home("Reports")), nullptr);
    EXPECT_EQ(Item(Home("Reports"))->text(0), "Reports");
    EXPECT_FALSE(pane->label_edit_allowed());
    EXPECT_TRUE(f.BoxTexts().empty());

    // Refused names and a name that is taken leave the folder and its label as they were.
    fs::create_directory(Home("Reports/keep"));
    const struct {
        const char* name;
        const char* box;
    } refused[] = {
        {"", "Cannot rename New Folder: A folder name cannot be empty."},
        {"a/b", "Cannot rename New Folder: A folder name cannot contain \"/\"."},
        {".", "Cannot rename New Folder: \".\" is not a folder name."},
        {"..", "Cannot rename New Folder: \"..\" is not a folder name."},
        {"Reports", "Cannot rename New Folder: A file or folder with that name already exists."},
    };
    for (const auto& r : refused) {
        f.windows.boxes.clear();
        tree->setCurrentItem(Item(home));
        ASSERT_TRUE(pane->OnCommand(CFolderView::kNewFolderCommand));
        ASSERT_TRUE(type_name(QString::fromUtf8(r.name))) << r.name;
        EXPECT_EQ(f.BoxTexts(), std::vector<std::string>{r.box}) << r.name;
        ASSERT_NE(Item(Home("New Folder")), nullptr) << r.name;
        EXPECT_EQ(Item(Home("New Folder"))->text(0), "New Folder");
        EXPECT_TRUE(fs::is_directory(Home("New Folder")));
        EXPECT_TRUE(fs::is_directory(Home("Reports/keep")));
        fs::remove(Home("New Folder"));
    }

    // "New Folder" is there already: nothing happens and nothing is said.
    fs::create_directory(Home("New Folder"));
    f.windows.boxes.clear();
    tree->setCurrentItem(Item(home));
    ASSERT_TRUE(pane->OnCommand(CFolderView::kNewFolderCommand));
    EXPECT_EQ(open_editor(), nullptr);
    EXPECT_FALSE(pane->label_edit_allowed());
    EXPECT_TRUE(f.BoxTexts().empty());
}

TEST_F(LocalFolderViewTest, DeleteAsksThenMovesToTheTrashAndATrashThatRefusesRemovesNothing) {
    const std::string trash = Home("test-trash");
    std::vector<std::string> trashed;
    bool refuse = false;
    pane->SetTrash([&](const std::string& path, std::string* error) {
        trashed.push_back(path);
        if (refuse) {
            *error = "refused";
            return false;
        }
        return MoveToTrash(path, trash, error);
    });
    tree->expandItem(Item(home));
    QTreeWidgetItem* doomed = Item(Home("doomed"));
    ASSERT_NE(doomed, nullptr);

    // No: nothing happens.
    tree->setCurrentItem(doomed);
    f.windows.answers = {engine::IDNO};
    ASSERT_TRUE(pane->OnCommand(CFolderView::kDeleteCommand));
    EXPECT_EQ(f.BoxTexts(),
              std::vector<std::string>{"Are you sure you want to delete " + Home("doomed") + "?"});
    EXPECT_EQ(f.windows.boxes.at(0).type, engine::MB_YESNO | engine::MB_ICONQUESTION);
    EXPECT_TRUE(trashed.empty());
    EXPECT_TRUE(fs::is_directory(Home("doomed")));

    // The trash refuses: the folder and its item stay.
    f.windows.boxes.clear();
    refuse = true;
    f.windows.answers = {engine::IDYES};
    ASSERT_TRUE(pane->OnCommand(CFolderView::kDeleteCommand));
    EXPECT_EQ(f.BoxTexts().back(), "Delete failed for " + Home("doomed"));
    EXPECT_TRUE(fs::is_directory(Home("doomed/inner")));
    EXPECT_EQ(Item(Home("doomed")), doomed);

    // Yes: into the trash, the item goes and its parent is current.
    f.windows.boxes.clear();
    refuse = false;
    f.windows.answers = {engine::IDYES};
    ASSERT_TRUE(pane->OnCommand(CFolderView::kDeleteCommand));
    EXPECT_EQ(f.BoxTexts().size(), 1u);
    EXPECT_FALSE(fs::exists(Home("doomed")));
    EXPECT_TRUE(fs::is_directory(trash + "/files/doomed/inner"));
    EXPECT_EQ(Item(Home("doomed")), nullptr);
    EXPECT_EQ(CFolderView::PathOf(tree->currentItem()), home);
    EXPECT_EQ(f.app->current_folder, home);
    EXPECT_FALSE(f.app->local_tree_busy);
}

TEST_F(LocalFolderViewTest, DeleteIsNeverOfferedOnARoot) {
    std::vector<std::string> trashed;
    pane->SetTrash([&](const std::string& path, std::string*) {
        trashed.push_back(path);
        return true;
    });
    // "My Documents" and the drives: the tree's starting points.
    for (QTreeWidgetItem* root : {tree->topLevelItem(0), Item("/")}) {
        ASSERT_NE(root, nullptr);
        tree->setCurrentItem(root);
        ASSERT_EQ(tree->currentItem(), root);
        EXPECT_FALSE(pane->OnUpdateCommand(CFolderView::kDeleteCommand)->enabled)
            << root->text(0).toStdString();
        std::unique_ptr<QMenu> menu = pane->MakeContextMenu();
        EXPECT_FALSE(menu->actions().back()->isEnabled()) << root->text(0).toStdString();
        f.windows.answers = {engine::IDYES};
        pane->OnCommand(CFolderView::kDeleteCommand);
    }
    EXPECT_TRUE(trashed.empty());
    EXPECT_TRUE(f.BoxTexts().empty());
    // A folder below a root still may go.
    tree->expandItem(Item(home));
    tree->setCurrentItem(Item(Home("doomed")));
    EXPECT_TRUE(pane->OnUpdateCommand(CFolderView::kDeleteCommand)->enabled);
}

TEST_F(LocalFolderViewTest, AFolderThatCannotBeReadIsRefusedAndReportedOnce) {
    tree->expandItem(Item(home));
    QTreeWidgetItem* shaky = Item(Home("shaky"));
    ASSERT_NE(shaky, nullptr);
    // Listed a moment ago, a file now: no folder to read, for root as for anyone.
    fs::remove(Home("shaky"));
    std::ofstream(Home("shaky")) << "a file now";
    Click(shaky);
    EXPECT_EQ(CFolderView::PathOf(tree->currentItem()), home);
    EXPECT_FALSE(shaky->isSelected());
    EXPECT_EQ(f.app->current_folder, home);
    EXPECT_EQ(BoxesStartingWith("Unable to read folder: " + Home("shaky") + "."), 1);
    EXPECT_EQ(f.BoxTexts().size(), 1u);

    // The context menu offers nothing for it either; for the current folder it offers its four
    // commands, archiving not yet.
    std::unique_ptr<QMenu> menu = pane->MakeContextMenu();
    QStringList texts;
    for (QAction* a : menu->actions()) texts << a->text() + (a->isEnabled() ? "" : " (off)");
    EXPECT_EQ(texts.join(","), "&Transfer to Archive... (off),&Refresh,&New Folder,&Delete");
}

TEST_F(LocalFolderViewTest, AFolderWithoutReadPermissionIsRefusedAndReportedOnce) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder: the permission case needs a user";
    fs::create_directory(Home("locked"));
    tree->expandItem(Item(home));
    ASSERT_NE(Item(Home("locked")), nullptr);
    fs::permissions(Home("locked"), fs::perms::none);
    Click(Item(Home("locked")));
    EXPECT_EQ(CFolderView::PathOf(tree->currentItem()), home);
    EXPECT_EQ(f.BoxTexts().size(), 1u);
    EXPECT_EQ(BoxesStartingWith("Unable to read folder: " + Home("locked") + "."), 1);
    fs::permissions(Home("locked"), fs::perms::owner_all);
}

TEST_F(LocalFolderViewTest, DrivesComeAndGo) {
    MountedVolume stick;
    stick.mount_path = Home("usb");
    stick.type = VolumeType::Removable;
    stick.label = "STICK";
    MountedVolume absent;
    absent.mount_path = "/nonexistent/pellary-volume";
    absent.type = VolumeType::Removable;
    pane->SetVolumes([&] { return std::vector<MountedVolume>{stick, absent}; });
    const int roots = tree->topLevelItemCount();

    QTreeWidgetItem* usb = pane->InsertDrive(Home("usb") + "/");
    ASSERT_NE(usb, nullptr);
    EXPECT_EQ(usb->text(0).toStdString(), "STICK (" + Home("usb") + ")");
    EXPECT_EQ(tree->topLevelItemCount(), roots + 1);
    EXPECT_EQ(pane->InsertDrive(Home("usb")), usb) << "a drive already shown is not added twice";
    EXPECT_EQ(pane->InsertDrive(absent.mount_path), nullptr);
    EXPECT_EQ(tree->topLevelItemCount(), roots + 1);
    EXPECT_FALSE(f.app->local_tree_busy);

    // Through the application, as the mount watcher reports a removal: the selection leaves the
    // drive first, then its item goes.
    f.app->current_folder = Home("usb/photos");
    pane->SelectPath();
    ASSERT_EQ(CFolderView::PathOf(tree->currentItem()), Home("usb/photos"));
    EXPECT_EQ(tree->currentItem()->parent(), usb) << "the drive is the nearest root";
    f.app->ReleaseDrivePath(Home("usb"));
    EXPECT_NE(CFolderView::PathOf(tree->currentItem()), Home("usb/photos"));
    f.app->RemoveDriveFromTree(Home("usb"));
    EXPECT_EQ(tree->topLevelItemCount(), roots);
    EXPECT_EQ(pane->FindItem(Home("usb")), nullptr);
    f.app->RemoveDriveFromTree(Home("usb"));
    EXPECT_EQ(tree->topLevelItemCount(), roots);
}

}  // namespace
