/*
 * Formats printf-style text and local times into std::string; the time functions use the C locale,
 * so names stay English.
 */
#include "platform/text.h"

#include <locale.h>

#include <cstdio>
#include <vector>

namespace platform {

std::string vstrprintf(const char* format, va_list args) {
    va_list copy;
    // The first vsnprintf consumes its va_list, so the measuring pass uses a copy and leaves
    // `args` intact for a second pass.
    va_copy(copy, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return {};
    // A 600-character result gives n = 600, which does not fit in 512, so a 601-byte buffer (the
    // extra byte for the terminator) is filled again from `args`.
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, args);
    return std::string(big.data(), static_cast<size_t>(n));
}

std::string strprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = vstrprintf(format, args);
    va_end(args);
    return s;
}

std::string FormatLocalTime(const char* format, std::time_t when) {
    // Created once on first call and kept for the process.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    struct tm tm_local {};
    localtime_r(&when, &tm_local);
    char buf[256];
    // strftime_l returns 0 when the result does not fit in 256 bytes, which yields an empty
    // string.
    size_t n = strftime_l(buf, sizeof buf, format, &tm_local, c_locale);
    return std::string(buf, n);
}

std::string FormatLocalTimeNow(const char* format) {
    return FormatLocalTime(format, std::time(nullptr));
}

}  // namespace platform
