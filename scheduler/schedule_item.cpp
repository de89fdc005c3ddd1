/*
 * Models one scheduled transfer and its archive record. An item is built from the clock or from a
 * dialog's values, then copied, cloned or merged with an edit. Copy, Clone and AssignFrom each
 * carry a different set of fields, and AssignFrom never touches the run's history. The writer and
 * the reader must keep one field order. Records up to schema 14 go through one old layout that
 * yields a single file list; later schemas append fields in record order. A work file holds one
 * record alone, written with owner-only permissions and read back whole.
 */
#include "scheduler/schedule_item.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "app/scheduler_services.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "scheduler/schedule_files.h"
#include "scheduler/schedule_log.h"

namespace {

// Keeps only the date of `day` and sets the clock fields, so the constructor can build a whole-day
// window. For example, today at 14:30 gives 00:00:00 and 23:59:59 of today.
platform::SystemTime DayAt(const OleDate& day, int hour, int minute, int second) {
    platform::SystemTime t = day.DateOnly().ToSystemTime();
    t.hour = static_cast<uint16_t>(hour);
    t.minute = static_cast<uint16_t>(minute);
    t.second = static_cast<uint16_t>(second);
    return t;
}

// The framework's old time value: seconds since 1970 UTC, or a marker and 64 bits of them.
constexpr uint32_t kOldTime64Marker = 0x8000000Au;

}  // namespace

// once_date and time_of_day both start at the given now, so a new Once item is due at the moment
// it was made until the user picks a time.
CScheduledItem::CScheduledItem(const OleDate& now) {
    once_date = now.ToSystemTime();
    time_of_day = once_date;
    // The window and range start from today's local date.
    between_start = DayAt(now, 0, 0, 0);
    between_end = DayAt(now, 23, 59, 59);
    start_date = between_start;
}

// Copying a freshly built item resets every field Copy carries to its default. The lines after it
// clear the number, its text and the session ids, which Copy leaves alone.
void CScheduledItem::SetFromDialog(const ScheduleDialogValues& v) {
    CScheduledItem fresh;
    Copy(fresh);
    number = -1;
    number_text = "Unassigned";
    session_ids.clear();
    enterprise = v.enterprise;
    userid = v.userid;
    auto list = std::make_unique<CScheduledItemFileList>();
    list->AddEntry(v.rows, v.entries_mode);
    list->local_folder = v.local_folder;
    list->archiving_list = v.archiving_list;
    list->archive = v.archive_mode;
    list->SetReplaceMode(v.replace);
    list->text_mode = !v.image_mode;
    list->modified_timestamp = v.modified_timestamp;
    // The old layout's loader uses the same mapping: the first expiry choice (0) gives retention
    // mode 1, and any other choice gives 0.
    list->retention_mode = v.expiry_chosen == 0 ? 1 : 0;
    list->retention_value = v.retention_value;
    list->cabinet = v.cabinet;
    list->class_name = v.class_name;
    list->saved_pass_phrase = v.pass_phrase;
    list->include_sub_folders = v.include_sub_folders;
    list->folder = v.folder;
    list->file_mask = v.file_mask;
    list->compress = v.compress;
    list->retention_unit = v.retention_unit;
    list->only_changed = v.only_changed;
    list->keep_versions = v.keep_versions;
    list->permissions = v.permissions;
    list->direction = v.direction;
    list->sub_folder_depth = v.sub_folder_depth;
    list->modified_time_choice = v.modified_time_choice;
    list->creation_time_choice = v.creation_time_choice;
    list->store_as = v.store_as;
    list->store_as_flag = v.store_as_flag;
    list->keep_path = v.keep_path;
    list->as_local_file = v.as_local_file;
    list->single_retrieval = v.single_retrieval;
    list->only_changed_rule = v.only_changed_rule;
    list->days = v.days;
    // Any lists the item had are dropped, so the item ends with exactly the one list just built.
    lists.clear();
    lists.push_back(std::move(list));
}

// The owner, description and timing fields, shared by Copy. The run state and the lists are left
// to the caller.
void CScheduledItem::CopySchedulePart(const CScheduledItem& o) {
    enterprise = o.enterprise;
    userid = o.userid;
    description = o.description;
    frequency = o.frequency;
    once_date = o.once_date;
    time_of_day = o.time_of_day;
    minutes = o.minutes;
    weekdays = o.weekdays;
    between_start = o.between_start;
    between_end = o.between_end;
    start_date = o.start_date;
    end_date = o.end_date;
    day_of_month = o.day_of_month;
}

