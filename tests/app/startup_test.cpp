// Start-up of the application object without a window: the command line, the folders, the
// language, the single-instance rule, the setup wizard, backups and the end.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/locale_settings.h"
#include "app/single_instance.h"
#include "engine/helpers.h"
#include "platform/thread.h"
#include "tests/app/app_fixture.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

// Returns the permission bits of a path as four octal digits, or "missing" when stat fails. The
// 07777 mask drops the file-type bits, so a folder whose st_mode is 040700 gives "0700".
std::string ModeOf(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return "missing";
    // The masked value is at most 07777, so "%04o" never prints more than four digits, and eight
    // bytes hold those digits and the terminator.
    char text[8];
    std::snprintf(text, sizeof text, "%04o", st.st_mode & 07777);
    return text;
}

// A home, an application object and its boxes recorded.
class StartupTest : public ::testing::Test {
  protected:
    // Each test gets a fresh application object. Its program folder is created under the temporary
    // home, and tests place seed profiles, translations and old schedules there.
    void SetUp() override {
        under = std::make_unique<AppUnderTest>();
        app().program_folder = (home.root() / "program").string();
        fs::create_directories(home.root() / "program");
    }
    // ExitInstance runs only on the object that `under` holds at the end of the test, which may
    // not be the one SetUp created.
    void TearDown() override {
        if (under) app().ExitInstance();
    }
    CQuarlowwApp& app() { return under->app; }
    RecordingWindowPorts& windows() { return under->windows; }
    // A profile that needs no wizard: an enterprise and a user.
    void WriteProfile(const std::string& global_extra = "", const std::string& user_extra = "") {
        fs::create_directories(home.config());
        WriteFile(home.profile(), "[Global]\nserver=archive.example\nport=8021\nCurrentUser=ACME/616e6e\n" +
                                      global_extra + "\n[ACME/616e6e]\nenterprise=ACME\nuserid=ann\nhex=1\n" +
                                      user_extra);
    }
    // Collects the text of each recorded message box in the order the boxes were raised, so a test
    // can compare the whole sequence at once.
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& b : under->windows.boxes) texts.push_back(b.text);
        return texts;
    }

    // Declared before `under`, so the members are destroyed in reverse order: the application
    // object goes first and the temporary home after it.
    TempHome home;
    std::unique_ptr<AppUnderTest> under;
};

// Each case maps an argument list to the expected option text and file name. The shell command is
// expected to follow only from whether a file name was found.
TEST(CommandLine, OptionTextAndFile) {
    struct Case {
        std::vector<std::string> args;
        std::string option_text;
        std::string file;
    };
    const Case cases[] = {
        {{"-i/tmp/other.ini"}, "/tmp/other.ini", ""},
        {{"-i", "/tmp/doc.qvd"}, "", "/tmp/doc.qvd"},        // "-i" alone: an empty option text
        {{"ifoo.ini"}, "foo.ini", ""},                       // a plain argument beginning with i
        {{"/ifoo.ini"}, "", "/ifoo.ini"},                    // "/" starts a path, not a flag
        {{"-x", "report.qvd", "second"}, "", "report.qvd"},  // unknown flags ignored, first file kept
        {{}, "", ""},
    };
    for (const auto& c : cases) {
        // On failure this prints the argument list, so the failing case is named.
        SCOPED_TRACE(testing::PrintToString(c.args));
        CKyvCommandLineInfo info;
        info.ParseCommandLine(c.args);
        EXPECT_EQ(info.option_text, c.option_text);
        EXPECT_EQ(info.file_name, c.file);
        EXPECT_EQ(info.shell_command,
                  c.file.empty() ? CKyvCommandLineInfo::FileNew : CKyvCommandLineInfo::FileOpen);
    }
}

// Without the alternate flag the lock name is the base followed by "Mutex". With the flag, server
// and port are added in brackets. The space, slash, colon and backslash of "a b/c:\d" each become
// an underscore, which gives "a_b_c__d".
TEST(SingleInstance, LockNames) {
    EXPECT_EQ(InstanceLockName("Kyv", false, "archive.example", 8021), "KyvMutex");
    EXPECT_EQ(InstanceLockName("Kyv", true, "archive.example", 8021), "KyvMutex[archive.example.8021]");
    EXPECT_EQ(InstanceLockName("Kyv", true, "a b/c:\\d", 21), "KyvMutex[a_b_c__d.21]");
}

