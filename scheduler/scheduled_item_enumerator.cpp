/*
 * Walks an item's file lists and hands out one file at a time for the scheduled run: local folders
 * for an archiving list (direction 0), server listings for a retrieval list. Start (or, without
 * checkpointing, the constructor) selects the first list; each NextFile call then takes the next
 * entry of state_.files and, when they run out, expands the front of state_.folders, so
 * sub-folders are walked as a queue. Masks, exclusions, only-changed rules and the replace-older
 * and single-retrieval checks drop entries on the way. file_sizes_ runs parallel to state_.files
 * and total_bytes_ sums it. Problems are gathered in errors_. With checkpointing, the enumerator
 * works on private copies of the lists and writes its position before each file so a run can
 * resume.
 */
#include "scheduler/scheduled_item_enumerator.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "app/dialog_helpers.h"
#include "app/file_attributes.h"
#include "app/file_masks.h"
#include "app/folder_totals.h"
#include "app/scheduler_services.h"
#include "app/server_paths.h"
#include "engine/enginehost.h"
#include "engine/transferrequest.h"
#include "platform/archive_attribute.h"
#include "scheduler/schedule_item.h"

namespace {

// A folder's matching bytes as the list's total takes them: past the signed range they stay at its
// end.
int64_t FolderBytes(const std::string& folder, const std::string& masks) {
    // ScanFolderTotals counts unsigned; anything past INT64_MAX, such as 2^63, becomes INT64_MAX
    // so the signed total never wraps negative.
    const uint64_t bytes = ScanFolderTotals(folder, masks).bytes;
    return bytes > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(bytes);
}

// Reported when a list or folder holds more entries than setup_.max_steps lets one walk take; that
// list or folder is then abandoned.
constexpr const char* kTooMany = "Too many entries";
constexpr const char* kInvalidServerName = "Invalid file name from server";

// The comma-separated tokens of a file mask, blanks around each dropped, empty ones skipped.
std::vector<std::string> MaskTokens(const std::string& mask) {
    std::vector<std::string> tokens;
    size_t start = 0;
    // The loop runs while start equals the size too, so the text after the last comma is read. For
    // "*.txt, -*.bak ,," it yields "*.txt" and "-*.bak"; an empty mask yields no tokens. Because
    // blank tokens are never kept, callers may read token[0].
    while (start <= mask.size()) {
        size_t comma = mask.find(',', start);
        if (comma == std::string::npos) comma = mask.size();
        std::string token = mask.substr(start, comma - start);
        const size_t first = token.find_first_not_of(" \t");
        if (first != std::string::npos) {
            const size_t last = token.find_last_not_of(" \t");
            tokens.push_back(token.substr(first, last - first + 1));
        }
        start = comma + 1;
    }
    return tokens;
}

bool EndsWith(const std::string& text, std::string_view end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// One entry of a local folder as a walk needs it.
struct LocalEntry {
    std::string name;
    bool folder = false;
    bool link_to_folder = false;
    // False when fstatat failed or a link points nowhere; size and mtime then stay 0.
    bool readable = true;  // its status could be read
    int64_t size = 0;
    int64_t mtime = 0;
};

// The entries of a folder, "." and ".." left out; false (errno set) when it cannot be read.
// Symbolic links are followed to what they name, and marked when that is a folder.
bool ReadLocalFolder(const std::string& folder, std::vector<LocalEntry>* out, size_t limit, bool* too_many) {
    // An empty folder text reads the working folder.
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return false;
    const int fd = ::dirfd(dir);
    while (struct dirent* d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        // The limit is checked before an entry is added, so at most limit entries come back and
        // too_many is set only when one more exists. A limit of 0 flags any non-empty folder.
        if (out->size() >= limit) {
            *too_many = true;
            break;
        }
        LocalEntry e;
        e.name = d->d_name;
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW reports the link itself, so a link can be told apart from what it
        // names.
        if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            e.readable = false;
        } else if (S_ISLNK(st.st_mode)) {
            struct stat target {};
            if (::fstatat(fd, d->d_name, &target, 0) != 0) {
                e.readable = false;  // a dangling link: reported as a file that is not there
            } else if (S_ISDIR(target.st_mode)) {
                e.folder = true;
                e.link_to_folder = true;
            } else {
                // A link to a file takes its target's size and modification time.
                st = target;
            }
        } else if (S_ISDIR(st.st_mode)) {
            e.folder = true;
        }
        // Folders keep size and mtime 0; only files carry them.
        if (e.readable && !e.folder) {
            e.size = st.st_size;
            e.mtime = st.st_mtim.tv_sec;
        }
        out->push_back(std::move(e));
    }
    ::closedir(dir);
    return true;
}

// The name after the last separator.
std::string_view BaseName(std::string_view entry, char separator) {
    const size_t at = entry.find_last_of(separator);
    return at == std::string_view::npos ? entry : entry.substr(at + 1);
}

// "YYYYMMDD:HHMMSS" read as a local time; -1 when it holds no date.
std::time_t ServerModifiedTime(const std::string& text) {
    // The text needs at least the 15 characters of "YYYYMMDD:HHMMSS". Character 8 is not read, and
    // neither is anything after 15.
    if (text.size() < 15) return -1;
    auto field = [&](size_t at, size_t length) {
        int n = 0;
        for (size_t i = at; i < at + length; ++i) {
            // One non-digit makes the whole field -1. The checks below see that as a year of -1901
            // or as a negative month, day or time.
            if (text[i] < '0' || text[i] > '9') return -1;
            n = n * 10 + (text[i] - '0');
        }
        return n;
    };
    std::tm t{};
    t.tm_year = field(0, 4) - 1900;
    t.tm_mon = field(4, 2) - 1;
    t.tm_mday = field(6, 2);
    t.tm_hour = field(9, 2);
    t.tm_min = field(11, 2);
    t.tm_sec = field(13, 2);
    if (t.tm_year < -1900 || t.tm_mon < 0 || t.tm_mday < 0 || t.tm_hour < 0 || t.tm_min < 0 || t.tm_sec < 0)
        return -1;
    // -1 lets mktime decide whether daylight saving applies at that moment.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// "YYYYMMDD:HHMMSS" written in the application's date format, as its file-time comparison reads it.
std::string ApplicationDateText(const std::string& modified) {
    // Unlike ServerModifiedTime, this reader is lenient: non-digits are skipped and a short text
    // gives 0 for the missing fields.
    auto field = [&](size_t at, size_t length) {
        int n = 0;
        for (size_t i = at; i < at + length && i < modified.size(); ++i)
            if (modified[i] >= '0' && modified[i] <= '9') n = n * 10 + (modified[i] - '0');
        return n;
    };
    return engine::engine_host().FormatDateTime(field(0, 4), field(4, 2), field(6, 2), field(9, 2),
                                                field(11, 2), field(13, 2));
}

}  // namespace

// ---- listing lines ----

bool ListingHasRetrievalColumn(const std::vector<std::string>& lines, uint32_t flags) {
    for (const std::string& line : lines) {
        // Only the first header line decides: the "sret" column sits at columns 73 to 76 of it.
        // Without any header line, the flags that asked for the column decide.
        if (line.compare(0, 15, " size modified ") == 0)
            return line.size() >= 77 && line.compare(73, 4, "sret") == 0;
    }
    return (flags & (engine::TF_LIST_SRET | engine::TF_SHOW_SRET)) != 0;
}

ListingLine ReadListingLine(std::string_view line, bool retrieval_column) {
    ListingLine out;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Header and end-of-data lines are returned with nothing in them, so callers, which look only
    // at kind, pass over them.
    if (line.substr(0, 15) == " size modified " || line.substr(0, 15) == "*** end of data") return out;
    // The name starts at column 78 when the retrieval column is present and at column 73
    // otherwise; a line no longer than that gives no entry.
    const size_t name_at = retrieval_column ? 78 : 73;
    if (line.size() <= name_at) return out;
    out.name = std::string(line.substr(name_at));
    if (line.substr(0, 5) == "<dir>") {
        out.kind = ListingLine::Kind::kFolder;
        return out;
    }
    out.kind = ListingLine::Kind::kFile;
    // The size is the first five columns with spaces trimmed. A negative ParseSizeText result
    // becomes 0, so the totals never shrink.
    std::string size(line.substr(0, 5));
    while (!size.empty() && size.back() == ' ') size.pop_back();
    while (!size.empty() && size.front() == ' ') size.erase(0, 1);
    out.size = std::max<int64_t>(0, ParseSizeText(size));
    return out;
}

SingleFileListing ReadSingleFileListing(const std::vector<std::string>& lines, bool retrieval_column) {
    SingleFileListing out;
    // Lines are read from the end, so the last data line of at least 21 characters describes the
    // file.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        std::string_view line = *it;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.substr(0, 15) == " size modified " || line.substr(0, 15) == "*** end of data") continue;
        if (line.size() < 21) continue;
        out.found = true;
        out.folder = line.substr(0, 5) == "<dir>";
        // Columns 6 to 20 hold "YYYYMMDD:HHMMSS"; characters 9 and 10 of it are the hour.
        std::string modified(line.substr(6, 15));
        const int hour = (modified[9] - '0') * 10 + (modified[10] - '0');
        // An hour of 24 or more, as in "24", is written "00" before the time is compared.
        if (hour > 23) modified.replace(9, 2, "00");
        out.modified = modified;
        // A file is pending only when the listing has the retrieval column and column 74 holds
        // 'P'.
        out.pending = retrieval_column && line.size() > 74 && line[74] == 'P';
        break;
    }
    return out;
}

