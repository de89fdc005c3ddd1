// The schedule dialog and its small dialogs offscreen, driven with clicks and keys over a real
// schedule store: the owner's previous schedules, a chosen schedule taking the new transfer, Cancel
// leaving the schedule file as it was, the commands dialog's checks and the run-as-schedule choice.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <functional>

#include "app/application.h"
#include "app/service_stand_ins.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "platform/thread.h"
#include "scheduler/sched_cmds_dialog.h"
#include "scheduler/schedule_dialog.h"
#include "scheduler/schedule_item.h"
#include "scheduler/schedule_properties_dialog.h"
#include "scheduler/schedule_transfer_msg_dialog.h"
#include "scheduler/scheduled_item_file_list_dialog.h"
#include "scheduler/transfer_schedule.h"
#include "tests/app/app_fixture.h"
#include "tests/support/qt_wait.h"

namespace fs = std::filesystem;

namespace {

// Runs step on the first visible modal dialog of type T; a step that stopped at a failed check
// leaves its dialog open, which is then closed so that the test ends.
template <class T>
void WhenModalOf(std::function<void(T*)> step) {
    // The timer is parented to the application so it outlives this call, and a zero interval polls
    // on each pass of the event loop; the step must be registered before the blocking DoModal, and
    // it runs once that dialog's own loop has shown the dialog.
    auto* timer = new QTimer(qApp);
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        // While another kind of dialog, or none, is the active modal widget, the cast yields null
        // and the timer keeps polling.
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        // Stopping first makes the step run only once; deleteLater is used because this slot is
        // still running on the timer.
        timer->stop();
        timer->deleteLater();
        // The guard turns null if the step's clicks destroy the dialog, so the check below never
        // touches a freed widget.
        QPointer<T> guard(dialog);
        step(dialog);
        // The dialog is rejected only while it is still the top modal widget, so a dialog that
        // another step opened over it is left to that step's own handler.
        if (guard && guard->isVisible() && QApplication::activeModalWidget() == guard) guard->reject();
    });
    timer->start();
}

// The image is written as a PNG named after the caller's name into SCREENSHOT_DIR, and the folder
// is created first if it is missing; a failed save fails the test but does not stop it.
void Screenshot(QWidget* dialog, const std::string& name) {
    fs::create_directories(SCREENSHOT_DIR);
    EXPECT_TRUE(
        dialog->grab().save(QString::fromStdString(std::string(SCREENSHOT_DIR) + "/" + name + ".png")));
}

// QTest clicks at the widget's centre by default; the radio-button steps below pass their own
// point instead.
void Click(QWidget* w) {
    QTest::mouseClick(static_cast<QAbstractButton*>(w), Qt::LeftButton);
}

// The app is handed the store the fixture builds, so the dialogs and the test's own checks read
// and write one LocalTransferSchedule; Schedule() dereferences store, so the store must be set
// before any dialog asks for it.
class StoreSchedulerServices : public UnbuiltSchedulerServices {
  public:
    CTransferSchedule& Schedule() override { return *store; }
    std::unique_ptr<LocalTransferSchedule> store;
};

// The program's host with the server message kept here, as no server is reached.
class RecordingHost : public AppScheduleDialogHost {
  public:
    using AppScheduleDialogHost::AppScheduleDialogHost;
    // Each text is appended in call order, so a step can check what would have been sent.
    void SendServerMessage(const std::string& text) override { sent.push_back(text); }
    std::vector<std::string> sent;
};

// A file that cannot be opened reads as an empty string, which is why one test asserts that its
// schedule file is not empty before comparing against it.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Builds a profile, a test clock and an empty schedule folder under a temporary home, then
// captures every message box in boxes instead of showing it.
class ScheduleDialogsTest : public ::testing::Test {
  protected:
    ScheduleDialogsTest() {
        // The program's clock is read from this file through PELLARY_TEST_CLOCK as
        // yyyymmdd:hhmmss; a test moves time by rewriting the file.
        clock_file = (home.root() / "clock").string();
        std::ofstream(clock_file) << "20261214:100000\n";  // a Monday
        setenv("PELLARY_TEST_CLOCK", clock_file.c_str(), 1);
        // Folders are settled before the profile is opened inside them.
        EXPECT_TRUE(app.SettleFolders());
        app.OpenProfile((home.root() / "config" / "pellary.ini").string());
        // The dialogs offer only schedules of this enterprise and user, so items stored under
        // another userid stay out of their lists.
        app.enterprise = "ENT";
        app.userid = "bob";
        sched_folder = (home.root() / "sched").string();
        fs::create_directories(sched_folder);
        // The store uses the fixture's folder and the app's profile; loading an empty folder must
        // succeed, so every test starts with no items.
        TransferScheduleSetup setup;
        setup.folder = sched_folder;
        setup.profile = &app.profile();
        scheduler.store = std::make_unique<LocalTransferSchedule>(setup);
        EXPECT_TRUE(scheduler.store->LoadAndRepair());
        // Yes/no boxes are answered Yes and all others OK, so no box ever waits for a user; the
        // button kind is taken from the low four bits of the type.
        engine::set_message_box_presenter(
            [this](const std::string& text, uint32_t type, uint32_t) {
                boxes.push_back(text);
                return (type & 0xF) == engine::MB_YESNO ? engine::IDYES : engine::IDOK;
            },
            platform::CurrentThreadId());
    }
    // The presenter and the clock variable are cleared so that nothing outlives this fixture into
    // the next test.
    ~ScheduleDialogsTest() override {
        engine::set_message_box_presenter(nullptr, 0);
        unsetenv("PELLARY_TEST_CLOCK");
    }
    // Stores a weekly item with shutdown, post commands, failure mail and one list of old.txt into
    // the Docs cabinet under the given owner; its next run is computed before AddItem, so it is
    // stored with one.
    std::shared_ptr<CScheduledItem> Stored(const std::string& description,
                                           const std::string& userid = "bob") {
        auto item = std::make_shared<CScheduledItem>();
        item->description = description;
        item->enterprise = "ENT";
        item->userid = userid;
        item->frequency = kWeekly;
        // The dialog shows this day as the checkbox just after Sunday's.
        item->weekdays = 2;  // Monday
        item->time_of_day = {2026, 12, 1, 14, 9, 30, 0, 0};
        item->shutdown = 1;
        item->run_post_commands = 1;
        item->post_commands = "echo done";
        item->mail_option = 1;
        item->recipients = "ops@example.com";
        auto list = std::make_unique<CScheduledItemFileList>();
        list->files = {"old.txt"};
        list->cabinet = "Docs";
        item->lists.push_back(std::move(list));
        item->ScheduleNextRun({});
        EXPECT_TRUE(scheduler.store->AddItem(item, "ENT", userid));
        return item;
    }
    // Builds an item that has not been stored, the way the dialog's values would make it: one row
    // new.txt, an archiving list into Docs with replace on, owned by bob.
    static std::unique_ptr<CScheduledItem> NewTransfer() {
        ScheduleDialogValues v;
        v.rows = {{0, "new.txt"}};
        v.entries_mode = true;
        v.archiving_list = true;
        v.cabinet = "Docs";
        v.replace = 1;
        v.enterprise = "ENT";
        v.userid = "bob";
        auto item = std::make_unique<CScheduledItem>();
        item->SetFromDialog(v);
        return item;
    }
    // The whole schedule file, used to compare bytes before and after a dialog.
    std::string ScheduleFile() const { return ReadBytes(sched_folder + "/Pellary.shd"); }

