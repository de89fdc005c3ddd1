// The main window's plain logic: default pane sizes, the stored placement, when stored sizes
// apply, and the command table's states.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "window/command_table.h"
#include "window/frame_layout.h"
#include "window/volume_changes.h"

namespace {

// With a 1000 by 664 client area, the upper area (450) and the message log (150) add up to 600, 64
// under the height. Each local and server pane splits the 450 as 150 over 300, and the three
// widths 405 + 198 + 397 fill the 1000.
TEST(FrameLayoutTest, DefaultSizesOfAFirstStart) {
    FrameSizes s;
    s.left_column_width = 17 + kLeftColumnExtra;
    ComputeDefaultPaneSizes(s, 1000, 664);
    EXPECT_EQ(s.upper_area_height, 450);
    EXPECT_EQ(s.message_log_height, 150);
    EXPECT_EQ(s.local_folder_tree_height, 150);
    EXPECT_EQ(s.local_file_list_height, 300);
    EXPECT_EQ(s.server_tree_row_height, 150);
    EXPECT_EQ(s.server_file_list_height, 300);
    EXPECT_EQ(s.left_column_width, 405);
    EXPECT_EQ(s.cabinet_tree_width, 198);
    EXPECT_EQ(s.server_folder_tree_width, 397);

    // Sizes set already are kept; the others follow them.
    FrameSizes kept;
    kept.left_column_width = 405;
    kept.upper_area_height = 300;
    // With the upper area held at 300, the log takes the rest of the same 600, and the local
    // folder tree drops to 100, a third of 300.
    ComputeDefaultPaneSizes(kept, 1000, 664);
    EXPECT_EQ(kept.upper_area_height, 300);
    EXPECT_EQ(kept.message_log_height, 300);
    EXPECT_EQ(kept.local_folder_tree_height, 100);
}

TEST(FrameLayoutTest, WindowPosReadsTenNumbersOrNothing) {
    struct Case {
        const char* text;
        bool read;
    };
    // Exactly ten comma-separated integers are read. Nine numbers, a non-number among them, or
    // empty text give no placement at all, never a partial one.
    const std::vector<Case> cases = {
        {"0,1,-1,-1,-1,-1,10,20,810,620", true},
        {"0,1,-1,-1,-1,-1,10,20,810", false},
        {"garbage", false},
        {"", false},
        {"0,1,-1,-1,-1,-1,10,20,810,x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseWindowPos(c.text).has_value(), c.read);
    }
    // Negative coordinates such as -8 are kept as read, and formatting gives back the same text,
    // so a stored placement round-trips unchanged.
    const auto p = ParseWindowPos("2,3,-1,-1,-8,-8,10,20,810,620");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->flags, 2u);
    EXPECT_EQ(p->right, 810);
    EXPECT_EQ(FormatWindowPos(*p), "2,3,-1,-1,-8,-8,10,20,810,620");
}

TEST(FrameLayoutTest, ShowCommandsStoredAndApplied) {
    WindowPlacement normal;
    // A window closed while minimised is stored as kShow, so it reopens visible. It is stored as
    // kShowMaximized instead when the placement's flags say it restores to maximised.
    EXPECT_EQ(ShowCommandToStore(normal, false), kShowNormal);
    EXPECT_EQ(ShowCommandToStore(normal, true), kShow) << "a minimised window comes back shown";
    WindowPlacement was_maximized;
    was_maximized.flags = kPlacementRestoreToMaximized;
    EXPECT_EQ(ShowCommandToStore(was_maximized, true), kShowMaximized);

    // The stored command replaces only the start command 1. Any other, such as 2, is returned as
    // given.
    EXPECT_EQ(ShowCommandToApply(kShowMaximized, 1), kShowMaximized) << "a normal start takes the stored one";
    EXPECT_EQ(ShowCommandToApply(kShowMaximized, 2), 2u);
}

TEST(FrameLayoutTest, StoredSizesWaitForAShownTallEnoughWindow) {
    // The fields run in this order: not yet applied, sizes read, minimised, in the tray, height.
    // Only the case where the first two are true, the next two false and the height is at least 64
    // applies the sizes.
    const ResizeState shown{true, true, false, false, 600};
    EXPECT_TRUE(AppliesStoredSizes(shown));
    struct Case {
        const char* why;
        ResizeState state;
    };
    const std::vector<Case> waits = {
        {"minimised", {true, true, true, false, 600}},
        {"in the tray", {true, true, false, true, 600}},
        {"too low for the bars", {true, true, false, false, 63}},
        {"sizes not read yet", {true, false, false, false, 600}},
        {"applied already", {false, true, false, false, 600}},
    };
    for (const Case& c : waits) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(AppliesStoredSizes(c.state));
    }
    // 63 waits and 64 applies, so 64 is the lowest height taken.
    EXPECT_TRUE(AppliesStoredSizes({true, true, false, false, 64})) << "h = 0 is not negative";
}

