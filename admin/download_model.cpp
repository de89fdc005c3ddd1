/*
 * Formats download progress, derives a local installer name from its address, picks a path that
 * replaces no existing file, and moves the dialog's view between checking, idle, downloading and
 * asking to install. The widgets call BeginVersionCheck or NoVersionLocation, then
 * ShowVersionState, BeginDownload, OnProgress, OnVersionCheckDone, Failed and OnCancel. Each call
 * only rewrites fields of view_ and the model's own state, and downloading_ decides how a finished
 * check and a Cancel are read. The countdown runs from construction until a download, a Cancel or
 * its own end stops it.
 */
#include "admin/download_model.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace {

// Past this many numbered copies the last is used, and the fetch refuses to replace it.
constexpr int kFreeNameTries = 9999;

// Gives -1 for anything that is not a hex digit, so PercentDecoded keeps that escape as typed.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One pass that does not rescan its output: "%41" becomes "A", "%zz" or a "%4" at the end stays
// literal, and "%252F" becomes "%2F", not "/".
std::string PercentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace

std::string DownloadProgressText(uint64_t done, uint64_t total) {
    // A total of 0 means the size is unknown.
    if (total == 0) return std::to_string(done) + " of unknown";
    return std::to_string(done) + " of " + std::to_string(total) + " bytes";
}

// For example, 50 of 200 gives 25, and any done at or past the total gives 100.
int DownloadPercent(uint64_t done, uint64_t total) {
    if (total == 0) return 0;
    if (done >= total) return 100;
    // Past what done x 100 holds, a hundredth of the total is as fine a step as the bar shows.
    if (done <= UINT64_MAX / 100) return static_cast<int>(done * 100 / total);
    // The divisor is a hundredth of the total rounded up, and done is below total here, so the
    // result stays below 100. For example, a total of 300000000000000050 makes the divisor
    // 3000000000000001.
    return static_cast<int>(done / (total / 100 + (total % 100 != 0)));
}

std::optional<std::string> InstallerFileName(const std::string& url) {
    // Query and fragment go first, so "…/setup.exe?v=2" ends in "setup.exe".
    std::string address = url.substr(0, url.find_first_of("?#"));
    // The path begins after the scheme's "//" and the host.
    size_t path = 0;
    if (const size_t scheme = address.find("://"); scheme != std::string::npos) {
        path = address.find('/', scheme + 3);
        if (path == std::string::npos) return std::nullopt;
    }
    const size_t slash = address.rfind('/');
    if (slash != std::string::npos && slash >= path) address = address.substr(slash + 1);
    const std::string name = PercentDecoded(address);
    if (name.empty() || name.front() == '.') return std::nullopt;
    // This runs on the decoded text, so an encoded "%2F" or control byte is refused too.
    for (unsigned char c : name)
        if (c == '/' || c < 0x20 || c == 0x7F) return std::nullopt;
    return name;
}

std::string InstallerPath(const std::string& folder, const std::string& name) {
    // The check avoids a doubled slash. An empty folder gives "/name".
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string FreeInstallerPath(const std::string& folder, const std::string& name) {
    auto taken = [](const std::string& path) {
        struct stat st {};
        // lstat makes a dangling link count as taken, and any failure other than ENOENT, such as a
        // denied permission, also counts as taken.
        return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
    };
    std::string path = InstallerPath(folder, name);
    if (!taken(path)) return path;
    // The number goes before the extension, so the copy still opens as its kind.
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    // "setup.tar.gz" splits into "setup.tar" and ".gz", giving "setup.tar (1).gz". A name whose
    // only dot is its first character gets no extension.
    const std::string extension = stem.size() == name.size() ? std::string() : name.substr(dot);
    for (int n = 1;; ++n) {
        path = InstallerPath(folder, stem + " (" + std::to_string(n) + ")" + extension);
        // Number 9999 is returned even when it is taken.
        if (!taken(path) || n == kFreeNameTries) return path;
    }
}

std::string DownloadSuccessQuestion(const std::string& path, const std::string& product) {
    return "Download Successful. The new version was saved as \"" + path + "\".\nNote: The " + product +
           " application will terminate if you click YES.";
}

void DownloadDialogModel::BeginVersionCheck() {
    view_.caption = prefix_ + " Retrieving version information...";
    view_.download_enabled = false;
}

void DownloadDialogModel::NoVersionLocation() {
    view_.caption = prefix_ + " Download Latest Version";
    view_.version_text = kDownloadFailedText;
    view_.instruction = kNoVersionLocationText;
    view_.download_enabled = false;
}

// The else branch leaves download_enabled as it was, so after BeginVersionCheck the Download
// button stays off. The URL is kept in both branches.
void DownloadDialogModel::ShowVersionState(const std::string& version, const std::string& file, bool newer) {
    if (newer) {
        view_.version_text = "A new version (" + version + ") is available.";
        view_.instruction = "Click Download to download and install it";
        view_.download_enabled = true;
        view_.caption = prefix_ + " Download Latest Version";
    } else {
        view_.version_text = "Your version (" + own_version_ + ") is up to date.";
        view_.instruction = "Server version is " + version;
        view_.caption = prefix_ + " Program is up to date";
    }
    installer_url_ = file;
}

void DownloadDialogModel::StopCountdown() {
    counting_ = false;
    view_.countdown_text.clear();
}

// Starting from 60, ticks show 59 down to 0, and the 61st tick returns true.
bool DownloadDialogModel::OnTimer() {
    if (!counting_) return false;
    --countdown_;
    if (countdown_ < 0) {
        StopCountdown();
        return true;
    }
    view_.countdown_text = "Dialog will close in " + std::to_string(countdown_) + " seconds.";
    return false;
}

std::optional<std::string> DownloadDialogModel::BeginDownload(const std::string& folder) {
    // The countdown stops even when no usable name follows.
    StopCountdown();
    const std::optional<std::string> name = InstallerFileName(installer_url_);
    if (!name) return std::nullopt;
    installer_path_ = FreeInstallerPath(folder, *name);
    downloading_ = true;
    view_.cancel_label = "Stop";
    view_.progress_text.clear();
    view_.percent = 0;
    return installer_path_;
}

void DownloadDialogModel::OnProgress(uint64_t done, uint64_t total) {
    if (!downloading_) return;
    view_.progress_text = DownloadProgressText(done, total);
    view_.percent = DownloadPercent(done, total);
}

void DownloadDialogModel::Failed() {
    view_.cancel_label = "Cancel";
    downloading_ = false;
    view_.progress_text.clear();
    view_.percent = 0;
    view_.caption = prefix_ + " Download Latest Version";
}

DownloadDialogModel::CheckStep DownloadDialogModel::OnVersionCheckDone(int code, bool cancelled) {
    // A non-zero code fails both a check and a download.
    if (code != 0) {
        Failed();
        return CheckStep::kFailed;
    }
    if (!downloading_) return CheckStep::kShowVersion;
    view_.cancel_label = "Cancel";
    downloading_ = false;
    // The file is whole, but the user pressed Stop after the last byte.
    return cancelled ? CheckStep::kNothing : CheckStep::kAskToInstall;
}

bool DownloadDialogModel::OnCancel() {
    StopCountdown();
    return !downloading_;
}
