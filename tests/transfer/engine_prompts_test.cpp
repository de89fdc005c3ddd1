// The engine's prompts through EnginePrompts: a session with the stand-in asks on its own thread,
// the dialog opens on this (the user-interface) thread and is answered with clicks, and the
// session goes on with the answer.
#include "transfer/engine_prompts.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/passphrase_list.h"
#include "tests/engine/engine_harness.h"
#include "tests/support/archive_server.h"
#include "tests/transfer/prompt_test_support.h"
#include "transfer/transfer_dialogs_qt.h"

namespace {

namespace fs = std::filesystem;
using namespace enginetest;

// The stream is a temporary, so it is closed at the end of the statement and the bytes are in the
// file before the next step reads or sends it.
void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The engine's host of a program with windows: the prompts go to the Qt dialogs; no phrase is
// known, so a retrieval of an encrypted file asks for one.
class PromptingHost : public QuietEngineHost {
  public:
    // Every prompt is forwarded to the Qt dialogs, so the session's questions reach real windows.
    // The remaining host calls are left to QuietEngineHost.
    explicit PromptingHost(TransferDialogs& dialogs) : dialogs_(dialogs) {}
    int ReplacePrompt(const std::string& caption, const std::string& text, bool folder_mode) override {
        return dialogs_.ReplacePrompt(caption, text, folder_mode);
    }
    int PermissionsFailedPrompt(const std::string& caption, const std::string& text) override {
        return dialogs_.PermissionsFailedPrompt(caption, text);
    }
    VersionAnswer VersionControlPrompt(const std::string& file_name, bool use_for_all_allowed) override {
        return dialogs_.VersionControlPrompt(file_name, use_for_all_allowed);
    }
    bool PassPhrasePrompt(const std::string& message, std::string* phrase) override {
        return dialogs_.PassPhrasePrompt(message, phrase);
    }

