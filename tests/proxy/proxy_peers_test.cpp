// The handshakes through real proxies to the stand-in archive server: danted (SOCKS4, SOCKS5 without
// authentication), microsocks (SOCKS5 with user name and password), tinyproxy (HTTPS CONNECT to port
// 443, our tunnel-relay behind it on 127.0.0.2) and tunnel-relay alone. Each connection must carry
// the server's greeting and a command and its reply afterwards, as a session's would.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/proxy.h"
#include "platform/net.h"
#include "tests/support/archive_server.h"
#include "tests/support/proxies.h"

using namespace engine;

namespace {

using namespace std::chrono_literals;

platform::Socket ConnectTo(const std::string& host, uint16_t port) {
    in_addr address{};
    if (!platform::ResolveIpv4(host, &address)) return platform::kInvalidSocket;
    platform::Socket s = platform::NewTcpSocket();
    if (s == platform::kInvalidSocket) return s;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr = address;
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        platform::CloseSocket(s);
        return platform::kInvalidSocket;
    }
    return s;
}

// A loopback port nobody listens on.
uint16_t ClosedPort() {
    uint16_t port = 0;
    platform::CloseSocket(platform::ListenTcp("127.0.0.1", 0, &port));
    return port;
}

void collect_message(const std::string& text, void* data) {
    static_cast<std::vector<std::string>*>(data)->push_back(text);
}

// A connection made through a proxy, as far as it got.
struct Through {
    int rc = -1;
    int32_t reason = 0;
    std::vector<std::string> messages;
    std::string greeting;  // the archive server's first line
    std::string reply;     // its answer to NOOP
    bool closed_after_quit = false;
};

class Connection {
  public:
    explicit Connection(platform::Socket s) : s_(s) {}
    ~Connection() { platform::CloseSocket(s_); }
    platform::Socket socket() const { return s_; }

