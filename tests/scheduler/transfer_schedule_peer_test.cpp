// Two processes on one schedule folder: adding at once they lose nothing and never share a number;
// a write of one keeps what the other saved since it read the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "scheduler/schedule_log.h"
#include "tests/scheduler/store_fixture.h"

extern char** environ;

namespace {

// Starts the peer program with these arguments after its own path.
pid_t StartPeer(std::vector<std::string> args) {
    args.insert(args.begin(), SCHEDULE_STORE_PEER);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, SCHEDULE_STORE_PEER, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// The peer's exit status, -1 when it did not exit by itself.
int WaitPeer(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(StoreTest, TwoProcessesAddingAtOnceLoseNothing) {
    constexpr int kEach = 25;
    const std::string count = std::to_string(kEach);
    std::vector<pid_t> peers;
    for (const char* name : {"a", "b"}) {
        const pid_t pid = StartPeer({folder, profile.Path(), count, name});
        ASSERT_GT(pid, 0);
        peers.push_back(pid);
    }
    for (pid_t pid : peers) EXPECT_EQ(WaitPeer(pid), 0);
    auto store = MakeStore();
    ASSERT_TRUE(store->LoadAndRepair());
    std::set<int> numbers;
    std::set<std::string> descriptions;
    int cursor = -1;
    while (auto item = store->GetNextItem(cursor)) {
        numbers.insert(item->number);
        descriptions.insert(item->description);
    }
    EXPECT_EQ(descriptions.size(), 2u * kEach);
    EXPECT_EQ(numbers.size(), 2u * kEach);
    EXPECT_EQ(*numbers.begin(), 1);
    EXPECT_EQ(*numbers.rbegin(), 2 * kEach);
    EXPECT_TRUE(boxes.empty()) << "no duplicates to repair";
}

// This store reads the file, another process saves its changes, then this store changes some items
// and saves: each item it did not change keeps the other's change, each it changed keeps its own.
TEST_F(StoreTest, AWriteKeepsWhatAnotherProcessSavedMeanwhile) {
    struct Case {
        const char* description;
        const char* theirs;  // the other process's step on the item, %d its number
        const char* ours;    // this store's: hold, remove, describe
        bool held, deleted, present;
        const char* now;  // the description it ends with
    };
    const Case cases[] = {
        {"held there", "hold:%d", "", true, false, true, "held there"},
        {"released there", "release:%d", "", false, false, true, "released there"},
        {"deleted there", "delete:%d", "", false, true, true, "deleted there"},
        {"removed there", "remove:%d", "", false, false, false, ""},
        {"changed there", "describe:%d:theirs", "", false, false, true, "theirs"},
        {"changed on both", "describe:%d:theirs", "describe", false, false, true, "ours"},
        {"held there, removed here", "hold:%d", "remove", false, false, false, ""},
        {"held here", "", "hold", true, false, true, "held here"},
        {"untouched", "", "", false, false, true, "untouched"},
    };
    auto store = MakeStore();
    ASSERT_TRUE(store->LoadAndRepair());
    std::vector<int> numbers;
    for (const Case& c : cases) {
        auto item = Item(0, c.description);
        if (std::string(c.description) == "released there") item->Hold();
        ASSERT_TRUE(store->AddItem(item, "", ""));
        numbers.push_back(item->number);
    }

    std::vector<std::string> args = {folder, profile.Path(), "edit"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (!*cases[i].theirs) continue;
        char step[64];
        std::snprintf(step, sizeof step, cases[i].theirs, numbers[i]);
        args.push_back(step);
    }
    args.push_back("add:new there");
    const pid_t peer = StartPeer(args);
    ASSERT_GT(peer, 0);
    ASSERT_EQ(WaitPeer(peer), 0);

    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string ours = cases[i].ours;
        if (ours == "hold") {
            ASSERT_TRUE(store->HoldItem(numbers[i], "", ""));
        } else if (ours == "remove") {
            int cursor = -1;
            while (auto item = store->GetNextItem(cursor))
                if (item->number == numbers[i]) break;
            ASSERT_TRUE(store->RemoveAt(cursor));
        } else if (ours == "describe") {
            auto changed = store->FindItem(numbers[i], "", "")->Clone();
            changed->description = "ours";
            ASSERT_TRUE(store->ChangeItem(numbers[i], changed.get(), false, "", ""));
        }
    }
    ASSERT_TRUE(store->AddItem(Item(0, "new here"), "", ""));

    // What this store holds now, and what the file holds.
    auto check = [&](LocalTransferSchedule& reader, const std::string& whose) {
        std::map<int, std::shared_ptr<CScheduledItem>> by_number;
        std::set<std::string> descriptions;
        int cursor = -1;
        while (auto item = reader.GetNextItem(cursor)) {
            by_number[item->number] = item;
            descriptions.insert(item->description);
        }
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            const auto found = by_number.find(numbers[i]);
            const std::string what = std::string(c.description) + " in " + whose;
            EXPECT_EQ(found != by_number.end(), c.present) << what;
            if (found == by_number.end() || !c.present) continue;
            const CScheduledItem& item = *found->second;
            EXPECT_EQ(item.IsHeld(), c.held) << what;
            EXPECT_EQ(item.deleted != 0, c.deleted) << what;
            EXPECT_EQ(item.description, c.now) << what;
        }
        EXPECT_TRUE(descriptions.count("new there")) << whose;
        EXPECT_TRUE(descriptions.count("new here")) << whose;
    };
    check(*store, "this store");
    auto reread = MakeStore();
    ASSERT_TRUE(reread->LoadAndRepair());
    check(*reread, "the file");
    EXPECT_TRUE(boxes.empty());
}

// The items of the schedule file as it is on disk now, by number.
std::map<int, std::shared_ptr<CScheduledItem>> OnDisk(const std::string& bytes,
                                                      const ScheduleItemContext& context) {
    std::map<int, std::shared_ptr<CScheduledItem>> items;
    platform::ArchiveReader reader(bytes);
    for (;;) {
        auto item = std::make_shared<CScheduledItem>();
        if (item->Serialize(reader, context) != 0) break;
        items[item->number] = item;
    }
    return items;
}

std::string When(const OleDate& date) {
    return date.Format("%Y-%m-%d %H:%M");
}

// What the item run does to its item at the start and at the end of a run, under the store's lock.
void StartRun(LocalTransferSchedule& store, CScheduledItem& item) {
    store.Lock();
    item.last_run_started = SchedulerClock::Now();
    item.resume = 1;
    item.running = 1;
    store.Unlock();
}

// The runner's store takes the item in and begins its run: the saved file says that the item runs,
// and the runner holds its run lock.
void AddAndStartRun(LocalTransferSchedule& runner, const std::shared_ptr<CScheduledItem>& item) {
    ASSERT_TRUE(runner.LoadAndRepair());
    ASSERT_TRUE(runner.AddItem(item, "", ""));
    StartRun(runner, *item);
    ASSERT_TRUE(runner.Save());
}

void EndRun(LocalTransferSchedule& store, CScheduledItem& item, const ScheduleItemContext& context) {
    store.Lock();
    item.running = 0;
    item.last_run_finished = SchedulerClock::Now();
    item.RaiseReturnCode(2);
    const OleDate ran_from = item.last_run_started;
    item.ScheduleNextRun(context, &ran_from);
    item.resume = 0;
    store.Unlock();
}

// A run's session writes its item's lines to the schedule log while this store takes in the
// descriptions another store gives the item: every change arrives, and the log never reads the
// description while it changes (the session holds no store lock; ThreadSanitizer watches).
TEST_F(StoreTest, TheLogNamesAnItemWhileTheStoreTakesInAnotherStoresChanges) {
    auto ours = MakeStore();
    ASSERT_TRUE(ours->LoadAndRepair());
    auto item = Item(0, "change 0");
    ASSERT_TRUE(ours->AddItem(item, "", ""));
    auto theirs = MakeStore();
    ASSERT_TRUE(theirs->LoadAndRepair());

    CScheduleLog writer;
    writer.settings = [this] { return CScheduleLog::Settings{Path("log"), 30}; };
    std::filesystem::create_directories(Path("log"));
    std::atomic<bool> done{false};
    std::atomic<int> lines{0};
    std::thread session([&] {
        while (!done) {
            writer.WriteScheduleLog("Sending file", item.get());
            ++lines;
        }
    });
    for (int change = 1; change <= 40; ++change) {
        auto changed = theirs->FindItem(item->number, "", "")->Clone();
        changed->description = "change " + std::to_string(change) + std::string(change * 7, '.');
        ASSERT_TRUE(theirs->ChangeItem(item->number, changed.get(), false, "", ""));
        ours->Lock();
        EXPECT_EQ(item->description, changed->description);
        ours->Unlock();
    }
    done = true;
    session.join();
    EXPECT_GT(lines, 0);
}

// One process runs a daily item while a second keeps the same folder and writes its own changes
// before, during and after the run: the run's result is the one both keep, the second can edit
// the item once the run is over, and the item is not due again before its next run.
TEST_F(StoreTest, ARunsResultSurvivesTheWritesOfAnotherStore) {
    auto runner = MakeStore();
    ASSERT_TRUE(runner->LoadAndRepair());
    auto nightly = Item(0, "nightly");
    nightly->time_of_day = Day(2026, 12, 14, 9, 0, 0);
    nightly->next_run = OleDate::FromParts(2026, 12, 14, 9, 0, 0);
    ASSERT_TRUE(runner->AddItem(nightly, "", ""));
    auto other = Item(0, "other");
    ASSERT_TRUE(runner->AddItem(other, "", ""));
    const int n = nightly->number;
    const int o = other->number;

    auto second = MakeStore();
    ASSERT_TRUE(second->LoadAndRepair());

    StartRun(*runner, *nightly);
    ASSERT_TRUE(runner->Save());
    // The second writes while the item runs, and may not edit the running item meanwhile.
    ASSERT_TRUE(second->HoldItem(o, "", ""));
    ASSERT_TRUE(second->Save());
    {
        auto edit = second->FindItem(n, "", "")->Clone();
        edit->description = "too early";
        EXPECT_FALSE(second->ChangeItem(n, edit.get(), false, "", ""));
    }

    SetNow("20261214:103000");
    EndRun(*runner, *nightly, context);
    ASSERT_TRUE(runner->Save());
    {
        auto edit = second->FindItem(o, "", "")->Clone();
        edit->description = "other, renamed";
        ASSERT_TRUE(second->ChangeItem(o, edit.get(), false, "", ""));
    }
    ASSERT_TRUE(runner->Save());

    auto expect_result = [&](const CScheduledItem& item, const std::string& whose) {
        EXPECT_EQ(item.running, 0) << whose;
        EXPECT_EQ(item.return_code, 2) << whose;
        EXPECT_EQ(item.resume, 0) << whose;
        EXPECT_EQ(When(item.last_run_finished), "2026-12-14 10:30") << whose;
        EXPECT_EQ(When(item.next_run), "2026-12-15 09:00") << whose;
    };
    auto disk = OnDisk(ReadBytes(Shd()), context);
    ASSERT_EQ(disk.size(), 2u);
    ASSERT_TRUE(disk.count(n));
    expect_result(*disk[n], "the file");
    EXPECT_TRUE(disk[o]->IsHeld());
    EXPECT_EQ(disk[o]->description, "other, renamed");
    expect_result(*runner->FindItem(n, "", ""), "the running store");
    ASSERT_TRUE(second->Save());
    expect_result(*second->FindItem(n, "", ""), "the second store");

    // After the run the second edits the item, and the runner keeps the edit and the result.
    {
        auto edit = second->FindItem(n, "", "")->Clone();
        edit->description = "nightly, edited";
        ASSERT_TRUE(second->ChangeItem(n, edit.get(), false, "", ""));
    }
    ASSERT_TRUE(runner->Save());
    EXPECT_EQ(runner->FindItem(n, "", "")->description, "nightly, edited");
    disk = OnDisk(ReadBytes(Shd()), context);
    EXPECT_EQ(disk[n]->description, "nightly, edited");
    expect_result(*disk[n], "the file after the edit");

    // Not due again until its next run, in either store or in a store that reads the file anew.
    SetNow("20261214:110000");
    auto fresh = MakeStore();
    ASSERT_TRUE(fresh->LoadAndRepair());
    for (auto* store : {runner.get(), second.get(), fresh.get()}) {
        store->Lock();
        EXPECT_FALSE(store->FindItem(n, "", "")->IsDue(context));
        store->Unlock();
    }
    SetNow("20261215:090100");
    fresh->Lock();
    EXPECT_TRUE(fresh->FindItem(n, "", "")->IsDue(context));
    fresh->Unlock();
    EXPECT_TRUE(boxes.empty()) << BoxTexts().front();
}

// A second store read the file while the first ran an item, and holds the item without having read
// the file since: during the run, saved after it ended, or once it ended. Its write keeps its hold
// and the run's result (the run's fields follow the file, not what the second read during the run):
// neither store nor a fresh load finds the item still running or repairs it as a run cut off.
TEST_F(StoreTest, AHoldFromAStoreThatReadTheFileDuringTheRunKeepsTheRunsResult) {
    for (const bool during_the_run : {true, false}) {
        SCOPED_TRACE(during_the_run ? "held during the run" : "held after it");
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        SetNow("20261214:090100");
        auto runner = MakeStore();
        ASSERT_TRUE(runner->LoadAndRepair());
        auto nightly = Item(0, "nightly");
        nightly->time_of_day = Day(2026, 12, 14, 9, 0, 0);
        nightly->next_run = OleDate::FromParts(2026, 12, 14, 9, 0, 0);
        ASSERT_TRUE(runner->AddItem(nightly, "", ""));
        const int n = nightly->number;
        StartRun(*runner, *nightly);
        ASSERT_TRUE(runner->Save());

        auto second = MakeStore();
        ASSERT_TRUE(second->LoadAndRepair());
        if (during_the_run) {
            ASSERT_TRUE(second->HoldItem(n, "", ""));
        }
        SetNow("20261214:103000");
        EndRun(*runner, *nightly, context);
        ASSERT_TRUE(runner->Save());
        if (!during_the_run) {
            ASSERT_TRUE(second->HoldItem(n, "", ""));
        }
        ASSERT_TRUE(second->Save());
        ASSERT_TRUE(runner->Save());

        log.lines.clear();
        auto fresh = MakeStore();
        ASSERT_TRUE(fresh->LoadAndRepair());
        EXPECT_TRUE(log.lines.empty()) << ::testing::PrintToString(log.lines);
        auto disk = OnDisk(ReadBytes(Shd()), context);
        ASSERT_TRUE(disk.count(n));
        const std::pair<const char*, const CScheduledItem*> views[] = {
            {"the file", disk[n].get()},
            {"the running store", runner->FindItem(n, "", "").get()},
            {"the second store", second->FindItem(n, "", "").get()},
            {"a fresh load", fresh->FindItem(n, "", "").get()}};
        for (const auto& [whose, item] : views) {
            ASSERT_NE(item, nullptr) << whose;
            EXPECT_EQ(item->running, 0) << whose;
            EXPECT_EQ(item->return_code, 2) << whose;
            EXPECT_EQ(item->resume, 0) << whose;
            EXPECT_EQ(When(item->last_run_finished), "2026-12-14 10:30") << whose;
            EXPECT_EQ(When(item->next_run), "2026-12-15 09:00") << whose;
            EXPECT_TRUE(item->IsHeld()) << whose;
        }
        EXPECT_TRUE(boxes.empty()) << BoxTexts().front();
    }
}

// A program that starts while another runs an item reads the item as running there: it does not
// repair it as a run that was cut off, and what it saves leaves the run's record alone.
TEST_F(StoreTest, AProgramStartedDuringARunLeavesTheRunAlone) {
    auto runner = MakeStore();
    auto nightly = Item(0, "nightly");
    ASSERT_NO_FATAL_FAILURE(AddAndStartRun(*runner, nightly));
    const int n = nightly->number;

    // A second program starts, adds an item and ends, while the run goes on.
    const pid_t peer = StartPeer({folder, profile.Path(), "edit", "add:added there"});
    ASSERT_GT(peer, 0);
    ASSERT_EQ(WaitPeer(peer), 0);
    auto disk = OnDisk(ReadBytes(Shd()), context);
    ASSERT_EQ(disk.size(), 2u);
    ASSERT_TRUE(disk.count(n));
    EXPECT_EQ(disk[n]->running, 1);
    EXPECT_EQ(disk[n]->return_code, 0);
    EXPECT_EQ(disk[n]->resume, 1);
    EXPECT_EQ(disk[n]->last_run_finished, OleDate::Never()) << When(disk[n]->last_run_finished);

    // So does a store of this process that loads the file now: no box, no log line, no write.
    const std::string before = ReadBytes(Shd());
    log.lines.clear();
    auto second = MakeStore();
    ASSERT_TRUE(second->LoadAndRepair());
    EXPECT_TRUE(boxes.empty()) << BoxTexts().front();
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
    EXPECT_EQ(ReadBytes(Shd()), before);
    EXPECT_FALSE(second->FindItem(n, "", "")->IsRunning()) << "it runs in the other store, not here";
    EXPECT_EQ(second->FindItem(n, "", "")->return_code, 0);

    SetNow("20261214:103000");
    EndRun(*runner, *nightly, context);
    ASSERT_TRUE(runner->Save());
    ASSERT_TRUE(second->Save());
    auto reread = MakeStore();
    ASSERT_TRUE(reread->LoadAndRepair());
    for (auto* store : {runner.get(), second.get(), reread.get()}) {
        const auto item = store->FindItem(n, "", "");
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->running, 0);
        EXPECT_EQ(item->return_code, 2);
        EXPECT_EQ(When(item->last_run_finished), "2026-12-14 10:30");
        EXPECT_EQ(store->Count(), 2u);
    }
    EXPECT_TRUE(boxes.empty()) << BoxTexts().front();
}

