// The staging drive dialog's and the download dialog's plain logic.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "admin/download_model.h"
#include "admin/staging_model.h"

// ---- staging ----

TEST(StagingModel, ListStates) {
    // StagingListStateOf gets the dropdown entries and a caption prefix. When the only entry is
    // "none", it gives the no-drive guidance and an "Insert" caption, and it disables both OK and
    // the list.
    const StagingListState none = StagingListStateOf({"none"}, "ZQ");
    EXPECT_EQ(none.guidance,
              "There are no removable drives attached to your computer.\nPlease insert a drive.");
    EXPECT_EQ(none.caption, "ZQ Insert a removable drive");
    EXPECT_FALSE(none.ok_enabled);
    EXPECT_FALSE(none.list_enabled);

    // With a drive entry beside "none", the guidance asks for a choice and both controls are
    // enabled. The selected index still points at the "none" entry, so the user must pick the
    // drive.
    const StagingListState some =
        StagingListStateOf({"none", "Removeable Disk STICK (/media/ann/STICK)"}, "ZQ");
    EXPECT_EQ(some.guidance,
              "Select a drive from the dropdown list or click \"Cancel\" to terminate the transfer.");
    EXPECT_EQ(some.caption, "ZQ Select a removable drive");
    EXPECT_TRUE(some.ok_enabled);
    EXPECT_TRUE(some.list_enabled);
    EXPECT_EQ(some.entries[some.selected], "none");
}

// Each case maps the chosen entry to the OK step. An empty entry asks for one and "none" stays
// put. A drive entry becomes a check of the path in its trailing parentheses.
TEST(StagingModel, WhatOkDoesWithTheEntry) {
    struct Case {
        std::string entry;
        StagingOkStep::Kind kind;
        std::string path;
    };
    // In the "My (old) stick" case the expected path keeps its own parentheses. So neither the
    // first nor the last "(" in the entry can mark where the path starts, and the trailing group
    // has to be matched as a whole.
    for (const Case& c : std::vector<Case>{
             {"", StagingOkStep::kAskForEntry, ""},
             {"none", StagingOkStep::kStay, ""},
             {"Removeable Disk STICK (/media/ann/STICK)", StagingOkStep::kCheck, "/media/ann/STICK"},
             {"Removeable Disk My (old) stick (/media/ann/My (old) stick)", StagingOkStep::kCheck,
              "/media/ann/My (old) stick"},
             {"Network Drive (/mnt/share)", StagingOkStep::kCheck, "/mnt/share"},
         }) {
        // Tags any failing expectation with the entry text, since the loop otherwise reports every
        // case from the same lines.
        SCOPED_TRACE(c.entry);
        const StagingOkStep step = StagingOkStepOf(c.entry);
        EXPECT_EQ(step.kind, c.kind);
        EXPECT_EQ(step.path, c.path);
    }
}

// ---- download ----

TEST(DownloadModel, ProgressTextsAndPercentage) {
    // Each case pairs bytes done and total with the expected label and percentage.
    struct Case {
        uint64_t done, total;
        std::string text;
        int percent;
    };
    // A total of 0 means the size is unknown: the label says "of unknown" and the percentage stays
    // 0 whatever has arrived. Otherwise the percentage is done over total rounded down: 50 of 200
    // gives 25 and 3e9 of 4e9 gives 75. The last case expects 49 for half of UINT64_MAX, the true
    // ratio just under one half. A plain done*100 in 64 bits would wrap and could not give that.
    for (const Case& c : std::vector<Case>{
             {0, 0, "0 of unknown", 0},
             {5000, 0, "5000 of unknown", 0},
             {50, 200, "50 of 200 bytes", 25},
             {3'000'000'000, 4'000'000'000, "3000000000 of 4000000000 bytes", 75},
             {4'000'000'000, 4'000'000'000, "4000000000 of 4000000000 bytes", 100},
             {UINT64_MAX / 2, UINT64_MAX,
              std::to_string(UINT64_MAX / 2) + " of " + std::to_string(UINT64_MAX) + " bytes", 49},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DownloadProgressText(c.done, c.total), c.text);
        EXPECT_EQ(DownloadPercent(c.done, c.total), c.percent);
    }
}

