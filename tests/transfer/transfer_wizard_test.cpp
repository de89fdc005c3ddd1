// The transfer wizard offscreen against the stand-in archive server: a To-Archive run of a file
// and a folder tree through every page to the completion page's messages, and a From-Archive run
// that opens a folder of the cabinet, chooses two files and retrieves them byte for byte; going
// back to the first page and choosing the other direction shows the other pages. Every page is
// pictured into the build folder's screenshots.
#include "transfer/transfer_wizard.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>

#include "app/cabinet.h"
#include "app/message_log.h"
#include "app/messages_dialog_port.h"
#include "app/server_paths.h"
#include "engine/enginehost.h"
#include "platform/timing.h"
#include "tests/support/archive_server.h"
#include "tests/support/test_files.h"
#include "tests/transfer/prompt_test_support.h"
#include "tests/transfer/served_app.h"
#include "transfer/enckey_dialog.h"
#include "transfer/transfer_dialogs_qt.h"
#include "window/command_table.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Counts requests to show the messages dialog instead of opening it.
class RecordingMessagesDialog : public MessagesDialogPort {
  public:
    void ShowMessagesDialog() override { ++shown; }
    int shown = 0;
};

// The list's item texts in row order.
std::vector<std::string> Texts(const QListWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
}

// Searches direct children only, by column 0 text; returns the first match, or null if none.
QTreeWidgetItem* Child(QTreeWidgetItem* item, const QString& text) {
    for (int i = 0; i < item->childCount(); ++i)
        if (item->child(i)->text(0) == text) return item->child(i);
    return nullptr;
}

}  // namespace

class TransferWizardTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::SetTestTimeDivisor(50); }
    // Ends any engine session the test left open before the time divisor is restored.
    void TearDown() override {
        EndEngineSession(app);
        platform::SetTestTimeDivisor(1);
    }
    // Starts a server with user ACME/ann and two cabinets, then opens the app against it. The main
    // window's selection is set to Projects so that the cabinet page's preselection can be
    // checked.
    void Serve(std::vector<std::string> extra) {
        std::vector<std::string> args{"--add-user",    "ACME/ann:pw",
                                      "--add-cabinet", "ACME/Documents:Office",
                                      "--add-cabinet", "ACME/Projects:Project files"};
        args.insert(args.end(), extra.begin(), extra.end());
        server = std::make_unique<ArchiveServerProcess>(args);
        OpenServedApp(app, home, server->Port(), dialogs, {"Documents", "Projects"});
        app.messages_dialog = &messages;
        app.SetCurrentSelection("Projects");
    }
    // Writes `bytes` to a path under the temporary home, creating folders as needed, and returns
    // the full path.
    std::string Local(const std::string& relative, const std::string& bytes) {
        const fs::path path = home.root() / relative;
        fs::create_directories(path.parent_path());
        WriteFile(path, bytes);
        return path.string();
    }
    void Next(CTransferWizard& w) { QTest::mouseClick(w.button(QWizard::NextButton), Qt::LeftButton); }
    void Back(CTransferWizard& w) { QTest::mouseClick(w.button(QWizard::BackButton), Qt::LeftButton); }
    // A failed ASSERT here returns from Press only, not from the test.
    static void Press(WizardPage* page, int id) {
        auto* button = qobject_cast<QAbstractButton*>(page->Control(id));
        ASSERT_NE(button, nullptr) << id;
        // Near the left edge: a radio button takes clicks on its mark and text only.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
    }
    // Assumes every wizard page is a WizardPage.
    static WizardPage* Page(CTransferWizard& w) { return static_cast<WizardPage*>(w.currentPage()); }
    // A hidden button counts as unusable even if enabled; a missing button does too.
    static bool Enabled(CTransferWizard& w, QWizard::WizardButton which) {
        QAbstractButton* b = w.button(which);
        return b && b->isVisible() && b->isEnabled();
    }

    QtApp qt;
    TempHome home;
    std::unique_ptr<ArchiveServerProcess> server;
    RecordingWindowPorts windows;
    RecordingAdminServices admin;
    UnbuiltSchedulerServices scheduler;
    // Built after `windows`, `admin` and `scheduler`, which it takes by reference.
    CQuarlowwApp app{windows, admin, scheduler};
    QtTransferDialogs dialogs;
    // Records the text of each box shown; tests read the last entry.
    PromptBoxes boxes;
    RecordingMessagesDialog messages;
};

