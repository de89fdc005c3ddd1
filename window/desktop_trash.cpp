/*
 * Moves a local path into a freedesktop.org-style trash folder. MoveToTrash normalizes the path
 * and makes the trash, files/ and info/ folders when they are missing. It then writes a .trashinfo
 * record holding the encoded original path and the local deletion time, and renames the path into
 * files/ under the same entry name. The record is created exclusively before the rename so that it
 * claims the name, and each failure after that removes the record again, leaving the path where it
 * was.
 */
#include "window/desktop_trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "window/local_folders.h"

namespace {

bool MakeFolder(const std::string& path) {
    // An existing folder counts as success, so a trash made earlier is reused; new folders get
    // mode 0700.
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// The info file's Path value: the path's bytes, those outside the unreserved set and "/" as %XX.
std::string EncodePath(const std::string& path) {
    // For example, "/home/a b" becomes "/home/a%20b"; slashes are kept so the record still reads
    // as a path.
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // An interrupted write is retried, and a write of zero bytes counts as failure so the loop
        // cannot spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string HomeTrashFolder() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        return NormalizeFolderPath(data) + "/Trash";
    return JoinFolderPath(HomeFolder(), ".local/share/Trash");
}

bool MoveToTrash(const std::string& path, const std::string& trash, std::string* error) {
    const std::string source = NormalizeFolderPath(path);
    const std::string name = BaseName(source);
    // Refused: the root, "." and "..", and a path with nothing after its last slash, none of which
    // can become an entry name.
    if (name.empty() || name == "." || name == ".." || source == "/") {
        *error = "it cannot be moved to the trash";
        return false;
    }
    const std::string files = trash + "/files", info = trash + "/info";
    if (!MakeFolder(trash) || !MakeFolder(files) || !MakeFolder(info)) {
        *error = std::strerror(errno);
        return false;
    }
    char when[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Local time with no zone, as YYYY-MM-DDThh:mm:ss.
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &local);
    const std::string record = "[Trash Info]\nPath=" + EncodePath(source) + "\nDeletionDate=" + when + "\n";

    // The info file is made first and exclusively: it claims the name in files/ as well.
    for (int n = 1; n < 10000; ++n) {
        // Entry names run "name", "name.2", "name.3" and so on up to "name.9999"; when an info
        // file of that name already exists, the next name is tried.
        const std::string entry = n == 1 ? name : name + "." + std::to_string(n);
        const std::string info_path = info + "/" + entry + ".trashinfo";
        const int fd = ::open(info_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            *error = std::strerror(errno);
            return false;
        }
        const bool written = WriteAll(fd, record);
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) {
            *error = std::strerror(errno ? errno : EIO);
            ::unlink(info_path.c_str());
            return false;
        }
        // Never over an entry left in files/ without its record: the next name is tried instead.
        const int failure = RenameWithoutReplace(source, files + "/" + entry);
        if (failure == EEXIST) {
            ::unlink(info_path.c_str());
            continue;
        }
        if (failure != 0) {
            ::unlink(info_path.c_str());
            *error =
                failure == EXDEV ? "it is on another file system than the trash" : std::strerror(failure);
            return false;
        }
        return true;
    }
    *error = "the trash holds too many entries of that name";
    return false;
}
