#pragma once
// The whole main window against the stand-in with the program's own dialogs, logged on with
// Documents current and its top folder listed, and what the tests of the folder the panes name
// look at: what each pane names, the list's rows, what the stand-in received, the boxes shown.
#include <stdlib.h>

#include <QContextMenuEvent>
#include <QMenu>
#include <QSignalBlocker>

#include "tests/window/transfer_wizard_window_support.h"
#include "transfer/delete_dialog.h"
#include "transfer/multiple_get_dialog.h"
#include "transfer/multiple_put_dialog.h"
#include "window/cabinet_view.h"
#include "window/history_bar.h"
#include "window/server_folder_view.h"
#include "window/server_folders.h"

inline constexpr const char* kBusyText = "Transfer process busy, operation cancelled. Try again later.";

// A folder of its own for the files the stand-in is seeded from, made before the stand-in starts.
inline fs::path SeedFolder() {
    std::string pattern = (fs::temp_directory_path() / "pellary-shown-folder-XXXXXX").string();
    return ::mkdtemp(pattern.data());
}

// The stand-in's files and faults, seeded from files made in `seeds`.
using Seeding = std::vector<std::string> (*)(const fs::path& seeds);

// The whole main window against the stand-in, logged on with Documents current and its top
// folder `top` listed.
class ShownFolderWindow : public ::testing::Test {
  protected:
    ShownFolderWindow(Seeding seeding, std::vector<std::string> top)
        : top_(std::move(top)), f{Options(&admin, seeds_, seeding)} {}
    static WindowFixtureOptions Options(AdminServices* admin, const fs::path& seeds, Seeding seeding) {
        WindowFixtureOptions o;
        o.admin_services = admin;
        fs::create_directories(seeds);
        for (const std::string& arg : seeding(seeds)) o.server_args.push_back(arg);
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
        EXPECT_EVENTUALLY(!f.app->IsBusy() && Item("Documents/" + top_.front()) != nullptr &&
                          cabinets->tree()->topLevelItemCount() == 3);
        ASSERT_EQ(f.app->GetCurrentSelection(), "Documents");
        ASSERT_EQ(Names(), top_);
    }
    void TearDown() override {
        if (f.frame()) f.frame()->RunCommand(cmd::kExit);
        dialogs.Shutdown();
        std::error_code ec;
        fs::remove_all(seeds_, ec);
    }

    QTreeWidgetItem* Item(const std::string& path) const { return ServerFolderItem(*folders, path); }
    // The button that opens or closes a tree folder.
    QPoint ButtonOf(const std::string& path) const {
        folders->tree()->scrollToItem(Item(path));
        const QRect rect = folders->tree()->visualItemRect(Item(path));
        return {rect.x() - folders->tree()->indentation() / 2, rect.center().y()};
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
    // A click on the list's row of that name, as the user picks it; where it was clicked.
    QPoint PickRow(const std::string& name) {
        const int row = RowOf(name);
        EXPECT_GE(row, 0) << name;
        const QPoint at = ServerListRowPoint(files, std::max(row, 0));
        QTest::mouseClick(files->table()->viewport(), Qt::LeftButton, {}, at);
        return at;
    }
    // The row of that name picked in the list and `command` chosen from its menu: the delete
    // dialog's names and size are kept (listed, size) and it is confirmed, the retrieval dialog
    // transfers.
    void ChooseForRow(const std::string& name, int command, std::vector<std::string>* listed,
                      std::string* size) {
        const QPoint at = PickRow(name);
        WhenDeleteDialog(&steps, listed, size);
        WhenModal(&steps, "CMultipleGetDialog", [](QDialog* w) {
            auto* d = static_cast<CMultipleGetDialog*>(w);
            QTest::mouseClick(static_cast<QPushButton*>(d->Control(IDC_GET_TRANSFER)), Qt::LeftButton);
        });
        FromMenu(
            files->table()->viewport(), at, [this] { return files->context_menu(); }, command);
    }
    void DoubleClickRow(const std::string& name) {
        const int row = RowOf(name);
        ASSERT_GE(row, 0) << name;
        QTest::mouseDClick(files->table()->viewport(), Qt::LeftButton, {}, ServerListRowPoint(files, row));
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
    // The history box's entry shown, without its cabinet mask and its closing "/".
    std::string HistoryShows() const {
        std::string text = f.frame()->history_bar()->selection_box()->currentText().toStdString();
        text.erase(0, text.find(']') + 1);
        if (!text.empty() && text.back() == '/') text.pop_back();
        return text;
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
    // True when the stand-in received, since its line `from`, commands beginning with each of
    // `verbs` in that order.
    bool ReceivedSince(size_t from, const std::vector<std::string>& verbs) const {
        const std::vector<std::string> lines = f.server->Lines();
        size_t next = 0;
        for (size_t i = from; i < lines.size() && next < verbs.size(); ++i)
            if (ArchiveServerProcess::IsCommand(verbs[next])(lines[i])) ++next;
        return next == verbs.size();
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
    // Every pane names `selection`: the folder tree, the cabinet pane, the history box, the
    // status bar.
    // A cabinet's top may be named with a closing "/" (as the history box's entries name it).
    void ExpectPanesName(const std::string& selection) {
        const auto plain = [](std::string s) {
            if (!s.empty() && s.back() == '/') s.pop_back();
            return s;
        };
        EXPECT_EQ(TreeShows(), selection);
        EXPECT_EQ(CabinetPaneShows(), CQuarlowwApp::GetCabinetPart(selection));
        EXPECT_EQ(HistoryShows(), selection);
        EXPECT_EQ(plain(StatusShows()), selection);
        EXPECT_EQ(plain(f.app->GetCurrentSelection()), selection);
    }
    // The commands the stand-in received since its line `from`, each from its verb on.
    std::vector<std::string> CommandsSince(size_t from) {
        std::vector<std::string> commands;
        const std::vector<std::string> lines = f.server->LinesWritten();
        for (size_t i = from; i < lines.size(); ++i)
            if (const size_t at = lines[i].find(" < "); at != std::string::npos)
                commands.push_back(lines[i].substr(at + 3));
        return commands;
    }
    // The cabinet the last SITE area command before `command` named.
    static std::string AreaBefore(const std::vector<std::string>& commands, const std::string& command) {
        std::string area;
        for (const std::string& c : commands) {
            if (c.rfind("SITE area=\"", 0) == 0) area = c.substr(11, c.find('"', 11) - 11);
            if (c.rfind(command, 0) == 0) return area;
        }
        return "(" + command + " not sent)";
    }

    QtApp qt;
    QtAdminServices admin;
    QtTransferDialogs dialogs;
    fs::path seeds_ = SeedFolder();
    std::vector<std::string> top_;
    WindowFixture f;
    CQuarlowFolderView* folders = nullptr;
    CQuarlowView2* files = nullptr;
    CCabinetView* cabinets = nullptr;
    QObject steps;  // owns the actions still waiting for their moment
    bool acted = false;
    Watchdog watchdog{200};
};