// ---- the enumerator ----

CScheduledItemEnumerator::CScheduledItemEnumerator() {
    // -1 means no list is selected, and List() returns null.
    state_.current_list = -1;
}

CScheduledItemEnumerator::CScheduledItemEnumerator(CScheduledItem* item, bool checkpointing,
                                                   EnumeratorSetup setup)
    : item_(item), checkpointing_(checkpointing && item), setup_(std::move(setup)) {
    state_.current_list = -1;
    if (setup_.archive_store_folder.empty()) setup_.archive_store_folder = ArchiveStoreFolder();
    if (checkpointing_)
        checkpoint_ = std::make_unique<CItemCheckpoint>(setup_.sched_dir, item_->number, setup_.context);
    // Without checkpointing there is no Prepare call to do this, so the first non-deleted list of
    // the item is selected at once.
    if (!checkpointing_) FirstFileList();
}

CScheduledItemEnumerator::~CScheduledItemEnumerator() = default;

std::vector<std::unique_ptr<CScheduledItemFileList>>& CScheduledItemEnumerator::Lists() {
    // Without an item the private chain stands in: it is empty.
    return checkpointing_ || !item_ ? state_.lists : item_->lists;
}

const std::vector<std::unique_ptr<CScheduledItemFileList>>& CScheduledItemEnumerator::Lists() const {
    return const_cast<CScheduledItemEnumerator*>(this)->Lists();
}