    // One line with its CR LF; "" when the peer closed or nothing came in time.
    std::string ReadLine() {
        for (;;) {
            size_t end = pending_.find("\r\n");
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end + 2);
                pending_.erase(0, end + 2);
                return line;
            }
            if (!Receive()) return "";
        }
    }
    // True when the peer closes the connection with nothing more to say.
    bool ClosedByPeer() { return pending_.empty() && !Receive() && closed_; }
    bool Send(const std::string& text) {
        for (size_t off = 0; off < text.size();) {
            long n = platform::SendSome(s_, text.data() + off, text.size() - off);
            if (n <= 0) return false;
            off += static_cast<size_t>(n);
        }
        return true;
    }
    std::string pending_;

  private:
    bool Receive() {
        pollfd fd{s_, POLLIN, 0};
        if (::poll(&fd, 1, 20'000) <= 0) return false;
        char buf[1024];
        long n = platform::RecvSome(s_, buf, sizeof buf);
        if (n <= 0) {
            closed_ = n == 0;
            return false;
        }
        pending_.append(buf, static_cast<size_t>(n));
        return true;
    }
    platform::Socket s_;
    bool closed_ = false;
};

// Connects to the proxy, runs the handshake for target_host:target_port, then reads the greeting,
// sends NOOP and reads the reply, and finally sends QUIT and waits for the connection to end.
Through ConnectThrough(int type, const PeerProcess& proxy, const std::string& target_host,
                       uint16_t target_port, const std::string& userid = "",
                       const std::string& password = "") {
    Through out;
    Connection c(ConnectTo(proxy.Host(), proxy.Port()));
    EXPECT_NE(c.socket(), platform::kInvalidSocket) << "cannot reach the proxy";
    if (c.socket() == platform::kInvalidSocket) return out;
    TransferRequest request;
    request.msgprefix = "KZMP";
    request.message_callback = collect_message;
    request.callback_data = &out.messages;
    out.rc =
        proxy_connect(type, c.socket(), target_host, target_port, &request, &c.pending_, userid, password);
    out.reason = request.reason_code;
    if (out.rc != 0) return out;
    out.greeting = c.ReadLine();
    if (c.Send("NOOP\r\n")) out.reply = c.ReadLine();
    if (c.Send("QUIT\r\n")) out.closed_after_quit = c.ClosedByPeer();
    return out;
}

void ExpectSession(const Through& t, ArchiveServerProcess& server) {
    EXPECT_EQ(t.rc, 0);
    EXPECT_EQ(t.messages, std::vector<std::string>{});
    EXPECT_EQ(t.greeting.rfind("220-", 0), 0u) << t.greeting;
    EXPECT_EQ(t.reply, "530 Not logged on\r\n");
    EXPECT_TRUE(t.closed_after_quit);
    EXPECT_TRUE(server.WaitForLine("< NOOP").has_value());
}

// The archive server in clear, so that a command can follow the greeting without a session key.
class ThroughProxy : public ::testing::Test {
  protected:
    ArchiveServerProcess server{{"--clear"}};
};

TEST_F(ThroughProxy, DanteSocks4) {
    if (auto why = DanteProxy::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    DanteProxy dante;
    ExpectSession(ConnectThrough(kProxySocks4, dante, "127.0.0.1", server.Port()), server);
}

TEST_F(ThroughProxy, DanteSocks5WithoutAuthentication) {
    if (auto why = DanteProxy::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    DanteProxy dante;
    // Both methods are offered; danted takes "none" and the user id is never sent.
    ExpectSession(ConnectThrough(kProxySocks5, dante, "localhost", server.Port(), "ann", "secret"), server);
}

TEST_F(ThroughProxy, DanteRefusesWhatItCannotReach) {
    if (auto why = DanteProxy::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    DanteProxy dante;
    const uint16_t closed = ClosedPort();
    struct Row {
        int type;
        const char* message;
    };
    for (const Row& row : {Row{kProxySocks4, "KZMP38E SOCKS Connect failed rc=91"},
                           Row{kProxySocks5, "KZMP38E SOCKS Connect failed rc=5"}}) {
        Through t = ConnectThrough(row.type, dante, "127.0.0.1", closed);
        EXPECT_EQ(t.rc, 8) << row.type;
        EXPECT_EQ(t.reason, 27) << row.type;
        EXPECT_EQ(t.messages, std::vector<std::string>{row.message}) << row.type;
    }
}

TEST_F(ThroughProxy, MicrosocksWithUserAndPassword) {
    if (auto why = MicrosocksProxy::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    MicrosocksProxy microsocks("ann", "s3cret");
    ExpectSession(ConnectThrough(kProxySocks5, microsocks, "127.0.0.1", server.Port(), "ann", "s3cret"),
                  server);
}

TEST_F(ThroughProxy, MicrosocksRefusesAWrongPassword) {
    if (auto why = MicrosocksProxy::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    MicrosocksProxy microsocks("ann", "s3cret");
    Through t = ConnectThrough(kProxySocks5, microsocks, "127.0.0.1", server.Port(), "ann", "wrong");
    EXPECT_EQ(t.rc, 8);
    EXPECT_EQ(t.reason, 27);
    EXPECT_EQ(t.messages, std::vector<std::string>{"KZMP38E SOCKS Connect failed, bad userid/password"});
}

TEST_F(ThroughProxy, TinyproxyToTheTunnelRelayOnPort443) {
    if (auto why = TinyproxyProxy::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    if (auto why = TunnelRelayProcess::Unavailable(443); !why.empty()) GTEST_SKIP() << why;
    TunnelRelayProcess relay("127.0.0.2", 443);
    TinyproxyProxy tinyproxy;
    // CONNECT 127.0.0.2:443, then the tunnel request asks the relay there for 127.0.0.1 at the port.
    ExpectSession(ConnectThrough(kProxyHttps, tinyproxy, "127.0.0.2", server.Port(), "ann"), server);
    EXPECT_TRUE(
        relay.WaitForLine("-> 127.0.0.1:" + std::to_string(server.Port()) + " user ann granted").has_value())
        << relay.Output();
}

TEST_F(ThroughProxy, TinyproxyRefusesWhenNothingListensOn443) {
    if (auto why = TinyproxyProxy::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    TinyproxyProxy tinyproxy;
    Through t = ConnectThrough(kProxyHttps, tinyproxy, "127.0.0.3", server.Port());
    EXPECT_EQ(t.rc, 8);
    EXPECT_EQ(t.reason, 28);
    EXPECT_EQ(t.messages, std::vector<std::string>{"KZMP38E HTTPS Connect failed"});
}

TEST_F(ThroughProxy, TunnelRelayDirectly) {
    if (auto why = TunnelRelayProcess::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    TunnelRelayProcess relay;
    ExpectSession(ConnectThrough(kProxyTunnel, relay, "archive.invalid", server.Port()), server);
    EXPECT_TRUE(relay.WaitForLine("-> 127.0.0.1:" + std::to_string(server.Port()) + " user Pellary granted")
                    .has_value())
        << relay.Output();
    // SIGTERM ends it cleanly.
    const int status = relay.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(ThroughProxy, TunnelRelayRefusesWhatItCannotReach) {
    if (auto why = TunnelRelayProcess::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    TunnelRelayProcess relay;
    Through t = ConnectThrough(kProxyTunnel, relay, "127.0.0.1", ClosedPort());
    EXPECT_EQ(t.rc, 8);
    EXPECT_EQ(t.reason, 27);
    EXPECT_EQ(t.messages, std::vector<std::string>{"KZMP38E SOCKS Connect failed rc=91"});
    EXPECT_TRUE(relay.WaitForLine("refused: cannot connect").has_value()) << relay.Output();
}

TEST(TunnelRelay, CarriesAStreamBothWaysAndPassesOnTheClose) {
    if (auto why = TunnelRelayProcess::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    // An echo server that ends its side once the client has ended its own.
    uint16_t echo_port = 0;
    platform::Socket listener = platform::ListenTcp("127.0.0.1", 0, &echo_port);
    ASSERT_NE(listener, platform::kInvalidSocket);
    std::thread echo([listener] {
        platform::Socket s = ::accept(listener, nullptr, nullptr);
        char buf[65536];
        for (long n; (n = platform::RecvSome(s, buf, sizeof buf)) > 0;)
            for (long off = 0, sent; off < n; off += sent)
                if ((sent = platform::SendSome(s, buf + off, static_cast<size_t>(n - off))) <= 0) break;
        platform::CloseSocket(s);
    });
    TunnelRelayProcess relay;

    Connection c(ConnectTo(relay.Host(), relay.Port()));
    TransferRequest request;
    ASSERT_EQ(proxy_connect(kProxyTunnel, c.socket(), "127.0.0.1", echo_port, &request, &c.pending_, "", ""),
              0);
    std::string data(8 << 20, '\0');
    std::mt19937 generator(7);
    for (char& ch : data) ch = static_cast<char>(generator());
    // Sent from a thread of its own: the relay holds only so much in each direction.
    std::thread sender([&] {
        EXPECT_TRUE(c.Send(data));
        ::shutdown(c.socket(), SHUT_WR);
    });
    std::string back = c.pending_;
    char buf[65536];
    for (long n; (n = platform::RecvSome(c.socket(), buf, sizeof buf)) > 0;)
        back.append(buf, static_cast<size_t>(n));
    sender.join();
    echo.join();
    platform::CloseSocket(listener);
    EXPECT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data);
}

}  // namespace
