/*
 * Carries out the scheduled-transfer list's work on the schedule store, with no window of its own.
 * Fill builds the display rows in one of two ways: from the list_reply port when it is set, or by
 * walking the store under a scoped lock. Run applies one command to each selected item number in
 * turn, then saves the store once. Every question box in this file is raised outside any StoreLock
 * scope. Each optional port is checked before it is called, so an unset port quietly skips its
 * step.
 */
#include "scheduler/schedule_list_actions.h"

#include "app/scheduler_services.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "scheduler/schedule_item.h"

namespace {

// Holds the store's lock for a scope.
class StoreLock {
  public:
    // The lock is taken in the constructor and released in the destructor, so early returns inside
    // a locked block, such as kCopy's "not found" return, still unlock. Copying is deleted so one
    // lock is never released twice.
    explicit StoreLock(CTransferSchedule& store) : store_(store) { store_.Lock(); }
    ~StoreLock() { store_.Unlock(); }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

  private:
    CTransferSchedule& store_;
};

// Callers compare the result with engine::IDYES, so any other answer counts as No.
uint32_t Ask(const char* text) {
    return engine::timed_message_box(text, engine::MB_YESNO | engine::MB_ICONEXCLAMATION, 0);
}

}  // namespace

std::vector<ScheduleRow> ScheduleListActions::Fill() {
    // In service mode the rows come only from the reply, and a failed reply (nullopt) gives an
    // empty list. On this path no password warnings are made, and first_fill_ is left as it is.
    if (ports_.list_reply) {
        std::optional<std::vector<std::string>> lines = ports_.list_reply();
        return lines ? ParseListReply(*lines) : std::vector<ScheduleRow>{};
    }
    std::vector<ScheduleRow> rows;
    // The owners of the items not held, asked about after unlocking: the saved password is read
    // from the profile, under its own lock.
    struct Unheld {
        // The strings are copied rather than kept as item pointers, so they are still valid after
        // the lock is released.
        std::string enterprise, userid, number_text, description;
    };
    std::vector<Unheld> unheld;
    {
        StoreLock lock(store_);
        // Starting from -1, GetNextItem advances cursor itself. The loop ends when it yields a
        // null item.
        int cursor = -1;
        while (std::shared_ptr<CScheduledItem> item = store_.GetNextItem(cursor)) {
            if (item->deleted) continue;
            std::unique_ptr<CScheduledItem> copy;
            // copy is declared once per item, so whatever ItemAsShown places in it lives until
            // this row has been formatted.
            rows.push_back(FormatScheduleRow(ItemAsShown(store_, *item, &copy), context_));
            // Only the first fill collects owners, and only for items that are not held, since
            // held items will not run.
            if (first_fill_ && !item->IsHeld())
                unheld.push_back({item->enterprise, item->userid, item->number_text, item->description});
        }
    }
    std::vector<std::string> warnings;
    // An empty saved password means none is saved. If the saved_password port is unset, no
    // warnings are made at all.
    for (const Unheld& u : unheld)
        if (ports_.saved_password && ports_.saved_password(u.enterprise, u.userid).empty())
            warnings.push_back("WARNING: Password is not saved for enterprise/user " + u.enterprise + "/" +
                               u.userid + ".\nSchedule Item " + u.number_text + " (" + u.description +
                               ") cannot be run.");
    for (const std::string& text : warnings) engine::timed_message_box(text, engine::MB_ICONEXCLAMATION, 0);
    // This is cleared after the first store fill, so a refresh never repeats the warnings.
    first_fill_ = false;
    return rows;
}

std::optional<bool> ScheduleListActions::IsResumable(int number) {
    StoreLock lock(store_);
    std::shared_ptr<CScheduledItem> item = store_.FindItem(number, owner_.enterprise, owner_.userid);
    if (!item) return std::nullopt;
    return item->IsResumable();
}

