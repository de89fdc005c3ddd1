// The shared helpers of the panes and dialogs: list orders, size, count and time texts, retention,
// parent paths, the folder message and the "Create Folder?" question.
#include "app/dialog_helpers.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/natural_compare.h"
#include "engine/answers.h"
#include "engine/enginehost.h"
#include "engine/helpers.h"
#include "platform/thread.h"
#include "tests/app/app_fixture.h"

namespace {

// The value expected wherever a parse overflows upward; parsed sizes saturate at the int64 limits
// instead of wrapping.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Records every box shown on this thread and answers OK.
class BoxRecorder {
  public:
    // Registers the presenter for the current thread only and answers IDOK, so code under test
    // carries on as if the user had confirmed each box.
    BoxRecorder() {
        engine::set_message_box_presenter(
            [this](const std::string& text, uint32_t type, uint32_t seconds) {
                boxes.push_back({text, type, seconds});
                return engine::IDOK;
            },
            platform::CurrentThreadId());
    }
    // Unregistering is needed because the lambda captures this; a presenter left in place would
    // write into a destroyed recorder.
    ~BoxRecorder() { engine::set_message_box_presenter(nullptr, 0); }
    // Copies are barred since a copy's boxes would stay empty while the registered lambda still
    // points at the original, and the copy's destructor would clear the registration.
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    // Text, icon type and timeout of each shown box, in the order shown.
    std::vector<RecordedBox> boxes;
};

// A local time of day at noon, so the day is the same in every zone's reading of it.
std::time_t LocalNoon(int year, int month, int day) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    // -1 lets mktime work out whether summer time applies on that date instead of being told, so
    // noon stays noon in zones with a change.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// The texts sorted by a callback, as a list model's sort would.
std::vector<std::string> Sorted(std::vector<SortItem> items, SortCallback compare) {
    // stable_sort keeps items that compare equal in input order; expectations with ties, such as
    // "Never" before "Complete" in both date orders, depend on it.
    std::stable_sort(items.begin(), items.end(),
                     [&](const SortItem& a, const SortItem& b) { return compare(a, b) < 0; });
    std::vector<std::string> texts;
    // A "*" marks flagged items so the expectations show the flag, e.g. {"..", true} becomes "..*"
    // and {"", true} becomes "*".
    for (const SortItem& item : items) texts.emplace_back(std::string(item.text) + (item.flagged ? "*" : ""));
    return texts;
}

// ---- natural order ----

TEST(NaturalCompare, OrdersDigitRunsByValueAndLettersWithoutCase) {
    struct Case {
        const char* a;
        const char* b;
        int natural;
        int plain;
    };
    // Digit runs compare by value even past 64 bits: 23 nines sort before 1 followed by 23 zeros,
    // while the plain compare puts '9' after '1'; "file2" < "file10" naturally but not plainly.
    const std::vector<Case> cases = {
        {"file2", "file10", -1, 1},
        {"File10", "file10", 0, 0},
        {"a", "B", -1, -1},
        {"x", "x1", -1, -1},
        {"file01", "file1", 1, -1},  // equal values: the shorter run of zeros first
        {"file01b", "file1a", 1, -1},
        {"99999999999999999999999", "100000000000000000000000", -1, 1},
        {"v1.2.10", "v1.2.9", 1, -1},
        {"ÄPFEL", "äpfel", 0, 0},
        {"ПРИВЕТ", "привет", 0, 0},
        {"Ÿ", "ÿ", 0, 0},
        {"é", "f", 1, 1},
        {"\xff", "\xfe", 1, 1},
        {"\xff", "ÿ", 1, 1},       // a malformed byte is not the character of the same number
        {"a\xc3", "a\xc3", 0, 0},  // a cut sequence compares with itself
        {"", "", 0, 0},
        {"", "a", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(NaturalCompare(c.a, c.b), c.natural);
        // Swapping the operands must negate the natural result; only the natural compare is
        // checked both ways.
        EXPECT_EQ(NaturalCompare(c.b, c.a), -c.natural);
        EXPECT_EQ(CaseInsensitiveCompare(c.a, c.b), c.plain);
    }
}

TEST(NaturalCompare, DecodesUtf8AndFoldsCase) {
    // at advances by each sequence's length: 1 for 'a', 2 for é, 3 for €, 4 for 😀, then 1 for the
    // stray byte, ending at size().
    size_t at = 0;
    std::string text = "aé€😀\xff";
    EXPECT_EQ(NextCodePoint(text, at), U'a');
    EXPECT_EQ(NextCodePoint(text, at), U'é');
    EXPECT_EQ(NextCodePoint(text, at), U'€');
    EXPECT_EQ(NextCodePoint(text, at), U'😀');
    // A malformed byte decodes to a value above 0x10FFFF, outside Unicode, so it can never equal a
    // real character such as ÿ.
    EXPECT_GT(NextCodePoint(text, at), char32_t{0x10FFFF});
    EXPECT_EQ(at, text.size());
    // An overlong form of "/" is not "/".
    std::string overlong = "\xc0\xaf";
    at = 0;
    EXPECT_NE(NextCodePoint(overlong, at), U'/');
    // Only the lead byte of the overlong pair is consumed, leaving the next byte to be decoded
    // separately.
    EXPECT_EQ(at, 1u);
    // Folding covers Latin, Greek and Cyrillic capitals and leaves spaces as they are.
    EXPECT_EQ(FoldedCodePoints("ÀÉÎ Σ Ё"), U"àéî σ ё");
}

// ---- sort callbacks ----

TEST(SortCallbacks, NumberAndSizeKeysIgnoreFlags) {
    struct Case {
        const char* a;
        const char* b;
        SortCallback ascending;
        SortCallback descending;
        int expected;
    };
    // " 7" equals "7" because leading space is skipped; "abc" reads as 0; "1.5M" is 1,572,864
    // bytes against 2,048 for "2K"; "1024" and "1K" tie.
    const std::vector<Case> cases = {
        {"10", "9", CompareNumberAscending, CompareNumberDescending, 1},
        {"-5", "3", CompareNumberAscending, CompareNumberDescending, -1},
        {" 7", "7", CompareNumberAscending, CompareNumberDescending, 0},
        {"abc", "0", CompareNumberAscending, CompareNumberDescending, 0},
        {"1,500", "2", CompareNumberAscending, CompareNumberDescending, -1},  // read up to the separator
        {"1.5M", "2K", CompareSizeAscending, CompareSizeDescending, 1},
        {"1024", "1K", CompareSizeAscending, CompareSizeDescending, 0},
        {"", "0", CompareSizeAscending, CompareSizeDescending, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        // Each pair is tried with the flags both ways round; identical results show these keys
        // never look at the flag.
        for (bool flag_a : {false, true}) {
            SortItem a{c.a, flag_a};
            SortItem b{c.b, !flag_a};
            EXPECT_EQ(c.ascending(a, b), c.expected);
            EXPECT_EQ(c.descending(a, b), -c.expected);
        }
    }
}

TEST(SortCallbacks, KBSizePutsFlaggedFirstAscendingAndLastDescending) {
    std::vector<SortItem> items = {{"12 KB"}, {"", true}, {"1,234 KB"}, {"3 KB"}, {"..", true}};
    // Flagged items lead in input order ("" before ".."), then KB values 3 < 12 < 1,234, the comma
    // read as grouping.
    EXPECT_EQ(Sorted(items, CompareKBSizeAscending),
              (std::vector<std::string>{"*", "..*", "3 KB", "12 KB", "1,234 KB"}));
    // Numbers reverse, but flagged items move to the end still in input order, so flagged items
    // tie with each other here.
    EXPECT_EQ(Sorted(items, CompareKBSizeDescending),
              (std::vector<std::string>{"1,234 KB", "12 KB", "3 KB", "*", "..*"}));
}

TEST(SortCallbacks, ColumnOneComparesBytesWithFlaggedFirst) {
    std::vector<SortItem> items = {{"b"}, {"A"}, {"a"}, {"", true}, {"z", true}};
    // Raw bytes order 'A' (0x41) before 'a' (0x61); flagged items go first and among themselves
    // sort by text, "" before "z".
    EXPECT_EQ(Sorted(items, CompareColumnOneAscending), (std::vector<std::string>{"*", "z*", "A", "a", "b"}));
    // Unlike the KB callback, descending reverses the whole order, flagged items included: "z*"
    // before "*".
    EXPECT_EQ(Sorted(items, CompareColumnOneDescending),
              (std::vector<std::string>{"b", "a", "A", "z*", "*"}));
}

TEST(SortCallbacks, TextLogicalFollowsItsFlags) {
    std::vector<SortItem> items = {{"file10"}, {"File2"}, {"file1"}, {"..", true}};
    auto sorted = [&](uint32_t flags) {
        // Only the flags are set, so whether the order is natural and whether it ascends come from
        // kSortNatural and kSortAscending alone.
        ListSortParams params{flags};
        std::vector<SortItem> copy = items;
        std::stable_sort(copy.begin(), copy.end(), [&](const SortItem& a, const SortItem& b) {
            return CompareTextLogical(a, b, params) < 0;
        });
        std::vector<std::string> texts;
        for (const SortItem& item : copy) texts.emplace_back(item.text);
        return texts;
    };
    EXPECT_EQ(sorted(kSortNatural | kSortAscending),
              (std::vector<std::string>{"..", "file1", "File2", "file10"}));
    // Without kSortNatural, "file10" comes before "File2" because '1' < '2' with case ignored.
    EXPECT_EQ(sorted(kSortAscending), (std::vector<std::string>{"..", "file1", "file10", "File2"}));
    // Without kSortAscending the order descends and the flagged ".." moves from first to last.
    EXPECT_EQ(sorted(kSortNatural), (std::vector<std::string>{"file10", "File2", "file1", ".."}));
}

TEST(DateSortKey, BuildsYearMonthDayAndTheRealTimeInEveryOrder) {
    struct Case {
        int order;
        const char* text;
        const char* key;
    };
    // Order 0 is month first with AM/PM, 1 day first, 2 year first; keys are YYYYMMDDhhmmss, so
    // 12:30 AM gives 0030 and 9:05 PM gives 2105 with seconds 00; a date alone gives eight digits;
    // two-digit years 99 and 24 become 1999 and 2024.
    const std::vector<Case> cases = {
        {0, "12/31/2023 11:59:59 PM", "20231231235959"},
        {0, "01/02/2024 09:05:00 AM", "20240102090500"},
        {0, "01/02/2024 12:30:00 AM", "20240102003000"},
        {0, "01/02/2024 12:30:00 PM", "20240102123000"},
        {0, "1/2/2024 9:05 PM", "20240102210500"},
        {1, "31/12/2023 23:59:59", "20231231235959"},
        {1, "31.12.2023", "20231231"},
        {1, "01/02/99 08:00", "19990201080000"},
        {1, "01/02/24 08:00", "20240201080000"},
        {2, "2023-12-31 14:05:09", "20231231140509"},
        {2, "2023/1/5 2:05:09 pm", "20230105140509"},
        {0, "Never", "0000"},
        {1, "Complete", "0000"},
        {2, "Never ", "Never "},
        {0, "pending", "pending"},
        {0, "", ""},
        {-1, "12/31/2023", ""},
        {3, "12/31/2023", ""},
        {-1, "Never", "0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in order " + std::to_string(c.order));
        // "Never" and "Complete" become "0000", below any date key; other unparsed text comes back
        // unchanged, and an order outside 0 to 2 turns a date into "".
        EXPECT_EQ(DateSortKey(c.text, c.order), c.key);
    }
}

TEST(SortCallbacks, DateColumnSortsByTheApplicationsDateOrder) {
    TempHome home;
    // The date callbacks read date_order from the running application, which TempHome and
    // AppUnderTest provide.
    AppUnderTest under_test;
    under_test.app.date_order = 1;
    std::vector<SortItem> items = {{"01/01/2024 10:00:00"},
                                   {"31/12/2023 23:00:00"},
                                   {"Never"},
                                   {"01/01/2024 9:00:00"},
                                   {"Complete"},
                                   {"..", true}};
    // Keys pad the hour, so "9:00" (090000) sorts before "10:00" (100000); "Never" and "Complete"
    // share "0000" and keep input order.
    EXPECT_EQ(Sorted(items, CompareDateAscending),
              (std::vector<std::string>{"..*", "Never", "Complete", "31/12/2023 23:00:00",
                                        "01/01/2024 9:00:00", "01/01/2024 10:00:00"}));
    // The two "0000" items still keep input order when descending, and the flagged item goes last.
    EXPECT_EQ(Sorted(items, CompareDateDescending),
              (std::vector<std::string>{"01/01/2024 10:00:00", "01/01/2024 9:00:00", "31/12/2023 23:00:00",
                                        "Never", "Complete", "..*"}));

    under_test.app.date_order = 0;  // month first
    // The order is read on each call: month first makes "12/31/2023" 31 December, before 1 January
    // 2024.
    EXPECT_LT(CompareDateAscending({"12/31/2023"}, {"01/01/2024"}), 0);
}

TEST(SortCallbacks, DateColumnWithoutADateOrderKeepsTheListAsItIs) {
    // With no application there is no date order, so unflagged items tie, leaving a stable sort's
    // input order untouched; flags still decide.
    EXPECT_EQ(CompareDateAscending({"31/12/2023"}, {"01/01/2024"}), 0);
    EXPECT_EQ(CompareDateAscending({"x", true}, {"y"}), -1);
}

// ---- texts and numbers ----

TEST(ParseSizeText, ReadsSuffixedAndPlainCounts) {
    struct Case {
        const char* text;
        int64_t bytes;
    };
    // K, M and G multiply by 1024, 1024² and 1024³ and the product is truncated: 1.9999 × 1024 =
    // 2047.9 gives 2047; a leading space, a sign and an exponent are read ("1e3K" is 1,024,000);
    // lowercase or "MB" suffixes leave the plain number.
    const std::vector<Case> cases = {
        {"1.5M", 1'572'864},
        {"12K", 12'288},
        {"2G", 2'147'483'648},
        {"1.5 MB", 1},  // ends in B: read as a plain count
        {"", 0},
        {" 121K", 123'904},
        {" 42", 42},
        {"+7", 7},
        {"0.5K", 512},
        {"1.9999K", 2047},  // truncated
        {"-1K", -1024},
        {"12k", 12},  // capitals only
        {"K", 0},
        {"abc", 0},
        {"1e3K", 1'024'000},
        {"99999999999G", kMax},
        {"99999999999999999999", kMax},
        {"-99999999999999999999", std::numeric_limits<int64_t>::min()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        EXPECT_EQ(ParseSizeText(c.text), c.bytes);
    }
}

TEST(ParseKBText, MultipliesByEachKBAndSkipsEverythingElse) {
    struct Case {
        const char* text;
        int64_t bytes;
    };
    // Every non-digit, dot included, is skipped, so "12.5 KB" reads as 125 × 1024 = 128,000; each
    // exact "KB" multiplies again, so "2 KBKB" is 2 × 1024 × 1024.
    const std::vector<Case> cases = {
        {"1,234 KB", 1'263'616},
        {"12.5 KB", 128'000},
        {"1,024 KB", 1'048'576},
        {"", 0},
        {"KB", 0},
        {"7", 7},
        {"1 kb", 1},
        {"2 KBKB", 2'097'152},
        {"1 K B", 1},
        {"99999999999999999999 KB", kMax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        EXPECT_EQ(ParseKBText(c.text), c.bytes);
    }
}

TEST(FormatFileCountSize, WritesBytesUpToOneMegabyteThenMegabytes) {
    struct Case {
        int64_t bytes;
        int files;
        int excluded;
        const char* text;
    };
    // Up to 1,048,576 bytes the count is shown in bytes; above it in MB with two decimals and
    // padding spaces (1,048,577 gives " 1.00 MB "); "file" is singular for 1, and the excluded
    // part appears only for a positive count.
    const std::vector<Case> cases = {
        {1'048'576, 1, 0, "1 file 1048576 bytes"},
        {1'048'577, 2, 0, "2 files  1.00 MB "},
        {1'048'577, 1, 0, "1 file  1.00 MB "},
        {10, 5, 1, "5 files 10 bytes 1 file excluded"},
        {10, 1, 3, "1 file 10 bytes 3 files excluded"},
        {3 * 1'048'576 / 2, 7, 2, "7 files  1.50 MB  2 files excluded"},
        {0, 0, 0, "0 files 0 bytes"},
        {-5, 0, -1, "0 files -5 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatFileCountSize(c.bytes, c.files, c.excluded), c.text);
    }
}

TEST(FormatTimeEstimate, SplitsTheSecondsAtTheRate) {
    struct Case {
        int64_t bytes;
        double rate;
        const char* text;
    };
    // The hour part appears only when non-zero, and minutes always show; zero bytes still reads as
    // 1 second; a rate of zero or below gives "".
    const std::vector<Case> cases = {
        {3'725'000, 1000, " (1 hr 2 min 5 secs)"},
        {0, 1000, " (0 min 1 secs)"},
        {59'000, 1000, " (0 min 59 secs)"},
        {3'600'000, 1000, " (1 hr 0 min 0 secs)"},
        {5000, 0, ""},
        {5000, -3, ""},
        {kMax, 1e-300, " (277777777777 hr 46 min 40 secs)"},  // bounded, not a fault
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatTimeEstimateAtRate(c.bytes, c.rate), c.text);
    }
    // The estimate is one second more than the quotient: 1000 / 100 = 10 gives 11; a zero rate
    // gives 0.
    EXPECT_DOUBLE_EQ(EstimateTransferSecondsAtRate(1000, 100), 11.0);
    EXPECT_DOUBLE_EQ(EstimateTransferSecondsAtRate(1000, 0), 0.0);
}

TEST(FormatTimeEstimate, TakesTheApplicationsRateOfTheDirection) {
    // Before an application exists there is no rate, so the text is empty and the estimate 0.
    EXPECT_EQ(FormatTimeEstimate(3'725'000, kDirectionStoring), "");
    EXPECT_DOUBLE_EQ(EstimateTransferSeconds(3'725'000, kDirectionStoring), 0.0);
    TempHome home;
    AppUnderTest under_test;
    under_test.app.avg_put_rate = 1000;
    under_test.app.avg_get_rate = 2000;
    EXPECT_EQ(FormatTimeEstimate(3'725'000, kDirectionStoring), " (1 hr 2 min 5 secs)");
    // Retrieving uses avg_get_rate: 3,725,000 / 2000 = 1862.5 shows as 31 min 2 secs with no hour
    // part; the estimate is 1863.5.
    EXPECT_EQ(FormatTimeEstimate(3'725'000, kDirectionRetrieving), " (31 min 2 secs)");
    EXPECT_DOUBLE_EQ(EstimateTransferSeconds(3'725'000, kDirectionRetrieving), 1863.5);
}

// ---- retention ----

TEST(ValidateRetention, AcceptsCountsAndLaterDatesAndExplainsEachRefusal) {
    BoxRecorder recorder;
    const std::time_t now = LocalNoon(2024, 6, 15);
    struct Case {
        const char* text;
        const char* box;  // nullptr: accepted
    };
    // Up to seven digits is a count of days, eight is a YYYYMMDD date and more is refused; any
    // non-digit, even a leading space or an Arabic-Indic digit, is refused; month above 12 and day
    // above 31 have their own messages.
    const std::vector<Case> cases = {
        {"30", nullptr},
        {"1234567", nullptr},
        {"0", nullptr},
        {"20240616", nullptr},
        {"20280229", nullptr},
        {"", "Please specify a retention period or expiry date"},
        {"2024-1", "Invalid retention period or expiry date"},
        {" 30", "Invalid retention period or expiry date"},
        {"٣", "Invalid retention period or expiry date"},
        {"123456789", "Invalid retention period, too long. Must be YYYYMMDD"},
        {"20241301", "Invalid month in expiry date"},
        {"20240632", "Invalid day in expiry date"},
        // Checked as texts against their greatest values only, as the server has always taken them.
        {"20250001", nullptr},
        {"20250700", nullptr},
        {"20250229", nullptr},
        {"20250431", nullptr},
        {"20240615", "Invalid expiry date, must be greater than today"},
        {"19991231", "Invalid expiry date, must be greater than today"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // Cleared per case so the one-box check applies to that case alone.
        recorder.boxes.clear();
        int result = ValidateRetention(c.text, now);
        if (!c.box) {
            EXPECT_EQ(result, kRetentionValid);
            EXPECT_TRUE(recorder.boxes.empty());
            continue;
        }
        EXPECT_EQ(result, kRetentionRefused);
        // ASSERT stops the case before boxes[0] is read when no box was shown.
        ASSERT_EQ(recorder.boxes.size(), 1u);
        EXPECT_EQ(recorder.boxes[0].text, c.box);
        EXPECT_EQ(recorder.boxes[0].type, engine::MB_ICONEXCLAMATION);
        EXPECT_EQ(recorder.boxes[0].seconds, 0u);
    }
}

TEST(ValidateRetention, TodayIsTheClocksDate) {
    BoxRecorder recorder;
    // Called without a time, ValidateRetention uses the clock; the local date in YYYYMMDD form is
    // refused as not later than today.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char today[16];
    std::strftime(today, sizeof today, "%Y%m%d", &local);
    EXPECT_EQ(ValidateRetention(today), kRetentionRefused);
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].text, "Invalid expiry date, must be greater than today");
}

TEST(PeriodToDays, CountsCalendarDaysFromAFixedNow) {
    struct Case {
        int year, month, day;
        const char* count;
        const char* unit;
        int days;
    };
    // A month step keeps the day of month, clipped to the target month's end: 31 May + 1 month is
    // 30 June, 30 days; 29 Feb 2024 + 2 years is 28 Feb 2026, 730 days. Counts read leading digits
    // only, unit names are case sensitive, and unknown units or results out of range give -1.
    const std::vector<Case> cases = {
        {2023, 5, 31, "1", "Months", 30},    // to 30 June
        {2023, 12, 15, "1", "Months", 31},   // to 15 January of the next year
        {2023, 6, 15, "6", "Months", 183},   // to 15 December
        {2024, 2, 29, "2", "Years", 730},    // to 28 February 2026
        {2024, 1, 31, "1", "Months", 28},    // clipped to 28 February even in a leap year
        {2023, 3, 31, "12", "Months", 366},  // 31 March 2024
        {2024, 1, 15, "-1", "Months", -31},  // back across the year's end
        {2024, 1, 15, "25", "Months", 762},  // to 15 February 2026
        {2024, 6, 15, " 45", "Days", 45},
        {2024, 6, 15, "45x", "Days", 45},
        {2024, 6, 15, "x", "Days", 0},
        {2024, 6, 15, "1", "Weeks", -1},
        {2024, 6, 15, "1", "days", -1},
        {2024, 6, 15, "8000", "Years", -1},  // past the calendar
        {2024, 6, 15, "99999999999", "Months", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day) +
                     " + " + c.count + " " + c.unit);
        EXPECT_EQ(PeriodToDays(c.count, c.unit, LocalNoon(c.year, c.month, c.day)), c.days);
    }
}

TEST(PeriodToDays, AMonthAcrossTheChangeToSummerTimeIsAWholeMonth) {
    // Setting TZ with tzset changes the zone for the whole process, and it stays in effect for
    // tests run later in the same process.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // 15 March to 15 April is an hour short of 31 days of seconds; the days are still 31.
    EXPECT_EQ(PeriodToDays("1", "Months", LocalNoon(2024, 3, 15)), 31);
    // In October the clock goes back, so the span is an hour over 31 days of seconds and still
    // counts 31.
    EXPECT_EQ(PeriodToDays("1", "Months", LocalNoon(2024, 10, 15)), 31);
}

// ---- local paths ----

TEST(GetParentPath, FollowsTheSlashRulesAndKeepsBackslashTexts) {
    struct Case {
        const char* path;
        const char* parent;
    };
    // Trailing and doubled slashes are ignored; a root, empty text or bare name has no parent; in
    // a path starting with "/" a backslash is part of the name, while drive and "\\\\server" texts
    // split at backslashes with no separator kept at the end.
    const std::vector<Case> cases = {
        {"/a/b", "/a"},
        {"/x", "/"},
        {"/", ""},
        {"", ""},
        {"docs/f.txt", "docs"},
        {"f.txt", ""},
        {"/a/b/", "/a"},
        {"//a", "/"},
        {"/a//b", "/a"},
        {"/home/ann/a\\b.txt", "/home/ann"},
        {"C:\\a\\b.txt", "C:\\a"},
        {"C:\\b.txt", "C:"},
        {"\\\\server\\share\\f", "\\\\server\\share"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(GetParentPath(c.path), c.parent);
    }
}

TEST(ReportFolderError, TellsOfEveryFailureButAMissingFolder) {
    BoxRecorder recorder;
    // A missing folder (ENOENT) is left unreported and shows no box.
    EXPECT_EQ(ReportFolderError("/srv/gone", ENOENT), kFolderErrorNotReported);
    EXPECT_TRUE(recorder.boxes.empty());

    EXPECT_EQ(ReportFolderError("/srv/locked", EACCES), kFolderErrorReported);
    ASSERT_EQ(recorder.boxes.size(), 1u);
    // The message joins the path and the platform's error text for the code.
    EXPECT_EQ(recorder.boxes[0].text, "Unable to read folder: /srv/locked.\nPermission denied");
    EXPECT_EQ(recorder.boxes[0].type, engine::MB_ICONEXCLAMATION);
    EXPECT_EQ(recorder.boxes[0].seconds, 0u);

    // A name with characters another system refuses is still only a folder that failed.
    EXPECT_EQ(ReportFolderError("/srv/a:b*?", EIO), kFolderErrorReported);
    EXPECT_EQ(recorder.boxes.back().text, "Unable to read folder: /srv/a:b*?.\nInput/output error");
}

TEST(ReportFolderError, ReadsErrnoOfTheFailedOpen) {
    BoxRecorder recorder;
    std::string missing = (std::filesystem::temp_directory_path() / "pellary-no-such-folder-xyz").string();
    // ReportFolderError with no code reads errno, so it must run right after the failed opendir,
    // before anything else can set errno.
    ASSERT_EQ(::opendir(missing.c_str()), nullptr);
    EXPECT_EQ(ReportFolderError(missing), kFolderErrorNotReported);
    EXPECT_TRUE(recorder.boxes.empty());

    std::string file = (std::filesystem::temp_directory_path() / "pellary-not-a-folder-XXXXXX").string();
    // mkstemp writes the generated name into file's buffer in place, so file names the real file
    // afterwards.
    int fd = mkstemp(file.data());
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(::opendir(file.c_str()), nullptr);
    EXPECT_EQ(ReportFolderError(file), kFolderErrorReported);
    // The file is removed only after the report, so removing it cannot change the errno being
    // read.
    std::filesystem::remove(file);
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].text, "Unable to read folder: " + file + ".\nNot a directory");
}

// Records each replace prompt as caption, text and mode joined by "|", and returns the preset
// answer.
class PromptRecorder : public engine::QuietEngineHost {
  public:
    int ReplacePrompt(const std::string& caption, const std::string& text, bool folder_mode) override {
        calls.push_back(caption + "|" + text + "|" + (folder_mode ? "folder" : "file"));
        return answer;
    }
    std::vector<std::string> calls;
    int answer = engine::kPromptYesToAll;
};

TEST(ConfirmCreateFolder, AsksTheFolderPromptAndCreatesOnYes) {
    PromptRecorder host;
    // Held in a unique_ptr so the registration can end partway through the test.
    auto registration = std::make_unique<engine::EngineHostRegistration>(&host);
    std::filesystem::path root = std::filesystem::temp_directory_path() / "pellary-confirm-XXXXXX";
    std::string pattern = root.string();
    // mkdtemp fills in the XXXXXX in pattern, and root is then reset to the created folder.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    std::string target = (root / "a" / "b").string();

    // Both "a" and "b" are missing, yet one prompt is recorded: a yes to all answer covers the
    // whole path, and its value is returned.
    EXPECT_EQ(engine::create_folder_path(target, true, ConfirmCreateFolder), engine::kPromptYesToAll);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0],
              "Create Folder?|" + target + "\n\nDoes Not Exist. Do you want to create it?|folder");
    EXPECT_TRUE(std::filesystem::is_directory(target));

    host.answer = engine::kPromptNo;
    // A no from the host comes back from ConfirmCreateFolder as IDNO.
    EXPECT_EQ(ConfirmCreateFolder("q"), engine::IDNO);
    registration.reset();
    // Without a window the quiet host refuses.
    EXPECT_EQ(ConfirmCreateFolder("q"), engine::IDCANCEL);
    // The created tree is removed so reruns start from a fresh folder.
    std::filesystem::remove_all(root);
}

}  // namespace
