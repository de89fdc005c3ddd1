// The progress dialog on Qt's offscreen platform, running real engine sessions against the
// stand-in server over loopback: a batch driver's puts with restarts, cancelling mid-put, the
// log-on prompt, and single requests without a driver. Boxes and the log-on prompt are recorded.
#include "transfer/transfer_progress.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_widgets.h"
#include "app/message_log.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "platform/thread.h"
#include "platform/timing.h"
#include "tests/app/app_fixture.h"
#include "tests/support/archive_server.h"
#include "tests/support/qt_wait.h"
#include "transfer/transfer_dialogs_qt.h"
#include "transfer/transfer_failed_dialog.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The log-on prompt's answers, taken in turn; Cancel when none is left.
class PromptingAdminServices : public RecordingAdminServices {
  public:
    // One scripted reply to the log-on prompt: `result` becomes the dialog's return value and
    // `password` is written into the prompt's state before returning.
    struct Answer {
        int result;
        std::string password;
    };
    // Records the state as it arrived, before any password is written into it, so `prompts` shows
    // what each prompt was opened with. Answers are used first in, first out. With the queue empty
    // it returns IDCANCEL, so a test that queues nothing sees any prompt cancelled.
    int RunPasswordDialog(CQuarlowwApp&, PasswordDialogState& state) override {
        prompts.push_back(state);
        if (answers.empty()) return static_cast<int>(engine::IDCANCEL);
        Answer a = answers.front();
        answers.pop_front();
        state.password = a.password;
        return a.result;
    }
    // Queued by a test before the run; each prompt removes one.
    std::deque<Answer> answers;
    // One entry per prompt shown, in order; tests read its size to count prompts.
    std::vector<PasswordDialogState> prompts;
};

// Flattens a message item and its subtree depth first, each node's text ahead of its children's,
// so `Has` and `Count` can search the whole log as plain strings.
void Collect(const MessageItem& item, std::vector<std::string>& out) {
    out.push_back(item.text());
    for (size_t i = 0; i < item.child_count(); ++i) Collect(item.child(i), out);
}

// True when any text contains `part` as a substring; an empty list gives false.
bool Has(const std::vector<std::string>& texts, const std::string& part) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

// Counts texts that contain `part`, each text at most once even if `part` appears in it twice; for
// example "x Restart" matched against {"a x Restart", "b"} gives 1.
int Count(const std::vector<std::string>& texts, const std::string& part) {
    return static_cast<int>(std::count_if(
        texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; }));
}

// A batch of local files put one after another, as the archiving dialog drives the progress
// dialog. With ask_after_cancel a cancelled file brings the transfer-failed prompt, as the batch's.
class TestPutDriver : public ProgressDriver {
  public:
    // Sums every file's size up front into `total_`, which each step later hands on as the batch
    // total; `fs::file_size` throws if a listed file does not exist.
    TestPutDriver(CQuarlowwApp& app, engine::TransferRequest& r, std::vector<fs::path> files)
        : app_(app), r_(r), files_(std::move(files)) {
        for (const fs::path& f : files_) total_ += static_cast<int64_t>(fs::file_size(f));
    }
    DriverKind Kind() const override { return DriverKind::kPut; }
    // Every call is recorded in `judged` before anything else. A zero return code gives 0, meaning
    // go on. Any non-zero code gives 8 unless `ask_after_cancel` is set; then the transfer-failed
    // prompt is shown, and only its OK answer turns the result back to 0. The caption set here is
    // shown with a prefix added, as the cancel test's title check expects.
    int AfterTransfer(int return_code, bool cancelling) override {
        judged.push_back({return_code, cancelling});
        if (return_code == 0) return 0;
        if (!ask_after_cancel) return 8;
        CTransferFailedDialog prompt(&app_);
        prompt.caption = QStringLiteral("Transfer Cancelled, continue?");
        prompt.allow_yes_to_all = false;
        prompt.message = QString::fromStdString(
            r_.local_path + "\n\nTransfer Cancelled.\n\nDo you wish to continue with other transfers?");
        return prompt.DoModal() == static_cast<int>(engine::IDOK) ? 0 : 8;
    }
    // Returns false once every file has been handed out; otherwise it refills the shared request
    // for the next file. `file_number` is 1-based: with two files the calls set 1, then 2, and a
    // third call returns false.
    bool TransferNextFile() override {
        if (next_ >= files_.size()) return false;
        const fs::path& f = files_[next_];
        {
            // Each file's lines make its own block in the message log.
            std::lock_guard<std::recursive_mutex> guard(app_.log_lock);
            // `message_lines` may be null, so it is only cleared when present; the lock is the one
            // the log readers take.
            if (r_.message_lines) r_.message_lines->clear();
        }
        r_.function = "put";
        r_.local_path = f.string();
        // The server name is a backslash plus the bare file name, e.g. "\two.txt", which is the
        // form the restart test's log line expects.
        r_.server_name = "\\" + f.filename().string();
        r_.area = "Documents";
        r_.class_ = "FILE";
        r_.option_text.clear();
        r_.binary = 1;
        r_.flags = 0;
        // Reset for each file so that the progress shown for the new file starts from zero and not
        // from the previous file's count.
        r_.bytes_transferred = 0;
        // Read again here rather than from `total_`, so each step carries its own file's size.
        r_.local_size = static_cast<int64_t>(fs::file_size(f));
        r_.file_number = static_cast<int32_t>(++next_);
        r_.file_count = static_cast<int32_t>(files_.size());
        r_.batch_bytes_total = total_;
        return true;
    }