void CScheduledItemEnumerator::LockStore() const {
    // The lock guards the item's fields shared with the rest of the scheduler. No store means no
    // locking.
    if (setup_.store) setup_.store->Lock();
}
void CScheduledItemEnumerator::UnlockStore() const {
    if (setup_.store) setup_.store->Unlock();
}

std::time_t CScheduledItemEnumerator::Now() const {
    return setup_.now ? setup_.now() : SchedulerClock::NowTime();
}

void CScheduledItemEnumerator::Log(const std::string& text) {
    if (setup_.context.log) setup_.context.log->WriteScheduleLog(text, item_);
}

// Copies the item's non-deleted lists under the store lock, so the walk sees one consistent set of
// lists even if the item changes meanwhile.
void CScheduledItemEnumerator::Prepare() {
    if (checkpointing_) {
        state_.lists.clear();
        LockStore();
        for (const auto& list : item_->lists) {
            if (list->IsDeleted()) continue;
            auto copy = std::make_unique<CScheduledItemFileList>();
            copy->CopyFrom(*list);
            // Names are joined to the local folder as they stand: a folder written without its
            // closing separator (by hand, or by another writer of the schedule file) would glue the
            // folder's last name to every file's.
            if (copy->direction == 0 && !copy->folder.empty() && copy->folder.back() != '/')
                copy->folder += '/';
            state_.lists.push_back(std::move(copy));
        }
        UnlockStore();
    }
    FirstFileList();
    // Forces the next checkpoint write to record the fresh state.
    state_changed_ = true;
}

int CScheduledItemEnumerator::Start() {
    bool resumed = false;
    if (checkpointing_) {
        LockStore();
        // The resume flag is read under the lock; the checkpoint file itself is read without it.
        const bool resume = item_->resume != 0;
        UnlockStore();
        if (resume) {
            resumed = ReadCheckpoint();
            if (resumed) resumed_result_ = state_.result;
            // A checkpoint that cannot be read clears the item's resume flag, so later runs start
            // fresh instead of trying it again.
            if (!resumed) {
                LockStore();
                item_->resume = 0;
                UnlockStore();
            }
        }
    }
    if (!resumed) {
        Prepare();
        // Prepare may leave no list selected when every list is deleted; PrepareCurrentList
        // dereferences the list, so it runs only when there is one.
        if (List()) PrepareCurrentList();
        state_.file_count = 0;
        // The first position is written even when unchanged, so a resumed run starts from this
        // fresh state.
        if (checkpointing_) WriteCheckpoint(true);
    }
    return GetErrorCount();
}

bool CScheduledItemEnumerator::LocalOnlyChanged() const {
    const CScheduledItemFileList* list = List();
    // The only-changed rule is ignored for a cabinet that IsLocalStorage reports local.
    return list && list->only_changed && !IsLocalStorage();
}

// Precondition: a list is selected. Fills state_.files and state_.folders for it and restarts the
// size totals.
void CScheduledItemEnumerator::PrepareCurrentList() {
    CScheduledItemFileList* list = List();
    state_.folders.clear();
    state_.files = list->files;
    state_.folders = list->folders;
    state_.file_index = 0;
    file_sizes_.assign(state_.files.size(), 0);
    total_bytes_ = 0;
    state_changed_ = true;
    // A list that names no entries walks its folder itself, with "" as the relative path.
    if (state_.files.empty() && state_.folders.empty()) {
        if (list->direction == 0)
            ExpandLocalFolder("");
        else
            ExpandServerFolder("");
    } else if (list->direction == 0) {
        const bool only_changed = LocalOnlyChanged();
        const int rule = list->only_changed_rule;
        // Rule 1 keeps files written in the last days; with days 7 the cutoff is Now() minus
        // 604800 seconds. Other rules make days 0, so the cutoff is now.
        const int64_t days = rule == 1 ? list->days : 0;
        const std::time_t cutoff = Now() - days * 86400;
        std::vector<std::string> kept;
        std::vector<int64_t> sizes;
        int steps = 0;
        for (const std::string& entry : state_.files) {
            // Counting steps bounds the work of one list; once past max_steps, all of the list's
            // files and folders are dropped.
            if (++steps > setup_.max_steps) {
                // The list ends here: its entries are more than a walk takes.
                AddError(list->folder, kTooMany);
                state_.files.clear();
                state_.folders.clear();
                file_sizes_.clear();
                return;
            }
            const std::string path = list->folder + entry;
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0) {
                if (errno != ENOENT && errno != ENOTDIR) AddError(path, std::strerror(errno));
                // A missing entry stays in the list with size 0. Only errors other than "not
                // there" are recorded here.
                kept.push_back(entry);  // the per-file step reports it
                sizes.push_back(0);
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                struct stat own {};
                // A link to a folder is neither entered nor sent.
                if (::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) continue;
                state_.folders.push_back(entry);
                // A named folder is queued for NextFile, and its matching bytes are counted at
                // once.
                total_bytes_ = AddSizes(total_bytes_, FolderBytes(path, list->file_mask));
                continue;
            }
            bool keep = true;
            if (only_changed) {
                if (rule == 0) {
                    auto stamp = platform::ReadFileStamp(path);
                    // Rule 0 keeps a file only when its stamp can be read and the platform reports
                    // it pending archive against the archive store folder.
                    keep = stamp && platform::IsArchivePending(path, *stamp, setup_.archive_store_folder);
                } else {
                    keep = st.st_mtim.tv_sec >= cutoff;
                }
            }
            if (!keep) continue;
            kept.push_back(entry);
            sizes.push_back(st.st_size);
            total_bytes_ = AddSizes(total_bytes_, static_cast<int64_t>(st.st_size));
        }
        if (kept.empty()) {
            // With nothing left, one empty entry stands for the list's own folder. NextFile turns
            // it into the folder's path, so the list still yields an entry.
            kept.emplace_back();
            sizes.push_back(0);
        }
        state_.files = std::move(kept);
        file_sizes_ = std::move(sizes);
    }
    // Excluded files: the first equal file entry and the first equal folder entry go.
    for (const std::string& excluded : list->excluded_files) {
        auto f = std::find(state_.files.begin(), state_.files.end(), excluded);
        if (f != state_.files.end()) {
            const size_t at = static_cast<size_t>(f - state_.files.begin());
            if (at < file_sizes_.size()) {
                total_bytes_ -= file_sizes_[at];
                file_sizes_.erase(file_sizes_.begin() + static_cast<std::ptrdiff_t>(at));
            }
            state_.files.erase(f);
        }
        auto d = std::find(state_.folders.begin(), state_.folders.end(), excluded);
        if (d != state_.folders.end()) state_.folders.erase(d);
    }
}

