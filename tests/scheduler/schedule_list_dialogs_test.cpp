// The list of scheduled transfers and the schedule log viewer on Qt's offscreen platform, driven
// with clicks and keys on a real store and real log files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <deque>
#include <fstream>

#include "app/application.h"
#include "app/desktop_services.h"
#include "engine/helpers.h"
#include "platform/thread.h"
#include "scheduler/ole_date.h"
#include "scheduler/schedule_list_dialog.h"
#include "scheduler/schedule_log_dialog.h"
#include "scheduler/transfer_schedule.h"
#include "tests/app/app_fixture.h"
#include "tests/support/qt_wait.h"

namespace {

// The program's scheduler services with a real store in the test's schedule folder.
class StoreSchedulerServices : public RecordingSchedulerServices {
  public:
    CTransferSchedule& Schedule() override { return *store; }
    std::unique_ptr<LocalTransferSchedule> store;
};

class ScheduleDialogsTest : public ::testing::Test {
  protected:
    // Members are built before this body runs. The clock file is written and named in
    // PELLARY_TEST_CLOCK before the store loads. This makes every "now" in these tests 12/14/2026
    // 10:00 AM, which is what the Run Now, log header and "Log cleared" checks expect.
    ScheduleDialogsTest()
        : folder((home.root() / "sched").string()),
          profile((home.root() / "pellary.ini").string()),
          app(windows, admin, scheduler) {
        std::filesystem::create_directories(folder);
        clock_file = (home.root() / "clock").string();
        setenv("PELLARY_TEST_CLOCK", clock_file.c_str(), 1);
        std::ofstream(clock_file) << "20261214:100000\n";
        TransferScheduleSetup setup;
        setup.folder = folder;
        setup.profile = &profile;
        scheduler.store = std::make_unique<LocalTransferSchedule>(setup);
        scheduler.store->LoadAndRepair();
        app.enterprise = "ACME";
        app.userid = "ann";
        app.logged_on_identity = "ann";
        app.SchedDir = folder;
        app.date_order = 0;
        app.date_format = "%m/%d/%Y";
        app.date_time_format = "%m/%d/%Y %I:%M:%S %p";
        app.SetDesktopServices(&desktop);
        // Message boxes are recorded instead of shown. Each one takes the next queued answer, or
        // IDOK once the queue is empty, so a test queues answers in the order the boxes will
        // appear.
        engine::set_message_box_presenter(
            [this](const std::string& text, uint32_t, uint32_t) {
                boxes.push_back(text);
                if (answers.empty()) return engine::IDOK;
                const uint32_t a = answers.front();
                answers.pop_front();
                return a;
            },
            platform::CurrentThreadId());
    }
    // The presenter's lambda captures this, so it is removed before the fixture dies. The clock
    // variable is cleared so later tests read the real time.
    ~ScheduleDialogsTest() override {
        engine::set_message_box_presenter(nullptr, 0);
        unsetenv("PELLARY_TEST_CLOCK");
    }

