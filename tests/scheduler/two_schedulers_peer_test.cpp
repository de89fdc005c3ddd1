// Two real pellary-scheduler programs of one user on one schedule folder, each with a socket of its
// own: S, started first, schedules and runs the items against the stand-in archive server; G, the
// second, keeps the same schedule file and is asked over its socket while S's runs are in progress
// (the stand-in paused) and after they ended. What G is asked either lasts or is refused with its
// reason, G shows S's runs as they are, and S's results stay whatever G writes.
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
#include "scheduler/schedule_log.h"
#include "scheduler/schedule_protocol.h"
#include "scheduler/scheduler_thread.h"
#include "scheduler/transfer_schedule.h"
#include "tests/app/app_fixture.h"
#include "tests/scheduler/schedule_pair_fixture.h"
#include "tests/support/archive_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace schedule_protocol;

const std::string kRunningRefusal = "err:Update of schedule failed, item is running.";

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
bool Until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Kills the program together with the commands it started, each of which runs in a process group
// of its own, as a power loss would: all are stopped first, so that none takes a step after
// another one ended.
void KillWithItsCommands(PeerProcess& program) {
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

std::string When(const OleDate& date) {
    return date.Format("%Y-%m-%d %H:%M:%S");
}

bool Has(const std::vector<std::string>& block, const std::string& line) {
    return std::find(block.begin(), block.end(), line) != block.end();
}

// The value of the block's line with this tag; "<none>" when there is none.
std::string Value(const std::vector<std::string>& block, const std::string& tag) {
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

// While S runs them, G holds one item, releases one that S held, deletes one, cancels one, and is
// asked to run, resume, reset and change one. After the runs each of these is in effect in the file
// and in both programs' lists, or was refused with its reason; G's list showed the runs in progress
// and then their results, without G writing anything after them.
TEST_F(TwoSchedulersTest, WhatTheSecondAsksDuringARunLastsOrIsRefused) {
    const auto numbers =
        StoreItems({{"held", 1}, {"released", 1}, {"deleted", 1}, {"cancelled", 3}, {"refused", 1}});
    Paused paused(*server);
    ASSERT_NO_FATAL_FAILURE(StartBothDuringTheRuns(numbers));
    Connection to_s(s->socket), to_g(g->socket);
    auto n = [&](const char* name) { return std::to_string(numbers.at(name)); };

    // G sees S's runs in progress, in its list and in an item it hands out.
    {
        auto blocks = to_g.List();
        for (const auto& [name, number] : numbers)
            EXPECT_EQ(Value(blocks[number], "LEND:"), "IN PROGRESS") << name;
        const std::string work = NumberedWorkFile(Folder(), numbers.at("refused"));
        ASSERT_EQ(to_g.Ask(GetItemRequest(numbers.at("refused"), work)), "ok");
        CScheduledItem handed;
        ASSERT_TRUE(handed.LoadFromFile(work, {}));
        EXPECT_TRUE(handed.IsRunning());
        EXPECT_EQ(to_g.Ask(ChangeRequest(numbers.at("refused"), false, work)), kRunningRefusal);
    }

    EXPECT_EQ(to_g.Ask("hold " + n("held")), "ok");
    // S's own hold, saved; G releases it.
    EXPECT_EQ(to_s.Ask("hold " + n("released")), "ok");
    EXPECT_EQ(to_s.Ask("lwrt"), "ok");
    EXPECT_EQ(to_g.Ask("rlse " + n("released")), "ok");
    EXPECT_EQ(to_g.Ask("del " + n("deleted")), "ok");
    EXPECT_EQ(to_g.Ask("can " + n("cancelled")), "ok");
    for (const char* verb : {"run ", "resu ", "res "})
        EXPECT_EQ(to_g.Ask(verb + n("refused")), kRunningRefusal) << verb;
    EXPECT_EQ(to_g.Ask("lwrt"), "ok");

    paused.GoOn();
    const int deleted = numbers.at("deleted");
    ASSERT_TRUE(Until([&] {
        auto disk = OnDisk();
        if (disk.count(deleted)) return false;
        for (const auto& [name, number] : numbers)
            if (number != deleted && (!disk.count(number) || disk[number]->running ||
                                      disk[number]->last_run_finished == OleDate::Never()))
                return false;
        return true;
    })) << "the runs did not end, or the deleted item stayed";

    auto disk = OnDisk();
    const auto s_list = to_s.List();
    const auto g_list = to_g.List();
    for (const auto& [whose, blocks] : {std::pair{"S", s_list}, std::pair{"G", g_list}}) {
        SCOPED_TRACE(whose);
        EXPECT_FALSE(blocks.count(deleted));
        auto block = [&](const char* name) {
            return blocks.count(numbers.at(name)) ? blocks.at(numbers.at(name)) : std::vector<std::string>{};
        };
        EXPECT_TRUE(Has(block("held"), "Held:Held"));
        EXPECT_FALSE(Has(block("released"), "Held:Held"));
        EXPECT_EQ(Value(block("cancelled"), "Retc:"), "CANCELLED");
        EXPECT_EQ(Value(block("refused"), "Retc:"), "OK(0)");
        EXPECT_EQ(Value(block("held"), "Retc:"), "OK(0)");
        for (const auto& [number, lines] : blocks) {
            EXPECT_EQ(Value(lines, "LEND:"), "<none>") << number;
            EXPECT_NE(Value(lines, "Lend:"), " ") << number << ": the run's end is shown";
        }
    }
    EXPECT_TRUE(disk[numbers.at("held")]->IsHeld());
    EXPECT_FALSE(disk[numbers.at("released")]->IsHeld());
    EXPECT_EQ(disk[numbers.at("cancelled")]->return_code, 20);
    const CScheduledItem& refused = *disk[numbers.at("refused")];
    EXPECT_EQ(refused.return_code, 0);
    EXPECT_EQ(refused.resume, 0);
    EXPECT_EQ(When(refused.next_run), "2026-12-15 09:00:00");
    EXPECT_EQ(Count(LogOf("cancelled"), "Cancelling at user request"), 1u);
    for (const auto& [name, number] : numbers) {
        EXPECT_EQ(Count(LogOf(name), "Started, enterprise/user"), 1u) << name;
        EXPECT_EQ(Count(LogOf(name), "Resumed"), 0u) << name;
    }
}

// G read the file while S ran the item; the run ends; G, not having read the file since, holds the
// item and writes. S's result stays, in the file and in both programs' lists; S does not run it
// again; a program that loads the file afterwards finds nothing to repair; and the hold is in effect.
TEST_F(TwoSchedulersTest, AHoldAfterTheRunKeepsItsResult) {
    const auto numbers = StoreItems({{"nightly", 2}});
    const int n = numbers.at("nightly");
    {
        Paused paused(*server);
        ASSERT_NO_FATAL_FAILURE(StartBothDuringTheRuns(numbers));
    }
    ASSERT_TRUE(Until([&] {
        auto disk = OnDisk();
        return disk.count(n) && !disk[n]->running && disk[n]->last_run_finished != OleDate::Never();
    })) << "S's run did not end";
    const auto result = OnDisk()[n];
    Connection to_g(g->socket);
    EXPECT_EQ(to_g.Ask("hold " + std::to_string(n)), "ok");
    EXPECT_EQ(to_g.Ask("lwrt"), "ok");

    // A whole cycle of S's scheduler after G's write: a scheduler started anew cycles before it
    // stops.
    Connection to_s(s->socket);
    EXPECT_EQ(to_s.Ask("stop"), "ok");
    EXPECT_EQ(to_s.Ask("strt"), "ok");
    EXPECT_EQ(to_s.Ask("stop"), "ok");
    EXPECT_EQ(to_s.Ask("lwrt"), "ok");

    auto expect_result = [&](const CScheduledItem& item, const std::string& whose) {
        EXPECT_EQ(item.running, 0) << whose;
        EXPECT_EQ(item.return_code, 0) << whose;
        EXPECT_EQ(item.resume, 0) << whose;
        EXPECT_TRUE(item.IsHeld()) << whose;
        EXPECT_EQ(When(item.last_run_finished), When(result->last_run_finished)) << whose;
        EXPECT_EQ(When(item.next_run), "2026-12-15 09:00:00") << whose;
    };
    expect_result(*OnDisk()[n], "the file");
    for (auto* to : {&to_s, &to_g}) {
        const std::string whose = to == &to_s ? "S" : "G";
        const std::string work = NumberedWorkFile(Folder(), n);
        ASSERT_EQ(to->Ask(GetItemRequest(n, work)), "ok") << whose;
        CScheduledItem handed;
        ASSERT_TRUE(handed.LoadFromFile(work, {}));
        expect_result(handed, whose);
        const auto block = to->List()[n];
        EXPECT_TRUE(Has(block, "Held:Held")) << whose;
        EXPECT_EQ(Value(block, "Retc:"), "OK(0)") << whose;
        EXPECT_EQ(Value(block, "LEND:"), "<none>") << whose;
    }
    const auto log = LogOf("nightly");
    EXPECT_EQ(Count(log, "Started, enterprise/user"), 1u) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "Resumed"), 0u) << ::testing::PrintToString(log);

    // Both programs end; a program that loads the file now has no run to repair.
    EXPECT_EQ(WEXITSTATUS(g->Stop()), 0);
    EXPECT_EQ(WEXITSTATUS(s->Stop()), 0);
    LockedLog fresh_log;
    platform::IniFile profile(home.profile().string());
    TransferScheduleSetup setup;
    setup.folder = Folder();
    setup.profile = &profile;
    setup.context.log = &fresh_log;
    LocalTransferSchedule fresh(setup);
    ASSERT_TRUE(fresh.LoadAndRepair());
    const auto item = fresh.FindItem(n, "", "");
    ASSERT_TRUE(item);
    expect_result(*item, "a fresh load");
    EXPECT_TRUE(fresh_log.lines.empty()) << ::testing::PrintToString(fresh_log.lines);
}

