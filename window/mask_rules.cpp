/*
 * Keeps the selection masks and their histories as plain strings. A history is one ":"-joined
 * text: SplitMaskHistory turns it into box entries and JoinMaskHistory turns them back.
 * ApplySelectionMasks normalizes the typed masks and runs the whole set through CheckMasks before
 * anything is touched. Each changed mask then moves to the top of its box through PutMaskFirst,
 * and its history and mask in force are rewritten. ParseServerHistoryEntry reads the bracketed
 * cabinet mask that a server history entry may carry.
 */
#include "window/mask_rules.h"

#include <algorithm>

#include "app/cabinet_mask.h"

namespace {

bool IsTrailingSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

char FoldCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// ':' would split the saved history; '\' and '/' would reach into another folder.
bool HasPathCharacter(std::string_view mask) {
    return mask.find_first_of(":\\/") != std::string_view::npos;
}

}  // namespace

std::vector<std::string> SplitMaskHistory(std::string_view history) {
    std::vector<std::string> entries;
    size_t start = 0;
    // The loop runs once past the last ":" so the final piece is taken, and empty pieces are
    // dropped: "a::b:" gives "a" and "b", and an empty history gives no entries.
    while (start <= history.size()) {
        size_t end = history.find(':', start);
        if (end == std::string_view::npos) end = history.size();
        if (end > start) entries.emplace_back(history.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

std::string JoinMaskHistory(const std::vector<std::string>& entries, size_t limit) {
    std::string joined;
    // With the default limit of npos every entry is joined, and the result never ends in ":".
    const size_t count = std::min(limit, entries.size());
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) joined += ':';
        joined += entries[i];
    }
    return joined;
}

std::string TrimTrailingSpace(std::string_view text) {
    size_t end = text.size();
    while (end > 0 && IsTrailingSpace(text[end - 1])) --end;
    return std::string(text.substr(0, end));
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return FoldCase(x) == FoldCase(y); });
}

void PutMaskFirst(std::vector<std::string>& entries, const std::string& mask) {
    // Erasing before inserting leaves a single copy: entries {"*.TXT", "*.doc"} with mask "*.txt"
    // become {"*.txt", "*.doc"}.
    std::erase_if(entries, [&](const std::string& e) { return EqualIgnoringCase(e, mask); });
    entries.insert(entries.begin(), mask);
}

SelectionMasks NormalizeMasks(const SelectionMasks& typed) {
    SelectionMasks m{TrimTrailingSpace(typed.local), TrimTrailingSpace(typed.cabinet),
                     TrimTrailingSpace(typed.server)};
    if (m.local.empty()) m.local = "*.*";
    if (m.cabinet.empty()) m.cabinet = "*";
    if (m.server.empty()) m.server = "*";
    return m;
}

std::string CheckMasks(const SelectionMasks& masks, int* focus_box) {
    int box = 0;
    std::string refusal;
    if (HasPathCharacter(masks.local)) {
        box = kLocalMaskBox;
        refusal = kInvalidFileMaskText;
    } else if (HasPathCharacter(masks.server)) {
        box = kServerMaskBox;
        refusal = kInvalidServerMaskText;
    } else if (std::string cabinet = CheckCabinetMask(masks.cabinet); !cabinet.empty()) {
        box = kCabinetMaskBox;
        refusal = std::move(cabinet);
    }
    // focus_box is left 0 when every mask passes.
    if (focus_box) *focus_box = box;
    return refusal;
}

MaskApplyResult ApplySelectionMasks(const SelectionMasks& typed, MaskBoxEntries& boxes,
                                    MaskSettings& settings) {
    MaskApplyResult result;
    result.masks = NormalizeMasks(typed);
    result.refusal = CheckMasks(result.masks, &result.focus_box);
    if (!result.refusal.empty()) return result;

    // The comparison is exact, so retyping "*.TXT" as "*.txt" counts as a change, and the new
    // spelling replaces the old one at the top of the box.
    if (result.masks.server != settings.masks.server) {
        PutMaskFirst(boxes.server, result.masks.server);
        settings.server_history = JoinMaskHistory(boxes.server, kServerMaskHistoryMax);
        settings.masks.server = result.masks.server;
        result.server_changed = true;
    }
    if (result.masks.local != settings.masks.local) {
        PutMaskFirst(boxes.local, result.masks.local);
        settings.local_history = JoinMaskHistory(boxes.local);
        settings.masks.local = result.masks.local;
        result.local_changed = true;
    }
    if (result.masks.cabinet != settings.masks.cabinet) {
        ApplyCabinetMask(result.masks.cabinet, boxes, settings);
        result.cabinet_changed = true;
    }
    return result;
}

void ApplyCabinetMask(const std::string& mask, MaskBoxEntries& boxes, MaskSettings& settings) {
    PutMaskFirst(boxes.cabinet, mask);
    settings.cabinet_history = JoinMaskHistory(boxes.cabinet);
    settings.masks.cabinet = mask;
}

ServerHistoryEntry ParseServerHistoryEntry(std::string_view entry) {
    if (!entry.empty() && entry.front() == '[') {
        const size_t close = entry.find(']', 1);
        // "[]foo" gives selection "foo" under "*", and "[*.c]foo" gives "foo" under "*.c". A "["
        // with no "]" falls through, and the whole text becomes the selection.
        if (close == 1) return {std::string(entry.substr(2)), "*"};
        if (close != std::string_view::npos)
            return {std::string(entry.substr(close + 1)), std::string(entry.substr(1, close - 1))};
    }
    return {std::string(entry), "*"};
}
