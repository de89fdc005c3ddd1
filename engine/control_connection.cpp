// The control connection of a session: sending command lines, taking replies, frames, the
// error reports every state uses, and the state names.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "engine/controlframe.h"
#include "engine/engine.h"
#include "engine/enginehost.h"
#include "engine/messages.h"
#include "engine/reasons.h"
#include "engine/replies.h"
#include "engine/round_wait.h"
#include "engine/session.h"
#include "engine/sessionkey.h"
#include "platform/text.h"
#include "platform/timing.h"

namespace engine {

namespace {

bool is_data_sending_state(int32_t s) {
    return s == kSendingData || s == kShortBlockState;
}

}  // namespace

std::string printable(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '.';
    return out;
}

std::string elide_greeting_key(const std::string& greeting) {
    GreetingFields g = parse_greeting_fields(greeting);
    if (g.count < 5 || g.field[4].empty()) return greeting;
    // The key field is replaced where it was read, whatever else the line holds.
    std::string out = greeting;
    out.replace(g.offset[4], g.field[4].size(), "********");
    return out;
}

Session::Session(TransferRequest* request) : req_(request) {}

void Session::Format(const char* format, ...) {
    // Every numbered format starts with %s for the prefix.
    va_list args;
    va_start(args, format);
    message_ = platform::vstrprintf(format, args);
    va_end(args);
}

void Session::Report() {
    Report(message_);
}

void Session::Report(const std::string& text) {
    if (req_->message_callback) req_->message_callback(text, req_->callback_data);
}

void Session::Say(const std::string& text) {
    message_ = text;
    Report();
}

void Session::FormatAndReport(const char* format, ...) {
    va_list args;
    va_start(args, format);
    message_ = platform::vstrprintf(format, args);
    va_end(args);
    Report();
}

int Session::ReportSocketError(const char* operation) {
    int error = platform::LastSocketError();
    last_socket_error = error;
    if (req_->message_callback) {
        Say(socket_error_text(req_->msgprefix ? req_->msgprefix : "", error, operation));
    }
    return error;
}

int Session::ReportControlError(const char* operation) {
    const int error = ReportSocketError(operation);
    // The server went away under the session: said so in its own line, which the failure report
    // tells apart from a socket that never connected.
    if (is_connection_lost_error(error) && req_->message_callback)
        Say(connection_lost_text(req_->msgprefix ? req_->msgprefix : "", error, operation));
    return error;
}

SessionState Session::Unexpected(bool plain) {
    return Unexpected(reply, plain);
}

SessionState Session::Unexpected(const std::string& text, bool plain) {
    std::string cut = text.substr(0, text.find("\r\n"));
    if (cut.size() > 127) cut.resize(127);
    if (plain)
        message_ = cut;
    else
        Format("%s07E Unexpected Reply while in %s state: %s", req_->msgprefix, state_name(req_->state),
               cut.c_str());
    Report();
    req_->return_code = 8;
    req_->reason_code = kReasonUnexpectedReply;
    return kEnding;
}

SessionState Session::Fail(bool cancelled) {
    req_->return_code = cancelled ? 20 : 12;
    req_->reason_code = cancelled ? kReasonCancelled : kReasonConnectionLost;
    return kEnding;
}

SessionState Session::SendCommandLine(const std::string& line, SessionState success, SessionState failure,
                                      bool encipher) {
    TransferRequest& r = *req_;
    const bool keepalive = starts_with(line, "NOOP KEEPALIVE ");
    const bool catalog = starts_with(line, "CATALOG ");
    // A value with a line break or NUL would smuggle a second command onto the connection. The
    // catalogue operand is binary and travels whole, so only NUL is refused there.
    size_t bad = catalog ? line.find('\0') : line.find_first_of(std::string("\r\n\0", 3));
    if (bad != std::string::npos) {
        // Name the command by its verb only: what follows may be a password.
        std::string verb = line.substr(0, std::min(line.find(' '), line.find(':')));
        if (verb.size() > 16) verb.resize(16);
        message_ = not_sent_text(r.msgprefix, printable(verb), "a value holds a line break or NUL character");
        r.return_code = 8;
        r.reason_code = kReasonUnsafeValue;
        return logged_on ? kErrorStateWait : kErrorState;
    }
    if (!keepalive && !catalog) log_transfer_line(mask_for_log(line, r.password));

    std::string bytes = keepalive ? line : line + "\r\n";
    if (r.session_key_len > 0 && encipher)
        bytes = make_frame(bytes, kFrameRc4, r.session_key, r.session_key_len);

    size_t off = 0;
    RoundWait wait(kSelectRound, kSendRounds, nullptr);
    while (off < bytes.size()) {
        std::vector<platform::Socket> rd, wr{r.control_socket};
        const RoundWait::Result waited = wait.Wait(rd, wr, &socket_ticks);
        if (waited == RoundWait::Result::kError) {
            ReportSocketError("select");
            Say(select_error_text(r.msgprefix, wait.error(), false));
            return failure;
        }
        if (waited == RoundWait::Result::kEmpty) continue;
        if (waited == RoundWait::Result::kLimit) {
            FormatAndReport("%s04E Timeout occurred during send in state %s", r.msgprefix,
                            state_name(r.state));
            if (is_data_sending_state(r.state)) Say(bytes_transferred_text(r.msgprefix, r.bytes_transferred));
            return failure;
        }
        long sent = platform::SendSome(r.control_socket, bytes.data() + off, bytes.size() - off);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            ReportControlError("send");
            return failure;
        }
        off += static_cast<size_t>(sent);
    }
    return success;
}

