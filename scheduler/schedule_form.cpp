// The schedule dialog's values, loaded from and written to an item, and its enabling tables.
#include "scheduler/schedule_form.h"

#include <algorithm>
#include <cstdlib>

#include "app/cabinet.h"
#include "scheduler/schedule_item.h"

namespace {

int Clamp(int value, int low, int high) {
    return std::clamp(value, low, high);
}

}  // namespace

// Skips null slots and lists marked deleted. A const item still yields a mutable list because the
// item holds its lists through pointers.
CScheduledItemFileList* FirstActiveList(const CScheduledItem& item) {
    for (const auto& list : item.lists)
        if (list && !list->IsDeleted()) return list.get();
    return nullptr;
}

void ScheduleForm::SetAllTimes(const platform::SystemTime& now) {
    once_date = once_time = now;
    daily_time = weekly_time = monthly_time = now;
    // The daily windows of Hourly and Every n minutes open as the whole day, so that either
    // frequency is accepted as it is shown.
    platform::SystemTime start = now;
    // For example, a now of 14:37:12 gives a window from 00:00:00.000 to 23:59:59.000 on the same
    // date; end takes its zero milliseconds from start.
    start.hour = start.minute = start.second = start.milliseconds = 0;
    platform::SystemTime end = start;
    end.hour = 23;
    end.minute = end.second = 59;
    hourly_start = every_start = start;
    hourly_end = every_end = end;
}

void ScheduleForm::LoadFromItem(const CScheduledItem& item) {
    // Only the chosen frequency's fields are loaded; the other pickers keep what SetAllTimes gave
    // them.
    frequency = item.frequency >= kOnce && item.frequency <= kEveryMinutes ? item.frequency : kOnce;
    switch (frequency) {
        case kOnce:
            once_date = item.once_date;
            once_time = item.time_of_day;
            break;
        case kHourly:
            minutes_past_hour = Clamp(item.minutes, 0, 59);
            hourly_start = item.between_start;
            hourly_end = item.between_end;
            break;
        case kDaily:
            daily_time = item.time_of_day;
            break;
        case kWeekly:
            weekly_time = item.time_of_day;
            // Bit d of the mask is weekday d counted from Sunday, so 34 (bits 1 and 5) checks
            // Monday and Friday.
            for (int d = 0; d < 7; ++d) weekdays[static_cast<size_t>(d)] = (item.weekdays & (1 << d)) != 0;
            break;
        case kMonthly:
            // The day is stored as text; atoi gives 0 for text that is not a number, and that
            // clamps to 1.
            day_of_month = Clamp(std::atoi(item.day_of_month.c_str()), 1, 31);
            monthly_time = item.time_of_day;
            break;
        case kEveryMinutes:
            every_minutes = Clamp(item.minutes, 0, 1'000'000);
            every_start = item.between_start;
            every_end = item.between_end;
            break;
        default:
            break;
    }
    description = item.description;
    shutdown = item.shutdown != 0;
    run_pre = item.run_pre_commands != 0;
    run_post = item.run_post_commands != 0;
    mail_option = Clamp(item.mail_option, 0, 2);
    start_date = item.start_date;
    end_date = item.end_date;
    recipients = item.recipients;
    // Only a stored limit of -1 checks the unlimited box.
    unlimited_retries = item.retry_limit == -1;
}

void ScheduleForm::LoadFileListOptions(const CScheduledItem& item, const ScheduleCabinetLookup& cabinets) {
    const CScheduledItemFileList* list = FirstActiveList(item);
    if (!list) return;
    const CCabinet* cabinet = cabinets ? cabinets(list->cabinet) : nullptr;
    replace = list->replace != 0;
    replace_older = replace && list->replace_older != 0;
    keep_versions = list->keep_versions != 0;
    // A cabinet with local storage forces only changed off; an unknown cabinet keeps the stored
    // flag.
    only_changed = cabinet && cabinet->IsLocal() ? false : list->only_changed != 0;
    single_retrieval = list->single_retrieval != 0;
    // The version fields load only when versions are kept; otherwise the form keeps its defaults
    // of 0 versions, 7 Years.
    if (keep_versions) {
        number_of_versions = list->number_of_versions;
        versions_period = list->versions_retention_period;
        versions_unit = list->versions_retention_unit;
    }
    // A stored run-time flag maps to choice 0, schedule time to 1.
    passphrase_choice = list->runtime_pass_phrase ? 0 : 1;
    passphrase_enabled = !cabinet || cabinet->GetEncrypt();
}

