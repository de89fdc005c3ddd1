/*
 * Builds the archiving list's records from either a chosen set of names or the base folder and its
 * mask, and keeps running totals in step with each change. Compute drives the fill: it remembers
 * which names were excluded, clears the list, then either takes the selection through KindOf and
 * FolderEntry or hands the whole folder to ListFolder, reapplies the exclusions and sorts by name.
 * Each change to an entry goes through Count, once with -1 before and once with +1 after, so
 * totals_ follows entries_. SetExcluded and Sort work on the filled list between recomputes.
 */
#include "transfer/put_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include "app/application.h"
#include "app/dialog_helpers.h"
#include "app/file_attributes.h"
#include "app/file_find.h"
#include "app/file_masks.h"
#include "app/folder_totals.h"
#include "engine/helpers.h"
#include "platform/text.h"

namespace {

// Splits the mask at commas and trims spaces and tabs from each piece; blank pieces are dropped,
// so "*.txt, ,-a*" gives "*.txt" and "-a*", and every returned token has at least one character.
std::vector<std::string> MaskTokens(const std::string& mask) {
    std::vector<std::string> tokens;
    size_t start = 0;
    for (;;) {
        const size_t comma = mask.find(',', start);
        std::string token =
            mask.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t first = token.find_first_not_of(" \t");
        if (first != std::string::npos) {
            const size_t last = token.find_last_not_of(" \t");
            tokens.push_back(token.substr(first, last - first + 1));
        }
        if (comma == std::string::npos) return tokens;
        start = comma + 1;
    }
}

// What a name in the base folder is: lstat's answer, a link to a file taken as the file; a linked
// folder, a pipe or a device is nothing to list.
enum class Kind { kNone, kFile, kFolder };

// Fills data and names what path is: lstat comes first so a link is seen as a link, and stat then
// follows the link only to accept it when it ends at a regular file, leaving data describing that
// file. Any failure gives kNone.
Kind KindOf(const std::string& path, struct stat* data) {
    if (::lstat(path.c_str(), data) != 0) return Kind::kNone;
    if (S_ISDIR(data->st_mode)) return Kind::kFolder;
    if (S_ISREG(data->st_mode)) return Kind::kFile;
    if (S_ISLNK(data->st_mode) && ::stat(path.c_str(), data) == 0 && S_ISREG(data->st_mode))
        return Kind::kFile;
    return Kind::kNone;
}

// False when the attributes cannot be read, so such a file counts as unchanged under the
// archive-bit rule.
bool IsArchiveSet(const std::string& path) {
    FileAttributeData data;
    return GetFileAttributesLong(path, &data) && (data.attributes & engine::FILE_ATTRIBUTE_ARCHIVE);
}

// Scans the folder with the same mask as the base folder, so a folder's bytes, files and sub
// folders count only what the mask takes below it; the folder's own time comes from the caller.
PutListEntry FolderEntry(const std::string& name, const std::string& path, const std::string& mask,
                         std::time_t modified) {
    CDirInfo info(path, mask);
    info.Scan();
    PutListEntry entry;
    entry.name = name;
    entry.folder = true;
    entry.modified = modified;
    entry.bytes = info.totals.bytes;
    entry.files = info.totals.files;
    entry.folders = info.totals.folders;
    return entry;
}

}  // namespace

// With only_changed off every file passes; with changed_by 0 the archive bit decides; otherwise
// the file must have been written within the last days days. With days 30 the cutoff is now minus
// 2,592,000 seconds, and a file written exactly at the cutoff still passes.
bool PutList::Changed(const PutListRules& rules, bool archived, std::time_t written) const {
    if (!rules.only_changed) return true;
    if (rules.changed_by == 0) return archived;
    return written >= rules.now - static_cast<std::time_t>(rules.days) * 86'400;
}

// Adds (sign 1) or removes (sign -1) the entry's share of the totals. An excluded entry moves only
// its files into the excluded count; an included one adds bytes, files and, for a folder, its sub
// folders plus itself.
void PutList::Count(const PutListEntry& entry, int sign) {
    if (entry.excluded) {
        totals_.excluded += sign * entry.files;
        return;
    }
    // Bytes above INT64_MAX are clamped so the signed multiplication cannot wrap; AddSizes then
    // combines the result with the running total.
    const int64_t bytes =
        entry.bytes > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(entry.bytes);
    totals_.bytes = AddSizes(totals_.bytes, sign * bytes);
    totals_.files += sign * entry.files;
    if (entry.folder) totals_.folders += sign * (entry.folders + 1);
}

