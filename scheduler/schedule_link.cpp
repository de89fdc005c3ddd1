/*
 * Connects the program to a scheduler service over a local socket and carries schedule-store calls
 * through it. One client thread owns the socket. Callers post one request at a time into a shared
 * channel under its mutex and wake the thread through an eventfd. The thread sends the line,
 * gathers reply lines, and completes the request by matching its generation number, then sets an
 * event. The link connects lazily: before the first command it checks the service (offering to
 * start it), logs on and learns the work folder. A lost server puts the link into a failed state.
 * ServiceSchedule swaps work files with the service, and ServiceModeScheduler picks service or
 * local scheduling.
 */
#include "scheduler/schedule_link.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/application.h"
#include "app/single_instance.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "platform/timing.h"
#include "scheduler/schedule_item.h"
#include "scheduler/schedule_protocol.h"
#include "scheduler/schedule_server.h"
#include "scheduler/schedule_server_app.h"

using namespace schedule_protocol;

// Passed to posix_spawnp so spawned programs inherit this process's environment.
extern char** environ;

namespace {

// Bounds the connect, each wait for room to send, and the wait for the answer to "quit".
constexpr std::chrono::milliseconds kConnectWait{10'000};
constexpr std::chrono::milliseconds kServicePoll{200};
constexpr const char* kServiceLockName = kScheduleServiceLockName;
constexpr const char* kConnectFailed =
    "Connection to schedule server failed.\nScheduler functions will be disabled";
constexpr const char* kServerBusy = "Schedule Server is busy.\nScheduler functions will be disabled.";
constexpr const char* kConnectTimeout =
    "Timeout occurred while contacting schedule server.\nScheduler functions will be disabled.";

// Converts a nominal wait into poll's millisecond argument after platform scaling.
int WaitMs(std::chrono::milliseconds nominal) {
    return static_cast<int>(platform::Scaled(nominal).count());
}

// Adds one to the eventfd counter. Any number of signals before a drain wake the thread's poll
// once.
void Signal(int fd) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

// One read resets the eventfd counter to zero. On a non-blocking eventfd that is already zero, it
// returns EAGAIN instead of blocking.
void Drain(int fd) {
    uint64_t value = 0;
    [[maybe_unused]] ssize_t n = ::read(fd, &value, sizeof value);
}

bool IsNumberRequest(const std::string& request) {
    // A prefix test. "add ..." and "getn ..." answer with numbers, while "getd" does not match
    // because it lacks the "getn" prefix.
    return request.rfind("add", 0) == 0 || request.rfind("getn", 0) == 0;
}

// Connects to the socket within the wait; the fd, or -1 with the error text and exit code.
int ConnectSocket(const std::string& path, std::string* error, uint32_t* exit_code) {
    sockaddr_un address{};
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = "KZMP10E Create socket failed.";
        *exit_code = 8;
        return -1;
    }
    *exit_code = 20;
    *error = kConnectFailed;
    // sun_path must hold the path plus its terminator. The address was zeroed, so copying size()
    // bytes leaves the terminator in place.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        ::close(fd);
        return -1;
    }
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    // A local connect is never in progress: it is made at once, or the service's queue of
    // connections not yet accepted is full. The connect then waits, up to the send time-out, for
    // the service to accept one and make room, and gives EAGAIN when none was made: the service
    // is there but busy. An interrupted wait goes on for what is left of it.
    const auto deadline = std::chrono::steady_clock::now() + platform::Scaled(kConnectWait);
    for (;;) {
        // Forced to at least one microsecond, because a zero SO_SNDTIMEO means no time-out at all.
        // It is set again each round so an interrupted connect waits only for the time left.
        const int64_t left = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::microseconds>(
                                                      deadline - std::chrono::steady_clock::now())
                                                      .count());
        timeval limit{};
        limit.tv_sec = static_cast<time_t>(left / 1'000'000);
        limit.tv_usec = static_cast<suseconds_t>(left % 1'000'000);
        if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
            ::close(fd);
            return -1;
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
        const int failure = errno;
        if (failure == EINTR && std::chrono::steady_clock::now() < deadline) continue;
        if (failure == EAGAIN || failure == EINTR) *error = kServerBusy;
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // Non-blocking so the thread's recv and send never stall its poll loop.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    // Judged only now that the socket is connected: one that is not has no peer, whose uid reads
    // as -1.
    ucred peer{};
    socklen_t size = sizeof peer;
    // The server must run as this user. The work files it names are read and written as this user.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
        *error = "Schedule Server is owned by uid " + std::to_string(peer.uid);
        ::close(fd);
        return -1;
    }
    *exit_code = 0;
    error->clear();
    return fd;
}

}  // namespace

