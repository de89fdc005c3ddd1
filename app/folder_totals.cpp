#include "app/folder_totals.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "app/dialog_helpers.h"
#include "app/file_masks.h"

namespace {

struct FolderIdentity {
    dev_t device;
    ino_t inode;
    bool operator==(const FolderIdentity&) const = default;
};

std::string JoinPath(const std::string& folder, const char* name) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

class Scanner {
  public:
    explicit Scanner(const std::string& masks) : masks_(masks) {}

    FolderTotals Scan(const std::string& folder) {
        FolderTotals totals;
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) {
            if (ReportFolderError(folder, errno) != kFolderErrorNotReported) totals.unreadable = 1;
            return totals;
        }
        struct stat self;
        if (::fstat(::dirfd(dir), &self) == 0)
            ancestors_.push_back({self.st_dev, self.st_ino});
        else
            ancestors_.push_back({0, 0});

        // Subfolders are entered after the folder is closed, so a deep tree holds one descriptor
        // per level only while it is read.
        std::vector<std::string> subfolders;
        while (const dirent* entry = ::readdir(dir)) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            struct stat st;
            if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISLNK(st.st_mode)) {
                // A link counts as what it stands for, except a folder: links to folders are the
                // junctions of this system, and following them could count a tree twice or forever.
                if (::fstatat(::dirfd(dir), name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
            }
            if (S_ISDIR(st.st_mode)) {
                // A folder mounted inside itself (a bind mount) is not entered again.
                bool loop = false;
                for (const FolderIdentity& a : ancestors_)
                    loop = loop || a == FolderIdentity{st.st_dev, st.st_ino};
                if (!loop) subfolders.push_back(JoinPath(folder, name));
                continue;
            }
            // Pipes, sockets and devices hold no file to archive.
            if (!S_ISREG(st.st_mode)) continue;
            auto size = static_cast<uint64_t>(st.st_size);
            if (masks_.Selects(name)) {
                totals.bytes += size;
                ++totals.files;
            } else {
                totals.excluded_bytes += size;
                ++totals.excluded_files;
            }
        }
        ::closedir(dir);

        for (const std::string& sub : subfolders) {
            ++totals.folders;
            FolderTotals inner = Scan(sub);
            totals.bytes += inner.bytes;
            totals.files += inner.files;
            totals.folders += inner.folders;
        }
        ancestors_.pop_back();
        return totals;
    }

  private:
    FileMaskList masks_;
    std::vector<FolderIdentity> ancestors_;
};

}  // namespace

FolderTotals ScanFolderTotals(const std::string& folder, const std::string& masks) {
    return Scanner(masks).Scan(folder);
}
