/*
 * Records the size and modification time a file had when it was last archived, and compares them
 * with a fresh stamp to tell whether it has changed since. The record goes in an extended
 * attribute on the file. When setting that fails and a store folder is given, it goes to a store
 * file keyed by device and inode instead. IsArchivePending looks in the store only when no
 * attribute reads as a record, and MarkChanged clears both places. Store edits rewrite the whole
 * file under an flock on a separate lock file, while Find reads it without the lock.
 */
#include "platform/archive_attribute.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <vector>

namespace platform {

namespace {

// Device and inode identify the file for the store; size and both parts of the modification time
// are what SameContents compares.
FileStamp StampOf(const struct stat& st) {
    FileStamp stamp;
    stamp.device = static_cast<uint64_t>(st.st_dev);
    stamp.inode = static_cast<uint64_t>(st.st_ino);
    stamp.size = static_cast<uint64_t>(st.st_size);
    stamp.mtime_sec = static_cast<int64_t>(st.st_mtim.tv_sec);
    stamp.mtime_nsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
    return stamp;
}

// Device and inode are left out because the attribute sits on the file itself, and a store record
// is compared only after Find matched both.
bool SameContents(const FileStamp& a, const FileStamp& b) {
    return a.size == b.size && a.mtime_sec == b.mtime_sec && a.mtime_nsec == b.mtime_nsec;
}

// Reads the whitespace-separated numbers of a record; false unless there are exactly `count`.
template <typename... Numbers>
bool ReadNumbers(std::string_view text, Numbers&... numbers) {
    const char* at = text.data();
    const char* end = text.data() + text.size();
    bool ok = true;
    // Only spaces separate fields. A field that is empty or out of range clears ok; the later
    // fields are still tried but cannot set it back.
    auto read_one = [&](auto& number) {
        while (at < end && *at == ' ') ++at;
        auto result = std::from_chars(at, end, number);
        if (result.ec != std::errc() || result.ptr == at) ok = false;
        at = result.ptr;
    };
    (read_one(numbers), ...);
    while (at < end && *at == ' ') ++at;
    // Text left after the last field also fails: "12 34 5" read into three numbers gives true, "12
    // 34" fails on the missing third, and "12 34 5 6" fails here.
    return ok && at == end;
}

// The attribute's value: "size seconds nanoseconds".
std::string AttributeValue(const FileStamp& stamp) {
    // Three 64-bit decimals with signs and two spaces take at most 62 characters, so 80 cannot
    // truncate.
    char text[80];
    int n = std::snprintf(text, sizeof text, "%llu %lld %lld", static_cast<unsigned long long>(stamp.size),
                          static_cast<long long>(stamp.mtime_sec), static_cast<long long>(stamp.mtime_nsec));
    return std::string(text, static_cast<size_t>(n));
}

std::optional<FileStamp> ReadAttribute(const std::string& path) {
    char value[80];
    // A value longer than the buffer makes getxattr fail, which reads as no record, as does a
    // missing attribute or a file system without attributes.
    ssize_t n = ::getxattr(path.c_str(), kArchivedAttributeName, value, sizeof value);
    if (n < 0) return std::nullopt;
    FileStamp stamp;
    if (!ReadNumbers(std::string_view(value, static_cast<size_t>(n)), stamp.size, stamp.mtime_sec,
                     stamp.mtime_nsec))
        return std::nullopt;
    return stamp;
}

std::string StoreLine(const FileStamp& s) {
    char text[128];
    int n = std::snprintf(text, sizeof text, "%llu %llu %llu %lld %lld\n",
                          static_cast<unsigned long long>(s.device), static_cast<unsigned long long>(s.inode),
                          static_cast<unsigned long long>(s.size), static_cast<long long>(s.mtime_sec),
                          static_cast<long long>(s.mtime_nsec));
    return std::string(text, static_cast<size_t>(n));
}

std::vector<FileStamp> ParseStore(std::string_view text) {
    std::vector<FileStamp> records;
    while (!text.empty()) {
        size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        // A last line without LF is still parsed. A blank line, or one without exactly five
        // numbers, is dropped, so "1 2 3 4 5", "bad" yields one record.
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        FileStamp s;
        if (ReadNumbers(line, s.device, s.inode, s.size, s.mtime_sec, s.mtime_nsec)) records.push_back(s);
    }
    return records;
}

// The whole store file; empty when it does not exist or cannot be read. Errors here only lose
// records, which makes files count as changed: the safe direction.
std::string ReadWholeFile(const std::string& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal retries the read; any other error, or the end of the file, stops with the bytes
        // read so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<FileStamp> ReadFileStamp(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return StampOf(st);
}

bool IsArchivePending(const std::string& path, const FileStamp& stamp, const std::string& store_folder) {
    // Whenever the attribute reads as a record it decides the answer, and the store is not
    // consulted, even if it holds another record for the file.
    if (std::optional<FileStamp> recorded = ReadAttribute(path)) return !SameContents(*recorded, stamp);
    // With no store folder and no attribute, the file counts as never archived.
    if (store_folder.empty()) return true;
    std::optional<FileStamp> recorded = ArchiveRecordStore(store_folder).Find(stamp.device, stamp.inode);
    return !recorded || !SameContents(*recorded, stamp);
}

bool MarkArchived(const std::string& path, const std::string& store_folder) {
    std::optional<FileStamp> stamp = ReadFileStamp(path);
    if (!stamp) return false;
    std::string value = AttributeValue(*stamp);
    if (::setxattr(path.c_str(), kArchivedAttributeName, value.data(), value.size(), 0) == 0) return true;
    // Whatever the reason (no attributes on this file system, a read-only file of another user's
    // making, no room for attributes), the store can still keep the record.
    int attribute_error = errno;
    if (store_folder.empty()) {
        errno = attribute_error;
        return false;
    }
    return ArchiveRecordStore(store_folder).Put(*stamp);
}

bool MarkChanged(const std::string& path, const std::string& store_folder) {
    std::optional<FileStamp> stamp = ReadFileStamp(path);
    if (!stamp) return false;
    // ENODATA means there is no attribute and ENOTSUP means the file system has none, so either
    // way nothing is left to remove.
    if (::removexattr(path.c_str(), kArchivedAttributeName) != 0 && errno != ENODATA && errno != ENOTSUP) {
        // The record stays readable where it could not be removed; say so rather than pretend.
        if (ReadAttribute(path)) return false;
    }
    if (store_folder.empty()) return true;
    ArchiveRecordStore store(store_folder);
    // Without a record the store is left alone, so no lock file is made and no rewrite is done
    // just to remove nothing.
    if (!store.Find(stamp->device, stamp->inode)) return true;
    return store.Erase(stamp->device, stamp->inode);
}

std::optional<FileStamp> ArchiveRecordStore::Find(uint64_t device, uint64_t inode) const {
    // Rewrites replace the file by rename, so a reader without the lock sees one whole version.
    for (const FileStamp& s : ParseStore(ReadWholeFile(FilePath())))
        if (s.device == device && s.inode == inode) return s;
    return std::nullopt;
}

template <typename Change>
bool ArchiveRecordStore::Rewrite(Change change) {
    const std::string path = FilePath();
    // The lock has its own file because the store is replaced by rename: a lock on the store
    // itself would stay on the old inode, which the next writer no longer opens.
    const std::string lock_path = path + ".lock";
    const std::string temp_path = path + ".new";
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) return false;
    // flock locks belong to the open file description, so two threads of one process that each
    // opened the lock file exclude each other as two processes do.
    while (::flock(lock_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            int error = errno;
            ::close(lock_fd);
            errno = error;
            return false;
        }
    }
    // Reading under the lock means concurrent Put or Erase calls each build on the other's result
    // rather than overwrite it.
    std::vector<FileStamp> records = ParseStore(ReadWholeFile(path));
    change(records);
    std::string text;
    for (const FileStamp& s : records) text += StoreLine(s);

