// Scheduling from the transfer dialogs offscreen, logged on to the stand-in archive server: the
// archiving dialog's selection becomes a stored schedule item with every file, which the program's
// scheduler runs when it comes due, and the retrieving dialog stays open reading "Close" when the
// schedule dialog is cancelled.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTimeEdit>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <fstream>

#include "app/cabinet.h"
#include "app/dialog_helpers.h"
#include "app/file_attributes.h"
#include "app/server_paths.h"
#include "engine/answers.h"
#include "platform/timing.h"
#include "scheduler/schedule_dialog.h"
#include "scheduler/schedule_transfer_msg_dialog.h"
#include "scheduler/scheduled_item_file_list_dialog.h"
#include "scheduler/scheduler_prompts_qt.h"
#include "scheduler/scheduler_runtime.h"
#include "scheduler/transfer_schedule.h"
#include "tests/support/archive_server.h"
#include "tests/support/test_files.h"
#include "tests/transfer/prompt_test_support.h"
#include "tests/transfer/served_app.h"
#include "transfer/file_list_editor_qt.h"
#include "transfer/multiple_get_dialog.h"
#include "transfer/multiple_put_dialog.h"
#include "transfer/transfer_dialogs_qt.h"
#include "transfer/transfer_progress.h"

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

// Runs step on the first visible modal dialog of type T, from the event loop.
template <class T>
void WhenModalOf(std::function<void(T*)> step) {
    auto* timer = new QTimer(qApp);  // deleted with the application should the loop end first
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        step(dialog);
    });
    timer->start();
}

// The scheduler of the program, as far as these dialogs reach it: the local store.
class StoreSchedulerServices : public UnbuiltSchedulerServices {
  public:
    CTransferSchedule& Schedule() override { return *store; }
    std::unique_ptr<LocalTransferSchedule> store;
};

// Every box recorded: questions answered Yes, others OK.
class AnsweringBoxes {
  public:
    AnsweringBoxes() {
        engine::set_message_box_presenter(
            [this](const std::string& text, uint32_t type, uint32_t) {
                texts.push_back(text);
                return (type & 0xF) == engine::MB_YESNO ? engine::IDYES : engine::IDOK;
            },
            platform::CurrentThreadId());
    }
    ~AnsweringBoxes() { engine::set_message_box_presenter(nullptr, 0); }
    std::vector<std::string> texts;
};

}  // namespace

class ScheduleFromTransferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetTestTimeDivisor(50);
        const fs::path source = home.root() / "source.txt";
        WriteFile(source, "archived");
        server = std::make_unique<ArchiveServerProcess>(
            std::vector<std::string>{"--add-user", "ACME/ann:pw", "--add-cabinet", "ACME/Documents:Office",
                                     "--add-file", "ACME/Documents:docs\\a.txt=" + source.string()});
        OpenServedApp(app, home, server->Port(), dialogs, {"Documents"});
        app.cabinets.front()->SetEncrypt(false);
        app.current_selection = "Documents";
        sched_folder = (home.root() / "sched").string();
        fs::create_directories(sched_folder);
        TransferScheduleSetup setup;
        setup.folder = sched_folder;
        setup.profile = &app.profile();
        scheduler.store = std::make_unique<LocalTransferSchedule>(setup);
    }
    void TearDown() override {
        EndEngineSession(app);
        platform::SetTestTimeDivisor(1);
    }
    // The schedule file as another program reads it.
    std::unique_ptr<LocalTransferSchedule> Reread() {
        TransferScheduleSetup setup;
        setup.folder = sched_folder;
        setup.profile = &app.profile();
        auto store = std::make_unique<LocalTransferSchedule>(setup);
        EXPECT_TRUE(store->LoadAndRepair());
        return store;
    }

    QtApp qt;
    TempHome home;
    std::unique_ptr<ArchiveServerProcess> server;
    RecordingWindowPorts windows;
    RecordingAdminServices admin;
    StoreSchedulerServices scheduler;
    CQuarlowwApp app{windows, admin, scheduler};
    QtTransferDialogs dialogs;
    AnsweringBoxes boxes;
    std::string sched_folder;
};

