// The countdown before a shutdown, tick by tick.
#include "scheduler/shutdown_countdown.h"

#include <gtest/gtest.h>

namespace {

// Each tick before the sixty-first answers Counting and lowers the shown seconds by one; the
// sixty-first answers Ok.
TEST(ShutdownCountdown, TextsAfterEachTickAndOkOnTheSixtyFirst) {
    ShutdownCountdown countdown;
    EXPECT_EQ(countdown.CountdownText(), "System will shutdown in 60 seconds");
    const std::pair<int, const char*> texts[] = {{1, "System will shutdown in 59 seconds."},
                                                 {10, "System will shutdown in 50 seconds."},
                                                 {59, "System will shutdown in 1 seconds."},
                                                 {60, "System will shutdown in 0 seconds."}};
    int ticks = 0;
    // Ticks until each listed count is reached, then checks the text: after 10 ticks it reads 60 -
    // 10 = 50 seconds.
    for (const auto& [after, text] : texts) {
        while (ticks < after) {
            EXPECT_EQ(countdown.Tick(), ShutdownCountdown::Outcome::Counting) << ticks;
            ++ticks;
        }
        EXPECT_EQ(countdown.CountdownText(), text);
    }
    EXPECT_EQ(countdown.Tick(), ShutdownCountdown::Outcome::Ok);
    // Once the count has ended with Ok, Cancel also answers Ok and leaves the text at 0 seconds.
    EXPECT_EQ(countdown.Cancel(), ShutdownCountdown::Outcome::Ok);  // too late once ended
    EXPECT_EQ(countdown.CountdownText(), "System will shutdown in 0 seconds.");
    EXPECT_EQ(ShutdownCountdown::CompletionText("Pellary"), "Pellary has completed.");
}

TEST(ShutdownCountdown, CancelAtAnyTickEndsIt) {
    // Zero, ten and sixty ticks cover a cancel before any tick, one mid-count and one at 0
    // seconds. After the cancel, Tick keeps answering Cancel and the count stays where it was,
    // e.g. 60 - 10 = 50.
    for (int at : {0, 10, 60}) {
        ShutdownCountdown countdown;
        for (int i = 0; i < at; ++i) countdown.Tick();
        EXPECT_EQ(countdown.Cancel(), ShutdownCountdown::Outcome::Cancel) << at;
        EXPECT_EQ(countdown.Tick(), ShutdownCountdown::Outcome::Cancel) << at;
        EXPECT_EQ(countdown.countdown(), 60 - at) << at;
    }
}

}  // namespace
