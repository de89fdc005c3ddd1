// The engine thread: one session with the archive server per request, from the connection and
// logon through one function after another to the end of the session.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "engine/engine.h"
#include "engine/enginehost.h"
#include "engine/helpers.h"
#include "engine/proxy.h"
#include "engine/session.h"
#include "engine/sessionkey.h"
#include "platform/text.h"
#include "platform/timing.h"

// Runs one session with the archive server on its own thread and reports its progress to a host
// object. start_transfer_thread resets the request's events, marks it busy and starts
// transfer_engine_thread, which builds an Engine and calls Run. Run connects, directly or through
// a proxy, and then loops: it takes the server's reply unless the current state needs none, and
// Dispatch hands it to the handler for r_.state, whose return value becomes the next state. Logon
// goes from the greeting through USER/PASS (or one keyed line), CLNT, KILL for stale session pairs
// and a NOOP; after that BeginFunction starts the requested function, and WaitForWork holds the
// session between functions until it gets work, times out or is cancelled. Every exit passes
// through end_session, which clears busy and sets done_event; g_SchedWake, an auto-reset event, is
// set whenever a scheduled request finishes its work or ends.
platform::Event g_SchedWake{platform::Event::Reset::Auto};

namespace {

// The host the engine reports to when the application has not registered itself.
std::atomic<EngineHost*> g_host{nullptr};

}  // namespace

// Callers never get null: with no registered host, a function-local QuietEngineHost, built on
// first use, stands in.
EngineHost& engine_host() {
    static QuietEngineHost quiet;
    EngineHost* h = g_host.load();
    return h ? *h : quiet;
}

// The pointer is stored atomically and not owned. Storing nullptr returns later calls to the quiet
// host.
void set_engine_host(EngineHost* host) {
    g_host.store(host);
}

