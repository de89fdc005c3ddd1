#pragma once
// Two real pellary-scheduler programs of one user on one schedule folder, each with a socket of its
// own, against the stand-in archive server: the programs, the gates their commands wait at, a kill
// of a program with its commands, the connections that ask them, and what they wrote.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/ini_file.h"
#include "scheduler/schedule_files.h"
#include "scheduler/schedule_log.h"
#include "scheduler/schedule_protocol.h"
#include "scheduler/scheduler_thread.h"
#include "scheduler/transfer_schedule.h"
#include "tests/app/app_fixture.h"
#include "tests/scheduler/schedule_pair_fixture.h"
#include "tests/support/archive_server.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace schedule_protocol;

inline const std::string kRunningRefusal = "err:Update of schedule failed, item is running.";

// pellary-scheduler with its own runtime folder, so that a second one serves beside the first.
class SchedulerProgram : public PeerProcess {
  public:
    explicit SchedulerProgram(const fs::path& runtime) {
        const char* before = ::getenv("XDG_RUNTIME_DIR");
        const std::string kept = before ? before : "";
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        Spawn({PELLARY_SCHEDULER_PROGRAM}, true);
        setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
        socket = (runtime / "pellary" / "schedule.sock").string();
    }
    std::string socket;
};

// The stand-in paused for a scope: the runs that reach it wait, in progress, until it goes on.
class Paused {
  public:
    explicit Paused(PeerProcess& peer) : pid_(peer.Pid()) { ::kill(-pid_, SIGSTOP); }
    ~Paused() { GoOn(); }
    void GoOn() {
        if (pid_ > 0) ::kill(-pid_, SIGCONT);
        pid_ = 0;
    }

  private:
    pid_t pid_;
};

// A gate that a command waits at, reading a fifo, until the test lets it go on.
class CommandGate {
  public:
    explicit CommandGate(fs::path path) : path_(std::move(path)) {
        EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0) << path_;
    }
    // A test that ends early does not leave the command waiting.
    ~CommandGate() { Open(); }
    CommandGate(const CommandGate&) = delete;
    CommandGate& operator=(const CommandGate&) = delete;
    std::string Command() const { return "read go < '" + path_.string() + "'"; }
    // True once the command waits at the gate (it has the fifo open for reading).
    bool Waiting() {
        if (fd_ < 0) fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return fd_ >= 0;
    }
    // The command that waited was killed: the next one to wait is looked for anew.
    void Forget() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // The command reads its line and goes on.
    void Open() {
        if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return;
        EXPECT_EQ(::write(fd_, "go\n", 3), 3);
        ::close(fd_);
        fd_ = -1;
    }

  private:
    fs::path path_;
    int fd_ = -1;
};

// Waits for a condition on files that other processes write; false after the limit.
inline bool Until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Kills the program together with the commands it started, each of which runs in a process group
// of its own, as a power loss would: all are stopped first, so that none takes a step after
// another one ended.
inline void KillWithItsCommands(PeerProcess& program) {
    const pid_t pid = program.Pid();
    std::vector<pid_t> groups = {pid};
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // "<pid> (<name>) <state> <parent> <group> ...": the name may hold spaces and brackets.
        const size_t name_end = stat.rfind(')');
        if (name_end == std::string::npos) continue;
        std::istringstream fields(stat.substr(name_end + 1));
        char state = 0;
        pid_t parent = 0, group = 0;
        if (fields >> state >> parent >> group && parent == pid) groups.push_back(group);
    }
    for (const pid_t group : groups) ::kill(-group, SIGSTOP);
    for (const pid_t group : groups) ::kill(-group, SIGKILL);
    program.Stop();
}

// A logged-on connection to one of the programs.
class Connection : public RawClient {
  public:
    explicit Connection(const std::string& path) : RawClient(path) {
        EXPECT_TRUE(connected) << path;
        EXPECT_EQ(Ask("logon ACME/ann/"), "ok");
    }
    // The final line of the request's reply; the pushed "msg:" lines are left out of *data.
    std::string Ask(const std::string& line, std::vector<std::string>* data = nullptr) {
        std::vector<std::string> lines;
        const std::string reply = Request(line, &lines);
        if (data)
            for (const std::string& l : lines)
                if (l.rfind("msg:", 0) != 0) data->push_back(l);
        return reply;
    }
    // The "list" blocks by item number.
    std::map<int, std::vector<std::string>> List() {
        std::vector<std::string> lines;
        EXPECT_EQ(Ask("list", &lines), "ok");
        std::map<int, std::vector<std::string>> blocks;
        int number = 0;
        for (const std::string& line : lines) {
            if (line.rfind("Item:", 0) == 0) number = std::stoi(line.substr(5));
            blocks[number].push_back(line);
        }
        return blocks;
    }
};

inline std::string When(const OleDate& date) {
    return date.Format("%Y-%m-%d %H:%M:%S");
}

inline bool Has(const std::vector<std::string>& block, const std::string& line) {
    return std::find(block.begin(), block.end(), line) != block.end();
}

// The value of the block's line with this tag; "<none>" when there is none.
inline std::string Value(const std::vector<std::string>& block, const std::string& tag) {
    for (const std::string& line : block)
        if (line.rfind(tag, 0) == 0) return line.substr(tag.size());
    return "<none>";
}

class TwoSchedulersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::permissions(home.root() / "runtime", fs::perms::owner_all);
        fs::create_directories(second_runtime);
        fs::permissions(second_runtime, fs::perms::owner_all);
        SetNow("20261214:090100");
        // Read by this process and by both programs.
        setenv("PELLARY_TEST_CLOCK", clock.c_str(), 1);
        server = std::make_unique<ArchiveServerProcess>(
            std::vector<std::string>{"--add-user", "ACME/ann:pw", "--add-cabinet", "ACME/Documents:Office"});
        home.WriteUserProfile({"ACME", "ann", "pw"}, server->Port());
        // Every item of a test runs at once.
        platform::IniFile(home.profile().string())
            .WriteInt("Global", "MaxScheduleThreads", kMaxSchedulerSlots);
    }
    void TearDown() override { unsetenv("PELLARY_TEST_CLOCK"); }
    void SetNow(const char* now) { std::ofstream(clock) << now << "\n"; }

    // The schedule folder of both programs: the data folder's default.
    std::string Folder() const { return (home.data() / "sched").string(); }

    // Daily items at 09:00, due now, each archiving its own `files` files, as `shape` makes them;
    // their numbers by name.
    std::map<std::string, int> StoreItems(
        const std::vector<std::pair<std::string, int>>& items,
        const std::function<void(const std::string& name, CScheduledItem& item)>& shape = {}) {
        platform::IniFile profile(home.profile().string());
        TransferScheduleSetup setup;
        setup.folder = Folder();
        setup.profile = &profile;
        LocalTransferSchedule store(setup);
        EXPECT_TRUE(store.LoadAndRepair());
        std::map<std::string, int> numbers;
        for (const auto& [name, files] : items) {
            const fs::path folder = home.root() / "docs" / name;
            fs::create_directories(folder);
            ScheduleDialogValues values;
            for (int i = 0; i < files; ++i) {
                const std::string file = "f" + std::to_string(i) + ".txt";
                std::ofstream(folder / file) << name << " " << i << "\n";
                values.rows.push_back({0, file});
            }
            values.entries_mode = true;
            values.local_folder = folder.string() + "/";
            values.folder = values.local_folder;
            values.archiving_list = true;
            values.image_mode = true;
            values.modified_timestamp = "File";
            values.pass_phrase = "correct horse";
            values.cabinet = "Documents";
            values.class_name = "FILE";
            values.retention_value = "7";
            values.retention_unit = "Years";
            values.enterprise = "ACME";
            values.userid = "ann";
            auto item = std::make_shared<CScheduledItem>();
            item->SetFromDialog(values);
            item->description = name;
            item->frequency = kDaily;
            item->time_of_day = OleDate::FromParts(2026, 12, 14, 9, 0, 0).ToSystemTime();
            item->next_run = OleDate::FromParts(2026, 12, 14, 9, 0, 0);
            if (shape) shape(name, *item);
            EXPECT_TRUE(store.AddItem(item, "", ""));
            numbers[name] = item->number;
        }
        return numbers;
    }

    // The items of the schedule file as it is on disk now, by number.
    std::map<int, std::shared_ptr<CScheduledItem>> OnDisk() {
        std::map<int, std::shared_ptr<CScheduledItem>> items;
        const std::string bytes = ReadAll(Folder() + "/Pellary.shd");
        platform::ArchiveReader reader(bytes);
        for (;;) {
            auto item = std::make_shared<CScheduledItem>();
            if (item->Serialize(reader, {}) != 0) break;
            items[item->number] = item;
        }
        return items;
    }
    bool AllRunning(const std::map<std::string, int>& numbers) {
        auto disk = OnDisk();
        for (const auto& [name, number] : numbers)
            if (!disk.count(number) || !disk[number]->running) return false;
        return true;
    }

    // Both programs mail their results through this server ("host:port").
    void UseMailServer(const std::string& address) {
        platform::IniFile profile(home.profile().string());
        profile.WriteString("Global", "SMTPServer", address);
        profile.WriteString("Global", "SenderEmailAddress", "pellary@example.com");
    }

    // Whether some program holds the run lock of the item: its byte of the run lock file.
    bool RunLockHeld(int number) const {
        return scheduler_files::ByteLockedElsewhere(Folder() + "/Pellary.shd.runs", number);
    }

    // The lines of the day's schedule log (both programs write it) about the item.
    std::vector<std::string> LogOf(const std::string& name) {
        std::istringstream in(
            ReadAll(ScheduleLogFileName(Folder(), SchedulerClock::NowTime(), kSchedulerName)));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (line.find("(" + name + ")") != std::string::npos) lines.push_back(line);
        return lines;
    }
    static size_t Count(const std::vector<std::string>& lines, const std::string& text) {
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        }));
    }

    // Until the item's run has ended, in its log and in the file; a command that waits at `gate`
    // meanwhile goes on, once.
    bool RunEnds(const std::string& name, int number, CommandGate* gate) {
        bool opened = false;
        return Until([&] {
            if (gate && !opened && gate->Waiting()) {
                gate->Open();
                opened = true;
            }
            auto disk = OnDisk();
            return Count(LogOf(name), "Finished rc=") > 0 && disk.count(number) && !disk[number]->running;
        });
    }

    // S, then G once S's runs of these items are in progress (the caller has paused the stand-in).
    void StartBothDuringTheRuns(const std::map<std::string, int>& numbers) {
        s = std::make_unique<SchedulerProgram>(home.root() / "runtime");
        ASSERT_TRUE(s->WaitForLine("serving")) << s->Output();
        ASSERT_TRUE(Until([&] { return AllRunning(numbers); }))
            << "S's runs never began\n"
            << s->Output()
            << ReadAll(ScheduleLogFileName(Folder(), SchedulerClock::NowTime(), kSchedulerName));
        g = std::make_unique<SchedulerProgram>(second_runtime);
        ASSERT_TRUE(g->WaitForLine("serving")) << g->Output();
    }

    TempHome home;
    const fs::path second_runtime = home.root() / "runtime2";
    const std::string clock = (home.root() / "clock").string();
    std::unique_ptr<ArchiveServerProcess> server;
    std::unique_ptr<SchedulerProgram> s, g;
};