void CScheduledItemEnumerator::RemoveMatching(const std::string& pattern, bool sizes) {
    const CScheduledItemFileList* list = List();
    // Exclusion patterns match only the name after the last separator: '/' locally, '\\' on the
    // server.
    const char separator = list->direction == 0 ? '/' : '\\';
    std::vector<std::string> kept;
    std::vector<int64_t> kept_sizes;
    for (size_t i = 0; i < state_.files.size(); ++i) {
        const std::string& entry = state_.files[i];
        const int64_t size = i < file_sizes_.size() ? file_sizes_[i] : 0;
        if (!MatchFileMask(pattern, BaseName(entry, separator))) {
            kept.push_back(entry);
            kept_sizes.push_back(size);
            continue;
        }
        if (sizes) {
            struct stat st {};
            // The stat only detects a file whose status cannot be read and reports it; the file is
            // removed from the list either way.
            if (::stat((list->folder + entry).c_str(), &st) != 0 && setup_.file_status_unreadable)
                setup_.file_status_unreadable("File status cannot be read. Skipping file");
            // Sizes leave the total only on the local path; for server entries (sizes false)
            // total_bytes_ keeps them.
            total_bytes_ -= size;
        }
    }
    state_.files = std::move(kept);
    file_sizes_ = std::move(kept_sizes);
}

void CScheduledItemEnumerator::ExpandLocalFolder(const std::string& relative) {
    const CScheduledItemFileList* list = List();
    // f is the prefix given to every name found here, such as "sub/" for relative "sub", and "" at
    // the list's folder.
    const std::string f = relative.empty() ? relative : relative + "/";
    const std::string folder = list->folder + f;
    const bool only_changed = LocalOnlyChanged();
    const int rule = list->only_changed_rule;
    const std::time_t cutoff = Now() - (rule == 1 ? static_cast<int64_t>(list->days) : 0) * 86400;
    state_changed_ = true;

    std::vector<LocalEntry> entries;
    bool read = false, read_ok = false, too_many = false;
    // The folder is read at most once, and only if some token includes files. A mask of only
    // exclusions never opens it.
    auto read_folder = [&] {
        if (read) return read_ok;
        read = true;
        read_ok =
            ReadLocalFolder(folder, &entries, static_cast<size_t>(std::max(setup_.max_steps, 0)), &too_many);
        if (!read_ok && errno != ENOENT && errno != ENOTDIR) AddError(folder, std::strerror(errno));
        if (too_many) {
            AddError(folder, kTooMany);
            // The rest of the list is left: its folder holds more than a walk takes.
            state_.folders.clear();
        }
        return read_ok;
    };

    int found = 0;
    std::unordered_set<std::string> added;
    const std::vector<std::string> tokens = MaskTokens(list->file_mask);
    // Only a second file pattern can take a name again.
    const bool several =
        std::count_if(tokens.begin(), tokens.end(), [](const std::string& t) { return t[0] != '-'; }) > 1;
    for (const std::string& token : tokens) {
        // Tokens act in order, and an exclusion removes only what is already in state_.files.
        // "*,-*.bak" drops .bak files; "-*.bak,*" keeps them.
        if (token[0] == '-') {
            RemoveMatching(token.substr(1), true);
            continue;
        }
        if (!read_folder()) continue;
        // The one matcher takes every name for these; asking it name by name costs the walk half
        // its time in a large folder.
        const bool every_name = token == "*" || token == "*.*";
        for (const LocalEntry& e : entries) {
            // Sub-folders are never files here; they are queued below.
            if (e.folder || (!every_name && !MatchFileMask(token, e.name))) continue;
            if (e.readable && only_changed) {
                if (rule == 0) {
                    const std::string path = folder + e.name;
                    auto stamp = platform::ReadFileStamp(path);
                    if (!stamp || !platform::IsArchivePending(path, *stamp, setup_.archive_store_folder))
                        continue;
                } else if (e.mtime < cutoff) {
                    continue;
                }
            }
            // found counts matches before duplicates are removed, so a folder whose files are all
            // duplicates still counts as having files.
            ++found;
            // A name two tokens take is still one file, sent once.
            if (several && !added.insert(e.name).second) continue;
            state_.files.push_back(f + e.name);
            // Below the list's folder, files add 0, because each sub-folder's bytes were counted
            // by FolderBytes when the top level queued it.
            const int64_t counted = relative.empty() ? e.size : 0;
            file_sizes_.push_back(counted);
            total_bytes_ = AddSizes(total_bytes_, counted);
        }
    }
    if (too_many) {
        state_.files.clear();
        file_sizes_.clear();
        return;
    }
    // With no match, or when the folder cannot be read, the folder itself (f, ending in '/') is
    // handed out, and NextFile trims its separator.
    if (found == 0) {
        state_.files.push_back(f);
        file_sizes_.push_back(0);
    }
    if (list->include_sub_folders && read_folder() && !too_many) {
        for (const LocalEntry& e : entries) {
            // A link to a folder is neither queued nor walked.
            if (!e.folder || e.link_to_folder) continue;
            state_.folders.push_back(f + e.name);
            if (relative.empty())
                total_bytes_ = AddSizes(total_bytes_, FolderBytes(folder + e.name, list->file_mask));
        }
    }
}

