// The server folder tree in the whole main window offscreen, against the stand-in over loopback:
// folders listed a level at a time with the requests the server sees, the selection carried to
// the application, expand-all and its reset by right clicks on the button, the menu asked for
// while busy, the data-set class that asks nothing, Refresh, and the walk along the selection.
#include <gtest/gtest.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QTreeWidget>

#include "platform/timing.h"
#include "tests/support/window_fixture.h"
#include "transfer/transfer_dialogs_qt.h"
#include "window/server_folder_view.h"
#include "window/server_folders.h"

namespace {

using namespace std::chrono_literals;

WindowFixtureOptions SeededFolders() {
    WindowFixtureOptions options;
    // Stored files bring their folders: a\b, a\c, z\deep\more, and a file in the cabinet itself.
    for (const char* files : {"ACME/Documents:a\\b\\f:1", "ACME/Documents:a\\c\\g:2", "ACME/Documents:top:1",
                              "ACME/Documents:z\\deep\\more\\h:1", "ACME/Projects:plans\\p:1"}) {
        options.server_args.push_back("--add-files");
        options.server_args.push_back(files);
    }
    return options;
}

class ServerFolderViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetTestTimeDivisor(50);
        ASSERT_TRUE(f.Start());
        EXPECT_EVENTUALLY_EQ(f.app->pane_ready_count, 4);
        pane = dynamic_cast<CQuarlowFolderView*>(f.frame()->pane(CMainFrame::kServerFolders));
        ASSERT_NE(pane, nullptr);
        // Whatever the cabinet tree chose at start-up, the tests start from Documents.
        EXPECT_EVENTUALLY(!f.app->IsBusy() && pane->tree()->topLevelItemCount() == 1);
        ShowCabinet("Documents");
    }
    void TearDown() override {
        // The frame's Exit ends the session as the program does, while time still runs fast.
        f.frame()->RunCommand(cmd::kExit);
        platform::SetTestTimeDivisor(1);
    }

    // As the cabinet tree does when a cabinet is selected: through the application only.
    void ShowCabinet(const std::string& cabinet) {
        f.app->SetCurrentSelection(cabinet);
        f.app->RefreshServerFolders();
        ASSERT_FALSE(f.app->IsBusy());
    }

    QTreeWidgetItem* Item(const std::string& path) const { return ServerFolderItem(*pane, path); }
    std::string Children(const std::string& path) const {
        std::string out;
        QTreeWidgetItem* item = Item(path);
        if (!item) return "(none)";
        for (int i = 0; i < item->childCount(); ++i)
            out += (out.empty() ? "" : ",") + (pane->IsPlaceholderItem(item->child(i))
                                                   ? std::string("+")
                                                   : item->child(i)->text(0).toStdString());
        return out;
    }
    QPoint LabelOf(const std::string& path) const {
        return pane->tree()->visualItemRect(Item(path)).center();
    }
    QPoint ButtonOf(const std::string& path) const {
        const QRect rect = pane->tree()->visualItemRect(Item(path));
        return {rect.x() - pane->tree()->indentation() / 2, rect.center().y()};
    }
    void LeftClick(const QPoint& at) { QTest::mouseClick(pane->tree()->viewport(), Qt::LeftButton, {}, at); }
    void RightClick(const QPoint& at) {
        QWidget* viewport = pane->tree()->viewport();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &event);
    }

    // The DLST commands the stand-in received from trace line `from` on: all it has written, as the
    // trace is read beside the test.
    std::vector<std::string> Dlsts(size_t from) const {
        std::vector<std::string> out;
        const std::vector<std::string> lines = f.server->LinesWritten();
        for (size_t i = from; i < lines.size(); ++i) {
            const size_t at = lines[i].find(" < DLST ");
            if (at != std::string::npos) out.push_back(lines[i].substr(at + 3));
        }
        return out;
    }
    // Waits until the stand-in has traced `command` from line `from` on (the request has been
    // answered by then; the trace reader may lag behind).
    bool Sent(const std::string& command, size_t from) const {
        return QTest::qWaitFor(
            [&] {
                return f.server->WaitForLine(ArchiveServerProcess::IsCommand(command), 0ms, from).has_value();
            },
            kEventualWaitMs);
    }
    size_t Mark() const { return f.server->LinesWritten().size(); }

    QtApp qt;
    WindowFixture f{SeededFolders()};
    CQuarlowFolderView* pane = nullptr;
};

