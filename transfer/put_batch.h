#pragma once
// The archiving batch: the local paths the archiving dialog's list stands for, collected once when
// the user presses Transfer, then put into the archive one by one as the progress dialog's put
// driver. Plain C++; what needs a window (the transfer-failed question, the server folder tree) is
// asked through PutBatchPrompts, message boxes go through timed_message_box.
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "transfer/progress_driver.h"
#include "transfer/put_options.h"

class CCabinet;
class CQuarlowwApp;
namespace engine {
struct TransferRequest;
}

// What the batch asks of the windows.
class PutBatchPrompts {
  public:
    virtual ~PutBatchPrompts() = default;
    // The transfer-failed question: 1 yes, 1136 yes to all, anything else no.
    virtual int TransferFailed(const std::string& caption, const std::string& message,
                               bool allow_yes_to_all) = 0;
    // A put that succeeded: the server folder tree shows the folders of its server name.
    virtual void AddFolderPath(const std::string& cabinet, const std::string& server_name) = 0;
};

// One row of the dialog's list as the batch needs it.
struct PutBatchEntry {
    std::string name;  // relative to the base folder
    bool excluded = false;
};

// The selection rules of the collection.
struct PutCollectRules {
    std::string base_folder;  // ends in "/"
    std::string mask;
    bool include_sub_folders = true;
    bool only_changed = false;
    int changed_by = 0;  // 0 archive bit, 1 last days
    int days = 30;
    std::time_t now = 0;
};

// The walk that turns the list into paths. Exclusion tokens ("-*.tmp") remove from everything
// collected so far in the whole batch; each token remembers how far it has looked, so a batch of
// many folders is not searched again for every folder.
class PutCollector {
  public:
    explicit PutCollector(PutCollectRules rules);

    // Every entry that is not excluded, in order; the base folder itself when there are none.
    // False when the user cancelled (the paths collected so far stay).
    bool Collect(const std::vector<PutBatchEntry>& entries);
    // 0, or 8 when the user cancelled.
    int ScanFolder(const std::string& relative, const std::string& base);
    int AddFileToList(const std::string& relative, const std::string& base);

    // The paths in collection order, without those an exclusion removed.
    std::vector<std::string> TakePaths();

  private:
    enum class Kind { kMissing, kFile, kFolder, kSkipped };
    Kind KindOf(const std::string& path) const;
    bool Changed(uint32_t attributes, const std::timespec& written) const;
    // The message for a name the server cannot take; OK/Cancel: false for Cancel.
    bool ServerCanTake(const std::string& path, bool* cancelled) const;
    void Exclude(const std::string& pattern);
    int ScanFolderAt(const std::string& relative, const std::string& base, int depth);

    PutCollectRules rules_;
    std::vector<std::string> tokens_;
    std::vector<std::string> paths_;
    std::vector<char> alive_;
    std::unordered_map<std::string, size_t> exclusion_checked_;  // pattern -> paths looked at
    std::vector<std::pair<dev_t, ino_t>> open_folders_;          // the folders being walked
};

// The flags of a put (engine/transferrequest.h's TF_*), from the previous request's flags.
struct PutFlagInputs {
    uint32_t previous = 0;
    const CCabinet* cabinet = nullptr;  // nullptr: unknown cabinet
    bool folder = false;
    bool replace = false;
    bool only_changed = false;
    int changed_by = 0;
    bool verify = false;
    bool save_permissions = false;
};
uint32_t PutRequestFlags(const PutFlagInputs& in);

// The server name of a put. base_folder ends in "/"; the relative folder, the name and, with the
// keep-path option, the whole path enter the server's form through the one mapping; store-as
// patterns are replaced in the pattern only (a "*" in a name stays). A folder has no name of its
// own: without either option its target is empty. Nothing when the path has no server form.
std::optional<std::string> PutTargetName(const std::string& path, bool folder, const std::string& base_folder,
                                         bool store_as_option, bool keep_path_option,
                                         const std::string& store_as_text);

// The put driver.
// After a file that failed or was cancelled: a batch of one file ends with a box; among several
// the user says whether to go on (0) or stop (8), and "Yes to All" stands for the failures after it.
// `ask` is the batch's transfer-failed prompt (caption, message, "Yes to All" offered).
int AskAfterFailedFile(const std::function<int(const std::string&, const std::string&, bool)>& ask,
                       const engine::TransferRequest& request, const std::string& path, bool one_file,
                       bool cancelling, bool& yes_to_all);

class PutBatch : public ProgressDriver {
  public:
    PutBatch(CQuarlowwApp& app, engine::TransferRequest& request, const PutDialogValues& values,
             const PutOptionTexts& texts, PutBatchPrompts& prompts);

    DriverKind Kind() const override { return DriverKind::kPut; }
    // Prepares the request for a batch of byte_total bytes and collects its paths. False when the
    // user cancelled the collection (what was collected is still transferred).
    bool Begin(const std::vector<PutBatchEntry>& entries, int64_t byte_total, std::time_t now);
    // Or takes paths collected elsewhere.
    void SetPaths(std::vector<std::string> paths);

    bool TransferNextFile() override;
    int AfterTransfer(int return_code, bool cancelling) override;

    // The batch's return code once the progress dialog ended (its own return code given): the
    // highest of its steps; 8 when no step ran or the batch was stopped before its end by the
    // staging drive or a Cancel.
    int BatchReturnCode(int progress_return_code) const;

    const std::vector<std::string>& paths() const { return paths_; }
    int steps_sent() const { return steps_sent_; }
    bool yes_to_all() const { return yes_to_all_; }
    const std::string& current_path() const { return current_path_; }

  private:
    bool Skip();

    CQuarlowwApp& app_;
    engine::TransferRequest& request_;
    PutDialogValues values_;
    PutOptionTexts texts_;
    PutBatchPrompts& prompts_;
    std::vector<std::string> paths_;
    size_t index_ = 0;
    std::string current_path_;
    bool current_folder_ = false;
    int64_t current_size_ = 0;
    bool archive_mode_ = false;
    bool yes_to_all_ = false;
    bool staging_checked_ = false;
    int steps_sent_ = 0;
    int highest_rc_ = 0;
    int stopped_rc_ = 0;
};
