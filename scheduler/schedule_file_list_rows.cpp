// The file-list dialog's rows and its Remove.
#include "scheduler/schedule_file_list_rows.h"

#include <algorithm>

#include "app/cabinet.h"
#include "scheduler/schedule_item.h"

namespace {

// Prefixed to the first cell of each row under a header, so a list's file, folder, mask and other
// rows sit indented below its header row.
constexpr const char* kIndent = "    ";

// Builds the Properties cell as words that each end in a comma. A null cabinet (no lookup, or an
// unknown name) counts as encrypting and compressing. For example, an archiving list with replace
// and replace_older set, keep_path on and no cabinet gives "Encrypt,Replace Older,Compress,".
std::string OptionWords(const CScheduledItemFileList& list, const CCabinet* cabinet) {
    const bool archiving = list.archiving_list != 0;
    std::string p;
    if (!cabinet || cabinet->GetEncrypt()) p += "Encrypt,";
    if (list.archive) p += "Archive,";
    if (list.replace) p += list.replace_older ? "Replace Older," : "Replace,";
    if (list.include_sub_folders) {
        // Only retrieval lists show the sub-folder depth.
        if (archiving) {
            p += "Include SubFolders,";
        } else {
            p += "Include SubFolders(";
            if (list.sub_folder_depth == 1) p += "All),";
            if (list.sub_folder_depth == 2) p += "Next Level),";
        }
    }
    if (!cabinet || cabinet->GetCompress()) p += "Compress,";
    // Only changed is hidden for a cabinet with local storage, the same case in which
    // LoadFileListOptions clears the box; with an unknown cabinet it still shows.
    if (list.only_changed && !(cabinet && cabinet->IsLocal())) {
        p += "Only changed";
        // A nonzero rule adds the day count: days 30 gives "Only changed In last 30 days,".
        if (list.only_changed_rule != 0) p += " In last " + std::to_string(list.days) + " days";
        p += ",";
    }
    // keep_path starts at 1, so only its absence is shown.
    if (!list.keep_path) p += "Keeppath off,";
    if (list.single_retrieval) p += "Single Retrieval,";
    // The time choices apply only to retrieval lists; any choice other than 1 reads as the file's
    // own time.
    if (!archiving) {
        p += list.creation_time_choice == 1 ? "Creation time:Transfer," : "Creation time:File,";
        p += list.modified_time_choice == 1 ? "Modified time:Transfer," : "Modified time:File,";
    }
    return p;
}

// Counts slots that hold a list not marked deleted; Remove uses this count to keep at least one
// list.
int ActiveLists(const CScheduledItem& item) {
    return static_cast<int>(std::count_if(item.lists.begin(), item.lists.end(),
                                          [](const auto& l) { return l && !l->IsDeleted(); }));
}

// Removes only the first equal entry. It returns false when nothing matches, which Remove reports
// as a failed removal.
bool Erase(std::vector<std::string>& entries, const std::string& entry) {
    auto it = std::find(entries.begin(), entries.end(), entry);
    if (it == entries.end()) return false;
    entries.erase(it);
    return true;
}

}  // namespace

// Makes one header per live list, followed by that list's entry rows. Each row carries the list's
// slot in item.lists, and deleted lists keep their slots, so Remove can index item.lists with it
// directly.
std::vector<FileListRow> BuildFileListRows(const CScheduledItem& item,
                                           const ScheduleCabinetLookup& cabinets) {
    std::vector<FileListRow> rows;
    for (size_t i = 0; i < item.lists.size(); ++i) {
        const CScheduledItemFileList* list = item.lists[i].get();
        if (!list || list->IsDeleted()) continue;
        const bool archiving = list->archiving_list != 0;
        FileListRow header;
        header.list = i;
        header.cells[0] = archiving ? list->local_folder : list->folder;
        header.cells[1] = (archiving ? "To:" : "From:") + list->cabinet;
        // Without a lookup the cabinet is null, so OptionWords shows the list as encrypting and
        // compressing.
        header.cells[2] = OptionWords(*list, cabinets ? cabinets(list->cabinet) : nullptr);
        // Only archiving headers fill the timestamp, retention, versions and pass-phrase columns;
        // retrieval headers leave them empty.
        if (archiving) {
            header.cells[3] = list->modified_timestamp;
            header.cells[4] = list->retention_value + " " + list->retention_unit;
            header.cells[5] = list->keep_versions
                                  ? list->number_of_versions + "," + list->versions_retention_period + "," +
                                        list->versions_retention_unit
                                  : "none";
            header.cells[6] = list->runtime_pass_phrase ? "Run time" : "Schedule time";
        }
        rows.push_back(std::move(header));
        // Every child row gets the list's index. Only file, folder and exclude rows set entry, the
        // text Remove matches against.
        auto add = [&](FileListRow::Kind kind, std::string text, std::string entry = {}) {
            FileListRow row;
            row.kind = kind;
            row.list = i;
            row.cells[0] = kIndent + std::move(text);
            row.entry = std::move(entry);
            rows.push_back(std::move(row));
        };
        for (const std::string& f : list->files) add(FileListRow::Kind::kFile, f, f);
        for (const std::string& f : list->folders) add(FileListRow::Kind::kFolder, f, f);
        // With no files or folders, the mask is the list's whole content; otherwise it is shown
        // only when sub folders are included.
        if (list->files.empty() && list->folders.empty())
            add(FileListRow::Kind::kMask, "Mask:" + list->file_mask);
        else if (list->include_sub_folders)
            add(FileListRow::Kind::kMask, "Mask for sub folders:" + list->file_mask);
        for (const std::string& f : list->excluded_files) add(FileListRow::Kind::kExclude, "Exclude:" + f, f);
        if (!archiving) add(FileListRow::Kind::kPrefix, "Prefix:" + list->local_folder);
        if (list->store_as_flag) add(FileListRow::Kind::kStoreAs, "Store As:" + list->store_as);
    }
    return rows;
}

