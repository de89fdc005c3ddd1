#pragma once
// The application's side of the engine hand-over: what a request's batch counters are while an
// extra listing borrows it. The hand-over itself is a set of CQuarlowwApp members
// (engine_handover.cpp).
#include <cstdint>
#include <string>
#include <vector>

// The batch counters of a request, saved around an extra listing and put back after it.
struct ListCounters {
    std::vector<std::string>* message_lines = nullptr;
    int32_t file_number = 0;
    int32_t file_count = 0;
    int64_t batch_bytes_done = 0;
    int64_t batch_bytes_total = 0;
};

// Control characters (CR, LF, NUL and the rest) as blanks: the engine refuses a message that
// holds one, and a user's text may.
std::string BlankControlCharacters(const std::string& text);
