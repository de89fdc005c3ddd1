#include "app/file_masks.h"

#include "app/natural_compare.h"

namespace {

std::string_view TrimBlanks(std::string_view text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Iterative wildcard match with one back-tracking point: the last "*" seen. Linear in practice
// and never recursive, so a pattern of many stars cannot exhaust the stack.
bool Match(std::u32string_view pattern, std::u32string_view name) {
    size_t p = 0, n = 0;
    size_t star = std::u32string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == U'*') {
            star = p++;
            resume = n;
        } else if (star != std::u32string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == U'*') ++p;
    return p == pattern.size();
}

bool MatchFolded(std::u32string_view pattern, std::u32string_view name) {
    if (Match(pattern, name)) return true;
    // The shell's reading of a trailing ".*": any extension, or none at all.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == U".*")
        return Match(pattern.substr(0, pattern.size() - 2), name);
    return false;
}

}  // namespace

bool MatchFileMask(std::string_view pattern, std::string_view name) {
    return MatchFolded(FoldedCodePoints(TrimBlanks(pattern)), FoldedCodePoints(name));
}

FileMaskList::FileMaskList(std::string_view list) {
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        std::string_view entry = TrimBlanks(
            list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        bool excludes = !entry.empty() && entry[0] == '-';
        if (excludes) entry = TrimBlanks(entry.substr(1));
        if (!entry.empty()) patterns_.push_back({FoldedCodePoints(entry), excludes});
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
}

bool FileMaskList::Selects(std::string_view name) const {
    std::u32string folded = FoldedCodePoints(name);
    // The last matching pattern decides, so the walk goes from the right and stops at the first hit.
    for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it)
        if (MatchFolded(it->folded, folded)) return !it->excludes;
    return false;
}

bool MaskListSelects(std::string_view list, std::string_view name) {
    return FileMaskList(list).Selects(name);
}
