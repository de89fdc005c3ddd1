// The cabinet tree in the whole main window offscreen against the stand-in over loopback: the
// list read page by page, the cabinet to select after a reload, the remove command with its
// question, a server refusal shown and logged, and the rename and new commands, whose dialogs
// come later, with recorded dialogs.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/message_log.h"
#include "platform/timing.h"
#include "tests/support/window_fixture.h"
#include "window/cabinet_view.h"

namespace {

namespace fs = std::filesystem;

class CabinetViewTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::SetTestTimeDivisor(50); }
    void TearDown() override { platform::SetTestTimeDivisor(1); }
    QtApp qt;
};

// Five cabinets, two to a page. The names are given out of order; the server lists them by name.
WindowFixtureOptions FiveCabinets() {
    WindowFixtureOptions o;
    o.server_args = {"--add-user",    "ACME/ann:pw",           "--cmd-page-size", "2",
                     "--add-cabinet", "ACME/Projects:Plans",   "--add-cabinet",   "ACME/archive:Old things",
                     "--add-cabinet", "ACME/Documents:Office", "--add-cabinet",   "ACME/Mail:Letters",
                     "--add-cabinet", "ACME/Budget:Figures"};
    return o;
}

const std::vector<std::string> kAllFive = {"archive", "Budget", "Documents", "Mail", "Projects"};

CCabinetView* CabinetPane(WindowFixture& f) {
    return qobject_cast<CCabinetView*>(f.frame()->pane(CMainFrame::kCabinets));
}

std::vector<std::string> Items(CCabinetView& view) {
    std::vector<std::string> out;
    for (int i = 0; i < view.tree()->topLevelItemCount(); ++i)
        out.push_back(view.tree()->topLevelItem(i)->text(0).toStdString());
    return out;
}

std::vector<std::string> Records(CQuarlowwApp& app) {
    std::vector<std::string> out;
    for (const auto& c : app.cabinets) out.push_back(c->GetName());
    return out;
}

std::string Selected(CCabinetView& view) {
    QTreeWidgetItem* item = view.tree()->currentItem();
    return item && item->isSelected() ? item->text(0).toStdString() : std::string();
}

// The stand-in's trace lines of commands received that contain `part`: all it has written, as the
// trace is read beside the test.
std::vector<std::string> Received(WindowFixture& f, const std::string& part) {
    std::vector<std::string> out;
    for (const std::string& line : f.server->LinesWritten())
        if (line.find(" < ") != std::string::npos && line.find(part) != std::string::npos)
            out.push_back(line);
    return out;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether a message went to the message log: its tree when the log pane shows one, and always
// the daily log file.
bool Logged(CQuarlowwApp& app, const std::string& text) {
    MessageLog& log = app.message_log();
    std::function<bool(const MessageItem&)> in = [&](const MessageItem& item) {
        if (item.text().find(text) != std::string::npos) return true;
        for (size_t i = 0; i < item.child_count(); ++i)
            if (in(item.child(i))) return true;
        return false;
    };
    for (size_t i = 0; i < log.top_level_count(); ++i)
        if (in(log.top_level(i))) return true;
    std::error_code ec;
    if (app.SchedDir.empty()) return false;
    for (const auto& entry : fs::recursive_directory_iterator(app.SchedDir, ec)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), {});
        if (bytes.find(text) != std::string::npos) return true;
    }
    return false;
}

// Started, logged on, and the first reload over.
CCabinetView* StartAndList(WindowFixture& f) {
    if (!f.Start()) return nullptr;
    CCabinetView* view = CabinetPane(f);
    if (!view) return nullptr;
    if (!QTest::qWaitFor(
            [&] { return view->tree()->topLevelItemCount() > 0 && !view->reloading() && !f.app->IsBusy(); }))
        return nullptr;
    return view;
}

void Reload(WindowFixture& f, CCabinetView& view) {
    f.frame()->SetActivePane(&view);
    f.frame()->RunCommand(cmd::kRefresh);
    EXPECT_EVENTUALLY(!view.reloading() && !f.app->IsBusy());
}

