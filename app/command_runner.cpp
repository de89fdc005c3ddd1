// CTransfer: one request of the application run to its end on the user-interface thread.
#include "app/command_runner.h"

#include "app/pane_ports.h"

#include <chrono>

#include "app/admin_services.h"
#include "app/application.h"
#include "app/restart_rule.h"
#include "app/server_error.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "platform/text.h"
#include "platform/timing.h"

namespace {

using namespace std::chrono_literals;

// Each wait pass lasts one slice, so the slow-server question comes after 120 passes, 60 seconds
// before scaling; a cancel waits up to 30 seconds for the engine.
constexpr auto kSlice = 500ms;
constexpr auto kTickPeriod = 250ms;
constexpr auto kCancelWait = 30s;
constexpr int kBarRange = 10;
constexpr int kQuestionPasses = 120;
constexpr const char* kSlowQuestion =
    "The server is taking longer than expected to respond.\nDo you wish to cancel the request.";

// The hour-and-minute prefix, 12-hour clock with AM/PM and a trailing blank, that AddLine puts
// before every message line.
std::string TimeStamp() {
    return platform::FormatLocalTimeNow("%I:%M %p ");
}

// The heading Execute logs before the engine starts, chosen by function; any function other than
// get, put, del, cmd and msg gets the server-information line.
std::string HeadingLine(const engine::TransferRequest& r) {
    const std::string& f = r.function;
    if (f == "get")
        return "**** Transferring " + r.server_name + " from cabinet " + r.area + " as " + r.local_path;
    if (f == "put") {
        std::string line = "**** Transferring " + r.local_path + " to cabinet " + r.area;
        // A put adds the server name only when it differs: putting a.txt as b.txt appends " as
        // b.txt".
        if (r.server_name != r.local_path) line += " as " + r.server_name;
        return line;
    }
    if (f == "del") return "**** Deleting from cabinet " + r.area + " file " + r.server_name;
    if (f == "cmd") return "**** Issued command " + r.server_name;
    if (f == "msg") return "**** Sent message: " + r.status_text;
    return "**** Retrieving Server Information ...";
}

}  // namespace

void AppRunnerFrame::EnableBusyCommands(bool on) {
    app_.EnableBusyCommands(on);
}

void AppRunnerFrame::SetPaneText(const std::string& text) {
    app_.SetActivityText(text);
    app_.SetStatusText(1, text);
}

void AppRunnerFrame::RefreshSelectionStatus() {
    app_.UpdateSelectionStatus();
}

void AppRunnerFrame::ShowProgress(const std::string& label, int range) {
    // Each progress-bar call is skipped when panes() returns null.
    if (PanePorts* p = app_.panes()) p->ShowProgressBar(label, range);
}

void AppRunnerFrame::SetProgressLabel(const std::string& label) {
    if (PanePorts* p = app_.panes()) p->SetProgressBarLabel(label);
}

void AppRunnerFrame::SetProgressPosition(int position) {
    if (PanePorts* p = app_.panes()) p->SetProgressBarPosition(position);
}

void AppRunnerFrame::HideProgress() {
    if (PanePorts* p = app_.panes()) p->HideProgressBar();
}

bool IsSingleChar(const std::string& text, char c) {
    return text.size() == 1 && text[0] == c;
}

CTransfer::CTransfer(CQuarlowwApp& app)
    : app_(app),
      app_frame_(std::make_unique<AppRunnerFrame>(app)),
      wait_(std::make_unique<PlainRunnerWait>()) {}

CTransfer::~CTransfer() = default;

void CTransfer::SetWait(std::unique_ptr<RunnerWait> wait) {
    // A null wait brings the plain wait back, so wait_ is never null and wait() can always
    // dereference it.
    wait_ = wait ? std::move(wait) : std::make_unique<PlainRunnerWait>();
}

RunnerFrame& CTransfer::Owner() {
    // Every frame call goes through here: the caller's owner when set, else the application frame
    // built in the constructor.
    return owner ? *owner : *app_frame_;
}

std::string CTransfer::Masked(const std::string& text) const {
    return engine::mask_for_log(text, request->password);
}

void CTransfer::AddLine(const std::string& text) {
    // The request's password is masked in the text before it reaches the message lines, so request
    // must be set.
    app_.AppendMessageLine(request->message_lines, TimeStamp() + Masked(text));
}

void CTransfer::CompleteLine() {
    AddLine(platform::strprintf("Transfer completed with rc=%d", result_));
}

