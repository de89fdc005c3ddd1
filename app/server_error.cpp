// Server error interpretation: the rules that turn a request's message lines into a failure class,
// and the report that acts on it.
#include "app/server_error.h"

#include <cstdlib>
#include <string_view>

#include "app/application.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "engine/messages.h"
#include "engine/reasons.h"
#include "engine/replies.h"

namespace {

constexpr size_t kTimeWidth = 9;  // "%I:%M %p " in front of every kept line
constexpr uint32_t kWarning = engine::MB_ICONEXCLAMATION;
constexpr uint32_t kForegroundWarning = engine::MB_SETFOREGROUND | engine::MB_ICONEXCLAMATION;
constexpr uint32_t kRenameBoxSeconds = 30;

bool begins(std::string_view line, std::string_view text) {
    return line.starts_with(text);
}

bool contains(std::string_view line, std::string_view text) {
    return line.find(text) != std::string_view::npos;
}

// Columns count from 0; a line too short to hold the whole identifier does not match it.
bool at_column(std::string_view line, size_t column, std::string_view id) {
    return line.size() >= column + id.size() && line.compare(column, id.size(), id) == 0;
}

// The rest of a line from a column; empty past its end.
std::string from_column(std::string_view line, size_t column) {
    return column < line.size() ? std::string(line.substr(column)) : std::string();
}

bool any_of_at(std::string_view line, size_t column, std::initializer_list<std::string_view> ids) {
    for (std::string_view id : ids)
        if (at_column(line, column, id)) return true;
    return false;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The text after the first comma without its trailing white space; a leading blank stays, as the
// server writes "reason, why" and the box shows what follows the comma as it came.
std::string refusal_reason(std::string_view line) {
    const size_t comma = line.find(',');
    if (comma == std::string_view::npos) return "Unknown Reason";
    std::string_view rest = line.substr(comma + 1);
    while (!rest.empty() && is_space(rest.back())) rest.remove_suffix(1);
    // Only blanks after the comma say no more than no comma would.
    return rest.empty() ? "Unknown Reason" : std::string(rest);
}

std::optional<ServerAddress> redirect_address(std::string_view value) {
    const std::string text(value);
    if (!engine::well_formed_host(text)) return std::nullopt;
    ServerAddress address;
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        address.host = text;
    } else {
        address.host = text.substr(0, colon);
        // well_formed_host has checked the port: 1 to 65535, digits only.
        address.port = static_cast<uint16_t>(std::strtol(text.c_str() + colon + 1, nullptr, 10));
    }
    return address;
}

// How a "530" line refused the logon. Redirects and renames count only when they name somewhere to
// go: an address the engine would connect to, a new name the engine kept; else the user is asked
// for the password again as for any other refusal.
void classify_logon(std::string_view line, const std::string& new_enterprise, ServerError& out) {
    static constexpr std::string_view kUrl = "530 Login failed url:";
    out.failure_class = kFailureLogonRefused;
    out.reason = refusal_reason(line);
    out.refusal = LogonRefusal::kOther;
    if (begins(line, "530 Login failed user suspended")) {
        out.refusal = LogonRefusal::kUserSuspended;
    } else if (begins(line, "530 Login failed user out-of-period")) {
        out.refusal = LogonRefusal::kUserOutOfPeriod;
    } else if (begins(line, "530 Login failed enterprise suspended")) {
        out.refusal = LogonRefusal::kEnterpriseSuspended;
    } else if (begins(line, kUrl)) {
        if (auto address = redirect_address(line.substr(kUrl.size()))) {
            out.refusal = LogonRefusal::kRedirected;
            out.failure_class = kFailureServerRedirect;
            out.new_server = std::move(address);
        }
    } else if (begins(line, "530 Login failed enterprise:")) {
        if (!new_enterprise.empty()) {
            out.refusal = LogonRefusal::kEnterpriseRenamed;
            out.failure_class = kFailureEnterpriseRenamed;
            out.new_enterprise = new_enterprise;
        }
    }
    // "530 Login failed user:" names the enterprise the user belongs to; the engine has put it into
    // the request, and the log-on dialog that follows a plain refusal shows it.
}

// The classes of server replies and engine messages that neither end with a logon refusal nor
// follow a replace. True when the scan ends with this line.
bool classify_line(std::string_view line, int32_t return_code, std::string& detail, ServerError& out) {
    int32_t& cls = out.failure_class;
    const auto ends_with_class = [&](int32_t c) {
        cls = c;
        return true;
    };
    const auto command_failed = [&](size_t column) {
        out.server_message = from_column(line, column);
        return ends_with_class(kFailureCommand);
    };

    if (begins(line, "KZMP02E")) return ends_with_class(kFailureServerUnreachable);
    // A connection the server reset or closed: Linux's reset and broken pipe, or its end of stream,
    // stand where the other system's 10054 stood.
    if (begins(line, "KZMP09E"))
        return ends_with_class(engine::names_lost_connection(line) ? kFailureConnectionReset
                                                                   : kFailureServerUnreachable);
    if (begins(line, "KZMP38E")) return ends_with_class(kFailureProxy);
    if (begins(line, "KZMP40E")) return ends_with_class(kFailureMissingData);
    if (begins(line, "250") || begins(line, "226")) {
        cls = kFailureNone;
        return false;
    }
    for (std::string_view reply : {"230", "200", "227", "220", "331", "502"})
        if (begins(line, reply)) return false;
    if (begins(line, "450")) {
        if (contains(line, "ECL error")) return ends_with_class(kFailureServerEcl);
        if (any_of_at(line, 4, {"YIXHAD001E", "YIXCAT052E"})) return command_failed(15);
        return false;
    }
    if (begins(line, "451")) {
        if (any_of_at(line, 4, {"FTPD075E ", "SRVD075E "})) return ends_with_class(kFailureBadFolder);
        if (any_of_at(line, 4, {"FTPD073E ", "SRVD073E "})) return ends_with_class(kFailureBadType);
        if (any_of_at(line, 4, {"NEDRF015W ", "RUQF015W ", "RUQD015W ", "RUQF023E ", "RUQD023E "}))
            return ends_with_class(kFailureServerWarning);
        // The server writes this one with a further blank after the code.
        if (at_column(line, 5, "NEDRF010E ")) return ends_with_class(kFailureBadModifiedTime);
        return false;
    }
    if (begins(line, "550")) {
        if (at_column(line, 4, "RUQF018E")) return ends_with_class(kFailureCabinet);
        if (at_column(line, 4, "YIXCAT007E")) return command_failed(15);
        if (at_column(line, 4, "error, YIXCAT007E")) return command_failed(22);
        if (at_column(line, 4, "YIXCAT006E")) return command_failed(15);
        if (at_column(line, 4, "RUQF012E")) return command_failed(13);
        return false;
    }
    // A bypassed file is the user's choice, not a failure; a cancelled prompt is the user's too,
    // and must not be reported as an unexpected error.
    if (begins(line, "KZMP23I")) return false;
    if (begins(line, "KZMP24I") || begins(line, "KZMP35I")) {
        cls = kFailureUserCancelled;
        return false;
    }
    if (begins(line, "KZMP01E")) {
        cls = contains(line, "Permission denied") ? kFailureLocalAccess : kFailureLocalOpen;
        return false;
    }
    if (begins(line, "KZMP04E")) {
        // A time-out while connecting names the state, and every connecting state's name says so.
        if (contains(line, "connect")) {
            cls = kFailureConnect;
        } else if (cls == kFailureNone) {
            cls = kFailureUnexpected;
            detail = std::string(line);
        }
        return false;
    }
    if (contains(line, "already exists")) {
        cls = kFailureFileExists;
        return false;
    }
    if (return_code == 8 && cls == kFailureNone) cls = kFailureUnexpected;
    return false;
}

std::optional<ServerErrorBox> logon_box(const ServerError& e, const std::string& enterprise) {
    static constexpr const char* kAskAdministrator = "\nPlease contact your enterprise administrator.";
    switch (e.refusal) {
        case LogonRefusal::kUserSuspended:
            return ServerErrorBox{
                "This user definition is currently suspended because:\n" + e.reason + kAskAdministrator,
                kWarning};
        case LogonRefusal::kUserOutOfPeriod:
            return ServerErrorBox{
                std::string("This user definition is not currently activated.") + kAskAdministrator,
                kWarning};
        case LogonRefusal::kEnterpriseSuspended:
            return ServerErrorBox{"This enterprise account is currently suspended because:\n" + e.reason,
                                  kWarning};
        case LogonRefusal::kRedirected:
            return std::nullopt;
        case LogonRefusal::kEnterpriseRenamed:
            return ServerErrorBox{
                "Enterprise \"" + enterprise + "\" has been renamed \"" + e.new_enterprise + "\".", kWarning,
                kRenameBoxSeconds};
        case LogonRefusal::kOther:
        case LogonRefusal::kNone:
            break;
    }
    return ServerErrorBox{"Logon failed!\n\nPlease check enterprise,userid and password are correct.",
                          kWarning};
}

std::optional<ServerErrorBox> class_box(const ServerError& e, const std::string& enterprise) {
    switch (e.failure_class) {
        case kFailureLogonRefused:
        case kFailureServerRedirect:
        case kFailureEnterpriseRenamed:
            return logon_box(e, enterprise);
        case kFailureUnexpected:
            return ServerErrorBox{"Unexpected Error!\n\n" +
                                      (e.detail.empty() ? std::string("Please check messages.") : e.detail),
                                  kForegroundWarning};
        case kFailureServerUnreachable:
            return ServerErrorBox{"Logon failed!\n\nPlease check server IP address and port are correct.",
                                  kWarning};
        case kFailureBadFolder:
            return ServerErrorBox{"Bad folder name!\n\nThe folder that you have specified is not defined.",
                                  kWarning};
        case kFailureBadType:
            return ServerErrorBox{"Bad Type!\n\nThe Filetype is not defined in the specified folder.",
                                  kWarning};
        case kFailureBadModifiedTime:
            return ServerErrorBox{"Bad Modified data time!\n\nThe file modified date and time is invalid.",
                                  kWarning};
        case kFailureServerEcl:
            return ServerErrorBox{"Server ECL error!\n\nPlease contact support.", kWarning};
        case kFailureProxy:
            return ServerErrorBox{"Error connecting to proxy!\n\nCheck proxy address is correct.",
                                  kForegroundWarning};
        case kFailureConnectionReset:
            return ServerErrorBox{
                "Connection to server closed unexpectedly!!\n\nPlease check your internet connection.",
                kWarning};
        case kFailureCabinet:
            return ServerErrorBox{"Cabinet unknown or you do not have access!", kForegroundWarning};
        case kFailureCommand:
            return ServerErrorBox{"Cmd failed: " + e.server_message, kForegroundWarning};
        case kFailureLocalAccess:
            return ServerErrorBox{
                "Permission Denied: You do not have access to the local file!\nSee messages for details.",
                kForegroundWarning};
        case kFailureLocalOpen:
            return ServerErrorBox{"Open failed for a file.\nSee messages for details.", kForegroundWarning};
        case kFailureConnect:
            return ServerErrorBox{"Failed to connect to server.\nSee messages for details.",
                                  kForegroundWarning};
        default:
            return std::nullopt;
    }
}

}  // namespace