TEST_F(TransferWizardTest, ArchivesAFileAndATreeThenRetrievesTwoChosenFiles) {
    // The server's three files are loaded from local copies under s/; "b c.txt" has a space in its
    // name and is the one left unchosen later.
    const std::string a = NoiseBytes(50'000, 7), b = "bee", c = "sea";
    Serve({"--add-file", "ACME/Documents:docs\\a.txt=" + Local("s/a", a), "--add-file",
           "ACME/Documents:docs\\b c.txt=" + Local("s/b", b), "--add-file",
           "ACME/Documents:docs\\c.txt=" + Local("s/c", c)});
    const std::string file = Local("mine/report.txt", "the report");
    Local("mine/tree/one.txt", "one");
    Local("mine/tree/sub/two.txt", "two");
    const std::string tree = (home.root() / "mine" / "tree").string();
    // With no pass phrase set, the review page's Next has to ask for one.
    ASSERT_TRUE(app.GetCurrentPassPhrase().empty());

    // The menu command opens it now, whatever the state.
    const auto ui = FrameCommandUpdate(cmd::kTransferWizard, CommandContext{});
    ASSERT_TRUE(ui);
    EXPECT_TRUE(ui->enabled);

    // ---- To Archive ----
    {
        CTransferWizard w(app);
        w.resize(640, 480);
        w.show();
        EXPECT_EQ(w.windowTitle(), "Transfer Wizard");
        // Opened as a top-level window with no parent.
        EXPECT_EQ(w.parentWidget(), nullptr);
        EXPECT_EQ(w.currentId(), kWizardDirectionPage);
        EXPECT_FALSE(Enabled(w, QWizard::NextButton));
        EXPECT_FALSE(Enabled(w, QWizard::BackButton));
        EXPECT_FALSE(w.button(QWizard::FinishButton)->isVisible());
        Screenshot(&w, "transfer_wizard_1_direction");
        // Choosing a direction moves to the next page at once, without Next.
        Press(Page(w), IDC_WIZARD_TO_ARCHIVE);
        ASSERT_EQ(w.currentId(), kWizardLocalFilesPage);
        EXPECT_TRUE(Enabled(w, QWizard::BackButton));
        EXPECT_FALSE(Enabled(w, QWizard::NextButton));

        CTranwiz6* files = w.local_files();
        // Replaces the file and folder pickers so no native dialog opens.
        files->choose_files = [&] { return QStringList{QString::fromStdString(file)}; };
        files->choose_folder = [&] { return QString::fromStdString(tree); };
        auto* list = static_cast<QListWidget*>(files->Control(IDC_WIZARD_LIST));
        auto* remove = files->Control(IDC_WIZARD_REMOVE);
        EXPECT_FALSE(remove->isEnabled());
        Press(files, IDC_WIZARD_ADD_FILES);
        EXPECT_TRUE(Enabled(w, QWizard::NextButton));
        // Removing the last entry leaves only Cancel; adding again brings Back and Next.
        list->selectAll();
        Press(files, IDC_WIZARD_REMOVE);
        EXPECT_EQ(list->count(), 0);
        EXPECT_FALSE(remove->isEnabled());
        EXPECT_FALSE(Enabled(w, QWizard::NextButton));
        EXPECT_FALSE(Enabled(w, QWizard::BackButton));
        EXPECT_TRUE(Enabled(w, QWizard::CancelButton));
        // Added folder first, then file, yet the list is expected to read file then tree.
        Press(files, IDC_WIZARD_ADD_FOLDERS);
        Press(files, IDC_WIZARD_ADD_FILES);
        EXPECT_EQ(Texts(list), (std::vector<std::string>{file, tree}));
        EXPECT_TRUE(Enabled(w, QWizard::NextButton));
        EXPECT_TRUE(Enabled(w, QWizard::BackButton));
        Screenshot(&w, "transfer_wizard_2_local_files");
        Next(w);

        ASSERT_EQ(w.currentId(), kWizardCabinetPage);
        // Opens with the main window's selection, Projects, preselected.
        auto* cabinets = static_cast<QTreeWidget*>(Page(w)->Control(IDC_WIZARD_TREE));
        ASSERT_NE(cabinets->currentItem(), nullptr);
        EXPECT_EQ(cabinets->currentItem()->text(0), "Projects");
        EXPECT_EQ(static_cast<QLabel*>(Page(w)->Control(IDC_WIZARD_TITLE))->text(),
                  "Select a cabinet to transfer the files to.");
        cabinets->setCurrentItem(cabinets->topLevelItem(0));
        // The cabinet chosen is the wizard's; the main window's stays as it was.
        EXPECT_EQ(w.selection(), "Documents");
        EXPECT_EQ(app.current_selection, "Projects");
        Screenshot(&w, "transfer_wizard_3_cabinet");
        Next(w);

        ASSERT_EQ(w.currentId(), kWizardOptionsPage);
        auto* number = static_cast<QLineEdit*>(Page(w)->Control(IDC_WIZARD_NUMBER));
        auto* unit = static_cast<QComboBox*>(Page(w)->Control(IDC_WIZARD_UNIT));
        EXPECT_EQ(number->text().toStdString(), app.defretperiod);
        EXPECT_EQ(unit->currentText().toStdString(), app.defretperiodunit);
        // A period past 2199 is refused on the page.
        number->setText(QStringLiteral("9999999"));
        // Next refuses the page and a box explains why.
        Next(w);
        EXPECT_EQ(w.currentId(), kWizardOptionsPage);
        EXPECT_EQ(boxes.texts.back(), kWizardInvalidPeriodText);
        number->setText(QStringLiteral("30"));
        unit->setCurrentText(QStringLiteral("Days"));
        Screenshot(&w, "transfer_wizard_4_options");
        Next(w);

        ASSERT_EQ(w.currentId(), kWizardReviewPage);
        auto* review = static_cast<QListWidget*>(Page(w)->Control(IDC_WIZARD_REVIEW));
        EXPECT_EQ(Texts(review),
                  (std::vector<std::string>{"The following files will be transferred to cabinet:", " ",
                                            "    Documents", " ",
                                            "The files will be kept on the server for:", " ", "    30 Days",
                                            " ", "Existing files will not be replaced.", " ", file, tree}));
        Screenshot(&w, "transfer_wizard_5_review");
        // No pass phrase yet: one is asked for before anything is sent.
        int phrase_questions = 0;
        // Handles the next modal prompt: the phrase is typed into the combo's edit and, when
        // shown, into the confirm field, then OK is clicked.
        WhenModal([&](PromptDialog* p) {
            ++phrase_questions;
            EXPECT_EQ(p->objectName(), "CEncKeyDialog");
            auto* combo = qobject_cast<QComboBox*>(p->Control(1132));
            ASSERT_TRUE(combo && combo->lineEdit());
            QTest::keyClicks(combo->lineEdit(), QStringLiteral("a wizard's phrase"));
            if (auto* confirm = qobject_cast<QLineEdit*>(p->Control(IDC_ENCKEY_CONFIRM));
                confirm && confirm->isVisible())
                QTest::keyClicks(confirm, QStringLiteral("a wizard's phrase"));
            Screenshot(p, "transfer_wizard_5b_pass_phrase");
            Click(p, static_cast<int>(engine::IDOK));
        });
        Next(w);
        EXPECT_EQ(phrase_questions, 1);

        ASSERT_EQ(w.currentId(), kWizardCompletePage);
        // After the transfer only Finish remains.
        EXPECT_FALSE(Enabled(w, QWizard::BackButton));
        EXPECT_FALSE(Enabled(w, QWizard::NextButton));
        EXPECT_TRUE(Enabled(w, QWizard::FinishButton));
        Screenshot(&w, "transfer_wizard_6_complete");
        Press(Page(w), IDC_WIZARD_MESSAGES);
        EXPECT_EQ(messages.shown, 1);
        QTest::mouseClick(w.button(QWizard::FinishButton), Qt::LeftButton);
        EXPECT_FALSE(w.isVisible());
    }
    // Everything went under its whole path.
    ASSERT_TRUE(
        app.ListServerFolder("Documents", *LocalToServerPath(tree) + "\\sub\\*", nullptr, false, true, 0));
    const std::vector<WizardListingRow> stored = ParseServerListing(app.requests[0].listing_lines);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].Name(), "two.txt");

    // ---- From Archive, after first choosing To Archive and going back ----
    const fs::path out = home.root() / "out";
    // A local c.txt already in the target folder, to check that it is not replaced.
    const std::string kept = Local("out/c.txt", "mine");
    // The retrieve target folder comes from the app's current folder.
    app.current_folder = out.string();
    app.SetCurrentSelection("Documents");
    CTransferWizard w(app);
    w.resize(640, 480);
    w.show();
    Press(Page(w), IDC_WIZARD_TO_ARCHIVE);
    ASSERT_EQ(w.currentId(), kWizardLocalFilesPage);
    Back(w);
    ASSERT_EQ(w.currentId(), kWizardDirectionPage);
    Press(Page(w), IDC_WIZARD_FROM_ARCHIVE);
    // From Archive skips the local files page and goes straight to the cabinet page, whose title
    // now says "from".
    ASSERT_EQ(w.currentId(), kWizardCabinetPage);
    EXPECT_EQ(static_cast<QLabel*>(Page(w)->Control(IDC_WIZARD_TITLE))->text(),
              "Select a cabinet to transfer the files from.");
    Next(w);

    ASSERT_EQ(w.currentId(), kWizardFolderPage);
    QTreeWidget* folders = w.folders()->tree();
    QTreeWidgetItem* root = folders->topLevelItem(0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->text(0), "Documents");
    // Selecting the root opened it: its folders were listed.
    EXPECT_TRUE(root->isExpanded());
    QTreeWidgetItem* docs = Child(root, QStringLiteral("docs"));
    ASSERT_NE(docs, nullptr);
    EXPECT_EQ(docs->childCount(), 1);
    // An unopened folder holds a single placeholder child until it is expanded.
    EXPECT_EQ(docs->child(0)->text(0), kExpandThis);
    folders->setCurrentItem(docs);
    EXPECT_EQ(w.selection(), "Documents/docs");
    EXPECT_EQ(app.current_selection, "Documents");
    // A folder without sub folders ends with no children once opened.
    EXPECT_EQ(docs->childCount(), 0);
    // Closing the root takes the selection up to it and the next opening lists it again.
    root->setExpanded(false);
    EXPECT_EQ(w.selection(), "Documents");
    ASSERT_EQ(root->childCount(), 1);
    EXPECT_EQ(root->child(0)->text(0), kExpandThis);
    root->setExpanded(true);
    docs = Child(root, QStringLiteral("docs"));
    ASSERT_NE(docs, nullptr);
    folders->setCurrentItem(docs);
    // The wizard's server folder has no cabinet prefix, unlike its selection "Documents/docs".
    EXPECT_EQ(w.server_folder(), "docs");
    Screenshot(&w, "transfer_wizard_7_folder");
    Next(w);

    ASSERT_EQ(w.currentId(), kWizardServerFilesPage);
    QTreeView* view = w.server_files()->view();
    // All three server files are listed, but the view stays disabled until Selected files is
    // chosen.
    EXPECT_FALSE(view->isEnabled());
    ASSERT_EQ(view->model()->rowCount(), 3);
    Press(Page(w), IDC_WIZARD_SELECTED_FILES);
    EXPECT_TRUE(view->isEnabled());
    // Nothing selected yet: Next stays.
    Next(w);
    EXPECT_EQ(w.currentId(), kWizardServerFilesPage);
    EXPECT_EQ(boxes.texts.back(), "Select the files that you wish to transfer");
    // Selects the whole rows for a.txt and c.txt only.
    for (int row = 0; row < view->model()->rowCount(); ++row) {
        const QString name = view->model()->index(row, 0).data().toString();
        if (name == "a.txt" || name == "c.txt")
            view->selectionModel()->select(view->model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    Screenshot(&w, "transfer_wizard_8_server_files");
    Next(w);

    ASSERT_EQ(w.currentId(), kWizardOptionsPage);
    // Retention settings do not apply when retrieving, so they are disabled.
    EXPECT_FALSE(Page(w)->Control(IDC_WIZARD_NUMBER)->isEnabled());
    EXPECT_FALSE(Page(w)->Control(IDC_WIZARD_UNIT)->isEnabled());
    EXPECT_FALSE(Page(w)->Control(IDC_WIZARD_KEEP_LABEL)->isEnabled());
    EXPECT_EQ(static_cast<QCheckBox*>(Page(w)->Control(IDC_WIZARD_REPLACE))->text(),
              "If the files exist on your machine then replace them");
    Screenshot(&w, "transfer_wizard_9_options_from");
    Next(w);

    ASSERT_EQ(w.currentId(), kWizardReviewPage);
    EXPECT_EQ(
        Texts(static_cast<QListWidget*>(Page(w)->Control(IDC_WIZARD_REVIEW))),
        (std::vector<std::string>{"The following files will be transferred from cabinet:", " ",
                                  "    Documents", " ", "Existing files will not be replaced.", " ",
                                  "The files will be transferred to folder:", " ", "    " + out.string()}));
    Screenshot(&w, "transfer_wizard_10_review_from");
    // The local c.txt is not replaced.
    WhenModal([&](PromptDialog* p) { Click(p, static_cast<int>(engine::IDNO)); });
    Next(w);
    ASSERT_EQ(w.currentId(), kWizardCompletePage);
    // a.txt must arrive byte for byte; c.txt keeps its local contents, and b c.txt, never chosen,
    // is not fetched.
    EXPECT_TRUE(ReadFile(out / "a.txt") == a);
    EXPECT_EQ(ReadFile(kept), "mine");
    EXPECT_FALSE(fs::exists(out / "b c.txt"));
    Screenshot(&w, "transfer_wizard_11_complete_from");
    QTest::mouseClick(w.button(QWizard::FinishButton), Qt::LeftButton);
}
