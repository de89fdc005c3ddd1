/*
 * Builds per-server lock names and holds one exclusive, non-blocking flock on a lock file. Take
 * locks the new file before dropping any current lock, and Adopt moves a held descriptor between
 * objects, so a candidate lock can be tried while the old one stays held.
 */
#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

std::string InstanceLockName(const std::string& initials, bool alternate, const std::string& server,
                             uint16_t port) {
    std::string name = initials + "Mutex";
    if (!alternate) return name;
    // Example: initials "Kyv", server "a b", port 80 gives tail "a_b.80" and name
    // "KyvMutex[a_b.80]".
    std::string tail = server + "." + std::to_string(port);
    for (char& c : tail) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '_' || c == '-';
        if (!plain) c = '_';
    }
    return name + "[" + tail + "]";
}

bool SingleInstanceLock::Take(const std::string& folder, const std::string& name) {
    std::string path = folder + "/" + name + ".lock";
    // A fresh open and flock of the path already held here would conflict with our own descriptor,
    // so it reports success instead.
    if (fd_ >= 0 && path == path_) return true;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    // Dropping the old lock only now means a failed attempt leaves it held.
    Release();
    fd_ = fd;
    path_ = path;
    return true;
}

void SingleInstanceLock::Release() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

void SingleInstanceLock::Adopt(SingleInstanceLock& other) {
    if (&other == this || other.fd_ < 0) return;
    Release();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
    other.path_.clear();
}
