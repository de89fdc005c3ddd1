#pragma once
// The schedule dialog's values as one plain record: what it loads from a schedule item and its
// first file list, what it writes back, and which controls are enabled for which values. The
// widgets only move these values to and from their controls.
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "platform/archive_stream.h"

class CCabinet;
class CScheduledItem;
class CScheduledItemFileList;

using ScheduleCabinetLookup = std::function<const CCabinet*(const std::string& name)>;

struct ScheduleForm {
    int frequency = 0;               // 0 Once, 1 Hourly, 2 Daily, 3 Weekly, 4 Monthly, 5 Every n minutes
    std::array<bool, 7> weekdays{};  // Sunday .. Saturday
    int day_of_month = 1;
    int minutes_past_hour = 0;
    int every_minutes = 0;
    int passphrase_choice = 0;  // 0 the one active at run time, 1 the one active now
    bool shutdown = false;
    bool replace = false;
    bool replace_older = false;  // no control: kept from the first list and written back with it
    bool only_changed = false;
    bool keep_versions = false;
    std::string versions_unit = "Years";
    std::string versions_period = "7";
    std::string number_of_versions = "0";
    std::string description;
    bool run_post = false;
    bool run_pre = false;
    int mail_option = 0;  // 0 Never, 1 On Failure, 2 Always
    platform::SystemTime once_date, once_time;
    platform::SystemTime daily_time, weekly_time, monthly_time;
    platform::SystemTime hourly_start, hourly_end;
    platform::SystemTime every_start, every_end;
    platform::SystemTime start_date;
    platform::SystemTime end_date{9999, 12, 0, 31, 0, 0, 0, 0};
    std::string recipients;
    bool unlimited_retries = false;
    bool single_retrieval = false;

    // Set by LoadFileListOptions: the pass-phrase group applies (the list's cabinet encrypts or is
    // not known), and the only-changed box applies (the cabinet has no local storage).
    bool passphrase_enabled = true;
    bool only_changed_enabled = true;

    // The pickers that are not loaded keep what they show: the caller sets them to "now" first;
    // the Hourly and Every n minutes windows are now's whole day, 00:00:00 to 23:59:59.
    void SetAllTimes(const platform::SystemTime& now);
    // The frequency's values, the description, shutdown, command flags, mail, dates, retries. A
    // frequency outside 0..5 is shown as Once.
    void LoadFromItem(const CScheduledItem& item);
    // The options of the item's first list not deleted (none: nothing changes).
    void LoadFileListOptions(const CScheduledItem& item, const ScheduleCabinetLookup& cabinets);
    // The options written to the first list not deleted (replace mode, only changed, versions) and
    // single retrieval to every list not deleted.
    void StoreFileListOptions(CScheduledItem& item) const;
    int ReplaceMode() const { return replace ? (replace_older ? 2 : 1) : 0; }
};

// The first list of an item that is not deleted, or nullptr.
CScheduledItemFileList* FirstActiveList(const CScheduledItem& item);

// The enabling tables of the dialog.
enum class ScheduleControl {
    kOnceDate,
    kOnceTime,
    kMinutesPast,
    kHourlyStart,
    kHourlyEnd,
    kDailyTime,
    kWeeklyTime,
    kWeekdays,
    kDayOfMonth,
    kMonthlyTime,
    kEveryMinutes,
    kEveryStart,
    kEveryEnd,
};
// Whether a frequency control is enabled while the frequency is chosen.
bool FrequencyControlEnabled(int frequency, ScheduleControl control);

struct VersionControlsState {
    bool version_fields = false;  // number of versions, retention period and unit
    bool replace = true;
    bool keep_versions = true;
};
VersionControlsState VersionControls(bool replace, bool keep_versions);

// The description list's entries: entry 0 the prompt (data 0), then "n:desc" lines of the store
// as (n, text after the first colon); lines without a colon are skipped.
struct DescriptionEntry {
    std::string text;
    int number = 0;
};
inline constexpr const char* kNewDescriptionPrompt = "Enter a new description";
inline constexpr const char* kAddToPreviousPrompt =
    " -or- Select a previous schedule to add this transfer to";
std::vector<DescriptionEntry> BuildDescriptionEntries(bool allow_add_to_previous,
                                                      const std::vector<std::string>& store_lines);

// The time pickers' display format from the locale's short time format: seconds cut (the first
// ":ss", else the first ":s"), and " AP" appended when it has no 24-hour or AM/PM part.
std::string PickerTimeFormat(const std::string& locale_format);

// The stored form of a command text separates the commands with CR LF; the edit shows LF.
std::string CommandTextForEdit(const std::string& stored);
std::string CommandTextForStore(const std::string& edited);