TEST_F(ServerFolderViewTest, ListsALevelAtATimeAndCarriesTheSelectionToTheApplication) {
    // Selecting the cabinet listed it at once, with "/*" as the server name.
    EXPECT_TRUE(Sent("DLST '/*'", 0));
    EXPECT_EQ(pane->top_name(), "Documents");
    EXPECT_EQ(Children("Documents"), "a,z");
    EXPECT_TRUE(Item("Documents")->isExpanded());
    EXPECT_EQ(f.app->GetCurrentSelection(), "Documents");
    EXPECT_EQ(Children("Documents/a"), "+") << "not listed until expanded";

    // A click on a folder selects it and lists it; a click on a sub-folder lists that one.
    size_t mark = Mark();
    LeftClick(LabelOf("Documents/a"));
    EXPECT_TRUE(Sent("DLST 'a/*'", mark));
    EXPECT_EQ(Children("Documents/a"), "b,c");
    EXPECT_EQ(f.app->GetCurrentSelection(), "Documents/a");
    mark = Mark();
    LeftClick(LabelOf("Documents/a/b"));
    EXPECT_TRUE(Sent("DLST 'a/b/*'", mark));
    EXPECT_EQ(f.app->GetCurrentSelection(), "Documents/a/b");
    EXPECT_EQ(f.app->GetServerFolder(), "a\\b");
    EXPECT_EQ(f.app->Cabinet, "Documents");
    EXPECT_EQ(Children("Documents/a/b"), "") << "an empty listing takes the placeholder away";

    // Collapsing a above the selection brings the selection up to it.
    mark = Mark();
    LeftClick(ButtonOf("Documents/a"));
    EXPECT_FALSE(Item("Documents/a")->isExpanded());
    EXPECT_EQ(f.app->GetCurrentSelection(), "Documents/a");
    // Opening it again asks nothing: it is listed.
    LeftClick(ButtonOf("Documents/a"));
    EXPECT_TRUE(Item("Documents/a")->isExpanded());
    QTest::qWait(50);
    EXPECT_TRUE(Dlsts(mark).empty());

    // The toolbar follows the busy flag again once the listing is over.
    EXPECT_TRUE(f.frame()->action(cmd::kRefresh)->isEnabled());
    EXPECT_FALSE(f.frame()->action(cmd::kStopRetrieving)->isEnabled());
    EXPECT_TRUE(f.Screenshot("server_folder_tree"));
}

// Collapsed above the current folder and opened again, the tree highlights the folder that is
// current, and a click on the child that was current before makes it current again.
TEST_F(ServerFolderViewTest, TheHighlightFollowsTheCurrentFolderThroughACollapse) {
    size_t mark = Mark();
    LeftClick(LabelOf("Documents/a"));
    ASSERT_TRUE(Sent("DLST 'a/*'", mark));
    mark = Mark();
    LeftClick(LabelOf("Documents/a/b"));
    ASSERT_TRUE(Sent("DLST 'a/b/*'", mark));
    ASSERT_EQ(f.app->GetCurrentSelection(), "Documents/a/b");
    LeftClick(ButtonOf("Documents/a"));
    ASSERT_EQ(f.app->GetCurrentSelection(), "Documents/a");
    LeftClick(ButtonOf("Documents/a"));
    ASSERT_TRUE(Item("Documents/a")->isExpanded());
    EXPECT_EQ(pane->tree()->currentItem(), Item("Documents/a"));
    EXPECT_EQ(pane->tree()->selectedItems(), QList<QTreeWidgetItem*>{Item("Documents/a")});
    EXPECT_FALSE(Item("Documents/a/b")->isSelected());

    LeftClick(LabelOf("Documents/a/b"));
    EXPECT_EVENTUALLY(!f.app->IsBusy() && f.app->GetCurrentSelection() == "Documents/a/b");
    EXPECT_EQ(pane->tree()->currentItem(), Item("Documents/a/b"));
}

