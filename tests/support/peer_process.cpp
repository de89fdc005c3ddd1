/*
 * Runs a helper program as a child in a process group of its own, with standard input from
 * /dev/null and its standard output, and optionally standard error, on a pipe; each instance also
 * owns a temporary folder that is removed at destruction. A reader thread splits the pipe into
 * lines under mutex_ and notifies changed_, which WaitForLine, LinesWritten, WaitForListeningPort
 * and CountOnceAtLeast wait on. Stop signals the group, reaps the child, wakes the reader through
 * an eventfd and joins it. Stop must run before Spawn is called again, since assigning to a
 * joinable reader_ ends the program.
 */
#include "tests/support/peer_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

// Passed to posix_spawn, so the child inherits this process's whole environment, PATH and trace
// settings included.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// Generous, as a program may run under the sanitizers on a busy machine; every wait ends as soon
// as its condition holds.
constexpr auto kStopWait = 20s;
// Bounds WaitForListeningPort's wait for the first line.
constexpr auto kStartWait = 30s;
// Connection attempts while a program starts, each followed by a wait of this long on its end.
constexpr int kAcceptTries = 1500;
// 1500 tries with a wait of up to 20 ms between them bound WaitUntilAccepting at roughly 30 s,
// like kStartWait.
constexpr auto kBetweenTries = 20ms;

std::filesystem::path make_temp_dir() {
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder under a unique name, so
    // parallel tests never share one.
    std::string templ = (std::filesystem::temp_directory_path() / "pellary-peer-XXXXXX").string();
    if (!::mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    return templ;
}

// A blocking connect: true once something listens on the port, false when it is refused. The
// socket is closed at once, so the program sees a connection that ends without data.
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

// A port picked as free may be taken by someone else before the program binds it.
constexpr int kPortAttempts = 5;

// Binding to port 0 makes the system choose a free port, which getsockname reads back. The socket
// is closed before returning, so the port may be taken before the program binds it, hence
// kPortAttempts.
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

}  // namespace

PeerProcess::PeerProcess() : dir_(make_temp_dir()) {}

PeerProcess::~PeerProcess() {
    Cleanup();
}

// Stops first so the program no longer writes into the folder; removal errors go into ec, so
// destruction does not throw.
void PeerProcess::Cleanup() {
    Stop();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

// PATH's folders are tried in order, then the system folders, and the first executable match wins;
// empty PATH entries are skipped and "" means nothing was found.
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

// argv_text[0] must be a path, because posix_spawn does not search PATH. args is a copy, so data()
// yields the non-const char* that argv needs, and it lives until posix_spawn returns.
void PeerProcess::Spawn(const std::vector<std::string>& argv_text, bool keep_stderr, std::string echo) {
    int fds[2];
    // O_CLOEXEC keeps both ends out of the child except where dup2 copies the write end, so the
    // read end sees end of file once the child and its forks have exited.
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
    if (!keep_stderr) posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that stopping it reaches the processes it forks (danted does).
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's group id equal its pid, which Stop addresses as -pid_.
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
    echo_ = std::move(echo);
    out_fd_ = fds[0];
    // -1 on kernels without pidfd_open; Ended then falls back to waitid.
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
    {
        // Under the lock because other threads may be reading lines_; after a restart the lines
        // hold only the new run's output.
        std::lock_guard lock(mutex_);
        lines_.clear();
        output_ended_ = false;
    }
    reader_ = std::thread([this] { ReadOutput(); });
}

// Runs on reader_ until end of file, a read error, or a stop request, after which it reads once
// more. Text left without a newline is kept as the last line when output ends.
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
        {
            // From here until the bytes read are lines, the pipe's count no longer holds them.
            std::lock_guard lock(mutex_);
            taking_ = true;
        }
        ssize_t n = ::read(out_fd_, buf, sizeof buf);
        std::vector<std::string> complete;
        if (n > 0) {
            partial.append(buf, static_cast<size_t>(n));
            // For a partial of "a\nbc", complete gets "a" and partial keeps "bc" until its newline
            // arrives.
            size_t start = 0;
            for (size_t nl; (nl = partial.find('\n', start)) != std::string::npos; start = nl + 1)
                complete.emplace_back(partial, start, nl - start);
            partial.erase(0, start);
            if (!echo_.empty()) {
                for (const auto& line : complete)
                    std::fprintf(stderr, "%s %s\n", echo_.c_str(), line.c_str());
            }
        }
        {
            std::lock_guard lock(mutex_);
            for (auto& line : complete) lines_.push_back(std::move(line));
            taking_ = false;
            changed_.notify_all();
        }
        if (n < 0 && errno == EINTR) continue;
        // Before a stop request, EAGAIN only means nothing has arrived yet; after one, it means
        // the pipe is drained, and the loop ends.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !stop) continue;
        if (n <= 0) break;
    }
    std::lock_guard lock(mutex_);
    if (!partial.empty()) lines_.push_back(partial);
    output_ended_ = true;
    changed_.notify_all();
}

// Tells whether the child has exited, waiting up to wait. Neither path reaps it, so Stop's waitpid
// still collects the status; the waitid fallback ignores wait.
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
        // A pidfd becomes readable when the process exits; 0 means the wait ran out.
        rc = ::poll(&fd, 1, static_cast<int>(wait.count()));
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

