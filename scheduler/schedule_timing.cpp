// When an item runs: IsDue for the scheduler's rounds, ScheduleNextRun after a run or an edit.
#include <cstdlib>

#include "engine/answers.h"
#include "engine/helpers.h"
#include "scheduler/schedule_item.h"

namespace {

int MinuteOfDay(int hour, int minute) {
    return hour * 60 + minute;
}
int MinuteOfDay(const platform::SystemTime& t) {
    return MinuteOfDay(t.hour, t.minute);
}

// Whether a time of day (in minutes) lies in the daily window; a window whose end comes before its
// start runs over midnight.
bool InWindow(int t, int start, int end) {
    if (end < start) return t <= end || t >= start;
    return start <= t && t <= end;
}

int DaysInMonth(int year, int month) {
    OleDate first = OleDate::FromParts(year, month, 1);
    OleDate next = month == 12 ? OleDate::FromParts(year + 1, 1, 1) : OleDate::FromParts(year, month + 1, 1);
    return static_cast<int>(next.Days() - first.Days() + 0.5);
}

// The day of month D of a month, or its last day when it is shorter.
OleDate MonthDay(int year, int month, int day, int hour, int minute) {
    const int last = DaysInMonth(year, month);
    return OleDate::FromParts(year, month, day < last ? day : last, hour, minute, 0);
}

// A day-of-month text that is a whole number 1 to 31; 0 otherwise.
int DayOfMonth(const std::string& text) {
    if (text.empty() || text.size() > 2) return 0;
    for (char c : text)
        if (c < '0' || c > '9') return 0;
    const int d = std::atoi(text.c_str());
    return d >= 1 && d <= 31 ? d : 0;
}

}  // namespace

bool CScheduledItem::IsDue(const ScheduleItemContext& context) {
    if (resume && !running && !held) return true;
    if (frequency == kOnce && !(last_run_started == OleDate::Never())) return false;
    if (frequency == kHourly || frequency == kEveryMinutes) {
        const OleDate now = SchedulerClock::Now();
        const OleDate today = now.DateOnly();
        const double start_span = OleDate::Span(0, between_start.hour, between_start.minute, 0);
        const double end_span = OleDate::Span(0, between_end.hour, between_end.minute, 0);
        OleDate window_start = today + start_span;
        OleDate window_end = today + end_span;
        if (MinuteOfDay(between_end) < MinuteOfDay(between_start)) {
            // Over midnight: before today's end the window is the one that began yesterday.
            OleDate::Parts p;
            now.GetParts(&p);
            if (MinuteOfDay(p.hour, p.minute) * 60 + p.second <= MinuteOfDay(between_end) * 60) {
                window_start = window_start - 1.0;
            } else {
                window_end = window_end + 1.0;
            }
        }
        if ((next_run < window_start && now < window_start) || (next_run < window_end && window_end < now)) {
            if (context.log)
                context.log->WriteScheduleLog(
                    "Rescheduling: run time missed and time range prevents running now", this);
            ScheduleNextRun(context);
        }
    }
    return next_run < SchedulerClock::Now() && !running && !held;
}

