/*
 * Holds the rules behind the preference pages, with no widgets involved. Each page's group works
 * the same way: a Copy function reads the application's fields into a plain struct, a Check
 * function returns a PageCheck, and an Apply function writes the struct back to the application. A
 * PageCheck either accepts, or refuses with a text and a box style; an empty refusal text means a
 * helper has already told the user. Integer edits go through ReadIntegerField and names through
 * CheckPlainText. Most Apply functions parse their integers again and keep the application's
 * current value when parsing fails. Proxy and log settings are written under the application's
 * mutexes.
 */
#include "admin/preference_rules.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <utility>

#include "admin/logon_dialog_model.h"
#include "app/application.h"
#include "app/dialog_helpers.h"
#include "app/scheduler_services.h"
#include "app/volumes.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "platform/text.h"

namespace {

// These six characters are the blanks that ReadIntegerField trims from both ends and
// TrimTrailingWhiteSpace trims from the end.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

constexpr uint32_t kExclamation = engine::MB_ICONEXCLAMATION;

// The request whose session the remote client's requests run on.
constexpr int kRemoteClientRequest = 2;

}  // namespace

// Builds a refusal; Accept is simply the default-constructed PageCheck with ok true.
PageCheck PageCheck::Refuse(std::string text, uint32_t style) {
    PageCheck check;
    check.ok = false;
    check.text = std::move(text);
    check.style = style;
    return check;
}

// Accepted checks show nothing, and so do refusals with empty text, whose helper has already shown
// its own box.
void ShowRefusal(const PageCheck& check) {
    if (!check.ok && !check.text.empty()) engine::timed_message_box(check.text, check.style, 0);
}