// Returns false as soon as the program has exited, instead of trying the port until the tries run
// out.
bool PeerProcess::WaitUntilAccepting() {
    for (int i = 0; i < kAcceptTries; ++i) {
        if (accepts(host_, port_)) return true;
        if (Ended(kBetweenTries)) return false;
    }
    return false;
}

size_t PeerProcess::CountOnceAtLeast(std::string_view text, size_t count, std::chrono::milliseconds timeout) {
    return CountOnceAtLeast([text](const std::string& line) { return line.find(text) != std::string::npos; },
                            count, timeout);
}

size_t PeerProcess::CountOnceAtLeast(const Predicate& match, size_t count,
                                     std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t from = 0;
    for (size_t found = 0; found < count; ++found) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const std::optional<size_t> at =
            WaitForLine(match, std::max(left, std::chrono::milliseconds(0)), from);
        if (!at) break;
        from = *at + 1;
    }
    size_t holding = 0;
    for (const std::string& line : Lines())
        if (match(line)) ++holding;
    return holding;
}

// Waits until the pipe holds no unread bytes and the reader is not between read and lines_, or
// until output has ended. On timeout it returns whatever lines are there. Text still buffered
// inside the child is not seen.
std::vector<std::string> PeerProcess::LinesWritten(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const auto unread = [this] {
        int bytes = 0;
        return ::ioctl(out_fd_, FIONREAD, &bytes) == 0 ? bytes : 0;
    };
    // The reader notifies each time it has taken bytes from the pipe, so the pipe's count is
    // looked at again whenever it may have changed.
    changed_.wait_for(lock, timeout, [&] { return output_ended_ || (!taking_ && unread() == 0); });
    return lines_;
}

// next carries over across wakeups, so each line is tested only once. Returns nullopt on timeout,
// or when output ends without a match.
std::optional<size_t> PeerProcess::WaitForLine(const Predicate& match, std::chrono::milliseconds timeout,
                                               size_t from) {
    std::unique_lock lock(mutex_);
    std::optional<size_t> found;
    size_t next = from;
    changed_.wait_for(lock, timeout, [&] {
        for (; next < lines_.size(); ++next) {
            if (match(lines_[next])) {
                found = next;
                return true;
            }
        }
        return output_ended_;
    });
    return found;
}

std::optional<size_t> PeerProcess::WaitForLine(std::string_view text, std::chrono::milliseconds timeout,
                                               size_t from) {
    return WaitForLine([text](const std::string& line) { return line.find(text) != std::string::npos; },
                       timeout, from);
}

uint16_t PeerProcess::WaitForListeningPort(bool drop) {
    constexpr std::string_view kListening = "listening on ";
    std::string first;
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kStartWait, [&] { return !lines_.empty() || output_ended_; });
        if (lines_.empty()) return 0;
        first = lines_.front();
        if (drop) lines_.erase(lines_.begin());
    }
    const size_t colon = first.rfind(':');
    if (first.compare(0, kListening.size(), kListening) != 0 || colon == std::string::npos) return 0;
    unsigned port = 0;
    const char* end = first.data() + first.size();
    auto [p, ec] = std::from_chars(first.data() + colon + 1, end, port);
    // The digits must run to the end of the line: "listening on x:80 ok" gives 0.
    return ec == std::errc() && p == end && port <= 65535 ? static_cast<uint16_t>(port) : 0;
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

// The first call sends SIGTERM to the group and SIGKILL after 20 s; later calls return the saved
// status until the next Spawn.
int PeerProcess::Stop() {
    if (stopped_) return status_;
    stopped_ = true;
    if (pid_ > 0) {
        ::kill(-pid_, SIGTERM);
        if (!Ended(kStopWait)) ::kill(-pid_, SIGKILL);
        // The group keeps its id while its leader is not yet reaped, so this reaches only what the
        // program forked and left behind.
        ::kill(-pid_, SIGKILL);
        // Reaps the child, retrying on EINTR; status_ keeps the raw waitpid status.
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (wake_fd_ >= 0) {
        uint64_t one = 1;
        (void)!::write(wake_fd_, &one, sizeof one);
    }
    // Joined before the descriptors are closed, so the reader never reads from a closed or reused
    // descriptor.
    if (reader_.joinable()) reader_.join();
    for (int* fd : {&out_fd_, &pidfd_, &wake_fd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    return status_;
}

// argv_for builds the command line for each port picked. A program that exited without accepting
// may have lost the race for its port, so a new port is tried, up to kPortAttempts times. One that
// is still running but not accepting ends the attempts.
void PeerProcess::StartOnFreePort(const std::string& name,
                                  const std::function<std::vector<std::string>(uint16_t port)>& argv_for) {
    std::string output;
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        port_ = free_loopback_port(host_);
        Spawn(argv_for(port_));
        if (WaitUntilAccepting()) return;
        const bool ended = Ended(0ms);
        Stop();
        // Saved now because the next Spawn clears lines_.
        output = Output();
        if (!ended) break;  // running but not accepting: another port would not help
    }
    throw std::runtime_error(name + " did not accept connections; its output:\n" + output);
}
