// The main window names one cabinet and folder in its folder tree, its file list, its cabinet
// pane and its status bar, also when something the user did while a listing came would have
// moved the current selection: the transfer wizard opened meanwhile, a local file dropped on a
// cabinet meanwhile. What the user then does (Delete, Transfer) acts on that one folder. Driven in
// the whole main window offscreen with the program's own dialogs against the stand-in over
// loopback, whose listings of a folder of 1,201 files come slowly. Run with the freed memory
// filled, so that an item used after a wait that deleted it fails at once.
#include <map>

#include "tests/window/shown_folder_window.h"

namespace {

namespace fc = server_file_commands;

constexpr size_t kManyFiles = 1201;

// Documents holds same.txt (33 bytes) at its top and the folder many, whose 1,201 files include a
// same.txt of its own (20 bytes); a third cabinet, Second, is empty. Every listing comes slowly.
std::vector<std::string> ManyFilesSeeds(const fs::path& seeds) {
    WriteFile(seeds / "top", std::string(33, 't'));
    WriteFile(seeds / "inner", std::string(20, 'i'));
    return {"--add-cabinet", "ACME/Second:Second files",
            "--add-file",    "ACME/Documents:same.txt=" + (seeds / "top").string(),
            "--add-file",    "ACME/Documents:many\\same.txt=" + (seeds / "inner").string(),
            "--add-files",   "ACME/Documents:many\\file:" + std::to_string(kManyFiles - 1),
            "--fault",       "DLST=slow:2000",
            "--fault",       "LIST=slow:2000"};
}

class ShownFolderTest : public ShownFolderWindow {
  protected:
    ShownFolderTest() : ShownFolderWindow(ManyFilesSeeds, {"many", "same.txt"}) {}
};

// Documents holds same.txt (33 bytes), many\\same.txt (20 bytes) and the folder deep with sub
// folders two levels down; Second holds a same.txt of 44 bytes among 1,001 files at its top.
// Folders are listed split into frames and slowly, files more slowly still.
std::vector<std::string> DeepFolderSeeds(const fs::path& seeds) {
    WriteFile(seeds / "top", std::string(33, 't'));
    WriteFile(seeds / "inner", std::string(20, 'i'));
    WriteFile(seeds / "second", std::string(44, 's'));
    WriteFile(seeds / "deep", "deep");
    const std::string deep = (seeds / "deep").string();
    return {"--add-cabinet", "ACME/Second:Second files",
            "--add-file",    "ACME/Documents:same.txt=" + (seeds / "top").string(),
            "--add-file",    "ACME/Documents:many\\same.txt=" + (seeds / "inner").string(),
            "--add-file",    "ACME/Documents:deep\\a\\x.txt=" + deep,
            "--add-file",    "ACME/Documents:deep\\a\\sub\\z.txt=" + deep,
            "--add-file",    "ACME/Documents:deep\\b\\y.txt=" + deep,
            "--add-file",    "ACME/Second:same.txt=" + (seeds / "second").string(),
            "--add-files",   "ACME/Second:file:1000",
            "--fault",       "DLST=framed-split,slow:700",
            "--fault",       "LIST=slow:2000"};
}

class ListedFolderTest : public ShownFolderWindow {
  protected:
    ListedFolderTest() : ShownFolderWindow(DeepFolderSeeds, {"deep", "many", "same.txt"}) {}

    // No gesture leaves the list on another folder than the panes name now. What the checks behind
    // that are for is made here directly: the current selection, the tree's highlight and the
    // status bar moved to `selection` with no listing, as a window that borrowed the selection
    // once left them.
    void MovePanesWithoutListing(const std::string& selection) {
        {
            const QSignalBlocker quiet(folders->tree());
            folders->tree()->setCurrentItem(Item(selection));
        }
        f.app->SetCurrentSelection(selection);
        f.app->UpdateSelectionStatus();
    }
};

}  // namespace

