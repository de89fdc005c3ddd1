/*
 * Turns the archiving dialog's list into local paths and then feeds them to the engine one put at
 * a time. PutCollector walks the listed names and folders with the comma-separated mask, asking
 * through timed message boxes when a name has no server form or a folder cannot be read;
 * PutBatch::Begin runs it once and keeps the paths that survive. Each TransferNextFile call fills
 * the one shared TransferRequest for the next path, with flags from PutRequestFlags and a server
 * name from PutTargetName. AfterTransfer handles the engine's code for that file, and
 * BatchReturnCode combines them.
 */
#include "transfer/put_batch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "app/application.h"
#include "app/cabinet.h"
#include "app/dialog_helpers.h"
#include "app/file_attributes.h"
#include "app/file_find.h"
#include "app/file_masks.h"
#include "app/server_error.h"
#include "app/server_paths.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "engine/transferrequest.h"

namespace {

using engine::timed_message_box;

constexpr uint32_t kOkCancelExclamation = engine::MB_OKCANCEL | engine::MB_ICONEXCLAMATION;
// Deeper than any real tree; a walk that gets here is going round in circles.
constexpr int kMaxFolderDepth = 4096;

// Strips spaces and tabs from both ends; all-blank text gives an empty string, so "  *.txt\t"
// gives "*.txt".
std::string Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// Splits at commas, trims each token and drops empty ones: " *.doc, ,-*.tmp" gives "*.doc" and
// "-*.tmp". The loop ends after the piece that follows the last comma.
std::vector<std::string> SplitMask(const std::string& mask) {
    std::vector<std::string> tokens;
    size_t start = 0;
    for (;;) {
        const size_t comma = mask.find(',', start);
        std::string token = Trim(std::string_view(mask).substr(
            start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!token.empty()) tokens.push_back(std::move(token));
        if (comma == std::string::npos) return tokens;
        start = comma + 1;
    }
}

// The part after the last slash, ignoring trailing slashes but keeping a lone "/": "a/b/" gives
// "b". Exclusion patterns are matched against this name only.
std::string_view LastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// An empty relative folder means the base folder itself, so no leading slash is added.
std::string JoinName(const std::string& relative, const std::string& name) {
    return relative.empty() ? name : relative + "/" + name;
}

}  // namespace

// ---- collection ----

PutCollector::PutCollector(PutCollectRules rules)
    : rules_(std::move(rules)), tokens_(SplitMask(rules_.mask)) {}

// lstat looks at the path itself first; a symbolic link is then followed with stat. A broken link
// is kMissing, and a link to anything but a regular file is kSkipped.
PutCollector::Kind PutCollector::KindOf(const std::string& path) const {
    struct stat data {};
    if (::lstat(path.c_str(), &data) != 0) return Kind::kMissing;
    if (S_ISDIR(data.st_mode)) return Kind::kFolder;
    if (S_ISREG(data.st_mode)) return Kind::kFile;
    if (!S_ISLNK(data.st_mode)) return Kind::kSkipped;  // pipes, sockets, devices: nothing to archive
    if (::stat(path.c_str(), &data) != 0) return Kind::kMissing;
    // A link to a file stands for the file; a linked folder is never entered.
    return S_ISREG(data.st_mode) ? Kind::kFile : Kind::kSkipped;
}

// With only_changed off every file qualifies. changed_by 0 tests the archive attribute; otherwise
// the write time must fall within the last days: with now 1,000,000 and days 2, since is 827,200,
// and a file written at second 827,200 still counts.
bool PutCollector::Changed(uint32_t attributes, const std::timespec& written) const {
    if (!rules_.only_changed) return true;
    if (rules_.changed_by == 0) return (attributes & engine::FILE_ATTRIBUTE_ARCHIVE) != 0;
    const std::time_t since = rules_.now - static_cast<std::time_t>(rules_.days) * 86'400;
    return written.tv_sec >= since;
}

// A path with a server form passes without a message. Otherwise the user is told it will be
// skipped, and any answer but OK sets *cancelled so the caller stops the whole collection.
bool PutCollector::ServerCanTake(const std::string& path, bool* cancelled) const {
    *cancelled = false;
    if (LocalToServerPath(path)) return true;
    const uint32_t answer =
        timed_message_box("Invalid file name:" + path +
                              ". Name cannot contain control or \\ characters.\nFile will be skipped.",
                          kOkCancelExclamation, 0);
    *cancelled = answer != engine::IDOK;
    return false;
}

// alive_ stays index-parallel to paths_, so an exclusion can drop an entry without moving the
// indexes that listed holds. It always returns 0.
int PutCollector::AddFileToList(const std::string& relative, const std::string& base) {
    paths_.push_back(base + relative);
    alive_.push_back(1);
    return 0;
}

// Only paths added since this pattern last ran are matched, so a token repeated for every folder
// costs only the new paths. Entries already dropped stay dropped.
void PutCollector::Exclude(const std::string& pattern) {
    // operator[] creates a new pattern's mark at 0, so its first run checks every path collected
    // so far in the batch.
    size_t& checked = exclusion_checked_[pattern];
    for (size_t i = checked; i < paths_.size(); ++i)
        if (alive_[i] && MatchFileMask(pattern, LastComponent(paths_[i]))) alive_[i] = 0;
    checked = paths_.size();
}

// Entries are handled in list order, each joined to the base folder. A missing entry asks whether
// to go on, a folder is walked, and other kinds are passed over. Any Cancel returns false at once
// and keeps what was collected.
bool PutCollector::Collect(const std::vector<PutBatchEntry>& entries) {
    const std::string& base = rules_.base_folder;
    for (const PutBatchEntry& entry : entries) {
        if (entry.excluded) continue;
        const std::string path = base + entry.name;
        bool cancelled = false;
        if (!ServerCanTake(path, &cancelled)) {
            if (cancelled) return false;
            continue;
        }
        switch (KindOf(path)) {
            case Kind::kMissing:
                if (timed_message_box("File not found:" + path, kOkCancelExclamation, 0) != engine::IDOK)
                    return false;
                break;
            case Kind::kFolder:
                if (ScanFolder(entry.name, base) != 0) return false;
                break;
            case Kind::kFile: {
                FileAttributeData data;
                // A file whose attributes cannot be read is passed over without a message.
                if (!GetFileAttributesLong(path, &data)) break;
                if (Changed(data.attributes, data.last_write_time)) AddFileToList(entry.name, base);
                break;
            }
            case Kind::kSkipped:
                break;
        }
    }
    // With no entries at all, the base folder itself, with its trailing slash, is the one path.
    if (entries.empty()) AddFileToList("", base);
    return true;
}

int PutCollector::ScanFolder(const std::string& relative, const std::string& base) {
    return ScanFolderAt(relative, base, 0);
}

// A depth beyond kMaxFolderDepth, a vanished path or a non-folder yields 0, so the walk stops
// there quietly. It returns 8 only after a Cancel, and every caller passes that straight up.
int PutCollector::ScanFolderAt(const std::string& relative, const std::string& base, int depth) {
    const std::string folder = base + relative;
    struct stat self {};
    if (depth > kMaxFolderDepth || ::lstat(folder.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return 0;
    // A folder mounted again below itself would be walked for ever.
    const std::pair<dev_t, ino_t> identity{self.st_dev, self.st_ino};
    // open_folders_ holds only the chain of folders now being walked, because Leave pops each one,
    // so only a folder found inside itself is refused. A folder reached along two different
    // branches is walked both times.
    if (std::find(open_folders_.begin(), open_folders_.end(), identity) != open_folders_.end()) return 0;
    bool cancelled = false;
    // The folder's own name is checked before anything inside it is read: skipping it returns 0
    // and Cancel returns 8.
    if (!ServerCanTake(folder, &cancelled)) return cancelled ? 8 : 0;
    open_folders_.push_back(identity);
    // Leave pops this folder on every exit, including the early returns of 8 below.
    struct Leave {
        std::vector<std::pair<dev_t, ino_t>>& open;
        ~Leave() { open.pop_back(); }
    } leave{open_folders_};

    bool has_files = false;
    std::unordered_map<std::string, size_t> listed;  // name -> its path's index
    // A token that takes every name has seen every sub folder too: the folder is not read again
    // for them (each entry read costs a stat).
    bool read_whole = false;
    std::vector<std::string> folders;
    CKyvFileFind find;
    for (const std::string& token : tokens_) {
        // Tokens are never empty, because SplitMask drops them, so token[0] exists. An exclusion
        // removes only what the batch has collected so far; files added later in this folder are
        // matched only when the token runs again for a later folder.
        if (token[0] == '-') {
            Exclude(token.substr(1));
            continue;
        }
        if (token.find('/') != std::string::npos) continue;  // would search another folder
        bool more = find.FindFile(folder + "/" + token);
        if (!more) {
            // errno is saved before the message box can change it. ENOENT means the mask matched
            // nothing and passes quietly.
            const int error = errno;
            if (error == ENOENT) continue;
            const uint32_t answer =
                timed_message_box("Unable to read folder " + folder + ".\n" + std::strerror(error) +
                                      "\nClick \"OK\" to skip folder or \"Cancel\" "
                                      "to cancel transfer.",
                                  kOkCancelExclamation, 0);
            if (answer != engine::IDOK) return 8;
            continue;
        }
        // Only the first "*" or "*.*" token in a folder gathers sub folder names, so they are not
        // listed twice when both tokens appear.
        const bool whole = !read_whole && (token == "*" || token == "*.*");
        while (more) {
            // FindNextFile is called before each entry is read; its result says whether another
            // entry follows the one now current.
            more = find.FindNextFile();
            if (find.IsDots()) continue;
            if (find.IsDirectory()) {
                if (whole) folders.push_back(find.GetFileName());
                continue;
            }
            const std::string& name = find.GetFileName();
            const std::string path = folder + "/" + name;
            uint32_t attributes = 0;
            std::timespec written{};
            const struct stat& data = find.GetFindData();
            // For a regular file, the archive attribute and write time are read only when
            // only_changed needs them; otherwise Changed returns true without looking.
            if (S_ISREG(data.st_mode)) {
                if (rules_.only_changed) {
                    attributes = find.IsArchived() ? engine::FILE_ATTRIBUTE_ARCHIVE : 0;
                    find.GetLastWriteTime(&written);
                }
            } else if (S_ISLNK(data.st_mode)) {
                if (KindOf(path) != Kind::kFile) continue;
                FileAttributeData target;
                if (!GetFileAttributesLong(path, &target)) continue;
                attributes = target.attributes;
                written = target.last_write_time;
            } else {
                continue;
            }
            if (!Changed(attributes, written)) continue;
            if (!ServerCanTake(path, &cancelled)) {
                if (cancelled) return 8;
                continue;
            }
            // A name that two masks take is put once.
            auto seen = listed.find(name);
            // A name that an earlier token listed is still added again when an exclusion has since
            // dropped that entry.
            if (seen != listed.end() && alive_[seen->second]) continue;
            // paths_.size() is the index that AddFileToList is about to fill.
            listed[name] = paths_.size();
            AddFileToList(JoinName(relative, name), base);
            has_files = true;
        }
        read_whole = read_whole || whole;
    }
    find.Close();
    // A folder that added no file is listed as a path of its own, so it is not lost from the
    // batch.
    if (!has_files) AddFileToList(relative, base);

    if (rules_.include_sub_folders) {
        // When no whole-folder token ran, the sub folders are found by a separate "*.*" pass.
        if (!read_whole) {
            bool more = find.FindFile(folder + "/*.*");
            while (more) {
                more = find.FindNextFile();
                if (!find.IsDots() && find.IsDirectory()) folders.push_back(find.GetFileName());
            }
            find.Close();  // one open folder per level, however deep the tree
        }
        // Sub folders are walked after this folder's files, depth first, and the first nonzero
        // code ends the walk.
        for (const std::string& name : folders)
            if (int rc = ScanFolderAt(JoinName(relative, name), base, depth + 1); rc != 0) return rc;
    }
    return 0;
}

// Moves out the alive paths in collection order and clears the lists and exclusion marks, so a
// later Collect starts afresh.
std::vector<std::string> PutCollector::TakePaths() {
    std::vector<std::string> out;
    out.reserve(paths_.size());
    for (size_t i = 0; i < paths_.size(); ++i)
        if (alive_[i]) out.push_back(std::move(paths_[i]));
    paths_.clear();
    alive_.clear();
    exclusion_checked_.clear();
    return out;
}

// ---- flags and names ----

uint32_t PutRequestFlags(const PutFlagInputs& in) {
    using namespace engine;
    // Only the batch-wide answers (replace all, skip all in use, versions answered, ignore
    // permissions) carry over from the previous request; every other flag is set again for each
    // file.
    uint32_t flags =
        in.previous & (TF_REPLACE_ALL | TF_SKIP_ALL_IN_USE | TF_VERSIONS_ANSWERED | TF_IGNORE_PERMISSIONS);
    const CCabinet* cabinet = in.cabinet;
    // An unknown cabinet gets both encryption and compression.
    if (!cabinet || cabinet->GetEncrypt()) flags |= TF_ENCRYPT;
    if (!cabinet || cabinet->GetCompress()) flags |= TF_COMPRESS;
    if (in.verify) flags |= TF_VERIFY;
    if (in.folder) flags |= TF_FOLDER;
    // With replace on, "only changed, by last days" asks for overwrite rather than replace;
    // without replace, a local cabinet still gets replace.
    if (in.replace) {
        flags |= in.only_changed && in.changed_by == 1 ? TF_OVERWRITE : TF_REPLACE;
    } else if (cabinet && cabinet->IsLocal()) {
        flags |= TF_REPLACE;
    }
    if (cabinet && cabinet->IsLocal()) flags |= TF_LOCAL_STORAGE;
    if (in.save_permissions) flags |= TF_SAVE_PERMISSIONS;
    return flags;
}

namespace {

// A text built from a pattern: only the pattern's own pieces are searched for the next "*".
struct Piece {
    // Pattern text has pattern true. Substituted names are false, so a "*" inside a file name is
    // never replaced.
    std::string text;
    bool pattern = true;
};

void ReplaceFirst(std::vector<Piece>& pieces, std::string_view what, const std::string& with) {
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (!pieces[i].pattern) continue;
        const size_t at = pieces[i].text.find(what);
        if (at == std::string::npos) continue;
        Piece after{pieces[i].text.substr(at + what.size()), true};
        pieces[i].text.resize(at);
        pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(i) + 1, {Piece{with, false}, after});
        return;
    }
}

// A run of backslashes becomes one, except that a name starting with two backslashes keeps both of
// them: three in the middle become one.
std::string ReduceDoubledBackslashes(const std::string& text) {
    // A name that starts with "\\" names a network path and keeps it.
    const bool network = text.compare(0, 2, "\\\\") == 0;
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\' && !out.empty() && out.back() == '\\' && !(network && out.size() == 1)) continue;
        out += c;
    }
    return out;
}

}  // namespace