    // Members are built in declaration order: the Qt application before any widget, and windows,
    // admin and scheduler before the app that takes them, with host after the app; scheduler.store
    // is set only in the constructor body, once the profile is open.
    QtApp qt;
    // A dialog of another kind than the one a step waits for would hold the test in its loop.
    Watchdog watchdog{120};
    TempHome home;
    RecordingWindowPorts windows;
    RecordingAdminServices admin;
    StoreSchedulerServices scheduler;
    CQuarlowwApp app{windows, admin, scheduler};
    RecordingHost host{app};
    std::vector<std::string> boxes;
    std::string clock_file, sched_folder;
};

// Three items exist, but only bob's two may be offered, after entry 0, which stands for the opened
// item.
TEST_F(ScheduleDialogsTest, PreviousScheduleOfTheOwnerTakesTheNewTransfer) {
    Stored("theirs", "carol");
    auto mine = Stored("mine");
    Stored("other");
    // The number is kept so the item can be found again in a store read afresh from the file.
    const std::string mine_number = mine->number_text;

    CScheduleDialog d(app);
    d.SetItem(*NewTransfer());
    d.SetHost(&host);
    WhenModalOf<CScheduleDialog>([&](CScheduleDialog* s) {
        auto* combo = static_cast<QComboBox*>(s->Control(IDC_SCHED_DESCRIPTION));
        ASSERT_EQ(combo->count(), 3);  // carol's schedule is not offered
        EXPECT_EQ(combo->itemText(1), "mine");
        EXPECT_FALSE(combo->lineEdit()->isReadOnly());
        combo->setFocus();
        // Down moves from entry 0 to entry 1, "mine", which loads that schedule's settings into
        // the controls.
        QTest::keyClick(combo, Qt::Key_Down);
        // The chosen schedule's timing, shutdown, command flags and mail; the list options stay.
        EXPECT_TRUE(static_cast<QRadioButton*>(s->Control(IDC_SCHED_WEEKLY))->isChecked());
        EXPECT_TRUE(static_cast<QCheckBox*>(s->Control(IDC_SCHED_SUNDAY + 1))->isChecked());
        EXPECT_TRUE(static_cast<QCheckBox*>(s->Control(IDC_SCHED_SHUTDOWN))->isChecked());
        EXPECT_TRUE(static_cast<QCheckBox*>(s->Control(IDC_SCHED_RUN_POST))->isChecked());
        EXPECT_TRUE(s->Control(IDC_SCHED_CMDS)->isEnabled());
        EXPECT_TRUE(static_cast<QRadioButton*>(s->Control(IDC_SCHED_MAIL_FAILURE))->isChecked());
        EXPECT_EQ(static_cast<QLineEdit*>(s->Control(IDC_SCHED_RECIPIENTS))->text(), "ops@example.com");
        // Replace stays checked from the new transfer although the chosen schedule's list has it
        // off, as the list options are not replaced.
        EXPECT_TRUE(static_cast<QCheckBox*>(s->Control(IDC_SCHED_REPLACE))->isChecked());
        EXPECT_TRUE(s->Control(IDC_SCHED_PROPERTIES)->isEnabled());
        EXPECT_TRUE(combo->lineEdit()->isReadOnly());
        // Entry 0 again: the opened item is shown again, the controls keep their values.
        QTest::keyClick(combo, Qt::Key_Up);
        EXPECT_FALSE(s->Control(IDC_SCHED_PROPERTIES)->isEnabled());
        EXPECT_FALSE(combo->lineEdit()->isReadOnly());
        EXPECT_TRUE(static_cast<QRadioButton*>(s->Control(IDC_SCHED_WEEKLY))->isChecked());
        // Choosing "mine" again so that OK merges into it rather than adding a new item.
        QTest::keyClick(combo, Qt::Key_Down);
        Click(s->Control(IDC_SCHED_OK));
        // OK should close the dialog; if a message box kept it open, the boxes are printed and the
        // dialog is rejected so that DoModal returns.
        if (s->isVisible()) {
            ADD_FAILURE() << ::testing::PrintToString(boxes);
            s->reject();
        }
    });
    EXPECT_EQ(d.DoModal(), static_cast<int>(engine::IDOK));
    // No item was added; the chosen one holds the new list in front of its own, in the file too.
    TransferScheduleSetup setup;
    setup.folder = sched_folder;
    setup.profile = &app.profile();
    LocalTransferSchedule reread(setup);
    ASSERT_TRUE(reread.LoadAndRepair());
    // Still three items: the transfer was merged, not added.
    EXPECT_EQ(reread.Count(), 3u);
    auto stored = reread.FindItem(std::stoi(mine_number), "ENT", "bob");
    ASSERT_TRUE(stored);
    // Two lists: the new one is put in front of the schedule's own, and its post commands are
    // those of the chosen schedule.
    ASSERT_EQ(stored->lists.size(), 2u);
    EXPECT_EQ(stored->lists[0]->files, std::vector<std::string>{"new.txt"});
    EXPECT_EQ(stored->lists[1]->files, std::vector<std::string>{"old.txt"});
    EXPECT_EQ(stored->post_commands, "echo done");
    // No box may report an added item.
    for (const auto& text : boxes) EXPECT_EQ(text.find("Added Item"), std::string::npos);
}

