#include "app/dialog_helpers.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "app/application.h"
#include "app/natural_compare.h"
#include "engine/enginehost.h"
#include "engine/helpers.h"
#include "platform/text.h"

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

int Sign(int value) {
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

template <typename T>
int CompareValues(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareBytes(std::string_view a, std::string_view b) {
    return Sign(a.compare(b));
}

// Flagged items before the others; 0 when both or neither are flagged.
int CompareFlags(const SortItem& a, const SortItem& b) {
    if (a.flagged == b.flagged) return 0;
    return a.flagged ? -1 : 1;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view SkipBlanks(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && IsBlank(text[at])) ++at;
    return text.substr(at);
}

// The leading floating-point number of a text, as the C run-time's atof reads it but always with
// "." as the decimal point: a Qt program runs under the user's locale, and size texts do not.
double ReadLeadingDouble(std::string_view text) {
    text = SkipBlanks(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    if (ec == std::errc::result_out_of_range)
        value = std::numeric_limits<double>::infinity();
    else if (ec != std::errc())
        value = 0;
    return negative ? -value : value;
}

// Truncates toward zero; past the range of the type gives the nearest limit, not a fault.
int64_t TruncateToInt64(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0) return kInt64Max;
    if (value <= -9223372036854775808.0) return kInt64Min;
    return static_cast<int64_t>(value);
}

// ---- date keys ----

std::string ZeroPadded(std::string_view digits, size_t width) {
    std::string out;
    if (digits.size() < width) out.assign(width - digits.size(), '0');
    out += digits;
    return out;
}

// A run of digits at text[at]; empty when text[at] is not a digit.
std::string_view DigitRun(std::string_view text, size_t& at) {
    size_t start = at;
    while (at < text.size() && IsDigit(text[at])) ++at;
    return text.substr(start, at - start);
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
    if (word.size() > text.size()) return false;
    for (size_t i = 0; i + word.size() <= text.size(); ++i) {
        bool same = true;
        for (size_t k = 0; k < word.size() && same; ++k) {
            char c = text[i + k];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            same = c == word[k];
        }
        if (same) return true;
    }
    return false;
}

// The time of day after a date as "HHMMSS" on the 24-hour clock; empty when the rest holds no
// "h:mm" time. The classic key took the text's last ten characters, which for "hh:mm:ss AM"
// loses the hour's first digit and sorts 10 AM before 9 AM: the real time sorts right.
std::string TimeKey(std::string_view rest) {
    size_t at = 0;
    while (at < rest.size() && !IsDigit(rest[at])) ++at;
    std::string_view hour = DigitRun(rest, at);
    if (hour.empty() || hour.size() > 2 || at >= rest.size() || rest[at] != ':') return {};
    ++at;
    std::string_view minute = DigitRun(rest, at);
    if (minute.size() != 2) return {};
    std::string_view second;
    if (at < rest.size() && rest[at] == ':') {
        ++at;
        second = DigitRun(rest, at);
        if (second.size() != 2) return {};
    }
    int h = (hour[0] - '0') * (hour.size() == 2 ? 10 : 1) + (hour.size() == 2 ? hour[1] - '0' : 0);
    bool pm = ContainsNoCase(rest, "PM") || ContainsNoCase(rest, "P.M.");
    bool am = ContainsNoCase(rest, "AM") || ContainsNoCase(rest, "A.M.");
    if (pm && h < 12) h += 12;
    if (am && h == 12) h = 0;
    std::string key = platform::strprintf("%02d", h);
    key += minute;
    key += second.empty() ? std::string_view("00") : second;
    return key;
}

// ---- retention ----

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int month, int day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

std::tm LocalTime(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    return local;
}

int RefuseRetention(const std::string& text) {
    engine::timed_message_box(text, engine::MB_ICONEXCLAMATION, 0);
    return kRetentionRefused;
}

double AverageRate(int direction) {
    const CQuarlowwApp* app = GetQuarlowwApp();
    if (!app) return 0;
    return direction == kDirectionRetrieving ? app->avg_get_rate : app->avg_put_rate;
}

}  // namespace

// ---- Sorting ----

int CompareNumberAscending(const SortItem& a, const SortItem& b) {
    return CompareValues(ReadLeadingInt64(a.text), ReadLeadingInt64(b.text));
}
int CompareNumberDescending(const SortItem& a, const SortItem& b) {
    return -CompareNumberAscending(a, b);
}

int CompareDateAscending(const SortItem& a, const SortItem& b) {
    // The flagged rows come first whatever their texts; the classic form put a byte 1 before their
    // key, which an empty key would still have preceded.
    if (int c = CompareFlags(a, b)) return c;
    const CQuarlowwApp* app = GetQuarlowwApp();
    int order = app ? app->date_order : -1;
    return CompareBytes(DateSortKey(a.text, order), DateSortKey(b.text, order));
}
int CompareDateDescending(const SortItem& a, const SortItem& b) {
    return -CompareDateAscending(a, b);
}

int CompareColumnOneAscending(const SortItem& a, const SortItem& b) {
    if (int c = CompareFlags(a, b)) return c;
    return CompareBytes(a.text, b.text);
}
int CompareColumnOneDescending(const SortItem& a, const SortItem& b) {
    return -CompareColumnOneAscending(a, b);
}

int CompareSizeAscending(const SortItem& a, const SortItem& b) {
    return CompareValues(ParseSizeText(a.text), ParseSizeText(b.text));
}
int CompareSizeDescending(const SortItem& a, const SortItem& b) {
    return -CompareSizeAscending(a, b);
}

int CompareKBSizeAscending(const SortItem& a, const SortItem& b) {
    if (int c = CompareFlags(a, b)) return c;
    return CompareValues(ParseKBText(a.text), ParseKBText(b.text));
}
int CompareKBSizeDescending(const SortItem& a, const SortItem& b) {
    return -CompareKBSizeAscending(a, b);
}

int CompareTextLogical(const SortItem& a, const SortItem& b, const ListSortParams& params) {
    int c = CompareFlags(a, b);
    if (c == 0)
        c = (params.flags & kSortNatural) ? NaturalCompare(a.text, b.text)
                                          : CaseInsensitiveCompare(a.text, b.text);
    return (params.flags & kSortAscending) ? c : -c;
}

std::string DateSortKey(std::string_view text, int date_order) {
    if (text == "Complete" || text == "Never") return "0000";
    if (date_order < 0 || date_order > 2) return {};

    // Three numbers with any separators between them ("31/12/2023", "2023-12-31", "31. 12. 2023"),
    // so dates written without leading zeros sort as well.
    std::string_view fields[3];
    size_t at = 0;
    while (at < text.size() && IsBlank(text[at])) ++at;
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            while (at < text.size() && !IsDigit(text[at]) && text[at] != ':') ++at;
        fields[i] = DigitRun(text, at);
        if (fields[i].empty() || (at < text.size() && text[at] == ':')) return std::string(text);
    }
    static constexpr int kYearMonthDay[3][3] = {{2, 0, 1}, {2, 1, 0}, {0, 1, 2}};
    const int* index = kYearMonthDay[date_order];
    std::string_view year = fields[index[0]];
    std::string key;
    if (year.size() <= 2) {
        // Two-digit years read in the window 1950 to 2049.
        int yy = std::stoi(std::string(year));
        key = platform::strprintf("%04d", yy < 50 ? 2000 + yy : 1900 + yy);
    } else {
        key = ZeroPadded(year, 4);
    }
    key += ZeroPadded(fields[index[1]], 2);
    key += ZeroPadded(fields[index[2]], 2);
    std::string_view rest = text.substr(at);
    std::string time = TimeKey(rest);
    if (!time.empty())
        key += time;
    else if (!SkipBlanks(rest).empty())
        key += SkipBlanks(rest);
    return key;
}

