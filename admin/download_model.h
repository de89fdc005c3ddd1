#pragma once
// The new-version download dialog apart from its widgets: the texts it shows, the countdown that
// closes it, the installer's local name, and the states a check or a download moves it through.
// The widgets show a DownloadView and act on the steps the model answers; the fetch itself is
// VersionCheckThread's (app/version_check.h).
#include <cstdint>
#include <optional>
#include <string>

inline constexpr const char* kDownloadFailedText = "Download Failed!";
inline constexpr const char* kNoVersionLocationText = "No version location is set.";
inline constexpr int kDownloadCountdownSeconds = 60;

// "%d of %d bytes", or "%d of unknown" when the size is not known (0), in 64 bits.
std::string DownloadProgressText(uint64_t done, uint64_t total);
// done x 100 / total within 0-100; 0 when the size is not known.
int DownloadPercent(uint64_t done, uint64_t total);

// The installer's local name: the last segment of the address's path, percent-decoded, without
// query or fragment. None when that is empty, begins with ".", or holds a "/" or a control
// character once decoded: such a name would write somewhere else than the folder, nowhere
// sensible, or over a hidden file the user's programs read (".bashrc", ".profile").
std::optional<std::string> InstallerFileName(const std::string& url);
// The folder, one "/" and the name.
std::string InstallerPath(const std::string& folder, const std::string& name);
// InstallerPath of the name, or of the first of "stem (1).ext", "stem (2).ext", ... that names
// nothing in the folder (not even a dangling link): a download never takes an existing file's
// place.
std::string FreeInstallerPath(const std::string& folder, const std::string& name);

// The question after a whole download.
std::string DownloadSuccessQuestion(const std::string& path, const std::string& product);

// What the dialog shows.
struct DownloadView {
    std::string caption;
    std::string version_text;
    std::string instruction;
    std::string progress_text;
    std::string countdown_text;
    std::string cancel_label = "Cancel";
    int percent = 0;
    bool download_enabled = true;
};

class DownloadDialogModel {
  public:
    DownloadDialogModel(std::string title_prefix, std::string own_version)
        : prefix_(std::move(title_prefix)), own_version_(std::move(own_version)) {}

    const DownloadView& view() const { return view_; }
    bool downloading() const { return downloading_; }
    bool counting_down() const { return counting_; }
    const std::string& installer_url() const { return installer_url_; }
    const std::string& installer_path() const { return installer_path_; }

    // Opened from the menu: the check is under way, Download waits for it.
    void BeginVersionCheck();
    // Opened from the menu without a version location: nothing can be checked or fetched.
    void NoVersionLocation();
    // The version and installer known (from the check, or given by the opener); newer: the
    // version is newer than the program's own.
    void ShowVersionState(const std::string& version, const std::string& file, bool newer);

    // One second of the countdown; true when the dialog is to close as with Cancel.
    bool OnTimer();

    // Download pressed, once the folder is there. The local path to fetch into (a free name in the
    // folder), or none when the installer's address gives no usable name (the download then fails
    // as any other).
    std::optional<std::string> BeginDownload(const std::string& folder);
    // Progress of the download (ignored unless downloading).
    void OnProgress(uint64_t done, uint64_t total);

    enum class CheckStep {
        kFailed,        // show "Download Failed!"
        kShowVersion,   // the check answered: ShowVersionState with its values
        kAskToInstall,  // the installer is whole: ask the question
        kNothing,       // a download stopped after its last byte
    };
    // The worker's WM_VERSION_INFO_READY; cancelled: the user pressed Stop during this download.
    CheckStep OnVersionCheckDone(int code, bool cancelled);
    // Back to idle after a failed or stopped fetch.
    void Failed();

    // Cancel or Stop: true when the dialog is to close; false while downloading (the caller then
    // sets the cancel flag and waits for the worker's end).
    bool OnCancel();

    // Stops the countdown for good.
    void StopCountdown();

  private:
    std::string prefix_;
    std::string own_version_;
    DownloadView view_;
    std::string installer_url_;
    std::string installer_path_;
    bool downloading_ = false;
    bool counting_ = true;
    int countdown_ = kDownloadCountdownSeconds;
};
