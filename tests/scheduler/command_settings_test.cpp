// The commands' time limit as the profile sets it.
#include <gtest/gtest.h>

#include <fstream>

#include "scheduler/schedule_commands.h"
#include "tests/app/app_fixture.h"

namespace {

TEST(SchedCommandTimeout, ReadFromTheProfileAtEachCall) {
    TempHome home;
    AppUnderTest under;
    // Without a profile the timeout is 14400 seconds.
    EXPECT_EQ(SchedCommandTimeout(under.app), std::chrono::seconds(14400));  // no profile yet
    const auto path = home.root() / "pellary.ini";
    const struct {
        const char* text;
        int seconds;
    } cases[] = {
        {"[Global]\n", 14400},
        {"[Global]\nSchedCommandTimeout=90\n", 90},
        {"[global]\nschedcommandtimeout=0\n", 0},
        {"[Global]\nSchedCommandTimeout=-5\n", 14400},
    };
    for (const auto& c : cases) {
        // The temporary stream closes at the end of this statement, before OpenProfile reads the
        // file.
        std::ofstream(path) << c.text;
        under.app.OpenProfile(path.string());
        // Section and key match whatever their case. A 0 is kept, but -5 falls back to 14400.
        EXPECT_EQ(SchedCommandTimeout(under.app), std::chrono::seconds(c.seconds)) << c.text;
    }
}

}  // namespace