// The store that ran an item is gone in the run (its run lock with it, nothing written). Two stores
// that had read the file meanwhile find the run cut off when they next take the file in: the first
// repairs it as a load would (code 21, resumed), without a box, and the second finds it repaired;
// the run lock lets one of them run it.
TEST_F(StoreTest, ARunWhoseProgramIsGoneIsRepairedOnceByTheStoresThatFindIt) {
    auto runner = MakeStore();
    auto nightly = Item(0, "nightly");
    ASSERT_NO_FATAL_FAILURE(AddAndStartRun(*runner, nightly));
    const int n = nightly->number;
    log.lines.clear();
    auto first = MakeStore(), second = MakeStore();
    ASSERT_TRUE(first->LoadAndRepair());
    ASSERT_TRUE(second->LoadAndRepair());
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();

    runner.reset();
    SetNow("20261214:103000");
    for (auto* store : {first.get(), second.get()}) {
        store->Lock();
        store->Unlock();
    }
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), LoggedLine{"Unknown Termination rc=21", n}), 1)
        << ::testing::PrintToString(log.lines);
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), LoggedLine{"Will be resumed", n}), 1)
        << ::testing::PrintToString(log.lines);
    EXPECT_TRUE(boxes.empty()) << BoxTexts().front();
    auto disk = OnDisk(ReadBytes(Shd()), context);
    ASSERT_TRUE(disk.count(n));
    for (const auto& [whose, item] :
         {std::pair{"the file", disk[n]}, std::pair{"first", first->FindItem(n, "", "")},
          std::pair{"second", second->FindItem(n, "", "")}}) {
        ASSERT_NE(item, nullptr) << whose;
        EXPECT_EQ(item->running, 0) << whose;
        EXPECT_EQ(item->return_code, 21) << whose;
        EXPECT_EQ(item->resume, 1) << whose;
        EXPECT_EQ(When(item->last_run_finished), "2026-12-14 10:30") << whose;
    }

    const auto begin = [](CScheduledItem& item) {
        item.running = 1;
        return true;
    };
    EXPECT_TRUE(first->BeginItemRun(*first->FindItem(n, "", ""), begin));
    EXPECT_FALSE(second->BeginItemRun(*second->FindItem(n, "", ""), begin));
    // The second takes in the run that the first began, and leaves it alone.
    second->Lock();
    second->Unlock();
    EXPECT_TRUE(second->IsItemRunning(*second->FindItem(n, "", "")));
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), LoggedLine{"Unknown Termination rc=21", n}), 1);
}

