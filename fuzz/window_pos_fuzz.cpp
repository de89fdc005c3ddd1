// The main window's stored placement (the Global WindowPos text) as the profile may hold it after
// any editing: read, and when it reads, written and read back to the same ten numbers.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "window/frame_layout.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<WindowPlacement> placement = ParseWindowPos(text);
    if (!placement) return 0;
    const std::optional<WindowPlacement> again = ParseWindowPos(FormatWindowPos(*placement));
    check(again.has_value());
    check(FormatWindowPos(*again) == FormatWindowPos(*placement));
    const unsigned stored = ShowCommandToStore(*placement, size % 2 == 0);
    check(ShowCommandToApply(stored, 1) == stored);
    return 0;
}