    // Each item is a daily transfer of one file, owned by the given user and due 12/15/2026 9:00
    // AM, added to the real store. AddItem's failure is reported but does not stop the test.
    std::shared_ptr<CScheduledItem> Add(const std::string& description, const std::string& user = "ann") {
        auto item = std::make_shared<CScheduledItem>();
        item->description = description;
        item->enterprise = "ACME";
        item->userid = user;
        item->frequency = kDaily;
        item->next_run = OleDate::FromParts(2026, 12, 15, 9, 0, 0);
        auto list = std::make_unique<CScheduledItemFileList>();
        list->files = {"/home/" + user + "/" + description + ".txt"};
        list->cabinet = "Documents";
        item->lists.push_back(std::move(list));
        EXPECT_TRUE(scheduler.store->AddItem(item, "ACME", user));
        return item;
    }
    // scrollTo comes first because visualRect of a row outside the viewport gives a point the
    // click would miss; rows past the visible ones (such as row 10) need it.
    static void ClickRow(QAbstractItemView* view, int row, Qt::KeyboardModifiers keys = {}) {
        const QModelIndex index = view->model()->index(row, 0);
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, keys, view->visualRect(index).center());
    }
    static void ClickHeader(QTableView* view, int column) {
        QHeaderView* header = view->horizontalHeader();
        // sectionViewportPosition already subtracts any horizontal scroll, so the click lands in
        // the middle of the column's header even when it is scrolled.
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    }
    static std::vector<std::string> Column(const QAbstractItemModel& model, int column) {
        std::vector<std::string> out;
        for (int r = 0; r < model.rowCount(); ++r)
            out.push_back(model.index(r, column).data().toString().toStdString());
        return out;
    }
    std::string WriteLog(const std::string& name, const std::string& text, std::time_t mtime) {
        const std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        // Both access and modification times are set to mtime, so the three day files in a test
        // get distinct times in the same order as their names (1000, 2000, 3000).
        struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
        return path;
    }
    // Saves a PNG of the widget as it is drawn now, under SCREENSHOT_DIR, named after the dialog.
    static void Screenshot(QWidget& widget, const std::string& name) {
        std::filesystem::create_directories(SCREENSHOT_DIR);
        EXPECT_TRUE(
            widget.grab().save(QString::fromStdString(std::string(SCREENSHOT_DIR) + "/" + name + ".png")));
    }

    // Declaration order is construction order. The temporary home comes before the paths built
    // from it, and every service app takes comes before app itself.
    TempHome home;
    QtApp qt;
    std::string folder;
    platform::IniFile profile;
    std::string clock_file;
    RecordingWindowPorts windows;
    RecordingAdminServices admin;
    StoreSchedulerServices scheduler;
    RecordingDesktopServices desktop;
    // The application object under test; it takes the recording services, the store-backed
    // scheduler and the desktop services set in the constructor.
    CQuarlowwApp app;
    std::vector<std::string> boxes;
    std::deque<uint32_t> answers;
};