// Both locks share one runtime folder, so a name held by one is refused to the other. Taking a new
// name gives up the name held before.
TEST(SingleInstance, TakeRefuseAndSwap) {
    TempHome home;
    const std::string folder = (home.root() / "runtime").string();
    SingleInstanceLock first, second;
    ASSERT_TRUE(first.Take(folder, "KyvMutex[a.1]"));
    EXPECT_FALSE(second.Take(folder, "KyvMutex[a.1]"));
    EXPECT_TRUE(first.Take(folder, "KyvMutex[a.1]"));  // taking what it holds changes nothing
    // A swap to another name frees the first one for someone else.
    ASSERT_TRUE(first.Take(folder, "KyvMutex[b.2]"));
    EXPECT_TRUE(second.Take(folder, "KyvMutex[a.1]"));
    // The take fails while `first` holds b.2, and the next line shows that a failed take leaves
    // the lock `second` already held in place.
    EXPECT_FALSE(second.Take(folder, "KyvMutex[b.2]"));
    EXPECT_TRUE(second.held());
    first.Release();
    EXPECT_TRUE(second.Take(folder, "KyvMutex[b.2]"));
}

// With a full profile and no arguments, start-up shows the splash, creates the frame and shows it,
// in that order, and raises no box. The plain lock name is used, and the data folder is made
// private to the owner.
TEST_F(StartupTest, OpensTheFrameWithTheTitle) {
    WriteProfile();
    ASSERT_TRUE(app().InitInstance({}));
    EXPECT_EQ(windows().calls,
              (std::vector<std::string>{"EnableSplash", "CreateMainFrame", "ShowMainFrame"}));
    // The title holds no server here because the profile has no altserver entry. Compare the next
    // test.
    EXPECT_EQ(windows().title, "Pellary   Not logged on ");
    EXPECT_TRUE(BoxTexts().empty()) << testing::PrintToString(BoxTexts());
    EXPECT_EQ(app().enterprise, "ACME");
    EXPECT_EQ(app().server, "archive.example");
    EXPECT_TRUE(fs::exists(home.root() / "runtime" / "KyvMutex.lock"));
    EXPECT_EQ(ModeOf(home.data()), "0700");
}

// An altserver entry is enough to add server:port to the title and to switch to the bracketed lock
// name, even without -i.
TEST_F(StartupTest, TitleNamesTheIdentityAndAnAlternateServer) {
    WriteProfile("altserver=backup.example\n");
    ASSERT_TRUE(app().InitInstance({}));
    EXPECT_EQ(windows().title, "Pellary   Not logged on  archive.example:8021");
    app().logged_on_identity = "ann";
    // The title is rebuilt from logged_on_identity only when UpdateStatusText is called.
    app().UpdateStatusText();
    EXPECT_EQ(windows().title, "Pellary   Enterprise: ACME  User: ann archive.example:8021");
    EXPECT_TRUE(fs::exists(home.root() / "runtime" / "KyvMutex[archive.example.8021].lock"));
}

TEST_F(StartupTest, SecondInstanceIsRefusedButAnotherServerRuns) {
    WriteProfile();
    SingleInstanceLock other;
    // Holding the plain name from outside stands in for an instance already running.
    ASSERT_TRUE(other.Take((home.root() / "runtime").string(), "KyvMutex"));
    EXPECT_FALSE(app().InitInstance({}));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Pellary is already running on this machine"});
    EXPECT_FALSE(windows().frame);

    // The same profile given with -i is an alternate instance: its lock carries server and port.
    under = std::make_unique<AppUnderTest>();
    app().program_folder = (home.root() / "program").string();
    // "-i" joined to the path gives the option text. The lock name then carries server and port,
    // so it does not clash with the plain name still held by `other`.
    ASSERT_TRUE(app().InitInstance({"-i" + home.profile().string()}));
    EXPECT_TRUE(windows().frame);
    EXPECT_TRUE(app().alternate_instance);
}

