// The splash window and the status bar's progress bar, driven with QTest on Qt's offscreen
// platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>

#include "window/progress_bar.h"
#include "window/progress_bar_layout.h"
#include "window/splash_window.h"

namespace {

// One application for the whole program, on the offscreen platform unless told otherwise.
class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // Static because QApplication keeps references to argc and argv for as long as it lives;
        // locals of SetUp would be gone once it returns.
        static int argc = 1;
        static char name[] = "window_splash_progress_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    // Google Test calls this after the last test, so the application is destroyed before the
    // program's static objects are.
    void TearDown() override { app_.reset(); }

  private:
    std::unique_ptr<QApplication> app_;
};

// Registered at namespace scope so the environment exists before any test runs; Google Test takes
// ownership of the object, and the pointer is kept only so the call happens.
[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// The image format follows the extension of `name`, and the result is false when saving fails;
// create_directories does nothing when SCREENSHOT_DIR already exists.
bool SaveScreenshot(QWidget* widget, const std::string& name) {
    std::filesystem::create_directories(SCREENSHOT_DIR);
    return widget->grab().save(QString::fromStdString(std::string(SCREENSHOT_DIR) + "/" + name));
}

// --- The splash window -----------------------------------------------------------------------

class SplashTest : public ::testing::Test {
  protected:
    // Each test leaves the splash closed and turned off, which the first test relies on when it
    // expects no splash before SetEnabled(true).
    void TearDown() override {
        CSplashWnd::HideIfShown();
        CSplashWnd::SetEnabled(false);
    }
};

TEST_F(SplashTest, ShowsOnceOverItsOwnerWhileEnabled) {
    QMainWindow owner;
    owner.setGeometry(120, 90, 900, 640);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));

    // Still turned off here, so ShowSplash must make nothing.
    CSplashWnd::ShowSplash(&owner);
    EXPECT_EQ(CSplashWnd::Current(), nullptr) << "shown before start-up turned it on";

    CSplashWnd::SetEnabled(true);
    CSplashWnd::ShowSplash(&owner);
    QPointer<CSplashWnd> first = CSplashWnd::Current();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->isWindow());
    EXPECT_EQ(first->parentWidget(), &owner);
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(first->size(), QSize(400, 250));
    // Centred on the owner's frame geometry, the window including its frame, not only its client
    // area.
    EXPECT_EQ(first->geometry().center(), owner.frameGeometry().center());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
    EXPECT_TRUE(SaveScreenshot(first, "splash.png"));

    // A second call while one is shown returns the same window; counting the owner's children
    // proves no second splash was made.
    CSplashWnd::ShowSplash(&owner);
    EXPECT_EQ(CSplashWnd::Current(), first.data());
    EXPECT_EQ(owner.findChildren<CSplashWnd*>().size(), 1);

    CSplashWnd::HideIfShown();
    EXPECT_EQ(CSplashWnd::Current(), nullptr);
    EXPECT_TRUE(first.isNull()) << "closing leaves the window behind";
    CSplashWnd::HideIfShown();  // nothing left to close
    EXPECT_EQ(CSplashWnd::Current(), nullptr);
}

TEST_F(SplashTest, ClicksAndKeysLeaveItShown) {
    QMainWindow owner;
    owner.show();
    CSplashWnd::SetEnabled(true);
    CSplashWnd::ShowSplash(&owner);
    QPointer<CSplashWnd> splash = CSplashWnd::Current();
    ASSERT_NE(splash, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(splash));

    const QPoint middle = splash->rect().center();
    QTest::mouseClick(splash, Qt::LeftButton, {}, middle);
    QTest::mouseClick(splash, Qt::RightButton, {}, middle);
    QTest::mouseDClick(splash, Qt::LeftButton, {}, middle);
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Space, Qt::Key_Q})
        QTest::keyClick(splash, key);
    // Alt+F4 goes to the splash as a plain key event as well.
    QTest::keyClick(splash, Qt::Key_F4, Qt::AltModifier);

    // The events are also handed straight to FilterMessage, outside any event loop, and both must
    // get false back.
    const QMouseEvent press(QEvent::MouseButtonPress, QPointF(middle), QPointF(splash->mapToGlobal(middle)),
                            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    const QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_FALSE(CSplashWnd::FilterMessage(&press));
    EXPECT_FALSE(CSplashWnd::FilterMessage(&key));

    // A close would delete it later; let any such deletion happen before looking.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Runs whatever else is still queued after the deferred deletions, so a close reacting to the
    // input above has its chance to happen before the checks.
    QCoreApplication::processEvents();
    ASSERT_FALSE(splash.isNull());
    EXPECT_EQ(CSplashWnd::Current(), splash.data());
    EXPECT_TRUE(splash->isVisible());
}