    // The arguments of one `AfterTransfer` call, kept for the tests to inspect afterwards.
    struct Judged {
        int rc;
        bool cancelling;
    };
    std::vector<Judged> judged;
    // Set by a test before the run; off by default, so a failed step simply ends the batch with 8.
    bool ask_after_cancel = false;

  private:
    CQuarlowwApp& app_;
    // The same request the dialog runs, so every field written in `TransferNextFile` is what the
    // next step sends.
    engine::TransferRequest& r_;
    std::vector<fs::path> files_;
    size_t next_ = 0;
    int64_t total_ = 0;
};

class ProgressTest : public ::testing::Test {
  protected:
    // The divisor is raised for every test and put back to 1 in TearDown.
    void SetUp() override { platform::SetTestTimeDivisor(50); }
    // Can run twice for one fixture, since a test calls it directly between iterations; the `app`
    // check makes a second call harmless. If request 0's worker thread is still running, it is
    // cancelled and told to quit, and TearDown waits up to 20 s for it to end, so the thread does
    // not outlive the app.
    void TearDown() override {
        if (app) {
            engine::TransferRequest& r = app->requests[0];
            if (r.thread_handle && r.thread_handle->Running()) {
                r.cancel_event.Set();
                r.function = "quit";
                r.work_event.Set();
                r.thread_handle->WaitEnded(20s);
            }
        }
        // Cleared before `under` is reset, because the presenter lambda calls `under->windows`.
        engine::set_message_box_presenter(nullptr, 0);
        under.reset();
        app = nullptr;
        platform::SetTestTimeDivisor(1);
    }

    // Starts the server with user ACME/ann (password pw) and the Documents cabinet, plus any extra
    // arguments, then builds a fresh app on the server's port. `password` is the app's own
    // password, so tests can pass a wrong one to force the log-on prompt.
    void Serve(std::vector<std::string> args = {}, const std::string& password = "pw") {
        std::vector<std::string> all = {"--add-user", "ACME/ann:pw", "--add-cabinet",
                                        "ACME/Documents:Office"};
        all.insert(all.end(), args.begin(), args.end());
        server = std::make_unique<ArchiveServerProcess>(all);
        home.WriteUserProfile({"ACME", "ann", "pw"}, server->Port());
        under = std::make_unique<Under>();
        app = &under->app;
        // An ASSERT failing here only returns from Serve; the calling test then goes on without a
        // usable app.
        ASSERT_TRUE(app->SettleFolders());
        app->OpenProfile(home.profile().string());
        app->LoadGlobalSettings();
        app->LoadUserSettings(app->CurrentUser);
        app->password = password;
        app->message_log().Attach(nullptr);
        app->SetTransferDialogs(&dialogs);
        // Every box text is recorded in `boxes`. "Cancel the transfer?" is answered Yes on the
        // spot unless `real_cancel_question` is set, in which case a real Qt box is shown and the
        // test's clicks answer it. All other boxes go to the recording window ports. The presenter
        // is registered against the current thread's id.
        engine::set_message_box_presenter(
            [this](const std::string& text, uint32_t type, uint32_t seconds) -> uint32_t {
                boxes.push_back(text);
                if (text == "Cancel the transfer?") {
                    if (real_cancel_question) return qt_windows.MessageBox(text, type, seconds);
                    return engine::IDYES;
                }
                return under->windows.MessageBox(text, type, seconds);
            },
            platform::CurrentThreadId());
        data = home.root() / "files";
        fs::create_directories(data);
    }

