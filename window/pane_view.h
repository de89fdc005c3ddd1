#pragma once
// The base of the main window's six panes: each is a view of the one document, shows its
// identifying picture while identify mode is on, opens its own help page on F1, and offers no
// context menu while a server request is busy. A pane that has not been built yet is this base
// alone: an empty pane that still takes part in focus, commands and updates.
#include <QWidget>
#include <optional>
#include <string>

#include "app/pane_ports.h"
#include "window/command_table.h"
#include "window/drag_tracker.h"
#include "window/quarloww_doc.h"

class CQuarlowwApp;

class PaneView : public QWidget, public DocumentView, public PanePorts {
    Q_OBJECT
  public:
    // number: the pane's identifying number (1 to 6) drawn while identify mode is on.
    PaneView(CQuarlowwApp& app, CQuarlowwDoc& doc, const QString& name, int number, std::string help_page,
             QWidget* parent = nullptr);
    ~PaneView() override;

    // The application's calls for panes (PanePorts) reach every pane: each overrides those it
    // serves, the rest do nothing. The cabinet tree also reloads its cabinets when asked.
    virtual void ReloadCabinetTree() {}

    // Called once when the frame has built every pane.
    virtual void OnInitialUpdate() { OnUpdate(); }
    void OnUpdate() override;

    // The pane's commands: nullopt and false for commands it does not handle.
    virtual std::optional<CommandUI> OnUpdateCommand(int command);
    virtual bool OnCommand(int command);

    // The cabinet tree, the server folder tree and the server file list each give one step of
    // start-up when first shown.
    void GiveStartupStepWhenShown() { startup_step_due_ = true; }

    // ---- the program's own drag and drop (window/drag_tracker.h) ----
    // A drag is over the pane at `global`: show what a drop would hit and answer whether it may
    // drop there. The base refuses.
    virtual DragFeedback DragOver(const QPoint& global);
    virtual void DragLeave() {}
    // The pane's drag timer: true to tick again after the repeat interval.
    virtual bool DragTick(const QPoint& global);
    // The button went up over the pane during a drag. The base ends the drag.
    virtual void DragDrop(const QPoint& global);
    void SetDragTracker(DragTracker* tracker) { drag_tracker_ = tracker; }
    DragTracker* drag_tracker() const { return drag_tracker_; }

    const std::string& help_page() const { return help_page_; }
    int number() const { return number_; }
    CQuarlowwApp& app() { return app_; }
    CQuarlowwDoc& document() { return doc_; }

  signals:
    // The pane took the keyboard focus: it is the active pane now.
    void activated(PaneView* pane);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    // The picture drawn at the bottom-right corner while identify mode is on.
    void DrawIdentifyPicture(QPainter& painter);
    // Whether the pane's own context menu may open (not while a request is busy).
    bool ContextMenuAllowed() const;

  private:
    CQuarlowwApp& app_;
    CQuarlowwDoc& doc_;
    int number_;
    std::string help_page_;
    bool startup_step_due_ = false;
    DragTracker* drag_tracker_ = nullptr;
};
