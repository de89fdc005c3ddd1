/*
 * Drives the archive server from the client side over loopback sockets. WireClient keeps one
 * receive buffer. ReadGreeting must come first: it takes the greeting line, parses its fields and,
 * when they carry key fields, derives the key that Send, SendKeepAlive, DecodeFrames and ReadReply
 * use for framed traffic. ReadReply, ReadSome and ReadUntilClosed each empty that buffer before
 * they touch the socket, so bytes that arrived in one receive carry over to the next call.
 * DataClient does the same raw sends and reads on a data connection, and the free helpers read
 * size fields and 227 replies and print bytes as hex.
 */
#include "tests/server/wire_client.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "engine/controlframe.h"

using namespace engine;

namespace {

// A connected socket to 127.0.0.1 at `port`; -1 when there is none.
int connect_loopback(uint16_t port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 counts as no server: the socket is closed and -1 is returned, just as after a failed
    // connect.
    if (s >= 0 && (port == 0 || ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)) {
        ::close(s);
        s = -1;
    }
    return s;
}

// False when the peer had closed the connection.
bool send_all(int socket, std::string_view bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE in
        // the test process.
        ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        // An interrupted send is retried. Any other error, or a send of zero bytes, ends with
        // false.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// The bytes of one receive (empty on time-out or close; `closed` tells which); a reset sets `reset`.
std::string receive_some(int socket, std::chrono::milliseconds timeout, bool* closed, bool* reset) {
    if (closed) *closed = false;
    pollfd p{socket, POLLIN, 0};
    // A time-out or a poll error returns empty and leaves `closed` false.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return {};
    // One recv takes at most this many bytes; anything beyond stays in the socket for the next
    // call.
    char buf[70000];
    ssize_t n = ::recv(socket, buf, sizeof buf, 0);
    // `reset` is written without a null check, so callers must pass a pointer. `closed` may be
    // null.
    if (n < 0 && errno == ECONNRESET) *reset = true;
    // Both an orderly end, where recv returns 0, and an error count as closed.
    if (n <= 0) {
        if (closed) *closed = true;
        return {};
    }
    return std::string(buf, static_cast<size_t>(n));
}

// Everything until the peer closes; none when it did not close in time.
std::optional<std::string> receive_until_closed(int socket, std::chrono::milliseconds timeout, bool* reset) {
    std::string all;
    for (;;) {
        bool closed = false;
        std::string some = receive_some(socket, timeout, &closed, reset);
        // A close returns whatever arrived before it, possibly empty. A quiet receive gives
        // nullopt even after earlier data, because the time-out applies to each receive and not to
        // the whole wait.
        if (closed) return all;
        if (some.empty()) return std::nullopt;
        all += some;
    }
}

}  // namespace

WireClient::WireClient(uint16_t port) : socket_(connect_loopback(port)) {
    if (socket_ < 0) throw std::runtime_error("cannot connect to port " + std::to_string(port));
}

WireClient::~WireClient() {
    ::close(socket_);
}

// Appends one receive to buffer_. It returns false on a time-out, a close or an error, and retries
// poll when it is interrupted.
bool WireClient::Fill(std::chrono::milliseconds timeout) {
    pollfd p{socket_, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0) return false;
    char buf[70000];
    ssize_t n = ::recv(socket_, buf, sizeof buf, 0);
    if (n < 0 && errno == ECONNRESET) reset_ = true;
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<size_t>(n));
    return true;
}

std::string WireClient::ReadGreeting() {
    // Bytes after the first CR LF stay in buffer_ for later reads.
    while (buffer_.find("\r\n") == std::string::npos)
        if (!Fill(kWait)) throw std::runtime_error("no greeting: \"" + buffer_ + "\"");
    size_t end = buffer_.find("\r\n");
    std::string greeting = buffer_.substr(0, end);
    buffer_.erase(0, end + 2);
    fields_ = parse_greeting_fields(greeting);
    if (greeting_key_fields_valid(fields_)) {
        // The key is first sized to the maximum, then cut to the length derive_session_key
        // reports.
        key_.resize(kSessionKeyMax);
        key_.resize(derive_session_key(fields_, key_.data()));
    }
    return greeting;
}

void WireClient::Send(std::string_view line, bool clear) {
    std::string text = std::string(line) + "\r\n";
    // `clear` forces an unframed line on a framed session. A framed line carries its CR LF inside
    // the enciphered payload.
    SendRaw(framed() && !clear ? make_frame(text, kFrameRc4, key_.data(), static_cast<int>(key_.size()))
                               : text);
}

void WireClient::SendKeepAlive(uint64_t bytes_so_far) {
    // Unlike Send, this appends no CR LF to the line.
    std::string text = "NOOP KEEPALIVE " + std::to_string(bytes_so_far);
    SendRaw(framed() ? make_frame(text, kFrameRc4, key_.data(), static_cast<int>(key_.size())) : text);
}

