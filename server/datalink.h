#pragma once
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/net.h"

// The passive data connection of one PASV: a listener on the address the client reached the
// control connection on, port 0, opened before the 227 reply goes out; the one connection it
// accepts from the client's address; both closed when the object goes.

namespace archive {

// A socket that closes itself.
class OwnedSocket {
  public:
    OwnedSocket() = default;
    explicit OwnedSocket(platform::Socket s) : s_(s) {}
    ~OwnedSocket() { Reset(); }
    OwnedSocket(const OwnedSocket&) = delete;
    OwnedSocket& operator=(const OwnedSocket&) = delete;
    OwnedSocket(OwnedSocket&& o) noexcept : s_(o.s_) { o.s_ = platform::kInvalidSocket; }
    OwnedSocket& operator=(OwnedSocket&& o) noexcept;

    platform::Socket get() const { return s_; }
    bool valid() const { return s_ != platform::kInvalidSocket; }
    void Reset(platform::Socket s = platform::kInvalidSocket);

  private:
    platform::Socket s_ = platform::kInvalidSocket;
};

class DataListener {
  public:
    // Listens on `local` (the control connection's own address), a free port. None on failure.
    static std::unique_ptr<DataListener> Open(const in_addr& local, std::string* error);

    const in_addr& address() const { return address_; }
    uint16_t port() const { return port_; }

    // The "(h1,h2,h3,h4,p1,p2)" part of the 227 reply, for this port and `shown` as the address.
    std::string PassiveText(const in_addr& shown) const;

    // Waits until `deadline` for the client's connection; a connection from another address is
    // turned away. Gives up early when `control` reports that the client has gone. An invalid
    // socket on time-out.
    OwnedSocket Accept(const in_addr& client, std::chrono::steady_clock::time_point deadline,
                       platform::Socket control);

  private:
    DataListener(OwnedSocket listener, in_addr address, uint16_t port)
        : listener_(std::move(listener)), address_(address), port_(port) {}

    OwnedSocket listener_;
    in_addr address_;
    uint16_t port_;
};

// The local or the remote address of a connected socket.
bool local_address_of(platform::Socket s, in_addr* out);
bool peer_address_of(platform::Socket s, in_addr* out);
// A dotted IPv4 address.
bool parse_ipv4(const std::string& text, in_addr* out);

}  // namespace archive
