#pragma once
#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using Socket = int;
inline constexpr Socket kInvalidSocket = -1;

// The socket library's start-up and clean-up. On this system sockets need no start-up, so
// start-up succeeds; the callers keep their failure path for the contract's sake.
int SocketStartup();
void SocketCleanup();

int LastSocketError();                   // errno of the last failing socket call
std::string SocketErrorText(int error);  // the system's text, one line
void CloseSocket(Socket s);

Socket NewTcpSocket();  // kInvalidSocket on failure
bool SetNoDelay(Socket s);
bool SetNonBlocking(Socket s, bool on);
bool SetBufferSizes(Socket s, int bytes);
bool BindAny(Socket s);  // any address, port 0

// Resolves a host name or dotted address to its first IPv4 address.
bool ResolveIpv4(const std::string& host, in_addr* out);

// Sends without raising SIGPIPE; the result is send's.
long SendSome(Socket s, const void* data, size_t len);
long RecvSome(Socket s, void* data, size_t len);

// True when the peer has closed or reset a connected socket, seen without waiting and without
// taking any byte that it sent before.
bool PeerGone(Socket s);

// Waits until one of the sockets in `read` is readable or one in `write` is writable, for at
// most `timeout`. On return the vectors hold the ready sockets only. The result is the number
// of ready sockets, 0 on time-out, -1 on failure (LastSocketError tells why).
int SelectWait(std::vector<Socket>& read, std::vector<Socket>& write, std::chrono::milliseconds timeout);

// Dotted text of an IPv4 address.
std::string Ipv4Text(const in_addr& a);

// A listening socket on 127.0.0.1 (or the given address); port 0 picks a free one.
Socket ListenTcp(const std::string& address, uint16_t port, uint16_t* bound_port);

}  // namespace platform