// Every field is zero-padded to its width, so month 3 prints as 03 and the year always takes four
// digits.
std::string EngineHost::FormatDateTime(int year, int month, int day, int hour, int minute, int second) {
    return platform::strprintf("%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
}

void log_transfer_line(const std::string& text) {
    engine_host().WriteLogFile(text);
}

// Splits the text at CRLF and sends each piece to the log file, then to the scheduled item's log
// or, failing that, to the message lines with a local "hh:mm AM " prefix. A null data pointer
// still logs. "A\r\nB" gives "A" and "B". "A\r\n" gives only "A", because the empty tail is
// dropped. "A\r\n\r\nB" logs an empty middle piece.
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

// A scheduled item keeps its own session ids. Any other request, including a null one, registers
// with the host-wide list.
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

// The data socket is closed first. The control socket is closed only if the request is marked
// connected, and it is reset so that no later close reaches it. done_event is set last, so a
// waiter woken by it already sees state -1 and busy cleared.
void end_session(TransferRequest* request, bool post, bool data_socket_open, platform::Socket data_socket) {
    if (data_socket_open) platform::CloseSocket(data_socket);
    if (request->connected) {
        platform::CloseSocket(request->control_socket);
        request->control_socket = platform::kInvalidSocket;
        request->connected = 0;
    }
    // Pairs with the SocketStartup call made in Run.
    platform::SocketCleanup();
    if (post)
        platform::PostMessage(request->notify_hwnd, WM_TRANSFER_THREAD_ENDED, platform::CurrentThreadId(), 0);
    request->state = -1;
    request->busy = 0;
    request->done_event.Set();
}

void start_transfer_thread(TransferRequest* request) {
    // A session that is still ending keeps the record until its thread has returned.
    if (request->thread_handle && request->thread_handle->Running()) request->thread_handle->WaitEnded();
    // Events left set by an earlier session would otherwise wake or cancel the new thread at once.
    request->work_event.Reset();
    request->done_event.Reset();
    request->cancel_event.Reset();
    // The thread is created suspended, so thread_handle and busy are in place before its body
    // runs.
    auto thread = platform::Thread::CreateSuspended([request] { return transfer_engine_thread(request); },
                                                    platform::ThreadPriority::Highest);
    request->thread_handle = thread;
    // Busy is set before the thread runs, so a session that fails at once still leaves it clear.
    request->busy = 1;
    thread->Resume();
    request->thread_id = thread->Id();
}

// Returns false when no session thread could take the work: not busy, no thread, or the thread has
// ended. Otherwise setting work_event wakes the wait in WaitForWork.
bool hand_over_work(TransferRequest* request) {
    if (!request->busy || !request->thread_handle || !request->thread_handle->Running()) return false;
    request->work_event.Set();
    return true;
}

namespace engine {

// Gives the first line without its CRLF; a reply with no CRLF comes back whole. "220 Ready\r\nx"
// gives "220 Ready".
std::string line_of(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}

namespace {

// The pending status text rides along as MSG(...), and NoopReply clears it only after a 200 reply.
std::string noop_date_line(const TransferRequest& r) {
    std::string line = "NOOP " + platform::FormatLocalTimeNow("%A, %B %d, %Y %I:%M %p");
    if (!r.status_text.empty()) line += " MSG(" + r.status_text + ")";
    return line;
}

// A host name or dotted address, with an optional port: what a redirect may name.
bool well_formed_host(const std::string& text) {
    std::string host = text;
    // The port is taken after the last colon, so an address with several colons fails the host
    // character check. "h:8080" passes. "h:0", "h:" and "h:123456" fail.
    size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        std::string port = text.substr(colon + 1);
        if (port.empty() || port.size() > 5) return false;
        for (char c : port)
            if (c < '0' || c > '9') return false;
        long p = std::strtol(port.c_str(), nullptr, 10);
        if (p < 1 || p > 65535) return false;
        host = text.substr(0, colon);
    }
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-') return false;
    for (char c : host)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-'))
            return false;
    // Rejects "a..b". A single trailing dot is still accepted.
    return host.find("..") == std::string::npos;
}

// The text between the quotation mark at `at` and the last quotation mark of the line.
bool quoted_value(const std::string& line, size_t at, std::string* value) {
    // The last quotation mark on the line closes the value, so inner quotes are kept. With only
    // the opening quote, last equals at and the line is refused.
    if (line.size() <= at || line[at] != '"') return false;
    size_t last = line.rfind('"');
    if (last == std::string::npos || last <= at) return false;
    *value = line.substr(at + 1, last - at - 1);
    return true;
}

}  // namespace

// r_ is a reference to the caller's request, so every field written here is what the caller reads
// after done_event.
Engine::Engine(TransferRequest* request) : r_(*request), s_(request) {}
Engine::~Engine() {
    // Local files are closed even when Run returned from a failure path.
    CloseLocalFiles();
}

// Used for failures before or during the connection. It records the codes, closes what end_session
// would not close, posts the thread-ended message and wakes the scheduler for scheduled requests.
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
    // Bounded by both the reported length and the array size. Bytes 0x00 0x1a give "001a"; a zero
    // length gives an empty string.
    for (uint32_t i = 0; i < host_.hw_address_length && i < sizeof host_.hw_address; ++i)
        mac += platform::strprintf("%02x", host_.hw_address[i]);
    return mac;
}

