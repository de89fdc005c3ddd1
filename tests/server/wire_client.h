#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sessionkey.h"

// A bare client of the control connection for the server's tests: a socket, the greeting, the
// session key, frames made and read with the engine's own frame functions. It knows nothing of
// sessions or states, so a test can send anything and look at the bytes that come back.
class WireClient {
  public:
    static constexpr std::chrono::milliseconds kWait{10000};

    explicit WireClient(uint16_t port);  // connects to 127.0.0.1; throws on failure
    ~WireClient();
    WireClient(const WireClient&) = delete;
    WireClient& operator=(const WireClient&) = delete;

    // Reads the greeting line (without its CR LF) and, when it carries one, derives the key.
    std::string ReadGreeting();
    bool framed() const { return !key_.empty(); }
    const GreetingFields& fields() const { return fields_; }

    // A command line: framed (type 2) when the session has a key and `clear` is not asked for.
    void Send(std::string_view line, bool clear = false);
    // False when the server had closed the connection.
    bool SendRaw(std::string_view bytes);

    // The next reply without its CR LF: a frame when one starts here, else a clear line. None on
    // time-out or when the server closed the connection first.
    std::optional<std::string> ReadReply(std::chrono::milliseconds timeout = kWait);

    // The bytes of one receive (empty on time-out or close); `closed` tells which.
    std::string ReadSome(std::chrono::milliseconds timeout, bool* closed = nullptr);
    // Everything until the server closes; none when it did not close in time.
    std::optional<std::string> ReadUntilClosed(std::chrono::milliseconds timeout = kWait);
    // True when bytes are waiting to be read (or the connection was closed) right now.
    bool Readable();

  private:
    bool Fill(std::chrono::milliseconds timeout);

    int socket_ = -1;
    std::string buffer_;
    GreetingFields fields_;
    std::vector<uint8_t> key_;
};

// Bytes as upper-case hex pairs separated by blanks, for readable failures.
std::string hex_bytes(std::string_view bytes);
