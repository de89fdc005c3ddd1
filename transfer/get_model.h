#pragma once
// The retrieving dialog's lists without a window: what is still to be listed, the entries to
// retrieve, those parked below folders the sub-folder choice hides, those the user excluded, and
// the rows the dialog shows. The dialog runs the "list" steps; the model says which path each step
// lists (through the lister) and reads what came back, so it can be driven without a server.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// One entry of the transfer, parked or excluded list. path is relative to the server folder and
// begins with "\"; a folder entry ends with "\" and has the modified text "DIR".
struct GetEntry {
    std::string path;
    std::string modified;
    std::string size;
    std::string recfm;  // record format + "/" + record length (class "DSN" only)
    int64_t bytes = 0;  // ParseSizeText(size), read once
};

// One row of the dialog's list: a top-level file or folder.
struct GetItem {
    std::string name;
    std::string size;      // " " for a folder
    std::string modified;  // "Folder" for a folder
    std::string pathname;
    std::string recfm, lrecl, blksize;
    bool folder = false;
    bool excluded = false;
};

inline constexpr uint32_t kGetFolderItemData = 0x80000000u;
inline constexpr uint32_t kGetExcludedItemData = 0x40000000u;

// The sub-folder choices.
inline constexpr int kSubFoldersNone = 0;
inline constexpr int kSubFoldersAll = 1;
inline constexpr int kSubFoldersNextLevel = 2;

// The list's columns.
inline constexpr int kGetNameColumn = 0;
inline constexpr int kGetMarkColumn = 1;
inline constexpr int kGetSizeColumn = 2;
inline constexpr int kGetModifiedColumn = 3;
inline constexpr int kGetPathColumn = 4;
inline constexpr int kGetRecfmColumn = 5;
inline constexpr int kGetLreclColumn = 6;
inline constexpr int kGetBlksizeColumn = 7;

// A listing's "YYYYMMDD:HHMMSS" field in the application's date-time form for the date order
// (0 month-day-year, 1 day-month-year, 2 year-month-day; 12-hour clock with AM/PM). An hour above
// 23 reads as 0; a field that names no date is given back trimmed, as it came.
std::string FormatListingTime(std::string_view field, int date_order);

// Whether a name from the server may become part of a local path: not empty, no "/", no control
// character, no "." or ".." between the "\" of a path.
bool IsSafeServerName(std::string_view name);

class GetModel {
  public:
    // Prepares a "list" step of the server path given.
    using Lister = std::function<void(const std::string& path)>;
    explicit GetModel(Lister lister) : lister_(std::move(lister)) {}

    // Settings, set by the dialog before listing.
    std::string server_folder;
    std::string mask = "*.*";
    bool dsn = false;
    int date_order = 0;
    int subfolders = kSubFoldersAll;
    int listed_subfolders = kSubFoldersAll;
    bool include_subfolders = false;
    // Version mode: the shown size and modified time of selected files are the version's.
    bool version_mode = false;
    std::string version_size, version_modified;

    // What is queued to list.
    std::deque<std::string> folders_to_list;
    std::vector<std::string> names_to_list;
    std::string listing_prefix;

    // Selection mode: a selected file or folder row. A folder is queued to be listed.
    void AddSelectedFile(const std::string& name, const std::string& source_text, const std::string& size,
                         const std::string& modified, const std::string& recfm, const std::string& lrecl,
                         const std::string& blksize);
    void AddSelectedFolder(const std::string& name, const std::string& source_text);

    // Empties everything but the excluded list and queues the server folder itself.
    void BeginRefresh();
    // After the listings: the user's exclusions applied to the new rows.
    void ReapplyExclusions();

    // Prepares the next "list" through the lister; false when nothing is left to list.
    bool BuildTransferList();
    // Reads the lines of a finished listing. Names that cannot become local paths are skipped
    // with a line in messages().
    void ParseListing(const std::vector<std::string>& lines);

    // A sub-folder choice. A wider choice than the lists were filled with calls refresh, which
    // fills them again (BeginRefresh, the listings, ReapplyExclusions); a narrower one only parks.
    void ChooseSubFolders(int choice, const std::function<void()>& refresh);

    void RemoveFolderFiles(const std::string& name, int kind);  // 0 excluded, 1 parked, 2 dropped
    void RemoveFolderItems();
    void AddFolderItems();
    void RestoreParkedFiles();

    // Exclusion of rows.
    void ToggleExclusion(const std::vector<size_t>& rows);
    void ExcludeItem(size_t row, int kind);
    void IncludeItem(size_t row);
    void AddExcludedEntry(GetEntry entry);
    // An entry of an edited schedule list that no listing found: a row with "???" for its size and
    // time, kept so that writing the list back loses nothing; excluded ones carry their mark.
    void AddUnlistedItem(const std::string& name, const std::string& pathname, bool excluded);
    bool MarkMatchingItems(const std::string& pattern);
    void RemoveMatchingItems(const std::string& pattern);
    bool IsListed(const std::string& pattern) const;

    // Sorting by a column: 0 and 4 in logical order with folders first, 2 by size, 3 by date.
    void Sort(int column, bool descending);

    // The status pane's text.
    std::string StatusText(const std::string& time_estimate) const;

    const std::vector<GetItem>& items() const { return items_; }
    const std::vector<GetEntry>& transfer() const { return transfer_; }
    const std::vector<GetEntry>& parked() const { return parked_; }
    const std::vector<GetEntry>& excluded() const { return excluded_; }
    const std::vector<std::string>& top_folders() const { return top_folders_; }
    int64_t total_bytes() const { return total_bytes_; }
    // Set when a folder line made the sub-folder choices meaningful.
    bool folders_seen() const { return folders_seen_; }
    std::vector<std::string> TakeMessages() { return std::move(messages_); }

  private:
    void AddTransfer(GetEntry entry);
    void AddFolderItem(const std::string& name, const std::string& pathname);
    void SetExcluded(size_t row, bool excluded);
    std::vector<std::string> Masks() const;
    void FinishFolder();

    Lister lister_;
    std::vector<GetItem> items_;
    std::vector<GetEntry> transfer_, parked_, excluded_;
    std::vector<std::string> top_folders_;
    std::vector<std::string> mask_list_;
    size_t mask_position_ = 0;
    int64_t total_bytes_ = 0;
    bool folders_seen_ = false;
    bool folder_listed_ = false, folder_added_ = false;
    std::vector<std::string> messages_;
};

// One row of the version list.
struct VersionRow {
    std::string version, size, modified, captured;
};
// The rows of a "versions(*)" listing: headers, trailers and lines shorter than 74 skipped.
std::vector<VersionRow> FillVersionList(const std::vector<std::string>& lines, int date_order);
