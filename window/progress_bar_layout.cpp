#include "window/progress_bar_layout.h"

#include <algorithm>
#include <cstdint>

BarRect ProgressBarPlacement(const BarRect& pane, bool has_label, int label_width, int blank_width,
                             int width_percent) {
    BarRect bar = pane;
    const int gap = 2 * blank_width;
    if (has_label) bar.left += label_width + 2 * gap;

    // 64-bit, so that a wide pane and an odd percent cannot overflow before the division.
    const int64_t cut = static_cast<int64_t>(bar.width()) * (100 - static_cast<int64_t>(width_percent)) / 100;
    bar.right = static_cast<int>(std::max<int64_t>(bar.left, bar.right - cut));

    const int inset = pane.height() / 10;
    bar.top += inset;
    bar.bottom -= inset;
    return bar;
}
