// The scheduler thread's stop question on the user-interface thread, through the engine's prompts:
// the box a person sees, answered with a click, and the answer No once the program is ending.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <thread>

#include "scheduler/scheduler_prompts_qt.h"
#include "tests/support/qt_wait.h"
#include "transfer/engine_prompts.h"

namespace {

class SchedulerPromptsTest : public ::testing::Test {
  protected:
    SchedulerPromptsTest()
        : port([this](const std::function<int()>& q, int refusing) { return prompts.Ask(q, refusing); },
               [this](QDialog& d) { return prompts.RunDialog(d); }) {}

    QtApp qt;
    EnginePrompts prompts;
    SchedulerPromptsQt port;
};

TEST_F(SchedulerPromptsTest, TheStopQuestionIsAskedOnTheWindowsThreadAndAnsweredByAClick) {
    for (const auto button : {QMessageBox::Yes, QMessageBox::No}) {
        std::atomic<int> answer{-1};
        QString title, text;
        // The box runs its own event loop: a timer of the test's clicks it from inside.
        QTimer clicker;
        QObject::connect(&clicker, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            title = box->windowTitle();
            text = box->text();
            QTest::mouseClick(box->button(button), Qt::LeftButton);
        });
        clicker.start(10);
        std::thread scheduler([&] { answer = port.AskWaitForTransfers("Pellary Scheduler") ? 1 : 0; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer != -1; }));
        clicker.stop();
        scheduler.join();
        EXPECT_EQ(title, "Pellary Scheduler");
        EXPECT_EQ(text, "Transfers in Progress, Reply Yes to wait until transfers complete");
        EXPECT_EQ(answer, button == QMessageBox::Yes ? 1 : 0);
    }
}

TEST_F(SchedulerPromptsTest, OnceTheProgramEndsTheStopQuestionIsNoAndTheCountdownEndsOk) {
    prompts.Shutdown();
    bool wait = true, countdown = false;
    std::thread scheduler([&] {
        wait = port.AskWaitForTransfers("Pellary Scheduler");
        countdown = port.RunShutdownCountdown();
    });
    scheduler.join();
    EXPECT_FALSE(wait);
    EXPECT_TRUE(countdown);
}

}  // namespace
