#pragma once
// The numbered messages the engine writes from more than one place, each by one function so that
// its text stays the same wherever it is used. `p` is the request's message prefix ("KZMP").
#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

// "%s01E Open failed for %s Reason: %s" with the reason given as text.
std::string open_failed_text(const char* p, const std::string& path, const std::string& reason,
                             bool trailing_blank);
// "%s01E Open failed for %s Reason(%d): %s" with the C library's error number and its text (or
// `text` in its place).
std::string open_failed_errno(const char* p, const std::string& path, int error, bool trailing_blank,
                              const char* text = nullptr);
// "%s18E Write error (%d) on output file: %s ;%s".
std::string write_error_text(const char* p, int code, const std::string& path, const std::string& error_text);
// "%s03E Select error (%d):%s" (a session's waits) or "... (%d) %s" (while connecting).
std::string select_error_text(const char* p, int error, bool connecting);
// "%s04E Bytes transferred=%lld", which follows a failure while data was being sent.
std::string bytes_transferred_text(const char* p, int64_t bytes);
std::string transfer_cancelled_text(const char* p);  // "%s99E Transfer Cancelled"
std::string connect_cancelled_text(const char* p);   // "%s99E Connect Cancelled"
std::string connect_timeout_text(const char* p);     // "%s04E Timeout occurred during connect to server"
// "%s42E Error %d (%s) occurred while %s\n": the socket library's error, its text made printable
// and cut to 511 characters, and the operation word.
std::string socket_error_text(const char* p, int error, const char* operation);
std::string unknown_host_text(const char* p, const std::string& host);  // "%s02E Unknown host %s."
// "%s09E Connection to server lost: Error %d (%s) occurred while %s" for a control connection the
// server reset (the system's error and its text), or "%s09E Connection to server lost: closed by
// the server while %s" (error 0) for one it closed.
std::string connection_lost_text(const char* p, int error, const char* operation);
// True for the errors that say the server reset or dropped the connection (not a refused or
// unreachable connect, not a time-out).
bool is_connection_lost_error(int error);
// True when a "09E" line says the server reset or closed the connection: the error numbers above,
// the close, or the other system's 10054.
bool names_lost_connection(std::string_view line);
// "%s11E Invalid function %s" (the word made printable).
std::string invalid_function_text(const char* p, const std::string& word);
// "%s01E Rename of %s to %s failed. Reason: %s".
std::string rename_failed_text(const char* p, const std::string& from, const std::string& to,
                               const std::string& reason);
// "%s01E Update of %s failed. Reason: %s " for the local transfer history file at `history`.
std::string history_update_failed_text(const char* p, const std::string& history, const std::string& reason);
// "%s24I User cancelled transfer due to permission update failure".
std::string permissions_cancelled_text(const char* p);
// "%s08E Command %s not sent: ..." for a value that would have changed the command.
std::string not_sent_text(const char* p, const std::string& command, const std::string& why);

}  // namespace engine
