#pragma once
// The file enumerator of a schedule item: turns the item's file lists into the single files and
// folders a run transfers, one at a time. Archiving lists are walked on the local disk (file
// entries, folder entries expanded by the list's masks, sub-folders, the only-changed rules, the
// excluded files); retrieval lists are expanded through server listings run on the item's own
// engine session. A run's enumerator works on private copies of the lists and writes a checkpoint
// before each file, so that an interrupted run resumes with the file it was at. The schedule
// dialogs use it without checkpointing, as a cursor over an item's own lists and as the accessor of
// the current list's options.
//
// Locking: the enumerator never holds the store's lock while it walks folders, waits for a listing
// or asks the user something. It takes the lock only to copy the item's lists and to read or
// clear the item's resume flag.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/cabinet.h"
#include "scheduler/schedule_checkpoint.h"
#include "scheduler/schedule_file_list.h"
#include "scheduler/schedule_log_sink.h"

class CScheduledItem;
class CTransferSchedule;
namespace engine {
struct TransferRequest;
}

// How a server listing ended.
enum class ListingOutcome {
    kDone,      // the session reported return code 0; the reply lines are there
    kFailed,    // the session reported a failure
    kTimedOut,  // no answer within the listing wait
};

// Runs "list" functions for the enumerator on the item's own engine session. The item run hands
// one over (RequestListing below is the one over the run's request); tests may give their own.
class ScheduledListingPort {
  public:
    virtual ~ScheduledListingPort() = default;
    // Lists `path` (server form) of `cabinet` with the request flags given (TF_LIST_SRET for the
    // file listing of a single-retrieval list, TF_LIST_DLST for sub-folders, TF_SHOW_SRET for the
    // one-file listing); the reply lines go to *lines.
    virtual ListingOutcome RunListing(const std::string& path, const std::string& cabinet, uint32_t flags,
                                      std::vector<std::string>* lines) = 0;
};

// What the enumerator needs of its surroundings. Every member may stay empty: the dialogs' cursor
// needs none of them.
struct EnumeratorSetup {
    ScheduleItemContext context;  // the schedule log
    std::string sched_dir;        // where the checkpoint lives (SchedDir)
    // The store whose lock guards the item; none: the caller owns the item alone (a dialog's copy).
    CTransferSchedule* store = nullptr;
    // The cabinet record of a name; nothing when the cabinet is not in the cabinet list.
    std::function<std::optional<CCabinet>(const std::string& name)> find_cabinet;
    // The clock of the only-changed days rule; the scheduler's clock when empty.
    std::function<std::time_t()> now;
    // The folder of the archive-attribute store (platform/archive_attribute.h); empty: the running
    // application's (ArchiveStoreFolder), as the archiving dialog reads them.
    std::string archive_store_folder;
    // Server listings of retrieval lists; none: every listing fails.
    ScheduledListingPort* listing = nullptr;
    // The replace-older check (the application's CompareLocalFileTime): 0 the local file is missing
    // or older than the server's modified time, given as the application's date format writes it
    // (the engine host's FormatDateTime), 4 not older, anything else unreadable. Empty: the
    // enumerator compares the file's modification time itself.
    std::function<int(const std::string& local_target, const std::string& server_modified)>
        compare_local_file_time;
    // "File status cannot be read. Skipping file" for an excluded entry whose status cannot be
    // read; empty: nothing is shown.
    std::function<void(const std::string& text)> file_status_unreadable;
    // The most steps of a walk (the entries of one folder, of one list's top level, of one
    // NextFile); beyond them the list ends with "<folder> : Too many entries".
    int max_steps = 1'999'999;
};

// One line of a server listing as the enumerator reads it.
struct ListingLine {
    enum class Kind { kSkipped, kFolder, kFile };
    Kind kind = Kind::kSkipped;
    std::string name;
    int64_t size = 0;
};
// Whether a listing's lines carry the retrieval column (their name then starts at 78): its
// heading says so, or, without a heading, the flags it was asked with.
bool ListingHasRetrievalColumn(const std::vector<std::string>& lines, uint32_t flags);
// A folder-listing line: heading and end skipped, "<dir>" a folder, anything else a file (its size
// from positions 0-4); a line too short to hold a name is skipped.
ListingLine ReadListingLine(std::string_view line, bool retrieval_column);
// The fields of the one-file listing's last data line.
struct SingleFileListing {
    bool found = false;    // a data line was there
    bool folder = false;   // "<dir>"
    std::string modified;  // "YYYYMMDD:HHMMSS" as the line has it, an hour above 23 as 00
    bool pending = false;  // the single-retrieval state is pending
};
SingleFileListing ReadSingleFileListing(const std::vector<std::string>& lines, bool retrieval_column);

