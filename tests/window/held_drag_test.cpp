// A drop acts on what was dragged, from where it was taken: the rows of the server file list and
// the cabinet and folder they were listed from, the server folder pressed in the tree, the local
// files and folder pressed in the local panes. While the button is held every key but Escape
// reaches the panes, so the keyboard can list another folder or cabinet under the drag; the drop
// then retrieves or stores nothing else, and a drop that comes while a listing runs is refused.
// Driven in the whole main window offscreen with the program's own dialogs against the stand-in
// over loopback, whose listings come slowly. Run with the freed memory filled, so that an item
// used after a wait that deleted it fails at once.
#include <QComboBox>
#include <QLineEdit>

#include "tests/window/shown_folder_window.h"
#include "transfer/enckey_dialog.h"
#include "transfer/prompt_dialog.h"
#include "window/folder_view.h"

namespace {

// Documents holds same.txt (33 bytes) and the folders big2, whose 1,200 files include a same.txt
// of its own (20 bytes) beside the folder inner, and few, which holds s.txt (5 bytes); Second
// holds a same.txt of 44 bytes beside three more files. Every listing comes slowly.
std::vector<std::string> HeldDragSeeds(const fs::path& seeds) {
    WriteFile(seeds / "top", std::string(33, 't'));
    WriteFile(seeds / "inner", std::string(20, 'i'));
    WriteFile(seeds / "second", std::string(44, 's'));
    WriteFile(seeds / "few", std::string(5, 'f'));
    return {"--add-cabinet", "ACME/Second:Second files",
            "--add-file",    "ACME/Documents:same.txt=" + (seeds / "top").string(),
            "--add-file",    "ACME/Documents:big2\\same.txt=" + (seeds / "inner").string(),
            "--add-files",   "ACME/Documents:big2\\file:1199",
            "--add-file",    "ACME/Documents:big2\\inner\\deep.txt=" + (seeds / "few").string(),
            "--add-file",    "ACME/Documents:few\\s.txt=" + (seeds / "few").string(),
            "--add-file",    "ACME/Second:same.txt=" + (seeds / "second").string(),
            "--add-files",   "ACME/Second:file:3",
            "--fault",       "DLST=slow:2000",
            "--fault",       "LIST=slow:2000"};
}

// What the retrieving or archiving dialog showed: its title and the names (with sizes) it lists.
struct Shown {
    std::string title;
    std::vector<std::string> rows;  // "name size", or the name alone where no size is listed
};

class HeldDragTest : public ShownFolderWindow {
  protected:
    HeldDragTest() : ShownFolderWindow(HeldDragSeeds, {"big2", "few", "same.txt"}) {}
    void SetUp() override {
        ShownFolderWindow::SetUp();
        if (HasFatalFailure()) return;
        local_files = qobject_cast<CDirectoryView*>(f.frame()->pane(CMainFrame::kLocalFiles));
        local_folders = qobject_cast<CFolderView*>(f.frame()->pane(CMainFrame::kLocalFolders));
        ASSERT_TRUE(local_files && local_folders);
        // The local folder the files come into holds local.txt, under which the drops are let go.
        fs::create_directories(into);
        WriteFile(into / "local.txt", "here before");
        ShowLocalFolder(into);
        Activate();
    }
    // The main window takes the keys again, as it does once a dialog over it has closed.
    void Activate() {
        f.frame()->activateWindow();
        EXPECT_EVENTUALLY(QApplication::activeWindow() == f.frame());
    }

    void ShowLocalFolder(const fs::path& folder) {
        f.app->SetCurrentFolder(folder.string());
        f.app->refresh_local_folders = true;
        f.app->RefreshLocalViews();
        local_folders->SelectPath();
        EXPECT_EVENTUALLY(LocalRow(local_files, "local.txt") >= 0 || folder != into);
    }
    static int LocalRow(CDirectoryView* list, const std::string& name) {
        const auto& entries = list->model()->entries();
        for (size_t r = 0; r < entries.size(); ++r)
            if (entries[r].name == name) return static_cast<int>(r);
        return -1;
    }
    // Where the local file list shows local.txt: the drops are let go there.
    QPoint OverLocalFile() const {
        const int row = LocalRow(local_files, "local.txt");
        EXPECT_GE(row, 0);
        return local_files->details()->visualRect(local_files->model()->index(std::max(row, 0), 0)).center();
    }

