// The real pellary-scheduler in temporary XDG folders: started by a test or by the link's "start
// it?" path, reached over its socket, stopped by a signal.
#include <signal.h>
#include <sys/syscall.h>

#include "app/application.h"
#include "app/service_stand_ins.h"
#include "app/window_ports.h"
#include "scheduler/ole_date.h"
#include "scheduler/schedule_log.h"
#include "scheduler/schedule_protocol.h"
#include "scheduler/schedule_server_app.h"
#include "tests/scheduler/schedule_pair_fixture.h"
#include "tests/support/peer_process.h"

using namespace schedule_protocol;

namespace {

class SchedulerServiceProcess : public PeerProcess {
  public:
    explicit SchedulerServiceProcess(std::vector<std::string> args = {}) {
        args.insert(args.begin(), PELLARY_SCHEDULER_PROGRAM);
        Spawn(args, true);
    }
};

class SchedulerServicePeerTest : public SchedulePairTest {
  protected:
    SchedulerServicePeerTest() {
        config_ = Path("config");
        data_ = Path("data");
        std::filesystem::create_directories(config_);
        std::filesystem::create_directories(data_);
        setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
        setenv("XDG_DATA_HOME", data_.c_str(), 1);
    }
    ~SchedulerServicePeerTest() override {
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DATA_HOME");
    }
    // The service's schedule folder: the default, the data folder.
    std::string ServiceFolder() const { return data_ + "/Pellary"; }
    std::string DailyLogs() const {
        std::string all;
        for (const auto& e : std::filesystem::directory_iterator(ServiceFolder())) {
            const std::string name = e.path().filename().string();
            if (name.rfind("Pellary_", 0) == 0) all += ReadAll(e.path().string());
        }
        return all;
    }
    static std::string ReadAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string config_, data_;
};

TEST_F(SchedulerServicePeerTest, ServesTheUsersSchedulesAndStopsCleanly) {
    SchedulerServiceProcess service;
    ASSERT_TRUE(service.WaitForLine("serving")) << service.Output();

    // One service per user.
    SchedulerServiceProcess second;
    EXPECT_TRUE(second.WaitForLine("Scheduler service already running")) << second.Output();
    const int second_status = second.Stop();
    EXPECT_TRUE(WIFEXITED(second_status) && WEXITSTATUS(second_status) == 0);

    ScheduleServerLink& l = Link();
    ServiceSchedule schedule(l, store_context, &profile);
    EXPECT_EQ(l.WorkFolder(), ServiceFolder());
    auto item = std::make_shared<CScheduledItem>();
    item->description = "nightly";
    item->enterprise = "ACME";
    item->userid = "ann";
    item->frequency = kDaily;
    ASSERT_TRUE(schedule.AddItem(item, "ACME", "ann"));
    std::vector<std::string> lines;
    EXPECT_EQ(l.SendScheduleCommand("list", {&lines, nullptr}), 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Item:" + item->number_text);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Desc:nightly"), lines.end());
    EXPECT_EQ(l.SendScheduleCommand("stat"), 0);  // scheduling started with the service
    std::string log_path;
    EXPECT_EQ(l.SendScheduleCommand("glfp", {nullptr, &log_path}), 0);
    EXPECT_EQ(log_path, ServiceFolder() + "/PellarySched");
    l.DisconnectScheduleServer();

    const int status = service.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << service.Output();
    EXPECT_FALSE(std::filesystem::exists(socket_path));
    EXPECT_TRUE(std::filesystem::exists(ServiceFolder() + "/Pellary.shd"));
    const std::string logs = DailyLogs();
    EXPECT_NE(logs.find("Socket Server Starting."), std::string::npos);
    EXPECT_NE(logs.find("Client Handler Command:list"), std::string::npos);
    EXPECT_NE(logs.find("Added item " + item->number_text), std::string::npos);
    EXPECT_EQ(logs.find("Client Handler Command:stat"), std::string::npos);
    EXPECT_NE(logs.find("Socket Server Terminated."), std::string::npos);
}

