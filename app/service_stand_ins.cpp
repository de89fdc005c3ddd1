#include "app/service_stand_ins.h"

#include "engine/answers.h"

std::tm EmptyTransferSchedule::GetNextRunTime() {
    // tm_year counts from 1900 and tm_mon from 0, so this is 31 December 9999. Every other field
    // stays zero from the value initialisation.
    std::tm never{};
    never.tm_year = 9999 - 1900;
    never.tm_mon = 11;
    never.tm_mday = 31;
    return never;
}

int UnbuiltAdminServices::RunPasswordDialog(CQuarlowwApp&, PasswordDialogState&) {
    return engine::IDCANCEL;
}

int UnbuiltAdminServices::RunPreferences(CQuarlowwApp&, const std::string&, bool wizard, int) {
    // Without the preferences sheet the wizard can neither finish nor be cancelled: start-up goes
    // on without an enterprise.
    return wizard ? 0 : static_cast<int>(engine::IDCANCEL);
}

int UnbuiltAdminServices::RunNewArea(bool, std::string*, std::string*) {
    return engine::IDCANCEL;
}
int UnbuiltAdminServices::RunRenameArea(const std::string&, const std::string&, std::string*) {
    return engine::IDCANCEL;
}
int UnbuiltAdminServices::RunStagingDialog(CQuarlowwApp&, std::string*) {
    return engine::IDCANCEL;
}
int UnbuiltAdminServices::RunDownloadDialog(CQuarlowwApp&, DownloadDialogState&) {
    return engine::IDCANCEL;
}
