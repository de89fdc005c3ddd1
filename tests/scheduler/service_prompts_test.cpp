// The scheduler's questions in the service, which has no window to put them in.
#include "scheduler/service_prompts.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/timing.h"
#include "tests/scheduler/scheduler_fixture.h"

namespace {

class WindowlessPromptsTest : public ::testing::Test {
  protected:
    void TearDown() override { platform::SetTestTimeDivisor(1); }
    RecordingLog log;
    WindowlessSchedulerPrompts prompts{log};
};

TEST_F(WindowlessPromptsTest, TheStopQuestionIsNoAndTheFileStatusBoxIsALogLine) {
    EXPECT_FALSE(prompts.AskWaitForTransfers("Pellary Scheduler"));
    prompts.FileStatusUnreadable("File status cannot be read. Skipping file");
    EXPECT_EQ(log.lines, (std::vector<LoggedLine>{{"File status cannot be read. Skipping file", 0}}));
}

TEST_F(WindowlessPromptsTest, TheCountdownRunsOutToOk) {
    platform::SetTestTimeDivisor(1000);
    EXPECT_TRUE(prompts.RunShutdownCountdown());
    EXPECT_TRUE(log.lines.empty());
}

// A stop of the service cancels a countdown under way (at full length it would take a minute)
// and every later one.
TEST_F(WindowlessPromptsTest, AStoppingServiceCancelsTheCountdown) {
    auto counting = std::async(std::launch::async, [this] { return prompts.RunShutdownCountdown(); });
    prompts.Stopping();
    EXPECT_FALSE(counting.get());
    EXPECT_FALSE(prompts.RunShutdownCountdown());
}

}  // namespace
