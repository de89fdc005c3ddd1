// The settings profile: the Global keys read at start-up, the user section loaded and
// the whole set saved in the program's order, the scrambled secrets, the two histories, and the
// profile files seeded, backed up and copied at start-up.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <unordered_map>

#include "app/application.h"
#include "app/cabinet_mask.h"
#include "app/dialog_helpers.h"
#include "app/hex_text.h"
#include "app/pane_ports.h"
#include "app/registry_profile.h"
#include "app/scheduler_services.h"
#include "app/scrambled_text.h"
#include "app/trace.h"
#include "engine/crypto/rc4.h"
#include "engine/helpers.h"
#include "platform/text.h"

namespace {

constexpr const char* kGlobal = "Global";
constexpr const char* kNotFound = "Not found";
constexpr size_t kHistoryMax = 50;    // entries kept and saved
constexpr int kHistoryLastRead = 50;  // a load reads entries 00 to 50
constexpr size_t kPhraseMax = 128;    // the program's own phrases are at most this long
constexpr int kRecoveryBlanks = 5;    // user id + 1 to 5 blanks, the keys of old corruptions
constexpr int kForwardingMax = 8;     // Invalid markers followed in one load
constexpr uint32_t kWarningSeconds = 30;
constexpr const char* kSecretMask = "********";

constexpr const char* kCountWarning =
    "Warning: Passphrase count does not match number of passphrases stored.\n"
    "Please check passphrases in the Preferences dialog.";
constexpr const char* kCrcWarning =
    "Warning: Passphrase CRC does not match stored value.\n"
    "Please check passphrases in the Preferences dialog.";

// ---- the lock hooks ----

// How deep the calling thread is in each application's profile batch, so that an Unlock without a
// Lock (start-up unlocks in places where the program never locked) does nothing.
thread_local std::unordered_map<const CQuarlowwApp*, int> profile_lock_depth;

// ---- scrambled values ----

std::string Scramble(const std::string& clear, const std::string& key) {
    return ScrambleText(clear, key);
}
std::optional<std::string> Unscramble(const std::string& stored, const std::string& key, bool hex) {
    return UnscrambleText(stored, key, hex);
}

// The keys whose values are secrets, or their scrambled form: never traced.
bool IsSecretKey(const std::string& key) {
    if (strcasecmp(key.c_str(), "token") == 0 || strcasecmp(key.c_str(), "Rtoken") == 0 ||
        strcasecmp(key.c_str(), "Proxypassword") == 0)
        return true;
    return key.size() > 6 && strncasecmp(key.c_str(), "Etoken", 6) == 0 &&
           key.find_first_not_of("0123456789", 6) == std::string::npos;
}

// ---- numbered keys ----

// The number that ends a key's name (its trailing ASCII digits), if any and within an int. A key
// that the profile matches with "Etoken%03d" of n ends with the digits of n, whatever the case of
// its letters; so the numbers found this way are every n that can have a pass-phrase key.
std::optional<int> TrailingNumber(const std::string& key) {
    size_t begin = key.size();
    while (begin > 0 && key[begin - 1] >= '0' && key[begin - 1] <= '9') --begin;
    if (begin == key.size()) return std::nullopt;
    long long value = 0;
    for (size_t i = begin; i < key.size(); ++i) {
        value = value * 10 + (key[i] - '0');
        if (value > INT_MAX) return std::nullopt;
    }
    return static_cast<int>(value);
}

std::set<int> KeyNumbers(platform::IniFile& profile, const std::string& section) {
    std::set<int> numbers;
    for (const std::string& key : profile.KeyNames(section))
        if (auto n = TrailingNumber(key)) numbers.insert(*n);
    return numbers;
}

std::string Numbered(const char* format, int n) {
    return platform::strprintf(format, n);
}

// ---- time values ----

std::vector<uint8_t> StampBytes(int64_t stamp) {
    std::vector<uint8_t> bytes(8);
    for (int i = 0; i < 8; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint64_t>(stamp) >> (8 * i));
    return bytes;
}

// 8 bytes: the 64-bit time; 4 bytes (old profiles): a 32-bit time widened; else none (0).
int64_t StampFromBytes(const std::vector<uint8_t>& bytes) {
    if (bytes.size() == 8) {
        uint64_t value = 0;
        for (int i = 7; i >= 0; --i) value = value << 8 | bytes[static_cast<size_t>(i)];
        return static_cast<int64_t>(value);
    }
    if (bytes.size() == 4) {
        const uint32_t value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                               static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
        return static_cast<int32_t>(value);
    }
    return 0;
}

// A statistic held as a double, saved truncated to an integer.
int TruncatedRate(double rate) {
    if (!(rate > INT_MIN)) return rate < 0 ? INT_MIN : 0;  // NaN is 0
    if (rate >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(std::trunc(rate));
}

// ---- the Invalid forwarding of one load ----

// The sections a load has entered, across the SelectUser calls that its markers make.
struct LoadChain {
    std::vector<std::string> sections;
    int markers = 0;
    bool Visited(const std::string& section) const {
        for (const std::string& s : sections)
            if (strcasecmp(s.c_str(), section.c_str()) == 0) return true;
        return false;
    }
};
thread_local LoadChain* active_chain = nullptr;

// ---- files ----

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool CopyContents(int from, int to) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!WriteAll(to, buffer, static_cast<size_t>(n))) return false;
    }
}

