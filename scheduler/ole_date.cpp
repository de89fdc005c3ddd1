/*
 * Stores a time as fractional days from 1899-12-30 with a validity flag and converts it to and
 * from calendar parts, time_t, SystemTime and text. FromParts validates each field and turns the
 * civil date into a day count. GetParts rounds that count to whole seconds and inverts it, and the
 * converters, DateOnly, TimeOfDay and Format all go through GetParts. SchedulerClock supplies the
 * current time, letting a file named by an environment variable override the system clock.
 */
#include "scheduler/ole_date.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Half a second as a fraction of a day; comparisons treat times closer than this as equal.
constexpr double kHalfSecond = 0.5 / 86400.0;

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Counts years from March so the leap day falls at the end of the year. January and February
    // belong to the previous year.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1970-01-01 gives y = 1969, era 4, yoe 369, doy 306, doe 135080, and 4 × 146097 + 135080 −
    // 719468 = 0.
    return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil, from the same March-based eras of 146097 days.
void CivilFromDays(int64_t z, int* year, int* month, int* day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *year = static_cast<int>(yoe + era * 400 + (*month <= 2));
}

// 1899-12-30 as days from 1970-01-01.
constexpr int64_t kEpochOffset = -25569;

int DaysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Leap years are divisible by 4 and not by 100, or divisible by 400: 1900 has 28 days in
    // February, 2000 has 29.
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
    return kDays[month - 1];
}

const char* const kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

}  // namespace

OleDate OleDate::FromParts(int year, int month, int day, int hour, int minute, int second) {
    // Any out-of-range field, such as a 30th of February or a year below 100, yields an invalid
    // date instead of rolling over.
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return OleDate(0, kInvalid);
    // 1970-01-01 gives 0 − (−25569) = 25569 days, and noon adds 43200 / 86400 = 0.5.
    const double days = static_cast<double>(DaysFromCivil(year, month, day) - kEpochOffset);
    return OleDate(days + (hour * 3600 + minute * 60 + second) / 86400.0);
}

