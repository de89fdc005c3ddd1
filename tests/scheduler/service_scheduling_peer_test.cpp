// The whole service mode end to end: the desktop program's application object with Global
// UseSchedulerService=1 finds the real pellary-scheduler not running and starts it; an item made
// from the archiving dialog's values is stored in the service, listed by it, comes due on the
// service's clock (the test clock file both processes read), runs against the stand-in archive
// server, and its lines come back to the program's message log as "msg:" lines; the log viewer
// finds the day file through "glfp"; a stop signal ends the service cleanly.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>

#include "app/message_log.h"
#include "platform/window_message.h"
#include "scheduler/schedule_item.h"
#include "scheduler/schedule_link.h"
#include "scheduler/schedule_log_view.h"
#include "scheduler/schedule_server.h"
#include "tests/app/app_fixture.h"
#include "tests/support/archive_server.h"
#include "tests/support/message_log_texts.h"

namespace {

namespace fs = std::filesystem;

// The pid of the process serving the socket, from its credentials; 0 when nothing serves it.
pid_t ServerPid(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    path.copy(a.sun_path, path.size());
    pid_t pid = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0) pid = peer.pid;
    }
    ::close(fd);
    return pid;
}

// The main window's receiver of posted texts: they are queued for the test's thread, which hands
// them to the message log as the window does on its own thread.
class PostedTexts {
  public:
    PostedTexts() {
        handle = platform::RegisterWindow([this](const platform::WindowMessage& m) {
            std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(m.lparam));
            if (m.message != WM_ADD_LOG_MESSAGE || !text) return;
            std::lock_guard<std::mutex> guard(mutex_);
            queue_.push_back(*text);
            arrived_.notify_all();
        });
    }
    ~PostedTexts() { platform::UnregisterWindow(handle); }

    // Hands every text to `app`'s message log until one holds `part`; false after `limit`.
    bool LogUntil(CQuarlowwApp& app, const std::string& part, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            while (!queue_.empty()) {
                const std::string text = std::move(queue_.front());
                queue_.pop_front();
                lock.unlock();
                app.AddMessage(text, 3);
                lock.lock();
                if (text.find(part) != std::string::npos) return true;
            }
            if (arrived_.wait_until(lock, end) == std::cv_status::timeout && queue_.empty()) return false;
        }
    }

    platform::WindowHandle handle = 0;

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::string> queue_;
};

