/*
 * Writes the server's trace lines, each prefixed with "S" and the session number, and routes
 * commands and other text through the shared escaping helpers from command.h.
 */
#include "server/trace.h"

#include "server/command.h"

namespace archive {

void Trace::Line(std::string_view text) {
    // The lock keeps each line, with its newline and flush, in one piece when several sessions
    // write at once.
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

void Trace::Received(int64_t session, std::string_view command) {
    Line("S" + std::to_string(session) + " < " + trace_text_of_command(command));
}

void Trace::Sent(int64_t session, std::string_view reply) {
    Line("S" + std::to_string(session) + " > " + escape_for_trace(reply));
}

void Trace::Problem(int64_t session, std::string_view what) {
    Line("S" + std::to_string(session) + " ! " + escape_for_trace(what));
}

void Trace::Data(int64_t session, std::string_view what) {
    Line("S" + std::to_string(session) + " = data: " + escape_for_trace(what));
}

void Trace::Closed(int64_t session) {
    Line("S" + std::to_string(session) + " closed");
}

}  // namespace archive