// Moves the finished temporary file to `to`. Without `replace` an existing file is kept: the copy
// is then not needed, which counts as done.
bool PutInPlace(const std::string& temp, const std::string& to, bool replace) {
    if (replace) return ::rename(temp.c_str(), to.c_str()) == 0;
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace rename: a hard link refuses an existing name too.
    if (::link(temp.c_str(), to.c_str()) != 0 && errno != EEXIST) return false;
    ::unlink(temp.c_str());
    return true;
}

// Copies the regular file `from` to `to` (mode 0600) so that `to` is never seen half written: a
// temporary file beside it is written, synced and then renamed into place.
bool CopyFileSafely(const std::string& from, const std::string& to, bool replace) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    std::string temp = to + ".XXXXXX";
    const int out = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = CopyContents(in, out) && ::fsync(out) == 0;
    ::close(in);
    if (::close(out) != 0) ok = false;
    ok = ok && PutInPlace(temp, to, replace);
    ::unlink(temp.c_str());  // gone already when it was put in place
    if (!ok) return false;
    const std::string folder = std::filesystem::path(to).parent_path().string();
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

void PlainBox(const std::string& text) {
    engine::timed_message_box(text, engine::MB_OK, 0);
}

}  // namespace

// ---- sections ----

std::string CQuarlowwApp::GetUserSection(const std::string& enterprise_name, const std::string& user) const {
    return enterprise_name + "/" + HexEncode(user);
}

namespace {

// SelectUser's choice: the hexadecimal section when it names a user, else an old plain-text section
// of that user, else the hexadecimal one.
std::string ChooseUserSection(CQuarlowwApp& app, const std::string& enterprise, const std::string& user) {
    const std::string section = app.GetUserSection(enterprise, user);
    app.LockProfile();
    std::string chosen = section;
    if (app.profile().GetString(section, "userid", "").empty()) {
        const std::string plain = enterprise + "/" + user;
        const std::string plain_user = app.profile().GetString(plain, "userid", "");
        if (!plain_user.empty() && plain_user == user) chosen = plain;
    }
    app.UnlockProfile();
    return chosen;
}

}  // namespace

void CQuarlowwApp::SelectUser(const std::string& enterprise_name, const std::string& user) {
    if (!has_profile()) return;
    LoadUserSettings(ChooseUserSection(*this, enterprise_name, user));
}

// ---- the lock hooks ----

bool CQuarlowwApp::LockProfile() {
    if (!has_profile()) return false;
    ++profile_lock_depth[this];
    std::string error;
    const bool ok = profile_->Lock(&error);
    if (!ok) AppTrace("Profile cannot be saved: %s", error.c_str());
    return ok;
}

void CQuarlowwApp::UnlockProfile() {
    auto depth = profile_lock_depth.find(this);
    if (depth == profile_lock_depth.end() || !has_profile()) return;
    if (--depth->second == 0) profile_lock_depth.erase(depth);
    std::string error;
    if (profile_->Unlock(&error)) return;
    AppTrace("Profile not saved: %s", error.c_str());
    WarnSettingsNotSaved(error);
}