// For a file, the directory runs through the last slash and the name is the rest; a folder is all
// directory. With base "/h/" and path "/h/a/b.txt", relative is "a" and name is "b.txt"; relative
// is empty when the directory is no longer than the base.
std::optional<std::string> PutTargetName(const std::string& path, bool folder, const std::string& base_folder,
                                         bool store_as_option, bool keep_path_option,
                                         const std::string& store_as_text) {
    std::string directory, name;
    if (folder) {
        directory = path;
    } else {
        const size_t slash = path.rfind('/');
        directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        name = path.substr(directory.size());
    }
    std::string relative = directory.size() > base_folder.size() ? directory.substr(base_folder.size()) : "";
    if (!folder && !relative.empty() && relative.back() == '/') relative.pop_back();

    std::string target;
    if (store_as_option) {
        const auto server_relative = LocalToServerPath(relative);
        const auto server_name = LocalToServerPath(name);
        // If any piece has no server form, the whole name is none.
        if (!server_relative || !server_name) return std::nullopt;
        std::vector<Piece> pieces{Piece{store_as_text, true}};
        // "**" is replaced before "*.*" and "*", so it is not taken as two single stars; the
        // folder fills "**" and the name fills the first remaining star pattern.
        ReplaceFirst(pieces, "**", *server_relative);
        ReplaceFirst(pieces, "*.*", *server_name);
        ReplaceFirst(pieces, "*", *server_name);
        for (const Piece& piece : pieces) target += piece.text;
    } else if (keep_path_option) {
        const auto server_path = LocalToServerPath(path);
        if (!server_path) return std::nullopt;
        target = *server_path;
    } else {
        const auto server_name = LocalToServerPath(name);
        if (!server_name) return std::nullopt;
        target = *server_name;
    }
    target = ReduceDoubledBackslashes(target);
    if (folder)
        while (!target.empty() && target.back() == '\\') target.pop_back();
    return target;
}

