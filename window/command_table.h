#pragma once
// The main window's commands: their ids, menu texts, and the enabled and checked states that the
// frame and the document give them. Plain values, so the whole table is tested without a window.
// A command no target answers for is disabled, as the framework does.
#include <optional>
#include <string>

namespace cmd {
// Frame
inline constexpr int kSetupWizard = 32852;
inline constexpr int kStopRetrieving = 32861;
inline constexpr int kLogon = 32858;
inline constexpr int kDocLinkDialog = 32911;
inline constexpr int kExit = 32807;
inline constexpr int kClearPreferences = 32851;
inline constexpr int kToolbar = 59392;
inline constexpr int kStatusBar = 59393;
inline constexpr int kToolTips = 32825;
inline constexpr int kClassFile = 32885;
inline constexpr int kClassDsn = 32886;
inline constexpr int kViewLogFile = 32893;
inline constexpr int kViewSchedule = 32809;
inline constexpr int kViewScheduleLog = 32813;
inline constexpr int kStartScheduling = 32811;
inline constexpr int kStopScheduling = 32810;
inline constexpr int kNotifications = 32894;
inline constexpr int kManageUsers = 32855;
inline constexpr int kManageCabinets = 32854;
inline constexpr int kEnterpriseDetails = 32871;
inline constexpr int kHelpTopics = 57667;
inline constexpr int kOnlineHelp = 32821;
inline constexpr int kWebSite = 32822;
inline constexpr int kContactUs = 32823;
inline constexpr int kReportProblem = 32877;
inline constexpr int kCheckNewVersion = 32884;
inline constexpr int kProductDemo = 32891;
inline constexpr int kAbout = 57664;
inline constexpr int kShowWindow = 32806;
inline constexpr int kDocLinkFromClipboard = 32912;
// Testing
inline constexpr int kResetPassPhrases = 32844;
inline constexpr int kVerifyTransfers = 32847;
inline constexpr int kRemoteClientSupport = 32849;
inline constexpr int kShutdownMachine = 32853;
inline constexpr int kTransferWizard = 32872;
inline constexpr int kStartSocketServer = 32896;
inline constexpr int kStopSocketServer = 32897;
// Document
inline constexpr int kPreferences = 32774;
inline constexpr int kLargeIcons = 32789;
inline constexpr int kSmallIcons = 32790;
inline constexpr int kList = 32791;
inline constexpr int kDetails = 32792;
inline constexpr int kIdentify = 32914;
inline constexpr int kClearMessages = 32795;
inline constexpr int kLocal = 32797;
inline constexpr int kRemote = 32798;
inline constexpr int kExportPassPhrases = 32842;
inline constexpr int kImportPassPhrases = 32843;
// The active pane's
inline constexpr int kFromArchive = 32780;
inline constexpr int kToArchive = 32778;
inline constexpr int kRefresh = 32783;
inline constexpr int kCopy = 57634;
inline constexpr int kPaste = 57637;
inline constexpr int kCut = 57635;
inline constexpr int kUndo = 57643;
inline constexpr int kHelp = 57670;
inline constexpr int kContextHelp = 57669;
inline constexpr int kNextPane = 57680;
inline constexpr int kPreviousPane = 57681;
}  // namespace cmd

// What an update handler says of a command: unset fields keep what the item shows.
struct CommandUI {
    bool enabled = true;
    std::optional<bool> checked;
    std::optional<std::string> text;
};

// The application state the frame's and the document's commands follow.
struct CommandContext {
    bool busy = false;
    bool logged_on = false;
    bool scheduler_running = false;
    bool tool_tips = true;
    bool notifications = true;
    bool verify = false;
    bool remote_support = false;
    std::string file_class = "FILE";
    bool toolbar_visible = true;
    int list_style = 1;
    bool identify = false;
    int pane_mode = 0;
    std::string remote_server;
    bool service_mode = false;           // the schedules are the scheduler service's
    bool socket_server_running = false;  // this program's own schedule server
};

// The frame's answer for a command, nullopt when the command is not the frame's.
std::optional<CommandUI> FrameCommandUpdate(int command, const CommandContext& context);
// The document's answer, nullopt when the command is not the document's.
std::optional<CommandUI> DocumentCommandUpdate(int command, const CommandContext& context);

// "&Remote..." needs a remote server that is not the setting's prompt text.
bool RemoteServerUsable(const std::string& remote_server);

// The texts some items take at run time from the string table: "&Kyv Web site", "&Contact Kyv",
// "&About Pellary".
std::string WebSiteMenuText(const std::string& maker);
std::string ContactMenuText(const std::string& maker);
std::string AboutMenuText(const std::string& product);

// A mail link's query text: every byte but letters, digits and "-_.~" percent-encoded.
std::string PercentEncoded(const std::string& text);

// "mailto:" + address + "?subject=" + product + " Question&body=Enter your question here.", the
// query's blanks and reserved characters percent-encoded.
std::string SupportMailLink(const std::string& address, const std::string& product);

// What the clipboard gives the document-link dialog: at most 1,023 characters, and the texts of
// status pane 0 for no text, an unreadable one, and a copied link.
struct ClipboardDocLink {
    std::string pane_text;
    std::optional<std::string> link;  // set when the dialog opens with it
};
ClipboardDocLink DocLinkFromClipboard(bool has_text, const std::optional<std::string>& text);