// Trims blanks from both ends, then allows one leading sign followed only by digits. For example,
// " -12 " becomes "-12" and reads as -12, while "+", "" and "1 2" are refused. *value is written
// only on success.
PageCheck ReadIntegerField(const std::string& text, int* value) {
    const PageCheck refused = PageCheck::Refuse("Please enter an integer.", kExclamation);
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    size_t end = text.size();
    while (end > i && IsBlank(text[end - 1])) --end;
    const std::string number = text.substr(i, end - i);
    size_t digits = 0;
    if (!number.empty() && (number[0] == '-' || number[0] == '+')) digits = 1;
    // An empty string or a lone sign has no digits, and both are refused here.
    if (digits == number.size()) return refused;
    for (size_t k = digits; k < number.size(); ++k)
        if (number[k] < '0' || number[k] > '9') return refused;
    // errno is cleared first so that an ERANGE left by an earlier call cannot refuse a valid
    // number.
    errno = 0;
    const long long parsed = std::strtoll(number.c_str(), nullptr, 10);
    // Values outside int are refused. For example, "99999999999" parses as a long long but is
    // above INT_MAX.
    if (errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return refused;
    *value = static_cast<int>(parsed);
    return PageCheck::Accept();
}

// Both bounds are inclusive. With 15 and 3600, "10" parses but is refused as "between 15 and
// 3600", while "abc" keeps the plain integer refusal. *value is left untouched on any refusal.
PageCheck ReadIntegerField(const std::string& text, int min, int max, int* value) {
    int read = 0;
    PageCheck check = ReadIntegerField(text, &read);
    if (!check.ok) return check;
    if (read < min || read > max)
        return PageCheck::Refuse(platform::strprintf("Please enter an integer between %d and %d.", min, max),
                                 kExclamation);
    *value = read;
    return check;
}

std::string TrimTrailingWhiteSpace(std::string text) {
    while (!text.empty() && IsBlank(text.back())) text.pop_back();
    return text;
}

// HasControlCharacter decides what is refused; `what` only names the field in the message.
PageCheck CheckPlainText(const std::string& text, const std::string& what) {
    if (!HasControlCharacter(text)) return PageCheck::Accept();
    return PageCheck::Refuse("The " + what + " must not hold a line end or another control character.",
                             kExclamation);
}

namespace {

// The first refusal of the named texts, in order.
PageCheck CheckPlainTexts(std::initializer_list<std::pair<const std::string*, const char*>> texts) {
    // Each pair is the text to check and the name used in its message; checking stops at the first
    // refusal.
    for (const auto& [text, what] : texts)
        if (PageCheck check = CheckPlainText(*text, what); !check.ok) return check;
    return PageCheck::Accept();
}

}  // namespace

// ---- Logon page ----

LogonParms CopyLogonParms(const CQuarlowwApp& app) {
    // The server text is filled only when the page asks for one; otherwise it stays empty and is
    // neither checked nor applied.
    LogonParms parms{app.enterprise, app.userid, app.password, app.do_not_save};
    parms.asks_for_server = AsksForServer(app);
    if (parms.asks_for_server) parms.server = TypedServerText(app);
    return parms;
}

// The steps run in order: server, enterprise, userid, then control characters. The userid is
// trimmed in place before its empty test, so a userid of only blanks is refused, and Apply stores
// the trimmed value.
PageCheck CheckLogonParms(LogonParms& parms) {
    if (parms.asks_for_server) {
        if (parms.server.empty()) return PageCheck::Refuse("Please enter an server", kExclamation);
        // The address is parsed here only to refuse it; ApplyLogonParms parses it again to get the
        // host and port.
        if (!ParseServerAddress(parms.server))
            return PageCheck::Refuse("Invalid server address: " + parms.server, kExclamation);
    }
    if (parms.enterprise.empty())
        return PageCheck::Refuse("Please specify an enterprise name on the Server page.", kExclamation);
    parms.userid = TrimTrailingWhiteSpace(parms.userid);
    if (parms.userid.empty())
        return PageCheck::Refuse("Please specify an userid on the Server page.", kExclamation);
    return CheckPlainTexts({{&parms.enterprise, "enterprise name"}, {&parms.userid, "userid"}});
}

void ApplyLogonParms(CQuarlowwApp& app, const LogonParms& parms, const LogonParms& copied) {
    // Another user's settings are that user's own section: it is selected, and what was typed is
    // put back over what it loads. With no enterprise yet, start-up selects it after the wizard.
    if (!app.enterprise.empty() && strcasecmp(app.GetUserSection(parms.enterprise, parms.userid).c_str(),
                                              app.GetUserSection(app.enterprise, app.userid).c_str()) != 0)
        app.SelectUser(parms.enterprise, parms.userid);
    app.userid = parms.userid;
    // When the password is unchanged, the application keeps whatever SelectUser loaded for that
    // user.
    if (parms.password != copied.password) app.password = parms.password;
    app.enterprise = parms.enterprise;
    if (parms.asks_for_server) {
        // If the text does not parse, the server and port stay as they were; Check refuses such
        // text beforehand.
        if (const std::optional<TypedServer> address = ParseServerAddress(parms.server)) {
            app.server = address->host;
            app.port = address->port;
            app.server_unconfirmed = true;
        }
    }
    // Request 0's session is stopped so that the next request logs on with the new identity.
    app.StopTransferThread(&app.requests[0]);
    app.UpdateStatusText();
    app.do_not_save = parms.do_not_save;
}

// ---- Folders page ----

FolderParms CopyFolderParms(CQuarlowwApp& app) {
    FolderParms parms;
    // A TempDirType of -1 shows as kind 2. A U3 run below forces kind 2 whatever was stored.
    parms.kind = app.TempDirType == -1 ? 2 : app.TempDirType;
    parms.folder = app.TempDir;
    // An empty stored drive shows as "none"; ApplyFolderParms turns "none" back into an empty
    // string.
    parms.staging = app.StagingDriveId.empty() ? kNoStagingDrive : app.StagingDriveId;
    parms.staging_enabled = app.local_cabinet;
    if (app.u3) parms.kind = 2;
    return parms;
}

PageCheck CheckFolderParms(CQuarlowwApp& app, const FolderParms& parms) {
    if (parms.kind == 2 && parms.folder.empty())
        return PageCheck::Refuse("Please specify a directory name on the Directories tab", kExclamation);
    if (PageCheck check = CheckPlainText(parms.folder, "temporary folder name"); !check.ok) return check;
    // With staging disabled, or no drive chosen, only the folder rules apply.
    if (!parms.staging_enabled || parms.staging.empty() || parms.staging == kNoStagingDrive)
        return PageCheck::Accept();
    // CheckStagingDrive reports its own failure, so the refusal carries no text.
    if (!app.CheckStagingDrive(VolumeEntryPath(parms.staging), true)) return PageCheck::Refuse("", 0);
    return PageCheck::Accept();
}

void ApplyFolderParms(CQuarlowwApp& app, const FolderParms& parms) {
    app.SetTempFolder(parms.kind, parms.folder);
    // While staging is disabled, StagingDriveId is left as it was rather than cleared.
    if (!parms.staging_enabled) return;
    app.StagingDriveId =
        parms.staging.empty() || parms.staging == kNoStagingDrive ? std::string() : parms.staging;
}

// ---- Miscellaneous page ----

MiscParms CopyMiscParms(const CQuarlowwApp& app) {
    MiscParms parms;
    parms.action = app.defaultdoubleclick;
    // Any other stored type shows as kNeither, and ApplyMiscParms writes kNeither as "FILE".
    parms.class_choice = app.type == "FILE"  ? ClassChoice::kFile
                         : app.type == "DSN" ? ClassChoice::kDsn
                                             : ClassChoice::kNeither;
    parms.shutdown_command = app.ShutdownCmd;
    return parms;
}

PageCheck CheckMiscParms(const MiscParms& parms) {
    return CheckPlainText(parms.shutdown_command, "shutdown command");
}

void ApplyMiscParms(CQuarlowwApp& app, const MiscParms& parms) {
    app.defaultdoubleclick = parms.action;
    app.type = parms.class_choice == ClassChoice::kDsn ? "DSN" : "FILE";
    app.ShutdownCmd = parms.shutdown_command;
}

// ---- Retention page ----

RetentionParms CopyRetentionParms(const CQuarlowwApp& app) {
    return RetentionParms{app.defretperiod, app.defretperiodunit, std::to_string(app.warningdays)};
}

PageCheck CheckRetentionParms(const RetentionParms& parms) {
    int days = 0;
    // The warning days may be any int, including negative values; only the period is limited to
    // digits. The period's length is not checked here.
    if (PageCheck check = ReadIntegerField(parms.warning_days, &days); !check.ok) return check;
    if (parms.period.empty())
        return PageCheck::Refuse("Please specify a retention period on Transfer Tab.", kExclamation);
    for (char c : parms.period)
        if (c < '0' || c > '9')
            return PageCheck::Refuse("Invalid retention period on Transfer Tab.", kExclamation);
    return PageCheck::Accept();
}

void ApplyRetentionParms(CQuarlowwApp& app, const RetentionParms& parms) {
    // If the days do not parse, the application's current value is kept, since ReadIntegerField
    // writes only on success.
    int days = app.warningdays;
    ReadIntegerField(parms.warning_days, &days);
    app.defretperiod = parms.period;
    app.defretperiodunit = parms.unit;
    app.warningdays = days;
}

// ---- Encryption page ----

EncryptionParms CopyEncryptionParms(const CQuarlowwApp& app) {
    EncryptionParms parms;
    parms.phrase = app.GetCurrentPassPhrase();
    parms.chosen_index = app.GetCurrentPassPhraseIndex();
    return parms;
}

PageCheck CheckEncryptionParms(const EncryptionParms& parms) {
    // The lengths count bytes of the std::string, not characters.
    if (parms.phrase.size() < 8)
        return PageCheck::Refuse("Encryption key too short. Must be 8 or more characters", engine::MB_OK);
    if (parms.phrase.size() > 128)
        return PageCheck::Refuse("Encryption key too long. Must be 128 or less characters", engine::MB_OK);
    // The confirmation is compared only after a list choice or a hidden edit, and never while
    // clear text is on.
    if (parms.changed && !parms.clear_text && parms.confirmation != parms.phrase)
        return PageCheck::Refuse("Confirmation passphrase does not match", engine::MB_OK);
    return PageCheck::Accept();
}

void ApplyEncryptionParms(CQuarlowwApp& app, const EncryptionParms& parms) {
    // True makes the phrase current, as opposed to the export path below.
    app.AddPassPhrase(parms.phrase, true);
}

bool EncryptionUntouched(const EncryptionParms& parms, const EncryptionParms& copied) {
    return !parms.changed && parms.phrase == copied.phrase;
}

bool AddPhraseForExport(CQuarlowwApp& app, const EncryptionParms& parms) {
    const PageCheck check = CheckEncryptionParms(parms);
    if (!check.ok) {
        ShowRefusal(check);
        return false;
    }
    // False adds the phrase without making it current; the sheet's later apply decides the current
    // phrase.
    app.AddPassPhrase(parms.phrase, false);
    return true;
}

// ---- Scheduling page ----

SchedulingParms CopySchedulingParms(const CQuarlowwApp& app) {
    SchedulingParms parms;
    // A SchedDirType of -1 shows as kind 1, and a U3 run forces kind 1.
    parms.kind = app.SchedDirType == -1 ? 1 : app.SchedDirType;
    parms.folder = app.SchedDir;
    parms.log_retention = std::to_string(app.LogRetention);
    parms.frequency = std::to_string(app.SchedFreq);
    parms.manual_start = app.ManualSched;
    parms.warn_on_exit = app.WarnOnExit;
    parms.smtp_server = app.SMTPServer;
    parms.sender = app.SenderEmailAddress;
    parms.u3_locked = app.u3;
    if (app.u3) parms.kind = 1;
    return parms;
}

PageCheck CheckSchedulingParms(const SchedulingParms& parms) {
    // `value` is only scratch space for the range checks; ApplySchedulingParms reads the fields
    // again.
    int value = 0;
    if (PageCheck check = ReadIntegerField(parms.frequency, 15, 3600, &value); !check.ok) return check;
    if (PageCheck check = ReadIntegerField(parms.log_retention, 1, 9999, &value); !check.ok) return check;
    if (PageCheck check = CheckPlainTexts({{&parms.folder, "schedule folder name"},
                                           {&parms.smtp_server, "SMTP server name"},
                                           {&parms.sender, "email address"}});
        !check.ok)
        return check;
    // The folder's emptiness and creation matter only for kind 1; the plain-text rule above
    // applies to every kind.
    if (parms.kind != 1) return PageCheck::Accept();
    if (parms.folder.empty())
        return PageCheck::Refuse("Please specify a directory name on the Schedule tab", kExclamation);
    // The folder is made now, so that a folder that cannot be made refuses the page before any
    // page has written anything.
    if (engine::create_folder_path(parms.folder, false, nullptr) == engine::kFolderCreateFailed)
        return PageCheck::Refuse("", 0);
    return PageCheck::Accept();
}

void ApplySchedulingParms(CQuarlowwApp& app, const SchedulingParms& parms) {
    // Each setting starts from the application's current value, which stays when its text does not
    // parse.
    int frequency = app.SchedFreq, retention = app.LogRetention;
    ReadIntegerField(parms.frequency, 15, 3600, &frequency);
    ReadIntegerField(parms.log_retention, 1, 9999, &retention);
    app.SetScheduleFolder(parms.kind, parms.folder);
    app.ManualSched = parms.manual_start;
    app.WarnOnExit = parms.warn_on_exit;
    app.SchedFreq = frequency;
    {
        // LogRetention alone is written under log_settings_mutex; the other fields are plain
        // assignments.
        std::lock_guard<std::mutex> guard(app.log_settings_mutex);
        app.LogRetention = retention;
    }
    app.SenderEmailAddress = parms.sender;
    app.SMTPServer = parms.smtp_server;
    SchedulerServices& scheduler = app.scheduler();
    // Runs read these from the scheduler's copy, not from the application.
    scheduler.ApplicationChanged(app);
    // No question is asked when start is manual, when no scheduler exists, or when it is already
    // running.
    if (parms.manual_start || !scheduler.IsSchedulerAvailable() || scheduler.IsSchedulerRunning(app)) return;
    if (engine::timed_message_box("Scheduling is not currently active.\nDo you want to start it?",
                                  engine::MB_YESNO | kExclamation, 0) == engine::IDYES)
        scheduler.StartScheduler(app);
}

// ---- Proxy page ----

ProxyFieldsEnabled ProxyFieldsFor(int type) {
    // Type 1 enables address and userid; 2 enables all three fields; 3 and 4 enable the address
    // only. Type 0, and any other number, enables nothing.
    switch (type) {
        case 1:
            return {true, true, false};
        case 2:
            return {true, true, true};
        case 3:
        case 4:
            return {true, false, false};
        default:
            return {};
    }
}

// Only types 3 and 4 ask a question; the empty string tells the page to switch without asking.
std::string ProxyTypeQuestion(int type) {
    if (type == 3)
        return "The use of this option may violate your corporation's internet access policies.\n"
               "Do you wish to continue?";
    if (type == 4)
        return "The use of this option may violate your corporations internet access policies.\n"
               "Do you wish to continue?";
    return {};
}

ProxyParms CopyProxyParms(CQuarlowwApp& app) {
    std::lock_guard<std::mutex> guard(app.proxy_settings_mutex);
    return ProxyParms{app.Proxytype, app.Proxyipaddr, std::to_string(app.Proxyport), app.Proxyuserid,
                      app.Proxypassword};
}

PageCheck CheckProxyParms(ProxyParms& parms) {
    int port = 0;
    // The port is read for every type, including 0, and must lie in 0 to 65535.
    if (PageCheck check = ReadIntegerField(parms.port, 0, 65535, &port); !check.ok) return check;
    if (parms.type == 2) {
        // The userid is trimmed only for type 2, where a userid and a password are both required.
        parms.userid = TrimTrailingWhiteSpace(parms.userid);
        if (parms.userid.empty() || parms.password.empty())
            return PageCheck::Refuse("Please specify a userid and password", kExclamation);
    }
    if (parms.type >= 1 && parms.type <= 4 && parms.address.empty())
        return PageCheck::Refuse("Please specify the address and port of the proxy server", kExclamation);
    return CheckPlainTexts({{&parms.address, "proxy address"}, {&parms.userid, "proxy userid"}});
}

void ApplyProxyParms(CQuarlowwApp& app, const ProxyParms& parms) {
    int port = 0;
    // The port is parsed before the lock is taken. If it does not parse, port stays 0 rather than
    // keeping the application's value.
    ReadIntegerField(parms.port, 0, 65535, &port);
    std::lock_guard<std::mutex> guard(app.proxy_settings_mutex);
    app.Proxytype = parms.type;
    app.Proxyipaddr = parms.address;
    app.Proxyport = port;
    app.Proxyuserid = parms.userid;
    app.Proxypassword = parms.password;
}

// ---- Remote Client page ----

namespace {

// Marks a remote userid or token as never set. Shown and Stored below map it to and from the empty
// text the page edits.
constexpr const char* kNeverSet = "?";

std::string Shown(const std::string& stored) {
    return stored == kNeverSet ? std::string() : stored;
}

std::string Stored(const std::string& shown) {
    return shown.empty() ? std::string(kNeverSet) : shown;
}

}  // namespace

RemoteParms CopyRemoteParms(const CQuarlowwApp& app) {
    return RemoteParms{app.Rserver, std::to_string(app.Rport), Shown(app.Ruserid), Shown(app.Rtoken)};
}

PageCheck CheckRemoteParms(const RemoteParms& parms) {
    int port = 0;
    // The port must be an int, but no range is applied here.
    if (PageCheck check = ReadIntegerField(parms.port, &port); !check.ok) return check;
    return CheckPlainTexts({{&parms.address, "remote system address"}, {&parms.userid, "remote userid"}});
}

void ApplyRemoteParms(CQuarlowwApp& app, const RemoteParms& parms) {
    int port = app.Rport;
    // If the port does not parse, the application's current Rport is kept.
    ReadIntegerField(parms.port, &port);
    app.Rserver = parms.address;
    app.Rport = port;
    app.Ruserid = Stored(parms.userid);
    // An empty userid or password is stored as the "?" marker, so clearing the edit returns the
    // field to never set.
    app.Rtoken = Stored(parms.password);
    app.StopTransferThread(&app.requests[kRemoteClientRequest]);
    app.UpdateStatusText();
}
