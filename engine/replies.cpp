// Parsers of what the server says and of the local transfer history: pure functions, so that
// they are tested and fuzzed without a session.
#include <cstdio>

#include "engine/engine.h"

namespace engine {

// A path the server names below the staging folder: relative, plain components only, so that it
// can never reach outside the folder.
bool staging_relative_path(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.size() > 4096) return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        for (char c : part)
            if (static_cast<unsigned char>(c) < 0x20 || c == '\\') return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

// "YYYYMMDD?HHMMSS" into its fields; false when it does not have that form.
bool parse_server_stamp(const std::string& text, int f[6]) {
    if (text.size() < 15) return false;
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

// The parts of a history line: "YYYYMMDD:HHMMSS <copy path> "<server name>" STOR=<options>".
bool parse_history_line(const std::string& line, std::string* copy, std::string* server_name) {
    if (line.size() < 17 || line[15] != ' ') return false;
    const size_t path_end = line.find(' ', 16);
    if (path_end == std::string::npos || line.compare(path_end, 2, " \"") != 0) return false;
    const size_t name_end = line.rfind("\" STOR=<");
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
    if (line.compare(0, 3, "250") != 0 || line.size() <= 4) return std::nullopt;
    std::string path = line.substr(4);
    path = path.substr(0, path.find_first_of(" \r"));
    if (!staging_relative_path(path)) return std::nullopt;
    return path;
}

std::optional<std::string> local_copy_reply_path(const std::string& line) {
    if (line.compare(0, 12, "451 RUQF019E") != 0) return std::nullopt;
    const size_t named = line.find("cannot open file ", 11);
    if (named == std::string::npos) return std::nullopt;
    std::string path = line.substr(named + 17);
    path = path.substr(0, path.find(' '));
    if (!staging_relative_path(path)) return std::nullopt;
    return path;
}

}  // namespace engine
