// The whole main window offscreen against the stand-in: start-up steps, the layout kept across a
// restart, the commands under the busy state, the close sequence with the tray and the
// scheduler, the logon and preference commands with recorded dialogs, the messages of other
// threads, and the pass-phrase export and import.
#include <gtest/gtest.h>

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QTreeView>
#include <fstream>
#include <thread>

#include "app/message_log.h"
#include "app/passphrase_file.h"
#include "app/scheduler_services.h"
#include "platform/timing.h"
#include "tests/support/window_fixture.h"
#include "window/mount_watcher.h"
#include "window/quarloww_doc.h"
#include "window/splash_window.h"
#include "window/splitter.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class MainFrameTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::SetTestTimeDivisor(50); }
    void TearDown() override { platform::SetTestTimeDivisor(1); }
    QtApp qt;
};

std::string Ini(const WindowFixture& f, const char* key) {
    return platform::IniFile(f.home.profile().string()).GetString("Global", key, "");
}

// Every text of the message tree, depth first.
void Collect(const MessageItem& item, std::vector<std::string>& out) {
    out.push_back(item.text());
    for (size_t i = 0; i < item.child_count(); ++i) Collect(item.child(i), out);
}

std::vector<std::string> Tree(CQuarlowwApp& app) {
    std::vector<std::string> out;
    MessageLog& log = app.message_log();
    for (size_t i = 0; i < log.top_level_count(); ++i) Collect(log.top_level(i), out);
    return out;
}

// The message log pane attaches the records when it is there; until then the test does.
void AttachMessageLog(CQuarlowwApp& app) {
    if (!app.message_log().attached()) app.message_log().Attach(nullptr);
}

int Count(const std::vector<std::string>& texts, const std::string& part) {
    int n = 0;
    for (const std::string& t : texts) n += t.find(part) != std::string::npos;
    return n;
}

// The pass-phrase file choosers answer with the paths the test gives.
class GivenFileChooser : public PassPhraseFileChooser {
  public:
    std::string ChooseSaveFile(const std::string& filter, const std::string&,
                               const std::string& name) override {
        filters.push_back(filter + "|" + name);
        return path;
    }
    std::string ChooseOpenFile(const std::string& filter, const std::string&) override {
        filters.push_back(filter);
        return path;
    }
    std::string path;
    std::vector<std::string> filters;
};

std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(MainFrameTest, AStartAgainstAWrongServerShowsItsBoxWithoutTheSplash) {
    // The profile names a port where no server listens any more.
    uint16_t port = 0;
    {
        ArchiveServerProcess gone;
        port = gone.Port();
    }
    WindowFixture f;
    platform::IniFile(f.home.profile().string()).WriteInt("Global", "port", port);
    ASSERT_TRUE(f.Start());
    EXPECT_EVENTUALLY(!f.windows.boxes.empty());
    ASSERT_FALSE(f.windows.boxes.empty());
    EXPECT_TRUE(f.BoxTexts().front().starts_with("Unexpected Error!")) << f.BoxTexts().front();
    for (size_t i = 0; i < f.windows.splash_over_box.size(); ++i)
        EXPECT_FALSE(f.windows.splash_over_box[i]) << "the splash stood over \"" << f.BoxTexts()[i] << "\"";
    EXPECT_EQ(CSplashWnd::Current(), nullptr);
}