    // Writes `size` bytes cycling through a to z, truncating any existing file; for example size
    // 28 gives "abcdefghijklmnopqrstuvwxyzab".
    fs::path File(const std::string& name, size_t size) {
        const fs::path p = data / name;
        std::ofstream out(p, std::ios::binary);
        for (size_t i = 0; i < size; ++i) out.put(static_cast<char>('a' + i % 26));
        return p;
    }

    // Every test runs its transfers through request slot 0.
    engine::TransferRequest& R() { return app->requests[0]; }

    // The driver's first step prepared, then the dialog run to its end.
    int RunBatch(TestPutDriver& driver, CTransferProgress** shown = nullptr) {
        app->FillLogonFields(&R());
        {
            std::lock_guard<std::recursive_mutex> guard(app->log_lock);
            app->reply_lines.clear();
        }
        R().batch_bytes_done = 0;
        EXPECT_TRUE(driver.TransferNextFile());
        CTransferProgress dialog(*app);
        dialog.SetRequest(&R());
        dialog.SetDriver(&driver);
        if (shown) *shown = &dialog;
        const int result = dialog.DoModal();
        rc = dialog.ReturnCode();
        if (shown) *shown = nullptr;
        return result;
    }

    // Returns a copy taken under the log lock, since the transfer thread may still be appending.
    std::vector<std::string> Lines() {
        std::lock_guard<std::recursive_mutex> guard(app->log_lock);
        return app->reply_lines;
    }
    // Every top-level block of the message log and its subtree, flattened in order.
    std::vector<std::string> Tree() {
        std::vector<std::string> out;
        MessageLog& log = app->message_log();
        for (size_t i = 0; i < log.top_level_count(); ++i) Collect(log.top_level(i), out);
        return out;
    }

    // Member order matters: the three services are built before `app`, which is constructed with
    // references to them, and they are destroyed after it.
    struct Under {
        RecordingWindowPorts windows;
        PromptingAdminServices admin;
        RecordingSchedulerServices scheduler;
        CQuarlowwApp app{windows, admin, scheduler};
    };
    // Declared first so the Qt application exists before any widget member is built and outlives
    // all of them.
    QtApp qt;
    TempHome home;
    std::unique_ptr<ArchiveServerProcess> server;
    std::unique_ptr<Under> under;
    CQuarlowwApp* app = nullptr;
    QtTransferDialogs dialogs;
    std::vector<std::string> boxes;
    fs::path data;
    // Stays at -1 until a RunBatch finishes.
    int rc = -1;
    // The cancel question as the program shows it: a real box, answered by the test's clicks.
    bool real_cancel_question = false;
    // Used only when `real_cancel_question` is set.
    QtWindowPorts qt_windows;
};

// What a box over the progress dialog showed while it was open.
struct SeenQuestion {
    // Set once the Cancel click has been scheduled, so the click happens at most once.
    bool clicked = false;
    // Set when the first question box is found; later ticks ignore any further boxes.
    bool seen = false;
    bool child_of_dialog = false;
    bool dialog_shown = false;
    // True when the main window was not the active window while the box was up.
    bool frame_below = false;
    // Set by a watchdog that had to close a box left open.
    bool still_open_after_end = false;
};

