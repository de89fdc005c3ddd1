#pragma once
// The small controls the windows and dialogs share: a list box whose lines keep their own colours,
// the program's file dialog, and a combo box and a list box that show the whole text of an entry
// too long for them in a tip laid over the entry.
#include <QColor>
#include <QComboBox>
#include <QFileDialog>
#include <QListView>
#include <QListWidget>
#include <chrono>

class QLabel;
class QTimer;

// How often a shown tip checks whether the cursor has left its entry.
inline constexpr std::chrono::milliseconds kTipCheckPeriod{80};

// A list box whose items are drawn in their own text colours (selected items in the highlight's
// text colour, like any other selection).
class CKyvListBox : public QListWidget {
    Q_OBJECT
  public:
    explicit CKyvListBox(QWidget* parent = nullptr);

    // Adds the text (at the end, or in its place when the list is sorted) drawn in colour; the new
    // item's row, or -1 when nothing was added.
    int AddColoredString(const QString& text, const QColor& colour);
};

// The program's file dialog: its accept button always reads "OK", and it has no read-only box
// (Qt's own dialog has none to hide). Always Qt's dialog, so that the button text holds.
class CFIleDialogExt : public QFileDialog {
    Q_OBJECT
  public:
    // open: a dialog that opens files, else one that saves; default_extension is added to a name
    // typed without one; filter is Qt's form ("Documents (*.doc *.txt);;All files (*)").
    CFIleDialogExt(bool open, const QString& default_extension = QString(),
                   const QString& file_name = QString(), QFileDialog::Options options = {},
                   const QString& filter = QString(), QWidget* parent = nullptr);

  private:
    void OnInitDialog();
};

// A list (standalone, or the drop-down list of a CXTipComboBox) that shows the whole text of an
// item it clips in a tip laid over the item, until the cursor leaves the list.
class CXTipListBox : public QListView {
    Q_OBJECT
  public:
    explicit CXTipListBox(QWidget* parent = nullptr);

  protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void PreSubclassWindow();
    void OnMouseMove(const QPoint& point);
    void OnTimer();

    QLabel* tip_ = nullptr;
    QTimer* timer_ = nullptr;
};

// A combo box that shows its whole text in a tip over the box when the box clips it, until the
// cursor leaves the box; its drop-down list is a CXTipListBox.
class CXTipComboBox : public QComboBox {
    Q_OBJECT
  public:
    explicit CXTipComboBox(QWidget* parent = nullptr);

    CXTipListBox* DropDownList() const { return list_; }

  protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void childEvent(QChildEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void PreSubclassWindow();
    void OnMouseMove(const QPoint& point);
    void OnTimer();
    // The part of the box the entry's text occupies (the box less its drop-down button).
    QRect TextArea() const;

    CXTipListBox* list_ = nullptr;
    QLabel* tip_ = nullptr;
    QTimer* timer_ = nullptr;
};
