#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Pure parsing of what arrives on the control connection. Nothing here touches a socket, the
// catalogue or a session, so every function can be fed arbitrary bytes (fuzzing, tables of cases).

namespace archive {

// One received command line, without its line end: the verb and everything after it.
struct Command {
    std::string verb;     // as received ("USER", "cmd", "$+xP"); empty for an empty line
    std::string operand;  // everything after the blank that ends the verb, verbatim
};

// The verb is the text up to the first blank; the operand is everything after that blank, kept
// byte for byte (some operands start with a blank: "ABOR  at user request"). The secret logon
// has no blank after its verb: "$+xP:<password> ..." gives the verb "$+xP" and the operand from
// after the colon.
Command parse_command_line(std::string_view line);

// The case-insensitive verb comparison the dispatcher and the fault triggers use.
bool verb_equals(std::string_view a, std::string_view b);
std::string upper_ascii(std::string_view s);
std::string lower_ascii(std::string_view s);

// "<enterprise>/<userid>/mac:<mac>", as sent by USER and by the secret logon.
struct LogonTarget {
    std::string enterprise;
    std::string userid;
    std::string mac;
};
std::optional<LogonTarget> parse_logon_target(std::string_view text);

// The operand of "$+xP:": "<password> <target>". The password is not escaped by the client and
// may hold blanks, so the last blank of the operand separates it from the target.
struct SecretLogon {
    std::string password;
    std::string target;
};
std::optional<SecretLogon> split_secret_logon(std::string_view operand);

// The operand of "CLNT": "<client text> <ipv4> <mac>". The client text holds blanks of its own
// (program, version, build, "scheduler"), so the two last words are taken from the right.
struct ClientInfo {
    std::string client_text;
    std::string ipv4;
    std::string mac;
};
std::optional<ClientInfo> parse_client_info(std::string_view operand);

// The operand of "KILL": "<id1> <id2>".
struct SessionPair {
    std::string id1;
    std::string id2;
};
std::optional<SessionPair> parse_session_pair(std::string_view operand);

// The text of a " MSG(<text>)" part (NOOP and QUIT carry one): from the first "MSG(" to the
// last ")" of the operand. None when the operand has no such part.
std::optional<std::string> extract_msg_text(std::string_view operand);

// The operand of "cmd" (the text after "cmd "): "<verb> <object> <words and options>", such as
// 'show area * fields(area,desc)' or 'rename cabinet "Old" newname("New") confirm(rename,"New")'.
// Words are split on blanks outside quotes and parentheses; "name(value)" is an option, "AFTER=n"
// the paging position, anything else a word (its enclosing double quotes removed).
struct CmdLine {
    std::string verb;    // lower case
    std::string object;  // lower case
    std::vector<std::string> words;
    std::string words_text;  // the words as sent, from the first to the last, blanks between kept
    std::vector<std::pair<std::string, std::string>> options;  // lower-case name, value as sent
    uint64_t after = 0;

    // The value of the first option of that name, or none.
    std::optional<std::string> option(std::string_view name) const;
};
std::optional<CmdLine> parse_cmd_line(std::string_view operand);
// "value" -> value; anything else as it is.
std::string strip_double_quotes(std::string_view text);

// The received line as the trace shows it: the password of "PASS", of "$+xP:" and of a cmd
// "password(...)" masked, one "*" per character as the client's own log does; the operand of
// CATALOG (binary) shown by its length only; control bytes escaped as \xNN so that a hostile line
// cannot forge trace lines.
std::string trace_text_of_command(std::string_view line);
std::string escape_for_trace(std::string_view text);

}  // namespace archive