// A log that has another store take the file in when a cut run's repair is logged: the moment
// between a load that found the run and the write of its repair.
class TakeInAtRepair : public RecordingLog {
  public:
    explicit TakeInAtRepair(LocalTransferSchedule& other) : other_(other) {}
    void WriteScheduleLog(const std::string& text, const CScheduledItem* item) override {
        RecordingLog::WriteScheduleLog(text, item);
        if (text.rfind("Unknown Termination", 0) != 0) return;
        other_.Lock();
        other_.Unlock();
    }

  private:
    LocalTransferSchedule& other_;
};

// A program that starts after the run's program is gone repairs the run as it loads the file; a
// program that had read the file before and takes it in while that repair is not yet written
// leaves the repair to the one that loads it.
TEST_F(StoreTest, ARunRepairedAtLoadIsRepairedOnlyThere) {
    auto runner = MakeStore();
    auto nightly = Item(0, "nightly");
    ASSERT_NO_FATAL_FAILURE(AddAndStartRun(*runner, nightly));
    const int n = nightly->number;
    auto found = MakeStore();
    ASSERT_TRUE(found->LoadAndRepair());
    runner.reset();
    log.lines.clear();

    TakeInAtRepair loading_log(*found);
    // Its own profile object, as another program has.
    platform::IniFile loading_profile(profile.Path());
    TransferScheduleSetup setup;
    setup.folder = folder;
    setup.profile = &loading_profile;
    setup.context = context;
    setup.context.log = &loading_log;
    LocalTransferSchedule loading(setup);
    ASSERT_TRUE(loading.LoadAndRepair());
    const LoggedLine repaired{"Unknown Termination rc=21", n};
    EXPECT_EQ(std::count(loading_log.lines.begin(), loading_log.lines.end(), repaired), 1)
        << ::testing::PrintToString(loading_log.lines);
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), repaired), 0)
        << ::testing::PrintToString(log.lines);

    // The program that found the run takes in the repair.
    found->Lock();
    found->Unlock();
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), repaired), 0)
        << ::testing::PrintToString(log.lines);
    const auto item = found->FindItem(n, "", "");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->return_code, 21);
    EXPECT_EQ(item->resume, 1);
    EXPECT_FALSE(found->IsItemRunning(*item));
}

