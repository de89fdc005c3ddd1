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
#include <ctime>
#include <filesystem>

#include "app/app_widgets.h"
#include "app/application.h"
#include "app/log_file.h"
#include "app/server_error.h"
#include "app/service_stand_ins.h"
#include "app/single_instance.h"
#include "engine/helpers.h"
#include "platform/ini_file.h"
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
        home.WriteUserProfile({"ACME", "ann", "secret"}, server->Port());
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
    platform::IniFile(home.profile().string()).WriteString("Global", "LangDLL", "pellary_test");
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
    // A missing file's question offers Abort, Retry and Ignore; each answers as itself.
    for (const auto& [button, expected] :
         {std::pair{QMessageBox::Abort, engine::IDABORT}, std::pair{QMessageBox::Retry, engine::IDRETRY},
          std::pair{QMessageBox::Ignore, engine::IDIGNORE}}) {
        QTimer::singleShot(0, [button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->standardButtons(), QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore);
            box->button(button)->click();
        });
        EXPECT_EQ(engine::timed_message_box("File not found:/gone",
                                            engine::MB_ABORTRETRYIGNORE | engine::MB_ICONEXCLAMATION, 0),
                  expected);
    }
    // A box nobody answers closes itself and answers OK.
    EXPECT_EQ(engine::timed_message_box("Closes by itself", engine::MB_OKCANCEL, 1), engine::IDOK);
    // Another thread never shows a box.
    uint32_t answer = 0;
    std::thread worker([&] { answer = engine::timed_message_box("From a worker", engine::MB_YESNO, 0); });
    worker.join();
    EXPECT_EQ(answer, engine::IDOK);
    engine::set_message_box_presenter(nullptr, 0);
}

// Answers every message box as its user would with OK (or its only button), and keeps its text.
class BoxAnswerer : public QObject {
  public:
    BoxAnswerer() { qApp->installEventFilter(this); }
    ~BoxAnswerer() override { qApp->removeEventFilter(this); }
    std::vector<std::string> texts;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* box = qobject_cast<QMessageBox*>(watched)) {
                texts.push_back(box->text().toStdString());
                QMetaObject::invokeMethod(
                    box,
                    [box] {
                        QAbstractButton* ok = box->button(QMessageBox::Ok);
                        if (ok)
                            ok->click();
                        else
                            box->reject();
                    },
                    Qt::QueuedConnection);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// The program logs on as the user of its profile through the engine, then shows who it works as;
// the enterprise ends in 30 days, so the warning shows once; the log file tells what happened
// without a password; a wrong password is reported as a refused logon.
TEST(PellaryLogon, LogsOnAsTheProfileSaysAndReportsARefusal) {
    using namespace std::chrono_literals;
    TempHome home;
    ArchiveServerProcess server({"--add-user", "DEMO/demo:right-password", "--add-cabinet",
                                 "DEMO/Documents:Docs", "--valid-to", "DEMO=" + DaysAhead(30)});
    home.WriteUserProfile({"DEMO", "demo", "right-password"}, server.Port());
    UnbuiltAdminServices admin;
    UnbuiltSchedulerServices scheduler;
    QtWindowPorts windows;
    CQuarlowwApp app(windows, admin, scheduler);
    ASSERT_TRUE(app.InitInstance({}));
    BoxAnswerer boxes;

    engine::TransferRequest* r = app.FillLogonFields();
    r->function = "logon";
    r->notify_hwnd = windows.MainWindowHandle();
    engine::start_transfer_thread(r);
    ASSERT_TRUE(r->done_event.Wait(20s));
    ASSERT_EQ(r->return_code, 0) << r->error_detail;
    app.AfterLogon(*r);
    app.AfterLogon(*r);
    EXPECT_EQ(windows.frame()->windowTitle().toStdString(), "Pellary   Enterprise: DEMO  User: demo");
    ASSERT_EQ(boxes.texts.size(), 1u) << "the expiry warning shows once";
    EXPECT_EQ(boxes.texts[0].rfind("WARNING: Enterprise \"DEMO\" expires in ", 0), 0u) << boxes.texts[0];
    const std::string pair = r->server_session_id_1 + " " + r->server_session_id_2;
    EXPECT_EQ(platform::IniFile(home.profile().string()).GetString("Global", "Pid", ""), pair);

    fs::create_directories(SCREENSHOT_DIR);
    EXPECT_TRUE(
        windows.frame()->grab().save(QString::fromStdString(std::string(SCREENSHOT_DIR) + "/logged_on.png")));

    // The wrong password, on the second request: class 1 and the refusal's box.
    engine::TransferRequest& wrong = app.requests[1];
    app.FillLogonFields(&wrong);
    wrong.password = "wrong-password";
    wrong.function = "logon";
    wrong.flags |= engine::TF_STOP_AFTER_WORK;
    engine::start_transfer_thread(&wrong);
    ASSERT_TRUE(wrong.done_event.Wait(20s));
    EXPECT_EQ(wrong.return_code, 8);
    wrong.logon_failure = 0;
    ReportServerError(wrong.return_code, wrong);
    EXPECT_EQ(wrong.logon_failure, 1);
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[1], "Logon failed!\n\nPlease check enterprise,userid and password are correct.");

    r->function = "quit";
    r->work_event.Set();
    ASSERT_TRUE(r->thread_handle->WaitEnded(20s));
    if (wrong.thread_handle) wrong.thread_handle->WaitEnded(20s);

    // The day's log: its header, the logon text, never a password.
    const std::string log =
        ReadFile(fs::path(app.SchedDir) / DailyLogFile::FileName("Pellary_", std::time(nullptr)));
    EXPECT_NE(
        log.find(
            " ------------------------------------------------------------------------------------------ \n"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("Logon successful for enterprise/user:DEMO/demo,"), std::string::npos) << log;
    EXPECT_EQ(log.find("right-password"), std::string::npos) << log;
    EXPECT_EQ(log.find("wrong-password"), std::string::npos) << log;
    app.ExitInstance();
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
