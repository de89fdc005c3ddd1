// The retrieving, delete and version list dialogs offscreen against the stand-in archive server:
// a selection retrieved into a folder tree byte for byte with its times, deletions that stop at
// the first refusal, and the versions of a file in a sub folder listed, deleted and retrieved.
#include <sys/stat.h>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTableView>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>

#include "app/cabinet.h"
#include "app/message_log.h"
#include "app/server_paths.h"
#include "platform/timing.h"
#include "tests/support/archive_server.h"
#include "tests/support/test_files.h"
#include "tests/transfer/prompt_test_support.h"
#include "tests/transfer/served_app.h"
#include "transfer/delete_dialog.h"
#include "transfer/get_batch.h"
#include "transfer/multiple_get_dialog.h"
#include "transfer/transfer_dialogs_qt.h"
#include "transfer/transfer_progress.h"
#include "transfer/version_list_dialog.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs step once the widget itself is the modal window on top (its own listings have ended).
void WhenOnTop(QWidget* widget, std::function<void()> step) {
    auto* timer = new QTimer(widget);
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [timer, widget, step] {
        if (QApplication::activeModalWidget() != widget || !widget->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        step();
    });
    timer->start();
}

// Every question that comes while `owner` lives is noted by its title and answered Cancel.
void NoteQuestions(QWidget* owner, std::vector<std::string>& asked) {
    auto* timer = new QTimer(owner);
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [&asked] {
        auto* prompt = qobject_cast<PromptDialog*>(QApplication::activeModalWidget());
        if (!prompt || !prompt->isVisible()) return;
        asked.push_back(prompt->windowTitle().toStdString());
        prompt->reject();
    });
    timer->start();
}

std::time_t ModifiedOf(const fs::path& path) {
    struct stat data {};
    ::stat(path.c_str(), &data);
    return data.st_mtime;
}

}  // namespace

class GetDialogsTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::SetTestTimeDivisor(50); }
    void TearDown() override {
        EndEngineSession(app);
        platform::SetTestTimeDivisor(1);
    }
    void Serve(std::vector<std::string> extra) {
        std::vector<std::string> args{"--add-user", "ACME/ann:pw", "--add-cabinet", "ACME/Documents:Office"};
        args.insert(args.end(), extra.begin(), extra.end());
        server = std::make_unique<ArchiveServerProcess>(args);
        OpenServedApp(app, home, server->Port(), dialogs, {"Documents"});
    }
    // A local file to archive with the given bytes.
    std::string Source(const std::string& name, const std::string& bytes) {
        const fs::path path = home.root() / "sources" / name;
        fs::create_directories(path.parent_path());
        WriteFile(path, bytes);
        return path.string();
    }
    static CQuarlowwApp::ServerFileRecord Row(const std::string& name, const std::string& size) {
        return {name, size, "20240304:130509", "20240304:130509", "", "", "", ""};
    }
    QtApp qt;
    TempHome home;
    std::unique_ptr<ArchiveServerProcess> server;
    RecordingWindowPorts windows;
    RecordingAdminServices admin;
    UnbuiltSchedulerServices scheduler;
    CQuarlowwApp app{windows, admin, scheduler};
    QtTransferDialogs dialogs;
    PromptBoxes boxes;
};

