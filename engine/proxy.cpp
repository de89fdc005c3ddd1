#include "engine/proxy.h"

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#include "engine/messages.h"
#include "engine/reasons.h"
#include "engine/round_wait.h"
#include "engine/session.h"
#include "platform/text.h"
#include "platform/timing.h"

namespace engine {

namespace {

constexpr char kDefaultUserid[] = "Pellary";
// SOCKS5 carries each name and the password behind a one-byte length; the other requests are held
// to the same bound so that no setting can make a request the proxy cannot take.
constexpr size_t kFieldLimit = 255;
constexpr size_t kReceiveChunk = 1024;
// An HTTPS proxy's answer ends with an empty line; a longer head than this is not a proxy talking.
constexpr size_t kHttpHeadLimit = 16384;

constexpr uint8_t kSocks4Granted = 90;

// How many bytes the complete answer at the front of `in` holds; 0 while it is not all there.
using AnswerLength = size_t (*)(std::string_view in);

size_t socks4_answer(std::string_view in) {
    return in.size() >= 8 ? 8 : 0;
}

size_t two_byte_answer(std::string_view in) {
    return in.size() >= 2 ? 2 : 0;
}

// The SOCKS5 CONNECT reply: a refusal needs no more than its code; a grant is as long as the bound
// address it names. An address type that is none of 1, 3 and 4 cannot be measured: what is there
// is taken, and the check refuses it.
size_t socks5_connect_answer(std::string_view in) {
    if (in.size() >= 2 && in[1] != 0) return 2;
    if (in.size() < 5) return 0;
    size_t length;
    switch (static_cast<uint8_t>(in[3])) {
        case 1:
            length = 10;
            break;
        case 4:
            length = 22;
            break;
        case 3:
            length = 7 + static_cast<uint8_t>(in[4]);
            break;
        default:
            return in.size();
    }
    return in.size() >= length ? length : 0;
}

size_t http_answer(std::string_view in) {
    size_t end = in.find("\r\n\r\n");
    if (end != std::string_view::npos) return end + 4;
    return in.size() >= kHttpHeadLimit ? in.size() : 0;
}

void append_port(std::string* out, uint16_t port) {
    out->push_back(static_cast<char>(port >> 8));
    out->push_back(static_cast<char>(port & 0xFF));
}

enum class Answer { kWhole, kClosed, kFailed };
enum class Round { kReady, kEmpty, kFailed };

// One handshake on one socket. Each keeps its messages and received bytes to itself, so sessions on
// several engine threads run theirs at once.
class Handshake {
  public:
    Handshake(platform::Socket socket, TransferRequest* request, std::string* surplus)
        : socket_(socket),
          r_(*request),
          surplus_(surplus),
          p_(request->msgprefix ? request->msgprefix : "KZMP") {}

    int Run(int type, const std::string& host, uint16_t port, const std::string& userid,
            const std::string& password) {
        switch (type) {
            case kProxySocks4:
                return Socks4(host, port, userid);
            case kProxySocks5:
                return Socks5(host, port, userid, password);
            case kProxyHttps:
                return Https(host, port, userid);
            case kProxyTunnel:
            case kProxyTunnelInHttps:
                return Tunnel(port, userid);
            default:
                return Fail(
                    8, kReasonProxyNotSent,
                    platform::strprintf("%s38E SOCKS Connect failed, unknown proxy type %d", p_, type));
        }
    }

  private:
    int Socks4(const std::string& host, uint16_t port, const std::string& userid) {
        in_addr address{};
        if (!platform::ResolveIpv4(host, &address))
            return Fail(12, kReasonProxyUnknownHost, unknown_host_text(p_, host));
        const std::string id = userid.empty() ? kDefaultUserid : userid;
        if (id.size() > kFieldLimit) return TooLong("SOCKS", "proxy user id", kReasonProxyNotSent);
        std::string request{'\x04', '\x01'};
        append_port(&request, port);
        request.append(reinterpret_cast<const char*>(&address.s_addr), 4);  // already in network order
        request += id;
        request.push_back('\0');
        if (!Send(request, kReasonProxyNotSent)) return result_;
        return Socks4Reply();
    }

    int Tunnel(uint16_t port, const std::string& userid) {
        if (userid.size() > kFieldLimit) return TooLong("SOCKS", "proxy user id", kReasonProxyNotSent);
        if (!Send(engine::tunnel_request(port, engine::random_tunnel_mask(), userid), kReasonProxyNotSent))
            return result_;
        return Socks4Reply();
    }

    // The SOCKS4 reply, which the tunnel program gives too.
    int Socks4Reply() {
        size_t length = 0;
        Answer a = Receive(socks4_answer, &length);
        if (a == Answer::kFailed) return result_;
        if (a == Answer::kClosed || in_[0] != 0 || static_cast<uint8_t>(in_[1]) != kSocks4Granted)
            return SocksRefused();
        return Finish(length);
    }

