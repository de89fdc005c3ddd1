/*
 * Maps screen points onto the tree's viewport to find the drop target and the scroll bands, and
 * swaps column 0's colours to show the highlight. Set saves the colours an item had and puts them
 * back when the highlight moves or is cleared, so only one item per highlighter shows the
 * palette's highlight colours.
 */
#include "window/tree_drop.h"

#include <QScrollBar>
#include <QTreeWidget>

QTreeWidgetItem* TreeDropHighlight::ItemAt(const QPoint& global) const {
    const QPoint local = tree_->viewport()->mapFromGlobal(global);
    // Points outside the viewport, such as over the header or a scroll bar, hit no item.
    if (!tree_->viewport()->rect().contains(local)) return nullptr;
    QTreeWidgetItem* item = tree_->itemAt(local);
    // Only the label and its icon count, not the empty width beside them.
    if (item && !tree_->visualItemRect(item).contains(local)) return nullptr;
    return item;
}

void TreeDropHighlight::Set(QTreeWidgetItem* item) {
    // Without this early return, setting the same item again would save the highlight colours as
    // its own, and they could never be restored.
    if (item == item_) return;
    if (item_) {
        item_->setData(0, Qt::BackgroundRole, background_);
        item_->setData(0, Qt::ForegroundRole, foreground_);
    }
    item_ = item;
    if (item_) {
        background_ = item_->data(0, Qt::BackgroundRole);
        foreground_ = item_->data(0, Qt::ForegroundRole);
        item_->setData(0, Qt::BackgroundRole, tree_->palette().brush(QPalette::Highlight));
        item_->setData(0, Qt::ForegroundRole, tree_->palette().brush(QPalette::HighlightedText));
    }
}

int TreeDropHighlight::Band(const QPoint& global) const {
    const QPoint local = tree_->viewport()->mapFromGlobal(global);
    const int height = tree_->viewport()->height();
    if (local.x() < 0 || local.x() >= tree_->viewport()->width()) return 0;
    // With the 15-pixel zone on a viewport 200 pixels high, y from 0 to 15 gives -1 and y from 185
    // to 200 gives 1.
    if (local.y() >= 0 && local.y() <= kScrollZone) return -1;
    if (local.y() >= height - kScrollZone && local.y() <= height) return 1;
    return 0;
}

bool TreeDropHighlight::ScrollOneLine(int direction) {
    QScrollBar* bar = tree_->verticalScrollBar();
    const int before = bar->value();
    bar->triggerAction(direction < 0 ? QAbstractSlider::SliderSingleStepSub
                                     : QAbstractSlider::SliderSingleStepAdd);
    // An unchanged value means the bar was already at its end.
    return bar->value() != before;
}

QPixmap TreeDropHighlight::ItemImage(QTreeWidget* tree, QTreeWidgetItem* item) {
    if (!item) return {};
    return tree->viewport()->grab(tree->visualItemRect(item));
}