// ---- the driver ----

PutBatch::PutBatch(CQuarlowwApp& app, engine::TransferRequest& request, const PutDialogValues& values,
                   const PutOptionTexts& texts, PutBatchPrompts& prompts)
    : app_(app), request_(request), values_(values), texts_(texts), prompts_(prompts) {}

// Zeroing the request's flags means no answer from an earlier batch carries over through
// PutRequestFlags. Days are clamped to 0..1,000,000 before Changed multiplies them by 86,400.
bool PutBatch::Begin(const std::vector<PutBatchEntry>& entries, int64_t byte_total, std::time_t now) {
    app_.ResetLastMessages();
    if (request_.message_lines) request_.message_lines->clear();
    request_.flags = 0;
    request_.file_number = 0;
    request_.batch_bytes_total = byte_total;
    request_.batch_bytes_done = 0;
    paths_.clear();
    yes_to_all_ = false;
    staging_checked_ = false;

    PutCollectRules rules;
    rules.base_folder = values_.base_folder;
    rules.mask = values_.mask;
    rules.include_sub_folders = values_.include_sub_folders;
    rules.only_changed = values_.only_changed;
    rules.changed_by = values_.changed_by;
    rules.days = static_cast<int>(std::clamp<int64_t>(ReadLeadingInt64(values_.days), 0, 1'000'000));
    rules.now = now;
    PutCollector collector(rules);
    // Paths collected before a Cancel are still kept; false only reports the Cancel.
    const bool whole = collector.Collect(entries);
    SetPaths(collector.TakePaths());
    return whole;
}

