/*
 * Turns each entry of a scheduled transfer list into a transfer request, and handles retries and
 * stubbing after a file is sent. SetUpScheduledFileTransfer walks the enumerator, logs its errors,
 * skips folders that are not sent and refused entries, and fills the request through FillRequest,
 * which picks get or put from the list's direction and sets flags from the list and the cabinet.
 * ScheduledPutOptionText builds the put option text. RetryScheduledTransfer keeps a per-file retry
 * count on the item, and FormatArchiveResult replaces a sent file with a stub. Every log line,
 * return code and setting goes through the ScheduledFileServices passed in.
 */
#include "scheduler/scheduled_file_request.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "app/dialog_helpers.h"
#include "app/server_paths.h"
#include "engine/helpers.h"
#include "engine/transferrequest.h"
#include "scheduler/schedule_item.h"
#include "scheduler/scheduled_item_enumerator.h"
#include "transfer/put_batch.h"

using engine::TransferRequest;

namespace {

// Only kDone leaves a usable request; each other value picks the refusal message in
// SetUpScheduledFileTransfer.
enum class Fill { kDone, kUnreadable, kNoServerName, kBadRetention };

std::string TimeText(std::time_t when) {
    std::tm t{};
    // Gives a four-digit year, month and day, a colon, then hour, minute and second; a failed
    // conversion or a year before 1900 gives the fixed all-zero text instead.
    if (!localtime_r(&when, &t) || t.tm_year < 0) return "19000101:000000";
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d:%H%M%S", &t);
    return text;
}

bool IsRetrieval(const CScheduledItemEnumerator& enumerator) {
    // A nonzero direction is a retrieval (get); zero is an archive (put).
    return enumerator.GetDirection() != 0;
}

// A run of an archiving list sends what archiving the same selection at once sends. Folders go
// only when their names keep the path: without it a folder has no name of its own on the server.
// And the list's own folder, which the walk hands out when the chosen entries leave no file at its
// top, is a folder the user never chose.
bool FolderNotSent(const CScheduledItemEnumerator& enumerator) {
    const std::string& path = enumerator.GetCurrentName();
    struct stat st {};
    // A path that is not a folder, or cannot be examined, is always sent.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (!enumerator.GetKeepPathFlag()) return true;
    std::string own = enumerator.GetFolder();
    // The trailing slash is trimmed so the folder compares equal to the walked path; a lone "/" is
    // kept.
    if (own.size() > 1 && own.back() == '/') own.pop_back();
    // With keep path set, only the list's own folder is skipped, and only when HasFiles reports
    // true.
    return path == own && enumerator.HasFiles();
}

std::string ClassOf(const CScheduledItemEnumerator& enumerator, ScheduledFileServices& services) {
    std::string name = enumerator.GetClass();
    // An empty class on the list falls back to the application's class setting.
    return name.empty() ? services.ClassSetting() : name;
}

// The list's pass phrase: the application's current one for a runtime pass phrase of the logged-on
// owner's item, else the one saved with the list.
std::string ChoosePassPhrase(CScheduledItem& item, CScheduledItemEnumerator& enumerator, TransferRequest& r,
                             ScheduledFileServices& services) {
    std::string phrase = enumerator.GetSavedPassPhrase();
    if (enumerator.GetRuntimePassPhrase()) {
        const ScheduledFileServices::Identity who = services.LoggedOn();
        // Both enterprise and userid must match; otherwise the saved phrase stays and the fallback
        // is logged.
        if (who.enterprise == item.enterprise && who.userid == item.userid) {
            phrase = who.pass_phrase;
        } else {
            services.LogBoth(item, r,
                             "Runtime pass phrase not available for " + item.enterprise + "/" + item.userid +
                                 "; saved pass phrase used");
        }
    }
    // The enumerator and the request get the same phrase, so both work with one value.
    enumerator.SetPassPhrase(phrase);
    r.passphrase = phrase;
    return phrase;
}

Fill FillRequest(CScheduledItem& item, CScheduledItemEnumerator& enumerator, TransferRequest& r,
                 ScheduledFileServices& services) {
    using namespace engine;
    // Every request starts out skipping files in use and marked as scheduled.
    uint32_t flags = TF_SKIP_ALL_IN_USE | TF_SCHEDULED;
    const std::string cabinet_name = enumerator.GetCabinet();
    // file_number is the enumerator's count so far; it appears in the log line and keys the retry
    // count.
    r.file_number = enumerator.GetFileCount();
    r.file_count = 1;
    r.area = cabinet_name;
    r.class_ = ClassOf(enumerator, services);
    r.option_text.clear();
    r.server_name.clear();
    // The request is reused from the previous entry, so values a put or a get sets are cleared
    // before either path fills them.
    r.flags &= ~TF_FOLDER;
    r.bytes_transferred = 0;
    r.batch_bytes_total = enumerator.GetTotalBytes();
    // batch_bytes_done is reset only before the first file of a run, so progress adds up across
    // the batch.
    if (item.files_transferred == 0) r.batch_bytes_done = 0;

    if (IsRetrieval(enumerator)) {
        r.function = "get";
        if (enumerator.GetReplace()) {
            flags |= TF_REPLACE;
            // The retrieval mark is set only together with replace.
            if (enumerator.GetReplaceOlder()) flags |= TF_RETRIEVAL_MARK;
        }
        flags |= TF_SHOW_DIRINFO;
        if (enumerator.GetSingleRetrieval()) flags |= TF_SINGLE_RETRIEVAL;
        r.local_path = enumerator.GetLocalTarget();
        r.server_name = enumerator.GetCurrentName();
        r.binary = 1;
        // An enciphered file is read back with the phrase it was stored with: the list's.
        ChoosePassPhrase(item, enumerator, r, services);
        // A retrieval returns before any stat: its local target need not exist yet.
        r.flags = flags;
        return Fill::kDone;
    }

    r.function = "put";
    r.local_path = enumerator.GetCurrentName();
    struct stat st {};
    // A local file that cannot be examined gives kUnreadable.
    if (::stat(r.local_path.c_str(), &st) != 0) return Fill::kUnreadable;
    const bool folder = S_ISDIR(st.st_mode);

    const std::optional<CCabinet> cabinet = services.FindCabinet(cabinet_name);
    // When the cabinet's keep path or store as differs from the list, a warning and return code 2
    // are recorded, but the list's own flags are still used.
    if (cabinet && (cabinet->GetKeepPath() != enumerator.GetKeepPathFlag() ||
                    cabinet->GetStoreAs() != enumerator.GetStoreAsFlag())) {
        services.LogBoth(item, r,
                         "Warning: Cabinet options \"Keep Path\" and \"Store As\" have changed since the "
                         "schedule was created.");
        services.SetItemReturnCode(2, item, nullptr);
    }

    const std::optional<std::string> server_name =
        ScheduledServerName(r.local_path, folder, enumerator.GetFolder(), enumerator.GetStoreAsFlag(),
                            enumerator.GetKeepPathFlag(), enumerator.GetStoreAs());
    // No server name for the path gives kNoServerName.
    if (!server_name) return Fill::kNoServerName;
    r.server_name = *server_name;

    // Folders carry no option text and a local size of 0.
    if (!folder) {
        PutOptionInputs in;
        in.modified_timestamp = enumerator.GetModifiedTimestamp();
        in.file_time = st.st_mtim.tv_sec;
        in.now = services.Now();
        in.retention_mode = enumerator.GetRetentionMode();
        in.retention_unit = enumerator.GetRetentionUnit();
        in.retention_value = enumerator.GetRetentionValue();
        in.size = st.st_size;
        in.single_retrieval = enumerator.GetSingleRetrieval();
        const std::optional<std::string> options = ScheduledPutOptionText(in);
        if (!options) return Fill::kBadRetention;
        r.option_text = *options;
        r.local_size = st.st_size;
    } else {
        r.local_size = 0;
    }

    const bool local_storage = cabinet && cabinet->IsLocal();
    if (enumerator.GetReplace()) {
        // Example: replace and only-changed set with rule 0 on a cabinet that is not local gives
        // TF_OVERWRITE; any other rule, or only-changed off, gives TF_REPLACE.
        const bool only_changed = enumerator.GetOnlyChanged() && !local_storage;
        flags |= only_changed && enumerator.GetOnlyChangedRule() == 0 ? TF_OVERWRITE : TF_REPLACE;
    }
    // A local-storage cabinet always replaces and never overwrites, whatever the list says.
    if (local_storage) {
        flags &= ~TF_OVERWRITE;
        flags |= TF_REPLACE | TF_LOCAL_STORAGE;
    }
    if (enumerator.GetKeepVersions()) r.option_text += " VERSION(+1)";
    r.binary = enumerator.GetTextMode() ? 0 : 1;
    r.bytes_transferred = 0;

    // A cabinet that is not found is treated as encrypting and compressing; either one forces
    // binary mode.
    if (!cabinet || cabinet->GetEncrypt()) {
        flags |= TF_ENCRYPT;
        const std::string phrase = ChoosePassPhrase(item, enumerator, r, services);
        r.binary = 1;
        r.passphrase_stamp = services.PassPhraseStamp(phrase);
        r.passphrase_check = services.PassPhraseChecksum(phrase);
    }
    if (!cabinet || cabinet->GetCompress()) {
        flags |= TF_COMPRESS;
        r.binary = 1;
    }
    if (enumerator.GetPermissions())
        flags |= TF_SAVE_PERMISSIONS;
    else
        flags &= ~TF_SAVE_PERMISSIONS;
    if (services.VerifyTransfers()) flags |= TF_VERIFY;
    if (folder) flags |= TF_FOLDER;
    r.flags = flags;
    return Fill::kDone;
}

}  // namespace

