/*
 * Wraps the socket calls behind one passive data connection. OwnedSocket closes its descriptor on
 * reset, on move-assignment and on destruction. DataListener::Open binds a listener to a
 * system-chosen port on the given address, PassiveText turns that address and port into the 227
 * tuple, and Accept waits for the client. Accept polls the listener together with the control
 * socket, so a client that disconnects ends the wait early.
 */
#include "server/datalink.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace archive {

OwnedSocket& OwnedSocket::operator=(OwnedSocket&& o) noexcept {
    // Self-assignment does nothing. Otherwise the current socket is closed and the other one's
    // taken, leaving the source invalid so only one object ever closes it.
    if (this != &o) {
        Reset(o.s_);
        o.s_ = platform::kInvalidSocket;
    }
    return *this;
}

void OwnedSocket::Reset(platform::Socket s) {
    if (s_ != platform::kInvalidSocket) platform::CloseSocket(s_);
    s_ = s;
}

std::unique_ptr<DataListener> DataListener::Open(const in_addr& local, std::string* error) {
    uint16_t port = 0;
    // Port 0 lets the system pick a free port, which ListenTcp reports through port.
    OwnedSocket s(platform::ListenTcp(platform::Ipv4Text(local), 0, &port));
    if (!s.valid()) {
        if (error) *error = platform::SocketErrorText(platform::LastSocketError());
        return nullptr;
    }
    return std::unique_ptr<DataListener>(new DataListener(std::move(s), local, port));
}

std::string DataListener::PassiveText(const in_addr& shown) const {
    uint32_t a = ntohl(shown.s_addr);
    return "(" + std::to_string(a >> 24) + "," + std::to_string((a >> 16) & 255) + "," +
           std::to_string((a >> 8) & 255) + "," + std::to_string(a & 255) + "," + std::to_string(port_ >> 8) +
           "," + std::to_string(port_ & 255) + ")";
}

OwnedSocket DataListener::Accept(const in_addr& client, std::chrono::steady_clock::time_point deadline,
                                 platform::Socket control) {
    bool watch_control = true;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {control, POLLIN, 0}};
        // Once control input has been seen, only the listener is watched, so a waiting command
        // that keeps POLLIN set cannot make poll return at once on every turn.
        int rc = ::poll(fds, watch_control ? 2 : 1, static_cast<int>(left.count()) + 1);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return {};
        if (watch_control && fds[1].revents) {
            char probe;
            // MSG_PEEK leaves the byte for the command reader. A result of 0 means the client
            // closed the control connection, and any error other than EAGAIN or EINTR also ends
            // the wait.
            long n = ::recv(control, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return {};
            // A command waits; it is read once this transfer has its connection.
            watch_control = false;
        }
        if (!fds[0].revents) continue;
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        OwnedSocket s(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC));
        // A failed accept, or a connection from another address, is closed by OwnedSocket going
        // out of scope, and waiting resumes until the deadline.
        if (!s.valid()) continue;
        if (peer.sin_addr.s_addr != client.s_addr) continue;  // not the client: turned away
        return s;
    }
}

bool local_address_of(platform::Socket s, in_addr* out) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return false;
    *out = a.sin_addr;
    return true;
}

bool peer_address_of(platform::Socket s, in_addr* out) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getpeername(s, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return false;
    *out = a.sin_addr;
    return true;
}

bool parse_ipv4(const std::string& text, in_addr* out) {
    return ::inet_pton(AF_INET, text.c_str(), out) == 1;
}

}  // namespace archive
