// The shutdown countdown dialog on Qt's offscreen platform: what it shows, that it ends itself
// with OK once the count has run out, and that Cancel (the button or Escape) stops it.
#include "scheduler/shutdown_dialog.h"

#include <gtest/gtest.h>

#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>
#include <filesystem>

#include "app/dialog_support.h"
#include "engine/answers.h"
#include "platform/timing.h"
#include "tests/support/qt_wait.h"

namespace {

QString Text(const CShutdownDialog& dialog, int id) {
    auto* label = qobject_cast<QLabel*>(dialog.Control(id));
    return label ? label->text() : QStringLiteral("<none>");
}

class ShutdownDialogTest : public ::testing::Test {
  protected:
    // Restores the normal time divisor after each test so that a sped-up clock does not carry into
    // the next one.
    ~ShutdownDialogTest() override { platform::SetTestTimeDivisor(1); }
    QtApp qt;
};

TEST_F(ShutdownDialogTest, CountsDownAndEndsWithOkOnTheSixtyFirstTick) {
    platform::SetTestTimeDivisor(100);  // a tick every 10 ms
    CShutdownDialog dialog("ZQ", "Pellary");
    QStringList seen;
    // The zero-delay timer fires once DoModal's loop runs, so the first texts are read before any
    // tick and the waits happen while the dialog is shown.
    QTimer::singleShot(0, &dialog, [&] {
        seen << dialog.windowTitle() << Text(dialog, IDC_SHUTDOWN_COMPLETED)
             << Text(dialog, IDC_SHUTDOWN_COUNTDOWN);
        EXPECT_EVENTUALLY(Text(dialog, IDC_SHUTDOWN_COUNTDOWN) == "System will shutdown in 59 seconds.");
        EXPECT_EVENTUALLY(Text(dialog, IDC_SHUTDOWN_COUNTDOWN) == "System will shutdown in 0 seconds.");
        EXPECT_TRUE(dialog.isVisible());
    });
    // DoModal returns only when the dialog ends itself, here with OK after the count has run out.
    EXPECT_EQ(dialog.DoModal(), static_cast<int>(engine::IDOK));
    EXPECT_EQ(seen, (QStringList{"ZQ System Shutting Down", "Pellary has completed.",
                                 "System will shutdown in 60 seconds"}));
    EXPECT_EQ(dialog.countdown().outcome(), ShutdownCountdown::Outcome::Ok);
    // Sixty ticks reach 0, and the sixty-first, which ends the dialog, leaves the count at -1.
    EXPECT_EQ(dialog.countdown().countdown(), -1);
}

TEST_F(ShutdownDialogTest, CancelButtonOrEscapeStopsTheCountdown) {
    for (const bool escape : {false, true}) {
        CShutdownDialog dialog("ZQ", "Pellary");
        QTimer::singleShot(0, &dialog, [&] {
            if (escape)
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else
                QTest::mouseClick(qobject_cast<QPushButton*>(dialog.Control(IDC_SHUTDOWN_CANCEL)),
                                  Qt::LeftButton);
        });
        // The cancel arrives before the first tick, so the count is still at its full value.
        EXPECT_EQ(dialog.DoModal(), static_cast<int>(engine::IDCANCEL)) << escape;
        EXPECT_EQ(dialog.countdown().countdown(), ShutdownCountdown::kSeconds) << escape;
    }
}

TEST_F(ShutdownDialogTest, CancelHasItsToolTipAndTheDialogIsPictured) {
    CShutdownDialog dialog("ZQ", "Pellary");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* cancel = dialog.Control(IDC_SHUTDOWN_CANCEL);
    ASSERT_NE(cancel, nullptr);
    const QPoint at = cancel->rect().center();
    // A synthesized tool-tip event at the button's centre shows its tip without moving a mouse;
    // simplified() below folds the tip's whitespace, line breaks included, into single spaces.
    QHelpEvent help(QEvent::ToolTip, at, cancel->mapToGlobal(at));
    QApplication::sendEvent(cancel, &help);
    EXPECT_EQ(QToolTip::text().simplified(),
              QStringLiteral("Cancel Button Click this button to prevent the system shutdown."));
    QToolTip::hideText();
    EXPECT_EQ(qobject_cast<QPushButton*>(dialog.Control(IDC_SHUTDOWN_HELP))->text(), "Help");
    // The folder is made first because the pixmap's save does not create missing directories.
    std::filesystem::create_directories(SCREENSHOT_DIR);
    EXPECT_TRUE(dialog.grab().save(QStringLiteral(SCREENSHOT_DIR "/shutdown_dialog.png")));
}

}  // namespace