void CScheduledItem::Copy(const CScheduledItem& o) {
    // The self check matters because lists.clear() below would destroy the source's lists before
    // they were copied.
    if (&o == this) return;
    CopySchedulePart(o);
    next_run = o.next_run;
    last_run_finished = o.last_run_finished;
    last_run_started = o.last_run_started;
    return_code = o.return_code;
    resume = o.resume;
    retries_done = o.retries_done;
    retry_limit = o.retry_limit;
    retried_file = o.retried_file;
    rescheduled = o.rescheduled;
    running = o.running;
    cancel = o.cancel;
    complete = o.complete;
    deleted = o.deleted;
    shutdown = o.shutdown;
    held = o.held;
    files_transferred = o.files_transferred;
    schema = o.schema;
    run_pre_commands = o.run_pre_commands;
    run_post_commands = o.run_post_commands;
    pre_commands = o.pre_commands;
    post_commands = o.post_commands;
    command_priority = o.command_priority;
    mail_option = o.mail_option;
    recipients = o.recipients;
    lists.clear();
    // Each list is rebuilt with CopyFrom, so the two items never share a list object.
    for (const auto& list : o.lists) {
        auto copy = std::make_unique<CScheduledItemFileList>();
        copy->CopyFrom(*list);
        lists.push_back(std::move(copy));
    }
}

std::unique_ptr<CScheduledItem> CScheduledItem::Clone() const {
    auto copy = std::make_unique<CScheduledItem>();
    copy->Copy(*this);
    copy->number = number;
    copy->number_text = number_text;
    copy->session_ids = session_ids;
    return copy;
}

namespace {

// Times as the dialogs show and give them back: the day of the week and the milliseconds are not
// the user's.
bool SameTime(const platform::SystemTime& a, const platform::SystemTime& b) {
    // Compares date and clock fields only, so two times that differ in weekday or milliseconds
    // still count as equal.
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second;
}

// The edit's value where the user changed it (the edit differs from what it began from); with no
// beginning known, the edit's value.
template <class T>
void TakeEdited(T& ours, const T& edited, const T* began) {
    // Example: began = kDaily, edited = kDaily, ours = kWeekly (changed meanwhile) leaves kWeekly.
    // An edit to kHourly replaces it.
    if (!began || !(edited == *began)) ours = edited;
}

void TakeEdited(platform::SystemTime& ours, const platform::SystemTime& edited,
                const platform::SystemTime* began) {
    if (!began || !SameTime(edited, *began)) ours = edited;
}

// Writes every list's record, deleted ones included, into one byte string. The lists can then be
// compared as a single field.
std::string ListsRecord(const CScheduledItem& item) {
    platform::ArchiveWriter ar;
    for (const auto& list : item.lists) list->Serialize(ar, ScheduleItemContext{}, &item);
    return ar.Take();
}

}  // namespace

// Owner, description, commands and run state take no part here. Only the fields that decide when
// the item runs are compared.
bool CScheduledItem::SameSchedule(const CScheduledItem& o) const {
    return frequency == o.frequency && SameTime(once_date, o.once_date) &&
           SameTime(time_of_day, o.time_of_day) && minutes == o.minutes && weekdays == o.weekdays &&
           day_of_month == o.day_of_month && SameTime(between_start, o.between_start) &&
           SameTime(between_end, o.between_end) && SameTime(start_date, o.start_date) &&
           SameTime(end_date, o.end_date);
}

// Held, deleted, shutdown, retry_limit and rescheduled are not among the fields taken, so they
// keep this item's values.
void CScheduledItem::TakeRunHistory(const CScheduledItem& o) {
    if (&o == this) return;
    last_run_started = o.last_run_started;
    last_run_finished = o.last_run_finished;
    next_run = o.next_run;
    return_code = o.return_code;
    running = o.running;
    resume = o.resume;
    complete = o.complete;
    cancel = o.cancel;
    retries_done = o.retries_done;
    retried_file = o.retried_file;
    files_transferred = o.files_transferred;
}