// A FIFO where the run locks are kept: a load that meets an item marked running must not wait for a
// writer that never comes.
TEST_F(StoreTest, AFifoInPlaceOfTheRunLocksHoldsNoLoad) {
    {
        auto crashed = MakeStore();
        ASSERT_TRUE(crashed->LoadAndRepair());
        auto nightly = Item(0, "nightly");
        ASSERT_TRUE(crashed->AddItem(nightly, "", ""));
        StartRun(*crashed, *nightly);
        ASSERT_TRUE(crashed->Save());
    }
    const std::string runs = Shd() + ".runs";
    ::unlink(runs.c_str());
    ASSERT_EQ(::mkfifo(runs.c_str(), 0600), 0);

    std::promise<bool> loaded;
    auto done = loaded.get_future();
    auto later = MakeStore();
    std::thread load([&] { loaded.set_value(later->LoadAndRepair()); });
    const bool ended = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!ended) {
        // Free the waiting open so that the test fails instead of hanging.
        const int writer = ::open(runs.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    load.join();
    ASSERT_TRUE(ended) << "the load waited on the FIFO";
    EXPECT_TRUE(done.get());
}

// Fails the first rename of the schedule file and lets the others through.
class RenameFailsOnce : public ScheduleFileOperations {
  public:
    int Rename(const std::string& from, const std::string& to) override {
        if (failures_left > 0) {
            --failures_left;
            errno = EIO;
            return -1;
        }
        return ScheduleFileOperations::Rename(from, to);
    }
    int failures_left = 1;
};

// A write that took in another process's changes and then failed counts them as read: the next
// write keeps every item once and the other's later changes.
TEST_F(StoreTest, AFailedWriteTakesInTheOthersItemsOnce) {
    RenameFailsOnce files;
    auto store = MakeStore(&files);
    ASSERT_TRUE(store->LoadAndRepair());
    auto shared = Item(0, "shared");
    auto mine = Item(0, "mine");
    files.failures_left = 0;
    ASSERT_TRUE(store->AddItem(shared, "", ""));
    ASSERT_TRUE(store->AddItem(mine, "", ""));
    const int s = shared->number;
    const int m = mine->number;

    pid_t peer = StartPeer({folder, profile.Path(), "edit", "add:theirs", "hold:" + std::to_string(s)});
    ASSERT_GT(peer, 0);
    ASSERT_EQ(WaitPeer(peer), 0);
    int t = 0;
    for (const auto& [number, item] : OnDisk(ReadBytes(Shd()), context))
        if (item->description == "theirs") t = number;
    ASSERT_GT(t, 0);

    files.failures_left = 1;
    {
        auto edit = store->FindItem(m, "", "")->Clone();
        edit->description = "mine, renamed";
        store->ChangeItem(m, edit.get(), false, "", "");
    }
    ASSERT_EQ(files.failures_left, 0) << "the write was tried";
    ASSERT_EQ(BoxTexts(), std::vector<std::string>{"Error renaming " + folder + "/Pellary.newshd to " +
                                                   Shd() + " \nSchedule not updated."});
    boxes.clear();

    // The other process changes its new item and releases the shared one; then this store writes.
    peer = StartPeer({folder, profile.Path(), "edit", "describe:" + std::to_string(t) + ":theirs, renamed",
                      "release:" + std::to_string(s)});
    ASSERT_GT(peer, 0);
    ASSERT_EQ(WaitPeer(peer), 0);
    ASSERT_TRUE(store->Save());

    auto check = [&](LocalTransferSchedule& reader, const std::string& whose) {
        std::map<int, std::string> numbers;
        std::multiset<std::string> descriptions;
        int cursor = -1;
        while (auto item = reader.GetNextItem(cursor)) {
            numbers[item->number] = item->description;
            descriptions.insert(item->description);
        }
        EXPECT_EQ(numbers,
                  (std::map<int, std::string>{{s, "shared"}, {m, "mine, renamed"}, {t, "theirs, renamed"}}))
            << whose;
        EXPECT_EQ(descriptions.size(), 3u) << whose;
        const auto item = reader.FindItem(s, "", "");
        ASSERT_NE(item, nullptr) << whose;
        EXPECT_FALSE(item->IsHeld()) << whose;
    };
    check(*store, "this store");
    auto reread = MakeStore();
    ASSERT_TRUE(reread->LoadAndRepair());
    check(*reread, "the file");
    EXPECT_TRUE(boxes.empty()) << BoxTexts().front();
}

}  // namespace
