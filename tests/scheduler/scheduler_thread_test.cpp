// The scheduler thread's cycle over a real schedule store, with item runs and prompts that record
// what they are asked.
#include "scheduler/scheduler_thread.h"

#include <condition_variable>
#include <mutex>

#include "app/scheduler_services.h"
#include "engine/transferrequest.h"
#include "platform/thread.h"
#include "scheduler/scheduler_runtime.h"
#include "tests/scheduler/store_fixture.h"

namespace {

// Starts an item by marking it running; finishes those the test names; termination marks every
// running item as the real run does.
class RecordingRuns : public SchedulerItemRuns {
  public:
    // Does what a real start does as far as the cycle can see: the item is marked running and
    // counted in cycle.running_count, which the cycle compares with its slot limit. An item with
    // shutdown set raises cycle.shutdown, which the shutdown tests use to block later starts. The
    // mutex is held because the thread test reads these lists from its own thread.
    void StartItem(SchedulerCycle& cycle, const std::shared_ptr<CScheduledItem>& item) override {
        std::lock_guard<std::mutex> guard(mutex);
        started.push_back(item->description);
        item->running = 1;
        running.push_back(item);
        ++cycle.running_count;
        if (item->shutdown) cycle.shutdown = true;
        changed.notify_all();
    }
    // Only items named in finish end. Ending one undoes StartItem: not running, next run Complete,
    // out of running, one slot freed. It also sets cycle.changed, records the name and wakes
    // WaitFinished. Any other item stays running on every check.
    void CheckRunningItem(SchedulerCycle& cycle, const std::shared_ptr<CScheduledItem>& item) override {
        std::lock_guard<std::mutex> guard(mutex);
        if (!finish.contains(item->description)) return;
        item->running = 0;
        item->next_run = OleDate::Complete();
        std::erase(running, item);
        --cycle.running_count;
        cycle.changed = true;
        finished.push_back(item->description);
        changed.notify_all();
    }
    // Every running item ends with return code 21, in start order, so the test that answers No
    // expects terminated {"a", "b"} and a->return_code 21. The list is emptied and the count reset
    // to zero, leaving no slot taken.
    void TerminateRunningItems(SchedulerCycle& cycle) override {
        std::lock_guard<std::mutex> guard(mutex);
        for (auto& item : running) {
            item->running = 0;
            item->RaiseReturnCode(21);
            terminated.push_back(item->description);
        }
        running.clear();
        cycle.running_count = 0;
    }
    // Waits (bounded) until n items were started.
    bool WaitStarted(size_t n) {
        // Returns false if fewer than n starts arrive within 20 seconds, so a scheduler that never
        // starts an item fails the test instead of hanging it.
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return started.size() >= n; });
    }

    // Guards started, finished, finish and running; a test that changes finish while the scheduler
    // thread runs must take it first.
    std::mutex mutex;
    std::condition_variable changed;
    bool WaitFinished(size_t n) {
        // Same bounded wait as WaitStarted, on the count of items CheckRunningItem has ended.
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return finished.size() >= n; });
    }

    std::vector<std::string> started, terminated, finished;
    std::set<std::string> finish;
    std::vector<std::shared_ptr<CScheduledItem>> running;
};

// Gives the fixed answers below and records each stop question's caption and each countdown. No
// lock: tests read asked and countdowns only on the cycle's own thread or after the thread has
// ended.
class ScriptedPrompts : public SchedulerPrompts {
  public:
    bool AskWaitForTransfers(const std::string& caption) override {
        asked.push_back(caption);
        return wait_answer;
    }
    bool RunShutdownCountdown() override {
        ++countdowns;
        return countdown_answer;
    }
    void FileStatusUnreadable(const std::string&) override {}
    // With the defaults, a stop question is answered No, so running items are terminated, and a
    // countdown runs out, so the machine is shut down.
    bool wait_answer = false;
    bool countdown_answer = true;
    std::vector<std::string> asked;
    int countdowns = 0;
};