    // Pressed as the user presses it: to the widget with the keyboard focus.
    void Key(Qt::Key key) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, key);
    }
    static bool HasFocus(QWidget* pane) {
        QWidget* focus = QApplication::focusWidget();
        return focus && (focus == pane || pane->isAncestorOf(focus));
    }
    // F6 until `pane` has the keyboard focus, as the user moves from pane to pane.
    void F6To(QWidget* pane) {
        for (int i = 0; i < CMainFrame::kPaneCount && !HasFocus(pane); ++i) Key(Qt::Key_F6);
        ASSERT_TRUE(HasFocus(pane));
    }

    // The button pressed on the list's row of that name and the pointer moved over local.txt in
    // the local file list, the button still down.
    void DragServerRow(const std::string& name) {
        const int row = RowOf(name);
        ASSERT_GE(row, 0) << name;
        const QPoint at = ServerListRowPoint(files, row);
        QTest::mousePress(files->table()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseMove(files->table()->viewport(), at + QPoint(QApplication::startDragDistance() + 4, 0));
        ASSERT_TRUE(f.app->IsDragging());
        QTest::mouseMove(local_files->details()->viewport(), OverLocalFile());
    }
    void ReleaseOverLocalFile() {
        const QPoint over = OverLocalFile();
        QTest::mouseMove(local_files->details()->viewport(), over);
        QTest::mouseRelease(local_files->details()->viewport(), Qt::LeftButton, {}, over);
    }

    // Arms the answer to the retrieving dialog once it shows: what it shows is kept in `shown`,
    // and Transfer is clicked when it lists at most `at_most` rows, else Cancel.
    void WhenGetDialog(Shown* shown, size_t at_most = 2) {
        WhenModal(&steps, "CMultipleGetDialog", [shown, at_most](QDialog* w) {
            auto* d = static_cast<CMultipleGetDialog*>(w);
            shown->title = d->windowTitle().toStdString();
            auto* list = static_cast<QTableView*>(d->Control(IDC_GET_LIST));
            for (int r = 0; list && r < list->model()->rowCount(); ++r)
                shown->rows.push_back(list->model()->index(r, 0).data().toString().toStdString() + " " +
                                      list->model()->index(r, 2).data().toString().toStdString());
            const int button = shown->rows.size() <= at_most ? IDC_GET_TRANSFER : IDC_GET_CANCEL;
            QTest::mouseClick(static_cast<QPushButton*>(d->Control(button)), Qt::LeftButton);
        });
    }
    // The same for the archiving dialog: Transfer is clicked, and the pass phrase given when the
    // cabinet asks for one.
    void WhenPutDialog(Shown* shown) {
        WhenModal(&steps, "CMultiplePutDialog", [this, shown](QDialog* w) {
            auto* d = static_cast<CMultiplePutDialog*>(w);
            shown->title = d->windowTitle().toStdString();
            auto* list = static_cast<QTableView*>(d->Control(IDC_PUT_LIST));
            for (int r = 0; list && r < list->model()->rowCount(); ++r)
                shown->rows.push_back(list->model()->index(r, 0).data().toString().toStdString());
            WhenModal(&steps, "CEncKeyDialog", [](QDialog* k) {
                auto* prompt = static_cast<CEncKeyDialog*>(k);
                auto* phrase = qobject_cast<QComboBox*>(prompt->Control(1132));
                ASSERT_TRUE(phrase && phrase->lineEdit());
                QTest::keyClicks(phrase->lineEdit(), QStringLiteral("held drag phrase"));
                if (auto* confirm = qobject_cast<QLineEdit*>(prompt->Control(IDC_ENCKEY_CONFIRM));
                    confirm && confirm->isVisible())
                    QTest::keyClicks(confirm, QStringLiteral("held drag phrase"));
                Click(qobject_cast<QAbstractButton*>(prompt->Control(1)));
            });
            QTest::mouseClick(static_cast<QPushButton*>(d->Control(IDC_PUT_TRANSFER)), Qt::LeftButton);
        });
    }

    // The files retrieved, stored or deleted since the stand-in's line `from`, each with the cabinet
    // the session had been given for it: "Documents RETR 'same.txt'".
    std::vector<std::string> FileCommandsSince(size_t from) const {
        std::vector<std::string> seen;
        std::string area;
        const std::vector<std::string> lines = f.server->LinesWritten();
        for (size_t i = 0; i < lines.size(); ++i) {
            const size_t at = lines[i].find(" < ");
            if (at == std::string::npos) continue;
            const std::string c = lines[i].substr(at + 3);
            if (c.rfind("SITE area=\"", 0) == 0) area = c.substr(11, c.find('"', 11) - 11);
            if (i >= from && (c.rfind("RETR", 0) == 0 || c.rfind("STOR", 0) == 0 || c.rfind("DELE", 0) == 0))
                seen.push_back(area + " " + c);
        }
        return seen;
    }

    // The main window back on Documents' top folder, listed.
    void ShowDocumentsTop() {
        if (CabinetPaneShows() != "Documents") {
            const QList<QTreeWidgetItem*> documents =
                cabinets->tree()->findItems(QStringLiteral("Documents"), Qt::MatchExactly);
            ASSERT_EQ(documents.size(), 1);
            QTest::mouseClick(cabinets->tree()->viewport(), Qt::LeftButton, {},
                              cabinets->tree()->visualItemRect(documents[0]).center());
            EXPECT_EVENTUALLY(!f.app->IsBusy() && Item("Documents") != nullptr);
        }
        ClickFolder("Documents");
        EXPECT_EVENTUALLY(!f.app->IsBusy() && TreeShows() == "Documents" && Names() == top_);
    }

    const fs::path into = f.home.root() / "fetched";
    CDirectoryView* local_files = nullptr;
    CFolderView* local_folders = nullptr;
};

}  // namespace