void CQuarlowwApp::WarnSettingsNotSaved(const std::string& reason) {
    // Settings that silently fail to stick would surprise the user at the next start: say so once.
    if (profile_save_warned_.exchange(true)) return;
    std::string text = "Warning: The settings could not be saved to " + profile_path + ".";
    if (!reason.empty()) text += "\n" + reason;
    engine::timed_message_box(text, engine::MB_ICONEXCLAMATION, 0);
}

// ---- writes ----

void CQuarlowwApp::WriteIntSetting(const std::string& section, const std::string& key, int value) {
    AppTrace("WPI %s:%s:%d", section.c_str(), key.c_str(), value);
    if (!has_profile()) return;
    std::string error;
    if (!profile_->WriteInt(section, key, value, &error)) {
        AppTrace("Profile key %s:%s not written: %s", section.c_str(), key.c_str(), error.c_str());
        WarnSettingsNotSaved(error);
    }
}

void CQuarlowwApp::WriteStringSetting(const std::string& section, const std::string& key,
                                      const std::string& value) {
    AppTrace("WPR %s:%s:%s", section.c_str(), key.c_str(), IsSecretKey(key) ? kSecretMask : value.c_str());
    if (!has_profile()) return;
    std::string error;
    if (!profile_->WriteString(section, key, value, &error)) {
        // The old value stays in the file: the user must not think this one kept.
        AppTrace("Profile key %s:%s not written: %s", section.c_str(), key.c_str(), error.c_str());
        WarnSettingsNotSaved(error);
    }
}

// ---- loading ----

namespace {

// The folder setters create what they settle on, under the data folder; without one (an object
// whose folders were never settled) the values are only taken.
void SettleScheduleFolder(CQuarlowwApp& app, int kind, const std::string& folder) {
    if (app.data_folder.empty()) {
        app.SchedDirType = kind;
        std::lock_guard<std::mutex> guard(app.log_settings_mutex);
        app.SchedDir = folder;
        return;
    }
    app.SetScheduleFolder(kind, folder);
}

void SettleTempFolder(CQuarlowwApp& app, int kind, const std::string& folder) {
    if (app.data_folder.empty()) {
        app.TempDirType = kind;
        app.TempDir = folder;
        return;
    }
    app.SetTempFolder(kind, folder);
}

// Reads a history of `Prefix%02d` keys: from 00 upward, each new value appended, until the first
// "Not found" (a missing key's default) or after entry 50.
void LoadHistory(platform::IniFile& profile, const std::string& section, const char* format,
                 std::vector<std::string>* history) {
    history->clear();
    for (int n = 0; n <= kHistoryLastRead; ++n) {
        std::string value = profile.GetString(section, Numbered(format, n), kNotFound);
        if (value == kNotFound) break;
        if (std::find(history->begin(), history->end(), value) == history->end())
            history->push_back(std::move(value));
    }
}

}  // namespace

void CQuarlowwApp::LoadGlobalSettings() {
    if (!has_profile()) return;
    platform::IniFile& ini = *profile_;
    LockProfile();
    mapoldent = ini.GetString(kGlobal, "mapoldent", "");
    mapnewent = ini.GetString(kGlobal, "mapnewent", "");
    server = ini.GetString(kGlobal, "server", "Unknown");
    port = static_cast<uint16_t>(ini.GetInt(kGlobal, "port", 8021));
    altserver = ini.GetString(kGlobal, "altserver", "");
    if (!altserver.empty()) alternate_instance = true;
    Proxytype = ini.GetInt(kGlobal, "Proxytype", 0);
    Proxyport = ini.GetInt(kGlobal, "Proxyport", 1080);
    Proxyipaddr = ini.GetString(kGlobal, "Proxyipaddr", "");
    Proxyuserid = ini.GetString(kGlobal, "Proxyuserid", "");
    Proxypassword = Unscramble(ini.GetString(kGlobal, "Proxypassword", ""), Proxyuserid, true).value_or("");
    Testing = ini.GetInt(kGlobal, "Testing", 0);
    MaxScheduleThreads = ini.GetInt(kGlobal, "MaxScheduleThreads", 2);
    idletime = ini.GetInt(kGlobal, "idletime", 1'800'000);
    // No public download site exists: without a configured location there is no version check.
    version_location = ini.GetString(kGlobal, "VersionLocation", "");
    CurrentUser = ini.GetString(kGlobal, "CurrentUser", "");
    UseSchedulerService = ini.GetInt(kGlobal, "UseSchedulerService", 0) != 0;
    // The schedule and log folder is settled here too, so that the log and start-up have it even when
    // no user is loaded; a user load settles it again from the same keys.
    const std::string sched_dir = ini.GetString(kGlobal, "SchedDir", data_folder);
    SettleScheduleFolder(*this, ini.GetInt(kGlobal, "SchedDirType", -1), sched_dir);
    UnlockProfile();
}

