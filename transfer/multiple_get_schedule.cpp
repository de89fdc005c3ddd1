// The retrieving dialog's Schedule...: its values as a new schedule item.
#include <QPushButton>

#include "app/application.h"
#include "engine/answers.h"
#include "scheduler/schedule_dialog.h"
#include "scheduler/schedule_item.h"
#include "transfer/multiple_get_dialog.h"

// Saves the controls, checks the local name, and opens the schedule dialog on a new item built
// from the dialog's values. If the schedule is accepted, this dialog closes with IDOK. Otherwise
// it stays open with Cancel relabelled Close and the controls reloaded.
void CMultipleGetDialog::OnSchedule() {
    UpdateData(true);
    if (!IsValidLocalName()) return;
    std::string local_path;
    // Restore uses the server folder plus a backslash, a single file uses the target as typed, and
    // a folder target gets a '/': "/tmp/out" becomes "/tmp/out/".
    if (values_.restore) {
        local_path = values_.server_folder + "\\";
    } else if (values_.single_file) {
        local_path = values_.target;
    } else {
        local_path = values_.target;
        if (local_path.empty() || local_path.back() != '/') local_path += '/';
    }

    ScheduleDialogValues v;
    v.rows.reserve(model_.items().size());
    // Rows are built the same way as in WriteBackEditedList: the folder and excluded flags are
    // ORed into one value per item.
    for (const GetItem& item : model_.items())
        v.rows.push_back({(item.folder ? kRowFolder : 0u) | (item.excluded ? kRowExcluded : 0u), item.name});
    v.local_folder = local_path;
    v.archiving_list = false;
    v.archive_mode = false;
    v.replace = values_.replace_choice;
    v.image_mode = true;
    v.expiry_chosen = 0;
    v.cabinet = values_.cabinet;
    v.class_name = values_.class_name;
    v.pass_phrase = app_.GetCurrentPassPhrase();
    v.include_sub_folders = model_.include_subfolders;
    // The server folder is stored with a trailing backslash, the form the schedule list's folder
    // is trimmed back from when loaded for editing.
    v.folder = values_.server_folder + "\\";
    v.file_mask = model_.mask;
    v.compress = false;
    v.only_changed = false;
    v.enterprise = app_.enterprise;
    v.userid = app_.userid;
    v.entries_mode = selection_based_;
    v.direction = 1;
    v.sub_folder_depth = model_.subfolders;
    v.modified_time_choice = values_.modified_choice;
    v.creation_time_choice = values_.creation_choice;
    v.keep_path = true;
    CScheduledItem item;
    item.SetFromDialog(v);

    CScheduleDialog schedule(app_, this);
    schedule.SetItem(item);
    if (schedule.DoModal() == static_cast<int>(engine::IDOK)) {
        done(static_cast<int>(engine::IDOK));
        return;
    }
    cancel_button_->setText(QStringLiteral("Close"));
    UpdateData(false);
}
