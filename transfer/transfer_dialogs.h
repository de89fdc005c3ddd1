#pragma once
// The transfer dialogs as the application and its windows open them. Every dialog is modal and
// runs on the user-interface thread, except the engine's prompts, which any thread may ask: they
// are carried to the user-interface thread and the asking thread waits for the answer. The
// program installs the Qt dialogs (transfer/); a program without them answers Cancel throughout.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/enginehost.h"

class CQuarlowwApp;
namespace engine {
struct TransferRequest;
}

// How a run of the progress dialog ended: its return-code field (the request's return_code, 0
// success) and the modal result (2 when the user cancelled).
struct ProgressResult {
    int modal_result = 2;
    int return_code = 8;
};

// The retrieving dialog's members that a caller may set before it runs.
struct GetDialogOptions {
    bool restore = false;
    int subfolders = 0;  // 0 no subfolders, 1 all subfolders, 2 next level only
    bool previous_version = false;
    std::string version;  // the first 7 characters of the chosen version's text
    std::string version_size;
    std::string version_modified;
    // The cabinet and server folder of the rows; empty: the current selection's.
    std::string cabinet;
    std::string server_folder;
};

// The version list's members: set before the run, the chosen version read after IDOK.
struct VersionListState {
    std::string file_name;
    bool restore = false;
    bool delete_mode = false;
    bool multiple = false;
    std::string version;  // the chosen row's text; its first 7 characters are the number
    std::string size;
    std::string modified;
};

// The version-control prompt's members: set before the run, read back after IDOK or 1324.
struct VersionControlState {
    std::string file_name;
    int versions = 0;
    int period = 0;
    std::string unit;  // "Days", "Months" or "Years"
    bool use_for_all_shown = false;
};

class TransferDialogs {
  public:
    virtual ~TransferDialogs() = default;

    // CTransferProgress without a driver: runs the request, already filled for its function, to
    // its end; file_name is the text of its file-name field.
    virtual ProgressResult RunProgress(CQuarlowwApp& app, engine::TransferRequest* request,
                                       const std::string& file_name) = 0;
    // CMultiplePutDialog: archives what the application's drag state names into the current cabinet.
    virtual int RunMultiplePut(CQuarlowwApp& app) = 0;
    // CMultipleGetDialog: retrieves the drag state's server rows (or the current server selection
    // as a whole) into the current local folder.
    virtual int RunMultipleGet(CQuarlowwApp& app, const GetDialogOptions& options) = 0;
    // CDeleteDialog: deletes the drag state's server rows, of the cabinet and server folder given
    // (empty: the current selection's).
    virtual int RunDelete(CQuarlowwApp& app, const std::string& cabinet,
                          const std::string& server_folder) = 0;
    // CTransferWizard, modal to the program, opened without waiting for it to end: IDOK when it
    // opened, IDCANCEL when one was open already (it is brought to the front).
    virtual int RunTransferWizard(CQuarlowwApp& app) {
        (void)app;
        return engine::IDCANCEL;
    }
    // CVersionListDialog.
    virtual int RunVersionList(CQuarlowwApp& app, VersionListState& state) = 0;
    // CVersionControlDialog: IDOK, IDCANCEL or 1324 (Use For All).
    virtual int RunVersionControl(CQuarlowwApp& app, VersionControlState& state) = 0;
    // CReplaceDialog: 1, 1136 (Yes to All), 7 or 2.
    virtual int RunReplace(const std::string& caption, const std::string& text, bool folder_mode) = 0;
    // CDoclinkDialog: the link's details and what can be done with it.
    virtual void ShowDocLink(CQuarlowwApp& app, const std::string& link) = 0;

    // The engine's prompts (EnginePrompts), from any thread. Without a user interface each gives
    // the refusing answer.
    virtual int ReplacePrompt(const std::string& caption, const std::string& text, bool folder_mode) = 0;
    virtual int PermissionsFailedPrompt(const std::string& caption, const std::string& text) = 0;
    virtual engine::VersionAnswer VersionControlPrompt(const std::string& file_name,
                                                       bool use_for_all_allowed) = 0;
    virtual bool PassPhrasePrompt(const std::string& message, std::string* phrase) = 0;
};

// The dialogs of a program that shows none: everything answers Cancel, nothing runs.
class UnbuiltTransferDialogs : public TransferDialogs {
  public:
    ProgressResult RunProgress(CQuarlowwApp&, engine::TransferRequest*, const std::string&) override {
        return {};
    }
    int RunMultiplePut(CQuarlowwApp&) override { return engine::IDCANCEL; }
    int RunMultipleGet(CQuarlowwApp&, const GetDialogOptions&) override { return engine::IDCANCEL; }
    int RunDelete(CQuarlowwApp&, const std::string&, const std::string&) override { return engine::IDCANCEL; }
    int RunVersionList(CQuarlowwApp&, VersionListState&) override { return engine::IDCANCEL; }
    int RunVersionControl(CQuarlowwApp&, VersionControlState&) override { return engine::IDCANCEL; }
    int RunReplace(const std::string&, const std::string&, bool) override { return engine::kPromptCancel; }
    void ShowDocLink(CQuarlowwApp&, const std::string&) override {}
    int ReplacePrompt(const std::string&, const std::string&, bool) override { return engine::kPromptCancel; }
    int PermissionsFailedPrompt(const std::string&, const std::string&) override {
        return engine::kPromptCancel;
    }
    engine::VersionAnswer VersionControlPrompt(const std::string&, bool) override { return {}; }
    bool PassPhrasePrompt(const std::string&, std::string*) override { return false; }
};
