// The transfer wizard opened from the main window while a server listing comes: whatever the user
// does on the folder page or the file page while the page lists a folder waits for the listing,
// and the pages then show that folder and go on from it; a wizard opened during a listing of the
// main window has its own listings refused and leaves that window's list as it was; a run that
// moved nothing ends on a page that says so; a file page's listing that ended part way never
// stands for the folder.
#include <signal.h>

#include "tests/window/transfer_wizard_window_support.h"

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
        std::vector<std::string> boxes_during;
        int page_after = -1;
        std::vector<std::string> big_after, root_again, other_after;
        bool root_closed_after_act = false;
        int file_rows = -1;
        std::string end_title;
    } seen;
    QPointer<CTransferWizard> wizard;
    const auto act_while_listed = [&] {
        CTransferWizard* w = wizard;
        QTreeWidget* tree = w->folders()->tree();
        const size_t boxes_before = f.BoxTexts().size();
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
        seen.boxes_during = BoxesSince(boxes_before);
        seen.acted = true;
    };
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
            WhenTrue(
                &steps, [&] { return wizard && f.app->IsBusy(); }, act_while_listed);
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
        seen.boxes = BoxesSince(boxes_before);
        QTest::mouseClick(w->button(QWizard::FinishButton), Qt::LeftButton);
        seen.done = true;
    });
    // The wizard from the menu as soon as the listing runs, as a person chooses it meanwhile.
    WhenTrue(
        &steps, [&] { return f.app->IsBusy(); }, [&] { OpenWizard(); });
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
            ASSERT_EQ(w->selection(), "Documents/big");
            WhenTrue(
                &steps, [&] { return wizard && f.app->IsBusy(); },
                [&] {
                    QTest::mouseClick(wizard->button(pressed), Qt::LeftButton);
                    seen.acted = true;
                });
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

// A cabinet picked in the wizard while the main window lists a sub folder is the wizard's alone:
// the main window's selection stays the folder's, and its list the folder's, with its row up to
// the parent.
TEST_F(TransferWizardWindowTest, AListingOfTheMainWindowKeepsItsUpRowWhenTheWizardPicksACabinetMeanwhile) {
    Serve({"--add-files", "ACME/Documents:many\\a file of a long listing:3000", "--fault", "FLST=slow:1500"});
    Start();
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
    // The wizard from the menu as soon as the listing runs, as a person chooses it meanwhile.
    WhenTrue(
        &steps, [&] { return f.app->IsBusy(); }, [&] { OpenWizard(); });
    ShowServer("Documents/many");
    EXPECT_EVENTUALLY(wizard && !f.app->IsBusy());
    ASSERT_TRUE(wizard);
    EXPECT_EQ(wizard->selection(), "Projects");
    EXPECT_EQ(f.app->GetCurrentSelection(), "Documents/many");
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
        seen.boxes = BoxesSince(boxes_before);
        QTest::mouseClick(w->button(QWizard::FinishButton), Qt::LeftButton);
        seen.done = true;
    });
    OpenWizard();
    EXPECT_EVENTUALLY(seen.done && !WizardOpen());
    EXPECT_EQ(seen.boxes, std::vector<std::string>{"File not found:" + gone});
    EXPECT_EQ(seen.end_title, "No files were transferred.  ");
}

