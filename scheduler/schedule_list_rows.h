#pragma once
// The rows of the list of scheduled transfers as plain records: the sixteen column texts of an
// item, the same texts read back from the schedule server's "list" reply, the colour of a row, the
// state a selection gives the buttons and the context menu, and the order of each column.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class CScheduledItem;
class CCabinet;

namespace schedule_list {
inline constexpr int kColumnCount = 16;
inline constexpr int kItemColumn = 0;
inline constexpr int kHeldColumn = 1;
inline constexpr int kFilenameColumn = 2;
inline constexpr int kDayDateColumn = 4;
inline constexpr int kDescriptionColumn = 6;
inline constexpr int kFlagsColumn = 7;
inline constexpr int kStartedColumn = 10;
inline constexpr int kFinishedColumn = 11;
inline constexpr int kReturnCodeColumn = 12;
inline constexpr int kNextStartColumn = 13;
inline constexpr int kEnterpriseColumn = 14;
inline constexpr int kUseridColumn = 15;

struct Column {
    const char* heading;
    int width;
    bool right_aligned;
    const char* tag;  // its tag in the "list" reply
    const char* tip;  // the header's tip
};
// The columns in order.
extern const std::array<Column, kColumnCount> kColumns;
}  // namespace schedule_list

using ScheduleRow = std::array<std::string, schedule_list::kColumnCount>;

// What an item's row needs from the application.
struct ScheduleRowContext {
    std::string date_format;       // the application's date format (strftime form)
    std::string date_time_format;  // the application's date-time format
    // The cabinet of that name in the cabinet list; nullptr when it is not there.
    std::function<const CCabinet*(const std::string& name)> find_cabinet;
};

// The sixteen column texts of an item.
ScheduleRow FormatScheduleRow(const CScheduledItem& item, const ScheduleRowContext& context);

// The "Finished At" text of a running item: bytes done of the run's total, at most 99 per cent.
std::string InProgressText(bool cancel_requested, int64_t bytes_done, int64_t total_bytes);

// The rows of a "list" reply, by the first five characters of each line (case counts): "Item:"
// puts a new row in front of the others, the other tags fill the column of the row put in last
// with the rest of the line as it stands ("Held:" sets "H"), every other line is passed over.
std::vector<ScheduleRow> ParseListReply(const std::vector<std::string>& lines);

// The logged-on owner: the enterprise compares without regard to case, the user id exactly.
struct ScheduleOwner {
    std::string enterprise;
    std::string userid;
    bool Owns(const ScheduleRow& row) const;
};

struct RowRgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const RowRgb&) const = default;
};
inline constexpr RowRgb kSortColumnBackground{250, 250, 250};
// The text colour of a row; later rules win over earlier ones.
RowRgb RowColour(const ScheduleRow& row, const ScheduleOwner& owner);

// What the rows selected allow. Each selection change starts afresh.
struct SelectionState {
    bool any = false;
    bool owned = true;  // an empty selection counts as owned
    bool cancel_possible = false;
    bool hold_possible = false;
    bool release_possible = false;
    bool resume_possible = true;
};
// is_resumable: whether the item of that number is resumable; nullopt when it is not found.
SelectionState ComputeSelectionState(const std::vector<const ScheduleRow*>& selected,
                                     const ScheduleOwner& owner,
                                     const std::function<std::optional<bool>(int number)>& is_resumable);

// Enabled controls: the buttons, and the entries of the context menu.
struct ItemCommandStates {
    bool run_now = false, change = false, properties = false, hold = false, release = false, cancel = false,
         reset = false, remove = false, copy = false, resume = false;
    bool operator==(const ItemCommandStates&) const = default;
};
ItemCommandStates ButtonStates(const SelectionState& s);
// nullopt: no menu is shown.
std::optional<ItemCommandStates> MenuStates(const SelectionState& s);

// The order of two rows in a column: -1, 0 or 1, ascending. date_order is the application's
// (0 month-day-year, 1 day-month-year, 2 year-month-day).
int CompareScheduleRows(const ScheduleRow& a, const ScheduleRow& b, int column, int date_order);
// Row indexes in the column's order (stable: equal rows keep their order).
std::vector<size_t> SortScheduleRows(const std::vector<ScheduleRow>& rows, int column, bool descending,
                                     int date_order);

// The return code a "Return Code" text stands for, as the column sorts it; "NOT RUN YET" lowest.
int64_t ReturnCodeSortKey(const std::string& text);
