/*
 * Declares the Qt side of the administration services: each method opens one modal dialog and
 * answers its result.
 */
#pragma once
// The program's administration and preferences dialogs.
#include "app/service_stand_ins.h"

class QtAdminServices : public UnbuiltAdminServices {
  public:
    // The state is read before the dialog opens and written back only on IDOK.
    int RunPasswordDialog(CQuarlowwApp& app, PasswordDialogState& state) override;
    int RunPreferences(CQuarlowwApp& app, const std::string& caption, bool wizard, int start_page) override;
    int RunStagingDialog(CQuarlowwApp& app, std::string* choice) override;
    int RunDownloadDialog(CQuarlowwApp& app, DownloadDialogState& state) override;
    void RunManageAreas(CQuarlowwApp& app, int mode) override;
    void RunEnterpriseDetails(CQuarlowwApp& app) override;
    int RunNewArea(bool change_mode, std::string* name, std::string* description) override;
    int RunRenameArea(const std::string& caption, const std::string& prompt, std::string* new_name) override;
};
