/*
 * Fills the local file list from a folder and a comma-separated mask list, writes the column
 * texts, orders rows by column, and reads a remote host's `ls -l` lines into the same row records.
 * ListLocalFolder walks the patterns in order. Adding patterns run a file search whose hits go
 * through AddFound, which resolves links and drops skipped folders. Patterns starting with "-"
 * prune the rows gathered so far, and two or more matching patterns end with RemoveDuplicateNames.
 * CompareEntries is shared by SortEntries and RemoveDuplicateNames, and both remote readers pass
 * every line through ReadLsLine, so one set of column offsets serves files and folders.
 */
#include "window/local_listing.h"

#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "app/application.h"
#include "app/dialog_helpers.h"
#include "app/file_find.h"
#include "app/file_masks.h"
#include "app/natural_compare.h"
#include "window/local_folders.h"

namespace {

// Strips only spaces and tabs at both ends, so " *.txt\t" becomes "*.txt"; an all-blank pattern
// becomes empty and ListLocalFolder skips it.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Folders first (ascending), then the value; the whole order turned for descending.
template <typename T>
int CompareFlaggedValues(bool folder_a, bool folder_b, const T& a, const T& b, bool descending) {
    int result = 0;
    if (folder_a != folder_b)
        result = folder_a ? -1 : 1;
    else if (a < b)
        result = -1;
    else if (b < a)
        result = 1;
    // Negating the whole result also turns the folder rule: a folder against a file gives -1
    // ascending and 1 descending, so folders end up last in a descending order.
    return descending ? -result : result;
}

// Turns the entry the search currently holds into a row; returns without adding for ".", the ".."
// of "/" and skipped folder names.
void AddFound(const std::string& folder, const CKyvFileFind& find, std::vector<LocalListEntry>& out) {
    const std::string& name = find.GetFileName();
    if (name == ".") return;
    // The root has no parent to go up to.
    if (name == ".." && folder == "/") return;
    // A copy, so the link's own data can be replaced by its target's without touching the search.
    struct stat data = find.GetFindData();
    if (S_ISLNK(data.st_mode)) {
        // A link shows what it leads to; one that leads nowhere shows itself.
        struct stat target {};
        // A failed stat keeps the data the search gave, so a broken link is listed with that data.
        if (::stat(JoinFolderPath(folder, name).c_str(), &target) == 0) data = target;
    }
    LocalListEntry entry;
    entry.name = name;
    entry.folder = S_ISDIR(data.st_mode);
    // Checked after link resolution, so a link to a folder with a skipped name is dropped too,
    // while a file with such a name is still listed.
    if (entry.folder && IsSkippedFolderName(name)) return;
    entry.has_time = true;
    entry.modified = data.st_mtim.tv_sec;
    if (!entry.folder) {
        entry.has_size = true;
        // A negative st_size is shown as 0, never wrapped to a huge unsigned value.
        entry.size = data.st_size > 0 ? static_cast<uint64_t>(data.st_size) : 0;
        // Only files carry the stub flag; a folder named "x.qvd" is not a stub.
        entry.stub = IsStubName(name);
    }
    out.push_back(std::move(entry));
}

}  // namespace

// Column 1 text, which also drives its sort: " " sorts before "A" byte-wise, so plain files come
// before stubs ascending.
std::string_view StubMarkText(const LocalListEntry& entry) {
    if (entry.folder) return {};
    return entry.stub ? "A" : " ";
}

// Case-sensitive suffix test; a name shorter than ".qvd" is never a stub, and ".qvd" alone is one.
bool IsStubName(std::string_view name) {
    return name.size() >= kStubExtension.size() &&
           name.substr(name.size() - kStubExtension.size()) == kStubExtension;
}

// Returns a view into name, so the caller's string must outlive the result; "a.qvd" gives "a".
std::string_view IconNameOf(std::string_view name) {
    return IsStubName(name) ? name.substr(0, name.size() - kStubExtension.size()) : name;
}

// ---- filling ----

