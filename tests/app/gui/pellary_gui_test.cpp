// The program's window side on Qt's offscreen platform: start-up to the main frame against a running
// stand-in server, File -> Exit, the boxes, a translation made by lrelease, and the real `pellary`
// program started twice.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <filesystem>

#include "app/app_widgets.h"
#include "app/application.h"
#include "app/service_stand_ins.h"
#include "app/single_instance.h"
#include "engine/helpers.h"
#include "tests/app/app_fixture.h"
#include "tests/support/archive_server.h"
#include "tests/support/test_files.h"
#include "window/main_frame.h"

namespace fs = std::filesystem;

namespace {

// The real program as a process, its trace lines collected.
class PellaryProcess : public PeerProcess {
  public:
    explicit PellaryProcess(const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv{PELLARY_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        Spawn(argv);
    }
};

class PellaryWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server = std::make_unique<ArchiveServerProcess>(std::vector<std::string>{
            "--add-user", "ACME/ann:secret", "--add-cabinet", "ACME/Documents:Docs"});
        fs::create_directories(home.config());
        WriteFile(home.profile(),
                  "[Global]\nserver=127.0.0.1\nport=" + std::to_string(server->Port()) +
                      "\nCurrentUser=ACME/616e6e\n\n[ACME/616e6e]\nenterprise=ACME\nuserid=ann\nhex=1\n");
    }

    QMenu* FileMenu(CMainFrame* frame) {
        for (QAction* a : frame->menuBar()->actions())
            if (a->text() == "&File") return a->menu();
        return nullptr;
    }

    TempHome home;
    std::unique_ptr<ArchiveServerProcess> server;
    UnbuiltAdminServices admin;
    UnbuiltSchedulerServices scheduler;
};

TEST_F(PellaryWindowTest, StartsToTheFrameAndExits) {
    {
        QtWindowPorts windows;
        CQuarlowwApp app(windows, admin, scheduler);
        ASSERT_TRUE(app.InitInstance({}));
        CMainFrame* frame = windows.frame();
        ASSERT_NE(frame, nullptr);
        EXPECT_TRUE(frame->isVisible());
        EXPECT_EQ(frame->windowTitle().toStdString(), "Pellary   Not logged on ");
        EXPECT_EQ(app.server, "127.0.0.1");
        EXPECT_EQ(app.port, server->Port());
        EXPECT_NE(frame->statusBar(), nullptr);

        fs::create_directories(SCREENSHOT_DIR);
        EXPECT_TRUE(
            frame->grab().save(QString::fromStdString(std::string(SCREENSHOT_DIR) + "/main_frame.png")));

        QMenu* file = FileMenu(frame);
        ASSERT_NE(file, nullptr);
        QAction* exit = nullptr;
        for (QAction* a : file->actions())
            if (a->text() == "E&xit") exit = a;
        ASSERT_NE(exit, nullptr);
        exit->trigger();
        EXPECT_FALSE(frame->isVisible());
        EXPECT_EQ(app.ExitInstance(), 0);
    }
    // The lock went with the first program: a second start opens its window.
    QtWindowPorts windows;
    CQuarlowwApp app(windows, admin, scheduler);
    ASSERT_TRUE(app.InitInstance({}));
    EXPECT_TRUE(windows.frame()->isVisible());
    app.ExitInstance();
}

TEST_F(PellaryWindowTest, TranslationReplacesTheStringTable) {
    fs::create_directories(home.root() / "program" / "translations");
    fs::copy_file(TEST_QM_PATH, home.root() / "program" / "translations" / "pellary_test.qm");
    WriteFile(home.profile(), ReadFile(home.profile()) + "\n[Global]\nLangDLL=pellary_test\n");
    QtWindowPorts windows;
    CQuarlowwApp app(windows, admin, scheduler);
    app.program_folder = (home.root() / "program").string();
    ASSERT_TRUE(app.InitInstance({}));
    EXPECT_EQ(app.product_name, "Pellarie");
    EXPECT_EQ(windows.frame()->windowTitle().toStdString(), "Pellarie   Not logged on ");
    EXPECT_EQ(app.sched_file, "Pellary.shd");  // untranslated texts stay
    app.ExitInstance();
}

TEST_F(PellaryWindowTest, BoxesAnswerAsTheUserOrTheTimerDoes) {
    QtWindowPorts windows;
    engine::set_message_box_presenter(
        [&](const std::string& text, uint32_t type, uint32_t seconds) {
            return windows.MessageBox(text, type, seconds);
        },
        platform::CurrentThreadId());
    // A question answered with No.
    QTimer::singleShot(0, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text().toStdString(), "Replace the file?");
        box->button(QMessageBox::No)->click();
    });
    EXPECT_EQ(engine::timed_message_box("Replace the file?", engine::MB_YESNO | engine::MB_ICONQUESTION, 0),
              engine::IDNO);
    // A box nobody answers closes itself and answers OK.
    EXPECT_EQ(engine::timed_message_box("Closes by itself", engine::MB_OKCANCEL, 1), engine::IDOK);
    // Another thread never shows a box.
    uint32_t answer = 0;
    std::thread worker([&] { answer = engine::timed_message_box("From a worker", engine::MB_YESNO, 0); });
    worker.join();
    EXPECT_EQ(answer, engine::IDOK);
    engine::set_message_box_presenter(nullptr, 0);
}

TEST_F(PellaryWindowTest, TheProgramRunsOnceAndEndsOnTheStopSignal) {
    setenv("PELLARY_TRACE_APP", "1", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    PellaryProcess first;
    ASSERT_TRUE(first.WaitForLine("Init complete")) << first.Output();

    PellaryProcess second;
    ASSERT_TRUE(second.WaitForLine("Already running")) << second.Output();
    // Its box waits for the user; the stop signal ends it.
    int second_status = second.Stop();
    EXPECT_TRUE(WIFEXITED(second_status)) << second_status;
    EXPECT_EQ(second.Output().find("Init complete"), std::string::npos);

    // The stop signal closes the window as Exit does, and the program ends well.
    int first_status = first.Stop();
    ASSERT_TRUE(WIFEXITED(first_status)) << first_status;
    EXPECT_EQ(WEXITSTATUS(first_status), 0);

    PellaryProcess third;
    EXPECT_TRUE(third.WaitForLine("Init complete")) << third.Output();
    third.Stop();
}

}  // namespace

int main(int argc, char** argv) {
    // Test discovery runs the program without ctest's environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qapp(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
