#pragma once
// The program's scheduler: the schedule store of the schedule folder, the one schedule log, and the
// in-process scheduler thread with its item runs, as the application object and the windows reach
// them (SchedulerServices). Its windows (the prompts, the schedule dialogs) and its neighbours (the
// mail, the machine's shutdown, the file enumerator, the scheduler service) are plugged in by the
// program's entry; without them it runs unattended.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/scheduler_services.h"
#include "engine/transferrequest.h"
#include "platform/thread.h"
#include "scheduler/enumerator_run_files.h"
#include "scheduler/schedule_log.h"
#include "scheduler/scheduled_item_run.h"
#include "scheduler/scheduler_thread.h"

class LocalTransferSchedule;
class EmptyTransferSchedule;

// The scheduler service's side of Start, Stop and IsRunning, taken while the schedules are held by
// the service.
class SchedulerServiceBranch {
  public:
    virtual ~SchedulerServiceBranch() = default;
    virtual bool Active(CQuarlowwApp& app) = 0;
    virtual void Start(CQuarlowwApp& app) = 0;
    virtual void Stop(CQuarlowwApp& app) = 0;
    virtual bool IsRunning(CQuarlowwApp& app) = 0;
};

// The schedule list and the schedule log viewer; the program always plugs them in.
class ScheduleDialogPort {
  public:
    virtual ~ScheduleDialogPort() = default;
    virtual void RunScheduleListDialog() = 0;
    virtual void RunScheduleLogDialog(const std::string& find_text) = 0;
};

class SchedulerRuntime : public SchedulerServices {
  public:
    // How often and how long StopScheduler(wait) looks for the thread's end.
    static constexpr int kStopPolls = 5;
    static constexpr std::chrono::milliseconds kStopPoll{1000};

    SchedulerRuntime();
    ~SchedulerRuntime() override;
    SchedulerRuntime(const SchedulerRuntime&) = delete;
    SchedulerRuntime& operator=(const SchedulerRuntime&) = delete;

    // The application it serves; before this the store is an empty one.
    void Attach(CQuarlowwApp& app) { app_ = &app; }
    // The plugs; each may stay unset but the dialogs, which the windows ask for.
    // Taken at each question, so a running thread never asks prompts that are gone.
    void SetPrompts(SchedulerPrompts* prompts);
    void SetServiceBranch(SchedulerServiceBranch* branch) { service_ = branch; }
    void SetDialogs(ScheduleDialogPort* dialogs) { dialogs_ = dialogs; }
    void SetRunFiles(
        std::function<std::unique_ptr<ScheduledRunFiles>(CScheduledItem&, engine::TransferRequest&)>
            make_files) {
        make_files_ = std::move(make_files);
    }
    void SetShutdownMachine(std::function<void(CQuarlowwApp&)> shutdown) { shutdown_ = std::move(shutdown); }
    // The server a redirected scheduled session logged on to, for the template and the settings
    // (the program hands it to the user-interface thread).
    void SetServerRedirected(std::function<void(const std::string&)> redirected) {
        redirected_ = std::move(redirected);
    }

    // SchedulerServices.
    void WriteScheduleLog(CScheduledItem* item, const std::string& text) override;
    void AddSessionIds(CScheduledItem* item, const std::string& id1, const std::string& id2) override;
    void RemoveSessionIds(CScheduledItem* item, const std::string& id1, const std::string& id2) override;
    void ApplicationChanged(CQuarlowwApp& app) override;
    void StartScheduler(CQuarlowwApp& app) override;
    void StopScheduler(CQuarlowwApp& app, bool wait) override;
    bool IsSchedulerRunning(CQuarlowwApp& app) override;
    CTransferSchedule& Schedule() override;
    bool IsSchedulerAvailable() override { return true; }
    void RunScheduleListDialog() override;
    void RunScheduleLogDialog(const std::string& find_text) override;
    bool MachineShutdownPending() const override { return shutdown_pending_; }

    CScheduleLog& log() { return log_; }
    // The template request of the running (or last) scheduler thread.
    const engine::TransferRequest& template_request() const { return template_; }

  private:
    ScheduledRunSetup RunSetup(CQuarlowwApp& app);
    // Waits for the thread's end in slices while the windows' events are served.
    bool WaitForThread(CQuarlowwApp& app, std::chrono::milliseconds how_long);

    CQuarlowwApp* app_ = nullptr;
    CScheduleLog log_;
    std::recursive_mutex store_mutex_;
    std::unique_ptr<LocalTransferSchedule> store_;
    std::unique_ptr<EmptyTransferSchedule> empty_store_;
    // The thread's prompts: those set, else the unattended answers.
    class CurrentPrompts : public SchedulerPrompts {
      public:
        bool AskWaitForTransfers(const std::string& caption) override;
        bool RunShutdownCountdown() override;
        void FileStatusUnreadable(const std::string& text) override;
        std::mutex mutex;  // held through a question
        SchedulerPrompts* target = nullptr;
        UnattendedSchedulerPrompts unattended;
    };
    CurrentPrompts prompts_;
    // What the runs read of the application, copied on the user-interface thread.
    RunApplicationStateHolder app_state_;
    SchedulerServiceBranch* service_ = nullptr;
    ScheduleDialogPort* dialogs_ = nullptr;
    std::function<std::unique_ptr<ScheduledRunFiles>(CScheduledItem&, engine::TransferRequest&)> make_files_;
    std::function<void(CQuarlowwApp&)> shutdown_;
    std::function<void(const std::string&)> redirected_;

    engine::TransferRequest template_;
    std::unique_ptr<ScheduledItemRuns> runs_;
    std::unique_ptr<SchedulerThread> scheduler_;
    std::shared_ptr<platform::Thread> thread_;
    bool running_ = false;
    std::atomic<bool> shutdown_pending_{false};
};