TEST_F(CabinetViewTest, ListsEveryPageAndSelectsTheCurrentOrElseTheFirstCabinet) {
    WindowFixture f(FiveCabinets());
    CCabinetView* view = StartAndList(f);
    ASSERT_NE(view, nullptr);

    // Three requests: the command as first given, then with the count of each "more after".
    const std::vector<std::string> shows = Received(f, "cmd show area ");
    ASSERT_EQ(shows.size(), 3u) << testing::PrintToString(shows);
    EXPECT_TRUE(EndsWith(shows[0], "fields(area,desc,storlocl,encrypt,compress,keeppath,storeas,renames)"))
        << shows[0];
    EXPECT_TRUE(EndsWith(shows[1], "renames) AFTER=2")) << shows[1];
    EXPECT_TRUE(EndsWith(shows[2], "renames) AFTER=4")) << shows[2];
    EXPECT_EQ(Items(*view), kAllFive);
    EXPECT_EQ(Records(*f.app), kAllFive) << "one cabinet list, in reply order";
    EXPECT_EQ(view->tree()->topLevelItem(2)->toolTip(0).toStdString(), " Office");

    // The current cabinet stays selected when it is listed...
    f.app->SetCurrentSelection("Mail");
    Reload(f, *view);
    EXPECT_EQ(Selected(*view), "Mail");
    EXPECT_EQ(f.app->GetCurrentSelection(), "Mail");
    EXPECT_EQ(Received(f, "cmd show area ").size(), 6u);

    // ... and when it is gone, the first of the reply becomes current.
    f.app->SetCurrentSelection("Gone/sub");
    Reload(f, *view);
    EXPECT_EQ(Selected(*view), "archive");
    EXPECT_EQ(f.app->GetCurrentSelection(), "archive");
    EXPECT_EQ(f.app->Cabinet, "archive");

    // A mask that matches nothing empties the tree and the list and clears the selection.
    f.app->CabinetSelectionMask = "Z*";
    Reload(f, *view);
    EXPECT_EQ(view->tree()->topLevelItemCount(), 0);
    EXPECT_TRUE(f.app->cabinets.empty());
    EXPECT_EQ(f.app->GetCurrentSelection(), "");
    EXPECT_TRUE(f.BoxTexts().empty()) << testing::PrintToString(f.BoxTexts());

    f.app->CabinetSelectionMask = "*";
    f.app->SetCurrentSelection("Documents");
    Reload(f, *view);
    EXPECT_EQ(Selected(*view), "Documents");
    f.app->identify_mode = true;
    f.frame()->document().UpdateAllViews();
    ASSERT_TRUE(f.Screenshot("cabinet_tree"));
    f.app->identify_mode = false;
}

// A cabinet the server stores locally is known by the field the listing asks for ("storlocl"), as
// the stand-in answers it; the others, whose field is empty, are not.
TEST_F(CabinetViewTest, ACabinetWithALocalStorageLocationIsShownAsLocal) {
    WindowFixtureOptions options = FiveCabinets();
    for (const char* arg : {"--cabinet-option", "ACME/Mail:storlocl=stick"})
        options.server_args.push_back(arg);
    WindowFixture f(options);
    CCabinetView* view = StartAndList(f);
    ASSERT_NE(view, nullptr);
    const std::string drive = f.app->GetStagingDrive(false);
    std::vector<std::string> local;
    for (const auto& c : f.app->cabinets)
        if (c->IsLocal()) local.push_back(c->GetName());
    EXPECT_EQ(local, std::vector<std::string>{"Mail"});
    EXPECT_EQ(Items(*view), (std::vector<std::string>{"archive", "Budget", "Documents",
                                                      "Mail (local:" + drive + ")", "Projects"}));
}