// The service runs detached from the test: a test that fails half-way still stops it.
struct StopOnExit {
    ~StopOnExit() {
        if (pid > 0) ::kill(pid, SIGTERM);
    }
    pid_t pid = 0;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The program in service mode against the stand-in archive server, with the test clock at 08:00.
class ServiceSchedulingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::permissions(home.root() / "runtime", fs::perms::owner_all);
        SetNow("20261214:080000");
        // Read by this process and by the service it starts.
        setenv("PELLARY_TEST_CLOCK", clock.c_str(), 1);
    }
    void TearDown() override { unsetenv("PELLARY_TEST_CLOCK"); }
    void SetNow(const char* now) { std::ofstream(clock) << now << "\n"; }

    // The stand-in with `faults`, the profile of its user in service mode, and the program started
    // up as pellary wires it in service mode (its own scheduler never runs): it is told the service
    // is not running, says Yes, and the service starts.
    void StartProgram(const std::vector<std::string>& faults = {},
                      const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--add-user", "ACME/ann:pw", "--add-cabinet",
                                         "ACME/Documents:Office"};
        for (const std::string& fault : faults) args.insert(args.end(), {"--fault", fault});
        args.insert(args.end(), extra.begin(), extra.end());
        server = std::make_unique<ArchiveServerProcess>(args);
        home.WriteUserProfile({"ACME", "ann", "pw"}, server->Port());
        std::string profile = ReadAll(home.profile().string());
        const size_t global = profile.find("[Global]\n");
        ASSERT_NE(global, std::string::npos);
        profile.insert(global + 9, "UseSchedulerService=1\n");
        std::ofstream(home.profile()) << profile;

        const std::string program = PELLARY_SCHEDULER_PROGRAM;
        app.program_folder = program.substr(0, program.rfind('/'));
        scheduler.Attach(app, link);
        app.SetScheduleServerPort(&link);
        windows.box_answer = engine::IDYES;
        ASSERT_TRUE(app.InitInstance({}));
        app.message_log().Attach(nullptr);
        ASSERT_FALSE(windows.boxes.empty());
        EXPECT_EQ(windows.boxes[0].text, "Scheduler Service is not running. Do you want to start it?");
        service.pid = ServerPid(ScheduleSocketPath());
        ASSERT_GT(service.pid, 0);
        service_fd = static_cast<int>(::syscall(SYS_pidfd_open, service.pid, 0));
        ASSERT_GE(service_fd, 0);
    }

    // Three files chosen in the archiving dialog, scheduled once for 09:00, stored in the service.
    std::shared_ptr<CScheduledItem> StoreArchivingItem() {
        const fs::path folder = home.root() / "docs";
        fs::create_directories(folder);
        std::ofstream(folder / "a.txt") << "alpha\n";
        std::ofstream(folder / "b.txt") << "beta\n";
        std::ofstream(folder / "c.txt") << "gamma\n";
        ScheduleDialogValues values;
        values.rows = {{0, "a.txt"}, {0, "b.txt"}, {0, "c.txt"}};
        values.entries_mode = true;
        // The archiving dialog's base folder ends in its separator.
        values.local_folder = folder.string() + "/";
        values.folder = values.local_folder;
        values.archiving_list = true;
        values.image_mode = true;
        values.modified_timestamp = "File";
        values.compress = app.Compress;
        // The service knows no cabinet list, so it encrypts as an unknown cabinet asks: the item
        // carries the pass phrase the dialog took from the program.
        values.pass_phrase = "correct horse";
        values.cabinet = "Documents";
        values.class_name = "FILE";
        values.retention_value = "7";
        values.retention_unit = "Years";
        values.enterprise = "ACME";
        values.userid = "ann";
        auto item = std::make_shared<CScheduledItem>();
        item->SetFromDialog(values);
        item->description = "docs";
        item->once_date = OleDate::FromParts(2026, 12, 14).ToSystemTime();
        item->time_of_day = OleDate::FromParts(2026, 12, 14).ToSystemTime();
        item->time_of_day.hour = 9;
        item->ScheduleNextRun({});
        CTransferSchedule& schedule = app.GetSchedules();
        EXPECT_EQ(dynamic_cast<ServiceSchedule*>(&schedule), &schedule);
        if (!schedule.AddItem(item, app.enterprise, app.userid)) return nullptr;
        return item;
    }

    // 09:01 on the service's clock. A stop and a start from the program drive the service's real
    // thread, whose first cycle finds the item due (rather than waiting out the cycle's 15 s).
    void ComeDue(const char* now = "20261214:090100") {
        SetNow(now);
        app.scheduler().StopScheduler(app, true);
        EXPECT_FALSE(app.scheduler().IsSchedulerRunning(app));
        app.scheduler().StartScheduler(app);
        EXPECT_TRUE(app.scheduler().IsSchedulerRunning(app));
    }

    // The program ends and leaves the service scheduling; a stop signal then ends the service.
    bool EndProgramThenStopService(std::chrono::milliseconds limit) {
        app.DisconnectScheduleServer();
        app.ExitInstance();
        app.SetScheduleServerPort(nullptr);
        const pid_t pid = service.pid;
        service.pid = 0;
        if (::kill(pid, SIGTERM) != 0) return false;
        pollfd ended{service_fd, POLLIN, 0};
        const bool done = ::poll(&ended, 1, static_cast<int>(limit.count())) == 1;
        ::close(service_fd);
        service_fd = -1;
        return done;
    }

    // The service's daily message log files, as one text.
    static std::string DailyLogs(const fs::path& folder) {
        std::string daily;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().rfind("Pellary_", 0) == 0)
                daily += ReadAll(entry.path().string());
        return daily;
    }

    TempHome home;
    const std::string clock = (home.root() / "clock").string();
    std::unique_ptr<ArchiveServerProcess> server;
    RecordingWindowPorts windows;
    RecordingAdminServices admin;
    RecordingSchedulerServices local;
    ServiceModeScheduler scheduler{local};
    CQuarlowwApp app{windows, admin, scheduler};
    SystemServiceControl control{app};
    PostedTexts posted;
    ScheduleServerLink link{[this] {
        ScheduleServerLink::Setup setup;
        setup.service = &control;
        setup.add_message = [this](const std::string& text, bool error) {
            app.AddMessage(text, error ? MessageLog::kImageFailed : MessageLog::kImageSucceeded);
        };
        setup.enterprise = [this] { return app.enterprise; };
        setup.userid = [this] { return app.userid; };
        setup.window = [this] { return posted.handle; };
        return setup;
    }()};
    // The service runs detached from the test: a test that fails half-way still stops it.
    StopOnExit service;
    int service_fd = -1;
};