// The program's own scheduler as the program wires it, over the same stand-in: the schedules live
// in the application's schedule folder, the scheduler's questions go through the transfer dialogs'
// prompts, and "now" is the test clock's file.
class ScheduleAndRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clock_file =
            (fs::temp_directory_path() / ("pellary-put-sched-clock-" + std::to_string(::getpid()))).string();
        SetNow("20261214:080000");
        setenv("PELLARY_TEST_CLOCK", clock_file.c_str(), 1);
        platform::SetTestTimeDivisor(50);
        server = std::make_unique<ArchiveServerProcess>(
            std::vector<std::string>{"--add-user", "ACME/ann:pw", "--add-cabinet", "ACME/Documents:Office"});
        runtime.Attach(app);
        runtime.SetPrompts(&prompts);
        OpenServedApp(app, home, server->Port(), dialogs, {"Documents"});
        app.cabinets.front()->SetEncrypt(false);
        app.current_selection = "Documents";
    }
    void TearDown() override {
        runtime.StopScheduler(app, true);
        runtime.SetPrompts(nullptr);
        dialogs.Shutdown();
        EndEngineSession(app);
        platform::SetTestTimeDivisor(1);
        unsetenv("PELLARY_TEST_CLOCK");
        fs::remove(clock_file);
    }
    void SetNow(const std::string& now) { std::ofstream(clock_file) << now << "\n"; }
    // The schedule file as another program reads it.
    std::shared_ptr<CScheduledItem> StoredItem() {
        TransferScheduleSetup setup;
        setup.folder = app.SchedDir;
        setup.profile = &app.profile();
        LocalTransferSchedule store(setup);
        EXPECT_TRUE(store.LoadAndRepair());
        EXPECT_EQ(store.Count(), 1u);
        int cursor = -1;
        return store.GetNextItem(cursor);
    }
    // Every line the scheduler wrote to its log files.
    std::string ScheduleLogText() const {
        std::string text;
        for (const auto& entry : fs::directory_iterator(app.SchedDir)) {
            if (entry.path().filename().string().rfind("PellarySched", 0) != 0) continue;
            std::ifstream in(entry.path());
            text.append(std::istreambuf_iterator<char>(in), {});
        }
        return text;
    }

    QtApp qt;
    std::string clock_file;
    TempHome home;
    std::unique_ptr<ArchiveServerProcess> server;
    RecordingWindowPorts windows;
    RecordingAdminServices admin;
    SchedulerRuntime runtime;
    CQuarlowwApp app{windows, admin, runtime};
    QtTransferDialogs dialogs;
    SchedulerPromptsQt prompts{[this](const std::function<int()>& question, int refusing) {
                                   return dialogs.prompts().Ask(question, refusing);
                               },
                               [this](QDialog& dialog) { return dialogs.prompts().RunDialog(dialog); }};
    TransferFileListEditor editor;
    ScopedFileListEditor installed{&editor};
    AnsweringBoxes boxes;
};

