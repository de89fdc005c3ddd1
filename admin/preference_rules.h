#pragma once
// What the preference pages do without their widgets: each page's values are copied from the
// application when the page is built, checked when the sheet's OK is pressed (the first refusal
// wins) and written back to the application. Plain C++, so that every rule is tested without a
// window; the pages only move these values to and from their controls.
#include <cstdint>
#include <optional>
#include <string>

class CQuarlowwApp;

// The outcome of a page's check. A refusal carries the text to show and the box's style; an empty
// text means the check has told the user itself (the staging drive's and the folder's own boxes).
struct PageCheck {
    bool ok = true;
    std::string text;
    uint32_t style = 0;

    static PageCheck Accept() { return {}; }
    static PageCheck Refuse(std::string text, uint32_t style);
};

// Shows a refusal's text (when it has one) in the program's message box.
void ShowRefusal(const PageCheck& check);

// A page copied its values from one user's section, and an earlier page of the same sheet has since
// selected another user's: each of the fields named that the user left as copied takes the value
// `fresh` holds (copied from the application again, now that user's), so that one user's settings
// never reach the other's section; what the user changed stays.
template <class Parms, class... Fields>
void TakeUntouched(Parms& parms, const Parms& copied, const Parms& fresh, Fields Parms::*... fields) {
    ((parms.*fields == copied.*fields ? void(parms.*fields = fresh.*fields) : void()), ...);
}

// ---- Integer fields ------------------------------------------------------------------------------
// An integer edit as the pages read it: blanks around an optionally signed run of digits. The
// refusal texts are "Please enter an integer." and "Please enter an integer between %d and %d.".
PageCheck ReadIntegerField(const std::string& text, int* value);
PageCheck ReadIntegerField(const std::string& text, int min, int max, int* value);

// The text without its trailing blanks, tabs and line ends.
std::string TrimTrailingWhiteSpace(std::string text);

// A name or path stored as typed: one holding a line end or another control character (pasted in)
// is refused, "The <what> must not hold a line end or another control character.", as the profile
// could not keep it.
PageCheck CheckPlainText(const std::string& text, const std::string& what);

// ---- Logon page --------------------------------------------------------------------------------
struct LogonParms {
    std::string enterprise;
    std::string userid;
    std::string password;
    bool do_not_save = false;
    // No server known yet: the page asks for one (host with an optional ":port").
    bool asks_for_server = false;
    std::string server;
};
LogonParms CopyLogonParms(const CQuarlowwApp& app);
// Takes the trailing white space off the user id.
PageCheck CheckLogonParms(LogonParms& parms);
// Sets the identity (selecting the user's own section when another user was typed), stops the
// interactive session so that the next request logs on with the new details, rebuilds the title.
// The password is set only when it differs from `copied` (what the page copied): another user keeps
// the password of that user's own section unless one was typed.
void ApplyLogonParms(CQuarlowwApp& app, const LogonParms& parms, const LogonParms& copied);

// ---- Folders page ------------------------------------------------------------------------------
inline constexpr const char* kNoStagingDrive = "none";
struct FolderParms {
    int kind = 0;  // TempDirType: 0 program data folder, 1 system temporary folder, 2 own folder
    std::string folder;
    std::string staging;           // the staging list's text: "none" or a volume entry
    bool staging_enabled = false;  // some cabinet of the enterprise has local storage
};
FolderParms CopyFolderParms(CQuarlowwApp& app);
// The staging text's drive is its mount path, read as GetStagingDrive reads a stored entry.
PageCheck CheckFolderParms(CQuarlowwApp& app, const FolderParms& parms);
void ApplyFolderParms(CQuarlowwApp& app, const FolderParms& parms);

// ---- Miscellaneous page ------------------------------------------------------------------------
enum class ClassChoice { kNeither, kFile, kDsn };
struct MiscParms {
    int action = 0;  // defaultdoubleclick 0 to 4
    ClassChoice class_choice = ClassChoice::kFile;
    std::string shutdown_command;
};
MiscParms CopyMiscParms(const CQuarlowwApp& app);
PageCheck CheckMiscParms(const MiscParms& parms);
void ApplyMiscParms(CQuarlowwApp& app, const MiscParms& parms);

