// Start-up and end of the program: the command line, the folders, the profile, the language, the
// setup wizard, the single-instance rule and the main frame, in the order the program has always
// taken them.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "app/admin_services.h"
#include "app/application.h"
#include "app/locale_settings.h"
#include "app/registry_profile.h"
#include "app/scheduler_services.h"
#include "app/string_table.h"
#include "app/trace.h"
#include "app/window_ports.h"
#include "engine/helpers.h"

namespace {

constexpr uint32_t kMbIconStop = 0x10;

std::string ExecutableFolder() {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string exe(path, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    return slash == 0 ? "/" : exe.substr(0, slash);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FolderIsEmpty(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_empty(path, ec) && !ec;
}

}  // namespace

std::string CQuarlowwApp::LoadString(int id) const {
    std::string text = BuiltInString(id);
    return translation_loaded_ ? windows_.TranslateString(text) : text;
}

bool CQuarlowwApp::ReadLanguageModule(const std::string& name) {
    // The built-in English texts are the program's own module.
    if (strcasecmp(name.c_str(), "Internal") == 0 || strcasecmp(name.c_str(), "rvlnen.dll") == 0) return true;
    std::vector<std::string> candidates;
    if (name.find('/') != std::string::npos) {
        candidates.push_back(name);
    } else {
        for (const std::string& folder : {program_folder, data_folder}) {
            candidates.push_back(folder + "/translations/" + name);
            if (name.size() < 3 || name.compare(name.size() - 3, 3, ".qm") != 0)
                candidates.push_back(folder + "/translations/" + name + ".qm");
        }
    }
    int error = ENOENT;
    for (const std::string& path : candidates) {
        errno = 0;
        if (windows_.LoadTranslation(path)) {
            translation_loaded_ = true;
            return true;
        }
        if (errno != 0 && errno != ENOENT) error = errno;
    }
    engine::timed_message_box("Unable to load " + name + "," + std::strerror(error), kMbIconStop, 0);
    return false;
}

void CQuarlowwApp::LoadStringTable() {
    product_name = LoadString(IDS_PRODUCT_NAME);
    title_prefix = ScreenShots == 1 ? std::string() : LoadString(IDS_PRODUCT_INITIALS);
    sched_base_name = LoadString(IDS_SCHEDULER_NAME);
    sched_file = LoadString(IDS_SCHEDULE_FILE);
    sched_file_old = LoadString(IDS_SCHEDULE_FILE_OLD);
    sched_file_new = LoadString(IDS_SCHEDULE_FILE_NEW);
}

void CQuarlowwApp::MigrateOldSchedules() {
    std::string old_folder = folders_.common_data + "/sched";
    if (folders_.common_data.empty() || !IsFolder(old_folder)) old_folder = program_folder + "/sched";
    if (!IsFolder(old_folder) || FolderIsEmpty(old_folder)) return;
    std::string current = SchedDir + "/" + sched_file;
    struct stat st {};
    bool current_missing_or_empty = ::stat(current.c_str(), &st) != 0 || st.st_size == 0;
    if (FolderIsEmpty(SchedDir) || current_missing_or_empty) CopyFolderFiles(old_folder, SchedDir);
}

bool CQuarlowwApp::RunSetupWizard() {
    AppTrace("Setup wizard");
    int result = admin_.RunPreferences(*this, title_prefix + " Preferences", true, 0);
    if (result == ID_WIZFINISH) {
        std::string new_enterprise = enterprise, new_password = password, new_userid = userid;
        SelectUser(new_enterprise, new_userid);
        enterprise = new_enterprise;
        password = new_password;
        userid = new_userid;
        scheduler_.ApplicationChanged(*this);
        SaveSettings();
        return true;
    }
    return result != static_cast<int>(engine::IDCANCEL);
}

bool CQuarlowwApp::SettleFolders() {
    auto found = ResolveAppFolders();
    if (!found) return false;
    folders_ = *found;
    data_folder = folders_.data;
    CreatePrivateFolderPath(folders_.config);
    CreatePrivateFolderPath(data_folder);
    return true;
}

void CQuarlowwApp::OpenProfile(const std::string& path) {
    profile_path = path;
    profile_ = std::make_unique<platform::IniFile>(path);
}

bool CQuarlowwApp::InitInstance(const std::vector<std::string>& args) {
    AppTrace("Pellary Started");
    engine::set_message_box_presenter(
        [this](const std::string& text, uint32_t type, uint32_t seconds) {
            // The splash stays on top of everything: a box under it could be neither read nor
            // answered, so the first box of the start-up ends it.
            windows_.HideSplash();
            return windows_.MessageBox(text, type, seconds);
        },
        platform::CurrentThreadId());

    // 2-3: the command line and the U3 environment.
    command_line.ParseCommandLine(args);
    if (!command_line.option_text.empty()) alternate_instance = true;
    u3 = std::getenv("U3_DEVICE_PATH") != nullptr;

    // 4-5: the program's and the user's folders.
    AppTrace("Get exe file path");
    if (program_folder.empty()) program_folder = ExecutableFolder();
    if (!SettleFolders()) {
        engine::timed_message_box("Unable to obtain appdata folder name, terminating", engine::MB_OK, 0);
        return false;
    }

    // 6-7: the profile.
    profile_path = folders_.config + "/" + kExecutableName + ".ini";
    if (!command_line.option_text.empty()) {
        profile_path = command_line.option_text;
        AppTrace("ini file name overridden");
    }
    maker_initials = LoadString(IDS_MAKER_INITIALS);
    if (!IsFile(profile_path)) CreateProfile();
    OpenProfile(profile_path);

    // 8-11: the installation's keys and the current user, read as one snapshot of the file. The
    // profile is not held past the reading: a box or the wizard may wait on the user for long.
    AppTrace("Load std profile settings");
    LockProfile();
    LoadGlobalSettings();
    if (!CurrentUser.empty()) LoadUserSettings(CurrentUser);
    if (enterprise == mapoldent && !mapnewent.empty()) enterprise = mapnewent;
    {
        // Read before the sessions' lock is taken: a writer of Pid holds the profile's lock first.
        std::string pid = profile_->GetString("Global", "Pid", "");
        std::lock_guard<std::mutex> guard(sessions_mutex);
        open_sessions = std::move(pid);
    }
    ScreenShots = profile_->GetInt("Global", "ScreenShots", 0);
    const std::string language = profile_->GetString("Global", "LangDLL", "rvlnen.dll");
    UnlockProfile();

    // 12: the hidden drives.
    hidden_drives = ReadHiddenDrivesMask(folders_.config + "/registry.ini");

    // 13-14: the language and the string table.
    AppTrace("Load resource dll");
    if (!ReadLanguageModule(language)) return false;
    LoadStringTable();

    // 15: a new version keeps a copy of what the old one left.
    if (stored_version != version_text) {
        std::string old_version = stored_version.substr(0, stored_version.find(' '));
        BackupProfile(profile_path, old_version);
        BackupProfile(SchedDir + "/" + sched_file, old_version);
    }
    // 16: schedules of an older installation.
    if (SchedDirType == 0) MigrateOldSchedules();

    // 17-19: the splash window and, without an enterprise, the setup wizard.
    AppTrace("Display Splash");
    windows_.EnableSplash();
    if (enterprise.empty() && !RunSetupWizard()) return false;
    // 19b: schedules kept by the scheduler service: it is to be running (the user may start it).
    if (UseSchedulerService) CheckSchedulerService();

    // 20-21: the user's locale.
    ApplyDateOrder(*this, static_cast<char>('0' + DateOrderOfFormat(UserShortDateFormat())));
    number_format = UserNumberFormat();
    comctl_major = 6;
    comctl_minor = 0;

    // 23: a stub document opens without a window and without the single-instance lock.
    AppTrace("Parse command line");
    if (command_line.shell_command == CKyvCommandLineInfo::FileOpen) {
        const std::string& name = command_line.file_name;
        size_t dot = name.rfind('.');
        if (dot != std::string::npos && name.compare(dot, std::string::npos, ".qvd") == 0) {
            OpenStubFromCommandLine(name);
            return false;
        }
    }

    // 24: one running program per server.
    AppTrace("Checking no other instances running");
    CreatePrivateFolderPath(folders_.runtime);
    if (!instance_lock_.Take(folders_.runtime,
                             InstanceLockName(maker_initials, alternate_instance, server, port))) {
        AppTrace("Already running");
        engine::timed_message_box(product_name + " is already running on this machine", engine::MB_OK, 0);
        return false;
    }

    // 25-26: the main frame.
    if (!windows_.CreateMainFrame(*this)) return false;
    UpdateStatusText();
    windows_.ShowMainFrame();
    AppTrace("Init complete");
    return true;
}

void CQuarlowwApp::OnPaneReady() {
    if (++pane_ready_count != 4) return;
    windows_.ReloadCabinetTree();
    windows_.HideSplash();
    if (!ManualSched) scheduler_.StartScheduler(*this);
}

void CQuarlowwApp::StopRequestThread(engine::TransferRequest& request) {
    if (!request.thread_handle || !request.thread_handle->Running()) return;
    // A session that idles waits for work, not for a cancel: it is told to quit, as every stop
    // of a request's thread does.
    StopTransferThread(&request);
}

void CQuarlowwApp::StopWorkerThreads() {
    // The service's scheduling goes on when this program ends.
    if (!UseSchedulerService) scheduler_.StopScheduler(*this, true);
    StopRequestThread(requests[0]);
    StopRequestThread(requests[1]);
}

int CQuarlowwApp::ExitInstance() {
    // The stub path and a failed start end without the frame's close: their sessions end here.
    StopRequestThread(requests[0]);
    StopRequestThread(requests[1]);
    instance_lock_.Release();
    DeleteCabinets();
    engine::set_message_box_presenter(nullptr, 0);
    return 0;
}