ServerError ClassifyServerError(const std::vector<std::string>& lines, int32_t return_code, uint32_t flags,
                                const std::string& enterprise, const std::string& new_enterprise) {
    ServerError out;
    if (return_code > 4) out.failure_class = kFailureUnexpected;
    std::string detail;

    for (const std::string& kept : lines) {
        std::string_view line = kept;
        if (line.size() > kTimeWidth) line.remove_prefix(kTimeWidth);

        // The engine's "unexpected reply" message carries the server's reply after its first ':',
        // and that reply is what the following rules must see: a refused logon arrives this way.
        // The reply becomes the detail whatever the class, so that a later fall to class 3 shows it.
        if (begins(line, "KZMP07E")) {
            if (out.failure_class == kFailureNone || out.failure_class == kFailureUnexpected)
                out.failure_class = kFailureUnexpected;
            const size_t colon = line.find(':');
            if (colon != std::string_view::npos) {
                line = colon + 2 < line.size() ? line.substr(colon + 2) : std::string_view();
                detail = std::string(line);
            }
        }

        if (begins(line, "530")) {
            classify_logon(line, new_enterprise, out);
            break;
        }
        // The user chose to replace the file that the server already holds: no longer a failure
        // unless the replacement itself failed.
        if (begins(line, "KZMP19I") && out.failure_class == kFailureFileExists) {
            out.failure_class = return_code != 0 ? kFailureUnexpected : kFailureNone;
            continue;
        }
        if (classify_line(line, return_code, detail, out)) break;
    }

    if (out.failure_class == kFailureUnexpected) out.detail = detail;
    if (out.failure_class != kFailureCommand) out.server_message.clear();

    const bool hidden = (flags & engine::TF_SCHEDULED) != 0 ||
                        (out.failure_class == kFailureUnexpected && (flags & engine::TF_QUIET) != 0);
    if (!hidden) out.box = class_box(out, enterprise);
    return out;
}