// The archiving dialog's selection, only-changed on, scheduled daily at 02:00; one file of the
// stored list excluded through File Lists... -> Change; at 02:01 the scheduler runs the item on
// its own session and the stand-in receives the changed files but the excluded one.
TEST_F(ScheduleAndRunTest, ArchivingSelectionIsScheduledEditedAndRunWhenDue) {
    const fs::path base = home.root() / "work";
    fs::create_directories(base / "sub");
    WriteFile(base / "a.txt", "changed");
    WriteFile(base / "c.txt", "changed too");
    WriteFile(base / "report.doc", "archived already");
    WriteFile(base / "sub" / "b.txt", "bee");
    // report.doc was archived since its last change: only-changed leaves it out.
    FileAttributeData data;
    ASSERT_TRUE(GetFileAttributesLong((base / "report.doc").string(), &data));
    ASSERT_TRUE(SetFileAttributesLong((base / "report.doc").string(),
                                      data.attributes & ~engine::FILE_ATTRIBUTE_ARCHIVE));
    app.BeginDrag(CQuarlowwApp::DragSource::kLocalFiles, base.string(), nullptr);
    app.SetDragLocalNames({"a.txt", "c.txt", "report.doc", "sub"});

    CMultiplePutDialog d(app);
    QTimer::singleShot(0, &d, [&] {
        static_cast<QCheckBox*>(d.Control(IDC_PUT_ONLY_CHANGED))->click();
        ASSERT_EQ(d.list().entries().size(), 3u);  // sub, a.txt and c.txt
        WhenModalOf<CScheduleDialog>([&](CScheduleDialog* s) {
            EXPECT_EQ(s->windowTitle(), "ZQ Schedule Transfer");
            auto* combo = static_cast<QComboBox*>(s->Control(IDC_SCHED_DESCRIPTION));
            EXPECT_EQ(combo->itemText(0),
                      "Enter a new description -or- Select a previous schedule to add this transfer to");
            EXPECT_FALSE(s->Control(IDC_SCHED_PROPERTIES)->isEnabled());
            QTest::mouseClick(static_cast<QRadioButton*>(s->Control(IDC_SCHED_DAILY)), Qt::LeftButton);
            EXPECT_TRUE(s->Control(IDC_SCHED_DAILY_TIME)->isEnabled());
            EXPECT_FALSE(s->Control(IDC_SCHED_ONCE_DATE)->isEnabled());
            EXPECT_FALSE(s->Control(IDC_SCHED_RECIPIENTS)->isEnabled());  // mail "Never"
            static_cast<QTimeEdit*>(s->Control(IDC_SCHED_DAILY_TIME))->setTime(QTime(2, 0));
            combo->lineEdit()->selectAll();
            QTest::keyClicks(combo->lineEdit(), "Nightly (work) files");
            Screenshot(s, "schedule_dialog");
            QTest::mouseClick(static_cast<QPushButton*>(s->Control(IDC_SCHED_OK)), Qt::LeftButton);
            if (s->isVisible()) {
                ADD_FAILURE() << ::testing::PrintToString(boxes.texts);
                s->reject();
            }
        });
        QTest::mouseClick(static_cast<QPushButton*>(d.Control(IDC_PUT_SCHEDULE)), Qt::LeftButton);
        if (d.isVisible()) d.reject();
    });
    EXPECT_EQ(d.DoModal(), static_cast<int>(engine::IDOK)) << ::testing::PrintToString(boxes.texts);
    // The question about a repeated transfer without replace, then the next run confirmed.
    ASSERT_GE(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[1].substr(0, 56), "This transfer is scheduled to run daily at 02:00 AM\nfrom");

    auto item = StoredItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->description, "Nightly (work) files");
    EXPECT_EQ(item->frequency, kDaily);
    EXPECT_EQ(item->time_of_day.hour, 2);
    EXPECT_EQ(item->time_of_day.minute, 0);
    EXPECT_EQ(item->enterprise, "ACME");
    EXPECT_EQ(item->userid, "ann");
    ASSERT_EQ(item->lists.size(), 1u);
    {
        const CScheduledItemFileList& list = *item->lists[0];
        EXPECT_EQ(list.files, (std::vector<std::string>{"a.txt", "c.txt", "report.doc"}));
        EXPECT_EQ(list.folders, std::vector<std::string>{"sub"});
        EXPECT_TRUE(list.only_changed);  // the rule applies when the schedule runs
        EXPECT_EQ(list.cabinet, "Documents");
        EXPECT_EQ(list.local_folder, base.string() + "/");
    }
    // The server heard of the new schedule, its description without the brackets it cannot quote.
    const std::string sched = "sched=\"" + item->number_text + ":Nightly  work  files\" rc=0 next=";
    const auto told =
        server->WaitForLine([&](const std::string& l) { return l.find(sched) != std::string::npos; });
    ASSERT_TRUE(told);

    // Schedule dialog -> File Lists... -> Change -> exclude c.txt -> Change -> Close -> OK.
    CScheduleDialog change(app);
    change.SetItem(*item);
    WhenModalOf<CScheduleDialog>([&](CScheduleDialog* s) {
        WhenModalOf<CScheduledItemFileListDialog>([&](CScheduledItemFileListDialog* f) {
            WhenModalOf<CMultiplePutDialog>([&](CMultiplePutDialog* p) {
                auto* view = static_cast<QTableView*>(p->Control(IDC_PUT_LIST));
                int row = -1;
                for (size_t i = 0; i < p->list().entries().size(); ++i)
                    if (p->list().entries()[i].name == "c.txt") row = static_cast<int>(i);
                ASSERT_GE(row, 0);
                view->selectRow(row);
                QTest::mouseClick(static_cast<QPushButton*>(p->Control(IDC_PUT_EXCLUDE)), Qt::LeftButton);
                QTest::mouseClick(static_cast<QPushButton*>(p->Control(IDC_PUT_TRANSFER)), Qt::LeftButton);
                if (p->isVisible()) p->reject();
            });
            auto* view = static_cast<QTableView*>(f->Control(IDC_FILELIST_LIST));
            view->selectRow(0);
            QTest::mouseClick(static_cast<QPushButton*>(f->Control(IDC_FILELIST_CHANGE)), Qt::LeftButton);
            QTest::mouseClick(static_cast<QPushButton*>(f->Control(IDC_FILELIST_CLOSE)), Qt::LeftButton);
        });
        QTest::mouseClick(static_cast<QPushButton*>(s->Control(IDC_SCHED_FILE_LISTS)), Qt::LeftButton);
        QTest::mouseClick(static_cast<QPushButton*>(s->Control(IDC_SCHED_OK)), Qt::LeftButton);
        if (s->isVisible()) {
            ADD_FAILURE() << ::testing::PrintToString(boxes.texts);
            s->reject();
        }
    });
    EXPECT_EQ(change.DoModal(), static_cast<int>(engine::IDOK));
    item = StoredItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->lists.front()->excluded_files, std::vector<std::string>{"c.txt"});

    // 02:01 the next day: the scheduler finds the item due and runs it on its own session.
    SetNow("20261215:020100");
    runtime.StartScheduler(app);
    ASSERT_TRUE(runtime.IsSchedulerRunning(app));
    engine::g_SchedWake.Set();
    const std::string finished =
        "Item " + item->number_text + " (Nightly (work) files): Finished rc=0,Files transferred: 2";
    ASSERT_TRUE(QTest::qWaitFor([&] { return ScheduleLogText().find(finished) != std::string::npos; }, 60000))
        << ScheduleLogText();
    // The stand-in's trace is read beside the test: the run's stores may still be on their way when
    // its last line is in the log.
    server->CountOnceAtLeast(ArchiveServerProcess::IsCommand("STOR"), 2);
    std::vector<std::string> stored;
    for (const std::string& l : server->LinesWritten())
        if (ArchiveServerProcess::IsCommand("STOR")(l)) stored.push_back(l);
    auto arrived = [&](const std::string& name) {
        for (const std::string& l : stored)
            if (l.find(name) != std::string::npos) return true;
        return false;
    };
    EXPECT_EQ(stored.size(), 2u) << ::testing::PrintToString(stored);
    EXPECT_TRUE(arrived("a.txt"));
    EXPECT_TRUE(arrived("b.txt"));
    EXPECT_FALSE(arrived("c.txt"));       // excluded
    EXPECT_FALSE(arrived("report.doc"));  // unchanged since archived
}

