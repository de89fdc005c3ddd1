// The main window names one cabinet and folder in its folder tree, its file list, its cabinet
// pane and its status bar, also when something the user did while a listing came would have
// moved the current selection: the transfer wizard opened meanwhile, a local file dropped on a
// cabinet meanwhile. What the user then does (Delete, Transfer) acts on that one folder. Driven in
// the whole main window offscreen with the program's own dialogs against the stand-in over
// loopback, whose listings of a folder of 1,201 files come slowly. Run with the freed memory
// filled, so that an item used after a wait that deleted it fails at once.
#include <stdlib.h>

#include <QContextMenuEvent>
#include <QMenu>

#include "tests/window/transfer_wizard_window_support.h"
#include "transfer/delete_dialog.h"
#include "transfer/multiple_get_dialog.h"
#include "transfer/multiple_put_dialog.h"
#include "window/cabinet_view.h"
#include "window/server_folder_view.h"
#include "window/server_folders.h"

namespace {

namespace fc = server_file_commands;

constexpr const char* kBusyText = "Transfer process busy, operation cancelled. Try again later.";
constexpr size_t kManyFiles = 1201;

// A folder of its own for the files the stand-in is seeded from, made before the stand-in starts.
fs::path SeedFolder() {
    std::string pattern = (fs::temp_directory_path() / "pellary-shown-folder-XXXXXX").string();
    return ::mkdtemp(pattern.data());
}

class ShownFolderTest : public ::testing::Test {
  protected:
    // Documents holds same.txt (33 bytes) at its top and the folder many, whose 1,201 files
    // include a same.txt of its own (20 bytes); a third cabinet, Second, is empty.
    static WindowFixtureOptions Options(AdminServices* admin, const fs::path& seeds) {
        WindowFixtureOptions o;
        o.admin_services = admin;
        fs::create_directories(seeds);
        WriteFile(seeds / "top", std::string(33, 't'));
        WriteFile(seeds / "inner", std::string(20, 'i'));
        for (const std::string& arg : std::vector<std::string>{
                 "--add-cabinet", "ACME/Second:Second files", "--add-file",
                 "ACME/Documents:same.txt=" + (seeds / "top").string(), "--add-file",
                 "ACME/Documents:many\\same.txt=" + (seeds / "inner").string(), "--add-files",
                 "ACME/Documents:many\\file:" + std::to_string(kManyFiles - 1), "--fault", "DLST=slow:2000",
                 "--fault", "LIST=slow:2000"})
            o.server_args.push_back(arg);
        return o;
    }
    void SetUp() override {
        f.app->SetTransferDialogs(&dialogs);
        f.app->transfer().SetWait(std::make_unique<QtRunnerWait>());
        ASSERT_TRUE(f.Start());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(f.frame()));
        EXPECT_EVENTUALLY_EQ(f.app->pane_ready_count, 4);
        folders = dynamic_cast<CQuarlowFolderView*>(f.frame()->pane(CMainFrame::kServerFolders));
        files = dynamic_cast<CQuarlowView2*>(f.frame()->pane(CMainFrame::kServerFiles));
        cabinets = qobject_cast<CCabinetView*>(f.frame()->pane(CMainFrame::kCabinets));
        ASSERT_TRUE(folders && files && cabinets);
        EXPECT_EVENTUALLY(!f.app->IsBusy() && Item("Documents/many") != nullptr &&
                          cabinets->tree()->topLevelItemCount() == 3);
        ASSERT_EQ(f.app->GetCurrentSelection(), "Documents");
        ASSERT_EQ(Names(), (std::vector<std::string>{"many", "same.txt"}));
    }
    void TearDown() override {
        if (f.frame()) f.frame()->RunCommand(cmd::kExit);
        dialogs.Shutdown();
        std::error_code ec;
        fs::remove_all(seeds_, ec);
    }