void Session::SendRawNoWait(const std::string& bytes) {
    (void)platform::SendSome(req_->control_socket, bytes.data(), bytes.size());
}

void Session::LogReply(const std::string& text) {
    std::string line = text.substr(0, text.find("\r\n"));
    if (req_->state == kConnecting) line = elide_greeting_key(line);
    log_transfer_line(line);
}

// Moves the next unit that can be decoded from the raw bytes (one frame, one clear line, or all
// bytes of a session without a key) into the text; false when a frame is malformed (the session
// then fails as on a receive error). *progress tells whether anything was taken.
bool Session::DecodeFront(bool* progress) {
    TransferRequest& r = *req_;
    *progress = false;
    if (raw_.empty()) return true;
    if (r.session_key_len <= 0) {
        text_ += raw_;
        raw_.clear();
        *progress = true;
        return true;
    }
    if (static_cast<uint8_t>(raw_[0]) != kFrameMarker) {
        // A clear line inside a framed session: up to its CR LF.
        size_t end = raw_.find("\r\n");
        if (end == std::string::npos) return true;
        text_.append(raw_, 0, end + 2);
        raw_.erase(0, end + 2);
        *progress = true;
        return true;
    }
    if (raw_.size() <= kFrameHead) return true;
    uint32_t len = frame_payload_length(raw_.data());
    if (len == 0 || (len & 0x80000000u) || len > kReplyBufferSize - kFrameHead) return false;
    if (raw_.size() < len + kFrameHead) return true;
    auto type = static_cast<uint8_t>(raw_[1]);
    *progress = true;
    if (type != kFrameClear && type != kFrameRc4) {
        // A frame of an unknown type decodes to nothing: the state sees an empty reply.
        raw_.erase(0, len + kFrameHead);
        unknown_frame_ = true;
        return true;
    }
    std::string frame = raw_.substr(0, len + kFrameHead);
    frame.push_back('\0');
    size_t n = decode_frame(frame.data(), r.session_key, r.session_key_len);
    text_.append(frame.data(), n);
    raw_.erase(0, len + kFrameHead);
    return true;
}

Session::Buffered Session::TakeBufferedReply() {
    reply.clear();
    // Replies are taken in the order they came, one decoded unit at a time, so the outcome never
    // depends on how the bytes were cut into receives.
    for (;;) {
        size_t end = text_.find("\r\n");
        if (end != std::string::npos) {
            reply = text_.substr(0, end + 2);
            text_.erase(0, end + 2);
            return Buffered::kReply;
        }
        bool progress = false;
        if (!DecodeFront(&progress)) return Buffered::kBroken;
        if (unknown_frame_) {
            unknown_frame_ = false;
            return Buffered::kEmpty;
        }
        if (progress) continue;
        if (raw_.size() + text_.size() >= kReplyBufferSize) {
            // A reply that fills the whole buffer without ending is taken as a lost connection.
            peer_closed = true;
            return Buffered::kEmpty;
        }
        return Buffered::kNone;
    }
}

