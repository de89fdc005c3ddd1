// The transfer wizard opened from the main window's command, offscreen against the stand-in over
// loopback, and the main window after it: its cabinet and its commands stay its own whatever the
// wizard's pages chose, a run's files show in the local list, and a wizard opened while the main
// window still lists a folder works once that listing has ended.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "admin/admin_services_qt.h"
#include "app/command_runner.h"
#include "app/runner_wait_qt.h"
#include "platform/timing.h"
#include "tests/support/qt_wait.h"
#include "tests/support/test_files.h"
#include "tests/support/window_fixture.h"
#include "transfer/multiple_get_dialog.h"
#include "transfer/transfer_dialogs_qt.h"
#include "transfer/transfer_wizard.h"
#include "window/command_table.h"
#include "window/local_file_view.h"
#include "window/server_file_view.h"
#include "window/server_listing.h"

namespace {

namespace fs = std::filesystem;
namespace fc = server_file_commands;

void Click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

// Runs step, once, on the dialog of that class as soon as it is the visible modal window on top.
// A dialog its step left open is closed after the step unless it may stay.
void WhenModal(QObject* owner, const QString& name, std::function<void(QDialog*)> step,
               bool may_stay = false) {
    auto* timer = new QTimer(owner);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, name, step, may_stay] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || dialog->objectName() != name) return;
        timer->stop();
        timer->deleteLater();
        const std::function<void(QDialog*)> run = step;
        QPointer<QDialog> guard(dialog);
        run(dialog);
        if (!may_stay && guard && guard->isVisible()) {
            ADD_FAILURE() << name.toStdString() << " was still open after its step";
            guard->reject();
        }
    });
    timer->start();
}

WizardPage* Page(CTransferWizard* w) {
    return static_cast<WizardPage*>(w->currentPage());
}

void Press(CTransferWizard* w, int id) {
    Click(qobject_cast<QAbstractButton*>(Page(w)->Control(id)));
}

void Next(CTransferWizard* w) {
    QTest::mouseClick(w->button(QWizard::NextButton), Qt::LeftButton);
}

void Back(CTransferWizard* w) {
    QTest::mouseClick(w->button(QWizard::BackButton), Qt::LeftButton);
}

// Clicks the cabinet page's item of that name, as a person picks it.
void PickCabinet(CTransferWizard* w, const QString& name) {
    auto* tree = static_cast<QTreeWidget*>(Page(w)->Control(IDC_WIZARD_TREE));
    ASSERT_NE(tree, nullptr);
    const QList<QTreeWidgetItem*> found = tree->findItems(name, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << name.toStdString();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(found[0]).center());
    ASSERT_EQ(tree->currentItem(), found[0]);
}

std::string Title(CTransferWizard* w) {
    return static_cast<QLabel*>(Page(w)->Control(IDC_WIZARD_TITLE))->text().toStdString();
}

std::string Bottom(CTransferWizard* w) {
    return static_cast<QLabel*>(Page(w)->Control(IDC_WIZARD_BOTTOM))->text().toStdString();
}

void Screenshot(QWidget* widget, const std::string& name) {
    fs::create_directories(SCREENSHOT_DIR);
    widget->grab().save(QString::fromStdString(std::string(SCREENSHOT_DIR) + "/" + name + ".png"));
}