TEST_F(ServerFolderViewTest, RightClickOnTheButtonListsTheWholeSubtreeOnceThenResetsIt) {
    ASSERT_TRUE(Sent("DLST '/*'", 0));
    const size_t mark = Mark();
    RightClick(ButtonOf("Documents/z"));
    EXPECT_TRUE(Sent("DLST 'z/deep/more/*'", mark));
    EXPECT_EQ(Dlsts(mark),
              (std::vector<std::string>{"DLST 'z/*'", "DLST 'z/deep/*'", "DLST 'z/deep/more/*'"}));
    EXPECT_TRUE(Item("Documents/z/deep")->isExpanded());
    EXPECT_TRUE(Item("Documents/z/deep/more")->isExpanded());
    EXPECT_EQ(pane->context_menu(), nullptr) << "a click on the button opens no menu";

    // A left click ends the mode: opening a afterwards lists a alone.
    const size_t before_a = Mark();
    LeftClick(ButtonOf("Documents/a"));
    EXPECT_TRUE(Sent("DLST 'a/*'", before_a));
    QTest::qWait(50);
    EXPECT_EQ(Dlsts(before_a), (std::vector<std::string>{"DLST 'a/*'"}));

    // On an open item the right click collapses it and forgets its children: no button is left
    // until Refresh puts a placeholder back, and the next expansion lists it afresh.
    const size_t before_reset = Mark();
    RightClick(ButtonOf("Documents/z"));
    EXPECT_FALSE(Item("Documents/z")->isExpanded());
    EXPECT_EQ(Children("Documents/z"), "");
    LeftClick(LabelOf("Documents/z"));
    EXPECT_EQ(f.app->GetCurrentSelection(), "Documents/z");
    ASSERT_TRUE(pane->OnCommand(server_folders::kRefresh));
    EXPECT_EQ(Children("Documents/z"), "+");
    LeftClick(ButtonOf("Documents/z"));
    EXPECT_TRUE(Sent("DLST 'z/*'", before_reset));
    EXPECT_EQ(Children("Documents/z"), "deep");
}

TEST_F(ServerFolderViewTest, AMenuAskedForWhileBusyOpensAfterTheNextExpansion) {
    ASSERT_TRUE(Sent("DLST '/*'", 0));
    ASSERT_TRUE(f.app->BeginBusy(false));
    RightClick(LabelOf("Documents/a"));
    EXPECT_TRUE(pane->menu_pending());
    EXPECT_EQ(pane->context_menu(), nullptr);
    // Busy, the tree neither selects nor expands.
    LeftClick(ButtonOf("Documents/a"));
    EXPECT_FALSE(Item("Documents/a")->isExpanded());
    EXPECT_EQ(f.app->GetCurrentSelection(), "Documents");
    f.app->EndBusy();

    LeftClick(ButtonOf("Documents/a"));
    EXPECT_TRUE(Item("Documents/a")->isExpanded());
    EXPECT_FALSE(pane->menu_pending());
    QMenu* menu = pane->context_menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());

    // The menu's entries, inspected as they stand: with an item selected and logged on, all on.
    std::vector<std::string> entries;
    for (QAction* a : menu->actions()) {
        std::string entry = a->text().toStdString() + (a->isEnabled() ? "" : " (off)");
        if (!a->toolTip().isEmpty() && a->toolTip() != a->text().remove('&'))
            entry += " [" + a->toolTip().toStdString() + "]";
        entries.push_back(entry);
        if (a->menu())
            for (QAction* s : a->menu()->actions())
                entries.push_back("  " + s->text().toStdString() + (s->isEnabled() ? "" : " (off)") + " [" +
                                  s->toolTip().toStdString() + "]");
    }
    EXPECT_EQ(entries, (std::vector<std::string>{
                           "&Refresh",
                           "R&estore",
                           "  &Include All Subfolders... [Include All Subfolders]",
                           "  &No Subfolders... [No Subfolders]",
                           "  Next &Level Subfolders... [Next Level Subfolders]",
                           "&Delete... [Delete]",
                           "&Transfer",
                           "  &Include All Subfolders... [Include All Subfolders]",
                           "  &No Subfolders... [No Subfolders]",
                           "  Next &Level Subfolders... [Next Level Subfolders]",
                       }));
    menu->close();

    // A right click on a label selects the item before the menu opens.
    RightClick(LabelOf("Documents/z"));
    EXPECT_EQ(f.app->GetCurrentSelection(), "Documents/z");
    ASSERT_NE(pane->context_menu(), nullptr);
    EXPECT_TRUE(pane->context_menu()->isVisible());
    pane->context_menu()->close();
}

