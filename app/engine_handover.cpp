// The application's side of the engine hand-over: starting, waking and stopping a request's
// engine thread, the busy guard of the interactive request, and the fill-and-run operations of
// the windows and dialogs.
#include "app/engine_handover.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <sstream>

#include "app/application.h"
#include "app/command_runner.h"
#include "app/pane_ports.h"
#include "app/window_ports.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "platform/text.h"
#include "platform/timing.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kBusyText = "Transfer process busy, operation cancelled. Try again later.";
constexpr auto kStopWait = 15s;
constexpr auto kStillActiveBoxSeconds = 30;
// How often a wait for an engine thread looks again whether it idles.
constexpr auto kHeldPoll = 100ms;

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// An engine thread that runs without waiting for work holds the request: it outlived its stop,
// or still works on a function the user cancelled.
bool Held(engine::TransferRequest& r) {
    if (!r.thread_handle || !r.thread_handle->Running()) return false;
    if (!r.busy) {
        // Stopped, but it outlived the stop: once it waits for work it is told to quit again.
        std::lock_guard<std::mutex> guard(r.handover.mutex);
        if (r.handover.idle && !r.handover.ending) {
            // Handed over as hand_over_work does: the session no longer waits once told, so the
            // next look neither tells it again nor takes it for idle.
            r.function = "quit";
            r.handover.idle = r.handover.held = false;
            r.work_event.Set();
        }
        return true;
    }
    if (engine::hold_idle_session(&r)) {
        engine::release_idle_session(&r);
        return false;
    }
    return r.thread_handle->Running();
}

// True when the request is free within the stop wait.
bool WaitWhileHeld(engine::TransferRequest& r) {
    const auto deadline = std::chrono::steady_clock::now() + platform::Scaled(kStopWait);
    while (Held(r)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        r.thread_handle->WaitEnded(platform::Scaled(kHeldPoll));
    }
    return true;
}

}  // namespace

std::string BlankControlCharacters(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return out;
}

bool CQuarlowwApp::StartTransferThread(RunnerFrame* owner, engine::TransferRequest* r,
                                       bool hand_over_after_logon) {
    const platform::WindowHandle handle = owner ? owner->OwnerHandle() : 0;
    const platform::WindowHandle notify = handle ? handle : windows_.MainWindowHandle();
    if (!WaitWhileHeld(*r)) {
        engine::timed_message_box(kBusyText, engine::MB_ICONEXCLAMATION, 0);
        return false;
    }
    if (r->busy && (!r->thread_handle || !r->thread_handle->Running())) r->busy = 0;
    if (r->busy) {
        r->notify_hwnd = notify;
        if (engine::hand_over_work(r)) return true;
        // The session ended on its idle time-out meanwhile: a new one carries the function.
    }
    r->function = "logon";
    r->notify_hwnd = notify;

    // The sessions to end: those left open by earlier runs, never one of this program's running
    // sessions. A process without the single-instance lock is not the program that left them.
    const auto index = r - requests;
    r->stale_sessions = nullptr;
    if (instance_lock_.held() && index >= 0 && index < 4) {
        std::vector<std::string> running;
        for (engine::TransferRequest& other : requests) {
            if (&other == r || !other.busy || !other.thread_handle || !other.thread_handle->Running())
                continue;
            running.push_back(other.server_session_id_1 + " " + other.server_session_id_2);
        }
        const bool write = !do_not_save && has_profile();
        // The profile's lock before the sessions' lock, as AddServerSession takes them.
        if (write) LockProfile();
        std::vector<std::string> handed, kept;
        {
            std::lock_guard<std::mutex> guard(sessions_mutex);
            const std::vector<std::string> words = Words(open_sessions);
            for (size_t i = 0; i + 1 < words.size(); i += 2) {
                const std::string pair = words[i] + " " + words[i + 1];
                (std::find(running.begin(), running.end(), pair) != running.end() ? kept : handed)
                    .push_back(pair);
            }
            open_sessions = Joined(kept);
        }
        if (write) {
            // One change of Pid, merged with what other processes keep there.
            std::vector<std::string> pid = Words(profile().GetString("Global", "Pid", ""));
            std::vector<std::string> left;
            for (size_t i = 0; i + 1 < pid.size(); i += 2) {
                const std::string pair = pid[i] + " " + pid[i + 1];
                if (std::find(handed.begin(), handed.end(), pair) == handed.end()) left.push_back(pair);
            }
            WriteStringSetting("Global", "Pid", Joined(left));
            UnlockProfile();
        }
        sessions_to_end = Joined(handed);
        stale_texts_[index] = sessions_to_end;
        r->stale_sessions = &stale_texts_[index];
    }

    engine::start_transfer_thread(r, hand_over_after_logon);
    AddMessage(platform::strprintf("Started transfer thread %u(0x%x)", r->thread_id, r->thread_id), 0);
    return true;
}