void CScheduledItem::AssignFrom(CScheduledItem& o, bool add_lists, const CScheduledItem* began) {
    // A self assignment would move this item's own lists away and then clear them.
    if (&o == this) return;
    // What the schedule dialog edits. The run's history (its times, the next run it set, its
    // return code and flags) is the run's and never comes from the copy: the caller computes the
    // next run when the schedule changed.
    auto take = [&](auto member) {
        // Pointer-to-member form: each listed field is compared with the same field of `began`
        // when one is given.
        TakeEdited(this->*member, o.*member, began ? &(began->*member) : nullptr);
    };
    take(&CScheduledItem::enterprise);
    take(&CScheduledItem::userid);
    {
        // The schedule log names the item from a run's session without the store's lock.
        std::lock_guard<std::mutex> guard(ScheduleLogLock());
        // Only the description is written under the log's lock. The other fields are not read by
        // the log.
        take(&CScheduledItem::description);
    }
    take(&CScheduledItem::frequency);
    take(&CScheduledItem::once_date);
    take(&CScheduledItem::time_of_day);
    take(&CScheduledItem::minutes);
    take(&CScheduledItem::weekdays);
    take(&CScheduledItem::between_start);
    take(&CScheduledItem::between_end);
    take(&CScheduledItem::start_date);
    take(&CScheduledItem::end_date);
    take(&CScheduledItem::day_of_month);
    take(&CScheduledItem::shutdown);
    take(&CScheduledItem::run_pre_commands);
    take(&CScheduledItem::run_post_commands);
    take(&CScheduledItem::pre_commands);
    take(&CScheduledItem::post_commands);
    take(&CScheduledItem::command_priority);
    take(&CScheduledItem::mail_option);
    take(&CScheduledItem::recipients);
    take(&CScheduledItem::retry_limit);
    if (add_lists) {
        // Only the edit's first list is moved, and it goes to the front. Any further lists of `o`
        // are discarded by the clear below.
        if (!o.lists.empty()) lists.insert(lists.begin(), std::move(o.lists.front()));
    } else if (!began || ListsRecord(o) != ListsRecord(*began)) {
        // The file lists go as one field.
        lists = std::move(o.lists);
    }
    // After a move, `o.lists` holds either a null front pointer or an unspecified state. Clearing
    // it leaves `o` with a definite empty chain.
    o.lists.clear();
}

void CScheduledItem::SetNumber(int value) {
    number = value;
    // -1 is no number yet: a loaded or copied item that was never numbered still says so.
    number_text = value == -1 ? std::string("Unassigned") : std::to_string(value);
}

// The counter is read and written inside one batch. For example, a stored 41 gives this item 42,
// and a missing key counts as 0, giving 1. The number is set even when the batch fails, so callers
// must check the result.
bool CScheduledItem::AssignNumber(platform::IniFile& profile) {
    platform::IniFile::Batch batch(profile);
    const int value = profile.GetInt("Global", "scheditem", 0) + 1;
    profile.WriteInt("Global", "scheditem", value);
    SetNumber(value);
    return batch.End() && batch.Ok();
}

bool CScheduledItem::RaiseReturnCode(int rc) {
    // Keeps the highest code seen. With return_code 4, rc 8 sets 8 and returns true, while rc 4 or
    // rc 2 returns false and changes nothing.
    if (rc <= return_code) return false;
    return_code = rc;
    return true;
}

void CScheduledItem::ResetRunState() {
    // complete is set to 1, so IsResumable stays false after a reset.
    return_code = 0;
    resume = 0;
    cancel = 0;
    complete = 1;
}

void CScheduledItem::RunNow() {
    next_run = SchedulerClock::Now();
    // Only a Once item has its last start reset to Never; a repeating item keeps its history.
    if (frequency == kOnce) last_run_started = OleDate::Never();
}

void CScheduledItem::ClearRunState() {
    running = 0;
    cancel = 0;
    resume = 0;
    return_code = 0;
    complete = 1;
    retries_done = 0;
    retried_file = -1;
    files_transferred = 0;
    rescheduled = 0;
    session_ids.clear();
    // The request pointer is forgotten, not freed.
    run_request = nullptr;
}

bool CScheduledItem::Rename(const std::string& kind, const std::string& old_name, const std::string& new_name,
                            bool apply) {
    // Owner names are compared exactly. Any other kind is passed to the file lists as a
    // cabinet-level rename.
    if (kind == "enterprise" || kind == "userid") {
        std::string& field = kind == "enterprise" ? enterprise : userid;
        if (field != old_name) return false;
        if (apply) field = new_name;
        return true;
    }
    bool matched = false;
    for (auto& list : lists)
        if (!list->deleted && list->RenameCabinet(kind, old_name, new_name, apply)) matched = true;
    return matched;
}