namespace {

// How the file page's listing of the folder ends before its last line.
enum class ListingEnd {
    kCutByTheServer,  // the data connection closed part way, a 426 in place of the completion
    kServerKilled,    // the server ended with SIGTERM while the listing came
};

class TransferWizardFailedFileListingTest : public TransferWizardWindowTest,
                                            public ::testing::WithParamInterface<ListingEnd> {};

std::vector<std::string> FilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// The file page's listing of a folder of 1,201 files ends part way: the page says the listing
// failed, shows no part of it as the folder and offers no choice from it, and the wizard goes on
// from nothing but a whole listing: Back and Next list the folder again, and a run of a file
// chosen from that listing ends complete with that one file retrieved.
TEST_P(TransferWizardFailedFileListingTest, AListingThatEndedPartWayNeverStandsForTheFolder) {
    const ListingEnd end = GetParam();
    // The start-up lists the cabinet twice and the folder page lists it and then `many`: the fifth
    // listing of the session is the file page's. Its first 70,000 bytes (some 800 lines) come.
    const std::string fault =
        end == ListingEnd::kCutByTheServer ? "LIST#5=data-close:70000" : "LIST#5=hold-at:70000,final-silence";
    Serve({"--add-files", "ACME/Documents:many\\file:1200", "--add-file",
           "ACME/Documents:many\\same.txt=" + Source("many same", "same.txt of many...\n"), "--add-file",
           "ACME/Documents:same.txt=" + Source("top same", "same.txt at the top of Documents\n"), "--fault",
           fault});
    Start();
    const fs::path out = f.home.root() / "out";
    fs::create_directories(out);
    ShowLocal(out);

    struct FilePage {
        std::string bottom;
        int rows = -1;
        bool all_files_offered = true, selected_files_offered = true, next_offered = true;
    };
    struct {
        bool killed = false, done = false;
        FilePage failed, relisted;
        std::vector<std::string> boxes, listings;
        std::string last_data, end_title;
    } seen;
    const auto file_page = [](CTransferWizard* w) {
        FilePage page;
        page.bottom = Bottom(w);
        page.rows = w->server_files()->view()->model()->rowCount();
        page.all_files_offered = Page(w)->Control(IDC_WIZARD_ALL_FILES)->isEnabled();
        page.selected_files_offered = Page(w)->Control(IDC_WIZARD_SELECTED_FILES)->isEnabled();
        page.next_offered = w->button(QWizard::NextButton)->isEnabled();
        return page;
    };
    QPointer<CTransferWizard> wizard;
    WhenModal(&steps, "CTransferWizard", [&](QDialog* d) {
        auto* w = static_cast<CTransferWizard*>(d);
        wizard = w;
        Press(w, IDC_WIZARD_FROM_ARCHIVE);
        PickCabinet(w, "Documents");
        Next(w);
        ASSERT_EQ(w->currentId(), kWizardFolderPage);
        QTreeWidget* tree = w->folders()->tree();
        QTreeWidgetItem* root = tree->topLevelItem(0);
        QTreeWidgetItem* many = nullptr;
        for (int i = 0; root && i < root->childCount(); ++i)
            if (root->child(i)->text(0) == "many") many = root->child(i);
        ASSERT_NE(many, nullptr);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(many).center());
        ASSERT_EQ(w->selection(), "Documents/many");
        ASSERT_FALSE(f.app->IsBusy());
        if (end == ListingEnd::kServerKilled) {
            // The server ends while the file page's listing is under way: its first bytes are in.
            WhenTrue(
                &steps,
                [&] {
                    return wizard && wizard->currentId() == kWizardServerFilesPage && f.app->IsBusy() &&
                           f.app->requests[0].bytes_transferred >= 70000;
                },
                [&] { seen.killed = ::kill(f.server->Pid(), SIGTERM) == 0; });
        }
        const size_t boxes_before = f.BoxTexts().size();
        Next(w);  // the file page lists the folder's files
        ASSERT_EQ(w->currentId(), kWizardServerFilesPage);
        ASSERT_FALSE(f.app->IsBusy());
        seen.boxes = BoxesSince(boxes_before);
        seen.failed = file_page(w);
        Screenshot(w, end == ListingEnd::kCutByTheServer ? "transfer_wizard_listing_cut"
                                                         : "transfer_wizard_listing_server_killed");
        // The server's side of it, read before a server killed is started again.
        for (const std::string& line : f.server->LinesWritten()) {
            if (ArchiveServerProcess::IsCommand("LIST")(line))
                seen.listings.push_back(line.substr(line.find('<')));
            if (line.find(" = data: ") != std::string::npos) seen.last_data = line.substr(line.find('=') + 2);
        }
        if (end == ListingEnd::kServerKilled) f.server->Restart();
        if (seen.failed.next_offered) {
            // Taken for the folder: every file shown is retrieved as all of it.
            for (int page : {kWizardOptionsPage, kWizardReviewPage, kWizardCompletePage}) {
                Next(w);
                ASSERT_EQ(w->currentId(), page);
            }
        } else {
            Back(w);
            ASSERT_EQ(w->currentId(), kWizardFolderPage);
            Next(w);  // listed again, whole
            ASSERT_EQ(w->currentId(), kWizardServerFilesPage);
            seen.relisted = file_page(w);
            Press(w, IDC_WIZARD_SELECTED_FILES);
            QTreeView* view = w->server_files()->view();
            for (int row = 0; row < view->model()->rowCount(); ++row)
                if (view->model()->index(row, 0).data().toString() == "same.txt")
                    view->selectionModel()->select(view->model()->index(row, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
            for (int page : {kWizardOptionsPage, kWizardReviewPage, kWizardCompletePage}) {
                Next(w);
                ASSERT_EQ(w->currentId(), page);
            }
        }
        seen.end_title = Title(w);
        QTest::mouseClick(w->button(QWizard::FinishButton), Qt::LeftButton);
        seen.done = true;
    });
    OpenWizard();
    EXPECT_EVENTUALLY(seen.done && !WizardOpen());
    EXPECT_EQ(seen.killed, end == ListingEnd::kServerKilled);

    // The listing that ended part way was the file page's listing of the folder.
    EXPECT_EQ(seen.listings, (std::vector<std::string>{"< LIST '*'", "< LIST '*'", "< LIST '*'",
                                                       "< LIST 'many\\*'", "< LIST 'many\\*'"}));
    EXPECT_EQ(seen.last_data, end == ListingEnd::kCutByTheServer ? "data: cut after 70000 bytes"
                                                                 : "data: held after 70000 bytes");

    // What the user sees once the listing has ended part way: the page says it failed, shows no
    // row as the folder's and offers no choice, nor Next.
    EXPECT_EQ(seen.failed.bottom, "Listing failed. See messages for details");
    EXPECT_EQ(seen.failed.rows, 0);
    EXPECT_FALSE(seen.failed.all_files_offered);
    EXPECT_FALSE(seen.failed.selected_files_offered);
    EXPECT_FALSE(seen.failed.next_offered);
    // The runner's one box about the failure, beside the page's words.
    EXPECT_EQ(seen.boxes,
              std::vector<std::string>{end == ListingEnd::kCutByTheServer
                                           ? "Unexpected Error!\n\n426 Connection closed; transfer aborted"
                                           : "Unexpected Error!\n\nPlease check messages."});
    // Listed again, whole: the page offers its choices and runs the file chosen.
    EXPECT_EQ(seen.relisted.bottom, "");
    EXPECT_EQ(seen.relisted.rows, 1201);
    EXPECT_TRUE(seen.relisted.all_files_offered);
    EXPECT_TRUE(seen.relisted.selected_files_offered);
    EXPECT_TRUE(seen.relisted.next_offered);
    EXPECT_EQ(seen.end_title, "Transfer Complete.  ");
    const std::vector<std::string> arrived = FilesIn(out);
    EXPECT_EQ(arrived, std::vector<std::string>{"same.txt"}) << arrived.size() << " files arrived";
    EXPECT_EQ(ReadFile(out / "same.txt"), "same.txt of many...\n");
}

INSTANTIATE_TEST_SUITE_P(Ends, TransferWizardFailedFileListingTest,
                         ::testing::Values(ListingEnd::kCutByTheServer, ListingEnd::kServerKilled),
                         [](const ::testing::TestParamInfo<ListingEnd>& info) {
                             return std::string(info.param == ListingEnd::kCutByTheServer ? "CutByTheServer"
                                                                                          : "ServerKilled");
                         });
