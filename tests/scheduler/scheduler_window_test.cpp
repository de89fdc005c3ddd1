// The main window with the program's own scheduler, offscreen, against the stand-in: scheduling is
// started from the menu, an item made from the archiving dialog's values comes due on the test
// clock, runs on its own session, its lines reach the schedule log, the message log and the server,
// its result goes by mail; scheduling is stopped from the menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QTest>
#include <fstream>

#include "app/message_log.h"
#include "engine/transferrequest.h"
#include "platform/timing.h"
#include "scheduler/schedule_item.h"
#include "scheduler/scheduler_runtime.h"
#include "tests/scheduler/listed_run_files.h"
#include "tests/scheduler/scheduler_fixture.h"
#include "tests/support/message_log_texts.h"
#include "tests/support/smtp_server.h"
#include "tests/support/window_fixture.h"
#include "window/command_table.h"

namespace {

namespace fs = std::filesystem;

// Answers the stop question as told and counts it.
class ScriptedStopAnswer : public UnattendedSchedulerPrompts {
  public:
    bool AskWaitForTransfers(const std::string& caption) override {
        captions.push_back(caption);
        return true;
    }
    std::vector<std::string> captions;  // read after the thread ended
};

// Two files in `folder`, scheduled once for 09:00 as the archiving dialog gives them.
std::shared_ptr<CScheduledItem> ArchivingItem(const fs::path& folder, const std::string& description) {
    fs::create_directories(folder);
    std::ofstream(folder / "a.txt") << "alpha\n";
    std::ofstream(folder / "b.txt") << "beta\n";
    std::ofstream(folder / "c.txt") << "gamma\n";
    ScheduleDialogValues values;
    values.rows = {{0, "a.txt"}, {0, "b.txt"}, {0, "c.txt"}};
    values.entries_mode = true;
    values.local_folder = folder.string();
    values.folder = folder.string();
    values.archiving_list = true;
    values.cabinet = "Documents";
    values.class_name = "FILE";
    values.retention_value = "7";
    values.retention_unit = "Years";
    values.enterprise = "ACME";
    values.userid = "ann";
    auto item = std::make_shared<CScheduledItem>();
    item->SetFromDialog(values);
    item->description = description;
    item->once_date = OleDate::FromParts(2026, 12, 14).ToSystemTime();
    item->time_of_day = Day(2026, 12, 14, 9, 0, 0);
    item->ScheduleNextRun({});
    return item;
}

std::unique_ptr<ScheduledRunFiles> ItemFiles(CScheduledItem& owner, engine::TransferRequest&) {
    std::vector<std::string> paths;
    const CScheduledItemFileList& list = *owner.lists.front();
    for (const std::string& name : list.files) paths.push_back(list.local_folder + "/" + name);
    return std::make_unique<ListedFiles>(paths);
}

class SchedulerWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clock_file =
            (fs::temp_directory_path() / ("pellary-sched-clock-" + std::to_string(::getpid()))).string();
        SetNow("20261214:080000");
        setenv("PELLARY_TEST_CLOCK", clock_file.c_str(), 1);
    }
    void TearDown() override {
        platform::SetTestTimeDivisor(1);
        unsetenv("PELLARY_TEST_CLOCK");
        fs::remove(clock_file);
    }
    void SetNow(const std::string& now) { std::ofstream(clock_file) << now << "\n"; }

    QtApp qt;
    std::string clock_file;
};

// The text of every file in `folder` whose name starts with `prefix` and ends ".log".
std::string LogFilesText(const fs::path& folder, const std::string& prefix) {
    std::string text;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0 || entry.path().extension() != ".log") continue;
        std::ifstream in(entry.path());
        text.append(std::istreambuf_iterator<char>(in), {});
    }
    return text;
}