// Clicks Cancel once bytes flow, then looks at the question box: answered No when `answer_no`,
// else left open for the transfer to end under it.
void WatchCancelQuestion(QTimer& poll, CTransferProgress*& shown, engine::TransferRequest& r,
                         QMainWindow& frame, bool answer_no, SeenQuestion& seen) {
    // First phase: once the progress dialog is the active modal widget and bytes are flowing,
    // Cancel is clicked a single time. Second phase: the first QMessageBox that becomes modal has
    // its parent, the dialog's visibility and the frame's activation recorded once. With
    // `answer_no` it is answered No by a deferred click; otherwise it stays open.
    QObject::connect(&poll, &QTimer::timeout, [&, answer_no] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!seen.clicked && shown && modal == shown && r.bytes_transferred > 0) {
            // Clicked from a turn of its own: the question's loop runs inside the click, and the
            // poll must go on meanwhile.
            seen.clicked = true;
            QPushButton* cancel = shown->findChild<QPushButton*>(QStringLiteral("cancel"));
            QTimer::singleShot(0, cancel, [cancel] { QTest::mouseClick(cancel, Qt::LeftButton); });
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box || seen.seen) return;
        seen.seen = true;
        seen.child_of_dialog = shown && box->parentWidget() == shown;
        seen.dialog_shown = shown && shown->isVisible();
        seen.frame_below = !frame.isActiveWindow();
        if (answer_no) {
            QAbstractButton* no = box->button(QMessageBox::No);
            // Deferred to its own turn for the same reason as the Cancel click: the box's loop
            // must keep running while the click is delivered.
            QTimer::singleShot(0, no, [no] { QTest::mouseClick(no, Qt::LeftButton); });
        }
    });
    // Polls every 20 ms until the test stops the timer.
    poll.start(20);
}

// Occurrences count per session: the second store of the first session is reset, the new
// session's first store succeeds.
TEST_F(ProgressTest, SocketFailureRestartsTheStepOnceInANewSession) {
    // Trace: session one stores one.txt, then its second store, two.txt, is reset; the step
    // restarts in a new session whose first store, two.txt, succeeds. That makes three STOR
    // commands and two transfer threads in all.
    Serve({"--fault", "STOR#2=reset"});
    TestPutDriver driver(*app, R(), {File("one.txt", 1000), File("two.txt", 2000)});
    EXPECT_EQ(RunBatch(driver), static_cast<int>(engine::IDOK));
    EXPECT_EQ(rc, 0);
    // One verdict per file: the restart is handled inside the dialog and adds no call.
    ASSERT_EQ(driver.judged.size(), 2u) << "the restart does not ask the driver";
    EXPECT_EQ(driver.judged[1].rc, 0);
    const std::string step =
        "**** Transferring " + (data / "two.txt").string() + " to cabinet Documents as \\two.txt";
    EXPECT_EQ(Count(Lines(), step + " Restart"), 1) << ::testing::PrintToString(Lines());
    EXPECT_TRUE(Has(Tree(), step + " Restart")) << "a put's lines go to the message log";
    // Three stores in all: one.txt, the reset two.txt and the repeated two.txt.
    EXPECT_EQ(server->CountOnceAtLeast(" < STOR", 3), 3u);
    EXPECT_EQ(Count(Tree(), "Started transfer thread"), 2);
    // The restart flag set for the retry has to be gone once the step has finished.
    EXPECT_EQ(R().flags & engine::TF_RESTARTED, 0u) << "cleared once the function completed";
    EXPECT_TRUE(under->windows.boxes.empty());
    EXPECT_TRUE(under->admin.prompts.empty());
}

TEST_F(ProgressTest, SecondSocketFailureEndsTheStepWithTwelve) {
    // Every store is reset: the first failure restarts the step once, the second failure ends it
    // with 12, so only two STOR commands are sent.
    Serve({"--fault", "STOR=reset"});
    TestPutDriver driver(*app, R(), {File("one.txt", 1000)});
    EXPECT_EQ(RunBatch(driver), static_cast<int>(engine::IDOK)) << "not cancelled: the caller reads the code";
    EXPECT_EQ(rc, 12);
    ASSERT_EQ(driver.judged.size(), 1u);
    EXPECT_EQ(driver.judged[0].rc, 12);
    EXPECT_EQ(Count(Lines(), " Restart"), 1);
    EXPECT_TRUE(Has(Lines(), "Transfer completed with rc=12"));
    EXPECT_EQ(server->CountOnceAtLeast(" < STOR", 2), 2u);
}

