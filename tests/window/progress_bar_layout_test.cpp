// Where the progress bar sits inside its status-bar pane.
#include "window/progress_bar_layout.h"

#include <gtest/gtest.h>

#include <ostream>

std::ostream& operator<<(std::ostream& out, const BarRect& r) {
    return out << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "}";
}

namespace {

struct Case {
    const char* name;
    BarRect pane;
    bool has_label;
    int label_width;
    int blank_width;
    int percent;
    BarRect expected;
};

TEST(ProgressBarPlacementTest, Cases) {
    const Case cases[] = {
        // Label 60 and four blanks of 4 leave 224; 40 % of it is 89.6, the cut of 60 % is 134.
        {"label in a 300 px pane", {0, 0, 300, 20}, true, 60, 4, 40, {76, 2, 166, 18}},
        // The same pane further right in the status bar: all of it moves with the pane.
        {"pane not at the left", {500, 3, 800, 23}, true, 60, 4, 40, {576, 5, 666, 21}},
        // Without a label the blanks go too; the bar starts at the pane's left edge.
        {"empty label", {0, 0, 300, 20}, false, 0, 4, 40, {0, 2, 120, 18}},
        {"0 percent", {0, 0, 300, 20}, true, 60, 4, 0, {76, 2, 76, 18}},
        {"100 percent", {0, 0, 300, 20}, true, 60, 4, 100, {76, 2, 300, 18}},
        // The label and its gap need more than the pane: a bar of no width, never a reversed one.
        {"label wider than the pane", {10, 0, 110, 20}, true, 200, 4, 40, {226, 2, 226, 18}},
        {"label as wide as the pane", {0, 0, 100, 20}, true, 84, 4, 100, {100, 2, 100, 18}},
        // A tenth of the height, truncated: nothing for a pane under 10 px.
        {"low pane", {0, 0, 300, 9}, true, 60, 4, 40, {76, 0, 166, 9}},
        {"tall pane", {0, 10, 300, 45}, true, 60, 4, 40, {76, 13, 166, 42}},
        // Odd widths truncate the cut, so the bar keeps the rounding's pixel: 33 % of 101 -> 34.
        {"truncated cut", {0, 0, 101, 20}, false, 0, 4, 33, {0, 2, 34, 18}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProgressBarPlacement(c.pane, c.has_label, c.label_width, c.blank_width, c.percent),
                  c.expected)
            << c.name;
    }
}

}  // namespace
