// The selection bar's mask histories and the history bar's server entries, over any text: the
// input is cut at byte 1 into the three saved mask histories, the three typed masks and a server
// history entry (missing parts are empty).
//
// Nothing may crash or leak, and what must hold:
// - a split history has no empty entry and none with ":", and joining and splitting again gives it
//   back (cut to the limit asked for);
// - a server entry with its mask in brackets is that mask and selection put back together;
// - applying masks either refuses (with the box to focus) and changes nothing, or puts each
//   changed mask first in its box, at most once in any letter case, stores it as the mask in force
//   with a history that begins with it, saves a changed server history with at most 25 entries, and never
//   lets a cabinet mask through that the cabinet rule refuses;
// - trimming leaves no trailing white space and is done after once.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/cabinet_mask.h"
#include "fuzz/fuzz_support.h"
#include "window/mask_rules.h"

namespace {

std::vector<std::string> Sections(std::string_view input, size_t count) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (parts.size() + 1 < count) {
        const size_t at = input.find('\x01', start);
        if (at == std::string_view::npos) break;
        parts.emplace_back(input.substr(start, at - start));
        start = at + 1;
    }
    parts.emplace_back(input.substr(std::min(start, input.size())));
    parts.resize(count);
    return parts;
}

void CheckSplit(const std::string& history) {
    const std::vector<std::string> entries = SplitMaskHistory(history);
    for (const std::string& e : entries) {
        FUZZ_CHECK(!e.empty());
        FUZZ_CHECK(e.find(':') == std::string::npos);
    }
    FUZZ_CHECK(SplitMaskHistory(JoinMaskHistory(entries)) == entries);
    const std::vector<std::string> cut = SplitMaskHistory(JoinMaskHistory(entries, kServerMaskHistoryMax));
    FUZZ_CHECK(cut.size() == std::min(entries.size(), kServerMaskHistoryMax));
    FUZZ_CHECK(std::equal(cut.begin(), cut.end(), entries.begin()));
}

void CheckEntry(const std::string& entry) {
    const ServerHistoryEntry e = ParseServerHistoryEntry(entry);
    FUZZ_CHECK(!e.cabinet_mask.empty());
    if (entry.size() >= 2 && entry[0] == '[' && entry[1] == ']')
        FUZZ_CHECK(e.cabinet_mask == "*" && "[]" + e.selection == entry);
    else if (entry.rfind('[', 0) == 0 && entry.find(']') != std::string::npos)
        FUZZ_CHECK("[" + e.cabinet_mask + "]" + e.selection == entry);
    else
        FUZZ_CHECK(e.cabinet_mask == "*" && e.selection == entry);
    FUZZ_CHECK(e.cabinet_mask.find(']') == std::string::npos);
}

bool OnceIgnoringCase(const std::vector<std::string>& entries, const std::string& mask) {
    size_t n = 0;
    for (const std::string& e : entries) n += EqualIgnoringCase(e, mask) ? 1 : 0;
    return n == 1;
}

void CheckApplied(const std::vector<std::string>& parts) {
    MaskSettings settings{{"*.*", "*", "*"}, parts[0], parts[1], parts[2]};
    MaskBoxEntries boxes{SplitMaskHistory(parts[0]), SplitMaskHistory(parts[1]), SplitMaskHistory(parts[2])};
    const MaskSettings before = settings;
    const MaskBoxEntries boxes_before = boxes;
    const SelectionMasks typed{parts[3], parts[4], parts[5]};
    const MaskApplyResult r = ApplySelectionMasks(typed, boxes, settings);

    for (const std::string* mask : {&r.masks.local, &r.masks.cabinet, &r.masks.server}) {
        FUZZ_CHECK(!mask->empty());
        FUZZ_CHECK(TrimTrailingSpace(*mask) == *mask);
    }
    if (!r.refusal.empty()) {
        FUZZ_CHECK(r.focus_box == kLocalMaskBox || r.focus_box == kServerMaskBox ||
                   r.focus_box == kCabinetMaskBox);
        FUZZ_CHECK(!r.local_changed && !r.server_changed && !r.cabinet_changed);
        FUZZ_CHECK(settings.local_history == before.local_history &&
                   settings.cabinet_history == before.cabinet_history &&
                   settings.server_history == before.server_history);
        FUZZ_CHECK(boxes.local == boxes_before.local && boxes.cabinet == boxes_before.cabinet &&
                   boxes.server == boxes_before.server);
        return;
    }
    FUZZ_CHECK(r.focus_box == 0);
    FUZZ_CHECK(CheckCabinetMask(settings.masks.cabinet).empty());
    struct Box {
        bool changed;
        const std::string& mask;
        const std::string& in_force;
        const std::vector<std::string>& entries;
        const std::string& history;
    };
    const Box checked[] = {
        {r.local_changed, r.masks.local, settings.masks.local, boxes.local, settings.local_history},
        {r.cabinet_changed, r.masks.cabinet, settings.masks.cabinet, boxes.cabinet, settings.cabinet_history},
        {r.server_changed, r.masks.server, settings.masks.server, boxes.server, settings.server_history},
    };
    for (const Box& b : checked) {
        FUZZ_CHECK(b.in_force == b.mask);
        if (!b.changed) continue;
        FUZZ_CHECK(b.mask.find(':') == std::string::npos);
        FUZZ_CHECK(!b.entries.empty() && b.entries.front() == b.mask);
        FUZZ_CHECK(OnceIgnoringCase(b.entries, b.mask));
        const std::vector<std::string> saved = SplitMaskHistory(b.history);
        FUZZ_CHECK(!saved.empty() && saved.front() == b.mask);
    }
    if (r.server_changed)
        FUZZ_CHECK(SplitMaskHistory(settings.server_history).size() <= kServerMaskHistoryMax);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> parts = Sections(input, 7);
    for (size_t i = 0; i < 3; ++i) CheckSplit(parts[i]);
    CheckEntry(parts[6]);
    CheckApplied(parts);
    const std::string trimmed = TrimTrailingSpace(input);
    FUZZ_CHECK(TrimTrailingSpace(trimmed) == trimmed);
    return 0;
}
