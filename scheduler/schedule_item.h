#pragma once
// One scheduled transfer: when it runs, its owner, its options, the state of its last run, its
// commands and mail, and the chain of file lists it transfers. Its archive record is the unit of
// the schedule file and, alone in a file, the work file.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/archive_stream.h"
#include "platform/ini_file.h"
#include "scheduler/ole_date.h"
#include "scheduler/schedule_file_list.h"
#include "scheduler/schedule_log_sink.h"

namespace engine {
struct TransferRequest;
}

// The values an archiving or retrieving dialog gives a new schedule, by name.
struct ScheduleDialogValues {
    std::vector<ScheduleListRow> rows;  // the dialog's file list
    std::string local_folder;
    bool archiving_list = false;
    bool archive_mode = false;
    int replace = 0;
    bool image_mode = true;
    std::string modified_timestamp;
    int expiry_chosen = 0;
    std::string retention_value;
    std::string cabinet;
    std::string class_name;
    std::string pass_phrase;
    bool include_sub_folders = false;
    std::string folder;
    std::string file_mask;
    bool compress = false;
    std::string retention_unit;
    bool only_changed = false;
    std::string enterprise;
    std::string userid;
    bool keep_versions = false;
    bool permissions = false;
    bool entries_mode = false;
    int direction = 0;
    int sub_folder_depth = 0;
    int modified_time_choice = 0;
    int creation_time_choice = 0;
    std::string store_as;
    bool store_as_flag = false;
    bool keep_path = true;
    bool as_local_file = false;
    bool single_retrieval = false;
    int only_changed_rule = 0;
    int days = 0;
};

// Frequencies.
enum ScheduleFrequency : int32_t {
    kOnce = 0,
    kHourly = 1,
    kDaily = 2,
    kWeekly = 3,
    kMonthly = 4,
    kEveryMinutes = 5,
};

class CScheduledItem {
  public:
    static constexpr int kSchema = 24;

    // The defaults, with today's local date and now's time of day from the scheduler's clock.
    CScheduledItem() : CScheduledItem(SchedulerClock::Now()) {}
    // The same for a given now: a reader making many items asks the clock once.
    explicit CScheduledItem(const OleDate& now);
    virtual ~CScheduledItem() = default;
    CScheduledItem(const CScheduledItem&) = delete;
    CScheduledItem& operator=(const CScheduledItem&) = delete;

    // A new item with one file list made of a dialog's values (Once, owner from the values).
    void SetFromDialog(const ScheduleDialogValues& values);
    // The schedule list's Copy: everything but the number, its text, the session ids and the run
    // request; every file list copied.
    void Copy(const CScheduledItem& other);
    // The dialogs' working copy: Copy, and the number, its text and the session ids too.
    std::unique_ptr<CScheduledItem> Clone() const;
    // Takes over what the schedule dialog edits from another item: its schedule, description,
    // commands, mail and retries; its lists replace this item's (add_lists clear) or its first list
    // goes in front of them (add_lists set). With `began` (the item as the edit began) only what
    // the edit changed since is taken, so that what another program changed meanwhile stays. The
    // run's history (times, next run, return code, flags) is never taken.
    void AssignFrom(CScheduledItem& other, bool add_lists, const CScheduledItem* began = nullptr);
    // The same frequency, times, days, window and date range: the same next run for the same run.
    bool SameSchedule(const CScheduledItem& other) const;
    // Another copy's run history: its times, next run, return code, run flags and counts.
    void TakeRunHistory(const CScheduledItem& other);

    // Numbering from the profile counter "scheditem" of "Global", one batch so that two processes
    // never draw the same number. False when the profile could not be written.
    bool AssignNumber(platform::IniFile& profile);
    bool NewNumber(platform::IniFile& profile) { return AssignNumber(profile); }
    void SetNumber(int value);

    // Timing.
    bool IsDue(const ScheduleItemContext& context);
    // ran_from (the start of the run that just ended) is the earliest time counted from, so that a
    // clock put back during the run does not make it due again.
    void ScheduleNextRun(const ScheduleItemContext& context, const OleDate* ran_from = nullptr);