TEST_F(SplashTest, HiddenOwnerCentresOnItsScreenAndTakesTheSplashAlong) {
    auto owner = std::make_unique<QMainWindow>();  // still being made: not shown yet
    owner->setGeometry(0, 0, 300, 200);
    CSplashWnd::SetEnabled(true);
    CSplashWnd::ShowSplash(owner.get());
    QPointer<CSplashWnd> splash = CSplashWnd::Current();
    ASSERT_NE(splash, nullptr);
    ASSERT_NE(owner->screen(), nullptr);
    // The owner was never shown, so its own 300 by 200 geometry is not used; the splash centres on
    // the free area of the owner's screen instead.
    EXPECT_EQ(splash->geometry().center(), owner->screen()->availableGeometry().center());

    // Destroying the owner deletes the splash as its child; Current() must be cleared then, not
    // left pointing at the freed window.
    owner.reset();
    EXPECT_TRUE(splash.isNull());
    EXPECT_EQ(CSplashWnd::Current(), nullptr) << "the current pointer outlived its window";
    // Still turned on, since TearDown has not run; a splash with no owner is made.
    CSplashWnd::ShowSplash(nullptr);  // a new one may come
    EXPECT_NE(CSplashWnd::Current(), nullptr);
}

// --- The progress bar ------------------------------------------------------------------------

// A small main window whose status bar has the main frame's kind of panes: the message pane,
// the program's status pane and an indicator.
class StatusWindow {
  public:
    StatusWindow() {
        window.setWindowTitle(QStringLiteral("Pellary"));
        window.setCentralWidget(new QWidget);
        QStatusBar* bar = window.statusBar();
        // The panes are QLabels, so the tests can read the text the bar writes into them and the
        // text it restores.
        panes[0] = new QLabel(QStringLiteral("Ready"));
        bar->addWidget(panes[0], 1);
        // The indicator is added before the status pane; the panes count in the order shown.
        panes[2] = new QLabel(QStringLiteral("SCH"));
        bar->addPermanentWidget(panes[2]);
        panes[1] = new QLabel(QStringLiteral("Logged on as demo/alice"));
        bar->addWidget(panes[1], 1);
        // This 640 by 160 size is the narrow layout that the resize test goes back to and compares
        // against.
        window.resize(640, 160);
        window.show();
    }

    QStatusBar* status_bar() { return window.statusBar(); }
    // Null when the status bar holds no progress bar, which is how the tests see that a
    // CProgressBar's control was destroyed.
    QProgressBar* control() { return status_bar()->findChild<QProgressBar*>(); }

    // Where the bar belongs in a pane now, by the status bar's font.
    QRect Expected(int pane, const QString& label, int percent) {
        const QFontMetrics metrics(status_bar()->font());
        const QRect r = panes[pane]->geometry();
        // QRect's right() and bottom() are the last pixel inside, so 1 is added to hand over
        // exclusive edges: a pane at x 10 that is 100 wide has right() 109 and is passed as 110.
        // The label's pixel width and a space's width come from the status bar's font.
        const BarRect b = ProgressBarPlacement({r.left(), r.top(), r.right() + 1, r.bottom() + 1},
                                               !label.isEmpty(), metrics.horizontalAdvance(label),
                                               metrics.horizontalAdvance(QLatin1Char(' ')), percent);
        return QRect(b.left, b.top, b.width(), b.height());
    }
    // Waits until the bar's pane has been laid out with its new text and the bar has followed.
    bool Settled(int pane, const QString& label, int percent) {
        // qWaitFor polls while processing events until the lambda is true or it times out. The
        // size-hint check makes sure the pane has already been laid out for its new text, so a
        // match against a stale pane is not taken.
        return QTest::qWaitFor([&] {
            return control() != nullptr && control()->geometry() == Expected(pane, label, percent) &&
                   panes[pane]->width() >= panes[pane]->sizeHint().width();
        });
    }