TEST_F(ProgressTest, RefusedPasswordAsksAgainThenRuns) {
    // The app logs on with "wrong", is refused, and the queued answer supplies "pw", so exactly
    // one prompt is expected before the put runs.
    Serve({}, "wrong");
    under->admin.answers.push_back({static_cast<int>(engine::IDOK), "pw"});
    TestPutDriver driver(*app, R(), {File("one.txt", 100)});
    EXPECT_EQ(RunBatch(driver), static_cast<int>(engine::IDOK));
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(under->admin.prompts.size(), 1u);
    EXPECT_EQ(under->admin.prompts[0].enterprise, "ACME");
    EXPECT_EQ(under->admin.prompts[0].userid, "ann");
    EXPECT_TRUE(Has(Tree(), "Logon failed for enterprise/user: ACME/ann"));
    EXPECT_TRUE(Has(Tree(), "Logon successful for enterprise/user:ACME/ann"));
    EXPECT_EQ(app->logged_on_identity, "ann");
    EXPECT_TRUE(server->WaitForLine(ArchiveServerProcess::IsCommand("STOR")));
}

TEST_F(ProgressTest, RenamedEnterpriseRunsUnderTheNewName) {
    // The server renames the enterprise during the run; the app's and the request's enterprise
    // must both follow it.
    Serve({"--rename-enterprise", "ACME:NEWCO"});
    TestPutDriver driver(*app, R(), {File("one.txt", 100)});
    EXPECT_EQ(RunBatch(driver), static_cast<int>(engine::IDOK));
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(Has(Tree(), "Renamed enterprise \"ACME\" to \"NEWCO\"")) << ::testing::PrintToString(Tree());
    EXPECT_EQ(app->enterprise, "NEWCO");
    EXPECT_EQ(R().enterprise, "NEWCO");
}

// A cancelled prompt ends the dialog before anything starts, with the prompt's own answer.
TEST_F(ProgressTest, CancelledLogonPromptEndsWithItsAnswer) {
    // Each answer needs a fresh server and app, so TearDown and SetUp are run by hand for every
    // iteration. With password "?" the prompt comes before any command reaches the server, as the
    // last check confirms. RunBatch returns the prompt's own answer, while the return code is 8.
    for (const int answer : {static_cast<int>(engine::IDCANCEL), static_cast<int>(engine::IDNO)}) {
        SCOPED_TRACE(answer);
        TearDown();
        SetUp();
        Serve({}, "?");
        under->admin.answers.push_back({answer, ""});
        TestPutDriver driver(*app, R(), {File("one.txt", 100)});
        EXPECT_EQ(RunBatch(driver), answer);
        EXPECT_EQ(rc, 8);
        EXPECT_EQ(under->admin.prompts.size(), 1u);
        EXPECT_EQ(app->ActivityText(), "You are not logged on");
        EXPECT_TRUE(driver.judged.empty());
        EXPECT_FALSE(R().thread_handle) << "nothing was started";
        EXPECT_FALSE(Has(server->LinesWritten(), " < ")) << "nothing reached the server";
    }
}