bool CTransfer::LogonPrompt() {
    // A password that is given and is not a lone "?" is used as it stands; an empty one or "?"
    // opens the dialog.
    if (!request->password.empty() && !IsSingleChar(request->password, '?')) return true;
    PasswordDialogState state;
    state.server = request->server_host;
    state.enterprise = request->enterprise;
    state.userid = request->userid;
    // On OK the dialog's user and enterprise replace the request's too, so a changed logon is what
    // the engine receives.
    if (app_.admin().RunPasswordDialog(app_, state) == static_cast<int>(engine::IDOK)) {
        request->password = state.password;
        request->userid = state.userid;
        request->enterprise = state.enterprise;
        return true;
    }
    // On cancel the logged-on identity is dropped, and the result becomes 8, the code Execute then
    // returns.
    app_.logged_on_identity.clear();
    app_.UpdateStatusText();
    Owner().SetPaneText("You are not logged on");
    Owner().RefreshSelectionStatus();
    result_ = 8;
    return false;
}

void CTransfer::StartTicks() {
    // Without a live owner no tick runs, so tick_count_ stays 0 and the statistics count one
    // second.
    if (!Owner().OwnerAlive()) return;
    wait_->StartTicks(
        [this] {
            FormatProgress();
            Owner().OwnerTick();
        },
        platform::Scaled(kTickPeriod));
}

void CTransfer::StopTicks() {
    wait_->StopTicks();
}

int CTransfer::Execute() {
    // Every run starts from a clean state, so nothing from an earlier Execute on this object
    // carries over.
    restarted_ = false;
    cancelling_ = false;
    logon_restarts_ = 0;
    result_ = 0;
    // done_event is reset before the engine can set it, so WaitForReply cannot mistake an earlier
    // end for this one.
    request->done_event.Reset();
    const bool alive = Owner().OwnerAlive();
    if (alive) Owner().SetWaitCursor(true);
    if (!LogonPrompt()) {
        // A cancelled prompt releases the session held for the request, and the engine is never
        // started.
        engine::release_idle_session(request);
        if (alive) Owner().SetWaitCursor(false);
        return 8;
    }
    StartTicks();
    tick_count_ = 0;
    // The user's function is kept here, because OnRequestFinished puts it back into the request
    // after a logon step.
    saved_function_ = request->function;
    // The heading is masked once and reused with " Restart" appended when the request restarts.
    last_line_ = Masked(HeadingLine(*request));
    AddLine(last_line_);
    app_.WriteLogFile(last_line_);
    request->cancel_event.Reset();
    if (!app_.StartTransferThread(owner, request, true)) {
        // An engine thread that would not stop still holds the request: nothing was started.
        StopTicks();
        if (alive) Owner().SetWaitCursor(false);
        result_ = 8;
        return 8;
    }
    return 0;
}

void CTransfer::WaitForReply() {
    RunnerFrame& frame = Owner();
    frame.ShowProgress("Retrieving", kBarRange);
    frame.EnableBusyCommands(true);
    // active is cleared at the start of each question period; the question is asked only if it is
    // still 0 when the period ends.
    request->active = 0;
    int passes = 0;
    int position = 0;
    const auto slice = platform::Scaled(kSlice);
    for (;;) {
        // A set done_event goes to OnRequestFinished while the request is busy, else to
        // OnThreadEnded; false from either, for a logon step handed on or a restart under way,
        // keeps the loop waiting.
        if (wait_->Pass(request->done_event, slice)) {
            frame.EnableBusyCommands(false);
            const bool finished = request->busy ? OnRequestFinished() : OnThreadEnded();
            if (finished) break;
        }
        if (cancelling_) frame.SetProgressLabel("Cancelling");
        // The position counts 0 through 10 and wraps back to 0, one step a pass.
        position = position >= kBarRange ? 0 : position + 1;
        frame.SetProgressPosition(position);
        // After 120 passes the user is asked, unless the request showed activity: Yes cancels and
        // waits for the engine, while No starts a new period.
        if (++passes >= kQuestionPasses) {
            if (!request->active &&
                engine::timed_message_box(kSlowQuestion, engine::MB_YESNO | engine::MB_ICONQUESTION, 0) ==
                    engine::IDYES) {
                CancelRetrieval();
                WaitForCancel();
                break;
            }
            passes = 0;
            request->active = 0;
        }
    }
    // These run on every exit from the loop, so the busy commands and the bar end with the wait.
    frame.EnableBusyCommands(false);
    frame.HideProgress();
    wait_->Finish();
}

