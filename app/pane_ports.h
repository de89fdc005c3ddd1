#pragma once
// What the application's services ask of the main frame's panes and bars. The panes are Qt
// widgets that the application never sees; it reaches them only through this interface, so its
// services are tested with a recording implementation. A pane that does not exist yet answers by
// doing nothing, which is what every default here does.
#include <string>

// The commands whose enabling follows the busy flag.
inline constexpr int kCommandStopRetrieving = 32861;
inline constexpr int kCommandRefresh = 32783;
inline constexpr int kCommandPreferences = 32774;
inline constexpr int kCommandViewSchedule = 32809;
inline constexpr int kCommandDocumentLink = 32912;
inline constexpr int kCommandExit = 32807;
inline constexpr int kCommandAbout = 57664;

class PanePorts {
  public:
    virtual ~PanePorts() = default;

    // The local folder tree.
    virtual void RefreshLocalFolders() {}
    virtual void InsertDriveItem(const std::string& drive) { (void)drive; }
    virtual void RemoveDriveItem(const std::string& drive) { (void)drive; }
    virtual void ReleaseDrivePath(const std::string& path) { (void)path; }
    // The local file list.
    virtual void RefreshLocalFiles() {}
    // The server folder tree: expanded along "cabinet/folder/...", reloaded, emptied.
    virtual void ExpandServerFolders(const std::string& selection) { (void)selection; }
    virtual void RefreshServerFolders() {}
    virtual void ClearServerFolders() {}
    // The server file list.
    virtual void RefreshServerFiles() {}
    virtual void ClearServerFiles() {}
    // The busy flag was cleared: the last request has ended. Answered once the caller's step is
    // done, not within it.
    virtual void RequestEnded() {}
    // The selection bar reloads its masks from the settings, the cabinet mask among them.
    virtual void LoadSelectionMasks(const std::string& cabinet_mask) { (void)cabinet_mask; }
    // The history bar refills its folder or server-selection list and shows entry index.
    virtual void SetFolderHistory(int index) { (void)index; }
    virtual void SetSelectionHistory(int index) { (void)index; }

    // A toolbar and menu command; tip replaces its tool tip when not empty.
    virtual void EnableCommand(int command, bool enabled, const std::string& tip) {
        (void)command, (void)enabled, (void)tip;
    }
    // A status-bar pane (0 the message pane, 1 the program's status pane).
    virtual void SetStatusPane(int pane, const std::string& text) { (void)pane, (void)text; }

    // The bar in status-bar pane 1 while a request runs: shown with a label and a range,
    // relabelled, stepped, removed (the pane's text comes back).
    virtual void ShowProgressBar(const std::string& label, int range) { (void)label, (void)range; }
    virtual void SetProgressBarLabel(const std::string& label) { (void)label; }
    virtual void SetProgressBarPosition(int position) { (void)position; }
    virtual void HideProgressBar() {}

    // The wait cursor, nested: each Begin has its End.
    virtual void BeginWaitCursor() {}
    virtual void EndWaitCursor() {}

    // The image that follows a drag: moved to a point of a pane's client area (window is the
    // pane as the Qt side knows it), and taken off the screen.
    virtual void MoveDragImage(int x, int y, const void* window) { (void)x, (void)y, (void)window; }
    virtual void EndDragImage() {}

    // The server folder tree shows the folder of a file just archived into cabinet when it is
    // missing (server_name in the server's form).
    virtual void AddServerFolderPath(const std::string& cabinet, const std::string& server_name) {
        (void)cabinet, (void)server_name;
    }

    // Delivers the user-interface thread's pending events (a wait that must not freeze windows).
    virtual void PumpMessages() {}

    // Opens a help page by file name ("index.htm" for the contents).
    virtual void ShowHelpPage(const std::string& page) { (void)page; }
    // The About box, modal.
    virtual void ShowAboutBox() {}
};

// The wait cursor for as long as it lives (none without panes).
class PaneWaitCursor {
  public:
    explicit PaneWaitCursor(PanePorts* panes) : panes_(panes) {
        if (panes_) panes_->BeginWaitCursor();
    }
    ~PaneWaitCursor() {
        if (panes_) panes_->EndWaitCursor();
    }
    PaneWaitCursor(const PaneWaitCursor&) = delete;
    PaneWaitCursor& operator=(const PaneWaitCursor&) = delete;

  private:
    PanePorts* panes_;
};