TEST_F(ScheduleDialogsTest, CancelAfterCommandsEditLeavesFileAndCallerAlone) {
    // The dialog is given a clone, so the check on that clone after Cancel shows that edits in the
    // dialog did not reach the caller's item.
    auto stored = Stored("mine");
    const std::string before = ScheduleFile();
    ASSERT_FALSE(before.empty());
    auto copy = stored->Clone();

    CScheduleDialog d(app);
    d.SetItem(*copy);
    d.SetHost(&host);
    WhenModalOf<CScheduleDialog>([&](CScheduleDialog* s) {
        auto* combo = static_cast<QComboBox*>(s->Control(IDC_SCHED_DESCRIPTION));
        EXPECT_EQ(combo->count(), 0);  // an existing item: no list, its description read-only
        EXPECT_TRUE(combo->lineEdit()->isReadOnly());
        EXPECT_EQ(combo->currentText(), "mine");
        EXPECT_TRUE(s->Control(IDC_SCHED_PROPERTIES)->isEnabled());
        // Registered before the click, because the Cmds click opens the commands dialog modally
        // and does not return until that dialog closes.
        WhenModalOf<CSchedCmdsDialog>([&](CSchedCmdsDialog* c) {
            auto* post = static_cast<QPlainTextEdit*>(c->Control(IDC_CMDS_POST_TEXT));
            EXPECT_EQ(post->toPlainText(), "echo done");
            post->setFocus();
            // The cursor goes to the end first, so the Return adds a second line after "echo done"
            // rather than splitting it.
            post->moveCursor(QTextCursor::End);
            QTest::keyClick(post, Qt::Key_Return);
            QTest::keyClicks(post, "rm -f /tmp/x");
            Click(c->Control(IDC_CMDS_OK));
        });
        Click(s->Control(IDC_SCHED_CMDS));
        // The edited commands reach the dialog's shown item, joined with CR LF, while the dialog
        // is still open.
        EXPECT_EQ(s->shown_item().post_commands, "echo done\r\nrm -f /tmp/x");
        Click(s->Control(IDC_SCHED_CANCEL));
    });
    EXPECT_EQ(d.DoModal(), static_cast<int>(engine::IDCANCEL));
    // Byte for byte the same file after Cancel, and no box was shown on the way out.
    EXPECT_EQ(ScheduleFile(), before);
    EXPECT_EQ(copy->post_commands, "echo done");
    EXPECT_TRUE(boxes.empty()) << ::testing::PrintToString(boxes);
}

TEST_F(ScheduleDialogsTest, CommandsDialogChecksPostBeforePre) {
    // Both command kinds are switched on with no text in either, so OK has two reasons to refuse.
    CSchedCmdsDialog d(app);
    d.run_pre = true;
    d.run_post = true;
    WhenModalOf<CSchedCmdsDialog>([&](CSchedCmdsDialog* c) {
        // The first refusal names the post command, and the dialog stays open for the next try.
        Click(c->Control(IDC_CMDS_OK));
        EXPECT_EQ(boxes, std::vector<std::string>{"No post transfer command specified."});
        auto* post = static_cast<QPlainTextEdit*>(c->Control(IDC_CMDS_POST_TEXT));
        post->setFocus();
        QTest::keyClicks(post, "a");
        // Return in the post text starts a new line, which the dialog returns as "a\r\nb".
        QTest::keyClick(post, Qt::Key_Return);
        QTest::keyClicks(post, "b");
        Click(c->Control(IDC_CMDS_OK));
        EXPECT_EQ(boxes.back(), "No pre transfer command specified.");
        EXPECT_TRUE(c->isVisible());
        QTest::keyClicks(static_cast<QPlainTextEdit*>(c->Control(IDC_CMDS_PRE_TEXT)), "echo start");
        // Below normal is returned as priority 1, checked after the dialog closes.
        Click(c->Control(IDC_CMDS_BELOW_NORMAL));
        Screenshot(c, "sched_cmds_dialog");
        // Both texts are filled now, so this OK passes the checks and closes the dialog.
        Click(c->Control(IDC_CMDS_OK));
    });
    EXPECT_EQ(d.DoModal(), static_cast<int>(engine::IDOK));
    EXPECT_EQ(d.post_commands, "a\r\nb");
    EXPECT_EQ(d.pre_commands, "echo start");
    EXPECT_EQ(d.priority, 1);
}