bool CTransfer::WaitForCancel() {
    RunnerFrame& frame = Owner();
    frame.SetProgressLabel("Cancelling");
    // The deadline is checked only between slices, so the wait can run one slice past 30 seconds.
    const auto deadline = std::chrono::steady_clock::now() + platform::Scaled(kCancelWait);
    const auto slice = platform::Scaled(kSlice);
    bool ended = false;
    // The request is the engine's until it is done with the cancel: an engine still working
    // after the wait holds it, and the next start waits for it.
    while (std::chrono::steady_clock::now() < deadline) {
        // A set done_event, a missing thread handle or a thread no longer running all count as
        // ended.
        if (wait_->Pass(request->done_event, slice) || !request->thread_handle ||
            !request->thread_handle->Running()) {
            ended = true;
            break;
        }
    }
    // Result 20 marks the cancel whether or not the engine ended within the wait; the return value
    // tells which.
    result_ = 20;
    StopTicks();
    frame.RefreshSelectionStatus();
    if (frame.OwnerAlive()) frame.SetWaitCursor(false);
    return ended;
}

bool CTransfer::Finish() {
    StopTicks();
    Owner().RefreshSelectionStatus();
    if (Owner().OwnerAlive()) Owner().SetWaitCursor(false);
    return true;
}

bool CTransfer::OnRequestFinished() {
    // A copy, since the logon branch changes request->function.
    const std::string function = request->function;
    if (function == "logon") {
        RestartInput in;
        in.function = function;
        in.return_code = request->return_code;
        in.restarted = restarted_;
        in.cancelling = cancelling_;
        in.restart_count = logon_restarts_;
        // Anything but kGoOn ends the request: a cancel reports 20 in both result_ and the
        // request, otherwise the logon's own return code.
        if (DecideRestart(in) != RestartStep::kGoOn) {
            // The step is not started: the logon failed, or the user cancelled meanwhile. The
            // session held for the step may idle out now.
            engine::release_idle_session(request);
            StopTicks();
            result_ = cancelling_ ? 20 : request->return_code;
            if (cancelling_) request->return_code = 20;
            ReportFailure(result_);
            CompleteLine();
            app_.AddMessageLines(request, false);
            return Finish();
        }
        // After a good logon, the user's function goes back into the request for the same engine
        // to run, and false keeps WaitForReply waiting for its end.
        app_.AfterLogon(*request);
        // A session that ended on its idle time-out meanwhile tells so by its end.
        if (!engine::hold_idle_session(request)) return false;
        request->function = saved_function_;
        request->return_code = 0;
        engine::hand_over_work(request);
        return false;
    }
    // A quit ends with no closing line, messages or statistics.
    if (function == "quit") return Finish();

    restarted_ = false;
    StopTicks();
    result_ = request->return_code;
    ReportFailure(result_);
    CompleteLine();
    // list, cmd and msg add their message block only on failure; other functions always add it.
    const bool quiet_on_success = function == "list" || function == "cmd" || function == "msg";
    if (!quiet_on_success || result_ != 0) app_.AddMessageLines(request, false);
    // Statistics count put and get only, as the progress dialog counts them: a "del" of no bytes
    // would lower the next estimate.
    if (function != "list")
        app_.AddTransferStats(function, request->bytes_transferred, int64_t{tick_count_} * 250 / 1000 + 1);
    return Finish();
}

bool CTransfer::RestartOrLogonFailed() {
    // False means a restart is under way, so waiting goes on; true means the prompt was cancelled
    // or no thread started, after Logon failed is shown.
    if (Restart()) return false;
    Owner().SetPaneText("Logon failed");
    if (Owner().OwnerAlive()) Owner().SetWaitCursor(false);
    StopTicks();
    return true;
}

