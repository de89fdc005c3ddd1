#pragma once
// What the application and its windows use of the administration and preferences dialogs. Every
// dialog is modal. The stand-ins (app/service_stand_ins.h) refuse truthfully (Cancel); tests use a
// recording one.
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/window_message.h"

class CQuarlowwApp;

inline constexpr uint32_t WM_VERSION_INFO_READY = platform::WM_USER + 10;
inline constexpr uint32_t WM_DOWNLOAD_PROGRESS = platform::WM_USER + 11;

// The framework's wizard-finish answer of a property sheet.
inline constexpr int ID_WIZFINISH = 12325;

// One download of the version file or of the installer.
struct VersionCheckRequest {
    std::string location;
    std::string local_file;
    platform::WindowHandle notify_window = 0;
    std::string file;                           // the File( value found
    std::string version;                        // the Version( value, then LatestVersion(
    bool parse = false;                         // parse the download as a version file
    bool replace = true;                        // false: never take an existing file's place
    const std::atomic<bool>* cancel = nullptr;  // the download dialog's cancel flag
};

// The log-on dialog's members, set before the run and read after an OK.
struct PasswordDialogState {
    std::string server;
    std::string enterprise;
    std::string userid;
    std::string password;
    std::string cabinet_mask;
    bool from_main_frame = false;  // then OK has stored the entries into the application and saved
};

struct DownloadDialogState {
    std::string version;
    std::string file;
};

class AdminServices {
  public:
    virtual ~AdminServices() = default;

    // CPasswordDialog: 1 (OK) with the entries in state.
    virtual int RunPasswordDialog(CQuarlowwApp& app, PasswordDialogState& state) = 0;
    // CQuarlowParameters: its pages edit the application's settings fields. Wizard mode answers
    // ID_WIZFINISH or IDCANCEL; normal mode IDOK or IDCANCEL.
    virtual int RunPreferences(CQuarlowwApp& app, const std::string& caption, bool wizard,
                               int start_page) = 0;
    // CManageAreasDialog: mode 0 cabinets, 1 users.
    virtual void RunManageAreas(CQuarlowwApp& app, int mode) = 0;
    virtual void RunEnterpriseDetails(CQuarlowwApp& app) = 0;
    // CNewAreaDialog: IDOK with the name and description. They go in as the dialog opens with them
    // (change mode: the cabinet's, whose name cannot be edited) and come out as typed.
    virtual int RunNewArea(bool change_mode, std::string* name, std::string* description) = 0;
    // CRenameAreaDialog: IDOK with the new name.
    virtual int RunRenameArea(const std::string& caption, const std::string& prompt,
                              std::string* new_name) = 0;
    // CStagingDialog: IDOK with the chosen entry.
    virtual int RunStagingDialog(CQuarlowwApp& app, std::string* choice) = 0;
    // CDownloadDialog: IDOK when the installer was downloaded and the user chose to install it.
    virtual int RunDownloadDialog(CQuarlowwApp& app, DownloadDialogState& state) = 0;
};