// ---- the client thread ----

void CollectScheduleServerReply(const std::string& line, ScheduleServerReply& reply) {
    // Fills the caller's record according to the request sent. "list" and "getd" keep every line.
    // Number requests parse what follows "ok:". "glfp" and "nxrt" keep the text after "ok:". Any
    // other request only has result set to 0 by a value line.
    const std::string& request = reply.request;
    const bool value = line.rfind("ok:", 0) == 0;
    if (request == "list" || request == "getd") {
        if (reply.output.lines) reply.output.lines->push_back(line);
    } else if (IsNumberRequest(request)) {
        if (value) reply.number = LeadingNumber(std::string_view(line).substr(3));
    } else if (request == "glfp" || request == "nxrt") {
        if (value && reply.output.text) *reply.output.text = line.substr(3);
    } else if (value) {
        reply.result = 0;
    }
}

// Runs until the server quits, the connection fails, or the server breaks the protocol. It then
// leaves its exit code and error text in the channel and marks it ended.
uint32_t ScheduleClientThread(ScheduleServerChannel& channel, platform::Event& reply_event, int wake_fd) {
    std::string path;
    {
        std::lock_guard<std::mutex> guard(channel.mutex);
        // The path is copied under the lock, so the connect below runs without holding it.
        path = channel.socket_path;
    }
    std::string error;
    uint32_t exit_code = 0;
    const int fd = ConnectSocket(path, &error, &exit_code);
    bool quit_sent = false;
    uint64_t sent_generation = 0;
    LineCollector collector;
    char buffer[4096];

    // Waits up to kConnectWait for each chunk to be sendable. MSG_NOSIGNAL makes a closed peer
    // give an error rather than SIGPIPE.
    auto send_line = [&](const std::string& text) {
        const std::string data = text + "\r\n";
        size_t done = 0;
        while (done < data.size()) {
            pollfd out{fd, POLLOUT, 0};
            const int ready = ::poll(&out, 1, WaitMs(kConnectWait));
            if (ready <= 0 || (out.revents & (POLLERR | POLLNVAL))) {
                error = ready == 0 ? kConnectTimeout : "Socket Select failed.";
                exit_code = 8;
                return false;
            }
            const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) {
                error = kConnectFailed;
                exit_code = 20;
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    };

    // A failed connect skips the loop, so the error set by ConnectSocket reaches the channel
    // below.
    bool running = fd >= 0;
    while (running) {
        pollfd fds[2] = {{wake_fd, POLLIN, 0}, {fd, POLLIN, 0}};
        // After "quit" the server's answer is waited for a while only.
        const int ready = ::poll(fds, 2, quit_sent ? WaitMs(kConnectWait) : -1);
        if (ready < 0 && errno == EINTR) continue;
        // Ends on a poll error, or when the wait after "quit" runs out.
        if (ready <= 0) break;
        // Draining before the channel is read is what keeps signals from being lost. A signal
        // before the drain is seen under the lock below, and one after it wakes the next poll.
        if (fds[0].revents & POLLIN) Drain(wake_fd);
        std::string line_due;
        {
            std::lock_guard<std::mutex> guard(channel.mutex);
            // Stopping wins over a pending request: "quit" is sent once, and no request goes out
            // after it.
            if (channel.stop && !quit_sent) {
                line_due = "quit";
                quit_sent = true;
            } else if (channel.request_due && !channel.stop) {
                line_due = channel.request;
                // Records which request the coming replies answer, so replies can be matched to
                // their requester.
                sent_generation = channel.generation;
                channel.request_due = false;
            }
        }
        if (!line_due.empty() && !send_line(line_due)) break;
        if (!(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            // After "quit" the server closing the socket is the expected end, not an error.
            if (!quit_sent) {
                error = kConnectFailed;
                exit_code = 20;
            }
            break;
        }
        std::vector<std::string> lines;
        if (!collector.Add(std::string_view(buffer, static_cast<size_t>(n)), &lines)) {
            // The server does not speak the protocol: nothing it sends can be trusted further.
            error = "Socket Select failed.";
            exit_code = 8;
            running = false;
        }
        for (const std::string& line : lines) {
            const ReplyLine kind = ClassifyReplyLine(line);
            std::lock_guard<std::mutex> guard(channel.mutex);
            if (kind == ReplyLine::kMessage) {
                // On a successful post the window's handler receives the heap string. It is freed
                // here only if the post fails.
                auto* text = new std::string(line.substr(4));
                if (!platform::PostMessage(channel.window, WM_ADD_LOG_MESSAGE, 0,
                                           reinterpret_cast<intptr_t>(text)))
                    delete text;
                continue;
            }
            // After "quit", any line other than data ends the loop once this batch is handled.
            if (quit_sent && kind != ReplyLine::kData) {
                running = false;
                continue;
            }
            // A line for a request its requester no longer waits for is dropped.
            if (!channel.reply || channel.generation != sent_generation) continue;
            // Error and ok lines finish the request. Data lines fall to default, where they are
            // collected and the request stays open.
            switch (kind) {
                case ReplyLine::kError:
                    if (channel.reply->output.refusal && line.rfind("err:", 0) == 0)
                        *channel.reply->output.refusal = line.substr(4);
                    channel.result_code = 1;
                    break;
                case ReplyLine::kOkFalse:
                    channel.result_code = 1;
                    break;
                case ReplyLine::kOk:
                case ReplyLine::kOkTrue:
                    channel.result_code = 0;
                    break;
                case ReplyLine::kOkValue:
                    CollectScheduleServerReply(line, *channel.reply);
                    channel.result_code = 0;
                    break;
                default:
                    CollectScheduleServerReply(line, *channel.reply);
                    continue;
            }
            // Completion clears the record, publishes the generation and wakes the requester
            // waiting on the event.
            channel.reply = nullptr;
            channel.completed = sent_generation;
            reply_event.Set();
        }
    }
    if (fd >= 0) ::close(fd);
    {
        std::lock_guard<std::mutex> guard(channel.mutex);
        if (!error.empty()) channel.error_text = error;
        // For example, a clean quit leaves 0, and a lost connection leaves 20 with its message.
        channel.result_code = static_cast<int>(exit_code);
        channel.reply = nullptr;
        channel.ended = true;
    }
    reply_event.Set();
    return exit_code;
}

// ---- the link ----

ScheduleServerLink::ScheduleServerLink(Setup setup) : setup_(std::move(setup)) {
    // Non-blocking so that Drain never waits on an empty counter.
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

ScheduleServerLink::~ScheduleServerLink() {
    // Stops the thread and waits for it before the eventfd it polls is closed.
    if (thread_) {
        {
            std::lock_guard<std::mutex> guard(channel_.mutex);
            channel_.stop = true;
        }
        Signal(wake_fd_);
        thread_->WaitEnded();
    }
    ::close(wake_fd_);
}

bool ScheduleServerLink::CheckSchedulerService() {
    ServiceControl* service = setup_.service;
    if (!service || !service->Open()) {
        engine::timed_message_box("Error OpenSCManager failed", engine::MB_OK, 0);
        return false;
    }
    using State = ServiceControl::State;
    State state = service->Query();
    bool yes = true;
    // Repeats until the service reports running or pending, or the user declines. A service that
    // fails to come up within the wait is asked about again.
    while (yes && state != State::kRunning && state != State::kStartPending &&
           state != State::kContinuePending) {
        if (state == State::kPaused) {
            yes =
                engine::timed_message_box("Scheduler Service is paused. Do you want to start it?",
                                          engine::MB_YESNO | engine::MB_ICONEXCLAMATION, 0) == engine::IDYES;
            if (yes) service->Continue();
        } else if (state != State::kPausePending) {
            yes =
                engine::timed_message_box("Scheduler Service is not running. Do you want to start it?",
                                          engine::MB_YESNO | engine::MB_ICONEXCLAMATION, 0) == engine::IDYES;
            if (yes) service->Start();
        }
        if (!yes) break;
        // Polls every kServicePoll, scaled, for up to kServiceWait after each start or continue.
        const auto deadline = std::chrono::steady_clock::now() + platform::Scaled(kServiceWait);
        do {
            state = service->Query();
            if (state == State::kRunning) break;
            std::this_thread::sleep_for(platform::Scaled(kServicePoll));
        } while (std::chrono::steady_clock::now() < deadline);
    }
    return yes;
}

bool ScheduleServerLink::ConnectScheduleServer() {
    if (!CheckSchedulerService()) {
        failed_ = true;
        if (setup_.add_message) setup_.add_message("Schedule Server not active", true);
        return false;
    }
    // Resetting the event and draining the eventfd drop any wake-ups left by an earlier thread.
    reply_event_.Reset();
    Drain(wake_fd_);
    {
        std::lock_guard<std::mutex> guard(channel_.mutex);
        channel_.socket_path = setup_.socket_path.empty() ? ScheduleSocketPath() : setup_.socket_path;
        channel_.request.clear();
        channel_.reply = nullptr;
        channel_.request_due = false;
        channel_.stop = false;
        channel_.result_code = 0;
        channel_.window = setup_.window ? setup_.window() : 0;
        channel_.error_text.clear();
        channel_.ended = false;
    }
    failed_ = false;
    logged_on_ = false;
    work_folder_.clear();
    thread_ = platform::Thread::CreateSuspended(
        [this] { return ScheduleClientThread(channel_, reply_event_, wake_fd_); },
        platform::ThreadPriority::Highest);
    thread_->Resume();
    // Connected means only that a thread exists. A failed connect shows up as an ended channel at
    // the first request.
    connected_ = true;
    if (setup_.add_message) setup_.add_message("Connecting to Schedule Server", false);
    return true;
}

void ScheduleServerLink::DisconnectScheduleServer() {
    // The command lock keeps a command from running while the thread is torn down.
    std::lock_guard<std::recursive_mutex> command(command_lock_);
    {
        std::lock_guard<std::mutex> guard(channel_.mutex);
        channel_.stop = true;
    }
    Signal(wake_fd_);
    if (!thread_) return;
    // Waits in scaled rounds up to kDisconnectRounds, then waits without limit.
    for (int round = 0; round < kDisconnectRounds; ++round)
        if (thread_->WaitEnded(platform::Scaled(kDisconnectRound))) break;
    // The thread ends within its wait for the answer to "quit"; it uses this object, so it is
    // waited for before it is forgotten.
    thread_->WaitEnded();
    thread_.reset();
    connected_ = false;
    logged_on_ = false;
    if (setup_.add_message) setup_.add_message("Disconnected from Schedule Server", false);
}

int ScheduleServerLink::SendScheduleServerRequest(const std::string& request, ScheduleServerOutput output) {
    // One request at a time: the channel holds a single request and a single reply record.
    std::lock_guard<std::mutex> one_at_a_time(request_lock_);
    ScheduleServerReply reply;
    reply.output = output;
    reply.request = request;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> guard(channel_.mutex);
        // Each request gets a new generation, so a reply completing an older one does not count.
        generation = ++channel_.generation;
        channel_.request = request;
        channel_.reply = &reply;
        // A thread that has already ended keeps its exit code as the answer.
        if (!channel_.ended) channel_.result_code = 0;
        channel_.request_due = true;
    }
    Signal(wake_fd_);
    // The event only wakes the wait; whether the reply is complete is read under the channel's
    // lock, so a wake-up that belonged to an earlier request or a thread that ended before this
    // request began cannot mislead it.
    auto finished = [&] {
        std::lock_guard<std::mutex> guard(channel_.mutex);
        return channel_.completed == generation || channel_.ended;
    };
    // Each round waits kReplyRound. On a time-out the user is asked whether to keep waiting, and a
    // No marks the request as failed with 20.
    while (!finished()) {
        if (reply_event_.Wait(platform::Scaled(kReplyRound)) || finished()) continue;
        const uint32_t answer = engine::timed_message_box(
            "Schedule Service has not responded to request. Continue waiting?", engine::MB_YESNO, 0);
        if (answer != engine::IDYES) {
            std::lock_guard<std::mutex> guard(channel_.mutex);
            channel_.result_code = 20;
            break;
        }
    }
    int channel_result = 0;
    std::string error;
    {
        std::lock_guard<std::mutex> guard(channel_.mutex);
        channel_result = channel_.result_code;
        channel_.reply = nullptr;  // a late answer finds no record
        channel_.request_due = false;
        // The thread's error text is taken so that it is shown once, here.
        error.swap(channel_.error_text);
    }
    if (!error.empty()) engine::timed_message_box(error, engine::MB_OK, 0);
    const bool number = IsNumberRequest(request);
    // Example: a number request answered "ok:42" returns 42. Code 20 (lost connection or the user
    // gave up) returns -2. Other failures return -1 for number requests and the channel code
    // otherwise.
    if (channel_result == 0) return number ? reply.number : reply.result;
    if (channel_result == 20) return -2;
    return number ? -1 : channel_result;
}

int ScheduleServerLink::LogOn(ScheduleServerOutput output) {
    // After Fail, every log-on attempt is refused with 20.
    if (failed_) return 20;
    // Reaps a thread that has ended, so the next step connects afresh.
    if (thread_ && !thread_->Running()) {
        thread_->WaitEnded();
        thread_.reset();
        connected_ = false;
        logged_on_ = false;
    }
    if (!connected_ && !ConnectScheduleServer()) return 20;
    if (logged_on_) return 0;
    const std::string enterprise = setup_.enterprise ? setup_.enterprise() : "";
    const std::string userid = setup_.userid ? setup_.userid() : "";
    int result = SendScheduleServerRequest(LogonRequest(enterprise, userid), output);
    if (result == 0) {
        // logged_on_ is set before "glfp"; if that request fails, its result is returned while the
        // link stays logged on.
        logged_on_ = true;
        // Both sides are the same user: the link names its work files in the server's folder.
        std::string log_path;
        result = SendScheduleServerRequest("glfp", {nullptr, &log_path});
        work_folder_ = FolderOfLogPath(log_path);
    }
    return result;
}

// Marks the link failed and tells the thread to stop without waiting for it. LogOn then refuses
// with 20 on later calls.
void ScheduleServerLink::Fail() {
    failed_ = true;
    connected_ = false;
    logged_on_ = false;
    {
        std::lock_guard<std::mutex> guard(channel_.mutex);
        channel_.stop = true;
    }
    Signal(wake_fd_);
    if (setup_.add_message) setup_.add_message("Schedule Server connection failed", true);
}

int ScheduleServerLink::SendScheduleCommand(const std::string& request, ScheduleServerOutput output) {
    std::lock_guard<std::recursive_mutex> command(command_lock_);
    const bool number = IsNumberRequest(request);
    int result = LogOn(output);
    if (result == 0)
        result = SendScheduleServerRequest(request, output);
    else if (number && result != -2)
        result = -1;  // "add" and "getn" answer numbers: a failure must not read as one
    // -2 means the connection was lost or the user stopped waiting. Either way the link is put
    // into the failed state.
    if (result == -2) Fail();
    return result;
}

std::string ScheduleServerLink::WorkFolder() {
    std::lock_guard<std::recursive_mutex> command(command_lock_);
    const int result = LogOn({});
    if (result == -2) Fail();
    // Empty whenever log-on did not succeed.
    return result == 0 && logged_on_ ? work_folder_ : "";
}

bool ScheduleServerLink::StartServiceScheduler() {
    // Checks the service first, so a stopped service can be offered a start before "strt" is sent.
    if (!CheckSchedulerService()) return false;
    return SendScheduleCommand("strt") == 0;
}

void ScheduleServerLink::StopServiceScheduler() {
    SendScheduleCommand("stop");
}

bool ScheduleServerLink::IsServiceSchedulerRunning() {
    return SendScheduleCommand("stat") == 0;
}

// ---- the service ----

bool SystemServiceControl::Open() {
    // The service is reachable only through the runtime folder, so an empty folder means no
    // service.
    return !ScheduleRuntimeFolder().empty();
}

ServiceControl::State SystemServiceControl::Query() {
    const std::string folder = ScheduleRuntimeFolder();
    if (folder.empty()) return State::kUnknown;
    SingleInstanceLock probe;
    // If the service's lock can be taken, no service holds it, so the service is stopped.
    if (probe.Take(folder, kServiceLockName)) return State::kStopped;
    std::string error;
    uint32_t code = 0;
    const int fd = ConnectSocket(folder + "/schedule.sock", &error, &code);
    // The lock is held but the socket does not answer yet, which reads as a service still
    // starting.
    if (fd < 0) return State::kStartPending;
    ::close(fd);
    return State::kRunning;
}

namespace {

// Runs a program and waits for it; its exit status, or -1.
int RunAndWait(const std::vector<std::string>& args) {
    // The argument strings must outlive the spawn, since argv points into them.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp searches PATH for argv[0], and the child's standard streams go to /dev/null.
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    // The wait is retried when a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Returns -1 both when the spawn fails and when the child is ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool SystemServiceControl::Start() {
    const char* runtime = ::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    // A user service manager is taken as present when its private socket exists under
    // XDG_RUNTIME_DIR.
    const bool user_manager =
        runtime && ::stat((std::string(runtime) + "/systemd/private").c_str(), &st) == 0;
    // The unit is started through systemctl only if "cat" succeeds for it. Otherwise the program
    // is launched directly.
    if (user_manager && RunAndWait({"systemctl", "--user", "cat", "pellary-scheduler.service"}) == 0)
        return RunAndWait({"systemctl", "--user", "start", "pellary-scheduler.service"}) == 0;
    // The program beside this one, in a session of its own, detached from this one's terminal.
    const std::string program = app_.program_folder + "/pellary-scheduler";
    std::vector<std::string> args = {program};
    if (!app_.command_line.option_text.empty()) args.push_back("-i" + app_.command_line.option_text);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A double fork. The first child starts a new session and forks again, then exits at once. The
    // grandchild is reparented and never becomes this process's zombie.
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::setsid();
        if (::fork() != 0) ::_exit(0);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

// ---- the store in service mode ----

ServiceSchedule::ServiceSchedule(ScheduleServerLink& link, ScheduleItemContext context,
                                 platform::IniFile* profile)
    : link_(link), context_(std::move(context)), profile_(profile) {}

// Frees the items handed out by FindItemByOwner that were never given back.
ServiceSchedule::~ServiceSchedule() {
    for (CScheduledItem* item : found_) delete item;
}

bool ServiceSchedule::Save() {
    return link_.SendScheduleCommand("lwrt") == 0;
}
void ServiceSchedule::Lock() {
    link_.SendScheduleCommand("lock");
}
void ServiceSchedule::Unlock() {
    link_.SendScheduleCommand("ulck");
}

// The service has written the item's record into the work file at `path`. It is read into a new
// item here.
std::shared_ptr<CScheduledItem> ServiceSchedule::ReadItem(const std::string& path) {
    auto item = std::make_shared<CScheduledItem>();
    if (!ReadWorkFile(path, item.get(), context_)) return nullptr;
    return item;
}

std::shared_ptr<CScheduledItem> ServiceSchedule::GetNextItem(int& cursor) {
    const std::string folder = link_.WorkFolder();
    if (folder.empty()) {
        cursor = -1;
        return nullptr;
    }
    // The cursor names both the request and its work file. The service's answer is the next
    // cursor, and a negative answer ends the walk with -1.
    const std::string path = NumberedWorkFile(folder, cursor);
    const int result = link_.SendScheduleCommand(GetNextRequest(cursor, path));
    cursor = result < 0 ? -1 : result;
    if (cursor < 0) return nullptr;
    return ReadItem(path);
}

std::shared_ptr<CScheduledItem> ServiceSchedule::FindItem(int number, const std::string&,
                                                          const std::string&) {
    const std::string folder = link_.WorkFolder();
    if (folder.empty()) return nullptr;
    const std::string path = NumberedWorkFile(folder, number);
    if (link_.SendScheduleCommand(GetItemRequest(number, path)) != 0) return nullptr;
    return ReadItem(path);
}

CScheduledItem* ServiceSchedule::FindItemByOwner(const std::string& enterprise, const std::string& userid) {
    const std::string folder = link_.WorkFolder();
    if (folder.empty()) return nullptr;
    const std::string path = FindWorkFile(folder);
    if (link_.SendScheduleCommand(FindRequest(enterprise, userid, path)) != 0) return nullptr;
    auto item = std::make_unique<CScheduledItem>();
    if (!ReadWorkFile(path, item.get(), context_)) return nullptr;
    std::lock_guard<std::mutex> guard(found_mutex_);
    // Handed-out items are tracked so that release and destruction free only pointers this store
    // made.
    found_.insert(item.get());
    return item.release();
}

bool ServiceSchedule::ReleaseFoundItem(CScheduledItem* item) {
    std::lock_guard<std::mutex> guard(found_mutex_);
    // A pointer this store did not hand out is left alone.
    if (found_.erase(item)) delete item;
    return true;
}

bool ServiceSchedule::AddItem(std::shared_ptr<CScheduledItem> item, const std::string&, const std::string&) {
    const std::string folder = link_.WorkFolder();
    if (!item || folder.empty()) return false;
    const std::string path = AddWorkFile(folder);
    if (!WriteWorkFile(path, *item, context_)) return false;
    const int result = link_.SendScheduleCommand(AddRequest(path));
    // The service answers with the new item's number. Zero or -1 means no item was added.
    if (result <= 0) return false;
    item->SetNumber(result);
    return true;
}

bool ServiceSchedule::ChangeItem(int number, CScheduledItem* changed, bool add_lists, const std::string&,
                                 const std::string&, const CScheduledItem* began) {
    // Without an edited copy there is nothing to hand over: the change is only the save.
    if (!changed) return Save();
    const std::string folder = link_.WorkFolder();
    if (folder.empty()) return false;
    const std::string path = NumberedWorkFile(folder, number);
    // The item as the edit began goes with it: the service takes only what the edit changed.
    if (!WriteWorkFile(path, *changed, context_, began)) return false;
    return link_.SendScheduleCommand(ChangeRequest(number, add_lists, path)) == 0;
}

bool ServiceSchedule::DeleteItem(CScheduledItem*, int number, const std::string&, const std::string&) {
    return link_.SendScheduleCommand(DeleteRequest(number)) == 0;
}

void ServiceSchedule::GetDescriptions(std::vector<std::string>* texts, const std::string&,
                                      const std::string&) {
    // The service's description lines go straight into `texts`.
    link_.SendScheduleCommand("getd", {texts, nullptr});
}

std::tm ServiceSchedule::GetNextRunTime() {
    std::string value;
    OleDate date = OleDate::Complete();
    // Without an answer the next run reads as Complete.
    if (link_.SendScheduleCommand("nxrt", {nullptr, &value}) == 0) date = ParseNextRunValue(value);
    OleDate::Parts parts;
    std::tm t{};
    if (!date.GetParts(&parts)) OleDate::Complete().GetParts(&parts);
    t.tm_year = parts.year - 1900;
    t.tm_mon = parts.month - 1;
    t.tm_mday = parts.day;
    t.tm_hour = parts.hour;
    t.tm_min = parts.minute;
    t.tm_sec = parts.second;
    // tm counts months and weekdays from zero, so one is taken from each part.
    t.tm_wday = parts.day_of_week - 1;
    // -1 leaves daylight saving to be worked out by whatever converts the tm.
    t.tm_isdst = -1;
    return t;
}

bool ServiceSchedule::ItemCommand(const char* verb, int number) {
    std::string refusal;
    const int result =
        link_.SendScheduleCommand(ItemCommandRequest(verb, number), {nullptr, nullptr, &refusal});
    // The service's reason reaches the user as the local store's own would.
    if (result != 0 && !refusal.empty()) engine::timed_message_box(refusal, engine::MB_ICONEXCLAMATION, 0);
    return result == 0;
}

// hold, rlse, can, run, resu and res are the verbs the service takes for hold, release, cancel,
// run now, resume and reset.
bool ServiceSchedule::HoldItem(int n, const std::string&, const std::string&) {
    return ItemCommand("hold", n);
}
bool ServiceSchedule::ReleaseItem(int n, const std::string&, const std::string&) {
    return ItemCommand("rlse", n);
}
bool ServiceSchedule::CancelItem(int n, const std::string&, const std::string&) {
    return ItemCommand("can", n);
}
bool ServiceSchedule::RunItemNow(int n, const std::string&, const std::string&) {
    return ItemCommand("run", n);
}
bool ServiceSchedule::ResumeItem(int n, const std::string&, const std::string&) {
    return ItemCommand("resu", n);
}
bool ServiceSchedule::ResetItem(int n, const std::string&, const std::string&) {
    return ItemCommand("res", n);
}

bool ServiceSchedule::RenameEnterprise(const std::string& kind, const std::string& old_value,
                                       const std::string& new_value, const std::string& enterprise,
                                       bool apply) {
    link_.SendScheduleCommand(RenameRequest(kind, old_value, new_value, enterprise, apply));
    return false;
}

void ServiceSchedule::AssignItemNumber(CScheduledItem& item) {
    // Numbers are drawn locally only when the program has a profile. Without one the item keeps
    // its number.
    if (profile_) item.AssignNumber(*profile_);
}

bool ServiceSchedule::IsItemRunning(const CScheduledItem& item) {
    // Only the item's own flag is read. ItemAsShown therefore always returns the item itself for
    // this store.
    return item.IsRunning();
}

// ---- the program's scheduler services in service mode ----

bool ServiceModeScheduler::ServiceMode() const {
    // Service mode needs both the app and a link, and the app's setting must be on. Otherwise
    // every call goes to the local scheduler.
    return app_ && link_ && app_->UseSchedulerService;
}

void ServiceModeScheduler::StartScheduler(CQuarlowwApp& app) {
    if (ServiceMode())
        link_->StartServiceScheduler();
    else
        local_.StartScheduler(app);
}

void ServiceModeScheduler::StopScheduler(CQuarlowwApp& app, bool wait) {
    if (ServiceMode())
        link_->StopServiceScheduler();
    else
        local_.StopScheduler(app, wait);
}

bool ServiceModeScheduler::IsSchedulerRunning(CQuarlowwApp& app) {
    return ServiceMode() ? link_->IsServiceSchedulerRunning() : local_.IsSchedulerRunning(app);
}

CTransferSchedule& ServiceModeScheduler::Schedule() {
    if (!ServiceMode()) return local_.Schedule();
    // The service store is built once, on first use, under the mutex, with the app's enterprise
    // mapping and profile.
    std::lock_guard<std::mutex> guard(schedule_mutex_);
    if (!schedule_) {
        ScheduleItemContext context;
        context.log = &sink_;
        context.mapoldent = app_->mapoldent;
        context.mapnewent = app_->mapnewent;
        schedule_ = std::make_unique<ServiceSchedule>(*link_, context,
                                                      app_->has_profile() ? &app_->profile() : nullptr);
    }
    return *schedule_;
}
