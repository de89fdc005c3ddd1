#include "scheduler/transfer_schedule.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "app/string_table.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "scheduler/run_end_record.h"
#include "scheduler/schedule_checkpoint.h"
#include "scheduler/schedule_files.h"
#include "scheduler/schedule_log.h"

namespace {

// An advisory lock on a file beside the schedule file, for the life of the object.
class FileLock {
  public:
    explicit FileLock(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// A new private file holding data, synced; false (and nothing left) when it could not be written.
bool WriteNewFile(const std::string& path, const std::string& data, bool* opened) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    *opened = fd >= 0;
    if (fd < 0) return false;
    bool ok = scheduler_files::WriteAll(fd, data) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) ::unlink(path.c_str());
    return ok;
}

std::tm ToTm(const OleDate& date) {
    OleDate::Parts p;
    std::tm tm{};
    if (!date.GetParts(&p)) return tm;
    tm.tm_year = p.year - 1900;
    tm.tm_mon = p.month - 1;
    tm.tm_mday = p.day;
    tm.tm_hour = p.hour;
    tm.tm_min = p.minute;
    tm.tm_sec = p.second;
    tm.tm_wday = p.day_of_week - 1;
    tm.tm_isdst = -1;
    return tm;
}

}  // namespace

int ScheduleFileOperations::Rename(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str());
}

int ScheduleFileOperations::Link(const std::string& from, const std::string& to) {
    return ::link(from.c_str(), to.c_str());
}

LocalTransferSchedule::LocalTransferSchedule(TransferScheduleSetup setup) : setup_(std::move(setup)) {
    if (setup_.file_name.empty()) setup_.file_name = BuiltInString(IDS_SCHEDULE_FILE);
    if (setup_.new_file_name.empty()) setup_.new_file_name = BuiltInString(IDS_SCHEDULE_FILE_NEW);
    if (setup_.old_file_name.empty()) setup_.old_file_name = BuiltInString(IDS_SCHEDULE_FILE_OLD);
    if (!setup_.set_item_return_code)
        setup_.set_item_return_code = [](CScheduledItem& item, int rc) { item.RaiseReturnCode(rc); };
}

LocalTransferSchedule::~LocalTransferSchedule() {
    RemoveAll();
    if (run_lock_fd_ >= 0) ::close(run_lock_fd_);
}

void LocalTransferSchedule::Report(const std::string& text, uint32_t style, uint32_t seconds,
                                   const CScheduledItem* item) {
    engine::timed_message_box(text, style, seconds);
    if (setup_.context.log) setup_.context.log->WriteScheduleLog(text, item);
}

bool LocalTransferSchedule::Owned(const CScheduledItem& item, const std::string& enterprise,
                                  const std::string& userid) const {
    return enterprise.empty() || (item.enterprise == enterprise && item.userid == userid);
}

void LocalTransferSchedule::Lock() {
    mutex_.lock();
    // A walk, an answer or a cycle under the lock sees the file as it is now, not as this store
    // last read it: another process may have run an item or changed one meanwhile, or ended
    // without ending its run.
    if (lock_depth_++ == 0 && loaded_ && !disabled_) {
        MergeOtherProcessesChanges();
        RepairRunsOfEndedPrograms();
    }
}

void LocalTransferSchedule::Unlock() {
    --lock_depth_;
    mutex_.unlock();
}

bool LocalTransferSchedule::IsItemRunning(const CScheduledItem& item) {
    Guard guard(*this);
    return item.IsRunning() || RunsElsewhere(item.number);
}

// ---- reading ----