void CQuarlowwApp::StopTransferThread(engine::TransferRequest* r) {
    if (!r->busy) return;
    PanePorts* panes_now = panes();
    if (panes_now) panes_now->BeginWaitCursor();
    AddMessage(platform::strprintf("Stopping transfer thread %u(0x%x)", r->thread_id, r->thread_id), 0);
    const auto deadline = std::chrono::steady_clock::now() + platform::Scaled(kStopWait);
    // The function word is the engine's while it works: a working engine is cancelled first and
    // told to quit only once it waits for work.
    bool cancelled = false;
    while (r->thread_handle && r->thread_handle->Running()) {
        if (engine::hold_idle_session(r)) {
            r->function = "quit";
            r->status_text = "Stopping transfer process";
            engine::hand_over_work(r);
            break;
        }
        if (!cancelled) {
            r->cancel_event.Set();
            cancelled = true;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        r->thread_handle->WaitEnded(platform::Scaled(kHeldPoll));
    }
    r->busy = 0;
    const auto left = std::max(
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()), 0ms);
    if (r->thread_handle && !r->thread_handle->WaitEnded(left)) {
        // The handle stays: a later start waits for this thread before it uses the request.
        engine::timed_message_box("Task still active after 15 seconds", engine::MB_ICONEXCLAMATION,
                                  kStillActiveBoxSeconds);
    } else {
        r->thread_id = 0;
        r->thread_handle.reset();
    }
    if (panes_now) panes_now->EndWaitCursor();
}

bool CQuarlowwApp::BeginBusy(bool show_message) {
    if (busy) {
        if (show_message) engine::timed_message_box(kBusyText, engine::MB_ICONEXCLAMATION, 0);
        return false;
    }
    if (!WaitWhileHeld(requests[0])) {
        if (show_message) engine::timed_message_box(kBusyText, engine::MB_ICONEXCLAMATION, 0);
        return false;
    }
    busy = true;
    EnableBusyCommands(true);
    return true;
}

bool CQuarlowwApp::RefusedWhileBusy() {
    if (!busy) return false;
    engine::timed_message_box(kBusyText, engine::MB_ICONEXCLAMATION, 0);
    return true;
}

void CQuarlowwApp::EndBusy() {
    busy = false;
    EnableBusyCommands(false);
    if (PanePorts* p = panes()) p->RequestEnded();
    if (!queued_messages_.empty()) SendServerMessage(nullptr, nullptr);
}

namespace {

// What every fill of the interactive request starts from.
void ResetRequest(CQuarlowwApp& app, engine::TransferRequest& r) {
    r.binary = 0;
    r.flags = 0;
    r.stored_size = r.local_size = r.bytes_transferred = 0;
    if (r.message_lines) {
        std::lock_guard<std::recursive_mutex> guard(app.log_lock);
        r.message_lines->clear();
    }
    r.listing_lines.clear();
    r.file_number = r.file_count = 1;
    r.batch_bytes_done = r.batch_bytes_total = 0;
    r.callback_data = &r;
}

// Before a fill of the interactive request: its session keeps waiting (or has ended) meanwhile,
// and an engine thread that still works on it keeps it, so that nothing is written under it.
bool ClaimRequest(engine::TransferRequest& r) {
    if (engine::hold_idle_session(&r)) return true;
    if (WaitWhileHeld(r)) return true;
    engine::timed_message_box(kBusyText, engine::MB_ICONEXCLAMATION, 0);
    return false;
}

bool RunFilled(CQuarlowwApp& app, engine::TransferRequest& r, RunnerFrame* owner) {
    CTransfer& runner = app.transfer();
    runner.owner = owner;
    runner.request = &r;
    if (runner.Execute() != 0) return false;
    runner.WaitForReply();
    return true;
}

}  // namespace

bool CQuarlowwApp::ClaimInteractiveRequest() {
    return ClaimRequest(requests[0]);
}