ListingOutcome CScheduledItemEnumerator::RunList(const std::string& path, uint32_t flags,
                                                 std::vector<std::string>* lines) {
    lines->clear();
    // Without a listing service every listing fails, and the caller records it as an error.
    if (!setup_.listing) return ListingOutcome::kFailed;
    return setup_.listing->RunListing(path, GetCabinet(), flags, lines);
}

void CScheduledItemEnumerator::ExpandServerFolder(const std::string& relative) {
    const CScheduledItemFileList* list = List();
    const std::string f = relative.empty() ? relative : relative + "\\";
    const std::string folder = list->folder + f;
    state_changed_ = true;
    // A timeout gets its own message; any other failure gets the general one.
    auto failed = [&](ListingOutcome outcome) {
        AddError(folder, outcome == ListingOutcome::kTimedOut
                             ? "Connection timed out. Unable to obtain listing from server"
                             : "Unable to obtain listing from server");
    };

    int found = 0;
    std::unordered_set<std::string> added;
    std::vector<std::string> lines;
    // Each including token is a separate server listing of folder plus token. A failed listing is
    // recorded and the remaining tokens are still tried.
    for (const std::string& token : MaskTokens(list->file_mask)) {
        if (token[0] == '-') {
            RemoveMatching(token.substr(1), false);
            continue;
        }
        const uint32_t flags = list->single_retrieval ? static_cast<uint32_t>(engine::TF_LIST_SRET) : 0u;
        const ListingOutcome outcome = RunList(folder + token, flags, &lines);
        if (outcome != ListingOutcome::kDone) {
            failed(outcome);
            continue;
        }
        const bool sret = ListingHasRetrievalColumn(lines, flags);
        for (const std::string& text : lines) {
            ListingLine line = ReadListingLine(text, sret);
            if (line.kind != ListingLine::Kind::kFile) continue;
            ++found;
            // Names are always checked for duplicates here, since two listings can return the same
            // file.
            if (!added.insert(line.name).second) continue;
            state_.files.push_back(f + line.name);
            // Server sizes are counted at every depth, unlike local files.
            file_sizes_.push_back(line.size);
            total_bytes_ = AddSizes(total_bytes_, line.size);
        }
    }
    if (found == 0) {
        state_.files.push_back(f);
        file_sizes_.push_back(0);
    }
    const int depth = list->sub_folder_depth;
    // Depth 1 walks every level; depth 2 lists the sub-folders of the list's folder only. Any
    // other depth adds no sub-folders.
    if (list->include_sub_folders && (depth == 1 || (depth == 2 && relative.empty()))) {
        const ListingOutcome outcome = RunList(folder + "*", engine::TF_LIST_DLST, &lines);
        if (outcome != ListingOutcome::kDone) {
            failed(outcome);
            // When the folder listing fails, the files found stay and no sub-folders are queued.
            return;
        }
        const bool sret = ListingHasRetrievalColumn(lines, engine::TF_LIST_DLST);
        for (const std::string& text : lines) {
            ListingLine line = ReadListingLine(text, sret);
            if (line.kind == ListingLine::Kind::kFolder) state_.folders.push_back(f + line.name);
        }
    }
}

bool CScheduledItemEnumerator::CheckRetrieval() {
    const CScheduledItemFileList* list = List();
    std::vector<std::string> lines;
    const ListingOutcome outcome = RunList(state_.current_name, engine::TF_SHOW_SRET, &lines);
    SingleFileListing single;
    if (outcome == ListingOutcome::kDone)
        single = ReadSingleFileListing(lines, ListingHasRetrievalColumn(lines, engine::TF_SHOW_SRET));
    const std::string quoted_name = "\"" + state_.current_name + "\"";
    if (list->replace && list->replace_older && single.found) {
        int compared = 0;
        if (setup_.compare_local_file_time) {
            compared =
                setup_.compare_local_file_time(state_.local_target, ApplicationDateText(single.modified));
        } else {
            struct stat st {};
            if (::stat(state_.local_target.c_str(), &st) != 0) {
                // The comparison codes: 0 transfer, 4 local file newer, anything else status
                // unreadable. A missing local file gives 0, so the file is retrieved.
                compared = errno == ENOENT || errno == ENOTDIR ? 0 : 8;
            } else {
                const std::time_t server = ServerModifiedTime(single.modified);
                // An equal time counts as newer, so a server file no newer than the local copy is
                // bypassed. A server time that cannot be read gives 0.
                compared = server >= 0 && st.st_mtim.tv_sec >= server ? 4 : 0;
            }
        }
        if (compared == 4) {
            Log("Transfer of " + quoted_name + " bypassed, local file \"" + state_.local_target +
                "\" is newer");
            return false;
        }
        if (compared != 0) {
            Log("File status for " + state_.local_target + " cannot be read. Skipping file");
            return false;
        }
    }
    // A folder line is let through. A file goes only when its retrieval state is pending ('P').
    if (list->single_retrieval && !single.folder && !single.pending) {
        Log("Transfer of " + quoted_name + " bypassed, single retrieval specified and state not pend");
        return false;
    }
    return true;
}