void CQuarlowwApp::LoadUserSettings(const std::string& section) {
    if (!has_profile()) return;
    LoadChain own_chain;
    const bool outermost = active_chain == nullptr;
    if (outermost) active_chain = &own_chain;
    struct ChainEnd {
        bool outermost;
        ~ChainEnd() {
            if (outermost) active_chain = nullptr;
        }
    } chain_end{outermost};
    LoadChain& chain = *active_chain;
    chain.sections.push_back(section);

    AppTrace("Load user settings");
    platform::IniFile& ini = *profile_;
    // Boxes wait until the profile is unlocked: a box open for 30 seconds must not hold up the
    // threads that write the profile.
    std::vector<std::string> warnings;
    LockProfile();

    // 1. Who, and whether this section only forwards to another.
    enterprise = ini.GetString(section, "enterprise", "");
    userid = ini.GetString(section, "userid", "");
    Invalid = ini.GetInt(section, "Invalid", Invalid);
    if (Invalid == 1 || Invalid == 2) {
        InvalidNewValue = ini.GetString(section, "InvalidNewValue", InvalidNewValue);
        const std::string new_enterprise = Invalid == 1 ? InvalidNewValue : enterprise;
        const std::string new_userid = Invalid == 2 ? InvalidNewValue : userid;
        // A chain of markers ends after 8 or where it would enter a section it has loaded already; the
        // marker not followed, this section is loaded.
        if (chain.markers < kForwardingMax &&
            !chain.Visited(ChooseUserSection(*this, new_enterprise, new_userid))) {
            ++chain.markers;
            enterprise = new_enterprise;
            userid = new_userid;
            UnlockProfile();
            SelectUser(enterprise, userid);
            return;
        }
        AppTrace("Rename marker of %s not followed", section.c_str());
    }

    // 2. The user's settings.
    password = ini.GetString(section, "token", "");  // still scrambled
    testing = ini.GetInt(section, "testing", 0);
    Testing = testing;
    type = ini.GetString(section, "type", "FILE");
    type = "FILE";
    hex = ini.GetInt(section, "hex", 0) != 0;
    selection = ini.GetString(section, "selection", "*");
    selectionhist = ini.GetString(section, "selectionhist", selection);
    FileSelectionMask = ini.GetString(section, "FileSelectionMask", "*.*");
    FileSelectionMaskHist = ini.GetString(section, "FileSelectionMaskHist", FileSelectionMask);
    CabinetSelectionMask = ini.GetString(section, "CabinetSelectionMask", "*");
    // The mask goes into the cabinet listing command: one edited into the file by hand that the
    // selection bar would refuse is not sent.
    if (!CheckCabinetMask(CabinetSelectionMask).empty()) CabinetSelectionMask = "*";
    CabinetSelectionMaskHist = ini.GetString(section, "CabinetSelectionMaskHist", CabinetSelectionMask);
    defretperiod = ini.GetString(section, "defretperiod", "7");
    defretperiodunit = ini.GetString(section, "defretperiodunit", "Years");
    const int temp_dir_type = ini.GetInt(section, "TempDirType", 0);
    SettleTempFolder(*this, temp_dir_type, ini.GetString(section, "TempDir", ""));
    defaultdoubleclick = ini.GetInt(section, "defaultdoubleclick", 0);
    warningdays = ini.GetInt(section, "warningdays", 30);
    Cabinet = ini.GetString(section, "Cabinet", "");
    // The remote client's keys are read back; an empty user id or password stays "?".
    Rserver = ini.GetString(section, "Rserver", "");
    Rport = ini.GetInt(section, "Rport", 0);
    Ruserid = ini.GetString(section, "Ruserid", "");
    if (Ruserid.empty()) Ruserid = "?";
    Rtoken = ini.GetString(section, "Rtoken", "");  // still scrambled
    if (Rtoken.empty()) Rtoken = "?";
    Encrypt = ini.GetInt(section, "Encrypt", 1) != 0;

    // 3. The pass phrases, in number order. Only a number that ends a key of the section can have an
    // entry, so a huge `count` costs no more than the keys there are.
    passphrases.RemoveAll();
    const int count = ini.GetInt(section, "count", 0);
    bool count_warned = false, crc_warned = false;
    const auto entry_missing = [&] {
        if (!count_warned) warnings.push_back(kCountWarning);
        count_warned = true;
    };
    int next = 0;  // the entry number that comes next
    for (int n : KeyNumbers(ini, section)) {
        if (n >= count) break;
        if (n > next) entry_missing();
        next = n + 1;
        const std::string key = Numbered("Etoken%03d", n);
        const std::string stored = ini.GetString(section, key, "");
        std::optional<std::string> phrase;
        if (!stored.empty()) phrase = Unscramble(stored, userid, hex);
        if (!phrase || phrase->empty()) {  // missing, too long to be one, or nothing in clear
            entry_missing();
            continue;
        }
        std::vector<uint8_t> time_bytes;
        ini.GetBinary(section, Numbered("ETime%03d", n), &time_bytes);
        const int64_t stamp = StampFromBytes(time_bytes);
        const uint32_t checksum = static_cast<uint32_t>(ini.GetInt(section, Numbered("ECrc%03d", n), 0));
        if (PassPhraseChecksum(*phrase) != checksum) {
            if (!crc_warned) warnings.push_back(kCrcWarning);
            crc_warned = true;
            // Old versions scrambled with blanks after the user id: the phrase whose checksum matches
            // is the one meant.
            std::string recovery_key = userid;
            for (int blanks = 1; blanks <= kRecoveryBlanks; ++blanks) {
                recovery_key += ' ';
                auto recovered = Unscramble(stored, recovery_key, hex);
                if (recovered && PassPhraseChecksum(*recovered) == checksum) {
                    warnings.push_back("Warning: Passphrase has been corrupted. Passphrase " + key +
                                       " has been recovered.");
                    phrase = std::move(recovered);
                    break;
                }
            }
        }
        if (phrase->size() > kPhraseMax)
            warnings.push_back("Warning: Passphrase too long, greater that 128 characters: " + key);
        passphrases.AddItem(*phrase, stamp, checksum);
    }
    if (next < count) entry_missing();
    if (count != 0) passphrases.SetCurrent(ini.GetInt(section, "EtokenDefault", 0));

    // 4. The installation's schedule, log and mail settings.
    ManualSched = ini.GetInt(kGlobal, "ManualSched", 0) != 0;
    const std::string sched_dir = ini.GetString(kGlobal, "SchedDir", data_folder);
    SchedFreq = ini.GetInt(kGlobal, "SchedFreq", 15);
    WarnOnExit = ini.GetInt(kGlobal, "WarnOnExit", 1) != 0;
    {
        std::lock_guard<std::mutex> guard(log_settings_mutex);
        LogRetention = ini.GetInt(kGlobal, "LogRetention", 30);
    }
    SettleScheduleFolder(*this, ini.GetInt(kGlobal, "SchedDirType", -1), sched_dir);
    SenderEmailAddress = ini.GetString(kGlobal, "SenderEmailAddress", "");
    SMTPServer = ini.GetString(kGlobal, "SMTPServer", "");

    // 5. Switches and statistics.
    Compress = ini.GetInt(section, "Compress", 1) != 0;
    ToolTips = ini.GetInt(section, "ToolTips", 1) != 0;
    RunAsScheduleMsg = ini.GetInt(section, "RunAsScheduleMsg", 1) != 0;
    avg_get_rate = ini.GetInt(section, "XferSpeedGet", 0);
    avg_put_rate = ini.GetInt(section, "XferSpeedPut", 0);
    StagingDriveId = ini.GetString(section, "StagingDriveId", "");
    KeepAlive = ini.GetInt(kGlobal, "KeepAlive", 60);
    {
        std::lock_guard<std::mutex> guard(log_settings_mutex);
        ModifyMessages = ini.GetInt(section, "ModifyMessages", 1) != 0;
    }
    Notifications = ini.GetInt(section, "Notifications", 1) != 0;
    stored_version = ini.GetString(kGlobal, "Version", "");
    Invalid = ini.GetInt(section, "Invalid", 0);
    InvalidNewValue.clear();
    Versioning = ini.GetInt(kGlobal, "Versioning", 0) != 0;
    AllowedFiles = ini.GetString(kGlobal, "AllowedFiles", "");
    ShutdownCmd = ini.GetString(kGlobal, "ShutdownCmd", "");

    // 6. Histories.
    LoadHistory(ini, section, "History%02d", &folder_history);
    LoadHistory(ini, section, "ServerHistory%02d", &server_history);
    UnlockProfile();

    // 7. The secrets in clear.
    if (!password.empty()) password = Unscramble(password, userid, hex).value_or("");
    if (Rtoken != "?") Rtoken = Unscramble(Rtoken, Ruserid, hex).value_or("");

    scheduler_.ApplicationChanged(*this);
    for (const std::string& text : warnings)
        engine::timed_message_box(text, engine::MB_ICONEXCLAMATION, kWarningSeconds);
}

