// tunnel-relay: the stand-in for the SSH tunnel program that the client reaches with its tunnel
// request, directly (proxy type 4) or inside an HTTPS proxy's CONNECT tunnel to port 443.
//
//   tunnel-relay [--address A] [--port N]
//
// Listens on A (default 127.0.0.1) at port N (default 0: a free one) and prints
// "listening on A:PORT" first. Each connection must begin with a tunnel request: 9, 1, six mask
// bytes M0..M5, the port XOR M0 M1, the address 127.0.0.1 XOR M0..M3, a user id and a 0 byte. The
// relay connects to 127.0.0.1 at that port, answers with the 8-byte SOCKS4 reply (0, 90 granted or
// 91 refused, then the port and address) and carries the bytes both ways; a side's close reaches
// the other side once what it sent is delivered, and the connection ends when both have closed.
// One line per connection goes to standard output, flushed:
//   C<n> <peer> -> 127.0.0.1:<port> user <id> granted
//   C<n> <peer> refused: <why>
// SIGTERM or SIGINT closes every connection and ends the program with exit code 0.
//
// It decodes the request with its own code rather than the client's, so that a relay test checks
// the client's encoding against an independent reading of it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/net.h"
#include "platform/signals.h"

namespace {

constexpr char kUsage[] = "usage: tunnel-relay [--address A] [--port N]\n";
constexpr size_t kRequestHead = 14;      // everything before the user id
constexpr size_t kUseridLimit = 255;     // longer is not a tunnel request
constexpr int kRequestWaitMs = 30'000;   // a client that says nothing in this time is dropped
constexpr size_t kRelayBuffer = 65'536;  // per direction

class Trace {
  public:
    void Line(const std::string& text) {
        std::lock_guard lock(mutex_);
        std::fputs(text.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

  private:
    std::mutex mutex_;
};

struct Options {
    std::string address = "127.0.0.1";
    uint16_t port = 0;
};

bool parse_options(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) return false;
        std::string value = argv[++i];
        if (arg == "--address") {
            in_addr probe{};
            if (inet_pton(AF_INET, value.c_str(), &probe) != 1) return false;
            options->address = value;
        } else if (arg == "--port") {
            unsigned port = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (ec != std::errc() || end != value.data() + value.size() || port > 65535) return false;
            options->port = static_cast<uint16_t>(port);
        } else {
            return false;
        }
    }
    return true;
}

std::string peer_text(const sockaddr_in& a) {
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(a.sin_port));
}

std::string printable(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '.';
    return out;
}

// True when `fd` became readable within `ms`; false on time-out, error or the stop event.
bool wait_readable(int fd, int stop_fd, int ms) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    int rc;
    do {
        rc = poll(fds, 2, ms);
    } while (rc < 0 && errno == EINTR);
    return rc > 0 && !(fds[1].revents & POLLIN) && (fds[0].revents & (POLLIN | POLLHUP | POLLERR));
}