TEST_F(MainFrameTest, StartsWithEveryPaneAndRestoresItsLayoutAtTheNextStart) {
    WindowFixture f;
    ASSERT_TRUE(f.Start());
    CMainFrame* frame = f.frame();
    ASSERT_NE(frame, nullptr);
    // Three panes and the frame's step (no version location: at once) end the splash.
    EXPECT_EVENTUALLY_EQ(f.app->pane_ready_count, 4);
    EXPECT_EQ(CSplashWnd::Current(), nullptr);
    for (int p = 0; p < CMainFrame::kPaneCount; ++p) EXPECT_NE(frame->pane(CMainFrame::Pane(p)), nullptr);
    EXPECT_EQ(frame->active_pane(), frame->pane(CMainFrame::kServerFiles));
    EXPECT_EQ(frame->FindMenuBarItem("Testing"), -1) << "Testing is 0";
    // The fourth step reloads the cabinet tree from the server.
    EXPECT_EVENTUALLY(!f.app->IsBusy());
    QStringList buttons;
    for (QAction* a : frame->findChild<QToolBar*>("Toolbar")->actions()) buttons << a->iconText();
    EXPECT_EQ(buttons.join(","), "From Archive,To Archive,Refresh,Preferences,Schedules,Doc Link,Help,Stop");
    EXPECT_TRUE(f.Screenshot("main_window"));

    // The busy state decides Stop, Preferences and the schedule list.
    EXPECT_FALSE(frame->action(cmd::kStopRetrieving)->isEnabled());
    EXPECT_TRUE(frame->action(cmd::kPreferences)->isEnabled());
    // The commands are asked again once per turn of the event loop, however many changes came.
    ASSERT_TRUE(f.app->BeginBusy(false));
    f.app->EnableBusyCommands(true);  // as the command runner does
    EXPECT_EVENTUALLY(frame->action(cmd::kStopRetrieving)->isEnabled());
    EXPECT_FALSE(frame->action(cmd::kPreferences)->isEnabled());
    EXPECT_FALSE(frame->action(cmd::kViewSchedule)->isEnabled());
    EXPECT_TRUE(frame->action(cmd::kViewScheduleLog)->isEnabled());
    f.app->EndBusy();
    EXPECT_EVENTUALLY(!frame->action(cmd::kStopRetrieving)->isEnabled());
    EXPECT_TRUE(frame->action(cmd::kViewSchedule)->isEnabled());

    // The runner's bar in pane 1: room for its label and bar, and the pane's text back after it.
    const QString before = frame->PaneText(1);
    frame->ShowProgressBar("Retrieving", 10);
    frame->SetProgressBarPosition(4);
    auto* bar = frame->statusBar()->findChild<QProgressBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_GE(bar->width(), 40) << "pane 1 leaves the bar room";
    EXPECT_EQ(frame->PaneText(1), "Retrieving");
    EXPECT_TRUE(f.Screenshot("progress_in_frame"));
    frame->HideProgressBar();
    EXPECT_EQ(frame->PaneText(1), before);

    // The user moves two splitters; Exit saves them with the placement.
    CMySplitterWnd* main = frame->splitter(0);
    const int upper = main->sizes().value(0) - 60;
    main->setSizes({upper, main->sizes().value(1) + 60});
    CMySplitterWnd* cabinet = frame->splitter(4);
    const int cabinet_width = cabinet->sizes().value(0) + 40;
    cabinet->setSizes({cabinet_width, cabinet->sizes().value(1) - 40});
    frame->RunCommand(cmd::kExit);
    EXPECT_FALSE(frame->isVisible());
    EXPECT_EQ(Ini(f, "Split1Height"), std::to_string(upper));
    EXPECT_EQ(Ini(f, "CabinetViewWidth"), std::to_string(cabinet_width));
    EXPECT_TRUE(ParseWindowPos(Ini(f, "WindowPos"))) << Ini(f, "WindowPos");
    f.app->ExitInstance();
    f.app.reset();

    // The next start shows them again.
    RecordingQtWindowPorts windows;
    CQuarlowwApp app(windows, f.admin, f.scheduler);
    ASSERT_TRUE(app.InitInstance({}));
    ASSERT_NE(windows.frame(), nullptr);
    EXPECT_FALSE(windows.frame()->layout_pending());
    EXPECT_EQ(windows.frame()->splitter(0)->sizes().value(0), upper);
    EXPECT_EQ(windows.frame()->splitter(4)->sizes().value(0), cabinet_width);
    app.ExitInstance();
}