TEST_F(SchedulerWindowTest, StartedFromTheMenuAnItemComesDueRunsAndIsReportedThenStoppedFromTheMenu) {
    if (auto why = SmtpServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    SmtpServer smtp;
    SchedulerRuntime runtime;
    WindowFixtureOptions options;
    options.scheduler_services = &runtime;
    options.global_settings = {{"ManualSched", "1"}};
    WindowFixture f(options);
    runtime.Attach(*f.app);
    ASSERT_TRUE(f.Start());
    CMainFrame* frame = f.frame();
    EXPECT_EVENTUALLY(!f.app->IsBusy());
    f.app->SMTPServer = smtp.Address();
    f.app->SenderEmailAddress = "pellary@example.com";

    // Two files chosen in the archiving dialog, scheduled once for 09:00.
    const fs::path folder = f.home.root() / "docs";
    fs::create_directories(folder);
    std::ofstream(folder / "a.txt") << "alpha\n";
    std::ofstream(folder / "b.txt") << "beta\n";
    ScheduleDialogValues values;
    values.rows = {{0, "a.txt"}, {0, "b.txt"}};
    values.entries_mode = true;
    values.local_folder = folder.string();
    values.folder = folder.string();
    values.archiving_list = true;
    values.cabinet = "Documents";
    values.class_name = "FILE";
    values.retention_value = "7";
    values.retention_unit = "Years";
    values.enterprise = "ACME";
    values.userid = "ann";
    auto item = std::make_shared<CScheduledItem>();
    item->SetFromDialog(values);
    item->description = "docs";
    item->once_date = OleDate::FromParts(2026, 12, 14).ToSystemTime();
    item->time_of_day = Day(2026, 12, 14, 9, 0, 0);
    // The schedule dialog's mail: Always.
    item->mail_option = 2;
    item->recipients = "ann@example.com";
    item->ScheduleNextRun({});
    ASSERT_TRUE(f.app->GetSchedules().AddItem(item, "ACME", "ann"));
    runtime.SetRunFiles([](CScheduledItem& owner, engine::TransferRequest&) {
        std::vector<std::string> paths;
        const CScheduledItemFileList& list = *owner.lists.front();
        for (const std::string& name : list.files) paths.push_back(list.local_folder + "/" + name);
        return std::make_unique<ListedFiles>(paths);
    });

    QAction* start = frame->action(cmd::kStartScheduling);
    QAction* stop = frame->action(cmd::kStopScheduling);
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(stop->isEnabled());
    start->trigger();
    EXPECT_EQ(f.BoxTexts().back(), "Scheduling started");
    EXPECT_EQ(f.windows.boxes.back().seconds, 30u);
    EXPECT_EVENTUALLY(TreeHas(*f.app, "Started SCH thread "));
    EXPECT_EVENTUALLY(frame->PaneText(2) == "SCH");
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_EVENTUALLY(TreeHas(*f.app, "Scheduler started"));

    // 09:01 on the clock; a scheduled session's wake starts the next cycle at once.
    SetNow("20261214:090100");
    engine::g_SchedWake.Set();
    const std::string prefix = "Item " + item->number_text + " (docs): ";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return TreeHas(*f.app, prefix + "Finished rc=0,Files transferred: 2"); }, 60000))
        << ::testing::PrintToString(Tree(*f.app));
    EXPECT_TRUE(TreeHas(*f.app, prefix + "Started, enterprise/user: ACME/ann"));
    const std::string result = "owner:ACME/ann sched=\"" + item->number_text + ":docs\" rc=0 next=Complete";
    ASSERT_TRUE(f.server->WaitForLine("MSG(" + result + ")"));
    // The result line also reaches the daily message log file, through the main window.
    auto logged = [&] {
        for (const auto& entry : fs::directory_iterator(f.app->SchedDir)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("Pellary_", 0) != 0 || entry.path().extension() != ".log") continue;
            std::ifstream in(entry.path());
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            if (text.find(result) != std::string::npos) return true;
        }
        return false;
    };
    EXPECT_TRUE(QTest::qWaitFor(logged, kEventualWaitMs));
    const std::string schedule_log = LogFilesText(f.app->SchedDir, "PellarySched");
    EXPECT_NE(schedule_log.find("Started, enterprise/user: ACME/ann"), std::string::npos) << schedule_log;
    EXPECT_NE(schedule_log.find("Finished rc=0,Files transferred: 2"), std::string::npos) << schedule_log;
    const auto server_lines = f.server->Lines();
    EXPECT_EQ(
        std::count_if(server_lines.begin(), server_lines.end(), ArchiveServerProcess::IsCommand("STOR")), 2);
    // The result mail, as the recipient reads it.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return TreeHas(*f.app, prefix + "Sent e-mail to ann@example.com"); }, 30000))
        << ::testing::PrintToString(Tree(*f.app));
    const auto mails = smtp.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].headers.at("subject"), "KOBL \"docs\" Finished rc=0,Files transferred: 2");
    const std::string body = mails[0].TextPart().DecodedBody();
    EXPECT_NE(body.find("Item " + item->number_text + " (docs): Started, enterprise/user: ACME/ann"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("Item " + item->number_text + " (docs): Finished rc=0,Files transferred: 2"),
              std::string::npos)
        << body;
    EXPECT_TRUE(f.Screenshot("scheduler_item_finished"));

    stop->trigger();
    EXPECT_EVENTUALLY(TreeHas(*f.app, "SCH thread stopped"));
    EXPECT_EVENTUALLY(frame->PaneText(2).isEmpty());
    EXPECT_EVENTUALLY(start->isEnabled());
    EXPECT_FALSE(stop->isEnabled());
    // Written after the stop was posted: it may come a moment later.
    EXPECT_EVENTUALLY(TreeHas(*f.app, "Scheduler stopped"));
}

