#include "app/restart_rule.h"

#include "app/server_error.h"

RestartStep DecideRestart(const RestartInput& in) {
    // A cancelled request is over: restarting it, or handing it its step after the logon, would
    // carry out what the user just cancelled.
    if (in.cancelling || in.function == "quit") return RestartStep::kEnd;
    if (in.return_code == 0 && in.function == "logon" && in.session_ended)
        return in.restarted ? RestartStep::kEnd : RestartStep::kRestart;
    if (in.return_code == 0) return in.function == "logon" ? RestartStep::kGoOn : RestartStep::kEnd;
    if (in.return_code == 12 && !in.restarted) return RestartStep::kRestart;
    // The server placed the user in another enterprise: a new logon as the same user is refused
    // the same way, so no prompt can mend it.
    if (in.engine_class == 19) return RestartStep::kEnd;
    switch (in.failure_class) {
        case kFailureLogonRefused:
            // The prompt that the restart brings ends the round when the user cancels it.
            return RestartStep::kRestart;
        case kFailureServerRedirect:
        case kFailureEnterpriseRenamed:
            return in.restart_count < kMaxLogonRestarts ? RestartStep::kRestart : RestartStep::kEnd;
        default:
            return RestartStep::kEnd;
    }
}
