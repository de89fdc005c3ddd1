// The command runner through the real engine and the stand-in server, as the windows use it: the
// automatic logon, the restarts, the failure classes, the slow-server question, the busy guard's
// queue. Boxes and the log-on dialog are recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/command_runner.h"
#include "app/message_log.h"
#include "app/runner_wait.h"
#include "engine/helpers.h"
#include "platform/thread.h"
#include "platform/timing.h"
#include "tests/app/app_fixture.h"
#include "tests/support/archive_server.h"

namespace {

using namespace std::chrono_literals;

// The log-on dialog's answers, taken in turn; Cancel when none is left.
class PromptingAdminServices : public RecordingAdminServices {
  public:
    // One scripted reply of the log-on dialog: the result it returns and the password it leaves in
    // the state.
    struct Answer {
        int result;
        std::string password;
    };
    // The state is recorded before it is answered, so tests can check which enterprise and user
    // the prompt showed. With no answers queued, it returns Cancel and leaves the password as it
    // was.
    int RunPasswordDialog(CQuarlowwApp&, PasswordDialogState& state) override {
        prompts.push_back(state);
        if (answers.empty()) return static_cast<int>(engine::IDCANCEL);
        Answer a = answers.front();
        answers.pop_front();
        state.password = a.password;
        return a.result;
    }
    std::deque<Answer> answers;
    std::vector<PasswordDialogState> prompts;
};

// Stands in for the window a command runs from, keeping what the runner shows instead of drawing
// it. The owner always reports itself alive, with no window handle.
class RecordingFrame : public RunnerFrame {
  public:
    bool OwnerAlive() const override { return true; }
    platform::WindowHandle OwnerHandle() const override { return 0; }
    void OwnerTick() override { ++ticks; }
    void SetWaitCursor(bool on) override { cursor = on; }
    // First labels and later label changes land in one list, so a test can look in it for
    // "Cancelling".
    void ShowProgress(const std::string& label, int) override { labels.push_back(label); }
    void SetProgressLabel(const std::string& label) override { labels.push_back(label); }
    void SetProgressPosition(int) override { ++positions; }
    void HideProgress() override {}
    void EnableBusyCommands(bool) override {}
    void SetPaneText(const std::string& text) override { pane.push_back(text); }
    void RefreshSelectionStatus() override {}

    int ticks = 0;
    int positions = 0;  // one per pass of the wait
    bool cursor = false;
    std::vector<std::string> labels, pane;
};

// Every text of the message tree, depth first.
void Collect(const MessageItem& item, std::vector<std::string>& out) {
    // Parent text first, then each child's subtree in order.
    out.push_back(item.text());
    for (size_t i = 0; i < item.child_count(); ++i) Collect(item.child(i), out);
}

class RunnerTest : public ::testing::Test {
  protected:
    // The time divisor is set to 50 for each test and put back to 1 in TearDown, so every test
    // starts and ends with the same timing.
    void SetUp() override { platform::SetTestTimeDivisor(50); }
    // If the first request's engine thread still runs, it is cancelled, given the "quit" function
    // and woken, then allowed up to 20 seconds to end. The box presenter is cleared before the
    // application is destroyed, because its lambda reaches the windows through under.
    void TearDown() override {
        if (app) {
            engine::TransferRequest& r = app->requests[0];
            if (r.thread_handle && r.thread_handle->Running()) {
                r.cancel_event.Set();
                r.function = "quit";
                r.work_event.Set();
                r.thread_handle->WaitEnded(20s);
            }
        }
        engine::set_message_box_presenter(nullptr, 0);
        under.reset();
        platform::SetTestTimeDivisor(1);
    }