// The wizard opened while the tree lists a folder just clicked, its sub folders or its files,
// keeps its cabinet and folder to itself: its cabinet page leaves the main window's selection
// alone. Cancelled, it leaves the file list on the folder the tree and the status bar name, whose
// file Transfer retrieves and Delete removes.
TEST_F(ShownFolderTest, AWizardOpenedWhileAFolderListsLeavesTheListOnTheFolderTheTreeShows) {
    const fs::path into = f.home.root() / "fetched";
    fs::create_directories(into);
    f.app->SetCurrentFolder(into.string());
    const struct Moment {
        const char* verb;  // the listing the wizard is opened during
        int command;       // what the user then does with same.txt
        const char* picture;
    } moments[] = {
        {"LIST 'many/*'", fc::kTransfer, "shown_folder_after_wizard_during_files"},
        {"DLST 'many/*'", fc::kDelete, "shown_folder_after_wizard_during_folders"},
    };
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.verb);
        if (&m != &moments[0]) {
            // many forgotten, so that the click lists it again, from Documents' top.
            FromMenu(
                folders->tree()->viewport(), LabelOf("Documents/many"),
                [this] { return folders->context_menu(); }, server_folders::kRefresh);
            EXPECT_EVENTUALLY(!f.app->IsBusy());
            ClickFolder("Documents");
            EXPECT_EVENTUALLY(!f.app->IsBusy() && TreeShows() == "Documents" && Names().size() == 2u);
        }
        QPointer<CTransferWizard> wizard;
        int wizard_page = -1;
        const size_t boxes_before = f.BoxTexts().size();
        DuringNext(m.verb, [this] { f.frame()->RunCommand(cmd::kTransferWizard); });
        WhenWizardShown(&steps, [&](CTransferWizard* w) {
            wizard = w;
            Press(w, IDC_WIZARD_FROM_ARCHIVE);
            Next(w);
            wizard_page = w->currentId();
        });
        ClickFolder("Documents/many");
        EXPECT_TRUE(acted) << "the wizard was opened while many was listed";
        EXPECT_EVENTUALLY(wizard && wizard_page == kWizardFolderPage && !f.app->IsBusy());
        ASSERT_TRUE(wizard);
        EXPECT_EQ(BoxesSince(boxes_before), std::vector<std::string>{kBusyText});
        if (&m == &moments[0]) {
            EXPECT_TRUE(f.Screenshot("shown_folder_during_wizard"));
        }
        // The wizard keeps its cabinet and folder to itself: the list followed the click while it
        // was open, and its close lists nothing. The wizard chosen again as soon as the closed one
        // is hidden, before it is gone, opens anew, not as the closed one raised unseen.
        const bool again = &m == &moments[1];
        const size_t lists_before = Received("LIST").size();
        QTest::mouseClick(wizard->button(QWizard::CancelButton), Qt::LeftButton);
        if (again) {
            f.frame()->RunCommand(cmd::kTransferWizard);
            EXPECT_TRUE(WizardOpen()) << "the wizard chosen right after the close";
            if (CTransferWizard* opened = ShownTransferWizard())
                QTest::mouseClick(opened->button(QWizard::CancelButton), Qt::LeftButton);
        }
        EXPECT_EVENTUALLY(!WizardOpen() && !f.app->IsBusy() && Names().size() == kManyFiles);
        EXPECT_EQ(Received("LIST").size(), lists_before);

        // One folder everywhere: the tree's, the status bar's, the list's.
        EXPECT_EQ(TreeShows(), "Documents/many");
        EXPECT_EQ(f.app->GetCurrentSelection(), "Documents/many");
        EXPECT_EQ(StatusShows(), "Documents/many");
        EXPECT_EQ(Names().size(), kManyFiles);
        EXPECT_EQ(SizeOf("same.txt"), "20");
        Picture(m.picture);

        // The same.txt the list shows is the one retrieved or deleted.
        ASSERT_GE(RowOf("same.txt"), 0);
        std::vector<std::string> listed;
        std::string size;
        ChooseForRow("same.txt", m.command, &listed, &size);
        if (m.command == fc::kTransfer) {
            EXPECT_EVENTUALLY(!f.app->IsBusy() && QApplication::activeModalWidget() == nullptr &&
                              fs::exists(into / "same.txt"));
            EXPECT_EQ(fs::file_size(into / "same.txt"), 20u);
            const std::vector<std::string> retrs = Received("RETR");
            ASSERT_EQ(retrs.size(), 1u) << testing::PrintToString(retrs);
            EXPECT_NE(retrs[0].find("'many\\same.txt'"), std::string::npos) << retrs[0];
        } else {
            EXPECT_EVENTUALLY(!f.app->IsBusy() && Names().size() == kManyFiles - 1);
            EXPECT_EQ(listed, std::vector<std::string>{"same.txt"});
            EXPECT_EQ(size, "20");
            EXPECT_EQ(Received("DELE"), std::vector<std::string>{"DELE 'many\\same.txt'"});
            EXPECT_EQ(RowOf("same.txt"), -1);
        }
        EXPECT_EQ(StatusShows(), "Documents/many");
        // The watch for the dialog that this round did not open ends with the round.
        qDeleteAll(steps.children());
    }
}

