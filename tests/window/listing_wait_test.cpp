// What the user does in the main window while a server listing waits for its reply, driven in the
// whole main window offscreen with the program's own dialogs against the stand-in over loopback,
// whose listings of a folder of a thousand sub folders come slowly: masks typed meanwhile, the
// tree's walk to a folder opened from the file list or from the DocLink dialog, and the keys the
// file list takes while the version list lists before it shows. Run with the freed memory filled,
// so that an item used after a wait that deleted it fails at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/command_runner.h"
#include "app/custom_controls.h"
#include "app/runner_wait_qt.h"
#include "tests/support/window_fixture.h"
#include "transfer/doclink_dialog.h"
#include "transfer/multiple_get_dialog.h"
#include "transfer/transfer_dialogs_qt.h"
#include "transfer/version_list_dialog.h"
#include "window/selection_bar.h"
#include "window/server_commands.h"
#include "window/server_file_view.h"
#include "window/server_folder_view.h"
#include "window/server_folders.h"
#include "window/server_listing.h"

namespace {

constexpr const char* kBusyText = "Transfer process busy, operation cancelled. Try again later.";
constexpr int kSubFolders = 1000;

// Documents holds alpha1, alpha2, beta1, the folder docs with a1 (5 bytes) and b1 (7 bytes), and
// the folder big, whose sub folders D0001 to D1000 each hold one file f1. The listings of big run
// past one 64 KiB chunk, after which the stand-in pauses.
WindowFixtureOptions SlowBigFolder() {
    WindowFixtureOptions o;
    for (const char* files : {"ACME/Documents:alpha:2", "ACME/Documents:beta:1", "ACME/Documents:docs\\a:1:5",
                              "ACME/Documents:docs\\b:1:7"}) {
        o.server_args.push_back("--add-files");
        o.server_args.push_back(files);
    }
    for (int i = 1; i <= kSubFolders; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "ACME/Documents:big\\D%04d\\f:1", i);
        o.server_args.push_back("--add-files");
        o.server_args.push_back(name);
    }
    for (const char* fault : {"DLST=slow:2000", "LIST=slow:2000"}) {
        o.server_args.push_back("--fault");
        o.server_args.push_back(fault);
    }
    o.global_settings.emplace_back("Versioning", "1");
    return o;
}

class ListingWaitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        f.app->SetTransferDialogs(&dialogs);
        f.app->transfer().SetWait(std::make_unique<QtRunnerWait>());
        ASSERT_TRUE(f.Start());
        EXPECT_EVENTUALLY_EQ(f.app->pane_ready_count, 4);
        folders = dynamic_cast<CQuarlowFolderView*>(f.frame()->pane(CMainFrame::kServerFolders));
        files = dynamic_cast<CQuarlowView2*>(f.frame()->pane(CMainFrame::kServerFiles));
        bar = f.frame()->selection_bar();
        ASSERT_NE(folders, nullptr);
        ASSERT_NE(files, nullptr);
        ASSERT_NE(bar, nullptr);
        EXPECT_EVENTUALLY(!f.app->IsBusy() && Item("Documents/big") != nullptr);
        ASSERT_EQ(f.app->GetCurrentSelection(), "Documents");
    }
    void TearDown() override {
        if (f.frame()) f.frame()->RunCommand(cmd::kExit);
        dialogs.Shutdown();
    }

    QTreeWidgetItem* Item(const std::string& path) const { return ServerFolderItem(*folders, path); }
    QPoint LabelOf(const std::string& path) const {
        folders->tree()->scrollToItem(Item(path));
        return folders->tree()->visualItemRect(Item(path)).center();
    }
    QPoint ButtonOf(const std::string& path) const {
        folders->tree()->scrollToItem(Item(path));
        const QRect rect = folders->tree()->visualItemRect(Item(path));
        return {rect.x() - folders->tree()->indentation() / 2, rect.center().y()};
    }
    // A click on a tree folder's label, as the user picks a folder: it is listed, then its files.
    void ClickFolder(const std::string& path) {
        QTest::mouseClick(folders->tree()->viewport(), Qt::LeftButton, {}, LabelOf(path));
        EXPECT_EVENTUALLY(!f.app->IsBusy() && f.app->GetCurrentSelection() == path);
    }
    // The command chosen from a pane's context menu, opened by a right click at `at`.
    static void FromMenu(QWidget* viewport, const QPoint& at, const std::function<QMenu*()>& opened,
                         int command) {
        ChooseFromContextMenu(viewport, at, opened, command);
    }

    // The names the server file list shows, in its order.
    std::vector<std::string> Names() const {
        const int column = files->columns().ColumnOf(server_listing::kName);
        std::vector<std::string> names;
        for (int row = 0; row < files->model()->rowCount(); ++row)
            names.push_back(files->CellText(row, column));
        return names;
    }
    int RowOf(const std::string& name) const {
        const std::vector<std::string> names = Names();
        const auto at = std::find(names.begin(), names.end(), name);
        return at == names.end() ? -1 : static_cast<int>(at - names.begin());
    }
    void DoubleClickRow(const std::string& name) {
        const int row = RowOf(name);
        ASSERT_GE(row, 0) << name;
        QTest::mouseDClick(files->table()->viewport(), Qt::LeftButton, {}, ServerListRowPoint(files, row));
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
    // Typing in a box and pressing Enter, as the user does.
    static void TypeAndEnter(QComboBox* box, const QString& text) {
        box->setFocus();
        box->lineEdit()->selectAll();
        box->lineEdit()->del();
        QTest::keyClicks(box->lineEdit(), text);
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    }
    bool Told(const std::string& text) const {
        const std::vector<std::string> boxes = f.BoxTexts();
        return std::find(boxes.begin(), boxes.end(), text) != boxes.end();
    }

    QtApp qt;
    QtTransferDialogs dialogs;
    WindowFixture f{SlowBigFolder()};
    CQuarlowFolderView* folders = nullptr;
    CQuarlowView2* files = nullptr;
    CQuarlowDialogBar* bar = nullptr;
    QObject steps;  // owns the actions still waiting for their moment
    bool acted = false;
    Watchdog watchdog{200};
};

