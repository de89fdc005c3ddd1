/*
 * Starts each proxy as a PeerProcess on a loopback port. Each constructor first checks that its
 * program is installed and throws the Unavailable text when it is not. It then hands
 * StartOnFreePort a callback that writes any configuration file for the picked port into Dir() and
 * returns the command line. StartOnFreePort may call the callback again with another port, so each
 * call rewrites the whole configuration. The tunnel relay instead takes a fixed port or picks one
 * itself and reports it on its first line; with a fixed port, it holds a file lock on that address
 * and port from before the spawn until after the relay stops.
 */
#include "tests/support/proxies.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef TUNNEL_RELAY_PATH
#error "TUNNEL_RELAY_PATH must name the built tunnel-relay"
#endif

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Replaces any earlier file with the text. The stream state checked after writing catches both a
// failed open and a failed write, so a constructor fails here instead of starting its program on a
// missing or partial configuration.
void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

DanteProxy::DanteProxy() {
    const std::string program = FindProgram("danted");
    if (program.empty()) throw std::runtime_error(Unavailable());
    // The callback captures program by reference, which is sound because StartOnFreePort runs it
    // before the constructor returns.
    StartOnFreePort("danted", [&](uint16_t port) {
        std::string config =
            "logoutput: stderr\n"
            "internal: 127.0.0.1 port = " +
            std::to_string(port) +
            "\n"
            "external: 127.0.0.1\n"
            "clientmethod: none\n"
            "socksmethod: none\n";
        // As root it must be told whom to run as; as anyone else it runs as that user.
        if (::geteuid() == 0) config += "user.privileged: root\nuser.unprivileged: nobody\n";
        // These rules let any loopback client reach any address, but only over TCP and only with
        // CONNECT.
        config +=
            "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
            "socks pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  command: connect\n  protocol: tcp\n}\n";
        write_file(Dir() / "danted.conf", config);
        // Its own pid file: a system instance, if any, keeps the default one.
        return std::vector<std::string>{
            program, "-f", (Dir() / "danted.conf").string(), "-p", (Dir() / "danted.pid").string(),
            "-N",    "1"};
    });
}

// Looks the program up again on each call; a non-empty result is the reason a test should skip.
std::string DanteProxy::Unavailable() {
    return FindProgram("danted").empty() ? "danted is not installed (package dante-server; scripts/deps.sh)"
                                         : "";
}

MicrosocksProxy::MicrosocksProxy(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {
    const std::string program = FindProgram("microsocks");
    if (program.empty()) throw std::runtime_error(Unavailable());
    StartOnFreePort("microsocks", [&](uint16_t port) {
        // -u and -P set the one user name and password pair that microsocks will accept; host_ is
        // the loopback address PeerProcess starts with.
        return std::vector<std::string>{program, "-i",  host_, "-p",     std::to_string(port),
                                        "-u",    user_, "-P",  password_};
    });
}

std::string MicrosocksProxy::Unavailable() {
    return FindProgram("microsocks").empty()
               ? "microsocks is not installed (package microsocks; scripts/deps.sh)"
               : "";
}

TinyproxyProxy::TinyproxyProxy() {
    const std::string program = FindProgram("tinyproxy");
    if (program.empty()) throw std::runtime_error(Unavailable());
    StartOnFreePort("tinyproxy", [&](uint16_t port) {
        // ConnectPort 443 limits CONNECT to that port. The pid file is kept in Dir(), so it is
        // removed with the process.
        write_file(Dir() / "tinyproxy.conf", "Port " + std::to_string(port) +
                                                 "\n"
                                                 "Listen 127.0.0.1\n"
                                                 "Timeout 600\n"
                                                 "MaxClients 50\n"
                                                 "Allow 127.0.0.1\n"
                                                 "ConnectPort 443\n"
                                                 "LogLevel Info\n"
                                                 "PidFile \"" +
                                                 (Dir() / "tinyproxy.pid").string() + "\"\n");
        // -d keeps it in the foreground, logging to its standard error.
        return std::vector<std::string>{program, "-d", "-c", (Dir() / "tinyproxy.conf").string()};
    });
}

std::string TinyproxyProxy::Unavailable() {
    return FindProgram("tinyproxy").empty()
               ? "tinyproxy is not installed (package tinyproxy; scripts/deps.sh)"
               : "";
}

// Port 0 lets the relay pick a free port, and no lock is needed then.
TunnelRelayProcess::TunnelRelayProcess(const std::string& address, uint16_t port) {
    host_ = address;
    if (port != 0) {
        // The name is built from both address and port, so every test program on the machine that
        // wants the same fixed pair contends for the same file.
        const auto lock_path = std::filesystem::temp_directory_path() /
                               ("pellary-tunnel-relay-" + address + "-" + std::to_string(port) + ".lock");
        lock_.fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lock_.fd < 0) throw std::runtime_error("cannot open " + lock_path.string());
        int rc;
        // flock blocks until the current holder closes its descriptor; a signal that interrupts
        // the wait starts it again.
        do {
            rc = ::flock(lock_.fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
    }
    // keep_stderr is left false, so the relay's standard error is collected along with its trace
    // lines.
    Spawn({TUNNEL_RELAY_PATH, "--address", address, "--port", std::to_string(port)});
    // Its first line names the port; it is listening by then.
    const uint16_t bound = WaitForListeningPort(false);
    // The relay is stopped before the throw, while lock_ is still held, because
    // ~TunnelRelayProcess does not run for a constructor that throws.
    if (bound == 0) {
        Stop();
        throw std::runtime_error("tunnel-relay did not report its port; its output:\n" + Output());
    }
    port_ = bound;
}

TunnelRelayProcess::~TunnelRelayProcess() {
    // The port is free for the next holder of the lock only once the relay has gone; the lock goes
    // with the members, after this.
    Stop();
}

// Closing the descriptor releases the flock. fd stays -1 when no lock was taken, which is the case
// for port 0.
TunnelRelayProcess::LockFile::~LockFile() {
    if (fd >= 0) ::close(fd);
}

// Checks that the built relay can be run, then that a port below 1024 has root; port 0 needs
// neither. For example, Unavailable(443) called without root returns the root message.
std::string TunnelRelayProcess::Unavailable(uint16_t port) {
    if (::access(TUNNEL_RELAY_PATH, X_OK) != 0)
        return std::string("tunnel-relay is not built: ") + TUNNEL_RELAY_PATH;
    if (port != 0 && port < 1024 && ::geteuid() != 0)
        return "listening on port " + std::to_string(port) + " needs root (CI runs as root)";
    return {};
}