// Restarts at the first path and tells the request how many files the batch holds.
void PutBatch::SetPaths(std::vector<std::string> paths) {
    paths_ = std::move(paths);
    index_ = 0;
    steps_sent_ = 0;
    request_.file_count = static_cast<int32_t>(paths_.size());
}

bool PutBatch::Skip() {
    ++index_;
    return true;
}

// Finds the next path that can be put, fills the request for it and returns true. It returns false
// when the list is exhausted or the batch must stop, and then stopped_rc_ is 8.
bool PutBatch::TransferNextFile() {
    app_.WriteLogFile("Next Transfer");
    const CCabinet* cabinet = app_.FindCabinet(values_.cabinet);

    FileAttributeData data;
    // Each continue below goes through Skip, which moves to the next path.
    for (;; Skip()) {
        if (index_ >= paths_.size()) return false;
        current_path_ = paths_[index_];
        // archive_mode_ is reset for each file, because the read-only question below can turn it
        // off for one file only.
        archive_mode_ = values_.backup_or_archive == 1;
        const size_t dot = current_path_.rfind('.');
        if (archive_mode_ && dot != std::string::npos &&
            current_path_.compare(dot, std::string::npos, ".qvd") == 0) {
            const uint32_t answer = timed_message_box(
                current_path_ +
                    " is already archived.\nClick OK to skip file and continue or CANCEL to abort, remaining "
                    "transfers.",
                kOkCancelExclamation, 0);
            if (answer == engine::IDOK) continue;
            stopped_rc_ = 8;
            request_.return_code = 8;
            return false;
        }
        if (!GetFileAttributesLong(current_path_, &data)) {
            timed_message_box("File status cannot be read. Skipping file", engine::MB_OK, 0);
            continue;
        }
        current_folder_ = (data.attributes & engine::FILE_ATTRIBUTE_DIRECTORY) != 0;
        // A folder is put only when the cabinet keeps paths; an unknown cabinet skips it too.
        if (current_folder_ && !(cabinet && cabinet->GetKeepPath())) continue;
        if (archive_mode_ && !current_folder_ && (data.attributes & engine::FILE_ATTRIBUTE_READONLY)) {
            const uint32_t answer = timed_message_box(
                "File is read only and cannot be archived.\nDo you want to continue transfer without "
                "archiving?",
                engine::MB_YESNO | engine::MB_ICONEXCLAMATION, 0);
            // No skips the file; Yes puts it as a plain backup without a stub.
            if (answer != engine::IDYES) continue;
            archive_mode_ = false;
        }
        break;
    }

    current_size_ = static_cast<int64_t>(data.size);
    const std::string time_text =
        texts_.time_text.empty() ? ServerTimeStamp(data.last_write_time.tv_sec) : texts_.time_text;
    const std::optional<std::string> target =
        PutTargetName(current_path_, current_folder_, values_.base_folder, cabinet && cabinet->GetStoreAs(),
                      cabinet && cabinet->GetKeepPath(), values_.store_as);
    if (!target) {
        // Collection refuses such names; a path renamed since is skipped all the same.
        ++index_;
        return TransferNextFile();
    }

    engine::TransferRequest& r = request_;
    if (r.message_lines) r.message_lines->clear();
    r.function = "put";
    app_.FillLogonFields(&r);
    r.local_path = current_path_;
    r.server_name = *target;
    r.option_text = PutOptionText(texts_, current_folder_, time_text, current_size_);
    r.area = values_.cabinet;
    r.class_ = values_.class_name;
    r.binary = 1;
    r.callback_data = &r;

    PutFlagInputs in;
    // r.flags still holds the previous put's flags here, so the batch-wide answers in them carry
    // forward.
    in.previous = r.flags;
    in.cabinet = cabinet;
    in.folder = current_folder_;
    in.replace = values_.replace;
    in.only_changed = values_.only_changed;
    in.changed_by = values_.changed_by;
    in.verify = app_.GetVerifyTransfers();
    in.save_permissions = values_.save_permissions;
    r.flags = PutRequestFlags(in);
    // The pass-phrase fields are set only for encrypted puts.
    if (r.flags & engine::TF_ENCRYPT) {
        r.passphrase = values_.passphrase;
        r.passphrase_stamp = values_.passphrase_stamp;
        r.passphrase_check = values_.passphrase_checksum;
    }
    r.stored_size = 0;
    r.stored = false;
    r.local_size = current_size_;
    r.bytes_transferred = 0;

    // A local cabinet needs a staging drive. An empty drive name stops the batch with 8, and the
    // drive is checked once per batch, since Begin clears staging_checked_.
    if (cabinet && cabinet->IsLocal()) {
        const std::string drive = app_.GetStagingDrive(true);
        if (drive.empty()) {
            stopped_rc_ = 8;
            r.return_code = 8;
            return false;
        }
        if (!staging_checked_) {
            if (!app_.CheckStagingDrive(drive, true)) {
                stopped_rc_ = 8;
                r.return_code = 8;
                return false;
            }
            staging_checked_ = true;
        }
        r.staging_folder = drive;
    }

    // file_number counts the puts sent since Begin set it to 0.
    r.file_number = r.file_number + 1;
    ++steps_sent_;
    ++index_;
    app_.WriteLogFile("End Next Transfer");
    return true;
}