class TransferWizardWindowTest : public ::testing::Test {
  protected:
    static WindowFixtureOptions Options(AdminServices* admin) {
        WindowFixtureOptions o;
        o.admin_services = admin;
        return o;
    }
    // The stand-in again with these files and faults added, before the window starts.
    void Serve(const std::vector<std::string>& args) { f.server->Restart(args); }
    std::string Source(const std::string& name, const std::string& bytes) {
        const fs::path path = f.home.root() / "sources" / name;
        fs::create_directories(path.parent_path());
        WriteFile(path, bytes);
        return path.string();
    }
    void Start() {
        f.app->SetTransferDialogs(&dialogs);
        f.app->transfer().SetWait(std::make_unique<QtRunnerWait>());
        ASSERT_TRUE(f.Start());
        EXPECT_EVENTUALLY(!f.app->IsBusy() && f.app->pane_ready_count == 4);
    }
    void TearDown() override {
        if (f.frame()) f.frame()->RunCommand(cmd::kExit);
        dialogs.Shutdown();
    }
    CDirectoryView* LocalFiles() const {
        return qobject_cast<CDirectoryView*>(f.frame()->pane(CMainFrame::kLocalFiles));
    }
    CQuarlowView2* ServerFiles() const {
        return dynamic_cast<CQuarlowView2*>(f.frame()->pane(CMainFrame::kServerFiles));
    }
    void ShowLocal(const fs::path& folder) {
        f.app->SetCurrentFolder(folder.string());
        f.app->refresh_local_folders = true;
        f.app->RefreshLocalViews();
    }
    std::vector<std::string> LocalNames() const {
        std::vector<std::string> names;
        for (const LocalListEntry& e : LocalFiles()->model()->entries()) names.push_back(e.name);
        return names;
    }
    // As the server folder tree does when a folder is selected: the selection, then the list.
    void ShowServer(const std::string& selection) {
        f.app->selection = "*";
        f.app->SetCurrentSelection(selection);
        f.app->reload_server_files = true;
        f.app->RefreshServerFiles();
    }
    std::vector<std::string> ServerNames() const {
        std::vector<std::string> names;
        CQuarlowView2* pane = ServerFiles();
        const int column = pane->columns().ColumnOf(server_listing::kName);
        for (int row = 0; row < pane->model()->rowCount(); ++row)
            names.push_back(pane->CellText(row, column));
        return names;
    }
    void SelectServerRows(const std::vector<std::string>& names) {
        CQuarlowView2* pane = ServerFiles();
        const int column = pane->columns().ColumnOf(server_listing::kName);
        QItemSelectionModel* selection = pane->table()->selectionModel();
        selection->clearSelection();
        for (int row = 0; row < pane->model()->rowCount(); ++row)
            if (std::find(names.begin(), names.end(), pane->CellText(row, column)) != names.end())
                selection->select(pane->model()->index(row, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // The wizard from the main window's menu command; the steps drive it once it shows.
    void OpenWizard() { f.frame()->RunCommand(cmd::kTransferWizard); }
    bool WizardOpen() const {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<CTransferWizard*>(w) && w->isVisible()) return true;
        return false;
    }

    QtApp qt;
    QtAdminServices admin;
    QtTransferDialogs dialogs;
    WindowFixture f{Options(&admin)};
    QObject steps;
    Watchdog watchdog{40};
};

}  // namespace

// Two cabinets with a file of the same name: which one a retrieval reads shows in its bytes.
TEST_F(TransferWizardWindowTest, TheMainWindowKeepsItsCabinetAndSeesWhatTheWizardRetrieved) {
    Serve({"--add-file", "ACME/Documents:same.txt=" + Source("documents", "from documents"), "--add-file",
           "ACME/Projects:same.txt=" + Source("projects", "from projects"), "--add-file",
           "ACME/Projects:plan.txt=" + Source("plan", "the plan")});
    Start();
    const fs::path out = f.home.root() / "out";
    fs::create_directories(out);
    ShowLocal(out);
    ShowServer("Documents");
    EXPECT_EVENTUALLY(!f.app->IsBusy());
    ASSERT_EQ(ServerNames(), std::vector<std::string>{"same.txt"});

    // Another cabinet picked in the wizard, then Cancel: the main window's cabinet is still the
    // one its list shows, and a retrieval from that list reads the file the user picked there.
    bool cancelled = false;
    WhenModal(&steps, "CTransferWizard", [&](QDialog* d) {
        auto* w = static_cast<CTransferWizard*>(d);
        Press(w, IDC_WIZARD_FROM_ARCHIVE);
        ASSERT_EQ(w->currentId(), kWizardCabinetPage);
        PickCabinet(w, "Projects");
        QTest::mouseClick(w->button(QWizard::CancelButton), Qt::LeftButton);
        cancelled = true;
    });
    OpenWizard();
    EXPECT_EVENTUALLY(cancelled && !WizardOpen());
    EXPECT_EQ(f.app->Cabinet, "Documents");
    EXPECT_EQ(f.app->GetCurrentSelection(), "Documents");

    SelectServerRows({"same.txt"});
    int get_rc = -1;
    WhenModal(&steps, "CMultipleGetDialog", [&](QDialog* d) {
        auto* get = static_cast<CMultipleGetDialog*>(d);
        QTest::mouseClick(static_cast<QPushButton*>(get->Control(IDC_GET_TRANSFER)), Qt::LeftButton);
        get_rc = get->batch_return_code();
    });
    ServerFiles()->OnCommand(fc::kTransfer);
    EXPECT_EQ(get_rc, 0) << testing::PrintToString(f.BoxTexts());
    EXPECT_EQ(ReadFile(out / "same.txt"), "from documents");

    // A real From-Archive run of a file chosen in the other cabinet: the choice outlives going back
    // past its page, the texts say what the run does and did, and the local list shows the file.
    struct {
        bool chosen_kept = false, finished = false;
        std::string review_bottom, complete_title;
    } run;
    WhenModal(&steps, "CTransferWizard", [&](QDialog* d) {
        auto* w = static_cast<CTransferWizard*>(d);
        Press(w, IDC_WIZARD_FROM_ARCHIVE);
        PickCabinet(w, "Projects");
        Next(w);
        ASSERT_EQ(w->currentId(), kWizardFolderPage);
        Next(w);
        ASSERT_EQ(w->currentId(), kWizardServerFilesPage);
        Press(w, IDC_WIZARD_SELECTED_FILES);
        QTreeView* view = w->server_files()->view();
        for (int row = 0; row < view->model()->rowCount(); ++row)
            if (view->model()->index(row, 0).data().toString() == "plan.txt")
                view->selectionModel()->select(view->model()->index(row, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
        Back(w);
        ASSERT_EQ(w->currentId(), kWizardFolderPage);
        Next(w);
        ASSERT_EQ(w->currentId(), kWizardServerFilesPage);
        const QModelIndexList chosen = view->selectionModel()->selectedRows();
        run.chosen_kept = chosen.size() == 1 && chosen[0].data().toString() == "plan.txt";
        Screenshot(w, "transfer_wizard_window_files_kept");
        Next(w);
        ASSERT_EQ(w->currentId(), kWizardOptionsPage);
        Next(w);
        ASSERT_EQ(w->currentId(), kWizardReviewPage);
        run.review_bottom = Bottom(w);
        Screenshot(w, "transfer_wizard_window_review_from");
        Next(w);
        ASSERT_EQ(w->currentId(), kWizardCompletePage);
        run.complete_title = Title(w);
        Screenshot(w, "transfer_wizard_window_complete");
        QTest::mouseClick(w->button(QWizard::FinishButton), Qt::LeftButton);
        run.finished = true;
    });
    OpenWizard();
    EXPECT_EVENTUALLY(run.finished && !WizardOpen());
    EXPECT_TRUE(run.chosen_kept);
    EXPECT_EQ(run.review_bottom, "Click Next to retrieve the files from the server.");
    EXPECT_EQ(run.complete_title, "Transfer Complete.  ");
    EXPECT_EQ(ReadFile(out / "plan.txt"), "the plan");
    const std::vector<std::string> local = LocalNames();
    EXPECT_NE(std::find(local.begin(), local.end(), "plan.txt"), local.end())
        << testing::PrintToString(local);
    EXPECT_EQ(f.app->Cabinet, "Documents");
    EXPECT_EQ(ServerNames(), std::vector<std::string>{"same.txt"});
    EXPECT_TRUE(f.Screenshot("transfer_wizard_window_after"));
}

// The wizard opened while the main window still lists a folder: a listing of its own is refused as
// busy only while that listing runs; once it has ended, the wizard's next listing runs.
TEST_F(TransferWizardWindowTest, AWizardOpenedWhileTheMainWindowListsWorksOnceTheListingHasEnded) {
    // A folder whose listing is large enough to come in several paused chunks; small listings
    // (the wizard's) come in one, without a pause.
    Serve({"--add-files", "ACME/Documents:many\\a file of a long listing:3000", "--add-file",
           "ACME/Documents:docs\\one.txt=" + Source("one", "one"), "--fault", "LIST=slow:1500", "--fault",
           "FLST=slow:1500"});
    Start();

    // The menu command as soon as the listing runs, as a person chooses it meanwhile.
    bool opened_while_busy = false;
    QTimer opener;
    opener.setInterval(10);
    QObject::connect(&opener, &QTimer::timeout, [&] {
        if (!f.app->IsBusy()) return;
        opener.stop();
        opened_while_busy = true;
        OpenWizard();
    });
    struct {
        bool refused_while_busy = false, listed_after = false, done = false;
        std::vector<std::string> boxes_while_busy;
    } wizard;
    QPointer<CTransferWizard> open;
    WhenModal(
        &steps, "CTransferWizard",
        [&](QDialog* d) {
            auto* w = static_cast<CTransferWizard*>(d);
            open = w;
            Press(w, IDC_WIZARD_FROM_ARCHIVE);
            Next(w);  // the folder page lists the cabinet's folders: refused while busy
            ASSERT_EQ(w->currentId(), kWizardFolderPage);
            wizard.refused_while_busy = f.app->IsBusy();
            wizard.boxes_while_busy = f.BoxTexts();
            // Nothing here waits: the listing ends in the loop that runs it.
        },
        true);
    QTimer after;
    after.setInterval(20);
    QObject::connect(&after, &QTimer::timeout, [&] {
        if (!open || !open->isVisible() || f.app->IsBusy() || wizard.done) return;
        after.stop();
        CTransferWizard* w = open;
        Back(w);
        Next(w);  // the folder page lists again, now that the main window's listing has ended
        QTreeWidgetItem* root = w->folders()->tree()->topLevelItem(0);
        wizard.listed_after = root && root->childCount() == 2 && root->child(0)->text(0) == "docs" &&
                              root->child(1)->text(0) == "many";
        Screenshot(w, "transfer_wizard_window_after_listing");
        QTest::mouseClick(w->button(QWizard::CancelButton), Qt::LeftButton);
        wizard.done = true;
    });
    opener.start();
    after.start();
    ShowServer("Documents/many");
    EXPECT_TRUE(opened_while_busy);
    EXPECT_EVENTUALLY(wizard.done);
    EXPECT_TRUE(wizard.refused_while_busy);
    EXPECT_NE(std::find(wizard.boxes_while_busy.begin(), wizard.boxes_while_busy.end(),
                        "Transfer process busy, operation cancelled. Try again later."),
              wizard.boxes_while_busy.end())
        << testing::PrintToString(wizard.boxes_while_busy);
    EXPECT_TRUE(wizard.listed_after);
    const std::vector<std::string> listed = ServerNames();
    EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [](const std::string& n) { return n != ".."; }),
              3000);
    EXPECT_EVENTUALLY(!WizardOpen() && !f.app->IsBusy());
}

namespace {

class TransferWizardCancelledRunTest : public TransferWizardWindowTest,
                                       public ::testing::WithParamInterface<int> {};

}  // namespace

// A run the user cancels in the progress dialog ends on a page that says it was cancelled, with no
// question of going on: the file under way is not left half written and none after it is fetched.
TEST_P(TransferWizardCancelledRunTest, ACancelledRunSaysSoOnTheLastPageAndAsksNothingMore) {
    const int files = GetParam();
    // Sent in paused chunks, so that the run is still going when Cancel comes.
    std::vector<std::string> args = {"--fault", "RETR=slow:500"};
    for (int i = 1; i <= files; ++i) {
        const std::string name = "big" + std::to_string(i) + ".bin";
        args.insert(args.end(), {"--add-file", "ACME/Documents:" + name + "=" +
                                                   Source(name, NoiseBytes(2'000'000, 8 + i))});
    }
    Serve(args);
    Start();
    const fs::path out = f.home.root() / "out";
    fs::create_directories(out);
    ShowLocal(out);
    ShowServer("Documents");
    EXPECT_EVENTUALLY(!f.app->IsBusy());

    struct {
        bool progress_seen = false, finished = false;
        std::vector<std::string> questions;  // the transfer-failed prompts shown, by caption
        std::string title;
        size_t boxes_at_cancel = 0;
    } run;
    WhenModal(&steps, "CTransferWizard", [&](QDialog* d) {
        auto* w = static_cast<CTransferWizard*>(d);
        Press(w, IDC_WIZARD_FROM_ARCHIVE);
        PickCabinet(w, "Documents");
        for (int page : {kWizardFolderPage, kWizardServerFilesPage, kWizardOptionsPage, kWizardReviewPage}) {
            Next(w);
            ASSERT_EQ(w->currentId(), page);
        }
        WhenModal(
            &steps, "CTransferProgress",
            [&](QDialog* p) {
                run.progress_seen = true;
                // Answered so that a run asking still ends; the test fails on the asking.
                WhenModal(&steps, "CTransferFailedDialog", [&](QDialog* failed) {
                    run.questions.push_back(failed->windowTitle().toStdString());
                    for (QPushButton* b : failed->findChildren<QPushButton*>())
                        if (b->text() == QStringLiteral("&No")) Click(b);
                });
                run.boxes_at_cancel = f.BoxTexts().size();
                f.windows.answers.push_back(engine::IDYES);  // "Cancel the transfer?"
                Click(p->findChild<QPushButton*>(QStringLiteral("cancel")));
            },
            true);
        Next(w);
        ASSERT_EQ(w->currentId(), kWizardCompletePage);
        run.title = Title(w);
        Screenshot(w, "transfer_wizard_window_cancelled");
        QTest::mouseClick(w->button(QWizard::FinishButton), Qt::LeftButton);
        run.finished = true;
    });
    OpenWizard();
    EXPECT_EVENTUALLY(run.finished && !WizardOpen());
    EXPECT_TRUE(run.progress_seen);
    EXPECT_EQ(run.title, "Transfer Cancelled.  ");
    EXPECT_TRUE(run.questions.empty()) << testing::PrintToString(run.questions);
    const std::vector<std::string> boxes = f.BoxTexts();
    ASSERT_GT(boxes.size(), run.boxes_at_cancel);
    EXPECT_EQ(std::vector<std::string>(boxes.begin() + static_cast<std::ptrdiff_t>(run.boxes_at_cancel),
                                       boxes.end()),
              std::vector<std::string>{"Cancel the transfer?"});
    for (int i = 1; i <= files; ++i)
        EXPECT_FALSE(fs::exists(out / ("big" + std::to_string(i) + ".bin"))) << i;
}

INSTANTIATE_TEST_SUITE_P(Files, TransferWizardCancelledRunTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 1 ? std::string("OneFile") : std::string("TwoFiles");
                         });

