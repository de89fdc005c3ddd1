#pragma once
// The program's main window. For now the frame itself: its title, the File menu's Exit and the
// status bar; the panes and bars come with the rest of the main window.
#include <QLabel>
#include <QMainWindow>

#include "platform/window_message.h"

class CQuarlowwApp;

class CMainFrame : public QMainWindow {
    Q_OBJECT
  public:
    explicit CMainFrame(CQuarlowwApp& app);
    ~CMainFrame() override;

    // The receiver of messages posted to this window from any thread.
    platform::WindowHandle handle() const { return handle_; }
    // File -> Exit: the close sequence.
    void OnExit();
    // Text of a status-bar pane (0 the message pane, 1 the program's status pane).
    void SetPaneText(int pane, const QString& text);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void OnWindowMessage(const platform::WindowMessage& message);

    CQuarlowwApp& app_;
    platform::WindowHandle handle_ = 0;
    QLabel* panes_[2] = {};
    bool closing_ = false;
};