    QMainWindow window;
    // Indexed in the order shown on screen; addWidget reparents each label to the status bar,
    // which owns it.
    QLabel* panes[3] = {};
};

TEST(ProgressBarTest, LabelStepsAndThePaneTextItLeaves) {
    StatusWindow w;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
    {
        CProgressBar bar(w.status_bar(), QStringLiteral("Retrieving"), 40, 10, true, 1);
        QPointer<QProgressBar> control = w.control();
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(control->isVisible());
        EXPECT_EQ(control->minimum(), 0);
        EXPECT_EQ(control->maximum(), 10);
        EXPECT_EQ(control->value(), 0);
        EXPECT_EQ(w.panes[1]->text(), QStringLiteral("Retrieving"));
        EXPECT_EQ(w.panes[0]->text(), QStringLiteral("Ready"));
        EXPECT_EQ(w.panes[2]->text(), QStringLiteral("SCH"));

        ASSERT_TRUE(w.Settled(1, QStringLiteral("Retrieving"), 40)) << "bar at " << control->x();
        // Inside the pane, clear of the label's text, and not over the pane's top or bottom.
        const QRect pane = w.panes[1]->geometry();
        const QFontMetrics metrics(w.status_bar()->font());
        EXPECT_GT(control->x(), pane.x() + metrics.horizontalAdvance(QStringLiteral("Retrieving")));
        EXPECT_LE(control->geometry().right(), pane.right());
        EXPECT_GT(control->y(), pane.y());
        EXPECT_LT(control->geometry().bottom(), pane.bottom());
        EXPECT_GT(control->width(), 0);

        // Each of these returns the position it had before: StepIt from 0 gives 0, then from 1
        // gives 1, leaving 2, which SetPos(4) returns.
        EXPECT_EQ(bar.StepIt(), 0);
        EXPECT_EQ(bar.StepIt(), 1);
        EXPECT_EQ(bar.SetPos(4), 2);
        EXPECT_TRUE(SaveScreenshot(&w.window, "progress_bar.png"));

        // Hides the control and puts back the pane text that was there before the bar took it.
        bar.RestorePaneText();
        EXPECT_TRUE(control->isHidden());
        EXPECT_EQ(w.panes[1]->text(), QStringLiteral("Logged on as demo/alice"));
        // Stepping a hidden bar shows it again, with its label back in the pane.
        EXPECT_EQ(bar.StepIt(), 4);
        EXPECT_FALSE(control->isHidden());
        EXPECT_EQ(control->value(), 5);
        EXPECT_EQ(w.panes[1]->text(), QStringLiteral("Retrieving"));

        // Each of the other operations shows a hidden bar too.
        bar.RestorePaneText();
        EXPECT_EQ(bar.SetPos(7), 5);
        EXPECT_FALSE(control->isHidden());
        bar.RestorePaneText();
        EXPECT_EQ(bar.OffsetPos(-2), 7);
        EXPECT_FALSE(control->isHidden());
        bar.RestorePaneText();
        // SetStep returns the previous step, 1, and leaves the step at 2 for the lines below.
        EXPECT_EQ(bar.SetStep(2), 1);
        EXPECT_FALSE(control->isHidden());

        // Positions stay in range; stepping past the end starts over.
        EXPECT_EQ(bar.SetPos(50), 5);
        EXPECT_EQ(control->value(), 10);
        EXPECT_EQ(bar.StepIt(), 10);
        EXPECT_EQ(control->value(), 0);
        EXPECT_EQ(bar.OffsetPos(-100), 0);
        EXPECT_EQ(control->value(), 0);
        EXPECT_TRUE(bar.SetRange(0, 3, 1));
        EXPECT_EQ(bar.SetPos(3), 0);
        // The position was 3, outside the new range 0 to 2, so the control ends at 2.
        EXPECT_TRUE(bar.SetRange(0, 2, 1));
        EXPECT_EQ(control->value(), 2) << "a narrower range keeps the bar at its end";

        // A new label takes the pane's text and moves the bar after it.
        const int before = control->x();
        EXPECT_TRUE(bar.SetLabel(QStringLiteral("Cancelling")));
        EXPECT_EQ(w.panes[1]->text(), QStringLiteral("Cancelling"));
        ASSERT_TRUE(w.Settled(1, QStringLiteral("Cancelling"), 40));
        EXPECT_NE(control->x(), before);

        // At 100 percent, the right edge of the bar meets the right edge of the pane.
        EXPECT_TRUE(bar.SetWidthPercent(100));
        ASSERT_TRUE(w.Settled(1, QStringLiteral("Cancelling"), 100));
        EXPECT_EQ(control->geometry().right(), w.panes[1]->geometry().right());
    }
    // When the bar is destroyed, its control goes away and the pane gets its text back.
    EXPECT_EQ(w.control(), nullptr) << "the control outlived its bar";
    EXPECT_EQ(w.panes[1]->text(), QStringLiteral("Logged on as demo/alice"));
}