// The clone is the caller's own object, so dialogs can work on it after the lock is gone.
std::unique_ptr<CScheduledItem> ScheduleListActions::CloneItem(int number) {
    StoreLock lock(store_);
    std::shared_ptr<CScheduledItem> item = store_.FindItem(number, owner_.enterprise, owner_.userid);
    return item ? item->Clone() : nullptr;
}

void ScheduleListActions::OfferToStart() {
    if (SchedulerRunning()) return;
    if (Ask(kStartQuestion) == engine::IDYES && ports_.start_scheduler) ports_.start_scheduler();
}

// The store is saved once after all the numbers, not after each one.
void ScheduleListActions::Run(ScheduleItemCommand command, const std::vector<int>& numbers) {
    for (int number : numbers) RunOne(command, number);
    store_.Save();
}

void ScheduleListActions::RunOne(ScheduleItemCommand command, int number) {
    const std::string& e = owner_.enterprise;
    const std::string& u = owner_.userid;
    switch (command) {
        case ScheduleItemCommand::kProperties:
            if (std::unique_ptr<CScheduledItem> copy = CloneItem(number); copy && ports_.show_properties)
                ports_.show_properties(*copy);
            return;
        case ScheduleItemCommand::kDelete:
            if (engine::timed_message_box(kDeleteQuestion, engine::MB_YESNO, 0) == engine::IDYES)
                store_.DeleteItem(nullptr, number, e, u);
            return;
        case ScheduleItemCommand::kRunNow: {
            // If the item is found, resumable, and the user agrees, it is resumed instead. In any
            // other case it is run from the start, and starting the scheduler is offered only when
            // RunItemNow returns true.
            const std::optional<bool> resumable = IsResumable(number);
            if (resumable && *resumable && Ask(kResumeQuestion) == engine::IDYES) {
                RunOne(ScheduleItemCommand::kResume, number);
                return;
            }
            if (store_.RunItemNow(number, e, u)) OfferToStart();
            return;
        }
        case ScheduleItemCommand::kHold:
            store_.HoldItem(number, e, u);
            return;
        case ScheduleItemCommand::kRelease:
            store_.ReleaseItem(number, e, u);
            OfferToStart();
            return;
        case ScheduleItemCommand::kChange:
            if (std::unique_ptr<CScheduledItem> copy = CloneItem(number); copy && ports_.change_item)
                ports_.change_item(*copy);
            return;
        case ScheduleItemCommand::kCancel:
            if (Ask(kCancelQuestion) == engine::IDYES) store_.CancelItem(number, e, u);
            return;
        case ScheduleItemCommand::kReset:
            store_.ResetItem(number, e, u);
            return;
        case ScheduleItemCommand::kCopy: {
            // The item is copied under the lock, then the copy is taken over by the current owner.
            // A description of "Nightly" becomes "Copy:Nightly". If add_copy is unset, the copy is
            // simply dropped.
            std::shared_ptr<CScheduledItem> copy;
            {
                StoreLock lock(store_);
                std::shared_ptr<CScheduledItem> found = store_.FindItem(number, e, u);
                if (!found) return;
                copy = std::make_shared<CScheduledItem>();
                copy->Copy(*found);
            }
            copy->enterprise = e;
            copy->userid = u;
            copy->description = "Copy:" + copy->description;
            // A copy is a new item: it must not look like a run in progress.
            copy->running = 0;
            copy->cancel = 0;
            if (ports_.add_copy) ports_.add_copy(copy);
            return;
        }
        case ScheduleItemCommand::kResume:
            if (store_.ResumeItem(number, e, u)) OfferToStart();
            return;
    }
}

bool ScheduleListActions::StopStart(bool shows_start) {
    // With shows_start true but the scheduler already running, this falls through, stops it, and
    // returns true, so the button goes back to offering Start.
    if (shows_start && !SchedulerRunning()) {
        if (ports_.start_scheduler) ports_.start_scheduler();
        return false;
    }
    if (ports_.stop_scheduler) ports_.stop_scheduler();
    return true;
}
