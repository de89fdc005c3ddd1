/*
 * Carries the program's in-process drag between panes without a platform drag. WatchForDragStart
 * filters a view's viewport and calls the pane back once a left press has moved far enough. The
 * pane then calls Begin, which shows a half-transparent image window, sets the "no" cursor and
 * filters every application event. Each move asks the pane under the pointer through DragOver for
 * the cursor, status and timer. A release drops on that pane; Escape or deactivation cancels;
 * Finish undoes what Begin set up.
 */
#include "window/drag_tracker.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include "app/application.h"
#include "window/pane_view.h"

namespace {

// Starts a drag once the pointer has moved the platform's distance with the left button held.
class DragStartWatcher : public QObject {
  public:
    DragStartWatcher(QWidget* viewport, std::function<void(const QPoint&)> start)
        : QObject(viewport), start_(std::move(start)) {}

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress: {
                auto* e = static_cast<QMouseEvent*>(event);
                // Only a left press arms the watcher; its viewport position is what the pane later
                // gets as the drag's start.
                pressed_ = e->button() == Qt::LeftButton;
                press_ = e->position().toPoint();
                break;
            }
            case QEvent::MouseMove: {
                auto* e = static_cast<QMouseEvent*>(event);
                // Manhattan distance is compared with the platform's start distance: a press at
                // (5,5) and a move to (9,12) has moved 4 + 7 = 11. The starting move is swallowed
                // and the watcher disarms, so one press starts at most one drag.
                if (pressed_ && (e->buttons() & Qt::LeftButton) &&
                    (e->position().toPoint() - press_).manhattanLength() >=
                        QApplication::startDragDistance()) {
                    pressed_ = false;
                    start_(press_);
                    return true;
                }
                break;
            }
            case QEvent::MouseButtonRelease:
                pressed_ = false;
                break;
            default:
                break;
        }
        return false;
    }

  private:
    std::function<void(const QPoint&)> start_;
    bool pressed_ = false;
    QPoint press_;
};

// The program's drop cursor: an arrow carrying a page, drawn here so it looks the same on every
// desktop.
QCursor DropCursor() {
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF arrow[] = {{1, 1}, {1, 17}, {5, 13}, {8, 20}, {11, 19}, {8, 12}, {13, 12}};
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(Qt::black);
    p.drawPolygon(arrow, 7);
    const QRectF page(14, 14, 12, 15);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawRect(page);
    for (int line = 0; line < 3; ++line)
        p.drawLine(QPointF(16, 18 + line * 3.5), QPointF(24, 18 + line * 3.5));
    p.end();
    return QCursor(picture, 1, 1);
}

}  // namespace

DragTracker::DragTracker(CQuarlowwApp& app, QObject* parent) : QObject(parent), app_(app) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &DragTracker::Tick);
}

DragTracker::~DragTracker() {
    // The application may be gone by now: only the pointer's side is put back.
    if (active_) Finish();
}

void DragTracker::WatchForDragStart(QWidget* viewport, std::function<void(const QPoint&)> start) {
    // The watcher is parented to the viewport, so it is deleted along with it.
    viewport->installEventFilter(new DragStartWatcher(viewport, std::move(start)));
}