TEST(ProgressBarTest, PaneZeroIsLeftWithTheIdleText) {
    StatusWindow w;
    {
        // An empty label on pane 0: the pane is cleared while the bar is shown.
        CProgressBar bar(w.status_bar(), QString(), 100, 10, true, 0);
        ASSERT_NE(w.control(), nullptr);
        EXPECT_EQ(w.panes[0]->text(), QString());
        bar.RestorePaneText();
        // Pane 0 gets this fixed idle text back, not the "Ready" it held before.
        EXPECT_EQ(w.panes[0]->text(), QStringLiteral("For Help, press F1"));
        EXPECT_EQ(bar.StepIt(), 0);
        EXPECT_EQ(w.panes[0]->text(), QString());
    }
    EXPECT_EQ(w.panes[0]->text(), QStringLiteral("For Help, press F1"));
}

TEST(ProgressBarTest, FollowsTheWindowWhenItIsResized) {
    StatusWindow w;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
    CProgressBar bar(w.status_bar(), QStringLiteral("Retrieving"), 40, 10, true, 1);
    ASSERT_TRUE(w.Settled(1, QStringLiteral("Retrieving"), 40));
    const QRect narrow = w.control()->geometry();
    const QRect narrow_pane = w.panes[1]->geometry();

    w.window.resize(1000, 200);
    // Waiting for the pane to move first keeps Settled from passing at once against the old
    // layout, which the control still matches.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.panes[1]->geometry() != narrow_pane; }));
    ASSERT_TRUE(w.Settled(1, QStringLiteral("Retrieving"), 40));
    const QRect wide = w.control()->geometry();
    EXPECT_GT(wide.left(), narrow.left());
    EXPECT_GT(wide.width(), narrow.width());

    w.window.resize(640, 160);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.panes[1]->geometry() == narrow_pane; }));
    ASSERT_TRUE(w.Settled(1, QStringLiteral("Retrieving"), 40));
    // Going back to the first size must bring back exactly the first geometry.
    EXPECT_EQ(w.control()->geometry(), narrow);
}

