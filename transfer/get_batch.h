#pragma once
// The retrieving batch: the transfer list of the retrieving dialog fetched file by file as the
// progress dialog's get driver. Each server name is checked and mapped to a local path before it
// is used; folders are made on the way; existing local files follow the replace choice. Plain
// C++: the replace and continue questions go through GetBatchPrompts, boxes through
// timed_message_box.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/dialog_helpers.h"
#include "transfer/get_model.h"
#include "transfer/progress_driver.h"

class CQuarlowwApp;
namespace engine {
struct TransferRequest;
}

class GetBatchPrompts {
  public:
    virtual ~GetBatchPrompts() = default;
    // The replace question: 1 yes, 1136 yes to all, 7 no, 2 cancel.
    virtual int Replace(const std::string& text) = 0;
    // The transfer-failed question: 1 yes, 1136 yes to all, anything else no.
    virtual int TransferFailed(const std::string& caption, const std::string& message,
                               bool allow_yes_to_all) = 0;
    // The "Create Folder?" question of create_folder_path.
    virtual uint32_t ConfirmFolder(const std::string& question) { return ConfirmCreateFolder(question); }
};

inline constexpr int kReplaceNo = 0;
inline constexpr int kReplaceYes = 1;
inline constexpr int kReplaceIfOlder = 2;

// The retrieval flag that goes with TF_REPLACE when only an older local file may be replaced.
inline constexpr uint32_t kGetOnlyIfOlderFlag = 0x8000000u;

struct GetBatchValues {
    std::string cabinet;
    std::string class_name = "FILE";
    std::string server_folder;
    std::string target;
    std::string current_folder;  // completes a relative target
    bool restore = false;
    bool single_file = false;
    bool keep_local_file = false;
    // A step the user cancelled asks whether to go on with the files after it; without, the
    // confirmed cancel ends the batch there (the wizard's run, whose last page says so).
    bool ask_after_cancel = true;
    int replace_choice = kReplaceNo;
    int modified_choice = 0;  // 0 the archived time, 1 now
    int creation_choice = 0;  // kept with the file list; Linux has no creation time to set
    int presentation = 0;     // 1: EBCDIC shown as ASCII
    bool version_mode = false;
    std::string version_number;
    int date_order = 0;
};

// A target without a leading "/" is taken inside the current local folder.
std::string CompleteTarget(const std::string& target, const std::string& current_folder);

// Why a retrieval into one named local file cannot start: the name is an existing folder, which
// the file written beside it could never be renamed over. Nothing for a folder target.
std::optional<std::string> LocalFileTargetRefusal(const GetBatchValues& values);

// The local folder a restore puts a server folder's files back into: the folder's local form,
// absolute, whose top folder exists on this machine; nothing when the folder is no such path.
std::optional<std::string> RestoreFolderOf(const std::string& server_folder);

// The local path of a transfer-list entry (its path relative to the server folder, beginning
// with "\"; a folder entry ends with "\"). Nothing, with *why set, when the name has no local
// form or its path would leave the target.
std::optional<std::string> GetLocalPath(const GetBatchValues& values, const std::string& entry_path,
                                        std::string* why);

// The server name of an entry: server folder + "\" + name, the name alone at the cabinet's top.
std::string GetServerName(const std::string& server_folder, const std::string& entry_path);

// The modified text of the list read back as the exact inverse of the application's date-time
// format for the date order. False when the text holds no such date.
bool ReadBackModified(const std::string& text, int date_order, SystemTime* out);

// The record length of a "Recfm/lrecl" text: -1 for variable records ("V..."), else the number;
// a text without "/" is the record length alone.
int32_t RecordLengthOf(const std::string& recfm_text);

// 0 the local file is missing or older than the modified text, 4 as new or newer, 8 its status
// cannot be read.
int CompareWithLocalFile(const std::string& local_path, const std::string& modified_text, int date_order);

class GetBatch : public ProgressDriver {
  public:
    GetBatch(CQuarlowwApp& app, engine::TransferRequest& request, GetBatchValues values,
             std::vector<GetEntry> entries, GetBatchPrompts& prompts);

    DriverKind Kind() const override { return DriverKind::kGet; }
    // Sets the request up for the batch.
    void Begin(int64_t total_bytes);
    bool TransferNextFile() override;
    int AfterTransfer(int return_code, bool cancelling) override;

    // The batch's result once the progress dialog ended with its return code: 0 when every step
    // that ran ended without failure (warnings count as done), else the highest code; 8 when the
    // batch was stopped by a refusal, a folder, the staging drive, or a cancel with entries left.
    int BatchReturnCode(int progress_return_code) const;
    // Get steps that completed (also with a warning).
    int completed() const { return completed_; }
    // The batch stopped because the server went away; the user has been told so once.
    bool server_gone() const { return server_gone_; }
    int steps_sent() const { return steps_sent_; }
    const std::string& local_path() const { return local_path_; }
    const std::string& server_name() const { return server_name_; }

  private:
    // A line "HH:MM AM text" into the request's message lines and from there to the message log.
    void FailLine(const std::string& text);
    // Folder creation for the batch: the create_folder_path result, with the folder question.
    int CreateFolder(const std::string& path);

    CQuarlowwApp& app_;
    engine::TransferRequest& request_;
    GetBatchValues values_;
    std::vector<GetEntry> entries_;
    GetBatchPrompts& prompts_;
    size_t next_ = 0;
    bool ask_before_creating_folders_ = true;
    bool replace_all_ = false;
    bool continue_without_asking_ = false;
    bool staging_checked_ = false;
    bool existed_before_ = false;
    std::string local_path_, server_name_, modified_text_;
    int completed_ = 0;
    int steps_sent_ = 0;
    bool server_gone_ = false;
    int highest_rc_ = 0;
    int stopped_rc_ = 0;
};
