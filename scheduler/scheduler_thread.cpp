/*
 * Runs the scheduler thread's loop. Run calls Begin, then RunCycle, Wait and AfterWait in turn
 * until AfterWait says to end, then End. RunCycle walks the store under its lock: it removes idle
 * deleted items, checks running ones and offers due ones to SchedulerSlots by next run time. It
 * then starts the slotted items outside the lock and saves when anything changed. SchedulerCycle
 * carries the running count and the stop and shutdown flags between the cycle and the item runs. A
 * flock on a file in the schedule folder keeps one holder per folder.
 */
#include "scheduler/scheduler_thread.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "app/scheduler_services.h"
#include "engine/transferrequest.h"
#include "scheduler/schedule_item.h"
#include "scheduler/schedule_log.h"

// For example, 0 becomes 1 and 25 becomes 10.
int ClampScheduleThreads(int max_schedule_threads) {
    return std::clamp(max_schedule_threads, 1, kMaxSchedulerSlots);
}

// For example, a SchedFreq of 5 gives 15000 ms and 60 gives 60000 ms. The product is taken in 64
// bits.
std::chrono::milliseconds SchedulerCycleTimeout(int sched_freq) {
    if (sched_freq <= 15) return std::chrono::milliseconds(15000);
    return std::chrono::milliseconds(static_cast<int64_t>(sched_freq) * 1000);
}

// The item is dereferenced, so it must not be null. The first empty slot takes it. An earlier item
// is inserted in place and the later ones move down one slot. A tie stays behind because the test
// is a strict less-than. Example: with 3 slots holding A at 10, B at 20 and one empty, offering C
// at 15 gives A, C, B. With 2 slots, C simply replaces B.
bool SchedulerSlots::Offer(const std::shared_ptr<CScheduledItem>& item) {
    for (int i = 0; i < used_; ++i) {
        auto& slot = slots_[static_cast<size_t>(i)];
        if (!slot) {
            slot = item;
            return true;
        }
        if (item->next_run < slot->next_run) {
            // The last slot's item drops out of this cycle.
            for (int j = used_ - 1; j > i; --j)
                slots_[static_cast<size_t>(j)] = slots_[static_cast<size_t>(j - 1)];
            slot = item;
            return true;
        }
    }
    return false;
}