// Items 1 to 10 are the logged-on user's and item 11 belongs to another owner. Their states are
// edited after being added, before the dialog's first fill reads them.
TEST_F(ScheduleDialogsTest, ListShowsSortsAndActsOnTheSelectedItems) {
    std::vector<std::shared_ptr<CScheduledItem>> items;
    for (int i = 1; i <= 10; ++i) items.push_back(Add("Backup " + std::to_string(i)));
    items[0]->last_run_started = OleDate::FromParts(2026, 12, 14, 8, 0, 0);
    items[0]->next_run = OleDate::Complete();  // item 1: done, green
    items[2]->Hold();                          // item 3: held, blue
    items[3]->cancel = 1;                      // item 4: cancelled last time
    items[3]->complete = 0;
    items[3]->return_code = 20;
    items[5]->last_run_started = OleDate::FromParts(2026, 12, 13, 22, 0, 0);
    items[5]->return_code = 8;  // item 6: failed, red
    items[6]->running = 1;      // item 7: running, green
    items[7]->frequency = kWeekly;
    // Going by the bit order shown in the rows test (0x01 Sunday, 0x04 Tuesday, 0x40 Saturday),
    // 0x3e sets bits 1 to 5, Monday to Friday, which the list shows as " MTWTF ".
    items[7]->weekdays = 0x3e;  // item 8: weekdays
    items[8]->lists[0]->files.push_back("/home/ann/more.txt");
    auto bobs = Add("Nightly", "bob");  // item 11: another owner's, grey
    std::vector<std::string> added;
    ScheduleDialogHooks hooks;
    // Copy calls this hook instead of adding to the store, so the test sees only the description
    // the hook is given.
    hooks.add_copy = [&](QWidget*, std::shared_ptr<CScheduledItem> item) {
        added.push_back(item->description);
    };
    CScheduleListDIalog dialog(app, hooks, nullptr);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.windowTitle(), "ZQ Scheduled Transfers List");
    EXPECT_EQ(dialog.button(CScheduleListDIalog::kStopStart)->text(), "Start Scheduling");
    // The first fill warns of the owners whose password is not saved (this test saves none).
    EXPECT_EQ(boxes.size(), 10u);
    boxes.clear();

    QAbstractItemModel& model = *dialog.list()->model();
    ASSERT_EQ(model.rowCount(), 11);
    EXPECT_EQ(Column(model, 0),
              (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}));
    // Column 12 is the return code, 11 the finish/progress text, 4 the weekdays, 2 the file name
    // and 13 the next start; these are the same column positions the rows test uses.
    EXPECT_EQ(model.index(0, 12).data().toString(), "OK(0)");
    EXPECT_EQ(model.index(0, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(0, 128, 0));
    EXPECT_EQ(model.index(2, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(0, 0, 255));
    EXPECT_EQ(model.index(5, 12).data().toString(), "FAILED(8)");
    EXPECT_EQ(model.index(5, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
    EXPECT_EQ(model.index(6, 11).data().toString(), "IN PROGRESS");
    EXPECT_EQ(model.index(6, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(34, 139, 34));
    EXPECT_EQ(model.index(7, 4).data().toString(), " MTWTF ");
    EXPECT_EQ(model.index(8, 2).data().toString(), "Multiple Files");
    EXPECT_EQ(model.index(10, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(192, 192, 192));
    // Column 0 has its own background shade while the other columns stay white.
    EXPECT_EQ(model.index(0, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(250, 250, 250));
    EXPECT_EQ(model.index(0, 1).data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::white));
    EXPECT_TRUE(model.index(0, 12).data(Qt::TextAlignmentRole).value<int>() & Qt::AlignRight);
    EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::ToolTipRole).toString(), "H indicates item is held");
    Screenshot(dialog, "schedule_list_dialog");

    // Item# again: reversed; Next Expected Start: Complete lowest.
    ClickHeader(dialog.list(), 0);
    // The list opens sorted ascending on Item#, so a second click on that header reverses it. A
    // different column sorts ascending from its first click, which is why returning to column 0
    // gives "1" first again.
    EXPECT_EQ(Column(model, 0).front(), "11");
    ClickHeader(dialog.list(), 13);
    EXPECT_EQ(Column(model, 13).front(), "Complete");
    ClickHeader(dialog.list(), 0);
    EXPECT_EQ(Column(model, 0).front(), "1");

    // Nothing selected: no item button; the menu greys Release, Hold and Cancel.
    EXPECT_FALSE(dialog.button(CScheduleListDIalog::kProperties)->isEnabled());
    // Each action carries its command id in data(), which is how these loops tell Release, Hold
    // and Cancel apart from the other actions.
    std::unique_ptr<QMenu> menu = dialog.ContextMenu();
    ASSERT_TRUE(menu);
    for (QAction* a : menu->actions()) {
        const int id = a->data().toInt();
        const bool greyed = id == CScheduleListDIalog::kMenuRelease || id == CScheduleListDIalog::kMenuHold ||
                            id == CScheduleListDIalog::kCancel;
        EXPECT_EQ(a->isEnabled(), !greyed) << a->text().toStdString();
    }

    // Another owner's row: Properties, Copy and Hold only.
    ClickRow(dialog.list(), 10);
    for (int id : {CScheduleListDIalog::kProperties, CScheduleListDIalog::kCopy, CScheduleListDIalog::kHold})
        EXPECT_TRUE(dialog.button(id)->isEnabled()) << id;
    for (int id : {CScheduleListDIalog::kRunNow, CScheduleListDIalog::kChange, CScheduleListDIalog::kDelete,
                   CScheduleListDIalog::kReset, CScheduleListDIalog::kRelease, CScheduleListDIalog::kCancel})
        EXPECT_FALSE(dialog.button(id)->isEnabled()) << id;

    // A right click on the list shows the menu for it; its Hold holds item 9 (the store acts only
    // on the logged-on user's items, so the other owner's row stays as it was).
    ClickRow(dialog.list(), 8);
    std::vector<std::string> enabled;
    // Sending the context-menu event runs the menu's own event loop and does not return until the
    // menu closes. This timer fires inside that loop: it reads the popup's enabled actions,
    // triggers Hold and closes the popup. Until the popup exists it does nothing.
    QTimer chooser;
    QObject::connect(&chooser, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* a : menu->actions())
            if (a->isEnabled()) enabled.push_back(a->text().toStdString());
        for (QAction* a : menu->actions())
            if (a->data().toInt() == CScheduleListDIalog::kMenuHold) a->trigger();
        menu->close();
    });
    chooser.start(10);
    const QModelIndex row9 = model.index(8, 3);
    QContextMenuEvent right_click(
        QContextMenuEvent::Mouse, dialog.list()->visualRect(row9).center(),
        dialog.list()->viewport()->mapToGlobal(dialog.list()->visualRect(row9).center()));
    QApplication::sendEvent(dialog.list()->viewport(), &right_click);
    chooser.stop();
    // Item 9 has two files, is neither held nor running, and its last run completed, so Release,
    // Cancel and Resume are all missing.
    EXPECT_EQ(enabled, (std::vector<std::string>{"&Run Now", "&Change...", "&Properties...", "&Hold",
                                                 "Rese&t", "&Delete", "Co&py..."}))
        << "item 9 completed its last run: nothing to resume";
    EXPECT_EQ(model.index(8, 1).data().toString(), "H");

    // Run Now on the cancelled item: Yes resumes it; No to starting the scheduler.
    ClickRow(dialog.list(), 3);
    answers = {engine::IDYES, engine::IDNO};
    QTest::mouseClick(dialog.button(CScheduleListDIalog::kRunNow), Qt::LeftButton);
    EXPECT_EQ(boxes, (std::vector<std::string>{kResumeQuestion, kStartQuestion}));
    EXPECT_EQ(items[3]->resume, 1);
    EXPECT_EQ(model.index(3, 13).data().toString(), "12/14/2026 10:00:00 AM");
    EXPECT_TRUE(scheduler.calls.empty());

    // Hold then Release item 5; Release offers to start, Yes starts.
    ClickRow(dialog.list(), 4);
    QTest::mouseClick(dialog.button(CScheduleListDIalog::kHold), Qt::LeftButton);
    EXPECT_EQ(model.index(4, 1).data().toString(), "H");
    ClickRow(dialog.list(), 4);
    answers = {engine::IDYES};
    QTest::mouseClick(dialog.button(CScheduleListDIalog::kRelease), Qt::LeftButton);
    EXPECT_EQ(model.index(4, 1).data().toString(), "");
    EXPECT_EQ(scheduler.calls, std::vector<std::string>{"StartScheduler"});

    // Copy of "Backup 2".
    ClickRow(dialog.list(), 1);
    QTest::mouseClick(dialog.button(CScheduleListDIalog::kCopy), Qt::LeftButton);
    EXPECT_EQ(added, std::vector<std::string>{"Copy:Backup 2"});
    EXPECT_EQ(model.rowCount(), 11);

    // Stop/Start: the scheduler runs now (the recording one says so): the button stops it.
    scheduler.running = true;
    QTest::mouseClick(dialog.button(CScheduleListDIalog::kRefresh), Qt::LeftButton);
    EXPECT_EQ(dialog.button(CScheduleListDIalog::kStopStart)->text(), "Stop Scheduling");
    QTest::mouseClick(dialog.button(CScheduleListDIalog::kStopStart), Qt::LeftButton);
    EXPECT_EQ(scheduler.calls.back(), "StopScheduler");
    EXPECT_EQ(dialog.button(CScheduleListDIalog::kStopStart)->text(), "Start Scheduling");

    // View Log opens the viewer over the list; the list is filled again when it closes.
    std::string seen_title;
    // Like the menu chooser, this timer runs inside the log viewer's modal loop and rejects it, so
    // the click on View Log returns.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* log = dynamic_cast<CScheduleLogDialog*>(QApplication::activeModalWidget())) {
            seen_title = log->windowTitle().toStdString();
            log->reject();
        }
    });
    closer.start(10);
    // Item 2 is held while the list is open, so "H" in its row after the viewer closes shows the
    // list was read again.
    items[1]->Hold();
    QTest::mouseClick(dialog.button(CScheduleListDIalog::kViewLog), Qt::LeftButton);
    closer.stop();
    EXPECT_EQ(seen_title, "ZQ Schedule Log");
    EXPECT_EQ(model.index(1, 1).data().toString(), "H");
    (void)bobs;
}

