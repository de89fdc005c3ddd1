/*
 * A thin POSIX layer for IPv4 TCP sockets: it creates, configures, binds, listens, resolves,
 * sends, receives and waits, with errno as the error code. Startup and cleanup have nothing to do
 * here. SelectWait polls one list of sockets for reading and one for writing, then rewrites each
 * list to hold only the sockets that are ready. PeerGone tells, without waiting, whether the other
 * end has closed.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

int SocketStartup() {
    return 0;
}
void SocketCleanup() {}

// Socket errors are errno values here, so read this before another call can change errno.
int LastSocketError() {
    return errno;
}

std::string SocketErrorText(int error) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not be in buf.
    const char* text = strerror_r(error, buf, sizeof buf);
    return text ? text : "Unknown error";
}

void CloseSocket(Socket s) {
    if (s != kInvalidSocket) ::close(s);
}

Socket NewTcpSocket() {
    // SOCK_CLOEXEC keeps the socket from passing to a program started by exec.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return s < 0 ? kInvalidSocket : s;
}

bool SetNoDelay(Socket s) {
    int one = 1;
    return ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
}

bool SetNonBlocking(Socket s, bool on) {
    // The flags are read first so that only O_NONBLOCK changes and the other flags stay.
    int flags = ::fcntl(s, F_GETFL, 0);
    if (flags < 0) return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(s, F_SETFL, flags) == 0;
}

bool SetBufferSizes(Socket s, int bytes) {
    // Both buffers get the same size. The result is false if either call fails, and the send
    // buffer may already be set when the receive buffer fails.
    return ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0 &&
           ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

bool BindAny(Socket s) {
    // The port is chosen when the socket connects, and may be one that a closed connection still
    // holds in TIME_WAIT: a client that binds before every data connection would otherwise run
    // out of ports after some tens of thousands of short transfers.
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#ifdef IP_BIND_ADDRESS_NO_PORT
    ::setsockopt(s, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
#endif
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = 0;
    return ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool ResolveIpv4(const std::string& host, in_addr* out) {
    if (host.empty()) return false;
    // A dotted IPv4 address is taken as it stands, without a lookup; otherwise the first IPv4
    // result from getaddrinfo is used.
    if (::inet_pton(AF_INET, host.c_str(), out) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
    *out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);
    return true;
}

long SendSome(Socket s, const void* data, size_t len) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
    return ::send(s, data, len, MSG_NOSIGNAL);
}
long RecvSome(Socket s, void* data, size_t len) {
    return ::recv(s, data, len, 0);
}

bool PeerGone(Socket s) {
    // A zero timeout makes poll return at once; POLLRDHUP reports that the peer has shut down its
    // sending side.
    pollfd fd{s, POLLIN | POLLRDHUP, 0};
    if (::poll(&fd, 1, 0) <= 0) return false;
    if (fd.revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL)) return true;
    if (!(fd.revents & POLLIN)) return false;
    char byte = 0;
    // The byte is only peeked, so the next real receive still gets it; a result of 0 means an
    // orderly close.
    const long got = ::recv(s, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got == 0) return true;
    // A peek that would block or was interrupted means the peer is still there; any other error
    // counts as gone.
    return got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

int SelectWait(std::vector<Socket>& read, std::vector<Socket>& write, std::chrono::milliseconds timeout) {
    std::vector<pollfd> fds;
    fds.reserve(read.size() + write.size());
    for (Socket s : read) fds.push_back(pollfd{s, POLLIN, 0});
    for (Socket s : write) fds.push_back(pollfd{s, POLLOUT, 0});
    int rc;
    do {
        // The wait is retried after EINTR with the full timeout each time, so a signal can make it
        // longer.
        rc = ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return -1;
    std::vector<Socket> r, w;
    int ready = 0;
    for (size_t i = 0; i < fds.size(); ++i) {
        // A closed or failed socket counts as ready: the next receive or send tells what happened.
        bool in = i < read.size();
        short want = in ? (POLLIN | POLLHUP | POLLERR) : (POLLOUT | POLLHUP | POLLERR);
        if (fds[i].revents & (want | POLLNVAL)) {
            (in ? r : w).push_back(fds[i].fd);
            ++ready;
        }
    }
    read.swap(r);
    write.swap(w);
    return ready;
}

std::string Ipv4Text(const in_addr& a) {
    // The buffer is zeroed so that a failed inet_ntop gives an empty string.
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

Socket ListenTcp(const std::string& address, uint16_t port, uint16_t* bound_port) {
    Socket s = NewTcpSocket();
    if (s == kInvalidSocket) return s;
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // The address must be a dotted IPv4 literal, with no name lookup. A failure at any step closes
    // the socket.
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 64) != 0) {
        CloseSocket(s);
        return kInvalidSocket;
    }
    // With port 0 the system picks the port, and getsockname reads back which port it chose.
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    if (bound_port) *bound_port = ntohs(a.sin_port);
    return s;
}

}  // namespace platform
