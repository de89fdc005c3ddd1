// The selection bar and the history bar in the whole main window offscreen against the stand-in
// over loopback: masks typed and chosen reach the stand-in as the server file listing's LIST and
// the cabinet tree's "cmd show area", are saved in the profile on disk and refused with their
// messages; history choices go back to a folder or to a server selection with its cabinet mask.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/cabinet_mask.h"
#include "platform/timing.h"
#include "tests/support/window_fixture.h"
#include "window/cabinet_view.h"
#include "window/history_bar.h"
#include "window/mask_rules.h"
#include "window/selection_bar.h"

namespace {

namespace fs = std::filesystem;

class DialogBarTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetTestTimeDivisor(50);
        ASSERT_TRUE(f.Start());
        cabinets = qobject_cast<CCabinetView*>(f.frame()->pane(CMainFrame::kCabinets));
        ASSERT_NE(cabinets, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return cabinets->tree()->topLevelItemCount() > 0 && Idle(); }));
        bar = f.frame()->selection_bar();
        history = f.frame()->history_bar();
        ASSERT_NE(bar, nullptr);
        ASSERT_NE(history, nullptr);
        // Leaving a box is a focus change, which only an active window sees.
        f.frame()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(f.frame()));
    }
    void TearDown() override { platform::SetTestTimeDivisor(1); }

    bool Idle() { return !cabinets->reloading() && !f.app->IsBusy(); }

    // The commands the stand-in received from trace line `from` on that contain `part`.
    std::vector<std::string> Received(const std::string& part, size_t from) const {
        std::vector<std::string> out;
        const std::vector<std::string> lines = f.server->LinesWritten();
        for (size_t i = from; i < lines.size(); ++i)
            if (lines[i].find(" < ") != std::string::npos && lines[i].find(part) != std::string::npos)
                out.push_back(lines[i]);
        return out;
    }
    // Waits for such a command (the trace reader may lag behind the reply).
    bool Sent(const std::string& part, size_t from) const {
        return QTest::qWaitFor([&] { return !Received(part, from).empty(); }, kEventualWaitMs);
    }
    size_t Mark() const { return f.server->LinesWritten().size(); }
    // A command that must not come: looked for once a later command of the test's own, which
    // moves no pane, has been traced.
    bool NotSentBefore(const std::string& part, size_t from) const {
        const size_t fence = Mark();
        if (!f.app->BeginBusy(false)) return false;
        f.app->RunServerCommand(std::string(kFence), nullptr, false, true);
        f.app->EndBusy();
        EXPECT_TRUE(Sent(kFence, fence));
        for (const std::string& line : Received(part, from))
            if (line.find(kFence) == std::string::npos) return false;
        return true;
    }
    static constexpr const char* kFence = "cmd show area Zfence9 fields(area)";

    // Typing in a box and pressing Enter, as the user does.
    static void TypeAndEnter(QComboBox* box, const QString& text) {
        box->setFocus();
        box->lineEdit()->selectAll();
        box->lineEdit()->del();
        QTest::keyClicks(box->lineEdit(), text);
        QTest::keyClick(box, Qt::Key_Return);
    }
    // Choosing an entry from the open list with the mouse.
    static void Choose(QComboBox* box, int index) {
        box->showPopup();
        QAbstractItemView* view = box->view();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }));
        ASSERT_LT(index, view->model()->rowCount());
        const QRect rect = view->visualRect(view->model()->index(index, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isVisible(); }));
    }
    static std::vector<std::string> Entries(const QComboBox* box) { return ComboEntries(*box); }

    std::string Saved(const std::string& key) const {
        platform::IniFile ini(f.home.profile().string());
        return ini.GetString(f.app->GetUserSection("ACME", "ann"), key, "<none>");
    }
    std::vector<std::string> CabinetItems() const {
        std::vector<std::string> out;
        for (int i = 0; i < cabinets->tree()->topLevelItemCount(); ++i)
            out.push_back(cabinets->tree()->topLevelItem(i)->text(0).toStdString());
        return out;
    }

    QtApp qt;
    WindowFixture f;
    CCabinetView* cabinets = nullptr;
    CQuarlowDialogBar* bar = nullptr;
    CHistoryBar* history = nullptr;
};