bool CScheduledItemEnumerator::NextFile() {
    for (;;) {
        // The position is written at the start of every call. file_index already points past the
        // file handed out last, so a resumed run does not repeat it.
        if (checkpointing_) WriteCheckpoint(false);
        CScheduledItemFileList* list = List();
        if (!list) return false;
        const bool skipped = IsCabinetExcluded(list->cabinet);
        const bool archiving = list->direction == 0;
        const char separator = archiving ? '/' : '\\';
        bool next_list = false;
        for (int steps = 0;; ++steps) {
            // Bounds the loop over skipped entries and folder expansions within one list; once
            // exceeded, the rest of the list is abandoned.
            if (steps > setup_.max_steps) {
                AddError(list->folder, kTooMany);
                next_list = true;
                break;
            }
            // A list of an excluded cabinet is left at once, even with entries.
            if ((state_.files.empty() && state_.folders.empty()) || skipped) {
                next_list = true;
                break;
            }
            if (static_cast<size_t>(state_.file_index) >= state_.files.size()) {
                state_.files.clear();
                file_sizes_.clear();
                state_.file_index = 0;
                state_changed_ = true;
                // The front folder is expanded into state_.files, and the loop comes back here. If
                // no folders remain, the emptied vectors send the walk to the next list.
                if (!state_.folders.empty()) {
                    const std::string folder = state_.folders.front();
                    state_.folders.erase(state_.folders.begin());
                    if (archiving)
                        ExpandLocalFolder(folder);
                    else
                        ExpandServerFolder(folder);
                }
                continue;
            }
            const std::string entry = state_.files[static_cast<size_t>(state_.file_index)];
            std::string name = list->folder;
            // Avoids a doubled backslash when the server folder ends with one and the entry starts
            // with one.
            if (!archiving && !name.empty() && name.back() == '\\' && !entry.empty() && entry.front() == '\\')
                name.pop_back();
            name += entry;
            // The root folder keeps its separator.
            if (name.size() > 1 && name.back() == separator) name.pop_back();
            // With the archive flag set, names ending in ".qvd" are skipped.
            if (list->archive && EndsWith(name, ".qvd")) {
                ++state_.file_index;
                continue;
            }
            std::string target = list->local_folder;
            // The entry's path is added only to a local folder ending in '/'. Otherwise the local
            // folder text is the target as it stands.
            if (!target.empty() && target.back() == '/') {
                if (archiving) {
                    target += entry;
                } else {
                    std::string_view server = entry;
                    while (!server.empty() && server.front() == '\\') server.remove_prefix(1);
                    std::optional<std::string> local = ServerToLocalPath(server);
                    if (!local || local->find('\0') != std::string::npos) {
                        AddError(entry, kInvalidServerName);
                        ++state_.file_index;
                        continue;
                    }
                    target += *local;
                }
            }
            state_.current_name = name;
            state_.local_target = target;
            if (!archiving && ((list->replace && list->replace_older) || list->single_retrieval) &&
                !CheckRetrieval()) {
                ++state_.file_index;
                continue;
            }
            // Both counters move before returning, so the next checkpoint records this file as
            // handed out.
            ++state_.file_index;
            ++state_.file_count;
            return true;
        }
        if (!next_list) return false;
        // The next list that is neither deleted nor of an excluded cabinet.
        auto& lists = Lists();
        int next = state_.current_list + 1;
        while (next < static_cast<int>(lists.size()) &&
               (lists[static_cast<size_t>(next)]->IsDeleted() ||
                IsCabinetExcluded(lists[static_cast<size_t>(next)]->cabinet)))
            ++next;
        if (next >= static_cast<int>(lists.size())) {
            // Past the last list, everything is reset, so later calls return false straight away.
            state_.current_list = -1;
            state_.files.clear();
            state_.folders.clear();
            file_sizes_.clear();
            state_.file_index = 0;
            return false;
        }
        state_.current_list = next;
        PrepareCurrentList();
    }
}

// ---- errors and excluded cabinets ----

std::string CScheduledItemEnumerator::GetFirstError() {
    // Restarts the reading from the first recorded error; GetNextError then returns them as "path
    // : reason", and an empty string after the last.
    error_cursor_ = 0;
    return GetNextError();
}

std::string CScheduledItemEnumerator::GetNextError() {
    if (error_cursor_ >= errors_.size()) return {};
    const auto& [path, reason] = errors_[error_cursor_++];
    return path + " : " + reason;
}

void CScheduledItemEnumerator::ClearErrors() {
    errors_.clear();
    error_cursor_ = 0;
}

void CScheduledItemEnumerator::ExcludeCabinet(const std::string& cabinet) {
    // Each cabinet is kept once.
    if (!IsCabinetExcluded(cabinet)) excluded_cabinets_.push_back(cabinet);
}

bool CScheduledItemEnumerator::IsCabinetExcluded(const std::string& cabinet) const {
    return std::find(excluded_cabinets_.begin(), excluded_cabinets_.end(), cabinet) !=
           excluded_cabinets_.end();
}

// ---- the list cursor ----

CScheduledItemFileList* CScheduledItemEnumerator::GetFileList() const {
    const auto& lists = Lists();
    // A negative or stale index gives null rather than reading out of range.
    if (state_.current_list < 0 || static_cast<size_t>(state_.current_list) >= lists.size()) return nullptr;
    return lists[static_cast<size_t>(state_.current_list)].get();
}