TEST_F(StartupTest, EndReleasesTheLock) {
    WriteProfile();
    ASSERT_TRUE(app().InitInstance({}));
    SingleInstanceLock probe;
    // While the application runs, its lock cannot be taken by anyone else. After ExitInstance the
    // lock is free.
    EXPECT_FALSE(probe.Take((home.root() / "runtime").string(), "KyvMutex"));
    app().ExitInstance();
    EXPECT_TRUE(probe.Take((home.root() / "runtime").string(), "KyvMutex"));
}

TEST_F(StartupTest, StubDocumentEndsWithoutFrameOrLock) {
    WriteProfile();
    // A lower-case .qvd argument makes InitInstance return false before any frame is created or
    // any lock is held. The probe below can take the plain name.
    EXPECT_FALSE(app().InitInstance({"/tmp/report.qvd"}));
    EXPECT_FALSE(windows().frame);
    SingleInstanceLock probe;
    EXPECT_TRUE(probe.Take((home.root() / "runtime").string(), "KyvMutex"));
    probe.Release();

    // Capitals are not a stub: start-up goes on to the frame.
    under = std::make_unique<AppUnderTest>();
    app().program_folder = (home.root() / "program").string();
    // The same path in capitals is handled as an ordinary file to open.
    EXPECT_TRUE(app().InitInstance({"/tmp/REPORT.QVD"}));
    EXPECT_TRUE(windows().frame);
}

TEST_F(StartupTest, NoHomeEndsAtOnce) {
    // With HOME and both XDG variables gone, no data folder can be found, and start-up stops with
    // a single box.
    unsetenv("HOME");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    EXPECT_FALSE(app().InitInstance({}));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Unable to obtain appdata folder name, terminating"});
}

TEST_F(StartupTest, FailedFrameEndsStartUp) {
    WriteProfile();
    // The recording ports refuse to make the frame, and that alone makes InitInstance fail.
    windows().frame_can_be_made = false;
    EXPECT_FALSE(app().InitInstance({}));
}

