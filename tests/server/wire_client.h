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
    const engine::GreetingFields& fields() const { return fields_; }

    // A command line: framed (type 2) when the session has a key and `clear` is not asked for.
    void Send(std::string_view line, bool clear = false);
    // The transfer keep-alive as the client sends it: without a line end, framed when keyed.
    void SendKeepAlive(uint64_t bytes_so_far);
    // Listing data as received: the payloads of the frames when it starts with a frame,
    // otherwise the bytes as they are.
    std::string DecodeFrames(std::string_view bytes) const;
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
    // True once a receive failed because the server reset the connection (not closed it in order).
    bool was_reset() const { return reset_; }

  private:
    bool Fill(std::chrono::milliseconds timeout);

    int socket_ = -1;
    bool reset_ = false;
    std::string buffer_;
    engine::GreetingFields fields_;
    std::vector<uint8_t> key_;
};

// The client's end of one data connection.
class DataClient {
  public:
    explicit DataClient(uint16_t port);  // connects to 127.0.0.1; throws on failure
    ~DataClient();
    DataClient(const DataClient&) = delete;
    DataClient& operator=(const DataClient&) = delete;

    bool SendAll(std::string_view bytes);
    // The end of a stored stream: the client closes its data connection.
    void Close();
    // The bytes of one receive (empty on time-out or close); `closed` tells which.
    std::string ReadSome(std::chrono::milliseconds timeout, bool* closed = nullptr);
    // Everything until the server closes; none when it did not close in time.
    std::optional<std::string> ReadUntilClosed(std::chrono::milliseconds timeout = WireClient::kWait);
    // True once a receive failed because the server reset the connection.
    bool was_reset() const { return reset_; }

  private:
    int socket_ = -1;
    bool reset_ = false;
};

// The data port of a "227 ... (h1,h2,h3,h4,p1,p2)" reply, 0 when there is none; `address` gets
// the dotted address.
uint16_t passive_port(const std::string& reply, std::string* address = nullptr);

// A listing's size field as the client reads it: the leading number, times the unit (K, M, G, T
// for powers of 1024) that ends the field.
double size_field_bytes(const std::string& field);

// Bytes as upper-case hex pairs separated by blanks, for readable failures.
std::string hex_bytes(std::string_view bytes);
