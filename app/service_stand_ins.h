#pragma once
// The program's stand-ins for the dialogs and the scheduler that are not built yet. They refuse
// truthfully: every dialog answers Cancel, the setup wizard answers neither Finish nor Cancel (so
// start-up goes on without an enterprise), and no scheduler runs.
#include "app/admin_services.h"
#include "app/scheduler_services.h"

class EmptyTransferSchedule : public CTransferSchedule {
  public:
    void LoadAndRepair() override {}
    void Lock() override {}
    void Unlock() override {}
    bool RenameEnterprise(const std::string&, const std::string&, const std::string&, bool) override {
        return false;
    }
    std::tm GetNextRunTime() override;
    CScheduledItem* FindItemByOwner(const std::string&, const std::string&) override { return nullptr; }
    bool ReleaseFoundItem(CScheduledItem*) override { return true; }
};

class UnbuiltSchedulerServices : public SchedulerServices {
  public:
    void WriteScheduleLog(CScheduledItem*, const std::string&) override {}
    void AddSessionIds(CScheduledItem*, const std::string&, const std::string&) override {}
    void RemoveSessionIds(CScheduledItem*, const std::string&, const std::string&) override {}
    void StartScheduler(CQuarlowwApp&) override {}
    void StopScheduler(CQuarlowwApp&, bool) override {}
    bool IsSchedulerRunning(CQuarlowwApp&) override { return false; }
    CTransferSchedule& Schedule() override { return schedule_; }
    bool IsSchedulerAvailable() override { return false; }
    void RunScheduleListDialog() override {}
    void RunScheduleLogDialog(const std::string&) override {}
    bool MachineShutdownPending() const override { return false; }

  private:
    EmptyTransferSchedule schedule_;
};

class UnbuiltAdminServices : public AdminServices {
  public:
    int RunPasswordDialog(CQuarlowwApp&, PasswordDialogState&) override;
    int RunPreferences(CQuarlowwApp&, const std::string&, bool wizard, int) override;
    void RunManageAreas(CQuarlowwApp&, int) override {}
    void RunEnterpriseDetails(CQuarlowwApp&) override {}
    int RunNewArea(bool, std::string*, std::string*) override;
    int RunRenameArea(const std::string&, const std::string&, std::string*) override;
    int RunStagingDialog(CQuarlowwApp&, std::string*) override;
    int RunDownloadDialog(CQuarlowwApp&, DownloadDialogState&) override;
};
