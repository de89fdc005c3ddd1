// The engine thread: one session with the archive server per request, from the connection and
// logon through one function after another to the end of the session.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "engine/engine.h"
#include "engine/enginehost.h"
#include "engine/helpers.h"
#include "engine/messages.h"
#include "engine/proxy.h"
#include "engine/replies.h"
#include "engine/round_wait.h"
#include "engine/session.h"
#include "engine/sessionkey.h"
#include "platform/text.h"
#include "platform/timing.h"

namespace engine {

platform::Event g_SchedWake{platform::Event::Reset::Auto};

namespace {

// The host the engine reports to: the newest registration that stands (none: the quiet host).
// The registrations themselves are kept under their lock; the engine threads read only g_host.
std::atomic<EngineHost*> g_host{nullptr};
std::mutex g_hosts_mutex;
std::vector<EngineHost*> g_hosts;

}  // namespace

EngineHost& engine_host() {
    static QuietEngineHost quiet;
    EngineHost* h = g_host.load();
    return h ? *h : quiet;
}

EngineHostRegistration::EngineHostRegistration(EngineHost* host) : host_(host) {
    if (!host_) return;
    std::lock_guard<std::mutex> guard(g_hosts_mutex);
    g_hosts.push_back(host_);
    g_host.store(host_);
}

EngineHostRegistration::~EngineHostRegistration() {
    if (!host_) return;
    std::lock_guard<std::mutex> guard(g_hosts_mutex);
    for (auto it = g_hosts.end(); it != g_hosts.begin();) {
        if (*--it == host_) {
            g_hosts.erase(it);
            break;
        }
    }
    g_host.store(g_hosts.empty() ? nullptr : g_hosts.back());
}

std::string EngineHost::FormatDateTime(int year, int month, int day, int hour, int minute, int second) {
    return platform::strprintf("%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
}

void log_transfer_line(const std::string& text) {
    engine_host().WriteLogFile(text);
}

void route_transfer_messages(const std::string& text, void* data) {
    auto* request = static_cast<TransferRequest*>(data);
    EngineHost& host = engine_host();
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find("\r\n", start);
        bool last = end == std::string::npos;
        std::string piece = text.substr(start, last ? std::string::npos : end - start);
        if (last && piece.empty()) break;
        log_transfer_line(piece);
        if (request && request->scheduled_item)
            host.WriteScheduleLog(request->scheduled_item, piece);
        else if (request && request->message_lines)
            host.AppendMessageLine(request->message_lines, platform::FormatLocalTimeNow("%I:%M %p ") + piece);
        if (last) break;
        start = end + 2;
    }
}

void register_server_session(const std::string& a, const std::string& b, TransferRequest* request) {
    if (request && request->scheduled_item)
        engine_host().AddSessionIds(request->scheduled_item, a, b);
    else
        engine_host().AddServerSession(a, b);
}

void unregister_server_session(const std::string& a, const std::string& b, TransferRequest* request) {
    if (request && request->scheduled_item)
        engine_host().RemoveSessionIds(request->scheduled_item, a, b);
    else
        engine_host().RemoveServerSession(a, b);
}

void end_session(TransferRequest* request, bool post, bool data_socket_open, platform::Socket data_socket) {
    if (data_socket_open) platform::CloseSocket(data_socket);
    if (request->connected) {
        platform::CloseSocket(request->control_socket);
        request->control_socket = platform::kInvalidSocket;
        request->connected = 0;
    }
    platform::SocketCleanup();
    if (post)
        platform::PostMessage(request->notify_hwnd, WM_TRANSFER_THREAD_ENDED, platform::CurrentThreadId(), 0);
    request->state = -1;
    request->busy = 0;
    request->done_event.Set();
}

void start_transfer_thread(TransferRequest* request, bool hold_after_logon) {
    // A session that is still ending keeps the record until its thread has returned.
    if (request->thread_handle && request->thread_handle->Running()) request->thread_handle->WaitEnded();
    {
        std::lock_guard<std::mutex> guard(request->handover.mutex);
        request->handover.idle = request->handover.held = request->handover.ending = false;
        request->handover.hold_first = hold_after_logon;
    }
    request->work_event.Reset();
    request->done_event.Reset();
    request->cancel_event.Reset();
    auto thread = platform::Thread::CreateSuspended([request] { return transfer_engine_thread(request); },
                                                    platform::ThreadPriority::Highest);
    request->thread_handle = thread;
    // Handle, id and busy are in place before the thread runs: a session that fails at once posts
    // its id and clears busy, and neither may be overwritten after it did.
    request->thread_id = thread->Id();
    request->busy = 1;
    thread->Resume();
}

bool hand_over_work(TransferRequest* request) {
    std::lock_guard<std::mutex> guard(request->handover.mutex);
    if (request->handover.ending || !request->busy || !request->thread_handle ||
        !request->thread_handle->Running())
        return false;
    // The session works from here on, though its thread has yet to wake: a caller that asks
    // whether it waits for work is told no until this function is done, so the function gives
    // one completion and the request is not filled again under it.
    request->handover.idle = request->handover.held = false;
    request->work_event.Set();
    return true;
}

bool hold_idle_session(TransferRequest* request) {
    std::shared_ptr<platform::Thread> ending;
    {
        std::lock_guard<std::mutex> guard(request->handover.mutex);
        if (request->handover.idle && !request->handover.ending && request->busy && request->thread_handle &&
            request->thread_handle->Running()) {
            request->handover.held = true;
            return true;
        }
        if (request->handover.ending) ending = request->thread_handle;
    }
    // The ending session still sends its QUIT: not for long, and it needs nothing the caller fills.
    if (ending) ending->WaitEnded();
    return false;
}

void release_idle_session(TransferRequest* request) {
    std::lock_guard<std::mutex> guard(request->handover.mutex);
    request->handover.held = false;
}

namespace {

std::string noop_date_line(const TransferRequest& r) {
    std::string line = "NOOP " + platform::FormatLocalTimeNow("%A, %B %d, %Y %I:%M %p");
    if (!r.status_text.empty()) line += " MSG(" + r.status_text + ")";
    return line;
}

}  // namespace

Engine::Engine(TransferRequest* request) : r_(*request), s_(request) {}
Engine::~Engine() {
    CloseLocalFiles();
}

void Engine::FailConnect(int32_t rc, int32_t reason) {
    r_.return_code = rc;
    r_.reason_code = reason;
    if (s_.data_open) platform::CloseSocket(s_.data_socket);
    // The control socket may exist without a connection: close it here.
    if (!r_.connected && r_.control_socket != platform::kInvalidSocket) {
        platform::CloseSocket(r_.control_socket);
        r_.control_socket = platform::kInvalidSocket;
    }
    end_session(&r_, true, false, platform::kInvalidSocket);
    if (r_.flags & TF_SCHEDULED) g_SchedWake.Set();
}

std::string Engine::MacText() const {
    std::string mac;
    for (uint32_t i = 0; i < host_.hw_address_length && i < sizeof host_.hw_address; ++i)
        mac += platform::strprintf("%02x", host_.hw_address[i]);
    return mac;
}

bool Engine::Connect() {
    const char* p = r_.msgprefix;
    r_.control_socket = platform::NewTcpSocket();
    if (r_.control_socket == platform::kInvalidSocket) {
        s_.ReportSocketError("socket");
        FailConnect(12, kReasonNoSocket);
        return false;
    }
    platform::SetNoDelay(r_.control_socket);
    if (!platform::BindAny(r_.control_socket)) {
        s_.ReportSocketError("bind");
        FailConnect(12, kReasonBind);
        return false;
    }
    proxy_ = engine_host().Proxy();
    const ProxySettings& proxy = proxy_;
    const std::string& host = proxy.type ? proxy.host : r_.server_host;
    in_addr address{};
    if (!platform::ResolveIpv4(host, &address)) {
        s_.Say(unknown_host_text(p, host));
        FailConnect(12, kReasonUnknownHost);
        return false;
    }
    platform::SetNonBlocking(r_.control_socket, true);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr = address;
    target.sin_port = htons(proxy.type ? proxy.port : r_.server_port);
    int rc = ::connect(r_.control_socket, reinterpret_cast<sockaddr*>(&target), sizeof target);
    if (rc != 0 && errno != EINPROGRESS) {
        s_.ReportSocketError("connect");
        FailConnect(12, kReasonConnectWait);
        return false;
    }
    RoundWait wait(kConnectRound, static_cast<int>(kConnectLimit / kConnectRound), &r_.cancel_event);
    while (rc != 0) {
        std::vector<platform::Socket> rd, wr{r_.control_socket};
        const RoundWait::Result waited = wait.Wait(rd, wr);
        if (waited == RoundWait::Result::kCancelled) {
            s_.Say(connect_cancelled_text(p));
            FailConnect(20, kReasonCancelled);
            return false;
        }
        if (waited == RoundWait::Result::kError) {
            s_.Say(select_error_text(p, wait.error(), true));
            FailConnect(12, kReasonConnectWait);
            return false;
        }
        if (waited == RoundWait::Result::kReady) {
            // Writable also when the attempt failed: the socket's own error tells which.
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(r_.control_socket, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                errno = err;
                s_.ReportSocketError("connect");
                FailConnect(12, kReasonConnectWait);
                return false;
            }
            break;
        }
        if (waited == RoundWait::Result::kLimit) {
            s_.Say(connect_timeout_text(p));
            FailConnect(12, kReasonConnectionLost);
            return false;
        }
    }
    if (proxy.type) {
        s_.Report(proxy_connected_text(proxy.type, proxy.host, proxy.port));
        std::string surplus;
        if (proxy_connect(proxy.type, r_.control_socket, r_.server_host, r_.server_port, &r_, &surplus,
                          proxy.userid, proxy.password) != 0) {
            FailConnect(r_.return_code, r_.reason_code);
            return false;
        }
        // The server's greeting may have come in the same segment as the proxy's answer.
        s_.AddReceived(surplus);
    }
    r_.connected = 1;
    return true;
}

uint32_t Engine::Run() {
    r_.msgprefix = "KZMP";
    if (r_.keepalive_secs < 30 || r_.keepalive_secs > 300) r_.keepalive_secs = 60;
    if (platform::SocketStartup() != 0) {
        s_.FormatAndReport("%s10E WSAStartup failed.", r_.msgprefix);
        FailConnect(8, kReasonSocketStartup);
        return static_cast<uint32_t>(r_.return_code);
    }
    get_host_info(&host_);
    if (!Connect()) return static_cast<uint32_t>(r_.return_code);

    s_.func = function_code(r_.function, r_.flags);
    s_.print_replies = (r_.flags & TF_PRINT_REPLIES) != 0;
    trace_from_environment_ = std::getenv("PELLARY_TRACE_STATES") != nullptr;
    trace_states_ = s_.print_replies || trace_from_environment_;
    r_.bytes_transferred = 0;
    s_.function_started = platform::PerformanceCounter();
    EnterState(kConnecting);

    for (;;) {
        if (r_.state == kEnding || r_.state < 0 || r_.state > kLastState) {
            // A session the server closed under us never ends looking successful.
            if (s_.peer_closed && r_.return_code == 0) s_.Fail(false);
            CloseLocalFiles();
            // After an idle time-out the caller may already be filling the request: its flags
            // are no longer the session's.
            const bool timed_out = s_.func == TF_FUNC_TIMEOUT;
            const bool scheduled = timed_out ? r_.handover.scheduled : (r_.flags & TF_SCHEDULED) != 0;
            end_session(&r_, !timed_out, s_.data_open, s_.data_socket);
            s_.data_open = false;
            if (scheduled) g_SchedWake.Set();
            return static_cast<uint32_t>(r_.return_code);
        }
        r_.active = 1;
        const StateEntry& entry = StateRow(r_.state);
        if (entry.waits_for_reply) {
            const ReplyOutcome outcome = s_.TakeReply();
            if (outcome == ReplyOutcome::kFailed) {
                EnterState(kEnding);
                continue;
            }
            if (outcome == ReplyOutcome::kCancelled) {
                EnterState(kSendingAbortCommand);
                continue;
            }
        }
        EnterState(entry.handler ? (this->*entry.handler)() : s_.Unexpected());
    }
}

void Engine::EnterState(SessionState next) {
    if (trace_states_ && next != r_.state) {
        std::printf("state %d (%s) -> %d (%s)\n", r_.state, r_.state < 0 ? "none" : state_name(r_.state),
                    next, state_name(next));
        std::fflush(stdout);
    }
    r_.state = next;
}

SessionState Engine::UserReply() {
    return starts_with(s_.reply, "331")
               ? s_.SendCommandLine("PASS " + r_.password, kSendingPassword, kErrorStateRetry)
               : s_.Unexpected();
}

// The reply to the client command is not examined.
SessionState Engine::ClientReply() {
    return NextStalePair();
}

SessionState Engine::KillReply() {
    // A session the server no longer knows has ended already: what was asked for holds, and the
    // reply (kept in the log file) is nothing to tell the user over the work that follows.
    if (!starts_with(s_.reply, "200") && !starts_with(s_.reply, "501")) s_.Unexpected();
    return NextStalePair();
}

SessionState Engine::SendNoop() {
    return s_.SendCommandLine(noop_date_line(r_), kSentNoopCommand, kErrorStateRetry);
}

SessionState Engine::ErrorState() {
    CloseLocalFiles();
    s_.Report();
    r_.return_code = r_.state == kErrorStateRetry ? 12 : 8;
    return r_.state == kErrorStateWait ? kWaitingForWork : kEnding;
}

SessionState Engine::Greeting() {
    if (!starts_with(s_.reply, "220")) return s_.Unexpected();
    const std::string greeting = line_of(s_.reply);
    const std::string shown = elide_greeting_key(greeting);
    s_.Report(shown);
    r_.session_key_len = 0;

    GreetingFields g = parse_greeting_fields(greeting);
    const bool has_key = g.found && !g.field[4].empty();
    // A key field that is not 64 upper-case hex digits, or a third field without its six
    // digits, would give a key the server does not share: refuse the greeting.
    if (has_key && !greeting_key_fields_valid(g)) return s_.Unexpected(shown, false);
    if (g.found) {
        r_.server_session_id_1 = g.field[0];
        r_.server_session_id_2 = g.field[3];
        greeting_named_session_ = true;
        if (has_key) r_.session_key_len = static_cast<int32_t>(derive_session_key(g, r_.session_key));
    }
    if (!(r_.flags & TF_SCHEDULED)) engine_host().SetGreetingLine(shown);

    const std::string who = r_.enterprise + "/" + r_.userid + "/mac:" + MacText();
    if (r_.session_key_len > 0)
        return s_.SendCommandLine("$+xP:" + r_.password + " " + who, kSendingPassword, kErrorStateRetry);
    return s_.SendCommandLine("USER " + who, kSendingUsername, kErrorStateRetry);
}

SessionState Engine::PasswordReply() {
    const std::string& reply = s_.reply;
    if (starts_with(reply, "230")) {
        for (auto [key, field] : {std::pair{"ent.validto=", r_.enterprise_valid_to},
                                  std::pair{"usr.validto=", r_.user_valid_to}}) {
            size_t at = reply.find(key);
            if (at == std::string::npos) continue;
            std::string date = reply.substr(at + std::strlen(key), 8);
            std::memset(field, 0, 9);
            std::memcpy(field, date.data(), std::min<size_t>(date.size(), 8));
        }
        s_.logged_on = true;
        // Only a session that logged on is one to end later: a refused one never existed for the
        // server, and a KILL of it would only be answered "501 Session not found".
        if (greeting_named_session_ && r_.session_opened_callback)
            r_.session_opened_callback(r_.server_session_id_1, r_.server_session_id_2, &r_);
        return s_.SendCommandLine("CLNT " + r_.client_text + " " + host_.address + " " + MacText(),
                                  kSendingClientName, kErrorStateRetry);
    }
    if (!starts_with(reply, "530")) return s_.Unexpected();

    const std::string line = line_of(reply);
    if (!starts_with(line, "530 Login failed")) {
        s_.Unexpected();
        r_.return_code = 8;
        return kEnding;
    }
    s_.Unexpected(line, true);
    const LoginFailure failure = parse_login_failed(line);
    switch (failure.kind) {
        case LoginFailure::Kind::kUrl:
            // Only a plain host (and port) is kept: the caller may connect to it.
            r_.server_host = failure.value;
            r_.logon_failure = 13;
            r_.reason_code = kReasonConnectionLost;
            break;
        case LoginFailure::Kind::kEnterprise:
            r_.new_enterprise = failure.value;
            r_.logon_failure = 18;
            r_.reason_code = kReasonNewEnterprise;
            break;
        case LoginFailure::Kind::kUser:
            r_.enterprise = failure.value;
            r_.logon_failure = 19;
            r_.reason_code = kReasonOtherEnterprise;
            break;
        case LoginFailure::Kind::kOther:
            break;
    }
    r_.return_code = 8;
    return kEnding;
}

SessionState Engine::NextStalePair() {
    if (s_.peer_closed) {
        s_.Fail(false);
        return kEnding;
    }
    if (!r_.stale_sessions) return kSendNoopState;
    std::string& text = *r_.stale_sessions;
    text.erase(0,
               text.find_first_not_of(' ') == std::string::npos ? text.size() : text.find_first_not_of(' '));
    if (text.empty()) return kSendNoopState;
    size_t first_blank = text.find(' ');
    size_t second_blank =
        first_blank == std::string::npos ? std::string::npos : text.find(' ', first_blank + 1);
    std::string pair = text.substr(0, second_blank);
    if (pair == r_.server_session_id_1 + " " + r_.server_session_id_2) return kSendNoopState;
    text.erase(0, second_blank == std::string::npos ? std::string::npos : second_blank + 1);
    return s_.SendCommandLine("KILL " + pair, kSentKillState, kEnding);
}

SessionState Engine::NoopReply() {
    return NoopAnswered(s_.reply, false);
}

SessionState Engine::BypassNoop() {
    return NoopAnswered("200 Bypass\r\n", true);
}

SessionState Engine::NoopAnswered(const std::string& reply, bool bypass) {
    if (!starts_with(reply, "200")) {
        s_.Unexpected();
        r_.return_code = 12;
        r_.reason_code = kReasonConnectionLost;
        return kEnding;
    }
    if (!bypass) {
        std::string server = line_of(reply);
        server = server.size() > 6 ? server.substr(6) : std::string();
        s_.Report("Local: " + platform::FormatLocalTimeNow("%A, %B %d, %Y %I:%M %p") + " Server: " + server);
        r_.status_text.clear();
    }
    return BeginFunction();
}

SessionState Engine::BeginFunction() {
    // A function's outcome is its own: what the logon steps before it reported stays reported,
    // but does not make the function look failed.
    r_.return_code = 0;
    r_.reason_code = 0;
    r_.stored = false;
    t_ = std::make_unique<Transfer>();
    s_.ResetCollectors();
    switch (s_.func) {
        case TF_FUNC_LOGON:
        case TF_FUNC_MSG:
            return kWaitingForWork;
        case TF_FUNC_QUIT:
        case TF_FUNC_TIMEOUT:
            return kQuitState;
        case 0:
            s_.Keep(invalid_function_text(r_.msgprefix, r_.function));
            return kErrorState;
        case TF_FUNC_PUT:
            return BeginStore();
        case TF_FUNC_GET:
            return BeginRetrieve();
        case TF_FUNC_PRINT:
            MakeReader();
            return kSendSiteState;
        default:
            // Folders, listings, print, commands, deletes, renames and catalogue data all begin
            // with the site command.
            return kSendSiteState;
    }
}

SessionState Engine::WaitForWork() {
    const int64_t now = platform::PerformanceCounter();
    const int64_t process = now - s_.function_started;
    log_transfer_line(platform::strprintf(
        "%s01I func: %s wait: %lld process: %lld socket: %lld file: %lld csock: %d dsock: %d\n", r_.msgprefix,
        r_.function.c_str(), static_cast<long long>(idle_ticks_), static_cast<long long>(process),
        static_cast<long long>(s_.socket_ticks), static_cast<long long>(s_.file_ticks), s_.control_receives,
        s_.data_receives));
    s_.socket_ticks = s_.file_ticks = 0;
    s_.control_receives = s_.data_receives = 0;
    if (s_.peer_closed) {
        // The server has gone: nothing can be handed over to this session any more. Telling the
        // caller the function is done here would let it hand over the next one to a session that
        // is ending; the end of the session tells it instead, once busy is clear.
        if (r_.return_code == 0) s_.Fail(false);
        return kEnding;
    }
    // Decided before the caller is told, since it may refill the request once told.
    const bool stop_after_work = (r_.flags & TF_STOP_AFTER_WORK) != 0;
    const bool scheduled = (r_.flags & TF_SCHEDULED) != 0;

    if (!stop_after_work) {
        r_.flags |= TF_IDLE;
        // Idle before anyone is told: a caller told at once may hand over at once.
        std::lock_guard<std::mutex> guard(r_.handover.mutex);
        r_.handover.idle = true;
        r_.handover.held = r_.handover.hold_first;
        r_.handover.hold_first = false;
        r_.handover.ending = false;
        r_.handover.scheduled = scheduled;
    }
    platform::PostMessage(r_.notify_hwnd, WM_TRANSFER_WORK_DONE, 0, 0);
    r_.done_event.Set();

    if (stop_after_work) {
        r_.status_text = "Work Complete";
        r_.function = "quit";
        s_.func = TF_FUNC_QUIT;
        return kQuitState;
    }
    if (scheduled) g_SchedWake.Set();

    const int64_t wait_start = platform::PerformanceCounter();
    const auto idle_time = platform::Scaled(std::chrono::milliseconds(engine_host().IdleTimeMs()));
    for (;;) {
        const bool woken = r_.work_event.Wait(idle_time);
        std::lock_guard<std::mutex> guard(r_.handover.mutex);
        // Work handed over before the time-out was decided is taken, late or not.
        if (woken || r_.work_event.Wait(std::chrono::milliseconds(0))) {
            r_.handover.idle = r_.handover.held = false;
            break;
        }
        if (r_.handover.held) continue;
        r_.handover.idle = false;
        r_.handover.ending = true;
        idle_ticks_ = platform::PerformanceCounter() - wait_start;
        // The request is the caller's from here on: the session ends on what it holds itself.
        s_.func = TF_FUNC_TIMEOUT;
        return kQuitState;
    }
    const int64_t waited = platform::PerformanceCounter() - wait_start;
    idle_ticks_ = waited;
    s_.function_started = platform::PerformanceCounter();
    r_.flags &= ~TF_IDLE;
    // Seconds as the session's clock counts them (tests shorten every named wait alike).
    const int64_t nominal_ms = waited / (platform::PerformanceFrequency() / 1000) *
                               static_cast<int64_t>(platform::TestTimeDivisor());
    if (nominal_ms / 1000 >= r_.keepalive_secs) s_.keepalive_owed = true;
    if (r_.cancel_event.Wait(std::chrono::milliseconds(0))) {
        s_.Say(transfer_cancelled_text(r_.msgprefix));
        r_.status_text = "Transfer cancelled by user";
        r_.return_code = 20;
        r_.reason_code = kReasonCancelled;
        r_.function = "quit";
    }
    s_.print_replies = (r_.flags & TF_PRINT_REPLIES) != 0;
    trace_states_ = s_.print_replies || trace_from_environment_;
    s_.func = function_code(r_.function, r_.flags);
    if (s_.func == 0) {
        s_.Keep(invalid_function_text(r_.msgprefix, r_.function));
        return kErrorState;
    }
    if (s_.func == TF_FUNC_TIMEOUT || s_.func == TF_FUNC_QUIT) return kQuitState;
    r_.bytes_transferred = 0;
    if (platform::PeerGone(r_.control_socket)) {
        // The server went away while the session waited (it was stopped, or restarted and knows
        // the session no more). Nothing of the work has been sent: the session ends without a
        // word to the user, as a lost connection does, so that the caller's one restart carries
        // the work over a new logon.
        log_transfer_line("Session " + r_.server_session_id_1 + " " + r_.server_session_id_2 +
                          " found closed by the server before " + r_.function);
        // For a caller that does not start again, the lines say what happened; one that does
        // clears them.
        s_.Keep(connection_lost_text(r_.msgprefix, 0, "recv"));
        s_.Report();
        r_.return_code = 12;
        r_.reason_code = kReasonConnectionLost;
        return kEnding;
    }
    if (s_.keepalive_owed || s_.func == TF_FUNC_MSG) {
        s_.keepalive_owed = false;
        const SessionState next = s_.SendCommandLine(noop_date_line(r_), kSentNoopCommand, kEnding);
        if (next == kEnding) {
            r_.return_code = 12;
            r_.reason_code = kReasonConnectionLost;
        }
        return next;
    }
    return kBypassNoopState;
}

SessionState Engine::Quit() {
    std::string line = "QUIT ";
    if (s_.func != TF_FUNC_TIMEOUT && !r_.status_text.empty()) {
        line += "MSG(" + r_.status_text + ")";
        r_.status_text.clear();
    }
    s_.SendCommandLine(line, kEnding, kEnding);
    if (r_.connected) {
        platform::CloseSocket(r_.control_socket);
        r_.control_socket = platform::kInvalidSocket;
        r_.connected = 0;
    }
    if (s_.func != TF_FUNC_TIMEOUT && r_.session_closed_callback)
        r_.session_closed_callback(r_.server_session_id_1, r_.server_session_id_2, &r_);
    return kEnding;
}

SessionState Engine::Abort() {
    std::string line = r_.reason_code == 6 ? std::string("ABOR  at user request")
                                           : platform::strprintf("ABOR reasoncode=%d lastsocketerror=%d",
                                                                 r_.reason_code, s_.last_socket_error);
    s_.data_in_read_set = s_.data_in_write_set = false;
    CloseLocalFiles();
    const SessionState next = s_.SendCommandLine(line, kSentAbortCommand, kEnding);
    if (next == kEnding && s_.data_open) {
        platform::CloseSocket(s_.data_socket);
        s_.data_open = false;
    }
    return next;
}

SessionState Engine::AbortReply() {
    if (s_.peer_closed) {
        s_.Fail(false);
        return kEnding;
    }
    if (starts_with(s_.reply, "426") && s_.reply.find("ransfer aborted") != std::string::npos) {
        if (s_.data_open) {
            platform::CloseSocket(s_.data_socket);
            s_.data_open = false;
        }
        return kWaitingForWork;
    }
    return kSentAbortCommand;
}

uint32_t transfer_engine_thread(TransferRequest* request) {
    engine::Engine engine(request);
    return engine.Run();
}

}  // namespace engine
