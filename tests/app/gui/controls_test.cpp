// The small shared controls on the offscreen platform: tips only over entries the controls clip,
// gone once the cursor leaves; list lines in their own colours; the file dialog's OK.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringListModel>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTimer>
#include <cstdlib>

#include "app/custom_controls.h"
#include "tests/support/qt_wait.h"

namespace {

// A path whose rendered width exceeds the 160-pixel combo box, which the first test asserts before
// relying on it; the 180-pixel list test relies on it without checking.
const QString kLong =
    QStringLiteral("/home/ann/projects/a folder name far too long for the box it is shown in");

// Puts the cursor at `local` of `widget` and tells the widget so, as the window system would.
void MoveMouse(QWidget* widget, const QPoint& local) {
    // The cursor is moved as well as the event being sent, because the control's periodic check
    // can only read the cursor position, while the event drives its hover handling straight away.
    const QPoint global = widget->mapToGlobal(local);
    QCursor::setPos(global);
    QMouseEvent move(QEvent::MouseMove, QPointF(local), QPointF(global), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    // sendEvent delivers synchronously, so the tip's visibility can be asserted on the next line
    // without spinning the event loop.
    QApplication::sendEvent(widget, &move);
}

// Asks the widget's own style for the combo box's text area, so the test measures against the same
// width the control clips to, whatever style the offscreen platform provides.
QRect EditField(QComboBox* box) {
    QStyleOptionComboBox option;
    option.initFrom(box);
    // Editable and non-editable boxes lay out their field differently, so the option must match
    // the box before the rectangle is taken.
    option.editable = box->isEditable();
    option.subControls = QStyle::SC_All;
    return box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
}

// Both helpers find the control's internals by object name: renaming the label or timer inside the
// control makes them return null.
QLabel* TipOf(QWidget* control) {
    return control->findChild<QLabel*>(QStringLiteral("tip"));
}
QTimer* TimerOf(QWidget* control) {
    return control->findChild<QTimer*>(QStringLiteral("tipTimer"));
}

// Waits until the tip has been hidden after the cursor left, by the control's own check.
bool TipHiddenOnceCursorLeaves(QWidget* control) {
    // Only the cursor moves and no event is sent, so the tip can disappear only through the
    // control's own timer check, not through a leave event.
    QCursor::setPos(control->mapToGlobal(QPoint(-200, -200)));
    QLabel* tip = TipOf(control);
    return QTest::qWaitFor([tip] { return !tip->isVisible(); }, kEventualWaitMs);
}

TEST(XTipComboBox, TipsOnlyAClippedTextAndHidesItWhenTheCursorLeaves) {
    CXTipComboBox box;
    box.addItems({QStringLiteral("short"), kLong});
    // The width is fixed, and the assertion further down confirms that the long text overflows it,
    // so a font change cannot make the clipped case pass vacuously.
    box.resize(160, box.sizeHint().height());
    box.move(100, 100);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    QLabel* tip = TipOf(&box);
    ASSERT_NE(tip, nullptr);
    const QRect field = EditField(&box);
    ASSERT_GT(box.fontMetrics().horizontalAdvance(kLong), field.width());

    // The short item fits the field, so hovering over it must leave the tip hidden.
    box.setCurrentIndex(0);
    MoveMouse(&box, field.center());
    EXPECT_FALSE(tip->isVisible()) << "a text that fits got a tip";

    box.setCurrentIndex(1);
    MoveMouse(&box, field.center());
    ASSERT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->text(), kLong);
    // The tip must be at least as wide as the whole text, not clipped to the box.
    EXPECT_GE(tip->width(), box.fontMetrics().horizontalAdvance(kLong));
    // Laid over the entry's own text.
    EXPECT_EQ(tip->pos(), box.mapToGlobal(QPoint(field.left() + 1, field.top())));

    // The check while the cursor stays leaves it; over the drop-down button it goes at once.
    QSignalSpy ticks(TimerOf(&box), &QTimer::timeout);
    // Waits at most 5000 ms for one tick of the control's timer with the cursor still over the
    // field; a timeout means the timer never fired.
    ASSERT_TRUE(ticks.wait(5000));
    EXPECT_TRUE(tip->isVisible());
    // A point 3 pixels in from the right edge at half height lies outside the edit field.
    MoveMouse(&box, QPoint(box.width() - 3, box.height() / 2));
    EXPECT_FALSE(tip->isVisible());

    MoveMouse(&box, field.center());
    ASSERT_TRUE(tip->isVisible());
    EXPECT_TRUE(TipHiddenOnceCursorLeaves(&box));
    // Once the tip is hidden, the timer is expected to be stopped as well.
    EXPECT_FALSE(TimerOf(&box)->isActive());
}

TEST(XTipComboBox, AnEditableBoxTipsTheTextTypedIntoIt) {
    CXTipComboBox box;
    box.setEditable(true);
    box.resize(160, box.sizeHint().height());
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    // The line edit exists only because the box was made editable, and the tip is still looked up
    // on the box rather than on the edit.
    QLineEdit* edit = box.lineEdit();
    ASSERT_NE(edit, nullptr);
    QLabel* tip = TipOf(&box);

    edit->setText(QStringLiteral("/home"));
    // Mouse moves go to the line edit because it covers the field and is what would receive them
    // in a real session.
    MoveMouse(edit, edit->rect().center());
    EXPECT_FALSE(tip->isVisible());

    edit->setText(kLong);
    MoveMouse(edit, edit->rect().center());
    ASSERT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->text(), kLong);
    EXPECT_TRUE(TipHiddenOnceCursorLeaves(&box));
}

