// Who the program works as: the identity a request carries, the title and the logon line, the
// server sessions left open, account expiry, the enterprise rename, saved passwords, the staging
// drive.
#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <sstream>

#include "app/admin_services.h"
#include "app/application.h"
#include "app/dialog_helpers.h"
#include "app/hex_text.h"
#include "app/scheduler_services.h"
#include "app/scrambled_text.h"
#include "app/volumes.h"
#include "app/window_ports.h"
#include "engine/answers.h"
#include "engine/crypto/rc4.h"
#include "engine/helpers.h"
#include "platform/text.h"
#include "platform/window_message.h"

namespace {

constexpr const char* kGlobal = "Global";
constexpr int kExpiryWarningDays = 60;  // fixed: the warningdays setting plays no part here
constexpr std::time_t kSecondsPerDay = 24 * 60 * 60;
constexpr const char* kHistoryFile = "external_transfer_history";
constexpr const char* kStolTemp = "~stol.tmp";

// ---- the open-sessions text ----

std::string WithoutLeadingBlanks(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

std::string WithPair(const std::string& text, const std::string& id1, const std::string& id2) {
    return WithoutLeadingBlanks(text + " " + id1 + " " + id2);
}

// The text without the first pair of blank-separated words that is exactly (id1, id2); none when
// the text holds no such pair. Only whole pairs count: "1 2" is no part of "11 22", and "2 3" of
// "1 2 3 4" is the end of one pair and the start of the next.
std::optional<std::string> WithoutPair(const std::string& text, const std::string& id1,
                                       const std::string& id2) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    for (size_t i = 0; i + 1 < words.size(); i += 2) {
        if (words[i] != id1 || words[i + 1] != id2) continue;
        words.erase(words.begin() + static_cast<std::ptrdiff_t>(i),
                    words.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        std::string rest;
        for (const std::string& word : words) rest += (rest.empty() ? "" : " ") + word;
        return rest;
    }
    return std::nullopt;
}

// ---- account expiry ----

// The midnight that ends a "YYYYMMDD" date, in local time; none for a text that is not eight digits
// or a date out of range (year before 1900, month not 1-12, day not 1-31).
std::optional<std::time_t> EndOfDay(const char (&date)[9]) {
    const size_t length = strnlen(date, sizeof date);
    if (length != 8 || std::any_of(date, date + 8, [](char c) { return c < '0' || c > '9'; }))
        return std::nullopt;
    const auto number = [&](int from, int count) {
        int value = 0;
        for (int i = from; i < from + count; ++i) value = value * 10 + (date[i] - '0');
        return value;
    };
    const int year = number(0, 4), month = number(4, 2), day = number(6, 2);
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    std::tm end{};
    end.tm_year = year - 1900;
    end.tm_mon = month - 1;
    end.tm_mday = day;
    end.tm_isdst = -1;  // whatever daylight saving time that day has
    const std::time_t when = std::mktime(&end);
    if (when == static_cast<std::time_t>(-1)) return std::nullopt;
    return when;
}

// The warning for one end date, or none.
std::optional<std::string> ExpiryWarning(const char* kind, const std::string& name, const char (&date)[9],
                                         std::time_t now) {
    const std::optional<std::time_t> end = EndOfDay(date);
    if (!end) return std::nullopt;
    if (*end > now) {
        const std::time_t days = (*end - now) / kSecondsPerDay;
        if (days >= kExpiryWarningDays) return std::nullopt;
        return platform::strprintf("WARNING: %s \"%s\" expires in %d days", kind, name.c_str(),
                                   static_cast<int>(days));
    }
    return platform::strprintf("WARNING: %s \"%s\" has expired", kind, name.c_str());
}

// ---- saved passwords ----

// ---- the staging drive ----

// What the system leaves in a drive's root by itself: these do not make a drive used.
bool IsSystemFolder(const std::string& name) {
    static const char* const kNames[] = {
        ".", "..", "System Volume Information", "RECYCLER", "RECYCLED", "$RECYCLE.BIN", "lost+found",
    };
    for (const char* system_name : kNames)
        if (name == system_name) return true;
    return name.rfind(".Trash-", 0) == 0;  // the desktop's wastebasket, one per user id
}

bool IsFolderEntry(DIR* dir, const dirent* entry) {
    if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_DIR;
    struct stat st {};
    return ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

engine::TransferRequest* CQuarlowwApp::FillLogonFields(engine::TransferRequest* request) {
    engine::TransferRequest* r = request ? request : &requests[0];
    r->userid = userid;
    r->enterprise = enterprise;
    r->password = password;
    r->server_host = server;
    r->server_port = port;
    r->client_text = std::string(kExecutableName) + " " + version_text;
    r->keepalive_secs = KeepAlive;
    // Only a starting engine thread hands over the sessions to end.
    r->stale_sessions = nullptr;
    return r;
}

std::string CQuarlowwApp::GetLogonText() {
    std::string greeting;
    {
        std::lock_guard<std::mutex> guard(sessions_mutex);
        greeting = greeting_line;
    }
    if (alternate_instance)
        return "Logon successful for server/enterprise/user:" + server + ":" + std::to_string(port) + "/" +
               enterprise + "/" + userid + "," + greeting;
    return "Logon successful for enterprise/user:" + enterprise + "/" + userid + "," + greeting;
}

void CQuarlowwApp::AddServerSession(const std::string& id1, const std::string& id2) {
    // The profile's lock is held across the change so that Pid is read and written in one step: a
    // stub-opening process changes it too, and each keeps the other's pairs.
    const bool write = !do_not_save && has_profile();
    if (write) LockProfile();
    {
        std::lock_guard<std::mutex> guard(sessions_mutex);
        open_sessions = WithPair(open_sessions, id1, id2);
    }
    if (write) {
        WriteStringSetting(kGlobal, "Pid", WithPair(profile().GetString(kGlobal, "Pid", ""), id1, id2));
        UnlockProfile();
    }
}

void CQuarlowwApp::RemoveServerSession(const std::string& id1, const std::string& id2) {
    const bool write = !do_not_save && has_profile();
    if (write) LockProfile();
    {
        std::lock_guard<std::mutex> guard(sessions_mutex);
        if (auto rest = WithoutPair(open_sessions, id1, id2)) open_sessions = *rest;
    }
    if (write) {
        // A session that ended in order needs no ending by the next run, here or in another process.
        if (auto rest = WithoutPair(profile().GetString(kGlobal, "Pid", ""), id1, id2))
            WriteStringSetting(kGlobal, "Pid", *rest);
        UnlockProfile();
    }
}

void CQuarlowwApp::SetGreetingLine(const std::string& line) {
    std::lock_guard<std::mutex> guard(sessions_mutex);
    greeting_line = line;
}

void CQuarlowwApp::UpdateStatusText() {
    if (!windows_.HasMainFrame()) return;
    std::string title;
    if (logged_on_identity.empty())
        title = product_name + "   Not logged on ";
    else
        title = product_name + "   Enterprise: " + enterprise + "  User: " + logged_on_identity;
    if (alternate_instance) title += " " + server + ":" + std::to_string(port);
    windows_.SetMainTitle(title);
}

// ---- account expiry ----

void CQuarlowwApp::CheckAccountExpiry(engine::TransferRequest* request, bool scheduled) {
    CheckAccountExpiry(request, scheduled, std::time(nullptr));
}

void CQuarlowwApp::CheckAccountExpiry(engine::TransferRequest* request, bool scheduled, std::time_t now) {
    if (!request) return;
    const std::optional<std::string> warnings[] = {
        ExpiryWarning("Enterprise", request->enterprise, request->enterprise_valid_to, now),
        ExpiryWarning("User", request->userid, request->user_valid_to, now),
    };
    for (const std::optional<std::string>& text : warnings) {
        if (!text) continue;
        if (scheduled) {
            if (request->message_callback) request->message_callback(*text, request->callback_data);
            // The scheduler thread reaches the message log only through the main window, which
            // takes the copy over.
            auto* copy = new std::string(*text);
            if (!platform::PostMessage(request->notify_hwnd, WM_ADD_LOG_MESSAGE, 0,
                                       reinterpret_cast<intptr_t>(copy)))
                delete copy;
            continue;
        }
        engine::timed_message_box(*text, engine::MB_ICONEXCLAMATION | engine::MB_SETFOREGROUND, 0);
        AddMessage(*text, 0);
        // Keyed by enterprise and user: the same user id in another enterprise is another account,
        // with end dates of its own.
        expiry_warned_identity = GetUserSection(request->enterprise, logged_on_identity);
    }
}

void CQuarlowwApp::CheckAccountExpiryOnce(engine::TransferRequest* request) {
    if (!request || expiry_warned_identity == GetUserSection(request->enterprise, logged_on_identity)) return;
    CheckAccountExpiry(request, false);
}

void CQuarlowwApp::CheckAccountExpiryScheduled(engine::TransferRequest* request) {
    CheckAccountExpiry(request, true);
}

// ---- the enterprise rename ----

void CQuarlowwApp::RenameEnterprise(const std::string& new_name) {
    // A logon that names no new enterprise gives nothing to rename to; a section without an
    // enterprise would be no one's.
    if (new_name.empty()) return;
    // The schedules failing to follow leaves their items on the old name; the settings follow all
    // the same, so the user can log on.
    ChangeScheduleItems("enterprise", enterprise, new_name, true);
    // Saved to the old section, which thereby forwards a later load to the new one.
    SetPendingRename(1, new_name);
    enterprise = new_name;
    SetPendingRename(0, "");
    scheduler_.ApplicationChanged(*this);
}

void CQuarlowwApp::SetPendingRename(int marker, const std::string& new_value) {
    Invalid = marker;
    InvalidNewValue = new_value;
    SaveSettings();
}

bool CQuarlowwApp::ChangeScheduleItems(const std::string& field, const std::string& old_value,
                                       const std::string& new_value, bool apply) {
    // The loaded store: an unread one holds none of the items to rename.
    CTransferSchedule& schedule = GetSchedules();
    schedule.Lock();
    const bool changed = schedule.RenameEnterprise(field, old_value, new_value, enterprise, apply);
    // A confirmed rename that stayed in memory would be undone by the next start.
    if (changed && apply) schedule.WriteSchedule();
    schedule.Unlock();
    return changed;
}

// ---- saved passwords ----

std::string CQuarlowwApp::GetSavedPassword(const std::string& enterprise_name, const std::string& user) {
    if (!has_profile()) return {};
    const std::string section = GetUserSection(enterprise_name, user);
    LockProfile();
    const std::string token = profile().GetString(section, "token", "");
    const bool hex_token = profile().GetInt(section, "hex", 0) != 0;
    UnlockProfile();
    if (token.empty()) return {};
    return UnscrambleText(token, user, hex_token).value_or("");
}

// ---- the staging drive ----

std::string CQuarlowwApp::GetStagingDrive(bool ask) {
    if (ask && StagingDriveId.empty()) {
        std::string choice;
        if (admin().RunStagingDialog(*this, &choice) == static_cast<int>(engine::IDOK))
            StagingDriveId = choice;
    }
    return VolumeEntryPath(StagingDriveId);
}

bool CQuarlowwApp::CheckStagingDrive(const std::string& drive, bool ask_if_fixed) {
    const auto refuse = [&](const std::string& why) {
        engine::timed_message_box("The selected staging drive \"" + drive + "\" is not suitable.  " + why,
                                  engine::MB_ICONEXCLAMATION, 0);
        return false;
    };
    constexpr const char* kMissing = "It does not exist. Please insert the drive and try again.";

    const std::vector<MountedVolume> volumes = ListMountedVolumes(volume_sources);
    const MountedVolume* volume = drive.empty() || drive[0] != '/' ? nullptr : FindVolumeOf(volumes, drive);
    struct stat st {};
    if (!volume || volume->type == VolumeType::Unknown || ::stat(drive.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode))
        return refuse(kMissing);

    if (ask_if_fixed && (volume->type == VolumeType::Fixed || volume->type == VolumeType::Network)) {
        const uint32_t answer =
            engine::timed_message_box("Only removable drives can be used as staging drives. Is drive \"" +
                                          drive + "\" a removable drive?.",
                                      engine::MB_YESNO, 0);
        if (answer != engine::IDYES) return refuse("Only removable drives can be used as staging drives.");
    }

    DIR* dir = ::opendir(drive.c_str());
    if (!dir) {
        const int error = errno;
        if (error == ENOENT) return refuse(kMissing);
        // A root that cannot be read may hold anything: taking it as empty would let staged files
        // mix with the user's.
        ReportFolderError(drive, error);
        return false;
    }
    bool used_before = false, empty = true;
    std::string offending;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) break;
        const std::string name = entry->d_name;
        const bool folder = IsFolderEntry(dir, entry);
        if (folder && IsSystemFolder(name)) continue;
        if (!folder && name == kHistoryFile) {
            used_before = true;
            break;
        }
        if (!folder && name == kStolTemp) continue;
        if (AllowedFiles.find(name) == std::string::npos) {
            empty = false;
            offending = name;
        }
    }
    const int read_error = used_before ? 0 : errno;
    ::closedir(dir);
    if (read_error != 0) {
        ReportFolderError(drive, read_error);
        return false;
    }
    if (used_before || empty) return true;
    return refuse("It is not empty (" + offending + "), nor has it been used for this function before.");
}

std::vector<std::string> CQuarlowwApp::FillStagingDriveList() {
    return StagingDriveEntries(ListMountedVolumes(volume_sources));
}

// ---- after a logon ----

void CQuarlowwApp::AfterLogon(engine::TransferRequest& request) {
    // A redirect that was followed has logged on at another server: that one is the user's from now
    // on, and the title and logon line name it. A redirect that failed never gets here, so the
    // user's server stays as it was.
    if (!request.server_host.empty() && request.server_port != 0 &&
        (request.server_host != server || request.server_port != port)) {
        server = request.server_host;
        port = request.server_port;
        server_unconfirmed = false;
        SaveSettings();
    }
    // A server typed at a first start has answered: it is the profile's from now on.
    if (server_unconfirmed) {
        server_unconfirmed = false;
        SaveSettings();
    }
    logged_on_identity = request.userid;
    AddMessage(GetLogonText(), 0);
    UpdateStatusText();
    CheckAccountExpiryOnce(&request);
}