// Each case pairs an address with the file name the installer is saved under, or nullopt when none
// may be used.
TEST(DownloadModel, InstallerNames) {
    struct Case {
        std::string url;
        std::optional<std::string> name;
    };
    // Only the last path segment counts, with the query and fragment dropped and percent escapes
    // decoded ("%20" becomes a space). No name results from an empty segment or a bare host, or
    // from a query naming a file. It also fails for a segment that decodes to "." or "..", holds a
    // slash or a newline, or starts with a dot. A "%" with no hex digits after it stays literal,
    // as in "100%". A hidden folder earlier in the path does not matter.
    for (const Case& c : std::vector<Case>{
             {"http://127.0.0.1:8000/dl/setup.run", "setup.run"},
             {"https://example.test/dl/setup.run?x=1", "setup.run"},
             {"https://example.test/dl/setup.run#part", "setup.run"},
             {"https://example.test/dl/Pellary%20Setup.run", "Pellary Setup.run"},
             {"https://example.test/dl/", std::nullopt},
             {"https://example.test", std::nullopt},
             {"https://example.test?name=setup.run", std::nullopt},
             {"https://example.test/dl/%2e%2e", std::nullopt},
             {"https://example.test/dl/.", std::nullopt},
             {"https://example.test/dl/a%2Fb", std::nullopt},
             {"https://example.test/dl/a%0Ab", std::nullopt},
             {"https://example.test/dl/100%", "100%"},
             {"", std::nullopt},
             // A hidden name is a file the user's own programs read, never an installer.
             {"http://127.0.0.1:8000/.bashrc", std::nullopt},
             {"http://127.0.0.1:8000/dl/%2Eprofile", std::nullopt},
             {"http://127.0.0.1:8000/dl/.setup.run?x=1", std::nullopt},
             {"http://127.0.0.1:8000/.hidden/setup.run", "setup.run"},
         }) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(InstallerFileName(c.url), c.name);
    }
    // InstallerPath joins folder and name with exactly one slash, whether or not the folder
    // already ends with one.
    EXPECT_EQ(InstallerPath("/tmp/dl", "setup.run"), "/tmp/dl/setup.run");
    EXPECT_EQ(InstallerPath("/tmp/dl/", "setup.run"), "/tmp/dl/setup.run");
}