// same.txt of Documents' top dragged from the file list towards the local file list; while the
// button is held the keyboard lists another folder or cabinet, whose same.txt differs. Let go and
// Transfer chosen, the dialog names Documents and lists the dragged same.txt with its 33 bytes,
// and that file is the one retrieved.
TEST_F(HeldDragTest, ADropRetrievesTheDraggedRowsFromTheFolderTheyWereListedFrom) {
    CHistoryBar* history = f.frame()->history_bar();
    ASSERT_NE(history, nullptr);
    const struct Move {
        const char* what;
        std::function<void()> keys;  // pressed while the button is held
        const char* panes;           // what every pane names after them
        const char* picture;
    } moves[] = {
        {"Down in the folder tree",
         [this] {
             F6To(folders);
             Key(Qt::Key_Down);
         },
         "Documents/big2", "held_drag_after_tree_down"},
        {"Down in the cabinet pane",
         [this] {
             F6To(cabinets);
             for (int i = 0; i < 3 && CabinetPaneShows() != "Second"; ++i) {
                 Key(Qt::Key_Down);
                 EXPECT_EVENTUALLY(!f.app->IsBusy());
             }
         },
         "Second", nullptr},
        {"an entry of the history box, chosen with its keys",
         [this, history] {
             QComboBox* box = history->selection_box();
             box->setFocus(Qt::TabFocusReason);
             ASSERT_TRUE(HasFocus(box));
             Key(Qt::Key_F4);
             ASSERT_TRUE(QTest::qWaitFor([box] { return box->view()->isVisible(); }));
             int big2 = -1;
             for (int i = 0; i < box->count(); ++i)
                 if (box->itemText(i).endsWith(QStringLiteral("]Documents/big2")) ||
                     box->itemText(i).endsWith(QStringLiteral("]Documents/big2/")))
                     big2 = i;
             ASSERT_GE(big2, 0);
             // While the list is open the keys go to it.
             QAbstractItemView* list = box->view();
             for (int i = 0; i < box->count() && list->currentIndex().row() != big2; ++i)
                 QTest::keyClick(list, list->currentIndex().row() < big2 ? Qt::Key_Down : Qt::Key_Up);
             QTest::keyClick(list, Qt::Key_Return);
             // The offscreen platform gives the keys back to no window when the list closes; a
             // desktop gives them back to the box.
             Activate();
             box->setFocus(Qt::PopupFocusReason);
         },
         "Documents/big2", nullptr},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(m.what);
        ShowDocumentsTop();
        Activate();
        ASSERT_EQ(SizeOf("same.txt"), "33");
        const size_t mark = f.server->Lines().size();
        const size_t boxes_before = f.BoxTexts().size();
        Shown shown;
        WhenGetDialog(&shown);

        DragServerRow("same.txt");
        m.keys();
        EXPECT_EVENTUALLY(!f.app->IsBusy() && TreeShows() == m.panes);
        ExpectPanesName(m.panes);
        // A row of the folder listed now is picked.
        F6To(files);
        Key(Qt::Key_Down);
        EXPECT_EQ(files->SelectedEntries().size(), 1u);
        ASSERT_TRUE(f.app->IsDragging()) << "the keys left the drag on";
        if (m.picture) Picture(m.picture);
        ReleaseOverLocalFile();

        EXPECT_EVENTUALLY(!f.app->IsBusy() && QApplication::activeModalWidget() == nullptr &&
                          fs::exists(into / "same.txt"));
        EXPECT_NE(shown.title.find("Transfer from Cabinet Documents"), std::string::npos) << shown.title;
        EXPECT_EQ(shown.rows, std::vector<std::string>{"same.txt 33"});
        EXPECT_EQ(FileCommandsSince(mark), std::vector<std::string>{"Documents RETR 'same.txt'"});
        EXPECT_EQ(fs::exists(into / "same.txt") ? fs::file_size(into / "same.txt") : 0u, 33u);
        EXPECT_EQ(BoxesSince(boxes_before), std::vector<std::string>{});
        ExpectPanesName(m.panes);
        fs::remove(into / "same.txt");
        qDeleteAll(steps.children());
    }
}