TEST_F(ScheduleDialogsTest, TabLeavesTheList) {
    for (int i = 1; i <= 3; ++i) Add("Backup " + std::to_string(i));
    CScheduleListDIalog dialog(app, {}, nullptr);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The dialog is made active so that focus and Tab handling work on the offscreen platform.
    dialog.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
    ClickRow(dialog.list(), 1);
    dialog.list()->setFocus();
    ASSERT_EQ(dialog.focusWidget(), dialog.list());
    QTest::keyClick(dialog.list(), Qt::Key_Tab);
    EXPECT_NE(dialog.focusWidget(), dialog.list());
    EXPECT_TRUE(qobject_cast<QPushButton*>(dialog.focusWidget()));
}

TEST_F(ScheduleDialogsTest, LogViewerShowsDaysClearsAndCopies) {
    // Three day logs, the newest written with CR LF. The viewer opens on it, and its rows show the
    // lines without the CR.
    WriteLog("PellarySched261212.log", "10:00 AM first day\n", 1000);
    WriteLog("PellarySched261213.log", "10:00 AM second day\n", 2000);
    const std::string today =
        WriteLog("PellarySched261214.log",
                 "10:00 AM : Item 7 Started\r\n10:01 AM : Item 7 Finished\r\n10:02 AM done\r\n", 3000);
    CScheduleLogDialog dialog(app, {}, nullptr);
    // find_text is set before OnInitDialog so the first load selects and makes current the
    // matching line, row 1.
    dialog.find_text = "10:01 AM : Item 7 Finished";
    dialog.OnInitDialog();
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.windowTitle(), "ZQ Schedule Log");
    QTreeView* list = dialog.list();
    EXPECT_EQ(list->currentIndex().row(), 1);
    EXPECT_TRUE(list->selectionModel()->isRowSelected(1, {}));
    // The rows are waited for rather than checked at once.
    EXPECT_EVENTUALLY_EQ(list->model()->rowCount(), 3);
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), "10:00 AM : Item 7 Started");
    EXPECT_FALSE(dialog.button(CScheduleLogDialog::kNextDay)->isEnabled());
    Screenshot(dialog, "schedule_log_dialog");

    // Ctrl+C copies the selected line under the header, CR LF ended.
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    const std::string copied = QGuiApplication::clipboard()->text().toStdString();
    EXPECT_EQ(copied, app.WriteTransferRecord("cp", "?/?", SchedulerClock::NowTime()) +
                          "\r\n10:01 AM : Item 7 Finished\r\n");

    // Previous Day twice: the oldest; Next Day enables Previous again.
    QTest::mouseClick(dialog.button(CScheduleLogDialog::kPreviousDay), Qt::LeftButton);
    QTest::mouseClick(dialog.button(CScheduleLogDialog::kPreviousDay), Qt::LeftButton);
    EXPECT_FALSE(dialog.button(CScheduleLogDialog::kPreviousDay)->isEnabled());
    EXPECT_TRUE(dialog.button(CScheduleLogDialog::kNextDay)->isEnabled());
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), "10:00 AM first day");
    QTest::mouseClick(dialog.button(CScheduleLogDialog::kNextDay), Qt::LeftButton);
    EXPECT_TRUE(dialog.button(CScheduleLogDialog::kPreviousDay)->isEnabled());
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), "10:00 AM second day");
    QTest::mouseClick(dialog.button(CScheduleLogDialog::kNextDay), Qt::LeftButton);
    EXPECT_FALSE(dialog.button(CScheduleLogDialog::kNextDay)->isEnabled());

    // Lines the scheduler appends show after Refresh, at the bottom.
    std::ofstream(today, std::ios::app | std::ios::binary) << "10:03 AM appended\n";
    QTest::mouseClick(dialog.button(CScheduleLogDialog::kRefresh), Qt::LeftButton);
    EXPECT_EQ(list->model()->rowCount(), 4);
    EXPECT_EQ(list->model()->index(3, 0).data().toString(), "10:03 AM appended");

    // Email All: the lines on the clipboard, then the mail.
    ClickRow(list, 0);
    dialog.OnCommand(CScheduleLogDialog::kEmailAll);
    EXPECT_NE(QGuiApplication::clipboard()->text().toStdString().find("10:02 AM done\r\n"),
              std::string::npos);
    ASSERT_EQ(desktop.requests.size(), 1u);
    EXPECT_EQ(desktop.requests[0].rfind("url:mailto:", 0), 0u);

    // Clear Log: the question, then the two lines only.
    answers = {engine::IDYES};
    QTest::mouseClick(dialog.button(CScheduleLogDialog::kClearLog), Qt::LeftButton);
    EXPECT_EQ(boxes, std::vector<std::string>{"All entries in this log file will be deleted. Continue?"});
    EXPECT_EVENTUALLY_EQ(list->model()->rowCount(), 2);
    EXPECT_EQ(list->model()->index(1, 0).data().toString(), "10:00 AM : Log cleared by user ACME/ann");
    std::ifstream in(today, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes, "Monday, December 14, 2026 10:00 AM " + std::string(90, '-') +
                         " \n10:00 AM : Log cleared by user ACME/ann\n");
}