std::string WireClient::DecodeFrames(std::string_view bytes) const {
    // Input that does not start with ':', or any input on an unframed session, is returned as it
    // stands.
    if (bytes.empty() || bytes[0] != ':' || !framed()) return std::string(bytes);
    std::string out;
    // Complete frames are decoded one after another. A trailing partial frame is shown in hex
    // instead of being decoded.
    while (bytes.size() >= kFrameHead && bytes.size() >= kFrameHead + frame_payload_length(bytes.data())) {
        size_t whole = kFrameHead + frame_payload_length(bytes.data());
        std::vector<char> frame(bytes.begin(), bytes.begin() + static_cast<long>(whole));
        frame.push_back(0);
        size_t len = decode_frame(frame.data(), key_.data(), static_cast<int>(key_.size()));
        out.append(frame.data(), len);
        bytes.remove_prefix(whole);
    }
    if (!bytes.empty()) out += "<incomplete frame: " + hex_bytes(bytes) + ">";
    return out;
}

bool WireClient::SendRaw(std::string_view bytes) {
    return send_all(socket_, bytes);
}

std::optional<std::string> WireClient::ReadReply(std::chrono::milliseconds timeout) {
    for (;;) {
        // On a framed session, a buffer starting with ':' is read as a frame; anything else is
        // read as a CR LF line.
        if (!buffer_.empty() && buffer_[0] == ':' && framed()) {
            if (buffer_.size() >= kFrameHead &&
                buffer_.size() >= kFrameHead + frame_payload_length(buffer_.data())) {
                size_t whole = kFrameHead + frame_payload_length(buffer_.data());
                std::vector<char> frame(buffer_.begin(), buffer_.begin() + static_cast<long>(whole));
                frame.push_back(0);
                size_t len = decode_frame(frame.data(), key_.data(), static_cast<int>(key_.size()));
                buffer_.erase(0, whole);
                std::string text(frame.data(), len);
                // The trailing CR LF is dropped so that framed and clear replies compare alike;
                // for example, "200 OK\r\n" becomes "200 OK".
                if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
                    text.resize(text.size() - 2);
                return text;
            }
        } else if (size_t end = buffer_.find("\r\n"); end != std::string::npos) {
            std::string text = buffer_.substr(0, end);
            buffer_.erase(0, end + 2);
            return text;
        }
        // A partial frame or line stays buffered. A failed Fill returns nullopt and keeps those
        // bytes for the next call.
        if (!Fill(timeout)) return std::nullopt;
    }
}

std::string WireClient::ReadSome(std::chrono::milliseconds timeout, bool* closed) {
    if (closed) *closed = false;
    // Buffered bytes are handed out without reading the socket. This is how a frame that arrived
    // together with an earlier reply reaches the caller.
    if (!buffer_.empty()) return std::exchange(buffer_, {});
    return receive_some(socket_, timeout, closed, &reset_);
}

std::optional<std::string> WireClient::ReadUntilClosed(std::chrono::milliseconds timeout) {
    // Bytes already buffered come first, followed by whatever arrives before the close.
    std::string all = std::exchange(buffer_, {});
    std::optional<std::string> rest = receive_until_closed(socket_, timeout, &reset_);
    if (!rest) return std::nullopt;
    return all + *rest;
}

bool WireClient::Readable() {
    pollfd p{socket_, POLLIN, 0};
    // A zero-length poll only checks for data; it never waits.
    return !buffer_.empty() || ::poll(&p, 1, 0) > 0;
}

DataClient::DataClient(uint16_t port) : socket_(connect_loopback(port)) {
    if (socket_ < 0)
        throw std::runtime_error("cannot connect the data connection to port " + std::to_string(port));
}

DataClient::~DataClient() {
    Close();
}

bool DataClient::SendAll(std::string_view bytes) {
    return send_all(socket_, bytes);
}

void DataClient::Close() {
    // Setting -1 makes a second Close, such as the one in the destructor, do nothing.
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
}

std::string DataClient::ReadSome(std::chrono::milliseconds timeout, bool* closed) {
    return receive_some(socket_, timeout, closed, &reset_);
}

std::optional<std::string> DataClient::ReadUntilClosed(std::chrono::milliseconds timeout) {
    return receive_until_closed(socket_, timeout, &reset_);
}

double size_field_bytes(const std::string& field) {
    double v = std::stod(field);
    // The last character picks a binary multiplier, and stod stops at that letter; for example,
    // "1.5K" gives 1536. An empty field throws in stod before back() is read.
    switch (field.back()) {
        case 'K':
            return v * 1024;
        case 'M':
            return v * 1024 * 1024;
        case 'G':
            return v * 1024 * 1024 * 1024;
        case 'T':
            return v * 1024 * 1024 * 1024 * 1024;
    }
    return v;
}

uint16_t passive_port(const std::string& reply, std::string* address) {
    size_t open = reply.find('('), close = reply.find(')');
    // 0 means the reply does not start with 227, has no parentheses or does not hold six numbers.
    if (reply.rfind("227", 0) != 0 || open == std::string::npos || close == std::string::npos) return 0;
    unsigned v[6];
    if (std::sscanf(reply.c_str() + open, "(%u,%u,%u,%u,%u,%u)", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) !=
        6)
        return 0;
    if (address)
        *address = std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
                   std::to_string(v[3]);
    // The last two numbers are the high and low byte of the port; for example, (127,0,0,1,4,1)
    // gives 4 * 256 + 1 = 1025.
    return static_cast<uint16_t>(v[4] * 256 + v[5]);
}

std::string hex_bytes(std::string_view bytes) {
    // Each byte becomes two uppercase hex digits, with a space between bytes; for example, "AB"
    // gives "41 42".
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (!out.empty()) out += ' ';
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}
