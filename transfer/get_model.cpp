/*
 * Keeps the lists behind a retrieval dialog without any window: the rows shown, the entries to
 * transfer with their byte total, entries parked under folders the sub-folder choice hides, and
 * entries the user excluded. BuildTransferList walks a queue of folders and, for each folder, the
 * trimmed pieces of mask, handing one path at a time to the lister. The caller passes that
 * listing's lines to ParseListing, which queues sub folders and adds entries, so the two calls
 * alternate until BuildTransferList returns false. Exclusion, parking and restoring move GetEntry
 * values between transfer_, parked_ and excluded_, adding or subtracting each moved entry's bytes
 * from total_bytes_. Free helpers format listing times and reject server names that cannot become
 * local paths.
 */
#include "transfer/get_model.h"

#include <algorithm>
#include <unordered_set>

#include "app/dialog_helpers.h"
#include "app/file_masks.h"
#include "app/natural_compare.h"
#include "window/server_listing.h"

namespace {

using server_listing::FieldText;
using server_listing::Trimmed;

// The stand-in and the server put the name at column 73 when no retrieval column was asked for,
// which is where the reader keeps that column's field.
const size_t kPlainNameColumn = server_listing::FieldOf(server_listing::kSret).offset;
// A file line shorter than this is skipped by ParseListing and FillVersionList before any field is
// read.
constexpr size_t kShortestFileLine = 74;

// Returns everything from the name column to the end, minus trailing CR and LF; a line that ends
// at or before that column yields an empty view. Spaces are kept, so a name with inner or trailing
// blanks comes back as the server wrote it.
std::string_view PlainName(std::string_view line) {
    if (line.size() <= kPlainNameColumn) return {};
    std::string_view name = line.substr(kPlainNameColumn);
    while (!name.empty() && (name.back() == '\r' || name.back() == '\n')) name.remove_suffix(1);
    return name;
}

// Reads length decimal digits starting at index at. A missing or non-digit character clears *ok
// and returns 0, but *ok is never set to true, so callers chain several reads on one flag and
// check it once. Example: Digits("12345678", 4, 2, &ok) gives 56.
int Digits(std::string_view text, size_t at, size_t length, bool* ok) {
    int value = 0;
    for (size_t i = at; i < at + length; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') {
            *ok = false;
            return 0;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Writes the last two decimal digits of a non-negative value and no terminator; higher digits are
// dropped, so 123 writes "23".
void PutTwo(char* at, int value) {
    at[0] = static_cast<char>('0' + value / 10 % 10);
    at[1] = static_cast<char>('0' + value % 10);
}

// Copies the text with each control byte and DEL replaced by '?', so a rejected name can be quoted
// in a message line; bytes at or above 0x80 are kept.
std::string Printable(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

// An empty start always matches.
bool StartsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

}  // namespace

std::string FormatListingTime(std::string_view field, int date_order) {
    // The field needs 15 characters: eight date digits, one separator at index 8 that is never
    // checked, and six time digits.
    bool ok = field.size() >= 15;
    const int year = Digits(field, 0, 4, &ok), month = Digits(field, 4, 2, &ok),
              day = Digits(field, 6, 2, &ok);
    int hour = Digits(field, 9, 2, &ok);
    const int minute = Digits(field, 11, 2, &ok), second = Digits(field, 13, 2, &ok);
    // The hour is not range-checked here because values above 23 are folded below; a day up to 31
    // passes for any month.
    if (!ok || month < 1 || month > 12 || day < 1 || day > 31 || minute > 59 || second > 59)
        return std::string(Trimmed(field));
    // The server writes an hour past the day's end for some old entries: it reads as midnight.
    if (hour > 23) hour = 0;
    // "MM/DD/YYYY HH:MM:SS AM", the fields ordered as the application's format orders them.
    char text[22] = {'0', '0', '/', '0', '0', '/', '0', '0', '0', '0', ' ',
                     '0', '0', ':', '0', '0', ':', '0', '0', ' ', 'A', 'M'};
    // Order 2 writes the four-digit year as two PutTwo calls, so "YYYY/MM/DD" fills the same ten
    // characters as the other orders and the time positions stay fixed.
    char* date = text;
    if (date_order == 2) {
        PutTwo(date, year / 100);
        PutTwo(date + 2, year % 100);
        date[4] = '/';
        PutTwo(date + 5, month);
        date[7] = '/';
        PutTwo(date + 8, day);
    } else {
        // Order 1 puts the day first; any other value, including an out-of-range order, puts the
        // month first.
        PutTwo(date, date_order == 1 ? day : month);
        PutTwo(date + 3, date_order == 1 ? month : day);
        PutTwo(date + 6, year / 100);
        PutTwo(date + 8, year % 100);
    }
    // Hours 0 and 12 show as 12. Example: hour 15 gives "03" and 'P' below; hour 0, or a folded
    // 24, gives "12" with "AM".
    const int twelve = hour % 12 == 0 ? 12 : hour % 12;
    PutTwo(text + 11, twelve);
    PutTwo(text + 14, minute);
    PutTwo(text + 17, second);
    if (hour >= 12) text[20] = 'P';
    // All 22 characters are used and the length is passed explicitly, so no terminator is needed.
    return std::string(text, sizeof text);
}

bool IsSafeServerName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    // Splits on backslash and compares each piece with "." and ".."; an empty piece from a
    // leading, doubled or trailing backslash passes. Example: "a\..\b" fails at its second piece.
    size_t start = 0;
    for (;;) {
        const size_t end = name.find('\\', start);
        // With no further backslash the npos length takes the rest of the name.
        const std::string_view part = name.substr(start, end == std::string_view::npos ? end : end - start);
        if (part == "." || part == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// ---- selection ----

void GetModel::AddSelectedFile(const std::string& name, const std::string& source_text,
                               const std::string& size, const std::string& modified, const std::string& recfm,
                               const std::string& lrecl, const std::string& blksize) {
    // A rejected name gets a message and neither a row nor a transfer entry.
    if (!IsSafeServerName(name)) {
        messages_.push_back("Server name \"" + Printable(name) +
                            "\" skipped: it cannot be a local file name");
        return;
    }
    GetItem item;
    item.name = name;
    // In version mode the dialog's version size and time replace the row's own, and through
    // item.size and item.modified they also reach the transfer entry.
    item.size = version_mode ? version_size : size;
    item.modified = version_mode ? version_modified : modified;
    item.pathname = source_text;
    if (dsn) {
        item.recfm = recfm;
        item.lrecl = lrecl;
        item.blksize = blksize;
    }
    // The transfer path is the name under a leading backslash; recfm text is RECFM/LRECL only for
    // dsn, and bytes starts at 0 because AddTransfer parses it from the size.
    AddTransfer({"\\" + name, item.modified, item.size, dsn ? recfm + "/" + lrecl : std::string(), 0});
    items_.push_back(std::move(item));
}

void GetModel::AddSelectedFolder(const std::string& name, const std::string& source_text) {
    if (!IsSafeServerName(name)) {
        messages_.push_back("Server name \"" + Printable(name) +
                            "\" skipped: it cannot be a local file name");
        return;
    }
    // The folder becomes a top folder and a row, and its path is queued; forcing kSubFoldersAll
    // makes ParseListing follow every sub folder found below it.
    top_folders_.push_back(name);
    AddFolderItem(name, source_text);
    folders_to_list.push_back("\\" + name);
    subfolders = kSubFoldersAll;
}

void GetModel::AddFolderItem(const std::string& name, const std::string& pathname) {
    GetItem item;
    item.name = name;
    item.size = " ";
    item.modified = "Folder";
    item.pathname = pathname;
    item.folder = true;
    items_.push_back(std::move(item));
}

void GetModel::AddTransfer(GetEntry entry) {
    // Bytes are parsed once here and added to the running total, so later removals subtract them
    // without parsing the size again.
    entry.bytes = ParseSizeText(entry.size);
    total_bytes_ = AddSizes(total_bytes_, entry.bytes);
    transfer_.push_back(std::move(entry));
}

// ---- listing ----

void GetModel::BeginRefresh() {
    // excluded_ and folders_seen_ survive, so ReapplyExclusions can mark the new rows once the
    // listings are done.
    total_bytes_ = 0;
    folders_to_list.clear();
    names_to_list.clear();
    top_folders_.clear();
    items_.clear();
    parked_.clear();
    transfer_.clear();
    include_subfolders = false;
    // Records the choice the coming listings will honor, letting ChooseSubFolders tell whether a
    // later, wider choice needs a new listing.
    listed_subfolders = subfolders;
    mask_list_.clear();
    // An empty mask list at position 0 makes the first BuildTransferList take the next queued
    // folder.
    mask_position_ = 0;
    listing_prefix.clear();
    folder_listed_ = folder_added_ = false;
    // The empty prefix is the server folder itself; ParseListing treats an empty prefix as the top
    // level.
    folders_to_list.emplace_back();
}

void GetModel::ReapplyExclusions() {
    // A file keeps its exclusion by name; a folder's entries name the top folder they were
    // excluded with, which is excluded again as a whole.
    std::vector<std::string> patterns;
    std::unordered_set<std::string> folders;
    for (const GetEntry& e : excluded_) {
        // A path with no second backslash is a top-level file: "\a.txt" gives the pattern "a.txt",
        // while "\dir\x" gives the top folder "dir".
        const size_t second = e.path.find('\\', 1);
        if (second == std::string::npos)
            patterns.push_back(e.path.substr(1));
        else
            folders.insert(e.path.substr(1, second - 1));
    }
    // File names go to MarkMatchingItems as masks; rows already excluded are passed over there.
    for (const std::string& p : patterns) MarkMatchingItems(p);
    // Only folder rows not yet excluded are marked, so SetExcluded does not move a folder's
    // entries twice.
    for (size_t row = 0; row < items_.size(); ++row)
        if (items_[row].folder && !items_[row].excluded && folders.count(items_[row].name))
            SetExcluded(row, true);
}

// Keeps the trimmed, non-empty pieces of mask; a piece starting with '-' is kept and read by
// BuildTransferList as a removal.
std::vector<std::string> GetModel::Masks() const {
    std::vector<std::string> masks;
    for (const std::string& piece : server_listing::MaskPieces(mask)) {
        const std::string_view trimmed = Trimmed(piece);
        if (!trimmed.empty()) masks.emplace_back(trimmed);
    }
    return masks;
}

// Only a sub folder (non-empty prefix) that was listed can get the placeholder; both flags are
// cleared so the next folder starts fresh.
void GetModel::FinishFolder() {
    // An empty sub folder is still made locally: one entry once all its masks found nothing.
    if (!listing_prefix.empty() && folder_listed_ && !folder_added_)
        AddTransfer({listing_prefix + "\\", "DIR", "0", dsn ? "FB/80" : std::string(), 0});
    folder_listed_ = folder_added_ = false;
}

// Each call issues at most one listing; the caller must pass that listing's lines to ParseListing
// before calling again, since FinishFolder reads the flags ParseListing sets.
bool GetModel::BuildTransferList() {
    for (;;) {
        std::string path;
        // Queued names are listed before any mask and are used as they stand, with no folder
        // prefix.
        if (!names_to_list.empty()) {
            path = names_to_list.front();
            names_to_list.erase(names_to_list.begin());
        } else {
            // The current folder's masks are used up: it is closed, the next queued folder is
            // taken and its masks restart. With masks "*.txt" and "-a*" and prefix "\d", one call
            // lists "\d\*.txt" and the next applies the removal of "a*" rows before listing
            // anything further.
            if (mask_position_ >= mask_list_.size()) {
                FinishFolder();
                if (folders_to_list.empty()) {
                    listing_prefix.clear();
                    mask_list_.clear();
                    mask_position_ = 0;
                    return false;
                }
                mask_list_ = Masks();
                mask_position_ = 0;
                listing_prefix = std::move(folders_to_list.front());
                folders_to_list.pop_front();
                continue;
            }
            // Masks() drops empty pieces, so m[0] exists.
            const std::string& m = mask_list_[mask_position_++];
            if (m[0] == '-') {
                // A removal lists nothing: matching rows and their transfer entries go, and the
                // loop moves to the next step.
                RemoveMatchingItems(m.substr(1));
                continue;
            }
            // Joins prefix and mask with one backslash; a prefix that is a lone backslash is not
            // doubled.
            if (listing_prefix.empty())
                path = m;
            else if (listing_prefix == "\\")
                path = listing_prefix + m;
            else
                path = listing_prefix + "\\" + m;
        }
        // With a server folder set the path is made to start with a backslash and then prefixed:
        // folder "F" and mask "*.*" give "F\*.*".
        if (!server_folder.empty()) {
            if (path.empty() || path[0] != '\\') path.insert(0, 1, '\\');
            path.insert(0, server_folder);
        }
        lister_(path);
        return true;
    }
}

void GetModel::ParseListing(const std::vector<std::string>& lines) {
    bool added = false;
    // top is the server folder's own listing; only there do lines become rows and folders become
    // top folders.
    const bool top = listing_prefix.empty();
    for (const std::string& line : lines) {
        if (server_listing::IsHeaderLine(line) || server_listing::IsTrailerLine(line)) continue;
        if (server_listing::IsFolderLine(line)) {
            // Folder lines are followed only for All, or for Next Level at the top; otherwise they
            // are ignored entirely.
            if (!(subfolders == kSubFoldersAll || (subfolders == kSubFoldersNextLevel && top))) continue;
            const std::string_view name = PlainName(line);
            if (name.empty()) continue;
            if (!IsSafeServerName(name)) {
                messages_.push_back("Server folder \"" + Printable(name) +
                                    "\" skipped: it cannot be a local folder name");
                continue;
            }
            // Appended behind folders already queued, so folders are listed breadth first.
            folders_to_list.push_back(listing_prefix + "\\" + std::string(name));
            if (top) {
                top_folders_.emplace_back(name);
                AddFolderItem(std::string(name), std::string(name));
                // folders_seen_ is never cleared in this model once set.
                folders_seen_ = true;
                include_subfolders = true;
            }
            added = true;
            continue;
        }
        // Too-short file lines are skipped without a message.
        if (line.size() < kShortestFileLine) continue;
        const std::string_view name = PlainName(line);
        // An empty name fails the check here and is reported.
        if (!IsSafeServerName(name)) {
            messages_.push_back("Server name \"" + Printable(name) +
                                "\" skipped: it cannot be a local file name");
            continue;
        }
        GetEntry entry;
        entry.path.reserve(listing_prefix.size() + 1 + name.size());
        // Prefix "\d" and name "x" give "\d\x"; at the top the empty prefix gives "\x".
        entry.path.append(listing_prefix).append(1, '\\').append(name);
        entry.modified = FormatListingTime(FieldText(line, server_listing::kModified), date_order);
        entry.size = std::string(Trimmed(FieldText(line, server_listing::kSize)));
        std::string_view recfm, lrecl;
        if (dsn) {
            recfm = Trimmed(FieldText(line, server_listing::kRecfm));
            lrecl = Trimmed(FieldText(line, server_listing::kLrecl));
            entry.recfm.append(recfm).append(1, '/').append(lrecl);
        }
        // Top-level files also become rows, with the name as their pathname.
        if (top) {
            GetItem item;
            item.name = std::string(name);
            item.size = entry.size;
            item.modified = entry.modified;
            item.pathname = item.name;
            if (dsn) {
                item.recfm = recfm;
                item.lrecl = lrecl;
                item.blksize = Trimmed(FieldText(line, server_listing::kBlksize));
            }
            items_.push_back(std::move(item));
        }
        AddTransfer(std::move(entry));
        added = true;
    }
    // folder_added_ stays true once any mask of this folder added a file or folder, so
    // FinishFolder adds a placeholder only when every mask came back empty.
    folder_listed_ = true;
    folder_added_ = folder_added_ || added;
}

// ---- sub folders ----

void GetModel::ChooseSubFolders(int choice, const std::function<void()>& refresh) {
    subfolders = choice;
    // None: folder rows go and their entries are parked, not excluded.
    if (choice == kSubFoldersNone) {
        RemoveFolderItems();
        include_subfolders = false;
    } else if (choice == kSubFoldersAll) {
        // All: a new listing is needed unless the lists were already filled with All; folder rows
        // come back if missing, then every parked entry returns.
        if (listed_subfolders != kSubFoldersAll) refresh();
        if (!include_subfolders) AddFolderItems();
        RestoreParkedFiles();
    } else if (listed_subfolders != kSubFoldersNone) {
        RemoveFolderItems();
        AddFolderItems();
        RestoreParkedFiles();
    } else {
        // Next Level after a listing made with None: only a refresh can find the folders.
        refresh();
    }
}

// Compacts transfer_ in place, taking out every entry under "\name\", the folder's placeholder
// included, and subtracting its bytes.
void GetModel::RemoveFolderFiles(const std::string& name, int kind) {
    // The trailing backslash keeps folder "a" from matching entries of folder "ab".
    const std::string prefix = "\\" + name + "\\";
    std::vector<GetEntry> moved;
    size_t kept = 0;
    for (size_t i = 0; i < transfer_.size(); ++i) {
        if (StartsWith(transfer_[i].path, prefix)) {
            total_bytes_ -= transfer_[i].bytes;
            if (kind != 2) moved.push_back(std::move(transfer_[i]));
        } else {
            if (kept != i) transfer_[kept] = std::move(transfer_[i]);
            ++kept;
        }
    }
    transfer_.resize(kept);
    if (kind == 1) {
        for (GetEntry& e : moved) parked_.push_back(std::move(e));
    } else if (kind == 0 && !moved.empty()) {
        // One pass for the whole folder: an entry excluded before under the same path is replaced.
        std::unordered_set<std::string_view> paths;
        // The views point into moved, which lives until after the erase.
        for (const GetEntry& e : moved) paths.insert(e.path);
        excluded_.erase(std::remove_if(excluded_.begin(), excluded_.end(),
                                       [&](const GetEntry& e) { return paths.count(e.path) != 0; }),
                        excluded_.end());
        for (GetEntry& e : moved) excluded_.push_back(std::move(e));
    }
}

// Every folder row is dropped and its entries parked, whatever its mark; entries of an excluded
// folder stay in excluded_ because only transfer_ is searched.
void GetModel::RemoveFolderItems() {
    size_t kept = 0;
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].folder) {
            RemoveFolderFiles(items_[i].name, 1);
            continue;
        }
        if (kept != i) items_[kept] = std::move(items_[i]);
        ++kept;
    }
    items_.resize(kept);
}

// A folder row comes back marked excluded when any excluded entry lies under it; rows are added
// without checking for existing ones, so callers remove them first or call only when
// include_subfolders is false.
void GetModel::AddFolderItems() {
    std::unordered_set<std::string> excluded_tops;
    for (const GetEntry& e : excluded_) {
        const size_t second = e.path.find('\\', 1);
        if (second != std::string::npos) excluded_tops.insert(e.path.substr(1, second - 1));
    }
    for (const std::string& name : top_folders_) {
        AddFolderItem(name, name);
        items_.back().excluded = excluded_tops.count(name) != 0;
    }
    include_subfolders = true;
}

void GetModel::RestoreParkedFiles() {
    size_t kept = 0;
    for (size_t i = 0; i < parked_.size(); ++i) {
        GetEntry& e = parked_[i];
        const bool back =
            subfolders == kSubFoldersAll ||
            (subfolders == kSubFoldersNextLevel && std::count(e.path.begin(), e.path.end(), '\\') < 3);
        if (back) {
            total_bytes_ = AddSizes(total_bytes_, e.bytes);
            transfer_.push_back(std::move(e));
        } else {
            if (kept != i) parked_[kept] = std::move(e);
            ++kept;
        }
    }
    parked_.resize(kept);
}

// ---- exclusion ----

void GetModel::SetExcluded(size_t row, bool excluded) {
    if (excluded) {
        items_[row].excluded = true;
        ExcludeItem(row, 0);
    } else {
        items_[row].excluded = false;
        IncludeItem(row);
    }
}

void GetModel::ToggleExclusion(const std::vector<size_t>& rows) {
    // Rows out of range are skipped; each listed row flips its own mark, so a row given twice ends
    // where it started.
    for (size_t row : rows)
        if (row < items_.size()) SetExcluded(row, !items_[row].excluded);
}

void GetModel::ExcludeItem(size_t row, int kind) {
    const GetItem& item = items_[row];
    // A folder passes the same kind on to RemoveFolderFiles.
    if (item.folder) {
        RemoveFolderFiles(item.name, kind);
        return;
    }
    const std::string path = "\\" + item.name;
    // A file that two masks listed is in the list twice: both leave it.
    std::vector<GetEntry> removed;
    size_t kept = 0;
    for (size_t i = 0; i < transfer_.size(); ++i) {
        if (transfer_[i].path == path) {
            total_bytes_ -= transfer_[i].bytes;
            removed.push_back(std::move(transfer_[i]));
        } else {
            if (kept != i) transfer_[kept] = std::move(transfer_[i]);
            ++kept;
        }
    }
    transfer_.resize(kept);
    // Kinds 1 and 2 only take the entries out of transfer_.
    if (kind != 0) return;
    // One excluded entry stands for the file however many were removed; if none was in transfer_,
    // one is built from the row with bytes parsed from its size.
    if (!removed.empty()) {
        AddExcludedEntry(std::move(removed.front()));
    } else {
        AddExcludedEntry({path, item.modified, item.size, dsn ? item.recfm + "/" + item.lrecl : std::string(),
                          ParseSizeText(item.size)});
    }
}

// Every excluded entry under a folder row, or with a file row's exact path, returns to the end of
// transfer_ with its bytes added, so the entries' former order is not kept.
void GetModel::IncludeItem(size_t row) {
    const GetItem& item = items_[row];
    const std::string path = item.folder ? "\\" + item.name + "\\" : "\\" + item.name;
    size_t kept = 0;
    for (size_t i = 0; i < excluded_.size(); ++i) {
        GetEntry& e = excluded_[i];
        const bool match = item.folder ? StartsWith(e.path, path) : e.path == path;
        if (match) {
            total_bytes_ = AddSizes(total_bytes_, e.bytes);
            transfer_.push_back(std::move(e));
        } else {
            if (kept != i) excluded_[kept] = std::move(e);
            ++kept;
        }
    }
    excluded_.resize(kept);
}

void GetModel::AddUnlistedItem(const std::string& name, const std::string& pathname, bool excluded) {
    GetItem item;
    item.name = name;
    item.size = version_mode ? version_size : "???";
    item.modified = version_mode ? version_modified : "???";
    item.pathname = pathname;
    item.excluded = excluded;
    items_.push_back(std::move(item));
    // An excluded entry keeps bytes 0; an included one is parsed by AddTransfer from the empty
    // size, and for dsn it carries "/" as recfm.
    GetEntry entry{"\\" + name, "", "", dsn && !excluded ? "/" : "", 0};
    if (excluded)
        AddExcludedEntry(std::move(entry));
    else
        AddTransfer(std::move(entry));
}

// At most one excluded entry per path: an older one is replaced and the new one goes last.
void GetModel::AddExcludedEntry(GetEntry entry) {
    excluded_.erase(std::remove_if(excluded_.begin(), excluded_.end(),
                                   [&](const GetEntry& e) { return e.path == entry.path; }),
                    excluded_.end());
    excluded_.push_back(std::move(entry));
}

// Returns whether any row not already excluded matched; each such row and its entries become
// excluded.
bool GetModel::MarkMatchingItems(const std::string& pattern) {
    bool marked = false;
    for (size_t row = 0; row < items_.size(); ++row) {
        if (items_[row].excluded || !MatchFileMask(pattern, items_[row].name)) continue;
        SetExcluded(row, true);
        marked = true;
    }
    return marked;
}

// Matching rows leave the list and their entries are dropped (kind 2), with nothing kept as
// excluded. ExcludeItem reads items_[row] before that slot can be overwritten, since kept never
// passes row.
void GetModel::RemoveMatchingItems(const std::string& pattern) {
    size_t kept = 0;
    for (size_t row = 0; row < items_.size(); ++row) {
        if (MatchFileMask(pattern, items_[row].name)) {
            ExcludeItem(row, 2);
            continue;
        }
        if (kept != row) items_[kept] = std::move(items_[row]);
        ++kept;
    }
    items_.resize(kept);
}

// Any row counts, file or folder, excluded or not.
bool GetModel::IsListed(const std::string& pattern) const {
    return std::any_of(items_.begin(), items_.end(),
                       [&](const GetItem& i) { return MatchFileMask(pattern, i.name); });
}

// ---- sorting and status ----

void GetModel::Sort(int column, bool descending) {
    // Ascending puts folders first; descending flips every comparison, so folders then come last.
    auto folders_first = [](const GetItem& a, const GetItem& b) {
        return a.folder != b.folder ? (a.folder ? -1 : 1) : 0;
    };
    auto compare = [&](const GetItem& a, const GetItem& b) -> int {
        switch (column) {
            case kGetNameColumn:
            case kGetPathColumn: {
                if (int f = folders_first(a, b)) return f;
                return column == kGetNameColumn ? NaturalCompare(a.name, b.name)
                                                : NaturalCompare(a.pathname, b.pathname);
            }
            // Size does not group folders; a folder's " " size is parsed like any other text.
            case kGetSizeColumn: {
                const int64_t sa = ParseSizeText(a.size), sb = ParseSizeText(b.size);
                return sa < sb ? -1 : sa > sb ? 1 : 0;
            }
            case kGetModifiedColumn: {
                if (int f = folders_first(a, b)) return f;
                return DateSortKey(a.modified, date_order).compare(DateSortKey(b.modified, date_order));
            }
            default:
                return 0;
        }
    };
    // An unknown column leaves the order untouched.
    if (column != kGetNameColumn && column != kGetPathColumn && column != kGetSizeColumn &&
        column != kGetModifiedColumn)
        return;
    // The stable sort keeps equal rows in their prior order, so a sort by one column keeps ties
    // from the sort before.
    std::stable_sort(items_.begin(), items_.end(), [&](const GetItem& a, const GetItem& b) {
        const int c = compare(a, b);
        return descending ? c > 0 : c < 0;
    });
}

std::string GetModel::StatusText(const std::string& time_estimate) const {
    static const char* const kChoices[] = {"None", "Include All", "Next Level only"};
    // A choice out of range shows as "None".
    const int choice = subfolders >= 0 && subfolders <= 2 ? subfolders : 0;
    // The counts are entries to transfer and excluded entries; parked entries are not counted.
    return FormatFileCountSize(total_bytes_, static_cast<int>(transfer_.size()),
                               static_cast<int>(excluded_.size())) +
           time_estimate + " subfolders:" + kChoices[choice];
}

// ---- the version list ----

std::vector<VersionRow> FillVersionList(const std::vector<std::string>& lines, int date_order) {
    // Each row's version is the text at the name column, and both times go through
    // FormatListingTime, so a field naming no date shows trimmed.
    std::vector<VersionRow> rows;
    for (const std::string& line : lines) {
        if (server_listing::IsHeaderLine(line) || server_listing::IsTrailerLine(line)) continue;
        if (line.size() < kShortestFileLine) continue;
        VersionRow row;
        row.version = std::string(PlainName(line));
        row.size = std::string(Trimmed(FieldText(line, server_listing::kSize)));
        row.modified = FormatListingTime(FieldText(line, server_listing::kModified), date_order);
        row.captured = FormatListingTime(FieldText(line, server_listing::kCaptured), date_order);
        rows.push_back(std::move(row));
    }
    return rows;
}