TEST_F(ScheduleDialogsTest, RunAsScheduleSavesTheChoiceEveryWayOut) {
    enum Way { kYes, kNo, kClose };
    // All six pairs of way out and checkbox state; each should save the choice, not only Yes.
    for (Way way : {kYes, kNo, kClose}) {
        for (bool checked : {true, false}) {
            // The way is printed as its enum number, 0 for Yes to 2 for Close.
            SCOPED_TRACE(std::to_string(way) + (checked ? " checked" : " clear"));
            // Starting from the opposite value means a dialog that saved nothing would fail the
            // check below.
            app.RunAsScheduleMsg = !checked;  // the opposite, to see it change
            CScheduleTransferMsgDialog d(app);
            WhenModalOf<CScheduleTransferMsgDialog>([&](CScheduleTransferMsgDialog* p) {
                if (checked) Click(p->Control(IDC_RUNAS_DONT_SHOW));
                if (way == kYes && checked) Screenshot(p, "run_as_schedule_prompt");
                if (way == kYes) Click(p->Control(IDC_RUNAS_YES));
                if (way == kNo) Click(p->Control(IDC_RUNAS_NO));
                // Escape closes the dialog the way Cancel does, so Close and No both return
                // IDCANCEL.
                if (way == kClose) QTest::keyClick(p, Qt::Key_Escape);
            });
            EXPECT_EQ(d.DoModal(), static_cast<int>(way == kYes ? engine::IDOK : engine::IDCANCEL));
            // A checked don't-show box turns the prompt off, so the flag ends as the opposite of
            // checked, both in memory and in the profile.
            EXPECT_EQ(app.RunAsScheduleMsg, !checked);
            platform::IniFile saved((home.root() / "config" / "pellary.ini").string());
            // A missing key reads as -1, which never equals 1, so it matches only the case where
            // the flag should be off.
            EXPECT_EQ(saved.GetInt(app.GetUserSection("ENT", "bob"), "RunAsScheduleMsg", -1) == 1, !checked)
                << ReadBytes((home.root() / "config" / "pellary.ini").string());
        }
    }
}

TEST_F(ScheduleDialogsTest, PropertiesShowTheItem) {
    // The pre commands are set through the returned pointer before the dialog opens, and the
    // dialog is given that same item.
    auto item = Stored("Nightly documents");
    item->pre_commands = "echo a\r\necho b";
    item->run_pre_commands = 1;
    CSchedulePropertiesDialog d(app);
    d.SetItem(item.get());
    WhenModalOf<CSchedulePropertiesDialog>([&](CSchedulePropertiesDialog* p) {
        EXPECT_EQ(static_cast<QLineEdit*>(p->Control(IDC_PROPS_NUMBER))->text().toStdString(),
                  item->number_text);
        EXPECT_EQ(static_cast<QLineEdit*>(p->Control(IDC_PROPS_DESCRIPTION))->text(), "Nightly documents");
        auto* list = static_cast<QListView*>(p->Control(IDC_PROPS_LIST));
        // Row 1 of the properties list is a heading, drawn in red.
        const QModelIndex heading = list->model()->index(1, 0);
        EXPECT_EQ(heading.data().toString(), "Frequency:");
        EXPECT_EQ(heading.data(Qt::ForegroundRole).value<QBrush>().color(), QColor(255, 0, 0));
        EXPECT_EQ(
            static_cast<QListView*>(p->Control(IDC_PROPS_FILES))->model()->index(0, 0).data().toString(),
            "From Folder:  to Cabinet: Docs");
        const QSize opened = p->size();
        // Shrinking by 100 pixels each way must be refused: the dialog's minimum is its opened
        // size.
        p->resize(opened.width() - 100, opened.height() - 100);
        EXPECT_GE(p->width(), opened.width());  // no smaller than it opened
        Screenshot(p, "schedule_properties_dialog");
        Click(p->Control(IDC_PROPS_CLOSE));
    });
    EXPECT_EQ(d.DoModal(), static_cast<int>(engine::IDOK));
}

TEST_F(ScheduleDialogsTest, FileListRemovalIsKeptOnlyByOK) {
    // The first list gets two files and one exclusion, and Save writes them, so the file to
    // compare holds them.
    auto stored = Stored("mine");
    stored->lists.front()->files = {"a.txt", "b.txt"};
    stored->lists.front()->excluded_files = {"c.txt"};
    ASSERT_TRUE(scheduler.store->Save());
    const std::string before = ScheduleFile();

    // Cancel runs first, so the OK pass starts from the same unchanged file and the comparison
    // after Cancel is meaningful.
    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        CScheduleDialog d(app);
        // Each pass edits a fresh clone, so the removal made in the Cancel pass does not carry
        // into the OK pass.
        d.SetItem(*stored->Clone());
        d.SetHost(&host);
        WhenModalOf<CScheduleDialog>([&](CScheduleDialog* s) {
            WhenModalOf<CScheduledItemFileListDialog>([&](CScheduledItemFileListDialog* f) {
                auto* view = static_cast<QTableView*>(f->Control(IDC_FILELIST_LIST));
                ASSERT_EQ(view->model()->rowCount(), 4);  // header, two files, the exclusion
                EXPECT_EQ(view->model()->index(0, 1).data().toString(), "To:Docs");
                EXPECT_EQ(view->model()->index(0, 0).data(Qt::ForegroundRole).value<QBrush>().color(),
                          QColor(0, 0, 255));
                // The exclusion row can be removed but has nothing to change, so Change is
                // disabled there.
                view->selectRow(3);
                EXPECT_TRUE(f->Control(IDC_FILELIST_REMOVE)->isEnabled());
                EXPECT_FALSE(f->Control(IDC_FILELIST_CHANGE)->isEnabled());
                // Row 1 is a.txt; removing it leaves the header, b.txt and the exclusion.
                view->selectRow(1);
                if (!ok) Screenshot(f, "file_list_dialog");
                Click(f->Control(IDC_FILELIST_REMOVE));
                ASSERT_EQ(view->model()->rowCount(), 3);
                view->selectRow(1);
                // The exclusion does not count as a file to transfer, so b.txt is the last one and
                // the refusal box is shown.
                Click(f->Control(IDC_FILELIST_REMOVE));  // the last file of the only list stays
                EXPECT_EQ(boxes.back(),
                          "You cannot remove the last file! There must be at least one file to transfer.");
                EXPECT_EQ(view->model()->rowCount(), 3);
                Click(f->Control(IDC_FILELIST_CLOSE));
            });
            Click(s->Control(IDC_SCHED_FILE_LISTS));
            // The file list dialog edits the schedule dialog's shown item directly, before OK or
            // Cancel.
            EXPECT_EQ(s->shown_item().lists.front()->files, std::vector<std::string>{"b.txt"});
            Click(s->Control(ok ? IDC_SCHED_OK : IDC_SCHED_CANCEL));
        });
        EXPECT_EQ(d.DoModal(), static_cast<int>(ok ? engine::IDOK : engine::IDCANCEL))
            << ::testing::PrintToString(boxes);
        // After Cancel the file must be untouched; after OK it changes, checked once the loop
        // ends.
        if (!ok) {
            EXPECT_EQ(ScheduleFile(), before);
        }
    }
    // The store's item now has only b.txt, written by the OK pass.
    EXPECT_EQ(scheduler.store->FindItem(stored->number, "ENT", "bob")->lists.front()->files,
              std::vector<std::string>{"b.txt"});
    EXPECT_NE(ScheduleFile(), before);
}