    // Run state.
    bool IsHeld() const { return held != 0; }
    void Hold() { held = 1; }
    void Release() { held = 0; }
    bool IsRunning() const { return running != 0; }
    void RequestCancel() {
        if (running) cancel = 1;
    }
    bool IsResumable() const { return cancel || !complete; }
    int GetReturnCode() const { return return_code; }
    void ClearReturnCode() { return_code = 0; }
    bool RaiseReturnCode(int rc);
    void ResetRunState();
    void RunNow();
    void ResumeNow() {
        resume = 1;
        RunNow();
    }
    void SetShutdown(bool flag) { shutdown = flag; }
    // Clears everything of a run: a copy of a running item enters the store as a new one.
    void ClearRunState();

    bool Rename(const std::string& kind, const std::string& old_name, const std::string& new_name,
                bool apply);
    void AddSessionIds(const std::string& a, const std::string& b);
    void RemoveSessionIds(const std::string& a, const std::string& b);

    // The file lists not deleted.
    int CountLists() const;

    // 0 done; 1 a bad record (reported); 8 the data ended before the record.
    int Serialize(platform::ArchiveWriter& ar, const ScheduleItemContext& context) const;
    int Serialize(platform::ArchiveReader& ar, const ScheduleItemContext& context);
    bool StoreToFile(const std::string& path, const ScheduleItemContext& context) const;
    bool LoadFromFile(const std::string& path, const ScheduleItemContext& context);
    // The same on a descriptor the caller opened (and closes); the path names it in messages.
    bool LoadFromFile(int fd, const std::string& path, const ScheduleItemContext& context);

    // Stored fields.
    int schema = kSchema;
    int number = -1;
    std::string number_text = "Unassigned";
    int32_t frequency = kOnce;
    platform::SystemTime once_date;
    platform::SystemTime time_of_day;
    int32_t minutes = 0;
    int32_t weekdays = 0;
    std::string day_of_month = "1";
    std::string description;
    OleDate last_run_started = OleDate::Never();
    OleDate next_run;
    int32_t return_code = 0;
    std::vector<std::unique_ptr<CScheduledItemFileList>> lists;
    uint8_t deleted = 0;
    OleDate last_run_finished = OleDate::Never();
    uint8_t held = 0;
    uint8_t shutdown = 0;
    std::string enterprise;
    std::string userid;
    platform::SystemTime between_start;
    platform::SystemTime between_end;
    platform::SystemTime start_date;
    platform::SystemTime end_date{9999, 12, 0, 31, 0, 0, 0, 0};
    uint8_t running = 0;
    uint8_t resume = 0;
    uint8_t run_pre_commands = 0;
    uint8_t run_post_commands = 0;
    std::string pre_commands;
    std::string post_commands;
    int32_t command_priority = 0;
    int32_t mail_option = 0;
    std::string recipients;
    int32_t retry_limit = 2;
    uint8_t cancel = 0;
    uint8_t complete = 1;
    std::string session_ids;

    // Run state, in memory only.
    int retries_done = 0;
    int retried_file = -1;
    uint8_t rescheduled = 0;
    int files_transferred = 0;
    engine::TransferRequest* run_request = nullptr;

  private:
    int LoadRecord(platform::ArchiveReader& ar, const ScheduleItemContext& context);
    void LoadOldLayout(platform::ArchiveReader& ar);
    OleDate ReadDate(platform::ArchiveReader& ar, bool next_run_value) const;
    void CopySchedulePart(const CScheduledItem& other);
};

class CTransferSchedule;

// The item as its owner is to see it in a list: a run of it in another program that keeps the same
// schedule file shows as a run too. `copy` keeps the copy made for that. The store's lock is held.
const CScheduledItem& ItemAsShown(CTransferSchedule& store, const CScheduledItem& item,
                                  std::unique_ptr<CScheduledItem>* copy);