void DragTracker::Begin(PaneView* source, const QPixmap& image, const QPoint& global) {
    // A new drag while one runs cancels the old one first, so its pane gets DragLeave and the
    // application ends that drag.
    if (active_) Cancel();
    active_ = true;
    source_ = source;
    target_ = nullptr;
    image_ = std::make_unique<QLabel>(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
    image_->setAttribute(Qt::WA_TransparentForMouseEvents);
    image_->setAttribute(Qt::WA_ShowWithoutActivating);
    image_->setWindowOpacity(0.75);
    image_->setPixmap(image);
    image_->resize(image.size());
    image_->setObjectName(QStringLiteral("DragImage"));
    QApplication::setOverrideCursor(Qt::ForbiddenCursor);
    cursor_set_ = true;
    cursor_allows_ = false;
    qApp->installEventFilter(this);
    Move(global);
}

bool DragTracker::image_visible() const {
    return image_ && image_->isVisible();
}

void DragTracker::MoveImage(const QPoint& global) {
    if (!image_) return;
    image_->move(global + QPoint(kHotSpot, kHotSpot));
    if (!image_->isVisible()) image_->show();
}

void DragTracker::HideImage() {
    if (image_) image_->hide();
}

PaneView* DragTracker::PaneAt(const QPoint& global) const {
    for (QWidget* w = QApplication::widgetAt(global); w; w = w->parentWidget()) {
        // Walks up from the widget under the pointer to the first PaneView; the drag image itself
        // yields no pane.
        if (w == image_.get()) return nullptr;
        if (auto* pane = qobject_cast<PaneView*>(w)) return pane;
    }
    return nullptr;
}

void DragTracker::SetTarget(PaneView* pane) {
    if (pane == target_) return;
    // Changing pane stops the timer, so the new pane's first tick again waits the full 750 ms; the
    // old pane gets DragLeave before target_ moves on.
    timer_.stop();
    if (target_) target_->DragLeave();
    target_ = pane;
}

void DragTracker::Move(const QPoint& global) {
    last_ = global;
    SetTarget(PaneAt(global));
    DragFeedback feedback;
    if (target_) feedback = target_->DragOver(global);
    if (!active_) return;  // the pane ended the drag
    if (!feedback.status.empty()) app_.SetStatusText(0, feedback.status);
    // The cursor is replaced only when the answer flips, not on every move.
    if (feedback.allowed != cursor_allows_) {
        cursor_allows_ = feedback.allowed;
        QApplication::changeOverrideCursor(cursor_allows_ ? DropCursor() : QCursor(Qt::ForbiddenCursor));
    }
    // A timer that is already running is left alone while the same pane keeps asking for it, so
    // small moves do not push its first tick back.
    if (!feedback.timer)
        timer_.stop();
    else if (!timer_.isActive())
        timer_.start(kTimerDelayMs);
    // The application decides whether its image shows (a drop ends it before a dialog opens).
    if (app_.IsDragging()) app_.MoveDragImage(global.x(), global.y(), nullptr);
}

void DragTracker::Tick() {
    if (!active_ || !target_) return;
    // The timer is single-shot, so it repeats every 200 ms only while the pane's DragTick returns
    // true.
    if (target_->DragTick(last_)) timer_.start(kTimerRepeatMs);
}

void DragTracker::Finish() {
    qApp->removeEventFilter(this);
    timer_.stop();
    active_ = false;
    if (cursor_set_) {
        QApplication::restoreOverrideCursor();
        cursor_set_ = false;
    }
    image_.reset();
}

void DragTracker::Drop(const QPoint& global) {
    last_ = global;
    SetTarget(PaneAt(global));
    // target_ is cleared before Finish. The QPointer copy becomes null if the pane is deleted in
    // the meantime, and the drop is then handled as one over no pane.
    QPointer<PaneView> target = target_;
    target_ = nullptr;
    Finish();
    app_.EndDragImage();
    // A drop may open a modal dialog: the tracker is done with the pointer before it does.
    if (target)
        target->DragDrop(global);
    else if (app_.IsDragging()) {
        // Dropped over no pane: the application's drag is ended and the selection status is shown
        // again.
        app_.EndDrag();
        app_.UpdateSelectionStatus();
    }
}

void DragTracker::Cancel() {
    if (target_) target_->DragLeave();
    target_ = nullptr;
    Finish();
    app_.EndDrag();
    app_.UpdateSelectionStatus();
}

bool DragTracker::eventFilter(QObject* watched, QEvent* event) {
    if (!active_) return false;
    switch (event->type()) {
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            Move(e->globalPosition().toPoint());
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::LeftButton) return true;
            Drop(e->globalPosition().toPoint());
            return true;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            return true;
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                Cancel();
                return true;
            }
            return false;
        // Losing activation cancels the drag but still lets the event through to its widgets.
        case QEvent::ApplicationDeactivate:
            Cancel();
            return false;
        default:
            (void)watched;
            return false;
    }
}
