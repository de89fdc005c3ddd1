// The local folder tree in remote mode, in the whole window offscreen, against a second stand-in
// that plays the remote host over a temporary folder tree: the roots, a folder opened by a remote
// listing, selection without a look at the local disk, a folder that leads out of the host's root,
// Refresh, a host that is gone, and the way back to the local tree.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <fstream>

#include "app/command_runner.h"
#include "platform/timing.h"
#include "tests/support/window_fixture.h"
#include "window/command_table.h"
#include "window/folder_view.h"
#include "window/local_file_view.h"

namespace {

namespace fs = std::filesystem;

class TimeDivisor {
  public:
    TimeDivisor() { platform::SetTestTimeDivisor(50); }
    ~TimeDivisor() { platform::SetTestTimeDivisor(1); }
};

// The progress dialog runs its request through the command runner and records what it listed.
class ListingDialogs : public UnbuiltTransferDialogs {
  public:
    ProgressResult RunProgress(CQuarlowwApp& app, engine::TransferRequest* request,
                               const std::string&) override {
        runs.push_back(request->server_name);
        CTransfer runner(app);
        runner.request = request;
        if (runner.Execute() == 0) runner.WaitForReply();
        return {1, request->return_code};
    }
    std::vector<std::string> runs;
};

class LocalFolderRemoteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        remote = f.home.root() / "remote-host";
        outside = f.home.root() / "outside";
        for (const char* folder : {"Projects/alpha/deep", "Projects/beta", "Archive"})
            fs::create_directories(remote / folder);
        fs::create_directories(outside / "secret");
        std::ofstream(remote / "notes.txt") << "a file, no folder";
        std::ofstream(remote / "Projects" / "plan.txt") << "a file, no folder";
        ASSERT_TRUE(f.Start());
        f.app->SetTransferDialogs(&dialogs);
        pane = qobject_cast<CFolderView*>(f.frame()->pane(CMainFrame::kLocalFolders));
        files = qobject_cast<CDirectoryView*>(f.frame()->pane(CMainFrame::kLocalFiles));
        ASSERT_NE(pane, nullptr);
        ASSERT_NE(files, nullptr);
        tree = pane->tree();
        home = f.home.root().string();
    }
    void TearDown() override { f.app->SetTransferDialogs(nullptr); }

    std::vector<std::string> Roots() const {
        std::vector<std::string> names;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            names.push_back(tree->topLevelItem(i)->text(0).toStdString());
        return names;
    }
    static std::vector<std::string> ChildNames(QTreeWidgetItem* item) {
        std::vector<std::string> names;
        for (int i = 0; i < item->childCount(); ++i) names.push_back(item->child(i)->text(0).toStdString());
        return names;
    }
    std::vector<std::string> ShownFiles() const {
        std::vector<std::string> names;
        for (const LocalListEntry& e : files->model()->entries()) names.push_back(e.name);
        return names;
    }
    void Click(QTreeWidgetItem* item) {
        tree->scrollToItem(item);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
    }
    void Command(int command) { f.frame()->document().OnCommand(command); }

    QtApp qt;
    TimeDivisor divisor;
    WindowFixture f;
    ListingDialogs dialogs;
    CFolderView* pane = nullptr;
    CDirectoryView* files = nullptr;
    QTreeWidget* tree = nullptr;
    fs::path remote, outside;
    std::string home;
};