// Each failure returns code 12 with a reason that tells the step: 2 socket, 3 bind, 4 resolve, 5
// connect or select, 9 timeout. A cancel returns 20 with reason 6.
bool Engine::Connect() {
    const char* p = r_.msgprefix;
    r_.control_socket = platform::NewTcpSocket();
    if (r_.control_socket == platform::kInvalidSocket) {
        s_.ReportSocketError("socket");
        FailConnect(12, 2);
        return false;
    }
    platform::SetNoDelay(r_.control_socket);
    if (!platform::BindAny(r_.control_socket)) {
        s_.ReportSocketError("bind");
        FailConnect(12, 3);
        return false;
    }
    const ProxySettings proxy = engine_host().Proxy();
    // With a proxy, the TCP connection goes to the proxy. The server's name is passed to
    // proxy_connect later.
    const std::string& host = proxy.type ? proxy.host : r_.server_host;
    in_addr address{};
    if (!platform::ResolveIpv4(host, &address)) {
        s_.FormatAndReport("%s02E Unknown host %s.", p, host.c_str());
        FailConnect(12, 4);
        return false;
    }
    // Non-blocking, so connect returns at once and the wait below can notice cancels. A zero rc
    // means the connection was immediate, and the loop is skipped.
    platform::SetNonBlocking(r_.control_socket, true);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr = address;
    target.sin_port = htons(proxy.type ? proxy.port : r_.server_port);
    int rc = ::connect(r_.control_socket, reinterpret_cast<sockaddr*>(&target), sizeof target);
    if (rc != 0 && errno != EINPROGRESS) {
        s_.ReportSocketError("connect");
        FailConnect(12, 5);
        return false;
    }
    // waited counts whole rounds rather than clock time. The limit is hit after limit/round rounds
    // in which select reported nothing, rounded up.
    const auto round = platform::Scaled(kConnectRound);
    const auto limit = platform::Scaled(kConnectLimit);
    auto waited = std::chrono::milliseconds(0);
    while (rc != 0) {
        std::vector<platform::Socket> rd, wr{r_.control_socket};
        int n = platform::SelectWait(rd, wr, round);
        // Checked after every select, so a cancel wins even over a connection that completed in
        // the same round.
        if (r_.cancel_event.Wait(std::chrono::milliseconds(0))) {
            s_.FormatAndReport("%s99E Connect Cancelled", p);
            FailConnect(20, 6);
            return false;
        }
        if (n < 0) {
            int err = platform::LastSocketError();
            s_.FormatAndReport("%s03E Select error (%d) %s", p, err, std::strerror(err));
            FailConnect(12, 5);
            return false;
        }
        if (n > 0) {
            // Writable also when the attempt failed: the socket's own error tells which.
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(r_.control_socket, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                errno = err;
                s_.ReportSocketError("connect");
                FailConnect(12, 5);
                return false;
            }
            break;
        }
        // Reached only when select returned 0, so time spent in other outcomes is never added.
        waited += round;
        if (waited >= limit) {
            s_.FormatAndReport("%s04E Timeout occurred during connect to server", p);
            FailConnect(12, 9);
            return false;
        }
    }
    // proxy_connect gets &r_ and leaves its own return and reason codes there, which FailConnect
    // then keeps.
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
    // Set only after any proxy handshake. kConnecting makes Run wait for the server's 220
    // greeting.
    r_.connected = 1;
    r_.state = kConnecting;
    return true;
}

uint32_t Engine::Run() {
    r_.msgprefix = "KZMP";
    // Out-of-range values fall back to 60 seconds: 10 becomes 60, while 30 and 300 are kept.
    if (r_.keepalive_secs < 30 || r_.keepalive_secs > 300) r_.keepalive_secs = 60;
    if (platform::SocketStartup() != 0) {
        s_.FormatAndReport("%s10E WSAStartup failed.", r_.msgprefix);
        FailConnect(8, 1);
        return static_cast<uint32_t>(r_.return_code);
    }
    get_host_info(&host_);
    if (!Connect()) return static_cast<uint32_t>(r_.return_code);

    // Computed once for the first function. WaitForWork recomputes it for each later one.
    s_.func = function_code(r_.function, r_.flags);
    s_.print_replies = (r_.flags & TF_PRINT_REPLIES) != 0;
    r_.bytes_transferred = 0;
    s_.function_started = platform::PerformanceCounter();

    for (;;) {
        // State -1, set by end_session, or any value outside the table also ends the loop.
        if (r_.state == kEnding || r_.state < 0 || r_.state > kLastState) {
            // A session the server closed under us never ends looking successful.
            if (s_.peer_closed && r_.return_code == 0) s_.Fail(false);
            CloseLocalFiles();
            // A session that ends by idle timeout posts no thread-ended message.
            end_session(&r_, s_.func != TF_FUNC_TIMEOUT, s_.data_open, s_.data_socket);
            s_.data_open = false;
            if (r_.flags & TF_SCHEDULED) g_SchedWake.Set();
            return static_cast<uint32_t>(r_.return_code);
        }
        r_.active = 1;
        if (!state_needs_no_reply(r_.state)) {
            ReplyOutcome outcome = s_.TakeReply();
            // When the reply fails or is cancelled, Dispatch is skipped and the loop goes back to
            // the check above with whatever state r_ then holds.
            if (outcome == ReplyOutcome::kFailed || outcome == ReplyOutcome::kCancelled) continue;
        }
        Dispatch();
    }
}