void PutList::Add(PutListEntry entry) {
    Count(entry, 1);
    entries_.push_back(std::move(entry));
}

int PutList::FolderEntryCount() const {
    return static_cast<int>(
        std::count_if(entries_.begin(), entries_.end(), [](const PutListEntry& e) { return e.folder; }));
}

void PutList::Compute(const PutListRules& rules, const std::vector<std::string>* selection) {
    // Exclusion marks are kept by name across the refill, since the rows are rebuilt from scratch
    // and their positions change.
    std::unordered_set<std::string> excluded;
    for (const PutListEntry& e : entries_)
        if (e.excluded) excluded.insert(e.name);
    entries_.clear();
    totals_ = {};

    if (selection) {
        for (const std::string& name : *selection) {
            // An empty name or ".." would make path the base folder itself or its parent, so both
            // are passed over; names that KindOf finds to be neither a file nor a folder are
            // dropped silently.
            if (name == ".." || name.empty()) continue;
            const std::string path = rules.base_folder + name;
            struct stat data {};
            const Kind kind = KindOf(path, &data);
            if (kind == Kind::kFolder) {
                Add(FolderEntry(name, path, rules.mask, data.st_mtim.tv_sec));
            } else if (kind == Kind::kFile) {
                // The archive bit is read only when it decides the result. Folders in the
                // selection are not filtered by Changed; their contents are counted by the mask
                // alone.
                const bool archived = rules.only_changed && rules.changed_by == 0 && IsArchiveSet(path);
                if (!Changed(rules, archived, data.st_mtim.tv_sec)) continue;
                Add(PutListEntry{name, false, false, data.st_mtim.tv_sec, static_cast<uint64_t>(data.st_size),
                                 1, 0});
            }
        }
    } else {
        ListFolder(rules);
    }

    // A remembered name takes its mark again: its totals come out as included and go back in as
    // excluded, so its files move to the excluded count.
    for (PutListEntry& e : entries_) {
        if (!e.excluded && excluded.count(e.name)) {
            Count(e, -1);
            e.excluded = true;
            Count(e, 1);
        }
    }
    Sort(kPutNameColumn, false);
}

void PutList::ListFolder(const PutListRules& rules) {
    const std::string& base = rules.base_folder;
    std::unordered_map<std::string, size_t> listed;  // name -> row, for names two masks take
    CKyvFileFind find;
    for (const std::string& token : MaskTokens(rules.mask)) {
        // A token starting with "-" removes every row already listed whose name matches the rest
        // of it, and later tokens may list those names again. Rows shift when others go, so the
        // name-to-row index is rebuilt.
        if (token[0] == '-') {
            const std::string pattern = token.substr(1);
            std::vector<PutListEntry> kept;
            kept.reserve(entries_.size());
            for (PutListEntry& e : entries_) {
                if (MatchFileMask(pattern, e.name)) {
                    Count(e, -1);
                } else {
                    kept.push_back(std::move(e));
                }
            }
            entries_ = std::move(kept);
            listed.clear();
            for (size_t i = 0; i < entries_.size(); ++i) listed[entries_[i].name] = i;
            continue;
        }
        if (token.find('/') != std::string::npos) continue;  // would search another folder
        bool more = find.FindFile(base + token);
        // A failed search is reported unless errno says nothing matched, so a mask with no hits
        // stays quiet.
        if (!more) {
            if (errno != ENOENT) CQuarlowwApp::ReportFolderSearchError(base);
            continue;
        }
        // FindNextFile is called before each entry is read, and its answer only tells whether
        // another follows, so the last entry is still handled when it returns false.
        while (more) {
            more = find.FindNextFile();
            if (find.IsDots() || find.IsDirectory()) continue;
            const std::string& name = find.GetFileName();
            // A name that an earlier mask already took is listed once.
            if (listed.count(name)) continue;
            struct stat data = find.GetFindData();
            // When the search data is not a regular file, as for a link, KindOf decides, and it
            // accepts a link that ends at a regular file.
            if (!S_ISREG(data.st_mode) && KindOf(base + name, &data) != Kind::kFile) continue;
            const bool archived = rules.only_changed && rules.changed_by == 0 && IsArchiveSet(base + name);
            if (!Changed(rules, archived, data.st_mtim.tv_sec)) continue;
            listed[name] = entries_.size();
            Add(PutListEntry{name, false, false, data.st_mtim.tv_sec, static_cast<uint64_t>(data.st_size), 1,
                             0});
        }
    }
    find.Close();

    // Sub folders are added after every mask token, so "-" tokens only ever remove files. Names
    // and times are gathered and the search closed before FolderEntry scans each folder.
    if (rules.include_sub_folders) {
        bool more = find.FindFile(base + "*.*");
        std::vector<std::pair<std::string, std::time_t>> folders;
        while (more) {
            more = find.FindNextFile();
            if (!find.IsDots() && find.IsDirectory())
                folders.emplace_back(find.GetFileName(), find.GetFindData().st_mtim.tv_sec);
        }
        find.Close();
        for (const auto& [name, modified] : folders)
            Add(FolderEntry(name, base + name, rules.mask, modified));
    }
}

