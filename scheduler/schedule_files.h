#pragma once
// Whole-file reads and writes on descriptors, and byte locks, for the scheduler's files.
#include <cstdint>
#include <string>
#include <string_view>

namespace scheduler_files {

// Opens a regular file for reading, never through a link. A FIFO or a device in its place is not
// waited on (nobody may ever open its other end): -1 with errno EINVAL, as for any other file that
// is not a regular one.
int OpenRegularFile(const std::string& path);
// The same for reading and writing in place, made (mode 0600) when missing.
int OpenRegularFileForWriting(const std::string& path);
// Everything from the descriptor's position to its end; false on a read error.
bool ReadAll(int fd, std::string* out);
// Every byte, retrying short writes; false on a write error.
bool WriteAll(int fd, std::string_view data);
// Whether an open file description other than the caller's holds a lock on the file's byte at
// `offset` (another store of this process counts as another); false when there is no such file.
bool ByteLockedElsewhere(const std::string& path, int64_t offset);

}  // namespace scheduler_files