TEST_F(GetDialogsTest, RetrievesASelectionIntoATreeWithItsBytesAndTimes) {
    const std::string a = NoiseBytes(70'000, 3), b = "bee", c = std::string(5, 'c');
    Serve({"--add-file", "ACME/Documents:docs\\a.txt=" + Source("a", a), "--add-file",
           "ACME/Documents:docs\\sub\\b c.txt=" + Source("b", b), "--add-file",
           "ACME/Documents:docs\\sub\\deep\\it's.txt=" + Source("c", c), "--add-file",
           "ACME/Documents:docs\\skip.tmp=" + Source("d", "d")});
    app.SetCurrentSelection("Documents/docs");
    const fs::path out = home.root() / "out";
    fs::create_directories(out);
    app.current_folder = out.string();
    app.SetDragServerFiles({Row("a.txt", "68K"), Row("sub", "<dir>"), Row("..", "<dir>")});

    CMultipleGetDialog d(app, GetDialogOptions{});
    d.resize(820, 560);
    WhenOnTop(&d, [&] {
        // The folder was listed with everything below it; the selection keeps the mask out of reach.
        EXPECT_EQ(d.model().transfer().size(), 3u);
        EXPECT_FALSE(d.Control(IDC_GET_MASK)->isEnabled());
        EXPECT_EQ(static_cast<QLineEdit*>(d.Control(IDC_GET_TARGET))->text().toStdString(), out.string());
        EXPECT_EQ(d.windowTitle(), "ZQ Transfer from Cabinet Documents");
        EXPECT_TRUE(d.findChild<QStatusBar*>()->currentMessage().endsWith("subfolders:Include All"))
            << d.findChild<QStatusBar*>()->currentMessage().toStdString();
        Screenshot(&d, "multiple_get_dialog");
        // The first missing folder asks; "Yes to All" makes the others unasked.
        int folder_questions = 0;
        WhenModal([&](PromptDialog* p) {
            ++folder_questions;
            Click(p, static_cast<int>(engine::IDYESTOALL));
        });
        QTest::mouseClick(static_cast<QPushButton*>(d.Control(IDC_GET_TRANSFER)), Qt::LeftButton);
        EXPECT_EQ(folder_questions, 1);
        if (d.isVisible()) {
            ADD_FAILURE() << ::testing::PrintToString(app.reply_lines);
            d.reject();
        }
    });
    EXPECT_EQ(d.DoModal(), static_cast<int>(engine::IDOK)) << ::testing::PrintToString(boxes.texts);
    EXPECT_EQ(d.batch_return_code(), 0);
    EXPECT_EQ(ReadFile(out / "a.txt"), a);
    EXPECT_EQ(ReadFile(out / "sub" / "b c.txt"), b);
    EXPECT_EQ(ReadFile(out / "sub" / "deep" / "it's.txt"), c);
    EXPECT_FALSE(fs::exists(out / "skip.tmp"));
    EXPECT_TRUE(app.refresh_local_files);
    // Each file has the time the listing showed, to the second.
    for (const GetEntry& e : d.model().transfer()) {
        SystemTime t;
        ASSERT_TRUE(ReadBackModified(e.modified, app.date_order < 0 ? 0 : app.date_order, &t)) << e.modified;
        std::tm local{};
        local.tm_year = t.wYear - 1900, local.tm_mon = t.wMonth - 1, local.tm_mday = t.wDay;
        local.tm_hour = t.wHour, local.tm_min = t.wMinute, local.tm_sec = t.wSecond, local.tm_isdst = -1;
        const std::optional<std::string> path = GetLocalPath(d.values(), e.path, nullptr);
        ASSERT_TRUE(path);
        EXPECT_EQ(ModifiedOf(*path), std::mktime(&local)) << *path;
    }
}

TEST_F(GetDialogsTest, AnExistingFileSurvivesARefusedRetrievalAndANewOneLeavesNothing) {
    Serve({"--add-file", "ACME/Documents:docs\\kept.txt=" + Source("k", "server bytes"), "--add-file",
           "ACME/Documents:docs\\new.txt=" + Source("n", "new bytes"), "--fault",
           "RETR=reply:451 RUQF016E Stored file cannot be read"});
    app.SetCurrentSelection("Documents/docs");
    const fs::path out = home.root() / "out";
    fs::create_directories(out);
    WriteFile(out / "kept.txt", "mine");
    app.current_folder = out.string();
    app.SetDragServerFiles({Row("kept.txt", "12"), Row("new.txt", "9")});

    CMultipleGetDialog d(app, GetDialogOptions{});
    int failed_prompts = 0;
    WhenOnTop(&d, [&] {
        static_cast<QRadioButton*>(d.Control(IDC_GET_REPLACE_YES))->click();
        // Each refusal asks whether to go on: Yes.
        std::function<void(PromptDialog*)> answer;
        answer = [&](PromptDialog* prompt) {
            ++failed_prompts;
            Click(prompt, 1);
            if (failed_prompts < 2) WhenModal(answer);
        };
        WhenModal(answer);
        QTest::mouseClick(static_cast<QPushButton*>(d.Control(IDC_GET_TRANSFER)), Qt::LeftButton);
        EXPECT_EQ(failed_prompts, 2);
        // The dialog stays open after failures, Cancel keeps its text.
        EXPECT_EQ(static_cast<QPushButton*>(d.Control(IDC_GET_CANCEL))->text(), "&Cancel");
        static_cast<QPushButton*>(d.Control(IDC_GET_CANCEL))->click();
    });
    EXPECT_EQ(d.DoModal(), static_cast<int>(engine::IDCANCEL));
    EXPECT_NE(d.batch_return_code(), 0);
    EXPECT_EQ(ReadFile(out / "kept.txt"), "mine");
    EXPECT_FALSE(fs::exists(out / "new.txt"));
    EXPECT_EQ(boxes.texts.back(), "No Files Transferred");
    // No part file is left beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
}

TEST_F(GetDialogsTest, DeleteStopsAtTheFirstRefusal) {
    Serve({"--add-file", "ACME/Documents:docs\\f1=" + Source("1", "1"), "--add-file",
           "ACME/Documents:docs\\f2=" + Source("2", "2"), "--add-file",
           "ACME/Documents:docs\\f3=" + Source("3", "3"), "--fault",
           "DELE#2=reply:550 RUQF012E File not found"});
    app.SetCurrentSelection("Documents/docs");
    app.SetDragServerFiles({Row("f1", "1"), Row("..", "<dir>"), Row("f2", "1"), Row("f3", "1")});

    CDeleteDialog d(app);
    WhenOnTop(&d, [&] {
        EXPECT_EQ(d.Names(), (std::vector<std::string>{"f1", "f2", "f3"}));
        EXPECT_EQ(d.windowTitle(), "ZQ Delete Files From Archive Server");
        Screenshot(&d, "delete_dialog");
        QTest::mouseClick(static_cast<QPushButton*>(d.Control(IDC_DELETE_OK)), Qt::LeftButton);
        EXPECT_EQ(d.Names(), (std::vector<std::string>{"f2", "f3"}));
        EXPECT_EQ(static_cast<QPushButton*>(d.Control(IDC_DELETE_CANCEL))->text(), "&Cancel");
        EXPECT_TRUE(d.Control(IDC_DELETE_MESSAGES)->isEnabled());
        // The Delete key takes the selected rows off the list only.
        auto* list = static_cast<QTreeWidget*>(d.Control(IDC_DELETE_LIST));
        list->topLevelItem(1)->setSelected(true);
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Delete);
        EXPECT_EQ(d.Names(), std::vector<std::string>{"f2"});
        static_cast<QPushButton*>(d.Control(IDC_DELETE_CANCEL))->click();
    });
    EXPECT_EQ(d.DoModal(), static_cast<int>(engine::IDCANCEL));
    EXPECT_EQ(boxes.texts.back(), "Delete failed. See messages for details");
    EXPECT_TRUE(server->WaitForLine(ArchiveServerProcess::IsCommand("DELE 'docs\\f1'")));
    EXPECT_TRUE(server->WaitForLine(ArchiveServerProcess::IsCommand("DELE 'docs\\f2'")));
    EXPECT_TRUE(app.reload_server_files);
    for (const std::string& line : server->LinesWritten())
        EXPECT_EQ(line.find("DELE 'docs\\f3'"), std::string::npos);

    // Nothing listed: Delete ends the dialog at once with nothing sent.
    app.SetDragServerFiles({});
    CDeleteDialog empty(app);
    WhenOnTop(&empty, [&] {
        QTest::mouseClick(static_cast<QPushButton*>(empty.Control(IDC_DELETE_OK)), Qt::LeftButton);
        if (empty.isVisible()) empty.reject();
    });
    EXPECT_EQ(empty.DoModal(), static_cast<int>(engine::IDOK));
}

