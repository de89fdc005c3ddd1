// The runner's Qt wait: timers fire during a pass, done ends a pass at once, a quit that comes
// during a request is held until the request ends and then passed on; and commands run from a
// widget against the stand-in through it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/command_runner.h"
#include "app/runner_wait_qt.h"
#include "engine/helpers.h"
#include "platform/thread.h"
#include "platform/timing.h"
#include "tests/app/app_fixture.h"
#include "tests/support/archive_server.h"

namespace {

using namespace std::chrono_literals;

struct QtApp {
    int argc = 1;
    char name[8] = "runner";
    char* argv[2] = {name, nullptr};
    QApplication app{argc, argv};
};

TEST(QtRunnerWaitTest, TimerFiresDuringThePass) {
    QtApp qt;
    QtRunnerWait wait;
    platform::Event done;
    int ticks = 0;
    bool other_timer = false;
    QTimer::singleShot(0, [&] { other_timer = true; });
    wait.StartTicks([&] { ++ticks; }, 1ms);
    // Each pass serves what is due; the slice is long enough for the 1 ms tick many times over.
    for (int pass = 0; pass < 1000 && (ticks == 0 || !other_timer); ++pass)
        EXPECT_FALSE(wait.Pass(done, 20ms));
    EXPECT_GT(ticks, 0);
    EXPECT_TRUE(other_timer);
    wait.StopTicks();
    EXPECT_FALSE(wait.quit_noted());
}

TEST(QtRunnerWaitTest, DoneEndsThePassAtOnce) {
    QtApp qt;
    QtRunnerWait wait;
    platform::Event done;
    std::thread setter([&] { done.Set(); });
    // A slice far beyond any test's time: only done can end this pass.
    EXPECT_TRUE(wait.Pass(done, 1h));
    setter.join();
    EXPECT_FALSE(done.Wait(0ms)) << "the pass took done";
}

TEST(QtRunnerWaitTest, QuitDuringTheRequestIsPassedOnAtItsEnd) {
    QtApp qt;
    QtRunnerWait wait;
    platform::Event done;
    std::atomic<bool> quit_seen{false};
    int passes_after_quit = 0;
    bool finished = false;
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
        for (;;) {
            if (wait.Pass(done, 5ms)) break;
            if (wait.quit_noted()) {
                ++passes_after_quit;
                // The request ends some passes after the quit.
                if (passes_after_quit == 3) done.Set();
            }
        }
        quit_seen = wait.quit_noted();
        wait.Finish();
        finished = true;
    });
    EXPECT_EQ(qt.app.exec(), 7);
    EXPECT_TRUE(finished);
    EXPECT_TRUE(quit_seen);
    EXPECT_GE(passes_after_quit, 3) << "the wait went on after the quit";
    EXPECT_EQ(wait.quits_passed_on(), 1);
    EXPECT_FALSE(wait.quit_noted());
}

// A quit served in the batch where the slice ends (both due at once): the quit keeps its code,
// whichever of the two runs first.
TEST(QtRunnerWaitTest, AQuitBesideTheSliceEndKeepsItsCode) {
    QtApp qt;
    QtRunnerWait wait;
    platform::Event done;
    bool noted = false;
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
        wait.Pass(done, 0ms);
        noted = wait.quit_noted();
        wait.Finish();
    });
    EXPECT_EQ(qt.app.exec(), 7);
    EXPECT_TRUE(noted);
    EXPECT_EQ(wait.quits_passed_on(), 1);
}

TEST(QtRunnerWaitTest, CommandsFromAWidgetAgainstTheStandIn) {
    QtApp qt;
    platform::SetTestTimeDivisor(50);
    TempHome home;
    ArchiveServerProcess server({"--add-user", "ACME/ann:pw", "--add-cabinet", "ACME/Documents:Office"});
    home.WriteUserProfile({"ACME", "ann", "pw"}, server.Port());
    auto under = std::make_unique<AppUnderTest>();
    CQuarlowwApp& app = under->app;
    ASSERT_TRUE(app.SettleFolders());
    app.OpenProfile(home.profile().string());
    app.LoadGlobalSettings();
    app.LoadUserSettings(app.CurrentUser);
    app.transfer().SetWait(std::make_unique<QtRunnerWait>());
    QPushButton button("Run");
    std::vector<int> results;
    QObject::connect(&button, &QPushButton::clicked, [&] {
        for (const char* command : {"cmd show area *", "cmd show area Documents"}) {
            app.RunServerCommand(command, nullptr, false, false);
            results.push_back(app.transfer().GetResult());
        }
        QCoreApplication::exit(0);
    });
    QTimer::singleShot(0, &button, &QPushButton::click);
    EXPECT_EQ(qt.app.exec(), 0);
    EXPECT_EQ(results, (std::vector<int>{0, 0}));
    EXPECT_TRUE(server.WaitForLine(ArchiveServerProcess::IsCommand("cmd show area Documents")));
    engine::TransferRequest& r = app.requests[0];
    if (r.thread_handle && r.thread_handle->Running()) {
        r.function = "quit";
        r.work_event.Set();
        r.thread_handle->WaitEnded(20s);
    }
    platform::SetTestTimeDivisor(1);
}

}  // namespace