// A local file dragged onto another cabinet while the tree lists a folder, or walks down to one,
// would make that cabinet current under the walk: the drop is refused as the other input is
// meanwhile, and every pane goes on naming the cabinet and folder the tree shows, which a right
// click on the folder then transfers from.
TEST_F(ShownFolderTest, ALocalFileDroppedOnACabinetDuringAListingIsRefused) {
    const fs::path local = f.home.root() / "local";
    fs::create_directories(local);
    WriteFile(local / "put.txt", "to be archived");
    f.app->SetCurrentFolder(local.string());
    f.app->refresh_local_folders = true;
    f.app->RefreshLocalViews();
    auto* list = qobject_cast<CDirectoryView*>(f.frame()->pane(CMainFrame::kLocalFiles));
    ASSERT_NE(list, nullptr);
    const auto row_of_put = [list] {
        for (size_t r = 0; r < list->model()->entries().size(); ++r)
            if (list->model()->entries()[r].name == "put.txt") return static_cast<int>(r);
        return -1;
    };
    EXPECT_EVENTUALLY(row_of_put() >= 0);

    struct Start {
        const char* what;
        std::function<void()> prepare;
        const char* verb;  // the listing the drop comes during
        std::function<void()> start;
        const char* picture;
    } cases[] = {
        {"a click on the folder in the tree", [] {}, "LIST 'many/*'",
         [this] { ClickFolder("Documents/many"); }, "shown_folder_after_drop_during_click"},
        {"the tree's walk to a folder opened from the file list",
         [this] {
             // many forgotten, so that the walk lists it again, and Documents' top in the list.
             FromMenu(
                 folders->tree()->viewport(), LabelOf("Documents/many"),
                 [this] { return folders->context_menu(); }, server_folders::kRefresh);
             EXPECT_EVENTUALLY(!f.app->IsBusy());
             ClickFolder("Documents");
         },
         "DLST 'many/*'", [this] { DoubleClickRow("many"); }, "shown_folder_after_drop_during_walk"},
    };
    for (const Start& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        EXPECT_EVENTUALLY(!f.app->IsBusy() && TreeShows() == "Documents" && Names().size() == 2u);
        const size_t boxes_before = f.BoxTexts().size();
        std::string put_title;
        WhenModal(
            &steps, "CMultiplePutDialog",
            [&](QDialog* d) {
                put_title = d->windowTitle().toStdString();
                d->reject();
            },
            true);
        DuringNext(c.verb, [&] {
            QTreeView* view = list->details();
            const QPoint press = view->visualRect(list->model()->index(row_of_put(), 0)).center();
            QTest::mousePress(view->viewport(), Qt::LeftButton, {}, press);
            QTest::mouseMove(view->viewport(), press + QPoint(QApplication::startDragDistance() + 4, 0));
            const QList<QTreeWidgetItem*> second =
                cabinets->tree()->findItems(QStringLiteral("Second"), Qt::MatchExactly);
            ASSERT_EQ(second.size(), 1);
            const QPoint over = cabinets->tree()->visualItemRect(second[0]).center();
            QTest::mouseMove(cabinets->tree()->viewport(), over);
            QTest::mouseRelease(cabinets->tree()->viewport(), Qt::LeftButton, {}, over);
        });
        c.start();
        EXPECT_EVENTUALLY(acted && !f.app->IsBusy() && QApplication::activeModalWidget() == nullptr);
        EXPECT_EVENTUALLY(!f.app->IsBusy() && Names().size() == kManyFiles);

        EXPECT_EQ(BoxesSince(boxes_before), std::vector<std::string>{kBusyText});
        EXPECT_EQ(put_title, "") << "no archiving dialog while the listing ran";
        EXPECT_EQ(CabinetPaneShows(), "Documents");
        EXPECT_EQ(folders->top_name(), "Documents");
        EXPECT_EQ(TreeShows(), "Documents/many");
        EXPECT_EQ(f.app->GetCurrentSelection(), "Documents/many");
        EXPECT_EQ(StatusShows(), "Documents/many");
        EXPECT_EQ(SizeOf("same.txt"), "20");
        Picture(c.picture);

        // A right click on many: Transfer > No Subfolders... opens on the cabinet the tree shows.
        std::string get_title;
        WhenModal(&steps, "CMultipleGetDialog", [&](QDialog* d) {
            get_title = d->windowTitle().toStdString();
            QTest::mouseClick(
                static_cast<QPushButton*>(static_cast<CMultipleGetDialog*>(d)->Control(IDC_GET_CANCEL)),
                Qt::LeftButton);
        });
        FromMenu(
            folders->tree()->viewport(), LabelOf("Documents/many"),
            [this] { return folders->context_menu(); }, server_folders::kTransferNone);
        EXPECT_EVENTUALLY(!get_title.empty());
        EXPECT_NE(get_title.find("Transfer from Cabinet Documents"), std::string::npos) << get_title;
        EXPECT_EVENTUALLY(QApplication::activeModalWidget() == nullptr);
    }
}