    int error = 0;
    int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errno;
    } else {
        // Syncing before the rename means the store's name is only given to contents already
        // flushed.
        if (!WriteAll(fd, text) || ::fsync(fd) != 0) error = errno ? errno : EIO;
        if (::close(fd) != 0 && error == 0) error = errno;
        if (error == 0 && ::rename(temp_path.c_str(), path.c_str()) != 0) error = errno;
        // On any failure the temporary file is removed and the old store file stays as it was.
        if (error != 0) ::unlink(temp_path.c_str());
    }
    ::close(lock_fd);
    errno = error;
    return error == 0;
}

bool ArchiveRecordStore::Put(const FileStamp& stamp) {
    return Rewrite([&](std::vector<FileStamp>& records) {
        // The first record with the same device and inode is replaced in place, keeping the order;
        // otherwise the stamp is appended.
        for (FileStamp& s : records) {
            if (s.device == stamp.device && s.inode == stamp.inode) {
                s = stamp;
                return;
            }
        }
        records.push_back(stamp);
    });
}

bool ArchiveRecordStore::Erase(uint64_t device, uint64_t inode) {
    return Rewrite([&](std::vector<FileStamp>& records) {
        // Every matching record is removed. A pair with no record still rewrites the file and
        // succeeds.
        std::erase_if(records, [&](const FileStamp& s) { return s.device == device && s.inode == inode; });
    });
}

}  // namespace platform
