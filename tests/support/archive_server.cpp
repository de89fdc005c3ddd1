#include "tests/support/archive_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#ifndef ARCHIVE_SERVER_PATH
#error "ARCHIVE_SERVER_PATH must name the built archive-server"
#endif

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Generous, as the server may run under the sanitizers on a busy machine; waits end as soon as
// the awaited line is there.
constexpr auto kStartWait = 30s;
constexpr auto kStopWait = 20s;
constexpr std::string_view kListening = "listening on ";

std::filesystem::path make_temp_dir() {
    std::string templ = (std::filesystem::temp_directory_path() / "pellary-archive-XXXXXX").string();
    if (!::mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    return templ;
}

}  // namespace

ArchiveServerProcess::ArchiveServerProcess(std::vector<std::string> args) {
    echo_ = std::getenv("ARCHIVE_SERVER_TRACE") != nullptr;
    data_dir_ = make_temp_dir();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        Cleanup();
        throw std::runtime_error("pipe failed");
    }
    out_fd_ = fds[0];

    std::vector<std::string> argv_text = {ARCHIVE_SERVER_PATH, "--data", data_dir_.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        pid_ = -1;
        Cleanup();
        throw std::runtime_error("cannot start " + std::string(ARCHIVE_SERVER_PATH) + ": " +
                                 std::strerror(rc));
    }
    reader_ = std::thread([this] { ReadOutput(out_fd_); });

    std::string first;
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kStartWait, [&] { return !lines_.empty() || output_ended_; });
        if (!lines_.empty()) {
            first = lines_.front();
            lines_.erase(lines_.begin());
        }
    }
    size_t colon = first.rfind(':');
    unsigned port = 0;
    if (first.compare(0, kListening.size(), kListening) == 0 && colon != std::string::npos) {
        const char* end = first.data() + first.size();
        auto [p, ec] = std::from_chars(first.data() + colon + 1, end, port);
        if (ec != std::errc() || p != end || port == 0 || port > 65535) port = 0;
    }
    if (port == 0) {
        Cleanup();
        throw std::runtime_error("archive-server did not report its port; first line: \"" + first + "\"");
    }
    port_ = static_cast<uint16_t>(port);
}

ArchiveServerProcess::~ArchiveServerProcess() {
    Cleanup();
}

void ArchiveServerProcess::Cleanup() {
    Stop();
    std::error_code ec;
    if (!data_dir_.empty()) std::filesystem::remove_all(data_dir_, ec);
}

void ArchiveServerProcess::ReadOutput(int fd) {
    std::string partial;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        partial.append(buf, static_cast<size_t>(n));
        std::vector<std::string> complete;
        size_t start = 0;
        for (size_t nl; (nl = partial.find('\n', start)) != std::string::npos; start = nl + 1)
            complete.emplace_back(partial, start, nl - start);
        partial.erase(0, start);
        if (complete.empty()) continue;
        if (echo_) {
            for (const auto& line : complete) std::fprintf(stderr, "[archive-server] %s\n", line.c_str());
        }
        std::lock_guard lock(mutex_);
        for (auto& line : complete) lines_.push_back(std::move(line));
        changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    if (!partial.empty()) lines_.push_back(partial);
    output_ended_ = true;
    changed_.notify_all();
}

std::optional<size_t> ArchiveServerProcess::WaitForLine(const Predicate& match,
                                                        std::chrono::milliseconds timeout, size_t from) {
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

std::optional<size_t> ArchiveServerProcess::WaitForLine(std::string_view text,
                                                        std::chrono::milliseconds timeout, size_t from) {
    return WaitForLine([text](const std::string& line) { return line.find(text) != std::string::npos; },
                       timeout, from);
}

std::vector<std::string> ArchiveServerProcess::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

int ArchiveServerProcess::Stop() {
    if (stopped_) return status_;
    stopped_ = true;
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        bool ended;
        {
            // The server's output ends when it exits; waiting on that needs no polling.
            std::unique_lock lock(mutex_);
            ended = changed_.wait_for(lock, kStopWait, [&] { return output_ended_; });
        }
        if (!ended) ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
    if (out_fd_ >= 0) ::close(out_fd_);
    out_fd_ = -1;
    return status_;
}