void PutList::SetExcluded(size_t row, bool excluded, const std::string& base_folder,
                          const std::string& mask) {
    // An out-of-range row is ignored. The row's old share leaves the totals before anything about
    // it changes, and its new share goes back in at the end.
    if (row >= entries_.size()) return;
    PutListEntry& e = entries_[row];
    Count(e, -1);
    if (e.folder) {
        // Counted afresh: its files may have changed since the list was filled.
        const PutListEntry fresh = FolderEntry(e.name, base_folder + e.name, mask, e.modified);
        e.bytes = fresh.bytes;
        e.files = fresh.files;
        e.folders = fresh.folders;
    }
    e.excluded = excluded;
    Count(e, 1);
}

void PutList::Sort(int column, bool descending) {
    // Gives -1, 0 or 1 for ascending order; the sort below flips the test rather than the
    // comparison for descending, and stable_sort keeps the previous order among ties.
    const auto ascending_order = [column](const PutListEntry& a, const PutListEntry& b) -> int {
        ListSortParams params;
        params.flags = kSortNatural | kSortAscending;
        switch (column) {
            case kPutMarkColumn:
                return CompareTextLogical(SortItem{a.excluded ? "X" : " ", a.folder},
                                          SortItem{b.excluded ? "X" : " ", b.folder}, params);
            case kPutModifiedColumn:
            case kPutSizeColumn: {
                // Size is compared in whole kilobytes, as PutKBText shows it, so files of 1,500
                // and 2,000 bytes (both 1 KB) tie and keep their order.
                if (a.folder != b.folder) return a.folder ? -1 : 1;
                const uint64_t x =
                    column == kPutSizeColumn ? a.bytes / 1024 : static_cast<uint64_t>(a.modified);
                const uint64_t y =
                    column == kPutSizeColumn ? b.bytes / 1024 : static_cast<uint64_t>(b.modified);
                return x < y ? -1 : x > y ? 1 : 0;
            }
            default:
                return CompareTextLogical(SortItem{a.name, a.folder}, SortItem{b.name, b.folder}, params);
        }
    };
    std::stable_sort(entries_.begin(), entries_.end(), [&](const PutListEntry& a, const PutListEntry& b) {
        const int order = ascending_order(a, b);
        return descending ? order > 0 : order < 0;
    });
}

// Sub folders appear only when they are included; the time estimate uses the included bytes in the
// storing direction.
std::string PutStatisticsText(const PutListTotals& totals, bool include_sub_folders) {
    std::string text = "Statistics: " + FormatFileCountSize(totals.bytes, totals.files, totals.excluded);
    if (include_sub_folders) text += platform::strprintf(" %d sub folders ", totals.folders);
    return text + FormatTimeEstimate(totals.bytes, kDirectionStoring);
}

// Groups the kilobyte digits in threes from the right: 5,242,880 bytes gives "5120", and at i = 1
// four minus one is divisible by three, so with "," the result is "5,120 KB".
std::string PutKBText(uint64_t bytes, const std::string& thousands_separator) {
    const std::string digits = std::to_string(bytes / 1024);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3 * thousands_separator.size() + 3);
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += thousands_separator;
        out += digits[i];
    }
    return out + " KB";
}