std::optional<std::string> ScheduledServerName(const std::string& local_path, bool folder,
                                               const std::string& base_folder, bool store_as_flag,
                                               bool keep_path_flag, const std::string& store_as_text) {
    return PutTargetName(local_path, folder, base_folder, store_as_flag, keep_path_flag, store_as_text);
}

std::optional<std::string> ScheduledPutOptionText(const PutOptionInputs& in) {
    // "File" uses the file's modification time, "Transfer Time" the current time, and any other
    // text goes out as it stands.
    std::string modified;
    if (in.modified_timestamp == "File")
        modified = TimeText(in.file_time);
    else if (in.modified_timestamp == "Transfer Time")
        modified = TimeText(in.now);
    else
        modified = in.modified_timestamp;
    std::string text = "modified=" + modified;
    // Mode 1 turns value and unit into days and refuses a negative result; any other mode sends
    // the value as an expiry date. Example output: "modified=<time> retpd=30 fsize=1024 SRET=P".
    if (in.retention_mode == 1) {
        const int days = PeriodToDays(in.retention_value, in.retention_unit, in.now);
        if (days < 0) return std::nullopt;
        text += " retpd=" + std::to_string(days);
    } else {
        text += " expdt=" + in.retention_value;
    }
    text += " fsize=" + std::to_string(in.size);
    if (in.single_retrieval) text += " SRET=P";
    return text;
}