namespace {

std::string LockPath(const std::string& folder) {
    return folder + "/" + kSchedulerLockName;
}

// O_CLOEXEC keeps a started program from inheriting the descriptor and with it the lock. The file
// is created with mode 0600 when it is missing.
int OpenLockFile(const std::string& folder) {
    return ::open(LockPath(folder).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

}  // namespace

// Any lock this object holds is released first. The request does not block: a lock held elsewhere
// is refused at once. errno survives the close so that HeldElsewhere can tell a refusal from an
// open failure.
bool SchedulerFolderLock::Take(const std::string& folder) {
    Release();
    const int fd = OpenLockFile(folder);
    if (fd < 0) return false;
    // The lock belongs to this open file description: a second holder in the same process is
    // refused as another process is.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return false;
    }
    fd_ = fd;
    return true;
}

// Resetting fd_ makes a second call, such as the destructor's after End, do nothing.
void SchedulerFolderLock::Release() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

// The probe's lock, when taken, is released when the probe leaves scope. An open failure gives
// false, so true means only that the lock was refused.
bool SchedulerFolderLock::HeldElsewhere(const std::string& folder) {
    SchedulerFolderLock probe;
    if (probe.Take(folder)) return false;
    return errno == EWOULDBLOCK;
}

// setup_ is declared before slots_ and timeout_, so they read the moved-in setup.
SchedulerThread::SchedulerThread(SchedulerThreadSetup setup)
    : setup_(std::move(setup)),
      slots_(setup_.max_schedule_threads),
      timeout_(SchedulerCycleTimeout(setup_.sched_freq)) {}

void SchedulerThread::Say(const std::string& text) {
    if (setup_.context.log) setup_.context.log->WriteScheduleLog(text, nullptr);
    LogItemMessage(setup_.template_request, text, nullptr);
}

// Without a store the cycle is marked stopped, and Run goes straight to End.
bool SchedulerThread::Begin() {
    if (setup_.template_request) setup_.template_request->scheduled_item = nullptr;
    if (setup_.context.log) setup_.context.log->WriteScheduleLog("Scheduler started ", nullptr);
    LogItemMessage(setup_.template_request, "Scheduler started", nullptr);
    schedule_ = setup_.get_schedule ? setup_.get_schedule() : nullptr;
    if (!schedule_) {
        Say("No schedule found");
        cycle_.stop = true;
        return false;
    }
    return true;
}

// GetNextItem advances the cursor. After RemoveAt, the cursor is stepped back so the item that
// moved up is not skipped. Once stop is set, no item is slotted. Starting stops when running_count
// reaches the slot count, and items still running from earlier cycles count too. For example, with
// 2 slots and one item running, at most one new item starts.
void SchedulerThread::RunCycle() {
    slots_.Clear();
    schedule_->Lock();
    int cursor = -1;
    while (std::shared_ptr<CScheduledItem> item = schedule_->GetNextItem(cursor)) {
        if (!item->IsRunning()) {
            if (item->deleted) {
                if (setup_.context.log)
                    setup_.context.log->WriteScheduleLog("Modified/Removed from running schedule",
                                                         item.get());
                schedule_->RemoveAt(cursor);
                // The next item moved into this place.
                --cursor;
                cycle_.changed = true;
                continue;
            }
        } else if (setup_.runs) {
            setup_.runs->CheckRunningItem(cycle_, item);
        }
        if (!cycle_.stop && item->IsDue(setup_.context)) slots_.Offer(item);
    }
    schedule_->Unlock();
    // Before any run starts, which would keep an end of its own in the same place.
    if (setup_.runs) setup_.runs->ReportKeptRunEnds();

    for (int i = 0; i < slots_.used(); ++i) {
        if (cycle_.running_count >= slots_.used() || cycle_.shutdown) break;
        if (slots_[i] && setup_.runs) setup_.runs->StartItem(cycle_, slots_[i]);
    }
    slots_.Clear();
    if (cycle_.changed) {
        schedule_->Save();
        cycle_.changed = false;
    }
}

// The wake event is reset after every wait, so the wakes that came before it become one cycle.
// Only the stop event, index 0, means a stop.
bool SchedulerThread::Wait() {
    platform::Event* stop = setup_.stop_event;
    platform::Event* wake = setup_.wake_event;
    int which = -1;
    if (stop && wake)
        which = platform::Event::WaitAny({stop, wake}, timeout_);
    else if (stop)
        which = stop->Wait(timeout_) ? 0 : -1;
    else if (wake)
        which = wake->Wait(timeout_) ? 1 : -1;
    if (wake) wake->Reset();
    return which == 0;
}

// An answer of Yes, outcome 1, keeps the thread cycling without starting items until running_count
// reaches 0. No, or no prompts at all, terminates the items, saves and gives outcome 2. The
// shutdown countdown runs only when nothing is running. A cancel clears the shutdown, and the
// thread goes on unless a stop was asked.
bool SchedulerThread::AfterWait(bool stop_requested) {
    if (stop_requested) {
        if (setup_.stop_event) setup_.stop_event->Reset();
        cycle_.stop = true;
        if (cycle_.running_count > 0) {
            const bool wait =
                setup_.prompts && setup_.prompts->AskWaitForTransfers(setup_.product_name + " Scheduler");
            if (wait) {
                if (setup_.context.log)
                    setup_.context.log->WriteScheduleLog(
                        "Scheduler waiting for transfers to end before terminating", nullptr);
                cycle_.stop_outcome = 1;
            } else {
                cycle_.stop_outcome = 2;
                if (setup_.runs) setup_.runs->TerminateRunningItems(cycle_);
                if (cycle_.changed) {
                    schedule_->Save();
                    cycle_.changed = false;
                }
                cycle_.running_count = 0;
            }
        }
    }
    if (cycle_.running_count == 0 && cycle_.shutdown) {
        const bool ok = !setup_.prompts || setup_.prompts->RunShutdownCountdown();
        if (!ok) {
            cycle_.shutdown = false;
            Say("Shutdown cancelled by user");
        } else {
            cycle_.stop = true;
        }
    }
    return cycle_.running_count == 0 && cycle_.stop;
}

// ended_ makes it run once. The window is told first. The folder lock is released last, after any
// shutdown call has returned.
void SchedulerThread::End() {
    if (ended_) return;
    ended_ = true;
    if (setup_.template_request)
        platform::PostMessage(setup_.template_request->notify_hwnd, WM_SCHEDULER_STOPPED,
                              static_cast<uintptr_t>(cycle_.stop_outcome), 0);
    Say("Scheduler stopped");
    if (cycle_.shutdown) {
        if (setup_.context.log) setup_.context.log->WriteScheduleLog("Shutdown in progress", nullptr);
        if (setup_.shutdown_machine) setup_.shutdown_machine();
    }
    if (setup_.folder_lock) setup_.folder_lock->Release();
}

uint32_t SchedulerThread::Run() {
    if (Begin()) {
        for (;;) {
            RunCycle();
            if (AfterWait(Wait())) break;
        }
    }
    End();
    return 0;
}
