#pragma once
// The attribute word of a local file or folder (engine/helpers.h's FILE_ATTRIBUTE_* bits) with its
// times and size, read and written as the panes, the dialogs and the scheduler use them:
// - read-only: the owner may not write. Setting it takes every write bit away; clearing it gives
//   the owner write permission back.
// - hidden: the name starts with "." (a property of the name, so setting it changes nothing).
// - directory: a folder.
// - archive: a regular file that changed since it was last archived (platform/archive_attribute.h).
//   Clearing it records the file as archived; setting it forgets that record.
// - normal: none of the others.
// Symbolic links are followed. Paths have no length limit of their own here.
#include <cstdint>
#include <ctime>
#include <string>

struct FileAttributeData {
    uint32_t attributes = 0;
    // The birth time where the file system keeps one, else the modification time.
    std::timespec creation_time{};
    std::timespec last_access_time{};
    std::timespec last_write_time{};
    uint64_t size = 0;  // 0 for folders
};

// Fills data; false with errno set when the path cannot be read. The archive records of files
// whose file system refuses extended attributes are looked up in the running application's data
// folder (none without an application), or in archive_store_folder.
bool GetFileAttributesLong(const std::string& path, FileAttributeData* data);
bool GetFileAttributesLong(const std::string& path, FileAttributeData* data,
                           const std::string& archive_store_folder);

// Applies the read-only and archive bits of attributes; false with errno set when a change failed.
bool SetFileAttributesLong(const std::string& path, uint32_t attributes);
bool SetFileAttributesLong(const std::string& path, uint32_t attributes,
                           const std::string& archive_store_folder);

// The folder of the archive records' store: the running application's data folder, else empty.
std::string ArchiveStoreFolder();