// With ManualSched the service waits for "strt"; "strt" and "stop" start and stop its scheduler
// thread, and "stat" tells which.
TEST_F(SchedulerServicePeerTest, ManualSchedulingWaitsForStartAndStopStopsTheThread) {
    std::filesystem::create_directories(config_ + "/Pellary");
    // The installation's scheduling keys are read with the current user's settings.
    std::ofstream(config_ + "/Pellary/pellary.ini")
        << "[Global]\nManualSched=1\nCurrentUser=ACME/616e6e\n[ACME/"
           "616e6e]\nenterprise=ACME\nuserid=ann\nhex=1\n";
    SchedulerServiceProcess service;
    ASSERT_TRUE(service.WaitForLine("serving")) << service.Output();
    {
        RawClient client(socket_path);
        ASSERT_TRUE(client.connected);
        const std::pair<const char*, const char*> steps[] = {
            {"stat", "ok:false"}, {"strt", "ok"}, {"stat", "ok:true"}, {"strt", "ok"},
            {"stat", "ok:true"},  {"stop", "ok"}, {"stat", "ok:false"}};
        for (const auto& [request, reply] : steps) EXPECT_EQ(client.Request(request), reply) << request;
    }
    const int status = service.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << service.Output();
    const std::string logs = DailyLogs();
    EXPECT_NE(logs.find("Started SCH thread "), std::string::npos) << logs;
    EXPECT_NE(logs.find("SCH thread stopped"), std::string::npos) << logs;
    const std::string day =
        ReadAll(ScheduleLogFileName(ServiceFolder(), SchedulerClock::NowTime(), "PellarySched"));
    EXPECT_NE(day.find("Scheduler started"), std::string::npos) << day;
    EXPECT_NE(day.find("Scheduler stopped"), std::string::npos) << day;
}

// While one connection holds the store's lock, the requests that leave the items alone answer on
// every other connection; a request on the items, and a second lock, wait for the unlock.
TEST_F(SchedulerServicePeerTest, RequestsBesideTheItemsAnswerWhileAnotherConnectionHoldsTheLock) {
    SchedulerServiceProcess service;
    ASSERT_TRUE(service.WaitForLine("serving")) << service.Output();
    RawClient holder(socket_path);
    RawClient other(socket_path);
    ASSERT_TRUE(holder.connected && other.connected);
    EXPECT_EQ(holder.Request("logon ACME/ann/"), "ok");
    ASSERT_EQ(holder.Request("lock"), "ok");
    const std::pair<std::string, std::string> steps[] = {{"logon ACME/bob/", "ok"},
                                                         {"stat", "ok:true"},
                                                         {"glfp", "ok:" + ServiceFolder() + "/PellarySched"},
                                                         {"rfsh", "ok"},
                                                         {"strt", "ok"}};
    for (const auto& [request, reply] : steps) ASSERT_EQ(other.Request(request), reply) << request;

    ASSERT_TRUE(other.Send("getd\r\nlock\r\n"));
    EXPECT_EQ(holder.Request("ulck"), "ok");
    // The service's messages ("msg:Scheduler started") reach every connection whenever they come:
    // the replies are the lines beside them.
    auto reply = [&other](std::string* line) {
        while (other.ReadLine(line))
            if (line->rfind("msg:", 0) != 0) return true;
        return false;
    };
    std::string line;
    ASSERT_TRUE(reply(&line));
    EXPECT_EQ(line, "ok") << "getd";
    ASSERT_TRUE(reply(&line));
    EXPECT_EQ(line, "ok") << "lock";
    EXPECT_EQ(other.Request("ulck"), "ok");
    EXPECT_EQ(other.Request("quit"), "ok");
    EXPECT_TRUE(other.Closed());

    const int status = service.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << service.Output();
}

// Many of the user's programs connect at once while the service is busy elsewhere (here: stopped
// by a signal): every connection waits in the service's queue instead of being turned away, and
// each is served once the service goes on.
TEST_F(SchedulerServicePeerTest, ConnectionsMadeAtOnceWaitInTheQueueUntilServed) {
    SchedulerServiceProcess service;
    ASSERT_TRUE(service.WaitForLine("serving")) << service.Output();
    ASSERT_EQ(::kill(-service.Pid(), SIGSTOP), 0);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 50; ++i) clients.push_back(std::make_unique<RawClient>(socket_path, false));
    ASSERT_EQ(::kill(-service.Pid(), SIGCONT), 0);
    const auto refused =
        std::count_if(clients.begin(), clients.end(), [](const auto& c) { return !c->connected; });
    EXPECT_EQ(refused, 0) << "of 50 connections made at once";
    for (const auto& client : clients) {
        if (!client->connected) continue;
        ASSERT_TRUE(client->Send("stat\r\n"));
        // The service's messages may come before the answer.
        std::string line;
        while (client->ReadLine(&line) && line.rfind("msg:", 0) == 0) {
        }
        EXPECT_EQ(line.rfind("ok:", 0), 0u) << line;
    }
    clients.clear();
    const int status = service.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << service.Output();
}

// Waits until the process ends.
bool WaitForExit(pid_t pid) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;
    pollfd ended{fd, POLLIN, 0};
    const bool done = ::poll(&ended, 1, 20'000) == 1;
    ::close(fd);
    return done;
}