    void Serve(std::vector<std::string> args = {}, const std::string& password = "pw") {
        std::vector<std::string> all = {"--add-user", "ACME/ann:pw", "--add-cabinet",
                                        "ACME/Documents:Office"};
        all.insert(all.end(), args.begin(), args.end());
        server = std::make_unique<ArchiveServerProcess>(all);
        home.WriteUserProfile({"ACME", "ann", "pw"}, server->Port());
        under = std::make_unique<Under>();
        app = &under->app;
        ASSERT_TRUE(app->SettleFolders());
        app->OpenProfile(home.profile().string());
        app->LoadGlobalSettings();
        app->LoadUserSettings(app->CurrentUser);
        app->password = password;
        app->message_log().Attach(nullptr);
        // Boxes raised by the engine are routed to the recording window ports, together with the
        // current thread's id, so tests can read their texts and script the answers.
        engine::set_message_box_presenter(
            [this](const std::string& text, uint32_t type, uint32_t seconds) {
                return under->windows.MessageBox(text, type, seconds);
            },
            platform::CurrentThreadId());
    }

    // Runs a command the way the windows do, through RunServerCommand with the recording frame.
    bool Command(const std::string& text) { return app->RunServerCommand(text, &frame, false, false); }
    // Copies the reply lines while holding log_lock.
    std::vector<std::string> Lines() {
        std::lock_guard<std::recursive_mutex> guard(app->log_lock);
        return app->reply_lines;
    }
    std::vector<std::string> Tree() {
        std::vector<std::string> out;
        MessageLog& log = app->message_log();
        for (size_t i = 0; i < log.top_level_count(); ++i) Collect(log.top_level(i), out);
        return out;
    }
    // Substring tests over a list of texts: Has asks whether any text contains the part, Count how
    // many do.
    static bool Has(const std::vector<std::string>& texts, const std::string& part) {
        return std::any_of(texts.begin(), texts.end(),
                           [&](const std::string& t) { return t.find(part) != std::string::npos; });
    }
    static int Count(const std::vector<std::string>& texts, const std::string& part) {
        return static_cast<int>(std::count_if(texts.begin(), texts.end(), [&](const std::string& t) {
            return t.find(part) != std::string::npos;
        }));
    }
    std::vector<std::string> BoxTexts() {
        std::vector<std::string> out;
        for (const RecordedBox& b : under->windows.boxes) out.push_back(b.text);
        return out;
    }