// Works in a fresh temporary folder so the names taken are exactly the ones this test creates.
TEST(DownloadModel, AnExistingFileKeepsItsNameAndTheDownloadTakesTheNextFreeOne) {
    namespace fs = std::filesystem;
    // mkdtemp fills in the XXXXXX of the writable buffer in place, so afterwards pattern holds the
    // created folder's name.
    std::string pattern = (fs::temp_directory_path() / "pellary-free-name-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    // Writes a file whose content is its own name; only the fact that the name exists matters.
    auto put = [&](const std::string& name) { std::ofstream(folder / name) << name; };
    const std::string dir = folder.string();
    EXPECT_EQ(FreeInstallerPath(dir, "setup.run"), dir + "/setup.run");
    put("setup.run");
    // Once "setup.run" exists, the counter " (1)" goes in front of the extension, not after it.
    EXPECT_EQ(FreeInstallerPath(dir, "setup.run"), dir + "/setup (1).run");
    put("setup (1).run");
    // With "(1)" a file and "(2)" a link to nothing, the next free name is "(3)". So the check
    // must treat the link itself as present rather than follow it. The trailing slash on dir also
    // shows the folder is joined without doubling the slash.
    fs::create_symlink(folder / "gone", folder / "setup (2).run");  // dangling, still a name taken
    EXPECT_EQ(FreeInstallerPath(dir + "/", "setup.run"), dir + "/setup (3).run");
    put("Pellary Setup");
    // A name without a dot gets its counter at the very end.
    EXPECT_EQ(FreeInstallerPath(dir, "Pellary Setup"), dir + "/Pellary Setup (1)");
    put("pkg.tar.gz");
    // Only the last extension stays after the counter: "pkg.tar.gz" becomes "pkg.tar (1).gz".
    EXPECT_EQ(FreeInstallerPath(dir, "pkg.tar.gz"), dir + "/pkg.tar (1).gz");

    // BeginDownload takes the file name from the address given to ShowVersionState and returns the
    // first free path in the folder. "setup.run", "(1)" and "(2)" are taken, so it returns "(3)".
    DownloadDialogModel model("ZQ", "3.84 Linux");
    model.ShowVersionState("4.0", "http://127.0.0.1/dl/setup.run", true);
    EXPECT_EQ(model.BeginDownload(dir), dir + "/setup (3).run");
    // Removes the folder with everything in it, the dangling link included.
    fs::remove_all(folder);
}

TEST(DownloadModel, CountdownClosesAfterSixtyTicksUnlessStopped) {
    DownloadDialogModel model("ZQ", "3.84 Linux");
    ASSERT_FALSE(model.OnTimer());
    EXPECT_EQ(model.view().countdown_text, "Dialog will close in 59 seconds.");
    int ticks = 1;
    while (!model.OnTimer()) ++ticks;
    EXPECT_EQ(ticks, 60) << "the 61st tick goes below 0";

    DownloadDialogModel stopped("ZQ", "3.84 Linux");
    stopped.ShowVersionState("3.85", "http://127.0.0.1/setup.run", true);
    stopped.OnTimer();
    ASSERT_TRUE(stopped.BeginDownload("/tmp").has_value());
    EXPECT_EQ(stopped.view().countdown_text, "");
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(stopped.OnTimer());
    stopped.OnVersionCheckDone(1042, true);
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(stopped.OnTimer()) << "stopped for good";
}

TEST(DownloadModel, VersionStates) {
    DownloadDialogModel model("ZQ", "3.84 Linux");
    model.BeginVersionCheck();
    EXPECT_EQ(model.view().caption, "ZQ Retrieving version information...");
    EXPECT_FALSE(model.view().download_enabled);
    EXPECT_EQ(model.OnVersionCheckDone(0, false), DownloadDialogModel::CheckStep::kShowVersion);
    model.ShowVersionState("3.80", "http://127.0.0.1/setup.run", false);
    EXPECT_EQ(model.view().version_text, "Your version (3.84 Linux) is up to date.");
    EXPECT_EQ(model.view().instruction, "Server version is 3.80");
    EXPECT_EQ(model.view().caption, "ZQ Program is up to date");
    EXPECT_FALSE(model.view().download_enabled) << "left as it was";

    model.ShowVersionState("4.0", "http://127.0.0.1/setup.run", true);
    EXPECT_EQ(model.view().version_text, "A new version (4.0) is available.");
    EXPECT_EQ(model.view().instruction, "Click Download to download and install it");
    EXPECT_EQ(model.view().caption, "ZQ Download Latest Version");
    EXPECT_TRUE(model.view().download_enabled);
    EXPECT_EQ(model.installer_url(), "http://127.0.0.1/setup.run");

    DownloadDialogModel nowhere("ZQ", "3.84 Linux");
    nowhere.NoVersionLocation();
    EXPECT_EQ(nowhere.view().version_text, "Download Failed!");
    EXPECT_EQ(nowhere.view().instruction, "No version location is set.");
    EXPECT_FALSE(nowhere.view().download_enabled);
}

TEST(DownloadModel, DownloadStopFailAndAgain) {
    DownloadDialogModel model("ZQ", "3.84 Linux");
    model.ShowVersionState("4.0", "http://127.0.0.1/dl/setup.run?x=1", true);
    const std::optional<std::string> path = model.BeginDownload("/tmp/dl/");
    ASSERT_EQ(path, "/tmp/dl/setup.run");
    EXPECT_EQ(model.view().cancel_label, "Stop");
    model.OnProgress(50, 200);
    EXPECT_EQ(model.view().progress_text, "50 of 200 bytes");
    EXPECT_EQ(model.view().percent, 25);
    EXPECT_FALSE(model.OnCancel()) << "Stop keeps the dialog open";
    EXPECT_EQ(model.OnVersionCheckDone(1042, true), DownloadDialogModel::CheckStep::kFailed);
    EXPECT_EQ(model.view().cancel_label, "Cancel");
    EXPECT_EQ(model.view().progress_text, "");
    EXPECT_EQ(model.view().percent, 0);
    EXPECT_FALSE(model.downloading());
    model.OnProgress(60, 200);
    EXPECT_EQ(model.view().progress_text, "") << "a late progress after the end is ignored";

    ASSERT_TRUE(model.BeginDownload("/tmp/dl").has_value());
    EXPECT_EQ(model.OnVersionCheckDone(0, false), DownloadDialogModel::CheckStep::kAskToInstall);
    EXPECT_EQ(model.view().cancel_label, "Cancel");
    EXPECT_TRUE(model.OnCancel()) << "idle again: Cancel closes";

    DownloadDialogModel unnamed("ZQ", "3.84 Linux");
    unnamed.ShowVersionState("4.0", "http://127.0.0.1/dl/", true);
    EXPECT_FALSE(unnamed.BeginDownload("/tmp").has_value());
    EXPECT_FALSE(unnamed.downloading());
    EXPECT_EQ(DownloadSuccessQuestion("/tmp/dl/setup.run", "Pellary"),
              "Download Successful. The new version was saved as \"/tmp/dl/setup.run\".\nNote: The Pellary "
              "application will terminate if you click YES.");
}
