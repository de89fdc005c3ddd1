#pragma once
// The archive attribute of a local file: set while the file changed since it was last archived.
// Archiving a file records its size and modification time in the extended attribute
// user.pellary.archived; the file counts as changed when the record is missing or no longer matches.
// Where the file system (or the file's permissions) refuse the attribute, the record goes to a
// small store in a folder the caller names, keyed by the file's device and inode. An empty store
// folder means attributes only.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace platform {

inline constexpr const char* kArchivedAttributeName = "user.pellary.archived";
inline constexpr const char* kArchiveStoreFileName = "archive-records";

// What identifies a file's contents for the archive attribute.
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t mtime_sec = 0;
    int64_t mtime_nsec = 0;
};

// The stamp of the file at path (links followed); nothing with errno set when it cannot be read.
std::optional<FileStamp> ReadFileStamp(const std::string& path);

// Whether the file changed since it was last marked archived (or never was), for a stamp taken
// just before. A record that cannot be read counts as missing.
bool IsArchivePending(const std::string& path, const FileStamp& stamp, const std::string& store_folder);

// Records the file's present size and modification time as archived (the archive attribute
// cleared). False with errno set when neither the attribute nor the store took the record.
bool MarkArchived(const std::string& path, const std::string& store_folder);

// Forgets the record, so the file counts as changed (the archive attribute set). False with errno
// set when a record remains.
bool MarkChanged(const std::string& path, const std::string& store_folder);

// The store that stands in for the attribute: one line "device inode size seconds nanoseconds"
// per file in store_folder/archive-records, rewritten whole (new file, sync, rename) under an
// exclusive lock on store_folder/archive-records.lock that threads and other processes respect.
// Lines that do not read as a record are dropped.
class ArchiveRecordStore {
  public:
    explicit ArchiveRecordStore(std::string folder) : folder_(std::move(folder)) {}

    // The recorded stamp of the file with this device and inode.
    std::optional<FileStamp> Find(uint64_t device, uint64_t inode) const;
    // Adds or replaces the record of stamp's device and inode. False with errno set on failure.
    bool Put(const FileStamp& stamp);
    // Removes the record; true when none remains.
    bool Erase(uint64_t device, uint64_t inode);

    std::string FilePath() const { return folder_ + "/" + kArchiveStoreFileName; }

  private:
    template <typename Change>
    bool Rewrite(Change change);

    std::string folder_;
};

}  // namespace platform