void Engine::Dispatch() {
    // Any handler that does not set next ends the session.
    int32_t next = kEnding;
    switch (r_.state) {
        case kConnecting:
            next = Greeting();
            break;
        case kSendingUsername:
            // Only 331 moves on to PASS. If the send fails, the state becomes kErrorStateRetry.
            next = starts_with(s_.reply, "331")
                       ? s_.SendCommandLine("PASS " + r_.password, kSendingPassword, kErrorStateRetry)
                       : s_.Unexpected();
            break;
        case kSendingPassword:
            next = PasswordReply();
            break;
        case kSendingClientName:
            next = NextStalePair();
            break;  // the reply is not examined
        case kSentKillState:
            // A refused KILL is reported, but the remaining stale pairs are still processed.
            if (!starts_with(s_.reply, "200")) s_.Unexpected();
            next = NextStalePair();
            break;
        case kSendNoopState:
            next = s_.SendCommandLine(noop_date_line(r_), kSentNoopCommand, kErrorStateRetry);
            break;
        case kSentNoopCommand:
            next = NoopReply(false);
            break;
        case kBypassNoopState:
            next = NoopReply(true);
            break;
        case kWaitingForWork:
            next = WaitForWork();
            break;
        case kQuitState:
            next = Quit();
            break;
        case kSendingAbortCommand:
            next = Abort();
            break;
        case kSentAbortCommand:
            next = AbortReply();
            break;
        case kErrorState:
        case kErrorStateWait:
        case kErrorStateRetry:
            CloseLocalFiles();
            s_.Report();
            // Retry states give code 12, the others 8. Only kErrorStateWait keeps the session for
            // more work.
            r_.return_code = r_.state == kErrorStateRetry ? 12 : 8;
            next = r_.state == kErrorStateWait ? kWaitingForWork : kEnding;
            break;
        // Site, type and the passive data connection.
        case kSendSiteState:
            next = SendSite();
            break;
        case kSendingSiteCommand:
            next = SiteReply();
            break;
        case kSendingTypeState:
            next = SendType();
            break;
        case kBypassTypeState:
            // A made-up 200 reply lets TypeReply go on as if the server had accepted a TYPE that
            // was never sent.
            next = TypeReply("200 Bypass\r\n");
            break;
        case kSendingTypeCommand:
            next = TypeReply(s_.reply);
            break;
        case kSendingPassiveCommand:
            next = PassiveReply();
            break;
        // Storing.
        case kSendingStorCommand:
            next = StoreReply();
            break;
        case kSendingData:
            next = SendData();
            break;
        case kShortBlockState:
            next = ShortBlock();
            break;
        case kNoopSentState:
            next = KeepAliveReply();
            break;
        case kCompletingTransfer:
            next = Completion();
            break;
        case kSendCheckXferCommand:
            next = SendCheckXfer();
            break;
        case kSentCheckXferCommand:
            next = CheckXferReply();
            break;
        case kVerifying:
            next = BeginVerify();
            break;
        case kSentMkdState:
            next = FolderReply();
            break;
        case kPreparingLocalFile:
            next = PrepareLocalCopy();
            break;
        case kCreatingLocalFile:
            next = WriteLocalCopy();
            break;
        case kSendingStolCommand:
            next = SendStol();
            break;
        case kSentStolCommand:
            next = StolReply();
            break;
        // Retrieving and listing.
        case kSendingRetrCommand:
            next = RetrieveReply();
            break;
        case kRetrievingData:
            next = ReceiveData();
            break;
        case kReadDataState:
            next = ReadLocalCopy();
            break;
        case kReadCompleteState:
            next = ReadComplete();
            break;
        case kSendingListCommand:
            next = ListReply();
            break;
        case kRetrievingListing:
            next = ReceiveListing();
            break;
        case kSentAltrSretState:
            next = AltrReply();
            break;
        // Commands.
        case kSentCommand:
            next = CommandReply();
            break;
        case kMoreCommandOutput:
            next = MoreCommandOutput();
            break;
        case kSentDeleteCommand:
            next = DeleteReply();
            break;
        case kSentRenameFromState:
            next = RenameFromReply();
            break;
        case kSentRenameToState:
            next = RenameToReply();
            break;
        case kSentCatalogState:
            next = CatalogReply();
            break;
        default:
            next = s_.Unexpected();
            break;
    }
    r_.state = next;
}

