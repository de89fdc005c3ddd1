#pragma once
// The program's own drag and drop between its panes: no platform drag, the mouse stays with the
// pane the drag started in (as it does while a button is held) and every move is routed to the
// pane under the pointer. The drag's state (what is dragged, from where) lives in the
// application; this keeps only what the pointer does: the image that follows it, the cursor, the
// pane it is over and that pane's timer (a held drag scrolls or opens what is under it).
#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <string>

class CQuarlowwApp;
class PaneView;
class QLabel;
class QMouseEvent;
class QWidget;

// What a pane answers while a drag is over it.
struct DragFeedback {
    bool allowed = false;  // the drop cursor, else the "no" cursor
    std::string status;    // for status pane 0; empty leaves it alone
    bool timer = false;    // run the pane's drag timer (first after 750 ms, then every 200 ms)
};

class DragTracker : public QObject {
    Q_OBJECT
  public:
    explicit DragTracker(CQuarlowwApp& app, QObject* parent = nullptr);
    ~DragTracker() override;

    static constexpr int kTimerDelayMs = 750;
    static constexpr int kTimerRepeatMs = 200;
    // The image hangs this far below and right of the pointer, so the pointer is never over it.
    static constexpr int kHotSpot = 15;

    // The source pane has set the application's drag state; from here the pointer is followed.
    // image: what is dragged, as the source shows it; global: where the drag began.
    void Begin(PaneView* source, const QPixmap& image, const QPoint& global);
    bool active() const { return active_; }
    // The cursor says a drop would be taken (the program's drop cursor), else the "no" cursor.
    bool drop_allowed() const { return active_ && cursor_allows_; }
    PaneView* source() const { return source_; }
    PaneView* target() const { return target_; }

    // The application's image calls (through the window ports).
    void MoveImage(const QPoint& global);
    void HideImage();
    bool image_visible() const;

    // Watches a view's viewport for the press-and-move that starts a drag; `start` is called with
    // the press position (viewport coordinates) once the pointer has moved far enough.
    static void WatchForDragStart(QWidget* viewport, std::function<void(const QPoint& press)> start);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Move(const QPoint& global);
    void Drop(const QPoint& global);
    void Cancel();
    void Finish();
    void SetTarget(PaneView* pane);
    void Tick();
    PaneView* PaneAt(const QPoint& global) const;

    CQuarlowwApp& app_;
    bool active_ = false;
    QPointer<PaneView> source_;
    QPointer<PaneView> target_;
    std::unique_ptr<QLabel> image_;
    QTimer timer_;
    QPoint last_;
    bool cursor_set_ = false;
    bool cursor_allows_ = false;
};