// S's cycle chooses three items: it starts the first, and the second waits in its pre-transfer
// command before its first file. From the first moment of each run G shows it running and refuses
// what the run would undo: a change of the first item's file mask and a run now. G's hold of the
// third item, which the cycle chose but has not started, is carried out and stays: it does not run.
// Once the runs end, the file holds the first item's mask as it was and each run's result, and each
// run came once.
TEST_F(TwoSchedulersTest, ARunRefusesTheSecondFromItsFirstMoment) {
    CommandGate gate(home.root() / "gate");
    const auto numbers = StoreItems({{"first", 2}, {"second", 1}, {"third", 1}},
                                    [&](const std::string& name, CScheduledItem& item) {
                                        if (name != "second") return;
                                        item.run_pre_commands = 1;
                                        item.pre_commands = gate.Command();
                                    });
    const int first = numbers.at("first"), second = numbers.at("second"), third = numbers.at("third");
    const std::string mask = OnDisk()[first]->lists.front()->file_mask;
    {
        Paused paused(*server);
        s = std::make_unique<SchedulerProgram>(home.root() / "runtime");
        ASSERT_TRUE(s->WaitForLine("serving")) << s->Output();
        // S's cycle has started the first item and waits inside the second one's start.
        ASSERT_TRUE(Until([&] { return gate.Waiting(); })) << s->Output();
        EXPECT_EQ(Count(LogOf("first"), "Started, enterprise/user"), 1u);
        EXPECT_EQ(Count(LogOf("second"), "Running pre transfer commands"), 1u);
        g = std::make_unique<SchedulerProgram>(second_runtime);
        ASSERT_TRUE(g->WaitForLine("serving")) << g->Output();
        Connection to_g(g->socket);

        auto blocks = to_g.List();
        EXPECT_EQ(Value(blocks[first], "LEND:"), "IN PROGRESS");
        EXPECT_EQ(Value(blocks[second], "LEND:"), "IN PROGRESS");
        EXPECT_EQ(Value(blocks[third], "LEND:"), "<none>");
        const std::string work = NumberedWorkFile(Folder(), first);
        ASSERT_EQ(to_g.Ask(GetItemRequest(first, work)), "ok");
        CScheduledItem changed;
        ASSERT_TRUE(changed.LoadFromFile(work, {}));
        EXPECT_TRUE(changed.IsRunning());
        ASSERT_FALSE(changed.lists.empty());
        changed.lists.front()->file_mask = "*.doc";
        ASSERT_TRUE(changed.StoreToFile(work, {}));
        EXPECT_EQ(to_g.Ask(ChangeRequest(first, false, work)), kRunningRefusal);
        EXPECT_EQ(to_g.Ask("run " + std::to_string(first)), kRunningRefusal);
        EXPECT_EQ(to_g.Ask("hold " + std::to_string(third)), "ok");
        EXPECT_EQ(to_g.Ask("lwrt"), "ok");
        gate.Open();
    }

    ASSERT_TRUE(Until([&] {
        auto disk = OnDisk();
        for (const int n : {first, second})
            if (!disk.count(n) || disk[n]->running || disk[n]->last_run_finished == OleDate::Never())
                return false;
        return true;
    })) << "the runs did not end\n"
        << s->Output();
    // A whole cycle of S's scheduler after the runs: a scheduler started anew cycles before it stops.
    Connection to_s(s->socket), to_g(g->socket);
    EXPECT_EQ(to_s.Ask("stop"), "ok");
    EXPECT_EQ(to_s.Ask("strt"), "ok");
    EXPECT_EQ(to_s.Ask("stop"), "ok");

    auto disk = OnDisk();
    EXPECT_EQ(disk[first]->lists.front()->file_mask, mask);
    for (const int n : {first, second}) {
        const std::string name = n == first ? "first" : "second";
        SCOPED_TRACE(name);
        EXPECT_EQ(disk[n]->return_code, 0);
        EXPECT_EQ(When(disk[n]->next_run), "2026-12-15 09:00:00");
        EXPECT_EQ(Count(LogOf(name), "Started, enterprise/user"), 1u);
        for (auto* to : {&to_s, &to_g}) {
            const auto block = to->List()[n];
            EXPECT_EQ(Value(block, "LEND:"), "<none>");
            EXPECT_EQ(Value(block, "Retc:"), "OK(0)");
        }
    }
    EXPECT_TRUE(disk[third]->IsHeld());
    EXPECT_EQ(disk[third]->last_run_started, OleDate::Never()) << When(disk[third]->last_run_started);
    EXPECT_EQ(Count(LogOf("third"), "Started, enterprise/user"), 0u);
    for (auto* to : {&to_s, &to_g}) EXPECT_TRUE(Has(to->List()[third], "Held:Held"));
}

