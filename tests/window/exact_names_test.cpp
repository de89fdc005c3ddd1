// Names are data: a server file or folder whose name begins or ends with a blank sits beside one
// whose name lacks the blank, and each is a file of its own. Driven in the whole main window
// offscreen with the program's own dialogs against the stand-in over loopback: the rows the list
// shows, what Transfer from Archive fetches, what Delete removes, the versions listed for a row
// and the folder a double click opens.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/command_runner.h"
#include "app/runner_wait_qt.h"
#include "platform/timing.h"
#include "tests/support/qt_wait.h"
#include "tests/support/test_files.h"
#include "tests/support/window_fixture.h"
#include "transfer/delete_dialog.h"
#include "transfer/multiple_get_dialog.h"
#include "transfer/transfer_dialogs_qt.h"
#include "transfer/version_list_dialog.h"
#include "window/server_file_view.h"
#include "window/server_listing.h"

namespace {

namespace fs = std::filesystem;
namespace fc = server_file_commands;

// A server file seeded into the folder "docs", its bytes and the versions the stand-in keeps.
struct SeededFile {
    std::string name;
    std::string bytes;
    int versions = 1;
};

const std::vector<SeededFile>& Files() {
    static const std::vector<SeededFile> files = {
        {" lead space.txt", "abc", 2},
        {"lead space.txt", "seventeen bytes!!"},
        {"trail space.txt ", "five!"},
        {"trail space.txt", "eleven byte"},
        {" lead folder\\inside lead.txt", "in the folder with the blank"},
        {"lead folder\\inside plain.txt", "in the plain folder"},
    };
    return files;
}

// The local files the stand-in is seeded from, in a folder of their own that outlives its start.
class SeedFolder {
  public:
    SeedFolder() {
        std::string pattern = (fs::temp_directory_path() / "pellary-exact-names-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
    }
    ~SeedFolder() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    WindowFixtureOptions Options() const {
        WindowFixtureOptions o;
        int n = 0;
        for (const SeededFile& file : Files()) {
            const fs::path local = root_ / ("seed" + std::to_string(n++));
            WriteFile(local, file.bytes);
            std::string arg = "ACME/Documents:docs\\" + file.name + "=" + local.string();
            if (file.versions > 1) arg += ";versions=" + std::to_string(file.versions);
            o.server_args.push_back("--add-file");
            o.server_args.push_back(arg);
        }
        o.global_settings.emplace_back("Versioning", "1");
        return o;
    }

  private:
    fs::path root_;
};

class TimeDivisor {
  public:
    TimeDivisor() { platform::SetTestTimeDivisor(50); }
    ~TimeDivisor() { platform::SetTestTimeDivisor(1); }
};

void Click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

// A name as the commands quote it: in single quotes, a quote inside doubled.
std::string Quoted(const std::string& name) {
    std::string out = "'";
    for (char c : name) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

class ExactNamesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        f.app->SetTransferDialogs(&dialogs);
        f.app->transfer().SetWait(std::make_unique<QtRunnerWait>());
        ASSERT_TRUE(f.Start());
        EXPECT_EVENTUALLY_EQ(f.app->pane_ready_count, 4);
        pane = dynamic_cast<CQuarlowView2*>(f.frame()->pane(CMainFrame::kServerFiles));
        ASSERT_NE(pane, nullptr);
        EXPECT_EVENTUALLY(!f.app->IsBusy() && f.app->FindCabinet("Documents") != nullptr);
    }
    void TearDown() override {
        if (f.frame()) f.frame()->RunCommand(cmd::kExit);
        dialogs.Shutdown();
    }