TEST(CommandTableTest, StatesUnderBusyAndSettings) {
    CommandContext idle;
    CommandContext busy;
    busy.busy = true;
    struct Case {
        int command;
        bool enabled_idle, enabled_busy;
    };
    // Each row gives the enabled state for a command while idle and while busy. Most commands are
    // greyed while busy, Stop Retrieving works only then, and a few such as Exit stay on in both.
    const std::vector<Case> cases = {
        {cmd::kLogon, true, false},
        {cmd::kSetupWizard, true, false},
        {cmd::kStopRetrieving, false, true},
        {cmd::kExit, true, true},
        {cmd::kToolTips, true, false},
        {cmd::kViewLogFile, true, true},
        {cmd::kStartSocketServer, true, true},
        {cmd::kCheckNewVersion, true, false},
        {cmd::kDocLinkDialog, true, false},
        {cmd::kViewSchedule, true, false},
        {cmd::kViewScheduleLog, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // The assert ends the case if the command has no entry in the frame table, before the two
        // lookups below dereference the result.
        ASSERT_TRUE(FrameCommandUpdate(c.command, idle));
        EXPECT_EQ(FrameCommandUpdate(c.command, idle)->enabled, c.enabled_idle);
        EXPECT_EQ(FrameCommandUpdate(c.command, busy)->enabled, c.enabled_busy);
    }
    // Start Scheduling while the scheduler does not run, Stop while it does; neither while busy.
    struct SchedulingCase {
        bool running, busy, start, stop;
    };
    // Start and Stop Scheduling take opposite states from scheduler_running, and busy overrides
    // both to disabled.
    for (const SchedulingCase& sc :
         {SchedulingCase{false, false, true, false}, SchedulingCase{true, false, false, true},
          SchedulingCase{false, true, false, false}, SchedulingCase{true, true, false, false}}) {
        SCOPED_TRACE(testing::Message() << "running " << sc.running << " busy " << sc.busy);
        CommandContext c;
        c.scheduler_running = sc.running;
        c.busy = sc.busy;
        EXPECT_EQ(FrameCommandUpdate(cmd::kStartScheduling, c)->enabled, sc.start);
        EXPECT_EQ(FrameCommandUpdate(cmd::kStopScheduling, c)->enabled, sc.stop);
    }
    // The program's own schedule server: Start while none runs and the schedules are not the
    // service's; Stop while it runs.
    struct ServerCase {
        bool service_mode, running, start, stop;
    };
    // In service mode Start stays disabled even though no server runs.
    for (const ServerCase& sc : {ServerCase{false, false, true, false}, ServerCase{false, true, false, true},
                                 ServerCase{true, false, false, false}}) {
        CommandContext c;
        c.service_mode = sc.service_mode;
        c.socket_server_running = sc.running;
        EXPECT_EQ(FrameCommandUpdate(cmd::kStartSocketServer, c)->enabled, sc.start);
        EXPECT_EQ(FrameCommandUpdate(cmd::kStopSocketServer, c)->enabled, sc.stop);
    }
    // The toolbar's Doc Link resolves through the user's session: only while someone is logged on.
    CommandContext logged_on = idle;
    logged_on.logged_on = true;
    EXPECT_FALSE(FrameCommandUpdate(cmd::kDocLinkFromClipboard, idle)->enabled);
    EXPECT_TRUE(FrameCommandUpdate(cmd::kDocLinkFromClipboard, logged_on)->enabled);
    logged_on.busy = true;
    EXPECT_FALSE(FrameCommandUpdate(cmd::kDocLinkFromClipboard, logged_on)->enabled);
    // Each table answers only its own commands. The frame table gives no entry for Preferences,
    // and the document table none for Exit.
    EXPECT_FALSE(FrameCommandUpdate(cmd::kPreferences, idle)) << "the document's";
    EXPECT_FALSE(DocumentCommandUpdate(cmd::kExit, idle)) << "the frame's";

    CommandContext dsn = idle;
    dsn.file_class = "DSN";
    // checked is itself optional, and the dereference assumes these commands report one. Only the
    // class matching file_class "DSN" is checked.
    EXPECT_FALSE(*FrameCommandUpdate(cmd::kClassFile, dsn)->checked);
    EXPECT_TRUE(*FrameCommandUpdate(cmd::kClassDsn, dsn)->checked);
    CommandContext verifying = idle;
    verifying.verify = true;
    EXPECT_TRUE(*FrameCommandUpdate(cmd::kVerifyTransfers, verifying)->checked);
    verifying.busy = true;
    // busy clears the Verify check even though verify is set.
    EXPECT_FALSE(*FrameCommandUpdate(cmd::kVerifyTransfers, verifying)->checked) << "unchecked while busy";
}

TEST(CommandTableTest, DocumentStates) {
    CommandContext c;
    // list_style 0 checks Large Icons and leaves Details unchecked.
    c.list_style = 0;
    EXPECT_TRUE(DocumentCommandUpdate(cmd::kLargeIcons, c)->enabled) << "enabled although the menu greys it";
    EXPECT_TRUE(*DocumentCommandUpdate(cmd::kLargeIcons, c)->checked);
    EXPECT_FALSE(*DocumentCommandUpdate(cmd::kDetails, c)->checked);
    struct Case {
        const char* server;
        bool usable;
    };
    // Empty text, the whole prompt "Enter remote server" and "Enter" disable Remote, while "Ente"
    // and a real host name enable it.
    for (const Case& r : std::vector<Case>{{"", false},
                                           {"Enter remote server", false},
                                           {"Enter", false},
                                           {"host.example", true},
                                           {"Ente", true}}) {
        SCOPED_TRACE(r.server);
        c.remote_server = r.server;
        EXPECT_EQ(DocumentCommandUpdate(cmd::kRemote, c)->enabled, r.usable);
    }
    c.busy = true;
    // Busy disables Preferences but leaves Clear Messages enabled.
    EXPECT_FALSE(DocumentCommandUpdate(cmd::kPreferences, c)->enabled);
    EXPECT_TRUE(DocumentCommandUpdate(cmd::kClearMessages, c)->enabled);
}

TEST(CommandTableTest, TextsOfLinksAndTheClipboard) {
    EXPECT_EQ(
        SupportMailLink("support@pellary.invalid", "Pellary"),
        "mailto:support@pellary.invalid?subject=Pellary%20Question&body=Enter%20your%20question%20here.");
    EXPECT_EQ(WebSiteMenuText("Kyv"), "&Kyv Web site");
    EXPECT_EQ(ContactMenuText("Kyv"), "&Contact Kyv");
    EXPECT_EQ(AboutMenuText("Pellary"), "&About Pellary");

    // No text on the clipboard gives the "No DocLink" pane text and no link. Text that is present
    // but empty gives the failure text instead.
    EXPECT_EQ(DocLinkFromClipboard(false, std::nullopt).pane_text, "No DocLink on clipboard");
    EXPECT_FALSE(DocLinkFromClipboard(false, std::nullopt).link);
    EXPECT_EQ(DocLinkFromClipboard(true, std::string()).pane_text, "DocLink copy from clipboard failed");
    // 2000 characters are cut to 1023, and the pane text carries the cut link after its prefix.
    const ClipboardDocLink long_link = DocLinkFromClipboard(true, std::string(2000, 'a'));
    ASSERT_TRUE(long_link.link);
    EXPECT_EQ(long_link.link->size(), 1023u);
    EXPECT_EQ(long_link.pane_text, "DocLink copied from clipboard - " + std::string(1023, 'a'));
    // Characters, not bytes.
    std::string accented;
    // Each "\xC3\xA9" is one two-byte UTF-8 character. The 1100 characters are cut to 1023, which
    // is 2046 bytes, so the limit counts characters.
    for (int i = 0; i < 1100; ++i) accented += "\xC3\xA9";
    EXPECT_EQ(DocLinkFromClipboard(true, accented).link->size(), 2046u);
}

TEST(VolumeChangesTest, CameAndWentInTheirOrder) {
    // Only the mount path matters to the diff, so the other fields are left empty and the type
    // fixed.
    const auto volumes = [](std::vector<std::string> paths) {
        std::vector<MountedVolume> out;
        for (std::string& p : paths)
            out.push_back(MountedVolume{std::move(p), "", "", "", "", VolumeType::Fixed, false});
        return out;
    };
    const VolumeChanges c =
        DiffVolumes(volumes({"/", "/media/a", "/mnt/b"}), volumes({"/", "/mnt/b", "/media/c", "/media/d"}));
    EXPECT_EQ(c.added, (std::vector<std::string>{"/media/c", "/media/d"}));
    EXPECT_EQ(c.removed, (std::vector<std::string>{"/media/a"}));
    // The same paths in another order give an empty change.
    EXPECT_TRUE(DiffVolumes(volumes({"/", "/mnt/b"}), volumes({"/mnt/b", "/"})).empty())
        << "order alone is no change";
}

}  // namespace
