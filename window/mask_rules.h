#pragma once
// The rules of the selection bar and the history bar, apart from their widgets: how a mask history
// is kept in one ":"-joined text, how an applied mask moves to the top of its list, which masks
// are refused, and how a server history entry carries the cabinet mask it was chosen under.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The server mask history keeps this many entries when saved; the box itself keeps them all.
inline constexpr size_t kServerMaskHistoryMax = 25;

inline constexpr const char* kInvalidFileMaskText =
    "Invalid File View Selection Mask.\nMask must not contain :,\\ or / characters";
inline constexpr const char* kInvalidServerMaskText =
    "Invalid Server File View Selection Mask.\nMask must not contain :,\\ or / characters";

// The boxes of the selection bar, by their control numbers.
inline constexpr int kServerMaskBox = 1037;
inline constexpr int kLocalMaskBox = 1052;
inline constexpr int kCabinetMaskBox = 1382;
// The boxes of the history bar.
inline constexpr int kFolderHistoryBox = 1377;
inline constexpr int kSelectionHistoryBox = 1378;

// The entries of a history text, split at ":", empty ones skipped, in order.
std::vector<std::string> SplitMaskHistory(std::string_view history);
// The first `limit` entries joined by ":".
std::string JoinMaskHistory(const std::vector<std::string>& entries, size_t limit = std::string::npos);

// The text without its trailing white space.
std::string TrimTrailingSpace(std::string_view text);

// ASCII letters compared without regard to case.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// The mask becomes entry 0, written as given; an entry equal to it in any letter case goes, so the
// list never holds the same mask twice.
void PutMaskFirst(std::vector<std::string>& entries, const std::string& mask);

// The three masks of the selection bar.
struct SelectionMasks {
    std::string local;    // box 1052, FileSelectionMask
    std::string cabinet;  // box 1382, CabinetSelectionMask
    std::string server;   // box 1037, selection
};

// The masks in force and their saved histories, as the application keeps them.
struct MaskSettings {
    SelectionMasks masks;
    std::string local_history;    // FileSelectionMaskHist
    std::string cabinet_history;  // CabinetSelectionMaskHist
    std::string server_history;   // selectionhist
};

// The entries of the three boxes.
struct MaskBoxEntries {
    std::vector<std::string> local, cabinet, server;
};

// What applying the bar's masks decided.
struct MaskApplyResult {
    // The masks as applied: trimmed, empty ones given their defaults ("*.*", "*", "*").
    SelectionMasks masks;
    // Not empty when a mask is refused: the message, and the box that gets the focus. Nothing
    // else has changed then.
    std::string refusal;
    int focus_box = 0;
    // What changed, for the panes to follow.
    bool local_changed = false, server_changed = false, cabinet_changed = false;
};

// Trims the masks and gives an empty one its default.
SelectionMasks NormalizeMasks(const SelectionMasks& typed);

// The refusal of a mask set (already normalized), checked local, server, cabinet; empty when all
// pass. *focus_box names the refused box.
std::string CheckMasks(const SelectionMasks& masks, int* focus_box);

// Applies the typed masks: each one that differs from the mask in force (exact comparison) moves
// to the top of its box and becomes the mask in force with its box as its history (the server
// history saved with its first 25 entries). A refused mask changes nothing at all.
MaskApplyResult ApplySelectionMasks(const SelectionMasks& typed, MaskBoxEntries& boxes,
                                    MaskSettings& settings);

// The cabinet mask moves to the top of the cabinet box and is in force, the whole box its history.
void ApplyCabinetMask(const std::string& mask, MaskBoxEntries& boxes, MaskSettings& settings);

// A server history entry: "[" + cabinet mask + "]" + selection, or an older entry that is the
// selection alone (cabinet mask "*"). An empty mask between the brackets is "*", as in the bar.
struct ServerHistoryEntry {
    std::string selection;
    std::string cabinet_mask;
};
ServerHistoryEntry ParseServerHistoryEntry(std::string_view entry);
