#pragma once
// The Qt side of the application object: boxes, the translation, the main frame, the delivery
// of posted window messages on the user-interface thread, the services' pane calls and the desktop.
#include <QObject>
#include <QPointer>
#include <QTranslator>
#include <QUrl>
#include <functional>
#include <memory>

#include "app/desktop_services.h"
#include "app/pane_ports.h"
#include "app/window_ports.h"

#include "window/main_frame.h"

class QtWindowPorts : public QObject, public WindowPorts, public PanePorts, public DesktopServices {
    Q_OBJECT
  public:
    QtWindowPorts();
    ~QtWindowPorts() override;

    uint32_t MessageBox(const std::string& text, uint32_t type, uint32_t seconds) override;
    bool LoadTranslation(const std::string& path) override;
    std::string TranslateString(const std::string& builtin) override;
    void EnableSplash() override;
    void HideSplash() override;
    bool CreateMainFrame(CQuarlowwApp& app) override;
    bool HasMainFrame() const override { return !frame_.isNull(); }
    void SetMainTitle(const std::string& title) override;
    void ShowMainFrame() override;
    platform::WindowHandle MainWindowHandle() const override;
    void ReloadCabinetTree() override;

    // The panes come with the rest of the main window; until then their calls do nothing (the
    // defaults), and the status panes, the cursor, the pump, help and About are served here.
    // The panes' calls go to every pane of the frame; each serves its own.
    void RefreshLocalFolders() override;
    void InsertDriveItem(const std::string& drive) override;
    void RemoveDriveItem(const std::string& drive) override;
    void ReleaseDrivePath(const std::string& path) override;
    void RefreshLocalFiles() override;
    void ExpandServerFolders(const std::string& selection) override;
    void RefreshServerFolders() override;
    void ClearServerFolders() override;
    void RefreshServerFiles() override;
    void ClearServerFiles() override;
    void RequestEnded() override;
    void LoadSelectionMasks(const std::string& cabinet_mask) override;
    void SetFolderHistory(int index) override;
    void SetSelectionHistory(int index) override;
    void EnableCommand(int command, bool enabled, const std::string& tip) override;
    void SetStatusPane(int pane, const std::string& text) override;
    void ShowProgressBar(const std::string& label, int range) override;
    void SetProgressBarLabel(const std::string& label) override;
    void SetProgressBarPosition(int position) override;
    void HideProgressBar() override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    void PumpMessages() override;
    // The drag image is the frame's drag tracker's (x and y on the screen).
    void MoveDragImage(int x, int y, const void* window) override;
    void EndDragImage() override;
    void AddServerFolderPath(const std::string& cabinet, const std::string& server_name) override;
    void ShowHelpPage(const std::string& page) override;
    void ShowAboutBox() override;

    bool OpenUrl(const std::string& url) override;
    bool OpenFile(const std::string& path) override;
    bool OpenInTextEditor(const std::string& path) override;
    bool OpenFolder(const std::string& path) override;

    // What hands a file or folder to the desktop (QDesktopServices by default); tests record it.
    using UrlOpener = std::function<bool(const QUrl& url)>;
    void SetUrlOpener(UrlOpener opener) { open_url_ = std::move(opener); }

    CMainFrame* frame() const { return frame_.data(); }
    // The frame goes before the application object does: its panes read the application to the
    // end, also while they are taken down.
    void DestroyFrame();
    // Closes the main frame as the end of the desktop session does (the stop signals end the
    // program so): logged, and without a question.
    void CloseMainFrame();

  private:
    bool OpenLocalUrl(const QUrl& url);

    QPointer<CMainFrame> frame_;
    // A request's end is answered once, after the step that ended it.
    bool request_end_posted_ = false;
    std::unique_ptr<QTranslator> translator_;
    UrlOpener open_url_;
};