// At 1280 x 800 the message log shows several lines under the panes, and a new message scrolls
// into view unless the user has scrolled up to read older ones.
TEST_F(MainFrameTest, TheMessageLogShowsItsNewestLines) {
    WindowFixture f;
    ASSERT_TRUE(f.Start());
    CMainFrame* frame = f.frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EVENTUALLY(f.app->pane_ready_count == 4 && !f.app->IsBusy());
    frame->resize(1280, 800);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(frame));
    auto* tree = frame->pane(CMainFrame::kMessageLog)->findChild<QTreeView*>("MessageTree");
    ASSERT_NE(tree, nullptr);
    const int line = tree->fontMetrics().height();
    EXPECT_GE(tree->viewport()->height(), 6 * line) << "bars " << frame->BarsHeight();

    const auto last_row_shown = [&] {
        const QModelIndex last = tree->model()->index(tree->model()->rowCount() - 1, 0);
        return last.isValid() && tree->viewport()->rect().contains(tree->visualRect(last));
    };
    for (int i = 0; i < 40; ++i) f.app->AddMessage("message " + std::to_string(i), 0);
    EXPECT_EVENTUALLY(last_row_shown());
    tree->verticalScrollBar()->setValue(0);
    f.app->AddMessage("while reading the first", 0);
    QTest::qWait(50);
    EXPECT_EQ(tree->verticalScrollBar()->value(), 0) << "the user's place is kept";
    tree->verticalScrollBar()->setValue(tree->verticalScrollBar()->maximum());
    f.app->AddMessage("followed again", 0);
    EXPECT_EVENTUALLY(last_row_shown());
    EXPECT_TRUE(f.Screenshot("message_log_lines"));
}

// What the columns and the status bar hold is shown whole at the desktop's font: a local size,
// a server time, and the cabinet's statistics in their widest form.
TEST_F(MainFrameTest, ColumnsAndTheStatisticsAreNeverCut) {
    WindowFixture f;
    ASSERT_TRUE(f.Start());
    CMainFrame* frame = f.frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EVENTUALLY(f.app->pane_ready_count == 4 && !f.app->IsBusy());
    frame->resize(1280, 800);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(frame));
    // An item view draws a cell's text inside a focus margin and a pixel on each side.
    const auto fits = [](const QWidget* view, int width, const QString& text) {
        const int margin = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
        return view->fontMetrics().horizontalAdvance(text) + margin <= width;
    };
    auto* local = frame->pane(CMainFrame::kLocalFiles)->findChild<QTreeView*>();
    ASSERT_NE(local, nullptr);
    EXPECT_TRUE(fits(local, local->header()->sectionSize(1), QStringLiteral("999 KB")))
        << local->header()->sectionSize(1);
    auto* server = frame->pane(CMainFrame::kServerFiles)->findChild<QTableView*>();
    ASSERT_NE(server, nullptr);
    int modified = -1;
    for (int c = 0; c < server->model()->columnCount(); ++c)
        if (server->model()->headerData(c, Qt::Horizontal).toString() == QStringLiteral("Modified"))
            modified = c;
    ASSERT_GE(modified, 0);
    EXPECT_TRUE(fits(server, server->horizontalHeader()->sectionSize(modified),
                     QStringLiteral("12/31/2026 12:59:59 PM")))
        << server->horizontalHeader()->sectionSize(modified);
    // The status bar's panes in their order: the prompt, the statistics, the scheduler's mark.
    const QList<QLabel*> panes = frame->findChildren<QLabel*>(QStringLiteral("StatusPane"));
    ASSERT_EQ(panes.size(), 3);
    QLabel* statistics = panes[1];
    const QString widest =
        QStringLiteral("Archive stats: 99999 files  9999.9 MB  9999 expiring within 30 days");
    EXPECT_LE(statistics->fontMetrics().horizontalAdvance(widest), statistics->width());
}