TEST_F(GetDialogsTest, VersionsOfAFileInASubFolderAreListedDeletedAndRetrieved) {
    Serve({"--add-file", "ACME/Documents:docs\\sub\\v.txt=" + Source("v", "version bytes") + ";versions=3",
           "--fault", "DELE#1=reply:550 RUQF012E File not found"});
    app.SetCurrentSelection("Documents/docs/sub");

    // Delete mode: two chosen, the first refused (the stand-in's scripted reply), the second never sent.
    VersionListState state;
    state.file_name = "v.txt";
    state.delete_mode = true;
    state.multiple = true;
    CVersionListDialog deleting(app, state);
    WhenOnTop(&deleting, [&] {
        auto* list = static_cast<QTreeWidget*>(deleting.Control(IDC_VLIST_LIST));
        ASSERT_EQ(list->topLevelItemCount(), 3);
        EXPECT_FALSE(deleting.Control(IDC_VLIST_OK)->isEnabled());
        list->topLevelItem(2)->setSelected(true);
        list->topLevelItem(0)->setSelected(true);
        EXPECT_EQ(static_cast<QPushButton*>(deleting.Control(IDC_VLIST_OK))->text(), "Delete");
        Screenshot(&deleting, "version_list_dialog");
        QTest::mouseClick(static_cast<QPushButton*>(deleting.Control(IDC_VLIST_OK)), Qt::LeftButton);
        EXPECT_TRUE(deleting.isVisible());
        static_cast<QPushButton*>(deleting.Control(IDC_VLIST_CANCEL))->click();
    });
    EXPECT_EQ(deleting.DoModal(), static_cast<int>(engine::IDCANCEL));
    EXPECT_EQ(boxes.texts.back(), "Delete failed. See messages for details");
    EXPECT_EQ(server->CountOnceAtLeast(" < DELE ", 1), 1u);
    EXPECT_TRUE(server->WaitForLine("versions(*)"));

    // Transfer mode: the later of two chosen rows counts.
    VersionListState choose;
    choose.file_name = "v.txt";
    choose.multiple = true;
    CVersionListDialog transfer(app, choose);
    WhenOnTop(&transfer, [&] {
        static_cast<QTreeWidget*>(transfer.Control(IDC_VLIST_LIST))->selectAll();
        QTest::mouseClick(static_cast<QPushButton*>(transfer.Control(IDC_VLIST_OK)), Qt::LeftButton);
        if (transfer.isVisible()) transfer.reject();
    });
    ASSERT_EQ(transfer.DoModal(), static_cast<int>(engine::IDOK));
    ASSERT_EQ(transfer.rows().size(), 2u);
    EXPECT_EQ(choose.version, transfer.rows()[1].version);
    EXPECT_EQ(transfer.windowTitle(), "ZQ Select version to transfer");

    // The chosen version retrieved: its number goes with the get.
    const fs::path out = home.root() / "out";
    fs::create_directories(out);
    app.current_folder = out.string();
    app.SetDragServerFiles({Row("v.txt", "13")});
    GetDialogOptions options;
    options.previous_version = true;
    options.version = choose.version.substr(0, 7);
    options.version_size = choose.size;
    options.version_modified = choose.modified;
    CMultipleGetDialog d(app, options);
    WhenOnTop(&d, [&] {
        EXPECT_EQ(static_cast<QLabel*>(d.Control(IDC_GET_TARGET_LABEL))->text(), "As local file:");
        QTest::mouseClick(static_cast<QPushButton*>(d.Control(IDC_GET_TRANSFER)), Qt::LeftButton);
        if (d.isVisible()) {
            ADD_FAILURE() << ::testing::PrintToString(app.reply_lines);
            d.reject();
        }
    });
    EXPECT_EQ(d.DoModal(), static_cast<int>(engine::IDOK)) << ::testing::PrintToString(boxes.texts);
    EXPECT_EQ(ReadFile(out / "v.txt"), "version bytes");
    EXPECT_TRUE(server->WaitForLine([&](const std::string& l) {
        return l.find("VERSION(" + options.version + ")") != std::string::npos;
    }));
}

