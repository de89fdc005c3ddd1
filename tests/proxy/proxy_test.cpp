// The proxy handshakes against a scripted proxy on the other end of a local socket: the requests
// byte for byte, every refusal with its message and codes, answers split into single bytes, the
// target's bytes that share a segment with an answer, over-long settings, time-out and cancel.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/enginehost.h"
#include "engine/proxy.h"
#include "engine/session.h"
#include "platform/net.h"
#include "platform/timing.h"

#include "engine/reasons.h"
using namespace engine;

namespace {

using namespace std::chrono_literals;
using Bytes = std::string;

// Builds a byte string from integer values, each cut to a char. 0xC8 becomes the single byte 200,
// which a signed char shows as -56, as the Socks4CodeShownAsSignedByte case expects.
Bytes B(std::initializer_list<int> bytes) {
    Bytes out;
    for (int b : bytes) out.push_back(static_cast<char>(b));
    return out;
}

// The log file as the engine writes it.
class LogHost final : public QuietEngineHost {
  public:
    // Building the object also builds registration_, which makes it the engine's host. A test
    // therefore creates it before the handshake runs.
    LogHost() = default;
    // Appends under the mutex, so Log can copy the list while lines may still arrive.
    void WriteLogFile(const std::string& line) override {
        std::lock_guard lock(mutex_);
        log_.push_back(line);
    }
    // Returns a copy taken under the lock. The handshake test expects it empty.
    std::vector<std::string> Log() {
        std::lock_guard lock(mutex_);
        return log_;
    }

