/*
 * Gives the splitter handles that report when a drag ends, so a drag that pushes a pane to its
 * limit beeps only once. OnMoved runs on every splitterMoved signal; the first time a pane is at
 * its floor, it sets beeped_ and counts the beep. DragEnded clears beeped_ on mouse release.
 */
#include "window/splitter.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSplitterHandle>
#include <algorithm>

class SplitterHandle : public QSplitterHandle {
  public:
    SplitterHandle(Qt::Orientation orientation, CMySplitterWnd* parent)
        : QSplitterHandle(orientation, parent), owner_(parent) {}

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The base class finishes the drag first, and only then is the flag cleared, so the next
        // drag can beep again.
        QSplitterHandle::mouseReleaseEvent(event);
        owner_->DragEnded();
    }

  private:
    CMySplitterWnd* owner_;
};

CMySplitterWnd::CMySplitterWnd(Qt::Orientation orientation, int bar_width, QWidget* parent)
    : QSplitter(orientation, parent) {
    setHandleWidth(std::max(bar_width, 4));
    setChildrenCollapsible(false);
    connect(this, &QSplitter::splitterMoved, this, [this] { OnMoved(); });
}

QSplitterHandle* CMySplitterWnd::createHandle() {
    return new SplitterHandle(orientation(), this);
}

void CMySplitterWnd::OnMoved() {
    if (beeped_) return;
    // Qt stops the bar where a pane, or a pane of a nested splitter, would go below its minimum.
    const bool horizontal = orientation() == Qt::Horizontal;
    for (int i = 0; i < count(); ++i) {
        QWidget* w = widget(i);
        const int size = horizontal ? w->width() : w->height();
        const int least = horizontal ? w->minimumSizeHint().width() : w->minimumSizeHint().height();
        // The floor is the largest of the size hint, the set minimum and kMinimumPane: with a hint
        // of 30 and a minimum of 0, the floor is 50, so a pane 50 pixels wide or less beeps.
        const int floor =
            std::max({least, horizontal ? w->minimumWidth() : w->minimumHeight(), kMinimumPane});
        if (size <= floor) {
            beeped_ = true;
            ++limit_beeps_;
            QApplication::beep();
            return;
        }
    }
}
