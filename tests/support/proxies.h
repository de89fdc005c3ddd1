#pragma once
// The proxies that sessions reach the stand-in archive server through, each run as a process for a
// test: danted (SOCKS4 and SOCKS5 without authentication), microsocks (SOCKS5 with user name and
// password), tinyproxy (HTTPS CONNECT to port 443) and our tunnel-relay. Each constructor starts its
// program with a generated configuration on a free loopback port and returns once the program
// accepts connections; it throws std::runtime_error, with the program's output, when it cannot.
// The destructor stops the program (and any processes it forked) and removes its files, whatever
// happened.
//
//   if (auto why = DanteProxy::Unavailable(); !why.empty()) GTEST_SKIP() << why;
//   DanteProxy dante;
//   ... connect to dante.Host():dante.Port(), then proxy_connect(kProxySocks5, ...) ...
#include <cstdint>
#include <string>

#include "tests/support/peer_process.h"

// danted with SOCKS4 and SOCKS5 (method 0, no authentication) for clients on 127.0.0.0/8.
class DanteProxy : public PeerProcess {
  public:
    DanteProxy();
    // Why the proxy cannot run here ("" when it can).
    static std::string Unavailable();
};

// microsocks: SOCKS5 with the user name and password method only.
class MicrosocksProxy : public PeerProcess {
  public:
    MicrosocksProxy(std::string user, std::string password);
    static std::string Unavailable();
    const std::string& User() const { return user_; }
    const std::string& Password() const { return password_; }

  private:
    std::string user_, password_;
};

// tinyproxy: HTTP CONNECT to port 443 only, for clients on 127.0.0.1.
class TinyproxyProxy : public PeerProcess {
  public:
    TinyproxyProxy();
    static std::string Unavailable();
};

// Our tunnel-relay on `address` at `port` (0: a free one). Its trace lines ("C1 ... granted") are
// the output lines. Port 443 needs root: Unavailable says so. A fixed port is shared by every test
// program that runs at the same time, so a relay on one waits for a machine-wide lock on that
// address and port first, and holds it until the relay has stopped.
class TunnelRelayProcess : public PeerProcess {
  public:
    explicit TunnelRelayProcess(const std::string& address = "127.0.0.1", uint16_t port = 0);
    ~TunnelRelayProcess() override;
    static std::string Unavailable(uint16_t port = 0);

  private:
    // Held while the relay may be on its port; closing the file releases the lock.
    struct LockFile {
        int fd = -1;
        ~LockFile();
    };
    LockFile lock_;
};