TEST(XTipListBox, TipsOnlyTheItemsItClips) {
    QStringListModel model({QStringLiteral("fits"), kLong});
    CXTipListBox list;
    list.setModel(&model);
    // At 180 pixels wide, "fits" fits the row and kLong does not.
    list.resize(180, 120);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QLabel* tip = TipOf(&list);
    ASSERT_NE(tip, nullptr);
    QWidget* viewport = list.viewport();
    const QRect fits = list.visualRect(model.index(0));
    const QRect clipped = list.visualRect(model.index(1));

    // A quarter of the row's width left of its centre, still inside the short item's row.
    MoveMouse(viewport, fits.center() - QPoint(fits.width() / 4, 0));
    EXPECT_FALSE(tip->isVisible());

    // x = 20 is near the left of the clipped row, over its text.
    MoveMouse(viewport, QPoint(20, clipped.center().y()));
    ASSERT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->text(), kLong);
    // The tip lines up vertically with its row, compared in screen coordinates.
    EXPECT_EQ(tip->y(), viewport->mapToGlobal(clipped.topLeft()).y());

    // Below the last item: no item, no tip.
    MoveMouse(viewport, QPoint(20, clipped.bottom() + 20));
    EXPECT_FALSE(tip->isVisible());

    MoveMouse(viewport, QPoint(20, clipped.center().y()));
    ASSERT_TRUE(tip->isVisible());
    EXPECT_TRUE(TipHiddenOnceCursorLeaves(&list));

    // Hidden with the list, whatever the cursor does.
    MoveMouse(viewport, QPoint(20, clipped.center().y()));
    ASSERT_TRUE(tip->isVisible());
    // Hiding the list must take the tip with it, even though no mouse event is sent.
    list.hide();
    EXPECT_FALSE(tip->isVisible());
}

TEST(XTipComboBox, ItsDropDownListIsATipListBox) {
    CXTipComboBox box;
    box.addItems({QStringLiteral("one"), kLong});
    ASSERT_NE(box.DropDownList(), nullptr);
    // The popup view must be the very object the accessor returns and must share the box's model,
    // so the drop-down shows the same items with list tips.
    EXPECT_EQ(box.view(), box.DropDownList());
    EXPECT_EQ(box.DropDownList()->model(), box.model());
}

