/*
 * Chooses the editor by list.archiving_list: a retrieval list opens CMultipleGetDialog with
 * default options, and an archiving list opens CMultiplePutDialog. Each dialog is given the list
 * to edit, and its DoModal result is returned.
 */
#include "transfer/file_list_editor_qt.h"

#include "engine/answers.h"
#include "scheduler/schedule_file_list.h"
#include "transfer/multiple_get_dialog.h"
#include "transfer/multiple_put_dialog.h"

int TransferFileListEditor::EditFileList(CQuarlowwApp& app, CScheduledItem&, CScheduledItemFileList& list,
                                         QWidget* parent) {
    if (!list.archiving_list) {
        CMultipleGetDialog dialog(app, GetDialogOptions{}, parent);
        dialog.SetEditedFileList(&list);
        return dialog.DoModal();
    }
    CMultiplePutDialog dialog(app, parent);
    dialog.SetEditedFileList(&list);
    return dialog.DoModal();
}
