#pragma once
#include <cstdarg>
#include <ctime>
#include <string>

namespace platform {

// printf into a string of any length.
std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vstrprintf(const char* format, va_list args);

// The local time formatted with strftime in the C locale, so that day and month names are
// English whatever the user's locale ("%A, %B %d, %Y %I:%M %p").
std::string FormatLocalTime(const char* format, std::time_t when);
std::string FormatLocalTimeNow(const char* format);

}  // namespace platform
