#pragma once
// The main window's pane sizes and stored placement, as plain values: the defaults that fill the
// sizes not set yet, the reading and writing of the WindowPos text, and when the stored sizes are
// applied. The frame (main_frame.cpp) moves its splitters by them.
#include <optional>
#include <string>

// Pane sizes in pixels; -1 is "not set yet". The left column width is never -1.
struct FrameSizes {
    int left_column_width = 0;  // DirectoryViewWidth
    int local_file_list_height = -1;
    int cabinet_tree_width = -1;      // CabinetViewWidth
    int server_tree_row_height = -1;  // CabinetViewHeight
    int message_log_height = -1;
    int upper_area_height = -1;         // Split1Height
    int local_folder_tree_height = -1;  // FolderViewHeight
    int server_file_list_height = -1;
    int server_folder_tree_width = -1;
};

// The left column's first width: the vertical scroll bar's width and room for the local panes.
inline constexpr int kLeftColumnExtra = 388;
// The height the bars take from the client area before the panes share it, where the window has
// not measured its own bars yet.
inline constexpr int kBarsHeight = 64;

// Replaces each size still -1 by its default for a client area of width x height, of which the
// menu, tool, dialog and status bars take bars_height.
void ComputeDefaultPaneSizes(FrameSizes& sizes, int width, int height, int bars_height = kBarsHeight);

// The window placement as WindowPos stores it: "%u,%u,%d,%d,%d,%d,%d,%d,%d,%d".
struct WindowPlacement {
    unsigned flags = 0;
    unsigned show_command = 1;
    int min_x = -1, min_y = -1;
    int max_x = -1, max_y = -1;
    int left = 0, top = 0, right = 0, bottom = 0;
};

inline constexpr unsigned kPlacementRestoreToMaximized = 2;
inline constexpr unsigned kShowNormal = 1;
inline constexpr unsigned kShowMinimized = 2;
inline constexpr unsigned kShowMaximized = 3;
inline constexpr unsigned kShow = 5;
inline constexpr unsigned kShowRestore = 9;

// Ten numbers, or nothing: a text that does not give all ten leaves the window where it is.
std::optional<WindowPlacement> ParseWindowPos(const std::string& text);
std::string FormatWindowPos(const WindowPlacement& placement);

// The show command stored at close: a minimised window comes back shown (5), one that would
// restore to maximised comes back maximised (3).
unsigned ShowCommandToStore(const WindowPlacement& placement, bool minimized);

// The show command a stored placement is applied with at the first show: the stored one when
// the program was started normally (n = 1), else the start's own.
unsigned ShowCommandToApply(unsigned stored, int n);

// Whether a resize applies the stored sizes: the layout waits for them, the stored keys have been
// read, and the window is shown, not minimised, not in the tray, and tall enough for the bars.
struct ResizeState {
    bool layout_pending = false;
    bool sizes_read = false;
    bool minimized = false;
    bool in_tray = false;
    int client_height = 0;
};
bool AppliesStoredSizes(const ResizeState& state);
