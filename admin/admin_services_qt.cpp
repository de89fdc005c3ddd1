#include "admin/admin_services_qt.h"

int QtAdminServices::RunPasswordDialog(CQuarlowwApp& app, PasswordDialogState& state) {
    return UnbuiltAdminServices::RunPasswordDialog(app, state);
}

int QtAdminServices::RunPreferences(CQuarlowwApp& app, const std::string& caption, bool wizard,
                                    int start_page) {
    return UnbuiltAdminServices::RunPreferences(app, caption, wizard, start_page);
}