// ---- Texts and numbers ----

int64_t ReadLeadingInt64(std::string_view text) {
    text = SkipBlanks(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Accumulated as a negative number, whose range holds the magnitude of the smallest value.
    int64_t value = 0;
    for (char c : text) {
        if (!IsDigit(c)) break;
        int digit = c - '0';
        if (value < (kInt64Min + digit) / 10) return negative ? kInt64Min : kInt64Max;
        value = value * 10 - digit;
    }
    if (negative) return value;
    return value == kInt64Min ? kInt64Max : -value;
}

int64_t ParseSizeText(std::string_view text) {
    if (text.empty()) return 0;
    double scale = 0;
    switch (text.back()) {
        case 'G':
            scale = 1024.0 * 1024.0 * 1024.0;
            break;
        case 'M':
            scale = 1024.0 * 1024.0;
            break;
        case 'K':
            scale = 1024.0;
            break;
        default:
            return ReadLeadingInt64(text);
    }
    return TruncateToInt64(ReadLeadingDouble(text) * scale);
}

int64_t AddSizes(int64_t total, int64_t size) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(total, size, &sum)) return sum;
    return size > 0 ? kInt64Max : kInt64Min;
}

uint64_t AddSizes(uint64_t total, uint64_t size) {
    uint64_t sum = 0;
    return __builtin_add_overflow(total, size, &sum) ? std::numeric_limits<uint64_t>::max() : sum;
}