// Restore of one selected file: as with several, it goes back into the folder it was archived
// from, under the restore caption, whatever the current local folder is.
TEST_F(GetDialogsTest, OneSelectedFileRestoresIntoItsOwnFolder) {
    const fs::path origin = home.root() / "origin";
    fs::create_directories(origin);
    std::string folder = *LocalToServerPath(origin.string());
    folder.erase(0, folder.find_first_not_of('\\'));
    Serve({"--add-file", "ACME/Documents:" + folder + "\\a.txt=" + Source("a", "archived bytes")});
    std::string selection = "Documents/" + folder;
    std::replace(selection.begin(), selection.end(), '\\', '/');
    app.SetCurrentSelection(selection);
    const fs::path out = home.root() / "out";
    fs::create_directories(out);
    app.current_folder = out.string();
    app.SetDragServerFiles({Row("a.txt", "14")});

    GetDialogOptions options;
    options.restore = true;
    CMultipleGetDialog d(app, options);
    WhenOnTop(&d, [&] {
        EXPECT_EQ(d.windowTitle(), "ZQ Restore from Cabinet Documents");
        EXPECT_EQ(static_cast<QLineEdit*>(d.Control(IDC_GET_TARGET))->text().toStdString(), origin.string());
        QTest::mouseClick(static_cast<QPushButton*>(d.Control(IDC_GET_TRANSFER)), Qt::LeftButton);
        if (d.isVisible()) {
            ADD_FAILURE() << ::testing::PrintToString(app.reply_lines);
            d.reject();
        }
    });
    EXPECT_EQ(d.DoModal(), static_cast<int>(engine::IDOK)) << ::testing::PrintToString(boxes.texts);
    EXPECT_EQ(ReadFile(origin / "a.txt"), "archived bytes");
    EXPECT_FALSE(fs::exists(out / "a.txt"));
}