namespace {

// How a person ends the wizard: its Cancel button, the Escape key, or the window manager's close.
enum class WizardEnd { kCancelButton, kEscape, kCloseWindow };

struct EndDuringListing {
    int page;  // the page whose listing is under way
    WizardEnd end;
    const char* name;
};

void EndWizard(CTransferWizard* w, WizardEnd how) {
    switch (how) {
        case WizardEnd::kCancelButton:
            QTest::mouseClick(w->button(QWizard::CancelButton), Qt::LeftButton);
            break;
        case WizardEnd::kEscape: {
            QWidget* focus = QApplication::focusWidget();
            QTest::keyClick(focus && w->isAncestorOf(focus) ? focus : w, Qt::Key_Escape);
            break;
        }
        case WizardEnd::kCloseWindow:
            // The close a window manager asks for, delivered as the platform delivers it.
            ASSERT_NE(w->windowHandle(), nullptr);
            w->windowHandle()->close();
            break;
    }
}

class TransferWizardEndDuringListingTest : public TransferWizardWindowTest,
                                           public ::testing::WithParamInterface<EndDuringListing> {};

}  // namespace

// The folder page lists a picked folder, the file page the folder's files; each waits for the
// listing with the event loop turning. A wizard ended meanwhile stays open until the listing has
// returned and then closes, gives the main window its own selection back, and opens again.
TEST_P(TransferWizardEndDuringListingTest, TheWizardClosesOnceItsListingHasReturned) {
    const EndDuringListing c = GetParam();
    // Sent in paused chunks, so that the folder's listing is still under way when the wizard ends.
    Serve({"--add-files", "ACME/Documents:many\\a file of a long listing:1500", "--fault", "LIST=slow:1500"});
    Start();
    const std::string selection_before = f.app->GetCurrentSelection();

    // Ends the wizard as soon as a listing runs; armed just before the step that starts it.
    struct {
        bool acted = false, open_after_end = false, finished = false, busy_at_finish = true;
        int page_when_acted = -1;
    } seen;
    QPointer<CTransferWizard> wizard;
    QTimer ender;
    ender.setInterval(10);
    QObject::connect(&ender, &QTimer::timeout, [&] {
        if (!wizard || !f.app->IsBusy()) return;
        ender.stop();
        seen.acted = true;
        seen.page_when_acted = wizard->currentId();
        CTransferWizard* w = wizard;
        EndWizard(w, c.end);
        seen.open_after_end = wizard && wizard->isVisible();
    });
    WhenModal(
        &steps, "CTransferWizard",
        [&](QDialog* d) {
            auto* w = static_cast<CTransferWizard*>(d);
            wizard = w;
            QObject::connect(w, &QDialog::finished, [&] {
                seen.finished = true;
                seen.busy_at_finish = f.app->IsBusy();
            });
            Press(w, IDC_WIZARD_FROM_ARCHIVE);
            PickCabinet(w, "Documents");
            Next(w);  // the cabinet's top: one folder, a short listing
            ASSERT_EQ(w->currentId(), kWizardFolderPage);
            QTreeWidget* tree = w->folders()->tree();
            QTreeWidgetItem* root = tree->topLevelItem(0);
            ASSERT_TRUE(root && root->childCount() == 1 && root->child(0)->text(0) == "many");
            if (c.page == kWizardFolderPage) ender.start();
            // Picking the folder lists it; with the page's wait under way the wizard may be ended,
            // and once it has, nothing here touches it again.
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                              tree->visualItemRect(root->child(0)).center());
            if (c.page == kWizardFolderPage || !wizard || seen.finished) return;
            ASSERT_FALSE(f.app->IsBusy());
            ender.start();
            Next(w);  // the file page lists the folder's files
        },
        true);
    OpenWizard();
    EXPECT_EVENTUALLY(seen.acted);
    EXPECT_EQ(seen.page_when_acted, c.page);
    EXPECT_TRUE(seen.open_after_end) << "the wizard stays open while its listing runs";
    EXPECT_EVENTUALLY(seen.finished && !wizard);
    EXPECT_FALSE(seen.busy_at_finish) << "the wizard closed before its listing returned";
    EXPECT_FALSE(f.app->IsBusy());
    EXPECT_EQ(f.app->GetCurrentSelection(), selection_before);

    // The wizard opens again and lists as before.
    bool listed_again = false, cancelled = false;
    WhenModal(&steps, "CTransferWizard", [&](QDialog* d) {
        auto* w = static_cast<CTransferWizard*>(d);
        Press(w, IDC_WIZARD_FROM_ARCHIVE);
        PickCabinet(w, "Documents");
        Next(w);
        QTreeWidgetItem* root = w->folders()->tree()->topLevelItem(0);
        listed_again = root && root->childCount() == 1 && root->child(0)->text(0) == "many";
        QTest::mouseClick(w->button(QWizard::CancelButton), Qt::LeftButton);
        cancelled = true;
    });
    OpenWizard();
    EXPECT_EVENTUALLY(cancelled && !WizardOpen());
    EXPECT_TRUE(listed_again);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TransferWizardEndDuringListingTest,
    ::testing::Values(EndDuringListing{kWizardFolderPage, WizardEnd::kCancelButton, "FolderPageCancel"},
                      EndDuringListing{kWizardFolderPage, WizardEnd::kEscape, "FolderPageEscape"},
                      EndDuringListing{kWizardFolderPage, WizardEnd::kCloseWindow, "FolderPageClose"},
                      EndDuringListing{kWizardServerFilesPage, WizardEnd::kCancelButton, "FilePageCancel"},
                      EndDuringListing{kWizardServerFilesPage, WizardEnd::kEscape, "FilePageEscape"},
                      EndDuringListing{kWizardServerFilesPage, WizardEnd::kCloseWindow, "FilePageClose"}),
    [](const ::testing::TestParamInfo<EndDuringListing>& info) { return std::string(info.param.name); });

