#pragma once
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Runs the built archive-server as a separate process for a test: a fresh data folder, the given
// arguments (users, cabinets, faults, --clear), its port read from the first line it prints, and
// every later line of its trace collected so that a test can wait on it. The destructor stops the
// server and removes the folder whatever happened. With ARCHIVE_SERVER_TRACE set in the
// environment every trace line is also written to standard error, to follow a failing test.
//
//   ArchiveServerProcess server({"--add-user", "ACME/ann:secret", "--fault", "NOOP=silence"});
//   ... connect to 127.0.0.1:server.Port() ...
//   ASSERT_TRUE(server.WaitForLine("S1 < NOOP"));
class ArchiveServerProcess {
  public:
    using Predicate = std::function<bool(const std::string&)>;
    static constexpr std::chrono::milliseconds kDefaultWait{10000};

    // Starts the server with `--data <fresh folder>` and `args`; throws std::runtime_error when it
    // cannot be started or does not report its port.
    explicit ArchiveServerProcess(std::vector<std::string> args = {});
    ~ArchiveServerProcess();
    ArchiveServerProcess(const ArchiveServerProcess&) = delete;
    ArchiveServerProcess& operator=(const ArchiveServerProcess&) = delete;

    uint16_t Port() const { return port_; }
    const std::filesystem::path& DataDir() const { return data_dir_; }

    // Waits until a trace line at index `from` or later matches, and returns its index. None when
    // the time passed or the server's output ended first.
    std::optional<size_t> WaitForLine(const Predicate& match,
                                      std::chrono::milliseconds timeout = kDefaultWait, size_t from = 0);
    // The same for the first line that contains `text`.
    std::optional<size_t> WaitForLine(std::string_view text, std::chrono::milliseconds timeout = kDefaultWait,
                                      size_t from = 0);

    // The trace lines so far (without the first "listening on" line).
    std::vector<std::string> Lines() const;

    // Stops the server (SIGTERM, then SIGKILL if it does not end in time) and returns its wait
    // status; later calls return the same status.
    int Stop();

  private:
    void ReadOutput(int fd);
    void Cleanup();

    std::filesystem::path data_dir_;
    pid_t pid_ = -1;
    int out_fd_ = -1;
    uint16_t port_ = 0;
    int status_ = 0;
    bool stopped_ = false;
    bool echo_ = false;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool output_ended_ = false;
    std::thread reader_;
};
