/*
 * Maps each transfer-list entry to a local path and fills the shared TransferRequest for one get
 * step at a time. Begin resets the request and every counter. TransferNextFile then skips or
 * refuses entries until one is ready to send, and AfterTransfer records that step's outcome;
 * either of them can end the batch by moving next_ past the list. The free functions check names
 * and paths, read back the list's modified text and compare it with the local file. highest_rc_
 * and stopped_rc_ gather the failures that BatchReturnCode reports.
 */
#include "transfer/get_batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>

#include "app/application.h"
#include "app/cabinet.h"
#include "app/file_attributes.h"
#include "app/server_error.h"
#include "app/server_paths.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "engine/transferrequest.h"

namespace {

using engine::timed_message_box;

std::string TrimRight(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    return text;
}

std::string ClockPrefix() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    const size_t n = std::strftime(text, sizeof text, "%I:%M %p ", &local);
    return std::string(text, n);
}

// Whether path lies inside folder, after both are made lexically normal.
bool Inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    // Walks folder's components and path's in step. An empty component comes from a folder's
    // trailing slash, so for folder /home/ann/ the path /home/ann/x is inside, while /home/bob/x
    // differs at "bob".
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // the trailing "/" of a folder
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

}  // namespace

// For example, "x.txt" in "/home/ann" becomes "/home/ann/x.txt", and an empty current folder gives
// "/x.txt". An empty target yields the folder with a trailing slash.
std::string CompleteTarget(const std::string& target, const std::string& current_folder) {
    if (!target.empty() && target[0] == '/') return target;
    std::string folder = current_folder.empty() ? std::string("/") : current_folder;
    if (folder.back() != '/') folder += '/';
    return folder + target;
}

std::optional<std::string> LocalFileTargetRefusal(const GetBatchValues& values) {
    // A folder target is never refused here. The error_code overload of is_directory does not
    // throw, and a missing or unreadable path counts as not a folder.
    if (!values.single_file) return std::nullopt;
    const std::string local = CompleteTarget(values.target, values.current_folder);
    std::error_code error;
    if (!std::filesystem::is_directory(local, error)) return std::nullopt;
    return local + "\n\nis a folder. Type the name of the file to retrieve into.";
}

std::optional<std::string> RestoreFolderOf(const std::string& server_folder) {
    std::optional<std::string> local = ServerToLocalPath(server_folder);
    if (!local || local->empty()) return std::nullopt;
    // The keep-path form leaves out the root: home\ann\x stands for /home/ann/x.
    if ((*local)[0] != '/') local->insert(0, 1, '/');
    // Only the first component is checked: for "/home/ann/x" it is "/home". With no second slash,
    // find returns npos and substr keeps the whole path.
    const size_t second = local->find('/', 1);
    const std::string top = local->substr(0, second);
    std::error_code error;
    // A size below 2 is just "/", which names no top folder.
    if (top.size() < 2 || !std::filesystem::is_directory(top, error)) return std::nullopt;
    return local;
}

std::optional<std::string> GetLocalPath(const GetBatchValues& values, const std::string& entry_path,
                                        std::string* why) {
    // Drops one leading backslash and every trailing one, so "\docs\a.txt" becomes "docs\a.txt"
    // and the folder entry "\docs\" becomes "docs".
    std::string name = entry_path.empty() || entry_path[0] != '\\' ? entry_path : entry_path.substr(1);
    while (!name.empty() && name.back() == '\\') name.pop_back();
    // A single-file retrieval ignores the entry's name, because the completed target is the file
    // itself.
    if (values.single_file) return CompleteTarget(values.target, values.current_folder);
    if (values.restore) {
        const std::optional<std::string> folder = RestoreFolderOf(values.server_folder);
        const std::optional<std::string> relative = ServerToLocalPath(name);
        if (!folder || !relative || !IsSafeServerName(name)) {
            if (why) *why = "the server name has no local form";
            return std::nullopt;
        }
        // lexically_normal resolves "." and ".." without touching the disk. Unlike the plain case
        // below, the result is not checked against a target folder.
        return std::filesystem::path(*folder + "/" + *relative).lexically_normal().string();
    }
    const std::optional<std::string> relative = ServerToLocalPath(name);
    if (!relative || name.empty() || !IsSafeServerName(name)) {
        if (why) *why = "the server name has no local form";
        return std::nullopt;
    }
    // The trailing slash gives the normalised folder an empty last component, which Inside skips.
    std::string base = CompleteTarget(values.target, values.current_folder);
    if (base.empty() || base.back() != '/') base += '/';
    const std::filesystem::path folder = std::filesystem::path(base).lexically_normal();
    const std::filesystem::path path = std::filesystem::path(base + *relative).lexically_normal();
    // Rejects paths that climb out of the base, such as a relative part "../x" under /home/ann/t/,
    // which normalises to /home/ann/x. It also rejects a path that normalises to the target folder
    // itself.
    if (!Inside(path, folder) || path == folder) {
        if (why) *why = "the local path would leave the target folder";
        return std::nullopt;
    }
    return path.string();
}