  private:
    // This must outlive the host. In the fixture, `dialogs` is declared before `host`, so it is
    // built first and destroyed last.
    TransferDialogs& dialogs_;
    // The engine's host while this object lives; declared last, so undone before anything else goes.
    EngineHostRegistration registration_{this};
};

class EnginePromptsTest : public PromptAppFixture {
  protected:
    void SetUp() override {
        // The process id in the name keeps test processes running side by side from sharing one
        // folder.
        dir = fs::temp_directory_path() / ("pellary-engine-prompts-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        // A session still running is handed "quit" and awaited for up to 20 seconds before the
        // folder is removed, so the thread does not outlast the test's files.
        if (request.thread_handle && request.thread_handle->Running()) {
            request.function = "quit";
            request.work_event.Set();
            request.thread_handle->WaitEnded(20s);
        }
        fs::remove_all(dir);
    }
    void Start(std::vector<std::string> args = {}) {
        // Every session gets the one user and cabinet; a test adds its own arguments after them,
        // such as a fault for the server to inject.
        std::vector<std::string> all = {"--add-user", "ACME/ann:pw", "--add-cabinet",
                                        "ACME/Documents:Office"};
        all.insert(all.end(), args.begin(), args.end());
        server = std::make_unique<ArchiveServerProcess>(all);
        FillRequest(request, recorder, window, server->Port(), "ACME", "ann", "pw");
        request.area = "Documents";
        request.function = "logon";
        start_transfer_thread(&request);
        ASSERT_TRUE(request.done_event.Wait(20s));
        ASSERT_EQ(request.return_code, 0);
    }
    // Hands one function to the session and serves this thread's events (the prompts) until it
    // is done.
    bool Run(const std::string& function, uint32_t flags, const fs::path& local,
             const std::string& server_name) {
        // Only the fields a function reads are set here. Fields a test set before, such as the
        // passphrase or file_count, are carried into the call.
        request.flags = flags;
        request.local_path = local.string();
        request.server_name = server_name;
        request.area = "Documents";
        request.function = function;
        // A refused hand-over is reported as failure at once, without waiting.
        if (!hand_over_work(&request)) return false;
        bool done = false;
        // QTest::qWaitFor serves this thread's events while it waits, which lets the prompt the
        // engine thread asks for open here. `done` latches the first success, so later polls do
        // not depend on the event still being set; after 20 seconds the wait gives up and Run
        // returns false.
        return QTest::qWaitFor([&] { return done || (done = request.done_event.Wait(0ms)); }, 20000);
    }

    // Declared before `host`, so a registration that `host` makes as it is built is the last one
    // made and the one in force.
    RecordingHost recorder;  // the message lines; the engine's host is the one below
    RecordingWindow window;
    QtTransferDialogs dialogs;
    PromptingHost host{dialogs};
    std::unique_ptr<ArchiveServerProcess> server;
    TransferRequest request;
    fs::path dir;
};

// The first put stores the file; the second put to the same name must raise the replacement
// prompt.
TEST_F(EnginePromptsTest, YesToAllOnAnExistingFileReplacesIt) {
    Start();
    const fs::path src = dir / "report.txt";
    WriteFile(src, "first");
    ASSERT_TRUE(Run("put", 0, src, "\\report.txt"));
    ASSERT_EQ(request.return_code, 0);
    WriteFile(src, "second, longer");
    std::string title, text;
    // The dialog's title and text are captured before the click, because the dialog is gone once
    // the click answers it.
    WhenModal([&](PromptDialog* d) {
        title = d->windowTitle().toStdString();
        text = static_cast<QLabel*>(d->Control(1137))->text().toStdString();
        Click(d, 1136);
    });
    ASSERT_TRUE(Run("put", 0, src, "\\report.txt"));
    EXPECT_EQ(request.return_code, 0);
    EXPECT_EQ(title, "ZQ Confirm File Replacement");
    EXPECT_NE(text.find("File already exists on the archive Server."), std::string::npos) << text;
    // The flag is checked on the request after the call, so the answer has to be kept on the
    // request for any later files of the batch.
    EXPECT_TRUE(request.flags & TF_REPLACE_ALL);
}

TEST_F(EnginePromptsTest, UseForAllAnswersTheVersionQuestionOfABatch) {
    // The fault makes the server answer the first STOR with 450 and a request for version options,
    // which makes the session ask the version question.
    Start({"--fault", "STOR#1=reply:450 RUQF032W Version control options required"});
    // These defaults fill the second part of the answer. With the spin box set to 3, the server
    // must receive VERCTL=(3,7Days).
    app.defretperiod = "7";
    app.defretperiodunit = "Days";
    const fs::path src = dir / "ver.txt";
    WriteFile(src, "version 1");
    // Two files make the put part of a batch; the test expects control 1324 to be enabled then.
    request.file_count = 2;
    bool allowed = false;
    WhenModal([&](PromptDialog* d) {
        allowed = d->Control(1324)->isEnabled();
        static_cast<QSpinBox*>(d->Control(1320))->setValue(3);
        Click(d, 1324);
    });
    ASSERT_TRUE(Run("put", 0, src, "\\ver.txt"));
    EXPECT_EQ(request.return_code, 0);
    EXPECT_TRUE(allowed);
    EXPECT_TRUE(request.flags & TF_VERSIONS_ANSWERED);
    EXPECT_TRUE(server
                    ->WaitForLine([](const std::string& l) {
                        return l.find("< SITE ") != std::string::npos &&
                               l.find(" VERCTL=(3,7Days)") != std::string::npos;
                    })
                    .has_value());
}

// A put with TF_SAVE_PERMISSIONS stores a permission record with the file.
TEST_F(EnginePromptsTest, ASpoiledPermissionRecordIsRetriedThenIgnored) {
    Start();
    const fs::path src = dir / "perm.txt";
    WriteFile(src, "guarded contents");
    ASSERT_TRUE(Run("put", TF_SAVE_PERMISSIONS, src, "\\perm.txt"));
    ASSERT_EQ(request.return_code, 0);
    int spoiled = 0;
    // The stored streams are searched for "M:0", and the character after "M:" is overwritten.
    // Exactly one stream may hold the record, so the later get meets a single failure.
    for (const auto& e : fs::directory_iterator(server->DataDir() / "files")) {
        std::ifstream in(e.path(), std::ios::binary);
        std::string stream((std::istreambuf_iterator<char>(in)), {});
        in.close();
        const size_t mode = stream.find("M:0");
        if (mode == std::string::npos) continue;
        stream[mode + 2] = 'x';  // the mode is no number any more, so it cannot be applied
        WriteFile(e.path(), stream);
        ++spoiled;
    }
    ASSERT_EQ(spoiled, 1);

    std::vector<std::string> titles;
    // The second answer is armed inside the first, so it waits for the dialog that follows the
    // retry instead of answering the first one. Both dialogs must bear the same title, and the
    // file must still arrive.
    WhenModal([&](PromptDialog* d) {
        titles.push_back(d->windowTitle().toStdString());
        Click(d, 1374);
        WhenModal([&](PromptDialog* again) {
            titles.push_back(again->windowTitle().toStdString());
            Click(again, 1);
        });
    });
    ASSERT_TRUE(Run("get", TF_REPLACE | TF_SINGLE_RETRIEVAL, dir / "perm.back", "\\perm.txt"));
    EXPECT_EQ(request.return_code, 0);
    EXPECT_EQ(titles, (std::vector<std::string>{"ZQ Update of permissions failed",
                                                "ZQ Update of permissions failed"}));
    EXPECT_TRUE(fs::exists(dir / "perm.back"));
}

TEST_F(EnginePromptsTest, AWrongPhraseIsAskedAgainThenTheRightOneRetrieves) {
    Start();
    const fs::path src = dir / "secret.txt";
    WriteFile(src, "only for the phrase holder");
    // The put encrypts with this phrase, its checksum and a stamp.
    request.passphrase = "the right phrase";
    request.passphrase_check = PassPhraseChecksum(request.passphrase);
    request.passphrase_stamp = 4242;
    ASSERT_TRUE(Run("put", TF_ENCRYPT, src, "\\secret.txt"));
    ASSERT_EQ(request.return_code, 0);
    // The phrase is cleared, so the get has none to use and must ask for it through the dialog.
    request.passphrase.clear();

    std::vector<std::string> labels;
    // Each answer records the dialog's message and expects control 1149 to be disabled. It then
    // types the phrase into the combo box's edit field, after clearing any text shown there, and
    // into field 1124.
    auto answer = [&](PromptDialog* d, const QString& phrase) {
        labels.push_back(static_cast<QLabel*>(d->Control(1134))->text().toStdString());
        EXPECT_FALSE(d->Control(1149)->isEnabled());
        auto* combo = static_cast<QComboBox*>(d->Control(1132));
        combo->lineEdit()->clear();
        QTest::keyClicks(combo->lineEdit(), phrase);
        QTest::keyClicks(static_cast<QLineEdit*>(d->Control(1124)), phrase);
        Click(d, 1);
    };
    // The wrong phrase is given first; the right one is armed only once the dialog opens again.
    // The second message must say the phrase was wrong, and the retrieved bytes must equal the
    // original text.
    WhenModal([&](PromptDialog* d) {
        answer(d, "a wrong phrase");
        WhenModal([&](PromptDialog* again) { answer(again, "the right phrase"); });
    });
    const fs::path back = dir / "secret.back";
    ASSERT_TRUE(Run("get", TF_REPLACE, back, "\\secret.txt"));
    EXPECT_EQ(request.return_code, 0);
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[1], "Incorrect passphrase. Enter correct passphrase.");
    std::ifstream in(back, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "only for the phrase holder");
}

// The program ends while the engine waits on a prompt: the prompt is answered Cancel, the session
// goes on and can be stopped, and a later question is refused at once.
TEST_F(EnginePromptsTest, APromptOpenAtExitIsAnsweredCancel) {
    Start();
    const fs::path src = dir / "exit.txt";
    WriteFile(src, "one");
    ASSERT_TRUE(Run("put", 0, src, "\\exit.txt"));
    bool was_open = false;
    WhenModal([&](PromptDialog*) {
        // The dialog is open, so the prompts must report themselves busy. Shutdown is called from
        // inside the modal wait, which is the state the program is in when it ends mid-question.
        was_open = dialogs.prompts().Busy();
        dialogs.Shutdown();
    });
    ASSERT_TRUE(Run("put", 0, src, "\\exit.txt"));
    EXPECT_TRUE(was_open);
    EXPECT_EQ(request.return_code, 8);
    // After shutdown, each prompt gives its refusing answer at once: 2 for the replacement
    // question, and false for the phrase, with the caller's string left as it was.
    EXPECT_EQ(dialogs.ReplacePrompt("Confirm File Replacement", "later", false), 2);
    std::string phrase = "untouched";
    EXPECT_FALSE(dialogs.PassPhrasePrompt("", &phrase));
    EXPECT_EQ(phrase, "untouched");
}

// A question still on its way to the user-interface thread when the program ends gets the
// refusing answer without that thread ever serving it.
TEST(EnginePromptsAlone, AQueuedQuestionIsRefusedAtShutdown) {
    // No session or server is needed: one thread asks, and this thread plays the user-interface
    // thread that never serves events until after the shutdown.
    QtApp qt;
    EnginePrompts prompts;
    int answer = 0;
    bool asked = false;
    // The question would answer 1 if it were ever served; 2 is the answer given when it is
    // refused.
    std::thread engine_thread([&] { answer = prompts.Ask([&] { return asked = true, 1; }, 2); });
    while (!prompts.Busy()) std::this_thread::yield();  // no events served meanwhile
    prompts.Shutdown();
    engine_thread.join();
    // The refusing answer arrives without the question running.
    EXPECT_EQ(answer, 2);
    // Events are served only now, to show that the queued question is dropped rather than run
    // late.
    QCoreApplication::processEvents();
    EXPECT_FALSE(asked);
    // After shutdown, a new question returns its own refusing value, 7, without waiting.
    EXPECT_EQ(prompts.Ask([] { return 1; }, 7), 7);
}

}  // namespace
