#pragma once
// What the local file list decides without a window: which entries of a folder a selection mask
// lists, the texts of their columns, the orders of the columns, and the reading of a remote
// host's `ls -l` lines (shared with the folder tree in remote mode). Plain C++; the pane is a
// model over these records, so a folder of 100,000 files costs no widget per row.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct NumberFormat;

// One row of the list.
struct LocalListEntry {
    std::string name;
    bool folder = false;  // a folder or ".."; sorts apart from the files
    bool stub = false;    // a stub document: the name ends in ".qvd" (letter case counts)
    bool has_time = false;
    std::time_t modified = 0;  // last-write time, seconds
    bool has_size = false;     // files; folders show no size
    uint64_t size = 0;         // bytes
};

// The column-1 text: "A" for a stub, " " for another file, empty for a folder.
std::string_view StubMarkText(const LocalListEntry& entry);

inline constexpr std::string_view kStubExtension = ".qvd";
// Whether the name (or path) ends in ".qvd", compared with case.
bool IsStubName(std::string_view name);
// The name a stub's icon is asked for: without its ".qvd"; any other name as it is.
std::string_view IconNameOf(std::string_view name);

// ---- Filling ----------------------------------------------------------------------------------

struct LocalListing {
    std::vector<LocalListEntry> entries;
    int matching_patterns = 0;  // patterns whose search could start
    // The first pattern whose search could not start for another reason than "nothing matched":
    // the folder is reported once, however many patterns failed.
    bool search_failed = false;
    int search_error = 0;
};

// The entries of folder that the comma-separated mask list names, in the order the patterns find
// them: a pattern starting with "-" removes what matches the rest of it from the entries found so
// far (only when there are more than one), any other pattern adds the entries its search finds.
// ".", the skipped folders (recycle bins, volume records, the desktop trash) and the ".." of "/"
// are never listed. A pattern holding "/" would search another folder: it matches nothing.
// With two or more matching patterns, a name found twice is listed once.
LocalListing ListLocalFolder(const std::string& folder, std::string_view mask_list);

// ---- Texts ------------------------------------------------------------------------------------

// The last-write time in local time through the strftime format (empty: "%Y-%m-%d %H:%M:%S"); a
// time before 1900 shows as 1900-01-01 00:00:00.
std::string ModifiedText(std::time_t modified, const std::string& date_time_format);

// Bytes as whole kilobytes rounded up (0 gives 0, 1 to 1,024 give 1), with the number format's
// thousands grouping, and " KB".
std::string KBSizeText(uint64_t bytes, const NumberFormat& format);
uint64_t KilobytesOf(uint64_t bytes);
// A count written with the format's grouping and thousands separator (no decimals).
std::string GroupedNumberText(uint64_t value, const NumberFormat& format);

// ---- Sorting ----------------------------------------------------------------------------------

// The columns: 0 name, 1 the stub mark, 2 modified, 3 size.
inline constexpr int kNameColumn = 0;
inline constexpr int kMarkColumn = 1;
inline constexpr int kModifiedColumn = 2;
inline constexpr int kSizeColumn = 3;

// -1, 0 or 1 for the order of the column: folders first in ascending order and last in
// descending order; names in natural order; the mark byte-wise; times and kilobytes by value.
int CompareEntries(const LocalListEntry& a, const LocalListEntry& b, int column, bool descending);

// Sorts by the column; any other column leaves the order as it is. Equal rows keep their order.
void SortEntries(std::vector<LocalListEntry>& entries, int column, bool descending);

// Sorts by name and keeps one of each run of names that are equal with case (the last one).
void RemoveDuplicateNames(std::vector<LocalListEntry>& entries);

// Removes every entry whose name matches the pattern, when there are more than one.
void RemoveMatchingEntries(std::vector<LocalListEntry>& entries, std::string_view pattern);

// ---- One file -------------------------------------------------------------------------------

// Why a file may not take a name; empty when it may. Refused: an empty name, one that holds a "/"
// (it would move the file elsewhere), "." and "..".
std::string CheckFileName(const std::string& name);

// What the properties dialog shows of a file: the link's target for a link.
struct FileProperties {
    bool ok = false;  // the file could be looked at
    int error = 0;
    std::string name;
    bool folder = false;
    uint64_t size = 0;
    std::time_t modified = 0;
    std::string owner;  // "ann (1000)", or the number alone when no name is known
    std::string mode;   // "-rw-r--r-- (644)"
};
FileProperties ReadFileProperties(const std::string& path);

// ---- Remote `ls -l` lines ---------------------------------------------------------------------

// One line of a remote host's `ls -l` listing: its first 255 characters; the size field from
// index 33 for 8 characters and the name from index 55, both pushed right by a wider size that
// reaches index 41. "total" lines, lines without a name and names that are no single path
// component ("." , "..", anything with "/") give none.
struct LsEntry {
    bool folder = false;  // the line starts with 'd'
    std::string name;
    int64_t size = 0;  // as the size field says (a negative one is 0)
};
std::optional<LsEntry> ReadLsLine(std::string_view line);

// The file rows of a remote listing: every line that reads as a file, in order.
std::vector<LocalListEntry> RemoteFileEntries(const std::vector<std::string>& lines);
// The folder names of a remote listing, in order.
std::vector<std::string> RemoteFolderNames(const std::vector<std::string>& lines);

class CQuarlowwApp;
// The remote-host pattern that lists a folder of the remote tree: "//*" for "/", folder + "/*"
// otherwise ("*", the login folder, for an empty folder).
std::string RemoteListPattern(const std::string& folder);
// Lists a pattern on the application's remote-mode request, logged on with the remote-client
// settings, through the progress dialog: the reply's lines, none when the listing failed.
std::optional<std::vector<std::string>> RunRemoteListing(CQuarlowwApp& app, const std::string& pattern);