    // As the server folder tree does when a folder is selected: the selection, then the list.
    void Show(const std::string& selection) {
        f.app->selection = "*";
        f.app->SetCurrentSelection(selection);
        f.app->reload_server_files = true;
        f.app->RefreshServerFiles();
        EXPECT_EVENTUALLY(!f.app->IsBusy());
    }
    int Column(server_listing::Field field) const { return pane->columns().ColumnOf(field); }
    std::string Cell(int row, server_listing::Field field) const {
        return pane->model()
            ->data(pane->model()->index(row, Column(field)), Qt::DisplayRole)
            .toString()
            .toStdString();
    }
    // The names the list shows, as a person reads them in the Filename column.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (int row = 0; row < pane->model()->rowCount(); ++row)
            names.push_back(Cell(row, server_listing::kName));
        std::sort(names.begin(), names.end());
        return names;
    }
    int RowOf(const std::string& name) const {
        for (int row = 0; row < pane->model()->rowCount(); ++row)
            if (Cell(row, server_listing::kName) == name) return row;
        return -1;
    }
    QPoint CenterOf(int row) const {
        return pane->table()->visualRect(pane->model()->index(row, Column(server_listing::kName))).center();
    }
    // The row of the file of that size (each seeded file has a size of its own), as a person tells
    // rows apart that read alike; -1 (and a failure) when there is none.
    int RowOfSize(size_t bytes) const {
        for (int row = 0; row < pane->model()->rowCount(); ++row)
            if (Cell(row, server_listing::kSize) == std::to_string(bytes)) return row;
        ADD_FAILURE() << "no row of " << bytes << " bytes";
        return -1;
    }
    // A click on the row, as the user picks one entry.
    bool Pick(int row) {
        if (row < 0) return false;
        pane->table()->scrollTo(pane->model()->index(row, 0));
        QTest::mouseClick(pane->table()->viewport(), Qt::LeftButton, {}, CenterOf(row));
        EXPECT_EQ(pane->SelectedRows(), std::vector<int>{row});
        return pane->SelectedRows() == std::vector<int>{row};
    }
    // The command chosen from the list's context menu.
    void FromMenu(int command) {
        ASSERT_FALSE(pane->SelectedRows().empty());
        pane->OnContextMenu(CenterOf(pane->SelectedRows().front()));
        ChooseFromMenu(pane->context_menu(), command);
    }
    // The retrieving dialog's Transfer, into the current local folder, once the dialog opens; its
    // batch's return code lands in *rc.
    void RetrieveWhenAsked(int* rc) {
        *rc = -1;
        WhenModal(&steps, "CMultipleGetDialog", [rc](QDialog* w) {
            auto* d = static_cast<CMultipleGetDialog*>(w);
            QTest::mouseClick(static_cast<QPushButton*>(d->Control(IDC_GET_TRANSFER)), Qt::LeftButton);
            *rc = d->batch_return_code();
        });
    }
    fs::path LocalFolder(const std::string& name) {
        const fs::path folder = f.home.root() / name;
        fs::create_directories(folder);
        f.app->SetCurrentFolder(folder.string());  // as a drop on that local folder does
        return folder;
    }
    bool Received(const std::string& command) const {
        return f.server->WaitForLine(ArchiveServerProcess::IsCommand(command)).has_value();
    }
    static std::vector<std::string> Listed(std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        return names;
    }

    QtApp qt;
    TimeDivisor divisor;
    SeedFolder seeds;
    QtTransferDialogs dialogs;
    WindowFixture f{seeds.Options()};
    QObject steps;  // owns the steps still waiting for their dialog
    CQuarlowView2* pane = nullptr;
    Watchdog watchdog{110};
};

}  // namespace

TEST_F(ExactNamesTest, EachNameRetrievesItsOwnBytes) {
    Show("Documents/docs");
    EXPECT_EQ(Names(), Listed({"..", " lead folder", "lead folder", " lead space.txt", "lead space.txt",
                               "trail space.txt ", "trail space.txt"}));
    int n = 0;
    for (const SeededFile& file : Files()) {
        if (file.name.find('\\') != std::string::npos) continue;
        SCOPED_TRACE("[" + file.name + "]");
        const fs::path into = LocalFolder("copy" + std::to_string(n++));
        const int row = RowOfSize(file.bytes.size());
        EXPECT_EQ(Cell(row, server_listing::kName), file.name);
        if (!Pick(row)) continue;
        int rc = -1;
        RetrieveWhenAsked(&rc);
        FromMenu(fc::kTransfer);
        EXPECT_EQ(rc, 0) << testing::PrintToString(f.BoxTexts());
        EXPECT_EVENTUALLY(!f.app->IsBusy());
        EXPECT_TRUE(Received("RETR " + Quoted("docs\\" + file.name)));
        std::vector<std::string> local;
        for (const auto& entry : fs::directory_iterator(into))
            local.push_back(entry.path().filename().string());
        EXPECT_EQ(local, std::vector<std::string>{file.name});
        EXPECT_EQ(ReadFile(into / file.name), file.bytes);
    }
    EXPECT_EQ(f.BoxTexts(), std::vector<std::string>{});
}