int64_t ParseKBText(std::string_view text) {
    int64_t value = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (IsDigit(c)) {
            int digit = c - '0';
            value = value > (kInt64Max - digit) / 10 ? kInt64Max : value * 10 + digit;
        } else if (c == 'K' && i + 1 < text.size() && text[i + 1] == 'B') {
            value = value > kInt64Max / 1024 ? kInt64Max : value * 1024;
            ++i;
        }
    }
    return value;
}

std::string FormatFileCountSize(int64_t bytes, int files, int excluded_files) {
    std::string text;
    if (bytes < 0 || bytes <= 1'048'576) {
        text = platform::strprintf(files == 1 ? "%d file %.0f bytes" : "%d files %.0f bytes", files,
                                   static_cast<double>(bytes));
    } else {
        text = platform::strprintf(files == 1 ? "%d file  %.2f MB " : "%d files  %.2f MB ", files,
                                   static_cast<double>(bytes) / 1'048'576.0);
    }
    if (excluded_files > 0)
        text += platform::strprintf(excluded_files == 1 ? " %d file excluded" : " %d files excluded",
                                    excluded_files);
    return text;
}

std::string FormatTimeEstimate(int64_t bytes, int direction) {
    return FormatTimeEstimateAtRate(bytes, AverageRate(direction));
}

std::string FormatTimeEstimateAtRate(int64_t bytes, double bytes_per_second) {
    if (!(bytes_per_second > 0)) return {};
    double seconds = static_cast<double>(bytes < 0 ? 0 : bytes) / bytes_per_second;
    if (seconds == 0) seconds = 1;
    // A rate near zero gives a time no transfer lasts; bounded so the hour count stays a number.
    if (!(seconds < 1e15)) seconds = 1e15;
    long long hours = static_cast<long long>(seconds / 3600);
    double rest = seconds - 3600.0 * static_cast<double>(hours);
    long long minutes = static_cast<long long>(rest / 60);
    long long secs = static_cast<long long>(rest - 60.0 * static_cast<double>(minutes));
    if (hours == 0) return platform::strprintf(" (%lld min %lld secs)", minutes, secs);
    return platform::strprintf(" (%lld hr %lld min %lld secs)", hours, minutes, secs);
}

double EstimateTransferSeconds(int64_t bytes, int direction) {
    return EstimateTransferSecondsAtRate(bytes, AverageRate(direction));
}