    int Socks5(const std::string& host, uint16_t port, const std::string& userid,
               const std::string& password) {
        // Both methods are offered whatever the settings hold; the proxy decides.
        if (!Send(std::string("\x05\x02\x00\x02", 4), kReasonProxyNotSent)) return result_;
        size_t length = 0;
        Answer a = Receive(two_byte_answer, &length);
        if (a == Answer::kFailed) return result_;
        if (a == Answer::kClosed) return SocksRefused();
        const uint8_t method = static_cast<uint8_t>(in_[1]);
        // Only the two offered methods can go on; 255 is the proxy saying it takes neither.
        if (method != 0 && method != 2) return SocksRefused();
        in_.erase(0, length);

        if (method == 2) {
            if (userid.size() > kFieldLimit) return TooLong("SOCKS", "proxy user id", kReasonProxyNotSent);
            if (password.size() > kFieldLimit) return TooLong("SOCKS", "proxy password", kReasonProxyNotSent);
            std::string logon{'\x01', static_cast<char>(userid.size())};
            logon += userid;
            logon.push_back(static_cast<char>(password.size()));
            logon += password;
            if (!Send(logon, kReasonProxyNotSent)) return result_;
            a = Receive(two_byte_answer, &length);
            if (a == Answer::kFailed) return result_;
            if (a == Answer::kClosed) return SocksRefused();
            if (in_[1] != 0)
                return Fail(8, kReasonProxyRefused,
                            platform::strprintf("%s38E SOCKS Connect failed, bad userid/password", p_));
            in_.erase(0, length);
        }

        std::string connect{'\x05', '\x01', '\x00'};
        in_addr address{};
        if (platform::ResolveIpv4(host, &address)) {
            connect.push_back('\x01');
            connect.append(reinterpret_cast<const char*>(&address.s_addr), 4);
        } else {
            // A name this machine cannot resolve may still be known to the proxy.
            if (host.size() > kFieldLimit) return TooLong("SOCKS", "host name", kReasonProxyConnectNotSent);
            connect.push_back('\x03');
            connect.push_back(static_cast<char>(host.size()));
            connect += host;
        }
        append_port(&connect, port);
        if (!Send(connect, kReasonProxyConnectNotSent)) return result_;
        a = Receive(socks5_connect_answer, &length);
        if (a == Answer::kFailed) return result_;
        if (a == Answer::kClosed || in_[1] != 0) return SocksRefused();
        const uint8_t address_type = static_cast<uint8_t>(in_[3]);
        if (address_type != 1 && address_type != 3 && address_type != 4)
            return Fail(
                8, kReasonProxyRefused,
                platform::strprintf("%s38E SOCKS Connect failed, unknown address type %d", p_, address_type));
        return Finish(length);
    }

    int Https(const std::string& host, uint16_t port, const std::string& userid) {
        if (host.size() > kFieldLimit) return TooLong("HTTPS", "host name", kReasonProxyNotSent);
        for (char c : host) {
            // A blank or line break would end the request line early and let the name add lines.
            if (static_cast<uint8_t>(c) <= 0x20 || c == 0x7F)
                return Fail(
                    8, kReasonProxyNotSent,
                    platform::strprintf("%s38E HTTPS Connect failed, host name holds a blank or control "
                                        "character",
                                        p_));
        }
        // The tunnel program listens on port 443 of the server's host, whatever port the session uses;
        // the session's own port travels inside the tunnel request.
        if (!Send("CONNECT " + host + ":443 HTTP/1.1\r\n\r\n", kReasonProxyNotSent)) return result_;
        size_t length = 0;
        Answer a = Receive(http_answer, &length);
        if (a == Answer::kFailed) return result_;
        const std::string_view head(in_.data(), a == Answer::kWhole ? length : in_.size());
        if (a == Answer::kClosed || head.find("\r\n\r\n") == std::string_view::npos ||
            head.find("Connection established") == std::string_view::npos)
            return Fail(8, kReasonHttpsRefused, platform::strprintf("%s38E HTTPS Connect failed", p_));
        in_.erase(0, length);
        // The tunnel request's own failure stays reported with its reason; the handshake as a
        // whole failed, whatever code the inner step gave (a time-out or cancel inside it too).
        if (Tunnel(port, userid) == 0) return 0;
        r_.return_code = 8;
        result_ = 8;
        return 8;
    }

    // The proxy refused, or closed before its answer was whole: its code is byte 1 as a signed byte.
    int SocksRefused() {
        const int code = in_.size() > 1 ? static_cast<int8_t>(in_[1]) : 0;
        return Fail(8, kReasonProxyRefused,
                    platform::strprintf("%s38E SOCKS Connect failed rc=%d", p_, code));
    }

    int TooLong(const char* kind, const char* what, int32_t reason) {
        return Fail(8, reason,
                    platform::strprintf("%s38E %s Connect failed, %s longer than %zu bytes", p_, kind, what,
                                        kFieldLimit));
    }

    // The answer of `length` bytes is done with; what came behind it is the target's. The session
    // logs it when it takes it as its first reply, so it is not logged here.
    int Finish(size_t length) {
        in_.erase(0, length);
        if (surplus_) surplus_->append(in_);
        in_.clear();
        return 0;
    }

