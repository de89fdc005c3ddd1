/*
 * Implements each administration service by building its dialog on the stack, copying the caller's
 * values into it, running it modally and copying the results back out. The answer is the dialog's
 * result code, or nothing for the two dialogs whose results are not reported.
 */
#include "admin/admin_services_qt.h"

#include "admin/area_dialogs.h"
#include "admin/download_dialog.h"
#include "admin/enterprise_details_dialog.h"
#include "admin/manage_areas_dialog.h"
#include "admin/password_dialog.h"
#include "admin/preferences_sheet.h"
#include "admin/staging_dialog.h"
#include "app/app_widgets.h"
#include "app/application.h"
#include "engine/answers.h"
#include "window/main_frame.h"

int QtAdminServices::RunPasswordDialog(CQuarlowwApp& app, PasswordDialogState& state) {
    CPasswordDialog dialog(app);
    LogonDialogModel& model = dialog.model();
    // A server still to be confirmed is shown as typed, with its port.
    if (!state.server.empty() && !model.AsksForServer()) model.server_text = state.server;
    model.enterprise = state.enterprise;
    model.userid = state.userid;
    model.password = state.password;
    // An empty mask leaves the model's own mask in place.
    if (!state.cabinet_mask.empty()) model.cabinet_mask = state.cabinet_mask;
    const int result = dialog.DoModal();
    // On any answer but IDOK the caller's state is left untouched.
    if (result != static_cast<int>(engine::IDOK)) return result;
    state.enterprise = model.enterprise;
    state.userid = model.userid;
    state.password = model.password;
    state.cabinet_mask = model.cabinet_mask;
    return result;
}

int QtAdminServices::RunPreferences(CQuarlowwApp& app, const std::string& caption, bool wizard,
                                    int start_page) {
    CQuarlowParameters sheet(app, caption, wizard, nullptr, start_page);
    return sheet.DoModal();
}

int QtAdminServices::RunStagingDialog(CQuarlowwApp& app, std::string* choice) {
    // The list follows the main window's mount watcher, when there is a main window.
    auto* ports = dynamic_cast<QtWindowPorts*>(&app.windows());
    CMainFrame* frame = ports ? ports->frame() : nullptr;
    CStagingDialog dialog(app, frame ? frame->mount_watcher() : nullptr);
    const int result = dialog.DoModal();
    // `choice` may be null; it is written only on IDOK.
    if (result == static_cast<int>(engine::IDOK) && choice) *choice = dialog.drive_entry;
    return result;
}

int QtAdminServices::RunDownloadDialog(CQuarlowwApp& app, DownloadDialogState& state) {
    CDownloadDialog dialog(app, state);
    return dialog.DoModal();
}

void QtAdminServices::RunManageAreas(CQuarlowwApp& app, int mode) {
    CManageAreasDialog dialog(app, mode);
    dialog.DoModal();
}

void QtAdminServices::RunEnterpriseDetails(CQuarlowwApp& app) {
    CEnterpriseDetailsDialog dialog(app);
    dialog.DoModal();
}

// Both pointers must be non-null. They are written back whatever the result, so callers must check
// for IDOK before using them.
int QtAdminServices::RunNewArea(bool change_mode, std::string* name, std::string* description) {
    CNewAreaDialog dialog;
    dialog.change_mode = change_mode;
    dialog.name = *name;
    dialog.description = *description;
    const int result = dialog.DoModal();
    *name = dialog.name;
    *description = dialog.description;
    return result;
}

int QtAdminServices::RunRenameArea(const std::string& caption, const std::string& prompt,
                                   std::string* new_name) {
    CRenameAreaDialog dialog;
    dialog.caption = caption;
    dialog.prompt = prompt;
    const int result = dialog.DoModal();
    *new_name = dialog.new_name;
    return result;
}
