/*
 * Converts local paths ("/" between components) to server names ("\" between components) and back,
 * refusing any component that could not make the round trip. LocalRefusal is the one check behind
 * both LocalToServerPath and ServerFormRefusalText, so the message gives the same reason that made
 * the conversion fail. ServerToLocalPath does its own check on each component while it builds the
 * result.
 */
#include "app/server_paths.h"

namespace {

bool IsControl(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

bool IsDotComponent(std::string_view component) {
    return component == "." || component == "..";
}

enum class Refusal { None, Backslash, Control, Dots };

// Walks the "/" components from left to right and returns the first fault it finds. In each
// component the dot test comes before the character test, so "a/../b\c" gives Dots at ".." before
// the "\" is reached. Empty components, from "//" or a leading "/", pass, because "" is neither
// "." nor "..".
Refusal LocalRefusal(std::string_view local) {
    size_t start = 0;
    for (;;) {
        size_t slash = local.find('/', start);
        // With no "/" left, the last component runs to the end of the string.
        std::string_view component =
            local.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (IsDotComponent(component)) return Refusal::Dots;
        for (char c : component) {
            if (c == '\\') return Refusal::Backslash;
            if (IsControl(c)) return Refusal::Control;
        }
        if (slash == std::string_view::npos) return Refusal::None;
        start = slash + 1;
    }
}

}  // namespace

std::optional<std::string> LocalToServerPath(std::string_view local) {
    // LocalRefusal has already turned away every local "\", so a "\" at the end of server can only
    // come from a converted "/". The merge below therefore joins only runs of "/".
    if (LocalRefusal(local) != Refusal::None) return std::nullopt;
    std::string server;
    server.reserve(local.size());
    for (char c : local) {
        if (c == '/') {
            // A doubled "\" means something of its own on the server; "//" is just "/" here.
            if (!server.empty() && server.back() == '\\') continue;
            // "/home/ann" becomes "\home\ann" and "a//b" becomes "a\b". A trailing "/" is kept as
            // a trailing "\".
            server += '\\';
        } else {
            server += c;
        }
    }
    return server;
}

// Empty components pass here as well: "a\\b" gives "a//b". A "\" in front gives a "/" in front, so
// "\home\ann" comes back as "/home/ann".
std::optional<std::string> ServerToLocalPath(std::string_view server) {
    std::string local;
    local.reserve(server.size());
    size_t start = 0;
    for (;;) {
        size_t sep = server.find('\\', start);
        std::string_view component =
            server.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
        if (IsDotComponent(component)) return std::nullopt;
        for (char c : component)
            if (c == '/' || c == '\0') return std::nullopt;
        local += component;
        if (sep == std::string_view::npos) break;
        local += '/';
        start = sep + 1;
    }
    return local;
}

std::string ServerFormRefusalText(std::string_view local) {
    std::string shown;
    // Control characters are shown as "?", so that the box never carries one raw from the name.
    for (char c : local) shown += IsControl(c) ? '?' : c;
    switch (LocalRefusal(local)) {
        case Refusal::Backslash:
            return "Unable to archive " + shown + ".\nThe archive cannot keep a name that contains \\.";
        case Refusal::Control:
            return "Unable to archive " + shown +
                   ".\nThe archive cannot keep a name that contains control characters.";
        case Refusal::Dots:
            return "Unable to archive " + shown + ".\nThe path must not contain . or .. folders.";
        case Refusal::None:
            break;
    }
    // An accepted path has no refusal, so the text is empty.
    return {};
}
