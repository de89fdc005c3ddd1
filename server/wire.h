#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The bytes of the control connection, in both directions, without sockets: taking one command
// out of the received bytes (a frame or a clear line, both may come on one connection) and
// turning a reply text into the bytes to send.

namespace archive {

// The longest command line or frame payload the server takes; anything longer ends the session,
// as a reply that long ends it on the client's side.
inline constexpr size_t kMaxLine = 65535;

using SessionKey = std::vector<uint8_t>;

enum class ExtractStatus {
    NeedMore,  // no complete command yet
    Message,   // `line` holds one command, `consumed` bytes were used
    Fatal,     // the bytes cannot be a command of this session; `error` says why
};

struct Extracted {
    ExtractStatus status = ExtractStatus::NeedMore;
    size_t consumed = 0;
    std::string line;  // without its CR LF
    bool framed = false;
    std::string error;
};

// Takes the first command from `buffer`. With a key, a buffer starting with ':' holds a frame
// (type 2 enciphered, type 0 clear); anything else, and everything before a key exists, is a
// clear line ending in CR LF. The client sends PASV and NOOP TIMEOUT as clear lines even in a
// framed session, so both forms are read whatever the session is.
Extracted extract_message(std::string_view buffer, const SessionKey& key);

// The one command that the client sends without a line end in a clear session: the transfer
// keep-alive "NOOP KEEPALIVE <digits>". True when `buffer` is exactly that, unterminated; the
// reader takes it as complete when nothing more follows it.
bool is_bare_keepalive(std::string_view buffer);

// How a reply goes on the wire. Automatic: a type-2 frame when the session has a key, else a
// clear line. The other forms exist so that tests can script what a real server might send.
struct ReplyForm {
    enum class Kind { Automatic, ClearLine, Frame };
    Kind kind = Kind::Automatic;
    uint8_t frame_type = 2;  // for Kind::Frame; the payload is enciphered only for type 2
};

// The bytes of one reply: `text` (without its line end) + CR LF, framed or not.
std::string encode_reply(std::string_view text, const ReplyForm& form, const SessionKey& key);

}  // namespace archive
