// The steps every function that talks to the server shares: the site and type commands, the
// passive data connection, keep-alives while data flows, and the completion of a transfer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>

#include "engine/archivedstream.h"
#include "engine/controlframe.h"
#include "engine/engine.h"
#include "engine/filewritequeue.h"
#include "engine/proxy.h"
#include "engine/round_wait.h"
#include "engine/writerpipeline.h"
#include "platform/text.h"
#include "platform/timing.h"

namespace engine {

namespace {

double seconds_since(std::time_t start) {
    std::time_t now = std::time(nullptr);
    // When no whole second has passed, 1.0 is used, so the rates in ReportRate never divide by
    // zero.
    return now <= start ? 1.0 : static_cast<double>(now - start);
}

}  // namespace

std::string quoted_name(const std::string& name) {
    std::string out;
    sql_quote_append(out, name);
    return out;
}

std::string type_line(int32_t binary) {
    // Any nonzero value selects binary; the returned text is also what last_type_ caches.
    return binary ? "TYPE I" : "TYPE A";
}

bool any_prefix(const std::string& reply, std::initializer_list<const char*> prefixes) {
    // An empty prefix list gives false.
    for (const char* p : prefixes)
        if (starts_with(reply, p)) return true;
    return false;
}

Transfer::Transfer() = default;
Transfer::~Transfer() = default;

bool Engine::KeepAliveDue() const {
    // Elapsed counter ticks divided by ticks per millisecond gives milliseconds, which are then
    // multiplied by platform::TestTimeDivisor(); example: frequency 1,000,000 and 30,000,000 ticks
    // gives 30,000 ms, due when keepalive_secs is 30 or less.
    const int64_t nominal_ms = (platform::PerformanceCounter() - t_->last_activity) /
                               (platform::PerformanceFrequency() / 1000) *
                               static_cast<int64_t>(platform::TestTimeDivisor());
    return nominal_ms >= int64_t{r_.keepalive_secs} * 1000;
}

// Sends the mid-transfer keep-alive and pauses the data until it is answered.
SessionState Engine::SendDataKeepAlive(SessionState next) {
    // The state to resume is saved here, and KeepAliveReply returns to it.
    t_->keepalive_from = current();
    t_->keepalive_pending = true;
    // Taking the data socket out of both poll sets pauses the transfer until the reply.
    s_.data_in_read_set = s_.data_in_write_set = false;
    // Restarting the activity time keeps KeepAliveDue from firing again while this keep-alive is
    // outstanding.
    t_->last_activity = platform::PerformanceCounter();
    return s_.SendCommandLine(
        platform::strprintf("NOOP KEEPALIVE %lld", static_cast<long long>(t_->data_bytes)), next,
        kErrorStateRetry);
}

void Engine::CloseData() {
    // The socket is closed only when marked open, while the fields are reset every time, so a
    // second call does nothing harmful.
    if (s_.data_open) platform::CloseSocket(s_.data_socket);
    s_.data_open = false;
    s_.data_socket = platform::kInvalidSocket;
    s_.data_in_read_set = s_.data_in_write_set = false;
}

void Engine::DropLocalFile() {
    if (!t_) return;
    // The queue is released before the file is closed, and the file at write_path is then removed;
    // clearing write_path keeps a second call from unlinking again.
    t_->file_queue.reset();
    if (t_->local) std::fclose(t_->local);
    t_->local = nullptr;
    if (!t_->write_path.empty()) ::unlink(t_->write_path.c_str());
    t_->write_path.clear();
}

void Engine::CloseLocalFiles() {
    if (!t_) return;
    // A retrieval that has not completed never leaves its partial contents behind.
    if (s_.func == TF_FUNC_GET || t_->verifying) DropLocalFile();
    t_->file_queue.reset();
    if (t_->local) std::fclose(t_->local);
    t_->local = nullptr;
    // The staging copy is only closed, never removed.
    if (t_->stol_copy) std::fclose(t_->stol_copy);
    t_->stol_copy = nullptr;
}

void Engine::ReportRate(int64_t sent, int64_t read, bool with_data) {
    const double secs = seconds_since(t_->start_time);
    // The rate uses sent bytes unless sent is 0; example: sent 0, read 5000 over 2 seconds reports
    // 2500 bytes/sec.
    const int64_t moved = sent ? sent : read;
    if (with_data)
        s_.FormatAndReport("%s06I %lld bytes sent, %lld bytes read in %.2f secs %.2f bytes/sec (%lld,%.2f).",
                           r_.msgprefix, static_cast<long long>(sent), static_cast<long long>(read), secs,
                           static_cast<double>(moved) / secs, static_cast<long long>(t_->data_bytes),
                           static_cast<double>(t_->data_bytes) / secs);
    else
        s_.FormatAndReport("%s06I %lld bytes sent, 0 bytes read in %.2f secs %.2f bytes/sec.", r_.msgprefix,
                           static_cast<long long>(sent), secs, static_cast<double>(sent) / secs);
}

SessionState Engine::SendSite() {
    const bool store = s_.func == TF_FUNC_PUT;
    const bool local_storage = store && (r_.flags & TF_LOCAL_STORAGE);
    // Values between double quotes travel unescaped: a quotation mark would end them early.
    for (const std::string* v : {&r_.class_, &r_.area}) {
        // The check covers both class_ and area before any text is built, so nothing is sent with
        // a bad value.
        if (v->find('"') != std::string::npos) {
            s_.Keep(not_sent_text(r_.msgprefix, "SITE",
                                  "a quoted value holds a quotation mark: " + printable(*v)));
            r_.reason_code = kReasonUnsafeValue;
            return kErrorStateWait;
        }
    }
    std::string line = "SITE ";
    // class and area go out only when they differ from the values last sent, so the server keeps
    // earlier settings.
    const bool new_class = !r_.class_.empty() && r_.class_ != last_class_;
    const bool new_area = !r_.area.empty() && r_.area != last_area_;
    if (new_class) line += "class=\"" + r_.class_ + "\" ";
    if (new_area) line += "area=\"" + r_.area + "\" ";
    line += r_.option_text;
    if ((r_.flags & TF_REPLACE) || replace_once_) {
        line += " replace";
        // The one-time replace request is consumed whether or not the send below succeeds.
        replace_once_ = false;
    }
    if (r_.flags & TF_SHOW_SRET) line += " showsret";
    if (r_.flags & TF_SHOW_DIRINFO) line += " showdirinfo";
    if (send_version_option_) {
        line += version_option_;
        send_version_option_ = false;
    }
    bool stol = false;
    // Ordinary stores add CKXF; local-storage stores instead report the staging copy's size.
    if (store && !local_storage) line += " CKXF";
    if (local_storage) {
        struct stat st {};
        const std::string copy = r_.staging_folder + kStolTemp;
        if (::stat(copy.c_str(), &st) != 0) {
            s_.Format("%s01E stat failed for %s Reason: %s", r_.msgprefix, copy.c_str(),
                      std::strerror(errno));
            r_.reason_code = kReasonStolSize;
            return kErrorStateWait;
        }
        line += platform::strprintf(" STOLVAL=%lld", static_cast<long long>(st.st_size));
        // STOL is added only when the session's last TYPE already matches the one this transfer
        // needs, because this SITE line is sent before TYPE.
        if (last_type_ == type_line(r_.binary)) {
            if (r_.server_name.find('"') != std::string::npos) {
                s_.Keep(not_sent_text(r_.msgprefix, "STOL",
                                      "the name holds a quotation mark: " + printable(r_.server_name)));
                r_.reason_code = kReasonUnsafeValue;
                return kErrorStateWait;
            }
            line += " cmd STOL \"" + r_.server_name + "\"";
            stol = true;
        }
    }
    // With no option text, flags or changes, only "SITE " remains and the command is skipped
    // entirely.
    if (line == "SITE ") return kSendingTypeState;
    SessionState next =
        s_.SendCommandLine(line, stol ? kSentStolCommand : kSendingSiteCommand, kErrorStateRetry);
    // The remembered class and area change only when the line went out, so a failed send repeats
    // them next time.
    if (next == kSendingSiteCommand || next == kSentStolCommand) {
        if (new_class) last_class_ = r_.class_;
        if (new_area) last_area_ = r_.area;
    }
    return next;
}

SessionState Engine::SiteReply() {
    // A 500 reply is accepted only when flags equals TF_REMOTE_LISTING exactly, not merely when it
    // includes that bit.
    if (starts_with(s_.reply, "200") || (starts_with(s_.reply, "500") && r_.flags == TF_REMOTE_LISTING))
        return kSendingTypeState;
    return s_.Unexpected();
}

SessionState Engine::SendType() {
    switch (s_.func) {
        case TF_FUNC_PUT:
        case TF_FUNC_GET:
        case TF_FUNC_LIST:
        case TF_FUNC_PRINT:
        case TF_FUNC_PUT_FOLDER: {
            const std::string type = type_line(r_.binary);
            // The TYPE command is skipped when the session is already in that mode; last_type_ is
            // updated only after a successful send.
            if (type == last_type_) return kBypassTypeState;
            SessionState next = s_.SendCommandLine(type, kSendingTypeCommand, kErrorStateRetry);
            if (next == kSendingTypeCommand) last_type_ = type;
            return next;
        }
        default:
            return kBypassTypeState;
    }
}

SessionState Engine::TypeReply() {
    return TypeAnswered(s_.reply);
}

SessionState Engine::BypassType() {
    // A made-up 200 reply sends a skipped TYPE through the same dispatch as a real answer.
    return TypeAnswered("200 Bypass\r\n");
}

SessionState Engine::TypeAnswered(const std::string& reply) {
    if (!starts_with(reply, "200")) return s_.Unexpected();
    switch (s_.func) {
        case TF_FUNC_PUT:
            // Local-storage stores go on to STOL; other stores fall through to PASV like
            // retrievals.
            if (r_.flags & TF_LOCAL_STORAGE) return kSendingStolCommand;
            [[fallthrough]];
        case TF_FUNC_GET:
        case TF_FUNC_LIST:
        case TF_FUNC_PRINT:
            return s_.SendCommandLine("PASV", kSendingPassiveCommand, kErrorStateRetry, false);
        case TF_FUNC_QUIT:
            return s_.SendCommandLine("QUIT", kEnding, kEnding);
        case TF_FUNC_DEL:
            return s_.SendCommandLine("DELE " + quoted_name(r_.server_name), kSentDeleteCommand,
                                      kErrorStateRetry);
        case TF_FUNC_CMD:
            return s_.SendCommandLine(r_.server_name, kSentCommand, kErrorStateRetry);
        case TF_FUNC_PUT_FOLDER:
            return s_.SendCommandLine("MKD " + quoted_name(r_.server_name), kSentMkdState, kErrorStateRetry);
        case TF_FUNC_CAT: {
            // A negative catalog_length counts as 0, and a length beyond the data is cut to the
            // data's size; example: length 10 over "AB\0CD..." yields "AB" after the NUL cut
            // below.
            size_t n =
                std::min<size_t>(static_cast<size_t>(std::max(r_.catalog_length, 0)), r_.catalog_data.size());
            std::string data = r_.catalog_data.substr(0, n);
            // The line is measured up to its first zero byte.
            data = data.substr(0, data.find('\0'));
            return s_.SendCommandLine("CATALOG " + data, kSentCatalogState, kErrorStateRetry);
        }
        case TF_FUNC_REN:
            // The rename source comes from local_path, not server_name.
            return s_.SendCommandLine("RNFR " + quoted_name(r_.local_path), kSentRenameFromState,
                                      kErrorStateRetry);
        default:
            s_.Format("%s01E Unexpected function code %d in SENT_TYPE_STATE.", r_.msgprefix, s_.func);
            r_.reason_code = kReasonNoCommandAfterType;
            return kErrorStateWait;
    }
}

bool Engine::OpenDataConnection(const std::string& host, uint16_t port) {
    platform::Socket s = platform::NewTcpSocket();
    if (s == platform::kInvalidSocket) {
        s_.ReportSocketError("socket");
        return false;
    }
    platform::SetNoDelay(s);
    // Both socket buffers are set to 512 KiB.
    platform::SetBufferSizes(s, 524'288);
    if (!platform::BindAny(s)) {
        s_.ReportSocketError("bind");
        platform::CloseSocket(s);
        return false;
    }
    in_addr address{};
    if (!platform::ResolveIpv4(host, &address)) {
        // A name that does not resolve is reported as EHOSTUNREACH through the same connect error
        // path.
        errno = EHOSTUNREACH;
        s_.ReportSocketError("connect");
        platform::CloseSocket(s);
        return false;
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr = address;
    target.sin_port = htons(port);
    // Up to ten attempts in a row; each waits in the engine's rounds so that a peer that never
    // answers cannot hold the session for ever, and the cancel event is heard.
    bool connected = false;
    for (int attempt = 0; attempt < 10 && !connected; ++attempt) {
        // Each attempt switches to non-blocking so the wait below can watch the connect complete.
        platform::SetNonBlocking(s, true);
        int rc = ::connect(s, reinterpret_cast<sockaddr*>(&target), sizeof target);
        if (rc == 0) {
            connected = true;
            break;
        }
        // A connect error other than EINPROGRESS goes straight to the next attempt with the same
        // socket.
        if (errno != EINPROGRESS) continue;
        RoundWait wait(kSelectRound, kReplyRounds, &r_.cancel_event);
        // Waiting repeats while the wait returns kEmpty; kReady ends it with the socket's
        // SO_ERROR, and kError or kCancelled set attempt to 10 so no further attempt runs.
        for (RoundWait::Result waited = RoundWait::Result::kEmpty; waited == RoundWait::Result::kEmpty;) {
            std::vector<platform::Socket> rd, wr{s};
            waited = wait.Wait(rd, wr);
            if (waited == RoundWait::Result::kReady) {
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
                errno = err;
                connected = err == 0;
            } else if (waited == RoundWait::Result::kError || waited == RoundWait::Result::kCancelled) {
                attempt = 10;
            }
        }
        // No new socket is made after the final attempt, since none would be used.
        if (!connected && attempt < 9) {
            // A failed non-blocking connect leaves the socket unusable: start again with a new one.
            platform::CloseSocket(s);
            s = platform::NewTcpSocket();
            if (s == platform::kInvalidSocket) break;
            platform::SetNoDelay(s);
            platform::SetBufferSizes(s, 524'288);
            platform::BindAny(s);
        }
    }
    if (!connected) {
        s_.ReportSocketError("connect");
        platform::CloseSocket(s);
        return false;
    }
    // The data socket stays non-blocking for the transfer loops.
    platform::SetNonBlocking(s, true);
    s_.data_socket = s;
    s_.data_open = true;
    return true;
}

SessionState Engine::PassiveReply() {
    if (!starts_with(s_.reply, "227")) return s_.Unexpected();
    std::string address;
    uint16_t port = 0;
    if (!parse_pasv_reply(line_of(s_.reply), &address, &port)) return s_.Unexpected();

    const ProxySettings& proxy = proxy_;
    if (proxy.type == 0) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        ::getpeername(r_.control_socket, reinterpret_cast<sockaddr*>(&peer), &len);
        const std::string first = std::to_string(ntohl(peer.sin_addr.s_addr) >> 24);
        if (address.compare(0, address.find('.'), first) != 0) {
            // A data connection elsewhere than the server we talk to is refused.
            s_.Report("Bad address in PASV response " + address);
            // bad_pasv counts across retries of this transfer; the tenth refusal ends in an error
            // instead of another PASV.
            if (++t_->bad_pasv >= 10) {
                s_.Format("Too many bad PASV responses");
                r_.reason_code = kReasonUnexpectedReply;
                return kErrorState;
            }
            return s_.SendCommandLine("PASV", kSendingPassiveCommand, kErrorStateRetry, false);
        }
    }
    // Through a proxy the socket goes to the proxy, which is then asked to reach the address and
    // port from the reply.
    const std::string target = proxy.type ? proxy.host : address;
    const uint16_t target_port = proxy.type ? proxy.port : port;
    if (!OpenDataConnection(target, target_port)) return kErrorStateRetry;
    if (proxy.type) {
        s_.Report(proxy_data_connection_text(proxy.host, proxy.port));
        // Nothing follows the proxy's answer on a data connection: the server sends data only
        // after the transfer command, which is not sent yet.
        std::string surplus;
        if (proxy_connect(proxy.type, s_.data_socket, address, port, &r_, &surplus, proxy.userid,
                          proxy.password) != 0) {
            // A proxy that refuses leaves no usable data path, so the connection is closed and the
            // session ends.
            CloseData();
            return kEnding;
        }
    }
    // The rate in ReportRate is measured from here, before the transfer command is sent.
    t_->start_time = std::time(nullptr);
    return SendTransferCommand();
}

SessionState Engine::SendTransferCommand() {
    switch (s_.func) {
        case TF_FUNC_PUT:
            return s_.SendCommandLine("STOR " + quoted_name(r_.server_name), kSendingStorCommand,
                                      kErrorStateRetry);
        case TF_FUNC_GET:
        case TF_FUNC_PRINT:
            return s_.SendCommandLine("RETR " + quoted_name(r_.server_name), kSendingRetrCommand,
                                      kErrorStateRetry);
        default: {
            // DLST wins over FLST, and FLST over plain LIST, when several flags are set.
            const char* verb = (r_.flags & TF_LIST_DLST)   ? "DLST "
                               : (r_.flags & TF_LIST_FLST) ? "FLST "
                                                           : "LIST ";
            std::string line = verb + quoted_name(r_.server_name);
            if (r_.flags & TF_LIST_SRET) line += ",SRET=P";
            return s_.SendCommandLine(line, kSendingListCommand, kErrorStateRetry);
        }
    }
}

SessionState Engine::KeepAliveReply() {
    if (!starts_with(s_.reply, "200")) return s_.Unexpected();
    t_->keepalive_pending = false;
    t_->last_activity = platform::PerformanceCounter();
    // Polling resumes only for the direction of the saved state: write for sending, read for
    // retrievals and listings.
    if (t_->keepalive_from == kSendingData) s_.data_in_write_set = true;
    if (t_->keepalive_from == kRetrievingData || t_->keepalive_from == kRetrievingListing)
        s_.data_in_read_set = true;
    return t_->keepalive_from;
}

// Completion of a store, a retrieval or a listing (state 9).
SessionState Engine::Completion() {
    const std::string& reply = s_.reply;
    if (t_->pending_error) {
        // The stream failed its own checks at its end; whatever the server answered for the
        // transfer has now been taken, so the session stays in step, and the stream's failure is
        // what the user is told.
        CloseLocalFiles();
        if (!t_->pending_reported) s_.Report();
        r_.return_code = 8;
        return kWaitingForWork;
    }
    // Any completion reply other than 250 or 226 fails the transfer with return code 8.
    if (!starts_with(reply, "250") && !starts_with(reply, "226")) {
        CloseLocalFiles();
        s_.Unexpected();
        r_.return_code = 8;
        return kWaitingForWork;
    }
    if (s_.func == TF_FUNC_LIST) {
        // Listings are not counted or rate-reported.
        r_.return_code = 0;
        r_.reason_code = 0;
        return kWaitingForWork;
    }
    const bool store = s_.func == TF_FUNC_PUT;
    const int64_t contents =
        store ? static_cast<int64_t>(t_->writer->writer().content_bytes()) : t_->contents_bytes;
    ReportRate(store ? contents : 0, store ? 0 : contents, true);
    r_.return_code = 0;
    r_.reason_code = 0;
    const std::string line = line_of(reply);
    const std::optional<long long> counted = completion_byte_count(line);
    // The server's count is checked only on a 250 line that carries one; it is compared with the
    // bytes that crossed the data connection.
    if (starts_with(line, "250") && counted) {
        if (*counted != t_->data_bytes) {
            s_.FormatAndReport("%s40E Transfer error, missing data, %lld bytes received, %lld bytes sent.\n",
                               r_.msgprefix, *counted, static_cast<long long>(t_->data_bytes));
            r_.return_code = 12;
            r_.reason_code = kReasonByteCount;
            t_->count_differs = true;
            if (!store) CloseLocalFiles();  // contents that may be short are not put in place
            // Even on a count mismatch, CKXF is still sent, and CheckXferReply then handles the
            // 550 that count_differs expects.
            return kSendCheckXferCommand;
        }
    }
    if (store) return kSendCheckXferCommand;
    // Retrievals with a matching or missing count go straight to FinishRetrieve without CKXF.
    return FinishRetrieve();
}

SessionState Engine::SendCheckXfer() {
    // The command carries this side's data byte count for the server to compare.
    return s_.SendCommandLine(platform::strprintf("CKXF %lld", static_cast<long long>(t_->data_bytes)),
                              kSentCheckXferCommand, kErrorStateRetry);
}

SessionState Engine::CheckXferReply() {
    if (starts_with(s_.reply, "200")) {
        // The server holds what it counted: the file is stored, whatever a verification finds.
        if (s_.func == TF_FUNC_PUT && r_.return_code == 0) r_.stored = true;
        if (s_.func == TF_FUNC_PUT && (r_.flags & TF_VERIFY) && r_.return_code == 0) return kVerifying;
        return kWaitingForWork;
    }
    if (starts_with(s_.reply, "550") && t_->count_differs)
        return (r_.flags & TF_SCHEDULED) ? kEnding : kWaitingForWork;
    s_.Unexpected();
    // Any other reply ends the session with return code 8.
    r_.return_code = 8;
    return kEnding;
}

}  // namespace engine