    // The application as the engine's host, with a hook on the engine's log lines: a test holds
    // the engine thread there, as a prompt would.
    class HookedApp : public CQuarlowwApp {
      public:
        using CQuarlowwApp::CQuarlowwApp;
        // The hook runs before the line is written and on whichever thread writes it. A hook that
        // blocks therefore holds that thread mid-command.
        void WriteLogFile(const std::string& line) override {
            if (on_log) on_log(line);
            CQuarlowwApp::WriteLogFile(line);
        }
        std::function<void(const std::string&)> on_log;
    };
    // The application is declared last, so it is built after the collaborators it is handed and
    // destroyed before them.
    struct Under {
        RecordingWindowPorts windows;
        PromptingAdminServices admin;
        RecordingSchedulerServices scheduler;
        HookedApp app{windows, admin, scheduler};
    };
    TempHome home;
    std::unique_ptr<ArchiveServerProcess> server;
    std::unique_ptr<Under> under;
    // Points into under and stays null until Serve runs, which is why TearDown checks it first.
    HookedApp* app = nullptr;
    RecordingFrame frame;
};

// The first command finds no session, logs on by itself without a prompt and completes with result
// 0. The second command is handed to the same running thread.
TEST_F(RunnerTest, NoSessionLogsOnThenRunsAndASecondCommandWakesIt) {
    Serve();
    ASSERT_TRUE(Command("cmd show area *"));
    EXPECT_EQ(app->transfer().GetResult(), 0);
    const std::vector<std::string> lines = Lines();
    ASSERT_GE(lines.size(), 2u) << ::testing::PrintToString(lines) << app->server << ":" << app->port;
    EXPECT_TRUE(lines.front().ends_with("**** Issued command cmd show area *")) << lines.front();
    // The length is compared with a sample line whose time reads like "12:00 AM". Only the width
    // of the time prefix is checked, not the clock time.
    EXPECT_EQ(lines.front().size(), std::string("12:00 AM **** Issued command cmd show area *").size());
    EXPECT_TRUE(lines.back().ends_with("Transfer completed with rc=0")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(Has(Tree(), "Logon successful for enterprise/user:ACME/ann"));
    EXPECT_FALSE(Has(Tree(), "Issued command")) << "a successful command adds no block";
    EXPECT_EQ(Count(Tree(), "Started transfer thread"), 1);
    EXPECT_TRUE(server->WaitForLine(ArchiveServerProcess::IsCommand("cmd show area")));
    EXPECT_EQ(app->logged_on_identity, "ann");
    EXPECT_TRUE(under->admin.prompts.empty());

    // The thread handle and the server's line count are kept, so the second command can be matched
    // to the same thread and looked for only in lines after these.
    const auto thread = app->requests[0].thread_handle;
    const size_t seen = server->LinesWritten().size();
    ASSERT_TRUE(Command("cmd show area Documents"));
    EXPECT_EQ(app->requests[0].thread_handle, thread) << "the running session was woken";
    EXPECT_EQ(Count(Tree(), "Started transfer thread"), 1);
    EXPECT_TRUE(server->WaitForLine(ArchiveServerProcess::IsCommand("cmd show area Documents"),
                                    PeerProcess::kDefaultWait, seen));
    EXPECT_FALSE(frame.cursor) << "the cursor is restored";
    EXPECT_TRUE(BoxTexts().empty());
}

// A password of "?" brings the prompt before anything else. With no answer queued it is cancelled:
// result 8, the not-logged-on pane text, no thread started and no received line in the server's
// trace.
TEST_F(RunnerTest, QuestionMarkPasswordPromptsBeforeAnyConnection) {
    Serve({}, "?");
    EXPECT_FALSE(Command("cmd show area *"));
    ASSERT_EQ(under->admin.prompts.size(), 1u);
    EXPECT_EQ(under->admin.prompts[0].enterprise, "ACME");
    EXPECT_EQ(under->admin.prompts[0].userid, "ann");
    EXPECT_EQ(app->transfer().GetResult(), 8);
    ASSERT_FALSE(frame.pane.empty());
    EXPECT_EQ(frame.pane.back(), "You are not logged on");
    EXPECT_FALSE(app->requests[0].thread_handle) << "nothing was started";
    EXPECT_FALSE(Has(server->LinesWritten(), " < ")) << "nothing reached the server";
}

// An empty password prompts too; one OK answer with the right password lets the command run after
// exactly one prompt.
TEST_F(RunnerTest, PromptAnsweredRunsWithTheGivenPassword) {
    Serve({}, "");
    under->admin.answers.push_back({static_cast<int>(engine::IDOK), "pw"});
    ASSERT_TRUE(Command("cmd show area *"));
    EXPECT_EQ(app->transfer().GetResult(), 0);
    EXPECT_EQ(under->admin.prompts.size(), 1u);
}

// A message goes out as a NOOP; occurrences count per session, so the third NOOP of a session
// fails once (the new session's second succeeds) and the second fails in every session.
TEST_F(RunnerTest, LostConnectionRestartsOnce) {
    // Each case calls TearDown and SetUp itself, so it gets a fresh server with its own fault and
    // a fresh application.
    struct Case {
        const char* fault;
        int want_rc;
    };
    const std::vector<Case> cases = {
        {"NOOP#3=close", 0},
        {"NOOP#2=close", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        TearDown();
        SetUp();
        Serve({"--fault", c.fault});
        const std::string first = "one", second = "two";
        // Only the "NOOP#3" case sends "one" first. So in both cases "two" is the message that
        // meets the closing fault and logs exactly one restart line.
        if (c.want_rc == 0) {
            ASSERT_TRUE(app->SendServerMessage(&first, &frame));
            ASSERT_EQ(app->transfer().GetResult(), 0);
        }
        ASSERT_TRUE(app->SendServerMessage(&second, &frame));
        EXPECT_EQ(app->transfer().GetResult(), c.want_rc) << ::testing::PrintToString(Lines());
        EXPECT_EQ(Count(Lines(), "**** Sent message: two Restart"), 1);
        if (c.want_rc == 0) {
            EXPECT_TRUE(BoxTexts().empty());
            EXPECT_FALSE(Has(Tree(), "Sent message")) << "a successful message adds no block";
        } else {
            EXPECT_TRUE(Has(Tree(), "Sent message")) << "a failing one adds its block";
            EXPECT_TRUE(Has(Lines(), "Transfer completed with rc=12"));
        }
    }
}

// The refused password logs the pair tried, leaves no logged-on identity and brings one prompt.
// That prompt is cancelled as nothing is queued, so the pane ends on "Logon failed". The command
// call itself still returns true.
TEST_F(RunnerTest, RefusedPasswordLogsTheEnterpriseTriedAndPromptsAgain) {
    Serve({}, "wrong");
    EXPECT_TRUE(Command("cmd show area *"));
    EXPECT_TRUE(Has(Tree(), "Logon failed for enterprise/user: ACME/ann"));
    ASSERT_EQ(under->admin.prompts.size(), 1u) << "the forgotten password brings the prompt";
    ASSERT_FALSE(frame.pane.empty());
    EXPECT_EQ(frame.pane.back(), "Logon failed");
    EXPECT_TRUE(app->logged_on_identity.empty());
}

// The server places the user in another enterprise: the prompt shows it, and no new logon
// follows, since the same identity would be refused alike.
TEST_F(RunnerTest, UserOfAnotherEnterprisePromptsWithoutARestart) {
    // Both logon commands the engine may send get the same refusal, so the fault applies whichever
    // form it uses. The enterprise named in that reply is what the prompt must show.
    const std::string refusal = "reply:530 Login failed user:\"OTHERCO\"";
    Serve({"--fault", "$+xP=" + refusal, "--fault", "PASS=" + refusal});
    EXPECT_TRUE(Command("cmd show area *"));
    EXPECT_NE(app->transfer().GetResult(), 0);
    EXPECT_TRUE(Has(Tree(), "Logon failed for enterprise/user: ACME/ann")) << "the enterprise tried";
    ASSERT_EQ(under->admin.prompts.size(), 1u);
    EXPECT_EQ(under->admin.prompts[0].enterprise, "OTHERCO") << "the prompt names the server's";
    EXPECT_EQ(Count(Tree(), "Started transfer thread"), 1) << "no restart";
    EXPECT_EQ(server->CountOnceAtLeast(" > 220", 1), 1u) << "one connection";
    ASSERT_FALSE(frame.pane.empty());
    EXPECT_EQ(frame.pane.back(), "Logon failed");
}

// After the refused logon, the queued OK answer supplies the right password. The command then
// completes and the identity is set.
TEST_F(RunnerTest, RefusedThenRightPasswordRuns) {
    Serve({}, "wrong");
    under->admin.answers.push_back({static_cast<int>(engine::IDOK), "pw"});
    EXPECT_TRUE(Command("cmd show area *"));
    EXPECT_EQ(app->transfer().GetResult(), 0);
    EXPECT_EQ(app->logged_on_identity, "ann");
}

// The server renames the enterprise; the logon must log the rename and switch the application's
// enterprise to the new name before the command succeeds.
TEST_F(RunnerTest, RenamedEnterpriseLogsOnUnderTheNewName) {
    Serve({"--rename-enterprise", "ACME:NEWCO"});
    EXPECT_TRUE(Command("cmd show area *"));
    EXPECT_TRUE(Has(Tree(), "Renamed enterprise \"ACME\" to \"NEWCO\"")) << ::testing::PrintToString(Tree());
    EXPECT_EQ(app->enterprise, "NEWCO");
    EXPECT_EQ(app->transfer().GetResult(), 0);
}

// A free port for a server that names itself before it listens.
uint16_t FreePort() {
    ArchiveServerProcess probe;
    return probe.Port();
}

std::vector<std::string> RedirectTo(uint16_t port) {
    const std::string reply = "reply:530 Login failed url:127.0.0.1:" + std::to_string(port);
    return {"--fault", "$+xP=" + reply, "--fault", "PASS=" + reply};
}

// The server redirects to its own port, so every logon is sent back to it. Four transfer threads
// start, the first logon and three restarts, and then the command fails. Server and port stay as
// they were and no prompt appears.
TEST_F(RunnerTest, RedirectLoopStopsAtTheCap) {
    const uint16_t port = FreePort();
    std::vector<std::string> args = {"--port", std::to_string(port)};
    for (const std::string& a : RedirectTo(port)) args.push_back(a);
    Serve(args);
    const std::string before = app->server;
    const uint16_t before_port = app->port;
    EXPECT_TRUE(Command("cmd show area *"));
    EXPECT_NE(app->transfer().GetResult(), 0);
    EXPECT_EQ(app->server, before) << "no logon succeeded elsewhere";
    EXPECT_EQ(app->port, before_port);
    EXPECT_EQ(Count(Tree(), "Started transfer thread"), 4) << "the first logon and three restarts";
    ASSERT_FALSE(frame.pane.empty());
    EXPECT_EQ(frame.pane.back(), "Logon failed");
    EXPECT_TRUE(under->admin.prompts.empty()) << "a redirect asks nothing";
}

// The first server redirects to a second one that accepts the user, so the command runs there. The
// new port is written to the profile's Global section only after that logon succeeds.
TEST_F(RunnerTest, RedirectToASecondServerIsSavedAfterItsLogon) {
    ArchiveServerProcess second({"--add-user", "ACME/ann:pw", "--add-cabinet", "ACME/Documents:Office"});
    Serve(RedirectTo(second.Port()));
    EXPECT_TRUE(Command("cmd show area *"));
    EXPECT_EQ(app->transfer().GetResult(), 0);
    EXPECT_EQ(app->port, second.Port());
    EXPECT_TRUE(second.WaitForLine(ArchiveServerProcess::IsCommand("cmd show area")));
    EXPECT_EQ(app->profile().GetInt("Global", "port", 0), second.Port()) << "saved after the logon there";
}

// The "cmd=silence" fault leaves the command unanswered. Yes to the slow-server question cancels
// with result 20, shows the cancelling texts and raises no failure box.
TEST_F(RunnerTest, SlowServerQuestionYesCancels) {
    Serve({"--fault", "cmd=silence"});
    under->windows.box_answer = engine::IDYES;
    ASSERT_TRUE(Command("cmd show area *"));
    EXPECT_EQ(app->transfer().GetResult(), 20);
    const std::vector<std::string> boxes = BoxTexts();
    ASSERT_EQ(boxes.size(), 1u) << "the question only: no failure report";
    EXPECT_EQ(boxes[0],
              "The server is taking longer than expected to respond.\nDo you wish to cancel the request.");
    EXPECT_TRUE(Has(frame.pane, "Cancelling Retrieval"));
    EXPECT_TRUE(Has(frame.labels, "Cancelling"));
}

// No to the question lets the request wait on: the count starts again, so the question comes
// once more after another full wait, and Yes then cancels.
TEST_F(RunnerTest, SlowServerQuestionNoWaitsAnotherFullCount) {
    // The scripted answers are taken in turn: No first, then Yes.
    Serve({"--fault", "cmd=silence"});
    under->windows.box_answers = {engine::IDNO, engine::IDYES};
    ASSERT_TRUE(Command("cmd show area *"));
    EXPECT_EQ(app->transfer().GetResult(), 20);
    const std::vector<std::string> boxes = BoxTexts();
    ASSERT_EQ(boxes.size(), 2u) << ::testing::PrintToString(boxes);
    EXPECT_EQ(boxes[0], boxes[1]);
    // The frame counts one position per wait pass. Two questions after full counts mean at least 2
    // * 120 passes.
    EXPECT_GE(frame.positions, 2 * 120) << "a full count of passes before each question";
}

// BeginBusy holds the busy guard, so both messages are queued instead of sent. EndBusy empties the
// queue and sends them in order. The newline in the second message reaches the server as a space.
TEST_F(RunnerTest, MessagesQueuedWhileBusyGoOutInOrder) {
    Serve();
    ASSERT_TRUE(Command("cmd show area *"));
    ASSERT_TRUE(app->BeginBusy(false));
    const std::string a = "first", b = "second\nline";
    EXPECT_TRUE(app->SendServerMessage(&a, nullptr));
    EXPECT_TRUE(app->SendServerMessage(&b, nullptr));
    const size_t seen = server->LinesWritten().size();
    app->EndBusy();
    EXPECT_TRUE(app->queued_server_messages().empty());
    // Builds a predicate for a NOOP the server received that carries the given text. WaitForLine
    // returns that line's index, so the second search starts just past the first.
    const auto has_msg = [](const char* text) {
        return [text](const std::string& l) {
            return l.find(" < NOOP") != std::string::npos && l.find(text) != std::string::npos;
        };
    };
    const auto first = server->WaitForLine(has_msg("MSG(first)"), PeerProcess::kDefaultWait, seen);
    ASSERT_TRUE(first);
    EXPECT_TRUE(server->WaitForLine(has_msg("MSG(second line)"), PeerProcess::kDefaultWait, *first + 1))
        << "after the first";
    EXPECT_FALSE(app->IsBusy());
}

// The hook blocks only the engine thread, only on its own log line for this command, and only
// once, since hold is cleared first. It signals held and waits for release, which is manual-reset
// and so stays set once set.
TEST_F(RunnerTest, StopWhileTheEngineIsHeldRefusesANewStartUntilItEnds) {
    Serve();
    ASSERT_TRUE(Command("cmd show area *"));
    engine::TransferRequest& r = app->requests[0];
    platform::Event held, release{platform::Event::Reset::Manual};
    std::atomic<bool> hold{true};
    app->on_log = [&](const std::string& line) {
        if (hold && line.find("cmd show area Documents") != std::string::npos &&
            platform::CurrentThreadId() == r.thread_id) {
            hold = false;
            held.Set();
            release.Wait();
        }
    };
    // The engine works on the command, held in its log line; the user-interface thread stops it.
    r.function = "cmd";
    r.server_name = "cmd show area Documents";
    ASSERT_TRUE(engine::hand_over_work(&r));
    ASSERT_TRUE(held.Wait(20s));
    // The held thread cannot be stopped: a box with the 15-second text shows for 30 seconds and
    // the handle stays. Both BeginBusy and a new command are refused, so no second session opens.
    app->StopTransferThread(&r);
    ASSERT_FALSE(BoxTexts().empty());
    EXPECT_EQ(BoxTexts().back(), "Task still active after 15 seconds");
    EXPECT_EQ(under->windows.boxes.back().seconds, 30u);
    EXPECT_TRUE(r.thread_handle) << "the handle stays with the thread";
    EXPECT_FALSE(app->BeginBusy(true)) << "the request is still held";
    EXPECT_EQ(BoxTexts().back(), "Transfer process busy, operation cancelled. Try again later.");
    EXPECT_FALSE(Command("cmd show area x")) << "no second session beside the held one";
    EXPECT_EQ(server->CountOnceAtLeast(" > 220", 1), 1u) << "one session in the trace";

    // Once released, the held command finishes. The next command then needs a session of its own,
    // which makes two transfer threads in all.
    release.Set();
    ASSERT_TRUE(Command("cmd show area *"));
    EXPECT_EQ(app->transfer().GetResult(), 0);
    EXPECT_EQ(Count(Tree(), "Started transfer thread"), 2) << "a new session after the release";
}

// A second request (the log-on page's, the remote client's) logs on beside the running
// interactive session; the running session is not among those it ends.
TEST_F(RunnerTest, ASecondRequestLogsOnBesideTheRunningSession) {
    // The second request gets the logon fields and its own thread, and logs on over a second
    // connection with result 0. The first session's two ids, joined by a space, must not appear in
    // sessions_to_end.
    Serve();
    ASSERT_TRUE(Command("cmd show area *"));
    engine::TransferRequest& second = app->requests[1];
    app->FillLogonFields(&second);
    ASSERT_TRUE(app->StartTransferThread(nullptr, &second));
    ASSERT_TRUE(second.done_event.Wait(20s));
    EXPECT_EQ(second.return_code, 0);
    EXPECT_EQ(server->CountOnceAtLeast(" > 220", 2), 2u) << "two sessions";
    const engine::TransferRequest& first = app->requests[0];
    ASSERT_FALSE(first.server_session_id_1.empty());
    EXPECT_EQ(app->sessions_to_end.find(first.server_session_id_1 + " " + first.server_session_id_2),
              std::string::npos);

    const size_t seen = server->LinesWritten().size();
    ASSERT_TRUE(Command("cmd show area Documents")) << "the first session still serves";
    EXPECT_EQ(app->transfer().GetResult(), 0);
    EXPECT_TRUE(server->WaitForLine(ArchiveServerProcess::IsCommand("cmd show area Documents"),
                                    PeerProcess::kDefaultWait, seen));
    // Ends the second session by handing it the quit function and waking it, as TearDown does for
    // the first.
    second.function = "quit";
    second.work_event.Set();
    EXPECT_TRUE(second.thread_handle->WaitEnded(20s));
}

// The end of the program meets the session idling: it is told to quit, not left to time out.
TEST_F(RunnerTest, TheProgramsEndEndsAnIdleSession) {
    // Stopping the worker threads while the session idles clears the handle before the call
    // returns. The server receives QUIT and no box appears.
    Serve();
    ASSERT_TRUE(Command("cmd show area *"));
    engine::TransferRequest& r = app->requests[0];
    ASSERT_TRUE(r.thread_handle && r.thread_handle->Running());
    app->StopWorkerThreads();
    EXPECT_FALSE(r.thread_handle) << "the thread ended within the stop";
    EXPECT_TRUE(
        server->WaitForLine([](const std::string& l) { return l.find(" < QUIT") != std::string::npos; }));
    EXPECT_TRUE(BoxTexts().empty());
}

// With the shortest idle time, twenty commands each must still reach the server.
TEST_F(RunnerTest, IdleTimeOutRacingCommandsRunsEachOnce) {
    Serve();
    app->idletime = 1;  // the shortest idle time: every command may meet a session that is ending
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const size_t seen = server->Lines().size();
        const std::string text = "cmd show area r" + std::to_string(round);
        ASSERT_TRUE(Command(text));
        EXPECT_EQ(app->transfer().GetResult(), 0);
        EXPECT_TRUE(
            server->WaitForLine(ArchiveServerProcess::IsCommand(text), PeerProcess::kDefaultWait, seen));
    }
    // Counts server lines whose text after " < " equals the command exactly, so "r1" does not also
    // match "r10" to "r19"; twenty in all means none ran twice or was lost.
    int runs = 0;
    for (int round = 0; round < 20; ++round) {
        const std::string text = "cmd show area r" + std::to_string(round);
        for (const std::string& l : server->Lines()) {
            const size_t at = l.find(" < ");
            if (at != std::string::npos && l.substr(at + 3) == text) ++runs;
        }
    }
    EXPECT_EQ(runs, 20) << "each command ran once";
}

}  // namespace

namespace {

// Counts the logons the server received, in either of the two logon forms it accepts.
int Logons(const std::vector<std::string>& server_lines) {
    return static_cast<int>(std::count_if(server_lines.begin(), server_lines.end(), [](const std::string& l) {
        return l.find(" < $+xP:") != std::string::npos || l.find(" < USER ") != std::string::npos;
    }));
}

// No idle time at all: the session would end the moment its logon is done. The command is still
// carried by the one session that logged on for it, and a second command by one more at most.
TEST_F(RunnerTest, AZeroIdleTimeOpensOneLogonPerCommand) {
    // With no idle time, the first command takes exactly one logon and the second at most one
    // more, and no box is raised.
    Serve();
    app->idletime = 0;
    ASSERT_TRUE(Command("cmd show area *"));
    EXPECT_EQ(app->transfer().GetResult(), 0) << ::testing::PrintToString(Lines());
    EXPECT_TRUE(server->WaitForLine(ArchiveServerProcess::IsCommand("cmd show area *")));
    EXPECT_EQ(Logons(server->Lines()), 1) << ::testing::PrintToString(server->Lines());
    ASSERT_TRUE(Command("cmd show area Documents"));
    EXPECT_EQ(app->transfer().GetResult(), 0);
    EXPECT_LE(Logons(server->Lines()), 2) << ::testing::PrintToString(server->Lines());
    EXPECT_TRUE(BoxTexts().empty()) << ::testing::PrintToString(BoxTexts());
}

// The server stopped and started again on its port while the session sat idle: the first command
// after its return is carried by a new logon and works, with no box; the old session's end on the
// new server, which never knew it, says nothing either.
TEST_F(RunnerTest, TheFirstCommandAfterTheServerCameBackWorks) {
    // The server is restarted between commands. The next command must succeed over a new logon,
    // with no box and no message in the tree carrying the "KZMP07E" text.
    Serve();
    ASSERT_TRUE(Command("cmd show area *"));
    ASSERT_EQ(app->transfer().GetResult(), 0);
    server->Restart();
    ASSERT_TRUE(Command("cmd show area Documents"));
    EXPECT_EQ(app->transfer().GetResult(), 0) << ::testing::PrintToString(Lines());
    EXPECT_TRUE(server->WaitForLine(ArchiveServerProcess::IsCommand("cmd show area Documents")));
    EXPECT_TRUE(BoxTexts().empty()) << ::testing::PrintToString(BoxTexts());
    EXPECT_FALSE(Has(Tree(), "KZMP07E")) << ::testing::PrintToString(Tree());
}

// A refused logon never logged on: the sessions kept for a later KILL (the open sessions, the
// profile's Pid) hold only the one that did, so no KILL of the refused one is ever sent and no
// "501 Session not found" comes back.
TEST_F(RunnerTest, OnlyASessionThatLoggedOnIsKeptToEnd) {
    // A wrong password first, then a queued OK with the right one, makes two connections.
    // open_sessions, read under sessions_mutex, must hold only the accepted request's two ids
    // joined by a space.
    Serve({}, "wrong");
    under->admin.answers.push_back({static_cast<int>(engine::IDOK), "pw"});
    EXPECT_TRUE(Command("cmd show area *"));
    EXPECT_EQ(app->transfer().GetResult(), 0);
    EXPECT_EQ(server->CountOnceAtLeast(" > 220", 2), 2u) << "the refused session and the right one";
    const engine::TransferRequest& r = app->requests[0];
    std::lock_guard<std::mutex> guard(app->sessions_mutex);
    EXPECT_EQ(app->open_sessions, r.server_session_id_1 + " " + r.server_session_id_2);
}

}  // namespace
