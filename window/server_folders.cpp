#include "window/server_folders.h"

#include <filesystem>
#include <system_error>

#include "app/server_paths.h"

namespace server_folders {

namespace {

bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A name the tree keeps as one level of a "/"-separated path, and sends back to the server inside
// that path: anything that would read as a further level, or step out of one, is not a name.
bool UsableFolderName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || IsControl(c)) return false;
    return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string_view CutUtf8(std::string_view line, size_t limit) {
    if (line.size() <= limit) return line;
    // Back over continuation bytes to the start of the character that the limit splits; a
    // character has at most three of them, and text that is no UTF-8 is cut at the limit.
    for (size_t end = limit; end + 3 >= limit && end > 0; --end)
        if ((static_cast<unsigned char>(line[end]) & 0xC0) != 0x80) return line.substr(0, end);
    return line.substr(0, limit);
}

std::optional<std::string> DlstFolderName(std::string_view line) {
    if (!StartsWith(line, "<dir>")) return std::nullopt;
    const std::string_view kept = CutUtf8(line, kLineLimit);
    if (kept.size() <= kDlstNameColumn) return std::nullopt;
    const std::string_view name = kept.substr(kDlstNameColumn);
    if (!UsableFolderName(name)) return std::nullopt;
    return std::string(name);
}

std::vector<std::string> DlstFolderNames(const std::vector<std::string>& lines) {
    std::vector<std::string> names;
    for (const std::string& line : lines)
        if (auto name = DlstFolderName(line)) names.push_back(std::move(*name));
    return names;
}

std::vector<std::string> FolderSegments(std::string_view server_folder) {
    std::vector<std::string> segments;
    size_t start = 0;
    while (start <= server_folder.size()) {
        const size_t sep = server_folder.find('\\', start);
        const size_t end = sep == std::string_view::npos ? server_folder.size() : sep;
        if (end > start) segments.emplace_back(server_folder.substr(start, end - start));
        if (sep == std::string_view::npos) break;
        start = sep + 1;
    }
    return segments;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

bool AddFolderPath(FolderTreeAccess& tree, FolderPaths& paths, const std::string& top_name,
                   const std::string& current_selection, const std::string& cabinet,
                   const std::string& server_name) {
    // A name without "\" lies in the cabinet itself: no folder to add.
    const size_t last = server_name.rfind('\\');
    const std::vector<std::string> segments =
        last == std::string::npos ? std::vector<std::string>{} : FolderSegments(server_name.substr(0, last));
    std::string full = cabinet;
    for (const std::string& segment : segments) full += "/" + segment;
    bool reload = StartsWith(full, current_selection);
    if (cabinet != top_name) return reload;

    using Item = FolderTreeAccess::Item;
    std::string built = cabinet;
    size_t next = 0;
    Item parent = nullptr;
    Item item = tree.Top();
    while (item) {
        if (!tree.IsPlaceholder(item) && EqualIgnoringCase(paths.At(tree.PathIndex(item)), built)) {
            if (!tree.IsExpanded(item)) {
                // Listed when it is expanded; a folder without children gets the button back.
                if (!tree.FirstChild(item)) tree.AddPlaceholder(item);
                return reload;
            }
            if (next == segments.size()) return reload;
            built += "/" + segments[next++];
            parent = item;
            item = tree.FirstChild(item);
            continue;
        }
        item = tree.NextSibling(item);
    }
    // This level lacks the folder: only it is added; deeper levels come when it is expanded.
    if (!parent) return reload;
    const std::string name = built.substr(built.rfind('/') + 1);
    tree.InsertFolder(parent, name, paths.Add(built));
    if (StartsWith(built, current_selection)) reload = true;
    return reload;
}

WalkEnd WalkToPath(FolderTreeAccess& tree, const std::string& cabinet, const std::string& server_folder) {
    using Item = FolderTreeAccess::Item;
    // The cabinet is the first level whatever it holds; the folder's levels follow.
    std::vector<std::string> segments{cabinet};
    for (std::string& s : FolderSegments(server_folder)) segments.push_back(std::move(s));
    size_t at = 0;
    std::string built;
    Item parent = nullptr;
    Item item = tree.Top();
    while (item) {
        if (tree.IsPlaceholder(item)) {
            if (!parent) return WalkEnd::kListingFailed;
            if (!tree.ListFolder(parent, built)) return WalkEnd::kTreeRebuilt;
            item = tree.FirstChild(parent);
            if (!item) return WalkEnd::kNoMatch;
            if (tree.IsPlaceholder(item)) return WalkEnd::kListingFailed;
            continue;
        }
        if (tree.Text(item) == segments[at]) {
            if (at + 1 == segments.size()) {
                tree.Select(item);
                return WalkEnd::kSelected;
            }
            built = built.empty() ? segments[at] : built + "/" + segments[at];
            ++at;
            parent = item;
            item = tree.FirstChild(item);
            continue;
        }
        item = tree.NextSibling(item);
    }
    return WalkEnd::kNoMatch;
}

std::optional<std::string> RestoreTarget(const std::string& server_folder) {
    if (server_folder.empty()) return std::nullopt;
    // Server folders hold the local path without its leading "/" when listed below a cabinet.
    const std::string absolute = server_folder[0] == '\\' ? server_folder : "\\" + server_folder;
    const std::optional<std::string> local = ServerToLocalPath(absolute);
    if (!local || local->size() < 2) return std::nullopt;
    const size_t second = local->find('/', 1);
    const std::string first = local->substr(0, second);
    std::error_code ec;
    if (!std::filesystem::is_directory(first, ec)) return std::nullopt;
    return local;
}

}  // namespace server_folders