double EstimateTransferSecondsAtRate(int64_t bytes, double bytes_per_second) {
    if (!(bytes_per_second > 0)) return 0;
    return static_cast<double>(bytes) / bytes_per_second + 1;
}

// ---- Retention ----

int ValidateRetention(std::string_view text) {
    return ValidateRetention(text, std::time(nullptr));
}

int ValidateRetention(std::string_view text, std::time_t now) {
    if (text.empty()) return RefuseRetention("Please specify a retention period or expiry date");
    for (char c : text)
        if (!IsDigit(c)) return RefuseRetention("Invalid retention period or expiry date");
    if (text.size() > 8) return RefuseRetention("Invalid retention period, too long. Must be YYYYMMDD");
    if (text.size() < 8) return kRetentionValid;

    // An expiry date: month and day are checked as texts against their greatest values only; the
    // server settles what a month 00 or a 31st of a short month means, as it always has.
    if (text.substr(4, 2) > "12") return RefuseRetention("Invalid month in expiry date");
    if (text.substr(6, 2) > "31") return RefuseRetention("Invalid day in expiry date");
    std::tm local = LocalTime(now);
    std::string today =
        platform::strprintf("%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    if (text <= std::string_view(today))
        return RefuseRetention("Invalid expiry date, must be greater than today");
    return kRetentionValid;
}

int PeriodToDays(std::string_view count, std::string_view unit) {
    return PeriodToDays(count, unit, std::time(nullptr));
}

int PeriodToDays(std::string_view count, std::string_view unit, std::time_t now) {
    int64_t n = ReadLeadingInt64(count);
    if (unit == "Days") {
        if (n > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
        if (n < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
        return static_cast<int>(n);
    }
    if (unit != "Months" && unit != "Years") return -1;
    // A count that could not name a year of the calendar is refused before any arithmetic.
    if (n > 120'000 || n < -120'000) return -1;

    std::tm local = LocalTime(now);
    int64_t year = local.tm_year + 1900;
    int month = local.tm_mon + 1;
    if (unit == "Months") {
        // Floor division, so a negative count goes back across year ends as well.
        int64_t m = month + n;
        year += FloorDiv(m - 1, 12);
        month = static_cast<int>(m - 1 - FloorDiv(m - 1, 12) * 12) + 1;
    } else {
        year += n;
    }
    if (year < 1 || year > 9999) return -1;
    int day = local.tm_mday;
    if (month == 2 && day > 28) day = 28;
    if ((month == 4 || month == 6 || month == 9 || month == 11) && day > 30) day = 30;
    // The same time of day at both ends: the whole days are the calendar days between the dates,
    // also across a change to or from daylight saving time.
    int64_t days = DaysFromCivil(year, month, day) -
                   DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return static_cast<int>(days);
}

// ---- Local paths ----

bool HasControlCharacter(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

std::string GetParentPath(std::string_view path) {
    if (path.find('/') == std::string_view::npos) {
        if (path.find('\\') == std::string_view::npos) return {};
        // The "\" form: a drive's top-level entry has the bare drive as its parent.
        return std::string(path.substr(0, path.rfind('\\')));
    }
    // A trailing "/" names the same folder as the text without it.
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return {};
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    size_t end = slash;
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return "/";
    return std::string(path.substr(0, end));
}

int ReportFolderError(const std::string& path, int error) {
    if (error == ENOENT) return kFolderErrorNotReported;
    // The library's message for the code, without strerror's shared buffer.
    std::string text = std::error_code(error, std::generic_category()).message();
    engine::timed_message_box("Unable to read folder: " + path + ".\n" + text, engine::MB_ICONEXCLAMATION, 0);
    return kFolderErrorReported;
}

uint32_t ConfirmCreateFolder(const std::string& question) {
    return static_cast<uint32_t>(engine::engine_host().ReplacePrompt("Create Folder?", question, true));
}
