// The list of scheduled transfers and the schedule log viewer in the main window with the
// program's own scheduler, offscreen, against the stand-in: an item runs on the test clock, then
// the dialogs open from the message log, the tray menu and the main window's menu and act on it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <fstream>
#include <tuple>

#include "app/cabinet.h"
#include "app/message_log.h"
#include "engine/transferrequest.h"
#include "scheduler/schedule_dialog.h"
#include "scheduler/schedule_dialogs.h"
#include "scheduler/schedule_item.h"
#include "scheduler/schedule_list_dialog.h"
#include "scheduler/schedule_log_dialog.h"
#include "scheduler/scheduler_runtime.h"
#include "scheduler/transfer_schedule.h"
#include "tests/scheduler/scheduler_fixture.h"
#include "tests/support/message_log_texts.h"
#include "tests/support/window_fixture.h"
#include "window/command_table.h"
#include "window/message_log_view.h"

namespace {

namespace fs = std::filesystem;

// Runs step on the first visible modal dialog of type T, from the event loop.
template <class T>
void WhenModalOf(std::function<void(T*)> step) {
    auto* timer = new QTimer(qApp);  // deleted with the application should the loop end first
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        step(dialog);
    });
    timer->start();
}

void ClickRow(QAbstractItemView* view, int row) {
    const QModelIndex index = view->model()->index(row, 0);
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
}

// A click on the menu bar's menu that holds `action`, then on the action itself.
void ClickMenuAction(QMainWindow& window, QAction* action) {
    QMenuBar* bar = window.menuBar();
    for (QAction* top : bar->actions()) {
        QMenu* menu = top->menu();
        if (!menu || !menu->actions().contains(action)) continue;
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(top).center());
        if (!QTest::qWaitFor([&] { return menu->isVisible(); }, kEventualWaitMs)) break;
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        return;
    }
    ADD_FAILURE() << "no open menu holds " << action->text().toStdString();
}

std::vector<std::string> Rows(const QAbstractItemModel& model) {
    std::vector<std::string> out;
    for (int r = 0; r < model.rowCount(); ++r)
        out.push_back(model.index(r, 0).data().toString().toStdString());
    return out;
}

bool AnyEndsWith(const std::vector<std::string>& lines, const std::string& end) {
    for (const std::string& l : lines)
        if (l.size() >= end.size() && l.compare(l.size() - end.size(), end.size(), end) == 0) return true;
    return false;
}

// The main window with a modal dialog over it, as a person sees the two.
void ScreenshotOver(QWidget& window, QWidget& dialog, const std::string& name) {
    QPixmap picture = window.grab();
    {
        QPainter painter(&picture);
        painter.drawPixmap(window.mapFromGlobal(dialog.mapToGlobal(QPoint(0, 0))), dialog.grab());
    }
    fs::create_directories(SCREENSHOT_DIR);
    EXPECT_TRUE(picture.save(QString::fromStdString(std::string(SCREENSHOT_DIR) + "/" + name + ".png")));
}

// Three files in `folder` as the archiving dialog lists them, scheduled once for 00:01 that day.
std::shared_ptr<CScheduledItem> ArchivingItem(const fs::path& folder, const std::string& description,
                                              int year, int month, int day) {
    fs::create_directories(folder);
    std::ofstream(folder / "a.txt") << "alpha\n";
    std::ofstream(folder / "b.txt") << "beta\n";
    std::ofstream(folder / "c.txt") << "gamma\n";
    ScheduleDialogValues values;
    values.rows = {{0, "a.txt"}, {0, "b.txt"}, {0, "c.txt"}};
    values.entries_mode = true;
    values.local_folder = values.folder = folder.string() + "/";
    values.archiving_list = true;
    values.cabinet = "Documents";
    values.class_name = "FILE";
    values.modified_timestamp = "File";
    values.file_mask = "*.*";
    values.retention_value = "7";
    values.retention_unit = "Years";
    values.enterprise = "ACME";
    values.userid = "ann";
    auto item = std::make_shared<CScheduledItem>();
    item->SetFromDialog(values);
    item->description = description;
    item->once_date = OleDate::FromParts(year, month, day).ToSystemTime();
    item->time_of_day = Day(year, month, day, 0, 1, 0);
    item->ScheduleNextRun({});
    return item;
}

class ScheduleListWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clock_file =
            (fs::temp_directory_path() / ("pellary-list-clock-" + std::to_string(::getpid()))).string();
        SetNow(MachineNow("%Y%m%d:000000"));
        setenv("PELLARY_TEST_CLOCK", clock_file.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("PELLARY_TEST_CLOCK");
        fs::remove(clock_file);
    }
    void SetNow(const std::string& now) { std::ofstream(clock_file) << now << "\n"; }
    // The machine's local time in the test clock's form. The message log stamps its lines with
    // it, the schedule log with the test clock: the two agree only when the clock is set to it.
    static std::string MachineNow(const char* format = "%Y%m%d:%H%M%S") {
        const std::time_t now = std::time(nullptr);
        std::tm t{};
        localtime_r(&now, &t);
        char text[32];
        std::strftime(text, sizeof text, format, &t);
        return text;
    }

    QtApp qt;
    std::string clock_file;
};

TEST_F(ScheduleListWindowTest, AfterARunTheListAndTheLogShowItAndActOnIt) {
    // A dialog of another kind than the one a step waits for would hold the test in its loop.
    Watchdog watchdog{240};
    SchedulerRuntime runtime;
    WindowFixtureOptions options;
    options.scheduler_services = &runtime;
    options.global_settings = {{"ManualSched", "1"}};
    WindowFixture f(options);
    runtime.Attach(*f.app);
    ProgramScheduleDialogs dialogs(*f.app);
    runtime.SetDialogs(&dialogs);
    // However the test ends, the scheduler thread ends before the application does.
    struct StopFirst {
        SchedulerRuntime& runtime;
        CQuarlowwApp& app;
        ~StopFirst() {
            runtime.StopScheduler(app, true);
            runtime.SetDialogs(nullptr);
        }
    } stop_first{runtime, *f.app};
    ASSERT_TRUE(f.Start());
    CMainFrame* frame = f.frame();
    EXPECT_EVENTUALLY(!f.app->IsBusy());
    // The item carries no pass phrase: its cabinet does not encrypt.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.app->FindCabinet("Documents") != nullptr; }, kEventualWaitMs));
    CCabinet* documents = nullptr;
    for (const auto& cabinet : f.app->cabinets)
        if (cabinet->GetName() == "Documents") documents = cabinet.get();
    ASSERT_NE(documents, nullptr);
    documents->SetEncrypt(false);
    // Made with the cabinet's options, as the archiving dialog makes it.
    const std::string today = MachineNow("%Y%m%d");
    auto item = ArchivingItem(f.home.root() / "docs", "docs", std::stoi(today.substr(0, 4)),
                              std::stoi(today.substr(4, 2)), std::stoi(today.substr(6, 2)));
    item->lists.front()->keep_path = documents->GetKeepPath() ? 1 : 0;
    item->lists.front()->store_as_flag = documents->GetStoreAs() ? 1 : 0;
    ASSERT_TRUE(f.app->GetSchedules().AddItem(item, "ACME", "ann"));
    frame->action(cmd::kStartScheduling)->trigger();
    EXPECT_EVENTUALLY(TreeCount(*f.app, "Scheduler started") == 1);
    // The run's lines are stamped in the minute the clock is set to: not at a minute's end.
    ASSERT_TRUE(QTest::qWaitFor([] { return std::stoi(MachineNow("%S")) < 45; }, 20000));
    SetNow(MachineNow());
    engine::g_SchedWake.Set();
    const std::string finished = "Item " + item->number_text + " (docs): Finished rc=0,Files transferred: 3";
    ASSERT_TRUE(QTest::qWaitFor([&] { return TreeCount(*f.app, finished) == 1; }, 60000))
        << ::testing::PrintToString(Tree(*f.app));
    // Two earlier days of the schedule log, older than today's.
    for (const auto& [name, text, mtime] :
         {std::tuple{"PellarySched261212.log", "10:00 AM first day\n", 1000},
          std::tuple{"PellarySched261213.log", "10:00 AM second day\n", 2000}}) {
        const std::string path = f.app->SchedDir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    // A click on the run's result line in the message log opens the viewer on that line.
    auto* pane = qobject_cast<CMsgLogTree*>(frame->pane(CMainFrame::kMessageLog));
    ASSERT_NE(pane, nullptr);
    QTreeView* tree = pane->tree();
    const QModelIndexList hits =
        tree->model()->match(tree->model()->index(0, 0), Qt::DisplayRole, QString::fromStdString(finished), 1,
                             Qt::MatchContains | Qt::MatchRecursive);
    ASSERT_EQ(hits.size(), 1);
    std::string shown_line;
    WhenModalOf<CScheduleLogDialog>([&](CScheduleLogDialog* log) {
        EXPECT_EVENTUALLY(log->list()->currentIndex().isValid());
        shown_line = log->list()->currentIndex().data().toString().toStdString();
        log->reject();
    });
    tree->scrollTo(hits[0]);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(hits[0]).center());
    EXPECT_NE(shown_line.find(finished), std::string::npos) << shown_line;

    // The tray menu's entries open the same two dialogs.
    QMenu tray;
    frame->FillTrayMenu(tray);
    std::vector<std::string> titles;
    for (QAction* a : tray.actions()) {
        const int command = a->data().toInt();
        if (command != cmd::kViewSchedule && command != cmd::kViewScheduleLog) continue;
        WhenModalOf<QDialog>([&](QDialog* d) {
            titles.push_back(d->windowTitle().toStdString());
            d->reject();
        });
        a->trigger();
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"ZQ Scheduled Transfers List", "ZQ Schedule Log"}));

    // View Schedule from the main window's menu.
    bool listed = false;
    WhenModalOf<CScheduleListDIalog>([&](CScheduleListDIalog* list) {
        listed = true;
        QAbstractItemModel& model = *list->list()->model();
        ASSERT_EQ(model.rowCount(), 1) << ::testing::PrintToString(f.BoxTexts());
        EXPECT_EQ(model.index(0, 12).data().toString(), "OK(0)");
        EXPECT_EQ(model.index(0, 13).data().toString(), "Complete");
        EXPECT_EQ(model.index(0, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(0, 128, 0));
        ScreenshotOver(*frame, *list, "schedule_list_after_run");

        // Run Now: the item is due again at once.
        ClickRow(list->list(), 0);
        QTest::mouseClick(list->button(CScheduleListDIalog::kRunNow), Qt::LeftButton);
        EXPECT_NE(model.index(0, 13).data().toString(), "Complete");

        // Hold shows "H" in blue; Release takes it away.
        ClickRow(list->list(), 0);
        QTest::mouseClick(list->button(CScheduleListDIalog::kHold), Qt::LeftButton);
        EXPECT_EQ(model.index(0, 1).data().toString(), "H");
        EXPECT_EQ(model.index(0, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(0, 0, 255));
        ClickRow(list->list(), 0);
        QTest::mouseClick(list->button(CScheduleListDIalog::kRelease), Qt::LeftButton);
        EXPECT_EQ(model.index(0, 1).data().toString(), "");

        // Change opens the schedule dialog on the item; daily at 02:00 is stored and listed.
        WhenModalOf<CScheduleDialog>([&](CScheduleDialog* s) {
            EXPECT_EQ(static_cast<QComboBox*>(s->Control(IDC_SCHED_DESCRIPTION))->currentText(), "docs");
            QTest::mouseClick(static_cast<QRadioButton*>(s->Control(IDC_SCHED_DAILY)), Qt::LeftButton);
            static_cast<QTimeEdit*>(s->Control(IDC_SCHED_DAILY_TIME))->setTime(QTime(2, 0));
            f.windows.answers = {engine::IDYES, engine::IDOK};
            QTest::mouseClick(static_cast<QPushButton*>(s->Control(IDC_SCHED_OK)), Qt::LeftButton);
            if (s->isVisible()) {
                ADD_FAILURE() << ::testing::PrintToString(f.BoxTexts());
                s->reject();
            }
        });
        ClickRow(list->list(), 0);
        QTest::mouseClick(list->button(CScheduleListDIalog::kChange), Qt::LeftButton);
        EXPECT_EQ(model.index(0, 3).data().toString(), "Daily");
        EXPECT_EQ(model.index(0, 6).data().toString(), "docs");

        // View Log...: the run's lines, three days, and Clear Log.
        WhenModalOf<CScheduleLogDialog>([&](CScheduleLogDialog* log) {
            QAbstractItemModel& lines = *log->list()->model();
            EXPECT_EVENTUALLY(AnyEndsWith(Rows(lines), finished));
            EXPECT_TRUE(AnyEndsWith(
                Rows(lines), "Item " + item->number_text + " (docs): Started, enterprise/user: ACME/ann"));
            ScreenshotOver(*frame, *log, "schedule_log_after_run");
            QPushButton* previous = log->button(CScheduleLogDialog::kPreviousDay);
            QPushButton* next = log->button(CScheduleLogDialog::kNextDay);
            EXPECT_FALSE(next->isEnabled());
            QTest::mouseClick(previous, Qt::LeftButton);
            EXPECT_EQ(lines.index(0, 0).data().toString(), "10:00 AM second day");
            QTest::mouseClick(previous, Qt::LeftButton);
            EXPECT_EQ(lines.index(0, 0).data().toString(), "10:00 AM first day");
            EXPECT_FALSE(previous->isEnabled());
            QTest::mouseClick(next, Qt::LeftButton);
            QTest::mouseClick(next, Qt::LeftButton);
            EXPECT_FALSE(next->isEnabled());
            EXPECT_TRUE(AnyEndsWith(Rows(lines), finished));
            f.windows.answers = {engine::IDYES};
            QTest::mouseClick(log->button(CScheduleLogDialog::kClearLog), Qt::LeftButton);
            EXPECT_EVENTUALLY(lines.rowCount() == 2);
            EXPECT_TRUE(AnyEndsWith(Rows(lines), "Log cleared by user ACME/ann"));
            EXPECT_FALSE(AnyEndsWith(Rows(lines), finished));
            log->reject();
        });
        QTest::mouseClick(list->button(CScheduleListDIalog::kViewLog), Qt::LeftButton);
        list->reject();
    });
    ClickMenuAction(*frame, frame->action(cmd::kViewSchedule));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return listed && !QApplication::activeModalWidget(); }, kEventualWaitMs));
    EXPECT_TRUE(listed);

    frame->action(cmd::kStopScheduling)->trigger();
    EXPECT_EVENTUALLY(TreeCount(*f.app, "Scheduler stopped") == 1);
}