// A placement stored on a larger or other screen is brought back into the screen there is now.
TEST_F(MainFrameTest, AStoredPlacementOffTheScreenComesBackOntoIt) {
    WindowFixtureOptions options;
    options.global_settings = {{"WindowPos", "0,1,-1,-1,-1,-1,5000,4000,5700,4500"}};
    WindowFixture f(options);
    ASSERT_TRUE(f.Start());
    const QRect available = f.frame()->screen()->availableGeometry();
    const QRect placed = f.frame()->geometry();
    EXPECT_TRUE(available.contains(placed.topLeft())) << placed.x() << "," << placed.y();
    EXPECT_EQ(placed.width(), std::min(700, available.width()));
}

TEST_F(MainFrameTest, CloseGoesToTheTrayOrStaysMinimisedAndOnlyExitEnds) {
    WindowFixture f;
    ASSERT_TRUE(f.Start());
    AttachMessageLog(*f.app);
    CMainFrame* frame = f.frame();
    frame->close();
    // No notification area offscreen: six attempts, then the window stays reachable, minimised.
    EXPECT_EVENTUALLY_EQ(Count(Tree(*f.app), "Unable to set tray icon, error=0"), 1);
    EXPECT_EVENTUALLY(frame->isMinimized());
    EXPECT_TRUE(frame->isVisible());
    EXPECT_FALSE(frame->in_tray());
    frame->close();
    EXPECT_TRUE(frame->isVisible()) << "the close box never ends the program";
    EXPECT_EQ(Count(Tree(*f.app), "Unable to set tray icon"), 1) << "tried once per run";
    frame->RunCommand(cmd::kExit);
    EXPECT_FALSE(frame->isVisible());
    EXPECT_TRUE(f.BoxTexts().empty());
}

TEST_F(MainFrameTest, ScheduleCommandsFromTheMenuAndTheTray) {
    WindowFixture f;
    ASSERT_TRUE(f.Start());
    CMainFrame* frame = f.frame();
    frame->action(cmd::kViewSchedule)->trigger();
    frame->action(cmd::kViewScheduleLog)->trigger();
    EXPECT_EQ(f.scheduler.calls,
              (std::vector<std::string>{"RunScheduleListDialog", "RunScheduleLogDialog:"}));

    // Start while the scheduler does not run, Stop while it does, whichever scheduler the program
    // was given; each item's tool tip is its own text.
    QAction* start = frame->action(cmd::kStartScheduling);
    QAction* stop = frame->action(cmd::kStopScheduling);
    frame->RefreshCommandStates();
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(stop->isEnabled());
    f.scheduler.running = true;
    frame->RefreshCommandStates();
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(stop->isEnabled());
    for (QAction* a : {start, stop})
        EXPECT_EQ(a->toolTip(), a->text().remove('&')) << a->text().toStdString();
    stop->trigger();
    f.scheduler.running = false;
    frame->RefreshCommandStates();
    start->trigger();
    EXPECT_EQ(f.scheduler.calls, (std::vector<std::string>{"RunScheduleListDialog", "RunScheduleLogDialog:",
                                                           "StopScheduler", "StartScheduler"}));
    f.scheduler.calls.clear();

    // The tray names them its own way and runs the same commands.
    QMenu menu;
    frame->FillTrayMenu(menu);
    std::vector<std::string> texts;
    for (QAction* a : menu.actions())
        if (!a->isSeparator()) texts.push_back(a->text().toStdString());
    EXPECT_EQ(texts, (std::vector<std::string>{"Show Pellary Window", "&Display Scheduled Transfers",
                                               "Display Scheduled Transfers &Log", "S&tart Scheduling",
                                               "Sto&p Scheduling", "Tray Notifications", "E&xit"}));
    f.scheduler.calls.clear();
    for (QAction* a : menu.actions())
        if (a->text().startsWith(QStringLiteral("&Display")) ||
            a->text().startsWith(QStringLiteral("Display")))
            a->trigger();
    EXPECT_EQ(f.scheduler.calls,
              (std::vector<std::string>{"RunScheduleListDialog", "RunScheduleLogDialog:"}));
    // While busy the list waits; the log viewer opens all the same.
    ASSERT_TRUE(f.app->BeginBusy(false));
    QMenu busy_menu;
    frame->FillTrayMenu(busy_menu);
    for (QAction* a : busy_menu.actions()) {
        if (a->data().toInt() == cmd::kViewSchedule) {
            EXPECT_FALSE(a->isEnabled());
        }
        if (a->data().toInt() == cmd::kViewScheduleLog) {
            EXPECT_TRUE(a->isEnabled());
        }
    }
    f.app->EndBusy();
}