bool send_all(int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

struct TunnelRequest {
    uint16_t port = 0;
    std::string userid;
    std::string rest;  // bytes the client sent behind the request: the target's
};

// Reads one tunnel request. On failure *why says what was wrong.
bool read_request(int client, int stop_fd, TunnelRequest* out, std::string* why) {
    std::string in;
    size_t nul = std::string::npos;
    while (nul == std::string::npos) {
        if (in.size() > kRequestHead + kUseridLimit) {
            *why = "user id too long";
            return false;
        }
        if (!wait_readable(client, stop_fd, kRequestWaitMs)) {
            *why = "no request";
            return false;
        }
        char buf[512];
        ssize_t n = recv(client, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *why = in.empty() ? "closed before the request" : "closed within the request";
            return false;
        }
        in.append(buf, static_cast<size_t>(n));
        if (in.size() > kRequestHead) nul = in.find('\0', kRequestHead);
    }
    const auto* b = reinterpret_cast<const uint8_t*>(in.data());
    if (b[0] != 9 || b[1] != 1) {
        *why = "not a tunnel request (" + std::to_string(b[0]) + "," + std::to_string(b[1]) + ")";
        return false;
    }
    const uint8_t* mask = b + 2;
    const uint8_t address[4] = {static_cast<uint8_t>(b[10] ^ mask[0]), static_cast<uint8_t>(b[11] ^ mask[1]),
                                static_cast<uint8_t>(b[12] ^ mask[2]), static_cast<uint8_t>(b[13] ^ mask[3])};
    if (address[0] != 127 || address[1] != 0 || address[2] != 0 || address[3] != 1) {
        *why = "address " + std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
               std::to_string(address[2]) + "." + std::to_string(address[3]) + " is not 127.0.0.1";
        return false;
    }
    out->port = static_cast<uint16_t>(((b[8] ^ mask[0]) << 8) | (b[9] ^ mask[1]));
    out->userid = in.substr(kRequestHead, nul - kRequestHead);
    out->rest = in.substr(nul + 1);
    return true;
}

int connect_loopback(uint16_t port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc;
    do {
        rc = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } while (rc < 0 && errno == EINTR);
    if (rc != 0) {
        close(s);
        return -1;
    }
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

// One direction of the relay: bytes read from `from` wait here until `to` takes them.
struct Flow {
    int from, to;
    std::string pending;
    bool ended = false;  // `from` has closed its sending side
    bool shut = false;   // ...and, everything delivered, `to` has been told so
};

// Carries bytes both ways. A side that closes has what it sent delivered first, then the other
// side sees the close too; the relay ends when both directions are closed, a side fails, or the
// program stops.
void relay(int client, int target, int stop_fd, std::string first) {
    Flow up{client, target, std::move(first)}, down{target, client, {}};
    Flow* flows[2] = {&up, &down};
    for (;;) {
        for (Flow* f : flows) {
            if (f->ended && f->pending.empty() && !f->shut) {
                shutdown(f->to, SHUT_WR);
                f->shut = true;
            }
        }
        if (up.shut && down.shut) return;
        pollfd fds[3] = {{client, 0, 0}, {target, 0, 0}, {stop_fd, POLLIN, 0}};
        for (Flow* f : flows) {
            pollfd& in = fds[f->from == client ? 0 : 1];
            pollfd& out = fds[f->to == client ? 0 : 1];
            if (!f->ended && f->pending.size() < kRelayBuffer) in.events |= POLLIN;
            if (!f->pending.empty()) out.events |= POLLOUT;
        }
        // A socket nothing is asked of stays out of the wait: once its peer has closed it would
        // report that at once, again and again, while its data waits for room on the other side.
        for (int i = 0; i < 2; ++i)
            if (fds[i].events == 0) fds[i].fd = -1;
        int rc = poll(fds, 3, -1);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0 || (fds[2].revents & POLLIN)) return;
        for (Flow* f : flows) {
            const pollfd& in = fds[f->from == client ? 0 : 1];
            const pollfd& out = fds[f->to == client ? 0 : 1];
            if (!f->pending.empty() && (out.revents & (POLLOUT | POLLHUP | POLLERR))) {
                ssize_t n = send(f->to, f->pending.data(), f->pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
                if (n > 0) f->pending.erase(0, static_cast<size_t>(n));
            }
            const size_t room = std::min<size_t>(16384, kRelayBuffer - f->pending.size());
            if (!f->ended && room > 0 && (in.revents & (POLLIN | POLLHUP | POLLERR))) {
                char buf[16384];
                ssize_t n = recv(f->from, buf, room, MSG_DONTWAIT);
                if (n == 0) f->ended = true;
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
                if (n > 0) f->pending.append(buf, static_cast<size_t>(n));
            }
        }
    }
}

void serve(int client, const std::string& peer, int number, int stop_fd, Trace& trace) {
    const std::string tag = "C" + std::to_string(number) + " " + peer;
    TunnelRequest request;
    std::string why;
    // The SOCKS4 reply: 0, the code, then the port and address the relay connected to.
    std::string reply(8, '\0');
    if (!read_request(client, stop_fd, &request, &why)) {
        reply[1] = static_cast<char>(91);
        send_all(client, reply.data(), reply.size());
        trace.Line(tag + " refused: " + why);
        close(client);
        return;
    }
    int target = connect_loopback(request.port);
    if (target < 0) {
        const int error = errno;
        reply[1] = static_cast<char>(91);
        send_all(client, reply.data(), reply.size());
        trace.Line(tag + " refused: cannot connect to 127.0.0.1:" + std::to_string(request.port) + " (" +
                   std::strerror(error) + ")");
        close(client);
        return;
    }
    reply[1] = static_cast<char>(90);
    reply[2] = static_cast<char>(request.port >> 8);
    reply[3] = static_cast<char>(request.port & 0xFF);
    const char loopback[4] = {127, 0, 0, 1};
    std::memcpy(&reply[4], loopback, 4);
    trace.Line(tag + " -> 127.0.0.1:" + std::to_string(request.port) + " user " + printable(request.userid) +
               " granted");
    if (send_all(client, reply.data(), reply.size())) relay(client, target, stop_fd, std::move(request.rest));
    close(target);
    close(client);
}

struct Connection {
    std::thread thread;
    std::atomic<bool> done{false};
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (argc == 2 && std::string(argv[1]) == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!parse_options(argc, argv, &options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    // SIGTERM and SIGINT reach the accept loop as data on this descriptor.
    int signal_fd = platform::StopSignalDescriptor();
    // Set once at the end; every connection watches it, so all of them stop together.
    int stop_fd = eventfd(0, EFD_CLOEXEC);
    if (signal_fd < 0 || stop_fd < 0) {
        std::perror("tunnel-relay");
        return 1;
    }
    uint16_t port = 0;
    int listener = platform::ListenTcp(options.address, options.port, &port);
    if (listener < 0) {
        std::fprintf(stderr, "tunnel-relay: cannot listen on %s:%u: %s\n", options.address.c_str(),
                     static_cast<unsigned>(options.port), std::strerror(errno));
        return 1;
    }
    Trace trace;
    trace.Line("listening on " + options.address + ":" + std::to_string(port));

    std::list<std::unique_ptr<Connection>> connections;
    int number = 0;
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {signal_fd, POLLIN, 0}};
        int rc = poll(fds, 2, -1);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0 || (fds[1].revents & POLLIN)) break;
        connections.remove_if([](const std::unique_ptr<Connection>& c) {
            if (!c->done) return false;
            c->thread.join();
            return true;
        });
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int client = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (client < 0) continue;
        int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto connection = std::make_unique<Connection>();
        Connection* c = connection.get();
        c->thread = std::thread([c, client, peer = peer_text(peer), n = ++number, stop_fd, &trace] {
            serve(client, peer, n, stop_fd, trace);
            c->done = true;
        });
        connections.push_back(std::move(connection));
    }
    uint64_t one = 1;
    if (write(stop_fd, &one, sizeof one) != sizeof one) std::perror("tunnel-relay: eventfd");
    for (auto& c : connections) c->thread.join();
    close(listener);
    close(stop_fd);
    close(signal_fd);
    return 0;
}
