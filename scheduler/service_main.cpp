// pellary-scheduler [-i<profile>]: the scheduler service. It keeps the schedules of this user in its
// own store, runs them with its scheduler thread (unless ManualSched) and serves the schedule-server
// protocol on $XDG_RUNTIME_DIR/pellary/schedule.sock to the user's desktop programs. It has no
// window: boxes answer as they do without one, and its messages go to its daily log and, through
// the message ring, to every connected program. SIGTERM or SIGINT stop it.
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/scheduler_services.h"
#include "app/service_stand_ins.h"
#include "app/single_instance.h"
#include "app/window_ports.h"
#include "platform/signals.h"
#include "platform/window_message.h"
#include "scheduler/schedule_log.h"
#include "scheduler/schedule_server.h"
#include "scheduler/schedule_server_app.h"
#include "scheduler/transfer_schedule.h"

namespace {

constexpr const char* kServiceLockName = kScheduleServiceLockName;

// No window; the scheduler's posted messages go to one receiver of the service's.
class ServiceWindows : public NoWindowPorts {
  public:
    platform::WindowHandle MainWindowHandle() const override { return handle; }
    platform::WindowHandle handle = 0;
};

// The service's schedule store and schedule log. The scheduler thread itself is the program's
// SchedulerServices implementation: until it is linked here, "strt" and "stop" only record the
// state that "stat" reports.
class ServiceSchedulerServices : public SchedulerServices {
  public:
    void Open(CQuarlowwApp& app) {
        log_.settings = [&app] {
            std::lock_guard<std::mutex> guard(app.log_settings_mutex);
            CScheduleLog::Settings s;
            s.folder = app.SchedDir;
            s.retention_days = app.LogRetention;
            return s;
        };
        TransferScheduleSetup setup;
        setup.folder = app.SchedDir;
        setup.profile = &app.profile();
        setup.product_name = app.product_name;
        setup.context.log = &log_;
        setup.context.mapoldent = app.mapoldent;
        setup.context.mapnewent = app.mapnewent;
        store_ = std::make_unique<LocalTransferSchedule>(setup);
    }
    ScheduleLogSink* log() { return &log_; }

    void WriteScheduleLog(CScheduledItem* item, const std::string& text) override {
        log_.WriteScheduleLog(text, item);
    }
    void AddSessionIds(CScheduledItem* item, const std::string& a, const std::string& b) override {
        if (item) item->AddSessionIds(a, b);
    }
    void RemoveSessionIds(CScheduledItem* item, const std::string& a, const std::string& b) override {
        if (item) item->RemoveSessionIds(a, b);
    }
    void StartScheduler(CQuarlowwApp&) override { running_ = true; }
    void StopScheduler(CQuarlowwApp&, bool) override { running_ = false; }
    bool IsSchedulerRunning(CQuarlowwApp&) override { return running_; }
    CTransferSchedule& Schedule() override {
        return store_ ? static_cast<CTransferSchedule&>(*store_) : empty_;
    }
    bool IsSchedulerAvailable() override { return true; }
    void RunScheduleListDialog() override {}
    void RunScheduleLogDialog(const std::string&) override {}
    bool MachineShutdownPending() const override { return false; }

  private:
    CScheduleLog log_;
    std::unique_ptr<LocalTransferSchedule> store_;
    EmptyTransferSchedule empty_;
    std::atomic<bool> running_{false};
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
    ServiceSchedulerServices scheduler;
    CQuarlowwApp app(windows, admin, scheduler);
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
    scheduler.Open(app);

    // The texts the scheduler posts to its window: the daily log and the ring.
    ScheduleMessageRing ring;
    app.message_feed = [&ring](const std::string& text) { ring.Add(text); };
    windows.handle = platform::RegisterWindow([&app](const platform::WindowMessage& m) {
        if (m.message != WM_ADD_LOG_MESSAGE && m.message != WM_SCHEDULE_RESULT) return;
        std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(m.lparam));
        if (text) app.AddMessage(*text, 0, false);
    });

    AppScheduleServerHost host(app, scheduler.log());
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

    server.StopSocketServer();
    app.scheduler().StopScheduler(app, true);
    app.message_feed = nullptr;
    platform::UnregisterWindow(windows.handle);
    app.GetSchedules().Save();
    return 0;
}