namespace {

void TrimLeadingBlanks(std::string& text) {
    // When the text is all blanks, find_first_not_of gives npos and the whole text is erased.
    text.erase(0, text.find_first_not_of(' '));
}

// Splits on any whitespace, so repeated blanks produce no empty tokens.
std::vector<std::string> Tokens(const std::string& text) {
    std::vector<std::string> tokens;
    std::istringstream in(text);
    for (std::string t; in >> t;) tokens.push_back(t);
    return tokens;
}

}  // namespace

void CScheduledItem::AddSessionIds(const std::string& a, const std::string& b) {
    // Example: empty ids plus ("7", "9") gives " 7 9", which trims to "7 9". Adding ("3", "4")
    // then gives "7 9 3 4".
    session_ids += " " + a + " " + b;
    TrimLeadingBlanks(session_ids);
}

void CScheduledItem::RemoveSessionIds(const std::string& a, const std::string& b) {
    // Whole pairs only: "1 2" inside "11 22" is no pair of its own.
    std::vector<std::string> tokens = Tokens(session_ids);
    // Steps by pairs from the start. With "11 22 1 2", removing ("1", "2") matches at index 2 and
    // leaves "11 22". Only the first matching pair goes. When nothing matches, the text keeps its
    // exact spacing.
    for (size_t i = 0; i + 1 < tokens.size(); i += 2) {
        if (tokens[i] == a && tokens[i + 1] == b) {
            tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i),
                         tokens.begin() + static_cast<std::ptrdiff_t>(i + 2));
            std::string joined;
            for (const std::string& t : tokens) joined += (joined.empty() ? "" : " ") + t;
            session_ids = joined;
            return;
        }
    }
}

int CScheduledItem::CountLists() const {
    int count = 0;
    for (const auto& list : lists) count += list->deleted ? 0 : 1;
    return count;
}

// ---- the archive record ----

int CScheduledItem::Serialize(platform::ArchiveWriter& ar, const ScheduleItemContext& context) const {
    // A number of 0 is refused before anything is written, so the archive receives no partial
    // record from this item.
    if (number == 0) {
        ReportScheduleText(context, "Bad Schedule Item Number", this);
        return 1;
    }
    // This order must match the reader's branch for schema above 14, field by field, or every
    // later field is misread.
    ar.Int(kSchema);
    ar.Int(number);
    ar.Int(frequency);
    ar.Time(once_date);
    ar.Time(time_of_day);
    ar.Int(minutes);
    ar.Int(weekdays);
    ar.String(day_of_month);
    ar.Int(minutes);
    ar.String(description);
    ar.Date(last_run_started.ToArchive());
    ar.Date(next_run.ToArchive());
    ar.Int(return_code);
    // The count must equal the lists written below. Both skip deleted lists the same way.
    ar.Int(CountLists());
    for (const auto& list : lists) {
        if (list->deleted) continue;
        if (list->Serialize(ar, context, this) != 0) {
            ReportScheduleText(context, "Bad File List in schedule", this, false);
            return 1;
        }
    }
    ar.Byte(deleted);
    ar.Date(last_run_finished.ToArchive());
    ar.Byte(held);
    ar.Byte(shutdown);
    ar.String(enterprise);
    ar.String(userid);
    ar.Time(between_start);
    ar.Time(between_end);
    ar.Time(start_date);
    ar.Time(end_date);
    // These four flags are written as consecutive bytes in this order, matching the reader's
    // running, resume, pre and post reads.
    for (uint8_t b : {running, resume, run_pre_commands, run_post_commands}) ar.Byte(b);
    ar.String(pre_commands);
    ar.String(post_commands);
    ar.Int(command_priority);
    ar.Int(mail_option);
    ar.String(recipients);
    ar.Int(retry_limit);
    ar.Byte(cancel);
    ar.Byte(complete);
    ar.String(session_ids);
    return 0;
}

OleDate CScheduledItem::ReadDate(platform::ArchiveReader& ar, bool next_run_value) const {
    // Records after schema 11 hold archive dates. Older ones hold 32-bit seconds, or the marker
    // followed by 64 bits.
    if (schema > 11) return OleDate::FromArchive(ar.Date());
    int64_t seconds = ar.Int();
    if (static_cast<uint32_t>(seconds) == kOldTime64Marker) seconds = ar.Int64();
    const OleDate date = OleDate::FromLocalTime(static_cast<std::time_t>(seconds));
    // In old records, 2000-01-01 in a start or finish field reads as Never, and 2038-01-01 in the
    // next-run field reads as Complete.
    if (!next_run_value && date == OleDate::FromParts(2000, 1, 1)) return OleDate::Never();
    if (next_run_value && date == OleDate::FromParts(2038, 1, 1)) return OleDate::Complete();
    return date;
}