// ---- saving ----

void CQuarlowwApp::SaveSettings() {
    if (do_not_save || !has_profile()) return;
    const std::string section = GetUserSection(enterprise, userid);
    AppTrace("A:RegSection is %s", section.c_str());
    // A batch that cannot take the file's lock saves nothing: its writes are refused one by one.
    if (!LockProfile()) WarnSettingsNotSaved("The file cannot be locked or read.");

    // 1. The installation.
    if (!server_unconfirmed) {
        WriteStringSetting(kGlobal, "server", server);
        WriteIntSetting(kGlobal, "port", port);  // beside the server, so that a change of both survives
    }
    WriteStringSetting(kGlobal, "altserver", altserver);
    WriteStringSetting(kGlobal, "CurrentUser", section);
    CurrentUser = section;
    WriteStringSetting(kGlobal, "SchedDir", SchedDir);
    WriteIntSetting(kGlobal, "SchedDirType", SchedDirType);
    WriteIntSetting(kGlobal, "Proxytype", Proxytype);
    WriteIntSetting(kGlobal, "Proxyport", Proxyport);
    WriteStringSetting(kGlobal, "Proxyipaddr", Proxyipaddr);
    WriteStringSetting(kGlobal, "Proxyuserid", Proxyuserid);
    WriteStringSetting(kGlobal, "Proxypassword", Scramble(Proxypassword, Proxyuserid));
    WriteStringSetting(kGlobal, "ShutdownCmd", ShutdownCmd);

    // 2. The passwords scrambled.
    AppTrace("B:RegSection is %s", section.c_str());
    const std::string token = remember_password ? Scramble(password, userid) : std::string();
    AppTrace("C:RegSection is %s", section.c_str());
    const std::string remote_token = Scramble(Rtoken, Ruserid);

    // 3. The pass phrases; entries numbered from the count on are stale and go.
    // One copy of the list, so that a phrase an engine thread adds meanwhile cannot split the count
    // from the entries.
    const CPassPhraseList::Snapshot phrases = passphrases.GetSnapshot();
    const int count = static_cast<int>(phrases.items.size());
    for (int n = 0; n < count; ++n) {
        const CPassPhraseItem* item = &phrases.items[static_cast<size_t>(n)];
        AppTrace("D:RegSection is %s", section.c_str());
        WriteStringSetting(section, Numbered("Etoken%03d", n), Scramble(item->GetPassPhrase(), userid));
        const std::vector<uint8_t> stamp = StampBytes(item->GetStamp());
        profile_->WriteBinary(section, Numbered("ETime%03d", n), stamp);
        WriteIntSetting(section, Numbered("ECrc%03d", n), static_cast<int>(item->GetChecksum()));
    }
    WriteIntSetting(section, "count", count);
    WriteIntSetting(section, "EtokenDefault", phrases.current);
    for (int n : KeyNumbers(*profile_, section)) {
        if (n < count) continue;
        for (const char* format : {"Etoken%03d", "ETime%03d", "ECrc%03d"})
            profile_->DeleteKey(section, Numbered(format, n));
    }

    // 4. The user.
    WriteStringSetting(section, "enterprise", enterprise);
    WriteStringSetting(section, "type", type);
    WriteStringSetting(section, "userid", userid);
    WriteStringSetting(section, "token", token);
    WriteIntSetting(section, "hex", 1);
    hex = true;
    WriteStringSetting(section, "selection", selection);
    WriteStringSetting(section, "selectionhist", selectionhist);
    WriteStringSetting(section, "FileSelectionMask", FileSelectionMask);
    WriteStringSetting(section, "FileSelectionMaskHist", FileSelectionMaskHist);
    WriteStringSetting(section, "CabinetSelectionMask", CabinetSelectionMask);
    WriteStringSetting(section, "CabinetSelectionMaskHist", CabinetSelectionMaskHist);
    WriteStringSetting(section, "defretperiod", defretperiod);
    WriteStringSetting(section, "defretperiodunit", defretperiodunit);
    WriteStringSetting(section, "TempDir", TempDir);
    WriteIntSetting(section, "TempDirType", TempDirType);
    WriteIntSetting(section, "defaultdoubleclick", defaultdoubleclick);
    WriteIntSetting(section, "warningdays", warningdays);
    WriteStringSetting(section, "Cabinet", Cabinet);
    WriteStringSetting(section, "Rserver", Rserver);
    WriteIntSetting(section, "Rport", Rport);
    WriteStringSetting(section, "Ruserid", Ruserid);
    WriteStringSetting(section, "Rtoken", remote_token);
    WriteIntSetting(section, "Encrypt", Encrypt);

    // 5. The installation's schedule, log and mail settings.
    WriteIntSetting(kGlobal, "ManualSched", ManualSched);
    WriteIntSetting(kGlobal, "SchedFreq", SchedFreq);
    WriteIntSetting(kGlobal, "WarnOnExit", WarnOnExit);
    WriteIntSetting(kGlobal, "LogRetention", LogRetention);
    WriteStringSetting(kGlobal, "SenderEmailAddress", SenderEmailAddress);
    WriteStringSetting(kGlobal, "SMTPServer", SMTPServer);

    // 6. Switches, statistics, the version and the rename marker.
    WriteIntSetting(section, "Compress", Compress);
    WriteIntSetting(section, "ToolTips", ToolTips);
    WriteIntSetting(section, "RunAsScheduleMsg", RunAsScheduleMsg);
    WriteIntSetting(section, "XferSpeedGet", TruncatedRate(avg_get_rate));
    WriteIntSetting(section, "XferSpeedPut", TruncatedRate(avg_put_rate));
    WriteIntSetting(section, "Notifications", Notifications);
    WriteStringSetting(kGlobal, "Version", version_text);
    stored_version = version_text;
    WriteStringSetting(section, "StagingDriveId", StagingDriveId);
    WriteIntSetting(section, "Invalid", Invalid);
    WriteStringSetting(section, "InvalidNewValue", InvalidNewValue);

    // 7. Histories: at most 50 entries, then "Not found" under the next number. An entry the file
    // cannot hold is left out, so that the numbers stay in a row and no old entry shows through.
    for (const auto& [format, history] :
         {std::pair{"History%02d", &folder_history}, std::pair{"ServerHistory%02d", &server_history}}) {
        int saved = 0;
        for (const std::string& entry : *history) {
            if (static_cast<size_t>(saved) == kHistoryMax) break;
            if (HasControlCharacter(entry)) continue;
            WriteStringSetting(section, Numbered(format, saved++), entry);
        }
        WriteStringSetting(section, Numbered(format, saved), kNotFound);
    }
    UnlockProfile();
}