// The main window's side: what the thread posts.
class RecordingWindow {
  public:
    // A log message carries a heap string in lparam that the receiver owns: the unique_ptr takes
    // it and frees it once the text is copied. A stop carries the thread's outcome in wparam (0, 1
    // or 2 in the tests below) and wakes WaitStopped.
    RecordingWindow() {
        handle = platform::RegisterWindow([this](const platform::WindowMessage& m) {
            std::lock_guard<std::mutex> guard(mutex);
            if (m.message == WM_ADD_LOG_MESSAGE) {
                std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(m.lparam));
                messages.push_back(*text);
            } else if (m.message == WM_SCHEDULER_STOPPED) {
                stopped.push_back(static_cast<int>(m.wparam));
                arrived.notify_all();
            }
        });
    }
    // Unregisters so that no later post calls back into a destroyed window.
    ~RecordingWindow() { platform::UnregisterWindow(handle); }
    bool WaitStopped() {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(20), [&] { return !stopped.empty(); });
    }
    platform::WindowHandle handle = 0;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> messages;
    std::vector<int> stopped;
};

class SchedulerThreadTest : public StoreTest {
  protected:
    // The request's notify_hwnd is what the thread posts to, so it must be this window's handle.
    // Now is 12:00 on 14 Dec 2026, so items added for earlier hours that day are due.
    SchedulerThreadTest() {
        store = MakeStore();
        store->LoadAndRepair();
        request.notify_hwnd = window.handle;
        SetNow("20261214:120000");
    }

    // next_run is set on the fixture's day. Add("kept", 9, 30), for example, is due at 09:30.
    std::shared_ptr<CScheduledItem> Add(const std::string& description, int hour, int minute = 0) {
        auto item = Item(-1, description);
        item->next_run = OleDate::FromParts(2026, 12, 14, hour, minute, 0);
        EXPECT_TRUE(store->AddItem(item, "ENT", "bob"));
        return item;
    }

    // freq is in seconds and becomes the wait between cycles. shutdown_machine only counts calls,
    // so no test shuts anything down.
    std::unique_ptr<SchedulerThread> MakeThread(int max_threads, int freq = 15) {
        SchedulerThreadSetup setup;
        setup.get_schedule = [this]() -> CTransferSchedule* { return store.get(); };
        setup.context = context;
        setup.template_request = &request;
        setup.runs = &runs;
        setup.prompts = &prompts;
        setup.max_schedule_threads = max_threads;
        setup.sched_freq = freq;
        setup.stop_event = &stop_event;
        setup.wake_event = &wake_event;
        setup.shutdown_machine = [this] { ++shutdowns; };
        return std::make_unique<SchedulerThread>(setup);
    }

    std::unique_ptr<LocalTransferSchedule> store;
    RecordingWindow window;
    engine::TransferRequest request;
    RecordingRuns runs;
    ScriptedPrompts prompts;
    platform::Event stop_event{platform::Event::Reset::Auto};
    platform::Event wake_event{platform::Event::Reset::Auto};
    int shutdowns = 0;
};

// The frequency in seconds turns into milliseconds with a 15-second floor: 16 gives 16000, while
// 15, 0 and -5 all give 15000.
TEST(SchedulerCycleTimeout, FifteenSecondsAtLeastElseTheFrequency) {
    const struct {
        int freq;
        int64_t ms;
    } cases[] = {{0, 15000}, {-5, 15000}, {15, 15000}, {16, 16000}, {3600, 3600000}};
    for (const auto& c : cases) EXPECT_EQ(SchedulerCycleTimeout(c.freq).count(), c.ms) << c.freq;
}

struct SlotCase {
    int max_threads;
    std::vector<std::pair<std::string, int>> items;  // description and next-run minute of the day
    std::vector<std::string> started;
};