namespace {

// What a person does on the folder page while the listing of a picked folder is under way.
enum class DuringListing {
    kCollapseParentByArrow,
    kCollapseParentByLeftKey,
    kCollapseParentByDoubleClick,
    kBackThenNext,
    kNext,
    kOpenAnotherFolder,
};

struct ActDuringListing {
    DuringListing act;
    const char* name;
};

// The branch arrow of a folder's row, where a click opens or closes it.
QPoint ArrowOf(QTreeWidget* tree, QTreeWidgetItem* item) {
    const QRect row = tree->visualItemRect(item);
    return {row.left() - tree->indentation() / 2, row.center().y()};
}

QTreeWidgetItem* ChildNamed(QTreeWidgetItem* item, const QString& name) {
    for (int i = 0; item && i < item->childCount(); ++i)
        if (item->child(i)->text(0) == name) return item->child(i);
    return nullptr;
}

std::vector<std::string> ChildNames(QTreeWidgetItem* item) {
    std::vector<std::string> names;
    for (int i = 0; item && i < item->childCount(); ++i)
        names.push_back(item->child(i)->text(0).toStdString());
    return names;
}

// Collapses the cabinet's row as the case says: its arrow, Left on it, or a double click on it.
void CollapseRoot(QTreeWidget* tree, DuringListing how) {
    QTreeWidgetItem* root = tree->topLevelItem(0);
    switch (how) {
        case DuringListing::kCollapseParentByArrow:
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, ArrowOf(tree, root));
            break;
        case DuringListing::kCollapseParentByLeftKey: {
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(root).center());
            QWidget* focus = QApplication::focusWidget();
            QTest::keyClick(focus && tree->window()->isAncestorOf(focus) ? focus : tree->window(),
                            Qt::Key_Left);
            break;
        }
        default: {
            // As the platform delivers a double click: a click, then a press that is also a double click.
            const QPoint at = tree->visualItemRect(root).center();
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
            QTest::mousePress(tree->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseRelease(tree->viewport(), Qt::LeftButton, {}, at);
            break;
        }
    }
}