class CScheduledItemEnumerator {
  public:
    // The most steps of a walk, of one list's top level and of one NextFile.
    static constexpr int kMaxSteps = 1'999'999;
    // How long a listing may take.
    static constexpr std::chrono::milliseconds kListingWait{120'000};

    CScheduledItemEnumerator();
    // checkpointing: a run's enumerator (private lists, checkpoint); clear: a cursor over the item's
    // own lists. The item must outlive the enumerator.
    CScheduledItemEnumerator(CScheduledItem* item, bool checkpointing, EnumeratorSetup setup = {});
    virtual ~CScheduledItemEnumerator();
    CScheduledItemEnumerator(const CScheduledItemEnumerator&) = delete;
    CScheduledItemEnumerator& operator=(const CScheduledItemEnumerator&) = delete;

    // ---- a run ----
    // Prepares the run: resumes from the checkpoint when the item's resume flag is set (clearing
    // the flag when that fails), else prepares the first list. Returns the number of error pairs.
    int Start();
    // Makes the next file current; false when every list is used up.
    bool NextFile();
    // The run's result that the checkpoint a Start resumed from kept; none when it began anew or
    // the checkpoint was written before results were kept.
    const std::optional<CheckpointResult>& ResumedResult() const { return resumed_result_; }
    // The private lists (checkpointing) or the item's, the cursor on the first list not deleted.
    void Prepare();

    // The file handed out: list folder + entry (a retrieval: the server name).
    const std::string& GetCurrentName() const { return state_.current_name; }
    // A retrieval's local path.
    const std::string& GetLocalTarget() const { return state_.local_target; }
    // Files and folders handed out so far (the request's file sequence number).
    int GetFileCount() const { return state_.file_count; }
    // The sizes of the current list's files, for progress.
    int64_t GetTotalBytes() const { return total_bytes_; }
    // The pass phrase of the current list, as the per-file step chose it.
    const std::string& GetPassPhrase() const { return state_.pass_phrase; }
    void SetPassPhrase(const std::string& phrase) { state_.pass_phrase = phrase; }

    // ---- errors and excluded cabinets ----
    // Lines "<path> : <reason>"; "" after the last.
    std::string GetFirstError();
    std::string GetNextError();
    void ClearErrors();
    int GetErrorCount() const { return static_cast<int>(errors_.size()); }
    void AddError(const std::string& path, const std::string& reason) { errors_.emplace_back(path, reason); }
    // The cabinet's remaining files are skipped for the rest of the run.
    void ExcludeCabinet(const std::string& cabinet);
    bool IsCabinetExcluded(const std::string& cabinet) const;

    // ---- the list cursor ----
    // The current list, or nullptr.
    CScheduledItemFileList* GetFileList() const;
    // Sets the cursor to that list of the chain; false (cursor unchanged) when it is not in it.
    bool SetFileList(const CScheduledItemFileList* list);
    // To the next list that is not deleted; false (no current list) when none is left.
    bool NextFileList();
    // The first list that is not deleted; false when there is none.
    bool FirstFileList();
    // The current list has file or folder entries.
    bool HasFiles() const;
    bool IsArchivingList() const;  // direction 0

    // ---- entries of the current list ("" out of range) ----
    std::string GetFileEntry(int index) const;
    std::string GetExcludedEntry(int index) const;
    std::string GetFolderEntry(int index) const;
    int GetFileEntryCount() const;
    int GetExcludedEntryCount() const;
    int GetFolderEntryCount() const;
    // The file-list dialog's removal: from the file entries, then the folder entries (excluded
    // clear), or from the excluded files (set); a list left with no entries is marked deleted.
    // False when the name was not there.
    bool RemoveEntry(const std::string& name, bool excluded);

    // ---- current-list accessors (defaults when there is no current list) ----
    std::string GetCabinet() const;
    std::string GetClass() const;
    std::string GetFolder() const;  // archiving: the local source folder; retrieval: the server folder
    std::string GetLocalFolder() const;
    int GetDirection() const;
    bool GetIncludeSubFolders() const;
    int GetSubFolderDepth() const;  // 1 all levels, 2 next level only
    std::string GetFileMask() const;
    bool GetOnlyChanged() const;
    int GetOnlyChangedRule() const;  // 0 archive attribute, else days
    int GetDays() const;
    bool GetArchive() const;
    bool GetReplace() const;
    bool GetReplaceOlder() const;
    int GetReplaceMode() const;
    bool GetKeepVersions() const;
    std::string GetNumberOfVersions() const;
    std::string GetVersionsRetentionPeriod() const;
    std::string GetVersionsRetentionUnit() const;
    bool GetTextMode() const;
    bool GetCompressFlag() const;  // the list's own flag
    bool GetPermissions() const;
    bool GetSingleRetrieval() const;
    std::string GetModifiedTimestamp() const;
    int GetRetentionMode() const;  // 1 period, 0 expiry date
    std::string GetRetentionUnit() const;
    std::string GetRetentionValue() const;
    bool GetStoreAsFlag() const;
    std::string GetStoreAs() const;
    bool GetKeepPathFlag() const;
    bool GetAsLocalFile() const;
    bool GetRuntimePassPhrase() const;
    std::string GetSavedPassPhrase() const;
    int GetModifiedTimeChoice() const;
    int GetCreationTimeChoice() const;
    // From the cabinet record of the list's cabinet; true when the cabinet is not in the list.
    bool GetEncrypt() const;
    bool GetCompress() const;
    // A cabinet with local storage (false when it is not in the cabinet list).
    bool IsLocalStorage() const;

    // ---- current-list setters (nothing without a current list) ----
    void SetCabinet(const std::string& value);
    void SetClass(const std::string& value);
    void SetFolder(const std::string& value);
    void SetLocalFolder(const std::string& value);
    void SetDirection(int value);
    void SetIncludeSubFolders(bool value);
    void SetSubFolderDepth(int value);
    void SetFileMask(const std::string& value);
    void SetOnlyChanged(bool value);
    void SetOnlyChangedRule(int value);
    void SetDays(int value);
    void SetArchive(bool value);
    void SetReplaceMode(int mode);
    void SetKeepVersions(bool value);
    void SetNumberOfVersions(const std::string& value);
    void SetVersionsRetentionPeriod(const std::string& value);
    void SetVersionsRetentionUnit(const std::string& value);
    void SetTextMode(bool value);
    void SetCompressFlag(bool value);
    void SetPermissions(bool value);
    void SetSingleRetrieval(bool value);
    void SetModifiedTimestamp(const std::string& value);
    void SetRetentionMode(int value);
    void SetRetentionUnit(const std::string& value);
    void SetRetentionValue(const std::string& value);
    void SetStoreAsFlag(bool value);
    void SetStoreAs(const std::string& value);
    void SetKeepPathFlag(bool value);
    void SetAsLocalFile(bool value);
    void SetRuntimePassPhrase(bool value);
    void SetSavedPassPhrase(const std::string& value);
    void SetModifiedTimeChoice(int value);
    void SetCreationTimeChoice(int value);
    // The single-retrieval flag of every list of the item that is not deleted.
    void SetSingleRetrievalAll(bool value);

    // ---- checkpoint ----
    bool WriteCheckpoint(bool changed);
    bool ReadCheckpoint();

    CScheduledItem* item() const { return item_; }
    bool checkpointing() const { return checkpointing_; }
    const EnumeratorSetup& setup() const { return setup_; }

  private:
    std::vector<std::unique_ptr<CScheduledItemFileList>>& Lists();
    const std::vector<std::unique_ptr<CScheduledItemFileList>>& Lists() const;
    CScheduledItemFileList* List() const { return GetFileList(); }
    void PrepareCurrentList();
    void ExpandLocalFolder(const std::string& relative);
    void ExpandServerFolder(const std::string& relative);
    // False when the entry is bypassed by the replace-older or single-retrieval check.
    bool CheckRetrieval();
    void RemoveMatching(const std::string& pattern, bool sizes);
    ListingOutcome RunList(const std::string& path, uint32_t flags, std::vector<std::string>* lines);
    void Log(const std::string& text);
    std::time_t Now() const;
    bool LocalOnlyChanged() const;
    void LockStore() const;
    void UnlockStore() const;

    CScheduledItem* item_ = nullptr;
    bool checkpointing_ = false;
    EnumeratorSetup setup_;
    std::unique_ptr<CItemCheckpoint> checkpoint_;
    // The position, the private lists and the current list's index: the checkpoint's record.
    CheckpointState state_;
    bool state_changed_ = true;  // the next checkpoint writes the whole record
    std::optional<CheckpointResult> resumed_result_;
    std::vector<std::pair<std::string, std::string>> errors_;
    size_t error_cursor_ = 0;
    std::vector<std::string> excluded_cabinets_;
    int64_t total_bytes_ = 0;
    // The sizes of the files entries, beside them, for the exclusions' bookkeeping.
    std::vector<int64_t> file_sizes_;
};

// The listing port over the item run's own request: fills it for "list" (its counters saved and
// put back), starts its session or hands the listing to the waiting one, and waits for the done
// event. A listing that times out sets the cancel event and waits a while for the session; one
// still busy then is left alone (kTimedOut for every later listing) until its thread has ended.
class RequestListing : public ScheduledListingPort {
  public:
    static constexpr std::chrono::milliseconds kCancelWait{30'000};

    explicit RequestListing(engine::TransferRequest& request, std::string class_name = "FILE",
                            std::chrono::milliseconds wait = CScheduledItemEnumerator::kListingWait);
    ListingOutcome RunListing(const std::string& path, const std::string& cabinet, uint32_t flags,
                              std::vector<std::string>* lines) override;

    // A listing started the session (it then logs on and waits idle for the run's first file).
    bool started_session() const { return started_session_; }
    // A timed-out listing left the session busy: the request must not be filled until its thread
    // ended.
    bool abandoned() const;

  private:
    engine::TransferRequest& request_;
    std::string class_name_;
    std::chrono::milliseconds wait_;
    bool started_session_ = false;
    bool abandoned_ = false;
};
