#pragma once
// What the list of scheduled transfers does on the schedule store, without a window: the rows it
// fills, and the commands on the selected items. No box or dialog is ever shown while the store's
// lock is held (the scheduler thread would wait on it meanwhile): the fill collects its warnings
// and shows them after unlocking, and Properties, Change and Copy find and clone the item under the
// lock and open their dialog on the clone afterwards.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scheduler/schedule_list_rows.h"

class CTransferSchedule;
class CScheduledItem;

// The commands on the selected items, by their menu identifiers.
enum class ScheduleItemCommand {
    kProperties,
    kDelete,
    kRunNow,
    kHold,
    kRelease,
    kChange,
    kCancel,
    kReset,
    kCopy,
    kResume
};

// What the list needs of the program beyond the store.
struct ScheduleListPorts {
    std::function<bool()> is_scheduler_running;
    std::function<void()> start_scheduler;
    // Stops scheduling without waiting for it to end.
    std::function<void()> stop_scheduler;
    // The saved password of an owner ("" when none is saved).
    std::function<std::string(const std::string& enterprise, const std::string& userid)> saved_password;
    // The properties dialog on a copy of the item.
    std::function<void(CScheduledItem& item)> show_properties;
    // The schedule dialog on a copy of an existing item; the dialog's OK stores the change.
    std::function<void(CScheduledItem& item)> change_item;
    // The schedule dialog on a new item (add-to-previous not offered); its OK adds the item to the
    // store. Anything but OK discards it.
    std::function<void(std::shared_ptr<CScheduledItem> item)> add_copy;
    // Service mode: the lines of the schedule server's "list" reply, nullopt when it failed. Not
    // set: the rows come from the store itself.
    std::function<std::optional<std::vector<std::string>>()> list_reply;
};

class ScheduleListActions {
  public:
    ScheduleListActions(CTransferSchedule& store, ScheduleOwner owner, ScheduleRowContext context,
                        ScheduleListPorts ports)
        : store_(store), owner_(std::move(owner)), context_(std::move(context)), ports_(std::move(ports)) {}

    // The rows of every item not deleted (unsorted). The first fill warns of each owner whose
    // password is not saved, for the items not held, once the store is unlocked.
    std::vector<ScheduleRow> Fill();

    // The command on the items of these numbers in turn, then the store saved.
    void Run(ScheduleItemCommand command, const std::vector<int>& numbers);

    // Whether the item of that number is resumable; nullopt when it is not found.
    std::optional<bool> IsResumable(int number);

    // Stop/Start: starts scheduling when the button offers it and it is not running, else stops it.
    // True when the button should offer Start afterwards.
    bool StopStart(bool shows_start);
    bool SchedulerRunning() const { return ports_.is_scheduler_running && ports_.is_scheduler_running(); }

    const ScheduleOwner& owner() const { return owner_; }
    bool first_fill() const { return first_fill_; }

  private:
    void RunOne(ScheduleItemCommand command, int number);
    void OfferToStart();
    // A copy of the item, made under the lock; nullptr when it is not found.
    std::unique_ptr<CScheduledItem> CloneItem(int number);

    CTransferSchedule& store_;
    ScheduleOwner owner_;
    ScheduleRowContext context_;
    ScheduleListPorts ports_;
    bool first_fill_ = true;
};

// The texts of the questions and warnings.
inline constexpr const char* kResumeQuestion =
    "This item failed to complete last time it ran.\nWould you like to resume where it failed?";
inline constexpr const char* kStartQuestion = "Scheduling is not currently active.\nDo you want to start it?";
inline constexpr const char* kDeleteQuestion = "Delete scheduled Item?";
inline constexpr const char* kCancelQuestion = "Cancel the running schedule?";