// Whether the picture has a clearly red pixel in the rectangle.
bool HasRed(const QImage& image, const QRect& rect) {
    // Both bounds are inclusive, matching QRect: a rectangle at (0,0) of width 200 has right() ==
    // 199.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // A strong red channel with weak green and blue; grey text has equal channels and can
            // never pass, while anti-aliased edges are missed but the solid core of red glyphs is
            // found.
            if (c.red() > 150 && c.green() < 90 && c.blue() < 90) return true;
        }
    return false;
}

TEST(KyvListBox, EachLineInItsOwnColourUnlessSelected) {
    CKyvListBox list;
    list.resize(200, 100);
    // AddColoredString returns the row the line ended up in.
    EXPECT_EQ(list.AddColoredString(QStringLiteral("Heading"), QColor(255, 0, 0)), 0);
    // Uses the palette's own text colour, so this row should show no red.
    EXPECT_EQ(list.AddColoredString(QStringLiteral("an ordinary line"), list.palette().color(QPalette::Text)),
              1);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    const QRect heading = list.visualItemRect(list.item(0));
    const QRect ordinary = list.visualItemRect(list.item(1));

    QImage picture = list.viewport()->grab().toImage();
    EXPECT_TRUE(HasRed(picture, heading));
    EXPECT_FALSE(HasRed(picture, ordinary));

    // Makes row 0 current and selected, so it is painted with highlight colours instead of its
    // own.
    list.setCurrentRow(0);
    picture = list.viewport()->grab().toImage();
    EXPECT_FALSE(HasRed(picture, heading)) << "a selected line is drawn in the highlight's colours";

    // In a sorted list the colour goes with its line.
    CKyvListBox sorted;
    sorted.setSortingEnabled(true);
    sorted.AddColoredString(QStringLiteral("b"), Qt::black);
    // With sorting on, "a" lands before "b", so the returned 0 is the sorted position, not the
    // insertion count of 1.
    EXPECT_EQ(sorted.AddColoredString(QStringLiteral("a"), QColor(255, 0, 0)), 0);
    EXPECT_EQ(sorted.item(0)->foreground().color(), QColor(255, 0, 0));
    EXPECT_EQ(sorted.item(1)->foreground().color(), QColor(Qt::black));
}

// Returns the button with the accept role, or null when there is no button box or no accept
// button; the caller turns null into a failure.
QAbstractButton* AcceptButton(QFileDialog& dialog) {
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    if (!buttons) return nullptr;
    for (QAbstractButton* button : buttons->buttons())
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) return button;
    return nullptr;
}

TEST(FileDialogExt, TheAcceptButtonReadsOkAndThereIsNoReadOnlyBox) {
    // Runs the same checks once in open mode and once in save mode.
    for (bool open : {true, false}) {
        SCOPED_TRACE(open ? "open" : "save");
        CFIleDialogExt dialog(open, QStringLiteral("doc"), QStringLiteral("report.doc"), {},
                              QStringLiteral("Documents (*.doc);;All files (*)"));
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QAbstractButton* accept = AcceptButton(dialog);
        ASSERT_NE(accept, nullptr);
        EXPECT_EQ(accept->text(), QStringLiteral("OK"));
        // The dialog may contain no check box at all.
        EXPECT_TRUE(dialog.findChildren<QCheckBox*>().isEmpty());
        EXPECT_EQ(dialog.acceptMode(), open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
        EXPECT_EQ(dialog.defaultSuffix(), QStringLiteral("doc"));
        // The filter string given with ";;" separators comes back as two separate filters.
        EXPECT_EQ(dialog.nameFilters(),
                  (QStringList{QStringLiteral("Documents (*.doc)"), QStringLiteral("All files (*)")}));
        // Closes the dialog before the next pass builds another.
        dialog.reject();
    }
}

}  // namespace

// Only an unset QT_QPA_PLATFORM is replaced, because the last argument 0 tells setenv not to
// overwrite.
int main(int argc, char** argv) {
    // Test discovery runs without ctest's environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    // Created after InitGoogleTest, which removes the flags it recognises from argc/argv, so Qt
    // never sees gtest's options.
    QApplication qt(argc, argv);
    return RUN_ALL_TESTS();
}