bool LocalTransferSchedule::ReadFile(const std::string& path, std::string* data, Stamp* stamp) {
    const int fd = scheduler_files::OpenRegularFile(path);
    if (fd < 0) {
        // A FIFO or a device where the schedule goes is never waited on, and never taken for one.
        if (errno == EINVAL) {
            Report("Error on " + path + "\nSchedule not read.");
            errno = EIO;
        }
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && scheduler_files::ReadAll(fd, data);
    ::close(fd);
    if (!ok) {
        Report("Error on " + path + "\nSchedule not read.");
        errno = EIO;
        return false;
    }
    *stamp = {st.st_dev, st.st_ino, st.st_size,
              static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    return true;
}

int LocalTransferSchedule::Parse(const std::string& data, std::vector<std::shared_ptr<CScheduledItem>>* out,
                                 const ScheduleItemContext& context) {
    platform::ArchiveReader reader(data);
    const OleDate now = SchedulerClock::Now();
    for (;;) {
        auto item = std::make_shared<CScheduledItem>(now);
        const int result = item->Serialize(reader, context);
        if (result == 8) return 0;
        if (result != 0) return 1;
        out->push_back(std::move(item));
    }
}

void LocalTransferSchedule::KeepDamagedCopy(const std::string& path, const std::string& data,
                                            std::string* copy) {
    *copy = path + ".damaged-" + SchedulerClock::Now().Format("%Y%m%d-%H%M%S");
    bool opened = false;
    ::unlink(copy->c_str());
    if (!WriteNewFile(*copy, data, &opened)) copy->clear();
}

bool LocalTransferSchedule::Load() {
    Guard guard(*this);
    if (disabled_) return false;
    std::error_code ec;
    if (!std::filesystem::is_directory(setup_.folder, ec)) return true;
    FileLock lock(Path(setup_.file_name) + ".lock");
    // A new file left by a write that did not finish is not the schedule.
    ::unlink(Path(setup_.new_file_name).c_str());

    std::string path = Path(setup_.file_name);
    std::string data;
    Stamp stamp;
    if (!ReadFile(path, &data, &stamp)) {
        if (errno != ENOENT) return false;
        const std::string old_path = Path(setup_.old_file_name);
        if (!ReadFile(old_path, &data, &stamp)) return errno == ENOENT;
        Report("The schedule file " + path + " was missing; its previous copy " + old_path + " was loaded.",
               engine::MB_ICONEXCLAMATION);
        path = old_path;
        stamp = {};
    } else {
        file_stamp_ = stamp;
    }
    std::vector<std::shared_ptr<CScheduledItem>> read;
    const int result = Parse(data, &read, setup_.context);
    // A store that already holds items (taken in by a write, or added before this load) keeps
    // them: the file's records of the same numbers are those items, not duplicates of them.
    std::set<int> held;
    for (const auto& item : items_)
        if (item->number > 0) held.insert(item->number);
    for (auto& item : read) {
        if (held.count(item->number)) continue;
        // A run that another process still has is its run, not one that was cut off: it is not
        // repaired here, and it is not this process's to run or to end. The lock of a run cut off
        // is held here until its repair is written, so that a program that finds it meanwhile
        // leaves the repair to this one.
        if (item->running && TakeRunLock(item->number) == 0) {
            item->running = 0;
            running_elsewhere_.insert(item->number);
        }
        if (item->number >= 1) base_.emplace(item->number, RecordOf(*item));
        items_.push_back(std::move(item));
    }
    if (result == 0) return true;
    std::string copy;
    KeepDamagedCopy(path, data, &copy);
    std::string text = "Scheduling Disabled due to bad schedule file.";
    if (!copy.empty()) text += "\nIts copy is kept as " + copy + ".";
    Report(text, engine::MB_ICONEXCLAMATION);
    disabled_ = true;
    return false;
}

bool LocalTransferSchedule::LoadAndRepair() {
    Guard guard(*this);
    if (loaded_) return true;
    if (disabled_) return false;
    changed_ = false;
    const bool ok = Load();
    // Even after a bad record: no item read may stay "running" without a run.
    Repair();
    if (ok) {
        loaded_ = true;
        if (changed_) WriteSchedule();
    }
    // The locks of the repaired runs, which a write that failed (or none) has not let go.
    ReleaseRunLocks();
    return ok;
}

void LocalTransferSchedule::Repair() {
    const OleDate now = SchedulerClock::Now();
    int highest = 0;
    platform::IniFile* profile = setup_.profile;
    if (profile) profile->Lock();
    if (profile) highest = profile->GetInt("Global", "scheditem", 0);
    for (auto& item : items_) {
        if (item->number > highest) highest = item->number;
        if (running_elsewhere_.count(item->number)) continue;
        const std::string box = "Schedule Item \"" + item->description + "\" was running when " +
                                setup_.product_name +
                                " last terminated.\n\nIt will resume when the scheduler restarts.";
        if (item->running) {
            if (RepairCutRun(*item, now)) engine::timed_message_box(box, engine::MB_ICONEXCLAMATION, 30);
        } else if (item->resume) {
            Report(box, engine::MB_ICONEXCLAMATION, 30, item.get());
        }
        if (item->resume && setup_.context.log)
            setup_.context.log->WriteScheduleLog("Will be resumed", item.get());
    }
    if (profile) {
        profile->WriteInt("Global", "scheditem", highest);
        profile->Unlock();
    }

    auto renumber = [&](CScheduledItem& item) {
        if (profile) item.NewNumber(*profile);
        return item.number_text;
    };
    std::map<int, CScheduledItem*> slots;
    for (auto& shared : items_) {
        CScheduledItem& item = *shared;
        std::string text;
        CScheduledItem* renumbered = &item;
        if (item.number < 1) {
            // Numbers below 1 would be refused by every later write (0) or are no number at all.
            const std::string old_text = item.number_text;
            text = "Duplicate schedule item (" + old_text + ") found.\nDuplicate assigned new item number(" +
                   renumber(item) + ").\nPlease review your scheduled items.";
        } else {
            auto [slot, inserted] = slots.emplace(item.number, &item);
            if (inserted) continue;
            CScheduledItem& holder = *slot->second;
            if (item.description != holder.description) {
                const std::string old_text = item.number_text;
                text = "Duplicate schedule item (" + old_text +
                       ") found.\nDuplicate assigned new item number(" + renumber(item) +
                       ").\nPlease review your scheduled items.";
            } else if (holder.IsHeld()) {
                const std::string first = "Duplicate schedule item (" + holder.number_text + "): \"" +
                                          holder.description + "\" found.\n";
                slot->second = &item;
                renumbered = &holder;
                text = first + "Duplicate assigned new item number(" + renumber(holder) +
                       ").\nPlease review your scheduled items.";
            } else {
                text = "Duplicate schedule item (" + item.number_text + "): \"" + item.description +
                       "\" found.\n";
                const bool was_held = item.IsHeld();
                const std::string number_text = renumber(item);
                if (was_held) {
                    text += "Duplicate assigned new item number(" + number_text + ").\n";
                } else {
                    item.Hold();
                    text += "Duplicate assigned new item number(" + number_text + ") and held.\n";
                }
                text += "Please review your scheduled items.";
            }
        }
        Report(text, engine::MB_ICONEXCLAMATION, 0, renumbered);
        changed_ = true;
    }
}

bool LocalTransferSchedule::RepairCutRun(CScheduledItem& item, const OleDate& now) {
    // Every step of the run had completed: it is not run again, and it ends as it would have.
    RunEndRecord kept;
    if (ReadRunEnd(setup_.folder, item.number, &kept) && kept.SameRun(item)) {
        kept.ApplyTo(item);
        changed_ = true;
        return false;
    }
    item.running = 0;
    item.run_request = nullptr;
    item.last_run_finished = now;
    setup_.set_item_return_code(item, 21);
    if (setup_.context.log) {
        setup_.context.log->WriteScheduleLog("WARNING: Schedule is incomplete", &item);
        setup_.context.log->WriteScheduleLog("Unknown Termination rc=" + std::to_string(item.return_code),
                                             &item);
    }
    changed_ = true;
    // The run goes on from its checkpoint, or begins anew when it had none yet.
    item.resume = 1;
    return true;
}

std::vector<int> LocalTransferSchedule::RunEndsToReport() {
    Guard guard(*this);
    std::vector<int> numbers;
    // Without the file's items there is no telling which runs have ended.
    if (!loaded_ || disabled_) return numbers;
    // A run still held is not yet ended in the file (its program lives, or its repair, which takes
    // the kept end, is to come): its end is reported once the file says it ended.
    for (const int number : RunEndNumbers(setup_.folder)) {
        const bool held = run_locks_.count(number) != 0 || running_elsewhere_.count(number) != 0 ||
                          std::any_of(items_.begin(), items_.end(), [&](const auto& item) {
                              return item->number == number && item->IsRunning();
                          });
        if (!held) numbers.push_back(number);
    }
    return numbers;
}

void LocalTransferSchedule::RepairRunsOfEndedPrograms() {
    // The run lock that the program held while it ran the item is gone with it: whoever takes it
    // first repairs the run, and the file read again under the file's lock says whether it still
    // needs that (it may have ended, or begun anew, meanwhile).
    std::set<int> taken;
    for (const int number : running_elsewhere_)
        if (!run_locks_.count(number) && !RunLockedElsewhere(number) && TakeRunLock(number) == 1)
            taken.insert(number);
    if (taken.empty()) return;
    {
        FileLock lock(Path(setup_.file_name) + ".lock");
        if (lock.Held()) {
            MergeOtherProcessesChanges(taken);
            const OleDate now = SchedulerClock::Now();
            bool repaired = false;
            for (const int number : taken) {
                if (!running_elsewhere_.erase(number)) continue;
                for (const auto& item : items_)
                    if (item->number == number && !item->IsRunning()) {
                        if (RepairCutRun(*item, now) && setup_.context.log)
                            setup_.context.log->WriteScheduleLog("Will be resumed", item.get());
                        repaired = true;
                    }
            }
            if (repaired) WriteMerged();
        }
    }
    // Held only for the repair: the run that follows takes it as any run does.
    for (const int number : taken) ReleaseRunLock(number);
}

// ---- writing ----

std::string LocalTransferSchedule::RecordOf(CScheduledItem& item) const {
    ScheduleItemContext quiet = setup_.context;
    quiet.log = nullptr;
    const uint8_t running = item.running;
    item.running = 0;
    platform::ArchiveWriter ar;
    item.Serialize(ar, quiet);
    item.running = running;
    return ar.Take();
}

int LocalTransferSchedule::WriteRecord(CScheduledItem& item, platform::ArchiveWriter& record) {
    const uint8_t running = item.running;
    if (running || run_locks_.count(item.number))
        running_elsewhere_.erase(item.number);
    else if (running_elsewhere_.count(item.number))
        item.running = 1;
    const int result = item.Serialize(record, setup_.context);
    item.running = running;
    return result;
}

namespace {

// A field is written only when the file changed it: a run's session reads its item meanwhile.
template <class T>
void Follow(T& ours, const T& base, const T& file) {
    if (ours == base && !(ours == file)) ours = file;
}

// Exactly, not within the half second by which dates compare equal: any change made here counts.
void Follow(OleDate& ours, const OleDate& base, const OleDate& file) {
    const auto same = [](const OleDate& a, const OleDate& b) {
        return a.Days() == b.Days() && a.GetStatus() == b.GetStatus();
    };
    if (same(ours, base) && !same(ours, file)) ours = file;
}

}  // namespace

std::string LocalTransferSchedule::ListsOf(const CScheduledItem& item) const {
    ScheduleItemContext quiet = setup_.context;
    quiet.log = nullptr;
    platform::ArchiveWriter ar;
    for (const auto& list : item.lists)
        if (!list->deleted) list->Serialize(ar, quiet, &item);
    return ar.Take();
}

void LocalTransferSchedule::FollowFile(CScheduledItem& item, const CScheduledItem& base,
                                       const CScheduledItem& file) const {
    Follow(item.frequency, base.frequency, file.frequency);
    Follow(item.once_date, base.once_date, file.once_date);
    Follow(item.time_of_day, base.time_of_day, file.time_of_day);
    Follow(item.minutes, base.minutes, file.minutes);
    Follow(item.weekdays, base.weekdays, file.weekdays);
    Follow(item.day_of_month, base.day_of_month, file.day_of_month);
    {
        // The schedule log names the item from a run's session without the store's lock.
        std::lock_guard<std::mutex> guard(ScheduleLogLock());
        Follow(item.description, base.description, file.description);
    }
    Follow(item.last_run_started, base.last_run_started, file.last_run_started);
    Follow(item.next_run, base.next_run, file.next_run);
    Follow(item.return_code, base.return_code, file.return_code);
    Follow(item.deleted, base.deleted, file.deleted);
    Follow(item.last_run_finished, base.last_run_finished, file.last_run_finished);
    Follow(item.held, base.held, file.held);
    Follow(item.shutdown, base.shutdown, file.shutdown);
    Follow(item.enterprise, base.enterprise, file.enterprise);
    Follow(item.userid, base.userid, file.userid);
    Follow(item.between_start, base.between_start, file.between_start);
    Follow(item.between_end, base.between_end, file.between_end);
    Follow(item.start_date, base.start_date, file.start_date);
    Follow(item.end_date, base.end_date, file.end_date);
    Follow(item.resume, base.resume, file.resume);
    Follow(item.run_pre_commands, base.run_pre_commands, file.run_pre_commands);
    Follow(item.run_post_commands, base.run_post_commands, file.run_post_commands);
    Follow(item.pre_commands, base.pre_commands, file.pre_commands);
    Follow(item.post_commands, base.post_commands, file.post_commands);
    Follow(item.command_priority, base.command_priority, file.command_priority);
    Follow(item.mail_option, base.mail_option, file.mail_option);
    Follow(item.recipients, base.recipients, file.recipients);
    Follow(item.retry_limit, base.retry_limit, file.retry_limit);
    Follow(item.cancel, base.cancel, file.cancel);
    Follow(item.complete, base.complete, file.complete);
    Follow(item.session_ids, base.session_ids, file.session_ids);
    if (item.IsRunning() || ListsOf(item) != ListsOf(base)) return;
    item.lists.clear();
    for (const auto& list : file.lists) {
        auto copy = std::make_unique<CScheduledItemFileList>();
        copy->CopyFrom(*list);
        item.lists.push_back(std::move(copy));
    }
}

bool LocalTransferSchedule::RunLockedElsewhere(int number) const {
    if (number < 1 || run_locks_.count(number)) return false;
    return scheduler_files::ByteLockedElsewhere(RunLockPath(), number);
}

int LocalTransferSchedule::TakeRunLock(int number) {
    if (number < 1 || run_locks_.count(number)) return 1;
    if (run_lock_fd_ < 0) {
        run_lock_fd_ = scheduler_files::OpenRegularFileForWriting(RunLockPath());
        if (run_lock_fd_ < 0) return -1;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = number;
    lock.l_len = 1;
    if (::fcntl(run_lock_fd_, F_OFD_SETLK, &lock) == 0) {
        run_locks_.insert(number);
        return 1;
    }
    return errno == EAGAIN || errno == EACCES ? 0 : -1;
}

void LocalTransferSchedule::ReleaseRunLock(int number) {
    if (!run_locks_.erase(number)) return;
    struct flock lock {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = number;
    lock.l_len = 1;
    ::fcntl(run_lock_fd_, F_OFD_SETLK, &lock);
    if (run_locks_.empty() && run_lock_fd_ >= 0) {
        ::close(run_lock_fd_);
        run_lock_fd_ = -1;
    }
}

void LocalTransferSchedule::TakeRunLocks() {
    for (const auto& item : items_)
        if (item->running && TakeRunLock(item->number) < 0) return;
}

void LocalTransferSchedule::ReleaseRunLocks() {
    std::set<int> running;
    for (const auto& item : items_)
        if (item->running) running.insert(item->number);
    const std::set<int> held = run_locks_;
    for (const int number : held)
        if (!running.count(number)) ReleaseRunLock(number);
}

void LocalTransferSchedule::MergeOtherProcessesChanges(const std::set<int>& looked_at) {
    const std::string path = Path(setup_.file_name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    const Stamp now{st.st_dev, st.st_ino, st.st_size,
                    static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    if (now == file_stamp_) return;
    std::string data;
    Stamp stamp;
    if (!ReadFile(path, &data, &stamp)) return;
    std::vector<std::shared_ptr<CScheduledItem>> read;
    ScheduleItemContext quiet = setup_.context;
    quiet.log = nullptr;
    // Items read before a damaged record still count; the damage is not this write's to report,
    // and the items after it are not taken as removed.
    const bool whole = Parse(data, &read, quiet) == 0;
    std::map<int, CScheduledItem*> theirs;
    for (const auto& item : read)
        if (item->number >= 1) theirs.emplace(item->number, item.get());

    // Field by field: what was changed here since the last read or write stays, every other field
    // follows the file (the other process changed it, or it runs the item and wrote its run). An
    // item that the other removed goes unless it was changed or runs here. Whether the other
    // process runs an item is the file's to say, whatever was changed here, but for an item whose
    // run lock this store holds: that run is this process's own. What is taken counts as read at
    // once: should this write fail, the next one must not take it for a change made here.
    std::map<int, CScheduledItem*> ours;
    for (auto it = items_.begin(); it != items_.end();) {
        CScheduledItem& item = **it;
        const auto base = base_.find(item.number);
        const auto file = theirs.find(item.number);
        // Another process writes back the flag of a run it saw here, also after that run ended in
        // memory (while it mails its result): the save that ends the run writes it ended.
        const bool own_run = run_locks_.count(item.number) != 0 && !looked_at.count(item.number);
        if (item.IsRunning() || own_run || file == theirs.end() || !file->second->running)
            running_elsewhere_.erase(item.number);
        else
            running_elsewhere_.insert(item.number);
        if (item.number < 1 || base == base_.end()) {
            ours.emplace(item.number, &item);
            ++it;
            continue;
        }
        if (file == theirs.end()) {
            if (whole && !item.IsRunning() && RecordOf(item) == base->second) {
                base_.erase(base);
                it = items_.erase(it);
            } else {
                ours.emplace(item.number, &item);
                ++it;
            }
            continue;
        }
        std::string record = RecordOf(*file->second);
        if (record != base->second) {
            std::vector<std::shared_ptr<CScheduledItem>> last_read;
            if (Parse(base->second, &last_read, quiet) == 0 && last_read.size() == 1)
                FollowFile(item, *last_read.front(), *file->second);
            base->second = std::move(record);
        }
        ours.emplace(item.number, &item);
        ++it;
    }

    // The other process's new items. A number this store knew is followed above or was removed
    // here; a number that one of this store's new items drew as well is given the new one a
    // duplicate gets when the schedule is read.
    for (auto& item : read) {
        const auto first = theirs.find(item->number);
        if (first == theirs.end() || first->second != item.get() || base_.count(item->number)) continue;
        bool renumbered = false;
        if (ours.count(item->number)) {
            if (!setup_.profile) continue;
            const std::string old_text = item->number_text;
            item->NewNumber(*setup_.profile);
            renumbered = true;
            Report("Duplicate schedule item (" + old_text + ") found.\nDuplicate assigned new item number(" +
                       item->number_text + ").\nPlease review your scheduled items.",
                   engine::MB_ICONEXCLAMATION, 0, item.get());
        }
        // The other process's run of it is not a run of this one.
        if (item->running) {
            item->running = 0;
            if (!renumbered) running_elsewhere_.insert(item->number);
        }
        // A renumbered duplicate is this store's new item; any other is read as the file has it.
        if (!renumbered) base_[item->number] = RecordOf(*item);
        ours.emplace(item->number, item.get());
        items_.push_back(std::move(item));
    }
    file_stamp_ = stamp;
}

void LocalTransferSchedule::MakeFolder() {
    std::error_code ec;
    if (!std::filesystem::is_directory(setup_.folder, ec)) {
        std::filesystem::create_directories(setup_.folder, ec);
        ::chmod(setup_.folder.c_str(), 0700);
    }
}

bool LocalTransferSchedule::WriteSchedule() {
    Guard guard(*this);
    if (disabled_) return false;
    MakeFolder();
    FileLock lock(Path(setup_.file_name) + ".lock");
    if (!lock.Held()) {
        Report("Open failed for " + Path(setup_.new_file_name) + "\nSchedule not updated.");
        return false;
    }
    MergeOtherProcessesChanges();
    return WriteMerged();
}

bool LocalTransferSchedule::BeginItemRun(CScheduledItem& item,
                                         const std::function<bool(CScheduledItem&)>& begin) {
    Guard guard(*this);
    // A disabled store writes nothing: the run goes on as it always could.
    if (disabled_) return begin(item);
    // Held before the file is read: another program's edit of the item checked from now on is
    // refused, and one made before is in the file read here, which the run starts from.
    const bool held_before = run_locks_.count(item.number) != 0;
    if (TakeRunLock(item.number) == 0) return false;
    MakeFolder();
    FileLock lock(Path(setup_.file_name) + ".lock");
    bool begun = false;
    if (lock.Held()) {
        MergeOtherProcessesChanges();
        const bool kept =
            std::any_of(items_.begin(), items_.end(),
                        [&](const std::shared_ptr<CScheduledItem>& i) { return i.get() == &item; });
        begun = kept && begin(item);
        if (begun) WriteMerged();
    } else {
        Report("Open failed for " + Path(setup_.new_file_name) + "\nSchedule not updated.");
        begun = begin(item);
    }
    // A lock held before stays until a write no longer says that the item runs here.
    if (!begun && !held_before) ReleaseRunLock(item.number);
    return begun;
}

bool LocalTransferSchedule::WriteMerged() {
    const std::string path = Path(setup_.file_name);
    const std::string new_path = Path(setup_.new_file_name);
    const std::string old_path = Path(setup_.old_file_name);
    // Held before the file says that this process runs the items.
    TakeRunLocks();

    // The records one by one: once written they are what the next write compares the items with.
    std::string data;
    std::map<int, std::string> written;
    for (const auto& item : items_) {
        platform::ArchiveWriter record;
        if (WriteRecord(*item, record) != 0) {
            Report("Error on " + new_path + "\nSchedule not updated.");
            return false;
        }
        data += record.Data();
        if (item->number < 1) continue;
        const bool flagged = item->running || running_elsewhere_.count(item->number);
        written.emplace(item->number, flagged ? RecordOf(*item) : record.Take());
    }
    ::unlink(new_path.c_str());
    bool opened = false;
    if (!WriteNewFile(new_path, data, &opened)) {
        Report((opened ? "Error on " : "Open failed for ") + new_path + "\nSchedule not updated.");
        return false;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        // The previous schedule stays whole under its own name until the new one has replaced it.
        ::unlink(old_path.c_str());
        bool kept = Files().Link(path, old_path) == 0;
        if (!kept) {
            std::string data;
            Stamp stamp;
            kept = ReadFile(path, &data, &stamp) && WriteNewFile(old_path, data, &opened);
        }
        if (!kept) {
            ::unlink(new_path.c_str());
            Report("Error renaming " + path + " to " + old_path + "\nSchedule not updated.");
            return false;
        }
    }
    if (Files().Rename(new_path, path) != 0) {
        ::unlink(new_path.c_str());
        Report("Error renaming " + new_path + " to " + path + " \nSchedule not updated.");
        return false;
    }
    SyncFolder(setup_.folder);
    base_ = std::move(written);
    // Let go only once the file no longer says that this process runs them.
    ReleaseRunLocks();
    if (::stat(path.c_str(), &st) == 0)
        file_stamp_ = {st.st_dev, st.st_ino, st.st_size,
                       static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    return true;
}

bool LocalTransferSchedule::Save() {
    Guard guard(*this);
    return WriteSchedule();
}

// ---- the items ----

std::shared_ptr<CScheduledItem> LocalTransferSchedule::GetNextItem(int& cursor) {
    ++cursor;
    if (cursor < 0 || static_cast<size_t>(cursor) >= items_.size()) return nullptr;
    return items_[static_cast<size_t>(cursor)];
}

std::shared_ptr<CScheduledItem> LocalTransferSchedule::FindItem(int number, const std::string& enterprise,
                                                                const std::string& userid) {
    Guard guard(*this);
    for (const auto& item : items_)
        if (!item->deleted && item->number == number && Owned(*item, enterprise, userid)) return item;
    return nullptr;
}

CScheduledItem* LocalTransferSchedule::FindItemByOwner(const std::string& enterprise,
                                                       const std::string& userid) {
    Guard guard(*this);
    for (const auto& item : items_) {
        if (!item->deleted && item->enterprise == enterprise && item->userid == userid) {
            pinned_.push_back(item);
            return item.get();
        }
    }
    return nullptr;
}

bool LocalTransferSchedule::ReleaseFoundItem(CScheduledItem* item) {
    Guard guard(*this);
    for (auto it = pinned_.begin(); it != pinned_.end(); ++it) {
        if (it->get() == item) {
            pinned_.erase(it);
            break;
        }
    }
    return true;
}

bool LocalTransferSchedule::AddItem(std::shared_ptr<CScheduledItem> item, const std::string&,
                                    const std::string&) {
    if (!item) return false;
    {
        Guard guard(*this);
        // A disabled store writes nothing again: an item added to it would be gone at the next start.
        if (disabled_ || items_.size() >= kMaxItems) return false;
        // A copy of a running item enters as a new item that has not run.
        item->ClearRunState();
        AssignItemNumber(*item);
        items_.push_back(item);
    }
    Save();
    if (setup_.context.log) {
        setup_.context.log->WriteScheduleLog("Added Item " + item->number_text, nullptr);
        setup_.context.log->WriteScheduleLog(item->next_run == OleDate::Complete()
                                                 ? std::string("Complete")
                                                 : "Next run " + item->next_run.Format(kNextRunFormat),
                                             item.get());
    }
    return true;
}

bool LocalTransferSchedule::ChangeItem(int number, CScheduledItem* changed, bool add_lists,
                                       const std::string& enterprise, const std::string& userid,
                                       const CScheduledItem* began) {
    Guard guard(*this);
    if (!changed) {
        Save();
        return true;
    }
    // The file's lock is held from the read to the write: a run that another program begins in
    // between would start from the lists as they were and undo the edit, and an item it deletes
    // would come back.
    std::optional<FileLock> file_lock;
    if (!disabled_) {
        MakeFolder();
        file_lock.emplace(Path(setup_.file_name) + ".lock");
        if (!file_lock->Held()) {
            Report("Open failed for " + Path(setup_.new_file_name) + "\nSchedule not updated.");
            return false;
        }
        // The edit goes onto the item as the file holds it now, also under a lock taken before
        // another program ran, changed or deleted it: a deleted item is not brought back.
        MergeOtherProcessesChanges();
    }
    {
        std::shared_ptr<CScheduledItem> item = FindItem(number, enterprise, userid);
        // A running item's run state belongs to its run, here or in another process: it is
        // changed after the run.
        if (!item || item->IsRunning() || RunLockedElsewhere(number)) return false;
        const bool rescheduled = !changed->SameSchedule(began ? *began : *item);
        // A Once item that had run when its dialog opened is armed again by OK; one that ran only
        // while the dialog was open is not.
        const bool rearmed = began && changed->frequency == kOnce &&
                             changed->last_run_started == OleDate::Never() &&
                             began->last_run_started != OleDate::Never();
        item->AssignFrom(*changed, add_lists, began);
        if (rearmed) item->last_run_started = OleDate::Never();
        if (rescheduled || rearmed) {
            ScheduleItemContext quiet = setup_.context;
            quiet.log = nullptr;
            item->ScheduleNextRun(quiet);
        }
    }
    if (!disabled_) WriteMerged();
    return true;
}

bool LocalTransferSchedule::DeleteItem(CScheduledItem* copy, int number, const std::string& enterprise,
                                       const std::string& userid) {
    std::shared_ptr<CScheduledItem> item;
    {
        Guard guard(*this);
        item = FindItem(number, enterprise, userid);
        if (!item) return false;
        item->deleted = 1;
        if (copy) copy->deleted = 1;
    }
    if (setup_.context.log) setup_.context.log->WriteScheduleLog("Deleted", copy ? copy : item.get());
    return true;
}

bool LocalTransferSchedule::RemoveAt(int index) {
    Guard guard(*this);
    if (index < 0 || static_cast<size_t>(index) >= items_.size()) return false;
    // Whoever still holds the item keeps it; the store lets go of it. Its checkpoint goes: a new
    // item given the same number must not resume from it.
    RemoveCheckpoint(setup_.folder, items_[static_cast<size_t>(index)]->number);
    items_.erase(items_.begin() + index);
    return true;
}

void LocalTransferSchedule::RemoveAll() {
    Guard guard(*this);
    items_.clear();
}

void LocalTransferSchedule::GetDescriptions(std::vector<std::string>* texts, const std::string& enterprise,
                                            const std::string& userid) {
    Guard guard(*this);
    texts->clear();
    for (const auto& item : items_)
        if (!item->deleted && Owned(*item, enterprise, userid))
            texts->push_back(item->number_text + ":" + item->description);
}

std::tm LocalTransferSchedule::GetNextRunTime() {
    Guard guard(*this);
    OleDate earliest = OleDate::Complete();
    for (const auto& item : items_)
        if (!item->held && !item->deleted && item->next_run < earliest) earliest = item->next_run;
    return ToTm(earliest);
}

template <class Change>
bool LocalTransferSchedule::Command(int number, const std::string& enterprise, const std::string& userid,
                                    const char* text, Change change, bool not_while_running) {
    std::shared_ptr<CScheduledItem> item;
    bool refused = false;
    Lock();
    item = FindItem(number, enterprise, userid);
    if (item && not_while_running && IsItemRunning(*item)) refused = true;
    const bool done = item && !refused && change(*item);
    Unlock();
    // Told once the lock is left: a box must not keep the scheduler waiting on it.
    if (refused) Report(kItemRunningText, engine::MB_ICONEXCLAMATION, 0, item.get());
    if (!done) return false;
    if (setup_.context.log) setup_.context.log->WriteScheduleLog(text, item.get());
    return true;
}

bool LocalTransferSchedule::HoldItem(int number, const std::string& enterprise, const std::string& userid) {
    return Command(number, enterprise, userid, "Held", [](CScheduledItem& i) {
        i.Hold();
        return true;
    });
}

bool LocalTransferSchedule::ReleaseItem(int number, const std::string& enterprise,
                                        const std::string& userid) {
    return Command(number, enterprise, userid, "Released", [](CScheduledItem& i) {
        i.Release();
        return true;
    });
}

bool LocalTransferSchedule::CancelItem(int number, const std::string& enterprise, const std::string& userid) {
    return Command(number, enterprise, userid, "Cancelling at user request", [this](CScheduledItem& i) {
        // A run in another process is cancelled through the file: that process's store takes the
        // flag when it reads the file again, and its run then ends as a cancel there would end it.
        if (!i.IsRunning() && RunsElsewhere(i.number))
            i.cancel = 1;
        else
            i.RequestCancel();
        return true;
    });
}

// Run now, resume and reset change what a run writes when it ends: while the item runs, here or in
// another process, its run would undo them, so they are refused then.
bool LocalTransferSchedule::RunItemNow(int number, const std::string& enterprise, const std::string& userid) {
    return Command(
        number, enterprise, userid, "Run now",
        [](CScheduledItem& i) {
            i.RunNow();
            return true;
        },
        true);
}

bool LocalTransferSchedule::ResumeItem(int number, const std::string& enterprise, const std::string& userid) {
    return Command(
        number, enterprise, userid, "Resume now",
        [](CScheduledItem& i) {
            if (!i.IsResumable()) return false;
            i.ResumeNow();
            return true;
        },
        true);
}

bool LocalTransferSchedule::ResetItem(int number, const std::string& enterprise, const std::string& userid) {
    return Command(
        number, enterprise, userid, "Reset",
        [](CScheduledItem& i) {
            i.ResetRunState();
            return true;
        },
        true);
}

bool LocalTransferSchedule::RenameEnterprise(const std::string& kind, const std::string& old_value,
                                             const std::string& new_value, const std::string& enterprise,
                                             bool apply) {
    Guard guard(*this);
    bool matched = false;
    for (const auto& item : items_)
        if (!item->deleted && item->enterprise == enterprise &&
            item->Rename(kind, old_value, new_value, apply))
            matched = true;
    return matched;
}

void LocalTransferSchedule::AssignItemNumber(CScheduledItem& item) {
    if (setup_.profile) item.AssignNumber(*setup_.profile);
}
