#pragma once
// The totals of a local folder tree for a mask list, as the archiving dialog shows them before a
// transfer and the scheduler computes them for its folder entries.
#include <cstdint>
#include <string>
#include <utility>

struct FolderTotals {
    uint64_t bytes = 0;           // size of the matching files
    int32_t files = 0;            // number of matching files
    int32_t folders = 0;          // number of subfolders entered
    int32_t unreadable = 0;       // 1 when the folder itself could not be read and the user was told
    uint64_t excluded_bytes = 0;  // size of the folder's own files that the masks leave out
    int32_t excluded_files = 0;   // number of those files
};

// Counts the folder and, recursively, its subfolders: a file counts as matching when the mask list
// (FileMaskList) selects its name, else as excluded. Subfolders add their bytes, files and folders
// but not their excluded files. A symbolic link to a folder is neither entered nor counted (as the
// junctions that stand for other folders are skipped elsewhere); a link to a file counts as that
// file. A folder that cannot be read is reported with ReportFolderError and the scan goes on; only
// the top folder's failure sets unreadable. The walk goes through CKyvFileFind, so trees deeper than
// PATH_MAX are counted too (except that a link there cannot be followed to its file). Keeps no
// state between calls.
FolderTotals ScanFolderTotals(const std::string& folder, const std::string& masks);

// A local folder with its mask list and its totals, as the archiving dialog keeps them for each
// folder it is asked to archive.
class CDirInfo {
  public:
    CDirInfo() = default;
    CDirInfo(std::string folder_path, std::string mask_list);

    // Counts the folder afresh: totals := ScanFolderTotals(folder, masks).
    void Scan();

    FolderTotals totals;  // all zero until scanned
    std::string folder;
    std::string masks;  // comma-separated; a leading "-" excludes
};