    int Fail(int32_t return_code, int32_t reason, const std::string& text) {
        r_.return_code = return_code;
        r_.reason_code = reason;
        result_ = return_code;
        if (r_.message_callback) r_.message_callback(text, r_.callback_data);
        return return_code;
    }

    int FailSocket(const char* operation, int32_t reason) {
        const int error = platform::LastSocketError();
        return Fail(8, reason, socket_error_text(p_, error, operation));
    }

    // One round of waiting for the socket, then the cancel test.
    Round WaitRound(bool for_write, RoundWait* wait) {
        std::vector<platform::Socket> read, write;
        (for_write ? write : read).push_back(socket_);
        switch (wait->Wait(read, write)) {
            case RoundWait::Result::kError:
                Fail(8, kReasonProxyWait, select_error_text(p_, wait->error(), true));
                return Round::kFailed;
            case RoundWait::Result::kCancelled:
                Fail(20, kReasonCancelled, connect_cancelled_text(p_));
                return Round::kFailed;
            case RoundWait::Result::kLimit:
                Fail(12, kReasonConnectionLost, connect_timeout_text(p_));
                return Round::kFailed;
            case RoundWait::Result::kEmpty:
                return Round::kEmpty;
            case RoundWait::Result::kReady:
                break;
        }
        return Round::kReady;
    }

    RoundWait Rounds() { return RoundWait(engine::kSelectRound, engine::kReplyRounds, &r_.cancel_event); }

    // Sends the whole request; false when the handshake failed (already reported).
    bool Send(const std::string& bytes, int32_t reason) {
        size_t off = 0;
        RoundWait wait = Rounds();
        while (off < bytes.size()) {
            long n = platform::SendSome(socket_, bytes.data() + off, bytes.size() - off);
            if (n >= 0) {
                off += static_cast<size_t>(n);
                continue;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (WaitRound(true, &wait) == Round::kFailed) return false;
                continue;
            }
            FailSocket("send", reason);
            return false;
        }
        return true;
    }

    // Receives until the answer at the front of in_ is whole, however the proxy splits it.
    Answer Receive(AnswerLength whole, size_t* length) {
        RoundWait wait = Rounds();
        for (;;) {
            if (size_t n = whole(in_); n > 0) {
                *length = n;
                return Answer::kWhole;
            }
            Round round = WaitRound(false, &wait);
            if (round == Round::kFailed) return Answer::kFailed;
            if (round == Round::kEmpty) continue;
            char buffer[kReceiveChunk];
            long got = platform::RecvSome(socket_, buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                FailSocket("recv", kReasonProxyRecv);
                return Answer::kFailed;
            }
            if (got == 0) return Answer::kClosed;
            in_.append(buffer, static_cast<size_t>(got));
        }
    }

    platform::Socket socket_;
    TransferRequest& r_;
    std::string* surplus_;
    const char* p_;
    std::string in_;  // received and not yet taken as an answer
    int result_ = 0;
};

}  // namespace

int proxy_connect(int proxy_type, platform::Socket socket, const std::string& target_host,
                  uint16_t target_port, TransferRequest* request, std::string* surplus,
                  const std::string& proxy_userid, const std::string& proxy_password) {
    Handshake handshake(socket, request, surplus);
    return handshake.Run(proxy_type, target_host, target_port, proxy_userid, proxy_password);
}

std::string proxy_connected_text(int proxy_type, const std::string& proxy_host, uint16_t proxy_port) {
    const char* format = nullptr;
    switch (proxy_type) {
        case kProxySocks4:
        case kProxySocks5:
            format = "Connected to SOCKS server at %s:%d";
            break;
        case kProxyHttps:
            format = "Connected to HTTPS server at %s:%d";
            break;
        case kProxyTunnel:
            format = "Connected to SSH tunnel at %s:%d";
            break;
        default:
            return {};
    }
    return platform::strprintf(format, proxy_host.c_str(), static_cast<int>(proxy_port));
}

std::string proxy_data_connection_text(const std::string& proxy_host, uint16_t proxy_port) {
    return platform::strprintf("Data Connection via socks server at %s:%d", proxy_host.c_str(),
                               static_cast<int>(proxy_port));
}

TunnelMask random_tunnel_mask() {
    // A generator of this call's own: sessions on other threads draw their masks at the same time.
    std::random_device device;
    std::mt19937 generator(device());
    // 1 to 255 is what drawing again on a 0 gives.
    std::uniform_int_distribution<int> byte(1, 255);
    TunnelMask mask{};
    for (uint8_t& m : mask) m = static_cast<uint8_t>(byte(generator));
    return mask;
}

std::string tunnel_request(uint16_t port, const TunnelMask& mask, const std::string& userid) {
    static constexpr uint8_t kLoopback[4] = {127, 0, 0, 1};
    std::string out{'\x09', '\x01'};
    for (uint8_t m : mask) out.push_back(static_cast<char>(m));
    out.push_back(static_cast<char>((port >> 8) ^ mask[0]));
    out.push_back(static_cast<char>((port & 0xFF) ^ mask[1]));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(kLoopback[i] ^ mask[i]));
    out += userid.empty() ? kDefaultUserid : userid;
    out.push_back('\0');
    return out;
}

}  // namespace engine
