// The application's services to the windows, with recording panes and no window: the selection
// split, help contexts, local refresh flags, statistics, toggles, the status panes, the busy wait
// and the drag state.
#include "app/window_services.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/message_log.h"
#include "platform/timing.h"
#include "tests/app/app_fixture.h"

namespace {

// Records each pane call as a string in `calls`, so a test can compare a whole sequence with one
// vector. Only the status list is locked and signalled, because the busy-wait test reads it from a
// second thread while the wait writes to it.
class RecordingPanes : public PanePorts {
  public:
    void RefreshLocalFolders() override { calls.push_back("RefreshLocalFolders"); }
    void InsertDriveItem(const std::string& drive) override { calls.push_back("InsertDrive:" + drive); }
    void RemoveDriveItem(const std::string& drive) override { calls.push_back("RemoveDrive:" + drive); }
    void ReleaseDrivePath(const std::string& path) override { calls.push_back("ReleasePath:" + path); }
    void RefreshLocalFiles() override { calls.push_back("RefreshLocalFiles"); }
    void ExpandServerFolders(const std::string& s) override { calls.push_back("ExpandServerFolders:" + s); }
    void RefreshServerFolders() override { calls.push_back("RefreshServerFolders"); }
    void ClearServerFolders() override { calls.push_back("ClearServerFolders"); }
    void RefreshServerFiles() override { calls.push_back("RefreshServerFiles"); }
    void ClearServerFiles() override { calls.push_back("ClearServerFiles"); }
    void LoadSelectionMasks(const std::string& mask) override {
        calls.push_back("LoadSelectionMasks:" + mask);
    }
    // The tip is appended only when it is non-empty, so expected strings for calls without a tip
    // end at ":on" or ":off" with no trailing colon.
    void EnableCommand(int command, bool enabled, const std::string& tip) override {
        calls.push_back("Enable:" + std::to_string(command) + (enabled ? ":on" : ":off") +
                        (tip.empty() ? "" : ":" + tip));
    }
    // Each new line wakes any thread waiting on `status_changed`; the busy-wait test's waiter
    // counts lines under the same mutex.
    void SetStatusPane(int pane, const std::string& text) override {
        std::lock_guard<std::mutex> guard(mutex);
        status.push_back(std::to_string(pane) + ":" + text);
        status_changed.notify_all();
    }
    void BeginWaitCursor() override { calls.push_back("BeginWaitCursor"); }
    void EndWaitCursor() override { calls.push_back("EndWaitCursor"); }
    void MoveDragImage(int x, int y, const void*) override {
        calls.push_back("MoveDragImage:" + std::to_string(x) + "," + std::to_string(y));
    }
    void EndDragImage() override { calls.push_back("EndDragImage"); }
    // Pumps are counted rather than recorded: the busy wait calls this once per round, and the
    // test checks only how many rounds ran.
    void PumpMessages() override { ++pumps; }
    void ShowHelpPage(const std::string& page) override { calls.push_back("Help:" + page); }
    void ShowAboutBox() override { calls.push_back("About"); }

