// The transfer wizard opened from the main window's command, offscreen against the stand-in over
// loopback, and the main window after it: its cabinet and its commands stay its own whatever the
// wizard's pages chose, a run's files show in the local list, and a wizard opened while the main
// window still lists a folder works once that listing has ended.
#include "tests/window/transfer_wizard_window_support.h"
#include "transfer/multiple_get_dialog.h"

namespace fc = server_file_commands;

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
    const auto once_listed = [&] {
        CTransferWizard* w = open;
        Back(w);
        Next(w);  // the folder page lists again, now that the main window's listing has ended
        QTreeWidgetItem* root = w->folders()->tree()->topLevelItem(0);
        wizard.listed_after = root && root->childCount() == 2 && root->child(0)->text(0) == "docs" &&
                              root->child(1)->text(0) == "many";
        Screenshot(w, "transfer_wizard_window_after_listing");
        QTest::mouseClick(w->button(QWizard::CancelButton), Qt::LeftButton);
        wizard.done = true;
    };
    WhenTrue(
        &steps, [&] { return f.app->IsBusy(); },
        [&] {
            opened_while_busy = true;
            OpenWizard();
        });
    WhenTrue(
        &steps, [&] { return open && open->isVisible() && !f.app->IsBusy() && !wizard.done; }, once_listed);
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
    const auto end_while_listed = [&] {
        seen.acted = true;
        seen.page_when_acted = wizard->currentId();
        CTransferWizard* w = wizard;
        EndWizard(w, c.end);
        seen.open_after_end = wizard && wizard->isVisible();
    };
    const auto arm_ender = [&] {
        WhenTrue(
            &steps, [&] { return wizard && f.app->IsBusy(); }, end_while_listed);
    };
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
            if (c.page == kWizardFolderPage) arm_ender();
            // Picking the folder lists it; with the page's wait under way the wizard may be ended,
            // and once it has, nothing here touches it again.
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                              tree->visualItemRect(root->child(0)).center());
            if (c.page == kWizardFolderPage || !wizard || seen.finished) return;
            ASSERT_FALSE(f.app->IsBusy());
            arm_ender();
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