// ---- histories ----

namespace {

void InsertFirst(std::vector<std::string>& history, const std::string& entry) {
    history.insert(history.begin(), entry);
    if (history.size() > kHistoryMax) history.resize(kHistoryMax);
}

void RemoveFirstEqual(std::vector<std::string>& history, const std::string& entry) {
    auto equal = std::find(history.begin(), history.end(), entry);
    if (equal != history.end()) history.erase(equal);
}

}  // namespace

void CQuarlowwApp::SaveFolderHistory(const std::string& folder) {
    // A name with a line end or the like is not kept in a history: the profile cannot hold it.
    if (HasControlCharacter(folder)) return;
    RemoveFirstEqual(folder_history, folder);
    InsertFirst(folder_history, folder);
    SaveSettings();
    if (PanePorts* p = panes()) p->SetFolderHistory(0);
}

void CQuarlowwApp::SaveServerHistory(const std::string& cabinet, const std::string& folder) {
    std::string entry = cabinet + "/" + folder;
    if (HasControlCharacter(entry)) return;
    RemoveFirstEqual(server_history, entry);
    entry = "[" + CabinetSelectionMask + "]" + entry;
    RemoveFirstEqual(server_history, entry);
    InsertFirst(server_history, entry);
    SaveSettings();
    if (PanePorts* p = panes()) p->SetSelectionHistory(0);
}

