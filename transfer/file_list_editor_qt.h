#pragma once
// The transfer dialogs as the editors of a schedule's file lists, for the file-list dialog's
// Change: an archiving list opens the archiving dialog in its Change mode, a retrieval list the
// retrieving dialog in its file-list edit mode.
#include "scheduler/file_list_editor.h"

class TransferFileListEditor : public FileListEditor {
  public:
    int EditFileList(CQuarlowwApp& app, CScheduledItem& item, CScheduledItemFileList& list,
                     QWidget* parent) override;
};
