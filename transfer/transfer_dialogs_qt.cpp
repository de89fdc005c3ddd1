#include "transfer/transfer_dialogs_qt.h"

#include "app/application.h"

QtTransferDialogs::QtTransferDialogs() = default;
QtTransferDialogs::~QtTransferDialogs() = default;

// ---- the progress dialog ----

ProgressResult QtTransferDialogs::RunProgress(CQuarlowwApp&, engine::TransferRequest*, const std::string&) {
    return {};
}

// ---- archiving ----

int QtTransferDialogs::RunMultiplePut(CQuarlowwApp&) {
    return engine::IDCANCEL;
}

// ---- retrieving, deleting, versions ----

int QtTransferDialogs::RunMultipleGet(CQuarlowwApp&, const GetDialogOptions&) {
    return engine::IDCANCEL;
}

int QtTransferDialogs::RunDelete(CQuarlowwApp&) {
    return engine::IDCANCEL;
}

int QtTransferDialogs::RunVersionList(CQuarlowwApp&, VersionListState&) {
    return engine::IDCANCEL;
}

// ---- the prompts ----

int QtTransferDialogs::RunVersionControl(CQuarlowwApp&, VersionControlState&) {
    return engine::IDCANCEL;
}

int QtTransferDialogs::RunReplace(const std::string&, const std::string&, bool) {
    return engine::kPromptCancel;
}

int QtTransferDialogs::ReplacePrompt(const std::string&, const std::string&, bool) {
    return engine::kPromptCancel;
}

int QtTransferDialogs::PermissionsFailedPrompt(const std::string&, const std::string&) {
    return engine::kPromptCancel;
}

engine::VersionAnswer QtTransferDialogs::VersionControlPrompt(const std::string&, bool) {
    return {};
}

bool QtTransferDialogs::PassPhrasePrompt(const std::string&, std::string*) {
    return false;
}

// ---- document links ----

void QtTransferDialogs::ShowDocLink(CQuarlowwApp&, const std::string&) {}