void CQuarlowwApp::SetCurrentFolder(const std::string& folder) {
    current_folder = folder;
    SaveFolderHistory(folder);
}

// ---- profile files ----

void CQuarlowwApp::CreateProfile() {
    AppTrace("Create profile file");
    const std::string name = std::string(kExecutableName) + ".ini";
    std::string seed = program_folder + "/" + name;
    if (!folders_.common_data.empty() && IsRegularFile(folders_.common_data + "/" + name))
        seed = folders_.common_data + "/" + name;
    if (!IsRegularFile(seed)) {
        AppTrace("Error cannot create ini file");
        PlainBox(seed + " does not exist. Cannot create ini file");
        return;
    }
    if (Exists(profile_path)) return;
    AppTrace("Copying profile");
    const std::string folder = std::filesystem::path(profile_path).parent_path().string();
    if (!folder.empty()) CreatePrivateFolderPath(folder);
    if (!CopyFileSafely(seed, profile_path, false))
        PlainBox("Error copying profile " + seed + " to " + profile_path);
}

void CQuarlowwApp::BackupProfile(const std::string& path, const std::string& suffix) {
    AppTrace("Backup profile file");
    const std::string backup = path + "." + (suffix.empty() ? std::string("bak") : suffix);
    if (!IsRegularFile(path) || Exists(backup)) return;
    if (!CopyFileSafely(path, backup, false)) PlainBox("Error copying " + path + " to " + backup);
}

void CQuarlowwApp::CopyFolderFiles(const std::string& from, const std::string& to) {
    AppTrace("Copy file to new location");
    CreatePrivateFolderPath(to);
    bool ok = true;
    std::error_code ec;
    std::filesystem::directory_iterator entries(from, ec);
    if (ec) ok = false;
    for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
        const auto& entry = *entries;
        std::error_code type_ec;
        if (!entry.is_regular_file(type_ec) || entry.is_symlink(type_ec)) continue;
        if (!CopyFileSafely(entry.path().string(), to + "/" + entry.path().filename().string(), true))
            ok = false;
    }
    if (ec) ok = false;
    if (!ok) {
        AppTrace("Error copying files");
        PlainBox("Error copying files from " + from + " to " + to + ".");
    }
}

void CQuarlowwApp::ClearPreferences() {
    if (!DeleteProgramPreferences(folders_.config + "/registry.ini", product_name)) {
        engine::timed_message_box("WARNING: Preferences NOT Cleared", engine::MB_ICONEXCLAMATION, 0);
        return;
    }
    engine::timed_message_box("Preferences Cleared", engine::MB_OK, 0);
    AddMessage("Preferences Cleared", 0);
}
