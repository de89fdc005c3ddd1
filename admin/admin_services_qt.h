#pragma once
// The program's administration and preferences dialogs; those not built yet answer Cancel.
#include "app/service_stand_ins.h"

class QtAdminServices : public UnbuiltAdminServices {
  public:
    int RunPasswordDialog(CQuarlowwApp& app, PasswordDialogState& state) override;
    int RunPreferences(CQuarlowwApp& app, const std::string& caption, bool wizard, int start_page) override;
    int RunStagingDialog(CQuarlowwApp& app, std::string* choice) override;
    int RunDownloadDialog(CQuarlowwApp& app, DownloadDialogState& state) override;
};