    QTreeWidgetItem* Item(const std::string& path) const {
        QTreeWidget* tree = folders->tree();
        QList<QTreeWidgetItem*> all;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) all << tree->topLevelItem(i);
        while (!all.isEmpty()) {
            QTreeWidgetItem* item = all.takeFirst();
            if (!folders->IsPlaceholderItem(item) && folders->PathOf(item) == path) return item;
            for (int i = 0; i < item->childCount(); ++i) all << item->child(i);
        }
        return nullptr;
    }
    QPoint LabelOf(const std::string& path) const {
        folders->tree()->scrollToItem(Item(path));
        return folders->tree()->visualItemRect(Item(path)).center();
    }
    // The names the server file list shows, in its order, without the row up.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        const int column = files->columns().ColumnOf(server_listing::kName);
        for (int row = 0; row < files->model()->rowCount(); ++row)
            if (!files->model()->IsUpRow(row)) names.push_back(files->CellText(row, column));
        return names;
    }
    int RowOf(const std::string& name) const {
        const int column = files->columns().ColumnOf(server_listing::kName);
        for (int row = 0; row < files->model()->rowCount(); ++row)
            if (files->CellText(row, column) == name) return row;
        return -1;
    }
    std::string SizeOf(const std::string& name) const {
        const int row = RowOf(name);
        return row < 0 ? std::string()
                       : files->CellText(row, files->columns().ColumnOf(server_listing::kSize));
    }
    // What each pane names: the tree's current folder, the cabinet pane's current cabinet, the
    // status bar's server part, and the application's current selection.
    std::string TreeShows() const {
        QTreeWidgetItem* item = folders->tree()->currentItem();
        return item ? folders->PathOf(item) : std::string();
    }
    std::string CabinetPaneShows() const {
        QTreeWidgetItem* item = cabinets->tree()->currentItem();
        return item ? item->text(0).toStdString() : std::string();
    }
    std::string StatusShows() const {
        const std::string text = f.frame()->PaneText(0).toStdString();
        const size_t blank = text.rfind(' ');
        const std::string server = blank == std::string::npos ? text : text.substr(blank + 1);
        return server.substr(0, server.rfind('\\'));
    }
    // Arms `act` to run once, inside the wait, as soon as the stand-in has received the next
    // command `verb` while the request still runs: the user acting while the listing comes.
    void DuringNext(const std::string& verb, std::function<void()> act) {
        acted = false;
        WhenServerReceives(&steps, f, verb, [this, act] {
            acted = true;
            act();
        });
    }
    // A click on a tree folder's label, as the user picks a folder.
    void ClickFolder(const std::string& path) {
        QTest::mouseClick(folders->tree()->viewport(), Qt::LeftButton, {}, LabelOf(path));
    }
    // The command chosen from a context menu opened by a right click at `at` of `viewport`.
    static void FromMenu(QWidget* viewport, const QPoint& at, const std::function<QMenu*()>& opened,
                         int command) {
        ChooseFromContextMenu(viewport, at, opened, command);
    }
    std::vector<std::string> Received(const std::string& verb) {
        std::vector<std::string> seen;
        for (const std::string& line : f.server->LinesWritten())
            if (ArchiveServerProcess::IsCommand(verb)(line)) seen.push_back(line.substr(line.find(verb)));
        return seen;
    }
    std::vector<std::string> BoxesSince(size_t from) const {
        const std::vector<std::string> boxes = f.BoxTexts();
        return {boxes.begin() + static_cast<std::ptrdiff_t>(std::min(from, boxes.size())), boxes.end()};
    }
    // A picture of the window once its toolbar follows the busy state again: Stop grey, Refresh
    // back.
    void Picture(const std::string& name) {
        EXPECT_EVENTUALLY(!f.frame()->action(cmd::kStopRetrieving)->isEnabled() &&
                          f.frame()->action(cmd::kRefresh)->isEnabled());
        EXPECT_TRUE(f.Screenshot(name));
    }
    bool WizardOpen() const { return ShownTransferWizard() != nullptr; }

    QtApp qt;
    QtAdminServices admin;
    QtTransferDialogs dialogs;
    fs::path seeds_ = SeedFolder();
    WindowFixture f{Options(&admin, seeds_)};
    CQuarlowFolderView* folders = nullptr;
    CQuarlowView2* files = nullptr;
    CCabinetView* cabinets = nullptr;
    QObject steps;  // owns the actions still waiting for their moment
    bool acted = false;
    Watchdog watchdog{200};
};

}  // namespace

