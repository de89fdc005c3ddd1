#pragma once
// What the panes and dialogs share without a window: the orders of their list columns, the size,
// count and time texts, the retention entry, the parent of a path, the one message for a folder
// that cannot be read and the "Create Folder?" question. Plain C++, callable from any thread
// (boxes appear only on the user-interface thread).
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// ---- Sorting ----------------------------------------------------------------------------------
// The lists are Qt models, so a comparison gets the two items' texts in the sorted column (and
// whether each is flagged) rather than item indexes and a shared column number. Each returns -1,
// 0 or 1; a descending callback returns the opposite of its ascending twin.

// The item-data bit of a flagged row (the ".." and folder rows of the local file list).
inline constexpr uint32_t kFlaggedItemData = 0x80000000u;

struct SortItem {
    std::string_view text;
    bool flagged = false;
};

using SortCallback = int (*)(const SortItem& a, const SortItem& b);

// The text as a signed decimal integer. Flags are not looked at.
int CompareNumberAscending(const SortItem& a, const SortItem& b);
int CompareNumberDescending(const SortItem& a, const SortItem& b);

// The date key of the text in the running application's date order (none: every key is empty).
// Flagged items come first in ascending order, last in descending order.
int CompareDateAscending(const SortItem& a, const SortItem& b);
int CompareDateDescending(const SortItem& a, const SortItem& b);

// The texts of the list's second column, byte-wise. Flagged items first (ascending) or last.
int CompareColumnOneAscending(const SortItem& a, const SortItem& b);
int CompareColumnOneDescending(const SortItem& a, const SortItem& b);

// ParseSizeText of the texts. Flags are not looked at.
int CompareSizeAscending(const SortItem& a, const SortItem& b);
int CompareSizeDescending(const SortItem& a, const SortItem& b);

// ParseKBText of the texts. Flagged items first (ascending) or last (descending).
int CompareKBSizeAscending(const SortItem& a, const SortItem& b);
int CompareKBSizeDescending(const SortItem& a, const SortItem& b);

inline constexpr uint32_t kSortNatural = 0x1;
inline constexpr uint32_t kSortAscending = 0x2;

struct ListSortParams {
    uint32_t flags = 0;  // kSortNatural, kSortAscending
};

// Flagged items first, then the texts in natural order (kSortNatural) or case-insensitively; the
// whole result reversed unless kSortAscending is set.
int CompareTextLogical(const SortItem& a, const SortItem& b, const ListSortParams& params);

// The key a date column sorts by, for a text written in the given date order (0 month-day-year,
// 1 day-month-year, 2 year-month-day): year, month and day as "YYYYMMDD", then the time of day as
// "HHMMSS" on the 24-hour clock (a 12-hour time with AM or PM is turned), so keys compare
// byte-wise in time order. "Complete" and "Never" have the key "0000", before every date; a text
// that holds no date is its own key; any other order gives an empty key.
std::string DateSortKey(std::string_view text, int date_order);

// ---- Texts and numbers ------------------------------------------------------------------------

// The signed decimal number at the start of the text, as the C run-time reads it: leading blanks
// skipped, an optional sign, the digits up to the first other character; 0 when there are none,
// the nearest limit when the value does not fit.
int64_t ReadLeadingInt64(std::string_view text);

// A size text: "1.5M", "12K", "2G" (capitals only, powers of 1024; the number may have a
// fraction) or a plain count of bytes. Empty is 0.
int64_t ParseSizeText(std::string_view text);

// A size text of the form "1,234 KB": its digits make the number and each "KB" multiplies it by
// 1024; blanks, separators and decimal points are passed over.
int64_t ParseKBText(std::string_view text);

// Sums of sizes that come from outside (a listing, a file system) stop at the ends of their type
// instead of running over: a size read as the largest value must not turn a total negative.
int64_t AddSizes(int64_t total, int64_t size);
uint64_t AddSizes(uint64_t total, uint64_t size);

// "2 files 1234 bytes", "3 files  1.50 MB " and " 1 file excluded" when files were left out.
std::string FormatFileCountSize(int64_t bytes, int files, int excluded_files);

inline constexpr int kDirectionStoring = 0;
inline constexpr int kDirectionRetrieving = 1;

// " (1 hr 2 min 5 secs)" for the time bytes take at the application's average rate of the
// direction; empty while that rate is unknown (0) or there is no application.
std::string FormatTimeEstimate(int64_t bytes, int direction);
std::string FormatTimeEstimateAtRate(int64_t bytes, double bytes_per_second);

// bytes / rate + 1 seconds at the application's average rate of the direction; 0 without a rate.
double EstimateTransferSeconds(int64_t bytes, int direction);
double EstimateTransferSecondsAtRate(int64_t bytes, double bytes_per_second);

// ---- Retention --------------------------------------------------------------------------------

inline constexpr int kRetentionValid = 0;
inline constexpr int kRetentionRefused = 8;

// A retention entry: a count of periods (fewer than 8 digits) or an expiry date YYYYMMDD later
// than today. kRetentionRefused after telling the user why.
int ValidateRetention(std::string_view text);
int ValidateRetention(std::string_view text, std::time_t now);

// The whole days from now until the count of "Days", "Months" or "Years" has passed; -1 for any
// other unit and when the end date is past the calendar's range. A month's day past the end of the
// target month is clipped (to 28 in February).
int PeriodToDays(std::string_view count, std::string_view unit);
int PeriodToDays(std::string_view count, std::string_view unit, std::time_t now);

// ---- Date-time record -------------------------------------------------------------------------

// A date and time as the schedules keep it. wDayOfWeek counts from Sunday (0).
struct SystemTime {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0;
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};

// ---- Local paths ------------------------------------------------------------------------------

// The parent folder of a path by the "/" rules: "/a" for "/a/b", "/" for "/x", "docs" for
// "docs/f.txt", empty for "f.txt" and "/". A text with "\" and no "/" is taken in the "\" form it
// is written in: "C:\a" for "C:\a\b.txt", "C:" for "C:\b.txt", "\\server\share" for
// "\\server\share\f".
std::string GetParentPath(std::string_view path);

// A byte below 0x20 or DEL: a line end or the like, which a profile value cannot hold and a name
// typed or listed must not bring in.
bool HasControlCharacter(std::string_view text);

inline constexpr int kFolderErrorNotReported = 0;
inline constexpr int kFolderErrorReported = 4;

// After a folder could not be opened: a folder that does not exist (ENOENT) is not reported (0);
// any other failure shows "Unable to read folder: <path>." with the system's text and gives 4.
int ReportFolderError(const std::string& path, int error = errno);

// The "Create Folder?" question that create_folder_path asks: the answer of the confirmation
// prompt in its folder mode (IDOK yes, IDYESTOALL, IDNO, IDCANCEL).
uint32_t ConfirmCreateFolder(const std::string& question);
