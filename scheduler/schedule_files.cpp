/*
 * Opens the scheduler's files only as regular files that are not reached through a symlink, then
 * reads or writes them whole and probes byte-range locks. Both open helpers go through
 * OpenRegular. It checks the type of the open descriptor with fstat rather than the path, so the
 * check and the later reads and writes refer to the same file. ReadAll and WriteAll retry on
 * EINTR, and WriteAll also resends after partial writes. ByteLockedElsewhere opens a descriptor of
 * its own and closes it after asking about the lock.
 */
#include "scheduler/schedule_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace scheduler_files {

namespace {

int OpenRegular(const std::string& path, int flags) {
    // O_NONBLOCK keeps open from hanging on a FIFO that has no writer, and O_NOFOLLOW makes open
    // fail when the last path component is a symlink; the 0600 mode is used only when O_CREAT
    // makes the file.
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // Blocking mode is restored so that the caller's reads and writes wait normally; the fcntl
    // errno is saved across close so the caller sees the real cause.
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

}  // namespace

int OpenRegularFile(const std::string& path) {
    return OpenRegular(path, O_RDONLY);
}

int OpenRegularFileForWriting(const std::string& path) {
    return OpenRegular(path, O_RDWR | O_CREAT);
}

bool ReadAll(int fd, std::string* out) {
    out->clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out->append(buffer, static_cast<size_t>(n));
    }
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // write may accept fewer bytes than asked, so the remainder is sent on the next pass.
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool ByteLockedElsewhere(const std::string& path, int64_t offset) {
    const int fd = OpenRegularFile(path);
    if (fd < 0) return false;
    // Asks about a write lock on the single byte at offset; F_OFD_GETLK leaves l_type as F_UNLCK
    // only when no lock conflicts.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = static_cast<off_t>(offset);
    probe.l_len = 1;
    // An open file description's lock, which a second description in this process does not share.
    const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

}  // namespace scheduler_files
