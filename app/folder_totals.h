#pragma once
// The totals of a local folder tree for a mask list, as the archiving dialog shows them before a
// transfer and the scheduler computes them for its folder entries.
#include <cstdint>
#include <string>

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
// the top folder's failure sets unreadable. Keeps no state between calls.
FolderTotals ScanFolderTotals(const std::string& folder, const std::string& masks);
