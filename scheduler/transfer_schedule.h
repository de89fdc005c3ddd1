#pragma once
// The schedule store in local mode: every schedule item of this machine, kept in memory and in the
// schedule file of the schedule folder.
//
// The file is written safely: the new file is written and synced beside it, the previous file is
// kept as the old one by a hard link (or a copy), the new one is renamed over the schedule file and
// the folder is synced, so that some readable schedule file is there whatever step fails. Reads and
// writes hold an advisory lock on "<schedule file>.lock". Two programs may keep the same folder (the
// service and a program in local mode): a write first reads the file again and merges what the
// other wrote since this store last read or wrote it, field by field: a field of an item that this
// store changed since then keeps its own value, every other field (above all the run's state, which
// the process that runs the item writes) takes the file's. An item it removed stays removed, an item
// the other removed and this store did not change goes, and the other's new items are taken in.
// What a merge took in counts as read even when the write then fails, so that the next write sees
// each item once. The outermost Lock reads the file again in the same way when it changed, so that
// whatever is answered or run under the lock is the file's present state.
//
// An item's `running` belongs to the process that runs it: in memory it says that this process has
// a run of the item, and it is never taken from another process's record. While an item runs, from
// before its run's first step, the file says so and the store of its process holds an advisory lock
// on the item's byte of "<schedule file>.runs"; another store reads a record that says running as a
// run of that process (it writes the flag back as it found it, shows the item as running, refuses
// edits of the item while the lock is held, and does not repair it as a run cut off). A store that
// holds an item's run lock never reads the file's flag as another's run: the other process wrote
// back this one's run, and the save that ends it writes it ended, whatever was written meanwhile.
// Once that lock is gone while the file still says running, the process died in the run: the store
// that finds this, at load or when it next takes the file in, repairs the run as a load does. A run
// begins on the item as the file holds it then: what another process changed before is what it
// starts from, and an item deleted, held or rescheduled there since the cycle chose it does not
// start. A file with a bad record disables the store: it keeps a copy of the file beside it and
// never writes over it.
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/scheduler_services.h"
#include "platform/ini_file.h"
#include "scheduler/schedule_item.h"

// The file operations of a write that tests make fail (the tests run as root, whom permissions do
// not stop). Each returns 0 or -1 with errno, as the system calls do.
class ScheduleFileOperations {
  public:
    virtual ~ScheduleFileOperations() = default;
    virtual int Rename(const std::string& from, const std::string& to);
    virtual int Link(const std::string& from, const std::string& to);
};

struct TransferScheduleSetup {
    std::string folder;                    // the schedule folder
    platform::IniFile* profile = nullptr;  // holds the item counter
    std::string product_name = "Pellary";
    ScheduleItemContext context;  // the schedule log and the enterprise mapping
    // Raises the return code of an item found running at load; the item run supplies its own.
    std::function<void(CScheduledItem& item, int rc)> set_item_return_code;
    ScheduleFileOperations* files = nullptr;  // none: the system's
    // The file names (the string table's by default).
    std::string file_name, new_file_name, old_file_name;
};

class LocalTransferSchedule : public CTransferSchedule {
  public:
    // The most items a store holds.
    static constexpr size_t kMaxItems = 99999;

    explicit LocalTransferSchedule(TransferScheduleSetup setup);
    ~LocalTransferSchedule() override;

    bool LoadAndRepair() override;
    bool Load() override;
    bool WriteSchedule() override;
    bool Save() override;
    // The outermost Lock of a loaded store first takes in what another process saved meanwhile.
    void Lock() override;
    void Unlock() override;
    std::shared_ptr<CScheduledItem> GetNextItem(int& cursor) override;
    std::shared_ptr<CScheduledItem> FindItem(int number, const std::string& enterprise,
                                             const std::string& userid) override;
    CScheduledItem* FindItemByOwner(const std::string& enterprise, const std::string& userid) override;
    bool ReleaseFoundItem(CScheduledItem* item) override;
    bool AddItem(std::shared_ptr<CScheduledItem> item, const std::string& enterprise,
                 const std::string& userid) override;
    bool ChangeItem(int number, CScheduledItem* changed, bool add_lists, const std::string& enterprise,
                    const std::string& userid, const CScheduledItem* began = nullptr) override;
    bool DeleteItem(CScheduledItem* copy, int number, const std::string& enterprise,
                    const std::string& userid) override;
    bool RemoveAt(int index) override;
    void RemoveAll() override;
    void GetDescriptions(std::vector<std::string>* texts, const std::string& enterprise,
                         const std::string& userid) override;
    std::tm GetNextRunTime() override;
    bool HoldItem(int number, const std::string& enterprise, const std::string& userid) override;
    bool ReleaseItem(int number, const std::string& enterprise, const std::string& userid) override;
    bool CancelItem(int number, const std::string& enterprise, const std::string& userid) override;
    bool RunItemNow(int number, const std::string& enterprise, const std::string& userid) override;
    bool ResumeItem(int number, const std::string& enterprise, const std::string& userid) override;
    bool ResetItem(int number, const std::string& enterprise, const std::string& userid) override;
    bool RenameEnterprise(const std::string& kind, const std::string& old_value, const std::string& new_value,
                          const std::string& enterprise, bool apply) override;
    void AssignItemNumber(CScheduledItem& item) override;
    // Running here, or in another process whose run lock of the item is held. The caller holds the
    // lock.
    bool IsItemRunning(const CScheduledItem& item) override;
    bool BeginItemRun(CScheduledItem& item, const std::function<bool(CScheduledItem&)>& begin) override;
    std::string Folder() const override { return setup_.folder; }
    std::vector<int> RunEndsToReport() override;