namespace {

// The folders and files a stretch of the stand-in's trace shows sent ("MKD '<name>'", "STOR
// '<name>'"), in order, and where the stretch ends.
struct SentNames {
    std::vector<std::string> commands;
    size_t end = 0;
};

// From line `from` on: the session that sends the first folder or file is followed until the
// stand-in closes it, so that every line it sent has been read; every folder and file sent by then
// counts, whichever session sent it.
SentNames SentUntilClosed(ArchiveServerProcess& server, size_t from) {
    SentNames sent;
    const auto first = server.WaitForLine(
        [](const std::string& l) {
            return ArchiveServerProcess::IsCommand("MKD ")(l) || ArchiveServerProcess::IsCommand("STOR ")(l);
        },
        PeerProcess::kDefaultWait, from);
    if (!first) {
        ADD_FAILURE() << "nothing sent after line " << from << ":\n" << server.Output();
        return sent;
    }
    const std::vector<std::string> seen = server.Lines();
    const std::string session = seen[*first].substr(0, seen[*first].find(' '));
    const auto closed = server.WaitForLine(session + " closed", PeerProcess::kDefaultWait, *first);
    if (!closed) {
        ADD_FAILURE() << session << " never closed:\n" << server.Output();
        return sent;
    }
    const std::vector<std::string> lines = server.Lines();
    for (size_t i = from; i <= *closed; ++i) {
        const std::string& l = lines[i];
        if (!ArchiveServerProcess::IsCommand("MKD ")(l) && !ArchiveServerProcess::IsCommand("STOR ")(l))
            continue;
        // The verb and the quoted name: the options after them tell how, not what.
        const std::string command = l.substr(l.find(" < ") + 3);
        const size_t open = command.find('\'');
        const size_t close = open == std::string::npos ? open : command.find('\'', open + 1);
        sent.commands.push_back(close == std::string::npos ? command : command.substr(0, close + 1));
    }
    sent.end = *closed + 1;
    return sent;
}

}  // namespace

// The folder `tree` chosen inside `dst`, archived at once and then by a daily item made from the
// same selection in the archiving dialog: when the item runs it sends the stand-in the same
// folders and files as the archive at once did, into a cabinet without the keep-path option and
// into one with it.
class ScheduledSelectionTest : public ScheduleAndRunTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ScheduledSelectionTest, RunSendsTheFoldersAndFilesThatArchivingAtOnceSends) {
    const bool keep_path = GetParam();
    app.cabinets.front()->SetKeepPath(keep_path);
    const fs::path dst = home.root() / "dst";
    fs::create_directories(dst / "tree" / "empty");
    fs::create_directories(dst / "tree" / "sub");
    WriteFile(dst / "tree" / "a.txt", "aaa");
    WriteFile(dst / "tree" / "sub" / "b.txt", "bee");
    const auto server_form = [](const fs::path& p) {
        return LocalToServerPath(p.string()).value_or("<none>");
    };
    std::vector<std::string> expected;
    if (keep_path)
        expected = {"MKD '" + server_form(dst / "tree" / "empty") + "'",
                    "STOR '" + server_form(dst / "tree" / "a.txt") + "'",
                    "STOR '" + server_form(dst / "tree" / "sub" / "b.txt") + "'"};
    else
        expected = {"STOR 'a.txt'", "STOR 'b.txt'"};
    const auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    // The archiving dialog over the local file list's selection, Replace checked so that the
    // second time the same names go again without a question.
    const auto open_dialog = [&](CMultiplePutDialog& d, std::function<void()> then) {
        QTimer::singleShot(0, &d, [&d, then] {
            const auto& entries = d.list().entries();
            if (entries.size() != 1u || entries[0].name != "tree") {
                ADD_FAILURE() << entries.size() << " rows";
                d.reject();
                return;
            }
            auto* replace = static_cast<QCheckBox*>(d.Control(IDC_PUT_REPLACE));
            replace->setFocus();
            if (!replace->isChecked()) QTest::keyClick(replace, Qt::Key_Space);
            EXPECT_TRUE(replace->isChecked());
            then();
        });
    };

    // At once.
    app.BeginDrag(CQuarlowwApp::DragSource::kLocalFiles, dst.string(), nullptr);
    app.SetDragLocalNames({"tree"});
    {
        CMultiplePutDialog d(app);
        open_dialog(d, [&d] {
            QTest::mouseClick(static_cast<QPushButton*>(d.Control(IDC_PUT_TRANSFER)), Qt::LeftButton);
        });
        EXPECT_EQ(d.DoModal(), static_cast<int>(engine::IDOK)) << ::testing::PrintToString(boxes.texts);
        EXPECT_EQ(d.batch_return_code(), 0);
    }
    app.EndDrag();
    EndEngineSession(app);  // its session closes: all it sent has been heard
    const SentNames at_once = SentUntilClosed(*server, 0);
    EXPECT_EQ(sorted(at_once.commands), sorted(expected));