// The transfer wizard opened while the tree walks a folder's subtree, its cabinet page clicked to
// another cabinet while the walk still runs, then cancelled: the main window's current cabinet
// and folder stay the tree's throughout, so no step of the walk lists the wizard's cabinet into
// the file list. When the walk ends every pane and the list name the folder clicked before it,
// and Transfer and Delete on the list's same.txt reach that folder's file, the size the list
// shows.
TEST_F(ListedFolderTest, AWizardOpenedDuringASubtreeWalkLeavesTheListOnTheFolderThePanesName) {
    const fs::path into = f.home.root() / "fetched";
    fs::create_directories(into);
    f.app->SetCurrentFolder(into.string());
    const struct Round {
        const char* first;  // the folders clicked, each listed, before the walk
        const char* second;
        int command;       // what the user then does with same.txt
        const char* size;  // its size in the folder the panes name
        const char* sent;  // the command that reaches it
        const char* picture;
    } rounds[] = {
        {"Documents/many", "Documents", fc::kTransfer, "33", "RETR 'same.txt'", "listed_folder_after_walk"},
        {"Documents", "Documents/many", fc::kDelete, "20", "DELE 'many\\same.txt'", nullptr},
        {"Documents/many", "Documents", fc::kDelete, "33", "DELE 'same.txt'", nullptr},
    };
    for (const Round& r : rounds) {
        SCOPED_TRACE(std::string(r.second) + " " + r.sent);
        if (&r != &rounds[0]) {
            // deep forgotten, so that its subtree is walked again.
            FromMenu(
                folders->tree()->viewport(), LabelOf("Documents/deep"),
                [this] { return folders->context_menu(); }, server_folders::kRefresh);
            EXPECT_EVENTUALLY(!f.app->IsBusy());
        }
        for (const char* folder : {r.first, r.second}) {
            ClickFolder(folder);
            EXPECT_EVENTUALLY(!f.app->IsBusy() && TreeShows() == folder);
        }
        ASSERT_EQ(SizeOf("same.txt"), r.size);

        // 0.3 s into the walk's first listing the wizard opens: From Archive, Second clicked.
        // 0.4 s after the stand-in is asked for Second's files, or after the walk when nothing
        // asks for them, Cancel.
        QPointer<CTransferWizard> wizard;
        bool cancelled = false;
        WhenServerReceives(&steps, f, "DLST 'deep/*'", [this] {
            QTimer::singleShot(300, &steps, [this] { f.frame()->RunCommand(cmd::kTransferWizard); });
        });
        WhenWizardShown(&steps, [&](CTransferWizard* w) {
            wizard = w;
            Press(w, IDC_WIZARD_FROM_ARCHIVE);
            PickCabinet(w, QStringLiteral("Second"));
            const size_t from = f.server->Lines().size();
            WhenTrue(
                &steps,
                [this, from] {
                    return ReceivedSince(from, {"SITE area=\"Second\"", "LIST '*'"}) || !f.app->IsBusy();
                },
                [&] {
                    QTimer::singleShot(400, &steps, [&] {
                        if (wizard) QTest::mouseClick(wizard->button(QWizard::CancelButton), Qt::LeftButton);
                        cancelled = true;
                    });
                });
        });
        QContextMenuEvent arrow(QContextMenuEvent::Mouse, ButtonOf("Documents/deep"),
                                folders->tree()->viewport()->mapToGlobal(ButtonOf("Documents/deep")));
        QApplication::sendEvent(folders->tree()->viewport(), &arrow);
        EXPECT_EVENTUALLY(cancelled && !WizardOpen() && !f.app->IsBusy() &&
                          Item("Documents/deep/a/sub") != nullptr && Item("Documents/deep/b") != nullptr);
        ASSERT_TRUE(wizard.isNull() || !wizard->isVisible());

        ExpectPanesName(r.second);
        EXPECT_EQ(SizeOf("same.txt"), r.size) << "the list shows the folder the panes name";
        if (r.picture) Picture(r.picture);

        // The same.txt the list shows is the one the command reaches.
        const size_t mark = f.server->Lines().size();
        std::vector<std::string> listed;
        std::string size;
        ChooseForRow("same.txt", r.command, &listed, &size);
        EXPECT_EVENTUALLY(
            !f.app->IsBusy() && QApplication::activeModalWidget() == nullptr &&
            (r.command == fc::kTransfer ? fs::exists(into / "same.txt") : RowOf("same.txt") < 0));
        const std::vector<std::string> sent = CommandsSince(mark);
        EXPECT_NE(std::find(sent.begin(), sent.end(), r.sent), sent.end()) << testing::PrintToString(sent);
        // The session keeps the cabinet it was last given: the last one given before the command.
        EXPECT_EQ(AreaBefore(CommandsSince(0), r.sent), "Documents");
        if (r.command == fc::kTransfer) {
            EXPECT_EQ(fs::file_size(into / "same.txt"), 33u);
            fs::remove(into / "same.txt");
        } else {
            EXPECT_EQ(listed, std::vector<std::string>{"same.txt"});
            EXPECT_EQ(size, r.size);
        }
        ExpectPanesName(r.second);
        qDeleteAll(steps.children());
    }
}

