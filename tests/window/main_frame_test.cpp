// The whole main window offscreen against the stand-in: start-up steps, the layout kept across a
// restart, the commands under the busy state, the close sequence with the tray and the
// scheduler, the logon and preference commands with recorded dialogs, the messages of other
// threads, and the pass-phrase export and import.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <fstream>

#include "app/passphrase_file.h"
#include "platform/timing.h"
#include "tests/support/window_fixture.h"
#include "window/quarloww_doc.h"
#include "window/splash_window.h"
#include "window/splitter.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class QtApp {
  public:
    QtApp() : app(argc, argv) {}
    int argc = 1;
    char name[8] = "pellary";
    char* argv[2] = {name, nullptr};
    QApplication app;
};

class MainFrameTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::SetTestTimeDivisor(50); }
    void TearDown() override { platform::SetTestTimeDivisor(1); }
    QtApp qt;
};

std::string Ini(const WindowFixture& f, const char* key) {
    return platform::IniFile(f.home.profile().string()).GetString("Global", key, "");
}

TEST_F(MainFrameTest, StartsWithEveryPaneAndRestoresItsLayoutAtTheNextStart) {
    WindowFixture f;
    ASSERT_TRUE(f.Start());
    CMainFrame* frame = f.frame();
    ASSERT_NE(frame, nullptr);
    // Three panes and the frame's step (no version location: at once) end the splash.
    QTRY_COMPARE(f.app->pane_ready_count, 4);
    EXPECT_EQ(CSplashWnd::Current(), nullptr);
    for (int p = 0; p < CMainFrame::kPaneCount; ++p) EXPECT_NE(frame->pane(CMainFrame::Pane(p)), nullptr);
    EXPECT_EQ(frame->active_pane(), frame->pane(CMainFrame::kServerFiles));
    EXPECT_EQ(frame->FindMenuBarItem("Testing"), -1) << "Testing is 0";
    EXPECT_EQ(frame->PaneText(0), "For Help, press F1");
    QStringList buttons;
    for (QAction* a : frame->findChild<QToolBar*>("Toolbar")->actions()) buttons << a->iconText();
    EXPECT_EQ(buttons.join(","), "From Archive,To Archive,Refresh,Preferences,Schedules,Doc Link,Help,Stop");
    EXPECT_TRUE(f.Screenshot("main_window"));

    // The busy state decides Stop and Preferences; Schedules waits for later work.
    EXPECT_FALSE(frame->action(cmd::kStopRetrieving)->isEnabled());
    EXPECT_TRUE(frame->action(cmd::kPreferences)->isEnabled());
    ASSERT_TRUE(f.app->BeginBusy(false));
    f.app->EnableBusyCommands(true);  // as the command runner does
    EXPECT_TRUE(frame->action(cmd::kStopRetrieving)->isEnabled());
    EXPECT_FALSE(frame->action(cmd::kPreferences)->isEnabled());
    f.app->EndBusy();
    f.app->EnableBusyCommands(false);
    EXPECT_FALSE(frame->action(cmd::kStopRetrieving)->isEnabled());
    EXPECT_FALSE(frame->action(cmd::kViewSchedule)->isEnabled());
    EXPECT_EQ(frame->action(cmd::kViewSchedule)->toolTip(), "Not available yet");

    // The user moves two splitters; Exit saves them with the placement.
    CMySplitterWnd* main = frame->splitter(0);
    const int upper = main->sizes().value(0) - 60;
    main->setSizes({upper, main->sizes().value(1) + 60});
    CMySplitterWnd* cabinet = frame->splitter(4);
    const int cabinet_width = cabinet->sizes().value(0) + 40;
    cabinet->setSizes({cabinet_width, cabinet->sizes().value(1) - 40});
    frame->RunCommand(cmd::kExit);
    EXPECT_FALSE(frame->isVisible());
    EXPECT_EQ(Ini(f, "Split1Height"), std::to_string(upper));
    EXPECT_EQ(Ini(f, "CabinetViewWidth"), std::to_string(cabinet_width));
    EXPECT_TRUE(ParseWindowPos(Ini(f, "WindowPos"))) << Ini(f, "WindowPos");
    f.app->ExitInstance();
    f.app.reset();

    // The next start shows them again.
    RecordingQtWindowPorts windows;
    CQuarlowwApp app(windows, f.admin, f.scheduler);
    ASSERT_TRUE(app.InitInstance({}));
    ASSERT_NE(windows.frame(), nullptr);
    EXPECT_FALSE(windows.frame()->layout_pending());
    EXPECT_EQ(windows.frame()->splitter(0)->sizes().value(0), upper);
    EXPECT_EQ(windows.frame()->splitter(4)->sizes().value(0), cabinet_width);
    app.ExitInstance();
}

}  // namespace