TEST_F(LocalFolderRemoteTest, ShowsTheRemoteHostsFoldersOpensThemRemotelyAndComesBackToTheLocalTree) {
    auto host = std::make_unique<ArchiveServerProcess>(
        std::vector<std::string>{"--remote-root", remote.string(), "--add-user", "ACME/rem:token"});
    // The start-up log-on has ended: archiving is offered in local mode only.
    EXPECT_EVENTUALLY(!f.app->logged_on_identity.empty() && !f.app->IsBusy());
    ASSERT_TRUE(pane->OnUpdateCommand(cmd::kToArchive)->enabled);
    f.app->Rserver = "127.0.0.1";
    f.app->Rport = host->Port();
    f.app->Ruserid = "rem";
    f.app->Rtoken = "token";

    // The roots: "/" first, then the login folder's folders; its files add nothing.
    Command(cmd::kRemote);
    ASSERT_TRUE(pane->shows_remote());
    EXPECT_EQ(Roots(), (std::vector<std::string>{"/", "Archive", "Projects"}));
    ASSERT_GE(dialogs.runs.size(), 2u);
    EXPECT_EQ(dialogs.runs[0], "*");
    EXPECT_TRUE(host->WaitForLine(ArchiveServerProcess::IsCommand("LIST '*'")).has_value());
    QTreeWidgetItem* slash = tree->topLevelItem(0);
    EXPECT_EQ(CFolderView::PathOf(slash), "/");
    EXPECT_EQ(slash->childCount(), 0);
    EXPECT_EQ(tree->currentItem(), slash);
    EXPECT_EQ(f.app->current_folder, "/");
    // The file list below lists the same folder on the host.
    EXPECT_EQ(dialogs.runs.back(), "//*");
    EXPECT_EQ(ShownFiles(), std::vector<std::string>{"notes.txt"});
    // Nothing here is a folder of this machine to archive.
    EXPECT_FALSE(pane->OnUpdateCommand(cmd::kToArchive)->enabled);

    // Opening a folder lists it on the host and shows its folders, each with its button.
    QTreeWidgetItem* projects = pane->FindItem("Projects");
    ASSERT_NE(projects, nullptr);
    ASSERT_EQ(projects->childCount(), 1);
    EXPECT_TRUE(CFolderView::IsPlaceholder(projects->child(0)));
    tree->expandItem(projects);
    EXPECT_EQ(dialogs.runs.back(), "Projects/*");
    EXPECT_TRUE(host->WaitForLine(ArchiveServerProcess::IsCommand("LIST 'Projects/*'")).has_value());
    EXPECT_EQ(ChildNames(projects), (std::vector<std::string>{"alpha", "beta"}));
    QTreeWidgetItem* alpha = pane->FindItem("Projects/alpha");
    ASSERT_NE(alpha, nullptr);
    ASSERT_EQ(alpha->childCount(), 1);
    EXPECT_TRUE(CFolderView::IsPlaceholder(alpha->child(0)));

    // "Projects/alpha" names no local folder, yet it is selected: the file list lists it remotely.
    Click(alpha);
    EXPECT_EQ(tree->currentItem(), alpha);
    EXPECT_EQ(f.app->current_folder, "Projects/alpha");
    EXPECT_EQ(dialogs.runs.back(), "Projects/alpha/*");
    EXPECT_TRUE(ShownFiles().empty());
    EXPECT_TRUE(f.BoxTexts().empty());

    // A folder that turned into a link out of the host's root: the host refuses its listing, and
    // the folder stays without children.
    fs::remove_all(remote / "Projects" / "beta");
    fs::create_directory_symlink(outside, remote / "Projects" / "beta");
    QTreeWidgetItem* beta = pane->FindItem("Projects/beta");
    ASSERT_NE(beta, nullptr);
    tree->expandItem(beta);
    EXPECT_EQ(dialogs.runs.back(), "Projects/beta/*");
    EXPECT_TRUE(host->WaitForLine("550 Permission denied").has_value());
    EXPECT_EQ(beta->childCount(), 0);
    EXPECT_EQ(pane->FindItem("Projects/beta/secret"), nullptr);
    EXPECT_FALSE(f.app->local_tree_busy);

    // Refresh builds the remote tree again and starts at "/".
    fs::create_directory(remote / "Later");
    pane->OnCommand(cmd::kRefresh);
    EXPECT_EQ(Roots(), (std::vector<std::string>{"/", "Archive", "Later", "Projects"}));
    EXPECT_EQ(f.app->current_folder, "/");
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));

    // A host that is gone: the tree has "/" alone, the file list nothing.
    Command(cmd::kLocal);
    host.reset();
    Command(cmd::kRemote);
    EXPECT_EQ(Roots(), std::vector<std::string>{"/"});
    EXPECT_EQ(tree->topLevelItem(0)->childCount(), 0);
    EXPECT_EQ(f.app->current_folder, "/");
    EXPECT_TRUE(ShownFiles().empty());

    // Back to local mode: the local tree again, at the home folder.
    const size_t runs = dialogs.runs.size();
    Command(cmd::kLocal);
    EXPECT_FALSE(pane->shows_remote());
    EXPECT_EQ(dialogs.runs.size(), runs);
    EXPECT_EQ(f.app->current_folder, home);
    QTreeWidgetItem* home_item = pane->FindItem(home);
    ASSERT_NE(home_item, nullptr);
    EXPECT_EQ(tree->currentItem(), home_item);
    EXPECT_EQ(pane->FindItem("Projects"), nullptr);
    QTreeWidgetItem* system = pane->FindItem("/");
    ASSERT_NE(system, nullptr);
    EXPECT_NE(system->text(0).toStdString().find(" (/)"), std::string::npos);
    EXPECT_TRUE(pane->OnUpdateCommand(cmd::kToArchive)->enabled);
    EXPECT_FALSE(f.app->local_tree_busy);
}

}  // namespace