ReplyOutcome Session::TakeReply() {
    TransferRequest& r = *req_;
    reply.clear();
    RoundWait wait(kSelectRound, kReplyRounds, &r.cancel_event);
    int last_select = 0;
    for (;;) {
        const Buffered buffered = TakeBufferedReply();
        if (buffered == Buffered::kBroken) {
            errno = EPROTO;
            ReportSocketError("recv");
            Fail(false);
            return ReplyOutcome::kFailed;
        }
        if (buffered == Buffered::kEmpty) return ReplyOutcome::kReply;
        if (buffered == Buffered::kReply) break;

        std::vector<platform::Socket> rd{r.control_socket}, wr;
        if (data_open && data_in_read_set) rd.push_back(data_socket);
        if (data_open && data_in_write_set) wr.push_back(data_socket);
        const RoundWait::Result waited = wait.Wait(rd, wr, &socket_ticks);
        last_select = wait.ready();
        switch (waited) {
            case RoundWait::Result::kError:
                ReportSocketError("select");
                Say(select_error_text(r.msgprefix, wait.error(), false));
                if (is_data_sending_state(r.state))
                    Say(bytes_transferred_text(r.msgprefix, r.bytes_transferred));
                Fail(false);
                return ReplyOutcome::kFailed;
            case RoundWait::Result::kCancelled:
                Say(transfer_cancelled_text(r.msgprefix));
                r.return_code = 20;
                r.reason_code = kReasonCancelled;
                // Only a running data transfer is aborted on the wire; anything else ends here.
                if (wait.ready() == 0 || !data_open) {
                    Fail(true);
                    return ReplyOutcome::kFailed;
                }
                return ReplyOutcome::kCancelled;
            case RoundWait::Result::kEmpty:
                continue;
            case RoundWait::Result::kLimit: {
                FormatAndReport("%s04E Timeout occurred in state %s", r.msgprefix, state_name(r.state));
                if (is_data_sending_state(r.state))
                    Say(bytes_transferred_text(r.msgprefix, r.bytes_transferred));
                std::string notice = "NOOP TIMEOUT " + platform::FormatLocalTimeNow("%I:%M:%S :") +
                                     printable(text_ + raw_) + "\r\n";
                log_transfer_line(notice.substr(0, notice.size() - 2));
                SendRawNoWait(notice);
                Fail(false);
                return ReplyOutcome::kFailed;
            }
            case RoundWait::Result::kReady:
                break;
        }
        wait.Restart();
        bool control_ready = false;
        for (platform::Socket s : rd)
            if (s == r.control_socket) control_ready = true;
        if (!control_ready) return ReplyOutcome::kDataReady;

        char buf[16384];
        size_t room = kReplyBufferSize - raw_.size() - text_.size();
        long got = platform::RecvSome(r.control_socket, buf, std::min(room, sizeof buf));
        ++control_receives;
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            ReportControlError("recv");
            Fail(false);
            return ReplyOutcome::kFailed;
        }
        if (got == 0) {
            if (!peer_closed) Say(connection_lost_text(r.msgprefix, 0, "recv"));
            peer_closed = true;
            return ReplyOutcome::kReply;  // empty: the state takes it as unexpected
        }
        raw_.append(buf, static_cast<size_t>(got));
    }

    if (print_replies) {
        // The greeting's key field is never shown, printed or logged.
        const std::string shown = r.state == kConnecting ? elide_greeting_key(reply) : reply;
        std::printf("rc=%d,%s\n", last_select, shown.c_str());
    }
    LogReply(reply);
    if (starts_with(reply, "421")) {
        Report(reply.substr(0, reply.find("\r\n")));
        Fail(false);
        return ReplyOutcome::kFailed;
    }
    return ReplyOutcome::kReply;
}

int Session::CollectReplyLines(const std::string& text) {
    std::string all = reply_remainder_ ? *reply_remainder_ + text : text;
    reply_remainder_.reset();
    size_t start = 0;
    for (;;) {
        size_t end = all.find("\r\n", start);
        if (end == std::string::npos) break;
        std::string line = all.substr(start, end - start);
        const bool last = starts_with(line, "250 ");
        req_->listing_lines.push_back(std::move(line));
        if (last) return 0;
        start = end + 2;
    }
    if (start < all.size()) reply_remainder_ = all.substr(start);
    return 4;
}

void Session::CollectListingLines(const char* data, size_t length) {
    std::string all = listing_remainder_ ? *listing_remainder_ : std::string();
    listing_remainder_.reset();
    all.append(data, length);
    size_t start = 0;
    while (start < all.size()) {
        size_t cr = all.find('\r', start);
        if (cr == std::string::npos || cr + 1 == all.size()) {
            listing_remainder_ = all.substr(start);
            return;
        }
        req_->listing_lines.push_back(all.substr(start, cr - start));
        start = cr + 1;
        if (all[start] == '\n') ++start;
    }
}

void Session::FlushListing() {
    if (listing_remainder_ && !listing_remainder_->empty()) {
        std::string line = *listing_remainder_;
        if (line.back() == '\r') line.pop_back();
        req_->listing_lines.push_back(line);
    }
    listing_remainder_.reset();
}

void Session::ResetCollectors() {
    reply_remainder_.reset();
    listing_remainder_.reset();
}

}  // namespace engine
