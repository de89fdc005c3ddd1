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
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// A program run for a test, its standard output and error collected line by line.
class PeerProcess {
  public:
    static constexpr std::chrono::milliseconds kDefaultWait{10000};

    virtual ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    const std::string& Host() const { return host_; }
    uint16_t Port() const { return port_; }

    // Waits until an output line at index `from` or later contains `text`, and returns its index;
    // none when the time passed or the output ended first.
    std::optional<size_t> WaitForLine(std::string_view text, std::chrono::milliseconds timeout = kDefaultWait,
                                      size_t from = 0);
    std::vector<std::string> Lines() const;
    // The output so far as one text, for failure messages.
    std::string Output() const;

    // Stops the program and everything it forked (SIGTERM, then SIGKILL if it does not end in
    // time) and returns its wait status; later calls return the same status.
    int Stop();

    // The full path of an installed program, searched in PATH and the system folders; empty when
    // there is none.
    static std::string FindProgram(const std::string& name);

  protected:
    PeerProcess();
    // Starts `argv` (argv[0] a full path) in a process group of its own.
    void Spawn(const std::vector<std::string>& argv);
    // Tries to connect to host:port until it works; false when the program ended first or the
    // tries ran out. Between tries it waits on the program's end, so an early exit ends the wait.
    bool WaitUntilAccepting();
    // Starts a program that listens on a port the caller picks: picks a free loopback port, lets
    // `argv_for` build the command line (after writing whatever configuration it needs) and waits
    // until the program accepts; a port taken meanwhile by someone else makes it try another one.
    template <class ArgvFor>
    void StartOnFreePort(const std::string& name, ArgvFor argv_for);
    // A folder for configuration and pid files, removed with the process.
    const std::filesystem::path& Dir() const { return dir_; }

    std::string host_ = "127.0.0.1";
    uint16_t port_ = 0;

  private:
    void ReadOutput();
    bool Ended(std::chrono::milliseconds wait);
    void Cleanup();

    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int out_fd_ = -1;
    int wake_fd_ = -1;  // tells the reader to stop even if a stray process keeps the pipe open
    int status_ = 0;
    bool stopped_ = true;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool output_ended_ = false;
    std::thread reader_;
};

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