// A folder typed as the local file of a one-file retrieval is refused before anything is fetched:
// one box naming it, no question about replacing it, nothing asked of the server, the folder as it
// was; the dialog stays open for another name, with which the file comes.
TEST_F(GetDialogsTest, AFolderAsTheLocalFileIsRefusedBeforeTheRetrieval) {
    Serve({"--add-file", "ACME/Documents:docs\\one.txt=" + Source("o", "eleven byte")});
    app.SetCurrentSelection("Documents/docs");
    const fs::path out = home.root() / "out";
    fs::create_directories(out / "a folder");
    WriteFile(out / "a folder" / "inside.txt", "kept");
    app.current_folder = out.string();
    app.SetDragServerFiles({Row("one.txt", "11")});

    CMultipleGetDialog d(app, GetDialogOptions{});
    std::vector<std::string> asked;
    NoteQuestions(&d, asked);
    WhenOnTop(&d, [&] {
        ASSERT_TRUE(d.values().single_file);
        auto* target = static_cast<QLineEdit*>(d.Control(IDC_GET_TARGET));
        for (const std::string& typed : {(out / "a folder").string(), std::string("a folder")}) {
            SCOPED_TRACE(typed);
            boxes.texts.clear();
            target->setText(QString::fromStdString(typed));
            QTest::mouseClick(static_cast<QPushButton*>(d.Control(IDC_GET_TRANSFER)), Qt::LeftButton);
            ASSERT_EQ(boxes.texts.size(), 1u) << ::testing::PrintToString(boxes.texts);
            EXPECT_NE(boxes.texts[0].find((out / "a folder").string()), std::string::npos) << boxes.texts[0];
            EXPECT_NE(boxes.texts[0].find("is a folder"), std::string::npos) << boxes.texts[0];
            EXPECT_TRUE(d.isVisible());
        }
        boxes.texts.clear();
        target->setText(QString::fromStdString((out / "a folder" / "one.txt").string()));
        QTest::mouseClick(static_cast<QPushButton*>(d.Control(IDC_GET_TRANSFER)), Qt::LeftButton);
        if (d.isVisible()) d.reject();
    });
    d.DoModal();
    EXPECT_TRUE(asked.empty()) << ::testing::PrintToString(asked);
    EXPECT_TRUE(boxes.texts.empty()) << ::testing::PrintToString(boxes.texts);
    EXPECT_EQ(d.batch_return_code(), 0);
    EXPECT_EQ(ReadFile(out / "a folder" / "inside.txt"), "kept");
    EXPECT_EQ(ReadFile(out / "a folder" / "one.txt"), "eleven byte");
    EXPECT_EQ(server->CountOnceAtLeast(" < RETR", 1), 1u)
        << "only the retrieval into a file reached the server";
}

// The server stopped in the middle of a retrieval of several files: the user hears of it once,
// in the lost connection's own box; the batch stops there without asking whether to go on into a
// server that is gone, and without a further "No Files Transferred".
TEST_F(GetDialogsTest, AServerLostMidRetrievalGivesOneBox) {
    // Each 64 KiB of the first file comes slowly: the server is stopped while it moves.
    Serve({"--add-file", "ACME/Documents:docs\\first.bin=" + Source("f", NoiseBytes(2'000'000, 5)),
           "--add-file", "ACME/Documents:docs\\second.txt=" + Source("s", "second"), "--fault",
           "RETR=slow:150"});
    app.SetCurrentSelection("Documents/docs");
    const fs::path out = home.root() / "out";
    fs::create_directories(out);
    app.current_folder = out.string();
    app.SetDragServerFiles({Row("first.bin", "1954K"), Row("second.txt", "6")});

    CMultipleGetDialog d(app, GetDialogOptions{});
    std::vector<std::string> asked;
    NoteQuestions(&d, asked);
    bool stopped = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // The progress as a person last sees it before the end, into the screenshots.
        if (auto* progress = qobject_cast<CTransferProgress*>(QApplication::activeModalWidget());
            progress && stopped)
            Screenshot(progress, "progress_server_lost");
        if (stopped || app.requests[0].bytes_transferred.load() < 65'536) return;
        stopped = true;
        server->Stop();
    });
    WhenOnTop(&d, [&] {
        watch.start(5);
        QTest::mouseClick(static_cast<QPushButton*>(d.Control(IDC_GET_TRANSFER)), Qt::LeftButton);
        if (d.isVisible()) d.reject();
    });
    d.DoModal();
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(asked.empty()) << ::testing::PrintToString(asked);
    ASSERT_EQ(boxes.texts.size(), 1u) << ::testing::PrintToString(boxes.texts);
    EXPECT_NE(d.batch_return_code(), 0);
    EXPECT_FALSE(fs::exists(out / "second.txt"));
    EXPECT_FALSE(fs::exists(out / "first.bin")) << "no part of the file is left as if whole";
}