class TransferWizardActDuringListingTest : public TransferWizardWindowTest,
                                           public ::testing::WithParamInterface<ActDuringListing> {};

}  // namespace

// A folder of many files and two sub folders beside another folder, listed slowly: whatever the
// user does on the folder page while that listing comes, the wizard outlives it, the folder shows
// its sub folders once listed, and what the user does next works on what the page then shows.
TEST_P(TransferWizardActDuringListingTest, TheFolderPageShowsTheListedFolderAndGoesOnFromIt) {
    const DuringListing act = GetParam().act;
    Serve({"--add-files", "ACME/Documents:big\\file:1500", "--add-file",
           "ACME/Documents:big\\one\\a.txt=" + Source("a", "a"), "--add-file",
           "ACME/Documents:big\\two\\b.txt=" + Source("b", "b"), "--add-file",
           "ACME/Documents:other\\inner\\c.txt=" + Source("c", "c"), "--fault", "LIST=slow:1500"});
    Start();
    const fs::path out = f.home.root() / "out";
    fs::create_directories(out);
    ShowLocal(out);

    struct {
        bool acted = false, listed = false, done = false;
        size_t boxes_before = 0;
        std::vector<std::string> boxes_during;
        int page_after = -1;
        std::vector<std::string> big_after, root_again, other_after;
        bool root_closed_after_act = false;
        int file_rows = -1;
        std::string end_title;
    } seen;
    QPointer<CTransferWizard> wizard;
    QTimer actor;
    actor.setInterval(10);
    QObject::connect(&actor, &QTimer::timeout, [&] {
        if (!wizard || !f.app->IsBusy()) return;
        actor.stop();
        CTransferWizard* w = wizard;
        QTreeWidget* tree = w->folders()->tree();
        seen.boxes_before = f.BoxTexts().size();
        if (act == DuringListing::kNext) Screenshot(w, "transfer_wizard_window_folder_listing");
        switch (act) {
            case DuringListing::kBackThenNext:
                Back(w);
                Next(w);
                break;
            case DuringListing::kNext:
                Next(w);
                break;
            case DuringListing::kOpenAnotherFolder:
                QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                                  ArrowOf(tree, ChildNamed(tree->topLevelItem(0), "other")));
                break;
            default:
                CollapseRoot(tree, act);
                break;
        }
        const std::vector<std::string> boxes = f.BoxTexts();
        seen.boxes_during.assign(boxes.begin() + static_cast<std::ptrdiff_t>(seen.boxes_before), boxes.end());
        seen.acted = true;
    });
    WhenModal(
        &steps, "CTransferWizard",
        [&](QDialog* d) {
            auto* w = static_cast<CTransferWizard*>(d);
            wizard = w;
            Press(w, IDC_WIZARD_FROM_ARCHIVE);
            PickCabinet(w, "Documents");
            Next(w);
            ASSERT_EQ(w->currentId(), kWizardFolderPage);
            QTreeWidget* tree = w->folders()->tree();
            ASSERT_EQ(ChildNames(tree->topLevelItem(0)), (std::vector<std::string>{"big", "other"}));
            // Picking "big" lists it, slowly; the case acts while it comes.
            actor.start();
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                              tree->visualItemRect(ChildNamed(tree->topLevelItem(0), "big")).center());
            ASSERT_TRUE(seen.acted);
            ASSERT_FALSE(f.app->IsBusy());
            seen.listed = true;
            seen.page_after = w->currentId();
            if (w->currentId() == kWizardFolderPage) {
                QTreeWidgetItem* root = tree->topLevelItem(0);
                seen.big_after = ChildNames(ChildNamed(root, "big"));
                if (act == DuringListing::kNext) Screenshot(w, "transfer_wizard_window_folder_listed");
                switch (act) {
                    case DuringListing::kBackThenNext:
                        Back(w);
                        Next(w);
                        seen.root_again = ChildNames(tree->topLevelItem(0));
                        break;
                    case DuringListing::kOpenAnotherFolder: {
                        // Listed once the first listing is done, or closed so that opening lists it.
                        QTreeWidgetItem* other = ChildNamed(root, "other");
                        if (other && !other->isExpanded())
                            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, ArrowOf(tree, other));
                        seen.other_after = ChildNames(ChildNamed(tree->topLevelItem(0), "other"));
                        break;
                    }
                    case DuringListing::kNext:
                        break;
                    default:
                        // Now the same gesture closes the cabinet, and opening it lists it again.
                        CollapseRoot(tree, act);
                        seen.root_closed_after_act = !tree->topLevelItem(0)->isExpanded();
                        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                                          ArrowOf(tree, tree->topLevelItem(0)));
                        seen.root_again = ChildNames(tree->topLevelItem(0));
                        break;
                }
            }
            if (act == DuringListing::kNext) {
                // The folder's files, one of them chosen and retrieved.
                if (w->currentId() == kWizardFolderPage) Next(w);
                ASSERT_EQ(w->currentId(), kWizardServerFilesPage);
                QTreeView* view = w->server_files()->view();
                seen.file_rows = view->model()->rowCount();
                for (int row = 0; row < view->model()->rowCount(); ++row) {
                    if (view->model()->index(row, 0).data().toString() != "file7") continue;
                    Press(w, IDC_WIZARD_SELECTED_FILES);
                    view->selectionModel()->select(view->model()->index(row, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
                }
                for (int page : {kWizardOptionsPage, kWizardReviewPage, kWizardCompletePage}) {
                    Next(w);
                    ASSERT_EQ(w->currentId(), page);
                }
                seen.end_title = Title(w);
                QTest::mouseClick(w->button(QWizard::FinishButton), Qt::LeftButton);
            } else {
                QTest::mouseClick(w->button(QWizard::CancelButton), Qt::LeftButton);
            }
            seen.done = true;
        },
        true);
    OpenWizard();
    EXPECT_EVENTUALLY(seen.done && !WizardOpen());
    ASSERT_TRUE(seen.listed);
    // Nothing the user did was refused with a box: the page took no input while the listing came.
    EXPECT_EQ(seen.boxes_during, std::vector<std::string>{});
    EXPECT_EQ(seen.page_after, kWizardFolderPage);
    EXPECT_EQ(seen.big_after, (std::vector<std::string>{"one", "two"}));
    switch (act) {
        case DuringListing::kNext:
            EXPECT_GE(seen.file_rows, 1500);
            EXPECT_EQ(seen.end_title, "Transfer Complete.  ");
            EXPECT_TRUE(fs::exists(out / "file7"));
            break;
        case DuringListing::kOpenAnotherFolder:
            EXPECT_EQ(seen.other_after, std::vector<std::string>{"inner"});
            break;
        case DuringListing::kBackThenNext:
            EXPECT_EQ(seen.root_again, (std::vector<std::string>{"big", "other"}));
            break;
        default:
            EXPECT_TRUE(seen.root_closed_after_act);
            EXPECT_EQ(seen.root_again, (std::vector<std::string>{"big", "other"}));
            break;
    }
    EXPECT_FALSE(f.app->IsBusy());
}