TEST_F(ScheduleDialogsTest, ChosenScheduleGoneKeepsTheOpenedItem) {
    // One stored item, so the list holds entry 0 and "mine".
    auto mine = Stored("mine");
    CScheduleDialog d(app);
    d.SetItem(*NewTransfer());
    d.SetHost(&host);
    WhenModalOf<CScheduleDialog>([&](CScheduleDialog* s) {
        auto* combo = static_cast<QComboBox*>(s->Control(IDC_SCHED_DESCRIPTION));
        ASSERT_EQ(combo->count(), 2);
        // Another window deletes it while this one still offers it.
        ASSERT_TRUE(scheduler.store->DeleteItem(nullptr, mine->number, "ENT", "bob"));
        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_Down);
        // Choosing it finds nothing, and the box explains why; the dialog falls back to entry 0
        // and keeps the opened transfer.
        EXPECT_EQ(boxes, std::vector<std::string>{"The selected schedule no longer exists."});
        EXPECT_EQ(combo->currentIndex(), 0);
        EXPECT_FALSE(s->Control(IDC_SCHED_PROPERTIES)->isEnabled());
        EXPECT_EQ(s->shown_item().lists.front()->files, std::vector<std::string>{"new.txt"});
        Click(s->Control(IDC_SCHED_CANCEL));
    });
    EXPECT_EQ(d.DoModal(), static_cast<int>(engine::IDCANCEL));
}

