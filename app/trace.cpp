/*
 * Writes a printf-style trace line prefixed "pellary: " to standard error, but only when
 * PELLARY_TRACE_APP is set.
 */
#include "app/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void AppTrace(const char* format, ...) {
    // The variable is read once, on the first call; later changes are ignored.
    static const bool enabled = std::getenv("PELLARY_TRACE_APP") != nullptr;
    if (!enabled) return;
    va_list args;
    va_start(args, format);
    std::fputs("pellary: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}