// With the list on another folder than the panes name, every action on the list's rows is
// refused: the box says the list is out of date, nothing the rows name reaches the stand-in, and
// the list is listed again for the folder the panes name.
TEST_F(ListedFolderTest, AnActionOnRowsListedFromAnotherFolderIsRefusedAndTheListListedAgain) {
    const fs::path into = f.home.root() / "fetched";
    fs::create_directories(into);
    f.app->SetCurrentFolder(into.string());
    auto* local = qobject_cast<CDirectoryView*>(f.frame()->pane(CMainFrame::kLocalFiles));
    ASSERT_NE(local, nullptr);
    const auto menu = [this](int command) {
        return [this, command](const QPoint& at) {
            FromMenu(
                files->table()->viewport(), at, [this] { return files->context_menu(); }, command);
        };
    };
    const struct Action {
        const char* what;
        const char* row;  // the row acted on
        std::function<void(const QPoint& at)> act;
    } actions[] = {
        {"a double click on a folder", "deep",
         [this](const QPoint& at) {
             QTest::mouseDClick(files->table()->viewport(), Qt::LeftButton, {}, at);
         }},
        {"Open from Archive", "same.txt", menu(fc::kOpen)},
        {"View with Notepad", "same.txt", menu(fc::kView)},
        {"Transfer from Archive...", "same.txt", menu(fc::kTransfer)},
        {"Delete...", "same.txt", menu(fc::kDelete)},
        {"Copy DocLink", "same.txt", menu(fc::kCopyDocLink)},
        {"Single Scheduled Retrieval", "same.txt", menu(fc::kSretPending)},
        {"a double click on a file", "same.txt",
         [this](const QPoint& at) {
             QTest::mouseDClick(files->table()->viewport(), Qt::LeftButton, {}, at);
         }},
        {"a drag to the local file list", "same.txt",
         [this, local](const QPoint& at) {
             QTest::mousePress(files->table()->viewport(), Qt::LeftButton, {}, at);
             QTest::mouseMove(files->table()->viewport(),
                              at + QPoint(QApplication::startDragDistance() + 4, 0));
             const QPoint over = local->details()->viewport()->rect().center();
             QTest::mouseMove(local->details()->viewport(), over);
             QTest::mouseRelease(local->details()->viewport(), Qt::LeftButton, {}, over);
         }},
    };
    // The list shows Documents; the panes move to many, then back for the next action.
    std::string listed = "Documents", named = "Documents/many";
    const std::map<std::string, std::string> sizes = {{"Documents", "33"}, {"Documents/many", "20"}};
    for (const Action& a : actions) {
        SCOPED_TRACE(a.what);
        ASSERT_EQ(SizeOf("same.txt"), sizes.at(listed));
        const QPoint at = PickRow(a.row);
        MovePanesWithoutListing(named);
        const size_t boxes_before = f.BoxTexts().size();
        const size_t mark = f.server->Lines().size();
        a.act(at);
        EXPECT_EVENTUALLY(!f.app->IsBusy() && QApplication::activeModalWidget() == nullptr &&
                          SizeOf("same.txt") == sizes.at(named));
        EXPECT_EQ(BoxesSince(boxes_before), std::vector<std::string>{server_listing::kListOutOfDateText});
        for (const std::string& c : CommandsSince(mark)) EXPECT_EQ(c.find(a.row), std::string::npos) << c;
        EXPECT_FALSE(fs::exists(into / "same.txt"));
        ExpectPanesName(named);
        if (&a == &actions[0]) Picture("listed_folder_out_of_date_refused");
        std::swap(listed, named);
    }
}