int32_t Engine::Greeting() {
    // Anything but 220 is refused before any field is read.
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
    // Ids come from fields 0 and 3, and the open callback sees them before any key is derived.
    if (g.found) {
        r_.server_session_id_1 = g.field[0];
        r_.server_session_id_2 = g.field[3];
        if (r_.session_opened_callback)
            r_.session_opened_callback(r_.server_session_id_1, r_.server_session_id_2, &r_);
        if (has_key) r_.session_key_len = static_cast<int32_t>(derive_session_key(g, r_.session_key));
    }
    // Scheduled requests do not update the host's greeting line.
    if (!(r_.flags & TF_SCHEDULED)) engine_host().SetGreetingLine(shown);

    // Enterprise E, user U and MAC bytes 00 1a give "E/U/mac:001a".
    const std::string who = r_.enterprise + "/" + r_.userid + "/mac:" + MacText();
    // With a session key, the password and identity go in one line, and the state jumps straight
    // to kSendingPassword with no USER/331 step.
    if (r_.session_key_len > 0)
        return s_.SendCommandLine("$+xP:" + r_.password + " " + who, kSendingPassword, kErrorStateRetry);
    return s_.SendCommandLine("USER " + who, kSendingUsername, kErrorStateRetry);
}

int32_t Engine::PasswordReply() {
    const std::string& reply = s_.reply;
    if (starts_with(reply, "230")) {
        // Each field gets up to the 8 characters after its key, followed by zeros. memset writes 9
        // bytes, so each field must hold at least 9.
        for (auto [key, field] : {std::pair{"ent.validto=", r_.enterprise_valid_to},
                                  std::pair{"usr.validto=", r_.user_valid_to}}) {
            size_t at = reply.find(key);
            if (at == std::string::npos) continue;
            std::string date = reply.substr(at + std::strlen(key), 8);
            std::memset(field, 0, 9);
            std::memcpy(field, date.data(), std::min<size_t>(date.size(), 8));
        }
        s_.logged_on = true;
        return s_.SendCommandLine("CLNT " + r_.client_text + " " + host_.address + " " + MacText(),
                                  kSendingClientName, kErrorStateRetry);
    }
    // Any reply other than 230 or 530 goes to Unexpected, which picks the next state.
    if (!starts_with(reply, "530")) return s_.Unexpected();

    const std::string line = line_of(reply);
    // A 530 that is not a login failure ends the session with code 8 and no logon_failure set.
    if (!starts_with(line, "530 Login failed")) {
        s_.Unexpected();
        r_.return_code = 8;
        return kEnding;
    }
    s_.Unexpected(line, true);
    std::string value;
    if (starts_with(line, "530 Login failed url:")) {
        // Only a plain host (and port) is kept: the caller may connect to it.
        std::string host = line.substr(21);
        if (well_formed_host(host)) {
            r_.server_host = host;
            r_.logon_failure = 13;
            r_.reason_code = 9;
        }
    } else if (starts_with(line, "530 Login failed enterprise:") && quoted_value(line, 28, &value)) {
        r_.new_enterprise = value;
        r_.logon_failure = 18;
        r_.reason_code = 32;
    } else if (starts_with(line, "530 Login failed user:") && quoted_value(line, 22, &value)) {
        r_.enterprise = value;
        r_.logon_failure = 19;
        r_.reason_code = 33;
    }
    r_.return_code = 8;
    return kEnding;
}

// stale_sessions holds space-separated id pairs. One pair is removed and killed per call, and the
// 200 reply to KILL returns here through kSentKillState. With "  X Y P Q" and own pair "P Q", KILL
// X Y is sent and "P Q" is left. The next call finds the session's own pair and moves on to the
// NOOP without removing it, so any pairs after it are never killed.
int32_t Engine::NextStalePair() {
    if (s_.peer_closed) {
        s_.Fail(false);
        return kEnding;
    }
    if (!r_.stale_sessions) return kSendNoopState;
    std::string& text = *r_.stale_sessions;
    // Trims leading blanks; a string of blanks only is emptied.
    text.erase(0,
               text.find_first_not_of(' ') == std::string::npos ? text.size() : text.find_first_not_of(' '));
    if (text.empty()) return kSendNoopState;
    size_t first_blank = text.find(' ');
    size_t second_blank =
        first_blank == std::string::npos ? std::string::npos : text.find(' ', first_blank + 1);
    std::string pair = text.substr(0, second_blank);
    if (pair == r_.server_session_id_1 + " " + r_.server_session_id_2) return kSendNoopState;
    text.erase(0, second_blank == std::string::npos ? std::string::npos : second_blank + 1);
    // If the send fails the session ends, not the error state.
    return s_.SendCommandLine("KILL " + pair, kSentKillState, kEnding);
}