void ReportServerError(int32_t return_code, engine::TransferRequest& request) {
    // The interactive requests share one list of lines, into which another request's engine thread
    // may be writing: read a copy taken under the log lock.
    std::vector<std::string> lines;
    if (request.message_lines) {
        CQuarlowwApp* app = GetQuarlowwApp();
        const bool locked = app && app->LockLog();
        lines = *request.message_lines;
        if (locked) app->UnlockLog();
    }

    const ServerError e =
        ClassifyServerError(lines, return_code, request.flags, request.enterprise, request.new_enterprise);
    request.logon_failure = e.failure_class;
    request.error_detail = e.detail;
    // Only the request moves: the server setting is written by the after-logon helper once a logon
    // on the named server has succeeded, so a redirect that fails leaves the user's server as it was.
    if (e.new_server) {
        request.server_host = e.new_server->host;
        if (e.new_server->port != 0) request.server_port = e.new_server->port;
    }
    if (e.failure_class == kFailureEnterpriseRenamed) request.enterprise = e.new_enterprise;

    // The box API has no caption: the presenter gives every box the product name, which is the
    // caption the unexpected-error box needs.
    if (e.box) engine::timed_message_box(e.box->text, e.box->style, e.box->seconds);
}

bool ServerIsGone(const engine::TransferRequest& request) {
    const int32_t c = request.logon_failure;
    if (c == kFailureConnectionReset || c == kFailureServerUnreachable || c == kFailureConnect) return true;
    return request.return_code == 12 && (request.reason_code == engine::kReasonConnectionLost ||
                                         request.reason_code == engine::kReasonConnectWait);
}

std::optional<std::string> ServerReplyText(const std::vector<std::string>& message_lines) {
    constexpr size_t kStamp = 9;
    for (const std::string& full : message_lines) {
        const std::string line = full.size() > kStamp ? full.substr(kStamp) : full;
        if (line.compare(0, 7, "KZMP07E") != 0) continue;
        const size_t colon = line.find(':');
        return colon == std::string::npos ? line : line.substr(colon + 1);
    }
    return std::nullopt;
}