INSTANTIATE_TEST_SUITE_P(
    Acts, TransferWizardActDuringListingTest,
    ::testing::Values(ActDuringListing{DuringListing::kCollapseParentByArrow, "CollapseParentByArrow"},
                      ActDuringListing{DuringListing::kCollapseParentByLeftKey, "CollapseParentByLeftKey"},
                      ActDuringListing{DuringListing::kCollapseParentByDoubleClick,
                                       "CollapseParentByDoubleClick"},
                      ActDuringListing{DuringListing::kBackThenNext, "BackThenNext"},
                      ActDuringListing{DuringListing::kNext, "Next"},
                      ActDuringListing{DuringListing::kOpenAnotherFolder, "OpenAnotherFolder"}),
    [](const ::testing::TestParamInfo<ActDuringListing>& info) { return std::string(info.param.name); });

// The wizard opened while the main window still lists a folder: its own listings are refused as
// busy. The refused cabinet is left closed, so that opening it later lists it, and a run from the
// refused, empty file page says that nothing was transferred.
TEST_F(TransferWizardWindowTest, AWizardRunRefusedItsListingsWhileTheMainWindowListsSaysNothingMoved) {
    Serve({"--add-files", "ACME/Documents:many\\a file of a long listing:3000", "--add-file",
           "ACME/Documents:docs\\one.txt=" + Source("one", "one"), "--fault", "LIST=slow:1500", "--fault",
           "FLST=slow:1500"});
    Start();
    const fs::path out = f.home.root() / "out";
    fs::create_directories(out);
    ShowLocal(out);

    QTimer opener;
    opener.setInterval(10);
    QObject::connect(&opener, &QTimer::timeout, [&] {
        if (!f.app->IsBusy()) return;
        opener.stop();
        OpenWizard();
    });
    struct {
        bool busy_throughout = false, root_expanded = true, done = false;
        std::vector<std::string> root_children, boxes;
        int file_rows = -1;
        std::string end_title;
    } seen;
    WhenModal(&steps, "CTransferWizard", [&](QDialog* d) {
        auto* w = static_cast<CTransferWizard*>(d);
        const size_t boxes_before = f.BoxTexts().size();
        Press(w, IDC_WIZARD_FROM_ARCHIVE);
        Next(w);
        ASSERT_EQ(w->currentId(), kWizardFolderPage);
        QTreeWidgetItem* root = w->folders()->tree()->topLevelItem(0);
        ASSERT_NE(root, nullptr);
        seen.root_expanded = root->isExpanded();
        seen.root_children = ChildNames(root);
        Next(w);
        ASSERT_EQ(w->currentId(), kWizardServerFilesPage);
        seen.file_rows = w->server_files()->view()->model()->rowCount();
        for (int page : {kWizardOptionsPage, kWizardReviewPage, kWizardCompletePage}) {
            Next(w);
            ASSERT_EQ(w->currentId(), page);
        }
        seen.end_title = Title(w);
        seen.busy_throughout = f.app->IsBusy();
        const std::vector<std::string> boxes = f.BoxTexts();
        seen.boxes.assign(boxes.begin() + static_cast<std::ptrdiff_t>(boxes_before), boxes.end());
        QTest::mouseClick(w->button(QWizard::FinishButton), Qt::LeftButton);
        seen.done = true;
    });
    opener.start();
    ShowServer("Documents/many");
    EXPECT_EVENTUALLY(seen.done && !WizardOpen() && !f.app->IsBusy());
    EXPECT_TRUE(seen.busy_throughout);
    const std::string busy = "Transfer process busy, operation cancelled. Try again later.";
    EXPECT_EQ(seen.boxes, (std::vector<std::string>{busy, busy}));
    EXPECT_FALSE(seen.root_expanded);
    EXPECT_EQ(seen.root_children, std::vector<std::string>{kExpandThis});
    EXPECT_EQ(seen.file_rows, 0);
    EXPECT_EQ(seen.end_title, "No files were transferred.  ");
    EXPECT_TRUE(fs::is_empty(out));
}