TEST_F(SchedulerServicePeerTest, NotRunningIsStartedBesideTheProgram) {
    NoWindowPorts windows;
    UnbuiltAdminServices admin;
    UnbuiltSchedulerServices scheduler;
    CQuarlowwApp app(windows, admin, scheduler);
    const std::string program = PELLARY_SCHEDULER_PROGRAM;
    app.program_folder = program.substr(0, program.rfind('/'));
    SystemServiceControl control(app);
    ASSERT_TRUE(control.Open());
    EXPECT_EQ(control.Query(), ServiceControl::State::kStopped);

    ScheduleServerLink::Setup setup;
    setup.service = &control;
    setup.enterprise = [] { return std::string("ACME"); };
    setup.userid = [] { return std::string("ann"); };
    setup.add_message = [this](const std::string& text, bool error) {
        messages.push_back((error ? "E:" : "N:") + text);
    };
    ScheduleServerLink l(setup);
    answer = engine::IDYES;
    EXPECT_EQ(l.SendScheduleCommand("stat"), 0);
    EXPECT_EQ(BoxTexts(),
              (std::vector<std::string>{"Scheduler Service is not running. Do you want to start it?"}));
    EXPECT_EQ(control.Query(), ServiceControl::State::kRunning);

    // The service started detached: found by the peer's credentials, stopped as systemd would.
    RawClient client(socket_path);
    ASSERT_TRUE(client.connected);
    ucred peer{};
    socklen_t size = sizeof peer;
    ASSERT_EQ(::getsockopt(client.fd, SOL_SOCKET, SO_PEERCRED, &peer, &size), 0);
    l.DisconnectScheduleServer();
    ASSERT_EQ(::kill(peer.pid, SIGTERM), 0);
    EXPECT_TRUE(WaitForExit(peer.pid));
    EXPECT_EQ(control.Query(), ServiceControl::State::kStopped);
}

TEST_F(SchedulerServicePeerTest, AUserManagerStartsItsUnit) {
    // A user manager runs (its socket is there) and knows the unit: the stand-in systemctl records
    // what it is asked and, for "start", starts the service as the unit would.
    std::filesystem::create_directories(runtime_ + "/systemd");
    std::ofstream(runtime_ + "/systemd/private") << "";
    const std::string bin = Path("bin");
    std::filesystem::create_directories(bin);
    const std::string calls = Path("systemctl.calls");
    {
        std::ofstream script(bin + "/systemctl");
        script << "#!/bin/sh\necho \"$*\" >> '" << calls << "'\n"
               << "if [ \"$2\" = start ]; then setsid '" << PELLARY_SCHEDULER_PROGRAM
               << "' </dev/null >/dev/null 2>&1 & fi\nexit 0\n";
    }
    std::filesystem::permissions(bin + "/systemctl", std::filesystem::perms::owner_all);
    const std::string path = ::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (bin + ":" + path).c_str(), 1);

    NoWindowPorts windows;
    UnbuiltAdminServices admin;
    UnbuiltSchedulerServices scheduler;
    CQuarlowwApp app(windows, admin, scheduler);
    app.program_folder = Path("nowhere");  // not the path taken
    SystemServiceControl control(app);
    ASSERT_TRUE(control.Start());
    EXPECT_EQ(ReadAll(calls),
              "--user cat pellary-scheduler.service\n--user start pellary-scheduler.service\n");
    ScheduleServerLink::Setup setup;
    setup.service = &control;
    ScheduleServerLink l(setup);
    EXPECT_TRUE(l.CheckSchedulerService());  // running within the wait
    const pid_t pid = [&] {
        RawClient client(socket_path);
        ucred peer{};
        socklen_t size = sizeof peer;
        return client.connected && ::getsockopt(client.fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0
                   ? peer.pid
                   : 0;
    }();
    setenv("PATH", path.c_str(), 1);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_TRUE(WaitForExit(pid));
}

// ---- the program's own server from the Testing menu ----

TEST_F(SchedulerServicePeerTest, OwnServerTakesTheServicesPlace) {
    NoWindowPorts windows;
    UnbuiltAdminServices admin;
    UnbuiltSchedulerServices scheduler;
    CQuarlowwApp app(windows, admin, scheduler);
    LocalSocketServer own(app);
    {
        // While the service runs the program's own server does not start.
        SchedulerServiceProcess service;
        ASSERT_TRUE(service.WaitForLine("serving")) << service.Output();
        EXPECT_FALSE(own.StartSocketServer());
        EXPECT_FALSE(own.IsSocketServerRunning());
    }
    ASSERT_TRUE(own.StartSocketServer());
    EXPECT_TRUE(own.IsSocketServerRunning());
    // Other programs now see it as the service.
    SchedulerServiceProcess service;
    EXPECT_TRUE(service.WaitForLine("Scheduler service already running")) << service.Output();
    RawClient client(socket_path);
    ASSERT_TRUE(client.connected);
    EXPECT_EQ(client.Request("stat"), "ok:false");
    own.Feed("a message");
    std::string line;
    ASSERT_TRUE(client.ReadLine(&line));
    EXPECT_EQ(line, "msg:a message");
    own.StopSocketServer();
    EXPECT_FALSE(own.IsSocketServerRunning());
    EXPECT_TRUE(client.Closed());
}

}  // namespace
