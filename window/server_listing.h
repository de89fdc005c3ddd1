#pragma once
// The server listing as the server file list holds it: the fixed fields of a listing line, the
// columns the list shows them in (published, so other windows can read texts out of the list),
// the store of one listing (one block of line copies and an index that sorting permutes), its
// statistics, the merge of the listings of several masks, and the texts each cell shows. Plain
// C++: the pane is a Qt view over this.
//
// A data line, counted from 0: size (0, 5), modified (6, 15 "YYYYMMDD:HHMMSS"), captured (22, 15),
// discard (38, 8 "YYYYMMDD"), the version field (47, 1), recfm (49, 5), lrecl (55, 5), blksize
// (61, 5), versions kept (67, 5), with the retrieval column: 'A' for a versioned file and the mark
// at 73-76 and the name from 78; without it the name from 73.
#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace server_listing {

inline constexpr std::string_view kHeaderStart = " size modified ";
inline constexpr std::string_view kTrailerStart = "*** end of data";
inline constexpr std::string_view kFolderMark = "<dir>";
// What a window that shows a listing says in its place when the listing failed or was cut.
inline constexpr const char* kListingFailedText = "Listing failed. See messages for details";
// What the server file list says when an action is asked of rows listed from another cabinet or
// folder than the one the folder tree and the status bar name.
inline constexpr const char* kListOutOfDateText =
    "The file list is out of date. It has been listed again; choose the files again.";
// The column number of a field the list does not show: it matches no column.
inline constexpr int kMissingColumn = 20;
// The name field's longest form, in bytes.
inline constexpr size_t kNameWidth = 255;
// A line this long has its fields shown; a shorter one is shown whole in the first column.
inline constexpr size_t kFieldLineLength = 79;
// A line this long adds its size and may count as expiring.
inline constexpr size_t kStatsLineLength = 74;

enum Field {
    kName,
    kSize,
    kVersionsFlag,
    kModified,
    kCaptured,
    kDiscard,
    kSret,
    kVersion,
    kRecfm,
    kLrecl,
    kBlksize,
    kFieldCount
};

struct FieldLayout {
    size_t offset;
    size_t width;
};
// Where each field lies in a line of a listing with the retrieval column.
const FieldLayout& FieldOf(Field field);

// The raw text of a field (empty beyond the end of the line). The name is cut at 255 bytes, never
// inside a UTF-8 character.
std::string_view FieldText(std::string_view line, Field field);
// The name of a data line of a listing with the retrieval column, exactly as listed: blanks at
// either end belong to it.
std::string_view NameOf(std::string_view line);
bool IsFolderLine(std::string_view line);
bool IsHeaderLine(std::string_view line);
bool IsTrailerLine(std::string_view line);
// The text without blanks at either end.
std::string_view Trimmed(std::string_view text);

// The list's columns: each field's column (kMissingColumn when not shown) and each column's field.
struct ServerColumns {
    std::array<int, kFieldCount> column_of{};
    std::vector<Field> field_of;  // by column number
    int ColumnOf(Field field) const { return column_of[field]; }
    // The field of a column, kFieldCount for a number that names none.
    Field FieldAt(int column) const;
    int count() const { return static_cast<int>(field_of.size()); }
};
// Versioning adds the versions-flag and version columns; the data-set class "DSN" the last three.
ServerColumns MakeServerColumns(bool versioning, bool dsn);
struct ColumnLook {
    const char* header;
    bool right_aligned;
    int width;
};
const ColumnLook& LookOf(Field field);

// The column numbers the server file list uses now, for the windows that read its texts.
const ServerColumns& PublishedServerColumns();
void PublishServerColumns(const ServerColumns& columns);

// A YYYYMMDD text read as a date: digits 1-4, 5-6, 7-8, each number ending at a non-digit. False
// unless year > 1899, 1 <= month <= 12 and 1 <= day <= 31.
bool ReadListingDate(std::string_view field, int* year, int* month, int* day);
// The day `days` days after `now`, as yyyymmdd, in local time.
int DeadlineDate(std::time_t now, int days);
// Whether a discard field names a date on or before the deadline (yyyymmdd).
bool DiscardsBy(std::string_view discard_field, int deadline_yyyymmdd);

struct ListingStats {
    int files = 0;
    int64_t bytes = 0;
    int expiring = 0;
    int headers = 0;
    bool unsorted = false;
};
// "No files match selection mask", or the archive statistics in bytes up to 1,048,576 and in MB above.
std::string StatsText(const ListingStats& stats, int warning_days);

// One parsed listing. Lines are copied once into one block; the index holds views into it, and
// sorting and the merge's duplicate removal change only the index.
class ListingStore {
  public:
    // Stores the data lines of `lines` (headers and trailers are counted and dropped). Several
    // listings (more than one header) are merged: sorted by name and each name kept once. The
    // statistics count what is kept; a discard date on or before now + warning_days expires.
    void Parse(const std::vector<std::string>& lines, int warning_days, std::time_t now,
               bool descending = false);
    void Clear();

    size_t size() const { return index_.size(); }
    std::string_view Line(size_t row) const { return index_[row]; }
    const ListingStats& stats() const { return stats_; }
    // Sorts the index by the field: folders first (last when descending), sizes by value, every
    // other field in natural order.
    void Sort(Field field, bool descending);

  private:
    std::unique_ptr<char[]> block_;
    std::vector<std::string_view> index_;
    ListingStats stats_;
};

// Removes from the lines gathered so far every data line whose name matches the pattern (the
// shell's wildcard rules, without regard to case); headers and trailers stay.
void ExcludeMatching(std::vector<std::string>& lines, std::string_view pattern);
// The non-empty pieces of a comma-separated mask list, in order.
std::vector<std::string> MaskPieces(std::string_view masks);

// How a cell's date fields are shown.
struct DateFormats {
    std::string date_time = "%d/%m/%Y %I:%M:%S %p";  // strftime form
    std::string date = "%d/%m/%Y";
};
// The text a cell shows for a data line in a column: the name exactly as listed, every other
// field without blanks at either end; the ".." entry is a line too. A short line shows whole in
// the first column and nothing in the others.
std::string CellText(std::string_view line, Field field, const DateFormats& formats);
// The digits of versions kept for a versioned ('A') entry, else nothing.
std::string VersionText(std::string_view line);
// The ".." entry that leads out of a folder: "<dir>", 73 blanks, "..".
const std::string& UpLine();

}  // namespace server_listing
