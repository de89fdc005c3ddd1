// The hand-over of work to an idle session against its idle time-out: the two decide under one
// lock, so a function handed over runs exactly once, in this session or (after a refusal) in a
// new one, and a session that ends leaves the caller's fields alone.
#include <gtest/gtest.h>

#include <string>

#include "session_fixture.h"
#include "tests/support/work_done_gate.h"

namespace enginetest {
namespace {

using namespace std::chrono_literals;

class HandoverTest : public SessionFixture {
  protected:
    HandoverTest() : SessionFixture("handover") {}

    int Received(const std::string& command) {
        int n = 0;
        for (const std::string& l : server->Lines()) {
            const size_t at = l.find(" < ");
            if (at != std::string::npos && l.substr(at + 3) == command) ++n;
        }
        return n;
    }
};

TEST_F(HandoverTest, IdleTimeOutRacingHandOversRunsEachFunctionOnce) {
    Serve();
    host.idle_ms = 2;  // the session times out about as fast as the server answers
    Logon();
    constexpr int kRounds = 60;
    int refused = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const std::string command = "cmd show area r" + std::to_string(round);
        for (;;) {
            R().server_name = command;
            R().function = "cmd";
            if (hand_over_work(&R())) break;
            ++refused;
            // Refused: the session is ending and leaves the request to us; a new one logs on.
            R().function = "logon";
            start_transfer_thread(&R());
            ASSERT_TRUE(R().done_event.Wait(20s));
            ASSERT_EQ(R().return_code, 0);
        }
        ASSERT_TRUE(R().done_event.Wait(20s));
        EXPECT_EQ(R().return_code, 0);
        EXPECT_EQ(R().function, "cmd") << "the ending session writes no function word";
        ASSERT_TRUE(server->WaitForLine(ArchiveServerProcess::IsCommand(command)));
    }
    Finish();
    for (int round = 0; round < kRounds; ++round)
        EXPECT_EQ(Received("cmd show area r" + std::to_string(round)), 1) << round;
    RecordProperty("refused", refused);
}

// The function's end is held where the session already waits for work but its thread has not yet
// begun to wait; a second function is handed over there. From that hand-over on the session is no
// longer idle: a caller that looks again before the thread wakes (the scheduler's next cycle) may
// neither judge the function as done nor fill the request under it.
TEST_F(HandoverTest, AHandOverEndsTheWaitForWorkBeforeTheSessionWakes) {
    Serve();
    WorkDoneGate gate;
    const platform::WindowHandle window_handle =
        platform::RegisterWindow([&gate](const platform::WindowMessage& m) { gate.Pass(m); });
    R().notify_hwnd = window_handle;
    Logon();
    gate.Arm();
    R().server_name = "cmd show area first";
    R().function = "cmd";
    ASSERT_TRUE(hand_over_work(&R()));
    ASSERT_TRUE(gate.WaitHeld(20s));
    EXPECT_EQ(R().return_code, 0);

    ASSERT_TRUE(hold_idle_session(&R())) << "done with the first: it waits for work";
    R().server_name = "cmd show area second";
    ASSERT_TRUE(hand_over_work(&R()));
    EXPECT_FALSE(hold_idle_session(&R())) << "handed over, though its thread has yet to wake";
    EXPECT_FALSE(hold_idle_session(&R())) << "a second look as well";

    gate.Open();
    ASSERT_TRUE(gate.WaitDone(3, 20s)) << "the logon, the first and the second";
    EXPECT_EQ(R().return_code, 0);
    EXPECT_TRUE(hold_idle_session(&R())) << "done with the second: it waits for work again";
    release_idle_session(&R());
    Finish();
    platform::UnregisterWindow(window_handle);
    for (const char* command : {"cmd show area first", "cmd show area second"})
        EXPECT_EQ(server->CountOnceAtLeast(ArchiveServerProcess::IsCommand(command), 1), 1u) << command;
    EXPECT_FALSE(gate.WaitDone(4, 0ms)) << "no third completion";
}

TEST_F(HandoverTest, HeldSessionOutlivesItsIdleTime) {
    Serve();
    host.idle_ms = 20;
    Logon();
    ASSERT_TRUE(hold_idle_session(&R()));
    EXPECT_FALSE(R().thread_handle->WaitEnded(200ms)) << "held past several idle times";
    R().server_name = "cmd show area *";
    R().function = "cmd";
    ASSERT_TRUE(hand_over_work(&R()));
    ASSERT_TRUE(R().done_event.Wait(20s));
    EXPECT_EQ(R().return_code, 0);
    // Released by the hand-over: the next idle time ends the session.
    EXPECT_TRUE(R().thread_handle->WaitEnded(20s));
    EXPECT_EQ(R().function, "cmd");
    EXPECT_FALSE(hold_idle_session(&R()));
    EXPECT_FALSE(hand_over_work(&R()));
}

TEST_F(HandoverTest, ReleasedSessionTimesOut) {
    Serve();
    host.idle_ms = 20;
    Logon();
    ASSERT_TRUE(hold_idle_session(&R()));
    release_idle_session(&R());
    EXPECT_TRUE(R().thread_handle->WaitEnded(20s));
    EXPECT_TRUE(server->WaitForLine(ArchiveServerProcess::IsCommand("QUIT")));
}

}  // namespace
}  // namespace enginetest