TEST_F(CabinetViewTest, RemovesTheSelectedCabinetAfterTheQuestion) {
    WindowFixture f(FiveCabinets());
    CCabinetView* view = StartAndList(f);
    ASSERT_NE(view, nullptr);

    // Right click on an item selects it; the menu then offers what the selection allows.
    QTreeWidgetItem* mail = view->tree()->findItems("Mail", Qt::MatchExactly).value(0);
    ASSERT_NE(mail, nullptr);
    QTest::mouseClick(view->tree()->viewport(), Qt::LeftButton, {},
                      view->tree()->visualItemRect(mail).center());
    EXPECT_EVENTUALLY_EQ(f.app->GetCurrentSelection(), std::string("Mail"));
    std::unique_ptr<QMenu> menu = view->MakeContextMenu();
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), "&Refresh");
    EXPECT_EQ(actions[1]->text(), "&Rename..");
    EXPECT_EQ(actions[2]->text(), "&Delete");
    EXPECT_EQ(actions[3]->text(), "&New...");
    EXPECT_TRUE(actions[0]->isEnabled());
    EXPECT_TRUE(actions[2]->isEnabled());
    // Each item offers its own command under its own tool tip.
    EXPECT_EQ(actions[1]->toolTip(), "Rename..");
    EXPECT_EQ(actions[3]->toolTip(), "New");
    for (QAction* now_there : {actions[1], actions[3]})
        EXPECT_TRUE(now_there->isEnabled()) << now_there->text().toStdString();
    f.frame()->SetActivePane(view);
    f.frame()->RefreshCommandStates();
    const std::optional<CommandUI> rename = view->OnUpdateCommand(cmd::kRenameCabinet);
    ASSERT_TRUE(rename);
    EXPECT_TRUE(rename->enabled);

    // No: nothing is sent.
    f.windows.answers = {engine::IDNO};
    actions[2]->trigger();
    ASSERT_EQ(
        f.BoxTexts(),
        (std::vector<std::string>{"Do you really want to delete cabinet \"Mail\" and all it's folders?"}));
    EXPECT_EQ(f.windows.boxes[0].type, engine::MB_YESNO | engine::MB_ICONQUESTION);
    EXPECT_TRUE(Received(f, "cmd remove").empty());

    // Yes: removed at the stand-in, logged, the tree reloaded without it, the first one current.
    f.windows.answers = {engine::IDYES};
    actions[2]->trigger();
    EXPECT_EVENTUALLY(!view->reloading() && !f.app->IsBusy());
    const std::vector<std::string> removes = Received(f, "cmd remove");
    ASSERT_EQ(removes.size(), 1u);
    EXPECT_TRUE(
        EndsWith(removes[0], "cmd remove cabinet \"Mail\" confirm(remove,\"Mail\",PRUNE) class(FILE)"))
        << removes[0];
    EXPECT_EQ(Items(*view), (std::vector<std::string>{"archive", "Budget", "Documents", "Projects"}));
    EXPECT_EQ(f.app->FindCabinet("Mail"), nullptr);
    EXPECT_EQ(Selected(*view), "archive");
    EXPECT_TRUE(Logged(*f.app, "Delete cabinet \"Mail\""));
    EXPECT_EQ(f.BoxTexts().size(), 2u) << testing::PrintToString(f.BoxTexts());

    // Another client removed a listed cabinet: the server's answer arrives as an unexpected reply,
    // shown in a box of its own and logged with the operation.
    f.app->SetCurrentSelection("Budget");
    Reload(f, *view);
    ASSERT_EQ(Selected(*view), "Budget");
    ASSERT_TRUE(f.app->BeginBusy(false));
    ASSERT_TRUE(f.app->RunServerCommand(
        "cmd remove cabinet \"Budget\" confirm(remove,\"Budget\",PRUNE) class(FILE)", nullptr, false, true));
    f.app->EndBusy();
    ASSERT_EQ(Selected(*view), "Budget");
    f.windows.boxes.clear();
    f.windows.answers = {engine::IDYES};
    f.frame()->SetActivePane(view);
    f.frame()->RunCommand(cmd::kDeleteCabinet);
    EXPECT_EVENTUALLY(!view->reloading() && !f.app->IsBusy());
    const std::vector<std::string> boxes = f.BoxTexts();
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "Do you really want to delete cabinet \"Budget\" and all it's folders?");
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), " 550 YIXCAT007E Cabinet Budget not found"), 1)
        << testing::PrintToString(boxes);
    EXPECT_TRUE(Logged(*f.app, "Delete cabinet \"Budget\" failed: 550 YIXCAT007E Cabinet Budget not found"));
    EXPECT_EQ(Items(*view), (std::vector<std::string>{"archive", "Documents", "Projects"}));

    // Without a selected cabinet only Refresh is offered.
    view->tree()->clearSelection();
    view->tree()->setCurrentItem(nullptr);
    menu = view->MakeContextMenu();
    EXPECT_TRUE(menu->actions()[0]->isEnabled());
    for (int i = 1; i < 4; ++i) EXPECT_FALSE(menu->actions()[i]->isEnabled()) << i;
}