// Replace mode, only changed and the version fields go to the first live list only, and the
// version text is written even when keep_versions is off; single retrieval goes to every live
// list.
void ScheduleForm::StoreFileListOptions(CScheduledItem& item) const {
    if (CScheduledItemFileList* list = FirstActiveList(item)) {
        // replace_older was loaded from this same list, so replace on with replace_older on writes
        // mode 2, and replace off writes 0.
        list->SetReplaceMode(ReplaceMode());
        list->only_changed = only_changed;
        list->keep_versions = keep_versions;
        list->number_of_versions = number_of_versions;
        list->versions_retention_period = versions_period;
        list->versions_retention_unit = versions_unit;
    }
    for (auto& list : item.lists)
        if (list && !list->IsDeleted()) list->SetSingleRetrieval(single_retrieval);
}

bool FrequencyControlEnabled(int frequency, ScheduleControl c) {
    using C = ScheduleControl;
    switch (frequency) {
        case kOnce:
            return c == C::kOnceDate || c == C::kOnceTime;
        case kHourly:
            return c == C::kMinutesPast || c == C::kHourlyStart || c == C::kHourlyEnd;
        case kDaily:
            return c == C::kDailyTime;
        case kWeekly:
            return c == C::kWeeklyTime || c == C::kWeekdays;
        case kMonthly:
            return c == C::kDayOfMonth || c == C::kMonthlyTime;
        case kEveryMinutes:
            return c == C::kEveryMinutes || c == C::kEveryStart || c == C::kEveryEnd;
        default:
            return false;
    }
}

// Keeping versions turns on the version fields and turns off Replace. Keep versions is turned off
// only when Replace is on and versions are not kept. For example, (replace true, keep false) gives
// fields off, Replace on, Keep versions off.
VersionControlsState VersionControls(bool replace, bool keep_versions) {
    VersionControlsState s;
    s.version_fields = keep_versions;
    s.replace = !keep_versions;
    s.keep_versions = !(replace && !keep_versions);
    return s;
}

std::vector<DescriptionEntry> BuildDescriptionEntries(bool allow_add_to_previous,
                                                      const std::vector<std::string>& store_lines) {
    std::vector<DescriptionEntry> entries;
    std::string prompt = kNewDescriptionPrompt;
    // Without add-to-previous, the list holds only the short prompt. For example, "12:Nightly:run"
    // yields the text "Nightly:run" with number 12, and a non-numeric prefix gives number 0.
    if (allow_add_to_previous) prompt += kAddToPreviousPrompt;
    entries.push_back({prompt, 0});
    if (!allow_add_to_previous) return entries;
    entries.reserve(store_lines.size() + 1);
    for (const std::string& line : store_lines) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        entries.push_back({line.substr(colon + 1), std::atoi(line.substr(0, colon).c_str())});
    }
    return entries;
}

std::string PickerTimeFormat(const std::string& locale_format) {
    // The format is cut to 80 characters first. For example, "h:mm:ss tt" loses ":ss" to become
    // "h:mm tt", then gets " AP" because it contains none of H, a or A.
    std::string f = locale_format.substr(0, 80);
    size_t at = f.find(":ss");
    if (at != std::string::npos) {
        f.erase(at, 3);
    } else if ((at = f.find(":s")) != std::string::npos) {
        f.erase(at, 2);
    }
    if (f.find_first_of("HaA") == std::string::npos) f += " AP";
    return f;
}

std::string CommandTextForEdit(const std::string& stored) {
    std::string out;
    out.reserve(stored.size());
    for (size_t i = 0; i < stored.size(); ++i)
        if (!(stored[i] == '\r' && i + 1 < stored.size() && stored[i + 1] == '\n')) out += stored[i];
    return out;
}

std::string CommandTextForStore(const std::string& edited) {
    std::string out;
    out.reserve(edited.size() + edited.size() / 8);
    for (size_t i = 0; i < edited.size(); ++i) {
        // An LF gains a CR only when one does not already precede it, so "a\nb\r\nc" becomes
        // "a\r\nb\r\nc" and text already in CR LF form is unchanged.
        if (edited[i] == '\n' && (i == 0 || edited[i - 1] != '\r')) out += '\r';
        out += edited[i];
    }
    return out;
}