    // Not locked; tests read it only after the calls under test have returned.
    std::vector<std::string> calls;
    std::mutex mutex;
    std::condition_variable status_changed;
    std::vector<std::string> status;  // guarded by mutex
    // A plain int, read only after the transfer thread has been joined.
    int pumps = 0;
};

// Members are built in declaration order, so the TempHome exists before AppUnderTest is
// constructed and outlives it; the panes are attached in the constructor body, after every member
// is built.
class WindowServicesTest : public ::testing::Test {
  protected:
    WindowServicesTest() { t.app.SetPanePorts(&panes); }
    TempHome home;
    AppUnderTest t;
    RecordingPanes panes;
};

// Only the first slash splits: "Cab//x" keeps the second slash in the folder part ("/x"), a path
// without a slash is all cabinet, and a leading slash leaves the cabinet empty.
TEST(WindowServicesPathsTest, CabinetAndFolderPartsSplitAtTheFirstSlash) {
    struct Case {
        std::string path, cabinet, folder;
    };
    const std::vector<Case> cases = {
        {"Cab/Folder/file.txt", "Cab", "Folder/file.txt"},
        {"Cab", "Cab", ""},
        {"Cab/", "Cab", ""},
        {"/Folder", "", "Folder"},
        {"", "", ""},
        {"Cab//x", "Cab", "/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CQuarlowwApp::GetCabinetPart(c.path), c.cabinet);
        EXPECT_EQ(CQuarlowwApp::GetFolderPart(c.path), c.folder);
    }
}

// Slashes after the cabinet become backslashes in the server folder ("One/Two" gives "One\Two").
// The history front is "[*]" plus the selection, and a bare cabinet gains a trailing slash. Each
// case checks the front, so every new selection must be placed first.
TEST_F(WindowServicesTest, SetCurrentSelectionSplitsAndKeepsTheHistory) {
    struct Case {
        std::string selection, cabinet, server_folder, history_front;
    };
    const std::vector<Case> cases = {
        {"Cab", "Cab", "", "[*]Cab/"},
        {"Cab/One", "Cab", "One", "[*]Cab/One"},
        {"Cab/One/Two", "Cab", "One\\Two", "[*]Cab/One/Two"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selection);
        t.app.SetCurrentSelection(c.selection);
        EXPECT_EQ(t.app.GetCurrentSelection(), c.selection);
        EXPECT_EQ(t.app.Cabinet, c.cabinet);
        EXPECT_EQ(t.app.GetServerFolder(), c.server_folder);
        ASSERT_FALSE(t.app.server_history.empty());
        EXPECT_EQ(t.app.server_history.front(), c.history_front);
    }
    // The only recorded pane call comes from here, so the three SetCurrentSelection calls above
    // touched no pane; the expansion uses the last selection.
    t.app.ShowServerFolders();
    EXPECT_EQ(panes.calls, std::vector<std::string>{"ExpandServerFolders:Cab/One/Two"});
}

// A help request carries 0x10000 plus a command id, and command kContext asks for that command's
// context. An id not in the table, the contents request (3), data without the base, data at
// 0x20000 and up, and a bare 0x10000 all give context 0 and index.htm. The two values 0x80AC0465
// and 0x80AC0468 come back as their own context with remoteparms.htm, while 0x80AC0469 falls back.
TEST(WindowServicesHelpTest, ContextsAndPagesOfHelpRequests) {
    constexpr uint32_t kContext = 1;
    struct Case {
        uint32_t data, command;
        int context;
        std::string page;
    };
    // A table hit can still open index.htm (32779 gives context 106), so the context and the page
    // are checked separately.
    const std::vector<Case> cases = {
        {0x10000 + 32785, kContext, 103, "index.htm"},
        {0x10000 + 32852, kContext, 70, "wizard.htm"},
        {0x10000 + 57664, kContext, 94, "aboutdialog.htm"},
        {0x10000 + 32780, kContext, 100, "multiplegetdialog.htm"},
        {0x10000 + 32779, kContext, 106, "index.htm"},
        {0x10000 + 12345, kContext, 0, "index.htm"},  // not in the table
        {0x10000 + 32785, 3, 0, "index.htm"},         // the contents request
        {32785, kContext, 0, "index.htm"},            // no command base
        {0x20000 + 32785, kContext, 0, "index.htm"},  // above the command range
        {0x10000, kContext, 0, "index.htm"},          // F1 without a command
        {0x80AC0465, kContext, static_cast<int>(0x80AC0465), "remoteparms.htm"},
        {0x80AC0468, kContext, static_cast<int>(0x80AC0468), "remoteparms.htm"},
        {0x80AC0469, kContext, 0, "index.htm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.data) + " " + std::to_string(c.command));
        EXPECT_EQ(CQuarlowwApp::HelpContextOf(c.data, c.command), c.context);
        EXPECT_EQ(CQuarlowwApp::HelpPageOf(c.data, c.command), c.page);
    }
}

// WinHelp opens the page that HelpPageOf picks through ShowHelpPage: command 32774 opens
// preferences.htm, and a contents request with data 0 opens index.htm.
TEST_F(WindowServicesTest, WinHelpAndAboutGoToThePanes) {
    t.app.WinHelp(0x10000 + 32774, 1);
    t.app.WinHelp(0, 3);
    t.app.OnAppAbout();
    EXPECT_EQ(panes.calls, (std::vector<std::string>{"Help:preferences.htm", "Help:index.htm", "About"}));
}

// The wait cursor brackets every refresh, even one with nothing to do. A folder refresh wins over
// a file refresh and clears both flags, even while the tree is busy. A files-only refresh is
// skipped while the tree is busy, and its flag is kept for the next call. The folder flag is
// always cleared.
TEST_F(WindowServicesTest, RefreshLocalViewsFollowsItsFlags) {
    struct Case {
        bool folders, files, tree_busy;
        std::vector<std::string> refreshed;
        bool files_after;
    };
    const std::vector<Case> cases = {
        {false, false, false, {}, false},
        {true, false, false, {"RefreshLocalFolders"}, false},
        {true, true, false, {"RefreshLocalFolders"}, false},
        {true, true, true, {"RefreshLocalFolders"}, false},
        {false, true, false, {"RefreshLocalFiles"}, false},
        {false, true, true, {}, true},  // the tree is busy: the list waits for the next refresh
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.folders) + std::to_string(c.files) + std::to_string(c.tree_busy));
        panes.calls.clear();
        t.app.refresh_local_folders = c.folders;
        t.app.refresh_local_files = c.files;
        t.app.local_tree_busy = c.tree_busy;
        t.app.RefreshLocalViews();
        // Expected calls are the wait cursor's begin, the case's refreshes, then its end.
        std::vector<std::string> expected = {"BeginWaitCursor"};
        expected.insert(expected.end(), c.refreshed.begin(), c.refreshed.end());
        expected.push_back("EndWaitCursor");
        EXPECT_EQ(panes.calls, expected);
        EXPECT_FALSE(t.app.refresh_local_folders);
        EXPECT_EQ(t.app.refresh_local_files, c.files_after);
    }
}

// RefreshServerFiles clears `reload_server_files` as it refreshes. A reset clears the file list,
// then the folder tree. With true, the selection masks are also reloaded from
// CabinetSelectionMask. Both resets reload the cabinet tree through the window ports, not the
// panes.
TEST_F(WindowServicesTest, ServerRefreshesAndReset) {
    t.app.reload_server_files = true;
    t.app.RefreshServerFiles();
    EXPECT_FALSE(t.app.reload_server_files);
    t.app.RefreshServerFolders();
    t.app.CabinetSelectionMask = "A*";
    t.app.ResetServerViews(true);
    t.app.ResetServerViews(false);
    EXPECT_EQ(panes.calls,
              (std::vector<std::string>{"RefreshServerFiles", "RefreshServerFolders", "ClearServerFiles",
                                        "ClearServerFolders", "LoadSelectionMasks:A*", "ClearServerFiles",
                                        "ClearServerFolders"}));
    EXPECT_EQ(t.windows.calls, (std::vector<std::string>{"ReloadCabinetTree", "ReloadCabinetTree"}));
}

// Drive paths reach the local folder tree unchanged and in call order.
TEST_F(WindowServicesTest, DrivesGoToTheLocalFolderTree) {
    t.app.AddDrive("/media/usb");
    t.app.RemoveDriveFromTree("/media/usb");
    t.app.ReleaseDrivePath("/media/usb/docs");
    EXPECT_EQ(panes.calls, (std::vector<std::string>{"InsertDrive:/media/usb", "RemoveDrive:/media/usb",
                                                     "ReleasePath:/media/usb/docs"}));
}

// The local folder and mask are joined with "/" without doubling a trailing slash, and an empty
// folder still gives a leading "/". A fixed run of spaces follows. The server side is the
// selection, a backslash and the server mask, so an empty selection leaves only "\*".
TEST(WindowServicesStatusTest, PaneZeroJoinsLocalWithSlashAndKeepsTheServerBackslash) {
    struct Case {
        std::string folder, mask, selection, server_mask, text;
    };
    const std::vector<Case> cases = {
        {"/home/ann", "*.*", "Cab/One", "*", "/home/ann/*.*       Cab/One\\*"},
        {"/", "*.txt", "Cab", "a*", "/*.txt       Cab\\a*"},
        {"/home/ann/", "*", "", "*", "/home/ann/*       \\*"},
        {"", "*.*", "Cab", "*", "/*.*       Cab\\*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CQuarlowwApp::SelectionStatusText(c.folder, c.mask, c.selection, c.server_mask), c.text);
    }
}

// Nothing is written until the window ports report a frame. Then pane 0 gets the selection text,
// built here with the "*.*" local and "*" server masks the app holds, and pane 1 gets the activity
// text set before the frame existed.
TEST_F(WindowServicesTest, StatusTextWaitsForTheMainFrame) {
    t.app.current_folder = "/home/ann";
    t.app.current_selection = "Cab/One";
    t.app.SetActivityText("You are not logged on");
    t.app.UpdateSelectionStatus();
    EXPECT_TRUE(panes.status.empty());
    t.windows.frame = true;
    t.app.UpdateSelectionStatus();
    EXPECT_EQ(panes.status,
              (std::vector<std::string>{"0:/home/ann/*.*       Cab/One\\*", "1:You are not logged on"}));
}

// Busy or not, the same five commands are set in a fixed order without tips. The first is enabled
// exactly when busy, and the other four exactly when not.
TEST_F(WindowServicesTest, BusyCommandsEnableByTheFlag) {
    for (bool is_busy : {true, false}) {
        SCOPED_TRACE(is_busy);
        panes.calls.clear();
        t.app.EnableBusyCommands(is_busy);
        const std::string on = is_busy ? ":on" : ":off";
        const std::string off = is_busy ? ":off" : ":on";
        EXPECT_EQ(panes.calls,
                  (std::vector<std::string>{"Enable:32861" + on, "Enable:32783" + off, "Enable:32774" + off,
                                            "Enable:32809" + off, "Enable:32912" + off}));
    }
}

// Rates come from samples of a megabyte or more over two seconds or more (the sizes here are in
// units of 4096 bytes so that each sample is one).
TEST_F(WindowServicesTest, ADelAfterAGetLeavesTheGetRate) {
    // A rate is total bytes over total seconds once the totals reach the limits. The 123 loaded
    // below is replaced by 1000k / 2 s = 500k, not averaged with it.
    constexpr int64_t k = 4096;
    t.app.avg_get_rate = 123;  // as loaded from XferSpeedGet
    t.app.avg_put_rate = 77;
    EXPECT_EQ(t.app.GetTransferRate(true), 123);
    t.app.AddTransferStats("get", 1000 * k, 2);
    EXPECT_EQ(t.app.GetTransferRate(true), 500 * k);
    // Zero-byte "del" and "list" calls add nothing to the get totals.
    t.app.AddTransferStats("del", 0, 1);
    t.app.AddTransferStats("list", 0, 5);
    EXPECT_EQ(t.app.GetTransferRate(true), 500 * k);
    EXPECT_EQ(t.app.GetTransferRate(false), 77);
    t.app.AddTransferStats("put", 3000 * k, 1);
    // The one-second put alone gave no rate, but its bytes and seconds stay in the totals: (3000k
    // + 1000k) / (1 + 3) s = 1000k. Taken alone, 1000k / 3 would not match.
    t.app.AddTransferStats(1000 * k, 3, false);
    EXPECT_EQ(t.app.GetTransferRate(false), 1000 * k);
    // Get totals become (1000k + 2000k) / (2 + 2) s = 750k.
    t.app.AddTransferStats(2000 * k, 2, true);
    EXPECT_EQ(t.app.GetTransferRate(true), 750 * k);
    t.app.AddTransferStats(-5, 1, true);  // no such transfer: the totals stay
    EXPECT_EQ(t.app.GetTransferRate(true), 750 * k);
}

// A sample too small or too short to mean anything leaves the rate as it was: no rate at all for a
// new user, so that no estimate is made from it.
TEST_F(WindowServicesTest, ATinySampleGivesNoRate) {
    // Each sample misses one limit: 11 bytes in one or two seconds, one byte short of 1'048'576
    // over thirty seconds, or 50'000'000 bytes in one second.
    const struct { int64_t bytes, seconds; } tiny[] = {{11, 1}, {11, 2}, {1'048'575, 30}, {50'000'000, 1}};
    for (const auto& sample : tiny) {
        SCOPED_TRACE(sample.bytes);
        // A fresh app per sample, because totals would add up across rounds: two 50'000'000-byte
        // one-second samples together make two seconds.
        AppUnderTest fresh;
        CQuarlowwApp& app = fresh.app;
        app.avg_put_rate = 0;
        app.AddTransferStats(sample.bytes, sample.seconds, false);
        EXPECT_EQ(app.GetTransferRate(false), 0);
        app.avg_get_rate = 321;
        app.AddTransferStats(sample.bytes, sample.seconds, true);
        EXPECT_EQ(app.GetTransferRate(true), 321);
    }
}

// Commands without a toggle text, such as 32774, give an empty string.
TEST(WindowServicesOptionsTest, TextsOfTheToggles) {
    struct Case {
        int command;
        std::string text;
    };
    const std::vector<Case> cases = {
        {32825, "Tool Tips"},
        {32894, "Tray Notifications"},
        {32847, "Verify Transfers"},
        {32849, "Enable Remote Client Support"},
        {32774, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(CQuarlowwApp::OptionCommandText(c.command), c.text);
    }
}

// Each toggle returns the new value. Tool tips and notifications start on, and remote client
// support and verify start off. Turning verify on shows one message box; turning it off adds none.
TEST_F(WindowServicesTest, TogglesFlipAndVerifySpeaksOnlyWhenTurnedOn) {
    EXPECT_FALSE(t.app.ToggleToolTips());
    EXPECT_FALSE(t.app.GetToolTips());
    EXPECT_TRUE(t.app.ToggleToolTips());
    EXPECT_FALSE(t.app.ToggleNotifications());
    EXPECT_FALSE(t.app.GetNotifications());
    EXPECT_TRUE(t.app.ToggleRemoteClientSupport());
    EXPECT_TRUE(t.app.GetRemoteClientSupport());

    EXPECT_TRUE(t.app.ToggleVerifyTransfers());
    EXPECT_TRUE(t.app.GetVerifyTransfers());
    ASSERT_EQ(t.windows.boxes.size(), 1u);
    EXPECT_EQ(t.windows.boxes[0].text,
              "Verifying Transfers.\n\nIn this mode things may take a little longer.");
    EXPECT_FALSE(t.app.ToggleVerifyTransfers());
    EXPECT_FALSE(t.app.GetVerifyTransfers());
    EXPECT_EQ(t.windows.boxes.size(), 1u);

    EXPECT_EQ(t.app.GetComCtlVersion(), t.app.comctl_major);
    EXPECT_FALSE(CQuarlowwApp::IsMacHost());
    EXPECT_FALSE(t.app.IsLocalSchedulerRunning());
}

// With nothing busy, the wait returns true before a single round, so no messages are pumped.
TEST_F(WindowServicesTest, WaitWhileBusyReturnsAtOnceWhenNothingIsBusy) {
    t.app.busy = false;
    EXPECT_TRUE(t.app.WaitWhileBusy());
    EXPECT_EQ(panes.pumps, 0);
}

TEST_F(WindowServicesTest, WaitWhileBusyKeepsWaitingAndSaysSoEverySixtyRounds) {
    platform::SetTestTimeDivisor(1000);
    // The transfer thread below waits for two status lines, so the wait must be able to write
    // them.
    t.windows.frame = true;
    t.app.busy = true;
    // The transfer ends only after the wait has said twice that it goes on waiting.
    std::thread transfer([this] {
        // Waits under the panes mutex until two notices exist, then clears `busy` through
        // atomic_ref, because WaitWhileBusy reads that flag on the main thread at the same time.
        std::unique_lock<std::mutex> lock(panes.mutex);
        panes.status_changed.wait(lock, [this] { return panes.status.size() >= 2; });
        std::atomic_ref<bool>(t.app.busy).store(false);
    });
    EXPECT_TRUE(t.app.WaitWhileBusy());
    transfer.join();
    std::lock_guard<std::mutex> guard(panes.mutex);
    ASSERT_GE(panes.status.size(), 2u);
    // The waiting notice is the only text written to the status panes during the wait.
    for (const std::string& line : panes.status) EXPECT_EQ(line, "0:Waiting for transfer to complete");
    // One notice per 60 rounds, and each round pumped the messages.
    EXPECT_GE(panes.pumps, 120);
    EXPECT_LT(panes.pumps, 60 * (static_cast<int>(panes.status.size()) + 1));
}

// One selected row, and cells read "row:column", so the test can see that the list it passed is
// the one the app returns.
class RowsList : public CQuarlowwApp::DragSourceList {
  public:
    std::vector<int> SelectedRows() const override { return {1}; }
    std::string RowText(int row, int column) const override {
        return std::to_string(row) + ":" + std::to_string(column);
    }
};

// Before BeginDrag neither image call reaches a pane. During the drag a move forwards only its
// coordinates and marks the image shown. EndDrag takes the image down once and clears the kind,
// text and rows. A second EndDrag makes no pane call.
TEST_F(WindowServicesTest, DragStateFromBeginToEnd) {
    RowsList list;
    t.app.EndDragImage();                // no image yet: nothing leaves the screen
    t.app.MoveDragImage(1, 1, nullptr);  // nor does one appear without a drag
    EXPECT_TRUE(panes.calls.empty());

    t.app.BeginDrag(CQuarlowwApp::DragSource::kLocalFiles, "/home/ann", &list);
    EXPECT_TRUE(t.app.IsDragging());
    EXPECT_EQ(t.app.DragSourceKind(), CQuarlowwApp::DragSource::kLocalFiles);
    EXPECT_EQ(t.app.DragSourceText(), "/home/ann");
    ASSERT_EQ(t.app.DragSourceRows(), &list);
    EXPECT_EQ(t.app.DragSourceRows()->RowText(1, 0), "1:0");
    t.app.MoveDragImage(10, 20, &list);
    EXPECT_TRUE(t.app.HasDragImage());

    t.app.EndDrag();
    EXPECT_FALSE(t.app.IsDragging());
    EXPECT_FALSE(t.app.HasDragImage());
    EXPECT_EQ(t.app.DragSourceKind(), CQuarlowwApp::DragSource::kNone);
    EXPECT_EQ(t.app.DragSourceText(), "");
    EXPECT_EQ(t.app.DragSourceRows(), nullptr);
    t.app.EndDrag();  // a second end finds nothing to take down
    EXPECT_EQ(panes.calls, (std::vector<std::string>{"MoveDragImage:10,20", "EndDragImage"}));
}

// With the flags false, true the given time is written as local time. With true, false the file
// gets the current time. A missing file fails, and so does a call with neither flag and an unset
// time.
TEST_F(WindowServicesTest, LocalFileTimeSetsTheWriteTime) {
    const std::filesystem::path file = home.root() / "a.txt";
    std::ofstream(file) << "x";
    SystemTime when;
    when.wYear = 2021;
    when.wMonth = 6;
    when.wDay = 15;
    when.wHour = 13;
    when.wMinute = 14;
    when.wSecond = 15;
    ASSERT_TRUE(CQuarlowwApp::SetLocalFileTime(file.string(), false, true, when));
    // tm_year counts from 1900 and tm_mon from zero, so these fields match the SystemTime above.
    // tm_isdst = -1 lets mktime pick the daylight-saving offset for that local time.
    std::tm local = {};
    local.tm_year = 121;
    local.tm_mon = 5;
    local.tm_mday = 15;
    local.tm_hour = 13;
    local.tm_min = 14;
    local.tm_sec = 15;
    local.tm_isdst = -1;
    struct stat info = {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, std::mktime(&local));

    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(CQuarlowwApp::SetLocalFileTime(file.string(), true, false, when));
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_GE(info.st_mtim.tv_sec, before);

    EXPECT_FALSE(CQuarlowwApp::SetLocalFileTime((home.root() / "missing").string(), true, true, when));
    SystemTime no_date;
    EXPECT_FALSE(CQuarlowwApp::SetLocalFileTime(file.string(), false, false, no_date));
}

// ResetLastMessages marks the log's current end, so blocks added before it are never copied. Lines
// from the newer block come back at most 255 characters each, the 300-character line included, and
// the first line is among them.
TEST_F(WindowServicesTest, LastMessagesAreCopiedFromTheNewestBlock) {
    EXPECT_TRUE(t.app.CopyLastMessages().empty());
    t.app.message_log().AddBlock({"before"}, true, 0);
    t.app.ResetLastMessages();
    EXPECT_TRUE(t.app.CopyLastMessages().empty());
    t.app.message_log().AddBlock({"first line", std::string(300, 'y')}, true, 0);
    const std::vector<std::string> lines = t.app.CopyLastMessages();
    ASSERT_FALSE(lines.empty());
    bool first = false;
    for (const std::string& line : lines) {
        EXPECT_LE(line.size(), 255u);
        EXPECT_EQ(line.find("before"), std::string::npos);
        first = first || line.find("first line") != std::string::npos;
    }
    EXPECT_TRUE(first);
}

// The desktop set on the app is served although the window ports offer none. Once the pane ports
// are removed, EnableBusyCommands and WinHelp must return without a pane to call.
TEST_F(WindowServicesTest, PortsSetHereComeBeforeTheWindowPorts) {
    RecordingDesktopServices desktop;
    EXPECT_EQ(t.app.desktop(), nullptr);  // the recording windows serve no desktop
    t.app.SetDesktopServices(&desktop);
    ASSERT_EQ(t.app.desktop(), &desktop);
    EXPECT_TRUE(t.app.desktop()->OpenInTextEditor("/tmp/a.txt"));
    EXPECT_EQ(desktop.requests, std::vector<std::string>{"editor:/tmp/a.txt"});
    EXPECT_EQ(t.app.panes(), &panes);
    t.app.SetPanePorts(nullptr);
    EXPECT_EQ(t.app.panes(), nullptr);
    t.app.EnableBusyCommands(true);  // no panes: nothing to do, nothing to break
    t.app.WinHelp(0, 3);
}

}  // namespace
