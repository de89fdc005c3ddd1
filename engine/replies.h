#pragma once
// The parsers of what the server says (and of the local transfer history the engine keeps). The
// engine reads replies only through these; fuzz/ runs them on arbitrary input.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/transferrequest.h"

namespace engine {

bool starts_with(const std::string& s, const char* prefix);
// The reply without its CR LF and whatever followed it.
std::string line_of(const std::string& reply);

// A path the server names below the staging folder: relative, plain components only, so that it
// can never reach outside the folder.
bool staging_relative_path(const std::string& path);
// "YYYYMMDD?HHMMSS" into year, month, day, hour, minute, second; false when it has another form.
bool parse_server_stamp(const std::string& text, int fields[6]);
// The address and port of a "227 ... (h1,h2,h3,h4,p1,p2)" reply: exactly six numbers of 0 to 255.
bool parse_pasv_reply(const std::string& line, std::string* address, uint16_t* port);
// The copy's path in the "250 <path> ..." reply to a store on location; none when unusable.
std::optional<std::string> stol_reply_path(const std::string& line);
// The copy named by "451 RUQF019E ... cannot open file <path> ..."; none when unusable.
std::optional<std::string> local_copy_reply_path(const std::string& line);
// The parts of a history line: "YYYYMMDD:HHMMSS <copy path> \"<server name>\" STOR=<options>".
bool parse_history_line(const std::string& line, std::string* copy, std::string* server_name);
// The file's time that a "125 ... DIR(" reply carries: the 15 characters that begin 10 after the
// "D" of "DIR("; none in any other reply.
std::optional<FileTime> retrieve_reply_file_time(const std::string& reply);

// A host name or dotted address with an optional port: what a redirect may name.
bool well_formed_host(const std::string& text);

// The forms of "530 Login failed" that name where the logon should go instead.
struct LoginFailure {
    enum class Kind { kOther, kUrl, kEnterprise, kUser } kind = Kind::kOther;
    std::string value;  // the host (and port), or the enterprise named between quotation marks
};
// The line must begin "530 Login failed". A url value is taken only when it is a well-formed
// host; a quoted value runs from the first quotation mark after the fixed prefix to the last one.
LoginFailure parse_login_failed(const std::string& line);

// What a "450/550 RUQF004E" reply says of the server's copy: its size ("nfsz=", -1 when absent)
// and its modification time ("mod=", as "YYYYMMDD:HHMMSS", empty when absent).
struct ExistingFile {
    int64_t size = -1;
    std::string modified;
};
ExistingFile parse_file_exists_reply(const std::string& line);

// The byte count of a "250 ...=<n>" completion; none when the reply carries no "=".
std::optional<long long> completion_byte_count(const std::string& line);

}  // namespace engine