TEST_F(DialogBarTest, TheBarsDriveTheStandInsListAndCabinetListing) {
    EXPECT_EQ(bar->server_box()->currentText().toStdString(), f.app->selection);
    EXPECT_EQ(bar->cabinet_box()->currentText().toStdString(), f.app->CabinetSelectionMask);

    // A server mask lists the server folder again with that mask, and is saved.
    size_t mark = Mark();
    TypeAndEnter(bar->server_box(), QStringLiteral("*.txt  "));
    EXPECT_EQ(f.app->selection, "*.txt");
    EXPECT_TRUE(Sent("*.txt", mark)) << "LIST with the new mask";
    EXPECT_TRUE(Received(" < LIST", mark).size() >= 1u);
    EXPECT_EQ(Saved("selection"), "*.txt");
    EXPECT_EQ(Saved("selectionhist").rfind("*.txt:", 0), 0u) << Saved("selectionhist");
    EXPECT_EQ(Entries(bar->server_box()).front(), "*.txt");
    EXPECT_EQ(bar->server_box()->currentText(), QStringLiteral("*.txt"));

    // A cabinet mask lists the cabinets with it; only the matching one is left.
    mark = Mark();
    TypeAndEnter(bar->cabinet_box(), QStringLiteral("Proj*"));
    ASSERT_TRUE(Sent("cmd show area Proj* fields(", mark));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Idle(); }));
    EXPECT_EQ(CabinetItems(), std::vector<std::string>{"Projects"});
    EXPECT_EQ(f.app->CabinetSelectionMask, "Proj*");
    EXPECT_EQ(Saved("CabinetSelectionMask"), "Proj*");
    EXPECT_EQ(f.app->GetCabinetPart(f.app->GetCurrentSelection()), "Projects");

    // An emptied cabinet mask is "*".
    mark = Mark();
    TypeAndEnter(bar->cabinet_box(), QString());
    ASSERT_TRUE(Sent("cmd show area * fields(", mark));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Idle(); }));
    EXPECT_EQ(CabinetItems().size(), 2u);
    EXPECT_EQ(bar->cabinet_box()->currentText(), QStringLiteral("*"));
    EXPECT_EQ(Entries(bar->cabinet_box()), (std::vector<std::string>{"*", "Proj*"}));

    // A mask that would change the command is refused with its message: nothing is sent, nothing
    // else applied, and the focus is back in its box.
    mark = Mark();
    bar->server_box()->setEditText(QStringLiteral("*.pdf"));
    TypeAndEnter(bar->cabinet_box(), QStringLiteral("X) fields(userid"));
    ASSERT_FALSE(f.windows.boxes.empty());
    EXPECT_EQ(f.windows.boxes.back().text, kInvalidCabinetMaskText);
    EXPECT_EQ(f.frame()->focusWidget(), bar->cabinet_box());
    EXPECT_EQ(f.app->CabinetSelectionMask, "*");
    EXPECT_EQ(f.app->selection, "*.txt");
    EXPECT_TRUE(NotSentBefore("cmd show area", mark));
    EXPECT_TRUE(Received("*.pdf", mark).empty());

    // So is a server mask that reaches into another folder.
    bar->server_box()->setEditText(QStringLiteral("*.txt"));
    const size_t boxes = f.windows.boxes.size();
    TypeAndEnter(bar->cabinet_box(), QStringLiteral("*"));
    TypeAndEnter(bar->server_box(), QStringLiteral("../*"));
    ASSERT_EQ(f.windows.boxes.size(), boxes + 1);
    EXPECT_EQ(f.windows.boxes.back().text, kInvalidServerMaskText);
    EXPECT_EQ(f.frame()->focusWidget(), bar->server_box());
    EXPECT_EQ(f.app->selection, "*.txt");

    // Choosing entry 0 changes nothing; choosing an older entry applies it and moves it up.
    bar->server_box()->setEditText(QStringLiteral("*.txt"));
    mark = Mark();
    Choose(bar->server_box(), 0);
    EXPECT_EQ(f.app->selection, "*.txt");
    EXPECT_TRUE(NotSentBefore(" < LIST", mark));
    ASSERT_GE(bar->server_box()->count(), 2);
    const std::string older = bar->server_box()->itemText(1).toStdString();
    mark = Mark();
    Choose(bar->server_box(), 1);
    EXPECT_EQ(f.app->selection, older);
    EXPECT_TRUE(Sent(" < LIST", mark));
    EXPECT_EQ(Entries(bar->server_box()).front(), older);

    // The local mask is saved whole with its history; the server's history keeps its case rule.
    TypeAndEnter(bar->local_box(), QStringLiteral("*.log"));
    EXPECT_EQ(f.app->FileSelectionMask, "*.log");
    EXPECT_EQ(Saved("FileSelectionMask"), "*.log");
    EXPECT_EQ(Saved("FileSelectionMaskHist").rfind("*.log:", 0), 0u) << Saved("FileSelectionMaskHist");
    TypeAndEnter(bar->server_box(), QStringLiteral("*.TXT"));
    const std::vector<std::string> server = Entries(bar->server_box());
    EXPECT_EQ(server.front(), "*.TXT");
    EXPECT_EQ(std::count_if(server.begin(), server.end(),
                            [](const std::string& e) { return EqualIgnoringCase(e, "*.txt"); }),
              1);
}