// G hands out the item while S runs it; after the run G is asked to change the description of
// that copy. The item keeps the run's start, end and next run, and S does not run it again.
TEST_F(TwoSchedulersTest, AChangeAfterTheRunKeepsTheRun) {
    const auto numbers = StoreItems({{"nightly", 1}});
    const int n = numbers.at("nightly");
    const std::string work = NumberedWorkFile(Folder(), n);
    {
        Paused paused(*server);
        ASSERT_NO_FATAL_FAILURE(StartBothDuringTheRuns(numbers));
        Connection to_g(g->socket);
        ASSERT_EQ(to_g.Ask(GetItemRequest(n, work)), "ok");
    }
    CScheduledItem copy;
    ASSERT_TRUE(copy.LoadFromFile(work, {}));
    ASSERT_TRUE(Until([&] {
        auto disk = OnDisk();
        return disk.count(n) && !disk[n]->running && disk[n]->last_run_finished != OleDate::Never();
    })) << "S's run did not end";
    const auto result = OnDisk()[n];
    copy.description = "nightly renamed";
    ASSERT_TRUE(copy.StoreToFile(work, {}));
    Connection to_g(g->socket), to_s(s->socket);
    EXPECT_EQ(to_g.Ask(ChangeRequest(n, false, work)), "ok");
    EXPECT_EQ(to_g.Ask("lwrt"), "ok");
    // A whole cycle of S's scheduler after G's write.
    EXPECT_EQ(to_s.Ask("stop"), "ok");
    EXPECT_EQ(to_s.Ask("strt"), "ok");
    EXPECT_EQ(to_s.Ask("stop"), "ok");
    EXPECT_EQ(to_s.Ask("lwrt"), "ok");

    const auto item = OnDisk()[n];
    ASSERT_TRUE(item);
    EXPECT_EQ(item->description, "nightly renamed");
    EXPECT_EQ(When(item->last_run_started), When(result->last_run_started));
    EXPECT_EQ(When(item->last_run_finished), When(result->last_run_finished));
    EXPECT_EQ(When(item->next_run), "2026-12-15 09:00:00");
    EXPECT_EQ(item->return_code, 0);
    for (auto* to : {&to_s, &to_g}) {
        const auto block = to->List()[n];
        EXPECT_EQ(Value(block, "Desc:"), "nightly renamed");
        EXPECT_EQ(Value(block, "Nrun:"), Value(to_s.List()[n], "Nrun:"));
        EXPECT_NE(Value(block, "Lrun:"), "Never");
    }
    const size_t runs = Count(LogOf("nightly"), "Started, enterprise/user") +
                        Count(LogOf("nightly renamed"), "Started, enterprise/user");
    EXPECT_EQ(runs, 1u);
}