namespace {

std::vector<int> VisiblePages(CTransferWizard* w) {
    std::vector<int> shown;
    for (int id : w->pageIds())
        if (w->page(id)->isVisible()) shown.push_back(id);
    return shown;
}

class TransferWizardFilePageListingTest : public TransferWizardWindowTest,
                                          public ::testing::WithParamInterface<QWizard::WizardButton> {};

}  // namespace

// The file page lists the folder's files as it opens. Back or Next pressed while that listing
// comes leave it where it is: once listed the file page shows alone with the files, and Back and
// Next then go to the pages beside it.
TEST_P(TransferWizardFilePageListingTest, BackOrNextWaitsForTheFilesOfTheFolder) {
    const QWizard::WizardButton pressed = GetParam();
    Serve({"--add-files", "ACME/Documents:big\\file:1500", "--fault", "LIST=slow:1500"});
    Start();

    struct {
        bool acted = false, done = false;
        int page = -1, rows = -1, page_after_back = -1, page_after_next = -1;
        std::vector<int> shown, shown_after_back;
    } seen;
    QPointer<CTransferWizard> wizard;
    QTimer actor;
    actor.setInterval(10);
    QObject::connect(&actor, &QTimer::timeout, [&] {
        if (!wizard || !f.app->IsBusy()) return;
        actor.stop();
        QTest::mouseClick(wizard->button(pressed), Qt::LeftButton);
        seen.acted = true;
    });
    WhenModal(
        &steps, "CTransferWizard",
        [&](QDialog* d) {
            auto* w = static_cast<CTransferWizard*>(d);
            wizard = w;
            Press(w, IDC_WIZARD_FROM_ARCHIVE);
            PickCabinet(w, "Documents");
            Next(w);
            ASSERT_EQ(w->currentId(), kWizardFolderPage);
            QTreeWidget* tree = w->folders()->tree();
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                              tree->visualItemRect(ChildNamed(tree->topLevelItem(0), "big")).center());
            ASSERT_EQ(f.app->GetCurrentSelection(), "Documents/big");
            actor.start();
            Next(w);  // the file page lists big's files, slowly
            ASSERT_TRUE(seen.acted);
            seen.page = w->currentId();
            seen.shown = VisiblePages(w);
            seen.rows = w->server_files()->view()->model()->rowCount();
            Back(w);
            seen.page_after_back = w->currentId();
            seen.shown_after_back = VisiblePages(w);
            Next(w);
            Next(w);
            seen.page_after_next = w->currentId();
            QTest::mouseClick(w->button(QWizard::CancelButton), Qt::LeftButton);
            seen.done = true;
        },
        true);
    OpenWizard();
    EXPECT_EVENTUALLY(seen.done && !WizardOpen());
    EXPECT_EQ(seen.page, kWizardServerFilesPage);
    EXPECT_EQ(seen.shown, std::vector<int>{kWizardServerFilesPage});
    EXPECT_EQ(seen.rows, 1500);
    EXPECT_EQ(seen.page_after_back, kWizardFolderPage);
    EXPECT_EQ(seen.shown_after_back, std::vector<int>{kWizardFolderPage});
    EXPECT_EQ(seen.page_after_next, kWizardOptionsPage);
}