int AskAfterFailedFile(const std::function<int(const std::string&, const std::string&, bool)>& ask,
                       const engine::TransferRequest& request, const std::string& path, bool one_file,
                       bool cancelling, bool& yes_to_all) {
    // A server that went away has had its box: the batch ends there, with no question of going on.
    if (!cancelling && ServerIsGone(request)) return 8;
    // A batch of one file stops after a closing box; a logon_failure of 2 gets no failure box.
    if (one_file) {
        if (cancelling) {
            timed_message_box("Transfer cancelled.", engine::MB_ICONEXCLAMATION, 0);
        } else if (request.logon_failure != 2) {
            timed_message_box("Transfer failed for " + path + ". See messages for details",
                              engine::MB_ICONEXCLAMATION, 0);
        }
        return 8;
    }
    // Yes to All answers every later failure without asking, but a cancel is still asked about.
    if (yes_to_all && !cancelling) return 0;
    const int answer =
        cancelling
            ? ask("Transfer Cancelled, continue?",
                  path + "\n\nTransfer Cancelled.\n\nDo you wish to continue with other transfers?", false)
            : ask("Transfer failed, continue?",
                  path + "\n\nTransfer failed.\n\nDo you wish to continue with other transfers?", true);
    if (answer == static_cast<int>(engine::IDOK)) return 0;
    if (answer == static_cast<int>(engine::IDYESTOALL) && !cancelling) {
        yes_to_all = true;
        return 0;
    }
    return 8;
}

