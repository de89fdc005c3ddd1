// The schedule dialog's OK: checks, next-run confirmation and the store update.
#include "scheduler/schedule_validation.h"

#include <cmath>

#include "app/admin_services.h"
#include "app/application.h"
#include "app/cabinet.h"
#include "app/scheduler_services.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "scheduler/schedule_item.h"

namespace {

using engine::IDCANCEL;
using engine::IDNO;
using engine::IDOK;
using engine::IDYES;
using engine::MB_ICONEXCLAMATION;
using engine::MB_OK;
using engine::MB_OKCANCEL;
using engine::MB_YESNO;

// strftime-style formats. kServerTimeFormat gives a digits-only stamp, year first, for the
// server's result lines.
constexpr const char* kDayFormat = "%A, %B %d, %Y";
constexpr const char* kShortDayFormat = "%A, %B %d";
constexpr const char* kTimeFormat = "%I:%M %p";
constexpr const char* kServerTimeFormat = "%Y%m%d-%H%M%S";

// The fixed day only carries the hour and minute, since the format prints the time alone; for
// example 14:05 gives "02:05 PM".
std::string TimeText(const platform::SystemTime& t) {
    return OleDate::FromParts(2000, 1, 1, t.hour, t.minute, 0).Format(kTimeFormat);
}

std::string EndDateText(const CScheduledItem& item) {
    return OleDate::FromSystemTime(item.end_date).Format(kDayFormat);
}

// A picker's time of day as a span of hours and minutes.
double DaySpan(const platform::SystemTime& t) {
    return OleDate::Span(0, t.hour, t.minute, 0);
}

// Turns a day fraction into whole minutes. The 1e-6 keeps a span such as one hour (1/24 day),
// which can come out just under 60 minutes, from being floored to 59.
int WholeMinutes(double span) {
    return static_cast<int>(std::floor(span * 1440.0 + 1e-6));
}

// The start and end of a daily window; asks about a window over midnight (Yes adds a day to end).
bool WindowSpans(const platform::SystemTime& s, const platform::SystemTime& e, ScheduleDialogHost& host,
                 double* start, double* end) {
    *start = DaySpan(s);
    *end = DaySpan(e);
    // For example, 22:00 to 02:00 gives start 0.9167 and end 0.0833; after Yes the end becomes
    // 1.0833, a 4-hour window. Any answer but Yes returns false, and the caller stops there.
    if (*end < *start) {
        if (host.Box("Time range extends into next day. Is this correct?", MB_YESNO | MB_ICONEXCLAMATION) !=
            IDYES)
            return false;
        *end += 1.0;
    }
    return true;
}

// Always returns false, so a caller can show the text and stop in one statement: return
// Refuse(...).
bool Refuse(ScheduleDialogHost& host, const std::string& text) {
    host.Box(text, MB_OK);
    return false;
}

// Bit 0 is Sunday, and each set bit adds its name with a comma. For example, 0x05 gives
// "Sun,Tue,"; bits above 6 add nothing.
std::string WeekdayList(int bits) {
    static const char* const kDays[7] = {"Sun,", "Mon,", "Tue,", "Wed,", "Thur,", "Fri,", "Sat,"};
    std::string list;
    for (int d = 0; d < 7; ++d)
        if (bits & (1 << d)) list += kDays[d];
    return list;
}

// A list whose cabinet is not found counts as encrypting.
bool ListEncrypts(ScheduleDialogHost& host, const CScheduledItemFileList& list) {
    const CCabinet* cabinet = host.FindCabinet(list.cabinet);
    return !cabinet || cabinet->GetEncrypt();
}

// What a result text may carry of a description: its quoting and brackets are the server's.
std::string ServerSafe(std::string text) {
    // Quotes, parentheses, control characters and DEL become blanks, keeping the length. The
    // description then cannot close the quoted sched= field or start a new line in the server's
    // text.
    for (char& c : text)
        if (c == '"' || c == '(' || c == ')' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return text;
}

std::string NextRunText(const OleDate& date, const char* format) {
    return date == OleDate::Complete() ? std::string("Complete") : date.Format(format);
}

}  // namespace

// Once, hourly and every-n show next_run in full. Daily, weekly and monthly show only its day,
// because their time is printed from time_of_day. An unknown frequency gives an empty text.
std::string NextRunConfirmation(const CScheduledItem& item) {
    const std::string next = item.next_run.Format(kNextRunFormat);
    switch (item.frequency) {
        case kOnce:
            return "This transfer is scheduled to run once only at " + next;
        case kHourly:
            return "This transfer is scheduled to run hourly at " + std::to_string(item.minutes) +
                   " minutes past the hour between " + TimeText(item.between_start) + " and " +
                   TimeText(item.between_end) + " daily\nfrom " + next + " until " + EndDateText(item);
        case kDaily:
            return "This transfer is scheduled to run daily at " + TimeText(item.time_of_day) + "\nfrom " +
                   item.next_run.Format(kShortDayFormat) + " until " + EndDateText(item);
        case kWeekly:
            return "This transfer is scheduled to run every " + WeekdayList(item.weekdays) + " at " +
                   TimeText(item.time_of_day) + "\nfrom " + item.next_run.Format(kShortDayFormat) +
                   " until " + EndDateText(item);
        case kMonthly:
            return "This transfer is scheduled to run on day " + item.day_of_month + " of each month at " +
                   TimeText(item.time_of_day) + "\nfrom " + item.next_run.Format(kShortDayFormat) +
                   " until " + EndDateText(item);
        case kEveryMinutes:
            return "This transfer is scheduled to run every " + std::to_string(item.minutes) +
                   " minutes between " + TimeText(item.between_start) + " and " + TimeText(item.between_end) +
                   " daily\nfrom " + next + " until " + EndDateText(item);
        default:
            return {};
    }
}

// The steps run in the numbered order and each stores its values in the item as it passes. A
// refusal or a No returns false, leaving the item holding what the earlier steps wrote.
bool ValidateSchedule(const ScheduleForm& form, CScheduledItem& item, const ScheduleItemContext& context,
                      ScheduleDialogHost& host, OleDate* old_next_run, const CScheduledItem* began) {
    // 2. A description of its own.
    if (form.description.empty() || form.description.compare(0, 23, kNewDescriptionPrompt) == 0)
        return Refuse(host, "Please specify a description for this item");

    // 3. The item's own values and the list options.
    item.frequency = form.frequency;
    item.description = form.description;
    item.shutdown = form.shutdown;
    item.run_pre_commands = form.run_pre;
    item.run_post_commands = form.run_post;
    // The list options are stored before FirstActiveList, so the checks below see the form's
    // values and not the item's old ones.
    form.StoreFileListOptions(item);
    CScheduledItemFileList* first = FirstActiveList(item);

    // 4. The date range.
    const OleDate from = OleDate::FromSystemTime(form.start_date);
    const OleDate until = OleDate::FromSystemTime(form.end_date);
    // Equal start and end dates pass; only a start after the end is refused.
    if (from > until) return Refuse(host, "Invalid \"Between these dates\" range");
    item.start_date = form.start_date;
    item.end_date = form.end_date;

    // 5. A repeated transfer that archives, or that does not replace.
    if (form.frequency != kOnce && first) {
        // These two questions apply only to repeating items with an active list; answering No
        // stops the update.
        if (first->archive &&
            host.Box(
                "You have scheduled a file to be archived more than once.\nNormally a file only needs to be "
                "archived once.\nDo you wish to continue?",
                MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
            return false;
        if (!first->replace && !first->keep_versions &&
            host.Box("You have scheduled a file to be transferred more than once but have not specified "
                     "replace.\nThis could cause subsequent transfers to fail.\nDo you wish to continue?",
                     MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
            return false;
    }

    // 6. Version control values.
    if (first && first->keep_versions) {
        // The fields are texts, and these checks refuse exactly "0".
        if (first->versions_retention_period == "0")
            return Refuse(host, "Please specify a retention period greater than 0 days.");
        if (first->number_of_versions == "0")
            return Refuse(host, "Please specify number of versions greater than 0.");
    }

    // 7. The hourly window must hold the run minute when it is shorter than an hour.
    if (form.frequency == kHourly) {
        double start = 0, end = 0;
        if (!WindowSpans(form.hourly_start, form.hourly_end, host, &start, &end)) return false;
        // A window of 59 minutes or more holds every minute past the hour. A shorter one is
        // shifted back by its start hour and the run minute placed in it. For example, window
        // 9:50–10:20 becomes 0:50–1:20 (50–80 minutes). Minute 10 is below 50, so it becomes 70
        // and passes. Minute 30 stays 30 and is refused.
        if (WholeMinutes(end - start) < 59) {
            const double back = OleDate::Span(0, form.hourly_start.hour, 0, 0);
            start -= back;
            end -= back;
            double run = OleDate::Span(0, 0, form.minutes_past_hour, 0);
            if (form.minutes_past_hour < form.hourly_start.minute) run += OleDate::Span(0, 1, 0, 0);
            if (WholeMinutes(run) < WholeMinutes(start) || WholeMinutes(run) > WholeMinutes(end))
                return Refuse(
                    host,
                    "Invalid time range for Hourly schedule item. Run time minute is not within time "
                    "range.");
        }
    }

    // 8. The every-n window must hold at least one interval.
    if (form.frequency == kEveryMinutes) {
        double start = 0, end = 0;
        if (!WindowSpans(form.every_start, form.every_end, host, &start, &end)) return false;
        // For example, 08:00–08:30 with every 45 minutes is refused (30 < 45). 23:30–00:30, after
        // Yes, spans 60 minutes.
        if (WholeMinutes(end - start) < form.every_minutes)
            return Refuse(
                host,
                "Invalid time range for Every n minute schedule item. Time range is less than schedule "
                "frequency.");
    }

    // 9, 10. The frequency's fields, the next run, and its confirmation when it changed.
    const OleDate old_next = item.next_run;
    // The old next run is taken before any field changes; the caller passes it on to
    // CommitSchedule and ScheduleResultText.
    if (old_next_run) *old_next_run = old_next;
    switch (form.frequency) {
        case kOnce: {
            const OleDate once =
                OleDate::FromParts(form.once_date.year, form.once_date.month, form.once_date.day,
                                   form.once_time.hour, form.once_time.minute, 0);
            // The once run must fall inside the starting and until range as given by the form's
            // dates.
            if (once < from || once > until)
                return Refuse(host, "Once only run date is not within Starting from and Until dates range.");
            item.once_date = form.once_date;
            item.time_of_day = form.once_time;
            // Armed again when it had run as the dialog opened; a run that came while it was open
            // was the one the user saw pending.
            if (!began || began->last_run_started != OleDate::Never())
                item.last_run_started = OleDate::Never();
            break;
        }
        case kHourly:
            item.minutes = form.minutes_past_hour;
            item.between_start = form.hourly_start;
            item.between_end = form.hourly_end;
            break;
        case kDaily:
            item.time_of_day = form.daily_time;
            break;
        case kWeekly: {
            int bits = 0;
            for (int d = 0; d < 7; ++d)
                if (form.weekdays[static_cast<size_t>(d)]) bits |= 1 << d;
            // A weekly item with no day checked is refused before its time or days are stored.
            if (bits == 0) return Refuse(host, "Please specify at least one day of the week");
            item.time_of_day = form.weekly_time;
            item.weekdays = bits;
            break;
        }
        case kMonthly:
            // Stored as text; when the next run is computed, a day past a month's end runs on that
            // month's last day.
            item.day_of_month = std::to_string(form.day_of_month);
            item.time_of_day = form.monthly_time;
            break;
        case kEveryMinutes:
            // Checked here as well as in step 8, which compared the window with this value before
            // it was known to be positive.
            if (form.every_minutes < 1)
                return Refuse(host, "Invalid value for every n minutes. Time must be greater than 0.");
            item.minutes = form.every_minutes;
            item.between_start = form.every_start;
            item.between_end = form.every_end;
            break;
        default:
            return Refuse(host, "Unknown scheduling frequency");
    }
    // The next run is the last run's unless the user changed the schedule or armed it again.
    const bool rearmed = form.frequency == kOnce && began && began->last_run_started != OleDate::Never();
    // The next run is recomputed for a new item (no began), for a once item armed again, or when
    // the schedule fields differ from began. Otherwise the stored next run stays, so editing only
    // the description does not move it.
    if (!began || rearmed || !item.SameSchedule(*began)) item.ScheduleNextRun(context);
    // The question is asked only when the next run moved. Cancel returns false with the recomputed
    // next_run already in the item.
    if (item.next_run != old_next && host.Box(NextRunConfirmation(item), MB_OKCANCEL) != IDOK) return false;

    // 11. The pass phrase of the run.
    if (first) first->runtime_pass_phrase = ListEncrypts(host, *first) && form.passphrase_choice == 0;

    // 12, 13. Mail.
    if (form.mail_option != 0 && form.recipients.empty())
        return Refuse(host, "Please specify a recipient for email notifications");
    // Recipients are stored even when mail is off. The settings warning only offers the
    // preferences; it never refuses.
    item.mail_option = form.mail_option;
    item.recipients = form.recipients;
    if (form.mail_option != 0 && host.MailSettingsMissing() &&
        host.Box("WARNING: Sender email address and SMTP server not set in scheduler preferences.\n Emails "
                 "cannot be set until they are set.\n\n Do you want to set them now?",
                 MB_YESNO | MB_ICONEXCLAMATION) == IDYES)
        host.OpenSchedulingPreferences();

    // 14. Retries.
    item.retry_limit = form.unlimited_retries ? -1 : 2;
    // Reaching here means every check passed. The item is only changed, never stored, by this
    // function.
    return true;
}

// Gives a line such as owner:E/U sched="12:desc" rc=0 next=<stamp>. A finished item shows
// "Complete" in place of the stamp.
std::string ScheduleResultText(const CScheduledItem& item, const OleDate& old_next_run) {
    std::string text = "owner:" + item.enterprise + "/" + item.userid + " sched=\"" + item.number_text + ":" +
                       ServerSafe(item.description) +
                       "\" rc=0 next=" + NextRunText(item.next_run, kServerTimeFormat);
    // A default OleDate means no earlier next run was given, so no "changed from" part is added.
    if (old_next_run != OleDate()) text += " changed from=" + NextRunText(old_next_run, kServerTimeFormat);
    return text;
}

void TakeRunHistory(CTransferSchedule& store, CScheduledItem& item, const std::string& enterprise,
                    const std::string& userid) {
    // The lookup and the copy happen under the store lock. Nothing is taken when the item no
    // longer exists for that owner.
    store.Lock();
    if (const std::shared_ptr<CScheduledItem> current = store.FindItem(item.number, enterprise, userid))
        item.TakeRunHistory(*current);
    store.Unlock();
}

// Number -1 marks a new item, which is added. Any other item is changed only while it still exists
// and is not running.
bool CommitSchedule(CTransferSchedule& store, const std::shared_ptr<CScheduledItem>& edited,
                    const OleDate& old_next_run, const std::string& enterprise, const std::string& userid,
                    ScheduleDialogHost& host, const CScheduledItem* began) {
    constexpr const char* kNotScheduled = "Update of schedule failed, transfer not scheduled.";
    std::shared_ptr<CScheduledItem> stored = edited;
    if (edited->number == -1) {
        if (!store.AddItem(edited, enterprise, userid)) {
            host.Box(kNotScheduled, MB_ICONEXCLAMATION);
            return false;
        }
        // Two message log lines: the item added, then its next run or "Complete".
        host.AddMessage("Added Item " + edited->number_text + " desc: " + edited->description);
        host.AddMessage((edited->next_run == OleDate::Complete()
                             ? std::string("Complete")
                             : "Next run " + edited->next_run.Format(kNextRunFormat)) +
                        " Desc: " + edited->description);
    } else {
        // The lock is held from the lookup through the change, so the item cannot be deleted or
        // started between the checks and ChangeItem.
        store.Lock();
        std::shared_ptr<CScheduledItem> current = store.FindItem(edited->number, enterprise, userid);
        // Deleted meanwhile, here or in another program: an edit does not bring it back.
        if (!current) {
            store.Unlock();
            host.Box(kItemDeletedText, MB_ICONEXCLAMATION);
            return false;
        }
        // Here or in another program that keeps the same schedule file: the run's end would undo
        // the change.
        if (store.IsItemRunning(*current)) {
            store.Unlock();
            host.Box(kItemRunningText, MB_ICONEXCLAMATION);
            return false;
        }
        // The store's item takes what the user changed and lists; the copy keeps a clone for what
        // follows, and then the run history as stored.
        auto taken = edited->Clone();
        const bool changed = store.ChangeItem(edited->number, taken.get(), false, enterprise, userid, began);
        // The item is looked up again after the change. The refusal text and the run history then
        // come from the store as it now stands, chosen before the lock is left.
        current = store.FindItem(edited->number, enterprise, userid);
        const char* refusal = !current                                    ? kItemDeletedText
                              : !changed && store.IsItemRunning(*current) ? kItemRunningText
                                                                          : kNotScheduled;
        if (changed && current) edited->TakeRunHistory(*current);
        store.Unlock();
        if (!changed) {
            host.Box(refusal, MB_ICONEXCLAMATION);
            return false;
        }
    }
    // The server hears of the item only when its next run moved.
    if (stored->next_run != old_next_run) host.SendServerMessage(ScheduleResultText(*stored, old_next_run));
    // The missing-password warning does not undo the commit; true is still returned.
    if (host.SavedPassword(stored->enterprise, stored->userid).empty())
        host.Box("WARNING: Password is not saved for enterprise/user " + stored->enterprise + "/" +
                     stored->userid + ".\nSchedule Item " + stored->number_text + " (" + stored->description +
                     ") cannot be run.",
                 MB_ICONEXCLAMATION);
    return true;
}

// ---- the program's host ----

uint32_t AppScheduleDialogHost::Box(const std::string& text, uint32_t style) {
    return engine::timed_message_box(text, style, 0);
}

const CCabinet* AppScheduleDialogHost::FindCabinet(const std::string& name) {
    return app_.FindCabinet(name);
}

bool AppScheduleDialogHost::MailSettingsMissing() {
    return app_.SenderEmailAddress.empty() || app_.SMTPServer.empty();
}

void AppScheduleDialogHost::OpenSchedulingPreferences() {
    // Settings are saved only when the preferences dialog ends with OK.
    if (app_.admin().RunPreferences(app_, app_.title_prefix + " Preferences", false, 5) ==
        static_cast<int>(engine::IDOK))
        app_.SaveSettings();
}

void AppScheduleDialogHost::AddMessage(const std::string& text) {
    app_.AddMessage(text, 0);
}

void AppScheduleDialogHost::SendServerMessage(const std::string& text) {
    app_.SendServerMessage(&text, nullptr);
}

std::string AppScheduleDialogHost::SavedPassword(const std::string& enterprise, const std::string& userid) {
    return app_.GetSavedPassword(enterprise, userid);
}
