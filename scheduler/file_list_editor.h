#pragma once
// The way from the file-list dialog to the transfer dialogs' edit mode. The scheduler's windows
// do not know the transfer dialogs; the program installs the editor they provide for as long as
// it runs (a test installs its own), and "Change..." is offered only while one is installed.
class CQuarlowwApp;
class CScheduledItem;
class CScheduledItemFileList;
class QWidget;

class FileListEditor {
  public:
    virtual ~FileListEditor() = default;
    // Shows the archiving dialog (an archiving list) or the retrieving dialog (a retrieving list)
    // on the list in its edit mode; IDOK when the list took the dialog's values.
    virtual int EditFileList(CQuarlowwApp& app, CScheduledItem& item, CScheduledItemFileList& list,
                             QWidget* parent) = 0;
};

// The editor installed now, or nullptr.
FileListEditor* InstalledFileListEditor();

// Installs an editor until it goes out of scope; the one before it comes back then.
class ScopedFileListEditor {
  public:
    explicit ScopedFileListEditor(FileListEditor* editor);
    ~ScopedFileListEditor();
    ScopedFileListEditor(const ScopedFileListEditor&) = delete;
    ScopedFileListEditor& operator=(const ScopedFileListEditor&) = delete;

  private:
    FileListEditor* previous_;
};