TEST_F(CabinetViewTest, RenameAndNewSendTheirCommandsAndShowTheServersRefusal) {
    WindowFixture f(FiveCabinets());
    CCabinetView* view = StartAndList(f);
    ASSERT_NE(view, nullptr);
    f.app->SetCurrentSelection("Budget");
    Reload(f, *view);
    ASSERT_EQ(Selected(*view), "Budget");

    // Refused by the server (the engine reports this refusal itself and the runner's box shows
    // it; no log line of the operation); the tree is reloaded all the same. Schedules use the
    // cabinet, but a rename the server refused changes none and asks nothing.
    f.scheduler.schedule.used = {{"cabinet", "Budget"}};
    f.admin.rename_area_answer = static_cast<int>(engine::IDOK);
    f.admin.rename_area_name = "Mail";
    const size_t shows = Received(f, "cmd show area ").size();
    view->OnRenameCabinet();
    EXPECT_EVENTUALLY(!view->reloading() && !f.app->IsBusy());
    EXPECT_EQ(f.admin.calls.back(), "RenameArea:Rename cabinet:Enter new name for cabinet \"Budget\"");
    ASSERT_EQ(Received(f, "cmd rename").size(), 1u);
    EXPECT_TRUE(EndsWith(Received(f, "cmd rename")[0],
                         "cmd rename cabinet \"Budget\" newname(\"Mail\") confirm(rename,\"Mail\")"));
    EXPECT_EQ(f.BoxTexts(), (std::vector<std::string>{"Cmd failed: Cabinet Mail exists"}));
    EXPECT_FALSE(Logged(*f.app, "Rename cabinet \"Budget\" to \"Mail\""));
    EXPECT_EQ(Received(f, "cmd show area ").size(), shows + 3);
    EXPECT_EQ(Items(*view), kAllFive);

    // Accepted: the new name is listed; the current cabinet is gone, so the first of the reply
    // becomes current.
    f.admin.rename_area_name = "Budgets";
    f.windows.answers = {engine::IDYES};
    view->OnRenameCabinet();
    EXPECT_EVENTUALLY(!view->reloading() && !f.app->IsBusy());
    EXPECT_TRUE(Logged(*f.app, "Rename cabinet \"Budget\" to \"Budgets\""));
    EXPECT_EQ(f.BoxTexts().back(),
              "Do you want to change references to cabinet \"Budget\" to \"Budgets\" in all schedules?");
    EXPECT_EQ(f.scheduler.schedule.changes, (std::vector<std::string>{"cabinet:Budget>Budgets"}));
    EXPECT_EQ(Items(*view),
              (std::vector<std::string>{"archive", "Budgets", "Documents", "Mail", "Projects"}));
    EXPECT_EQ(Selected(*view), "archive");

    // A description that would close desc(...) early is refused before anything is sent.
    f.admin.new_area_answer = static_cast<int>(engine::IDOK);
    f.admin.new_area_name = "Fresh";
    f.admin.new_area_description = "New (and) shiny";
    f.windows.boxes.clear();
    view->OnNewCabinet();
    EXPECT_EQ(f.BoxTexts(), (std::vector<std::string>{"Invalid character \")\" in Cabinet description"}));
    EXPECT_TRUE(Received(f, "cmd add").empty());

    f.admin.new_area_description = "New and shiny";
    view->OnNewCabinet();
    EXPECT_EVENTUALLY(!view->reloading() && !f.app->IsBusy());
    ASSERT_EQ(Received(f, "cmd add").size(), 1u);
    EXPECT_TRUE(EndsWith(Received(f, "cmd add")[0], "cmd add cabinet \"Fresh\" desc(New and shiny)"));
    EXPECT_TRUE(Logged(*f.app, "Add Cabinet \"Fresh\""));
    ASSERT_NE(f.app->FindCabinet("Fresh"), nullptr);
    EXPECT_EQ(f.app->FindCabinet("Fresh")->GetDescription(), " New and shiny");
}

}  // namespace