// Finds the list by its address in the active chain. When none matches, the selection is left as
// it was.
bool CScheduledItemEnumerator::SetFileList(const CScheduledItemFileList* list) {
    const auto& lists = Lists();
    for (size_t i = 0; i < lists.size(); ++i) {
        if (lists[i].get() == list) {
            state_.current_list = static_cast<int32_t>(i);
            return true;
        }
    }
    return false;
}

bool CScheduledItemEnumerator::NextFileList() {
    const auto& lists = Lists();
    // From -1 the search starts at 0. Deleted lists are skipped, but lists of excluded cabinets
    // are not.
    for (size_t i = static_cast<size_t>(std::max(state_.current_list + 1, 0)); i < lists.size(); ++i) {
        if (!lists[i]->IsDeleted()) {
            state_.current_list = static_cast<int32_t>(i);
            return true;
        }
    }
    state_.current_list = -1;
    return false;
}

bool CScheduledItemEnumerator::FirstFileList() {
    state_.current_list = -1;
    return NextFileList();
}

// Looks at the list's stored entries, not at what the walk expanded.
bool CScheduledItemEnumerator::HasFiles() const {
    const CScheduledItemFileList* list = List();
    return list && (!list->files.empty() || !list->folders.empty());
}

bool CScheduledItemEnumerator::IsArchivingList() const {
    return GetDirection() == 0;
}

// ---- entries ----

namespace {
std::string EntryAt(const std::vector<std::string>* entries, int index) {
    // An index out of range, or no selected list, gives an empty string.
    if (!entries || index < 0 || static_cast<size_t>(index) >= entries->size()) return {};
    return (*entries)[static_cast<size_t>(index)];
}
}  // namespace

std::string CScheduledItemEnumerator::GetFileEntry(int index) const {
    return EntryAt(List() ? &List()->files : nullptr, index);
}
std::string CScheduledItemEnumerator::GetExcludedEntry(int index) const {
    return EntryAt(List() ? &List()->excluded_files : nullptr, index);
}
std::string CScheduledItemEnumerator::GetFolderEntry(int index) const {
    return EntryAt(List() ? &List()->folders : nullptr, index);
}
int CScheduledItemEnumerator::GetFileEntryCount() const {
    return List() ? static_cast<int>(List()->files.size()) : 0;
}
int CScheduledItemEnumerator::GetExcludedEntryCount() const {
    return List() ? static_cast<int>(List()->excluded_files.size()) : 0;
}
int CScheduledItemEnumerator::GetFolderEntryCount() const {
    return List() ? static_cast<int>(List()->folders.size()) : 0;
}

// Removes the first equal entry: from the excluded entries, or else from the files and then the
// folders. A list left with no entries of any kind is marked deleted.
bool CScheduledItemEnumerator::RemoveEntry(const std::string& name, bool excluded) {
    CScheduledItemFileList* list = List();
    if (!list) return false;
    auto remove = [&](std::vector<std::string>& entries) {
        auto it = std::find(entries.begin(), entries.end(), name);
        if (it == entries.end()) return false;
        entries.erase(it);
        return true;
    };
    const bool removed =
        excluded ? remove(list->excluded_files) : (remove(list->files) || remove(list->folders));
    if (removed && list->files.empty() && list->folders.empty() && list->excluded_files.empty())
        list->deleted = 1;
    return removed;
}

// ---- accessors ----

#define ENUMERATOR_FLAG(Getter, Setter, field)                                  \
    bool CScheduledItemEnumerator::Getter() const {                             \
        const CScheduledItemFileList* list = List();                            \
        return list && list->field != 0;                                        \
    }                                                                           \
    void CScheduledItemEnumerator::Setter(bool value) {                         \
        if (CScheduledItemFileList* list = List()) list->field = value ? 1 : 0; \
    }

// Without a selected list, getters give 0, false or an empty string and setters change nothing.
// The value is converted to the field's own type.
#define ENUMERATOR_NUMBER(Getter, Setter, field)                                                            \
    int CScheduledItemEnumerator::Getter() const {                                                          \
        const CScheduledItemFileList* list = List();                                                        \
        return list ? static_cast<int>(list->field) : 0;                                                    \
    }                                                                                                       \
    void CScheduledItemEnumerator::Setter(int value) {                                                      \
        if (CScheduledItemFileList* list = List()) list->field = static_cast<decltype(list->field)>(value); \
    }

#define ENUMERATOR_TEXT(Getter, Setter, field)                          \
    std::string CScheduledItemEnumerator::Getter() const {              \
        const CScheduledItemFileList* list = List();                    \
        return list ? list->field : std::string();                      \
    }                                                                   \
    void CScheduledItemEnumerator::Setter(const std::string& value) {   \
        if (CScheduledItemFileList* list = List()) list->field = value; \
    }

