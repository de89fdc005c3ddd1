/*
 * Answers, from plain values, what each main-window menu command shows. FrameCommandUpdate and
 * DocumentCommandUpdate map a command id and a CommandContext to a CommandUI, or give nullopt when
 * the id is not theirs, so a caller can ask the frame and then the document. Most commands follow
 * Idle, which enables them only while no request is busy, and toggles add a check mark taken from
 * the context. The other functions build run-time menu texts, a percent-encoded support mail link,
 * and the link taken from the clipboard.
 */
#include "window/command_table.h"

#include <cctype>

namespace {

// Enabled exactly while no request is busy; checked and text stay unset, so the item keeps what it
// shows.
CommandUI Idle(const CommandContext& c) {
    CommandUI ui;
    ui.enabled = !c.busy;
    return ui;
}

CommandUI IdleChecked(const CommandContext& c, bool checked) {
    CommandUI ui = Idle(c);
    ui.checked = checked;
    return ui;
}

}  // namespace

std::optional<CommandUI> FrameCommandUpdate(int id, const CommandContext& c) {
    switch (id) {
        case cmd::kSetupWizard:
        case cmd::kManageUsers:
        case cmd::kManageCabinets:
        case cmd::kEnterpriseDetails:
        case cmd::kLogon:
        case cmd::kClearPreferences:
        case cmd::kCheckNewVersion:
        case cmd::kDocLinkDialog:
        case cmd::kViewSchedule:
            return Idle(c);
        case cmd::kViewScheduleLog: {
            CommandUI ui;
            ui.enabled = true;
            return ui;
        }
        case cmd::kDocLinkFromClipboard: {
            // A link is resolved by the user's session: only once someone is logged on.
            CommandUI ui;
            ui.enabled = c.logged_on && !c.busy;
            return ui;
        }
        case cmd::kStartScheduling:
        case cmd::kStopScheduling: {
            // Start while the scheduler does not run, Stop while it does; neither while a request
            // is busy.
            CommandUI ui;
            // == binds before &&, so this reads ((id is Stop) == running) && !busy. With the
            // scheduler running, Stop gives true == true and Start gives false == true, so only
            // Stop is enabled.
            ui.enabled = (id == cmd::kStopScheduling) == c.scheduler_running && !c.busy;
            return ui;
        }
        // The one frame command enabled only while busy, so that a request can be stopped.
        case cmd::kStopRetrieving: {
            CommandUI ui;
            ui.enabled = c.busy;
            return ui;
        }
        case cmd::kToolbar:
            return IdleChecked(c, c.toolbar_visible);
        case cmd::kStatusBar:
            // The item shows no check mark.
            return Idle(c);
        case cmd::kToolTips:
            return IdleChecked(c, c.tool_tips);
        case cmd::kClassFile:
            return IdleChecked(c, c.file_class == "FILE");
        case cmd::kClassDsn:
            return IdleChecked(c, c.file_class == "DSN");
        case cmd::kNotifications:
            return IdleChecked(c, c.notifications);
        case cmd::kVerifyTransfers:
        case cmd::kRemoteClientSupport: {
            CommandUI ui;
            ui.checked = (id == cmd::kVerifyTransfers ? c.verify : c.remote_support) && !c.busy;
            return ui;
        }
        // Start is refused while the schedule server already runs or while the schedules belong to
        // the scheduler service; Stop needs only a running server.
        case cmd::kStartSocketServer: {
            CommandUI ui;
            ui.enabled = !c.socket_server_running && !c.service_mode;
            return ui;
        }
        case cmd::kStopSocketServer: {
            CommandUI ui;
            ui.enabled = c.socket_server_running;
            return ui;
        }
        case cmd::kExit:
        case cmd::kViewLogFile:
        case cmd::kHelpTopics:
        case cmd::kOnlineHelp:
        case cmd::kWebSite:
        case cmd::kContactUs:
        case cmd::kReportProblem:
        case cmd::kProductDemo:
        case cmd::kAbout:
        case cmd::kShowWindow:
        case cmd::kResetPassPhrases:
        case cmd::kShutdownMachine:
        case cmd::kTransferWizard:
            return CommandUI{};
        default:
            return std::nullopt;
    }
}

// False for an empty setting and for any text whose first five characters are "Enter". compare
// against a shorter string compares the whole text, so "Ent" is usable and "Enter host" is not.
bool RemoteServerUsable(const std::string& remote_server) {
    return !remote_server.empty() && remote_server.compare(0, 5, "Enter") != 0;
}

std::optional<CommandUI> DocumentCommandUpdate(int id, const CommandContext& c) {
    switch (id) {
        case cmd::kPreferences:
        case cmd::kExportPassPhrases:
        case cmd::kImportPassPhrases:
            return Idle(c);
        // list_style maps 0 to large icons, 2 to small icons, 3 to list and 1 to details, so for
        // each of these values exactly one of the four items is checked.
        case cmd::kLargeIcons:
            return IdleChecked(c, c.list_style == 0);
        case cmd::kSmallIcons:
            return IdleChecked(c, c.list_style == 2);
        case cmd::kList:
            return IdleChecked(c, c.list_style == 3);
        case cmd::kDetails:
            return IdleChecked(c, c.list_style == 1);
        case cmd::kIdentify:
            return IdleChecked(c, c.identify);
        case cmd::kClearMessages:
            return CommandUI{};
        case cmd::kLocal: {
            CommandUI ui;
            ui.checked = c.pane_mode == 0;
            return ui;
        }
        case cmd::kRemote: {
            CommandUI ui;
            ui.enabled = RemoteServerUsable(c.remote_server);
            ui.checked = c.pane_mode == 1;
            return ui;
        }
        default:
            return std::nullopt;
    }
}

std::string WebSiteMenuText(const std::string& maker) {
    return "&" + maker + " Web site";
}

std::string ContactMenuText(const std::string& maker) {
    return "&Contact " + maker;
}

std::string AboutMenuText(const std::string& product) {
    return "&About " + product;
}

// Each byte that is not a letter or digit as isalnum sees it, and is not one of "-_.~", becomes %
// followed by the hex digits of its high and low halves. A blank, 0x20, gives "%20", and UTF-8
// text is encoded byte by byte.
std::string PercentEncoded(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string SupportMailLink(const std::string& address, const std::string& product) {
    return "mailto:" + address + "?subject=" + PercentEncoded(product + " Question") +
           "&body=" + PercentEncoded("Enter your question here.");
}

ClipboardDocLink DocLinkFromClipboard(bool has_text, const std::optional<std::string>& text) {
    constexpr size_t kMostCharacters = 1023;
    ClipboardDocLink out;
    // No text on the clipboard and text that could not be read give different status texts, and
    // neither sets link.
    if (!has_text) {
        out.pane_text = "No DocLink on clipboard";
        return out;
    }
    if (!text || text->empty()) {
        out.pane_text = "DocLink copy from clipboard failed";
        return out;
    }
    // Characters, not bytes: a cut never splits a UTF-8 sequence.
    size_t end = 0, count = 0;
    // end steps over one lead byte and then over every following 10xxxxxx continuation byte, so
    // count counts characters. 1,500 ASCII characters are cut to 1,023 bytes, and a two-byte
    // character in 1,023rd place ends the cut after both of its bytes.
    while (end < text->size() && count < kMostCharacters) {
        ++end;
        while (end < text->size() && (static_cast<unsigned char>((*text)[end]) & 0xC0) == 0x80) ++end;
        ++count;
    }
    out.link = text->substr(0, end);
    out.pane_text = "DocLink copied from clipboard - " + *out.link;
    return out;
}