// A folder opened from the file list walks the tree down to it, listing the level it needs; a
// Cabinet Mask typed while that level lists would empty the tree under the walk. The change is
// refused as the panes refuse input meanwhile, and the walk ends on the folder.
TEST_F(ListingWaitTest, ACabinetMaskTypedDuringTheTreeWalkIsRefusedAndTheWalkEnds) {
    ClickFolder("Documents/big");
    ASSERT_EQ(Names().size(), kSubFolders + 1u);
    // Refresh forgets big's sub folders: the walk must list them again.
    FromMenu(
        folders->tree()->viewport(), LabelOf("Documents/big"), [this] { return folders->context_menu(); },
        server_folders::kRefresh);
    EXPECT_EVENTUALLY(!f.app->IsBusy() && Names().size() == kSubFolders + 1u);
    ASSERT_EQ(Item("Documents/big/D0005"), nullptr);

    DuringNext("DLST 'big/*'", [this] {
        TypeAndEnter(bar->cabinet_box(), QStringLiteral("D*"));
        EXPECT_TRUE(f.Screenshot("cabinet_mask_during_walk"));
    });
    DoubleClickRow("D0005");
    EXPECT_EVENTUALLY(!f.app->IsBusy() && f.app->GetCurrentSelection() == "Documents/big/D0005" &&
                      Names() == (std::vector<std::string>{"..", "f1"}));
    EXPECT_TRUE(acted) << "the mask was typed while big was listed";

    // What the user sees: the busy box, the mask in force in its box, the cabinets it shows, and
    // the tree opened on the folder, whose file the list shows.
    EXPECT_TRUE(Told(kBusyText)) << testing::PrintToString(f.BoxTexts());
    EXPECT_EQ(f.app->CabinetSelectionMask, "*");
    EXPECT_EQ(bar->cabinet_box()->currentText().toStdString(), "*");
    ASSERT_NE(Item("Documents/big/D0005"), nullptr);
    EXPECT_EQ(folders->tree()->currentItem(), Item("Documents/big/D0005"));
    // The toolbar follows the busy state once more: Stop goes grey, Refresh comes back.
    EXPECT_EVENTUALLY(!f.frame()->action(cmd::kStopRetrieving)->isEnabled() &&
                      f.frame()->action(cmd::kRefresh)->isEnabled());
    EXPECT_TRUE(f.Screenshot("after_walk_with_refused_mask"));

    // Typed again once nothing waits, the mask is taken.
    TypeAndEnter(bar->cabinet_box(), QStringLiteral("D*"));
    EXPECT_EVENTUALLY(!f.app->IsBusy() && f.app->CabinetSelectionMask == "D*");
}

// A right click on the button of an open folder above the current one collapses it, lists its
// files as the current folder's, and then forgets its sub folders: the mask typed while those
// files list is refused, and the collapse ends on the folder it began with.
TEST_F(ListingWaitTest, ACabinetMaskTypedWhileACollapseListsTheFilesIsRefused) {
    ClickFolder("Documents/big");
    ClickFolder("Documents/big/D0005");
    DuringNext("LIST 'big/*'", [this] { TypeAndEnter(bar->cabinet_box(), QStringLiteral("D*")); });
    const QPoint button = ButtonOf("Documents/big");
    QContextMenuEvent event(QContextMenuEvent::Mouse, button,
                            folders->tree()->viewport()->mapToGlobal(button));
    QApplication::sendEvent(folders->tree()->viewport(), &event);
    EXPECT_EVENTUALLY(acted && !f.app->IsBusy());

    EXPECT_TRUE(Told(kBusyText)) << testing::PrintToString(f.BoxTexts());
    EXPECT_EQ(f.app->CabinetSelectionMask, "*");
    EXPECT_EQ(f.app->GetCurrentSelection(), "Documents/big");
    ASSERT_NE(Item("Documents/big"), nullptr);
    EXPECT_FALSE(Item("Documents/big")->isExpanded());
    EXPECT_EQ(Item("Documents/big")->childCount(), 0) << "collapsed with its sub folders forgotten";
    EXPECT_EQ(Names().size(), kSubFolders + 1u);
}

