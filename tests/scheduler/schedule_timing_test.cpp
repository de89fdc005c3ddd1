// When items run: the next run after a run or an edit, and whether an item is due now.
#include <gtest/gtest.h>

#include "tests/scheduler/scheduler_fixture.h"

namespace {

class TimingTest : public SchedulerTest {};

// Parses "YYYYMMDD:HHMMSS" by fixed offsets, skipping the colon at offset 8. For example,
// "20261214:090030" gives 14 December 2026 at 09:00:30.
OleDate At(const std::string& text) {
    auto n = [&](size_t at, size_t len) { return std::stoi(text.substr(at, len)); };
    return OleDate::FromParts(n(0, 4), n(4, 2), n(6, 2), n(9, 2), n(11, 2), n(13, 2));
}

// Prints the Complete marker as "complete", valid dates in the form At parses, and anything else
// as "invalid", so expected runs compare as text.
std::string Text(const OleDate& date) {
    if (date == OleDate::Complete()) return "complete";
    return date.IsValid() ? date.Format("%Y%m%d:%H%M%S") : "invalid";
}

// By default this is a daily run at 09:00 with a window covering the whole day, starting 1 January
// 2026, with a far-off end date and no run yet.
struct Rule {
    int frequency = kDaily;
    int minutes = 0;
    int weekdays = 0;
    std::string day = "1";
    int hour = 9, minute = 0;
    int window_start = 0, window_end = 23 * 60 + 59;  // minutes of the day
    std::string start = "20260101:000000";
    std::string end = "99991231:000000";
    std::string last_run = "";  // never
};

// Hour and minute go into time and window fields that share a fixed date part. Window minutes are
// split, so 1050 gives 17:30. The once date is always 16 December 2026.
void Apply(const Rule& r, CScheduledItem& item) {
    item.SetNumber(5);
    item.frequency = r.frequency;
    item.minutes = r.minutes;
    item.weekdays = r.weekdays;
    item.day_of_month = r.day;
    item.once_date = At("20261216:000000").ToSystemTime();
    item.time_of_day = {2026, 12, 1, 14, static_cast<uint16_t>(r.hour), static_cast<uint16_t>(r.minute),
                        0,    0};
    item.between_start = {2026,
                          12,
                          1,
                          14,
                          static_cast<uint16_t>(r.window_start / 60),
                          static_cast<uint16_t>(r.window_start % 60),
                          0,
                          0};
    item.between_end = {
        2026, 12, 1, 14, static_cast<uint16_t>(r.window_end / 60), static_cast<uint16_t>(r.window_end % 60),
        0,    0};
    item.start_date = At(r.start).ToSystemTime();
    item.end_date = At(r.end).ToSystemTime();
    item.last_run_started = r.last_run.empty() ? OleDate::Never() : At(r.last_run);
}

TEST_F(TimingTest, ScheduleNextRun) {
    struct Row {
        const char* name;
        Rule rule;
        std::string now, next;
        bool error = false;  // "Scheduling error for item " shown
    };
    auto daily = [](int h, int m) {
        Rule r;
        r.hour = h;
        r.minute = m;
        return r;
    };
    auto hourly = [](int n, int from, int to) {
        Rule r;
        r.frequency = kHourly;
        r.minutes = n;
        r.window_start = from;
        r.window_end = to;
        return r;
    };
    auto weekly = [](int bits) {
        Rule r;
        r.frequency = kWeekly;
        r.weekdays = bits;
        return r;
    };
    auto monthly = [](const std::string& day, int hour) {
        Rule r;
        r.frequency = kMonthly;
        r.day = day;
        r.hour = hour;
        return r;
    };
    auto every = [](int n, const std::string& last) {
        Rule r;
        r.frequency = kEveryMinutes;
        r.minutes = n;
        r.window_start = 8 * 60;
        r.window_end = 17 * 60;
        r.last_run = last;
        return r;
    };
    Rule ends_today = daily(9, 0);
    ends_today.end = "20261214:000000";
    Rule starts_later = daily(9, 0);
    starts_later.start = "20261220:000000";
    Rule weekly_later = weekly(1 << 1);
    // This start is at noon on Monday 21 December, after that day's 09:00, so the first Monday run
    // is a week later.
    weekly_later.start = "20261221:120000";
    Rule monthly_later = monthly("15", 6);
    monthly_later.start = "20270120:000000";
    Rule once = daily(10, 30);
    once.frequency = kOnce;
    Rule once_ran = once;
    once_ran.last_run = "20261214:090000";
    Rule unknown = daily(9, 0);
    unknown.frequency = 9;

    // Weekday bit 0 is Sunday and bit 1 is Monday, since 14 December 2026 is a Monday. Hourly
    // minutes are minutes past the hour: from 10:20:40 in 08:00 to 17:00 the next run is 11:15:40;
    // from 16:50 the next falls outside the window, so it moves to 08:15 the next day. Every 90
    // from a last run at 16:00 would give 17:30, past the window, so it moves to 08:00. Day 31 is
    // clamped to the month's last day.
    const Row rows[] = {
        {"daily, the same minute has passed", daily(9, 0), "20261214:090030", "20261215:090000"},
        {"daily, before the minute", daily(9, 0), "20261214:085959", "20261214:090000"},
        {"hourly in the window", hourly(15, 8 * 60, 17 * 60), "20261214:102040", "20261214:111540"},
        {"hourly past the window", hourly(15, 8 * 60, 17 * 60), "20261214:165000", "20261215:081500"},
        {"hourly, no such minute in the window", hourly(30, 10 * 60, 10 * 60 + 10), "20261214:090000",
         "complete", true},
        {"weekly, only today's day, after its time", weekly(1 << 1), "20261214:100000", "20261221:090000"},
        {"weekly, a later day", weekly((1 << 1) | (1 << 3)), "20261214:100000", "20261216:090000"},
        {"weekly, Saturday to Sunday", weekly(1), "20261219:100000", "20261220:090000"},
        {"weekly from a later start, not before it", weekly_later, "20261214:100000", "20261228:090000"},
        {"monthly after the day", monthly("15", 6), "20261120:100000", "20261215:060000"},
        {"monthly in December", monthly("15", 6), "20261220:100000", "20270115:060000"},
        {"monthly from a later start date", monthly_later, "20261214:100000", "20270215:060000"},
        {"monthly 31 in November", monthly("31", 6), "20261105:100000", "20261130:060000"},
        {"monthly 31 in February", monthly("31", 6), "20270205:100000", "20270228:060000"},
        {"monthly 30 in a leap February", monthly("30", 6), "20280205:100000", "20280229:060000"},
        {"monthly 31 after November's last day", monthly("31", 6), "20261130:070000", "20261231:060000"},
        {"every 90 in the window", every(90, "20261214:100000"), "20261214:103000", "20261214:113000"},
        {"every 90 past the window", every(90, "20261214:160000"), "20261214:163000", "20261215:080000"},
        {"every 90, never run", every(90, ""), "20261214:103000", "20261214:103000"},
        {"end date today", ends_today, "20261214:100000", "complete"},
        {"start date later", starts_later, "20261214:100000", "20261220:090000"},
        {"once", once, "20261214:100000", "20261216:103000"},
        {"once, after its run", once_ran, "20261214:100000", "complete"},
        {"weekly without a day", weekly(0), "20261214:100000", "complete", true},
        {"every 0 minutes", every(0, ""), "20261214:100000", "complete", true},
        {"day of month 32", monthly("32", 6), "20261214:100000", "complete", true},
        {"day of month text", monthly("x", 6), "20261214:100000", "complete", true},
        {"unknown frequency", unknown, "20261214:100000", "complete", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetNow(r.now);
        CScheduledItem item;
        Apply(r.rule, item);
        boxes.clear();
        item.ScheduleNextRun(context);
        EXPECT_EQ(Text(item.next_run), r.next);
        // Every call marks the item rescheduled, whether or not a run was found.
        EXPECT_EQ(item.rescheduled, 1);
        // Only the rows flagged as errors show the scheduling message, and it names item number 5.
        EXPECT_EQ(BoxTexts(), r.error ? std::vector<std::string>{"Scheduling error for item 5"}
                                      : std::vector<std::string>{});
    }
}

// Each schedule writes one log line tagged with the item number: the formatted next run, or
// Complete once nothing is left.
TEST_F(TimingTest, NextRunLines) {
    SetNow("20261214:090030");
    CScheduledItem item;
    Rule rule;
    Apply(rule, item);
    item.ScheduleNextRun(context);
    // An end date at the start of today leaves no later run, so the second call logs Complete.
    item.end_date = At("20261214:000000").ToSystemTime();
    item.ScheduleNextRun(context);
    EXPECT_EQ(log.lines, (std::vector<LoggedLine>{{"Next run Tuesday, December 15, 2026 09:00 AM", 5},
                                                  {"Complete", 5}}));
    // An item without a number yet writes no line.
    log.lines.clear();
    // A fresh item has no number, so scheduling it logs nothing.
    CScheduledItem fresh;
    fresh.ScheduleNextRun(context);
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(TimingTest, IsDue) {
    struct Row {
        const char* name;
        Rule rule;
        std::string next, now;
        bool due;
        std::string next_after;
        bool rescheduled;
        uint8_t resume = 0, running = 0, held = 0;
    };
    auto hourly = [](int n, int from, int to) {
        Rule r;
        r.frequency = kHourly;
        r.minutes = n;
        r.window_start = from;
        r.window_end = to;
        return r;
    };
    // This window crosses midnight, from 22:00 to 02:00.
    const Rule night = hourly(15, 22 * 60, 2 * 60);
    const Rule day = hourly(15, 8 * 60, 17 * 60);
    Rule daily;
    Rule once_ran = daily;
    once_ran.frequency = kOnce;
    once_ran.last_run = "20261213:090000";
    // A missed run outside the window moves on and logs the rescheduling line; for example, 01:15
    // missed at 03:00 becomes 22:15. Seen at 06:00:30, a run set for 06:00 moves to 08:15:30.
    // Resume makes an item due even days before its run, unless it is held.
    const Row rows[] = {
        {"night window, before the run", night, "20261215:011500", "20261215:010000", false,
         "20261215:011500", false},
        {"night window, the run's time", night, "20261215:011500", "20261215:011505", true, "20261215:011500",
         false},
        {"night window, missed", night, "20261215:011500", "20261215:030000", false, "20261215:221500", true},
        {"day window, before it", day, "20261213:161500", "20261214:060000", false, "20261214:081500", true},
        {"run now before the window moves into it", day, "20261214:060000", "20261214:060030", false,
         "20261214:081530", true},
        {"day window, after it", day, "20261214:161500", "20261214:173000", false, "20261215:081500", true},
        {"daily due", daily, "20261214:090000", "20261214:090001", true, "20261214:090000", false},
        {"daily held", daily, "20261214:090000", "20261214:100000", false, "20261214:090000", false, 0, 0, 1},
        {"daily running", daily, "20261214:090000", "20261214:100000", false, "20261214:090000", false, 0, 1,
         0},
        {"resume", daily, "20261220:090000", "20261214:100000", true, "20261220:090000", false, 1, 0, 0},
        {"resume while held", daily, "20261220:090000", "20261214:100000", false, "20261220:090000", false, 1,
         0, 1},
        {"once that ran", once_ran, "20261214:090000", "20261214:100000", false, "20261214:090000", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetNow(r.now);
        CScheduledItem item;
        Apply(r.rule, item);
        item.next_run = At(r.next);
        item.resume = r.resume;
        item.running = r.running;
        item.held = r.held;
        log.lines.clear();
        // IsDue may move next_run, so the run time is checked again after the call.
        EXPECT_EQ(item.IsDue(context), r.due);
        EXPECT_EQ(Text(item.next_run), r.next_after);
        EXPECT_EQ(
            !log.lines.empty() &&
                log.lines[0].text == "Rescheduling: run time missed and time range prevents running now",
            r.rescheduled);
    }
}

TEST_F(TimingTest, RunNowMakesAOnceItemDueAgain) {
    SetNow("20261214:100000");
    CScheduledItem item;
    item.frequency = kOnce;
    item.last_run_started = At("20261213:090000");
    item.next_run = OleDate::Complete();
    // A once item that has already run is not due, even with Complete as its next run.
    EXPECT_FALSE(item.IsDue(context));
    // RunNow clears the last run of a once item, which makes it due again. It leaves a daily
    // item's last run as it was.
    item.RunNow();
    EXPECT_EQ(item.last_run_started, OleDate::Never());
    SetNow("20261214:100001");
    EXPECT_TRUE(item.IsDue(context));

    CScheduledItem daily;
    daily.frequency = kDaily;
    daily.last_run_started = At("20261213:090000");
    daily.RunNow();
    EXPECT_EQ(daily.last_run_started, At("20261213:090000"));
}

}  // namespace
