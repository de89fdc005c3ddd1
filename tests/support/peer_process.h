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

// A program run for a test, its output collected line by line so that a test can wait on it.
class PeerProcess {
  public:
    using Predicate = std::function<bool(const std::string&)>;
    // Generous, as a program may run under the sanitizers on a busy machine; a wait ends as soon as
    // its line comes, so the limit is reached only when a test fails.
    static constexpr std::chrono::milliseconds kDefaultWait{30000};

    virtual ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    const std::string& Host() const { return host_; }
    uint16_t Port() const { return port_; }

    // Waits until an output line at index `from` or later contains `text`, and returns its index;
    // none when the time passed or the output ended first.
    std::optional<size_t> WaitForLine(std::string_view text, std::chrono::milliseconds timeout = kDefaultWait,
                                      size_t from = 0);
    // The same for the first line that `match` accepts.
    std::optional<size_t> WaitForLine(const Predicate& match,
                                      std::chrono::milliseconds timeout = kDefaultWait, size_t from = 0);
    // Waits until `count` output lines contain `text` (the output is read beside the test, so a
    // line the program wrote may not be in yet), then returns how many do: fewer when the time
    // passed or the output ended first, more when more came.
    size_t CountOnceAtLeast(std::string_view text, size_t count,
                            std::chrono::milliseconds timeout = kDefaultWait);
    // The same for the lines that `match` accepts.
    size_t CountOnceAtLeast(const Predicate& match, size_t count,
                            std::chrono::milliseconds timeout = kDefaultWait);
    // The lines read so far, which may leave out the last ones the program wrote.
    std::vector<std::string> Lines() const;
    // Waits until every line the program has written so far has been read, then returns the
    // lines. A test that knows a line was written (the stand-in traces a command and its reply
    // before it sends the reply) finds it here, and a line that is not here was not written: for a
    // mark taken after a step, and for a look at what must not have come.
    std::vector<std::string> LinesWritten(std::chrono::milliseconds timeout = kDefaultWait);
    // The output so far as one text, for failure messages.
    std::string Output() const;

    // Stops the program and everything it forked (SIGTERM, then SIGKILL if it does not end in
    // time) and returns its wait status; later calls return the same status.
    int Stop();
    // The program's process id, which also names its process group (-1 before it started): a test
    // may pause the peer (SIGSTOP to the group) to hold a transfer half-way.
    pid_t Pid() const { return pid_; }

    // The full path of an installed program, searched in PATH and the system folders; empty when
    // there is none.
    static std::string FindProgram(const std::string& name);

  protected:
    PeerProcess();
    // Starts `argv` (argv[0] a full path) in a process group of its own. Its standard output is
    // collected, and its standard error too unless `keep_stderr` leaves that where it goes (to
    // the test's own). With `echo` every line is also written to standard error behind it.
    void Spawn(const std::vector<std::string>& argv, bool keep_stderr = false, std::string echo = {});
    // For programs whose first line is "listening on <address>:<port>": waits for it and returns
    // the port, 0 when the line does not come or does not say so. `drop` takes the line out of
    // the collected ones.
    uint16_t WaitForListeningPort(bool drop);
    // Tries to connect to host:port until it works; false when the program ended first or the
    // tries ran out. Between tries it waits on the program's end, so an early exit ends the wait.
    bool WaitUntilAccepting();
    // Starts a program that listens on a port the caller picks: picks a free loopback port, lets
    // `argv_for` build the command line (after writing whatever configuration it needs) and waits
    // until the program accepts; a port taken meanwhile by someone else makes it try another one.
    void StartOnFreePort(const std::string& name,
                         const std::function<std::vector<std::string>(uint16_t port)>& argv_for);
    // A folder for configuration and pid files, removed with the process.
    const std::filesystem::path& Dir() const { return dir_; }

    std::string host_ = "127.0.0.1";
    uint16_t port_ = 0;

  private:
    void ReadOutput();
    bool Ended(std::chrono::milliseconds wait);
    void Cleanup();

    std::filesystem::path dir_;
    std::string echo_;  // the prefix of lines echoed to standard error; none when empty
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
    bool taking_ = false;  // the reader holds bytes it has taken from the pipe but not yet as lines
    std::thread reader_;
};