// A second scheduler on the same schedule folder starts nothing and says why.
TEST_F(SchedulerWindowTest, ASecondSchedulerOnTheSameFolderStartsNothing) {
    SchedulerRuntime runtime;
    WindowFixtureOptions options;
    options.scheduler_services = &runtime;
    options.global_settings = {{"ManualSched", "1"}};
    WindowFixture f(options);
    runtime.Attach(*f.app);
    ASSERT_TRUE(f.Start());
    EXPECT_EVENTUALLY(!f.app->IsBusy());
    SchedulerFolderLock other;
    ASSERT_TRUE(other.Take(f.app->SchedDir));
    f.frame()->action(cmd::kStartScheduling)->trigger();
    EXPECT_TRUE(TreeHas(*f.app, "Scheduling is already running in another process"));
    EXPECT_FALSE(f.app->IsLocalSchedulerRunning());
    EXPECT_TRUE(f.BoxTexts().empty() || f.BoxTexts().back() != "Scheduling started");
    EXPECT_TRUE(f.frame()->action(cmd::kStartScheduling)->isEnabled());
}

}  // namespace

namespace {

// Exit while an item's store hangs: the stop question is answered Yes, the window says it waits,
// and once the run has ended the user is asked whether to go on ending the program.
TEST_F(SchedulerWindowTest, ExitWhileAnItemRunsWaitsForItThenAsksToContinue) {
    platform::SetTestTimeDivisor(50);
    SchedulerRuntime runtime;
    ScriptedStopAnswer prompts;
    runtime.SetPrompts(&prompts);
    runtime.SetRunFiles(ItemFiles);
    WindowFixtureOptions options;
    options.scheduler_services = &runtime;
    options.global_settings = {{"ManualSched", "1"}};
    options.server_args.insert(options.server_args.end(), {"--fault", "STOR#2=hold-at:0,final-silence"});
    WindowFixture f(options);
    runtime.Attach(*f.app);
    ASSERT_TRUE(f.Start());
    CMainFrame* frame = f.frame();
    EXPECT_EVENTUALLY(!f.app->IsBusy());
    auto item = ArchivingItem(f.home.root() / "docs", "held");
    item->retry_limit = 0;
    ASSERT_TRUE(f.app->GetSchedules().AddItem(item, "ACME", "ann"));
    frame->action(cmd::kStartScheduling)->trigger();
    SetNow("20261214:090100");
    engine::g_SchedWake.Set();
    const auto first = f.server->WaitForLine(ArchiveServerProcess::IsCommand("STOR"));
    ASSERT_TRUE(first);
    ASSERT_TRUE(
        f.server->WaitForLine(ArchiveServerProcess::IsCommand("STOR"), std::chrono::seconds(30), *first + 1));

    // The next-run warning (OK), then the continue question (Yes).
    f.windows.answers = {engine::IDOK, engine::IDYES};
    frame->action(cmd::kExit)->trigger();
    EXPECT_TRUE(frame->terminating());
    EXPECT_EQ(frame->PaneText(0), "Terminating.. (Waiting for scheduler to end)");
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(TreeHas(*f.app, "Waiting for SCH thread to stop"));

    // The hung store times out, the file is given up, the last one goes, the run ends.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !frame->isVisible(); }, 60000))
        << ::testing::PrintToString(Tree(*f.app));
    EXPECT_EQ(prompts.captions, (std::vector<std::string>{"Pellary Scheduler"}));
    const auto boxes = f.BoxTexts();
    EXPECT_NE(
        std::find(boxes.begin(), boxes.end(), "Scheduler has terminated. Continue terminating Pellary?"),
        boxes.end());
    EXPECT_TRUE(
        TreeHas(*f.app, "Item " + item->number_text + " (held): Finished rc=12,Files transferred: 2"));
}

}  // namespace
