#pragma once
// What the application and its windows use of the scheduler. The schedules are held by the
// program itself and run by the in-process scheduler thread; until that is built the program's
// implementation runs nothing and says so (README), and tests use a recording one.
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/window_message.h"

class CQuarlowwApp;
class CScheduledItem;

// Posted by the scheduler thread to the main window.
inline constexpr uint32_t WM_SCHEDULER_STOPPED = platform::WM_USER + 8;
inline constexpr uint32_t WM_ADD_LOG_MESSAGE = platform::WM_USER + 9;  // lparam: new-allocated text
inline constexpr uint32_t WM_SCHEDULE_RESULT = platform::WM_USER + 12;

// The schedule store, owned by the application object.
class CTransferSchedule {
  public:
    virtual ~CTransferSchedule() = default;
    // Reads the schedule file and repairs it (items left running, duplicate numbers, the counter).
    virtual void LoadAndRepair() = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    // True when an item not deleted holds old_value in field ("enterprise", "cabinet"); with apply
    // set those items take new_value.
    virtual bool RenameEnterprise(const std::string& field, const std::string& old_value,
                                  const std::string& new_value, bool apply) = 0;
    // The earliest next run of the items not held; 9999-12-31 00:00:00 when there is none.
    virtual std::tm GetNextRunTime() = 0;
    // The first item not deleted whose enterprise and user id equal these exactly, or nullptr. The
    // caller gives it back with ReleaseFoundItem (a copy in service mode; nothing in local mode).
    virtual CScheduledItem* FindItemByOwner(const std::string& enterprise, const std::string& userid) = 0;
    virtual bool ReleaseFoundItem(CScheduledItem* item) = 0;
};

class SchedulerServices {
  public:
    virtual ~SchedulerServices() = default;

    // The day's schedule log of an item and the item's own messages.
    virtual void WriteScheduleLog(CScheduledItem* item, const std::string& text) = 0;
    virtual void AddSessionIds(CScheduledItem* item, const std::string& id1, const std::string& id2) = 0;
    virtual void RemoveSessionIds(CScheduledItem* item, const std::string& id1, const std::string& id2) = 0;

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

    // Set by the item runner before it shuts the machine down.
    virtual bool MachineShutdownPending() const = 0;
};