// The folder few pressed in the server folder tree and dragged towards the local folder tree;
// while the button is held Up lists big2. Let go over the local folder, the dialog retrieves few,
// and nothing of big2.
TEST_F(HeldDragTest, ADroppedServerFolderIsTheOnePressed) {
    QTreeWidget* tree = folders->tree();
    QTest::mousePress(tree->viewport(), Qt::LeftButton, {}, LabelOf("Documents/few"));
    EXPECT_EVENTUALLY(!f.app->IsBusy() && TreeShows() == "Documents/few");
    const QPoint from = LabelOf("Documents/few");
    QTest::mouseMove(tree->viewport(), from + QPoint(QApplication::startDragDistance() + 4, 0));
    ASSERT_TRUE(f.app->IsDragging());
    ASSERT_EQ(f.app->DragSourceKind(), CQuarlowwApp::DragSource::kServerFolders);
    QTreeWidgetItem* target = local_folders->FindItem(into.string());
    ASSERT_NE(target, nullptr);
    local_folders->tree()->scrollToItem(target);
    const QPoint over = local_folders->tree()->visualItemRect(target).center();
    QTest::mouseMove(local_folders->tree()->viewport(), over);

    ASSERT_TRUE(HasFocus(folders));
    Key(Qt::Key_Up);
    EXPECT_EVENTUALLY(!f.app->IsBusy() && TreeShows() == "Documents/big2" && Names().size() == 1201u);
    ExpectPanesName("Documents/big2");

    const size_t mark = f.server->Lines().size();
    Shown shown;
    WhenGetDialog(&shown);
    // The folder few is made in the local folder, as the question offers.
    WhenModal(&steps, "CReplaceDialog", [](QDialog* d) {
        Click(qobject_cast<QAbstractButton*>(static_cast<PromptDialog*>(d)->Control(engine::IDYESTOALL)));
    });
    QTest::mouseMove(local_folders->tree()->viewport(), over);
    QTest::mouseRelease(local_folders->tree()->viewport(), Qt::LeftButton, {}, over);
    EXPECT_EVENTUALLY(!f.app->IsBusy() && QApplication::activeModalWidget() == nullptr &&
                      !shown.title.empty());
    EXPECT_NE(shown.title.find("Transfer from Cabinet Documents"), std::string::npos) << shown.title;
    EXPECT_EQ(shown.rows, std::vector<std::string>{"s.txt 5"});
    EXPECT_EQ(FileCommandsSince(mark), std::vector<std::string>{"Documents RETR 'few\\s.txt'"});
    EXPECT_TRUE(fs::exists(into / "few" / "s.txt"));
    ExpectPanesName("Documents/big2");
}