TEST_F(MainFrameTest, ExitWaitsForARunningSchedulerAndAsksWhenItWaitedForTransfers) {
    WindowFixture f;
    f.scheduler.running = true;
    ASSERT_TRUE(f.Start());
    AttachMessageLog(*f.app);
    CMainFrame* frame = f.frame();
    frame->RunCommand(cmd::kExit);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(frame->terminating());
    EXPECT_EQ(frame->PaneText(0), "Terminating.. (Waiting for scheduler to end)");
    EXPECT_EQ(Count(f.scheduler.calls, "StopScheduler:wait"), 1);

    // It ended after waiting for transfers: the user is asked, No keeps the program.
    f.scheduler.running = false;
    f.windows.answers = {engine::IDNO};
    frame->OnSchedulerStopped(1);
    ASSERT_EQ(f.BoxTexts().size(), 1u);
    EXPECT_EQ(f.BoxTexts()[0], "Scheduler has terminated. Continue terminating Pellary?");
    EXPECT_TRUE(frame->isVisible());
    EXPECT_FALSE(frame->terminating());
    EXPECT_EVENTUALLY_EQ(Count(Tree(*f.app), "SCH thread stopped"), 1);

    // Another Exit; it ends plainly this time: the posted Exit closes without another question.
    f.scheduler.running = true;
    frame->RunCommand(cmd::kExit);
    f.scheduler.running = false;
    frame->OnSchedulerStopped(0);
    EXPECT_EVENTUALLY(!frame->isVisible());
    EXPECT_EQ(f.BoxTexts().size(), 1u);
}

TEST_F(MainFrameTest, ANextScheduledTransferIsToldBeforeExitAndCancelKeepsTheWindow) {
    WindowFixture f;
    std::tm next{};
    next.tm_year = 2027 - 1900, next.tm_mon = 0, next.tm_mday = 5, next.tm_hour = 14, next.tm_min = 30;
    next.tm_isdst = -1;
    f.scheduler.schedule.next_run = next;
    ASSERT_TRUE(f.Start());
    CMainFrame* frame = f.frame();
    f.windows.answers = {engine::IDCANCEL, engine::IDOK};
    frame->RunCommand(cmd::kExit);
    ASSERT_EQ(f.BoxTexts().size(), 1u);
    EXPECT_EQ(
        f.BoxTexts()[0],
        "Your next scheduled transfer is due to run at Tuesday, January 05, 2027 02:30 PM.\n\n"
        "This program must be running to run scheduled transfers. Terminating this program will prevent "
        "scheduled transfers from occuring.\n\n"
        "Click OK to continue terminating the program or CANCEL to resume the program.");
    EXPECT_TRUE(frame->isVisible());
    // Exit has cleared the close confirmation: the next close runs the sequence, not the tray.
    frame->close();
    EXPECT_EQ(f.BoxTexts().size(), 2u);
    EXPECT_FALSE(frame->isVisible());
}