  private:
    // Guards log_ for both WriteLogFile and Log.
    std::mutex mutex_;
    std::vector<std::string> log_;
    // The engine's host while this object lives; declared last, so undone before anything else goes.
    EngineHostRegistration registration_{this};
};

// A tunnel request, checked by decoding it the way the tunnel program does (the mask is random).
struct TunnelExpect {
    // The port the decoded request must ask for. The address is always checked against 127.0.0.1.
    uint16_t port;
    // The exact id expected between the 14-byte head and the closing NUL. The cases spell out the
    // default id rather than leaving this empty.
    std::string userid;
};

// What is wrong with a tunnel request, or "" when it asks for 127.0.0.1 at the expected port.
std::string TunnelProblem(const Bytes& r, const TunnelExpect& want) {
    // The layout is 2 head bytes, a 6-byte mask, 2 port bytes, 4 address bytes, the user id and a
    // NUL. That makes 15 bytes plus the id, so "ann" gives 18.
    if (r.size() != 15 + want.userid.size()) return "length " + std::to_string(r.size());
    // Reads byte i as unsigned, so the XORs and comparisons below never see a negative char.
    auto b = [&](size_t i) { return static_cast<uint8_t>(r[i]); };
    // The head must be 9 then 1, the same two bytes tunnel_request is shown to write.
    if (b(0) != 9 || b(1) != 1) return "head " + std::to_string(b(0)) + "," + std::to_string(b(1));
    // Bytes 2 to 7 are the mask. A zero mask byte would leave the byte it covers in clear, and
    // random_tunnel_mask is tested never to draw one.
    for (size_t i = 2; i < 8; ++i)
        if (b(i) == 0) return "mask byte " + std::to_string(i - 2) + " is 0";
    // The port is big-endian: its high byte is masked by mask byte 0 and its low byte by mask byte
    // 1. With mask 11 22, bytes 06 52 give 0x17 0x70, which is 6000.
    const unsigned port = ((b(8) ^ b(2)) << 8) | (b(9) ^ b(3));
    if (port != want.port) return "port " + std::to_string(port);
    // Address bytes are masked by mask bytes 0 to 3 in turn. 6E 22 33 45 under 11 22 33 44 gives
    // 127, 0, 0, 1.
    const uint8_t address[4] = {static_cast<uint8_t>(b(10) ^ b(2)), static_cast<uint8_t>(b(11) ^ b(3)),
                                static_cast<uint8_t>(b(12) ^ b(4)), static_cast<uint8_t>(b(13) ^ b(5))};
    if (address[0] != 127 || address[1] != 0 || address[2] != 0 || address[3] != 1) return "address";
    // Compares the id after the fixed 14 bytes and demands a NUL as the last byte. The length
    // check above already fixed where that NUL falls.
    if (r.substr(14, want.userid.size()) != want.userid || r.back() != '\0') return "user id";
    // Empty means every field matched; the test compares the result against "".
    return "";
}

// One exchange of the scripted proxy. It reads Length() bytes, runs then, and then either resets,
// or refuses further reading and sends the answer.
struct Step {
    // Compared byte for byte after the handshake. Left empty when tunnel is set.
    Bytes request;                       // what the client must send, byte for byte
    // A tunnel request carries a random mask, so it is checked by TunnelProblem instead of by
    // equality.
    std::optional<TunnelExpect> tunnel;  // or a tunnel request
    // May be empty, in which case nothing is sent back. May also carry the target's bytes behind
    // the proxy's own answer, to test surplus handling.
    Bytes answer;                        // sent back once the request is in
    // Shut the proxy's reading side before answering, so that the client's next send fails.
    bool refuse_further = false;
    // Reset the connection (TCP only) instead of answering.
    bool reset = false;
    // Runs on the proxy's thread. The cancel test uses it to set the cancel event only after the
    // request has been read.
    std::function<void()> then;  // runs once the request is in, before the answer
    // How many bytes the proxy waits for. A tunnel request takes 15 plus the id, so 22 for the
    // seven-byte default id; otherwise it is the scripted request's size.
    size_t Length() const { return tunnel ? 15 + tunnel->userid.size() : request.size(); }
};

// The proxy's side of the connection, run on a thread by a script of steps.
class ScriptedProxy {
  public:
    // A socket pair by default; over TCP loopback when the script resets the connection.
    explicit ScriptedProxy(bool tcp = false) {
        // A Unix socket pair needs no listener and is the default. TCP is used only for the reset,
        // which relies on SO_LINGER with zero time on a TCP socket.
        if (!tcp) {
            int fds[2];
            // client_ is the end handed to proxy_connect; server_ is the end the script drives.
            EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
            client_ = fds[0];
            server_ = fds[1];
            return;
        }
        // Port 0 lets the system pick a free loopback port, which comes back through port.
        uint16_t port = 0;
        platform::Socket listener = platform::ListenTcp("127.0.0.1", 0, &port);
        client_ = platform::NewTcpSocket();
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The connect completes against the listen backlog before accept runs, so one thread can
        // set up both ends.
        EXPECT_EQ(::connect(client_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // The listener is needed for this one connection only, and is closed right after.
        server_ = ::accept(listener, nullptr, nullptr);
        platform::CloseSocket(listener);
    }
    // Joins the script before closing client_, because the byte-at-a-time Send still queries that
    // descriptor.
    ~ScriptedProxy() {
        Finish();
        platform::CloseSocket(client_);
    }

    // The end to pass to proxy_connect.
    platform::Socket ClientSocket() const { return client_; }
    // From now on the client's sends fail.
    void RefuseReading() { ::shutdown(server_, SHUT_RD); }

    // segment 1 sends each answer a byte at a time, each byte only once the client has taken the one
    // before, so that every byte arrives in a receive of its own.
    void Start(std::vector<Step> steps, int segment, bool close_at_end) {
        // steps is moved into the thread, so the caller's vector may go away. The script ends by
        // itself or when Finish shuts the client end.
        thread_ = std::thread([this, steps = std::move(steps), segment, close_at_end] {
            Script(steps, segment, close_at_end);
        });
    }

    // Once the handshake has returned: ends the script and gives what the client sent.
    std::vector<Bytes> Finish() {
        // Called twice, by the test and then by the destructor; only the first call joins.
        if (thread_.joinable()) {
            // Set before the shutdown, so a byte-at-a-time Send stops waiting for the client to
            // read.
            client_done_ = true;
            // Shut, not closed: the script may still look at the descriptor.
            ::shutdown(client_, SHUT_RDWR);
            // After the join, requests_ and extra_ are no longer written, so what is returned is
            // complete.
            thread_.join();
        }
        // One entry per request read, short ones included, so a truncated request shows up as a
        // mismatch.
        return requests_;
    }
    // Bytes the client sent after the last scripted request. Meaningful only after Finish.
    const Bytes& Extra() const { return extra_; }

  private:
    // Reads `n` bytes, or fewer when the client stops sending.
    Bytes Read(size_t n) {
        // Each receive asks only for what is still missing, so bytes of the next request stay
        // queued for the next step.
        Bytes got;
        // One deadline covers the whole read, so a client that sends part of a request and stops
        // ends the wait within 20 seconds.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (got.size() < n) {
            pollfd fd{server_, POLLIN, 0};
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Stops on time-out or poll error. Together with the check below it also stops on end
            // of stream or a receive error, returning whatever has come so far.
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[512];
            ssize_t r = ::recv(server_, buf, std::min(sizeof buf, n - got.size()), 0);
            if (r <= 0) break;
            got.append(buf, static_cast<size_t>(r));
        }
        return got;
    }

    // With segment 0 the answer goes out in one call; any other value sends it one byte at a time.
    void Send(const Bytes& answer, int segment) {
        if (segment == 0) {
            // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising
            // SIGPIPE in the test process.
            EXPECT_EQ(::send(server_, answer.data(), answer.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(answer.size()));
            return;
        }
        for (char c : answer) {
            // Gives up on the rest of the answer once a byte cannot be sent.
            if (::send(server_, &c, 1, MSG_NOSIGNAL) != 1) return;
            // Waits until FIONREAD on client_ shows the byte taken, so the next byte cannot join
            // it in one receive. Finish or 20 seconds also end the wait.
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            int pending = 0;
            while (!client_done_ && ::ioctl(client_, FIONREAD, &pending) == 0 && pending > 0 &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
        }
    }

    // Runs the steps in order and stops at the first request that is missing or short. The
    // handshake has then given up, and no answer is owed.
    void Script(const std::vector<Step>& steps, int segment, bool close_at_end) {
        for (const Step& step : steps) {
            Bytes got = Read(step.Length());
            // Nothing came, so the client never sent this request, and nothing is recorded.
            if (got.empty()) return;
            // Recorded before the length check, so a short request is still compared and fails the
            // test.
            requests_.push_back(got);
            if (got.size() < step.Length()) return;
            if (step.then) step.then();
            // A zero linger time followed by close sends a reset instead of a normal close. The
            // client, waiting for its answer, sees error 104 as the reset case expects.
            if (step.reset) {
                linger hard{1, 0};
                ::setsockopt(server_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                ::close(server_);
                // Marked closed, so the script's end is not used again after the reset.
                server_ = -1;
                return;
            }
            // Reading is shut before the answer is sent. The client still gets its answer, and its
            // next send fails with a broken pipe.
            if (step.refuse_further) ::shutdown(server_, SHUT_RD);
            Send(step.answer, segment);
        }
        // Both directions are shut, so the client sees end of stream right after the last answer,
        // as the short-answer cases need.
        if (close_at_end) {
            ::shutdown(server_, SHUT_RDWR);
            return;
        }
        // Whatever else the client sends is recorded until it is done.
        for (Bytes more; !(more = Read(1)).empty();) extra_ += more;
    }

    // server_ is -1 after a reset.
    platform::Socket client_ = -1, server_ = -1;
    std::thread thread_;
    // Atomic because Finish writes it on the test thread while Send reads it on the script thread.
    std::atomic<bool> client_done_{false};
    // Written only by the script thread, and read after the join.
    std::vector<Bytes> requests_;
    Bytes extra_;
};

// Appends each message the handshake reports to the vector passed as callback data.
void collect_message(const std::string& text, void* data) {
    static_cast<std::vector<std::string>*>(data)->push_back(text);
}

struct Case {
    const char* name;
    int type;
    std::string host = "127.0.0.1";
    uint16_t port = 6000;
    std::string userid, password;
    std::vector<Step> steps;
    // 0 sends whole answers, 1 sends them byte by byte; the other values are not used here.
    int segment = 0;
    // Shut the connection after the last answer instead of reading on.
    bool close_at_end = false;
    // Use TCP loopback, needed by the reset step.
    bool tcp = false;
    bool refuse_from_start = false;  // the proxy reads nothing at all: the first send fails
    // The expected codes, both as the return value and in the request.
    int rc = 0, reason = 0;
    // The messages in the order the callback gets them, prefix included.
    std::vector<std::string> messages;
    // Target bytes the handshake must hand back because they arrived with the last answer.
    Bytes surplus;
};

// Failures name the case, not its bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// SOCKS4 grant: version 0, code 90, then six port and address bytes that the client ignores.
const Bytes kSocks4Granted = B({0, 90, 0, 0, 0, 0, 0, 0});
// Version 5 offering two methods, 0 (none) and 2 (user name and password). Every SOCKS5 case
// expects this offer, whatever credentials were given.
const Bytes kSocks5Offer = B({5, 2, 0, 2});
// CONNECT to 127.0.0.1:6000 by address, and a grant naming an IPv4 address.
const Bytes kSocks5Connect = B({5, 1, 0, 1, 127, 0, 0, 1, 0x17, 0x70});
// Bound address type 1, so four address bytes and two port bytes follow that the client must read
// past: 10 bytes in all.
const Bytes kSocks5Granted = B({5, 0, 0, 1, 10, 0, 0, 1, 0x04, 0x38});
// A server line ending in CR LF, sent behind a grant as the target's first bytes.
const Bytes kGreeting = "220-7 archive 101500 0042\r\n";
// One byte more than a one-byte length field can state.
const std::string kLong(256, 'u');
// The longest length a one-byte field can state.
const std::string kLongest(255, 'u');

Bytes Socks4Request(const std::string& id) {
    return B({4, 1, 0x17, 0x70, 127, 0, 0, 1}) + id + Bytes(1, '\0');
}

// Logon version 1, then each field after its one-byte length. With kLongest both length bytes are
// 255.
Bytes Socks5Logon(const std::string& user, const std::string& password) {
    return B({1, static_cast<int>(user.size())}) + user + B({static_cast<int>(password.size())}) + password;
}

const Bytes kHttpsConnect = "CONNECT 127.0.0.2:443 HTTP/1.1\r\n\r\n";
// A status line, one header and the blank line that ends the answer. HttpsClosedWithoutAnswer
// sends only the status line and then closes.
const Bytes kHttpsEstablished = "HTTP/1.0 200 Connection established\r\nProxy-agent: test\r\n\r\n";

// Every case expects an empty user id to go out as the default id. Cases without steps fail before
// sending anything, so the proxy reads nothing and records no request.
std::vector<Case> Cases() {
    return {
        // SOCKS4.
        {.name = "Socks4EmptyUseridSendsPellary",
         .type = kProxySocks4,
         .steps = {{.request = Socks4Request("Pellary"), .answer = kSocks4Granted}}},
        {.name = "Socks4SendsTheUserid",
         .type = kProxySocks4,
         .userid = "ann",
         .steps = {{.request = Socks4Request("ann"), .answer = kSocks4Granted}}},
        {.name = "Socks4ResolvesTheHostLocally",
         .type = kProxySocks4,
         .host = "localhost",
         .steps = {{.request = Socks4Request("Pellary"), .answer = kSocks4Granted}}},
        {.name = "Socks4Refusal91",
         .type = kProxySocks4,
         .steps = {{.request = Socks4Request("Pellary"), .answer = B({0, 91, 0, 0, 0, 0, 0, 0})}},
         .rc = 8,
         .reason = kReasonProxyRefused,
         .messages = {"KZMP38E SOCKS Connect failed rc=91"}},
        {.name = "Socks4CodeShownAsSignedByte",
         .type = kProxySocks4,
         .steps = {{.request = Socks4Request("Pellary"), .answer = B({0, 0xC8, 0, 0, 0, 0, 0, 0})}},
         .rc = 8,
         .reason = kReasonProxyRefused,
         .messages = {"KZMP38E SOCKS Connect failed rc=-56"}},
        {.name = "Socks4VersionByteNotZero",
         .type = kProxySocks4,
         .steps = {{.request = Socks4Request("Pellary"), .answer = B({4, 90, 0, 0, 0, 0, 0, 0})}},
         .rc = 8,
         .reason = kReasonProxyRefused,
         .messages = {"KZMP38E SOCKS Connect failed rc=90"}},
        {.name = "Socks4ShortAnswerThenClose",
         .type = kProxySocks4,
         .steps = {{.request = Socks4Request("Pellary"), .answer = B({0, 90, 0})}},
         .close_at_end = true,
         .rc = 8,
         .reason = kReasonProxyRefused,
         .messages = {"KZMP38E SOCKS Connect failed rc=90"}},
        {.name = "Socks4CloseWithoutAnswer",
         .type = kProxySocks4,
         .steps = {{.request = Socks4Request("Pellary")}},
         .close_at_end = true,
         .rc = 8,
         .reason = kReasonProxyRefused,
         .messages = {"KZMP38E SOCKS Connect failed rc=0"}},
        {.name = "Socks4AnswerInSingleBytes",
         .type = kProxySocks4,
         .steps = {{.request = Socks4Request("Pellary"), .answer = kSocks4Granted}},
         .segment = 1},
        {.name = "Socks4GreetingBehindTheAnswerIsKept",
         .type = kProxySocks4,
         .steps = {{.request = Socks4Request("Pellary"), .answer = kSocks4Granted + kGreeting}},
         .surplus = kGreeting},
        {.name = "Socks4GreetingKeyIsNotLogged",
         .type = kProxySocks4,
         .steps = {{.request = Socks4Request("Pellary"),
                    .answer = kSocks4Granted + "220-7 archive 101500 0042 " + std::string(64, 'A') + "\r\n"}},
         .surplus = "220-7 archive 101500 0042 " + std::string(64, 'A') + "\r\n"},
        {.name = "Socks4UnknownHost",
         .type = kProxySocks4,
         .host = "archive.invalid",
         .rc = 12,
         .reason = kReasonProxyUnknownHost,
         .messages = {"KZMP02E Unknown host archive.invalid."}},
        {.name = "Socks4UseridTooLong",
         .type = kProxySocks4,
         .userid = kLong,
         .rc = 8,
         .reason = kReasonProxyNotSent,
         .messages = {"KZMP38E SOCKS Connect failed, proxy user id longer than 255 bytes"}},
        {.name = "Socks4RequestCannotBeSent",
         .type = kProxySocks4,
         .refuse_from_start = true,
         .rc = 8,
         .reason = kReasonProxyNotSent,
         .messages = {"KZMP42E Error 32 (Broken pipe) occurred while send\n"}},
        {.name = "Socks4ConnectionResetWhileWaiting",
         .type = kProxySocks4,
         .steps = {{.request = Socks4Request("Pellary"), .reset = true}},
         .tcp = true,
         .rc = 8,
         .reason = kReasonProxyRecv,
         .messages = {"KZMP42E Error 104 (Connection reset by peer) occurred while recv\n"}},

        // SOCKS5.
        {.name = "Socks5NoAuthenticationGoesStraightToConnect",
         .type = kProxySocks5,
         .userid = "ann",
         .password = "secret",
         .steps = {{.request = kSocks5Offer, .answer = B({5, 0})},
                   {.request = kSocks5Connect, .answer = kSocks5Granted}}},
        {.name = "Socks5UserAndPassword",
         .type = kProxySocks5,
         .userid = "ann",
         .password = "secret",
         .steps = {{.request = kSocks5Offer, .answer = B({5, 2})},
                   {.request = Socks5Logon("ann", "secret"), .answer = B({1, 0})},
                   {.request = kSocks5Connect, .answer = kSocks5Granted + kGreeting}},
         .surplus = kGreeting},
        {.name = "Socks5AllAnswersInSingleBytes",
         .type = kProxySocks5,
         .userid = "ann",
         .password = "secret",
         .steps = {{.request = kSocks5Offer, .answer = B({5, 2})},
                   {.request = Socks5Logon("ann", "secret"), .answer = B({1, 0})},
                   {.request = kSocks5Connect, .answer = kSocks5Granted}},
         .segment = 1},
        {.name = "Socks5PasswordRefused",
         .type = kProxySocks5,
         .userid = "ann",
         .password = "wrong",
         .steps = {{.request = kSocks5Offer, .answer = B({5, 2})},
                   {.request = Socks5Logon("ann", "wrong"), .answer = B({1, 1})}},
         .rc = 8,
         .reason = kReasonProxyRefused,
         .messages = {"KZMP38E SOCKS Connect failed, bad userid/password"}},
        {.name = "Socks5UnresolvableNameGoesAsAddressType3",
         .type = kProxySocks5,
         .host = "archive.invalid",
         .steps = {{.request = kSocks5Offer, .answer = B({5, 0})},
                   {.request = B({5, 1, 0, 3, 15}) + "archive.invalid" + B({0x17, 0x70}),
                    // The grant names the bound address by name: 7 bytes plus its length.
                    .answer = B({5, 0, 0, 3, 4}) + "host" + B({0x04, 0x38}) + kGreeting}},
         .surplus = kGreeting},
        {.name = "Socks5GrantWithIpv6AddressInSingleBytes",
         .type = kProxySocks5,
         .steps = {{.request = kSocks5Offer, .answer = B({5, 0})},
                   {.request = kSocks5Connect,
                    .answer = B({5, 0, 0, 4}) + Bytes(16, '\1') + B({0x04, 0x38})}},
         .segment = 1},
        {.name = "Socks5ConnectRefused",
         .type = kProxySocks5,
         .steps = {{.request = kSocks5Offer, .answer = B({5, 0})},
                   {.request = kSocks5Connect, .answer = B({5, 5, 0, 1, 0, 0, 0, 0, 0, 0})}},
         .rc = 8,
         .reason = kReasonProxyRefused,
         .messages = {"KZMP38E SOCKS Connect failed rc=5"}},
        {.name = "Socks5NoAcceptableMethod",
         .type = kProxySocks5,
         .steps = {{.request = kSocks5Offer, .answer = B({5, 0xFF})}},
         .rc = 8,
         .reason = kReasonProxyRefused,
         .messages = {"KZMP38E SOCKS Connect failed rc=-1"}},
        {.name = "Socks5ShortMethodChoiceThenClose",
         .type = kProxySocks5,
         .steps = {{.request = kSocks5Offer, .answer = B({5})}},
         .close_at_end = true,
         .rc = 8,
         .reason = kReasonProxyRefused,
         .messages = {"KZMP38E SOCKS Connect failed rc=0"}},
        {.name = "Socks5UnknownBoundAddressType",
         .type = kProxySocks5,
         .steps = {{.request = kSocks5Offer, .answer = B({5, 0})},
                   {.request = kSocks5Connect, .answer = B({5, 0, 0, 7, 0})}},
         .rc = 8,
         .reason = kReasonProxyRefused,
         .messages = {"KZMP38E SOCKS Connect failed, unknown address type 7"}},
        {.name = "Socks5LongestUserAndPassword",
         .type = kProxySocks5,
         .userid = kLongest,
         .password = kLongest,
         .steps = {{.request = kSocks5Offer, .answer = B({5, 2})},
                   {.request = Socks5Logon(kLongest, kLongest), .answer = B({1, 0})},
                   {.request = kSocks5Connect, .answer = kSocks5Granted}}},
        {.name = "Socks5UseridTooLong",
         .type = kProxySocks5,
         .userid = kLong,
         .steps = {{.request = kSocks5Offer, .answer = B({5, 2})}},
         .rc = 8,
         .reason = kReasonProxyNotSent,
         .messages = {"KZMP38E SOCKS Connect failed, proxy user id longer than 255 bytes"}},
        {.name = "Socks5PasswordTooLong",
         .type = kProxySocks5,
         .userid = "ann",
         .password = kLong,
         .steps = {{.request = kSocks5Offer, .answer = B({5, 2})}},
         .rc = 8,
         .reason = kReasonProxyNotSent,
         .messages = {"KZMP38E SOCKS Connect failed, proxy password longer than 255 bytes"}},
        {.name = "Socks5HostNameTooLong",
         .type = kProxySocks5,
         .host = std::string(256, 'h') + ".invalid",
         .steps = {{.request = kSocks5Offer, .answer = B({5, 0})}},
         .rc = 8,
         .reason = kReasonProxyConnectNotSent,
         .messages = {"KZMP38E SOCKS Connect failed, host name longer than 255 bytes"}},
        {.name = "Socks5LogonCannotBeSent",
         .type = kProxySocks5,
         .userid = "ann",
         .password = "secret",
         .steps = {{.request = kSocks5Offer, .answer = B({5, 2}), .refuse_further = true}},
         .rc = 8,
         .reason = kReasonProxyNotSent,
         .messages = {"KZMP42E Error 32 (Broken pipe) occurred while send\n"}},
        {.name = "Socks5ConnectCannotBeSent",
         .type = kProxySocks5,
         .steps = {{.request = kSocks5Offer, .answer = B({5, 0}), .refuse_further = true}},
         .rc = 8,
         .reason = kReasonProxyConnectNotSent,
         .messages = {"KZMP42E Error 32 (Broken pipe) occurred while send\n"}},

        // HTTPS, then the tunnel request inside.
        {.name = "HttpsConnectThenTunnelRequest",
         .type = kProxyHttps,
         .host = "127.0.0.2",
         .userid = "ann",
         .steps = {{.request = kHttpsConnect, .answer = kHttpsEstablished},
                   {.tunnel = TunnelExpect{6000, "ann"}, .answer = kSocks4Granted + kGreeting}},
         .surplus = kGreeting},
        {.name = "HttpsAnswersInSingleBytes",
         .type = kProxyHttps,
         .host = "127.0.0.2",
         .steps = {{.request = kHttpsConnect, .answer = kHttpsEstablished},
                   {.tunnel = TunnelExpect{6000, "Pellary"}, .answer = kSocks4Granted}},
         .segment = 1},
        {.name = "Https407",
         .type = kProxyHttps,
         .host = "127.0.0.2",
         .steps = {{.request = kHttpsConnect,
                    .answer = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                              "Proxy-Authenticate: Basic realm=\"proxy\"\r\n\r\n"}},
         .rc = 8,
         .reason = kReasonHttpsRefused,
         .messages = {"KZMP38E HTTPS Connect failed"}},
        {.name = "HttpsClosedWithoutAnswer",
         .type = kProxyHttps,
         .host = "127.0.0.2",
         .steps = {{.request = kHttpsConnect, .answer = "HTTP/1.0 200 Connection established\r\n"}},
         .close_at_end = true,
         .rc = 8,
         .reason = kReasonHttpsRefused,
         .messages = {"KZMP38E HTTPS Connect failed"}},
        {.name = "HttpsTunnelRefused",
         .type = kProxyHttps,
         .host = "127.0.0.2",
         .steps = {{.request = kHttpsConnect, .answer = kHttpsEstablished},
                   {.tunnel = TunnelExpect{6000, "Pellary"}, .answer = B({0, 91, 0, 0, 0, 0, 0, 0})}},
         .rc = 8,
         .reason = kReasonProxyRefused,
         .messages = {"KZMP38E SOCKS Connect failed rc=91"}},
        {.name = "HttpsHostNameTooLong",
         .type = kProxyHttps,
         .host = std::string(256, 'h'),
         .rc = 8,
         .reason = kReasonProxyNotSent,
         .messages = {"KZMP38E HTTPS Connect failed, host name longer than 255 bytes"}},
        {.name = "HttpsHostNameWithLineBreak",
         .type = kProxyHttps,
         .host = "archive\r\nX-Extra: 1",
         .rc = 8,
         .reason = kReasonProxyNotSent,
         .messages = {"KZMP38E HTTPS Connect failed, host name holds a blank or control character"}},

        // The tunnel program.
        {.name = "TunnelRequestAndGrant",
         .type = kProxyTunnel,
         .host = "archive.invalid",  // not used: the destination is always 127.0.0.1
         .userid = "ann",
         .steps = {{.tunnel = TunnelExpect{6000, "ann"}, .answer = kSocks4Granted + kGreeting}},
         .surplus = kGreeting},
        {.name = "TunnelGrantInSingleBytes",
         .type = kProxyTunnel,
         .port = 21,
         .steps = {{.tunnel = TunnelExpect{21, "Pellary"}, .answer = kSocks4Granted}},
         .segment = 1},
        {.name = "TunnelRefused",
         .type = kProxyTunnel,
         .steps = {{.tunnel = TunnelExpect{6000, "Pellary"}, .answer = B({0, 91, 0, 0, 0, 0, 0, 0})}},
         .rc = 8,
         .reason = kReasonProxyRefused,
         .messages = {"KZMP38E SOCKS Connect failed rc=91"}},
        {.name = "TunnelUseridTooLong",
         .type = kProxyTunnel,
         .userid = kLong,
         .rc = 8,
         .reason = kReasonProxyNotSent,
         .messages = {"KZMP38E SOCKS Connect failed, proxy user id longer than 255 bytes"}},
        {.name = "UnknownProxyType",
         .type = 5,
         .rc = 8,
         .reason = kReasonProxyNotSent,
         .messages = {"KZMP38E SOCKS Connect failed, unknown proxy type 5"}},
    };
}

// Each Case runs as its own test, named by Case::name through the instantiation below.
class Handshake : public ::testing::TestWithParam<Case> {};

// The order matters. The host is registered and the proxy started before the handshake, which
// blocks on the script's answers; Finish runs after it returns.
TEST_P(Handshake, SendsTheRequestsAndJudgesTheAnswers) {
    const Case& c = GetParam();
    LogHost host;
    ScriptedProxy proxy(c.tcp);
    // Shut before the script starts, so the very first send fails.
    if (c.refuse_from_start) proxy.RefuseReading();
    proxy.Start(c.steps, c.segment, c.close_at_end);

    std::vector<std::string> messages;
    TransferRequest request;
    request.msgprefix = "KZMP";
    request.message_callback = collect_message;
    request.callback_data = &messages;
    // Receives the target bytes that came in the same receive as the last answer.
    Bytes surplus;
    const int rc =
        proxy_connect(c.type, proxy.ClientSocket(), c.host, c.port, &request, &surplus, c.userid, c.password);
    // Joined before the checks, so the recorded requests are complete and the proxy thread has
    // stopped.
    const std::vector<Bytes> requests = proxy.Finish();

    EXPECT_EQ(rc, c.rc);
    // The request keeps the same return code that proxy_connect returns.
    EXPECT_EQ(request.return_code, c.rc);
    EXPECT_EQ(request.reason_code, c.reason);
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(surplus, c.surplus);
    // The session logs the server's bytes when it takes them; the handshake logs none of them.
    EXPECT_TRUE(host.Log().empty());
    // Each scripted request came whole and as expected, and nothing else followed.
    size_t expected_requests = 0;
    // Steps whose Length is 0 read nothing and cannot record a request.
    for (const Step& step : c.steps) expected_requests += step.Length() > 0;
    // Asserted, because the loop below indexes c.steps by request number.
    ASSERT_EQ(requests.size(), expected_requests);
    // Request i answers step i, since the script records them in step order.
    for (size_t i = 0; i < requests.size(); ++i) {
        if (c.steps[i].tunnel)
            EXPECT_EQ(TunnelProblem(requests[i], *c.steps[i].tunnel), "") << "request " << i;
        else
            EXPECT_EQ(requests[i], c.steps[i].request) << "request " << i;
    }
    // The client sent nothing past its requests. In close_at_end cases extra_ is never filled, so
    // this holds trivially there.
    EXPECT_EQ(proxy.Extra(), "");
}

// Test names come from Case::name; PrintTo keeps failure output to that name as well.
INSTANTIATE_TEST_SUITE_P(Proxy, Handshake, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// 8 fixed bytes, the 7-byte default id and a NUL.
TEST(ProxyRequest, Socks4WithEmptyUseridIs16Bytes) {
    EXPECT_EQ(Socks4Request("Pellary").size(), 16u);
    EXPECT_EQ(Socks4Request("Pellary"),
              B({4, 1, 0x17, 0x70, 127, 0, 0, 1, 'P', 'e', 'l', 'l', 'a', 'r', 'y', 0}));
}

TEST(ProxyRequest, TunnelRequestForPort6000UnderAGivenMask) {
    // A fixed mask makes the masked bytes predictable enough to compare.
    const engine::TunnelMask mask = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    // 9, 1, the mask, the port 0x1770 XOR 11 22, the address 127.0.0.1 XOR 11 22 33 44, the user id.
    EXPECT_EQ(engine::tunnel_request(6000, mask, ""),
              B({0x09, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x06, 0x52, 0x6E, 0x22, 0x33, 0x45}) +
                  "Pellary" + B({0}));
    // Everything after the fixed 14 bytes is the id and its NUL; here "ann" replaces the default.
    EXPECT_EQ(engine::tunnel_request(6000, mask, "ann").substr(14), "ann" + B({0}));
}

// 6000 masks of 6 bytes make 36000 bytes, enough to show both that no byte is zero and that every
// other value turns up.
TEST(ProxyRequest, NoMaskByteIsEverZeroAndMasksVary) {
    // 6,000 draws hold about 140 zero bytes if zeros were not drawn again.
    std::set<uint8_t> seen;
    std::set<engine::TunnelMask> masks;
    for (int i = 0; i < 6000; ++i) {
        engine::TunnelMask mask = engine::random_tunnel_mask();
        for (uint8_t b : mask) {
            ASSERT_NE(b, 0) << "draw " << i;
            seen.insert(b);
        }
        masks.insert(mask);
    }
    // Each of the 255 nonzero values appeared at least once.
    EXPECT_EQ(seen.size(), 255u);
    // At most 10 of the 6000 masks repeat an earlier one.
    EXPECT_GT(masks.size(), 5990u);
}

// SOCKS4 and SOCKS5 share one text; kProxyNone gives an empty string.
TEST(ProxyText, WhatASessionReportsOnReachingTheProxy) {
    struct Row {
        int type;
        const char* text;
    };
    for (const Row& row :
         {Row{kProxySocks4, "Connected to SOCKS server at 10.1.2.3:1080"},
          Row{kProxySocks5, "Connected to SOCKS server at 10.1.2.3:1080"},
          Row{kProxyHttps, "Connected to HTTPS server at 10.1.2.3:1080"},
          Row{kProxyTunnel, "Connected to SSH tunnel at 10.1.2.3:1080"}, Row{kProxyNone, ""}})
        EXPECT_EQ(proxy_connected_text(row.type, "10.1.2.3", 1080), row.text) << row.type;
    // The data-connection text names a SOCKS server whatever the type.
    EXPECT_EQ(proxy_data_connection_text("10.1.2.3", 1080),
              "Data Connection via socks server at 10.1.2.3:1080");
}

// Waits that end without an answer: every round tests the cancel event; 18 empty rounds end it.
class ProxyWait : public ::testing::Test {
  protected:
    // Restores real time, so a divisor set by one test does not carry into later ones.
    void TearDown() override { platform::SetTestTimeDivisor(1); }

    // Runs a SOCKS4 handshake whose proxy reads the request and never answers.
    int Silent(TransferRequest* request, std::vector<std::string>* messages,
               std::function<void()> then = {}) {
        // A socket-pair proxy that reads the one request and then keeps reading until Finish.
        ScriptedProxy proxy;
        // The step has no answer and close_at_end is false, so the handshake waits on an open
        // connection that stays silent.
        proxy.Start({{.request = Socks4Request("Pellary"), .then = std::move(then)}}, 0, false);
        request->msgprefix = "KZMP";
        request->message_callback = collect_message;
        request->callback_data = messages;
        // No surplus buffer is passed, because no answer ever comes.
        int rc =
            proxy_connect(kProxySocks4, proxy.ClientSocket(), "127.0.0.1", 6000, request, nullptr, "", "");
        // The request was read, so the wait began after a complete send.
        EXPECT_EQ(proxy.Finish().size(), 1u);
        return rc;
    }
};

// Return code 12 with the connection-lost reason, only after all rounds have passed.
TEST_F(ProxyWait, GivesUpAfter18EmptyRounds) {
    // With the divisor at 1000, 18 rounds take about 180 ms instead of minutes.
    platform::SetTestTimeDivisor(1000);  // rounds of 10 ms
    TransferRequest request;
    std::vector<std::string> messages;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Silent(&request, &messages), 12);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(request.return_code, 12);
    EXPECT_EQ(request.reason_code, kReasonConnectionLost);
    EXPECT_EQ(messages, std::vector<std::string>{"KZMP04E Timeout occurred during connect to server"});
    // At least the full 18 scaled rounds have passed before the handshake gave up.
    EXPECT_GE(waited, engine::kReplyRounds * platform::Scaled(engine::kSelectRound));
}

TEST_F(ProxyWait, CancelEndsTheWaitAfterTheRound) {
    // With the divisor at 100, 18 rounds would take 1.8 s, so an early end is easy to tell apart.
    platform::SetTestTimeDivisor(100);  // rounds of 100 ms: a cancel ends the wait long before 18
    TransferRequest request;
    std::vector<std::string> messages;
    const auto start = std::chrono::steady_clock::now();
    // then runs on the proxy thread once the request is read, so the cancel arrives during the
    // wait. It ends the wait with 20.
    EXPECT_EQ(Silent(&request, &messages, [&] { request.cancel_event.Set(); }), 20);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(request.return_code, 20);
    EXPECT_EQ(request.reason_code, kReasonCancelled);
    EXPECT_EQ(messages, std::vector<std::string>{"KZMP99E Connect Cancelled"});
    // Ended before all 18 rounds could pass.
    EXPECT_LT(waited, engine::kReplyRounds * platform::Scaled(engine::kSelectRound));
    // The cancel was taken: the session does not see it a second time.
    EXPECT_FALSE(request.cancel_event.Wait(0ms));
}

}  // namespace
