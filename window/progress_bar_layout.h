#pragma once
// Where the status bar's progress bar sits inside its pane, as plain arithmetic: the pane's text
// keeps the left part (the label and a gap of four blanks), the bar takes its share of the rest
// and keeps a tenth of the pane's height clear above and below.

// A rectangle as the status bar reports a pane: right and bottom are one past the last pixel.
struct BarRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const BarRect&) const = default;
};

// The bar's rectangle in a pane. label_width and blank_width are measured in the status bar's
// font; without a label the bar starts at the pane's left edge. width_percent is the share of
// what is left after the label. The right edge never passes the left edge, so a pane too narrow
// for its label gets a bar of no width rather than a reversed one.
BarRect ProgressBarPlacement(const BarRect& pane, bool has_label, int label_width, int blank_width,
                             int width_percent);