// A description typed over the prompt names a new schedule, even when it begins or spells (in other
// letters) a previous one's: leaving the box chooses nothing and OK adds an item.
TEST_F(ScheduleDialogsTest, TypedDescriptionAddsANewSchedule) {
    // "mine" exists so that typed text that begins or matches it, in other letters, can be checked
    // not to choose it.
    auto mine = Stored("mine");
    struct Case {
        const char* typed;
        Qt::Key leave;  // Return also presses OK, the default button
    };
    for (const Case& c :
         {Case{"min", Qt::Key_Tab}, Case{"MINE", Qt::Key_Tab}, Case{"MINE", Qt::Key_Return}}) {
        SCOPED_TRACE(std::string(c.typed) + (c.leave == Qt::Key_Tab ? " Tab" : " Return"));
        // The count before each case, since each case adds one item.
        const size_t count = scheduler.store->Count();
        CScheduleDialog d(app);
        d.SetItem(*NewTransfer());
        d.SetHost(&host);
        WhenModalOf<CScheduleDialog>([&](CScheduleDialog* s) {
            auto* combo = static_cast<QComboBox*>(s->Control(IDC_SCHED_DESCRIPTION));
            s->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(s));
            auto* daily = static_cast<QRadioButton*>(s->Control(IDC_SCHED_DAILY));
            // The click lands on the radio's circle, at x = 6 and half its height, so it cannot
            // hit a neighbouring control over the radio's text; Daily is then checked in the
            // stored item.
            QTest::mouseClick(daily, Qt::LeftButton, {}, QPoint(6, daily->height() / 2));
            combo->setFocus();
            // Ctrl+A selects the prompt text, so the typed letters replace it.
            QTest::keyClick(combo->lineEdit(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(combo->lineEdit(), c.typed);
            QTest::keyClick(combo->lineEdit(), c.leave);
            // Return has already pressed OK and closed the dialog, so the focus checks only apply
            // to Tab.
            if (!s->isVisible()) return;
            EXPECT_NE(s->focusWidget(), combo->lineEdit());
            EXPECT_NE(s->focusWidget(), combo);
            EXPECT_EQ(combo->currentText(), c.typed);
            EXPECT_FALSE(s->Control(IDC_SCHED_PROPERTIES)->isEnabled());
            EXPECT_FALSE(combo->lineEdit()->isReadOnly());
            Click(s->Control(IDC_SCHED_OK));
        });
        EXPECT_EQ(d.DoModal(), static_cast<int>(engine::IDOK)) << ::testing::PrintToString(boxes);
        ASSERT_EQ(scheduler.store->Count(), count + 1);
        int cursor = -1;
        std::shared_ptr<CScheduledItem> last;
        while (auto item = scheduler.store->GetNextItem(cursor)) last = item;
        EXPECT_EQ(last->description, c.typed);
        EXPECT_EQ(last->frequency, kDaily);
        EXPECT_EQ(last->lists.front()->files, std::vector<std::string>{"new.txt"});
        // "mine" still has its one list, so the transfer was not merged into it.
        EXPECT_EQ(scheduler.store->FindItem(mine->number, "ENT", "bob")->lists.size(), 1u);
    }
}

// Hourly and Every n minutes are accepted with the daily window they open with (the whole day),
// whatever the minute the dialog opens at.
TEST_F(ScheduleDialogsTest, HourlyAndEveryAreStoredAsTheyOpen) {
    // At 10:37, so the dialog opens at a minute that is not on the hour.
    std::ofstream(clock_file) << "20261214:103700\n";
    struct Case {
        int radio;
        const char* minutes;  // typed into the every-n box; none: nothing typed
        int frequency;
    };
    for (const Case& c :
         {Case{IDC_SCHED_HOURLY, nullptr, kHourly}, Case{IDC_SCHED_EVERY, "30", kEveryMinutes}}) {
        SCOPED_TRACE(c.frequency);
        boxes.clear();
        CScheduleDialog d(app);
        d.SetItem(*NewTransfer());
        d.SetHost(&host);
        WhenModalOf<CScheduleDialog>([&](CScheduleDialog* s) {
            auto* combo = static_cast<QComboBox*>(s->Control(IDC_SCHED_DESCRIPTION));
            s->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(s));
            combo->setFocus();
            QTest::keyClick(combo->lineEdit(), Qt::Key_A, Qt::ControlModifier);
            // A description is typed so OK adds a new schedule named "through the day".
            QTest::keyClicks(combo->lineEdit(), "through the day");
            // On the radio's circle: the text of a radio may run under the controls beside it.
            auto* radio = static_cast<QRadioButton*>(s->Control(c.radio));
            QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(6, radio->height() / 2));
            EXPECT_TRUE(radio->isChecked());
            if (c.minutes) {
                QWidget* every = s->Control(IDC_SCHED_EVERY_MINUTES);
                every->setFocus();
                // Ctrl+A replaces whatever the box opened with by the typed minutes.
                QTest::keyClick(every, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(every, c.minutes);
                Screenshot(s, "schedule_dialog_every");
            }
            Click(s->Control(IDC_SCHED_OK));
        });
        EXPECT_EQ(d.DoModal(), static_cast<int>(engine::IDOK)) << ::testing::PrintToString(boxes);
        // No box may call any field invalid, as the opened values must pass OK unchanged.
        for (const std::string& text : boxes) EXPECT_EQ(text.find("Invalid"), std::string::npos) << text;
        int cursor = -1;
        std::shared_ptr<CScheduledItem> last;
        while (auto item = scheduler.store->GetNextItem(cursor)) last = item;
        ASSERT_TRUE(last);
        EXPECT_EQ(last->frequency, c.frequency) << ::testing::PrintToString(boxes);
        // Times are turned into minutes of the day: the whole day runs from 0 to 23 * 60 + 59 =
        // 1439, that is 00:00 to 23:59.
        const int start = last->between_start.hour * 60 + last->between_start.minute;
        const int end = last->between_end.hour * 60 + last->between_end.minute;
        EXPECT_EQ(start, 0);
        EXPECT_EQ(end, 23 * 60 + 59);
    }
}

// Tab leaves the file lists' table for the buttons.
TEST_F(ScheduleDialogsTest, TabLeavesTheFileListsTable) {
    // Two files so the table has a body row to select before pressing Tab.
    auto stored = Stored("mine");
    stored->lists.front()->files = {"a.txt", "b.txt"};
    CScheduledItemFileListDialog f(app);
    f.SetItem(stored.get());
    WhenModalOf<CScheduledItemFileListDialog>([&](CScheduledItemFileListDialog* dialog) {
        auto* view = static_cast<QTableView*>(dialog->Control(IDC_FILELIST_LIST));
        dialog->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
        view->setFocus();
        view->selectRow(1);
        // Tab must move focus out of the table to a push button rather than moving between cells.
        QTest::keyClick(view, Qt::Key_Tab);
        EXPECT_NE(dialog->focusWidget(), view);
        EXPECT_TRUE(qobject_cast<QPushButton*>(dialog->focusWidget()));
        Click(dialog->Control(IDC_FILELIST_CLOSE));
    });
    f.DoModal();
}

