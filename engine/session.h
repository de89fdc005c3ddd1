#pragma once
// The state of one engine session, owned by its engine thread. Nothing here is shared between
// sessions: each thread has its own buffers, sockets and collector remainders.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// Session states.
enum SessionState : int32_t {
    kConnecting = 0,
    kSendingUsername = 1,
    kSendingPassword = 2,
    kSendingClientName = 3,
    kSendingSiteCommand = 4,
    kSendingTypeCommand = 5,
    kSendingPassiveCommand = 6,
    kSendingStorCommand = 7,
    kSendingData = 8,
    kCompletingTransfer = 9,
    kEnding = 10,
    kSendingRetrCommand = 11,
    kSendingListCommand = 12,
    kRetrievingData = 13,
    kWaitingForWork = 14,
    kSendingAbortCommand = 15,
    kSentAbortCommand = 17,
    kSentDeleteCommand = 18,
    kVerifying = 19,
    kSentCommand = 20,
    kMoreCommandOutput = 21,
    kSentNoopCommand = 22,
    kSentMkdState = 23,
    kSentKillState = 24,
    kCreatingLocalFile = 25,
    kSendingStolCommand = 26,
    kSentStolCommand = 27,
    kNoopSentState = 28,
    kPreparingLocalFile = 29,
    kErrorState = 30,
    kSendSiteState = 32,
    kReadDataState = 33,
    kReadCompleteState = 34,
    kClosingDataSocket = 35,
    kErrorStateWait = 36,
    kBypassTypeState = 37,
    kSendingTypeState = 38,
    kBypassNoopState = 39,
    kRetrievingListing = 40,
    kQuitState = 42,
    kSentCatalogState = 44,
    kSentRenameFromState = 45,
    kSentRenameToState = 46,
    kErrorStateRetry = 47,
    kSendNoopState = 48,
    kSentAltrSretState = 49,
    kShortBlockState = 50,
    kSendCheckXferCommand = 51,
    kSentCheckXferCommand = 52,
    kLastState = 52,
};

// The name of a state as messages show it; a number outside 0 to 52 takes the name of state 0.
const char* state_name(int32_t state);

// True for the states that do their step without waiting for a control reply.
bool state_needs_no_reply(int32_t state);

// The function code of a function word, or 0 for an unknown word.
int32_t function_code(const std::string& word, uint32_t flags);

// What taking a reply produced.
enum class ReplyOutcome {
    kReply,      // a whole reply line is in Session::reply (possibly empty: the server closed)
    kDataReady,  // only the data socket was ready; the reply is empty
    kFailed,     // the session failed (time-out, lost connection, 421, cancel); state is 10
    kCancelled,  // cancel while something was ready: state is 15 (abort)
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
    const std::string& last_message() const { return message_; }

    // Sends one command line (without its CR LF; it is added here), framed when a session key
    // exists and `encipher` is set. Returns `success` or `failure` (or the state that refuses a
    // line holding a line break or NUL).
    int32_t SendCommandLine(const std::string& line, int32_t success, int32_t failure, bool encipher = true);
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
    int32_t Unexpected(bool plain = false);
    int32_t Unexpected(const std::string& text, bool plain);

    // Reports the socket library's last error for an operation word; returns the error number.
    int ReportSocketError(const char* operation);

    // The session fails: codes 12/9 (or 20/6 for a cancel); a "get" loses its local file.
    void Fail(bool cancelled);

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

// The command line as the log file shows it: the logon password and password(...) values masked.
std::string mask_for_log(const std::string& line, const std::string& password);

// The greeting as it is shown and logged: the key field elided.
std::string elide_greeting_key(const std::string& greeting);

}  // namespace engine