LocalListing ListLocalFolder(const std::string& folder, std::string_view mask_list) {
    // An empty folder gives an empty listing with no search and no error.
    LocalListing listing;
    if (folder.empty()) return listing;
    CKyvFileFind find;
    size_t at = 0;
    // Using <= runs the loop once more after the last comma, so "a,b," yields "a", "b" and an
    // empty pattern. An empty mask list yields one empty pattern, which is skipped, and so an
    // empty listing.
    while (at <= mask_list.size()) {
        size_t comma = mask_list.find(',', at);
        if (comma == std::string_view::npos) comma = mask_list.size();
        const std::string_view pattern = Trimmed(mask_list.substr(at, comma - at));
        at = comma + 1;
        if (pattern.empty()) continue;
        // Removal works only on rows found by earlier patterns: "*,-*.o" lists everything but .o
        // files, while "-*.o,*" removes nothing.
        if (pattern.front() == '-') {
            RemoveMatchingEntries(listing.entries, pattern.substr(1));
            continue;
        }
        // A pattern holding "/" counts neither as matching nor as failed.
        if (pattern.find('/') != std::string_view::npos) continue;
        bool more = find.FindFile(JoinFolderPath(folder, std::string(pattern)));
        if (!more) {
            // ENOENT means only that nothing matched. Any other errno is kept once, from the first
            // pattern that failed that way; later failures leave it alone.
            if (errno != ENOENT && !listing.search_failed) {
                listing.search_failed = true;
                listing.search_error = errno;
            }
            continue;
        }
        // Counted per pattern whose search started, which decides whether duplicates are removed.
        ++listing.matching_patterns;
        // Each step advances first and then adds the entry the search holds, so the entry current
        // when FindNextFile returns false is still added.
        while (more) {
            more = find.FindNextFile();
            AddFound(folder, find, listing.entries);
        }
        find.Close();
    }
    // A single matching pattern cannot find a name twice, so the sort and dedupe run only for two
    // or more, e.g. "*.txt,a*" both finding "a.txt".
    if (listing.matching_patterns >= 2) RemoveDuplicateNames(listing.entries);
    return listing;
}

// ---- texts ----

std::string ModifiedText(std::time_t modified, const std::string& date_time_format) {
    std::tm local{};
    // A failed conversion or a year before 1900 (tm_year < 0) is replaced by a zeroed tm with day
    // 1, which formats as 1900-01-01 00:00:00.
    if (!localtime_r(&modified, &local) || local.tm_year < 0) {
        local = std::tm{};
        local.tm_mday = 1;
    }
    const std::string& format =
        date_time_format.empty() ? std::string("%Y-%m-%d %H:%M:%S") : date_time_format;
    char text[128];
    // strftime returns 0 when the result does not fit in 128 bytes, so an overlong format gives an
    // empty text.
    const size_t n = std::strftime(text, sizeof text, format.c_str(), &local);
    return std::string(text, n);
}

// Worked numbers: 0 gives 0, 1,024 gives 1, 1,025 gives 1 + 1 = 2.
uint64_t KilobytesOf(uint64_t bytes) {
    // Without the overflow of bytes + 1023 near the top of the range.
    return bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
}

// Returns the plain digits when the grouping's first size is 0 or no separator is set.
std::string GroupedNumberText(uint64_t value, const NumberFormat& format) {
    const std::string digits = std::to_string(value);
    // grouping 3: groups of three; 32: three, then twos (the Indian form); 0: none.
    const int first = format.grouping >= 10 ? format.grouping / 10 : format.grouping;
    const int rest = format.grouping >= 10 ? format.grouping % 10 : format.grouping;
    if (first <= 0 || format.thousand_sep.empty()) return digits;
    std::string out;
    out.reserve(digits.size() * 2);
    size_t remaining = digits.size();
    std::vector<size_t> cuts;  // group sizes from the right
    // Trace of grouping 32 with 12345678: cuts 3, 2, 2 leave 1 leading digit, giving 1,23,45,678;
    // grouping 3 gives 12,345,678.
    size_t size = static_cast<size_t>(first);
    while (remaining > size) {
        cuts.push_back(size);
        remaining -= size;
        if (rest > 0) size = static_cast<size_t>(rest);
    }
    // The leading group holds whatever is left, between 1 and the group size digits; the cuts are
    // then appended from the left, which is why they are walked in reverse.
    out.append(digits, 0, remaining);
    size_t pos = remaining;
    for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
        out += format.thousand_sep;
        out.append(digits, pos, *it);
        pos += *it;
    }
    return out;
}

std::string KBSizeText(uint64_t bytes, const NumberFormat& format) {
    std::string number = GroupedNumberText(KilobytesOf(bytes), format);
    // The formatted number has room for 16 characters; a longer one is written plainly.
    if (number.size() > 16) number = std::to_string(KilobytesOf(bytes));
    // The suffix is added after the length check, so the 16-character limit applies to the number
    // alone.
    return number + " KB";
}