TEST_F(ServiceSchedulingTest, AnItemStoredFromTheProgramRunsInTheServiceAndIsReportedBack) {
    StartProgram();
    EXPECT_EQ(app.SendScheduleCommand("stat"), 0);  // the service schedules from its start
    auto item = StoreArchivingItem();
    ASSERT_TRUE(item);
    std::vector<std::string> lines;
    ASSERT_EQ(app.SendScheduleCommand("list", &lines), 0);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Item:" + item->number_text), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Desc:docs"), lines.end());

    ComeDue();
    const std::string prefix = "Item " + item->number_text + " (docs): ";
    ASSERT_TRUE(posted.LogUntil(app, prefix + "Finished", std::chrono::seconds(60)))
        << ::testing::PrintToString(Tree(app));
    EXPECT_TRUE(TreeHas(app, prefix + "Started, enterprise/user: ACME/ann"));
    EXPECT_TRUE(TreeHas(app, prefix + "Finished rc=0,Files transferred: 3"))
        << ::testing::PrintToString(Tree(app));
    EXPECT_EQ(server->WaitForLine(ArchiveServerProcess::IsCommand("STOR")).has_value(), true);
    // The result line comes after the run's last line, through the ring as well.
    const std::string result = "owner:ACME/ann sched=\"" + item->number_text + ":docs\" rc=0 next=Complete";
    EXPECT_TRUE(posted.LogUntil(app, result, std::chrono::seconds(30)))
        << ::testing::PrintToString(Tree(app));

    // The log viewer's day file, named through the service's answer, holds the run.
    std::string answer;
    ASSERT_EQ(app.SendScheduleCommand("glfp", nullptr, &answer), 0);
    const std::string day_file = ScheduleLogPrefixFromServer(answer) + "261214.log";
    const std::vector<std::string> files = ScheduleLogFiles(ScheduleLogPrefixFromServer(answer));
    EXPECT_NE(std::find(files.begin(), files.end(), day_file), files.end())
        << ::testing::PrintToString(files);
    EXPECT_NE(ReadAll(day_file).find(prefix + "Finished rc=0"), std::string::npos) << ReadAll(day_file);

    EXPECT_TRUE(EndProgramThenStopService(std::chrono::seconds(30)));
    EXPECT_FALSE(fs::exists(ScheduleSocketPath()));
    EXPECT_EQ(ServerPid(ScheduleSocketPath()), 0);
    const std::string daily = DailyLogs(fs::path(day_file).parent_path());
    EXPECT_NE(daily.find("SCH thread stopped"), std::string::npos) << daily;
    EXPECT_NE(daily.find("Socket Server Terminated."), std::string::npos);
    // The run's lines and its result line, posted by the scheduler, reach the daily log as well.
    EXPECT_NE(daily.find(prefix + "Finished rc=0"), std::string::npos);
    EXPECT_NE(daily.find(result), std::string::npos);
}

// A stop signal while an item's store hangs: nobody is there to be asked whether to wait, so the
// run is terminated, the item stays resumable, and the service ends once its thread has.
TEST_F(ServiceSchedulingTest, AStopSignalDuringARunTerminatesItResumably) {
    StartProgram({"STOR#2=hold-at:0,final-silence"});
    auto item = StoreArchivingItem();
    ASSERT_TRUE(item);
    ComeDue();
    const auto first = server->WaitForLine(ArchiveServerProcess::IsCommand("STOR"));
    ASSERT_TRUE(first);
    ASSERT_TRUE(
        server->WaitForLine(ArchiveServerProcess::IsCommand("STOR"), std::chrono::seconds(30), *first + 1));
    std::string answer;
    ASSERT_EQ(app.SendScheduleCommand("glfp", nullptr, &answer), 0);

    EXPECT_TRUE(EndProgramThenStopService(std::chrono::seconds(120)));
    const std::string log = ReadAll(ScheduleLogPrefixFromServer(answer) + "261214.log");
    const std::string prefix = "Item " + item->number_text + " (docs): ";
    EXPECT_NE(log.find(prefix + "Terminated due to scheduler stopping"), std::string::npos) << log;
    EXPECT_NE(log.find(prefix + "Finished rc=21"), std::string::npos) << log;
    const std::string daily = DailyLogs(fs::path(answer).parent_path());
    EXPECT_NE(daily.find("SCH thread stopped"), std::string::npos) << daily;
}

