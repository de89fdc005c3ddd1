#pragma once
// When a finished interactive function goes on, starts its session again, or ends. One rule for
// the command runner and the transfer progress dialog, so the two never disagree about restarts.
#include <cstdint>
#include <string_view>

enum class RestartStep {
    kGoOn,     // the automatic logon succeeded: hand the caller's function to the session
    kRestart,  // start a new session for the same function
    kEnd,      // report and finish
};

struct RestartInput {
    std::string_view function;  // the request's function word when it ended
    int32_t return_code = 0;
    // The failure class the report left (ServerFailureClass); engine_class is what the engine
    // itself left before the report, where 19 marks a user the server placed in another
    // enterprise.
    int32_t failure_class = 0;
    int32_t engine_class = 0;
    bool restarted = false;  // the one restart after return code 12 has been made
    bool cancelling = false;
    int restart_count = 0;  // restarts for classes 13 and 18 so far
    // The session ended after its logon before the function was handed over to it.
    bool session_ended = false;
};

// Restarts for a named server or a renamed enterprise: a server that keeps redirecting (or
// renaming) would otherwise hold the user in an endless round of logons.
inline constexpr int kMaxLogonRestarts = 3;

RestartStep DecideRestart(const RestartInput& in);