TEST_F(MainFrameTest, ShutdownMachineAsksThenShutsDownWithoutTheExitWarning) {
    WindowFixtureOptions options;
    options.global_settings = {{"ShutdownCommand", "/usr/sbin/poweroff --no-wall"}};
    WindowFixture f(options);
    std::tm next{};
    next.tm_year = 2027 - 1900, next.tm_mon = 0, next.tm_mday = 5, next.tm_hour = 14, next.tm_min = 30;
    next.tm_isdst = -1;
    f.scheduler.schedule.next_run = next;
    ASSERT_TRUE(f.Start());
    CMainFrame* frame = f.frame();
    f.windows.answers = {engine::IDNO};
    frame->RunCommand(cmd::kShutdownMachine);
    EXPECT_EQ(f.BoxTexts(), std::vector<std::string>{"Shut down this machine now?"});
    EXPECT_TRUE(f.power.requests.empty());
    EXPECT_FALSE(f.app->MachineShutdownPending());

    f.windows.answers = {engine::IDYES};
    frame->RunCommand(cmd::kShutdownMachine);
    EXPECT_EQ(f.power.requests, std::vector<std::string>{"poweroff:/usr/sbin/poweroff --no-wall"});
    EXPECT_TRUE(f.app->MachineShutdownPending());
    // The system ends the program next: its close does not warn about the due schedule.
    frame->RunCommand(cmd::kExit);
    EXPECT_EQ(f.BoxTexts().size(), 2u);
    EXPECT_EVENTUALLY(!frame->isVisible());
}

TEST_F(MainFrameTest, LogonSetupWizardAndPreferencesWithTheirDialogs) {
    WindowFixture f;
    ASSERT_TRUE(f.Start());
    CMainFrame* frame = f.frame();
    EXPECT_EVENTUALLY(!f.app->IsBusy());
    // Every greeting the stand-in has written: it traces one before it sends it.
    const auto sessions = [&] { return Count(f.server->LinesWritten(), " > 220"); };
    const int before = sessions();

    frame->RunCommand(cmd::kLogon);  // Cancel changes nothing
    EXPECT_EQ(Count(f.admin.calls, "Password:ACME/ann"), 1);
    EXPECT_EQ(sessions(), before);
    int from_frame = 0;
    f.admin.password_answer = static_cast<int>(engine::IDOK);
    f.admin.on_password = [&](CQuarlowwApp&, PasswordDialogState& state) {
        from_frame += state.from_main_frame;
    };
    frame->RunCommand(cmd::kLogon);
    EXPECT_EQ(from_frame, 1);
    EXPECT_TRUE(f.app->expiry_warned_identity.empty());
    EXPECT_EQ(f.app->requests[0].userid, "ann");
    // The next request logs on anew, with the fields the dialog left.
    ASSERT_TRUE(f.app->RunServerCommand("cmd show area *", nullptr, false, false));
    EXPECT_GT(sessions(), before);
    EXPECT_EQ(f.app->logged_on_identity, "ann");

    f.admin.wizard_answer = ID_WIZFINISH;
    frame->RunCommand(cmd::kSetupWizard);
    EXPECT_EQ(Count(f.admin.calls, "Preferences:ZQ Preferences:wizard:0"), 1);

    f.app->reload_server_files = false;
    frame->RunCommand(cmd::kPreferences);  // Cancel
    EXPECT_FALSE(f.app->reload_server_files);
    f.admin.preferences_answer = static_cast<int>(engine::IDOK);
    const size_t seen = f.server->LinesWritten().size();
    frame->RunCommand(cmd::kPreferences);
    // The flag has the server file list read its folder again at the views' update.
    EXPECT_TRUE(
        f.server->WaitForLine(ArchiveServerProcess::IsCommand("LIST"), PeerProcess::kDefaultWait, seen));
    EXPECT_EQ(Count(f.admin.calls, "Preferences:ZQ Preferences:0"), 2);

    // Busy: the idle commands do nothing.
    ASSERT_TRUE(f.app->BeginBusy(false));
    frame->RefreshCommandStates();
    frame->RunCommand(cmd::kPreferences);
    EXPECT_EQ(Count(f.admin.calls, "Preferences:ZQ Preferences:0"), 2);
    f.app->EndBusy();
}

