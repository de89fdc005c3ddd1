#include "app/file_find.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "app/file_attributes.h"
#include "app/file_masks.h"
#include "engine/helpers.h"
#include "platform/archive_attribute.h"

namespace {

// Closes a descriptor without disturbing the errno of the failure that is being reported.
void CloseKeepingErrno(int fd) {
    int saved = errno;
    ::close(fd);
    errno = saved;
}

mode_t ModeOfType(unsigned char type) {
    switch (type) {
        case DT_DIR:
            return S_IFDIR;
        case DT_LNK:
            return S_IFLNK;
        case DT_FIFO:
            return S_IFIFO;
        case DT_SOCK:
            return S_IFSOCK;
        case DT_CHR:
            return S_IFCHR;
        case DT_BLK:
            return S_IFBLK;
        default:
            return S_IFREG;
    }
}

}  // namespace

CKyvFileFind::~CKyvFileFind() {
    Close();
}

void CKyvFileFind::Close() {
    if (dir_) ::closedir(dir_);
    dir_ = nullptr;
    by_components_ = false;
    has_next_ = false;
}

bool CKyvFileFind::FindFile(const std::string& path) {
    Close();
    found_ = Entry{};
    const size_t slash = path.rfind('/');
    has_slash_ = slash != std::string::npos;
    root_ = has_slash_ ? path.substr(0, slash) : std::string();
    pattern_ = has_slash_ ? path.substr(slash + 1) : path;
    const std::string folder = !has_slash_ ? std::string(".") : root_.empty() ? std::string("/") : root_;

    dir_ = ::opendir(folder.c_str());
    if (!dir_ && errno == ENAMETOOLONG) {
        dir_ = OpenByComponents(folder);
        by_components_ = dir_ != nullptr;
    }
    if (!dir_) return false;
    if (!ReadAhead()) {
        Close();
        errno = ENOENT;
        return false;
    }
    return true;
}

DIR* CKyvFileFind::OpenByComponents(const std::string& folder) {
    // The folders on the way are opened for the walk only (O_PATH needs no read permission, as a
    // path lookup needs none); the last one is opened for reading.
    int fd = ::open(folder[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    bool readable = false;
    std::string_view rest(folder);
    std::string component;
    for (;;) {
        const size_t start = rest.find_first_not_of('/');
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const size_t end = rest.find('/');
        component.assign(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
        const bool last = rest.find_first_not_of('/') == std::string_view::npos;
        const int flags = (last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC;
        const int next = ::openat(fd, component.c_str(), flags);
        CloseKeepingErrno(fd);
        if (next < 0) return nullptr;
        fd = next;
        readable = last;
        if (last) break;
    }
    if (!readable) {
        // Only "/" or "." was named: open it again for reading.
        const int opened = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        CloseKeepingErrno(fd);
        if (opened < 0) return nullptr;
        fd = opened;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) CloseKeepingErrno(fd);
    return dir;
}

bool CKyvFileFind::ReadAhead() {
    has_next_ = false;
    if (!dir_) return false;
    const int fd = ::dirfd(dir_);
    while (const dirent* entry = ::readdir(dir_)) {
        if (!MatchFileMask(pattern_, entry->d_name)) continue;
        if (::fstatat(fd, entry->d_name, &next_.data, AT_SYMLINK_NOFOLLOW) != 0) {
            // Removed since the folder was read: not there any more.
            if (errno == ENOENT) continue;
            // Listed but not to be looked at (a folder readable without search permission): the
            // folder's own word on its kind, nothing more.
            next_.data = {};
            next_.data.st_mode = ModeOfType(entry->d_type);
        }
        next_.name.assign(entry->d_name);
        has_next_ = true;
        return true;
    }
    return false;
}

bool CKyvFileFind::FindNextFile() {
    if (!has_next_) return false;
    // Swapped rather than copied, so the names' buffers are reused entry after entry.
    std::swap(found_, next_);
    return ReadAhead();
}

std::string CKyvFileFind::GetFilePath() const {
    if (!has_slash_) return found_.name;
    std::string path;
    path.reserve(root_.size() + 1 + found_.name.size());
    path += root_;
    path += '/';
    path += found_.name;
    return path;
}

std::string CKyvFileFind::SystemPath() const {
    // Past PATH_MAX the entry is named through the open folder, whose short path the system keeps.
    if (by_components_ && dir_) return "/proc/self/fd/" + std::to_string(::dirfd(dir_)) + "/" + found_.name;
    return GetFilePath();
}

bool CKyvFileFind::IsDots() const {
    return found_.name == "." || found_.name == "..";
}

bool CKyvFileFind::IsHidden() const {
    return !found_.name.empty() && found_.name[0] == '.' && !IsDots();
}

bool CKyvFileFind::IsArchived() const {
    if (!S_ISREG(found_.data.st_mode)) return false;
    platform::FileStamp stamp;
    stamp.device = static_cast<uint64_t>(found_.data.st_dev);
    stamp.inode = static_cast<uint64_t>(found_.data.st_ino);
    stamp.size = static_cast<uint64_t>(found_.data.st_size);
    stamp.mtime_sec = static_cast<int64_t>(found_.data.st_mtim.tv_sec);
    stamp.mtime_nsec = static_cast<int64_t>(found_.data.st_mtim.tv_nsec);
    return platform::IsArchivePending(SystemPath(), stamp, ArchiveStoreFolder());
}

uint32_t CKyvFileFind::Attributes(bool with_archive) const {
    uint32_t attributes = 0;
    if (IsDirectory()) attributes |= engine::FILE_ATTRIBUTE_DIRECTORY;
    if (IsReadOnly()) attributes |= engine::FILE_ATTRIBUTE_READONLY;
    if (IsHidden()) attributes |= engine::FILE_ATTRIBUTE_HIDDEN;
    if (with_archive && IsArchived()) attributes |= engine::FILE_ATTRIBUTE_ARCHIVE;
    if (with_archive && attributes == 0) attributes = engine::FILE_ATTRIBUTE_NORMAL;
    return attributes;
}

bool CKyvFileFind::MatchesMask(uint32_t mask) const {
    // The archive record costs a look at the file's attributes: read it only when it is asked for.
    const bool with_archive = (mask & (engine::FILE_ATTRIBUTE_ARCHIVE | engine::FILE_ATTRIBUTE_NORMAL)) != 0;
    return (Attributes(with_archive) & mask) != 0;
}

bool CKyvFileFind::GetLastWriteTime(std::timespec* time) const {
    if (!time) return false;
    time->tv_sec = found_.data.st_mtim.tv_sec;
    time->tv_nsec = found_.data.st_mtim.tv_nsec;
    return true;
}

uint64_t CKyvFileFind::GetLength() const {
    return IsDirectory() ? 0 : static_cast<uint64_t>(found_.data.st_size);
}