// "Internal" and "rvlnen.dll" never look for a translation. A .qm file that is found changes the
// product name, which appears as "[Pellary]" here. A .qm file that is not found stops start-up
// with one box that names the file and the system error.
TEST_F(StartupTest, LanguageModule) {
    struct Case {
        std::string lang_dll;
        bool installed;  // a translation file is where the program looks
        bool starts;
        std::string product;  // the product name as the string table gives it
        std::string box;
    };
    const Case cases[] = {
        {"Internal", false, true, "Pellary", ""},
        {"rvlnen.dll", false, true, "Pellary", ""},
        {"pellary_xx.qm", true, true, "[Pellary]", ""},
        {"missing.qm", false, false, "", "Unable to load missing.qm,No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang_dll);
        // Every case starts a fresh object, and the ExitInstance call at the end of the loop frees
        // the instance lock before the next case starts.
        under = std::make_unique<AppUnderTest>();
        app().program_folder = (home.root() / "program").string();
        // An empty path means nothing is installed. Otherwise the ports report a translation under
        // program/translations with the case's file name.
        windows().translation_path =
            c.installed ? (home.root() / "program" / "translations" / c.lang_dll).string() : "";
        WriteProfile("LangDLL=" + c.lang_dll + "\n");
        EXPECT_EQ(app().InitInstance({}), c.starts);
        if (c.starts) {
            EXPECT_EQ(app().product_name, c.product);
        }
        if (c.box.empty()) {
            EXPECT_TRUE(BoxTexts().empty());
        } else {
            ASSERT_EQ(BoxTexts().size(), 1u);
            EXPECT_EQ(BoxTexts()[0], c.box);
            EXPECT_EQ(windows().boxes[0].type, 0x10u);  // the stop icon, no time-out
            EXPECT_EQ(windows().boxes[0].seconds, 0u);
        }
        // These two values must skip the translation lookup entirely, not merely succeed at it.
        if (c.lang_dll == "Internal" || c.lang_dll == "rvlnen.dll") {
            EXPECT_TRUE(windows().translation_tried.empty());
        }
        app().ExitInstance();
    }
}

TEST_F(StartupTest, ScreenShotsLeavesTheTitlePrefixEmpty) {
    // With ScreenShots=1 the title prefix stays empty.
    WriteProfile("ScreenShots=1\n");
    ASSERT_TRUE(app().InitInstance({}));
    EXPECT_EQ(app().title_prefix, "");
}

TEST_F(StartupTest, EnterpriseMapping) {
    // An enterprise equal to mapoldent is replaced by mapnewent when the profile is read, so ACME
    // becomes NEWCO.
    WriteProfile("mapoldent=ACME\nmapnewent=NEWCO\n");
    ASSERT_TRUE(app().InitInstance({}));
    EXPECT_EQ(app().enterprise, "NEWCO");
}

TEST_F(StartupTest, OpenSessionsFromThePreviousRun) {
    // The Pid list from the previous run is taken over unchanged as open_sessions.
    WriteProfile("Pid=11 12 13 14\n");
    ASSERT_TRUE(app().InitInstance({}));
    EXPECT_EQ(app().open_sessions, "11 12 13 14");
}

// The home has no profile, so the seed pellary.ini is copied from the program folder and the
// wizard is run. When the wizard is cancelled, start-up ends with no frame. The copied profile
// still exists, holds the seed content, and has private folder and file modes.
TEST_F(StartupTest, FirstStartCopiesTheSeedAndRunsTheWizard) {
    WriteFile(home.root() / "program" / "pellary.ini", "[Global]\nserver=seed.example\n");
    under->admin.wizard_answer = engine::IDCANCEL;
    EXPECT_FALSE(app().InitInstance({}));
    EXPECT_EQ(under->admin.calls, std::vector<std::string>{"Preferences:ZQ Preferences:wizard:0"});
    EXPECT_FALSE(windows().frame);
    ASSERT_TRUE(fs::exists(home.profile()));
    EXPECT_EQ(ModeOf(home.config()), "0700");
    EXPECT_EQ(ModeOf(home.profile()), "0600");
    EXPECT_NE(ReadFile(home.profile()).find("seed.example"), std::string::npos);

    // Finish: the entries are saved before the window is shown.
    under = std::make_unique<AppUnderTest>();
    app().program_folder = (home.root() / "program").string();
    under->admin.wizard_answer = ID_WIZFINISH;
    under->admin.on_wizard = [](CQuarlowwApp& a) {
        a.enterprise = "ACME";
        a.userid = "ann";
        a.password = "pw";
    };
    ASSERT_TRUE(app().InitInstance({}));
    EXPECT_TRUE(windows().frame);
    const std::string saved = ReadFile(home.profile());
    // This is the same section name WriteProfile uses, so the saved profile has the shape the
    // other tests start from.
    EXPECT_NE(saved.find("[ACME/616e6e]"), std::string::npos) << saved;
    EXPECT_NE(saved.find("CurrentUser=ACME/616e6e"), std::string::npos) << saved;
    // The password set by the wizard is still held in memory after start-up.
    EXPECT_EQ(app().password, "pw");
}

TEST_F(StartupTest, WizardNeitherFinishedNorCancelledGoesOn) {
    fs::create_directories(home.config());
    WriteFile(home.profile(), "[Global]\nserver=archive.example\n");
    // An answer of 0 is neither finish nor cancel, so start-up goes on to the frame with no
    // enterprise set.
    under->admin.wizard_answer = 0;
    EXPECT_TRUE(app().InitInstance({}));
    EXPECT_TRUE(windows().frame);
    EXPECT_EQ(app().enterprise, "");
}

TEST_F(StartupTest, NewVersionBacksUpOnce) {
    WriteProfile("Version=3.80 Build 7\n");
    ASSERT_TRUE(app().InitInstance({}));
    // The backup suffix is the stored version text up to the first space: "3.80 Build 7" gives
    // ".3.80".
    const fs::path backup = home.profile().string() + ".3.80";
    ASSERT_TRUE(fs::exists(backup));
    EXPECT_EQ(ModeOf(backup), "0600");
    const std::string first_copy = ReadFile(backup);
    app().ExitInstance();

    // The next start of an old version again never overwrites the copy.
    WriteProfile("Version=3.80 Build 7\nserver=changed.example\n");
    under = std::make_unique<AppUnderTest>();
    app().program_folder = (home.root() / "program").string();
    ASSERT_TRUE(app().InitInstance({}));
    EXPECT_EQ(ReadFile(backup), first_copy);
}

TEST_F(StartupTest, NoStoredVersionBacksUpAsBak) {
    WriteProfile();
    ASSERT_TRUE(app().InitInstance({}));
    // A profile without a Version entry is copied with the ".bak" suffix instead.
    EXPECT_TRUE(fs::exists(home.profile().string() + ".bak"));
}

TEST_F(StartupTest, OldSchedulesAreCarriedOver) {
    // Schedules found in the older location under the xdg folder are copied into the data folder's
    // sched folder, together with their log files.
    const fs::path old_sched = home.root() / "xdg" / "Pellary" / "sched";
    fs::create_directories(old_sched);
    WriteFile(old_sched / "Pellary.shd", "schedules");
    WriteFile(old_sched / "PellarySched201231.log", "log");
    WriteProfile("SchedDirType=0\n");
    ASSERT_TRUE(app().InitInstance({}));
    EXPECT_EQ(app().SchedDir, (home.data() / "sched").string());
    EXPECT_EQ(ReadFile(home.data() / "sched" / "Pellary.shd"), "schedules");
    EXPECT_TRUE(fs::exists(home.data() / "sched" / "PellarySched201231.log"));
}

TEST_F(StartupTest, SchedulesInPlaceAreNotReplaced) {
    // Old schedules in the program folder do not overwrite a schedule file that already exists in
    // the data folder.
    const fs::path old_sched = home.root() / "program" / "sched";
    fs::create_directories(old_sched);
    WriteFile(old_sched / "Pellary.shd", "old");
    fs::create_directories(home.data() / "sched");
    WriteFile(home.data() / "sched" / "Pellary.shd", "current");
    WriteProfile("SchedDirType=0\n");
    ASSERT_TRUE(app().InitInstance({}));
    EXPECT_EQ(ReadFile(home.data() / "sched" / "Pellary.shd"), "current");
}

TEST_F(StartupTest, FourthPaneStartsSchedulingOnce) {
    WriteProfile();
    ASSERT_TRUE(app().InitInstance({}));
    // Over six readiness calls the scheduler starts only once. The reload and the splash hide
    // together occur twice in total, so the later calls repeat neither.
    for (int i = 0; i < 6; ++i) app().OnPaneReady();
    EXPECT_EQ(under->scheduler.calls, std::vector<std::string>{"StartScheduler"});
    int reloads = 0;
    // Adding the bool counts each call that matches either name.
    for (const auto& c : windows().calls) reloads += c == "ReloadCabinetTree" || c == "HideSplash";
    EXPECT_EQ(reloads, 2);
}

TEST_F(StartupTest, ManualSchedulingStartsNothing) {
    WriteProfile("ManualSched=1\n");
    ASSERT_TRUE(app().InitInstance({}));
    // ManualSched=1 leaves the scheduler untouched however many panes report ready.
    for (int i = 0; i < 4; ++i) app().OnPaneReady();
    EXPECT_TRUE(under->scheduler.calls.empty());
}

TEST_F(StartupTest, StopWorkerThreadsStopsTheSchedulerWaiting) {
    WriteProfile();
    ASSERT_TRUE(app().InitInstance({}));
    // Stopping the worker threads stops the scheduler and waits for it.
    app().StopWorkerThreads();
    EXPECT_EQ(under->scheduler.calls, std::vector<std::string>{"StopScheduler:wait"});
}

TEST_F(StartupTest, TempAndScheduleFolders) {
    // SettleFolders comes first so that the data folder exists. TMPDIR is given a trailing slash,
    // and the expected folders show that the slash is dropped.
    ASSERT_TRUE(app().SettleFolders());
    setenv("TMPDIR", "/var/tmp/", 1);
    struct Case {
        int kind;
        std::string folder;
        int stored_kind;
        std::string dir;
    };
    const std::string data = home.data().string();
    // Kind 0 always uses data/temp and ignores the folder. Kind 1 uses the system temp folder.
    // Kind -1 and kind 2 with no folder are stored as 2 and fall back to the system temp folder.
    // Kind 2 with a folder uses that folder.
    const Case temp_cases[] = {
        {0, "/elsewhere", 0, data + "/temp"},
        {1, "/elsewhere", 1, "/var/tmp"},
        {-1, "", 2, "/var/tmp"},
        {2, "", 2, "/var/tmp"},
        {2, "/own/temp", 2, "/own/temp"},
    };
    for (const auto& c : temp_cases) {
        SCOPED_TRACE("temp kind " + std::to_string(c.kind));
        app().SetTempFolder(c.kind, c.folder);
        EXPECT_EQ(app().TempDirType, c.stored_kind);
        EXPECT_EQ(app().TempDir, c.dir);
    }
    // data/temp is still there after the later cases moved TempDir elsewhere.
    EXPECT_TRUE(fs::is_directory(data + "/temp"));
    const std::string own = (home.root() / "own-sched").string();
    // Kind 1 without a folder falls back to kind 0 and data/sched. Kind -1 becomes 1 when a folder
    // is given and 0 when none is given. Every chosen folder exists afterwards.
    const Case sched_cases[] = {
        {0, own, 0, data + "/sched"},
        {-1, "", 0, data + "/sched"},
        {1, "", 0, data + "/sched"},
        {1, own, 1, own},
        {-1, own, 1, own},
    };
    for (const auto& c : sched_cases) {
        SCOPED_TRACE("schedule kind " + std::to_string(c.kind));
        app().SetScheduleFolder(c.kind, c.folder);
        EXPECT_EQ(app().SchedDirType, c.stored_kind);
        EXPECT_EQ(app().SchedDir, c.dir);
        EXPECT_TRUE(fs::is_directory(c.dir));
    }
}

TEST_F(StartupTest, ScheduleFolderIsSettledWithoutAUser) {
    fs::create_directories(home.config());
    WriteFile(home.profile(), "[Global]\nserver=archive.example\n");
    // This profile has no user section. Compare the stored-kind results above.
    ASSERT_TRUE(app().InitInstance({}));
    // No setting yet: the data folder itself, as a folder of the user's choosing.
    EXPECT_EQ(app().SchedDir, home.data().string());
    EXPECT_EQ(app().SchedDirType, 1);
}

TEST(Locale, DateOrderOfShortDateFormats) {
    // The order follows the first date field: 0 for month first, 1 for day first, 2 for year
    // first. %D counts as month first and %F as year first. The E and O modifiers are skipped, and
    // an empty format gives 0.
    const std::pair<const char*, int> cases[] = {
        {"%m/%d/%y", 0}, {"%D", 0},       {"%d.%m.%Y", 1}, {"%d/%m/%y", 1}, {"%Y-%m-%d", 2},
        {"%F", 2},       {"%y/%m/%d", 2}, {"%e %b %Y", 1}, {"", 0},         {"%Ey/%Om/%Od", 2},
    };
    for (const auto& [format, order] : cases) {
        SCOPED_TRACE(format);
        EXPECT_EQ(DateOrderOfFormat(format), order);
    }
}

TEST(Engine, ApplicationIsTheEngineHost) {
    TempHome home;
    AppUnderTest under;
    under.app.idletime = 1234;
    under.app.Proxytype = 2;
    under.app.Proxyipaddr = "127.0.0.1";
    under.app.Proxyport = 1081;
    // The engine reads the idle time and proxy through engine_host(), which returns the values set
    // on the application object.
    EXPECT_EQ(engine::engine_host().IdleTimeMs(), 1234);
    EXPECT_EQ(engine::engine_host().Proxy().port, 1081);
    EXPECT_EQ(engine::engine_host().Proxy().type, 2);
    // '1' selects day-first order, so day comes before month, and hour 22 is written in
    // twelve-hour form as 10 PM.
    ApplyDateOrder(under.app, '1');
    EXPECT_EQ(engine::engine_host().FormatDateTime(2026, 12, 13, 22, 5, 9), "13/12/2026 10:05:09 PM");
    EXPECT_EQ(GetQuarlowwApp(), &under.app);
}

TEST(Engine, OpenSessionsAddAndRemove) {
    TempHome home;
    AppUnderTest under;
    under.app.do_not_save = true;
    // Each session adds its two values to a space-separated list. Removing a pair takes out just
    // those two and keeps the rest in order.
    under.app.AddServerSession("1", "2");
    under.app.AddServerSession("3", "4");
    EXPECT_EQ(under.app.open_sessions, "1 2 3 4");
    under.app.RemoveServerSession("1", "2");
    EXPECT_EQ(under.app.open_sessions, "3 4");
}

}  // namespace