// A (through S) and B (through G) edit one item: B's change is saved while A's edit is open; A's
// change, which carries the item as its edit began, keeps B's fields, and the later of the two wins
// the field both changed. S holding its store lock does not let its change bring back an item that
// G deleted meanwhile: it is refused with the reason.
TEST_F(TwoSchedulersTest, EditsOfBothProgramsMeetAndADeletedItemStaysDeleted) {
    SetNow("20261214:085000");  // before the items' time: neither program runs them
    const auto numbers = StoreItems({{"kept", 1}, {"gone", 1}, {"removed", 1}});
    s = std::make_unique<SchedulerProgram>(home.root() / "runtime");
    ASSERT_TRUE(s->WaitForLine("serving")) << s->Output();
    g = std::make_unique<SchedulerProgram>(second_runtime);
    ASSERT_TRUE(g->WaitForLine("serving")) << g->Output();
    Connection to_s(s->socket), to_g(g->socket);
    const int k = numbers.at("kept");
    const std::string work = NumberedWorkFile(Folder(), k);

    ASSERT_EQ(to_s.Ask(GetItemRequest(k, work)), "ok");
    CScheduledItem began;
    ASSERT_TRUE(began.LoadFromFile(work, {}));
    ASSERT_EQ(to_g.Ask(GetItemRequest(k, work)), "ok");
    CScheduledItem theirs;
    ASSERT_TRUE(theirs.LoadFromFile(work, {}));
    theirs.description = "Theirs now";
    theirs.retry_limit = -1;
    theirs.recipients = "theirs@example.com";
    ASSERT_TRUE(theirs.StoreToFile(work, {}));
    EXPECT_EQ(to_g.Ask(ChangeRequest(k, false, work)), "ok");
    EXPECT_EQ(to_g.Ask("lwrt"), "ok");
    {
        // The edit and, after it, the item as the edit began, as the link writes them.
        auto mine = began.Clone();
        mine->recipients = "mine@example.com";
        platform::ArchiveWriter records;
        ASSERT_EQ(mine->Serialize(records, {}), 0);
        ASSERT_EQ(began.Serialize(records, {}), 0);
        std::ofstream(work, std::ios::binary | std::ios::trunc) << records.Data();
    }
    EXPECT_EQ(to_s.Ask(ChangeRequest(k, false, work)), "ok");
    EXPECT_EQ(to_s.Ask("lwrt"), "ok");
    const auto kept = OnDisk()[k];
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->description, "Theirs now");
    EXPECT_EQ(kept->retry_limit, -1);
    EXPECT_EQ(kept->recipients, "mine@example.com");
    for (auto* to : {&to_s, &to_g}) EXPECT_EQ(Value(to->List()[k], "Desc:"), "Theirs now");

    // Deleted by G (marked in the file), and deleted and taken out of the file by a third program as
    // a scheduler takes a deleted item out.
    for (const char* name : {"gone", "removed"}) {
        SCOPED_TRACE(name);
        const int d = numbers.at(name);
        const std::string gone_work = NumberedWorkFile(Folder(), d);
        EXPECT_EQ(to_s.Ask("lock"), "ok");
        ASSERT_EQ(to_s.Ask(GetItemRequest(d, gone_work)), "ok");
        CScheduledItem copy;
        ASSERT_TRUE(copy.LoadFromFile(gone_work, {}));
        copy.description = "back again";
        ASSERT_TRUE(copy.StoreToFile(gone_work, {}));
        if (std::string(name) == "gone") {
            EXPECT_EQ(to_g.Ask("del " + std::to_string(d)), "ok");
            EXPECT_EQ(to_g.Ask("lwrt"), "ok");
        } else {
            platform::IniFile profile(home.profile().string());
            TransferScheduleSetup setup;
            setup.folder = Folder();
            setup.profile = &profile;
            LocalTransferSchedule third(setup);
            ASSERT_TRUE(third.LoadAndRepair());
            ASSERT_TRUE(third.DeleteItem(nullptr, d, "", ""));
            int cursor = -1;
            while (auto item = third.GetNextItem(cursor))
                if (item->number == d) break;
            ASSERT_TRUE(third.RemoveAt(cursor));
            ASSERT_TRUE(third.Save());
        }
        EXPECT_EQ(to_s.Ask(ChangeRequest(d, false, gone_work)),
                  "err:Update of schedule failed, item was deleted.");
        EXPECT_EQ(to_s.Ask("ulck"), "ok");
        EXPECT_EQ(to_s.Ask("lwrt"), "ok");
        auto disk = OnDisk();
        EXPECT_TRUE(!disk.count(d) || disk[d]->deleted);
        if (disk.count(d)) {
            EXPECT_EQ(disk[d]->description, name);
        }
        for (auto* to : {&to_s, &to_g}) EXPECT_EQ(to->List().count(d), 0u);
    }
}