// The user cancels a large put that the server takes in slowly; the batch asks whether to go on, the
// answer Yes puts the next file, and the run ends as that step did.
TEST_F(ProgressTest, CancelMidPutAsksTheBatchAndGoesOn) {
    // A 4,000,000-byte file taken in slowly leaves time to cancel mid-put; the small second file
    // checks that the batch goes on.
    Serve({"--fault", "STOR=slow:300"});
    TestPutDriver driver(*app, R(), {File("large.bin", 4'000'000), File("small.txt", 10)});
    driver.ask_after_cancel = true;
    CTransferProgress* shown = nullptr;
    bool clicked = false, answered = false;
    std::string caption_seen, file_text_seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!clicked && shown && modal == shown && R().bytes_transferred > 0) {
            // Let a tick show the bytes, then take the picture and cancel.
            auto* text = shown->findChild<QLabel*>(QStringLiteral("fileText"));
            // Waits until the label shows the full size, so the screenshot and the captured texts
            // show a running transfer with real numbers.
            if (!text || !text->text().contains(QStringLiteral(" of 4000000 bytes"))) return;
            file_text_seen = text->text().toStdString();
            caption_seen = shown->windowTitle().toStdString();
            fs::create_directories(SCREENSHOT_DIR);
            shown->grab().save(QStringLiteral(SCREENSHOT_DIR "/transfer_progress_mid_put.png"));
            clicked = true;
            // Clicked directly, unlike the cancel-question tests: here the presenter answers Yes
            // at once, so no nested loop blocks the poll.
            QTest::mouseClick(shown->findChild<QPushButton*>(QStringLiteral("cancel")), Qt::LeftButton);
            return;
        }
        // The driver's transfer-failed prompt: Yes-to-all must be disabled, since the driver
        // clears `allow_yes_to_all`. OK makes the driver return 0, so the next file is put.
        if (auto* failed = qobject_cast<CTransferFailedDialog*>(modal); failed && !answered) {
            answered = true;
            EXPECT_FALSE(failed->Control(engine::IDYESTOALL)->isEnabled());
            EXPECT_EQ(failed->windowTitle(), QStringLiteral("ZQ Transfer Cancelled, continue?"));
            QTest::mouseClick(static_cast<QPushButton*>(failed->Control(engine::IDOK)), Qt::LeftButton);
        }
    });
    poll.start(20);
    EXPECT_EQ(RunBatch(driver, &shown), static_cast<int>(engine::IDOK));
    poll.stop();
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(answered);
    EXPECT_EQ(rc, 0) << "the last step succeeded";
    EXPECT_TRUE(caption_seen.ends_with("% Complete")) << caption_seen;
    EXPECT_TRUE(file_text_seen.find("/sec ") != std::string::npos) << file_text_seen;
    ASSERT_EQ(driver.judged.size(), 2u);
    // The cancelled step reports 20 with the cancelling flag set; the small file's step then
    // reports 0.
    EXPECT_EQ(driver.judged[0].rc, 20);
    EXPECT_TRUE(driver.judged[0].cancelling);
    EXPECT_EQ(driver.judged[1].rc, 0);
    EXPECT_FALSE(driver.judged[1].cancelling) << "the next step starts afresh";
    EXPECT_TRUE(Has(boxes, "Cancel the transfer?"));
    // The second file really reached the server.
    EXPECT_TRUE(server->WaitForLine("small.txt"));
}

// The question raised from the progress dialog belongs to it: it stays over the dialog, and the main
// window behind does not come up over either.
TEST_F(ProgressTest, CancelQuestionIsABoxOverTheProgressDialog) {
    // A real question box and a visible main window are needed for the parent and activation
    // checks.
    Serve({"--fault", "STOR=slow:100"});
    real_cancel_question = true;
    QMainWindow frame;
    frame.show();
    TestPutDriver driver(*app, R(), {File("middle.bin", 2'000'000)});
    CTransferProgress* shown = nullptr;
    SeenQuestion seen;
    QTimer poll;
    WatchCancelQuestion(poll, shown, R(), frame, true, seen);
    EXPECT_EQ(RunBatch(driver, &shown), static_cast<int>(engine::IDOK));
    poll.stop();
    EXPECT_TRUE(seen.seen);
    EXPECT_TRUE(seen.child_of_dialog) << "the box's parent is the dialog the user is in";
    EXPECT_TRUE(seen.dialog_shown);
    EXPECT_TRUE(seen.frame_below);
    // Answering No lets the put run to its end, so the return code is 0.
    EXPECT_EQ(rc, 0) << "No goes on with the transfer";
}

