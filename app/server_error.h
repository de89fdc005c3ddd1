#pragma once
// What went wrong with a finished transfer request, read from the message lines the engine kept
// for it: a failure class the callers act on (ask for the password again, start the request again
// on another server or under the enterprise's new name, or just report) and the box that tells the
// user. ClassifyServerError is plain (no boxes, no request), so that every rule can be tested and
// fuzzed alone; ReportServerError applies its result to the request and shows the box.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/transferrequest.h"

// The failure classes left in TransferRequest::logon_failure. The numbers are what the callers
// compare against, so they keep their gaps (9 and 19 are never given here).
enum ServerFailureClass : int32_t {
    kFailureNone = 0,
    kFailureLogonRefused = 1,
    kFailureFileExists = 2,
    kFailureUnexpected = 3,
    kFailureServerUnreachable = 4,
    kFailureBadFolder = 5,
    kFailureBadType = 6,
    kFailureServerWarning = 7,
    kFailureBadModifiedTime = 8,
    kFailureServerEcl = 10,
    kFailureProxy = 11,
    kFailureConnectionReset = 12,
    kFailureServerRedirect = 13,
    kFailureCabinet = 14,
    kFailureCommand = 15,
    kFailureLocalAccess = 16,
    kFailureLocalOpen = 17,
    kFailureEnterpriseRenamed = 18,
    kFailureConnect = 20,
    kFailureUserCancelled = 21,
    kFailureMissingData = 22,
};

// Why a logon was refused, from its "530" line. kNone when no "530" line decided.
enum class LogonRefusal : int32_t {
    kNone = -1,
    kOther = 0,
    kUserSuspended = 1,
    kUserOutOfPeriod = 2,
    kEnterpriseSuspended = 3,
    kRedirected = 5,
    kEnterpriseRenamed = 6,
};

struct ServerErrorBox {
    std::string text;
    uint32_t style = 0;
    uint32_t seconds = 0;  // 0: stays until answered
    bool operator==(const ServerErrorBox&) const = default;
};

// A server address that a "530 Login failed url:" reply named.
struct ServerAddress {
    std::string host;
    uint16_t port = 0;  // 0: none named, the request keeps its port
    bool operator==(const ServerAddress&) const = default;
};

struct ServerError {
    int32_t failure_class = kFailureNone;
    LogonRefusal refusal = LogonRefusal::kNone;
    // The text after the first comma of the deciding "530" line ("Unknown Reason" without one);
    // empty when no "530" line decided.
    std::string reason;
    // What the user is shown with an unexpected error (class 3 only, else empty).
    std::string detail;
    // The server's own text of a failed command (class 15 only).
    std::string server_message;
    // The box to show; none when the class has none or the request's flags hide it.
    std::optional<ServerErrorBox> box;
    // Class 13: where to log on again.
    std::optional<ServerAddress> new_server;
    // Class 18: the enterprise's new name.
    std::string new_enterprise;
};

// What the request's message lines (each beginning with its 9-character time), its return code and
// its flags (TF_SCHEDULED, TF_QUIET) say. enterprise and new_enterprise are the request's: a renamed
// enterprise is reported with both, and only when the engine kept a new name.
ServerError ClassifyServerError(const std::vector<std::string>& lines, int32_t return_code, uint32_t flags,
                                const std::string& enterprise, const std::string& new_enterprise);

// Leaves the failure class in request.logon_failure and the unexpected error's detail in
// request.error_detail, moves the request to a named server (class 13) or the enterprise's new name
// (class 18) whether or not a box is shown, and shows the class's box through
// engine::timed_message_box (so only on the user-interface thread).
void ReportServerError(int32_t return_code, engine::TransferRequest& request);

// Whether a reported failure says the server is gone: its connection lost, or none to be had (also
// when the one new try after a loss found nothing listening). Its box has told the user, and a
// batch has nothing to go on with there.
bool ServerIsGone(const engine::TransferRequest& request);

// The server's text of the first "KZMP07E" message among a failed command's message lines (each
// begins with a nine-character time stamp): what follows its first ':', or the whole line without
// the stamp when it has none. None when no line is such a message.
std::optional<std::string> ServerReplyText(const std::vector<std::string>& message_lines);