// With the scheduler started by hand nothing has read the schedule file when the list first opens:
// the list shows what the file holds, Reset from the menu with nothing chosen saves it, and Start
// Scheduling then keeps every item once, none held, and the file as it was.
TEST_F(ScheduleListWindowTest, ListOpenedBeforeTheSchedulerKeepsEveryItemOnce) {
    // A dialog of another kind than the one a step waits for would hold the test in its loop.
    Watchdog watchdog{240};
    SchedulerRuntime runtime;
    WindowFixtureOptions options;
    options.scheduler_services = &runtime;
    options.global_settings = {{"ManualSched", "1"}};
    WindowFixture f(options);
    runtime.Attach(*f.app);
    ProgramScheduleDialogs dialogs(*f.app);
    runtime.SetDialogs(&dialogs);
    struct StopFirst {
        SchedulerRuntime& runtime;
        CQuarlowwApp& app;
        ~StopFirst() {
            runtime.StopScheduler(app, true);
            runtime.SetDialogs(nullptr);
        }
    } stop_first{runtime, *f.app};
    ASSERT_TRUE(f.Start());
    CMainFrame* frame = f.frame();
    EXPECT_EVENTUALLY(!f.app->IsBusy());
    // Three items an earlier run of the program stored, due next year.
    const int next_year = std::stoi(MachineNow("%Y")) + 1;
    auto stored = [&] {
        platform::IniFile counter((f.home.root() / "counter.ini").string());
        TransferScheduleSetup setup;
        setup.folder = f.app->SchedDir;
        setup.profile = &counter;
        LocalTransferSchedule store(setup);
        EXPECT_TRUE(store.LoadAndRepair());
        std::vector<std::string> out;
        int cursor = -1;
        while (auto item = store.GetNextItem(cursor))
            out.push_back(item->number_text + ":" + item->description + (item->IsHeld() ? " held" : ""));
        return out;
    };
    {
        platform::IniFile counter((f.home.root() / "counter.ini").string());
        TransferScheduleSetup setup;
        setup.folder = f.app->SchedDir;
        setup.profile = &counter;
        LocalTransferSchedule earlier(setup);
        ASSERT_TRUE(earlier.LoadAndRepair());
        for (const char* description : {"one", "two", "three"})
            ASSERT_TRUE(earlier.AddItem(
                ArchivingItem(f.home.root() / description, description, next_year, 1, 5), "ACME", "ann"));
    }
    const std::vector<std::string> before = stored();
    ASSERT_EQ(before.size(), 3u);

    auto list_rows = [&](bool reset) {
        std::vector<std::string> rows;
        WhenModalOf<CScheduleListDIalog>([&](CScheduleListDIalog* list) {
            QAbstractItemModel& model = *list->list()->model();
            for (int r = 0; r < model.rowCount(); ++r)
                rows.push_back(model.index(r, 0).data().toString().toStdString() + ":" +
                               model.index(r, 6).data().toString().toStdString() +
                               (model.index(r, 1).data().toString() == "H" ? " held" : ""));
            if (reset) {
                // A right click below the rows, nothing chosen: the menu's Reset.
                bool chosen = false;
                QTimer chooser;
                QObject::connect(&chooser, &QTimer::timeout, [&] {
                    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                    if (!menu) return;
                    for (QAction* a : menu->actions())
                        if (a->data().toInt() == CScheduleListDIalog::kMenuReset && a->isEnabled()) {
                            chosen = true;
                            a->trigger();
                        }
                    menu->close();
                });
                chooser.start(10);
                QWidget* viewport = list->list()->viewport();
                const QPoint below(10, viewport->height() - 5);
                QContextMenuEvent right_click(QContextMenuEvent::Mouse, below, viewport->mapToGlobal(below));
                QApplication::sendEvent(viewport, &right_click);
                chooser.stop();
                EXPECT_TRUE(chosen);
            } else {
                ScreenshotOver(*frame, *list, "schedule_list_manual_start");
            }
            list->reject();
        });
        ClickMenuAction(*frame, frame->action(cmd::kViewSchedule));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !QApplication::activeModalWidget(); }, 10000));
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    std::vector<std::string> expected = before;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list_rows(true), expected);
    EXPECT_EQ(stored(), before);

    frame->action(cmd::kStartScheduling)->trigger();
    EXPECT_EVENTUALLY(TreeCount(*f.app, "Scheduler started") == 1);
    EXPECT_EQ(list_rows(false), expected) << ::testing::PrintToString(f.BoxTexts());
    EXPECT_EQ(stored(), before);
    for (const std::string& text : f.BoxTexts()) EXPECT_EQ(text.find("Duplicate"), std::string::npos) << text;

    frame->action(cmd::kStopScheduling)->trigger();
    EXPECT_EVENTUALLY(TreeCount(*f.app, "Scheduler stopped") == 1);
}

}  // namespace