TEST_F(ServerFolderViewTest, TheDataSetClassListsNoFolders) {
    ASSERT_TRUE(Sent("DLST '/*'", 0));
    const size_t mark = Mark();
    f.app->type = "DSN";
    ShowCabinet("Projects");
    EXPECT_EQ(pane->top_name(), "Projects");
    EXPECT_EQ(Children("Projects"), "");
    EXPECT_EQ(f.app->GetCurrentSelection(), "Projects");
    f.app->type = "FILE";
    // A later request is traced after anything the class would have sent.
    ShowCabinet("Projects");
    ASSERT_TRUE(Sent("DLST '/*'", mark));
    EXPECT_EQ(Dlsts(mark), (std::vector<std::string>{"DLST '/*'"}));
    EXPECT_EQ(Children("Projects"), "plans");
}

TEST_F(ServerFolderViewTest, OpensAlongTheSelectionAndFallsBackToTheCabinet) {
    ASSERT_TRUE(Sent("DLST '/*'", 0));
    size_t mark = Mark();
    f.app->SetCurrentSelection("Documents/z/deep/more");
    f.app->ShowServerFolders();
    EXPECT_TRUE(Sent("DLST 'z/deep/*'", mark));
    EXPECT_EQ(pane->PathOf(pane->tree()->currentItem()), "Documents/z/deep/more");
    EXPECT_EQ(f.app->GetCurrentSelection(), "Documents/z/deep/more");

    // A folder that is no longer there: the cabinet is selected instead.
    f.app->SetCurrentSelection("Documents/a/gone");
    f.app->ShowServerFolders();
    EXPECT_EQ(f.app->GetCurrentSelection(), "Documents");
    EXPECT_EQ(pane->tree()->currentItem(), Item("Documents"));

    // Another cabinet than the tree shows: nothing moves.
    mark = Mark();
    f.app->SetCurrentSelection("Projects/plans");
    f.app->ShowServerFolders();
    EXPECT_EQ(f.app->GetCurrentSelection(), "Projects/plans");
    EXPECT_EQ(pane->tree()->currentItem(), Item("Documents"));

    // A stored file's folder under a listed but closed folder waits for its expansion; under an
    // open one it appears at once, with a placeholder.
    pane->AddFolderPath("Documents", "a\\new\\deeper\\x.txt");
    EXPECT_EQ(Children("Documents/a"), "b,c");
    LeftClick(ButtonOf("Documents/a"));
    ASSERT_TRUE(Item("Documents/a")->isExpanded());
    f.app->SetCurrentSelection("Documents");
    f.app->reload_server_files = false;
    pane->AddFolderPath("Documents", "a\\new\\deeper\\x.txt");
    EXPECT_EQ(Children("Documents/a"), "b,c,new");
    EXPECT_EQ(Children("Documents/a/new"), "+");
    EXPECT_TRUE(f.app->reload_server_files);
    QTest::qWait(50);
    EXPECT_TRUE(Dlsts(mark).empty());
}

}  // namespace

