/*
 * Pure functions over the header's plain structs, which the frame calls when it lays out and
 * restores its window. They fill pane sizes still at -1 from the client area, turn a placement
 * into the ten-number WindowPos text and back, pick the show command that is stored at close and
 * the one applied at the first show, and decide whether a resize applies the stored sizes.
 */
#include "window/frame_layout.h"

#include <cstdio>

// The order matters because each default reads sizes set above it, whether stored or just filled.
// For width 1000, height 664, the default bars of 64 and a left column of 400: h = 600, upper 450,
// log 150, folder tree 150, file list 300, server row 150, server file list 300, cabinet (1000 -
// 400) / 3 = 200, server folder tree 400.
void ComputeDefaultPaneSizes(FrameSizes& s, int width, int height, int bars_height) {
    const int h = height - bars_height;
    // Only a -1 is replaced, so a size read from the profile keeps its value.
    const auto set = [](int& size, int value) {
        if (size == -1) size = value;
    };
    set(s.upper_area_height, (3 * h) / 4);
    set(s.message_log_height, h - s.upper_area_height);
    set(s.local_folder_tree_height, s.upper_area_height / 3);
    set(s.local_file_list_height, s.upper_area_height - s.local_folder_tree_height);
    set(s.server_tree_row_height, s.local_folder_tree_height);
    set(s.server_file_list_height, s.upper_area_height - s.server_tree_row_height);
    set(s.cabinet_tree_width, (width - s.left_column_width) / 3);
    set(s.server_folder_tree_width, width - s.left_column_width - s.cabinet_tree_width);
}

std::optional<WindowPlacement> ParseWindowPos(const std::string& text) {
    if (text.empty()) return std::nullopt;
    WindowPlacement p;
    // sscanf counts the fields it converted. A text with only nine numbers, or with a non-number
    // among them, gives nothing, so a partial placement is never applied.
    if (std::sscanf(text.c_str(), "%u,%u,%d,%d,%d,%d,%d,%d,%d,%d", &p.flags, &p.show_command, &p.min_x,
                    &p.min_y, &p.max_x, &p.max_y, &p.left, &p.top, &p.right, &p.bottom) != 10)
        return std::nullopt;
    return p;
}

std::string FormatWindowPos(const WindowPlacement& p) {
    char text[160];
    std::snprintf(text, sizeof text, "%u,%u,%d,%d,%d,%d,%d,%d,%d,%d", p.flags, p.show_command, p.min_x,
                  p.min_y, p.max_x, p.max_y, p.left, p.top, p.right, p.bottom);
    return text;
}

unsigned ShowCommandToStore(const WindowPlacement& p, bool minimized) {
    unsigned show = p.show_command;
    if (minimized) show = kShow;
    if (p.flags & kPlacementRestoreToMaximized) show = kShowMaximized;
    return show;
}

unsigned ShowCommandToApply(unsigned stored, int n) {
    return n == static_cast<int>(kShowNormal) ? stored : static_cast<unsigned>(n);
}

bool AppliesStoredSizes(const ResizeState& s) {
    return s.layout_pending && s.sizes_read && !s.minimized && !s.in_tray &&
           s.client_height - kBarsHeight >= 0;
}