// A drop let go while the keyboard's listing still comes is refused as busy, as every other input
// is meanwhile: no dialog, nothing retrieved, and the panes end on the folder listed.
TEST_F(HeldDragTest, ADropWhileAListingComesIsRefusedAsBusy) {
    const size_t mark = f.server->Lines().size();
    const size_t boxes_before = f.BoxTexts().size();
    bool opened = false;
    WhenModal(
        &steps, "CMultipleGetDialog",
        [&opened](QDialog* d) {
            opened = true;
            d->reject();
        },
        true);
    DragServerRow("same.txt");
    F6To(folders);
    DuringNext("LIST 'big2/*'", [this] { ReleaseOverLocalFile(); });
    Key(Qt::Key_Down);
    EXPECT_EVENTUALLY(acted && !f.app->IsBusy() && Names().size() == 1201u);
    EXPECT_FALSE(f.app->IsDragging());
    EXPECT_FALSE(opened);
    EXPECT_EQ(BoxesSince(boxes_before), std::vector<std::string>{kBusyText});
    EXPECT_EQ(FileCommandsSince(mark), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(into / "same.txt"));
    ExpectPanesName("Documents/big2");
}

// Local files and a local folder dragged towards a cabinet while the keyboard moves the local
// folder tree to another folder: what is stored is what was pressed, from the folder it was in.
TEST_F(HeldDragTest, ADropOnACabinetStoresTheLocalFilesAndFolderPressed) {
    const fs::path first = f.home.root() / "outbox" / "first";
    const fs::path second = f.home.root() / "outbox" / "second";
    fs::create_directories(first);
    fs::create_directories(second);
    WriteFile(first / "mine.txt", "pressed");
    WriteFile(second / "other.txt", "not pressed");
    const auto over_documents = [this] {
        const QList<QTreeWidgetItem*> found =
            cabinets->tree()->findItems(QStringLiteral("Documents"), Qt::MatchExactly);
        EXPECT_EQ(found.size(), 1);
        return found.isEmpty() ? QPoint() : cabinets->tree()->visualItemRect(found[0]).center();
    };
    const struct Source {
        const char* what;
        std::function<void()> press;  // the button pressed and the drag begun
    } sources[] = {
        {"mine.txt in the local file list",
         [this] {
             QTreeView* view = local_files->details();
             const QPoint at =
                 view->visualRect(local_files->model()->index(LocalRow(local_files, "mine.txt"), 0)).center();
             QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at);
             QTest::mouseMove(view->viewport(), at + QPoint(QApplication::startDragDistance() + 4, 0));
         }},
        {"the folder first in the local folder tree",
         [this, first] {
             QTreeWidget* tree = local_folders->tree();
             const QPoint at = tree->visualItemRect(local_folders->FindItem(first.string())).center();
             QTest::mousePress(tree->viewport(), Qt::LeftButton, {}, at);
             QTest::mouseMove(tree->viewport(), at + QPoint(QApplication::startDragDistance() + 4, 0));
         }},
    };
    for (const Source& s : sources) {
        SCOPED_TRACE(s.what);
        ShowLocalFolder(first);
        Activate();
        EXPECT_EVENTUALLY(LocalRow(local_files, "mine.txt") >= 0 &&
                          local_folders->FindItem(second.string()) != nullptr);
        const size_t mark = f.server->Lines().size();
        Shown shown;
        WhenPutDialog(&shown);
        s.press();
        ASSERT_TRUE(f.app->IsDragging());
        QTest::mouseMove(cabinets->tree()->viewport(), over_documents());
        F6To(local_folders);
        Key(Qt::Key_Down);
        EXPECT_EVENTUALLY(f.app->current_folder == second.string() &&
                          LocalRow(local_files, "other.txt") >= 0);
        QTest::mouseMove(cabinets->tree()->viewport(), over_documents());
        QTest::mouseRelease(cabinets->tree()->viewport(), Qt::LeftButton, {}, over_documents());
        EXPECT_EVENTUALLY(!f.app->IsBusy() && QApplication::activeModalWidget() == nullptr &&
                          !shown.title.empty());
        EXPECT_NE(shown.title.find("Transfer to Cabinet Documents"), std::string::npos) << shown.title;
        EXPECT_EQ(shown.rows, std::vector<std::string>{"mine.txt"});
        const std::vector<std::string> stored = FileCommandsSince(mark);
        ASSERT_EQ(stored.size(), 1u) << testing::PrintToString(stored);
        EXPECT_EQ(stored[0].rfind("Documents STOR", 0), 0u) << stored[0];
        EXPECT_NE(stored[0].find("mine.txt"), std::string::npos) << stored[0];
        qDeleteAll(steps.children());
    }
}