std::string GetServerName(const std::string& server_folder, const std::string& entry_path) {
    std::string name = entry_path.empty() || entry_path[0] != '\\' ? entry_path : entry_path.substr(1);
    // "\a.txt" under folder "docs" becomes "docs\a.txt". Unlike GetLocalPath, a folder entry keeps
    // its trailing backslash here.
    return server_folder.empty() ? name : server_folder + "\\" + name;
}

bool ReadBackModified(const std::string& text, int date_order, SystemTime* out) {
    // Fixed layout: the date fills the first ten characters, the hours, minutes and seconds are
    // two digits each at offsets 11, 14 and 17, and "AM" or "PM" sits at 20. Separators are never
    // checked.
    if (text.size() < 22) return false;
    bool ok = true;
    auto number = [&](size_t at, size_t length) {
        int value = 0;
        for (size_t i = at; i < at + length; ++i) {
            // A non-digit only clears ok; the loop goes on, and the wrong value is thrown away by
            // the check below.
            if (text[i] < '0' || text[i] > '9') ok = false;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    int year = 0, month = 0, day = 0;
    // Order 1 puts the day first, order 2 the year first, and any other value the month first.
    switch (date_order) {
        case 1:
            day = number(0, 2), month = number(3, 2), year = number(6, 4);
            break;
        case 2:
            year = number(0, 4), month = number(5, 2), day = number(8, 2);
            break;
        default:
            month = number(0, 2), day = number(3, 2), year = number(6, 4);
            break;
    }
    int hour = number(11, 2);
    const int minute = number(14, 2), second = number(17, 2);
    const std::string half = text.substr(20, 2);
    // The day is only checked against 31, not against its month. In CompareWithLocalFile, mktime
    // rolls an impossible day into the next month.
    if (!ok || (half != "AM" && half != "PM") || hour < 1 || hour > 12 || month < 1 || month > 12 ||
        day < 1 || day > 31 || minute > 59 || second > 59)
        return false;
    // 12 AM is the first hour of the day, 12 PM the first of the afternoon.
    hour %= 12;
    // For example, 12 AM becomes hour 0, 12 PM becomes 12, and 1 PM becomes 13.
    if (half == "PM") hour += 12;
    *out = SystemTime{};
    out->wYear = static_cast<uint16_t>(year);
    out->wMonth = static_cast<uint16_t>(month);
    out->wDay = static_cast<uint16_t>(day);
    out->wHour = static_cast<uint16_t>(hour);
    out->wMinute = static_cast<uint16_t>(minute);
    out->wSecond = static_cast<uint16_t>(second);
    return true;
}

// For example, "FB /80" gives 80 and "VB/..." gives -1. Without a slash, the whole text is read as
// the number.
int32_t RecordLengthOf(const std::string& recfm_text) {
    const size_t slash = recfm_text.find('/');
    if (slash == std::string::npos) return static_cast<int32_t>(ReadLeadingInt64(recfm_text));
    const std::string format = TrimRight(recfm_text.substr(0, slash));
    if (!format.empty() && format[0] == 'V') return -1;
    const int64_t length = ReadLeadingInt64(TrimRight(recfm_text.substr(slash + 1)));
    // The clamp turns a negative number into -1 and keeps a large one within int32_t.
    return static_cast<int32_t>(std::clamp<int64_t>(length, -1, INT32_MAX));
}

int CompareWithLocalFile(const std::string& local_path, const std::string& modified_text, int date_order) {
    FileAttributeData data;
    // A missing file or folder returns 0, so the retrieval goes ahead; any other failure to read
    // the attributes returns 8.
    if (!GetFileAttributesLong(local_path, &data)) return errno == ENOENT || errno == ENOTDIR ? 0 : 8;
    SystemTime t;
    if (!ReadBackModified(modified_text, date_order, &t)) return 8;
    std::tm local{};
    local.tm_year = t.wYear - 1900;
    local.tm_mon = t.wMonth - 1;
    local.tm_mday = t.wDay;
    local.tm_hour = t.wHour;
    local.tm_min = t.wMinute;
    local.tm_sec = t.wSecond;
    // With tm_isdst at -1, mktime decides for itself whether daylight saving applies, and the
    // fields are taken as local time.
    local.tm_isdst = -1;
    const std::time_t server_time = std::mktime(&local);
    // Whole seconds are compared, so a local file with the same time counts as 4 and is not
    // replaced.
    return data.last_write_time.tv_sec < server_time ? 0 : 4;
}

// ---- the driver ----

GetBatch::GetBatch(CQuarlowwApp& app, engine::TransferRequest& request, GetBatchValues values,
                   std::vector<GetEntry> entries, GetBatchPrompts& prompts)
    : app_(app),
      request_(request),
      values_(std::move(values)),
      entries_(std::move(entries)),
      prompts_(prompts) {}

void GetBatch::Begin(int64_t total_bytes) {
    engine::TransferRequest& r = request_;
    app_.ResetLastMessages();
    // The message lines are shared with the log, so they are cleared under log_lock.
    if (r.message_lines) {
        std::lock_guard<std::recursive_mutex> guard(app_.log_lock);
        r.message_lines->clear();
    }
    // file_count counts every entry, folder entries included, although only file steps are ever
    // sent.
    r.file_count = static_cast<int32_t>(entries_.size());
    r.file_number = 0;
    r.batch_bytes_total = total_bytes;
    r.batch_bytes_done = 0;
    r.return_code = 0;
    // The pass phrase is taken once here, for the whole batch.
    r.passphrase = app_.GetCurrentPassPhrase();
    r.flags = 0;
    next_ = 0;
    ask_before_creating_folders_ = true;
    replace_all_ = false;
    continue_without_asking_ = false;
    staging_checked_ = false;
    completed_ = steps_sent_ = highest_rc_ = stopped_rc_ = 0;
}

void GetBatch::FailLine(const std::string& text) {
    app_.AppendMessageLine(request_.message_lines, ClockPrefix() + text);
    app_.AddMessageLines(&request_, false);
}

int GetBatch::CreateFolder(const std::string& path) {
    // Passing ask_before_creating_folders_ means that once the user answers yes to all, later
    // folders are made without a question.
    return engine::create_folder_path(
        path, ask_before_creating_folders_,
        [this](const std::string& question) { return prompts_.ConfirmFolder(question); });
}

bool GetBatch::TransferNextFile() {
    engine::TransferRequest& r = request_;
    const CCabinet* cabinet = app_.FindCabinet(values_.cabinet);
    const bool local_storage = cabinet && cabinet->IsLocal();
    // Every continue advances next_ through the loop; a return true has already moved next_ past
    // the entry it sent.
    for (;; ++next_) {
        if (next_ >= entries_.size()) return false;
        const GetEntry& entry = entries_[next_];
        server_name_ = GetServerName(values_.server_folder, entry.path);
        std::string why;
        const std::optional<std::string> local = GetLocalPath(values_, entry.path, &why);
        // A name with no local form is logged and raises the code to 8, but the batch goes on with
        // the next entry.
        if (!local) {
            FailLine("Transfer of \"" + server_name_ + "\" failed, " + why);
            r.return_code = 8;
            stopped_rc_ = 8;
            continue;
        }
        local_path_ = *local;

        // An entry whose modified text is "DIR" is a folder. It is made locally and never sent to
        // the engine.
        if (entry.modified == "DIR") {
            const int made = CreateFolder(local_path_);
            if (made == static_cast<int>(engine::IDYESTOALL)) {
                ask_before_creating_folders_ = false;
                continue;
            }
            if (made == engine::kFolderExisted) continue;
            if (made == static_cast<int>(engine::IDOK) || made == engine::kFolderCreatedUnasked) {
                app_.AddMessage("Created Folder \"" + server_name_ + "\" from cabinet " + values_.cabinet +
                                    " as \"" + local_path_ + "\"",
                                0, true);
                continue;
            }
            // Any other result, a refusal or a failure, ends the whole batch.
            FailLine("Creation of folder \"" + server_name_ + "\" from cabinet " + values_.cabinet +
                     " as \"" + local_path_ + "\" failed");
            r.return_code = 8;
            stopped_rc_ = 8;
            return false;
        }

        const std::string parent = GetParentPath(local_path_);
        if (!parent.empty()) {
            // The file's parent folder is made first; a refused or failed creation stops the
            // batch.
            const int made = CreateFolder(parent);
            if (made == static_cast<int>(engine::IDYESTOALL)) {
                ask_before_creating_folders_ = false;
            } else if (made != static_cast<int>(engine::IDOK) && made != engine::kFolderExisted &&
                       made != engine::kFolderCreatedUnasked) {
                const bool refused =
                    made == static_cast<int>(engine::IDCANCEL) || made == static_cast<int>(engine::IDNO);
                FailLine("Transfer of \"" + server_name_ + "\" failed," +
                         (refused ? " creation of folder \"" + parent + "\" cancelled by user"
                                  : " creation of folder \"" + parent + "\" failed "));
                r.return_code = 8;
                stopped_rc_ = 8;
                return false;
            }
        }

        uint32_t flags = 0;
        // Existence is checked before the replace choice because it also decides the read-only
        // check and existed_before_.
        const bool exists = engine::long_path_get_attributes(local_path_) != engine::INVALID_FILE_ATTRIBUTES;
        if (values_.replace_choice == kReplaceYes) {
            flags |= engine::TF_REPLACE;
        } else if (values_.replace_choice == kReplaceIfOlder) {
            // With the if-older choice, 0 (missing or older) replaces and sends
            // kGetOnlyIfOlderFlag too, 4 skips the entry with a log line, and 8 shows a box and
            // skips it.
            const int age = CompareWithLocalFile(local_path_, entry.modified, values_.date_order);
            if (age == 0) {
                flags |= engine::TF_REPLACE | kGetOnlyIfOlderFlag;
            } else if (age == 4) {
                const std::string line = "Transfer of \"" + server_name_ + "\" bypassed, local file \"" +
                                         local_path_ + "\" is newer";
                app_.WriteLogFile(line);
                app_.AddMessage(line, 0, true);
                continue;
            } else {
                const std::string line = "File status for " + local_path_ + " cannot be read. Skipping file";
                timed_message_box(line, engine::MB_OK, 0);
                app_.WriteLogFile(line);
                app_.AddMessage(line, 0, true);
                continue;
            }
        } else if (replace_all_) {
            flags |= engine::TF_REPLACE;
        } else if (exists) {
            const int answer =
                prompts_.Replace(local_path_ + "\n\nFile already exists.\n\nDo you want to replace it?");
            if (answer == static_cast<int>(engine::IDOK) || answer == static_cast<int>(engine::IDYES)) {
                flags |= engine::TF_REPLACE;
            } else if (answer == static_cast<int>(engine::IDYESTOALL)) {
                replace_all_ = true;
                flags |= engine::TF_REPLACE;
            } else if (answer == static_cast<int>(engine::IDNO)) {
                // Answering no skips only this entry, with a return code of 8.
                FailLine("Transfer of \"" + server_name_ + "\" failed, user requested file \"" + local_path_ +
                         "\" not be replaced");
                r.return_code = 8;
                stopped_rc_ = 8;
                continue;
            } else {
                // Cancel, and any other end of the question: nothing more of this batch.
                next_ = entries_.size();
                FailLine("Transfer of \"" + server_name_ + "\" cancelled by user");
                r.return_code = 8;
                stopped_rc_ = 8;
                return false;
            }
        }

        // The read-only test uses the current attributes. An existing read-only file is skipped
        // after the box without raising a return code.
        if (exists && (engine::long_path_get_attributes(local_path_) & engine::FILE_ATTRIBUTE_READONLY)) {
            timed_message_box("File " + local_path_ + " is Read-Only.\nTransfer Aborted",
                              engine::MB_ICONEXCLAMATION, 0);
            continue;
        }

        const int64_t size = ParseSizeText(entry.size);
        modified_text_ = entry.modified;
        if (values_.class_name == "DSN" && values_.presentation == 1) flags |= engine::TF_RECORDS;
        if (local_storage) {
            flags |= engine::TF_LOCAL_STORAGE;
            const std::string drive = app_.GetStagingDrive(true);
            // The staging drive is checked once per batch through staging_checked_; an empty drive
            // name stops the batch.
            if (drive.empty() || (!staging_checked_ && !app_.CheckStagingDrive(drive, true))) {
                r.return_code = 8;
                stopped_rc_ = 8;
                return false;
            }
            staging_checked_ = true;
            r.staging_folder = drive;
        }

        if (r.message_lines) {
            std::lock_guard<std::recursive_mutex> guard(app_.log_lock);
            r.message_lines->clear();
        }
        r.function = "get";
        app_.FillLogonFields(&r);
        // A version retrieval passes its number as "VERSION(n)" in the option text.
        r.option_text = values_.version_mode ? "VERSION(" + values_.version_number + ")" : std::string();
        r.area = values_.cabinet;
        r.class_ = values_.class_name;
        r.callback_data = &r;
        r.local_path = local_path_;
        r.server_name = server_name_;
        r.binary = 1;
        r.local_size = size;
        r.stored_size = size;
        r.bytes_transferred = 0;
        r.flags = flags;
        // Only the DSN class reads the record length from the entry; every other class sends -1.
        r.record_length = values_.class_name == "DSN" ? RecordLengthOf(entry.recfm) : -1;
        r.file_number = r.file_number + 1;
        // AfterTransfer reads this to decide whether a failed step may remove the local file.
        existed_before_ = exists;
        ++steps_sent_;
        ++next_;
        return true;
    }
}

int GetBatch::AfterTransfer(int return_code, bool cancelling) {
    // A cancel confirmed while the engine finished the file does not undo it: only a step that
    // failed or was stopped is one to ask about and to remove.
    if (return_code > 4) {
        // A failure counts as at least 8, so return code 5 is recorded as 8 while 12 stays 12.
        highest_rc_ = std::max(highest_rc_, std::max(return_code, 8));
        int result = 8;
        // When the server is gone, the remaining entries are dropped without asking; stopped_rc_
        // is raised only if entries were left.
        if (!cancelling && ServerIsGone(request_)) {
            // The box of the lost server was the one word on it: the files after this one would
            // only go to a server that is not there.
            server_gone_ = true;
            if (next_ < entries_.size()) stopped_rc_ = std::max(stopped_rc_, 8);
            next_ = entries_.size();
        } else if (cancelling && !values_.ask_after_cancel) {
            if (next_ < entries_.size()) stopped_rc_ = std::max(stopped_rc_, 8);
        } else if (!continue_without_asking_ || cancelling) {
            const int answer =
                cancelling
                    ? prompts_.TransferFailed(
                          "Transfer Cancelled, continue?",
                          server_name_ +
                              "\n\nTransfer Cancelled.\n\nDo you wish to continue with other transfers?",
                          false)
                    : prompts_.TransferFailed(
                          "Transfer failed, continue?",
                          server_name_ +
                              "\n\nTransfer failed.\n\nDo you wish to continue with other transfers?",
                          true);
            if (answer == static_cast<int>(engine::IDOK) || answer == static_cast<int>(engine::IDYES)) {
                result = 0;
            } else if (answer == static_cast<int>(engine::IDYESTOALL) && !cancelling) {
                continue_without_asking_ = true;
                result = 0;
            }
        } else {
            result = 0;
        }
        // The engine writes beside the file and renames only a whole one over it: a file that was
        // there before the step is still the user's own.
        if (!values_.keep_local_file && !existed_before_) ::unlink(local_path_.c_str());
        return result;
    }
    // A return code of 4 or lower counts as completed; a warning is included.
    ++completed_;
    app_.refresh_local_files = true;
    SystemTime t;
    const bool known = ReadBackModified(modified_text_, values_.date_order, &t);
    // The archived time is set only when the modified text reads back. Choice 1 calls
    // SetLocalFileTime with true and does not look at its result.
    if (values_.modified_choice == 0 && known) {
        if (!CQuarlowwApp::SetLocalFileTime(local_path_, false, values_.creation_choice == 1, t))
            app_.WriteLogFile("Unable to set the modified time of " + local_path_);
    } else if (values_.modified_choice == 1) {
        CQuarlowwApp::SetLocalFileTime(local_path_, true, values_.creation_choice == 1, t);
    }
    if (cancelling) {
        // The file is whole and stays; the cancel stops the files after it.
        if (next_ < entries_.size()) stopped_rc_ = std::max(stopped_rc_, 8);
        return 8;
    }
    return 0;
}

int GetBatch::BatchReturnCode(int progress_return_code) const {
    int rc = std::max(highest_rc_, stopped_rc_);
    // For example, with highest_rc_ 0, stopped_rc_ 8 and a progress code of 4, the result is 8. A
    // progress code of 4 or lower never raises the result, while 12 would.
    if (progress_return_code > 4) rc = std::max(rc, progress_return_code);
    return rc;
}
