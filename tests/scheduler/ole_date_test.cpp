// The scheduler's dates and its clock.
#include "scheduler/ole_date.h"

#include <gtest/gtest.h>

#include "tests/scheduler/scheduler_fixture.h"

// Day counts start two days before 1900-01-01, which is 2.0, and carry the time of day as a
// fraction: 9:00 is 9/24 = 0.375, so that date ends in .375. An impossible day or month, such as
// February 29 in a non-leap year, gives an invalid date instead of rolling over.
TEST(OleDate, FixedDatesAndParts) {
    EXPECT_EQ(OleDate::FromParts(2026, 12, 15, 9, 0, 0).Days(), 46371.375);
    EXPECT_EQ(OleDate::FromParts(1900, 1, 1).Days(), 2.0);
    EXPECT_EQ(OleDate::FromParts(9999, 12, 31).Days(), 2958465.0);
    EXPECT_TRUE(OleDate().IsValid());
    EXPECT_EQ(OleDate().Days(), 0.0);
    OleDate::Parts p;
    ASSERT_TRUE(OleDate(46371.375).GetParts(&p));
    EXPECT_EQ(p.year, 2026);
    EXPECT_EQ(p.month, 12);
    EXPECT_EQ(p.day, 15);
    EXPECT_EQ(p.hour, 9);
    // Tuesday is 3 here, so Sunday counts as 1.
    EXPECT_EQ(p.day_of_week, 3);  // Tuesday
    EXPECT_FALSE(OleDate::FromParts(2027, 2, 29).IsValid());
    EXPECT_FALSE(OleDate::FromParts(2026, 13, 1).IsValid());
    EXPECT_TRUE(OleDate::FromParts(2028, 2, 29).IsValid());
}

// Equality allows a difference under half a second: 0.4 s apart is equal and not less, while 0.6 s
// apart orders normally. Every comparison involving an invalid date is false, even one with
// itself.
TEST(OleDate, ComparisonsWithinHalfASecondAndInvalid) {
    const OleDate a = OleDate::FromParts(2026, 12, 14, 10, 0, 0);
    const OleDate near = a + 0.4 / 86400;
    const OleDate later = a + 0.6 / 86400;
    EXPECT_TRUE(a == near);
    EXPECT_FALSE(a < near);
    EXPECT_TRUE(a < later);
    EXPECT_TRUE(later > a);
    EXPECT_FALSE(a == later);
    const OleDate bad(a.Days(), OleDate::kInvalid);
    for (bool result : {bad == a, bad != a, bad<a, bad> a, a < bad, a >= bad, bad <= bad})
        EXPECT_FALSE(result);
}

TEST(OleDate, FormatsInEnglish) {
    const OleDate d = OleDate::FromParts(2026, 12, 14, 21, 5, 9);
    EXPECT_EQ(d.Format(kNextRunFormat), "Monday, December 14, 2026 09:05 PM");
    EXPECT_EQ(d.Format("%Y%m%d-%H%M%S"), "20261214-210509");
    EXPECT_EQ(d.Format("%Y%m%d:%H%M%S"), "20261214:210509");
    EXPECT_EQ(d.Format("%d/%m/%Y %I:%M:%S %p"), "14/12/2026 09:05:09 PM");
    // Midnight's hour shows as 12 under %I, not 00.
    EXPECT_EQ(OleDate::FromParts(2026, 1, 1, 0, 30).Format("%I:%M %p"), "12:30 AM");
    // An invalid date formats as an empty string rather than as a date.
    EXPECT_EQ(OleDate(0, OleDate::kInvalid).Format(kNextRunFormat), "");
}

class ClockTest : public SchedulerTest {};

// SetNow changes the fixture's clock between calls, so Now must read it anew each time. NowTime
// and FromLocalTime convert both ways without losing the second.
TEST_F(ClockTest, TheTestClockIsReadAtEachCall) {
    SetNow("20261214:100000");
    EXPECT_EQ(SchedulerClock::Now(), OleDate::FromParts(2026, 12, 14, 10, 0, 0));
    SetNow("20270101:000001");
    EXPECT_EQ(SchedulerClock::Now(), OleDate::FromParts(2027, 1, 1, 0, 0, 1));
    EXPECT_EQ(SchedulerClock::NowTime(), OleDate::FromParts(2027, 1, 1, 0, 0, 1).ToLocalTime());
    EXPECT_EQ(OleDate::FromLocalTime(SchedulerClock::NowTime()), SchedulerClock::Now());
}