OleDate OleDate::FromSystemTime(const platform::SystemTime& t) {
    return FromParts(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

OleDate OleDate::FromLocalTime(std::time_t t) {
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return OleDate(0, kInvalid);
    return FromParts(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

bool OleDate::GetParts(Parts* parts) const {
    // Out-of-range or non-finite values fail here, before any cast could overflow.
    if (!IsValid() || !std::isfinite(days_) || days_ < -657434.0 || days_ > 2958466.0) return false;
    // To the nearest second, as the framework rounds.
    const int64_t seconds = std::llround(days_ * 86400.0);
    int64_t day_number = seconds / 86400;
    int64_t in_day = seconds % 86400;
    // Division truncates toward zero, so negative values are moved down a day. −0.25 days gives
    // −21600 s, then day −1 with 64800 s, which is 1899-12-29 18:00.
    if (in_day < 0) {
        in_day += 86400;
        --day_number;
    }
    CivilFromDays(day_number + kEpochOffset, &parts->year, &parts->month, &parts->day);
    if (parts->year < 100 || parts->year > 9999) return false;
    parts->hour = static_cast<int>(in_day / 3600);
    parts->minute = static_cast<int>(in_day / 60 % 60);
    parts->second = static_cast<int>(in_day % 60);
    // 1899-12-30 was a Saturday.
    int64_t dow = (day_number % 7 + 7 + 6) % 7;  // 0 Sunday
    parts->day_of_week = static_cast<int>(dow) + 1;
    return true;
}

platform::SystemTime OleDate::ToSystemTime() const {
    Parts p;
    // An invalid date gives an all-zero SystemTime.
    if (!GetParts(&p)) return {};
    return {static_cast<uint16_t>(p.year),
            static_cast<uint16_t>(p.month),
            static_cast<uint16_t>(p.day_of_week - 1),
            static_cast<uint16_t>(p.day),
            static_cast<uint16_t>(p.hour),
            static_cast<uint16_t>(p.minute),
            static_cast<uint16_t>(p.second),
            0};
}

std::time_t OleDate::ToLocalTime() const {
    Parts p;
    if (!GetParts(&p)) return -1;
    std::tm tm{};
    tm.tm_year = p.year - 1900;
    tm.tm_mon = p.month - 1;
    tm.tm_mday = p.day;
    tm.tm_hour = p.hour;
    tm.tm_min = p.minute;
    tm.tm_sec = p.second;
    // Lets mktime decide whether daylight saving applies to that local time.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

OleDate OleDate::DateOnly() const {
    Parts p;
    // Rebuilds from the rounded parts, so the result is midnight of the rounded day.
    if (!GetParts(&p)) return OleDate(0, kInvalid);
    return FromParts(p.year, p.month, p.day);
}

double OleDate::TimeOfDay() const {
    Parts p;
    if (!GetParts(&p)) return 0;
    return Span(0, p.hour, p.minute, p.second);
}

// Every comparison is false when either side is invalid, so for invalid dates a != b is not the
// negation of a == b.
bool OleDate::operator==(const OleDate& o) const {
    return IsValid() && o.IsValid() && std::fabs(days_ - o.days_) < kHalfSecond;
}
bool OleDate::operator!=(const OleDate& o) const {
    return IsValid() && o.IsValid() && !(std::fabs(days_ - o.days_) < kHalfSecond);
}
bool OleDate::operator<(const OleDate& o) const {
    // Earlier only by at least half a second; closer times count as equal and neither is less.
    return IsValid() && o.IsValid() && o.days_ - days_ >= kHalfSecond;
}
bool OleDate::operator>(const OleDate& o) const {
    return o < *this;
}
bool OleDate::operator<=(const OleDate& o) const {
    return IsValid() && o.IsValid() && !(o < *this);
}
bool OleDate::operator>=(const OleDate& o) const {
    return IsValid() && o.IsValid() && !(*this < o);
}

// Expands only the specifiers below, with English names. An unknown specifier is copied with its
// '%', and a trailing lone '%' is copied as is.
std::string OleDate::Format(const char* format) const {
    Parts p;
    if (!GetParts(&p)) return {};
    std::string out;
    char buf[16];
    auto two = [&](int v) {
        std::snprintf(buf, sizeof buf, "%02d", v);
        out += buf;
    };
    for (const char* c = format; *c; ++c) {
        if (*c != '%' || !c[1]) {
            out += *c;
            continue;
        }
        switch (*++c) {
            case 'A':
                out += kDayNames[p.day_of_week - 1];
                break;
            case 'a':
                out.append(kDayNames[p.day_of_week - 1], 3);
                break;
            case 'B':
                out += kMonthNames[p.month - 1];
                break;
            case 'b':
                out.append(kMonthNames[p.month - 1], 3);
                break;
            case 'd':
                two(p.day);
                break;
            case 'm':
                two(p.month);
                break;
            case 'Y':
                std::snprintf(buf, sizeof buf, "%04d", p.year);
                out += buf;
                break;
            case 'y':
                two(p.year % 100);
                break;
            case 'H':
                two(p.hour);
                break;
            case 'I':
                // Hour 0 prints 12 and hour 13 prints 01.
                two(p.hour % 12 == 0 ? 12 : p.hour % 12);
                break;
            case 'M':
                two(p.minute);
                break;
            case 'S':
                two(p.second);
                break;
            case 'p':
                out += p.hour < 12 ? "AM" : "PM";
                break;
            case '%':
                out += '%';
                break;
            default:
                out += '%';
                out += *c;
        }
    }
    return out;
}

namespace {

// "YYYYMMDD:HHMMSS" from the test clock's file; false when there is none or it holds no time.
bool TestClockNow(OleDate* now) {
    // The environment variable names a file; without it, or when it is empty, the system clock is
    // used.
    const char* path = std::getenv("PELLARY_TEST_CLOCK");
    if (!path || !*path) return false;
    std::ifstream in(path);
    std::string text;
    // Requires exactly 15 characters with ':' at index 8 and digits elsewhere, so std::stoi below
    // cannot throw.
    if (!(in >> text) || text.size() != 15 || text[8] != ':') return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (i != 8 && (text[i] < '0' || text[i] > '9')) return false;
    auto num = [&](size_t at, size_t n) { return std::stoi(text.substr(at, n)); };
    *now = OleDate::FromParts(num(0, 4), num(4, 2), num(6, 2), num(9, 2), num(11, 2), num(13, 2));
    // FromParts range-checks the fields, so a month of 13 makes the file count as holding no time.
    return now->IsValid();
}

}  // namespace

// A valid test clock file wins on every call; the file is read again each time.
OleDate SchedulerClock::Now() {
    OleDate now;
    if (TestClockNow(&now)) return now;
    return OleDate::FromLocalTime(std::time(nullptr));
}

std::time_t SchedulerClock::NowTime() {
    OleDate now;
    // The test time is converted back through mktime, so it is taken as local time.
    if (TestClockNow(&now)) return now.ToLocalTime();
    return std::time(nullptr);
}