// ---- Retention page ----------------------------------------------------------------------------
inline constexpr int kRetentionPeriodLimit = 5;  // characters the period edit takes
struct RetentionParms {
    std::string period;
    std::string unit;  // "Days", "Months" or "Years"
    std::string warning_days;
};
RetentionParms CopyRetentionParms(const CQuarlowwApp& app);
PageCheck CheckRetentionParms(const RetentionParms& parms);
void ApplyRetentionParms(CQuarlowwApp& app, const RetentionParms& parms);

// ---- Encryption page ---------------------------------------------------------------------------
inline constexpr int kPassPhraseEditLimit = 256;
struct EncryptionParms {
    std::string phrase;
    std::string confirmation;
    bool clear_text = false;
    // A list entry was chosen or the phrase was edited while hidden: the confirmation is asked.
    bool changed = false;
    int chosen_index = -1;

    // The confirmation edit and its label: disabled at first.
    bool confirmation_enabled = false;

    void OnChoose(int index) {
        chosen_index = index;
        changed = true;
        confirmation_enabled = true;
    }
    void OnEdit() {
        if (clear_text) return;
        changed = true;
        confirmation_enabled = true;
    }
    // Clear text is its own confirmation.
    void OnClearText(bool on) {
        clear_text = on;
        confirmation_enabled = !on;
    }
};
EncryptionParms CopyEncryptionParms(const CQuarlowwApp& app);
// Refusals in plain boxes with OK only: too short (under 8 bytes), too long (over 128), the
// confirmation that does not match.
PageCheck CheckEncryptionParms(const EncryptionParms& parms);
// The phrase is added when new, made current, and the settings are saved.
void ApplyEncryptionParms(CQuarlowwApp& app, const EncryptionParms& parms);
// Neither a list choice nor an edit since the page copied its phrase: applying has nothing to add.
bool EncryptionUntouched(const EncryptionParms& parms, const EncryptionParms& copied);
// Export's first half: the phrase is added when new (not made current) and saved at once, so it
// stays in the list even when the sheet is cancelled. False after a refusal (shown).
bool AddPhraseForExport(CQuarlowwApp& app, const EncryptionParms& parms);

// ---- Scheduling page ---------------------------------------------------------------------------
struct SchedulingParms {
    int kind = 1;  // SchedDirType: 0 program data folder, 1 the folder below
    std::string folder;
    std::string log_retention;  // days, 1 to 9999
    std::string frequency;      // seconds, 15 to 3600
    bool manual_start = false;
    bool warn_on_exit = true;
    std::string smtp_server;
    std::string sender;
    bool u3_locked = false;  // run from a U3 device: kind 1, folder and radios fixed
};
SchedulingParms CopySchedulingParms(const CQuarlowwApp& app);
// Makes a kind-1 folder that is missing (refused, after the helper's message, when that fails).
PageCheck CheckSchedulingParms(const SchedulingParms& parms);
// Writes the settings; then asks whether to start a stopped scheduler (when one exists and manual
// start is off) and starts it on Yes.
void ApplySchedulingParms(CQuarlowwApp& app, const SchedulingParms& parms);

// ---- Proxy page --------------------------------------------------------------------------------
struct ProxyParms {
    int type = 0;  // 0 none, 1 SOCKS4, 2 SOCKS5, 3 HTTPS, 4 SSH
    std::string address;
    std::string port;
    std::string userid;
    std::string password;
};
// Which edits a proxy type enables.
struct ProxyFieldsEnabled {
    bool address_and_port = false;
    bool userid = false;
    bool password = false;
};
ProxyFieldsEnabled ProxyFieldsFor(int type);
// The question a type asks before it is chosen (HTTPS, SSH), "" for none.
std::string ProxyTypeQuestion(int type);
// Copied under the settings lock, as engine threads read them.
ProxyParms CopyProxyParms(CQuarlowwApp& app);
// Takes the trailing white space off a SOCKS5 user id.
PageCheck CheckProxyParms(ProxyParms& parms);
// Written under the settings lock; sessions already logged on keep the route they took.
void ApplyProxyParms(CQuarlowwApp& app, const ProxyParms& parms);

// ---- Remote Client page ------------------------------------------------------------------------
// A user id or password stored as "?" (never set) shows empty, and an empty one is stored as "?".
struct RemoteParms {
    std::string address;
    std::string port;
    std::string userid;
    std::string password;
};
RemoteParms CopyRemoteParms(const CQuarlowwApp& app);
PageCheck CheckRemoteParms(const RemoteParms& parms);
// Stops the remote client's session (request 2) so that its next request logs on anew.
void ApplyRemoteParms(CQuarlowwApp& app, const RemoteParms& parms);