TEST_F(MainFrameTest, ResultsOfScheduledItemsReachTheServerOnlyWhenAsked) {
    WindowFixture f;
    ASSERT_TRUE(f.Start());
    AttachMessageLog(*f.app);
    CMainFrame* frame = f.frame();
    // Posted from another thread, as the scheduler posts them; the texts are the frame's then.
    std::thread poster([&] {
        platform::PostMessage(frame->handle(), WM_SCHEDULE_RESULT, 1,
                              reinterpret_cast<intptr_t>(new std::string("item one")));
        platform::PostMessage(frame->handle(), WM_SCHEDULE_RESULT, 0,
                              reinterpret_cast<intptr_t>(new std::string("item two")));
        platform::PostMessage(frame->handle(), WM_ADD_LOG_MESSAGE, 0,
                              reinterpret_cast<intptr_t>(new std::string("Item 3: Started")));
    });
    poster.join();
    const auto sent = [](const char* text) {
        return [text](const std::string& l) {
            return l.find(" < NOOP") != std::string::npos && l.find(text) != std::string::npos;
        };
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.server->WaitForLine(sent("MSG(item two)"), 0ms).has_value(); },
                                20000));
    EXPECT_EVENTUALLY_EQ(Count(Tree(*f.app), "Item 3: Started"), 1);
    EXPECT_FALSE(f.server->WaitForLine(sent("item one"), 0ms)) << "1: the log file only";
    EXPECT_EQ(Count(Tree(*f.app), "item one"), 0) << "not into the tree";
}

TEST_F(MainFrameTest, PassPhrasesExportAndImportThroughTheDocument) {
    WindowFixture f;
    ASSERT_TRUE(f.Start());
    CQuarlowwDoc& doc = f.frame()->document();
    GivenFileChooser chooser;
    doc.SetFileChooser(&chooser);
    const fs::path file = f.home.root() / "passphrase.kvp";
    chooser.path = file.string();

    f.frame()->RunCommand(cmd::kExportPassPhrases);
    ASSERT_EQ(f.BoxTexts().size(), 1u);
    EXPECT_EQ(f.BoxTexts()[0], "0 Passphrases exported to " + file.string());
    EXPECT_EQ(Bytes(file), std::string(4, '\xFF'));
    EXPECT_EQ(chooser.filters[0], "Kyv Pass Phrase Files (*.kvp);;All Files (*)|passphrase.kvp");

    f.app->AddPassPhrase("first phrase", true);
    f.app->AddPassPhrase("second phrase", false);
    f.windows.answers = {engine::IDCANCEL};  // the overwrite question
    f.frame()->RunCommand(cmd::kExportPassPhrases);
    EXPECT_EQ(f.BoxTexts().back(),
              "File " + file.string() + " already exists. Click OK to overwrite or CANCEL to cancel export");
    EXPECT_EQ(Bytes(file), std::string(4, '\xFF')) << "Cancel leaves the old bytes";
    f.frame()->RunCommand(cmd::kExportPassPhrases);
    EXPECT_EQ(f.BoxTexts().back(), "2 Passphrases exported to " + file.string());

    // Into an empty list: the file's current index, both records; again: duplicates counted, none added.
    f.app->passphrases.RemoveAll();
    f.frame()->RunCommand(cmd::kImportPassPhrases);
    EXPECT_EQ(f.BoxTexts().back(), "2 Passphrases imported from " + file.string());
    EXPECT_EQ(f.app->passphrases.GetCount(), 2);
    EXPECT_EQ(f.app->GetCurrentPassPhrase(), "first phrase");
    f.frame()->RunCommand(cmd::kImportPassPhrases);
    EXPECT_EQ(f.BoxTexts().back(), "2 Passphrases imported from " + file.string());
    EXPECT_EQ(f.app->passphrases.GetCount(), 2);

    // A file cut inside its second record: the first is imported and counted.
    const std::string whole = Bytes(file);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() - 3);
    f.app->passphrases.RemoveAll();
    f.frame()->RunCommand(cmd::kImportPassPhrases);
    EXPECT_EQ(f.BoxTexts().back(), "1 Passphrases imported from " + file.string());
    EXPECT_EQ(f.app->passphrases.GetCount(), 1);

    fs::remove(file);
    f.frame()->RunCommand(cmd::kImportPassPhrases);
    EXPECT_EQ(f.BoxTexts().back(), "Open failed for " + file.string());
}

