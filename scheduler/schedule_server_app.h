#pragma once
// The schedule server hosted by the application object: its store, its scheduler, its settings and
// its daily log.
#include <atomic>
#include <memory>

#include "app/scheduler_services.h"
#include "app/single_instance.h"
#include "scheduler/schedule_server.h"

class CQuarlowwApp;

// The schedule log of the application's scheduler services, for items read from work files.
class ServicesLogSink : public ScheduleLogSink {
  public:
    explicit ServicesLogSink(CQuarlowwApp& app) : app_(app) {}
    void WriteScheduleLog(const std::string& text, const CScheduledItem* item) override;

  private:
    CQuarlowwApp& app_;
};

class AppScheduleServerHost : public ScheduleServerHost {
  public:
    // log: the schedule log the store's items write to (none: the application's).
    AppScheduleServerHost(CQuarlowwApp& app, ScheduleLogSink* log = nullptr)
        : app_(app), services_log_(app), log_(log ? log : &services_log_) {}

    CTransferSchedule* GetSchedules() override;
    void StartScheduler() override;
    void StopScheduler(bool wait) override;
    bool IsSchedulerRunning() override;
    void RefreshSettings() override;
    std::string ScheduleFolder() override;
    std::string DateTimeFormat() override;
    ScheduleItemContext ItemContext() override;
    void RunProgress(const CScheduledItem& item, int64_t* done, int64_t* total) override;
    void WriteLogFile(const std::string& line) override;

  private:
    CQuarlowwApp& app_;
    ServicesLogSink services_log_;
    ScheduleLogSink* log_;
};

// The lock that makes a schedule server the user's one: the service holds it, and so does the
// program's own server while it runs.
inline constexpr const char* kScheduleServiceLockName = "pellary-scheduler";

// The program's own schedule server on its store, taking the service's lock so that other
// programs of the user see it as the service.
class LocalSocketServer : public SocketServerPort {
  public:
    explicit LocalSocketServer(CQuarlowwApp& app);
    ~LocalSocketServer() override;
    bool StartSocketServer() override;
    void StopSocketServer() override;
    bool IsSocketServerRunning() override { return running_; }
    // A text of the message log, for the connected programs while the server runs.
    void Feed(const std::string& text);

  private:
    CQuarlowwApp& app_;
    AppScheduleServerHost host_;
    ScheduleMessageRing ring_;
    std::unique_ptr<ScheduleServer> server_;
    SingleInstanceLock lock_;
    std::atomic<bool> running_{false};
};
