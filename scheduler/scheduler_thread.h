#pragma once
// The scheduler thread ("SCH thread"): in cycles it walks the schedule store, finishes the work of
// running items, starts the due items that fit its slots on engine sessions of their own, saves the
// store when anything changed and sleeps until the next cycle or until a scheduled session wakes
// it. It stops on request, asking whether to wait for running transfers, and it can end with a
// machine shutdown.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/event.h"
#include "platform/window_message.h"
#include "scheduler/schedule_log_sink.h"

namespace engine {
struct TransferRequest;
}
class CScheduledItem;
class CTransferSchedule;

// The cycle's state, shared with the item runs it calls into.
struct SchedulerCycle {
    int running_count = 0;  // items whose engine session runs
    bool changed = false;   // the store is saved at the end of the cycle
    bool stop = false;      // a stop was asked: no item starts any more
    bool shutdown = false;  // a started item asks for a machine shutdown
    // WM_SCHEDULER_STOPPED's first parameter: 0 stopped with nothing running, 1 the user waited
    // for running transfers, 2 running transfers were terminated.
    int stop_outcome = 0;
};

// What the cycle asks of an item's run. Start and Terminate are called without the store lock;
// Check with it held.
class SchedulerItemRuns {
  public:
    virtual ~SchedulerItemRuns() = default;
    // A slotted item starts (it may end at once, never counted as running then).
    virtual void StartItem(SchedulerCycle& cycle, const std::shared_ptr<CScheduledItem>& item) = 0;
    // A running item: its session ended, is idle after a function, or still works.
    virtual void CheckRunningItem(SchedulerCycle& cycle, const std::shared_ptr<CScheduledItem>& item) = 0;
    // The stop was answered No: every running item is cancelled and waited for (a bounded time);
    // running_count becomes 0.
    virtual void TerminateRunningItems(SchedulerCycle& cycle) = 0;
    // The ends of runs that a program kept and died before it had reported them (their "Finished"
    // line, their mail), found beside the schedule file once the file says the run ended: reported
    // now, once, by whichever program on the folder takes them first.
    virtual void ReportKeptRunEnds() {}
};

// The questions the scheduler puts to the user, carried to the user-interface thread. Without a
// user interface the stop question answers No and the countdown ends OK.
class SchedulerPrompts {
  public:
    virtual ~SchedulerPrompts() = default;
    // "Transfers in Progress, Reply Yes to wait until transfers complete": true for Yes.
    virtual bool AskWaitForTransfers(const std::string& caption) = 0;
    // The shutdown countdown: true when it ran out (OK), false when the user cancelled.
    virtual bool RunShutdownCountdown() = 0;
    // An OK-only box about a file of an unattended walk; it closes itself.
    virtual void FileStatusUnreadable(const std::string& text) = 0;
};

// Prompts without a user interface: the stop question is answered No, the countdown ends OK and a
// file's box is only its schedule-log line.
class UnattendedSchedulerPrompts : public SchedulerPrompts {
  public:
    bool AskWaitForTransfers(const std::string&) override { return false; }
    bool RunShutdownCountdown() override { return true; }
    void FileStatusUnreadable(const std::string&) override {}
};

inline constexpr const char* kWaitForTransfersText =
    "Transfers in Progress, Reply Yes to wait until transfers complete";
inline constexpr const char* kSchedulerLockName = "Pellary.sch.lock";
inline constexpr const char* kSchedulerElsewhereText = "Scheduling is already running in another process";

// The slot table holds at most this many items; MaxScheduleThreads is kept within 1 and it.
inline constexpr int kMaxSchedulerSlots = 10;
int ClampScheduleThreads(int max_schedule_threads);
// 15 seconds when SchedFreq is 15 or less, else SchedFreq seconds.
std::chrono::milliseconds SchedulerCycleTimeout(int sched_freq);

// The slots of one cycle, ordered by next run time: an earlier item goes before a later one and
// pushes the last slot's item out; an equal one goes behind (store order).
class SchedulerSlots {
  public:
    explicit SchedulerSlots(int used) : used_(ClampScheduleThreads(used)) {}
    void Clear() { slots_ = {}; }
    // False when the item is later than every item of a full table.
    bool Offer(const std::shared_ptr<CScheduledItem>& item);
    const std::shared_ptr<CScheduledItem>& operator[](int i) const { return slots_[static_cast<size_t>(i)]; }
    int used() const { return used_; }

  private:
    int used_;
    std::array<std::shared_ptr<CScheduledItem>, kMaxSchedulerSlots> slots_{};
};

// One process runs the schedules of a schedule folder: an exclusive flock on
// "<folder>/Pellary.sch.lock", held by the scheduler thread for its life.
class SchedulerFolderLock {
  public:
    SchedulerFolderLock() = default;
    ~SchedulerFolderLock() { Release(); }
    SchedulerFolderLock(const SchedulerFolderLock&) = delete;
    SchedulerFolderLock& operator=(const SchedulerFolderLock&) = delete;
    // False when another holder has it (or the file cannot be opened: errno says why).
    bool Take(const std::string& folder);
    void Release();
    bool held() const { return fd_ >= 0; }
    // True when another holder has it, without taking it.
    static bool HeldElsewhere(const std::string& folder);

  private:
    int fd_ = -1;
};

struct SchedulerThreadSetup {
    // The store, asked for when the thread starts (it reloads the schedule file); none: "No
    // schedule found" and the thread ends at once.
    std::function<CTransferSchedule*()> get_schedule;
    ScheduleItemContext context;  // the schedule log and the mapping the items' timing needs
    // The template request: its notify window receives the thread's messages.
    engine::TransferRequest* template_request = nullptr;
    SchedulerItemRuns* runs = nullptr;
    SchedulerPrompts* prompts = nullptr;
    int max_schedule_threads = 2;
    int sched_freq = 15;
    platform::Event* stop_event = nullptr;
    platform::Event* wake_event = nullptr;
    std::string product_name = "Pellary";
    // Called once the thread has said "Shutdown in progress".
    std::function<void()> shutdown_machine;
    // Held for the thread's life and released at its end; may be empty.
    std::shared_ptr<SchedulerFolderLock> folder_lock;
};

class SchedulerThread {
  public:
    explicit SchedulerThread(SchedulerThreadSetup setup);

    // The thread procedure: start, cycles until the end, the end. Returns 0.
    uint32_t Run();

    // Its steps, which tests also take one by one.
    // The start lines and the store; false when there is none (the thread ends).
    bool Begin();
    // Steps 1 to 8: walk, slot, start, save.
    void RunCycle();
    // Step 9: waits for the stop event or the wake event; true when the stop event ended it.
    bool Wait();
    // Steps 10 to 12 after a wait: true when the thread ends now.
    bool AfterWait(bool stop_requested);
    // The end: WM_SCHEDULER_STOPPED, "Scheduler stopped", a shutdown when one is pending.
    void End();

    SchedulerCycle& cycle() { return cycle_; }
    int max_threads() const { return slots_.used(); }
    std::chrono::milliseconds cycle_timeout() const { return timeout_; }

  private:
    // To both logs without an item.
    void Say(const std::string& text);

    SchedulerThreadSetup setup_;
    CTransferSchedule* schedule_ = nullptr;
    SchedulerCycle cycle_;
    SchedulerSlots slots_;
    std::chrono::milliseconds timeout_;
    bool ended_ = false;
};