// Deleting either of two names that differ by a blank leaves the other on the server.
TEST_F(ExactNamesTest, DeletingOneNameLeavesTheOther) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" lead space.txt", "lead space.txt"},
        {"trail space.txt", "trail space.txt "},
    };
    const auto size_of = [](const std::string& name) {
        for (const SeededFile& s : Files())
            if (s.name == name) return s.bytes.size();
        return size_t{0};
    };
    Show("Documents/docs");
    for (const auto& [gone, kept] : cases) {
        SCOPED_TRACE("[" + gone + "]");
        const std::string size_gone = std::to_string(size_of(gone)),
                          size_kept = std::to_string(size_of(kept));
        const int row = RowOfSize(size_of(gone));
        EXPECT_EQ(Cell(row, server_listing::kName), gone);
        ASSERT_TRUE(Pick(row));
        std::vector<std::string> listed;
        std::string size;
        WhenDeleteDialog(&steps, &listed, &size);
        FromMenu(fc::kDelete);
        EXPECT_EQ(listed, std::vector<std::string>{gone});
        EXPECT_EQ(size, size_gone);
        EXPECT_TRUE(Received("DELE " + Quoted("docs\\" + gone)));
        // Listed afresh after the dialog: only the chosen file is gone, its namesake stays.
        EXPECT_EVENTUALLY(!f.app->IsBusy() && RowOf(gone) < 0);
        const int still = RowOf(kept);
        ASSERT_GE(still, 0) << testing::PrintToString(Names());
        EXPECT_EQ(Cell(still, server_listing::kSize), size_kept);
    }
    EXPECT_EQ(Names(), Listed({"..", " lead folder", "lead folder", "lead space.txt", "trail space.txt "}));
    EXPECT_EQ(f.BoxTexts(), std::vector<std::string>{});
}

// The versions listed for a row are that file's own, and the one chosen is fetched from it.
TEST_F(ExactNamesTest, EachNameListsAndRetrievesItsOwnVersions) {
    Show("Documents/docs");
    int n = 0;
    for (const SeededFile& file : Files()) {
        if (file.name.find('\\') != std::string::npos || file.name.find("lead") == std::string::npos)
            continue;
        SCOPED_TRACE("[" + file.name + "]");
        const fs::path into = LocalFolder("version" + std::to_string(n++));
        const int row = RowOfSize(file.bytes.size());
        EXPECT_EQ(Cell(row, server_listing::kName), file.name);
        if (!Pick(row)) continue;
        std::string instruction;
        std::vector<std::string> sizes;
        WhenModal(&steps, "CVersionListDialog", [&](QDialog* w) {
            auto* d = static_cast<CVersionListDialog*>(w);
            if (auto* label = qobject_cast<QLabel*>(d->Control(IDC_VLIST_TEXT)))
                instruction = label->text().toStdString();
            for (const VersionRow& row : d->rows()) sizes.push_back(row.size);
            auto* list = qobject_cast<QTreeWidget*>(d->Control(IDC_VLIST_LIST));
            ASSERT_NE(list, nullptr);
            ASSERT_GT(list->topLevelItemCount(), 0);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualItemRect(list->topLevelItem(0)).center());
            Click(qobject_cast<QAbstractButton*>(d->Control(IDC_VLIST_OK)));
        });
        int rc = -1;
        RetrieveWhenAsked(&rc);
        FromMenu(fc::kTransferPrevious);
        EXPECT_EQ(instruction, "Select the version of " + file.name + " to transfer.");
        EXPECT_EQ(sizes, std::vector<std::string>(static_cast<size_t>(file.versions),
                                                  std::to_string(file.bytes.size())));
        EXPECT_EQ(rc, 0) << testing::PrintToString(f.BoxTexts());
        EXPECT_EVENTUALLY(!f.app->IsBusy());
        EXPECT_EQ(ReadFile(into / file.name), file.bytes);
    }
    EXPECT_EQ(f.BoxTexts(), std::vector<std::string>{});
}

// A double click on a folder whose name begins with a blank opens that folder, not its namesake.
TEST_F(ExactNamesTest, AFolderOpensByItsExactName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" lead folder", "inside lead.txt"},
        {"lead folder", "inside plain.txt"},
    };
    for (const auto& [folder, inside] : cases) {
        SCOPED_TRACE("[" + folder + "]");
        Show("Documents/docs");
        const int row = RowOf(folder);
        ASSERT_GE(row, 0) << testing::PrintToString(Names());
        QTest::mouseDClick(pane->table()->viewport(), Qt::LeftButton, {}, CenterOf(row));
        EXPECT_EVENTUALLY(!f.app->IsBusy());
        EXPECT_EQ(f.app->GetCurrentSelection(), "Documents/docs/" + folder);
        EXPECT_EVENTUALLY(!f.app->IsBusy() && Names() == Listed({"..", inside}));
    }
    EXPECT_EQ(f.BoxTexts(), std::vector<std::string>{});
}
