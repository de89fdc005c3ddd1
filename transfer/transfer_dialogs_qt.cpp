#include "transfer/transfer_dialogs_qt.h"

#include "app/application.h"
#include "app/dialog_support.h"
#include "transfer/delete_dialog.h"
#include "transfer/doclink_dialog.h"
#include "transfer/multiple_get_dialog.h"
#include "transfer/multiple_put_dialog.h"
#include "transfer/prompt_rules.h"
#include "transfer/prompt_runs.h"
#include "transfer/transfer_progress.h"
#include "transfer/transfer_wizard.h"
#include "transfer/version_list_dialog.h"

QtTransferDialogs::QtTransferDialogs() = default;

QtTransferDialogs::~QtTransferDialogs() {
    delete wizard_.data();
}

void QtTransferDialogs::Shutdown() {
    delete wizard_.data();
    prompts_->Shutdown();
}

// ---- the progress dialog ----

ProgressResult QtTransferDialogs::RunProgress(CQuarlowwApp& app, engine::TransferRequest* request,
                                              const std::string& file_name) {
    CTransferProgress dialog(app, TopModalWindow());
    dialog.SetRequest(request);
    dialog.SetFileNameText(file_name);
    ProgressResult result;
    result.modal_result = dialog.DoModal();
    result.return_code = dialog.ReturnCode();
    return result;
}

// ---- archiving ----

int QtTransferDialogs::RunMultiplePut(CQuarlowwApp& app) {
    CMultiplePutDialog dialog(app, TopModalWindow());
    return dialog.DoModal();
}

// ---- retrieving, deleting, versions ----

int QtTransferDialogs::RunMultipleGet(CQuarlowwApp& app, const GetDialogOptions& options) {
    CMultipleGetDialog dialog(app, options, TopModalWindow());
    return dialog.DoModal();
}

int QtTransferDialogs::RunDelete(CQuarlowwApp& app, const std::string& cabinet,
                                 const std::string& server_folder) {
    CDeleteDialog dialog(app, TopModalWindow());
    if (!cabinet.empty()) {
        dialog.cabinet = cabinet;
        dialog.server_folder = server_folder;
    }
    return dialog.DoModal();
}

int QtTransferDialogs::RunTransferWizard(CQuarlowwApp& app) {
    // A wizard that has closed may not be gone yet (it is deleted once control is back in the
    // event loop): a new wizard is then opened.
    if (wizard_ && wizard_->isVisible()) {
        wizard_->raise();
        wizard_->activateWindow();
        return static_cast<int>(engine::IDCANCEL);
    }
    // No parent: the wizard stands on its own beside the main window. Modal to the whole program,
    // but not waited for here: the command may come while a server request of the main window
    // waits for its reply in a loop of its own, and a wizard run inside that loop would keep the
    // request, and its busy guard, from ending until the wizard closed.
    wizard_ = new CTransferWizard(app);
    wizard_->setAttribute(Qt::WA_DeleteOnClose);
    wizard_->setWindowModality(Qt::ApplicationModal);
    wizard_->show();
    return static_cast<int>(engine::IDOK);
}

int QtTransferDialogs::RunVersionList(CQuarlowwApp& app, VersionListState& state) {
    CVersionListDialog dialog(app, state, TopModalWindow());
    return dialog.DoModal();
}

// ---- the prompts ----

int QtTransferDialogs::RunVersionControl(CQuarlowwApp& app, VersionControlState& state) {
    return RunVersionControlDialog(*prompts_, &app, state);
}

int QtTransferDialogs::RunReplace(const std::string& caption, const std::string& text, bool folder_mode) {
    return RunReplaceDialog(*prompts_, caption, text, folder_mode);
}

int QtTransferDialogs::ReplacePrompt(const std::string& caption, const std::string& text, bool folder_mode) {
    return prompts_->Ask([this, caption, text,
                          folder_mode] { return RunReplaceDialog(*prompts_, caption, text, folder_mode); },
                         engine::kPromptCancel);
}

int QtTransferDialogs::PermissionsFailedPrompt(const std::string& caption, const std::string& text) {
    return prompts_->Ask([this, caption, text] { return RunPermissionsDialog(*prompts_, caption, text); },
                         engine::kPromptCancel);
}

engine::VersionAnswer QtTransferDialogs::VersionControlPrompt(const std::string& file_name,
                                                              bool use_for_all_allowed) {
    // The state is shared with the question, which may still be queued when the program ends and
    // the answer has been given without it.
    auto state = std::make_shared<VersionControlState>();
    {
        CQuarlowwApp* app = GetQuarlowwApp();
        state->file_name = file_name;
        state->period = DefaultRetentionPeriod(app ? app->defretperiod : std::string());
        state->unit = DefaultRetentionUnit(app ? app->defretperiodunit : std::string());
        state->use_for_all_shown = use_for_all_allowed;
    }
    engine::VersionAnswer answer;
    answer.result =
        prompts_->Ask([this, state] { return RunVersionControlDialog(*prompts_, GetQuarlowwApp(), *state); },
                      engine::kPromptCancel);
    if (answer.result != engine::kPromptCancel) {
        answer.versions = state->versions;
        answer.period = state->period;
        answer.unit = state->unit;
    }
    return answer;
}

bool QtTransferDialogs::PassPhrasePrompt(const std::string& message, std::string* phrase) {
    auto entered = std::make_shared<std::string>();
    const int result = prompts_->Ask(
        [this, message, entered] { return RunPassPhraseDialog(*prompts_, message, entered.get()); },
        engine::IDCANCEL);
    if (result != static_cast<int>(engine::IDOK)) return false;
    if (phrase) *phrase = *entered;
    return true;
}

// ---- document links ----

void QtTransferDialogs::ShowDocLink(CQuarlowwApp& app, const std::string& link) {
    CDoclinkDialog dialog(app, link);
    dialog.DoModal();
}