int32_t Engine::NoopReply(bool bypass) {
    const std::string reply = bypass ? std::string("200 Bypass\r\n") : s_.reply;
    // A NOOP refused during logon or before a function ends the session with code 12 and reason 9.
    if (!starts_with(reply, "200")) {
        s_.Unexpected();
        r_.return_code = 12;
        r_.reason_code = 9;
        return kEnding;
    }
    if (!bypass) {
        std::string server = line_of(reply);
        // Drops the first six characters of the line to get the server's time. A line of six
        // characters or fewer gives an empty value.
        server = server.size() > 6 ? server.substr(6) : std::string();
        s_.Report("Local: " + platform::FormatLocalTimeNow("%A, %B %d, %Y %I:%M %p") + " Server: " + server);
        r_.status_text.clear();
    }
    return BeginFunction();
}

int32_t Engine::BeginFunction() {
    // A function's outcome is its own: what the logon steps before it reported stays reported,
    // but does not make the function look failed.
    r_.return_code = 0;
    r_.reason_code = 0;
    // Each function gets a fresh Transfer, so nothing from the previous function carries over.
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
            s_.Format("%s11E Invalid function %s", r_.msgprefix, printable(r_.function).c_str());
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

int32_t Engine::WaitForWork() {
    const int64_t now = platform::PerformanceCounter();
    const int64_t process = now - s_.function_started;
    // Logs the idle, process, socket and file ticks, plus receive counts, for the function just
    // ended. The counters are then zeroed for the next one.
    log_transfer_line(platform::strprintf(
        "%s01I func: %s wait: %lld process: %lld socket: %lld file: %lld csock: %d dsock: %d\n", r_.msgprefix,
        r_.function.c_str(), static_cast<long long>(idle_ticks_), static_cast<long long>(process),
        static_cast<long long>(s_.socket_ticks), static_cast<long long>(s_.file_ticks), s_.control_receives,
        s_.data_receives));
    s_.socket_ticks = s_.file_ticks = 0;
    s_.control_receives = s_.data_receives = 0;
    // Decided before the caller is told, since it may refill the request once told.
    const bool stop_after_work = (r_.flags & TF_STOP_AFTER_WORK) != 0;
    const bool scheduled = (r_.flags & TF_SCHEDULED) != 0;

    // TF_IDLE is set only when this session will really wait for more work.
    if (!stop_after_work && !s_.peer_closed) r_.flags |= TF_IDLE;
    platform::PostMessage(r_.notify_hwnd, WM_TRANSFER_WORK_DONE, 0, 0);
    r_.done_event.Set();

    if (stop_after_work) {
        r_.status_text = "Work Complete";
        r_.function = "quit";
        s_.func = TF_FUNC_QUIT;
        return kQuitState;
    }
    if (s_.peer_closed) {
        // The server has gone: nothing can be handed over to this session any more.
        r_.flags &= ~TF_IDLE;
        r_.return_code = r_.return_code ? r_.return_code : 12;
        return kEnding;
    }
    if (scheduled) g_SchedWake.Set();

    const int64_t wait_start = platform::PerformanceCounter();
    // On timeout the function becomes "timeout" and TF_IDLE stays set. Being woken clears TF_IDLE.
    const bool woken =
        r_.work_event.Wait(platform::Scaled(std::chrono::milliseconds(engine_host().IdleTimeMs())));
    const int64_t waited = platform::PerformanceCounter() - wait_start;
    idle_ticks_ = waited;
    s_.function_started = platform::PerformanceCounter();
    if (!woken) {
        r_.function = "timeout";
    } else {
        r_.flags &= ~TF_IDLE;
    }
    // Seconds as the session's clock counts them (tests shorten every named wait alike).
    const int64_t nominal_ms = waited / (platform::PerformanceFrequency() / 1000) *
                               static_cast<int64_t>(platform::TestTimeDivisor());
    if (nominal_ms / 1000 >= r_.keepalive_secs) s_.keepalive_owed = true;
    // A cancel overrides any work handed over, turning it into a quit with code 20 and reason 6.
    if (r_.cancel_event.Wait(std::chrono::milliseconds(0))) {
        s_.FormatAndReport("%s99E Transfer Cancelled", r_.msgprefix);
        r_.status_text = "Transfer cancelled by user";
        r_.return_code = 20;
        r_.reason_code = 6;
        r_.function = "quit";
    }
    s_.print_replies = (r_.flags & TF_PRINT_REPLIES) != 0;
    s_.func = function_code(r_.function, r_.flags);
    if (s_.func == 0) {
        s_.Format("%s11E Invalid function %s", r_.msgprefix, printable(r_.function).c_str());
        return kErrorState;
    }
    if (s_.func == TF_FUNC_TIMEOUT || s_.func == TF_FUNC_QUIT) return kQuitState;
    r_.bytes_transferred = 0;
    // A NOOP goes out when the keepalive is owed or the function is MSG. Otherwise
    // kBypassNoopState goes to BeginFunction with no round trip.
    if (s_.keepalive_owed || s_.func == TF_FUNC_MSG) {
        s_.keepalive_owed = false;
        int32_t next = s_.SendCommandLine(noop_date_line(r_), kSentNoopCommand, kEnding);
        if (next == kEnding) {
            r_.return_code = 12;
            r_.reason_code = 9;
        }
        return next;
    }
    return kBypassNoopState;
}

int32_t Engine::Quit() {
    std::string line = "QUIT ";
    if (!r_.status_text.empty()) {
        line += "MSG(" + r_.status_text + ")";
        r_.status_text.clear();
    }
    // The send's result is ignored: the session ends either way.
    s_.SendCommandLine(line, kEnding, kEnding);
    // Marking the socket unconnected stops end_session from closing it a second time.
    if (r_.connected) {
        platform::CloseSocket(r_.control_socket);
        r_.control_socket = platform::kInvalidSocket;
        r_.connected = 0;
    }
    // Closing by idle timeout does not tell the close callback.
    if (s_.func != TF_FUNC_TIMEOUT && r_.session_closed_callback)
        r_.session_closed_callback(r_.server_session_id_1, r_.server_session_id_2, &r_);
    return kEnding;
}

int32_t Engine::Abort() {
    // Reason 6 is the cancel path. Any other abort carries its reason code and the last socket
    // error.
    std::string line = r_.reason_code == 6 ? std::string("ABOR  at user request")
                                           : platform::strprintf("ABOR reasoncode=%d lastsocketerror=%d",
                                                                 r_.reason_code, s_.last_socket_error);
    // The data socket is dropped from the select sets before the abort, so no more data is moved.
    s_.data_in_read_set = s_.data_in_write_set = false;
    CloseLocalFiles();
    int32_t next = s_.SendCommandLine(line, kSentAbortCommand, kEnding);
    // If the abort cannot be sent, the data socket is closed here, since no 426 will arrive to
    // close it.
    if (next == kEnding && s_.data_open) {
        platform::CloseSocket(s_.data_socket);
        s_.data_open = false;
    }
    return next;
}

int32_t Engine::AbortReply() {
    if (s_.peer_closed) {
        s_.Fail(false);
        return kEnding;
    }
    // The search leaves out the first letter, so both "Transfer" and "transfer" match.
    if (starts_with(s_.reply, "426") && s_.reply.find("ransfer aborted") != std::string::npos) {
        if (s_.data_open) {
            platform::CloseSocket(s_.data_socket);
            s_.data_open = false;
        }
        return kWaitingForWork;
    }
    // Any other reply keeps the state, so Run takes the next reply and brings it back here.
    return kSentAbortCommand;
}

}  // namespace engine

// The Engine lives only for this call, so its destructor closes local files once Run returns.
uint32_t transfer_engine_thread(TransferRequest* request) {
    engine::Engine engine(request);
    return engine.Run();
}