void CScheduledItem::ScheduleNextRun(const ScheduleItemContext& context, const OleDate* ran_from) {
    const OleDate now = SchedulerClock::Now();
    OleDate base = now;
    const OleDate start = OleDate::FromSystemTime(start_date);
    if (frequency != kOnce && now < start) base = start;
    // A clock put back while the item ran (by hand, by the time service, or the autumn's hour) must
    // not make the run that just ended due again: the next run counts from its start at the least.
    if (frequency != kOnce && ran_from && base < *ran_from) base = *ran_from;
    OleDate::Parts b;
    base.GetParts(&b);
    const int window_start = MinuteOfDay(between_start);
    const int window_end = MinuteOfDay(between_end);
    bool error = false;
    OleDate next(0, OleDate::kInvalid);

    switch (frequency) {
        case kOnce:
            next = last_run_started == OleDate::Never()
                       ? OleDate::FromParts(once_date.year, once_date.month, once_date.day, time_of_day.hour,
                                            time_of_day.minute, time_of_day.second)
                       : OleDate::Complete();
            break;
        case kHourly: {
            const int n = minutes;
            const double step = b.minute >= n ? OleDate::Span(0, 1, n, 0) : OleDate::Span(0, 0, n, 0);
            OleDate candidate = base - OleDate::Span(0, 0, b.minute, 0) + step;
            error = true;
            for (int tries = 0; tries < 24; ++tries) {
                OleDate::Parts c;
                if (candidate.GetParts(&c) &&
                    InWindow(MinuteOfDay(c.hour, c.minute), window_start, window_end)) {
                    next = candidate;
                    error = false;
                    break;
                }
                candidate = candidate + OleDate::Span(0, 1, 0, 0);
            }
            break;
        }
        case kDaily: {
            const int offset =
                b.hour > time_of_day.hour || (b.hour == time_of_day.hour && b.minute >= time_of_day.minute)
                    ? 1
                    : 0;
            next = base.DateOnly() + offset + OleDate::Span(0, time_of_day.hour, time_of_day.minute, 0);
            break;
        }
        case kWeekly: {
            if ((weekdays & 0x7F) == 0) {
                error = true;
                break;
            }
            const OleDate day = base.DateOnly();
            double offset = OleDate::Span(0, time_of_day.hour, time_of_day.minute, 0);
            int bit = 1 << (b.day_of_week - 1);
            for (int tries = 0; tries < 8; ++tries) {
                if (weekdays & bit) {
                    next = day + offset;
                    // Later than the base: a start date in the future counts from itself.
                    if (next > base) break;
                }
                offset += 1.0;
                bit = bit >= 64 ? 1 : bit << 1;
            }
            break;
        }
        case kMonthly: {
            const int d = DayOfMonth(day_of_month);
            if (d == 0) {
                error = true;
                break;
            }
            next = MonthDay(b.year, b.month, d, time_of_day.hour, time_of_day.minute);
            if (next < base)
                next = b.month == 12 ? MonthDay(b.year + 1, 1, d, time_of_day.hour, time_of_day.minute)
                                     : MonthDay(b.year, b.month + 1, d, time_of_day.hour, time_of_day.minute);
            break;
        }
        case kEveryMinutes: {
            const int n = minutes;
            if (n < 1) {
                error = true;
                break;
            }
            const double step = OleDate::Span(n / 1440, (n % 1440) / 60, n % 60, 0);
            next = last_run_started == OleDate::Never() ? base : last_run_started + step;
            if (next < start) next = base;
            OleDate::Parts c;
            if (next.GetParts(&c) && !InWindow(MinuteOfDay(c.hour, c.minute), window_start, window_end)) {
                OleDate candidate =
                    next.DateOnly() + OleDate::Span(0, between_start.hour, between_start.minute, 0);
                while (next > candidate) candidate = candidate + 1.0;
                next = candidate;
            }
            break;
        }
        default:
            error = true;
            break;
    }
    // A rule that gives no date is an error of the item, never a date that compares with nothing.
    if (!error && !next.IsValid()) error = true;
    if (error) {
        const std::string text = "Scheduling error for item " + std::to_string(number);
        engine::timed_message_box(text, engine::MB_OK, 0);
        next = OleDate::Complete();
        if (context.log) context.log->WriteScheduleLog(text, this);
    }
    next_run = next;
    const OleDate end = OleDate::FromSystemTime(end_date);
    if (next_run > end) next_run = OleDate::Complete();
    const std::string text = next_run == OleDate::Complete() ? std::string("Complete")
                                                             : "Next run " + next_run.Format(kNextRunFormat);
    if (number > 0 && context.log) context.log->WriteScheduleLog(text, this);
    rescheduled = 1;
}