bool CTransfer::OnThreadEnded() {
    StopTicks();
    result_ = request->return_code;
    request->busy = 0;
    const std::string function = request->function;
    if (function == "quit") return Finish();

    RestartInput in;
    in.function = function;
    in.return_code = result_;
    // engine_class is read before ReportFailure clears logon_failure; failure_class is read only
    // after ReportServerError has run.
    in.engine_class = request->logon_failure;
    in.restarted = restarted_;
    in.cancelling = cancelling_;
    in.restart_count = logon_restarts_;
    // A session that ended right after its logon never carried the function: a new one does,
    // once, as after a lost connection; a second such end is reported, never met with logon
    // after logon.
    if (result_ == 0 && function == "logon" && !cancelling_) {
        in.session_ended = true;
        if (DecideRestart(in) == RestartStep::kRestart) {
            restarted_ = true;
            AddLine(last_line_ + " Restart");
            return RestartOrLogonFailed();
        }
        result_ = 12;
        request->return_code = 12;
        ReportFailure(result_);
        CompleteLine();
        app_.AddMessageLines(request, false);
        return Finish();
    }
    // Code 12 restarts when DecideRestart allows it; the old message lines are cleared under
    // log_lock, so only the new attempt's lines remain.
    if (result_ == 12 && DecideRestart(in) == RestartStep::kRestart) {
        restarted_ = true;
        {
            std::lock_guard<std::recursive_mutex> guard(app_.log_lock);
            if (request->message_lines) request->message_lines->clear();
        }
        AddLine(last_line_ + " Restart");
        return RestartOrLogonFailed();
    }
    ReportFailure(result_);
    in.failure_class = request->logon_failure;
    const RestartStep step = DecideRestart(in);
    // Clears the message lines under log_lock and drops the logged-on identity, shared by the
    // refused, redirected and renamed cases.
    const auto forget_identity = [this] {
        {
            std::lock_guard<std::recursive_mutex> guard(app_.log_lock);
            if (request->message_lines) request->message_lines->clear();
        }
        app_.logged_on_identity.clear();
        app_.UpdateStatusText();
    };
    switch (in.failure_class) {
        case kFailureLogonRefused: {
            // The refused password is dropped, so the next LogonPrompt asks for a new one.
            request->password.clear();
            forget_identity();
            // The enterprise the user tried, not one the server named in its refusal.
            app_.AddMessage("Logon failed for enterprise/user: " + app_.enterprise + "/" + request->userid,
                            1);
            Owner().SetPaneText("Logon failed");
            if (in.engine_class == 19) {
                // The server placed the user in another enterprise: the prompt shows it, but a new
                // logon would be refused alike, so none follows.
                LogonPrompt();
                return RestartOrLogonFailedEnd();
            }
            if (step != RestartStep::kRestart) return RestartOrLogonFailedEnd();
            return RestartOrLogonFailed();
        }
        case kFailureServerRedirect:
        case kFailureEnterpriseRenamed: {
            if (in.failure_class == kFailureEnterpriseRenamed && !request->new_enterprise.empty()) {
                app_.AddMessage(
                    "Renamed enterprise \"" + app_.enterprise + "\" to \"" + request->new_enterprise + "\"",
                    2);
                app_.RenameEnterprise(request->new_enterprise);
                request->enterprise = request->new_enterprise;
            }
            forget_identity();
            if (step != RestartStep::kRestart) return RestartOrLogonFailedEnd();
            // Only redirect and rename count toward logon_restarts_, which DecideRestart receives
            // as restart_count.
            ++logon_restarts_;
            return RestartOrLogonFailed();
        }
        // Any other failure ends the request with its closing line and message block.
        default:
            CompleteLine();
            app_.AddMessageLines(request, false);
            return Finish();
    }
}

// Like RestartOrLogonFailed without the restart: the request ends as a failed logon.
bool CTransfer::RestartOrLogonFailedEnd() {
    Owner().SetPaneText("Logon failed");
    if (Owner().OwnerAlive()) Owner().SetWaitCursor(false);
    StopTicks();
    return true;
}

void CTransfer::ReportFailure(int32_t return_code) {
    // logon_failure is cleared before each report, and during a cancel no server error is
    // reported.
    request->logon_failure = 0;
    if (!cancelling_) ReportServerError(return_code, *request);
}

bool CTransfer::Restart() {
    // A cleared password prompts again; ticks, their count and cancel_event restart before a new
    // engine thread takes the same request.
    if (!LogonPrompt()) return false;
    StartTicks();
    tick_count_ = 0;
    request->cancel_event.Reset();
    return app_.StartTransferThread(owner, request, true);
}

void CTransfer::CancelRetrieval() {
    // Does nothing before a request is set; otherwise cancel_event tells the engine, and
    // cancelling_ relabels the bar on later passes.
    if (!request) return;
    request->cancel_event.Set();
    cancelling_ = true;
    Owner().SetPaneText("Cancelling Retrieval");
}

void CTransfer::FormatProgress() {
    // Each tick adds 250 ms to the statistics time, and while cancelling it puts the cancel text
    // back in the pane.
    ++tick_count_;
    if (cancelling_) Owner().SetPaneText("Cancelling Retrieval");
}
