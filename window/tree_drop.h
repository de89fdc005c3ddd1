#pragma once
// What the tree panes share while a drag is over them: the item a drop would hit, shown as
// highlighted apart from the selection, and the bands at the top and bottom edge in which a held
// drag scrolls the tree one line at a time.
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QVariant>

class QTreeWidget;
class QTreeWidgetItem;

class TreeDropHighlight {
  public:
    static constexpr int kScrollZone = 15;

    explicit TreeDropHighlight(QTreeWidget* tree) : tree_(tree) {}
    ~TreeDropHighlight() { Clear(); }

    // The item under a screen point, when the point is on it; null elsewhere.
    QTreeWidgetItem* ItemAt(const QPoint& global) const;
    void Set(QTreeWidgetItem* item);
    void Clear() { Set(nullptr); }
    QTreeWidgetItem* item() const { return item_; }

    // -1 in the top band, 1 in the bottom band, 0 elsewhere.
    int Band(const QPoint& global) const;
    // One line up or down: false when the first visible item stayed (nothing left to scroll).
    bool ScrollOneLine(int direction);

    // The picture a drag of an item carries: the item as the tree shows it.
    static QPixmap ItemImage(QTreeWidget* tree, QTreeWidgetItem* item);

  private:
    QTreeWidget* tree_;
    QTreeWidgetItem* item_ = nullptr;
    QVariant background_, foreground_;
};