namespace {

// The retrieving dialog as the folder commands open it: what it was asked and what it saw.
class RecordingGets : public QtTransferDialogs {
  public:
    int RunMultipleGet(CQuarlowwApp& app, const GetDialogOptions& options) override {
        asked.push_back(
            {options.restore, options.subfolders, app.GetServerFolder(), app.DragServerFiles().size()});
        return answer;
    }
    struct Asked {
        bool restore;
        int subfolders;
        std::string server_folder;
        size_t rows;
    };
    std::vector<Asked> asked;
    int answer = static_cast<int>(engine::IDOK);
};

TEST_F(ServerFolderViewTest, DeleteTakesAFolderWithEverythingBelowItAndRefusesTheCabinet) {
    RecordingGets dialogs;  // the progress dialog is the program's own
    f.app->SetTransferDialogs(&dialogs);
    ASSERT_TRUE(Sent("DLST '/*'", 0));
    pane->tree()->setCurrentItem(Item("Documents"));
    const size_t mark = Mark();
    EXPECT_TRUE(pane->OnCommand(server_folders::kDelete));
    EXPECT_EQ(f.BoxTexts(), std::vector<std::string>{
                                "You cannot delete a cabinet from this window, Use the Cabinet view."});

    LeftClick(LabelOf("Documents/a"));
    ASSERT_EQ(f.app->GetServerFolder(), "a");
    f.windows.answers = {engine::IDNO};
    pane->OnCommand(server_folders::kDelete);
    EXPECT_EQ(f.BoxTexts().back(), "Do you want to delete a and all it's contents?");
    EXPECT_NE(Item("Documents/a"), nullptr) << "No keeps it";

    f.windows.answers = {engine::IDYES};
    ASSERT_TRUE(pane->OnUpdateCommand(server_folders::kDelete)->enabled);
    pane->OnCommand(server_folders::kDelete);
    EXPECT_TRUE(Sent("DELE 'a'", mark));
    EXPECT_EQ(Item("Documents/a"), nullptr);
    EXPECT_FALSE(f.app->IsBusy());
    // Listed afresh, the cabinet holds what was beside the folder only.
    ShowCabinet("Projects");
    ShowCabinet("Documents");
    EXPECT_EVENTUALLY_EQ(Children("Documents"), "z");

    f.app->SetTransferDialogs(nullptr);
}

TEST_F(ServerFolderViewTest, TransferAndRestoreOpenTheRetrievingDialogOnTheFolderAsAWhole) {
    RecordingGets dialogs;
    f.app->SetTransferDialogs(&dialogs);
    ASSERT_TRUE(Sent("DLST '/*'", 0));
    LeftClick(LabelOf("Documents/z"));
    ASSERT_EQ(f.app->GetServerFolder(), "z");
    pane->OnCommand(server_folders::kTransferNextLevel);
    const std::string before = f.app->current_folder;
    // A restore goes to the folder's local form; "z" names no absolute path, so none is taken.
    pane->OnCommand(server_folders::kRestoreAll);
    ASSERT_EQ(dialogs.asked.size(), 2u);
    EXPECT_FALSE(dialogs.asked[0].restore);
    EXPECT_EQ(dialogs.asked[0].subfolders, 2);
    EXPECT_EQ(dialogs.asked[0].server_folder, "z");
    EXPECT_EQ(dialogs.asked[0].rows, 0u) << "no rows: the folder as a whole";
    EXPECT_TRUE(dialogs.asked[1].restore);
    EXPECT_EQ(dialogs.asked[1].subfolders, 1);
    EXPECT_FALSE(f.app->IsDragging());
    f.app->SetTransferDialogs(nullptr);
}

}  // namespace