// Where a killed run of an item that archives docs/backup/f0.txt was cut. Its pre-transfer command
// writes the file anew and its post-transfer command follows the files; each logs its begin and
// its end, and the case's own step waits at the gate (the commands) or at the paused stand-in (the
// files) until the program dies with it.
enum class CutIn { kPreCommand, kFiles, kPostCommand };

struct CutRun {
    const char* name;
    CutIn cut;
    // What the commands logged once the repaired run has ended.
    const char* pre_log;
    const char* post_log;
    size_t resumed;  // the repaired run's "Resumed" lines
    // The item ran whole the day before, which left its checkpoint behind.
    bool ran_before = false;
};

void PrintTo(const CutRun& c, std::ostream* out) {
    *out << c.name;
}

class CutRunTest : public TwoSchedulersTest, public ::testing::WithParamInterface<CutRun> {};

// The program dies with its command, as at a power loss, and starts again: the repair (code 21)
// goes on from the last step that ended. A pre-transfer command cut short runs again before any
// file, also when an earlier run left its checkpoint; a run cut in its files goes on from its
// checkpoint without the pre-transfer command; and a post-transfer command cut short runs again
// before the run is reported as ended. The run ends once, with the file that its pre-transfer
// command made stored once.
TEST_P(CutRunTest, TheRepairNeverGoesPastAStepThatDidNotFinish) {
    const CutRun& c = GetParam();
    CommandGate gate(home.root() / "gate");
    const std::string pre_log = (home.root() / "pre.log").string();
    const std::string post_log = (home.root() / "post.log").string();
    const std::string file = (home.root() / "docs" / "backup" / "f0.txt").string();
    const auto held = [&](CutIn where) { return c.cut == where ? gate.Command() + "; " : std::string(); };
    const auto numbers = StoreItems({{"backup", 1}}, [&](const std::string&, CScheduledItem& item) {
        item.run_pre_commands = 1;
        item.pre_commands = "echo begun >> '" + pre_log + "'; " + held(CutIn::kPreCommand) +
                            "echo fresh > '" + file + "'; echo completed >> '" + pre_log + "'";
        item.run_post_commands = 1;
        item.post_commands = "echo begun >> '" + post_log + "'; " + held(CutIn::kPostCommand) +
                             "echo completed >> '" + post_log + "'";
    });
    const int n = numbers.at("backup");
    std::string pre_before, post_before;
    if (c.ran_before) {
        s = std::make_unique<SchedulerProgram>(home.root() / "runtime");
        ASSERT_TRUE(s->WaitForLine("serving")) << s->Output();
        ASSERT_TRUE(RunEnds("backup", n, &gate)) << ::testing::PrintToString(LogOf("backup"));
        EXPECT_EQ(WEXITSTATUS(s->Stop()), 0);
        gate.Forget();
        pre_before = ReadAll(pre_log);
        post_before = ReadAll(post_log);
        std::ofstream(file) << "stale\n";
        SetNow("20261215:090100");
    }
    {
        std::optional<Paused> paused;
        if (c.cut == CutIn::kFiles) paused.emplace(*server);
        s = std::make_unique<SchedulerProgram>(home.root() / "runtime");
        ASSERT_TRUE(s->WaitForLine("serving")) << s->Output();
        if (c.cut == CutIn::kFiles) {
            // The file says so once the run has its checkpoint and its files have begun.
            ASSERT_TRUE(Until([&] {
                auto disk = OnDisk();
                return disk.count(n) && disk[n]->running && disk[n]->resume;
            })) << s->Output();
        } else {
            ASSERT_TRUE(Until([&] { return gate.Waiting(); })) << s->Output();
        }
        KillWithItsCommands(*s);
    }
    gate.Forget();

    s = std::make_unique<SchedulerProgram>(home.root() / "runtime");
    ASSERT_TRUE(s->WaitForLine("serving")) << s->Output();
    // The command that runs again waits at the gate as well.
    const bool ended = RunEnds("backup", n, &gate);
    const auto log = LogOf("backup");
    ASSERT_TRUE(ended) << ::testing::PrintToString(log);
    EXPECT_EQ(ReadAll(pre_log), pre_before + c.pre_log) << ::testing::PrintToString(log);
    EXPECT_EQ(ReadAll(post_log), post_before + c.post_log) << ::testing::PrintToString(log);
    EXPECT_EQ(ReadAll(file), "fresh\n");
    EXPECT_EQ(Count(log, "Unknown Termination rc=21"), 1u) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "Resumed, enterprise/user"), c.resumed) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "Finished rc="), 1u) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "Finished rc=0"), 1u) << ::testing::PrintToString(log);
    const auto lines = server->Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), ArchiveServerProcess::IsCommand("STOR")),
              c.ran_before ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, CutRunTest,
    ::testing::Values(CutRun{"InThePreTransferCommand", CutIn::kPreCommand, "begun\nbegun\ncompleted\n",
                             "begun\ncompleted\n", 0},
                      CutRun{"InThePreTransferCommandAfterAnEarlierRun", CutIn::kPreCommand,
                             "begun\nbegun\ncompleted\n", "begun\ncompleted\n", 0, true},
                      CutRun{"InTheFiles", CutIn::kFiles, "begun\ncompleted\n", "begun\ncompleted\n", 1},
                      CutRun{"InThePostTransferCommand", CutIn::kPostCommand, "begun\ncompleted\n",
                             "begun\nbegun\ncompleted\n", 1}),
    [](const ::testing::TestParamInfo<CutRun>& info) { return std::string(info.param.name); });