// highest_rc_ keeps the worst code of any step. Codes above 4 go to the failure question, its
// answer is returned, and the folder tree is not updated.
int PutBatch::AfterTransfer(int return_code, bool cancelling) {
    highest_rc_ = std::max(highest_rc_, return_code);
    if (return_code > 4)
        return AskAfterFailedFile(
            [this](const std::string& caption, const std::string& message, bool offer_all) {
                return prompts_.TransferFailed(caption, message, offer_all);
            },
            request_, current_path_, paths_.size() == 1, cancelling, yes_to_all_);
    // Return code 0 also ends a file the engine passed over (the user's "No", an identical file):
    // only a file the server took is replaced by its stub or loses its archive attribute.
    if (return_code == 0 && request_.stored && !current_folder_) {
        if (archive_mode_) {
            // The stub names the batch's cabinet and class, which the application takes from its
            // own current values: lend it the batch's for the call.
            app_.ReplaceFileWithStub(current_path_, request_.server_name, true, current_size_, true,
                                     values_.cabinet, values_.class_name);
            app_.refresh_local_files = true;
        } else {
            // Clearing the archive bit means that a later run with changed_by 0 passes the file
            // over; a failure to clear it is only logged.
            const uint32_t attributes = engine::long_path_get_attributes(current_path_);
            if (attributes == engine::INVALID_FILE_ATTRIBUTES ||
                !SetFileAttributesLong(current_path_, attributes & ~engine::FILE_ATTRIBUTE_ARCHIVE))
                app_.WriteLogFile("Unable to reset archive attribute for " + current_path_);
        }
    }
    // Every code up to 4, including a file the engine passed over, adds the server name to the
    // folder tree.
    prompts_.AddFolderPath(values_.cabinet, request_.server_name);
    return 0;
}

// For example, steps with codes 0 and 4, no stop and a progress code of 0 give 4; if no step was
// sent, the result is at least 8.
int PutBatch::BatchReturnCode(int progress_return_code) const {
    int rc = std::max({highest_rc_, stopped_rc_, progress_return_code});
    if (steps_sent_ == 0) rc = std::max(rc, 8);
    return rc;
}