// Maps the flat old record onto the item plus one file list. The unnamed reads at 403, 404, 406
// and 430 consume fields that are dropped.
void CScheduledItem::LoadOldLayout(platform::ArchiveReader& ar) {
    auto list = std::make_unique<CScheduledItemFileList>();
    ar.String();
    ar.String();
    frequency = ar.Int();
    ar.Int();
    once_date = ar.Time();
    time_of_day = ar.Time();
    minutes = ar.Int();
    weekdays = ar.Int();
    day_of_month = ar.String();
    minutes = ar.Int();
    description = ar.String();
    list->modified_timestamp = ar.String();
    const int32_t expiry = ar.Int();
    list->retention_value = ar.String();
    list->retention_mode = expiry == 0 ? 1 : 0;
    last_run_started = ReadDate(ar, false);
    next_run = ReadDate(ar, true);
    list->cabinet = ar.String();
    list->class_name = ar.String();
    return_code = ar.Int();
    list->saved_pass_phrase = ar.String();
    list->files = ar.StringArray();
    deleted = ar.Byte();
    list->folder = ar.String();
    list->include_sub_folders = ar.Byte();
    // Old records have only an include-sub-folders flag, which becomes a depth of one level.
    if (list->include_sub_folders) list->sub_folder_depth = 1;
    list->file_mask = ar.String();
    ar.Byte();
    list->local_folder = ar.String();
    last_run_finished = ReadDate(ar, false);
    held = ar.Byte();
    list->compress = ar.Byte();
    list->runtime_pass_phrase = ar.Byte();
    list->retention_unit = ar.String();
    shutdown = ar.Byte();
    list->only_changed = ar.Byte();
    enterprise = ar.String();
    userid = ar.String();
    between_start = ar.Time();
    between_end = ar.Time();
    start_date = ar.Time();
    end_date = ar.Time();
    if (schema >= 13) running = ar.Byte();
    // Only schema 14 carries the version fields. Schemas 1 to 13 leave the list's defaults.
    if (schema == 14) {
        list->keep_versions = ar.Byte();
        list->number_of_versions = ar.String();
        list->versions_retention_period = ar.String();
        list->versions_retention_unit = ar.String();
    }
    const std::string& local = list->local_folder;
    // A local folder that does not end in a separator names a file. "/tmp/out.txt" gives true;
    // "/tmp/" or an empty folder gives false.
    list->as_local_file = !local.empty() && local.back() != '\\' && local.back() != '/';
    lists.push_back(std::move(list));
}

int CScheduledItem::LoadRecord(platform::ArchiveReader& ar, const ScheduleItemContext& context) {
    schema = ar.Int();
    // Accepts schemas 1 through kSchema (24). A record from a newer writer is refused rather than
    // misread.
    if (schema < 1 || schema > kSchema) {
        ReportScheduleText(context, "Bad Schedule Item Version", this);
        return 1;
    }
    SetNumber(ar.Int());
    if (schema <= 14) {
        LoadOldLayout(ar);
    } else {
        frequency = ar.Int();
        once_date = ar.Time();
        time_of_day = ar.Time();
        minutes = ar.Int();
        weekdays = ar.Int();
        day_of_month = ar.String();
        minutes = ar.Int();
        description = ar.String();
        last_run_started = ReadDate(ar, false);
        next_run = ReadDate(ar, true);
        return_code = ar.Int();
        const int32_t count = ar.Int();
        // A negative count would mean a damaged record, so the read stops here.
        if (count < 0) {
            ReportScheduleText(context, "Bad File List in Schedule", this, false);
            return 1;
        }
        for (int32_t i = 0; i < count; ++i) {
            lists.push_back(std::make_unique<CScheduledItemFileList>());
            // Each list reads its own record through its Serialize overload on the reader.
            if (lists.back()->Serialize(ar, context, this) != 0) {
                ReportScheduleText(context, "Bad File List in Schedule", this, false);
                return 1;
            }
        }
        deleted = ar.Byte();
        last_run_finished = ReadDate(ar, false);
        held = ar.Byte();
        shutdown = ar.Byte();
        enterprise = ar.String();
        userid = ar.String();
        between_start = ar.Time();
        between_end = ar.Time();
        start_date = ar.Time();
        end_date = ar.Time();
        running = ar.Byte();
        if (schema >= 16) resume = ar.Byte();
        if (schema >= 17) {
            run_pre_commands = ar.Byte();
            run_post_commands = ar.Byte();
        }
        if (schema >= 18) {
            pre_commands = ar.String();
            post_commands = ar.String();
        }
        // Reads follow the record's field order, not the schema number. command_priority (schema
        // 20) sits before mail (schema 19), as the writer puts it.
        if (schema >= 20) command_priority = ar.Int();
        if (schema >= 19) {
            mail_option = ar.Int();
            recipients = ar.String();
        }
        if (schema >= 21) retry_limit = ar.Int();
        if (schema >= 22) cancel = ar.Byte();
        if (schema >= 23) complete = ar.Byte();
        if (schema >= 24) session_ids = ar.String();
    }
    // Items of the old enterprise move to the new one, but only when a new name is set.
    if (enterprise == context.mapoldent && !context.mapnewent.empty()) enterprise = context.mapnewent;
    return 0;
}