ENUMERATOR_TEXT(GetCabinet, SetCabinet, cabinet)
ENUMERATOR_TEXT(GetClass, SetClass, class_name)
ENUMERATOR_TEXT(GetFolder, SetFolder, folder)
ENUMERATOR_TEXT(GetLocalFolder, SetLocalFolder, local_folder)
ENUMERATOR_NUMBER(GetDirection, SetDirection, direction)
ENUMERATOR_FLAG(GetIncludeSubFolders, SetIncludeSubFolders, include_sub_folders)
ENUMERATOR_NUMBER(GetSubFolderDepth, SetSubFolderDepth, sub_folder_depth)
ENUMERATOR_TEXT(GetFileMask, SetFileMask, file_mask)
ENUMERATOR_FLAG(GetOnlyChanged, SetOnlyChanged, only_changed)
ENUMERATOR_NUMBER(GetOnlyChangedRule, SetOnlyChangedRule, only_changed_rule)
ENUMERATOR_NUMBER(GetDays, SetDays, days)
ENUMERATOR_FLAG(GetArchive, SetArchive, archive)
ENUMERATOR_FLAG(GetKeepVersions, SetKeepVersions, keep_versions)
ENUMERATOR_TEXT(GetNumberOfVersions, SetNumberOfVersions, number_of_versions)
ENUMERATOR_TEXT(GetVersionsRetentionPeriod, SetVersionsRetentionPeriod, versions_retention_period)
ENUMERATOR_TEXT(GetVersionsRetentionUnit, SetVersionsRetentionUnit, versions_retention_unit)
ENUMERATOR_FLAG(GetTextMode, SetTextMode, text_mode)
ENUMERATOR_FLAG(GetCompressFlag, SetCompressFlag, compress)
ENUMERATOR_FLAG(GetPermissions, SetPermissions, permissions)
ENUMERATOR_FLAG(GetSingleRetrieval, SetSingleRetrieval, single_retrieval)
ENUMERATOR_TEXT(GetModifiedTimestamp, SetModifiedTimestamp, modified_timestamp)
ENUMERATOR_NUMBER(GetRetentionMode, SetRetentionMode, retention_mode)
ENUMERATOR_TEXT(GetRetentionUnit, SetRetentionUnit, retention_unit)
ENUMERATOR_TEXT(GetRetentionValue, SetRetentionValue, retention_value)
ENUMERATOR_FLAG(GetStoreAsFlag, SetStoreAsFlag, store_as_flag)
ENUMERATOR_TEXT(GetStoreAs, SetStoreAs, store_as)
ENUMERATOR_FLAG(GetKeepPathFlag, SetKeepPathFlag, keep_path)
ENUMERATOR_FLAG(GetAsLocalFile, SetAsLocalFile, as_local_file)
ENUMERATOR_FLAG(GetRuntimePassPhrase, SetRuntimePassPhrase, runtime_pass_phrase)
ENUMERATOR_TEXT(GetSavedPassPhrase, SetSavedPassPhrase, saved_pass_phrase)
ENUMERATOR_NUMBER(GetModifiedTimeChoice, SetModifiedTimeChoice, modified_time_choice)
ENUMERATOR_NUMBER(GetCreationTimeChoice, SetCreationTimeChoice, creation_time_choice)

#undef ENUMERATOR_FLAG
#undef ENUMERATOR_NUMBER
#undef ENUMERATOR_TEXT

bool CScheduledItemEnumerator::GetReplace() const {
    // The replace flags are read from the selected list; no list reads as false.
    return List() && List()->replace;
}
bool CScheduledItemEnumerator::GetReplaceOlder() const {
    return List() && List()->replace_older;
}

int CScheduledItemEnumerator::GetReplaceMode() const {
    return List() ? List()->GetReplaceMode() : 0;
}

void CScheduledItemEnumerator::SetReplaceMode(int mode) {
    if (CScheduledItemFileList* list = List()) list->SetReplaceMode(mode);
}

// Applies to every non-deleted list of the active chain, not only the selected one.
void CScheduledItemEnumerator::SetSingleRetrievalAll(bool value) {
    for (auto& list : Lists())
        if (!list->IsDeleted()) list->SetSingleRetrieval(value);
}

bool CScheduledItemEnumerator::GetEncrypt() const {
    // Without a lookup, or for a cabinet not found, a list is treated as encrypted; GetCompress
    // below does the same.
    if (!setup_.find_cabinet) return true;
    auto cabinet = setup_.find_cabinet(GetCabinet());
    return !cabinet || cabinet->GetEncrypt();
}

bool CScheduledItemEnumerator::GetCompress() const {
    if (!setup_.find_cabinet) return true;
    auto cabinet = setup_.find_cabinet(GetCabinet());
    return !cabinet || cabinet->GetCompress();
}

bool CScheduledItemEnumerator::IsLocalStorage() const {
    // Without a lookup, or for an unknown cabinet, storage is not local, so the only-changed rule
    // stays in force.
    if (!setup_.find_cabinet) return false;
    auto cabinet = setup_.find_cabinet(GetCabinet());
    return cabinet && cabinet->IsLocal();
}

// ---- checkpoint ----

bool CScheduledItemEnumerator::WriteCheckpoint(bool changed) {
    if (!checkpoint_) return false;
    // Each position is written before the next file is handed out, so the item's result now is
    // what the files before it came to: a run resumed there keeps it.
    LockStore();
    state_.result = CheckpointResult{item_->return_code, item_->files_transferred};
    UnlockStore();
    // A forced write or a change since the last write marks the checkpoint as changed. The flag is
    // cleared only after a successful write, so a failed write is reported as a change again on
    // the next call.
    const bool written = checkpoint_->WriteCheckpoint(*item_, state_, changed || state_changed_);
    if (written) state_changed_ = false;
    return written;
}

bool CScheduledItemEnumerator::ReadCheckpoint() {
    if (!checkpoint_) return false;
    CheckpointState read;
    if (!checkpoint_->ReadCheckpoint(*item_, &read)) return false;
    state_ = std::move(read);
    // Sizes are not kept in the checkpoint, so a resumed list counts its files as 0 bytes and
    // starts its total from 0.
    file_sizes_.assign(state_.files.size(), 0);
    total_bytes_ = 0;
    state_changed_ = true;
    return true;
}