TEST_F(DialogBarTest, LeavingTheLocalOrServerBoxAppliesWhatWasTyped) {
    bar->local_box()->setFocus();
    bar->local_box()->setEditText(QStringLiteral("*.md"));
    history->folder_box()->setFocus();
    EXPECT_EQ(f.app->FileSelectionMask, "*.md");

    // The cabinet box has no such handler: a typed mask waits for Enter or another box.
    bar->cabinet_box()->setFocus();
    bar->cabinet_box()->setEditText(QStringLiteral("Doc*"));
    history->folder_box()->setFocus();
    EXPECT_EQ(f.app->CabinetSelectionMask, "*");
    const size_t mark = Mark();
    bar->server_box()->setFocus();
    history->folder_box()->setFocus();
    EXPECT_TRUE(Sent("cmd show area Doc* fields(", mark));
    EXPECT_EQ(f.app->CabinetSelectionMask, "Doc*");
}

TEST_F(DialogBarTest, HistoryChoicesGoBackWithTheirCabinetMask) {
    // Documents was selected at start-up, under the mask "*".
    ASSERT_FALSE(f.app->server_history.empty());
    const std::string documents = f.app->server_history.front();
    EXPECT_EQ(documents.rfind("[*]Documents", 0), 0u) << documents;
    EXPECT_EQ(history->selection_box()->currentText().toStdString(), documents);

    // Under another mask Projects becomes current and comes first in the list.
    TypeAndEnter(bar->cabinet_box(), QStringLiteral("Pro*"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Idle() && CabinetItems() == std::vector<std::string>{"Projects"}; }));
    EXPECT_EQ(f.app->server_history.front().rfind("[Pro*]Projects", 0), 0u) << f.app->server_history.front();
    EXPECT_EQ(history->selection_box()->itemText(0).toStdString(), f.app->server_history.front());

    // Going back to Documents brings back the mask it was chosen under, in the cabinet tree and
    // in the selection bar.
    size_t mark = Mark();
    Choose(history->selection_box(), 1);
    EXPECT_TRUE(Sent("cmd show area * fields(", mark));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Idle(); }));
    EXPECT_EQ(f.app->CabinetSelectionMask, "*");
    EXPECT_EQ(f.app->Cabinet, "Documents");
    EXPECT_EQ(CabinetItems().size(), 2u);
    EXPECT_EQ(bar->cabinet_box()->currentText(), QStringLiteral("*"));

    // A cabinet that is gone leaves the one the tree chose current, without a folder; an entry
    // without a mask is all path.
    f.app->server_history.insert(f.app->server_history.begin() + 1, "Gone/old/folder");
    mark = Mark();
    Choose(history->selection_box(), 1);
    EXPECT_TRUE(Sent("cmd show area * fields(", mark));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Idle(); }));
    EXPECT_NE(f.app->Cabinet, "Gone");
    EXPECT_EQ(f.app->GetFolderPart(f.app->GetCurrentSelection()), "");

    // An entry from the profile whose mask would change the command is refused.
    f.app->server_history.insert(f.app->server_history.begin() + 1, "[X) fields(userid]Documents/");
    const size_t boxes = f.windows.boxes.size();
    mark = Mark();
    Choose(history->selection_box(), 1);
    ASSERT_EQ(f.windows.boxes.size(), boxes + 1);
    EXPECT_EQ(f.windows.boxes.back().text, kInvalidCabinetMaskText);
    EXPECT_EQ(f.app->CabinetSelectionMask, "*");
    EXPECT_TRUE(NotSentBefore("cmd show area", mark));
}

