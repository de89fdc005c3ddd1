// The hand-over of work to an idle session against its idle time-out: the two decide under one
// lock, so a function handed over runs exactly once, in this session or (after a refusal) in a
// new one, and a session that ends leaves the caller's fields alone.
#include <gtest/gtest.h>

#include <string>

#include "session_fixture.h"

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
