#pragma once
// What the application and its windows use of the scheduler. The schedules are held by the
// program itself and run by the in-process scheduler thread; until that is built the program's
// implementation runs nothing and says so (README), and tests use a recording one.
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/window_message.h"

class CQuarlowwApp;
class CScheduledItem;

// Posted by the scheduler thread to the main window.
inline constexpr uint32_t WM_SCHEDULER_STOPPED = platform::WM_USER + 8;
inline constexpr uint32_t WM_ADD_LOG_MESSAGE = platform::WM_USER + 9;  // lparam: new-allocated text
inline constexpr uint32_t WM_SCHEDULE_RESULT = platform::WM_USER + 12;

// The schedule store, owned by the application object. The program holds its schedules itself
// (the local store of scheduler/transfer_schedule.h); a store that forwards every operation to a
// scheduler service is the other implementation. Items are shared: an item a caller still holds
// outlives its removal from the store.
//
// The enterprise and user id that several operations take are the caller's: when the enterprise
// is not empty only that owner's items are found; empty, any owner's.
class CTransferSchedule {
  public:
    virtual ~CTransferSchedule() = default;
    // Reads the schedule file once and repairs it (items left running, duplicate numbers, the
    // counter); false while it could not be read.
    virtual bool LoadAndRepair() = 0;
    virtual bool Load() = 0;
    // Writes the schedule file; the caller holds the lock.
    virtual bool WriteSchedule() = 0;
    // Lock, WriteSchedule, Unlock.
    virtual bool Save() = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    // The item after the cursor (start with -1), deleted ones included; nullptr at the end. The
    // caller holds the lock.
    virtual std::shared_ptr<CScheduledItem> GetNextItem(int& cursor) = 0;
    // The first item not deleted with that number; the caller holds the lock.
    virtual std::shared_ptr<CScheduledItem> FindItem(int number, const std::string& enterprise,
                                                     const std::string& userid) = 0;
    // The first item not deleted whose enterprise and user id equal these exactly, or nullptr. The
    // item stays valid until the caller gives it back with ReleaseFoundItem.
    virtual CScheduledItem* FindItemByOwner(const std::string& enterprise, const std::string& userid) = 0;
    virtual bool ReleaseFoundItem(CScheduledItem* item) = 0;
    // Numbers the item, appends it and saves; false when the store is full or disabled.
    virtual bool AddItem(std::shared_ptr<CScheduledItem> item, const std::string& enterprise,
                         const std::string& userid) = 0;
    // The item numbered so, as the schedule file holds it now, takes what an edited copy changed
    // (none: only saves). `began` is the item as the edit began: only what differs from it is taken
    // (none: every value the copy edits). The run's history stays the item's; its next run is
    // computed again when the schedule changed. False when there is no such item (another program
    // deleted it meanwhile) or it is running.
    virtual bool ChangeItem(int number, CScheduledItem* changed, bool add_lists,
                            const std::string& enterprise, const std::string& userid,
                            const CScheduledItem* began = nullptr) = 0;
    // Marks the item deleted (and the caller's copy, when given); the file is not written.
    virtual bool DeleteItem(CScheduledItem* copy, int number, const std::string& enterprise,
                            const std::string& userid) = 0;
    virtual bool RemoveAt(int index) = 0;
    virtual void RemoveAll() = 0;
    // "number:description" of each item not deleted, in order.
    virtual void GetDescriptions(std::vector<std::string>* texts, const std::string& enterprise,
                                 const std::string& userid) = 0;
    // The earliest next run of the items neither held nor deleted; 9999-12-31 00:00:00 when there is none.
    virtual std::tm GetNextRunTime() = 0;
    // The item commands; false when there is no such item (ResumeItem also when it cannot resume).
    virtual bool HoldItem(int number, const std::string& enterprise, const std::string& userid) = 0;
    virtual bool ReleaseItem(int number, const std::string& enterprise, const std::string& userid) = 0;
    virtual bool CancelItem(int number, const std::string& enterprise, const std::string& userid) = 0;
    virtual bool RunItemNow(int number, const std::string& enterprise, const std::string& userid) = 0;
    virtual bool ResumeItem(int number, const std::string& enterprise, const std::string& userid) = 0;
    virtual bool ResetItem(int number, const std::string& enterprise, const std::string& userid) = 0;
    // True when an item of the enterprise holds old_value as its kind ("enterprise", "cabinet",
    // "userid"); with apply set those items take new_value. The caller holds the lock.
    virtual bool RenameEnterprise(const std::string& kind, const std::string& old_value,
                                  const std::string& new_value, const std::string& enterprise,
                                  bool apply) = 0;
    virtual void AssignItemNumber(CScheduledItem& item) = 0;
    // Whether a run of the item is in progress: in this program (its running flag) or, where the
    // schedule file is shared, in another program that keeps it.
    virtual bool IsItemRunning(const CScheduledItem& item) = 0;
    // A run of the item begins: `begin` gives the item, as the schedule file holds it now, its
    // run's first state (its running flag among it), or answers false when the item is no longer
    // to run; the file is written at once. Where the file is shared, this program holds the item's
    // run lock from before the file is read, so that from the run's first moment another program
    // shows it running and refuses what the run would undo. False, with no run begun, when `begin`
    // said so or another program runs the item.
    virtual bool BeginItemRun(CScheduledItem& item, const std::function<bool(CScheduledItem&)>& begin) {
        Lock();
        const bool begun = begin(item);
        if (begun) WriteSchedule();
        Unlock();
        return begun;
    }
    // The schedule folder, where a run keeps its end until it is reported; empty when the store
    // keeps no folder.
    virtual std::string Folder() const { return {}; }
    // The items whose run's end is kept beside the file while no run of theirs is held, here or by
    // another program: their numbers. A kept end that its program is still reporting is held by it,
    // and the take of it leaves it to that program.
    virtual std::vector<int> RunEndsToReport() { return {}; }
};