int CScheduledItem::Serialize(platform::ArchiveReader& ar, const ScheduleItemContext& context) {
    // The end of the data is the normal end only before a record's first byte.
    if (ar.AtEnd()) return 8;
    try {
        // On a failure the item may be partly filled with the fields read before it.
        return LoadRecord(ar, context);
    } catch (const platform::ArchiveEnd&) {
        // A record cut short: its caller reports the damaged file.
        return 1;
    } catch (const std::exception&) {
        ReportScheduleText(context, "Exception while reading/writing Schedule Item", this);
        return 1;
    }
}

// ---- work files ----

bool CScheduledItem::StoreToFile(const std::string& path, const ScheduleItemContext& context) const {
    platform::ArchiveWriter ar;
    // O_NOFOLLOW refuses a symbolic link at the path. O_TRUNC empties an existing file before the
    // record is built.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        engine::timed_message_box("Open failed for " + path, engine::MB_OK, 0);
        return false;
    }
    // fchmod is needed because an existing file keeps its old mode under O_CREAT. The record is
    // built in memory and written whole, then flushed with fsync. If Serialize fails, the file is
    // left empty.
    bool ok = Serialize(ar, context) == 0 && ::fchmod(fd, 0600) == 0 &&
              scheduler_files::WriteAll(fd, ar.Data()) && ::fsync(fd) == 0;
    // The descriptor is always closed, and a failing close also counts as an error.
    ok = ::close(fd) == 0 && ok;
    if (!ok) engine::timed_message_box("Error on " + path, engine::MB_OK, 0);
    return ok;
}

bool CScheduledItem::LoadFromFile(const std::string& path, const ScheduleItemContext& context) {
    const int fd = scheduler_files::OpenRegularFile(path);
    if (fd < 0) {
        engine::timed_message_box("Open failed for " + path + "\nSchedule item not read.", engine::MB_OK, 0);
        return false;
    }
    const bool ok = LoadFromFile(fd, path, context);
    ::close(fd);
    return ok;
}

// The caller keeps ownership of `fd`.
bool CScheduledItem::LoadFromFile(int fd, const std::string& path, const ScheduleItemContext& context) {
    std::string data;
    if (!scheduler_files::ReadAll(fd, &data)) {
        engine::timed_message_box("Error on " + path + "\nSchedule file not read.", engine::MB_OK, 0);
        return false;
    }
    platform::ArchiveReader ar(data);
    // Only 1 counts as failure. An empty file yields 8 and returns true with the item unchanged.
    if (Serialize(ar, context) == 1) {
        engine::timed_message_box("Error reading schedule item", engine::MB_OK | engine::MB_ICONEXCLAMATION,
                                  0);
        return false;
    }
    return true;
}

const CScheduledItem& ItemAsShown(CTransferSchedule& store, const CScheduledItem& item,
                                  std::unique_ptr<CScheduledItem>* copy) {
    // Returns the item itself when it already shows running or the store says it is not. Otherwise
    // returns a clone with running set, owned by `*copy`. The reference stays valid only while
    // that clone lives.
    if (item.IsRunning() || !store.IsItemRunning(item)) return item;
    *copy = item.Clone();
    (*copy)->running = 1;
    return **copy;
}