// A Server File Mask typed while a listing runs is either listed once it has returned or visibly
// not taken: never shown in its box as the mask in force over a list of the old one.
TEST_F(ListingWaitTest, AServerFileMaskTypedDuringAListingIsListedOrVisiblyNotTaken) {
    // What the list shows for each mask, in the folder of each step.
    std::vector<std::string> big_all{".."}, big_masked{".."};
    for (int i = 1; i <= kSubFolders; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "D%04d", i);
        big_all.push_back(name);
        if (i < 10) big_masked.push_back(name);
    }
    struct Step {
        const char* what;
        std::function<void()> prepare;
        const char* verb;  // the listing the mask is typed during
        std::function<void()> start;
        const char* typed;
        std::string folder;
        std::vector<std::string> all, masked;
    } cases[] = {
        {"a folder opened by its button in the tree",
         [] {},
         "DLST 'big/*'",
         [this] {
             QTest::mouseClick(folders->tree()->viewport(), Qt::LeftButton, {}, ButtonOf("Documents/big"));
         },
         "alpha*",
         "Documents",
         {"big", "docs", "alpha1", "alpha2", "beta1"},
         {"alpha1", "alpha2"}},
        {"the file list refreshed from its menu", [this] { ClickFolder("Documents/big"); }, "LIST 'big/*'",
         [this] {
             const QPoint at = files->table()->visualRect(files->model()->index(1, 0)).center();
             FromMenu(
                 files->table()->viewport(), at, [this] { return files->context_menu(); },
                 server_file_commands::kRefresh);
         },
         "D000*", "Documents/big", big_all, big_masked},
    };
    for (Step& step : cases) {
        SCOPED_TRACE(step.what);
        step.prepare();
        EXPECT_EVENTUALLY(!f.app->IsBusy());
        f.windows.boxes.clear();
        const QString typed = QString::fromLatin1(step.typed);
        DuringNext(step.verb, [this, typed] { TypeAndEnter(bar->server_box(), typed); });
        step.start();
        EXPECT_EVENTUALLY(acted && !f.app->IsBusy());
        EXPECT_EQ(f.app->GetCurrentSelection(), step.folder);

        const std::string in_force = f.app->selection;
        EXPECT_EQ(bar->server_box()->currentText().toStdString(), in_force)
            << "the box shows the mask in force";
        const std::vector<std::string>& shown = in_force == "*" ? step.all : step.masked;
        EXPECT_EQ(Names(), shown) << "the list shows the mask " << in_force;
        if (in_force != step.typed) {
            EXPECT_TRUE(Told(kBusyText)) << testing::PrintToString(f.BoxTexts());
        }

        // The next step starts from the mask "*" again.
        TypeAndEnter(bar->server_box(), QStringLiteral("*"));
        EXPECT_EVENTUALLY(!f.app->IsBusy() && f.app->selection == "*");
    }
}