// Minutes become hour and minute, so 601 is 10:01. In the second case c (08:00) is earliest, then
// a and b tie at 09:00; a comes first in the store, and two slots give c, a. 13*60+1 is 13:01,
// after the fixture's 12:00, so it is not due.
TEST_F(SchedulerThreadTest, SlotsStartTheEarliestDueItemsInStoreOrderOnTies) {
    const SlotCase cases[] = {
        {2, {{"ten", 600}, {"nine", 540}, {"eleven", 660}}, {"nine", "ten"}},
        {2, {{"a", 540}, {"b", 540}, {"c", 480}}, {"c", "a"}},
        {3, {{"a", 540}, {"b", 540}, {"c", 540}, {"d", 540}}, {"a", "b", "c"}},
        // Below 1 counts as 1, above 10 as 10.
        {0, {{"late", 660}, {"early", 500}}, {"early"}},
        {12,
         {{"1", 601},
          {"2", 602},
          {"3", 603},
          {"4", 604},
          {"5", 605},
          {"6", 606},
          {"7", 607},
          {"8", 608},
          {"9", 609},
          {"10", 610},
          {"11", 611},
          {"12", 612}},
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
        // Not yet due: not slotted.
        {2, {{"due", 700}, {"later", 13 * 60 + 1}}, {"due"}},
    };
    for (const auto& c : cases) {
        // Only started and running are reset between cases; finish stays empty, so no item ends
        // within a case.
        store->RemoveAll();
        runs.started.clear();
        runs.running.clear();
        for (const auto& [description, minute] : c.items) Add(description, minute / 60, minute % 60);
        auto thread = MakeThread(c.max_threads);
        ASSERT_TRUE(thread->Begin());
        thread->RunCycle();
        EXPECT_EQ(runs.started, c.started) << "max " << c.max_threads;
        EXPECT_EQ(thread->cycle().running_count, static_cast<int>(c.started.size()));
    }
}

// Two slots: nine and ten fill them and a second cycle starts nothing. Once nine ends, the next
// cycle has one free slot and starts eleven, bringing the count back to 2.
TEST_F(SchedulerThreadTest, AFullTableWaitsForARunToEndAndTheNextCycleStartsTheLaterItem) {
    Add("ten", 10);
    Add("nine", 9);
    Add("eleven", 11);
    auto thread = MakeThread(2);
    ASSERT_TRUE(thread->Begin());
    thread->RunCycle();
    thread->RunCycle();  // both still run: the third waits
    EXPECT_EQ(runs.started, (std::vector<std::string>{"nine", "ten"}));
    runs.finish = {"nine"};
    thread->RunCycle();
    EXPECT_EQ(runs.started, (std::vector<std::string>{"nine", "ten", "eleven"}));
    EXPECT_EQ(thread->cycle().running_count, 2);
}

// The deleted item comes first in the walk. Removing it must not skip kept, and the store must be
// saved, which the reread checks.
TEST_F(SchedulerThreadTest, ADeletedItemLeavesTheStoreAndTheWalkGoesOnWithTheNext) {
    auto gone = Add("gone", 9);
    gone->deleted = 1;
    Add("kept", 9, 30);
    auto thread = MakeThread(2);
    ASSERT_TRUE(thread->Begin());
    thread->RunCycle();
    EXPECT_EQ(store->Count(), 1u);
    EXPECT_EQ(runs.started, (std::vector<std::string>{"kept"}));
    EXPECT_TRUE(std::count(log.lines.begin(), log.lines.end(),
                           LoggedLine{"Modified/Removed from running schedule", gone->number}));
    // The store was saved without it.
    auto reread = MakeStore();
    ASSERT_TRUE(reread->LoadAndRepair());
    EXPECT_EQ(reread->Count(), 1u);
}

// AfterWait(true) asks the stop question. With Yes it returns false while a still runs, and b, due
// but added after the stop, never starts. Once a ends it returns true, and End posts outcome 1.
TEST_F(SchedulerThreadTest, StopAnsweredYesWaitsForTheRunningItemsThenEndsWithOutcomeOne) {
    Add("a", 9);
    prompts.wait_answer = true;
    auto thread = MakeThread(2);
    ASSERT_TRUE(thread->Begin());
    thread->RunCycle();
    EXPECT_FALSE(thread->AfterWait(true));
    EXPECT_EQ(prompts.asked, (std::vector<std::string>{"Pellary Scheduler"}));
    Add("b", 9);  // due, but no item starts once a stop was asked
    thread->RunCycle();
    EXPECT_FALSE(thread->AfterWait(false));
    runs.finish = {"a"};
    thread->RunCycle();
    EXPECT_TRUE(thread->AfterWait(false));
    thread->End();
    EXPECT_EQ(runs.started, (std::vector<std::string>{"a"}));
    EXPECT_TRUE(window.WaitStopped());
    EXPECT_EQ(window.stopped, (std::vector<int>{1}));
    const auto texts = log.Texts();
    EXPECT_NE(
        std::find(texts.begin(), texts.end(), "Scheduler waiting for transfers to end before terminating"),
        texts.end());
}

// With the default No, AfterWait(true) returns true at once after terminating both items. End
// posts outcome 2 and the machine is left alone.
TEST_F(SchedulerThreadTest, StopAnsweredNoTerminatesTheRunningItemsAndEndsWithOutcomeTwo) {
    auto a = Add("a", 9);
    auto b = Add("b", 9);
    auto thread = MakeThread(2);
    ASSERT_TRUE(thread->Begin());
    thread->RunCycle();
    EXPECT_TRUE(thread->AfterWait(true));
    thread->End();
    EXPECT_EQ(runs.terminated, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(a->return_code, 21);
    EXPECT_TRUE(window.WaitStopped());
    EXPECT_EQ(window.stopped, (std::vector<int>{2}));
    EXPECT_EQ(shutdowns, 0);
}

// While shut runs, other is not started although it is due, and no countdown is shown. The
// countdown comes only after shut has ended; cancelling it clears cycle.shutdown, and the next
// cycle starts other.
TEST_F(SchedulerThreadTest, AShutdownItemBlocksLaterStartsAndCancelReturnsToNormalCycles) {
    auto first = Add("shut", 9);
    first->shutdown = 1;
    Add("other", 9, 30);
    prompts.countdown_answer = false;
    auto thread = MakeThread(2);
    ASSERT_TRUE(thread->Begin());
    thread->RunCycle();
    EXPECT_FALSE(thread->AfterWait(false));
    thread->RunCycle();
    EXPECT_EQ(runs.started, (std::vector<std::string>{"shut"}));
    EXPECT_EQ(prompts.countdowns, 0);
    runs.finish = {"shut"};
    thread->RunCycle();
    EXPECT_FALSE(thread->AfterWait(false));  // the countdown, cancelled
    EXPECT_EQ(prompts.countdowns, 1);
    EXPECT_FALSE(thread->cycle().shutdown);
    thread->RunCycle();
    EXPECT_EQ(runs.started, (std::vector<std::string>{"shut", "other"}));
    const auto texts = log.Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Shutdown cancelled by user"), texts.end());
}

// The countdown runs out (the default true), so AfterWait returns true. End calls shutdown_machine
// once and logs "Shutdown in progress" after "Scheduler stopped", and the posted outcome is 0.
TEST_F(SchedulerThreadTest, ACountdownThatRunsOutEndsTheThreadAndShutsTheMachineDown) {
    Add("shut", 9)->shutdown = 1;
    auto thread = MakeThread(2);
    ASSERT_TRUE(thread->Begin());
    thread->RunCycle();
    runs.finish = {"shut"};
    thread->RunCycle();
    EXPECT_TRUE(thread->AfterWait(false));
    thread->End();
    EXPECT_EQ(shutdowns, 1);
    const auto texts = log.Texts();
    const auto stopped = std::find(texts.begin(), texts.end(), "Scheduler stopped");
    ASSERT_NE(stopped, texts.end());
    EXPECT_NE(std::find(stopped, texts.end(), "Shutdown in progress"), texts.end());
    EXPECT_TRUE(window.WaitStopped());
    EXPECT_EQ(window.stopped, (std::vector<int>{0}));
}

// Run is called without Begin and returns 0 at once. The log's first text ends with a space, but
// the window's copy of it does not.
TEST_F(SchedulerThreadTest, NoStoreSaysSoAndEndsAtOnce) {
    SchedulerThreadSetup setup;
    setup.context = context;
    setup.template_request = &request;
    setup.get_schedule = [] { return nullptr; };
    SchedulerThread thread(setup);
    EXPECT_EQ(thread.Run(), 0u);
    EXPECT_EQ(log.Texts(),
              (std::vector<std::string>{"Scheduler started ", "No schedule found", "Scheduler stopped"}));
    ASSERT_TRUE(window.WaitStopped());
    std::lock_guard<std::mutex> guard(window.mutex);
    EXPECT_EQ(window.messages,
              (std::vector<std::string>{"Scheduler started", "No schedule found", "Scheduler stopped"}));
    EXPECT_EQ(window.stopped, (std::vector<int>{0}));
}

// The thread itself: an hour between cycles, woken at once by a scheduled session's wake, and a stop
// with nothing running posts outcome 0 once.
TEST_F(SchedulerThreadTest, TheWakeEndsAnHourLongWaitAndAStopWithNothingRunningEndsTheThread) {
    // At 08:00 nine is not yet due and the cycle waits an hour (3600000 ms). The clock then moves
    // to 09:00:01, and the wake starts a cycle without that wait.
    SetNow("20261214:080000");
    Add("nine", 9);
    auto scheduler = MakeThread(2, 3600);
    EXPECT_EQ(scheduler->cycle_timeout(), std::chrono::milliseconds(3600000));
    auto thread = platform::Thread::CreateSuspended([&] { return scheduler->Run(); });
    thread->Resume();
    SetNow("20261214:090001");
    wake_event.Set();
    ASSERT_TRUE(runs.WaitStarted(1));
    {
        // The scheduler thread reads finish in CheckRunningItem, so it is set under the runs'
        // mutex. A second wake then runs the cycle that ends the item.
        std::lock_guard<std::mutex> guard(runs.mutex);
        runs.finish = {"nine"};
    }
    wake_event.Set();
    ASSERT_TRUE(runs.WaitFinished(1));
    // A stop after the run ended: nothing runs, nothing is asked.
    stop_event.Set();
    ASSERT_TRUE(thread->WaitEnded(std::chrono::seconds(20)));
    ASSERT_TRUE(window.WaitStopped());
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_EQ(window.stopped, (std::vector<int>{0}));
}

// A second lock on the same folder fails while the first is held, and HeldElsewhere reports it.
// After Release the second Take succeeds.
TEST_F(SchedulerThreadTest, OneSchedulerPerScheduleFolder) {
    SchedulerFolderLock first;
    ASSERT_TRUE(first.Take(folder));
    EXPECT_TRUE(SchedulerFolderLock::HeldElsewhere(folder));
    SchedulerFolderLock second;
    EXPECT_FALSE(second.Take(folder));
    first.Release();
    EXPECT_FALSE(SchedulerFolderLock::HeldElsewhere(folder));
    EXPECT_TRUE(second.Take(folder));
}

// The program plugs the schedule dialogs into its scheduler before any window asks for them; a
// scheduler asked for them without them is a fault of the program, caught here, never a box its
// user has to read.
TEST(SchedulerRuntimeDeathTest, TheScheduleDialogsAskedForBeforeTheyArePluggedInAreAFaultOfTheProgram) {
    // The threadsafe style re-runs the test binary for each death check, so the child does not
    // start from a forked copy of a process with threads. EXPECT_DEBUG_DEATH expects the death
    // only in debug builds.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SchedulerRuntime runtime;
    EXPECT_DEBUG_DEATH(runtime.RunScheduleListDialog(), "schedule dialogs");
    EXPECT_DEBUG_DEATH(runtime.RunScheduleLogDialog("find"), "schedule dialogs");
}

}  // namespace
