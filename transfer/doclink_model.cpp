/*
 * Does the string work behind the DocLink dialog. ParseDocLinkReply splits the resolver's reply
 * into path, cabinet and enterprise, and DocLinkFileLine picks the file's line out of a listing.
 * ReadDocLinkLine cuts that line into fixed-column fields, which DocLinkRecord trims into a source
 * record. DocLinkSelection builds the main window's cabinet/folder selection path.
 */
#include "transfer/doclink_model.h"

#include <algorithm>

#include "window/server_listing.h"

std::optional<DocLinkFile> ParseDocLinkReply(const std::string& reply) {
    std::vector<std::string> quoted;
    size_t at = 0;
    // Collects the first three quoted texts, and stops early at a quote that has no closing
    // partner. For example, x "a/b.txt" "CAB" "ENT" gives file "a\b.txt", file_name "b.txt",
    // folder "a".
    while (quoted.size() < 3) {
        const size_t open = reply.find('"', at);
        if (open == std::string::npos) break;
        const size_t close = reply.find('"', open + 1);
        if (close == std::string::npos) break;
        quoted.push_back(reply.substr(open + 1, close - open - 1));
        at = close + 1;
    }
    if (quoted.size() < 3) return std::nullopt;
    DocLinkFile out;
    out.file = quoted[0];
    // Slashes become backslashes before the split, so both separators divide the folder from the
    // name.
    std::replace(out.file.begin(), out.file.end(), '/', '\\');
    const size_t cut = out.file.rfind('\\');
    out.file_name = cut == std::string::npos ? out.file : out.file.substr(cut + 1);
    if (cut != std::string::npos) out.folder = out.file.substr(0, cut);
    out.cabinet = quoted[1];
    out.enterprise = quoted[2];
    return out;
}

std::optional<std::string> DocLinkFileLine(const std::vector<std::string>& listing) {
    for (const std::string& line : listing) {
        if (server_listing::IsHeaderLine(line) || server_listing::IsTrailerLine(line) ||
            server_listing::IsFolderLine(line) || line.size() < kDocLinkLineMin)
            continue;
        return line;
    }
    return std::nullopt;
}

DocLinkLine ReadDocLinkLine(const std::string& line) {
    auto part = [&line](size_t offset, size_t width) {
        // An offset past the end gives an empty field, and substr clamps a width that runs past
        // the end, so short lines never throw.
        return offset < line.size() ? line.substr(offset, width) : std::string();
    };
    using server_listing::FieldOf;
    DocLinkLine out;
    // At most 255 bytes of name, never ending inside a UTF-8 character.
    std::string name = part(kDocLinkNameColumn, std::string::npos);
    if (name.size() > server_listing::kNameWidth) {
        size_t end = server_listing::kNameWidth;
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
        name.resize(end);
    }
    out.name = name;
    auto field = [&](server_listing::Field f) { return part(FieldOf(f).offset, FieldOf(f).width); };
    out.size = field(server_listing::kSize);
    out.modified = field(server_listing::kModified);
    out.captured = field(server_listing::kCaptured);
    out.recfm = field(server_listing::kRecfm);
    out.lrecl = field(server_listing::kLrecl);
    out.blksize = field(server_listing::kBlksize);
    return out;
}

CQuarlowwApp::ServerFileRecord DocLinkRecord(const DocLinkLine& line, const std::string& folder) {
    auto trimmed = [](const std::string& text) { return std::string(server_listing::Trimmed(text)); };
    // The name stays as listed: without a blank it has at either end it names another file.
    return {line.name,           trimmed(line.size),  trimmed(line.modified), trimmed(line.captured),
            trimmed(line.recfm), trimmed(line.lrecl), trimmed(line.blksize),  folder};
}

std::string DocLinkSelection(const std::string& cabinet, const std::string& folder) {
    std::string out = cabinet;
    if (!folder.empty()) {
        std::string path = folder;
        // Reverses ParseDocLinkReply's change: backslashes become slashes for the selection path,
        // and no slash is added when the folder is empty.
        std::replace(path.begin(), path.end(), '\\', '/');
        out += "/" + path;
    }
    return out;
}