// S runs a Once item and waits in its pre-transfer command when it dies with the command. G, which
// keeps the same folder with its scheduler stopped, never shows the dead run as one that went well:
// it repairs it as its own start would (code 21), and once started it runs the item once, from its
// pre-transfer command.
TEST_F(TwoSchedulersTest, ADeadProgramsRunIsRepairedByTheProgramThatFindsIt) {
    CommandGate gate(home.root() / "gate");
    const std::string pre_log = (home.root() / "pre.log").string();
    const auto numbers = StoreItems({{"once", 1}}, [&](const std::string&, CScheduledItem& item) {
        item.frequency = kOnce;
        item.once_date = item.time_of_day;
        item.run_pre_commands = 1;
        item.pre_commands =
            "echo begun >> '" + pre_log + "'; " + gate.Command() + "; echo completed >> '" + pre_log + "'";
    });
    const int n = numbers.at("once");
    s = std::make_unique<SchedulerProgram>(home.root() / "runtime");
    ASSERT_TRUE(s->WaitForLine("serving")) << s->Output();
    ASSERT_TRUE(Until([&] { return gate.Waiting(); })) << s->Output();
    g = std::make_unique<SchedulerProgram>(second_runtime);
    ASSERT_TRUE(g->WaitForLine("serving")) << g->Output();
    Connection to_g(g->socket);
    EXPECT_EQ(to_g.Ask("stop"), "ok");
    EXPECT_EQ(Value(to_g.List()[n], "LEND:"), "IN PROGRESS");

    KillWithItsCommands(*s);
    gate.Forget();
    const auto block = to_g.List()[n];
    EXPECT_NE(Value(block, "Retc:"), "OK(0)") << ::testing::PrintToString(block);
    EXPECT_EQ(Value(block, "LEND:"), "<none>") << ::testing::PrintToString(block);

    EXPECT_EQ(to_g.Ask("strt"), "ok");
    // The run begins anew, with its pre-transfer command.
    const bool ended = RunEnds("once", n, &gate);
    const auto log = LogOf("once");
    ASSERT_TRUE(ended) << ::testing::PrintToString(log);
    EXPECT_EQ(ReadAll(pre_log), "begun\nbegun\ncompleted\n");
    EXPECT_EQ(Count(log, "Unknown Termination rc=21"), 1u) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "Started, enterprise/user"), 2u) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "Resumed, enterprise/user"), 0u) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "Finished rc=0,Files transferred: 1"), 1u) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "Finished rc="), 1u) << ::testing::PrintToString(log);
    const auto disk = OnDisk();
    EXPECT_EQ(disk.at(n)->return_code, 0);
    EXPECT_EQ(disk.at(n)->resume, 0);
    const auto lines = server->Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), ArchiveServerProcess::IsCommand("STOR")), 1);
    EXPECT_EQ(Value(to_g.List()[n], "Retc:"), "OK(0)");
}

