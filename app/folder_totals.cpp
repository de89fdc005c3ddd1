#include "app/folder_totals.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "app/dialog_helpers.h"
#include "app/file_find.h"
#include "app/file_masks.h"

namespace {

struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderIdentity&) const = default;
};

FolderIdentity IdentityOf(const struct stat& data) {
    return {data.st_dev, data.st_ino};
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    std::string path = folder;
    if (path.back() != '/') path += '/';
    path += name;
    return path;
}

class Scanner {
  public:
    explicit Scanner(const std::string& masks) : masks_(masks) {}

    FolderTotals Scan(const std::string& folder) {
        FolderTotals totals;
        // No folder at all is a folder that is not there: nothing to count, nothing to report.
        if (folder.empty()) return totals;
        CKyvFileFind find;
        // "*.*" takes "." and "..", so a folder that can be read always has an entry.
        bool more = find.FindFile(JoinPath(folder, "*.*"));
        if (!more) {
            if (ReportFolderError(folder, errno) != kFolderErrorNotReported) totals.unreadable = 1;
            return totals;
        }

        // Subfolders are entered after the folder is closed, so a deep tree holds one open folder
        // per level only while it is read.
        FolderIdentity self;
        std::vector<std::pair<std::string, FolderIdentity>> subfolders;
        while (more) {
            more = find.FindNextFile();
            const struct stat& data = find.GetFindData();
            if (find.IsDots()) {
                if (find.GetFileName() == ".") self = IdentityOf(data);
                continue;
            }
            // An entry the finder could not look at (its folder readable but not searchable) has
            // no size to count and cannot be entered.
            if (data.st_ino == 0) continue;
            uint64_t size = static_cast<uint64_t>(data.st_size);
            if (S_ISLNK(data.st_mode)) {
                // A link counts as what it stands for, except a folder: links to folders are the
                // junctions of this system, and following them could count a tree twice or forever.
                struct stat target;
                if (::stat(find.GetFilePath().c_str(), &target) != 0 || !S_ISREG(target.st_mode)) continue;
                size = static_cast<uint64_t>(target.st_size);
            } else if (find.IsDirectory()) {
                subfolders.emplace_back(find.GetFilePath(), IdentityOf(data));
                continue;
            } else if (!S_ISREG(data.st_mode)) {
                // Pipes, sockets and devices hold no file to archive.
                continue;
            }
            if (masks_.Selects(find.GetFileName())) {
                totals.bytes = AddSizes(totals.bytes, size);
                ++totals.files;
            } else {
                totals.excluded_bytes = AddSizes(totals.excluded_bytes, size);
                ++totals.excluded_files;
            }
        }
        find.Close();

        ancestors_.push_back(self);
        for (const auto& [sub, identity] : subfolders) {
            // A folder mounted inside itself (a bind mount) is not entered again.
            bool loop = false;
            for (const FolderIdentity& a : ancestors_) loop = loop || a == identity;
            if (loop) continue;
            ++totals.folders;
            FolderTotals inner = Scan(sub);
            totals.bytes = AddSizes(totals.bytes, inner.bytes);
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

CDirInfo::CDirInfo(std::string folder_path, std::string mask_list)
    : folder(std::move(folder_path)), masks(std::move(mask_list)) {}

void CDirInfo::Scan() {
    totals = ScanFolderTotals(folder, masks);
}
