/*
 * Reads a local path's attribute word, times and size through statx, and writes its read-only and
 * archive bits back through chmod and the archive record helpers. The overloads without a folder
 * take the store folder of the running application. Reading derives read-only from the owner write
 * bit, hidden from the path's last name, and archive from a device, inode, size and modification
 * stamp of a regular file. Writing orders the chmod calls around the archive record so that the
 * record is written while the owner may write.
 */
#include "app/file_attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <string_view>

#include "app/application.h"
#include "engine/helpers.h"
#include "platform/archive_attribute.h"

namespace {

// Trailing slashes are dropped first, so "/home/ann/.cache/" yields ".cache" and is hidden; "/"
// becomes empty and is not.
bool HiddenName(std::string_view path) {
    size_t end = path.find_last_not_of('/');
    path = path.substr(0, end == std::string_view::npos ? 0 : end + 1);
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return !name.empty() && name[0] == '.' && name != "." && name != "..";
}

std::timespec ToTimespec(const struct statx_timestamp& t) {
    std::timespec out{};
    out.tv_sec = static_cast<std::time_t>(t.tv_sec);
    out.tv_nsec = static_cast<long>(t.tv_nsec);
    return out;
}

}  // namespace

// Empty when no application is running.
std::string ArchiveStoreFolder() {
    const CQuarlowwApp* app = GetQuarlowwApp();
    return app ? app->data_folder : std::string();
}

bool GetFileAttributesLong(const std::string& path, FileAttributeData* data) {
    return GetFileAttributesLong(path, data, ArchiveStoreFolder());
}

bool GetFileAttributesLong(const std::string& path, FileAttributeData* data,
                           const std::string& archive_store_folder) {
    struct statx stx;
    // Flags 0 follow symbolic links; on failure errno is left as statx set it.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) return false;

    FileAttributeData out;
    const bool folder = S_ISDIR(stx.stx_mode);
    const bool regular = S_ISREG(stx.stx_mode);
    if (folder) out.attributes |= engine::FILE_ATTRIBUTE_DIRECTORY;
    if (!(stx.stx_mode & S_IWUSR)) out.attributes |= engine::FILE_ATTRIBUTE_READONLY;
    if (HiddenName(path)) out.attributes |= engine::FILE_ATTRIBUTE_HIDDEN;
    if (regular) {
        platform::FileStamp stamp;
        stamp.device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
        stamp.inode = stx.stx_ino;
        stamp.size = stx.stx_size;
        stamp.mtime_sec = stx.stx_mtime.tv_sec;
        stamp.mtime_nsec = stx.stx_mtime.tv_nsec;
        if (platform::IsArchivePending(path, stamp, archive_store_folder))
            out.attributes |= engine::FILE_ATTRIBUTE_ARCHIVE;
    }
    // A writable, unhidden regular file with no pending archive gets NORMAL alone.
    if (out.attributes == 0) out.attributes = engine::FILE_ATTRIBUTE_NORMAL;

    out.last_write_time = ToTimespec(stx.stx_mtime);
    out.last_access_time = ToTimespec(stx.stx_atime);
    // The birth time is used only when the file system reported one in stx_mask.
    out.creation_time = (stx.stx_mask & STATX_BTIME) ? ToTimespec(stx.stx_btime) : out.last_write_time;
    out.size = folder ? 0 : stx.stx_size;
    *data = out;
    return true;
}

bool SetFileAttributesLong(const std::string& path, uint32_t attributes) {
    return SetFileAttributesLong(path, attributes, ArchiveStoreFolder());
}

bool SetFileAttributesLong(const std::string& path, uint32_t attributes,
                           const std::string& archive_store_folder) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;

    // Only the permission bits are kept, so chmod gets a mode without the file type.
    mode_t mode = st.st_mode & 07777;
    mode_t wanted = mode;
    // Setting read-only clears all three write bits, but clearing it restores only the owner's:
    // 0644 becomes 0444, and 0444 becomes 0644.
    if (attributes & engine::FILE_ATTRIBUTE_READONLY)
        wanted &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        wanted |= S_IWUSR;

    // The record is written while the owner may write, so give write permission back first and
    // take it away last: extended attributes of a read-only file are closed to its owner too.
    const bool gains_write = (wanted & S_IWUSR) && !(mode & S_IWUSR);
    if (gains_write && ::chmod(path.c_str(), wanted) != 0) return false;

    if (S_ISREG(st.st_mode)) {
        // A set ARCHIVE bit forgets the record and a clear one records the file as archived; files
        // other than regular ones have no record.
        bool ok = (attributes & engine::FILE_ATTRIBUTE_ARCHIVE)
                      ? platform::MarkChanged(path, archive_store_folder)
                      : platform::MarkArchived(path, archive_store_folder);
        if (!ok) return false;
    }

    // Removing write permission, or any other mode change, comes after the record is written; an
    // unchanged mode skips chmod.
    if (!gains_write && wanted != mode && ::chmod(path.c_str(), wanted) != 0) return false;
    return true;
}