// S's run waits in its post-transfer command when S writes the schedule file. The file still says
// that the run is in progress, so that G, which loads it then and runs a cycle, shows the run in
// progress and does not take it for a cut run to resume; the run ends once, in S.
TEST_F(TwoSchedulersTest, ARunInItsPostTransferCommandStaysInProgress) {
    CommandGate gate(home.root() / "gate");
    const auto numbers = StoreItems({{"nightly", 1}}, [&](const std::string&, CScheduledItem& item) {
        item.run_post_commands = 1;
        item.post_commands = gate.Command();
    });
    const int n = numbers.at("nightly");
    s = std::make_unique<SchedulerProgram>(home.root() / "runtime");
    ASSERT_TRUE(s->WaitForLine("serving")) << s->Output();
    ASSERT_TRUE(Until([&] { return gate.Waiting(); })) << s->Output();
    Connection to_s(s->socket);
    EXPECT_EQ(to_s.Ask("lwrt"), "ok");
    EXPECT_EQ(OnDisk()[n]->running, 1);

    g = std::make_unique<SchedulerProgram>(second_runtime);
    ASSERT_TRUE(g->WaitForLine("serving")) << g->Output();
    Connection to_g(g->socket);
    // A whole cycle of G's scheduler: a scheduler started anew cycles before it stops.
    EXPECT_EQ(to_g.Ask("stop"), "ok");
    EXPECT_EQ(to_g.Ask("strt"), "ok");
    EXPECT_EQ(to_g.Ask("stop"), "ok");
    EXPECT_EQ(Value(to_g.List()[n], "LEND:"), "IN PROGRESS");
    gate.Open();

    ASSERT_TRUE(RunEnds("nightly", n, nullptr)) << ::testing::PrintToString(LogOf("nightly"));
    const auto log = LogOf("nightly");
    EXPECT_EQ(Count(log, "Finished rc="), 1u) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "Resumed"), 0u) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "Will be resumed"), 0u) << ::testing::PrintToString(log);
    EXPECT_EQ(OnDisk()[n]->resume, 0);
}

}  // namespace