// What the user is told when an item's run state is to be changed while it runs.
inline constexpr const char* kItemRunningText = "Update of schedule failed, item is running.";
// And when the item it edits was deleted meanwhile.
inline constexpr const char* kItemDeletedText = "Update of schedule failed, item was deleted.";

// The link to the scheduler service's schedule server (scheduler/schedule_link.h), which the
// application object reaches when its schedules are kept there.
class ScheduleServerPort {
  public:
    virtual ~ScheduleServerPort() = default;
    // 0 "ok"; 1 "err" or "ok:false"; "add" and "getn" the number or -1; -2 no answer (the link has
    // failed); 20 the link has failed or cannot be opened; 8 a socket failure. lines: the data
    // lines of "list" and "getd"; text: the value of "glfp" and "nxrt".
    virtual int SendScheduleCommand(const std::string& request, std::vector<std::string>* lines,
                                    std::string* text) = 0;
    virtual bool ConnectScheduleServer() = 0;
    virtual void DisconnectScheduleServer() = 0;
    virtual bool CheckSchedulerService() = 0;
};

// The schedule server run by this program itself (the Testing menu's Start and Stop Socket
// Server) on its own store, standing in for the scheduler service.
class SocketServerPort {
  public:
    virtual ~SocketServerPort() = default;
    // False, with the daily-log lines and a message, when it cannot start (the service runs).
    virtual bool StartSocketServer() = 0;
    virtual void StopSocketServer() = 0;
    virtual bool IsSocketServerRunning() = 0;
};

class SchedulerServices {
  public:
    virtual ~SchedulerServices() = default;

    // The day's schedule log of an item and the item's own messages.
    virtual void WriteScheduleLog(CScheduledItem* item, const std::string& text) = 0;
    virtual void AddSessionIds(CScheduledItem* item, const std::string& id1, const std::string& id2) = 0;
    virtual void RemoveSessionIds(CScheduledItem* item, const std::string& id1, const std::string& id2) = 0;

    // The user-interface thread changed what scheduled runs read of the application (the cabinet
    // list, the logged-on owner, the current pass phrase, the class): runs started from now on
    // take the new values. Called on that thread only.
    virtual void ApplicationChanged(CQuarlowwApp&) {}
    // The in-process scheduler thread (CQuarlowwApp::StartScheduler, StopScheduler,
    // IsSchedulerRunning delegate here).
    virtual void StartScheduler(CQuarlowwApp& app) = 0;
    virtual void StopScheduler(CQuarlowwApp& app, bool wait) = 0;
    virtual bool IsSchedulerRunning(CQuarlowwApp& app) = 0;

    virtual CTransferSchedule& Schedule() = 0;
    // Whether there is a scheduler that could be started at all; until it is built there is none,
    // and nothing offers to start it.
    virtual bool IsSchedulerAvailable() = 0;

    // The list of scheduled transfers and the schedule log viewer (modal; results unused).
    virtual void RunScheduleListDialog() = 0;
    virtual void RunScheduleLogDialog(const std::string& find_text) = 0;

    // The scheduler's own shutdown flag: an item that asks for a machine shutdown was started.
    // The main window's close reads the application's flag instead
    // (CQuarlowwApp::MachineShutdownPending), which ShutdownMachine sets.
    virtual bool MachineShutdownPending() const = 0;
};
