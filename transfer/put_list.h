#pragma once
// The archiving dialog's list without a window: the files and folders the selection rules take,
// with their totals, the excluded marks kept across recomputes, and the orders of its columns.
// The dialog's table is a model over these records, so 100,000 rows cost no widget each.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct PutListEntry {
    std::string name;  // relative to the base folder
    bool folder = false;
    bool excluded = false;
    std::time_t modified = 0;
    uint64_t bytes = 0;   // a file's size; a folder's matching files below it
    int32_t files = 0;    // 1 for a file; a folder's matching files
    int32_t folders = 0;  // a folder's sub folders
};

struct PutListRules {
    std::string base_folder;  // ends in "/"
    std::string mask;         // comma-separated; "-" excludes what was listed before it
    bool include_sub_folders = true;
    bool only_changed = false;
    int changed_by = 0;  // 0 archive bit, 1 last days
    int days = 30;
    std::time_t now = 0;
};

struct PutListTotals {
    int64_t bytes = 0;
    int32_t files = 0;
    int32_t excluded = 0;
    int32_t folders = 0;
};

// The columns: 0 "Filename", 1 "X", 2 "Modified", 3 "Size".
inline constexpr int kPutNameColumn = 0;
inline constexpr int kPutMarkColumn = 1;
inline constexpr int kPutModifiedColumn = 2;
inline constexpr int kPutSizeColumn = 3;

class PutList {
  public:
    // Fills the list. selection: the names chosen in the local file list (".." is passed over);
    // null: the base folder's files with the mask and, with sub folders, its folders. Names marked
    // excluded before stay excluded. Sorted by name afterwards.
    void Compute(const PutListRules& rules, const std::vector<std::string>* selection);

    const std::vector<PutListEntry>& entries() const { return entries_; }
    const PutListTotals& totals() const { return totals_; }
    int FolderEntryCount() const;

    // Marks the row excluded or included again; a folder is counted afresh first.
    void SetExcluded(size_t row, bool excluded, const std::string& base_folder, const std::string& mask);

    // Sorts by the column: names and marks in natural order with folders first, times and sizes
    // by value with folders first; descending reverses all.
    void Sort(int column, bool descending);

  private:
    void Add(PutListEntry entry);
    void Count(const PutListEntry& entry, int sign);
    void ListFolder(const PutListRules& rules);
    bool Changed(const PutListRules& rules, bool archived, std::time_t written) const;

    std::vector<PutListEntry> entries_;
    PutListTotals totals_;
};

// The "Statistics: " text of the status bar.
std::string PutStatisticsText(const PutListTotals& totals, bool include_sub_folders);

// Bytes as kilobytes (bytes / 1024) with the thousands separator, and " KB".
std::string PutKBText(uint64_t bytes, const std::string& thousands_separator);
