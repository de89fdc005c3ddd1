/*
 * Builds the engine's numbered message lines, each from the prefix p, a code such as "01E" and its
 * fixed text through platform::strprintf, so that one message reads the same from every caller.
 * Error texts from the socket library are made printable and cut to 511 characters before
 * formatting. The connection-lost tests read these same lines back, using the same shared phrase
 * for a close.
 */
#include "engine/messages.h"

#include <cerrno>
#include <cstring>

#include "engine/session.h"
#include "platform/net.h"
#include "platform/text.h"

namespace engine {

std::string open_failed_text(const char* p, const std::string& path, const std::string& reason,
                             bool trailing_blank) {
    // With p "KZMP", path "/a" and reason "x", the result is "KZMP01E Open failed for /a Reason:
    // x". trailing_blank adds one blank after it.
    return platform::strprintf("%s01E Open failed for %s Reason: %s%s", p, path.c_str(), reason.c_str(),
                               trailing_blank ? " " : "");
}

std::string open_failed_errno(const char* p, const std::string& path, int error, bool trailing_blank,
                              const char* text) {
    // Without text, strerror(error) supplies the reason, next to the number in parentheses.
    return platform::strprintf("%s01E Open failed for %s Reason(%d): %s%s", p, path.c_str(), error,
                               text ? text : std::strerror(error), trailing_blank ? " " : "");
}

std::string write_error_text(const char* p, int code, const std::string& path,
                             const std::string& error_text) {
    // The code comes from the caller; the local copy writer passes 2.
    return platform::strprintf("%s18E Write error (%d) on output file: %s ;%s", p, code, path.c_str(),
                               error_text.c_str());
}

std::string select_error_text(const char* p, int error, bool connecting) {
    // Only the separator before the error text differs: a blank while connecting, a colon
    // otherwise.
    return platform::strprintf(connecting ? "%s03E Select error (%d) %s" : "%s03E Select error (%d):%s", p,
                               error, std::strerror(error));
}

std::string bytes_transferred_text(const char* p, int64_t bytes) {
    return platform::strprintf("%s04E Bytes transferred=%lld", p, static_cast<long long>(bytes));
}

std::string transfer_cancelled_text(const char* p) {
    return platform::strprintf("%s99E Transfer Cancelled", p);
}

std::string connect_cancelled_text(const char* p) {
    return platform::strprintf("%s99E Connect Cancelled", p);
}

std::string connect_timeout_text(const char* p) {
    return platform::strprintf("%s04E Timeout occurred during connect to server", p);
}

std::string socket_error_text(const char* p, int error, const char* operation) {
    std::string text = printable(platform::SocketErrorText(error));
    if (text.size() > 511) text.resize(511);
    // Unlike the other texts, this one ends with a newline.
    return platform::strprintf("%s42E Error %d (%s) occurred while %s\n", p, error, text.c_str(), operation);
}

namespace {
// This phrase is shared by connection_lost_text and names_lost_connection, so the text written and
// the text searched for stay identical.
constexpr char kClosedByServer[] = "closed by the server";
}  // namespace

std::string connection_lost_text(const char* p, int error, const char* operation) {
    // Error 0 means the server closed the connection, so no error number is shown.
    if (error == 0)
        return platform::strprintf("%s09E Connection to server lost: %s while %s", p, kClosedByServer,
                                   operation);
    std::string text = printable(platform::SocketErrorText(error));
    if (text.size() > 511) text.resize(511);
    return platform::strprintf("%s09E Connection to server lost: Error %d (%s) occurred while %s", p, error,
                               text.c_str(), operation);
}

bool is_connection_lost_error(int error) {
    return error == ECONNRESET || error == EPIPE || error == ECONNABORTED;
}

bool names_lost_connection(std::string_view line) {
    // The tests match anywhere in the line; nothing checks for "09E".
    if (line.find("10054") != std::string_view::npos || line.find(kClosedByServer) != std::string_view::npos)
        return true;
    for (int error : {ECONNRESET, EPIPE, ECONNABORTED})
        if (line.find("Error " + std::to_string(error) + " (") != std::string_view::npos) return true;
    return false;
}

std::string unknown_host_text(const char* p, const std::string& host) {
    return platform::strprintf("%s02E Unknown host %s.", p, host.c_str());
}

std::string invalid_function_text(const char* p, const std::string& word) {
    // The word passes through printable, so control bytes from a reply are not written raw.
    return platform::strprintf("%s11E Invalid function %s", p, printable(word).c_str());
}

std::string rename_failed_text(const char* p, const std::string& from, const std::string& to,
                               const std::string& reason) {
    return platform::strprintf("%s01E Rename of %s to %s failed. Reason: %s", p, from.c_str(), to.c_str(),
                               reason.c_str());
}

std::string history_update_failed_text(const char* p, const std::string& history, const std::string& reason) {
    // The line always ends with a blank.
    return platform::strprintf("%s01E Update of %s failed. Reason: %s ", p, history.c_str(), reason.c_str());
}

std::string permissions_cancelled_text(const char* p) {
    return platform::strprintf("%s24I User cancelled transfer due to permission update failure", p);
}

std::string not_sent_text(const char* p, const std::string& command, const std::string& why) {
    // command and why are inserted as given; SendStol makes the name printable before it calls
    // this.
    return platform::strprintf("%s08E Command %s not sent: %s", p, command.c_str(), why.c_str());
}

}  // namespace engine
