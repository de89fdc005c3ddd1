#pragma once
// The program's one main window: toolbar, selection and history bars, five nested splitters with
// the six panes, the status bar, the tray icon, the program-wide commands and the close sequence.
// The panes are views of one document; commands go to the active pane, then the document, the
// frame and the application, and a command none of them answers for is disabled.
#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/window_message.h"
#include "window/command_table.h"
#include "window/frame_layout.h"
#include "window/pane_view.h"

class CQuarlowwApp;
class CQuarlowwDoc;
class CMySplitterWnd;
class MountWatcher;
class QMenu;
class QSystemTrayIcon;
class QToolBar;
struct VersionCheckRequest;

class CMainFrame : public QMainWindow {
    Q_OBJECT
  public:
    // The panes in the order F6 visits them.
    enum Pane {
        kLocalFolders,
        kLocalFiles,
        kCabinets,
        kServerFolders,
        kServerFiles,
        kMessageLog,
        kPaneCount
    };

    explicit CMainFrame(CQuarlowwApp& app);
    ~CMainFrame() override;
    // The panes' first update, once whoever made the frame can reach it: what the panes tell the
    // application on their first update (the folder shown, the history) comes back to the frame.
    void InitialUpdate();

    // The receiver of messages posted to this window from any thread.
    platform::WindowHandle handle() const { return handle_; }
    CQuarlowwDoc& document() { return *doc_; }

    // The first show: n is the show command (-1 lets the frame choose); the stored sizes and
    // placement are read and applied.
    void ActivateFrame(int n = -1);

    // Status-bar panes: 0 the message pane, 1 the program's status pane, 2 "SCH".
    void SetPaneText(int pane, const QString& text);
    QString PaneText(int pane) const;

    // The command runner's bar in pane 1.
    void ShowProgressBar(const QString& label, int range);
    void SetProgressBarLabel(const QString& label);
    void SetProgressBarPosition(int position);
    void HideProgressBar();
    class CProgressBar* progress_bar() const {
        return progress_bar_.get();
    }

    // Commands.
    void RefreshCommandStates();
    // A refresh of the command states at the next turn of the event loop: any number of changes
    // before it (a selection, the busy state) cost one refresh.
    void ScheduleCommandRefresh();
    // The height the bars take from the window; the panes share the rest.
    int BarsHeight() const;
    void RunCommand(int command);
    QAction* action(int command) const;
    PaneView* active_pane() const { return active_pane_; }
    PaneView* pane(Pane which) const { return panes_[which]; }
    // The selection bar reloads its masks (the cabinet mask among them).
    void LoadSelectionMasks(const std::string& cabinet_mask);
    class CQuarlowDialogBar* selection_bar() const {
        return selection_bar_;
    }
    class CHistoryBar* history_bar() const {
        return history_bar_;
    }
    // The application's calls for panes go to every pane; each answers those it serves.
    void ForEachPane(const std::function<void(PaneView&)>& call);
    // The pointer's side of a drag between the panes.
    DragTracker& drag_tracker() { return *drag_tracker_; }
    void SetActivePane(PaneView* pane);
    // The toolbar button's enabling now, repainted at once.
    void EnableToolbarButton(int command, bool enable);
    // The position of the first item of the menu with exactly this text, or -1.
    static int FindMenuItem(const QMenu* menu, const QString& text);
    int FindMenuBarItem(const QString& text) const;

    // Tray and close.
    void MinimizeToTray();
    // The tray icon's menu: the window's entry, the schedule commands under the tray's names, Exit.
    void FillTrayMenu(QMenu& menu);
    void RestoreFromTray();
    bool ShowBalloon(const std::string& text, const std::string& title);
    bool in_tray() const { return in_tray_; }
    bool terminating() const { return terminating_; }
    bool close_confirmation() const { return close_confirmation_; }
    // File -> Exit: the close sequence without the tray.
    void OnExit();
    // The desktop ends: logged, and the window closes without asking anything.
    void OnEndSession();
    void OnQueryEndSession();

    // Handlers of the messages other threads post (tests call them directly too).
    void OnSchedulerStopped(int status);
    void OnStartScheduling();
    void OnSchedulerStatus(const std::string& text);
    void OnItemStatus(const std::string& text, bool send_to_server);
    void OnNewVersionResult(int result);

    // Layout.
    const FrameSizes& sizes() const { return sizes_; }
    bool layout_pending() const { return layout_pending_; }
    CMySplitterWnd* splitter(int index) const { return splitters_[index]; }
    MountWatcher* mount_watcher() const { return mount_watcher_.get(); }
    // Reads the sizes back from the splitters and writes them with the placement (unless the
    // settings are not saved).
    void SaveWindowState();
    bool startup_timer_fired() const { return startup_timer_fired_; }

    // Attempts at the tray icon before giving up (6) and the pause between them.
    static constexpr int kTrayAttempts = 6;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void BuildPanes();
    void BuildBars();
    void BuildMenus();
    QAction* MakeAction(int command, const QString& text);
    void OnWindowMessage(uint32_t message, uintptr_t wparam, const std::string& text);
    void ApplySizes();
    void OnStartupTimer();
    void TryTrayIcon(int attempt);
    void ShowTrayMenu();
    void CyclePane(int step);
    CommandContext CurrentContext();
    std::optional<CommandUI> RouteUpdate(int command, const CommandContext& context);
    bool FrameCommand(int command);
    void OnLogon();
    void OnSetupWizard();
    void OnViewLogFile();
    void OnShutdownMachine();
    void OnDocLinkFromClipboard();
    bool RunCloseSequence();

    CQuarlowwApp& app_;
    std::unique_ptr<CQuarlowwDoc> doc_;
    platform::WindowHandle handle_ = 0;
    // main, upper, local, server, cabinet
    CMySplitterWnd* splitters_[5] = {};
    PaneView* panes_[kPaneCount] = {};
    QPointer<PaneView> active_pane_;
    QToolBar* toolbar_ = nullptr;
    class CQuarlowDialogBar* selection_bar_ = nullptr;
    class CHistoryBar* history_bar_ = nullptr;
    QLabel* status_panes_[3] = {};
    std::map<int, QAction*> actions_;
    QMenu* testing_menu_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QTimer startup_timer_;

    FrameSizes sizes_;
    bool layout_pending_ = false;
    bool sizes_read_ = false;
    bool in_tray_ = false;
    bool tray_unavailable_ = false;
    bool terminating_ = false;
    bool close_confirmation_ = true;
    bool startup_timer_fired_ = false;
    bool exit_after_scheduler_ = false;
    bool closed_ = false;
    std::shared_ptr<VersionCheckRequest> version_request_;
    std::unique_ptr<class CProgressBar> progress_bar_;
    std::unique_ptr<class PassPhraseFileChooser> file_chooser_;
    std::unique_ptr<class MountWatcher> mount_watcher_;
    std::unique_ptr<DragTracker> drag_tracker_;
    bool command_refresh_due_ = false;
    QTimer action_end_timer_;
};