// The transfer ends while the user still looks at "Cancel the transfer?": the question goes, and the
// dialog ends with the transfer's result.
TEST_F(ProgressTest, TransferThatEndsUnderTheCancelQuestionClosesIt) {
    // Same setup, but the question is left unanswered while the transfer ends beneath it.
    Serve({"--fault", "STOR=slow:100"});
    real_cancel_question = true;
    QMainWindow frame;
    frame.show();
    TestPutDriver driver(*app, R(), {File("middle.bin", 2'000'000)});
    CTransferProgress* shown = nullptr;
    SeenQuestion seen;
    QTimer poll;
    WatchCancelQuestion(poll, shown, R(), frame, false, seen);
    // A question still open long after the transfer has ended is the fault: closed so that the
    // test ends.
    QTimer watchdog;
    int open_ticks = 0;
    // Counts consecutive 500 ms ticks with a box modal and resets to 0 when none is. More than 20
    // ticks, over ten seconds, marks the box as stuck and rejects it.
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        open_ticks = box ? open_ticks + 1 : 0;
        if (box && open_ticks > 20) {
            seen.still_open_after_end = true;
            box->reject();
        }
    });
    watchdog.start(500);
    EXPECT_EQ(RunBatch(driver, &shown), static_cast<int>(engine::IDOK));
    poll.stop();
    watchdog.stop();
    EXPECT_TRUE(seen.seen);
    EXPECT_FALSE(seen.still_open_after_end);
    EXPECT_EQ(rc, 0) << "the transfer's own result";
    // One verdict only: the question closing with the transfer does not count as a cancel.
    EXPECT_EQ(driver.judged.size(), 1u);
}

// Without a driver the dialog runs one prepared request and closes itself.
TEST_F(ProgressTest, SingleRequestsRunToTheEndAndClose) {
    // Files are pre-loaded into Documents so that the listing has entries and the delete has a
    // target (old1).
    Serve({"--add-files", "ACME/Documents:old:2:10"});
    // Taken before the runs, to show that neither a listing nor a delete changes the stored rates.
    const double put_rate = app->GetTransferRate(false), get_rate = app->GetTransferRate(true);

    app->PrepareListRequest(nullptr, "", false, true, "Documents", 0, true, nullptr);
    // No driver: the dialog runs the one request prepared above and closes when it ends.
    ProgressResult listed = app->transfer_dialogs().RunProgress(*app, &R(), "");
    EXPECT_EQ(listed.modal_result, static_cast<int>(engine::IDOK));
    EXPECT_EQ(listed.return_code, 0);
    EXPECT_TRUE(Has(R().listing_lines, "old1")) << ::testing::PrintToString(R().listing_lines);
    EXPECT_FALSE(Has(Tree(), "Retrieving Server Information")) << "a listing adds no block";

    // The same request slot is reused for the delete; `reply_lines` is cleared so that `Lines()`
    // shows only this run.
    R().function = "del";
    R().server_name = "old1";
    R().area = "Documents";
    {
        std::lock_guard<std::recursive_mutex> guard(app->log_lock);
        app->reply_lines.clear();
    }
    ProgressResult deleted = app->transfer_dialogs().RunProgress(*app, &R(), "old1");
    EXPECT_EQ(deleted.modal_result, static_cast<int>(engine::IDOK));
    EXPECT_EQ(deleted.return_code, 0) << ::testing::PrintToString(Lines());
    EXPECT_TRUE(Has(Tree(), "**** Deleting from cabinet Documents file old1"));
    EXPECT_TRUE(Has(Lines(), "Transfer completed with rc=0"));
    EXPECT_EQ(app->GetTransferRate(false), put_rate) << "neither a listing nor a delete counts";
    EXPECT_EQ(app->GetTransferRate(true), get_rate);

    R().function = "del";
    R().server_name = "never-there";
    // Deleting a name the server does not have still ends the dialog normally; only the return
    // code shows the failure.
    ProgressResult missing = app->transfer_dialogs().RunProgress(*app, &R(), "never-there");
    EXPECT_EQ(missing.modal_result, static_cast<int>(engine::IDOK));
    EXPECT_NE(missing.return_code, 0);
    // One transfer thread was started, and the listing and both deletes all ran through it.
    EXPECT_EQ(Count(Tree(), "Started transfer thread"), 1) << "one session served all three";
}

}  // namespace