// A non-empty selection starts with all three buttons on, and each row can only turn them off. A
// cell containing '*' turns off Properties and Remove, and any row that is not a header turns off
// Change. Out-of-range indices are ignored.
FileListButtons FileListButtonsFor(const std::vector<FileListRow>& rows, const std::vector<int>& selected) {
    FileListButtons b;
    if (selected.empty()) return b;
    b.change = b.remove = b.properties = true;
    for (int index : selected) {
        if (index < 0 || static_cast<size_t>(index) >= rows.size()) continue;
        const FileListRow& row = rows[static_cast<size_t>(index)];
        for (const std::string& cell : row.cells) {
            if (cell.find('*') != std::string::npos) {
                b.properties = b.remove = false;
                break;
            }
        }
        if (!row.header()) b.change = false;
    }
    return b;
}

// Works on the rows as built before the call. Rows whose list is gone or already deleted are
// skipped, so selecting a header together with its own file rows deletes that list once, without
// further messages.
std::vector<std::string> RemoveFileListRows(CScheduledItem& item, const std::vector<FileListRow>& rows,
                                            const std::vector<int>& selected,
                                            const std::function<bool(const std::string&)>& confirm) {
    std::vector<std::string> messages;
    for (int index : selected) {
        if (index < 0 || static_cast<size_t>(index) >= rows.size()) continue;
        const FileListRow& row = rows[static_cast<size_t>(index)];
        if (row.list >= item.lists.size() || !item.lists[row.list] || item.lists[row.list]->IsDeleted())
            continue;
        CScheduledItemFileList& list = *item.lists[row.list];
        if (row.header()) {
            // The last live list cannot go, and the confirm callback is asked only when another
            // live list remains.
            if (ActiveLists(item) == 1) {
                messages.push_back(
                    "You cannot remove the only file list! There must be at least one file list to "
                    "transfer.");
            } else if (confirm("Are you sure you want to delete this file list?")) {
                list.deleted = 1;
            }
            continue;
        }
        // Mask, exclude, prefix and store-as rows are skipped without a message.
        if (row.kind != FileListRow::Kind::kFile && row.kind != FileListRow::Kind::kFolder) continue;
        // A list left without files and folders would be read as its whole folder by mask, so it
        // goes with its last entry; the only list keeps its last one.
        const bool last = list.files.size() + list.folders.size() == 1;
        // For example, with two live lists where one holds a single file and no folders, removing
        // that file deletes its list; with only one live list the removal is refused.
        if (last && ActiveLists(item) == 1) {
            messages.push_back(
                "You cannot remove the last file! There must be at least one file to transfer.");
            continue;
        }
        const bool removed = row.kind == FileListRow::Kind::kFile ? Erase(list.files, row.entry)
                                                                  : Erase(list.folders, row.entry);
        if (!removed) {
            messages.push_back("Removal of file failed.");
            continue;
        }
        // An emptied list is marked deleted rather than erased, so the slot indexes in the
        // remaining rows stay valid.
        if (list.files.empty() && list.folders.empty()) list.deleted = 1;
    }
    return messages;
}

std::string FileListRowFile(const FileListRow& row) {
    // Only file and folder rows can name a file; any other row, or a wildcard entry, gives "".
    if (row.kind != FileListRow::Kind::kFile && row.kind != FileListRow::Kind::kFolder) return {};
    return row.entry.find('*') == std::string::npos ? row.entry : std::string();
}