    // The same selection scheduled daily at 02:00.
    app.BeginDrag(CQuarlowwApp::DragSource::kLocalFiles, dst.string(), nullptr);
    app.SetDragLocalNames({"tree"});
    {
        CMultiplePutDialog d(app);
        open_dialog(d, [&] {
            WhenModalOf<CScheduleDialog>([&](CScheduleDialog* s) {
                QTest::mouseClick(static_cast<QRadioButton*>(s->Control(IDC_SCHED_DAILY)), Qt::LeftButton);
                static_cast<QTimeEdit*>(s->Control(IDC_SCHED_DAILY_TIME))->setTime(QTime(2, 0));
                auto* combo = static_cast<QComboBox*>(s->Control(IDC_SCHED_DESCRIPTION));
                combo->lineEdit()->selectAll();
                QTest::keyClicks(combo->lineEdit(), "Tree");
                QTest::mouseClick(static_cast<QPushButton*>(s->Control(IDC_SCHED_OK)), Qt::LeftButton);
                if (s->isVisible()) {
                    ADD_FAILURE() << ::testing::PrintToString(boxes.texts);
                    s->reject();
                }
            });
            QTest::mouseClick(static_cast<QPushButton*>(d.Control(IDC_PUT_SCHEDULE)), Qt::LeftButton);
            if (d.isVisible()) d.reject();
        });
        EXPECT_EQ(d.DoModal(), static_cast<int>(engine::IDOK)) << ::testing::PrintToString(boxes.texts);
    }
    app.EndDrag();
    auto item = StoredItem();
    ASSERT_TRUE(item);
    ASSERT_EQ(item->lists.size(), 1u);
    EXPECT_EQ(item->lists[0]->keep_path, keep_path ? 1 : 0);

    // 02:01 the next day the scheduler runs it on a session of its own.
    SetNow("20261215:020100");
    runtime.StartScheduler(app);
    ASSERT_TRUE(runtime.IsSchedulerRunning(app));
    engine::g_SchedWake.Set();
    const std::string finished = "Item " + item->number_text + " (Tree): Finished rc=";
    ASSERT_TRUE(QTest::qWaitFor([&] { return ScheduleLogText().find(finished) != std::string::npos; }, 60000))
        << ScheduleLogText();
    EXPECT_NE(ScheduleLogText().find(finished + "0,Files transferred: 2"), std::string::npos)
        << ScheduleLogText();
    const SentNames scheduled = SentUntilClosed(*server, at_once.end);
    EXPECT_EQ(sorted(scheduled.commands), sorted(at_once.commands)) << ScheduleLogText();
}

INSTANTIATE_TEST_SUITE_P(Cabinets, ScheduledSelectionTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "KeepPath" : "WithoutKeepPath");
                         });

TEST_F(ScheduleFromTransferTest, RetrievingScheduleCancelledLeavesTheDialogReadingClose) {
    app.SetCurrentSelection("Documents/docs");
    const fs::path out = home.root() / "out";
    fs::create_directories(out);
    app.current_folder = out.string();
    app.SetDragServerFiles({{"a.txt", "1K", "20240304:130509", "20240304:130509", "", "", "", ""}});
    CMultipleGetDialog d(app, GetDialogOptions{});
    WhenOnTop(&d, [&] {
        WhenModalOf<CScheduleDialog>([&](CScheduleDialog* s) {
            QTest::mouseClick(static_cast<QPushButton*>(s->Control(IDC_SCHED_CANCEL)), Qt::LeftButton);
        });
        auto* schedule = static_cast<QPushButton*>(d.Control(IDC_GET_SCHEDULE));
        EXPECT_TRUE(schedule->isEnabled());
        QTest::mouseClick(schedule, Qt::LeftButton);
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(static_cast<QPushButton*>(d.Control(IDC_GET_CANCEL))->text(), "Close");
        d.reject();
    });
    d.DoModal();
    EXPECT_EQ(Reread()->Count(), 0u);
}

