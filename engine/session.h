#pragma once
// The state of one engine session, owned by its engine thread. Nothing here is shared between
// sessions: each thread has its own buffers, sockets and collector remainders.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/helpers.h"  // mask_for_log, which the session's logging uses
#include "engine/session_states.h"
#include "engine/transferrequest.h"
#include "platform/net.h"

namespace engine {

// The named waits of the engine; tests shorten them through platform::SetTestTimeDivisor.
inline constexpr std::chrono::milliseconds kSelectRound{10'000};
inline constexpr std::chrono::milliseconds kConnectRound{5'000};
inline constexpr std::chrono::milliseconds kConnectLimit{60'000};
inline constexpr int kReplyRounds = 18;  // 180 seconds of 10-second rounds
inline constexpr int kSendRounds = 18;
inline constexpr size_t kReplyBufferSize = 65'535;

// What taking a reply produced.
enum class ReplyOutcome {
    kReply,      // a whole reply line is in Session::reply (possibly empty: the server closed)
    kDataReady,  // only the data socket was ready; the reply is empty
    kFailed,     // the session failed (time-out, lost connection, 421, cancel): it ends
    kCancelled,  // cancel while data moved: the transfer is aborted
};

class Session {
  public:
    explicit Session(TransferRequest* request);

    TransferRequest& req() { return *req_; }
    int32_t func = 0;  // the current function code

    // The message buffer: formats a numbered message ("%s" at the start takes the prefix) and
    // keeps it as the last formatted text for the error states.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Reports the last formatted message, or a given text, through the message callback.
    void Report();
    void Report(const std::string& text);
    void FormatAndReport(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Keeps a text as the last message and reports it.
    void Say(const std::string& text);
    // Keeps a text as the last message, for an error state to report.
    void Keep(const std::string& text) { message_ = text; }
    const std::string& last_message() const { return message_; }

    // Sends one command line (without its CR LF; it is added here), framed when a session key
    // exists and `encipher` is set. Returns `success` or `failure` (or the state that refuses a
    // line holding a line break or NUL).
    SessionState SendCommandLine(const std::string& line, SessionState success, SessionState failure,
                                 bool encipher = true);
    // Sends raw bytes on the control connection, with no wait (the last-notice NOOP TIMEOUT).
    void SendRawNoWait(const std::string& bytes);

    // Takes one complete reply into `reply`, waiting for the server as long as the rounds allow.
    ReplyOutcome TakeReply();
    // Takes a reply from what has already been received, without waiting: kNone when more bytes
    // are needed, kEmpty for an empty reply (a frame of unknown type, or a full buffer without a
    // line end), kBroken for a frame no server sends.
    enum class Buffered { kNone, kReply, kEmpty, kBroken };
    Buffered TakeBufferedReply();
    std::string reply;  // the current reply line with its CR LF
    // Bytes that came with a proxy's answer: the first bytes the server sent.
    void AddReceived(const std::string& bytes) { raw_ += bytes; }
    // Puts a reply back to be taken again by the next pass (a completion that came early).
    void PushBackReply(const std::string& text) { text_.insert(0, text); }
    // Decoded text already received behind the current reply (command output).
    std::string TakeBufferedText() {
        std::string t;
        t.swap(text_);
        return t;
    }
    bool peer_closed = false;

    // Reports the reply as unexpected in the current state (codes 8 and 11) and returns 10.
    SessionState Unexpected(bool plain = false);
    SessionState Unexpected(const std::string& text, bool plain);

    // Reports the socket library's last error for an operation word; returns the error number.
    int ReportSocketError(const char* operation);
    // The same for the control connection, followed by the lost-connection line when the server
    // reset or dropped it.
    int ReportControlError(const char* operation);

    // The session fails: codes 12/9 (or 20/6 for a cancel); the session ends (a "get" loses its
    // local file there).
    SessionState Fail(bool cancelled);

    // Data connection (used by the transfer states).
    platform::Socket data_socket = platform::kInvalidSocket;
    bool data_open = false;
    bool data_in_read_set = false;
    bool data_in_write_set = false;
    int last_socket_error = 0;

    // Keep-alive bookkeeping of the idle loop.
    bool keepalive_owed = true;

    // Counters of the performance line.
    int64_t wait_ticks = 0, process_ticks = 0, socket_ticks = 0, file_ticks = 0;
    int32_t control_receives = 0, data_receives = 0;
    int64_t function_started = 0;

    bool print_replies = false;
    bool logged_on = false;

    // The line collectors of command output and listing data. Each keeps the unfinished last
    // line of what it was given until the next call; both start empty for every function.
    int CollectReplyLines(const std::string& text);  // 0 when the "250 " line came, else 4
    void CollectListingLines(const char* data, size_t length);
    void ResetCollectors();
    // The listing has ended: a last line without its line end is a line too.
    void FlushListing();

  private:
    bool Complete();
    bool DecodeFront(bool* progress);
    void LogReply(const std::string& text);

    TransferRequest* req_;
    std::string message_;
    // Received control bytes not yet decoded, and decoded text not yet taken as replies.
    std::string raw_;
    std::string text_;
    bool unknown_frame_ = false;
    std::optional<std::string> reply_remainder_;
    std::optional<std::string> listing_remainder_;
};

// Text with every byte that is not printable ASCII replaced by '.'.
std::string printable(const std::string& text);

// The greeting as it is shown and logged: the key field elided.
std::string elide_greeting_key(const std::string& greeting);

}  // namespace engine
