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

// Generous for a busy machine; every wait ends as soon as its condition holds.
constexpr auto kStopWait = 10s;
constexpr auto kStartWait = 30s;
// Connection attempts while a program starts, each followed by a wait of this long on its end.
constexpr int kAcceptTries = 1500;
constexpr auto kBetweenTries = 20ms;
// A port picked as free may be taken by someone else before the program binds it.
constexpr int kPortAttempts = 5;

std::filesystem::path make_temp_dir() {
    std::string templ = (std::filesystem::temp_directory_path() / "pellary-proxy-XXXXXX").string();
    if (!::mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    return templ;
}

uint16_t free_loopback_port(const std::string& host) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0) ::close(s);
    if (port == 0) throw std::runtime_error("no free port on " + host);
    return port;
}

bool accepts(const std::string& host, uint16_t port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

PeerProcess::PeerProcess() : dir_(make_temp_dir()) {}

PeerProcess::~PeerProcess() {
    Cleanup();
}

void PeerProcess::Cleanup() {
    Stop();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string PeerProcess::FindProgram(const std::string& name) {
    std::vector<std::string> folders;
    if (const char* path = std::getenv("PATH")) {
        std::stringstream in(path);
        for (std::string folder; std::getline(in, folder, ':');)
            if (!folder.empty()) folders.push_back(folder);
    }
    // Daemons live in the system folders, which a user's PATH may leave out.
    for (const char* folder : {"/usr/local/sbin", "/usr/sbin", "/sbin", "/usr/bin"})
        folders.emplace_back(folder);
    for (const auto& folder : folders) {
        std::string candidate = folder + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

void PeerProcess::Spawn(const std::vector<std::string>& argv_text) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::vector<std::string> args = argv_text;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that stopping it reaches the processes it forks (danted does).
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    int rc = ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        pid_ = -1;
        ::close(fds[0]);
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    }
    stopped_ = false;
    out_fd_ = fds[0];
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
        output_ended_ = false;
    }
    reader_ = std::thread([this] { ReadOutput(); });
}

void PeerProcess::ReadOutput() {
    std::string partial;
    char buf[4096];
    bool stop = false;
    for (;;) {
        pollfd fds[2] = {{out_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (!stop) {
            int rc = ::poll(fds, 2, -1);
            if (rc < 0 && errno == EINTR) continue;
            if (rc < 0) break;
            // Told to stop: take what is in the pipe now, then end.
            if (fds[1].revents & POLLIN) stop = true;
        }
        ssize_t n = ::read(out_fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !stop) continue;
        if (n <= 0) break;
        partial.append(buf, static_cast<size_t>(n));
        std::vector<std::string> complete;
        size_t start = 0;
        for (size_t nl; (nl = partial.find('\n', start)) != std::string::npos; start = nl + 1)
            complete.emplace_back(partial, start, nl - start);
        partial.erase(0, start);
        if (complete.empty()) continue;
        std::lock_guard lock(mutex_);
        for (auto& line : complete) lines_.push_back(std::move(line));
        changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    if (!partial.empty()) lines_.push_back(partial);
    output_ended_ = true;
    changed_.notify_all();
}

bool PeerProcess::Ended(std::chrono::milliseconds wait) {
    if (pidfd_ < 0) {
        // Without a process descriptor (an old kernel) only a look is possible.
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid_;
    }
    pollfd fd{pidfd_, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&fd, 1, static_cast<int>(wait.count()));
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

bool PeerProcess::WaitUntilAccepting() {
    for (int i = 0; i < kAcceptTries; ++i) {
        if (accepts(host_, port_)) return true;
        if (Ended(kBetweenTries)) return false;
    }
    return false;
}

template <class ArgvFor>
void PeerProcess::StartOnFreePort(const std::string& name, ArgvFor argv_for) {
    std::string output;
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        port_ = free_loopback_port(host_);
        Spawn(argv_for(port_));
        if (WaitUntilAccepting()) return;
        const bool ended = Ended(0ms);
        Stop();
        output = Output();
        if (!ended) break;  // running but not accepting: another port would not help
    }
    throw std::runtime_error(name + " did not accept connections; its output:\n" + output);
}

std::optional<size_t> PeerProcess::WaitForLine(std::string_view text, std::chrono::milliseconds timeout,
                                               size_t from) {
    std::unique_lock lock(mutex_);
    std::optional<size_t> found;
    size_t next = from;
    changed_.wait_for(lock, timeout, [&] {
        for (; next < lines_.size(); ++next) {
            if (lines_[next].find(text) != std::string::npos) {
                found = next;
                return true;
            }
        }
        return output_ended_;
    });
    return found;
}

std::vector<std::string> PeerProcess::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::string PeerProcess::Output() const {
    std::string out;
    for (const auto& line : Lines()) out += line + "\n";
    return out;
}

int PeerProcess::Stop() {
    if (stopped_) return status_;
    stopped_ = true;
    if (pid_ > 0) {
        ::kill(-pid_, SIGTERM);
        if (!Ended(kStopWait)) ::kill(-pid_, SIGKILL);
        // The group keeps its id while its leader is not yet reaped, so this reaches only what the
        // program forked and left behind.
        ::kill(-pid_, SIGKILL);
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (wake_fd_ >= 0) {
        uint64_t one = 1;
        (void)!::write(wake_fd_, &one, sizeof one);
    }
    if (reader_.joinable()) reader_.join();
    for (int* fd : {&out_fd_, &pidfd_, &wake_fd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    return status_;
}

DanteProxy::DanteProxy() {
    const std::string program = FindProgram("danted");
    if (program.empty()) throw std::runtime_error(Unavailable());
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

std::string DanteProxy::Unavailable() {
    return FindProgram("danted").empty() ? "danted is not installed (package dante-server; scripts/deps.sh)"
                                         : "";
}

MicrosocksProxy::MicrosocksProxy(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {
    const std::string program = FindProgram("microsocks");
    if (program.empty()) throw std::runtime_error(Unavailable());
    StartOnFreePort("microsocks", [&](uint16_t port) {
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

TunnelRelayProcess::TunnelRelayProcess(const std::string& address, uint16_t port) {
    host_ = address;
    if (port != 0) {
        const auto lock_path = std::filesystem::temp_directory_path() /
                               ("pellary-tunnel-relay-" + address + "-" + std::to_string(port) + ".lock");
        lock_.fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lock_.fd < 0) throw std::runtime_error("cannot open " + lock_path.string());
        int rc;
        do {
            rc = ::flock(lock_.fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
    }
    Spawn({TUNNEL_RELAY_PATH, "--address", address, "--port", std::to_string(port)});
    // Its first line names the port; it is listening by then.
    constexpr std::string_view kListening = "listening on ";
    std::optional<size_t> at = WaitForLine(kListening, kStartWait);
    unsigned bound = 0;
    if (at) {
        const std::string line = Lines()[*at];
        size_t colon = line.rfind(':');
        const char* end = line.data() + line.size();
        if (colon != std::string::npos) {
            auto [p, ec] = std::from_chars(line.data() + colon + 1, end, bound);
            if (ec != std::errc() || p != end || bound > 65535) bound = 0;
        }
    }
    if (bound == 0) {
        Stop();
        throw std::runtime_error("tunnel-relay did not report its port; its output:\n" + Output());
    }
    port_ = static_cast<uint16_t>(bound);
}

TunnelRelayProcess::~TunnelRelayProcess() {
    // The port is free for the next holder of the lock only once the relay has gone; the lock goes
    // with the members, after this.
    Stop();
}

TunnelRelayProcess::LockFile::~LockFile() {
    if (fd >= 0) ::close(fd);
}

std::string TunnelRelayProcess::Unavailable(uint16_t port) {
    if (::access(TUNNEL_RELAY_PATH, X_OK) != 0)
        return std::string("tunnel-relay is not built: ") + TUNNEL_RELAY_PATH;
    if (port != 0 && port < 1024 && ::geteuid() != 0)
        return "listening on port " + std::to_string(port) + " needs root (CI runs as root)";
    return {};
}
