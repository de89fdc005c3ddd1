// Parsers of what the server says and of the local transfer history: pure functions, so that
// they are tested and fuzzed without a session.
#include "engine/replies.h"

#include <cstdio>
#include <cstdlib>

namespace engine {

// Turns server reply lines and local transfer-history lines into plain values, reading no session
// state. Each parser checks a fixed prefix or marker, cuts fields out by fixed offset or
// delimiter, and returns false, none or a default-valued struct when the text does not fit. Paths
// the server names pass staging_relative_path, and redirect targets pass well_formed_host, before
// anything returns them. starts_with matches only at position 0, and line_of is shared by callers
// that log a reply.
bool starts_with(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

std::string line_of(const std::string& reply) {
    // With no CR LF, find gives npos and substr keeps the whole reply.
    return reply.substr(0, reply.find("\r\n"));
}

bool staging_relative_path(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.size() > 4096) return false;
    size_t start = 0;
    // Using <= lets a trailing slash yield one last empty component: for "a/", start becomes 2,
    // equal to the size, so the empty part is rejected.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Splitting on '/' also turns "a//b" into an empty middle part, rejected here like "." and
        // "..".
        if (part.empty() || part == "." || part == "..") return false;
        for (char c : part)
            if (static_cast<unsigned char>(c) < 0x20 || c == '\\') return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

bool parse_server_stamp(const std::string& text, int f[6]) {
    if (text.size() < 15) return false;
    // Pairs of offset and length; offset 8 is never read, so any separator between date and time
    // passes, and no field is range-checked.
    static const int pos[6][2] = {{0, 4}, {4, 2}, {6, 2}, {9, 2}, {11, 2}, {13, 2}};
    for (int i = 0; i < 6; ++i) {
        f[i] = 0;
        for (int k = 0; k < pos[i][1]; ++k) {
            char c = text[static_cast<size_t>(pos[i][0] + k)];
            if (c < '0' || c > '9') return false;
            f[i] = f[i] * 10 + (c - '0');
        }
    }
    return true;
}

bool parse_history_line(const std::string& line, std::string* copy, std::string* server_name) {
    // Offset 15 is the space after the 15-character stamp, which is not itself validated here.
    if (line.size() < 17 || line[15] != ' ') return false;
    // The copy path ends at the first space after offset 16, so it cannot contain a space.
    const size_t path_end = line.find(' ', 16);
    if (path_end == std::string::npos || line.compare(path_end, 2, " \"") != 0) return false;
    // Searching from the end lets the server name itself contain quotation marks.
    const size_t name_end = line.rfind("\" STOR=<");
    // Equality with path_end + 2 is allowed and gives an empty server name.
    if (name_end == std::string::npos || name_end < path_end + 2) return false;
    *copy = line.substr(16, path_end - 16);
    *server_name = line.substr(path_end + 2, name_end - path_end - 2);
    return true;
}

bool parse_pasv_reply(const std::string& line, std::string* address, uint16_t* port) {
    const size_t open = line.find('(');
    const size_t close = open == std::string::npos ? std::string::npos : line.find(')', open);
    if (close == std::string::npos) return false;
    const std::string inner = line.substr(open + 1, close - open - 1);
    int v[6] = {};
    char tail = 0;
    // The trailing %c turns any text after the sixth number into a seventh conversion, so
    // "1,2,3,4,5,6x" counts 7 and is rejected.
    if (std::sscanf(inner.c_str(), "%d,%d,%d,%d,%d,%d%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) !=
        6)
        return false;
    for (int x : v)
        if (x < 0 || x > 255) return false;
    *address = std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
               std::to_string(v[3]);
    *port = static_cast<uint16_t>(v[4] * 256 + v[5]);
    return true;
}

std::optional<std::string> stol_reply_path(const std::string& line) {
    // A size of 4 or less means nothing follows "250 ".
    if (line.compare(0, 3, "250") != 0 || line.size() <= 4) return std::nullopt;
    std::string path = line.substr(4);
    path = path.substr(0, path.find_first_of(" \r"));
    if (!staging_relative_path(path)) return std::nullopt;
    return path;
}

std::optional<std::string> local_copy_reply_path(const std::string& line) {
    if (line.compare(0, 12, "451 RUQF019E") != 0) return std::nullopt;
    // 17 is the length of "cannot open file "; the path ends at the next space.
    const size_t named = line.find("cannot open file ", 11);
    if (named == std::string::npos) return std::nullopt;
    std::string path = line.substr(named + 17);
    path = path.substr(0, path.find(' '));
    if (!staging_relative_path(path)) return std::nullopt;
    return path;
}

std::optional<FileTime> retrieve_reply_file_time(const std::string& reply) {
    if (!starts_with(reply, "125")) return std::nullopt;
    const size_t dir = reply.find("DIR(");
    // Guarantees 15 characters at offset 10 after the "D".
    if (dir == std::string::npos || reply.size() < dir + 10 + 15) return std::nullopt;
    int f[6];
    if (!parse_server_stamp(reply.substr(dir + 10, 15), f)) return std::nullopt;
    FileTime t;
    t.year = static_cast<uint16_t>(f[0]);
    t.month = static_cast<uint16_t>(f[1]);
    t.day = static_cast<uint16_t>(f[2]);
    t.hour = static_cast<uint16_t>(f[3]);
    t.minute = static_cast<uint16_t>(f[4]);
    t.second = static_cast<uint16_t>(f[5]);
    return t;
}

bool well_formed_host(const std::string& text) {
    std::string host = text;
    // The last colon is taken, so a text with several colons keeps one in the host part and fails
    // the character check.
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        const std::string port = text.substr(colon + 1);
        if (port.empty() || port.size() > 5) return false;
        for (char c : port)
            if (c < '0' || c > '9') return false;
        const long p = std::strtol(port.c_str(), nullptr, 10);
        // "host:0" and "host:" are rejected; five digits above 65535 fail here.
        if (p < 1 || p > 65535) return false;
        host = text.substr(0, colon);
    }
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-') return false;
    for (char c : host)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-'))
            return false;
    // Rejects an empty label such as "a..b".
    return host.find("..") == std::string::npos;
}

namespace {

// The text between the first quotation mark at or after `from` and the line's last one.
bool quoted_value(const std::string& line, size_t from, std::string* value) {
    const size_t first = line.find('"', from);
    const size_t last = line.rfind('"');
    // With a single quotation mark, first and last coincide and no value is taken.
    if (first == std::string::npos || last == first) return false;
    *value = line.substr(first + 1, last - first - 1);
    return true;
}

}  // namespace

LoginFailure parse_login_failed(const std::string& line) {
    static const char kUrl[] = "530 Login failed url:";
    static const char kEnterprise[] = "530 Login failed enterprise:";
    static const char kUser[] = "530 Login failed user:";
    LoginFailure out;
    std::string value;
    if (starts_with(line, kUrl)) {
        // sizeof minus 1 drops the array's terminating NUL; the value is the rest of the line,
        // untrimmed.
        value = line.substr(sizeof kUrl - 1);
        if (well_formed_host(value)) out = {LoginFailure::Kind::kUrl, value};
    } else if (starts_with(line, kEnterprise) && quoted_value(line, sizeof kEnterprise - 1, &value)) {
        out = {LoginFailure::Kind::kEnterprise, value};
    } else if (starts_with(line, kUser) && quoted_value(line, sizeof kUser - 1, &value)) {
        out = {LoginFailure::Kind::kUser, value};
    }
    // A line matching no form, or a url value that is not a well-formed host, leaves kind kOther
    // with an empty value.
    return out;
}

ExistingFile parse_file_exists_reply(const std::string& line) {
    ExistingFile out;
    size_t at = line.find("nfsz=");
    // strtoll yields 0 when no digits follow "nfsz=".
    if (at != std::string::npos) out.size = std::strtoll(line.c_str() + at + 5, nullptr, 10);
    at = line.find("mod=");
    if (at != std::string::npos && line.size() >= at + 4 + 15) {
        out.modified = line.substr(at + 4, 15);
        // Character 8 is forced to ':' so the time has the history form whatever separator the
        // server sent.
        out.modified[8] = ':';
    }
    return out;
}

std::optional<long long> completion_byte_count(const std::string& line) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return std::nullopt;
    // The first '=' anywhere in the line is used; no digits after it give 0.
    return std::strtoll(line.c_str() + eq + 1, nullptr, 10);
}

}  // namespace engine