TEST_F(DialogBarTest, TheFolderHistoryShowsTheStartFolderFromTheStart) {
    // Nothing was chosen yet: the box shows the folder the panes started in.
    ASSERT_FALSE(f.app->folder_history.empty());
    EXPECT_EQ(f.app->folder_history.front(), f.app->current_folder);
    EXPECT_EQ(history->folder_box()->currentText().toStdString(), f.app->current_folder);
    EXPECT_EQ(history->folder_text(), f.app->current_folder);
}

TEST_F(DialogBarTest, FolderHistoryGoesBackToAFolderAndEnterRestoresTheBoxes) {
    const fs::path a = f.home.root() / "alpha", b = f.home.root() / "beta";
    fs::create_directories(a);
    fs::create_directories(b);
    f.app->SetCurrentFolder(a.string());
    f.app->SetCurrentFolder(b.string());
    EXPECT_EQ(history->folder_box()->currentText().toStdString(), b.string());
    EXPECT_EQ(Entries(history->folder_box()).at(1), a.string());

    // Entry 0 is the folder already current.
    Choose(history->folder_box(), 0);
    EXPECT_EQ(f.app->current_folder, b.string());
    Choose(history->folder_box(), 1);
    EXPECT_EVENTUALLY_EQ(f.app->current_folder, a.string());

    // Typed text is never taken.
    const QString shown = history->folder_box()->currentText();
    history->folder_box()->setFocus();
    history->folder_box()->setEditText(QStringLiteral("/nowhere"));
    QTest::keyClick(history->folder_box(), Qt::Key_Return);
    EXPECT_EQ(history->folder_box()->currentText(), shown);
    EXPECT_EQ(f.app->current_folder, a.string());
}

TEST_F(DialogBarTest, Screenshot) {
    for (const char* name : {"report.txt", "letter.doc", "build.log"})
        std::ofstream(f.home.root() / name) << name;
    TypeAndEnter(bar->local_box(), QStringLiteral("*.txt,*.doc"));
    TypeAndEnter(bar->server_box(), QStringLiteral("*.pdf"));
    f.app->SetCurrentFolder(f.home.root().string());
    EXPECT_TRUE(QTest::qWaitFor([&] { return Idle(); }));
    EXPECT_TRUE(f.Screenshot("dialog_bars"));
}

}  // namespace