bool BuildScheduledPutOptions(CScheduledItem& item, CScheduledItemEnumerator& enumerator,
                              TransferRequest& request, ScheduledFileServices& services) {
    // Which refusal occurred is discarded; callers see only whether the request can be used.
    return FillRequest(item, enumerator, request, services) == Fill::kDone;
}

void DescribeScheduledFile(CScheduledItem& item, CScheduledItemEnumerator&, TransferRequest& request,
                           ScheduledFileServices& services) {
    const bool folder = (request.flags & engine::TF_FOLDER) != 0;
    // The labels switch between file and folder wording according to TF_FOLDER on the filled
    // request.
    services.LogBoth(item, request,
                     "File " + std::to_string(request.file_number) + "," + request.function +
                         (folder ? ",Local Folder: " : ",Local Filename: ") + request.local_path +
                         ",Archive Cabinet: " + request.area + (folder ? ",Folder: " : ",Filename: ") +
                         request.server_name);
}

bool SetUpScheduledFileTransfer(CScheduledItem& item, CScheduledItemEnumerator& enumerator,
                                TransferRequest& request, ScheduledFileServices& services) {
    // Loops until an entry yields a ready request or the list ends; each refused entry is logged
    // with return code 8 and skipped.
    for (;;) {
        const bool more = enumerator.NextFile();
        // Errors are read even when NextFile returned false, so the last step's errors are logged
        // before returning.
        if (enumerator.GetErrorCount() > 0) {
            for (std::string line = enumerator.GetFirstError(); !line.empty();
                 line = enumerator.GetNextError())
                services.LogSchedule(item, "Cannot process " + line);
            services.SetItemReturnCode(8, item, &request);
            enumerator.ClearErrors();
        }
        if (!more) return false;
        // Folder skipping applies only to archiving.
        if (!IsRetrieval(enumerator) && FolderNotSent(enumerator)) continue;

        request.local_path = enumerator.GetCurrentName();
        const Fill filled = FillRequest(item, enumerator, request, services);
        if (filled != Fill::kDone) {
            DescribeScheduledFile(item, enumerator, request, services);
            std::string message;
            if (filled == Fill::kBadRetention)
                message = "Invalid retention period for " + request.local_path;
            else if (filled == Fill::kNoServerName || !LocalToServerPath(request.local_path))
                message = ServerFormRefusalText(request.local_path);
            else
                message = "Unable to transfer " + request.local_path + ". File not found.";
            services.LogBoth(item, request, message);
            services.SetItemReturnCode(8, item, &request);
            continue;
        }
        DescribeScheduledFile(item, enumerator, request, services);
        if (request.function == "get") {
            const std::string& local = request.local_path;
            const size_t slash = local.rfind('/');
            // slash > 0 keeps a path directly under the root from asking for an empty parent.
            if (slash != std::string::npos && slash > 0) {
                const std::string parent = local.substr(0, slash);
                const int32_t made = engine::create_folder_path(parent, false, nullptr);
                // Any result other than existed or created-unasked counts as a failure to create
                // the folder.
                if (made != engine::kFolderExisted && made != engine::kFolderCreatedUnasked) {
                    services.LogBoth(item, request,
                                     "Unable to create " + local + ". Unable to create directory.");
                    services.SetItemReturnCode(8, item, &request);
                    continue;
                }
                // A folder entry: the folder now exists, and that is all it asks.
                if (local == parent + "/") continue;
            }
        }
        // True means the request holds a file that is ready to transfer.
        return true;
    }
}