// Files the service stored under the list's own pass phrase, which no list of the program's holds
// (and the service never has the program's list), come back whole through a retrieval list saved
// with that phrase: a listed folder, retrieved on the listing's own session.
TEST_F(ServiceSchedulingTest, FilesStoredUnderAListsOwnPhraseComeBackWhole) {
    StartProgram();
    auto put = StoreArchivingItem();
    ASSERT_TRUE(put);
    ComeDue();
    const std::string put_prefix = "Item " + put->number_text + " (docs): ";
    ASSERT_TRUE(posted.LogUntil(app, put_prefix + "Finished", std::chrono::seconds(60)))
        << ::testing::PrintToString(Tree(app));
    ASSERT_TRUE(TreeHas(app, put_prefix + "Finished rc=0,Files transferred: 3"))
        << ::testing::PrintToString(Tree(app));
    // The server folder the files went to, from the stand-in's trace of a store.
    const auto stored = server->WaitForLine(ArchiveServerProcess::IsCommand("STOR"));
    ASSERT_TRUE(stored);
    const std::string line = server->Lines()[*stored];
    const size_t from = line.find('\'') + 1;
    const std::string name = line.substr(from, line.find('\'', from) - from);
    const std::string server_folder = name.substr(0, name.rfind('\\') + 1);
    ASSERT_FALSE(server_folder.empty()) << line;

    const fs::path back = home.root() / "back";
    ScheduleDialogValues values;
    values.direction = 1;
    values.archiving_list = false;
    values.folder = server_folder;
    values.file_mask = "*.*";
    values.local_folder = back.string() + "/";
    values.replace = 1;
    values.image_mode = true;
    values.pass_phrase = "correct horse";
    values.cabinet = "Documents";
    values.class_name = "FILE";
    values.enterprise = "ACME";
    values.userid = "ann";
    auto get = std::make_shared<CScheduledItem>();
    get->SetFromDialog(values);
    get->description = "back";
    get->once_date = OleDate::FromParts(2026, 12, 14).ToSystemTime();
    get->time_of_day = OleDate::FromParts(2026, 12, 14).ToSystemTime();
    get->time_of_day.hour = 10;
    get->ScheduleNextRun({});
    ASSERT_TRUE(app.GetSchedules().AddItem(get, app.enterprise, app.userid));

    ComeDue("20261214:100100");
    const std::string get_prefix = "Item " + get->number_text + " (back): ";
    ASSERT_TRUE(posted.LogUntil(app, get_prefix + "Finished", std::chrono::seconds(60)))
        << ::testing::PrintToString(Tree(app));
    EXPECT_TRUE(TreeHas(app, get_prefix + "Finished rc=0,Files transferred: 3"))
        << ::testing::PrintToString(Tree(app));
    for (const char* file : {"a.txt", "b.txt", "c.txt"})
        EXPECT_EQ(ReadAll((back / file).string()), ReadAll((home.root() / "docs" / file).string())) << file;
    EXPECT_TRUE(EndProgramThenStopService(std::chrono::seconds(30)));
}

// A stop signal while a listed folder's retrieval is slowly fetching its file: the transfer in
// flight ends at once, without being fetched again, the item stays resumable, and the service ends
// within seconds rather than after the termination's bounds or the session's idle time.
TEST_F(ServiceSchedulingTest, AStopSignalDuringASlowRetrievalEndsTheServiceInSeconds) {
    const fs::path source = home.root() / "big";
    std::ofstream(source, std::ios::binary) << std::string(4 << 20, 'b');
    StartProgram({"RETR=slow:400"}, {"--add-file", "ACME/Documents:slow\\big.bin=" + source.string()});
    ScheduleDialogValues values;
    values.direction = 1;
    values.archiving_list = false;
    values.folder = "slow\\";
    values.file_mask = "*.*";
    values.local_folder = (home.root() / "back").string() + "/";
    values.replace = 1;
    values.image_mode = true;
    values.cabinet = "Documents";
    values.class_name = "FILE";
    values.enterprise = "ACME";
    values.userid = "ann";
    auto item = std::make_shared<CScheduledItem>();
    item->SetFromDialog(values);
    item->description = "slow";
    item->once_date = OleDate::FromParts(2026, 12, 14).ToSystemTime();
    item->time_of_day = OleDate::FromParts(2026, 12, 14).ToSystemTime();
    item->time_of_day.hour = 9;
    item->ScheduleNextRun({});
    ASSERT_TRUE(app.GetSchedules().AddItem(item, app.enterprise, app.userid));
    ComeDue();
    ASSERT_TRUE(server->WaitForLine(ArchiveServerProcess::IsCommand("RETR"), std::chrono::seconds(30)));
    std::string answer;
    ASSERT_EQ(app.SendScheduleCommand("glfp", nullptr, &answer), 0);

    // Far below the 60 s the stop took when the engine fetched the file again.
    EXPECT_TRUE(EndProgramThenStopService(std::chrono::seconds(30)));
    const std::string log = ReadAll(ScheduleLogPrefixFromServer(answer) + "261214.log");
    const std::string prefix = "Item " + item->number_text + " (slow): ";
    EXPECT_NE(log.find(prefix + "Terminated due to scheduler stopping"), std::string::npos) << log;
    EXPECT_NE(log.find(prefix + "Finished rc=21,Files transferred: 0"), std::string::npos) << log;
    const auto lines = server->LinesWritten();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), ArchiveServerProcess::IsCommand("RETR")), 1);
    EXPECT_FALSE(fs::exists(home.root() / "back" / "big.bin"));
}

}  // namespace
