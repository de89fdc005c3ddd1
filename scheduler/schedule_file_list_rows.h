#pragma once
// The rows of the file-list dialog: a header row per file list of an item with its folder, cabinet
// and options, then indented rows for its files, folders, mask, exclusions, prefix and store-as
// pattern; which buttons a selection allows; and what Remove does to the item's lists.
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "scheduler/schedule_form.h"

struct FileListRow {
    enum class Kind { kHeader, kFile, kFolder, kMask, kExclude, kPrefix, kStoreAs };
    Kind kind = Kind::kHeader;
    size_t list = 0;                   // index of its list in the item's chain
    std::array<std::string, 7> cells;  // an indented row has only its first cell
    std::string entry;                 // a file or folder row: the list's entry itself
    bool header() const { return kind == Kind::kHeader; }
};

inline constexpr const char* kFileListColumns[7] = {"File",    "Cabinet",  "Properties", "Mod",
                                                    "Ret/Exp", "Versions", "Enc Key"};
inline constexpr int kFileListColumnWidths[7] = {120, 120, 200, 60, 80, 80, 80};

std::vector<FileListRow> BuildFileListRows(const CScheduledItem& item, const ScheduleCabinetLookup& cabinets);

struct FileListButtons {
    bool change = false, remove = false, properties = false;
};
FileListButtons FileListButtonsFor(const std::vector<FileListRow>& rows, const std::vector<int>& selected);

// Remove of the selected rows, in order, on the item's lists. Answers the messages to show in
// order; `confirm` asks the question before a whole list goes. The caller fills the rows again.
std::vector<std::string> RemoveFileListRows(CScheduledItem& item, const std::vector<FileListRow>& rows,
                                            const std::vector<int>& selected,
                                            const std::function<bool(const std::string&)>& confirm);

// The file a Properties row names ("Mask:" and the like taken off), or "" when it has a "*".
std::string FileListRowFile(const FileListRow& row);