bool RetryScheduledTransfer(TransferRequest& request, CScheduledItem& item, ScheduledFileServices& services) {
    // Retries are counted per file: a new file number restarts the count. Example with retry_limit
    // 2: the first failure of file 5 sets retries_done to 1, the second to 2, and the third
    // abandons the file; a negative limit never abandons.
    const bool same_file = request.file_number == item.retried_file;
    const int done = same_file ? item.retries_done : 0;
    if (item.retry_limit >= 0 && done >= item.retry_limit) {
        services.LogBoth(item, request, "Retry failed - Abandoning transfer of file");
        return false;
    }
    if (same_file) {
        ++item.retries_done;
    } else {
        item.retried_file = request.file_number;
        item.retries_done = 1;
    }
    services.LogBoth(item, request, "Retrying transfer");
    request.flags |= engine::TF_RESTARTED;
    // A restarted transfer stops replacing unless the cabinet is local storage.
    if (!(request.flags & engine::TF_LOCAL_STORAGE)) request.flags &= ~engine::TF_REPLACE;
    return true;
}

int FormatArchiveResult(CScheduledItem& item, TransferRequest& request, ScheduledFileServices& services) {
    // Folders are never stubbed and report 0.
    if (request.flags & engine::TF_FOLDER) return 0;
    const int result =
        services.ReplaceFileWithStub(request.local_path, request.server_name, request.binary != 0,
                                     request.local_size, request.area, request.class_);
    // The return value of ReplaceFileWithStub is logged as rc when it is nonzero and is returned
    // unchanged.
    services.LogSchedule(item, result == 0
                                   ? request.local_path + " successfully archived "
                                   : request.local_path + " archive failed rc=" + std::to_string(result));
    return result;
}
