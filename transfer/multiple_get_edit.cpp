// The retrieving dialog as the editor of a schedule's retrieval file list (file-list edit mode):
// the list's names and folders listed on the server, entries the server no longer has shown as
// "???" rows, and the dialog's values written back by Change.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "app/application.h"
#include "scheduler/schedule_file_list.h"
#include "transfer/multiple_get_dialog.h"

// Copies the edited schedule list into values_ and the model, lists the server, then reconciles
// the list's names with what was listed. It dereferences edited_list_, so it must only run once
// SetEditedFileList has given a list. An empty class name keeps the class already in values_, and
// an empty mask becomes "*.*".
void CMultipleGetDialog::LoadEditedList() {
    const CScheduledItemFileList& list = *edited_list_;
    selection_based_ = false;
    values_.replace_choice = list.GetReplaceMode();
    values_.target = list.local_folder;
    values_.single_file = list.as_local_file != 0;
    values_.class_name = list.class_name.empty() ? values_.class_name : list.class_name;
    values_.cabinet = list.cabinet;
    model_.mask = list.file_mask.empty() ? "*.*" : list.file_mask;
    last_mask_ = model_.mask;
    std::string folder = list.folder;
    // Only one trailing backslash is dropped, so that the later folder + "\\" + name joins do not
    // double it: "A\B\" becomes "A\B".
    if (!folder.empty() && folder.back() == '\\') folder.pop_back();
    values_.server_folder = folder;
    model_.server_folder = folder;
    model_.dsn = values_.class_name == "DSN";
    model_.subfolders = list.sub_folder_depth;
    values_.creation_choice = list.creation_time_choice;
    values_.modified_choice = list.modified_time_choice;

    model_.BeginRefresh();
    model_.include_subfolders = list.include_sub_folders != 0;
    // A list holding any file or folder entries is selection-based: its names are queued for
    // listing one by one instead of through the mask, and all three sub-folder radios are enabled.
    const bool has_files = !list.files.empty() || !list.folders.empty();
    if (has_files) {
        selection_based_ = true;
        model_.folders_to_list.clear();
        // Excluded names are queued as well, so they can come back as rows and be marked excluded
        // after the listing.
        for (const std::string& name : list.files) model_.names_to_list.push_back("\\" + name);
        for (const std::string& name : list.excluded_files) model_.names_to_list.push_back("\\" + name);
        for (const std::string& name : list.folders) model_.AddSelectedFolder(name, folder + "\\" + name);
        model_.subfolders = list.sub_folder_depth;
        model_.include_subfolders = true;
        for (QRadioButton* r : sub_radios_) r->setEnabled(true);
    }
    model_.listed_subfolders = model_.subfolders;
    RequestListing();
    // Saved files the listing did not return are added as unlisted, not excluded rows. An excluded
    // name that marks no listed item is added as an unlisted, excluded row, so no saved entry is
    // lost.
    if (has_files) {
        for (const std::string& name : list.files)
            if (!model_.IsListed(name)) model_.AddUnlistedItem(name, folder + "\\" + name, false);
        for (const std::string& name : list.excluded_files)
            if (!model_.MarkMatchingItems(name)) model_.AddUnlistedItem(name, folder + "\\" + name, true);
    } else {
        // Without saved entries, an excluded name that matches nothing listed is dropped.
        for (const std::string& name : list.excluded_files) model_.MarkMatchingItems(name);
    }
    // The list's single-file target holds only while exactly one item is to be transferred. With
    // two, the target is treated as a folder.
    if (model_.transfer().size() != 1) values_.single_file = false;
    if (!values_.single_file) mask_edit_->setEnabled(!selection_based_);
}

// In edit mode, Transfer becomes Change, and scheduling and keep-open are switched off.
void CMultipleGetDialog::SetUpEditMode() {
    transfer_button_->setText(QStringLiteral("Change"));
    schedule_button_->setEnabled(false);
    keep_open_box_->setEnabled(false);
}

void CMultipleGetDialog::WriteBackEditedList() {
    CScheduledItemFileList& list = *edited_list_;
    list.SetReplaceMode(values_.replace_choice);
    list.file_mask = model_.mask;
    list.include_sub_folders = model_.include_subfolders;
    list.cabinet = values_.cabinet;
    std::string target = values_.target;
    // Folder targets get a trailing '/', but restore and single-file targets do not: "/home/x"
    // becomes "/home/x/", and an empty target becomes "/".
    if (!values_.restore && !values_.single_file && (target.empty() || target.back() != '/')) target += '/';
    list.local_folder = target;
    list.sub_folder_depth = model_.subfolders;
    list.creation_time_choice = values_.creation_choice;
    list.modified_time_choice = values_.modified_choice;
    std::vector<ScheduleListRow> rows;
    rows.reserve(model_.items().size());
    // Each model item becomes one row whose flags OR kRowFolder and kRowExcluded together, so an
    // excluded folder carries both.
    for (const GetItem& item : model_.items())
        rows.push_back({(item.folder ? kRowFolder : 0u) | (item.excluded ? kRowExcluded : 0u), item.name});
    // The old entries are cleared first, so the list ends up holding exactly the model's current
    // items.
    list.ClearEntries();
    list.AddEntry(rows, selection_based_);
}
