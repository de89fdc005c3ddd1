/*
 * Helpers for the local folder tree. They find the home folder, label mounted volumes, and
 * normalise, compare, join and split folder paths as plain '/'-separated strings without touching
 * the disk. They also list a folder's subfolders in caseless order and check and perform renames
 * that never overwrite. Only ListSubFolders and RenameWithoutReplace read or change the file
 * system.
 */
#include "window/local_folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "app/file_find.h"

namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// ASCII letters compare folded to lower case and a shorter prefix sorts first. Caseless ties fall
// back to plain comparison, so "Abc" comes before "abc" and the order is fixed.
bool LessCaseless(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char x = Lower(a[i]), y = Lower(b[i]);
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

}  // namespace

// An unset or empty HOME falls through to the password database, then to "/".
std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return NormalizeFolderPath(home);
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return NormalizeFolderPath(pw->pw_dir);
    return "/";
}

// "//srv/docs/sub" gives server "srv" and share "sub". "ann@nas:/export/share/" gives server "nas"
// and share "share" once trailing slashes are trimmed. The share is always the last path
// component, and false means neither form matched.
bool NetworkShareOf(const std::string& source, std::string* share, std::string* server) {
    std::string host, rest;
    if (source.rfind("//", 0) == 0) {
        // SMB: //server/share[/sub]
        const size_t slash = source.find('/', 2);
        if (slash == std::string::npos) return false;
        host = source.substr(2, slash - 2);
        rest = source.substr(slash + 1);
    } else {
        // NFS and sshfs: [user@]server:/export/share
        const size_t colon = source.find(':');
        if (colon == std::string::npos || colon == 0) return false;
        host = source.substr(0, colon);
        if (const size_t at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
        rest = source.substr(colon + 1);
    }
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    const size_t last = rest.rfind('/');
    const std::string name = last == std::string::npos ? rest : rest.substr(last + 1);
    if (host.empty() || name.empty()) return false;
    *share = name;
    *server = host;
    return true;
}

std::string DriveLabel(const MountedVolume& volume) {
    std::string label;
    std::string share, server;
    // A network source that cannot be parsed, or a local volume without a label, falls back to the
    // type's name.
    if (volume.type == VolumeType::Network && NetworkShareOf(volume.source, &share, &server))
        label = share + " on '" + server + "'";
    else if (volume.type != VolumeType::Network && !volume.label.empty())
        label = volume.label;
    else
        label = VolumeTypeName(volume.type);
    return label + " (" + volume.mount_path + ")";
}

// Trailing slashes go but a lone root stays, so "///" becomes "/" and "/a/" becomes "/a".
std::string NormalizeFolderPath(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool IsPathWithin(std::string_view path, std::string_view root) {
    if (root.empty() || path.size() < root.size() || path.substr(0, root.size()) != root) return false;
    if (path.size() == root.size() || root == "/") return true;
    // The character after the root must be a separator, so "/home/ann2" is not within "/home/ann".
    // The paths are compared as given, so they should already be normalised.
    return path[root.size()] == '/';
}

// The longest containing root wins. With roots "/" and "/media/usb", the folder "/media/usb/p"
// chooses "/media/usb"; no match gives -1.
int ChooseRoot(const std::vector<std::string>& root_paths, const std::string& folder) {
    int best = -1;
    for (size_t i = 0; i < root_paths.size(); ++i) {
        if (!IsPathWithin(folder, root_paths[i])) continue;
        if (best < 0 || root_paths[i].size() > root_paths[static_cast<size_t>(best)].size())
            best = static_cast<int>(i);
    }
    return best;
}

// Example: root "/media/usb" and folder "/media/usb/a//b" start at 11 and give "a", then skip the
// empty piece, then give "b". The result is empty when the folder is the root itself or outside
// it.
std::vector<std::string> ComponentsBelow(const std::string& root, const std::string& folder) {
    std::vector<std::string> parts;
    if (!IsPathWithin(folder, root) || folder.size() == root.size()) return parts;
    // The root "/" already ends in the separator, so names start at 1.
    size_t at = root == "/" ? 1 : root.size() + 1;
    while (at <= folder.size()) {
        size_t end = folder.find('/', at);
        if (end == std::string::npos) end = folder.size();
        // Doubled separators name no folder of their own.
        if (end > at) parts.push_back(folder.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

std::string JoinFolderPath(const std::string& parent, const std::string& name) {
    if (parent.empty()) return name;
    return parent.back() == '/' ? parent + name : parent + "/" + name;
}

// Only ".Trash-" followed by at least one digit and nothing else is skipped, so ".Trash-" alone or
// ".Trash-x" stays listed.
bool IsSkippedFolderName(std::string_view name) {
    if (name == "$Recycle.Bin" || name == "System Volume Information" || name == ".Trash") return true;
    constexpr std::string_view kTrashPrefix = ".Trash-";
    if (name.size() <= kTrashPrefix.size() || name.substr(0, kTrashPrefix.size()) != kTrashPrefix)
        return false;
    const std::string_view uid = name.substr(kTrashPrefix.size());
    return std::all_of(uid.begin(), uid.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void SortFolderNames(std::vector<std::string>& names) {
    std::sort(names.begin(), names.end(), LessCaseless);
}

SubFolderListing ListSubFolders(const std::string& path) {
    SubFolderListing listing;
    CKyvFileFind find;
    bool more = find.FindFile(JoinFolderPath(path, "*.*"));
    // On failure ok stays false and errno from the failed find is kept for the caller.
    if (!more) {
        listing.error = errno;
        return listing;
    }
    listing.ok = true;
    while (more) {
        // The finder advances before each entry is read, so the entry current when this returns
        // false is still handled before the loop ends.
        more = find.FindNextFile();
        if (find.IsDots()) continue;
        const std::string& name = find.GetFileName();
        bool folder = find.IsDirectory();
        if (!folder && S_ISLNK(find.GetFindData().st_mode)) {
            // A link is shown when it leads to a folder; its own items are read only when it is
            // opened, so a loop of links costs one level per opening.
            struct stat target {};
            // stat follows the link, so a dangling link or a link to a file stays hidden.
            folder = ::stat(JoinFolderPath(path, name).c_str(), &target) == 0 && S_ISDIR(target.st_mode);
        }
        if (folder && !IsSkippedFolderName(name)) listing.names.push_back(name);
    }
    SortFolderNames(listing.names);
    return listing;
}

// An empty string means the name is acceptable; otherwise the text says why it is not.
std::string CheckFolderName(const std::string& name) {
    if (name.empty()) return "A folder name cannot be empty.";
    if (name == "." || name == "..") return "\"" + name + "\" is not a folder name.";
    if (name.find('/') != std::string::npos) return "A folder name cannot contain \"/\".";
    return {};
}

int RenameWithoutReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL or ENOSYS means RENAME_NOREPLACE is not supported, so only those fall through. Any
    // other errno is returned as the result, and 0 means renamed.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system that cannot refuse by itself: look first. The gap between the look and the
    // rename is the file system's, not ours to close.
    struct stat existing {};
    // lstat does not follow links, so even a dangling link at the target blocks the rename.
    if (::lstat(to.c_str(), &existing) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::string RenameFailedText(const std::string& name, const std::string& reason) {
    return "Cannot rename " + name + ": " + reason;
}
