/*
 * Builds the texts and paths the server file list sends for its entries. Paths join folder and
 * name with a backslash, command texts put such a path through Quoted, and selections move up or
 * down one slash-separated level. Each function only builds a new string from its arguments.
 */
#include "window/server_commands.h"

#include <cstdio>

namespace server_commands {

std::string EntryPath(std::string_view server_folder, std::string_view name) {
    std::string path(server_folder);
    path += '\\';
    path += name;
    return path;
}

// Each character is copied and a single quote is then doubled, so it's becomes 'it''s', and the
// quoted text ends only at the closing quote added last.
std::string Quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    out += '\'';
    return out;
}

std::string SretCommand(std::string_view server_folder, std::string_view name, std::string_view mark) {
    return "altr file " + Quoted(EntryPath(server_folder, name)) + " SRET(" + std::string(mark) + ")";
}

std::string VersionControlOption(int versions, int period, std::string_view unit) {
    char buffer[64];
    // Example: versions 3, period 30 and unit "Days" give "VERCTL=(3,30Days)", with the unit right
    // after the period.
    std::snprintf(buffer, sizeof buffer, "VERCTL=(%d,%d", versions, period);
    return std::string(buffer) + std::string(unit) + ")";
}

std::string VersionControlCommand(std::string_view server_folder, std::string_view name,
                                  std::string_view option) {
    return "cmd set fileattr " + Quoted(EntryPath(server_folder, name)) + std::string(option);
}

std::string RenamePath(std::string_view server_folder, std::string_view name) {
    if (server_folder.empty()) return std::string(name);
    return EntryPath(server_folder, name);
}

std::string DocLinkName(std::string_view server_folder, std::string_view name) {
    if (server_folder.empty()) return std::string(name);
    return std::string(server_folder) + "/" + std::string(name);
}

std::string SelectionUp(std::string_view selection) {
    const size_t slash = selection.rfind('/');
    // A selection without a slash, a cabinet alone, has no level above it and gives an empty
    // string.
    if (slash == std::string_view::npos) return {};
    return std::string(selection.substr(0, slash));
}

std::string SelectionInto(std::string_view selection, std::string_view folder) {
    return std::string(selection) + "/" + std::string(folder);
}

// Any other command gives an empty mark, which SretCommand turns into SRET().
const char* SretMarkOf(int command) {
    switch (command) {
        case 32919:
            return "P";
        case 32920:
            return "D";
        default:
            return "";
    }
}

}  // namespace server_commands