// Change of the stored list through the file-list dialog: the archiving dialog in its Change mode
// gives back the list unchanged when nothing is edited, and one exclusion reaches the store.
TEST_F(ScheduleFromTransferTest, FileListChangeRoundTripAndOneExclusion) {
    TransferFileListEditor editor;
    ScopedFileListEditor installed(&editor);
    const fs::path base = home.root() / "work";
    fs::create_directories(base / "sub");
    WriteFile(base / "a.txt", "aaa");
    WriteFile(base / "report.doc", "report");
    WriteFile(base / "sub" / "b.txt", "bee");
    ScheduleDialogValues v;
    v.rows = {{kRowFolder, "sub"}, {0, "a.txt"}, {0, "report.doc"}};
    v.entries_mode = true;
    v.archiving_list = true;
    v.local_folder = v.folder = base.string() + "/";
    v.cabinet = "Documents";
    v.class_name = "FILE";
    v.modified_timestamp = "File";
    v.retention_value = "7";
    v.retention_unit = "Years";
    v.file_mask = "*.*";
    v.include_sub_folders = true;
    v.compress = true;
    v.replace = 1;
    v.sub_folder_depth = 1;
    v.keep_path = true;
    v.enterprise = "ACME";
    v.userid = "ann";
    auto item = std::make_shared<CScheduledItem>();
    item->SetFromDialog(v);
    item->description = "Work";
    item->frequency = kDaily;
    item->ScheduleNextRun({});
    ASSERT_TRUE(scheduler.store->LoadAndRepair());
    ASSERT_TRUE(scheduler.store->AddItem(item, "ACME", "ann"));
    const std::string before_path = (home.root() / "before.item").string();
    ASSERT_TRUE(item->StoreToFile(before_path, {}));

    // Nothing edited: Change gives back the same record.
    auto copy = item->Clone();
    CMultiplePutDialog unchanged(app);
    unchanged.SetEditedFileList(copy->lists.front().get());
    QTimer::singleShot(0, &unchanged, [&] {
        EXPECT_EQ(unchanged.windowTitle(), "ZQ Change Filelist Parameters");
        EXPECT_EQ(static_cast<QPushButton*>(unchanged.Control(IDC_PUT_TRANSFER))->text(), "Change");
        EXPECT_FALSE(unchanged.Control(IDC_PUT_SCHEDULE)->isEnabled());
        EXPECT_FALSE(unchanged.Control(IDC_PUT_KEEP_OPEN)->isEnabled());
        EXPECT_EQ(unchanged.list().entries().size(), 3u);
        Screenshot(&unchanged, "multiple_put_change_mode");
        QTest::mouseClick(static_cast<QPushButton*>(unchanged.Control(IDC_PUT_TRANSFER)), Qt::LeftButton);
        if (unchanged.isVisible()) unchanged.reject();
    });
    EXPECT_EQ(unchanged.DoModal(), static_cast<int>(engine::IDOK)) << ::testing::PrintToString(boxes.texts);
    const std::string after_path = (home.root() / "after.item").string();
    ASSERT_TRUE(copy->StoreToFile(after_path, {}));
    EXPECT_EQ(ReadFile(after_path), ReadFile(before_path));

    // Schedule dialog -> File Lists... -> Change -> exclude report.doc -> Change -> Close -> OK.
    CScheduleDialog d(app);
    d.SetItem(*item->Clone());
    WhenModalOf<CScheduleDialog>([&](CScheduleDialog* s) {
        WhenModalOf<CScheduledItemFileListDialog>([&](CScheduledItemFileListDialog* f) {
            WhenModalOf<CMultiplePutDialog>([&](CMultiplePutDialog* p) {
                auto* view = static_cast<QTableView*>(p->Control(IDC_PUT_LIST));
                int row = -1;
                for (size_t i = 0; i < p->list().entries().size(); ++i)
                    if (p->list().entries()[i].name == "report.doc") row = static_cast<int>(i);
                ASSERT_GE(row, 0);
                view->selectRow(row);
                QTest::mouseClick(static_cast<QPushButton*>(p->Control(IDC_PUT_EXCLUDE)), Qt::LeftButton);
                QTest::mouseClick(static_cast<QPushButton*>(p->Control(IDC_PUT_TRANSFER)), Qt::LeftButton);
                if (p->isVisible()) p->reject();
            });
            auto* view = static_cast<QTableView*>(f->Control(IDC_FILELIST_LIST));
            view->selectRow(0);
            ASSERT_TRUE(f->Control(IDC_FILELIST_CHANGE)->isEnabled());
            QTest::mouseClick(static_cast<QPushButton*>(f->Control(IDC_FILELIST_CHANGE)), Qt::LeftButton);
            EXPECT_EQ(view->model()->index(view->model()->rowCount() - 1, 0).data().toString(),
                      "    Exclude:report.doc");
            QTest::mouseClick(static_cast<QPushButton*>(f->Control(IDC_FILELIST_CLOSE)), Qt::LeftButton);
        });
        QTest::mouseClick(static_cast<QPushButton*>(s->Control(IDC_SCHED_FILE_LISTS)), Qt::LeftButton);
        QTest::mouseClick(static_cast<QPushButton*>(s->Control(IDC_SCHED_OK)), Qt::LeftButton);
        if (s->isVisible()) {
            ADD_FAILURE() << ::testing::PrintToString(boxes.texts);
            s->reject();
        }
    });
    EXPECT_EQ(d.DoModal(), static_cast<int>(engine::IDOK));
    auto store = Reread();
    int cursor = -1;
    auto stored = store->GetNextItem(cursor);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->lists.front()->files, std::vector<std::string>{"a.txt"});
    EXPECT_EQ(stored->lists.front()->excluded_files, std::vector<std::string>{"report.doc"});
    EXPECT_EQ(stored->lists.front()->folders, std::vector<std::string>{"sub"});
}

