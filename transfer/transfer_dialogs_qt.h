#pragma once
// The program's transfer dialogs: each call opens the dialog that serves it.
#include <QPointer>
#include <memory>

#include "transfer/engine_prompts.h"
#include "transfer/transfer_dialogs.h"

class QtTransferDialogs : public TransferDialogs {
  public:
    QtTransferDialogs();
    ~QtTransferDialogs() override;

    ProgressResult RunProgress(CQuarlowwApp& app, engine::TransferRequest* request,
                               const std::string& file_name) override;
    int RunMultiplePut(CQuarlowwApp& app) override;
    int RunMultipleGet(CQuarlowwApp& app, const GetDialogOptions& options) override;
    int RunDelete(CQuarlowwApp& app, const std::string& cabinet, const std::string& server_folder) override;
    int RunTransferWizard(CQuarlowwApp& app) override;
    int RunVersionList(CQuarlowwApp& app, VersionListState& state) override;
    int RunVersionControl(CQuarlowwApp& app, VersionControlState& state) override;
    int RunReplace(const std::string& caption, const std::string& text, bool folder_mode) override;
    void ShowDocLink(CQuarlowwApp& app, const std::string& link) override;
    int ReplacePrompt(const std::string& caption, const std::string& text, bool folder_mode) override;
    int PermissionsFailedPrompt(const std::string& caption, const std::string& text) override;
    engine::VersionAnswer VersionControlPrompt(const std::string& file_name,
                                               bool use_for_all_allowed) override;
    bool PassPhrasePrompt(const std::string& message, std::string* phrase) override;

    // The program is ending: an open engine prompt is answered Cancel and later ones are refused,
    // so that the engine threads can be stopped. Called before the application's ExitInstance.
    // A transfer wizard still open is closed too.
    void Shutdown();
    EnginePrompts& prompts() { return *prompts_; }

  private:
    // The open transfer wizard, which ends on its own.
    QPointer<class CTransferWizard> wizard_;
    // Made with the dialogs, on the user-interface thread, which answers the engine's prompts.
    std::unique_ptr<EnginePrompts> prompts_ = std::make_unique<EnginePrompts>();
};