// Transfer Previous Version lists the file's versions before its window shows, and the main window
// takes keys meanwhile: a row chosen then is not the file whose version the user picks, which is
// the one fetched.
TEST_F(ListingWaitTest, APreviousVersionFetchesTheFileItsVersionsWereListedFor) {
    ClickFolder("Documents/docs");
    ASSERT_EQ(Names(), (std::vector<std::string>{"..", "a1", "b1"}));
    const int row = RowOf("a1");
    QTest::mouseClick(files->table()->viewport(), Qt::LeftButton, {},
                      files->table()->visualRect(files->model()->index(row, 0)).center());
    ASSERT_EQ(files->SelectedRows(), std::vector<int>{row});
    const std::filesystem::path into = f.home.root() / "fetched";
    std::filesystem::create_directories(into);
    f.app->SetCurrentFolder(into.string());

    // The stand-in holds the version listing until the user has moved down the list.
    ASSERT_EQ(::kill(-f.server->Pid(), SIGSTOP), 0);
    WhenTrue(
        &steps, [this] { return f.app->IsBusy(); },
        [this] {
            QTest::keyClick(files->table(), Qt::Key_Down);
            acted = true;
            ::kill(-f.server->Pid(), SIGCONT);
        });
    std::vector<std::string> versions_of;
    WhenModal(&steps, "CVersionListDialog", [&](QDialog* w) {
        auto* d = static_cast<CVersionListDialog*>(w);
        if (auto* label = qobject_cast<QLabel*>(d->Control(IDC_VLIST_TEXT)))
            versions_of.push_back(label->text().toStdString());
        auto* list = qobject_cast<QTreeWidget*>(d->Control(IDC_VLIST_LIST));
        ASSERT_NE(list, nullptr);
        ASSERT_GT(list->topLevelItemCount(), 0);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->topLevelItem(0)).center());
        QTest::mouseClick(qobject_cast<QPushButton*>(d->Control(IDC_VLIST_OK)), Qt::LeftButton);
    });
    WhenModal(&steps, "CMultipleGetDialog", [](QDialog* w) {
        auto* d = static_cast<CMultipleGetDialog*>(w);
        QTest::mouseClick(static_cast<QPushButton*>(d->Control(IDC_GET_TRANSFER)), Qt::LeftButton);
    });
    const size_t mark = f.server->Lines().size();
    FromMenu(
        files->table()->viewport(), files->table()->visualRect(files->model()->index(row, 0)).center(),
        [this] { return files->context_menu(); }, server_file_commands::kTransferPrevious);
    ::kill(-f.server->Pid(), SIGCONT);
    EXPECT_TRUE(acted) << "the key came while the versions were listed";
    EXPECT_EVENTUALLY(!f.app->IsBusy());
    EXPECT_EQ(versions_of, std::vector<std::string>{"Select the version of a1 to transfer."});

    // The file fetched is a1, whose version was chosen, with its own bytes.
    std::vector<std::string> fetched;
    for (const auto& entry : std::filesystem::directory_iterator(into))
        fetched.push_back(entry.path().filename().string() + ":" + std::to_string(entry.file_size()));
    EXPECT_EQ(fetched, std::vector<std::string>{"a1:5"}) << testing::PrintToString(f.BoxTexts());
    std::vector<std::string> retrs;
    const std::vector<std::string> lines = f.server->LinesWritten();
    for (size_t i = mark; i < lines.size(); ++i)
        if (ArchiveServerProcess::IsCommand("RETR")(lines[i]))
            retrs.push_back(lines[i].substr(lines[i].find("RETR")));
    ASSERT_EQ(retrs.size(), 1u) << testing::PrintToString(retrs);
    EXPECT_NE(retrs[0].find("docs\\a1"), std::string::npos) << retrs[0];
}

// The DocLink dialog's Open cabinet empties the server panes and walks the tree down to the linked
// file's folder, waiting for its listings while the dialog is still up: a second click meanwhile
// would empty the tree under the walk again. It is refused, and the walk ends on the folder.
TEST_F(ListingWaitTest, OpenCabinetClickedAgainWhileTheDocLinksFolderListsIsRefused) {
    ASSERT_TRUE(f.app->BeginBusy(false));
    const std::string link = f.app->GetDocLink(server_commands::DocLinkName("big\\D0005", "f1"), nullptr);
    f.app->EndBusy();
    ASSERT_FALSE(link.empty());
    QGuiApplication::clipboard()->setText(QString::fromStdString(link));

    bool shown = false;
    WhenModal(&steps, "CDoclinkDialog", [&](QDialog* d) {
        auto* open_cabinet =
            qobject_cast<QPushButton*>(static_cast<CDoclinkDialog*>(d)->Control(IDC_DOCLINK_OPEN_CABINET));
        ASSERT_NE(open_cabinet, nullptr);
        ASSERT_TRUE(open_cabinet->isEnabled());
        shown = true;
        DuringNext("DLST 'big/*'", [open_cabinet] { QTest::mouseClick(open_cabinet, Qt::LeftButton); });
        QTest::mouseClick(open_cabinet, Qt::LeftButton);
    });
    f.frame()->RefreshCommandStates();
    ASSERT_TRUE(f.frame()->action(cmd::kDocLinkFromClipboard)->isEnabled());
    f.frame()->action(cmd::kDocLinkFromClipboard)->trigger();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(acted) << "clicked again while big was listed";
    EXPECT_EVENTUALLY(!f.app->IsBusy() && QApplication::activeModalWidget() == nullptr);

    EXPECT_TRUE(Told(kBusyText)) << testing::PrintToString(f.BoxTexts());
    EXPECT_EQ(f.app->GetCurrentSelection(), "Documents/big/D0005");
    ASSERT_NE(Item("Documents/big/D0005"), nullptr);
    EXPECT_EQ(folders->tree()->currentItem(), Item("Documents/big/D0005"));
    EXPECT_EVENTUALLY(!f.app->IsBusy() && Names() == (std::vector<std::string>{"..", "f1"}));
}

}  // namespace