// The cabinet's store-as and keep-path options changed since the list was made: Yes takes the
// cabinet's, No keeps the list's. The only entry of an edited list cannot be excluded.
TEST_F(ScheduleFromTransferTest, ChangeModeAsksAboutChangedCabinetOptions) {
    const fs::path base = home.root() / "work";
    fs::create_directories(base);
    WriteFile(base / "a.txt", "aaa");
    app.cabinets.front()->SetStoreAs(true);  // the list was made without store-as
    for (uint32_t answer : {engine::IDYES, engine::IDNO}) {
        CScheduledItemFileList list;
        list.archiving_list = 1;
        list.local_folder = base.string() + "/";
        list.cabinet = "Documents";
        list.files = {"a.txt"};
        list.file_mask = "*.*";
        list.modified_timestamp = "File";
        list.retention_value = "7";
        list.retention_unit = "Years";
        list.keep_path = 1;
        list.store_as_flag = 0;
        std::vector<std::string> asked;
        engine::set_message_box_presenter(
            [&](const std::string& text, uint32_t, uint32_t) {
                asked.push_back(text);
                return text.rfind("Cabinet options", 0) == 0 ? answer : engine::IDOK;
            },
            platform::CurrentThreadId());
        CMultiplePutDialog d(app);
        d.SetEditedFileList(&list);
        QTimer::singleShot(0, &d, [&] {
            auto* view = static_cast<QTableView*>(d.Control(IDC_PUT_LIST));
            view->selectRow(0);
            QTest::mouseClick(static_cast<QPushButton*>(d.Control(IDC_PUT_EXCLUDE)), Qt::LeftButton);
            EXPECT_FALSE(d.list().entries()[0].excluded);
            QTest::mouseClick(static_cast<QPushButton*>(d.Control(IDC_PUT_TRANSFER)), Qt::LeftButton);
            if (d.isVisible()) d.reject();
        });
        EXPECT_EQ(d.DoModal(), static_cast<int>(engine::IDOK)) << ::testing::PrintToString(asked);
        ASSERT_GE(asked.size(), 2u);
        EXPECT_EQ(
            asked[0].rfind("Cabinet options \"Store As\" and \"Keep Path\" have changed since the schedule "
                           "was created.",
                           0),
            0u);
        EXPECT_EQ(asked[1], "You cannot remove the only file! There must be at least one file to transfer.");
        EXPECT_EQ(list.store_as_flag, answer == engine::IDYES ? 1 : 0);
        EXPECT_EQ(list.files, std::vector<std::string>{"a.txt"});
    }
}

// A transfer estimated to take more than five minutes is offered as a schedule first; "Yes,
// schedule" opens the schedule dialog instead of transferring.
TEST_F(ScheduleFromTransferTest, LongTransferIsOfferedAsASchedule) {
    const fs::path base = home.root() / "work";
    fs::create_directories(base);
    WriteFile(base / "big.bin", std::string(4000, 'b'));
    app.BeginDrag(CQuarlowwApp::DragSource::kLocalFiles, base.string(), nullptr);
    app.SetDragLocalNames({"big.bin"});
    app.avg_put_rate = 10.0;  // bytes a second: 400 seconds
    app.RunAsScheduleMsg = true;
    CMultiplePutDialog d(app);
    bool offered = false, scheduled = false;
    QTimer::singleShot(0, &d, [&] {
        WhenModalOf<CScheduleTransferMsgDialog>([&](CScheduleTransferMsgDialog* p) {
            offered = true;
            WhenModalOf<CScheduleDialog>([&](CScheduleDialog* s) {
                scheduled = true;
                QTest::mouseClick(static_cast<QPushButton*>(s->Control(IDC_SCHED_CANCEL)), Qt::LeftButton);
            });
            QTest::mouseClick(static_cast<QPushButton*>(p->Control(IDC_RUNAS_YES)), Qt::LeftButton);
        });
        QTest::mouseClick(static_cast<QPushButton*>(d.Control(IDC_PUT_TRANSFER)), Qt::LeftButton);
        EXPECT_TRUE(d.isVisible());
        d.reject();
    });
    d.DoModal();
    EXPECT_TRUE(offered);
    EXPECT_TRUE(scheduled);
    EXPECT_EQ(d.batch_return_code(), 8);  // nothing was transferred
    EXPECT_TRUE(app.RunAsScheduleMsg);    // the question stays on
}