// The wizard opened while the tree lists a folder just clicked, its sub folders or its files,
// borrows the current selection for its pages: its cabinet page makes the cabinet's top current.
// Cancelled, it gives the selection back, and the file list shows that folder again: the folder
// the tree and the status bar name, whose file Transfer retrieves and Delete removes.
TEST_F(ShownFolderTest, AWizardOpenedWhileAFolderListsLeavesTheListOnTheFolderTheTreeShows) {
    const fs::path into = f.home.root() / "fetched";
    fs::create_directories(into);
    f.app->SetCurrentFolder(into.string());
    const struct Moment {
        const char* verb;  // the listing the wizard is opened during
        int command;       // what the user then does with same.txt
        const char* picture;
    } moments[] = {
        {"LIST 'many/*'", fc::kTransfer, "shown_folder_after_wizard_during_files"},
        {"DLST 'many/*'", fc::kDelete, "shown_folder_after_wizard_during_folders"},
    };
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.verb);
        if (&m != &moments[0]) {
            // many forgotten, so that the click lists it again, from Documents' top.
            FromMenu(
                folders->tree()->viewport(), LabelOf("Documents/many"),
                [this] { return folders->context_menu(); }, server_folders::kRefresh);
            EXPECT_EVENTUALLY(!f.app->IsBusy());
            ClickFolder("Documents");
            EXPECT_EVENTUALLY(!f.app->IsBusy() && TreeShows() == "Documents" && Names().size() == 2u);
        }
        QPointer<CTransferWizard> wizard;
        int wizard_page = -1;
        const size_t boxes_before = f.BoxTexts().size();
        DuringNext(m.verb, [this] { f.frame()->RunCommand(cmd::kTransferWizard); });
        WhenModal(
            &steps, "CTransferWizard",
            [&](QDialog* d) {
                auto* w = static_cast<CTransferWizard*>(d);
                wizard = w;
                Press(w, IDC_WIZARD_FROM_ARCHIVE);
                Next(w);
                wizard_page = w->currentId();
            },
            true);
        ClickFolder("Documents/many");
        EXPECT_TRUE(acted) << "the wizard was opened while many was listed";
        EXPECT_EVENTUALLY(wizard && wizard_page == kWizardFolderPage && !f.app->IsBusy());
        ASSERT_TRUE(wizard);
        EXPECT_EQ(BoxesSince(boxes_before), std::vector<std::string>{kBusyText});
        if (&m == &moments[0]) {
            EXPECT_TRUE(f.Screenshot("shown_folder_during_wizard"));
        }
        // Opened while the sub folders were listed, the wizard leaves the list on Documents' top:
        // its close lists the folder given back, and the wizard chosen again during that listing
        // opens anew, not as the closed one raised unseen.
        const bool again = &m == &moments[1];
        if (again) DuringNext("LIST 'many/*'", [this] { f.frame()->RunCommand(cmd::kTransferWizard); });
        QTest::mouseClick(wizard->button(QWizard::CancelButton), Qt::LeftButton);
        if (again) {
            EXPECT_EVENTUALLY(acted && !f.app->IsBusy());
            EXPECT_TRUE(WizardOpen()) << "the wizard chosen while the close listed the folder";
            if (CTransferWizard* opened = ShownTransferWizard())
                QTest::mouseClick(opened->button(QWizard::CancelButton), Qt::LeftButton);
        }
        EXPECT_EVENTUALLY(!WizardOpen() && !f.app->IsBusy() && Names().size() == kManyFiles);

        // One folder everywhere: the tree's, the status bar's, the list's.
        EXPECT_EQ(TreeShows(), "Documents/many");
        EXPECT_EQ(f.app->GetCurrentSelection(), "Documents/many");
        EXPECT_EQ(StatusShows(), "Documents/many");
        EXPECT_EQ(Names().size(), kManyFiles);
        EXPECT_EQ(SizeOf("same.txt"), "20");
        Picture(m.picture);

        // The same.txt the list shows is the one retrieved or deleted.
        const int row = RowOf("same.txt");
        ASSERT_GE(row, 0);
        const QModelIndex index = files->model()->index(row, 0);
        files->table()->scrollTo(index);
        const QPoint at = files->table()->visualRect(index).center();
        QTest::mouseClick(files->table()->viewport(), Qt::LeftButton, {}, at);
        std::vector<std::string> listed;
        std::string size;
        WhenModal(&steps, "CDeleteDialog", [&](QDialog* w) {
            auto* d = static_cast<CDeleteDialog*>(w);
            listed = d->Names();
            auto* list = d->findChild<QTreeWidget*>();
            if (list && list->topLevelItemCount() == 1) size = list->topLevelItem(0)->text(1).toStdString();
            QTest::mouseClick(static_cast<QPushButton*>(d->Control(IDC_DELETE_OK)), Qt::LeftButton);
        });
        WhenModal(&steps, "CMultipleGetDialog", [](QDialog* w) {
            auto* d = static_cast<CMultipleGetDialog*>(w);
            QTest::mouseClick(static_cast<QPushButton*>(d->Control(IDC_GET_TRANSFER)), Qt::LeftButton);
        });
        FromMenu(
            files->table()->viewport(), at, [this] { return files->context_menu(); }, m.command);
        if (m.command == fc::kTransfer) {
            EXPECT_EVENTUALLY(!f.app->IsBusy() && QApplication::activeModalWidget() == nullptr &&
                              fs::exists(into / "same.txt"));
            EXPECT_EQ(fs::file_size(into / "same.txt"), 20u);
            const std::vector<std::string> retrs = Received("RETR");
            ASSERT_EQ(retrs.size(), 1u) << testing::PrintToString(retrs);
            EXPECT_NE(retrs[0].find("'many\\same.txt'"), std::string::npos) << retrs[0];
        } else {
            EXPECT_EVENTUALLY(!f.app->IsBusy() && Names().size() == kManyFiles - 1);
            EXPECT_EQ(listed, std::vector<std::string>{"same.txt"});
            EXPECT_EQ(size, "20");
            EXPECT_EQ(Received("DELE"), std::vector<std::string>{"DELE 'many\\same.txt'"});
            EXPECT_EQ(RowOf("same.txt"), -1);
        }
        EXPECT_EQ(StatusShows(), "Documents/many");
        // The watch for the dialog that this round did not open ends with the round.
        qDeleteAll(steps.children());
    }
}