namespace {

// The two sentinel dates print as words so a case can name them; any other date prints as
// month-day and time.
std::string When(const OleDate& date) {
    if (date == OleDate::Never()) return "Never";
    if (date == OleDate::Complete()) return "Complete";
    return date.Format("%m-%d %H:%M:%S");
}

// Day, hour, minute and second in December 2026, the month the test clock is set in.
OleDate At(int day, int hour, int minute, int second = 0) {
    return OleDate::FromParts(2026, 12, day, hour, minute, second);
}

// The second program on the schedule folder: it makes the edits its steps name and saves them.
int OtherProgram(const std::string& folder, const std::string& profile, std::vector<std::string> steps) {
    // The peer program gets the folder, the profile, "edit" and then each step as one argument.
    std::vector<std::string> args{SCHEDULE_STORE_PEER, folder, profile, "edit"};
    args.insert(args.end(), steps.begin(), steps.end());
    std::vector<char*> argv;
    // data() gives the non-const char pointers argv needs; args must stay alive until the spawn
    // returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The child gets this environment, including the test clock variable.
    if (posix_spawn(&pid, SCHEDULE_STORE_PEER, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    // The result is -1 when the spawn fails or the child did not exit normally, otherwise its exit
    // code, which tests expect to be 0.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

class ScheduleDialogAcrossARunTest : public ScheduleDialogsTest {
  protected:
    // Moves this program's clock by rewriting the clock file.
    void SetNow(const char* now) { std::ofstream(clock_file) << now << "\n"; }
    // An item of bob's with one list, stored; its number.
    int Store(const std::function<void(CScheduledItem&)>& shape) {
        // Each item starts the same, and shape then sets its frequency and its run times before it
        // is stored; AddItem assigns the returned number.
        auto item = std::make_shared<CScheduledItem>();
        item->description = "nightly";
        item->enterprise = "ENT";
        item->userid = "bob";
        item->start_date = {2026, 12, 2, 1, 0, 0, 0, 0};
        item->mail_option = 1;
        item->recipients = "ops@example.com";
        auto list = std::make_unique<CScheduledItemFileList>();
        list->files = {"old.txt"};
        list->cabinet = "Docs";
        list->replace = 1;
        item->lists.push_back(std::move(list));
        shape(*item);
        EXPECT_TRUE(scheduler.store->AddItem(item, "ENT", "bob"));
        return item->number;
    }
    // The file as a program that starts now reads it.
    std::shared_ptr<CScheduledItem> InTheFile(int number) {
        // A fresh store is loaded from the folder, as a program starting now would load it.
        TransferScheduleSetup setup;
        setup.folder = sched_folder;
        setup.profile = &app.profile();
        LocalTransferSchedule reread(setup);
        EXPECT_TRUE(reread.LoadAndRepair());
        return reread.FindItem(number, "ENT", "bob");
    }
    // What this program's scheduler writes of a run of the item from start to end.
    void Run(int number, const char* start, const char* end) {
        // The run is written the way the scheduler records one: started at start, finished at end,
        // the next run computed from the start, all under the store's lock, then saved.
        CTransferSchedule& store = *scheduler.store;
        SetNow(start);
        store.Lock();
        auto item = store.FindItem(number, "ENT", "bob");
        ASSERT_TRUE(item);
        item->last_run_started = SchedulerClock::Now();
        SetNow(end);
        item->last_run_finished = SchedulerClock::Now();
        const OleDate from = item->last_run_started;
        // The next run counts from the run's start, so an every-10-minutes run started at 10:00:30
        // gets its next run at 10:10:30.
        item->ScheduleNextRun({}, &from);
        store.Unlock();
        ASSERT_TRUE(store.Save());
    }
    // Change... on the item at `open`, then during the dialog `meanwhile`, then OK at `ok`.
    void ChangeAndOk(int number, const char* open, const std::function<void(CScheduleDialog*)>& meanwhile,
                     const char* ok) {
        // The dialog gets a clone taken at open time, so a run or another program's edit during
        // the dialog lands only in the store and the file.
        SetNow(open);
        auto copy = scheduler.store->FindItem(number, "ENT", "bob")->Clone();
        CScheduleDialog d(app);
        d.SetItem(*copy);
        d.SetHost(&host);
        WhenModalOf<CScheduleDialog>([&](CScheduleDialog* s) {
            meanwhile(s);
            // The clock moves to the OK time just before OK, so OK sees the later time.
            SetNow(ok);
            Click(s->Control(IDC_SCHED_OK));
        });
        // DoModal's code is kept in result for the test to check.
        result = d.DoModal();
    }
    std::vector<std::string> Confirmations() const {
        std::vector<std::string> found;
        for (const std::string& text : boxes)
            if (text.rfind("This transfer is scheduled", 0) == 0) found.push_back(text);
        return found;
    }
    int result = 0;
};

// The dialog opened before a run and OK pressed after it, nothing changed: the item keeps the run's
// start, end and next run, and does not run again. A Once item that had run when its dialog opened
// is armed again by OK, as before.
TEST_F(ScheduleDialogAcrossARunTest, OkAfterARunKeepsTheRun) {
    struct Case {
        const char* name;
        std::function<void(CScheduledItem&)> shape;
        const char* open;
        const char* run_start;  // none: no run while the dialog is open
        const char* run_end;
        const char* ok;
        const char* last_start;
        const char* last_finish;
        const char* next_run;
        bool confirmed;  // the next run's confirmation was asked
    };
    const Case cases[] = {
        {"every 10 minutes",
         [](CScheduledItem& i) {
             i.frequency = kEveryMinutes;
             i.minutes = 10;
             i.between_start = {2026, 12, 1, 14, 0, 0, 0, 0};
             i.between_end = {2026, 12, 1, 14, 23, 59, 0, 0};
             i.last_run_started = At(14, 9, 50);
             i.last_run_finished = At(14, 9, 52);
             i.next_run = At(14, 10, 0);
         },
         "20261214:095500", "20261214:100030", "20261214:100230", "20261214:100400", "12-14 10:00:30",
         "12-14 10:02:30", "12-14 10:10:30", false},
        {"daily",
         [](CScheduledItem& i) {
             i.frequency = kDaily;
             i.time_of_day = {2026, 12, 1, 14, 10, 0, 0, 0};
             i.last_run_started = At(13, 10, 0, 30);
             i.last_run_finished = At(13, 10, 2);
             i.next_run = At(14, 10, 0);
         },
         "20261214:095500", "20261214:100030", "20261214:100230", "20261214:100400", "12-14 10:00:30",
         "12-14 10:02:30", "12-15 10:00:00", false},
        {"once, pending as opened",
         [](CScheduledItem& i) {
             i.frequency = kOnce;
             i.once_date = {2026, 12, 1, 14, 10, 0, 0, 0};
             i.time_of_day = {2026, 12, 1, 14, 10, 0, 0, 0};
             i.next_run = At(14, 10, 0);
         },
         "20261214:095500", "20261214:100030", "20261214:100230", "20261214:100400", "12-14 10:00:30",
         "12-14 10:02:30", "Complete", false},
        {"once, run as opened",
         [](CScheduledItem& i) {
             i.frequency = kOnce;
             i.once_date = {2026, 12, 1, 14, 10, 0, 0, 0};
             i.time_of_day = {2026, 12, 1, 14, 10, 0, 0, 0};
             i.last_run_started = At(14, 10, 0, 30);
             i.last_run_finished = At(14, 10, 2, 30);
             i.next_run = OleDate::Complete();
         },
         "20261214:100300", nullptr, nullptr, "20261214:100400", "Never", "12-14 10:02:30", "12-14 10:00:00",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        // Each item is stored at 09:40, before every case's open time.
        SetNow("20261214:094000");
        const int number = Store(c.shape);
        ChangeAndOk(
            number, c.open,
            [&](CScheduleDialog*) {
                // The run happens while the dialog is open, between open and OK.
                if (c.run_start) Run(number, c.run_start, c.run_end);
            },
            c.ok);
        EXPECT_EQ(result, static_cast<int>(engine::IDOK)) << ::testing::PrintToString(boxes);
        // Both the store in memory and a fresh read of the file must agree.
        for (const auto& item : {scheduler.store->FindItem(number, "ENT", "bob"), InTheFile(number)}) {
            ASSERT_TRUE(item);
            EXPECT_EQ(When(item->last_run_started), c.last_start);
            EXPECT_EQ(When(item->last_run_finished), c.last_finish);
            EXPECT_EQ(When(item->next_run), c.next_run);
        }
        // Only the Once item re-armed by OK asks to confirm its next run.
        EXPECT_EQ(Confirmations().size(), c.confirmed ? 1u : 0u) << ::testing::PrintToString(boxes);
        // The list's next scheduler cycle, a quarter minute later.
        SetNow("20261214:100415");
        // At 10:04:15 only the re-armed Once item is due, as its next run of 10:00:00 is already
        // past; every other item's next run is later or Complete.
        ScheduleItemContext context;
        EXPECT_EQ(InTheFile(number)->IsDue(context), c.confirmed);
    }
}

// Another program changes the item while its dialog is open here: OK stores only what the user
// changed, onto the item as the file holds it, and the other's change stays; an item the other
// deleted is not brought back: OK says why, and the dialog stays open.
TEST_F(ScheduleDialogAcrossARunTest, AnEditKeepsWhatAnotherProgramChanged) {
    SetNow("20261214:094000");
    // Both items are weekly, with their next run computed before they are stored.
    const auto weekly = [](CScheduledItem& i) {
        i.frequency = kWeekly;
        i.weekdays = 2;
        i.time_of_day = {2026, 12, 1, 14, 9, 30, 0, 0};
        i.ScheduleNextRun({});
    };
    const int kept = Store(weekly);
    const int gone = Store(weekly);
    const std::string profile = (home.root() / "config" / "pellary.ini").string();
    // The numbers as text, used in the peer's steps and the descriptions list.
    const std::string k = std::to_string(kept), g = std::to_string(gone);

    ChangeAndOk(
        kept, "20261214:095500",
        [&](CScheduleDialog* s) {
            // The peer renames the kept item, sets its retries to -1 and changes its mail, then
            // saves, all before OK here.
            ASSERT_EQ(OtherProgram(sched_folder, profile,
                                   {"describe:" + k + ":Theirs now", "retries:" + k + ":-1",
                                    "mail:" + k + ":theirs@example.com"}),
                      0);
            // The list here is read again meanwhile, as a refresh of the schedule list does.
            std::vector<std::string> texts;
            // Refreshing the list reads the changed file into this program's store while the
            // dialog still holds its old copy.
            scheduler.store->GetDescriptions(&texts, "ENT", "bob");
            auto* recipients = static_cast<QLineEdit*>(s->Control(IDC_SCHED_RECIPIENTS));
            recipients->setFocus();
            // Ctrl+A selects the opened recipients, so the typed address replaces them.
            QTest::keyClick(recipients, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(recipients, "mine@example.com");
        },
        "20261214:095600");
    EXPECT_EQ(result, static_cast<int>(engine::IDOK)) << ::testing::PrintToString(boxes);
    for (const auto& item : {scheduler.store->FindItem(kept, "ENT", "bob"), InTheFile(kept)}) {
        ASSERT_TRUE(item);
        EXPECT_EQ(item->description, "Theirs now");
        EXPECT_EQ(item->retry_limit, -1);
        // The same field from both: the later OK's.
        EXPECT_EQ(item->recipients, "mine@example.com");
    }
    std::vector<std::string> texts;
    scheduler.store->GetDescriptions(&texts, "ENT", "bob");
    // Descriptions come as number, a colon, then the text: the rename shows, and the other item
    // keeps "nightly".
    EXPECT_EQ(texts, (std::vector<std::string>{k + ":Theirs now", g + ":nightly"}));

    boxes.clear();
    ChangeAndOk(
        gone, "20261214:095700",
        [&](CScheduleDialog*) {
            // The peer deletes the item and removes it, so the file no longer holds it when OK is
            // pressed.
            ASSERT_EQ(OtherProgram(sched_folder, profile, {"delete:" + g, "remove:" + g}), 0);
        },
        "20261214:095800");
    // OK refuses and the dialog stays open, so WhenModalOf's handler rejects it, which makes
    // DoModal return IDCANCEL.
    EXPECT_EQ(result, static_cast<int>(engine::IDCANCEL));
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "Update of schedule failed, item was deleted.");
    EXPECT_FALSE(InTheFile(gone));
    EXPECT_FALSE(scheduler.store->FindItem(gone, "ENT", "bob"));
    // The kept item was renamed, so "nightly" could only come from the deleted item, and it must
    // not be written back.
    EXPECT_EQ(ScheduleFile().find("nightly"), std::string::npos);
}