INSTANTIATE_TEST_SUITE_P(Buttons, TransferWizardFilePageListingTest,
                         ::testing::Values(QWizard::BackButton, QWizard::NextButton),
                         [](const ::testing::TestParamInfo<QWizard::WizardButton>& info) {
                             return std::string(info.param == QWizard::BackButton ? "Back" : "Next");
                         });

// The wizard borrows the main window's selection: a cabinet picked in it while the main window
// lists a sub folder leaves that list as the folder's, with its row up to the parent.
TEST_F(TransferWizardWindowTest, AListingOfTheMainWindowKeepsItsUpRowWhenTheWizardPicksACabinetMeanwhile) {
    Serve({"--add-files", "ACME/Documents:many\\a file of a long listing:3000", "--fault", "FLST=slow:1500"});
    Start();
    QTimer opener;
    opener.setInterval(10);
    QObject::connect(&opener, &QTimer::timeout, [&] {
        if (!f.app->IsBusy()) return;
        opener.stop();
        OpenWizard();
    });
    QPointer<CTransferWizard> wizard;
    WhenModal(
        &steps, "CTransferWizard",
        [&](QDialog* d) {
            auto* w = static_cast<CTransferWizard*>(d);
            wizard = w;
            Press(w, IDC_WIZARD_FROM_ARCHIVE);
            PickCabinet(w, "Projects");
        },
        true);
    opener.start();
    ShowServer("Documents/many");
    EXPECT_EVENTUALLY(wizard && !f.app->IsBusy());
    ASSERT_TRUE(wizard);
    EXPECT_EQ(f.app->GetCurrentSelection(), "Projects");
    QTest::mouseClick(wizard->button(QWizard::CancelButton), Qt::LeftButton);
    EXPECT_EVENTUALLY(!WizardOpen());
    EXPECT_EQ(f.app->GetCurrentSelection(), "Documents/many");
    const std::vector<std::string> names = ServerNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), ".."), 1);
    EXPECT_EQ(names.size(), 3001u);
}

// A To-Archive run whose only file has gone before Next, skipped with Ignore, sends nothing: the
// last page says so.
TEST_F(TransferWizardWindowTest, AToArchiveRunWhoseOnlyFileWasIgnoredSaysNothingWasTransferred) {
    Start();
    f.app->AddPassPhrase("a phrase of the test", true);
    const std::string gone = Source("gone.txt", "soon gone");
    struct {
        bool done = false;
        std::string end_title;
        std::vector<std::string> boxes;
    } seen;
    WhenModal(&steps, "CTransferWizard", [&](QDialog* d) {
        auto* w = static_cast<CTransferWizard*>(d);
        Press(w, IDC_WIZARD_TO_ARCHIVE);
        w->local_files()->choose_files = [&] { return QStringList{QString::fromStdString(gone)}; };
        Press(w, IDC_WIZARD_ADD_FILES);
        for (int page : {kWizardCabinetPage, kWizardOptionsPage, kWizardReviewPage}) {
            Next(w);
            ASSERT_EQ(w->currentId(), page);
        }
        fs::remove(gone);
        const size_t boxes_before = f.BoxTexts().size();
        f.windows.answers.push_back(engine::IDIGNORE);  // "File not found:"
        Next(w);
        ASSERT_EQ(w->currentId(), kWizardCompletePage);
        seen.end_title = Title(w);
        const std::vector<std::string> boxes = f.BoxTexts();
        seen.boxes.assign(boxes.begin() + static_cast<std::ptrdiff_t>(boxes_before), boxes.end());
        QTest::mouseClick(w->button(QWizard::FinishButton), Qt::LeftButton);
        seen.done = true;
    });
    OpenWizard();
    EXPECT_EVENTUALLY(seen.done && !WizardOpen());
    EXPECT_EQ(seen.boxes, std::vector<std::string>{"File not found:" + gone});
    EXPECT_EQ(seen.end_title, "No files were transferred.  ");
}
