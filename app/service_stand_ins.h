#pragma once
// Stand-ins for the dialogs and the scheduler, for whatever runs the application object without
// them (the demo profile's writer, tests, benchmarks). They refuse truthfully: every dialog answers
// Cancel, the setup wizard answers neither Finish nor Cancel (so start-up goes on without an
// enterprise), and no scheduler runs.
#include "app/admin_services.h"
#include "app/scheduler_services.h"

// Every lookup returns nullptr, and every load, save or change returns false, so callers take the
// failure path. ReleaseFoundItem is the only call here that reports true. Lock, Unlock, RemoveAll
// and AssignItemNumber do nothing.
class EmptyTransferSchedule : public CTransferSchedule {
  public:
    bool LoadAndRepair() override { return false; }
    bool Load() override { return false; }
    bool WriteSchedule() override { return false; }
    bool Save() override { return false; }
    void Lock() override {}
    void Unlock() override {}
    std::shared_ptr<CScheduledItem> GetNextItem(int&) override { return nullptr; }
    std::shared_ptr<CScheduledItem> FindItem(int, const std::string&, const std::string&) override {
        return nullptr;
    }
    CScheduledItem* FindItemByOwner(const std::string&, const std::string&) override { return nullptr; }
    bool ReleaseFoundItem(CScheduledItem*) override { return true; }
    bool AddItem(std::shared_ptr<CScheduledItem>, const std::string&, const std::string&) override {
        return false;
    }
    bool ChangeItem(int, CScheduledItem*, bool, const std::string&, const std::string&,
                    const CScheduledItem*) override {
        return false;
    }
    bool DeleteItem(CScheduledItem*, int, const std::string&, const std::string&) override { return false; }
    bool RemoveAt(int) override { return false; }
    void RemoveAll() override {}
    // The caller's list is emptied, so no earlier descriptions survive. texts must not be null.
    void GetDescriptions(std::vector<std::string>* texts, const std::string&, const std::string&) override {
        texts->clear();
    }
    std::tm GetNextRunTime() override;
    bool HoldItem(int, const std::string&, const std::string&) override { return false; }
    bool ReleaseItem(int, const std::string&, const std::string&) override { return false; }
    bool CancelItem(int, const std::string&, const std::string&) override { return false; }
    bool RunItemNow(int, const std::string&, const std::string&) override { return false; }
    bool ResumeItem(int, const std::string&, const std::string&) override { return false; }
    bool ResetItem(int, const std::string&, const std::string&) override { return false; }
    bool RenameEnterprise(const std::string&, const std::string&, const std::string&, const std::string&,
                          bool) override {
        return false;
    }
    void AssignItemNumber(CScheduledItem&) override {}
    bool IsItemRunning(const CScheduledItem&) override { return false; }
};

// The scheduler counts as neither available nor running. Start and stop calls, log writes and
// session id changes are dropped, and no dialog opens.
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
    // The reference that Schedule() returns stays valid only as long as this services object.
    EmptyTransferSchedule schedule_;
};

// RunManageAreas and RunEnterpriseDetails do nothing. The other dialogs answer Cancel, except
// RunPreferences as the wizard, which answers 0.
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
