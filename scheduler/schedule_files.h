#pragma once
// Whole-file reads and writes on descriptors, for the scheduler's files.
#include <string>
#include <string_view>

namespace scheduler_files {

// Everything from the descriptor's position to its end; false on a read error.
bool ReadAll(int fd, std::string* out);
// Every byte, retrying short writes; false on a write error.
bool WriteAll(int fd, std::string_view data);

}  // namespace scheduler_files
