/*
 * Turns scheduled items into rows of sixteen column texts, either from a CScheduledItem through
 * FormatScheduleRow or from the lines of the server's "list" reply through ParseListReply, which
 * matches each line against the kColumns tags. Everything after that works on the texts alone: the
 * row colour, the selection state, the enabled buttons and menu entries derived from that state,
 * and the order of rows in a column. Comparing and sorting choose a key per column: the leading
 * integer for the item number, a numeric value for the return code, a date key for the four date
 * columns, and natural text order for the rest. No state is kept between calls.
 */
#include "scheduler/schedule_list_rows.h"

#include <strings.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "app/cabinet.h"
#include "app/dialog_helpers.h"
#include "engine/transferrequest.h"
#include "scheduler/schedule_item.h"

namespace schedule_list {
// The array is in column-index order, so kItemColumn and the other index constants address these
// entries. Every tag is exactly five characters because ParseListReply compares it with the first
// five characters of a reply line. Only "Return Code" is right-aligned.
const std::array<Column, kColumnCount> kColumns = {{
    {"Item# ", 60, false, "Item:", "Item Number"},
    {"H ", 30, false, "Held:", "H indicates item is held"},
    {"Filename", 120, false, "Name:",
     "Name of file to be transferred.\nMultiple Files indicates more than one file. Use properties button to "
     "display file names."},
    {"Frequency", 80, false, "Freq:", "How often the item is run"},
    {"Day/Date", 80, false, "Date:", "When the item is run"},
    {"Time/Min", 100, false, "Time:", "Time the item is run"},
    {"Description", 150, false, "Desc:", "Description"},
    {"Flags", 80, false, "Flag:", "Flags\nA-Archive\nR-Replace\nI-Include Sub directories\nS-Shutdown"},
    {"Last Mod", 80, false, "Lmod:", "Source of last modified timestamp"},
    {"Ret/Expiry Date", 80, false, "Rete:", "Retention period or expiry date"},
    {"Started On", 120, false, "Lrun:", "When the item last started to run"},
    {"Finished At", 120, false, "Lend:", "When the item last finished running"},
    {"Return Code", 100, true, "Retc:", "Return code from last run"},
    {"Next Expected Start", 120, false, "Nrun:", "When the item is scheduled to run next"},
    {"Enterprise", 120, false, "Ente:", "Enterprise of user that created this item"},
    {"Userid", 120, false, "User:", "User that created this item"},
}};
}  // namespace schedule_list

using namespace schedule_list;

