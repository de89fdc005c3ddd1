#include "transfer/file_list_editor_qt.h"

#include "engine/answers.h"
#include "engine/helpers.h"
#include "scheduler/schedule_file_list.h"
#include "transfer/multiple_put_dialog.h"

int TransferFileListEditor::EditFileList(CQuarlowwApp& app, CScheduledItem&, CScheduledItemFileList& list,
                                         QWidget* parent) {
    if (!list.archiving_list) {
        // The retrieving dialog has no Change mode yet: say so rather than seem to change the list.
        engine::timed_message_box("Changing a retrieval file list is not available yet.", engine::MB_OK, 0);
        return static_cast<int>(engine::IDCANCEL);
    }
    CMultiplePutDialog dialog(app, parent);
    dialog.SetEditedFileList(&list);
    return dialog.DoModal();
}