// The rows are the log's lines as they are read, never a guess; Copy All from the menu puts the
// whole day's file on the clipboard, CR LF ended, its characters whole across the reads.
TEST_F(ScheduleDialogsTest, LogViewerRowsFollowTheLogAndCopyAllTakesItWhole) {
    std::string eight;
    // Eight short lines in the previous day's file, checked at the end of the test.
    for (int i = 0; i < 8; ++i)
        eight += "10:0" + std::to_string(i) + " AM : line " + std::to_string(i) + "\n";
    WriteLog("PellarySched261213.log", eight, 2000);
    std::string big, expected;
    // Lines of 43 bytes put a two-byte character across the reads' 64 KiB boundaries.
    for (int i = 0; i < 5000; ++i) {
        std::string line = "a";
        for (int k = 0; k < 20; ++k) line += "\xC3\xA9";
        big += line + "\r\n";
        expected += line + "\r\n";
    }
    // These 100,000 lines end in LF in the file but in CR LF in the expected copy; with the 5,000
    // lines above they make 105,000 rows.
    for (int i = 0; i < 100'000; ++i) {
        const std::string line = "10:00 AM : Item " + std::to_string(i % 97) + " Put /home/ann/report-" +
                                 std::to_string(i) + ".odt OK";
        big += line + "\n";
        expected += line + "\r\n";
    }
    WriteLog("PellarySched261214.log", big, 3000);

    CScheduleLogDialog dialog(app, {}, nullptr);
    dialog.OnInitDialog();
    // The newest day's first rows are read; no more rows than lines were read.
    EXPECT_GT(dialog.model()->rowCount(), 0);
    EXPECT_LE(dialog.model()->rowCount(), dialog.view().chunks().lines_indexed());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    std::unique_ptr<QMenu> menu = dialog.ContextMenu();
    for (QAction* a : menu->actions())
        if (a->data().toInt() == CScheduleLogDialog::kCopyAll) a->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              app.WriteTransferRecord("cp", "?/?", SchedulerClock::NowTime()) + "\r\n" + expected);
    // Copy All made the viewer read the whole file, so every line now has its row.
    EXPECT_EQ(dialog.model()->rowCount(), 105'000);

    // The previous day's file is small and read whole at once: its eight lines, the last one
    // intact.
    QTest::mouseClick(dialog.button(CScheduleLogDialog::kPreviousDay), Qt::LeftButton);
    EXPECT_EQ(dialog.model()->rowCount(), 8);
    EXPECT_EQ(dialog.model()->index(7, 0).data().toString(), "10:07 AM : line 7");
}

TEST_F(ScheduleDialogsTest, LogViewerWithoutDayFilesShowsNothing) {
    CScheduleLogDialog dialog(app, {}, nullptr);
    // With no day files there is nothing to search, so find_text selects nothing.
    dialog.find_text = "anything";
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.list()->model()->rowCount(), 0);
    EXPECT_FALSE(dialog.button(CScheduleLogDialog::kPreviousDay)->isEnabled());
    // Nothing chosen: nothing copied.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // Copy with no selected line leaves the clipboard as it was.
    dialog.OnCommand(CScheduleLogDialog::kCopy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
}

}  // namespace
