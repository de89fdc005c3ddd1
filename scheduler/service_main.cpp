// pellary-scheduler [-i<profile>]: the scheduler service. It keeps the schedules of this user in its
// own store, runs them with its scheduler thread (unless ManualSched) and serves the schedule-server
// protocol on $XDG_RUNTIME_DIR/pellary/schedule.sock to the user's desktop programs. It has no
// window: boxes answer as they do without one, and its messages go to its daily log and, through
// the message ring, to every connected program. SIGTERM or SIGINT stop it.
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/machine_power.h"
#include "app/scheduler_services.h"
#include "app/service_stand_ins.h"
#include "app/single_instance.h"
#include "app/window_ports.h"
#include "platform/signals.h"
#include "platform/window_message.h"
#include "scheduler/schedule_server.h"
#include "scheduler/schedule_server_app.h"
#include "scheduler/scheduler_runtime.h"
#include "scheduler/service_prompts.h"

namespace {

constexpr const char* kServiceLockName = kScheduleServiceLockName;

// No window; the scheduler's posted messages go to one receiver of the service's.
class ServiceWindows : public NoWindowPorts {
  public:
    platform::WindowHandle MainWindowHandle() const override { return handle; }
    platform::WindowHandle handle = 0;
};

// The program's scheduler, reached by every client connection at once ("strt", "stop", "stat") and
// by the stop signal: its start, stop and state are taken one at a time.
class ServiceScheduler : public SchedulerServices {
  public:
    explicit ServiceScheduler(SchedulerRuntime& runtime) : runtime_(runtime) {}

    void WriteScheduleLog(CScheduledItem* item, const std::string& text) override {
        runtime_.WriteScheduleLog(item, text);
    }
    void AddSessionIds(CScheduledItem* item, const std::string& a, const std::string& b) override {
        runtime_.AddSessionIds(item, a, b);
    }
    void RemoveSessionIds(CScheduledItem* item, const std::string& a, const std::string& b) override {
        runtime_.RemoveSessionIds(item, a, b);
    }
    void StartScheduler(CQuarlowwApp& app) override {
        std::lock_guard<std::mutex> guard(mutex_);
        runtime_.StartScheduler(app);
    }
    void StopScheduler(CQuarlowwApp& app, bool wait) override {
        std::lock_guard<std::mutex> guard(mutex_);
        runtime_.StopScheduler(app, wait);
    }
    bool IsSchedulerRunning(CQuarlowwApp& app) override {
        std::lock_guard<std::mutex> guard(mutex_);
        return runtime_.IsSchedulerRunning(app);
    }
    CTransferSchedule& Schedule() override { return runtime_.Schedule(); }
    bool IsSchedulerAvailable() override { return true; }
    // No window to open them in.
    void RunScheduleListDialog() override {}
    void RunScheduleLogDialog(const std::string&) override {}
    bool MachineShutdownPending() const override { return runtime_.MachineShutdownPending(); }

  private:
    SchedulerRuntime& runtime_;
    std::mutex mutex_;
};

std::string ProgramFolder() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string text(path, static_cast<size_t>(n));
    return text.substr(0, text.rfind('/'));
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts, so that every thread leaves SIGINT and SIGTERM to the descriptor.
    const int stop_fd = platform::StopSignalDescriptor();
    std::setlocale(LC_NUMERIC, "C");
    std::vector<std::string> args(argv + 1, argv + argc);

    std::string why;
    const std::string runtime = ScheduleRuntimeFolder(&why);
    if (runtime.empty()) {
        std::fprintf(stderr, "pellary-scheduler: the scheduler service cannot run: %s\n", why.c_str());
        return 1;
    }
    SingleInstanceLock lock;
    if (!lock.Take(runtime, kServiceLockName)) {
        std::puts("Scheduler service already running");
        return 0;
    }

    ServiceWindows windows;
    UnbuiltAdminServices admin;
    SchedulerRuntime scheduler_runtime;
    ServiceScheduler scheduler(scheduler_runtime);
    CQuarlowwApp app(windows, admin, scheduler);
    scheduler_runtime.Attach(app);
    WindowlessSchedulerPrompts prompts(scheduler_runtime.log());
    scheduler_runtime.SetPrompts(&prompts);
    scheduler_runtime.SetShutdownMachine([](CQuarlowwApp& a) { ShutdownMachine(a); });
    app.program_folder = ProgramFolder();
    app.command_line.ParseCommandLine(args);
    if (!app.SettleFolders()) {
        std::fprintf(stderr, "pellary-scheduler: Unable to obtain appdata folder name, terminating\n");
        return 1;
    }
    const std::string profile_path = app.command_line.option_text.empty()
                                         ? app.folders().config + "/" + CQuarlowwApp::kExecutableName + ".ini"
                                         : app.command_line.option_text;
    app.OpenProfile(profile_path);
    app.LoadGlobalSettings();
    app.LockProfile();
    if (!app.CurrentUser.empty()) app.LoadUserSettings(app.CurrentUser);
    app.UnlockProfile();

    // The texts the scheduler posts to its window: the daily log and the ring.
    ScheduleMessageRing ring;
    app.message_feed = [&ring](const std::string& text) { ring.Add(text); };
    windows.handle = platform::RegisterWindow([&app](const platform::WindowMessage& m) {
        if (m.message != WM_ADD_LOG_MESSAGE && m.message != WM_SCHEDULE_RESULT) return;
        std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(m.lparam));
        if (text) app.AddMessage(*text, 0, false);
    });

    AppScheduleServerHost host(app, &scheduler_runtime.log());
    app.GetSchedules();
    ScheduleServer server(host, ring);
    if (!server.StartSocketServer(runtime + "/schedule.sock")) {
        std::fprintf(stderr, "pellary-scheduler: the schedule server could not listen\n");
        platform::UnregisterWindow(windows.handle);
        return 1;
    }
    if (!app.ManualSched) app.scheduler().StartScheduler(app);
    std::printf("pellary-scheduler: serving %s/schedule.sock\n", runtime.c_str());
    std::fflush(stdout);

    if (stop_fd >= 0) {
        pollfd in{stop_fd, POLLIN, 0};
        while (::poll(&in, 1, -1) < 0) {
        }
        signalfd_siginfo info;
        [[maybe_unused]] ssize_t n = ::read(stop_fd, &info, sizeof info);
        ::close(stop_fd);
    } else {
        ::pause();
    }

    prompts.Stopping();
    server.StopSocketServer();
    app.scheduler().StopScheduler(app, true);
    // A run still ending keeps the thread past the stop's own wait (its termination has a longer
    // bound); the thread uses the application object, so the service waits for it before ending.
    while (app.scheduler().IsSchedulerRunning(app)) app.scheduler().StopScheduler(app, true);
    scheduler_runtime.SetPrompts(nullptr);
    app.message_feed = nullptr;
    platform::UnregisterWindow(windows.handle);
    app.GetSchedules().Save();
    return 0;
}