    bool IsDisabled() const { return disabled_; }
    bool IsLoaded() const { return loaded_; }
    size_t Count() const { return items_.size(); }
    std::string SchedulePath() const { return Path(setup_.file_name); }
    const ScheduleItemContext& Context() const { return setup_.context; }

  private:
    // A file's identity and state, to tell whether someone else wrote it.
    struct Stamp {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = -1;
        int64_t mtime_ns = 0;
        bool operator==(const Stamp&) const = default;
    };

    std::string Path(const std::string& name) const { return setup_.folder + "/" + name; }
    void Report(const std::string& text, uint32_t style = 0, uint32_t seconds = 0,
                const CScheduledItem* item = nullptr);
    // Reads items from bytes into `out`: 0 all read, 1 a bad record.
    int Parse(const std::string& data, std::vector<std::shared_ptr<CScheduledItem>>* out,
              const ScheduleItemContext& context);
    bool ReadFile(const std::string& path, std::string* data, Stamp* stamp);
    void KeepDamagedCopy(const std::string& path, const std::string& data, std::string* copy);
    void Repair();
    // A run cut off with its program: code 21, the run's end now, resumed at the next start; false
    // when the run had come to its end, which it kept beside the file before its program died: the
    // item takes that end instead, and its report is left to the scheduler's next cycle.
    bool RepairCutRun(CScheduledItem& item, const OleDate& now);
    // The runs that the file says another program has, whose program has ended: repaired here as
    // a start repairs them.
    void RepairRunsOfEndedPrograms();
    // The item's record alone, to tell whether it changed: without its run flag, which is no
    // change of the item.
    std::string RecordOf(CScheduledItem& item) const;
    // The record that this store writes for the item: the run flag is this process's own for an
    // item it runs, and as the other process wrote it for any other.
    int WriteRecord(CScheduledItem& item, platform::ArchiveWriter& record);
    // `looked_at`: run locks taken only to look whether their runs' programs are gone, whose runs
    // the file still tells.
    void MergeOtherProcessesChanges(const std::set<int>& looked_at = {});
    // The item's stored fields that still hold what `base` (the last read) held take the file's;
    // the others were changed here and stay. The file lists go as one field, and those of an item
    // running here stay: its run walks them.
    void FollowFile(CScheduledItem& item, const CScheduledItem& base, const CScheduledItem& file) const;
    // The stored records of the item's file lists, to tell whether they changed.
    std::string ListsOf(const CScheduledItem& item) const;
    // Whether a process other than this store's holds the run lock of the item.
    bool RunLockedElsewhere(int number) const;
    // The file says that another process runs the item, and that process is there.
    bool RunsElsewhere(int number) const {
        return running_elsewhere_.count(number) != 0 && RunLockedElsewhere(number);
    }
    // Takes the run locks of the items this process runs (before a write says so) or lets go of
    // those of the items it no longer runs (after a write said so).
    void TakeRunLocks();
    void ReleaseRunLocks();
    // One item's run lock: 1 held (now or before), 0 another process holds it, -1 the lock file
    // cannot be had.
    int TakeRunLock(int number);
    void ReleaseRunLock(int number);
    void MakeFolder();
    // The write after the merge; the caller holds the file's lock.
    bool WriteMerged();
    std::string RunLockPath() const { return Path(setup_.file_name) + ".runs"; }
    bool Owned(const CScheduledItem& item, const std::string& enterprise, const std::string& userid) const;
    // An item command on the file's present state. With `not_while_running` an item that runs,
    // here or in another process, is refused, and the user told why.
    template <class Change>
    bool Command(int number, const std::string& enterprise, const std::string& userid, const char* text,
                 Change change, bool not_while_running = false);
    // The lock without reading the file again (the store's own operations).
    class Guard {
      public:
        explicit Guard(LocalTransferSchedule& store) : store_(store) {
            store_.mutex_.lock();
            ++store_.lock_depth_;
        }
        ~Guard() {
            --store_.lock_depth_;
            store_.mutex_.unlock();
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

      private:
        LocalTransferSchedule& store_;
    };
    ScheduleFileOperations& Files() { return setup_.files ? *setup_.files : system_files_; }

    TransferScheduleSetup setup_;
    ScheduleFileOperations system_files_;
    std::recursive_mutex mutex_;
    int lock_depth_ = 0;  // under mutex_
    std::vector<std::shared_ptr<CScheduledItem>> items_;
    // Items handed out by FindItemByOwner, kept alive until they are given back.
    std::vector<std::shared_ptr<CScheduledItem>> pinned_;
    // Each item's record as this store last read or wrote the file, by number: an item whose record
    // still reads so has not been changed here, and a number here that no item holds any more was
    // removed here.
    std::map<int, std::string> base_;
    Stamp file_stamp_;
    // Numbers whose record in the file says that another process runs them.
    std::set<int> running_elsewhere_;
    // The run lock file and the numbers this store holds a run lock for.
    int run_lock_fd_ = -1;
    std::set<int> run_locks_;
    bool loaded_ = false;
    bool disabled_ = false;
    bool changed_ = false;
};
