// The desktop program's application object with Global UseSchedulerService=1, wired as pellary
// wires it: start-up finds the service not running and starts it when the user says Yes; the
// schedule store, scheduling and the list are then the service's.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>

#include "app/message_log.h"
#include "scheduler/schedule_item.h"
#include "scheduler/schedule_link.h"
#include "scheduler/schedule_server.h"
#include "tests/app/app_fixture.h"

namespace {

// The pid of the process serving the socket, from its credentials; 0 when nothing serves it.
pid_t ServerPid(const std::string& path) {
    // Connects to the socket and reads the peer's credentials; pid stays 0 if the connect or the
    // credential query fails, so 0 means nothing answered.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    path.copy(a.sun_path, path.size());
    pid_t pid = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        ucred peer{};
        socklen_t size = sizeof peer;
        // SO_PEERCRED gives the pid of the process on the other end of this connection, which is
        // the process that started the service.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0) pid = peer.pid;
    }
    ::close(fd);
    return pid;
}

// Sends SIGTERM and waits up to 20 s for the process to end; false if the pidfd cannot be opened,
// the signal fails, or the time runs out.
bool StopAndWait(pid_t pid) {
    // The pidfd is opened before the signal so the wait follows this exact process; it becomes
    // readable once the process has exited.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0 || ::kill(pid, SIGTERM) != 0) return false;
    pollfd ended{fd, POLLIN, 0};
    // poll returns 1 when the pidfd is readable and 0 on timeout, so only an exit within 20'000 ms
    // counts as done.
    const bool done = ::poll(&ended, 1, 20'000) == 1;
    ::close(fd);
    return done;
}

TEST(ServiceModeClient, StartUpStartsTheServiceAndTheScheduleIsTheServices) {
    TempHome home;
    std::filesystem::permissions(home.root() / "runtime", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(home.config());
    // CurrentUser names the user's section below; UseSchedulerService=1 is what puts start-up into
    // service mode.
    std::ofstream(home.profile())
        << "[Global]\nserver=archive.example\nport=8021\nCurrentUser=ACME/616e6e\n"
           "UseSchedulerService=1\n[ACME/616e6e]\nenterprise=ACME\nuserid=ann\nhex=1\n";
    RecordingWindowPorts windows;
    RecordingAdminServices admin;
    RecordingSchedulerServices local;
    ServiceModeScheduler scheduler(local);
    CQuarlowwApp app(windows, admin, scheduler);
    const std::string program = PELLARY_SCHEDULER_PROGRAM;
    // The folder part of the program path, e.g. "/opt/bin/pellary-scheduler" gives "/opt/bin".
    app.program_folder = program.substr(0, program.rfind('/'));
    SystemServiceControl control(app);
    std::vector<std::string> messages;
    ScheduleServerLink::Setup setup;
    setup.service = &control;
    // Each message is kept with an "E:" or "N:" prefix for the check at the end, and still goes to
    // the app's own log.
    setup.add_message = [&](const std::string& text, bool error) {
        messages.push_back((error ? "E:" : "N:") + text);
        app.AddMessage(text, error ? MessageLog::kImageFailed : MessageLog::kImageSucceeded);
    };
    setup.enterprise = [&app] { return app.enterprise; };
    setup.userid = [&app] { return app.userid; };
    ScheduleServerLink link(setup);
    scheduler.Attach(app, link);
    app.SetScheduleServerPort(&link);
    // Answers Yes to the one question start-up asks.
    windows.box_answer = engine::IDYES;

    ASSERT_TRUE(app.InitInstance({}));
    EXPECT_TRUE(app.UseSchedulerService);
    ASSERT_EQ(windows.boxes.size(), 1u);
    EXPECT_EQ(windows.boxes[0].text, "Scheduler Service is not running. Do you want to start it?");
    const std::string socket = ScheduleSocketPath();
    const pid_t service = ServerPid(socket);
    ASSERT_GT(service, 0);

    // The store is the service's: an item added here is listed there, for this user.
    CTransferSchedule& schedule = app.GetSchedules();
    // The cast gives the same address only if the store is a ServiceSchedule.
    EXPECT_EQ(dynamic_cast<ServiceSchedule*>(&schedule), &schedule);
    auto item = std::make_shared<CScheduledItem>();
    item->description = "from the client";
    item->enterprise = app.enterprise;
    item->userid = app.userid;
    ASSERT_TRUE(schedule.AddItem(item, app.enterprise, app.userid));
    std::vector<std::string> lines;
    EXPECT_EQ(app.SendScheduleCommand("list", &lines), 0);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Desc:from the client"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "User:ann"), lines.end());

    // Scheduling is the service's too.
    app.scheduler().StopScheduler(app, true);
    EXPECT_FALSE(app.scheduler().IsSchedulerRunning(app));
    app.scheduler().StartScheduler(app);
    EXPECT_TRUE(app.scheduler().IsSchedulerRunning(app));

    // The program's end leaves the service scheduling.
    app.StopWorkerThreads();
    EXPECT_TRUE(app.scheduler().IsSchedulerRunning(app));
    app.DisconnectScheduleServer();
    EXPECT_EQ(messages, (std::vector<std::string>{"N:Connecting to Schedule Server",
                                                  "N:Disconnected from Schedule Server"}));
    app.ExitInstance();
    app.SetScheduleServerPort(nullptr);
    // The same pid after ExitInstance shows the service outlived the program; the test then stops
    // it so no service is left behind.
    const pid_t still = ServerPid(socket);
    EXPECT_EQ(still, service);
    EXPECT_TRUE(StopAndWait(service));
}

}  // namespace
