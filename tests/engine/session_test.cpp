// Engine sessions against the stand-in archive server over loopback: logon framed and in clear,
// refusals, stale sessions, keep-alives, idling, ending, faults on the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/reasons.h"
#include "engine_harness.h"
#include "platform/timing.h"
#include "tests/support/archive_server.h"

namespace {

using namespace enginetest;

const std::vector<std::string> kUser = {"--add-user", "ACME/ann:s3cret pw"};

// The commands the server received, in order, for all sessions.
std::vector<std::string> Commands(ArchiveServerProcess& server) {
    std::vector<std::string> out;
    for (const auto& line : server.Lines()) {
        size_t at = line.find(" < ");
        if (at != std::string::npos) out.push_back(line.substr(at + 3));
    }
    return out;
}

// Waits until the server has received `n` commands that start with `prefix`; they are returned.
std::vector<std::string> WaitForCommands(ArchiveServerProcess& server, const std::string& prefix, int n) {
    std::vector<std::string> found;
    size_t from = 0;
    while (static_cast<int>(found.size()) < n) {
        auto at = server.WaitForLine(ArchiveServerProcess::IsCommand(prefix),
                                     ArchiveServerProcess::kDefaultWait, from);
        if (!at) break;
        found.push_back(server.Lines()[*at].substr(server.Lines()[*at].find(" < ") + 3));
        from = *at + 1;
    }
    return found;
}

bool HasCommandStarting(ArchiveServerProcess& server, const std::string& prefix) {
    return server.WaitForLine(ArchiveServerProcess::IsCommand(prefix)).has_value();
}

// Counts commands once every session has closed, when no more can come.
int CountCommandsWhenClosed(ArchiveServerProcess& server, const std::string& prefix) {
    server.WaitForLine(" closed");
    auto c = Commands(server);
    return static_cast<int>(
        std::count_if(c.begin(), c.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
}

class SessionTest : public ::testing::Test {
  protected:
    void Start(const std::vector<std::string>& args) {
        std::vector<std::string> all = kUser;
        all.insert(all.end(), args.begin(), args.end());
        server.reset();
        server = std::make_unique<ArchiveServerProcess>(all);
        request = std::make_unique<TransferRequest>();
        FillRequest(*request, host, window, server->Port());
    }
    // Starts the session and waits for its first function (the logon) to be done.
    void Logon() {
        start_transfer_thread(&R());
        ASSERT_TRUE(R().done_event.Wait(20s));
    }
    void WaitEnded() {
        ASSERT_TRUE(R().thread_handle->WaitEnded(20s));
        EXPECT_EQ(R().busy, 0);
        EXPECT_EQ(R().state, -1);
    }
    // Ends a session that is still running, so that the next run starts clean.
    void Finish() {
        if (request && request->thread_handle && request->thread_handle->Running()) {
            request->function = "quit";
            request->work_event.Set();
            request->thread_handle->WaitEnded(20s);
        }
    }
    void TearDown() override {
        Finish();
        platform::SetTestTimeDivisor(1);
    }
    bool ServerGot(const std::string& prefix) { return HasCommandStarting(*server, prefix); }

    RecordingHost host;
    RecordingWindow window;
    std::unique_ptr<ArchiveServerProcess> server;
    std::unique_ptr<TransferRequest> request;
    TransferRequest& R() { return *request; }
};

class FramedOrClear : public SessionTest, public ::testing::WithParamInterface<bool> {
  protected:
    void StartParam() {
        Start(GetParam() ? std::vector<std::string>{"--clear"} : std::vector<std::string>{});
    }
};
INSTANTIATE_TEST_SUITE_P(Session, FramedOrClear, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Clear" : "Framed"; });

TEST_P(FramedOrClear, LogonIdleAndQuit) {
    const bool clear = GetParam();
    StartParam();
    Logon();
    EXPECT_EQ(R().return_code, 0);
    EXPECT_EQ(R().reason_code, kReasonNone);
    EXPECT_EQ(R().state, 14);
    EXPECT_EQ(R().busy, 1);
    EXPECT_TRUE(R().flags & TF_IDLE);
    EXPECT_EQ(R().session_key_len > 0, !clear);
    EXPECT_EQ(std::string(R().enterprise_valid_to).size(), 8u);
    EXPECT_EQ(std::string(R().user_valid_to).size(), 8u);
    EXPECT_FALSE(R().server_session_id_1.empty());
    EXPECT_TRUE(HasCommandStarting(*server, clear ? "USER ACME/ann/mac:" : "$+xP:"));
    EXPECT_TRUE(HasCommandStarting(*server, "CLNT pellary 3.84 test "));
    EXPECT_TRUE(HasCommandStarting(*server, "NOOP "));
    EXPECT_TRUE(host.AnyMessageContains("Local: "));
    EXPECT_TRUE(host.AnyMessageContains(" Server: "));
    ASSERT_EQ(host.sessions_added.size(), 1u);
    EXPECT_EQ(host.sessions_added[0], R().server_session_id_1 + " " + R().server_session_id_2);
    EXPECT_EQ(host.greeting.rfind("220", 0), 0u);
    EXPECT_EQ(window.Count(WM_TRANSFER_WORK_DONE), 1);

    R().function = "quit";
    R().work_event.Set();
    WaitEnded();
    EXPECT_TRUE(ServerGot("QUIT "));
    EXPECT_EQ(CountCommandsWhenClosed(*server, "PASS "), clear ? 1 : 0);
    EXPECT_EQ(host.sessions_removed, host.sessions_added);
    EXPECT_EQ(window.Count(WM_TRANSFER_THREAD_ENDED), 1);
}

TEST_P(FramedOrClear, PasswordAndKeyNeverReachTheLogFile) {
    StartParam();
    Logon();
    ASSERT_EQ(R().return_code, 0);
    // The trace is read beside the test: the greeting's line may come in after the logon is done.
    const std::optional<size_t> greeting = server->WaitForLine(" > 220-");
    ASSERT_TRUE(greeting.has_value()) << server->Output();
    const std::string line = server->Lines()[*greeting];
    // A framed greeting ends with the 64 hex digits its session key comes from; a clear one has none.
    std::string key;
    if (!GetParam()) {
        key = line.substr(line.rfind(' ') + 1);
        ASSERT_EQ(key.size(), 64u) << line;
    }
    auto log = host.Log();
    for (const auto& line : log) {
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        if (!GetParam()) {
            EXPECT_EQ(line.find(key), std::string::npos) << line;
        }
    }
    const std::string masked = GetParam() ? "PASS *********" : "$+xP:********* ACME/ann/mac:";
    EXPECT_TRUE(
        std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(masked, 0) == 0; }));
    EXPECT_EQ(host.greeting.find(key.empty() ? "\x01" : key), std::string::npos);
}

// The greeting decides the session's identifiers and whether the connection is framed.
TEST_F(SessionTest, GreetingTable) {
    const std::string key = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
    struct Case {
        std::string greeting;
        bool logs_on;
        bool framed;
        const char* id1;
    } cases[] = {
        {"220 Welcome without dash", true, false, "keep"},
        {"220-Welcome, no digits", true, false, "keep"},
        {"220-4711 SRVA 102030 0815", true, false, "4711"},
        {"220-4711 SRVA 102030 0815 " + key, true, true, "4711"},
        {"220-4711 SRVA 102030 0815 " + key.substr(0, 63) + "g", false, false, "keep"},
        {"220-4711 SRVA 1020xx 0815 " + key, false, false, "keep"},
        {"230 not a greeting", false, false, "keep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.greeting);
        Start({"--fault", "greeting=reply:" + c.greeting});
        R().server_session_id_1 = "keep";
        Logon();
        EXPECT_EQ(R().return_code, c.logs_on ? 0 : 8);
        EXPECT_EQ(R().reason_code, c.logs_on ? kReasonNone : kReasonUnexpectedReply);
        EXPECT_EQ(R().session_key_len > 0, c.framed);
        EXPECT_EQ(R().server_session_id_1, c.id1);
        EXPECT_EQ(host.sessions_added.empty(), std::string(c.id1) == "keep");
        if (!c.logs_on) {
            WaitEnded();
            EXPECT_TRUE(host.AnyMessageContains("KZMP07E Unexpected Reply while in connecting state: "));
        }
        Finish();
        host.sessions_added.clear();
        host.messages.clear();
    }
}

TEST_F(SessionTest, LogonRefusals) {
    struct Case {
        std::string reply;
        int logon_failure;
        ReasonCode reason;
        std::string server_host;
        std::string new_enterprise;
        std::string enterprise;
    } cases[] = {
        {"530 Login failed url:archive2.example.com:8021", 13, kReasonConnectionLost,
         "archive2.example.com:8021", "", "ACME"},
        {"530 Login failed url:bad host;rm", 0, kReasonUnexpectedReply, "127.0.0.1", "", "ACME"},
        {"530 Login failed enterprise:\"ACME Corp\"", 18, kReasonNewEnterprise, "127.0.0.1", "ACME Corp",
         "ACME"},
        {"530 Login failed user:\"OTHER\"", 19, kReasonOtherEnterprise, "127.0.0.1", "", "OTHER"},
        {"530 Login failed", 0, kReasonUnexpectedReply, "127.0.0.1", "", "ACME"},
        {"530 Something else", 0, kReasonUnexpectedReply, "127.0.0.1", "", "ACME"},
    };
    for (bool clear : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.reply);
            std::vector<std::string> args = {"--fault",
                                             std::string(clear ? "PASS" : "$+xP") + "=reply:" + c.reply};
            if (clear) args.push_back("--clear");
            Start(args);
            Logon();
            WaitEnded();
            EXPECT_EQ(R().return_code, 8);
            EXPECT_EQ(R().reason_code, c.reason);
            EXPECT_EQ(R().logon_failure, c.logon_failure);
            EXPECT_EQ(R().server_host, c.server_host);
            EXPECT_EQ(R().new_enterprise, c.new_enterprise);
            EXPECT_EQ(R().enterprise, c.enterprise);
            bool plain = c.reply.rfind("530 Login failed", 0) == 0;
            EXPECT_TRUE(host.AnyMessageContains(
                plain ? c.reply : "KZMP07E Unexpected Reply while in sending password state: " + c.reply));
            EXPECT_EQ(CountCommandsWhenClosed(*server, "QUIT"), 0);
            EXPECT_TRUE(host.sessions_added.empty()) << "a refused session is none to end later";
            host.messages.clear();
        }
    }
}

TEST_F(SessionTest, WrongPasswordIsAPlainRefusal) {
    Start({});
    R().password = "wrong";
    Logon();
    WaitEnded();
    EXPECT_EQ(R().return_code, 8);
    EXPECT_EQ(R().reason_code, kReasonUnexpectedReply);
    EXPECT_TRUE(host.AnyMessageContains("530 Login failed"));
}

// A KILL refused outright is reported; one the server answers "501 Session not found" (the session
// has ended already, as every one a restarted server never knew) is silent. Neither fails the logon.
TEST_F(SessionTest, StaleSessionsAreKilledUntilOurOwnPair) {
    const struct {
        const char* reply;
        bool reported;
    } cases[] = {
        {"550 Not allowed", true},
        {"501 Session not found", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        host.messages.clear();
        Start({"--fault", std::string("KILL#2=reply:") + c.reply});
        std::string stale = "  11 12 21 22 31 32";
        R().stale_sessions = &stale;
        Logon();
        EXPECT_EQ(R().return_code, 0);  // a refused KILL does not fail the logon
        EXPECT_EQ(WaitForCommands(*server, "KILL ", 3),
                  (std::vector<std::string>{"KILL 11 12", "KILL 21 22", "KILL 31 32"}));
        // The state names of the table are put into "... in %s state", so this one reads "state
        // state".
        EXPECT_EQ(host.AnyMessageContains(
                      std::string("KZMP07E Unexpected Reply while in sent kill state state: ") + c.reply),
                  c.reported);
        EXPECT_FALSE(host.AnyMessageContains("KZMP07E Unexpected Reply while in sent kill state state: 200"));
        EXPECT_EQ(stale, "");
        ASSERT_TRUE(HasCommandStarting(*server, "NOOP "));
        auto commands = Commands(*server);
        EXPECT_EQ(commands.back().rfind("NOOP ", 0), 0u);
        Finish();
    }
}

// A session whose server went away while it waited for work (stopped and started again on its
// port, or stopped) finds so at its next use: it ends before sending the work, with the lost
// connection's code that the caller's one restart answers, never an unexpected reply.
TEST_F(SessionTest, ASessionTheServerClosedWhileIdleEndsBeforeItsWork) {
    for (const bool started_again : {true, false}) {
        SCOPED_TRACE(started_again);
        host.messages.clear();
        Start({});
        Logon();
        ASSERT_EQ(R().return_code, 0);
        if (started_again)
            server->Restart();
        else
            server->Stop();
        R().server_name = "*";
        R().area = "";
        ASSERT_TRUE(RunFunction(R(), "list"));
        WaitEnded();
        EXPECT_EQ(R().return_code, 12);
        EXPECT_EQ(R().reason_code, kReasonConnectionLost);
        EXPECT_FALSE(host.AnyMessageContains("KZMP07E")) << ::testing::PrintToString(host.messages);
        EXPECT_TRUE(host.AnyMessageContains("KZMP09E")) << ::testing::PrintToString(host.messages);
        // The session has ended: the started server has all it will ever get from it.
        if (started_again)
            for (const std::string& command : Commands(*server)) {
                EXPECT_NE(command.rfind("SITE", 0), 0u) << command;
                EXPECT_NE(command.rfind("LIST", 0), 0u) << command;
            }
        Finish();
    }
}

TEST_F(SessionTest, OwnPairStopsTheKills) {
    Start({"--fault", "greeting=reply:220-4711 SRVA 102030 0815"});
    std::string stale = "11 12 4711 0815 31 32";
    R().stale_sessions = &stale;
    Logon();
    EXPECT_EQ(R().return_code, 0);
    Finish();
    EXPECT_EQ(CountCommandsWhenClosed(*server, "KILL "), 1);
    EXPECT_EQ(stale, "4711 0815 31 32");
}

TEST_F(SessionTest, KeepAliveIntervalIsClampedWhenTheThreadStarts) {
    for (auto [given, kept] : {std::pair{29, 60}, {30, 30}, {300, 300}, {301, 60}}) {
        Start({});
        R().keepalive_secs = given;
        Logon();
        EXPECT_EQ(R().keepalive_secs, kept) << given;
        Finish();
    }
}

// The first function handed over is always preceded by a dated NOOP; later ones only after an idle
// time of keepalive_secs or more; "msg" always, carrying its text.
TEST_F(SessionTest, KeepAliveRules) {
    platform::SetTestTimeDivisor(100);  // 30 nominal seconds pass in 300 ms
    Start({});
    R().keepalive_secs = 30;
    Logon();
    ASSERT_EQ(WaitForCommands(*server, "NOOP ", 1).size(), 1u);

    ASSERT_TRUE(RunFunction(R(), "logon"));  // the first through the idle loop: a NOOP
    ASSERT_TRUE(RunFunction(R(), "logon"));  // soon after: bypassed
    R().status_text = "hello there";
    ASSERT_TRUE(RunFunction(R(), "msg"));  // always a NOOP, with the text
    EXPECT_TRUE(R().status_text.empty());
    EXPECT_EQ(R().return_code, 0);
    auto noops = WaitForCommands(*server, "NOOP ", 3);
    ASSERT_EQ(noops.size(), 3u);
    EXPECT_EQ(noops[1].find("MSG("), std::string::npos);
    EXPECT_NE(noops[2].find(" MSG(hello there)"), std::string::npos) << noops[2];

    // An idle time of 30 nominal seconds or more owes a keep-alive. Here the passing time is the
    // thing under test, not a condition to wait for.
    platform::Event idle_time;
    idle_time.Wait(400ms);
    ASSERT_TRUE(RunFunction(R(), "logon"));
    noops = WaitForCommands(*server, "NOOP ", 4);
    ASSERT_EQ(noops.size(), 4u);
    EXPECT_NE(noops[3].find(", 20"), std::string::npos)
        << noops[3];  // "NOOP Sunday, December 13, 2026 01:07 PM"
    EXPECT_TRUE(noops[3].ends_with(" AM") || noops[3].ends_with(" PM")) << noops[3];
    Finish();
    EXPECT_EQ(CountCommandsWhenClosed(*server, "NOOP "), 4);
}

TEST_F(SessionTest, IdleTimeOutQuitsQuietly) {
    Start({});
    host.idle_ms = 200;
    Logon();
    WaitEnded();
    EXPECT_TRUE(ServerGot("QUIT "));
    EXPECT_EQ(window.Count(WM_TRANSFER_THREAD_ENDED), 0);
    EXPECT_TRUE(host.sessions_removed.empty());  // the closed-session callback is not called
    // The ending session writes nothing a caller fills: the function word stays the caller's.
    EXPECT_EQ(R().function, "logon");
}

TEST_F(SessionTest, StopAfterWorkEndsWithWorkComplete) {
    Start({});
    R().flags = TF_STOP_AFTER_WORK | TF_SCHEDULED;
    while (g_SchedWake.Wait(0ms)) {
    }
    Logon();
    WaitEnded();
    EXPECT_TRUE(ServerGot("QUIT MSG(Work Complete)"));
    EXPECT_EQ(window.Count(WM_TRANSFER_THREAD_ENDED), 1);
    EXPECT_TRUE(g_SchedWake.Wait(0ms));
    EXPECT_TRUE(host.greeting.empty());  // scheduled sessions leave the greeting line alone
}

TEST_F(SessionTest, CancelWhileIdleQuitsWithTheCancelText) {
    Start({});
    Logon();
    R().cancel_event.Set();
    R().work_event.Set();
    WaitEnded();
    EXPECT_EQ(R().return_code, 20);
    EXPECT_EQ(R().reason_code, kReasonCancelled);
    EXPECT_TRUE(host.AnyMessageContains("KZMP99E Transfer Cancelled"));
    EXPECT_TRUE(ServerGot("QUIT MSG(Transfer cancelled by user)"));
}

TEST_F(SessionTest, CancelWhileWaitingForAReplyEndsTheSession) {
    platform::SetTestTimeDivisor(100);
    Start({"--fault", "NOOP#2=silence"});
    Logon();
    R().function = "logon";
    ASSERT_TRUE(hand_over_work(&R()));
    ASSERT_EQ(WaitForCommands(*server, "NOOP ", 2).size(), 2u);
    R().cancel_event.Set();
    WaitEnded();
    EXPECT_EQ(R().return_code, 20);
    EXPECT_EQ(R().reason_code, kReasonCancelled);
    EXPECT_TRUE(host.AnyMessageContains("KZMP99E Transfer Cancelled"));
}

TEST_F(SessionTest, RepliesSplitAtEveryByteOrCoalescedAreTakenWhole) {
    for (const char* fault : {"greeting=split", "CLNT=split", "NOOP=split", "$+xP=split"}) {
        SCOPED_TRACE(fault);
        Start({"--fault", fault});
        Logon();
        EXPECT_EQ(R().return_code, 0);
        EXPECT_EQ(R().state, 14);
        Finish();
    }
    // Two replies in one segment: the second answers the next command without another receive.
    Start({"--fault", "CLNT=extra:200 - from the same segment", "--fault", "NOOP#1=silence"});
    Logon();
    EXPECT_EQ(R().return_code, 0);
    EXPECT_TRUE(host.AnyMessageContains("Server: from the same segment"));
}

TEST_F(SessionTest, ServerClosingWith421EndsTheSession) {
    Start({"--fault", "NOOP#2=reply:421 Service closing"});
    Logon();
    R().function = "logon";
    ASSERT_TRUE(hand_over_work(&R()));
    WaitEnded();
    EXPECT_EQ(R().return_code, 12);
    EXPECT_EQ(R().reason_code, kReasonConnectionLost);
    EXPECT_TRUE(host.AnyMessageContains("421 Service closing"));
    EXPECT_EQ(window.Count(WM_TRANSFER_THREAD_ENDED), 1);
}

TEST_F(SessionTest, CloseInMidReplyEndsTheSession) {
    Start({"--fault", "CLNT=close-mid"});
    Logon();
    WaitEnded();
    EXPECT_EQ(R().return_code, 12);
    EXPECT_EQ(R().reason_code, kReasonConnectionLost);
}

TEST_F(SessionTest, ReplyTimeOutSendsTheNoopTimeoutNotice) {
    // 18 rounds of 100 ms: short enough to wait for, long enough that the logon before the silent
    // NOOP never runs out of time on a loaded machine (it did under ThreadSanitizer).
    platform::SetTestTimeDivisor(100);
    Start({"--fault", "NOOP#1=silence"});
    Logon();
    WaitEnded();
    EXPECT_EQ(R().return_code, 12);
    EXPECT_EQ(R().reason_code, kReasonConnectionLost);
    EXPECT_TRUE(host.AnyMessageContains("KZMP04E Timeout occurred in state sent noop command"));
    EXPECT_TRUE(ServerGot("NOOP TIMEOUT "));
}

TEST_F(SessionTest, UnknownFunctionWordEndsTheSession) {
    Start({});
    Logon();
    R().function = "frobnicate";
    ASSERT_TRUE(hand_over_work(&R()));
    WaitEnded();
    EXPECT_EQ(R().return_code, 8);
    EXPECT_TRUE(host.AnyMessageContains("KZMP11E Invalid function frobnicate"));
}

TEST_F(SessionTest, LineBreakInAValueIsRefusedAndNothingIsSent) {
    Start({});
    R().password = "pw\r\nQUIT";
    Logon();
    WaitEnded();
    EXPECT_EQ(R().return_code, 8);
    EXPECT_TRUE(host.AnyMessageContains("KZMP08E Command $+xP not sent"));
    EXPECT_EQ(CountCommandsWhenClosed(*server, "$+xP"), 0);
    for (const auto& m : host.Messages()) EXPECT_EQ(m.find("pw"), std::string::npos) << m;
}

TEST_F(SessionTest, ConnectionFailures) {
    Start({});
    TransferRequest bad;
    FillRequest(bad, host, window, 1);
    bad.server_host = "no-such-host.invalid";
    start_transfer_thread(&bad);
    ASSERT_TRUE(bad.thread_handle->WaitEnded(20s));
    EXPECT_EQ(bad.return_code, 12);
    EXPECT_EQ(bad.reason_code, kReasonUnknownHost);
    EXPECT_TRUE(host.AnyMessageContains("KZMP02E Unknown host no-such-host.invalid."));

    // Nothing listens on the port the server used a moment ago.
    uint16_t port;
    {
        ArchiveServerProcess gone(kUser);
        port = gone.Port();
    }
    TransferRequest refused;
    FillRequest(refused, host, window, port);
    start_transfer_thread(&refused);
    ASSERT_TRUE(refused.thread_handle->WaitEnded(20s));
    EXPECT_EQ(refused.return_code, 12);
    EXPECT_EQ(refused.reason_code, kReasonConnectWait);
    EXPECT_TRUE(host.AnyMessageContains("occurred while connect"));
    EXPECT_EQ(window.Count(WM_TRANSFER_THREAD_ENDED), 2);
}

}  // namespace