// A local file dragged onto another cabinet while the tree lists a folder, or walks down to one,
// would make that cabinet current under the walk: the drop is refused as the other input is
// meanwhile, and every pane goes on naming the cabinet and folder the tree shows, which a right
// click on the folder then transfers from.
TEST_F(ShownFolderTest, ALocalFileDroppedOnACabinetDuringAListingIsRefused) {
    const fs::path local = f.home.root() / "local";
    fs::create_directories(local);
    WriteFile(local / "put.txt", "to be archived");
    f.app->SetCurrentFolder(local.string());
    f.app->refresh_local_folders = true;
    f.app->RefreshLocalViews();
    auto* list = qobject_cast<CDirectoryView*>(f.frame()->pane(CMainFrame::kLocalFiles));
    ASSERT_NE(list, nullptr);
    const auto row_of_put = [list] {
        for (size_t r = 0; r < list->model()->entries().size(); ++r)
            if (list->model()->entries()[r].name == "put.txt") return static_cast<int>(r);
        return -1;
    };
    EXPECT_EVENTUALLY(row_of_put() >= 0);

    struct Start {
        const char* what;
        std::function<void()> prepare;
        const char* verb;  // the listing the drop comes during
        std::function<void()> start;
        const char* picture;
    } cases[] = {
        {"a click on the folder in the tree", [] {}, "LIST 'many/*'",
         [this] { ClickFolder("Documents/many"); }, "shown_folder_after_drop_during_click"},
        {"the tree's walk to a folder opened from the file list",
         [this] {
             // many forgotten, so that the walk lists it again, and Documents' top in the list.
             FromMenu(
                 folders->tree()->viewport(), LabelOf("Documents/many"),
                 [this] { return folders->context_menu(); }, server_folders::kRefresh);
             EXPECT_EVENTUALLY(!f.app->IsBusy());
             ClickFolder("Documents");
         },
         "DLST 'many/*'",
         [this] {
             const int row = RowOf("many");
             ASSERT_GE(row, 0);
             const QModelIndex index = files->model()->index(row, 0);
             files->table()->scrollTo(index);
             QTest::mouseDClick(files->table()->viewport(), Qt::LeftButton, {},
                                files->table()->visualRect(index).center());
         },
         "shown_folder_after_drop_during_walk"},
    };
    for (const Start& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        EXPECT_EVENTUALLY(!f.app->IsBusy() && TreeShows() == "Documents" && Names().size() == 2u);
        const size_t boxes_before = f.BoxTexts().size();
        std::string put_title;
        WhenModal(
            &steps, "CMultiplePutDialog",
            [&](QDialog* d) {
                put_title = d->windowTitle().toStdString();
                d->reject();
            },
            true);
        DuringNext(c.verb, [&] {
            QTreeView* view = list->details();
            const QPoint press = view->visualRect(list->model()->index(row_of_put(), 0)).center();
            QTest::mousePress(view->viewport(), Qt::LeftButton, {}, press);
            QTest::mouseMove(view->viewport(), press + QPoint(QApplication::startDragDistance() + 4, 0));
            const QList<QTreeWidgetItem*> second =
                cabinets->tree()->findItems(QStringLiteral("Second"), Qt::MatchExactly);
            ASSERT_EQ(second.size(), 1);
            const QPoint over = cabinets->tree()->visualItemRect(second[0]).center();
            QTest::mouseMove(cabinets->tree()->viewport(), over);
            QTest::mouseRelease(cabinets->tree()->viewport(), Qt::LeftButton, {}, over);
        });
        c.start();
        EXPECT_EVENTUALLY(acted && !f.app->IsBusy() && QApplication::activeModalWidget() == nullptr);
        EXPECT_EVENTUALLY(!f.app->IsBusy() && Names().size() == kManyFiles);

        EXPECT_EQ(BoxesSince(boxes_before), std::vector<std::string>{kBusyText});
        EXPECT_EQ(put_title, "") << "no archiving dialog while the listing ran";
        EXPECT_EQ(CabinetPaneShows(), "Documents");
        EXPECT_EQ(folders->top_name(), "Documents");
        EXPECT_EQ(TreeShows(), "Documents/many");
        EXPECT_EQ(f.app->GetCurrentSelection(), "Documents/many");
        EXPECT_EQ(StatusShows(), "Documents/many");
        EXPECT_EQ(SizeOf("same.txt"), "20");
        Picture(c.picture);

        // A right click on many: Transfer > No Subfolders... opens on the cabinet the tree shows.
        std::string get_title;
        WhenModal(&steps, "CMultipleGetDialog", [&](QDialog* d) {
            get_title = d->windowTitle().toStdString();
            QTest::mouseClick(
                static_cast<QPushButton*>(static_cast<CMultipleGetDialog*>(d)->Control(IDC_GET_CANCEL)),
                Qt::LeftButton);
        });
        FromMenu(
            folders->tree()->viewport(), LabelOf("Documents/many"),
            [this] { return folders->context_menu(); }, server_folders::kTransferNone);
        EXPECT_EVENTUALLY(!get_title.empty());
        EXPECT_NE(get_title.find("Transfer from Cabinet Documents"), std::string::npos) << get_title;
        EXPECT_EVENTUALLY(QApplication::activeModalWidget() == nullptr);
    }
}