bool CQuarlowwApp::RunServerCommand(const std::string& command, RunnerFrame* owner, bool with_cabinet,
                                    bool quiet) {
    engine::TransferRequest& r = requests[0];
    if (!ClaimRequest(r)) return false;
    r.function = "cmd";
    FillLogonFields(&r);
    r.local_path.clear();
    r.server_name = command;
    r.area = with_cabinet ? Cabinet : std::string();
    r.class_ = type;
    ResetRequest(*this, r);
    if (quiet) r.flags |= engine::TF_QUIET;
    return RunFilled(*this, r, owner);
}

bool CQuarlowwApp::SendServerMessage(const std::string* text, RunnerFrame* owner) {
    if (text) queued_messages_.push_back(BlankControlCharacters(*text));
    if (!BeginBusy(false)) return true;
    bool result = false;
    engine::TransferRequest& r = requests[0];
    while (!queued_messages_.empty()) {
        if (!ClaimRequest(r)) break;
        r.function = "msg";
        FillLogonFields(&r);
        r.local_path.clear();
        r.status_text = queued_messages_.front();
        queued_messages_.erase(queued_messages_.begin());
        r.class_ = type;
        r.option_text.clear();
        ResetRequest(*this, r);
        result = RunFilled(*this, r, owner);
    }
    EndBusy();
    return result;
}

bool CQuarlowwApp::RenameServerFile(const std::string& first, const std::string& second, RunnerFrame* owner) {
    engine::TransferRequest& r = requests[0];
    if (!ClaimRequest(r)) return false;
    r.function = "ren";
    FillLogonFields(&r);
    r.local_path = first;
    r.server_name = second;
    r.class_ = type;
    ResetRequest(*this, r);
    return RunFilled(*this, r, owner) && transfer().GetResult() == 0;
}

bool CQuarlowwApp::ListServerFolder(const std::string& cabinet, const std::string& folder, RunnerFrame* owner,
                                    bool versions, bool clear_listing, uint32_t flags) {
    if (!ClaimRequest(requests[0])) return false;
    PrepareListRequest(nullptr, folder, versions, clear_listing, cabinet, flags, true, nullptr);
    return RunFilled(*this, requests[0], owner);
}

void CQuarlowwApp::PrepareListRequest(engine::TransferRequest* request, const std::string& folder,
                                      bool versions, bool clear_listing, const std::string& cabinet,
                                      uint32_t flags, bool clear_messages, ListCounters* save) {
    engine::TransferRequest& r = request ? *request : requests[0];
    if (save) {
        save->message_lines = r.message_lines;
        save->file_number = r.file_number;
        save->file_count = r.file_count;
        save->batch_bytes_done = r.batch_bytes_done;
        save->batch_bytes_total = r.batch_bytes_total;
    }
    r.function = "list";
    FillLogonFields(&r);
    r.local_path.clear();
    r.server_name = folder;
    r.option_text.clear();
    r.area = cabinet;
    r.class_ = type;
    if (versions) r.option_text = "versions(*)";
    r.binary = 0;
    r.message_callback = engine::route_transfer_messages;
    r.flags = flags;
    r.stored_size = r.local_size = r.bytes_transferred = 0;
    if (clear_messages && r.message_lines) {
        std::lock_guard<std::recursive_mutex> guard(log_lock);
        r.message_lines->clear();
    }
    if (clear_listing) r.listing_lines.clear();
    r.file_number = r.file_count = 1;
    r.batch_bytes_total = r.batch_bytes_done = 0;
    r.callback_data = &r;
}

engine::TransferRequest* CQuarlowwApp::RestoreListCounters(engine::TransferRequest* request,
                                                           const ListCounters& saved) {
    engine::TransferRequest& r = request ? *request : requests[0];
    r.message_lines = saved.message_lines;
    r.file_number = saved.file_number;
    r.file_count = saved.file_count;
    r.batch_bytes_done = saved.batch_bytes_done;
    r.batch_bytes_total = saved.batch_bytes_total;
    return &r;
}

std::string CQuarlowwApp::WriteTransferRecord(const std::string& code, const std::string& user) const {
    return WriteTransferRecord(code, user, std::time(nullptr));
}

std::string CQuarlowwApp::WriteTransferRecord(const std::string& code, const std::string& user,
                                              std::time_t now) const {
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d:%H%M%S", &local);
    return "KZMP37I " + version_text + " " + code + " " + stamp + " 000.000.000.000 " + user;
}

CTransfer& CQuarlowwApp::transfer() {
    if (!transfer_) transfer_ = std::make_shared<CTransfer>(*this);
    return *transfer_;
}