// ---- sorting ----

int CompareEntries(const LocalListEntry& a, const LocalListEntry& b, int column, bool descending) {
    // An unknown column answers 0, so every row compares equal.
    switch (column) {
        case kNameColumn: {
            ListSortParams params;
            // Direction goes into the flags rather than being negated afterwards, so
            // CompareTextLogical itself orders folders against files for the name column.
            params.flags = kSortNatural | (descending ? 0u : kSortAscending);
            return CompareTextLogical(SortItem{a.name, a.folder}, SortItem{b.name, b.folder}, params);
        }
        case kMarkColumn:
            // Compares the mark texts with string_view's byte order; folders all have the empty
            // mark, so among folders this column never separates them.
            return CompareFlaggedValues(a.folder, b.folder, StubMarkText(a), StubMarkText(b), descending);
        case kModifiedColumn:
            // A row without a time (a remote row) has the empty text, before every date.
            return CompareFlaggedValues(a.folder, b.folder, a.has_time ? a.modified : INT64_MIN,
                                        b.has_time ? b.modified : INT64_MIN, descending);
        case kSizeColumn:
            // Compared in kilobytes, so 1 byte and 1,000 bytes are equal here and keep their
            // earlier order under the stable sort; rows without a size count as 0.
            return CompareFlaggedValues(a.folder, b.folder, a.has_size ? KilobytesOf(a.size) : 0,
                                        b.has_size ? KilobytesOf(b.size) : 0, descending);
        default:
            return 0;
    }
}

void SortEntries(std::vector<LocalListEntry>& entries, int column, bool descending) {
    // Leaves the vector untouched for any column outside 0 to 3.
    if (column < kNameColumn || column > kSizeColumn) return;
    // Stable, so re-sorting by another column keeps the previous order among equal rows.
    std::stable_sort(entries.begin(), entries.end(), [&](const LocalListEntry& a, const LocalListEntry& b) {
        return CompareEntries(a, b, column, descending) < 0;
    });
}

void RemoveDuplicateNames(std::vector<LocalListEntry>& entries) {
    // Fewer than two rows cannot hold a duplicate.
    if (entries.size() < 2) return;
    // Names equal but for letter case compare equal in the natural order; the byte order after it
    // puts names that are equal with case next to each other.
    std::stable_sort(entries.begin(), entries.end(), [](const LocalListEntry& a, const LocalListEntry& b) {
        const int order = CompareEntries(a, b, kNameColumn, false);
        return order != 0 ? order < 0 : a.name < b.name;
    });
    std::vector<LocalListEntry> kept;
    kept.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        // Skips a row when the next has the same name byte for byte, so of a run of equal names
        // only the last survives. "A.txt" and "a.txt" differ and both stay.
        if (i + 1 < entries.size() && entries[i + 1].name == entries[i].name) continue;
        kept.push_back(std::move(entries[i]));
    }
    entries = std::move(kept);
}

void RemoveMatchingEntries(std::vector<LocalListEntry>& entries, std::string_view pattern) {
    // A single row is never removed, even when it matches.
    if (entries.size() <= 1) return;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const LocalListEntry& e) { return MatchFileMask(pattern, e.name); }),
                  entries.end());
}

// ---- one file ----

std::string CheckFileName(const std::string& name) {
    // Checked in this order, so "" gets the empty-name message and "." or ".." the not-a-name
    // message.
    if (name.empty()) return "A file name cannot be empty.";
    if (name == "." || name == "..") return "\"" + name + "\" is not a file name.";
    if (name.find('/') != std::string::npos) return "A file name cannot contain \"/\".";
    return {};
}