// The offer rests on the rate measured from this run's own transfers, and only a sample of some
// size and time gives one: eleven bytes archived say nothing of a 400 MB archive (no estimate, no
// offer), while a megabyte and a half that the stand-in takes slowly does.
TEST_F(ScheduleFromTransferTest, OnlyARealSampleMakesATransferLookLong) {
    const fs::path base = home.root() / "rated";
    fs::create_directories(base);
    WriteFile(base / "tiny.txt", "eleven byte");
    WriteFile(base / "sample.bin", NoiseBytes(1'500'000, 3));  // compression keeps its size
    // A sparse file: its size is what the estimate reads, and it is never sent whole.
    { std::ofstream(base / "big.bin") << ""; }
    fs::resize_file(base / "big.bin", 419'430'400);
    app.avg_put_rate = 0;  // a new user: no rate kept from earlier runs
    app.RunAsScheduleMsg = true;

    // Archives `name` through the dialog; true when the schedule was offered first (it is taken:
    // nothing is transferred then). A transfer that is not offered is cancelled once under way when
    // `cancel` is set.
    const auto archive = [&](const std::string& name, bool cancel) {
        app.BeginDrag(CQuarlowwApp::DragSource::kLocalFiles, base.string(), nullptr);
        app.SetDragLocalNames({name});
        CMultiplePutDialog d(app);
        bool offered = false;
        QTimer::singleShot(0, &d, [&] {
            WhenModalOf<CScheduleTransferMsgDialog>([&](CScheduleTransferMsgDialog* p) {
                offered = true;
                WhenModalOf<CScheduleDialog>([&](CScheduleDialog* s) {
                    QTest::mouseClick(static_cast<QPushButton*>(s->Control(IDC_SCHED_CANCEL)),
                                      Qt::LeftButton);
                });
                QTest::mouseClick(static_cast<QPushButton*>(p->Control(IDC_RUNAS_YES)), Qt::LeftButton);
            });
            if (cancel)
                WhenModalOf<CTransferProgress>([&](CTransferProgress* progress) {
                    if (!offered) progress->reject();  // "Cancel the transfer?" is answered Yes
                });
            QTest::mouseClick(static_cast<QPushButton*>(d.Control(IDC_PUT_TRANSFER)), Qt::LeftButton);
            if (d.isVisible()) d.reject();
        });
        d.DoModal();
        app.EndDrag();
        return offered;
    };

    EXPECT_FALSE(archive("tiny.txt", false));
    EXPECT_EQ(EstimateTransferSeconds(419'430'400, kDirectionStoring), 0) << app.avg_put_rate;
    EXPECT_EQ(FormatTimeEstimate(419'430'400, kDirectionStoring), "") << "no time is shown";
    EXPECT_FALSE(archive("big.bin", true)) << "offered on eleven bytes";

    // The stand-in, started again on its port, now takes every stored 64 KiB slowly.
    EndEngineSession(app);
    server->Restart({"--fault", "STOR=slow:100"});
    EXPECT_FALSE(archive("sample.bin", false));
    EXPECT_GT(app.avg_put_rate, 0);
    EXPECT_GT(EstimateTransferSeconds(419'430'400, kDirectionStoring), 300) << app.avg_put_rate;
    EXPECT_TRUE(archive("big.bin", false)) << app.avg_put_rate;
}

// A retrieval list edited against the stand-in: the names are listed on the server, one it no
// longer has and an exclusion no listing shows come as "???" rows, and Change writes all back.
TEST_F(ScheduleFromTransferTest, RetrievalListEditShowsMissingFilesAndWritesBack) {
    const fs::path out = home.root() / "out";
    fs::create_directories(out);
    CScheduledItemFileList list;
    list.archiving_list = 0;
    list.direction = 1;
    list.cabinet = "Documents";
    list.folder = "\\docs\\";
    list.local_folder = out.string() + "/";
    list.files = {"a.txt", "gone.txt"};
    list.excluded_files = {"old.txt"};
    list.file_mask = "*.*";
    list.sub_folder_depth = 1;
    list.SetReplaceMode(2);
    CMultipleGetDialog d(app, GetDialogOptions{});
    d.SetEditedFileList(&list);
    WhenOnTop(&d, [&] {
        const auto& items = d.model().items();
        auto find = [&](const std::string& name) -> const GetItem* {
            for (const GetItem& i : items)
                if (i.name == name) return &i;
            return nullptr;
        };
        ASSERT_EQ(items.size(), 3u) << ::testing::PrintToString(boxes.texts);
        ASSERT_TRUE(find("a.txt") && find("gone.txt") && find("old.txt"));
        EXPECT_NE(find("a.txt")->size, "???");
        EXPECT_EQ(find("gone.txt")->size, "???");
        EXPECT_EQ(find("gone.txt")->modified, "???");
        EXPECT_TRUE(find("old.txt")->excluded);
        EXPECT_EQ(static_cast<QPushButton*>(d.Control(IDC_GET_TRANSFER))->text(), "Change");
        EXPECT_FALSE(d.Control(IDC_GET_SCHEDULE)->isEnabled());
        EXPECT_FALSE(d.Control(IDC_GET_KEEP_OPEN)->isEnabled());
        Screenshot(&d, "multiple_get_edit_mode");
        QTest::mouseClick(static_cast<QPushButton*>(d.Control(IDC_GET_TRANSFER)), Qt::LeftButton);
        if (d.isVisible()) d.reject();
    });
    EXPECT_EQ(d.DoModal(), static_cast<int>(engine::IDOK)) << ::testing::PrintToString(boxes.texts);
    EXPECT_EQ(list.files, (std::vector<std::string>{"a.txt", "gone.txt"}));
    EXPECT_EQ(list.excluded_files, std::vector<std::string>{"old.txt"});
    EXPECT_EQ(list.local_folder, out.string() + "/");
    EXPECT_EQ(list.GetReplaceMode(), 2);
    EXPECT_EQ(list.cabinet, "Documents");
}