TEST_F(MainFrameTest, TheVersionResultGivesTheFramesOneStepThenOffersANewerVersion) {
    const std::string question =
        "A new version (3.85) is available.\nDo you want to download and install it?\n";
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        WindowFixtureOptions options;
        options.version_file = "Version(3.85)File(http://127.0.0.1/PellarySetup.bin)";
        WindowFixture f(options);
        if (yes) f.windows.answers.push_back(engine::IDYES);
        ASSERT_TRUE(f.Start());
        EXPECT_EVENTUALLY_EQ(f.app->pane_ready_count, 4);
        EXPECT_TRUE(f.frame()->startup_timer_fired());
        EXPECT_EVENTUALLY(!f.windows.boxes.empty());
        EXPECT_EQ(f.BoxTexts(), std::vector<std::string>{question});
        EXPECT_EQ(f.windows.boxes[0].seconds, 30u) << "no answer counts as No";
        const std::vector<std::string> downloads =
            yes ? std::vector<std::string>{"Download:3.85:http://127.0.0.1/PellarySetup.bin"}
                : std::vector<std::string>{};
        EXPECT_EQ(f.admin.calls, downloads);
        f.frame()->OnNewVersionResult(0);  // a late second answer
        EXPECT_EQ(f.app->pane_ready_count, 4);
        EXPECT_EQ(f.BoxTexts().size(), 1u);
    }
}

TEST_F(MainFrameTest, AVersionThatIsNotNewerOffersNothing) {
    WindowFixtureOptions options;
    options.version_file = "Version(3.84)File(http://127.0.0.1/PellarySetup.bin)";
    WindowFixture f(options);
    ASSERT_TRUE(f.Start());
    EXPECT_EVENTUALLY_EQ(f.app->pane_ready_count, 4);
    EXPECT_TRUE(f.BoxTexts().empty());
    EXPECT_TRUE(f.admin.calls.empty());
}

// A volume mounted or unmounted reaches the local folder tree through the application's drive
// services; the mount table is the test's own.
TEST_F(MainFrameTest, TheMountWatcherTellsNewAndGoneVolumes) {
    TempHome home;
    RecordingWindowPorts windows;
    RecordingAdminServices admin;
    RecordingSchedulerServices scheduler;
    CQuarlowwApp app(windows, admin, scheduler);
    struct Panes : PanePorts {
        void InsertDriveItem(const std::string& d) override { calls.push_back("insert:" + d); }
        void RemoveDriveItem(const std::string& d) override { calls.push_back("remove:" + d); }
        void ReleaseDrivePath(const std::string& p) override { calls.push_back("release:" + p); }
        std::vector<std::string> calls;
    } panes;
    app.SetPanePorts(&panes);
    const fs::path table = home.root() / "mountinfo";
    const auto write = [&](const std::string& text) { std::ofstream(table, std::ios::trunc) << text; };
    const std::string root = "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
    const std::string stick = "40 20 8:17 / /media/ann/STICK rw - vfat /dev/sdb1 rw\n";
    write(root + stick);
    VolumeSources sources;
    sources.mount_table = table.string();
    sources.block_root = (home.root() / "none").string();
    sources.label_root = (home.root() / "none").string();
    MountWatcher watcher(app, sources, "");
    QSignalSpy changed(&watcher, &MountWatcher::volumesChanged);

    watcher.Recheck();
    EXPECT_TRUE(panes.calls.empty()) << "nothing changed";
    write(root);
    watcher.Recheck();
    EXPECT_EQ(panes.calls, (std::vector<std::string>{"release:/media/ann/STICK", "remove:/media/ann/STICK"}));
    write(root + stick);
    watcher.Recheck();
    EXPECT_EQ(panes.calls.back(), "insert:/media/ann/STICK");
    EXPECT_EQ(changed.count(), 2);
}

}  // namespace