TEST(ProgressBarTest, ColoursGoThroughThePalette) {
    StatusWindow w;
    CProgressBar bar(w.status_bar(), QStringLiteral("Retrieving"), 40, 10, true, 1);
    QProgressBar* control = w.control();
    ASSERT_NE(control, nullptr);
    const QColor default_highlight = control->palette().color(QPalette::Highlight);

    // Colours are 0x00BBGGRR values: 0x000000FF is red (255, 0, 0), and 0x00FF8000 is (0, 0x80,
    // 0xFF). Each setter returns the colour it replaces, kDefaultColour the first time.
    EXPECT_EQ(bar.SetBarColour(0x000000FF), CProgressBar::kDefaultColour);
    EXPECT_EQ(control->palette().color(QPalette::Highlight), QColor(255, 0, 0));
    EXPECT_EQ(bar.SetBarColour(0x00FF8000), 0x000000FFu);
    EXPECT_EQ(control->palette().color(QPalette::Highlight), QColor(0, 0x80, 0xFF));
    // The background goes to the Base role and leaves Highlight as it was.
    EXPECT_EQ(bar.SetBkColour(0x0000FF00), CProgressBar::kDefaultColour);
    EXPECT_EQ(control->palette().color(QPalette::Base), QColor(0, 255, 0));
    EXPECT_EQ(control->palette().color(QPalette::Highlight), QColor(0, 0x80, 0xFF))
        << "one colour undid the other";

    // kDefaultColour brings back the palette's own highlight but keeps the background that was
    // set.
    EXPECT_EQ(bar.SetBarColour(CProgressBar::kDefaultColour), 0x00FF8000u);
    EXPECT_EQ(control->palette().color(QPalette::Highlight), default_highlight);
    EXPECT_EQ(control->palette().color(QPalette::Base), QColor(0, 255, 0));
}

TEST(ProgressBarTest, WithoutAControlNothingHappens) {
    // A default-made bar has no control: every call returns 0, false or kDefaultColour and changes
    // nothing.
    CProgressBar none;
    EXPECT_EQ(none.SetPos(3), 0);
    EXPECT_EQ(none.OffsetPos(3), 0);
    EXPECT_EQ(none.SetStep(3), 0);
    EXPECT_EQ(none.StepIt(), 0);
    EXPECT_FALSE(none.SetRange(0, 5, 1));
    EXPECT_FALSE(none.SetLabel(QStringLiteral("Retrieving")));
    EXPECT_FALSE(none.SetWidthPercent(50));
    EXPECT_FALSE(none.Reposition());
    EXPECT_EQ(none.SetBarColour(0x000000FF), CProgressBar::kDefaultColour);
    EXPECT_EQ(none.SetBkColour(0x000000FF), CProgressBar::kDefaultColour);
    none.RestorePaneText();

    StatusWindow w;
    EXPECT_FALSE(none.Create(nullptr, QStringLiteral("Retrieving"), 40, 10, true, 1));
    // Only panes 0 to 2 exist, so asking for pane 3 fails without making a control or touching any
    // pane's text.
    EXPECT_FALSE(none.Create(w.status_bar(), QStringLiteral("Retrieving"), 40, 10, true, 3)) << "no pane 3";
    EXPECT_EQ(w.control(), nullptr);
    EXPECT_EQ(w.panes[1]->text(), QStringLiteral("Logged on as demo/alice"));
}

TEST(ProgressBarTest, FindsTheMainWindowsStatusBar) {
    EXPECT_EQ(CProgressBar::FindStatusBar(nullptr), nullptr);
    {
        QMainWindow bare;
        EXPECT_EQ(CProgressBar::FindStatusBar(&bare), nullptr);
        EXPECT_EQ(CProgressBar::FindStatusBar(), nullptr) << "the one main window has no status bar";
        EXPECT_EQ(bare.findChild<QStatusBar*>(), nullptr) << "looking made a status bar";
    }

    // For a widget that is not a main window, a status bar among its descendants is found, even
    // two levels down.
    QWidget plain;  // not a frame: a status bar among its descendants counts
    auto* inner = new QStatusBar(new QWidget(&plain));
    EXPECT_EQ(CProgressBar::FindStatusBar(&plain), inner);

    StatusWindow w;
    EXPECT_EQ(CProgressBar::FindStatusBar(), w.status_bar());
    {
        // Made without a status bar, the bar looks one up itself and lands on w's pane 1.
        CProgressBar bar(QStringLiteral("Retrieving"), 40, 10, true, 1);
        EXPECT_NE(w.control(), nullptr);
        EXPECT_EQ(w.panes[1]->text(), QStringLiteral("Retrieving"));
    }

    // With two main windows, the one the user works in.
    StatusWindow second;
    // With two main windows shown, the one made active is the one FindStatusBar() picks.
    second.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&second.window));
    EXPECT_EQ(CProgressBar::FindStatusBar(), second.status_bar());
}

}  // namespace