namespace {

// Indexed directly by item.frequency, and only after that value has been checked to lie between 0
// and 5.
constexpr const char* kFrequencyNames[] = {"Once", "Hourly", "Daily", "Weekly", "Monthly", "Every N min"};

// The date itself is a fixed placeholder and only the hour and minute reach the text. For example,
// 14:05 becomes "02:05 PM" and the seconds are dropped.
std::string TimeOfDay(const platform::SystemTime& t) {
    return OleDate::FromParts(2000, 1, 1, t.hour, t.minute, 0).Format("%I:%M %p");
}

// The hourly and every-N-minutes text. A window covering the whole day shows the interval alone,
// such as "15". Any other window appends the bounds and a trailing blank, such as "15
// (08:00-17:30) ".
std::string MinutesText(const CScheduledItem& item) {
    const platform::SystemTime& s = item.between_start;
    const platform::SystemTime& e = item.between_end;
    if (s.hour == 0 && s.minute == 0 && e.hour == 23 && e.minute == 59) return std::to_string(item.minutes);
    char text[80];
    std::snprintf(text, sizeof text, "%d (%02d:%02d-%02d:%02d) ", item.minutes, s.hour, s.minute, e.hour,
                  e.minute);
    return text;
}

// A single name is shown only when CountLists reports one list, that list holds exactly one file
// and it holds no folders. The empty() test guards the index. Every other case, including an item
// with no lists, gives "Multiple Files".
std::string FilenameText(const CScheduledItem& item) {
    if (item.CountLists() == 1 && !item.lists.empty() && item.lists[0]->files.size() == 1 &&
        item.lists[0]->folders.empty())
        return item.lists[0]->files[0];
    return "Multiple Files";
}

// Skips lists marked deleted; returns nullptr when there are no lists or every list is deleted.
const CScheduledItemFileList* FirstList(const CScheduledItem& item) {
    for (const auto& list : item.lists)
        if (!list->deleted) return list.get();
    return nullptr;
}

// A fixed seven-character mask with one position per flag, in the order E A R I C S V, and a blank
// where the flag is off. For example, archive and replace on a compressed, unencrypted cabinet
// give " AR C  ". Shutdown (position 5) comes from the item, so it can show even when no live list
// exists.
std::string FlagsText(const CScheduledItem& item, const ScheduleRowContext& context) {
    std::string flags = "       ";
    const CScheduledItemFileList* list = FirstList(item);
    if (list) {
        const CCabinet* cabinet = context.find_cabinet ? context.find_cabinet(list->cabinet) : nullptr;
        // A cabinet that cannot be looked up, whether there is no lookup function or the name is
        // not found, is shown as both encrypted and compressed.
        if (!cabinet || cabinet->GetEncrypt()) flags[0] = 'E';
        if (list->archive) flags[1] = 'A';
        if (list->replace) flags[2] = 'R';
        if (list->include_sub_folders) flags[3] = 'I';
        if (!cabinet || cabinet->GetCompress()) flags[4] = 'C';
        if (list->keep_versions) flags[6] = 'V';
    }
    if (item.shutdown) flags[5] = 'S';
    return flags;
}

// An empty application format falls back to month/day/year with a 12-hour time that includes
// seconds.
std::string DateTimeText(const OleDate& date, const ScheduleRowContext& context) {
    return date.Format(context.date_time_format.empty() ? "%m/%d/%Y %I:%M:%S %p"
                                                        : context.date_time_format.c_str());
}

// These exact texts are read back later by RowColour, ComputeSelectionState and ReturnCodeSortKey.
// A return code of 0 on an item that never started reads "NOT RUN YET"; otherwise it reads
// "OK(0)".
std::string ReturnCodeText(const CScheduledItem& item) {
    char text[32];
    switch (item.return_code) {
        case 0:
            if (item.last_run_started == OleDate::Never()) return "NOT RUN YET";
            std::snprintf(text, sizeof text, "OK(%d)", item.return_code);
            return text;
        case 20:
            return "CANCELLED";
        case 21:
            return "INCOMPLETE";
        default:
            std::snprintf(text, sizeof text, "FAILED(%d)", item.return_code);
            return text;
    }
}

// A text shorter than the prefix compares unequal, so it is never reported as a match.
bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

// For example, 512 of 1024 bytes gives "IN PROGRESS (50%) ", and a count at or past the total
// gives 99. When bytes_done * 100 would overflow, dividing by total_bytes / 100 is used instead.
// That divisor is at least 1 there, because bytes_done is below total_bytes and above INT64_MAX /
// 100.
std::string InProgressText(bool cancel_requested, int64_t bytes_done, int64_t total_bytes) {
    if (cancel_requested) return "CANCEL IN PROGRESS";
    if (total_bytes == 0) return "IN PROGRESS";
    // Counters that come from outside: a done count past the total still shows 99 at most.
    int64_t percent = 99;
    if (bytes_done >= 0 && total_bytes > 0 && bytes_done < total_bytes)
        percent = std::min<int64_t>(99, bytes_done <= INT64_MAX / 100 ? bytes_done * 100 / total_bytes
                                                                      : bytes_done / (total_bytes / 100));
    else if (bytes_done < 0)
        percent = 0;
    char text[40];
    std::snprintf(text, sizeof text, "IN PROGRESS (%d%%) ", static_cast<int>(percent));
    return text;
}

// Columns 3, 4, 5, 8 and 9 are addressed by literal index because no named constant exists for
// them. A frequency outside 0 to 5 leaves columns 3 to 5 empty.
ScheduleRow FormatScheduleRow(const CScheduledItem& item, const ScheduleRowContext& context) {
    ScheduleRow row;
    row[kItemColumn] = item.number_text;
    if (item.IsHeld()) row[kHeldColumn] = "H";
    row[kFilenameColumn] = FilenameText(item);
    if (item.frequency >= 0 && item.frequency <= 5) row[3] = kFrequencyNames[item.frequency];
    switch (item.frequency) {
        case kOnce:
            row[4] = OleDate::FromSystemTime(item.once_date)
                         .Format(context.date_format.empty() ? "%m/%d/%Y" : context.date_format.c_str());
            row[5] = TimeOfDay(item.time_of_day);
            break;
        case kDaily:
            row[5] = TimeOfDay(item.time_of_day);
            break;
        // Bit d of weekdays keeps the letter at position d, counted from Sunday. For example, bits
        // 1 and 3 give " M W   ".
        case kWeekly: {
            std::string days = "SMTWTFS";
            for (int d = 0; d < 7; ++d)
                if (!(item.weekdays & (1 << d))) days[d] = ' ';
            row[4] = days;
            row[5] = TimeOfDay(item.time_of_day);
            break;
        }
        case kMonthly:
            row[4] = item.day_of_month;
            row[5] = TimeOfDay(item.time_of_day);
            break;
        case kHourly:
        case kEveryMinutes:
            row[5] = MinutesText(item);
            break;
        default:
            break;
    }
    row[kDescriptionColumn] = item.description;
    row[kFlagsColumn] = FlagsText(item, context);
    // The Last Mod and retention texts come from the first list that is not deleted; without one,
    // both columns stay empty.
    if (const CScheduledItemFileList* list = FirstList(item)) {
        row[8] = list->modified_timestamp;
        row[9] = list->retention_value + " " + list->retention_unit;
    }
    row[kStartedColumn] =
        item.last_run_started == OleDate::Never() ? "Never" : DateTimeText(item.last_run_started, context);
    // A running item shows its progress in "Finished At" in place of the last finish time. Without
    // a run request, both counts stay 0, which gives plain "IN PROGRESS".
    if (item.IsRunning()) {
        int64_t done = 0, total = 0;
        if (item.run_request) {
            done = item.run_request->batch_bytes_done.load();
            total = item.run_request->batch_bytes_total;
        }
        row[kFinishedColumn] = InProgressText(item.cancel != 0, done, total);
    } else {
        // A single blank, not empty, marks "never finished"; DateKey treats the blank as no date.
        row[kFinishedColumn] =
            item.last_run_finished == OleDate::Never() ? " " : DateTimeText(item.last_run_finished, context);
    }
    row[kReturnCodeColumn] = ReturnCodeText(item);
    row[kNextStartColumn] =
        item.next_run == OleDate::Complete() ? "Complete" : DateTimeText(item.next_run, context);
    row[kEnterpriseColumn] = item.enterprise;
    row[kUseridColumn] = item.userid;
    return row;
}

// Because each "Item:" row is inserted at the front, the rows come out in the reverse of the
// reply's order. Any line that appears before the first "Item:" is dropped.
std::vector<ScheduleRow> ParseListReply(const std::vector<std::string>& lines) {
    std::vector<ScheduleRow> rows;  // the row put in last is rows.front()
    for (const std::string& line : lines) {
        // A line shorter than five characters has no complete tag.
        if (line.size() < 5) continue;
        const std::string tag = line.substr(0, 5);
        const std::string value = line.substr(5);
        if (tag == "Item:") {
            ScheduleRow row;
            row[kItemColumn] = value;
            rows.insert(rows.begin(), std::move(row));
            continue;
        }
        if (rows.empty()) continue;
        if (tag == "Held:") {
            rows.front()[kHeldColumn] = "H";
            continue;
        }
        // The uppercase "LEND:" fills the same column as the "Lend:" tag listed in kColumns.
        if (tag == "LEND:") {
            rows.front()[kFinishedColumn] = value;
            continue;
        }
        // The search starts at column 2 because the item and held tags were already handled above.
        // The first tag that matches wins.
        for (int c = 2; c < kColumnCount; ++c)
            if (tag == kColumns[c].tag) {
                rows.front()[c] = value;
                break;
            }
    }
    return rows;
}

// strcasecmp ignores case only for ASCII letters.
bool ScheduleOwner::Owns(const ScheduleRow& row) const {
    return strcasecmp(row[kEnterpriseColumn].c_str(), enterprise.c_str()) == 0 &&
           row[kUseridColumn] == userid;
}

// Each rule overwrites the colour set by earlier ones, so the last matching rule decides. For
// example, a held row that also failed shows blue, a running row shows green whatever its return
// code, and a row owned by someone else is always grey.
RowRgb RowColour(const ScheduleRow& row, const ScheduleOwner& owner) {
    RowRgb colour{0, 0, 0};
    if (StartsWith(row[kReturnCodeColumn], "FAILED")) colour = {255, 0, 0};
    if (row[kNextStartColumn] == "Complete" && row[kReturnCodeColumn] == "OK(0)") colour = {0, 128, 0};
    if (row[kHeldColumn] == "H") colour = {0, 0, 255};
    if (StartsWith(row[kFinishedColumn], "IN PROGRESS") ||
        StartsWith(row[kFinishedColumn], "CANCEL IN PROGRESS"))
        colour = {34, 139, 34};
    if (!owner.Owns(row)) colour = {192, 192, 192};
    return colour;
}

// owned starts true and turns false at the first row not owned. A held row enables release and an
// unheld row enables hold, so a mixed selection enables both.
SelectionState ComputeSelectionState(const std::vector<const ScheduleRow*>& selected,
                                     const ScheduleOwner& owner,
                                     const std::function<std::optional<bool>(int number)>& is_resumable) {
    SelectionState s;
    s.any = !selected.empty();
    for (const ScheduleRow* row : selected) {
        if (!owner.Owns(*row)) s.owned = false;
        if ((*row)[kHeldColumn] == "H")
            s.release_possible = true;
        else
            s.hold_possible = true;
        // Only the "IN PROGRESS" prefix counts here, so a row already showing "CANCEL IN PROGRESS"
        // does not enable cancel.
        if (StartsWith((*row)[kFinishedColumn], "IN PROGRESS")) s.cancel_possible = true;
        if (is_resumable) {
            const std::optional<bool> resumable =
                is_resumable(static_cast<int>(ReadLeadingInt64((*row)[kItemColumn])));
            // resume stays possible unless some item reports that it is not resumable. An item
            // that is not found, or a missing callback, does not block resume.
            if (resumable && !*resumable) s.resume_possible = false;
        }
    }
    return s;
}

// With nothing selected, every button is disabled. Properties and copy need only a selection, and
// the buttons never set resume.
ItemCommandStates ButtonStates(const SelectionState& s) {
    ItemCommandStates b;
    if (!s.any) return b;
    b.remove = b.run_now = b.change = b.reset = s.owned;
    b.cancel = s.owned && s.cancel_possible;
    b.hold = s.hold_possible;
    b.release = s.release_possible;
    b.properties = b.copy = true;
    return b;
}

// Unlike the buttons, the menu takes resume from the selection state.
std::optional<ItemCommandStates> MenuStates(const SelectionState& s) {
    if (!s.owned && !s.release_possible && !s.hold_possible) return std::nullopt;
    ItemCommandStates m;
    m.run_now = m.change = m.reset = m.remove = s.owned;
    m.cancel = s.owned && s.cancel_possible;
    m.release = s.release_possible;
    m.hold = s.hold_possible;
    m.resume = s.resume_possible;
    m.properties = m.copy = true;
    return m;
}

// For example, "OK(0)" gives 0, "FAILED(5)" gives 5, "CANCELLED" gives 20 and "INCOMPLETE" gives
// 21. A FAILED(20) therefore ties with CANCELLED. The number is read from just after the first
// '('.
int64_t ReturnCodeSortKey(const std::string& text) {
    if (text == "CANCELLED") return 20;
    if (text == "INCOMPLETE") return 21;
    const size_t open = text.find('(');
    if (open != std::string::npos && (StartsWith(text, "OK(") || StartsWith(text, "FAILED(")))
        return ReadLeadingInt64(std::string_view(text).substr(open + 1));
    // INT64_MIN puts these texts first in ascending order.
    return INT64_MIN;  // "NOT RUN YET" and anything unknown
}

namespace {

enum class Kind { kNumber, kReturnCode, kDate, kText };

// Day/Date is sorted as a date column even though it also holds weekday letters or a day of the
// month; DateKey falls back to the raw text for those.
Kind KindOf(int column) {
    switch (column) {
        case kItemColumn:
            return Kind::kNumber;
        case kReturnCodeColumn:
            return Kind::kReturnCode;
        case kDayDateColumn:
        case kStartedColumn:
        case kFinishedColumn:
        case kNextStartColumn:
            return Kind::kDate;
        default:
            return Kind::kText;
    }
}

// A date text's key; the texts that stand for no date ("Complete", "Never", " ", empty) sort lowest.
std::string DateKey(const std::string& text, int date_order) {
    // The texts that stand for no date all get the empty key, which sorts before every other key.
    if (text.empty() || text == " " || text == "Complete" || text == "Never") return std::string();
    std::string key = DateSortKey(text, date_order);
    // A date that DateSortKey can read is keyed "1" followed by its key. A text it cannot read is
    // keyed by the text itself.
    return key.empty() ? text : "1" + key;
}

int Sign(int64_t v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

}  // namespace

// A column outside 0 to 15 makes every pair compare equal.
int CompareScheduleRows(const ScheduleRow& a, const ScheduleRow& b, int column, int date_order) {
    if (column < 0 || column >= kColumnCount) return 0;
    const std::string& x = a[column];
    const std::string& y = b[column];
    switch (KindOf(column)) {
        case Kind::kNumber:
            return CompareNumberAscending({x}, {y});
        case Kind::kReturnCode: {
            const int64_t kx = ReturnCodeSortKey(x), ky = ReturnCodeSortKey(y);
            return kx < ky ? -1 : kx > ky ? 1 : 0;
        }
        case Kind::kDate:
            return Sign(DateKey(x, date_order).compare(DateKey(y, date_order)));
        case Kind::kText:
            break;
    }
    return CompareTextLogical({x}, {y}, ListSortParams{kSortNatural | kSortAscending});
}

// Returns a permutation of row indexes; the rows themselves are not moved. An out-of-range column
// gives the unchanged order 0, 1, 2 and so on.
std::vector<size_t> SortScheduleRows(const std::vector<ScheduleRow>& rows, int column, bool descending,
                                     int date_order) {
    std::vector<size_t> order(rows.size());
    std::iota(order.begin(), order.end(), size_t{0});
    if (column < 0 || column >= kColumnCount) return order;
    const Kind kind = KindOf(column);
    // Both directions use a strict comparison, so equal rows keep their input order even when
    // sorting descending; they are not reversed.
    auto directed = [descending](int c) { return descending ? c > 0 : c < 0; };
    // Keys for date, number and return-code columns are computed once per row. Text columns fall
    // back to comparing pairs through CompareScheduleRows.
    if (kind == Kind::kDate || kind == Kind::kReturnCode || kind == Kind::kNumber) {
        // Keys made once per row, not once per comparison.
        if (kind == Kind::kDate) {
            std::vector<std::string> keys(rows.size());
            for (size_t i = 0; i < rows.size(); ++i) keys[i] = DateKey(rows[i][column], date_order);
            std::stable_sort(order.begin(), order.end(),
                             [&](size_t l, size_t r) { return directed(Sign(keys[l].compare(keys[r]))); });
        } else {
            std::vector<int64_t> keys(rows.size());
            for (size_t i = 0; i < rows.size(); ++i)
                keys[i] = kind == Kind::kNumber ? ReadLeadingInt64(rows[i][column])
                                                : ReturnCodeSortKey(rows[i][column]);
            std::stable_sort(order.begin(), order.end(), [&](size_t l, size_t r) {
                return directed(keys[l] < keys[r] ? -1 : keys[l] > keys[r] ? 1 : 0);
            });
        }
        return order;
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t l, size_t r) {
        return directed(CompareScheduleRows(rows[l], rows[r], column, date_order));
    });
    return order;
}
