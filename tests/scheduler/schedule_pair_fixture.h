/*
 * Brings up a schedule server over a real local store and the link that talks to it across a Unix
 * socket, plus the doubles around them. SchedulePairTest builds the store and the host through
 * which the server reaches the store, folder and log, and registers a window and a message-box
 * presenter that record what the link posts and asks; StartServer and Link then start each end on
 * demand. RawClient speaks the CR LF line protocol directly, and ScriptedServer stands in for the
 * server with canned replies by verb, recording each line it receives. Changes lets a test thread
 * wait until a server or window thread has recorded what it expects, under the same mutex that
 * guards the recorded vectors.
 */
#pragma once
// A schedule server on a real store and the program's link to it, over the user's socket in a
// temporary XDG_RUNTIME_DIR; raw socket clients and a scripted server for what the real one never
// says.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "engine/answers.h"
#include "platform/timing.h"
#include "scheduler/schedule_link.h"
#include "scheduler/schedule_server.h"
#include "scheduler/transfer_schedule.h"
#include "tests/scheduler/scheduler_fixture.h"
#include "tests/support/leftover_processes.h"

// A schedule log that the server's threads write to.
class LockedLog : public ScheduleLogSink {
  public:
    // Server threads call this concurrently, so each line is appended under the mutex.
    void WriteScheduleLog(const std::string& text, const CScheduledItem*) override {
        std::lock_guard<std::mutex> guard(mutex);
        lines.push_back(text);
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Waits for a condition that other threads make true, re-checked whenever they say something changed.
class Changes {
  public:
    // Callers change their data under mutex() first and call Note after releasing it, so that
    // woken waiters can take the mutex to re-check.
    void Note() {
        std::lock_guard<std::mutex> guard(mutex_);
        ++count_;
        cv_.notify_all();
    }
    bool WaitFor(const std::function<bool()>& condition,
                 std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        // wait_for with a predicate checks the condition before waiting and after each wake,
        // always holding mutex_, and returns its last value: false when 20 seconds (by default)
        // pass first.
        return cv_.wait_for(lock, limit, condition);
    }
    // Exposed so that owners guard their recorded data with the very mutex WaitFor holds while
    // checking; this is why the conditions passed to WaitFor read that data without locking.
    std::mutex& mutex() { return mutex_; }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
};

// Gives the server a fixed store, folder and context, a running flag that the start and stop
// commands flip, and a count of settings refreshes.
class PairHost : public ScheduleServerHost {
  public:
    PairHost(CTransferSchedule* store, std::string folder, ScheduleItemContext context)
        : store_(store), folder_(std::move(folder)), context_(std::move(context)) {}
    CTransferSchedule* GetSchedules() override { return store_; }
    void StartScheduler() override { running = true; }
    void StopScheduler(bool) override { running = false; }
    bool IsSchedulerRunning() override { return running; }
    void RefreshSettings() override { ++refreshed; }
    std::string ScheduleFolder() override { return folder_; }
    std::string DateTimeFormat() override { return "%m/%d/%Y %I:%M:%S %p"; }
    ScheduleItemContext ItemContext() override { return context_; }
    // Fixed progress of 150 of 200, which a running item's list block shows as 75%.
    void RunProgress(const CScheduledItem&, int64_t* done, int64_t* total) override {
        *done = 150;
        *total = 200;
    }
    // The line is appended under the shared mutex, and Note comes after the guard is released.
    void WriteLogFile(const std::string& line) override {
        {
            std::lock_guard<std::mutex> guard(changes.mutex());
            log.push_back(line);
        }
        changes.Note();
    }
    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> guard(changes.mutex());
        return log;
    }
    bool Logged(const std::string& line) {
        std::lock_guard<std::mutex> guard(changes.mutex());
        return std::find(log.begin(), log.end(), line) != log.end();
    }
    // Unlike Logged this takes no lock itself: WaitFor evaluates the lambda while holding
    // changes.mutex().
    bool WaitLogged(const std::string& line) {
        return changes.WaitFor([&] { return std::find(log.begin(), log.end(), line) != log.end(); });
    }

    std::atomic<bool> running{false};
    std::atomic<int> refreshed{0};
    Changes changes;
    std::vector<std::string> log;  // under changes.mutex()

  private:
    CTransferSchedule* store_;
    std::string folder_;
    ScheduleItemContext context_;
};

// Reports the service running and agrees to start or continue it, so the link never has to ask
// whether to start it.
class RunningService : public ServiceControl {
  public:
    bool Open() override { return true; }
    State Query() override { return State::kRunning; }
    bool Start() override { return true; }
    bool Continue() override { return true; }
};

// A client that speaks raw lines.
class RawClient {
  public:
    // With `wait` false a listener whose queue is full refuses the connection at once, where
    // otherwise the connect waits for room.
    explicit RawClient(const std::string& path, bool wait = true) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        path.copy(a.sun_path, path.size());
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        // Back to blocking once the connect is settled, so Send and ReadLine behave as for a
        // client made with `wait` true.
        if (!wait) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    ~RawClient() { ::close(fd); }
    bool Send(const std::string& bytes) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE; true only
        // when the whole buffer went in one call.
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // The next line without CR LF; false when the connection ended or nothing came in time.
    bool ReadLine(std::string* line) {
        for (;;) {
            // Bytes after the first CR LF stay in pending for the next call, so lines arriving
            // together are returned one at a time.
            const size_t end = pending.find("\r\n");
            if (end != std::string::npos) {
                *line = pending.substr(0, end);
                pending.erase(0, end + 2);
                return true;
            }
            pollfd in{fd, POLLIN, 0};
            // Each wait for more bytes lasts up to 20 seconds; a timeout or poll error gives
            // false.
            if (::poll(&in, 1, 20'000) <= 0) return false;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            pending.append(buffer, static_cast<size_t>(n));
        }
    }
    // Sends a request and reads up to its final line; the lines before it in *data.
    std::string Request(const std::string& line, std::vector<std::string>* data = nullptr) {
        Send(line + "\r\n");
        std::string reply;
        while (ReadLine(&reply)) {
            // Final lines are "ok", anything beginning "ok:" and anything beginning "err",
            // "err:reason" included; every other line, such as a pushed "msg:" line, goes into
            // *data when given.
            if (reply == "ok" || reply.rfind("ok:", 0) == 0 || reply.rfind("err", 0) == 0) return reply;
            if (data) data->push_back(reply);
        }
        // ReadLine failed before a final line came: timeout or closed connection.
        return "<closed>";
    }
    // True when the server closed the connection.
    bool Closed() {
        pollfd in{fd, POLLIN, 0};
        // Nothing readable within 20 seconds means the connection is taken as still open.
        if (::poll(&in, 1, 20'000) <= 0) return false;
        char buffer[4096];
        // Drains whatever is still queued until recv reports end of stream (0, closed) or an
        // error, of which only a reset counts as closed.
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n == 0) return true;
            if (n < 0) return errno == ECONNRESET;
        }
    }

    int fd = -1;
    bool connected = false;
    std::string pending;
};

// A server that answers each line by a script: the reply texts by the line's verb (first word),
// "" for no answer. It records every line it received.
class ScriptedServer {
  public:
    ScriptedServer(const std::string& path, std::map<std::string, std::string> script)
        : script_(std::move(script)) {
        // Any socket file left at the path is removed before bind so the path can be bound again;
        // the backlog is 4.
        listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        path.copy(a.sun_path, path.size());
        ::unlink(path.c_str());
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_fd_, 4);
        Start();
    }
    // Serves a socket the test set listening, and has perhaps kept from being accepted till now;
    // the server closes it at its end.
    ScriptedServer(int listening_fd, std::map<std::string, std::string> script)
        : script_(std::move(script)), listen_fd_(listening_fd) {
        Start();
    }
    // Writing a byte to the pipe wakes the thread's poll so Run ends; the join comes before the
    // descriptors the thread polls are closed.
    ~ScriptedServer() {
        [[maybe_unused]] ssize_t n = ::write(stop_[1], "x", 1);
        thread_.join();
        ::close(listen_fd_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(changes.mutex());
        return lines_;
    }
    // True once at least n lines were received, waiting up to 20 seconds.
    bool WaitLines(size_t n) {
        return changes.WaitFor([&] { return lines_.size() >= n; });
    }
    Changes changes;

  private:
    void Start() {
        ::pipe2(stop_, O_CLOEXEC);
        thread_ = std::thread([this] { Run(); });
    }
    // Serves one connection at a time: a new connection closes the current one and drops its
    // unfinished bytes.
    void Run() {
        int client = -1;
        std::string pending;
        for (;;) {
            pollfd fds[3] = {{stop_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}, {client, POLLIN, 0}};
            // With no client the third pollfd is left out of the count; a poll error such as EINTR
            // just starts a new round.
            if (::poll(fds, client >= 0 ? 3 : 2, -1) < 0) continue;
            if (fds[0].revents) break;
            if (fds[1].revents & POLLIN) {
                if (client >= 0) ::close(client);
                client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
                pending.clear();
                continue;
            }
            // POLLHUP counts too, so a hung-up client is read to its end (recv 0) and closed.
            if (client < 0 || !(fds[2].revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ::close(client);
                client = -1;
                continue;
            }
            pending.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 2);
                // The verb is the text before the first space, or the whole line when there is
                // none: "getn 3 /f/3.wrk" looks up "getn".
                const std::string verb = line.substr(0, line.find(' '));
                const auto it = script_.find(verb);
                // A verb missing from the script is answered "ok\r\n"; a scripted "" sends
                // nothing, which leaves the client waiting.
                const std::string reply = it != script_.end() ? it->second : "ok\r\n";
                {
                    std::lock_guard<std::mutex> guard(changes.mutex());
                    // The line is recorded before its reply goes out, so once a client holds a
                    // reply, Lines() already holds its request.
                    lines_.push_back(line);
                }
                changes.Note();
                if (!reply.empty()) ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
        }
        if (client >= 0) ::close(client);
    }

    std::map<std::string, std::string> script_;
    int listen_fd_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    std::vector<std::string> lines_;
};

class SchedulePairTest : public SchedulerTest {
  protected:
    SchedulePairTest() : profile(Path("pellary.ini")) {
        // The runtime folder is private (0700) and set as XDG_RUNTIME_DIR before
        // ScheduleSocketPath is asked for the socket path further down.
        runtime_ = Path("run");
        ::mkdir(runtime_.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        folder = Path("sched");
        std::filesystem::create_directories(folder);
        store_context.log = &locked_log;
        TransferScheduleSetup setup;
        setup.folder = folder;
        setup.profile = &profile;
        setup.context = store_context;
        store = std::make_unique<LocalTransferSchedule>(setup);
        store->LoadAndRepair();
        host = std::make_unique<PairHost>(store.get(), folder, store_context);
        socket_path = ScheduleSocketPath();
        // Each WM_ADD_LOG_MESSAGE carries a heap string in lparam whose ownership passes here; the
        // unique_ptr frees it once its text is copied.
        window = platform::RegisterWindow([this](const platform::WindowMessage& m) {
            if (m.message != WM_ADD_LOG_MESSAGE) return;
            std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(m.lparam));
            {
                std::lock_guard<std::mutex> guard(posted_changes.mutex());
                posted.push_back(*text);
            }
            posted_changes.Note();
        });
        // Records each message box and answers with `answer`, IDYES unless a test changes it, for
        // the thread that builds the fixture.
        engine::set_message_box_presenter(
            [this](const std::string& text, uint32_t type, uint32_t seconds) {
                boxes.push_back({text, type, seconds});
                return answer;
            },
            platform::CurrentThreadId());
    }
    ~SchedulePairTest() override {
        // The link goes before the server so its connection ends while the server still runs; the
        // time divisor goes back to 1 for later tests.
        link.reset();
        server.reset();
        platform::UnregisterWindow(window);
        platform::SetTestTimeDivisor(1);
        EndProcessesWithEnvironment("XDG_RUNTIME_DIR=" + runtime_);
        unsetenv("XDG_RUNTIME_DIR");
    }

    void StartServer() {
        server = std::make_unique<ScheduleServer>(*host, ring);
        // An ASSERT in a void helper returns from this function only, with the test marked failed.
        ASSERT_TRUE(server->StartSocketServer(socket_path));
    }
    // Each call replaces the fixture's link; text for the message log gets "N:" or "E:" in front
    // so that tests compare one vector of strings.
    ScheduleServerLink& Link(const std::string& enterprise = "ACME", const std::string& userid = "ann") {
        ScheduleServerLink::Setup setup;
        setup.service = &service;
        setup.socket_path = socket_path;
        setup.add_message = [this](const std::string& text, bool error) {
            messages.push_back((error ? "E:" : "N:") + text);
        };
        setup.enterprise = [enterprise] { return enterprise; };
        setup.userid = [userid] { return userid; };
        setup.window = [this] { return window; };
        link = std::make_unique<ScheduleServerLink>(setup);
        return *link;
    }
    // Goes straight into the local store, not through the server; each item is daily with the same
    // next run time.
    std::shared_ptr<CScheduledItem> Stored(const std::string& description,
                                           const std::string& enterprise = "ACME",
                                           const std::string& userid = "ann") {
        auto item = std::make_shared<CScheduledItem>();
        item->description = description;
        item->enterprise = enterprise;
        item->userid = userid;
        item->frequency = kDaily;
        item->next_run = OleDate::FromParts(2026, 12, 15, 9, 0, 0);
        EXPECT_TRUE(store->AddItem(item, "", ""));
        return item;
    }
    std::vector<std::string> Posted() {
        std::lock_guard<std::mutex> guard(posted_changes.mutex());
        return posted;
    }

    std::string runtime_, folder, socket_path;
    platform::IniFile profile;
    LockedLog locked_log;
    ScheduleItemContext store_context;
    std::unique_ptr<LocalTransferSchedule> store;
    std::unique_ptr<PairHost> host;
    ScheduleMessageRing ring;
    std::unique_ptr<ScheduleServer> server;
    RunningService service;
    std::unique_ptr<ScheduleServerLink> link;
    platform::WindowHandle window = 0;
    std::vector<std::string> messages;  // the message log, on the requesting thread
    Changes posted_changes;
    std::vector<std::string> posted;  // under posted_changes.mutex()
    uint32_t answer = engine::IDYES;
};