FileProperties ReadFileProperties(const std::string& path) {
    FileProperties p;
    // The name is the text after the last "/", or the whole path when it holds none.
    const size_t slash = path.rfind('/');
    p.name = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat data {};
    // On failure only name and error are filled, and ok stays false.
    if (::stat(path.c_str(), &data) != 0) {
        p.error = errno;
        return p;
    }
    p.ok = true;
    p.folder = S_ISDIR(data.st_mode);
    p.size = data.st_size > 0 ? static_cast<uint64_t>(data.st_size) : 0;
    p.modified = data.st_mtim.tv_sec;
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // With no user name found, the owner shows the bare uid, e.g. "1000".
    const std::string uid = std::to_string(data.st_uid);
    if (::getpwuid_r(data.st_uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        p.owner = std::string(found->pw_name) + " (" + uid + ")";
    else
        p.owner = uid;
    char kind = '-';
    if (S_ISDIR(data.st_mode)) kind = 'd';
    if (S_ISLNK(data.st_mode)) kind = 'l';
    const char* letters = "rwxrwxrwx";
    p.mode = kind;
    // Bit 0 tests 0400 (owner read) and bit 8 tests 0001 (other execute), pairing each mask with
    // its letter in "rwxrwxrwx".
    for (int bit = 0; bit < 9; ++bit) p.mode += (data.st_mode & (0400 >> bit)) ? letters[bit] : '-';
    char octal[16];
    // Masks to 07777, so setuid, setgid and sticky bits show in the octal, e.g. 04755 gives "
    // (4755)".
    std::snprintf(octal, sizeof octal, " (%03o)", static_cast<unsigned>(data.st_mode & 07777));
    p.mode += octal;
    return p;
}

// ---- remote `ls -l` lines ----

std::optional<LsEntry> ReadLsLine(std::string_view line) {
    // Everything past the first 255 characters is ignored, including any part of the name beyond
    // it.
    line = line.substr(0, 255);
    if (line.substr(0, 5) == "total") return std::nullopt;
    constexpr size_t kSizeAt = 33, kSizeWidth = 8, kNameAt = 55, kOverflowAt = 41;
    size_t width = kSizeWidth, name_at = kNameAt;
    // Each non-space character from index 41 widens the size field and moves the name one place
    // right. A nine-digit size filling 33 to 41 gives width 9 and the name at index 56.
    for (size_t i = kOverflowAt; i < line.size() && line[i] != ' '; ++i) {
        ++width;
        ++name_at;
    }
    // A line that ends before the name column, including a short or empty line, gives no entry.
    if (name_at >= line.size()) return std::nullopt;
    LsEntry entry;
    entry.folder = line[0] == 'd';
    entry.name.assign(line.substr(name_at));
    // A name from another machine becomes part of a path here: only a single component will do.
    if (entry.name.empty() || entry.name == "." || entry.name == ".." ||
        entry.name.find('/') != std::string::npos)
        return std::nullopt;
    // The size field starts at index 33 and spans the widened width; a value read as negative
    // becomes 0.
    const int64_t size = ReadLeadingInt64(line.substr(std::min(kSizeAt, line.size()), width));
    entry.size = size > 0 ? size : 0;
    return entry;
}

std::vector<LocalListEntry> RemoteFileEntries(const std::vector<std::string>& lines) {
    std::vector<LocalListEntry> out;
    for (const std::string& line : lines) {
        const std::optional<LsEntry> read = ReadLsLine(line);
        // Folder lines and unreadable lines are dropped; the rows have no time, so they sort
        // before every dated row in the modified column.
        if (!read || read->folder) continue;
        LocalListEntry entry;
        entry.name = read->name;
        entry.has_size = true;
        entry.size = static_cast<uint64_t>(read->size);
        out.push_back(std::move(entry));
    }
    return out;
}

std::vector<std::string> RemoteFolderNames(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        const std::optional<LsEntry> read = ReadLsLine(line);
        if (read && read->folder) out.push_back(read->name);
    }
    return out;
}

std::string RemoteListPattern(const std::string& folder) {
    if (folder.empty()) return "*";
    return folder == "/" ? std::string("//*") : folder + "/*";
}

std::optional<std::vector<std::string>> RunRemoteListing(CQuarlowwApp& app, const std::string& pattern) {
    // Remote listings always use request slot 1 of the application, which is then logged on with
    // the remote-client fields below rather than the archive logon.
    engine::TransferRequest& request = app.requests[1];
    app.PrepareListRequest(&request, pattern, false, true, app.Cabinet, engine::TF_REMOTE_LISTING, true,
                           nullptr);
    request.userid = app.Ruserid;
    request.password = app.Rtoken;
    request.server_host = app.Rserver;
    request.server_port = static_cast<uint16_t>(app.Rport);
    // Sessions of the archive server are no business of the remote host's.
    request.stale_sessions = nullptr;
    app.transfer_dialogs().RunProgress(app, &request, request.local_path);
    // Any nonzero return code yields no lines, so an empty folder and a failed listing can be told
    // apart.
    if (request.return_code != 0) return std::nullopt;
    return request.listing_lines;
}