// Each way the user starts a listing of the main window, with the transfer wizard opened as the
// stand-in receives its first listing command and another cabinet clicked on the wizard's cabinet
// page, then cancelled once the main window's requests have ended: every pane names the folder
// the gesture chose and the list shows that folder's files. (The subtree walk is the test above;
// a drop on a cabinet meanwhile is refused, as ShownFolderTest shows.)
TEST_F(ListedFolderTest, NoListingStartedWithTheWizardOpenLeavesPanesThatDisagree) {
    CHistoryBar* history = f.frame()->history_bar();
    ASSERT_NE(history, nullptr);
    // Documents' top, from the history box's list.
    const auto pick_history_top = [history] {
        QComboBox* box = history->selection_box();
        const int index = box->findText(QStringLiteral("[*]Documents/"));
        ASSERT_GT(index, 0);
        box->showPopup();
        QAbstractItemView* view = box->view();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(view->model()->index(index, 0)).center());
    };
    // Each starts with a listing of folders, which comes split into frames and slowly, or of Second's many
    // files: the wizard is opened while it comes.
    const struct Start {
        const char* what;
        std::function<void()> start;
        const char* names;               // the folder chosen
        std::vector<std::string> files;  // names the list shows of it
        size_t count;                    // and how many
    } starts[] = {
        {"a click on a tree folder",
         [this] { ClickFolder("Documents/deep"); },
         "Documents/deep",
         {"a", "b"},
         2},
        {"a history box entry", pick_history_top, "Documents", {"deep", "many", "same.txt"}, 3},
        {"a double click on a folder of the file list",
         [this] { DoubleClickRow("deep"); },
         "Documents/deep",
         {"a", "b"},
         2},
        {"a double click on a tree folder",
         [this] {
             // As a person's: the first press picks the folder, the second opens or closes it.
             QTest::mouseClick(folders->tree()->viewport(), Qt::LeftButton, {}, LabelOf("Documents/deep/a"));
             QTest::mouseDClick(folders->tree()->viewport(), Qt::LeftButton, {}, LabelOf("Documents/deep/a"));
         },
         "Documents/deep/a",
         {"sub", "x.txt"},
         2},
        {"a history box entry again", pick_history_top, "Documents", {"deep", "many", "same.txt"}, 3},
        {"the down key in the tree",
         [this] {
             folders->tree()->setFocus();
             QTest::keyClick(folders->tree(), Qt::Key_Down);
         },
         "Documents/deep",
         {"a", "b"},
         2},
        {"a click on another cabinet",
         [this] {
             const QList<QTreeWidgetItem*> second =
                 cabinets->tree()->findItems(QStringLiteral("Second"), Qt::MatchExactly);
             ASSERT_EQ(second.size(), 1);
             QTest::mouseClick(cabinets->tree()->viewport(), Qt::LeftButton, {},
                               cabinets->tree()->visualItemRect(second[0]).center());
         },
         "Second",
         {"file1", "file1000", "same.txt"},
         1001},
        {"the file list's Refresh",
         [this] {
             FromMenu(
                 files->table()->viewport(), QPoint(8, 8), [this] { return files->context_menu(); },
                 fc::kRefresh);
         },
         "Second",
         {"file1", "file1000", "same.txt"},
         1001},
    };
    for (const Start& s : starts) {
        SCOPED_TRACE(s.what);
        EXPECT_EVENTUALLY(!f.app->IsBusy() && !WizardOpen());
        bool cancelled = false;
        const size_t from = f.server->Lines().size();
        WhenTrue(
            &steps,
            [this, from] {
                const std::vector<std::string> lines = f.server->Lines();
                for (size_t i = from; i < lines.size(); ++i)
                    if (ArchiveServerProcess::IsCommand("LIST")(lines[i]) ||
                        ArchiveServerProcess::IsCommand("DLST")(lines[i]))
                        return f.app->IsBusy();
                return false;
            },
            [this] { f.frame()->RunCommand(cmd::kTransferWizard); });
        WhenWizardShown(&steps, [&](CTransferWizard* w) {
            Press(w, IDC_WIZARD_FROM_ARCHIVE);
            PickCabinet(w, QStringLiteral("Projects"));
            QPointer<CTransferWizard> wizard(w);
            WhenTrue(
                &steps, [this] { return !f.app->IsBusy(); },
                [&cancelled, wizard] {
                    if (wizard) QTest::mouseClick(wizard->button(QWizard::CancelButton), Qt::LeftButton);
                    cancelled = true;
                });
        });
        s.start();
        EXPECT_EVENTUALLY(cancelled && !WizardOpen() && !f.app->IsBusy() && TreeShows() == s.names &&
                          Names().size() == s.count);
        ExpectPanesName(s.names);
        EXPECT_EQ(Names().size(), s.count);
        for (const std::string& name : s.files) EXPECT_GE(RowOf(name), 0) << name;
        qDeleteAll(steps.children());
    }
    Picture("listed_folder_after_cabinet_change");
}

// With the list on another folder than the panes name, the end of any request lists it again:
// here the listing of a tree folder's sub folders, opened by its button, which selects nothing.
TEST_F(ListedFolderTest, AListOfAnotherFolderIsListedAgainWhenARequestEnds) {
    MovePanesWithoutListing("Documents/many");
    ASSERT_EQ(SizeOf("same.txt"), "33");
    const size_t mark = f.server->Lines().size();
    QTest::mouseClick(folders->tree()->viewport(), Qt::LeftButton, {}, ButtonOf("Documents/deep"));
    EXPECT_EVENTUALLY(!f.app->IsBusy() && Item("Documents/deep/a") != nullptr && SizeOf("same.txt") == "20");
    const std::vector<std::string> sent = CommandsSince(mark);
    EXPECT_NE(std::find(sent.begin(), sent.end(), "DLST 'deep/*'"), sent.end())
        << testing::PrintToString(sent);
    ExpectPanesName("Documents/many");
    EXPECT_EQ(Names(), std::vector<std::string>{"same.txt"});
    EXPECT_TRUE(f.BoxTexts().empty() || f.BoxTexts().back() != server_listing::kListOutOfDateText);
}
