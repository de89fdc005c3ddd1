// The preference pages' rules without a window: what each page copies from the application, what
// its check refuses (first refusal wins, exact texts) and what its apply writes.
#include "admin/preference_rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/application.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "platform/ini_file.h"
#include "platform/thread.h"
#include "tests/app/app_fixture.h"

namespace {

namespace fs = std::filesystem;

// Scheduler double whose availability each test sets. It keeps the base class's call recording and
// running flag, which the scheduling test reads.
class AvailableScheduler : public RecordingSchedulerServices {
  public:
    bool IsSchedulerAvailable() override { return available; }
    // Starts false, so ApplySchedulingParms finds no scheduler and asks nothing until a test
    // switches it on.
    bool available = false;
};

// Profile written before each test. Global names the current user's section, and the two user
// sections share an enterprise but differ in userid and defretperiod (3 and 9). A test can
// therefore tell from defretperiod which section was loaded.
constexpr const char* kProfile = R"([Global]
server=127.0.0.1
port=8021
CurrentUser=ACME/616e6e
[ACME/616e6e]
enterprise=ACME
userid=ann
defretperiod=3
[ACME/626f62]
enterprise=ACME
userid=bob
defretperiod=9
)";

// Fixture giving each test a temporary home with the profile below, recording window, admin and
// scheduler ports, and an application built on them. The app member is declared last because
// members are constructed in declaration order and it takes references to the three ports.
class PreferenceRulesTest : public ::testing::Test {
  protected:
    // Builds the state the pages copy from in a fixed order: folders, then the profile file, then
    // global settings, then user settings.
    void SetUp() override {
        // ASSERT ends SetUp at once if the folders cannot be settled, so no test runs against a
        // half-built application.
        ASSERT_TRUE(app.SettleFolders());
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before chmod and OpenProfile see it.
        std::ofstream(home.profile()) << kProfile;
        ::chmod(home.profile().c_str(), 0600);
        app.OpenProfile(home.profile().string());
        app.LoadGlobalSettings();
        // The user load is given app.CurrentUser as it stands after the global load.
        app.LoadUserSettings(app.CurrentUser);
        // Routes engine message boxes to the recording windows. Every box a check or helper raises
        // lands in windows.boxes and is answered from windows.box_answers.
        engine::set_message_box_presenter(
            [this](const std::string& text, uint32_t type, uint32_t seconds) {
                return windows.MessageBox(text, type, seconds);
            },
            platform::CurrentThreadId());
    }
    // Unregisters the presenter so the lambda capturing this cannot outlive the fixture.
    void TearDown() override { engine::set_message_box_presenter(nullptr, 0); }

    // Only the texts, in the order the boxes were shown.
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> out;
        for (const RecordedBox& b : windows.boxes) out.push_back(b.text);
        return out;
    }
    // Whole profile as one string. Tests compare it byte for byte across a save and search it for
    // plain secrets.
    std::string ProfileText() const {
        std::ifstream in(home.profile());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TempHome home;
    RecordingWindowPorts windows;
    RecordingAdminServices admin;
    AvailableScheduler scheduler;
    CQuarlowwApp app{windows, admin, scheduler};
};

// Refusal used for any text that is not an int, including one that overflows int.
constexpr const char* kInteger = "Please enter an integer.";

// Table test of ReadIntegerField. Range refusals name both bounds, while non-numbers, empty text
// and overflow get kInteger. Surrounding blanks and a leading sign are accepted.
TEST(PreferenceRules, IntegerFieldsReadAsTheDataExchangeReadsThem) {
    struct Case {
        const char* text;
        int min, max;
        const char* refusal;  // nullptr: accepted
        int value;
    };
    // For example, " 3600 " is accepted at the top bound while "3601" is refused with the range
    // text. "99999999999" does not fit an int, so even the full INT_MIN..INT_MAX range refuses it
    // as not an integer.
    const std::vector<Case> cases = {
        {"15", 15, 3600, nullptr, 15},
        {" 3600 ", 15, 3600, nullptr, 3600},
        {"14", 15, 3600, "Please enter an integer between 15 and 3600.", 0},
        {"3601", 15, 3600, "Please enter an integer between 15 and 3600.", 0},
        {"0", 1, 9999, "Please enter an integer between 1 and 9999.", 0},
        {"1", 1, 9999, nullptr, 1},
        {"9999", 1, 9999, nullptr, 9999},
        {"10000", 1, 9999, "Please enter an integer between 1 and 9999.", 0},
        {"", 1, 9999, kInteger, 0},
        {"-", 1, 9999, kInteger, 0},
        {"12a", 1, 9999, kInteger, 0},
        {"1 2", 1, 9999, kInteger, 0},
        {"99999999999", INT_MIN, INT_MAX, kInteger, 0},
        {"-7", INT_MIN, INT_MAX, nullptr, -7},
        {"+7", INT_MIN, INT_MAX, nullptr, 7},
    };
    for (const Case& c : cases) {
        // Failure messages name the input text.
        SCOPED_TRACE(c.text);
        // Sentinel that shows whether a refused text left the output untouched.
        int value = 12345;
        const PageCheck check = ReadIntegerField(c.text, c.min, c.max, &value);
        EXPECT_EQ(check.ok, c.refusal == nullptr);
        if (c.refusal) {
            EXPECT_EQ(check.text, c.refusal);
            EXPECT_EQ(value, 12345) << "a refused text leaves the value alone";
        } else {
            EXPECT_EQ(value, c.value);
        }
    }
}

// The enterprise is checked before the userid, and a userid of blanks only counts as empty. An
// accepted userid loses only its trailing white space: "  bob \t " becomes "  bob".
TEST_F(PreferenceRulesTest, LogonRefusesEmptyFieldsAndTrimsOnlyTheUseridsEnd) {
    struct Case {
        const char* enterprise;
        const char* userid;
        const char* refusal;
        const char* stored;
    };
    for (const Case& c : std::vector<Case>{
             {"", "ann", "Please specify an enterprise name on the Server page.", nullptr},
             {"ACME", "", "Please specify an userid on the Server page.", nullptr},
             {"ACME", "   ", "Please specify an userid on the Server page.", nullptr},
             {"ACME", "  bob \t ", nullptr, "  bob"},
         }) {
        SCOPED_TRACE(std::string(c.enterprise) + "/" + c.userid);
        // Fields are enterprise, userid, password and the do-not-save flag.
        LogonParms parms{c.enterprise, c.userid, "", false};
        const PageCheck check = CheckLogonParms(parms);
        EXPECT_EQ(check.ok, c.refusal == nullptr);
        if (c.refusal) {
            EXPECT_EQ(check.text, c.refusal);
        }
        // Every refusal here carries the exclamation icon.
        if (c.refusal) {
            EXPECT_EQ(check.style, engine::MB_ICONEXCLAMATION);
        }
        // The check trims parms in place, so the stored userid is read from parms after the call.
        if (c.stored) {
            EXPECT_EQ(parms.userid, c.stored);
        }
    }
}

TEST_F(PreferenceRulesTest, LogonAnotherUserSelectsItsSectionAndKeepsWhatWasTyped) {
    // Snapshot of the profile, used to show that the later save writes nothing.
    const std::string before = ProfileText();
    app.do_not_save = true;
    // The copy is taken after the flag is set, so the page starts with it on.
    LogonParms parms = CopyLogonParms(app);
    EXPECT_TRUE(parms.do_not_save) << "the box starts from the flag";
    // The starting values stay in copied; Apply gets both these and the typed values.
    const LogonParms copied = parms;
    parms = {"ACME", "bob", "", true};
    ASSERT_TRUE(CheckLogonParms(parms).ok);
    // A different userid selects that user's section, which loads defretperiod 9 instead of the
    // first user's 3.
    ApplyLogonParms(app, parms, copied);
    EXPECT_EQ(app.userid, "bob");
    EXPECT_EQ(app.password, "") << "an empty password is kept: the user is asked when needed";
    EXPECT_EQ(app.defretperiod, "9") << "bob's own section was selected";
    EXPECT_TRUE(app.do_not_save);
    // With do_not_save set, SaveSettings leaves the file identical.
    app.SaveSettings();
    EXPECT_EQ(ProfileText(), before) << "with do-not-save no section is touched";

    // The same user in other letter case names the same section: nothing is loaded.
    app.defretperiod = "5";
    ApplyLogonParms(app, LogonParms{"acme", "bob", "pw", false}, CopyLogonParms(app));
    EXPECT_EQ(app.defretperiod, "5");
    EXPECT_EQ(app.enterprise, "acme");
    EXPECT_EQ(app.password, "pw");
    EXPECT_FALSE(app.do_not_save);
}

TEST_F(PreferenceRulesTest, AnotherUserTakesHisOwnPasswordAndUntouchedValuesUnlessTyped) {
    // The first user's password, set to show it is not carried over to the second user.
    app.password = "ann pw";
    const LogonParms copied = CopyLogonParms(app);
    LogonParms parms = copied;
    // Only the userid differs from the copy, so the password field still holds the first user's.
    // The new user gets his own section's password, which is empty.
    parms.userid = "bob";
    ApplyLogonParms(app, parms, copied);
    EXPECT_EQ(app.password, "") << "bob's section has none; ann's is not carried over";
    // A password that differs from the copy counts as typed and is stored.
    parms.password = "typed";
    ApplyLogonParms(app, parms, copied);
    EXPECT_EQ(app.password, "typed");

    // A page's values after the switch: what the user left as copied is the new user's.
    const RetentionParms ann_copy{"3", "Months", "30"}, bob_fresh{"9", "Years", "30"};
    RetentionParms shown{"3", "Days", "30"};
    TakeUntouched(shown, ann_copy, bob_fresh, &RetentionParms::period, &RetentionParms::unit,
                  &RetentionParms::warning_days);
    EXPECT_EQ(shown.period, "9");
    EXPECT_EQ(shown.unit, "Days") << "changed by the user";
    EXPECT_EQ(shown.warning_days, "30");
}

// Each page's check refuses control characters in its free-text fields, with one message pattern
// built by the lambda below.
TEST_F(PreferenceRulesTest, NamesAndPathsWithControlCharactersAreRefused) {
    const auto text = [](const char* what) {
        return std::string("The ") + what + " must not hold a line end or another control character.";
    };
    LogonParms logon{"AC\nME", "ann", "", false};
    EXPECT_EQ(CheckLogonParms(logon).text, text("enterprise name"));
    logon = {"ACME", "a\tnn\n", "", false};
    // The trailing line end would only be trimmed; the tab inside the userid is what gets refused.
    EXPECT_EQ(CheckLogonParms(logon).text, text("userid")) << "a trailing line end is only trimmed";
    FolderParms folders;
    // Kind 1 is given the folder here, and the line end in it is refused as the temporary folder
    // name.
    folders.kind = 1;
    folders.folder = "/tmp/a\nb";
    EXPECT_EQ(CheckFolderParms(app, folders).text, text("temporary folder name"));
    // MiscParms takes the action, the class choice and the shutdown command; a carriage return in
    // the command is refused.
    EXPECT_EQ(CheckMiscParms(MiscParms{0, ClassChoice::kFile, "/bin/true\rx"}).text,
              text("shutdown command"));
    SchedulingParms scheduling = CopySchedulingParms(app);
    // Kind 0 is given a sender; the line end inside it is refused as the email address.
    scheduling.kind = 0;
    scheduling.sender = "me@example.com\nBcc: you@example.com";
    EXPECT_EQ(CheckSchedulingParms(scheduling).text, text("email address"));
    // DEL (0x7f) counts as a control character just like the codes below space.
    ProxyParms proxy{1, "h\x7f", "1080", "", ""};
    EXPECT_EQ(CheckProxyParms(proxy).text, text("proxy address"));
    EXPECT_EQ(CheckRemoteParms(RemoteParms{"unix.example", "22", "me\n", ""}).text, text("remote userid"));
    // UTF-8 bytes, spaces and slashes pass; CheckPlainText refuses only control characters.
    EXPECT_EQ(CheckPlainText("caf\xc3\xa9 /a b", "name").ok, true) << "only control characters";
}

// When the application has no enterprise yet, apply stores the typed values without loading any
// section, so defretperiod keeps 5.
TEST_F(PreferenceRulesTest, LogonWithoutAnEnterpriseYetLeavesTheSectionToStartUp) {
    app.enterprise.clear();
    app.defretperiod = "5";
    ApplyLogonParms(app, LogonParms{"ACME", "bob", "x", false}, CopyLogonParms(app));
    EXPECT_EQ(app.defretperiod, "5");
    EXPECT_EQ(app.enterprise, "ACME");
}

// Kinds 0 and 1 accept an empty folder; kind 2 needs one.
TEST_F(PreferenceRulesTest, FoldersKindsAndTheStagingDrive) {
    struct Case {
        int kind;
        const char* folder;
        bool ok;
    };
    for (const Case& c : std::vector<Case>{{0, "", true}, {1, "", true}, {2, "", false}, {2, "/x", true}}) {
        SCOPED_TRACE(c.kind);
        FolderParms parms;
        parms.kind = c.kind;
        parms.folder = c.folder;
        const PageCheck check = CheckFolderParms(app, parms);
        EXPECT_EQ(check.ok, c.ok);
        if (!c.ok) {
            EXPECT_EQ(check.text, "Please specify a directory name on the Directories tab");
        }
    }
    FolderParms parms;
    parms.kind = 2;
    parms.folder = (home.root() / "own").string();
    // The staging entry names a path in parentheses, and that path is what the refusal box quotes
    // later.
    parms.staging = "Removeable Disk (/nowhere/at/all)";
    // With the staging list disabled, the entry is neither checked nor applied, so StagingDriveId
    // stays as it was.
    parms.staging_enabled = false;
    EXPECT_TRUE(CheckFolderParms(app, parms).ok) << "without a local cabinet the list is ignored";
    app.StagingDriveId = "kept";
    ApplyFolderParms(app, parms);
    EXPECT_EQ(app.TempDir, parms.folder);
    EXPECT_EQ(app.TempDirType, 2);
    EXPECT_EQ(app.StagingDriveId, "kept");

    // Enabled, the unsuitable drive makes the check show its own box and return empty text, so the
    // caller has nothing more to show.
    parms.staging_enabled = true;
    const PageCheck refused = CheckFolderParms(app, parms);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.text.empty()) << "the staging check told the user itself";
    ASSERT_EQ(windows.boxes.size(), 1u);
    EXPECT_NE(windows.boxes[0].text.find("The selected staging drive \"/nowhere/at/all\" is not suitable."),
              std::string::npos);

    // kNoStagingDrive passes the check, and applying it clears the stored id.
    parms.staging = kNoStagingDrive;
    EXPECT_TRUE(CheckFolderParms(app, parms).ok);
    ApplyFolderParms(app, parms);
    EXPECT_EQ(app.StagingDriveId, "");

    app.StagingDriveId.clear();
    // With a local cabinet and no stored id, the copied page shows "none".
    app.local_cabinet = true;
    EXPECT_EQ(CopyFolderParms(app).staging, "none");
    // An unset TempDirType of -1 copies as kind 2.
    app.TempDirType = -1;
    EXPECT_EQ(CopyFolderParms(app).kind, 2) << "an unset kind shows as the own folder";
}

// A class other than FILE or DSN copies as kNeither. Applying kNeither writes FILE, and kDsn
// writes DSN and copies back as kDsn.
TEST_F(PreferenceRulesTest, MiscClassOtherThanFileOrDsnShowsNeitherAndIsStoredAsFile) {
    app.type = "XYZ";
    MiscParms parms = CopyMiscParms(app);
    EXPECT_EQ(parms.class_choice, ClassChoice::kNeither);
    parms.action = 4;
    parms.shutdown_command = "/usr/bin/true";
    ApplyMiscParms(app, parms);
    EXPECT_EQ(app.type, "FILE");
    EXPECT_EQ(app.defaultdoubleclick, 4);
    EXPECT_EQ(app.ShutdownCmd, "/usr/bin/true");
    parms.class_choice = ClassChoice::kDsn;
    ApplyMiscParms(app, parms);
    EXPECT_EQ(app.type, "DSN");
    EXPECT_EQ(CopyMiscParms(app).class_choice, ClassChoice::kDsn);
}

// An empty period asks for one, and any non-digit, trailing blank included, is invalid. Leading
// zeros pass and "007" is stored as typed. Warning days are read first, so "x" is refused before
// the empty period is.
TEST_F(PreferenceRulesTest, RetentionPeriodIsDigitsOnlyAndStoredAsTyped) {
    struct Case {
        const char* period;
        const char* warning;
        const char* refusal;
    };
    for (const Case& c : std::vector<Case>{
             {"", "30", "Please specify a retention period on Transfer Tab."},
             {"007", "30", nullptr},
             {"7 ", "30", "Invalid retention period on Transfer Tab."},
             {"a", "30", "Invalid retention period on Transfer Tab."},
             {"", "x", kInteger},  // the data exchange's own message comes first
         }) {
        SCOPED_TRACE(std::string("[") + c.period + "]");
        const RetentionParms parms{c.period, "Months", c.warning};
        const PageCheck check = CheckRetentionParms(parms);
        EXPECT_EQ(check.ok, c.refusal == nullptr);
        if (c.refusal) {
            EXPECT_EQ(check.text, c.refusal);
        }
    }
    // The warning days are stored as the int 12.
    ApplyRetentionParms(app, RetentionParms{"007", "Months", "12"});
    EXPECT_EQ(app.defretperiod, "007");
    EXPECT_EQ(app.defretperiodunit, "Months");
    EXPECT_EQ(app.warningdays, 12);
}

// Boundaries at 7/8 and 128/129 characters, each refusal with its own text and a plain OK box.
TEST_F(PreferenceRulesTest, EncryptionLengthsConfirmationAndItsOwnTexts) {
    struct Case {
        size_t length;
        const char* refusal;
    };
    for (const Case& c : std::vector<Case>{
             {0, "Encryption key too short. Must be 8 or more characters"},
             {7, "Encryption key too short. Must be 8 or more characters"},
             {8, nullptr},
             {128, nullptr},
             {129, "Encryption key too long. Must be 128 or less characters"},
         }) {
        SCOPED_TRACE(c.length);
        EncryptionParms parms;
        parms.phrase = std::string(c.length, 'p');
        const PageCheck check = CheckEncryptionParms(parms);
        EXPECT_EQ(check.ok, c.refusal == nullptr);
        if (c.refusal) {
            EXPECT_EQ(check.text, c.refusal);
            EXPECT_EQ(check.style, engine::MB_OK) << "a plain box with OK only";
        }
    }
    // A list choice asks for the confirmation, unless the phrase is shown as clear text.
    EncryptionParms chosen;
    chosen.phrase = "stored phrase";
    // Choosing a list entry enables the confirmation, which must then equal the phrase.
    chosen.OnChoose(0);
    EXPECT_TRUE(chosen.confirmation_enabled);
    EXPECT_EQ(CheckEncryptionParms(chosen).text, "Confirmation passphrase does not match");
    chosen.confirmation = "stored phrase";
    EXPECT_TRUE(CheckEncryptionParms(chosen).ok);
    chosen.confirmation.clear();
    // Showing the phrase as clear text disables the confirmation, so an empty one passes.
    chosen.OnClearText(true);
    EXPECT_FALSE(chosen.confirmation_enabled);
    EXPECT_TRUE(CheckEncryptionParms(chosen).ok);
    // While the phrase is shown as clear text, OnEdit does not enable the confirmation again.
    chosen.OnEdit();
    EXPECT_FALSE(chosen.confirmation_enabled) << "edits are ignored while shown as clear text";

    // The untouched page applies the current phrase again without a confirmation.
    app.AddPassPhrase("current phrase", true);
    // The copied page starts from the current phrase, and with the confirmation off it passes
    // unchanged.
    EncryptionParms untouched = CopyEncryptionParms(app);
    EXPECT_EQ(untouched.phrase, "current phrase");
    EXPECT_TRUE(CheckEncryptionParms(untouched).ok);
    // An edit enables the confirmation, and its empty value no longer matches the phrase.
    untouched.OnEdit();
    EXPECT_FALSE(CheckEncryptionParms(untouched).ok);
}

TEST_F(PreferenceRulesTest, EncryptionApplyMakesCurrentExportAddsWithoutAndSavesAtOnce) {
    app.AddPassPhrase("first phrase", true);
    EncryptionParms parms;
    parms.phrase = "exported phrase";
    // The edit enables the confirmation, so a mismatch refuses.
    parms.OnEdit();
    parms.confirmation = "typo";
    // On a mismatch AddPhraseForExport shows the refusal as a box itself and returns false.
    EXPECT_FALSE(AddPhraseForExport(app, parms));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Confirmation passphrase does not match"});
    // Index 1 would be a second list entry; nullopt means the list still holds only the first
    // phrase.
    EXPECT_EQ(app.GetPassPhraseItem(1), std::nullopt) << "a refused export adds nothing";

    parms.confirmation = "exported phrase";
    // A matching confirmation adds the phrase, leaves the current one alone and writes the profile
    // at once, so the user section's count reads 2.
    ASSERT_TRUE(AddPhraseForExport(app, parms));
    EXPECT_EQ(app.GetCurrentPassPhrase(), "first phrase") << "export does not make it current";
    platform::IniFile saved(home.profile().string());
    EXPECT_EQ(saved.GetInt("ACME/616e6e", "count", 0), 2) << "saved at once, before any OK";
    // The phrase's plain text must not appear anywhere in the file.
    EXPECT_EQ(ProfileText().find("exported phrase"), std::string::npos) << "stored scrambled";

    // Apply makes the exported phrase current. It is already listed, so index 2 stays empty.
    ApplyEncryptionParms(app, parms);
    EXPECT_EQ(app.GetCurrentPassPhrase(), "exported phrase");
    EXPECT_EQ(app.GetPassPhraseItem(2), std::nullopt) << "a known phrase is not added twice";
}

// The copy shows 15 and 30. Frequency is checked before log retention, and both before the folder.
TEST_F(PreferenceRulesTest, SchedulingRangesFolderAndTheStartQuestion) {
    SchedulingParms parms = CopySchedulingParms(app);
    EXPECT_EQ(parms.frequency, "15");
    EXPECT_EQ(parms.log_retention, "30");
    parms.frequency = "14";
    EXPECT_EQ(CheckSchedulingParms(parms).text, "Please enter an integer between 15 and 3600.");
    parms.frequency = "3600";
    parms.log_retention = "10000";
    EXPECT_EQ(CheckSchedulingParms(parms).text, "Please enter an integer between 1 and 9999.");
    parms.log_retention = "9999";
    parms.kind = 1;
    parms.folder = "";
    EXPECT_EQ(CheckSchedulingParms(parms).text, "Please specify a directory name on the Schedule tab");
    parms.kind = 0;
    EXPECT_TRUE(CheckSchedulingParms(parms).ok) << "kind 0 needs no folder";

    // A kind-1 folder is made by the check; one that cannot be made refuses after the helper's box.
    parms.kind = 1;
    // Nested folders that do not exist yet are created by the check.
    parms.folder = (home.root() / "sched" / "deep").string();
    EXPECT_TRUE(CheckSchedulingParms(parms).ok);
    EXPECT_TRUE(fs::is_directory(parms.folder));
    // A plain file in the middle of the path makes creation fail, and create_folder_path reports
    // it in its own box.
    std::ofstream(home.root() / "a-file") << "x";
    SchedulingParms blocked = parms;
    blocked.folder = (home.root() / "a-file" / "below").string();
    const PageCheck refused = CheckSchedulingParms(blocked);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.text.empty());
    EXPECT_EQ(windows.boxes.size(), 1u) << "create_folder_path told the user";
    // Cleared so the box counts below start from zero.
    windows.boxes.clear();

    // Without a scheduler to start, nothing is asked.
    ApplySchedulingParms(app, parms);
    // Apply stores the folder and the parsed frequency and retention as ints.
    EXPECT_EQ(app.SchedDir, parms.folder);
    EXPECT_EQ(app.SchedFreq, 3600);
    EXPECT_EQ(app.LogRetention, 9999);
    EXPECT_TRUE(windows.boxes.empty());

    // With one: asked every time it is stopped and manual start is off, even with nothing changed.
    scheduler.available = true;
    // Answers are used in order: No on the first apply starts nothing, Yes on the second calls
    // StartScheduler once.
    windows.box_answers = {engine::IDNO, engine::IDYES};
    ApplySchedulingParms(app, parms);
    ApplySchedulingParms(app, parms);
    ASSERT_EQ(windows.boxes.size(), 2u);
    EXPECT_EQ(windows.boxes[0].text, "Scheduling is not currently active.\nDo you want to start it?");
    EXPECT_EQ(windows.boxes[0].type, engine::MB_YESNO | engine::MB_ICONEXCLAMATION);
    EXPECT_EQ(scheduler.calls, std::vector<std::string>{"StartScheduler"});
    // Manual start suppresses the question, and so does a running scheduler.
    parms.manual_start = true;
    ApplySchedulingParms(app, parms);
    scheduler.running = true;
    parms.manual_start = false;
    ApplySchedulingParms(app, parms);
    EXPECT_EQ(windows.boxes.size(), 2u) << "never asked with manual start or while running";
}

// Type 0 enables no field, 1 enables address, port and userid, 2 adds the password, and 3 and 4
// enable only address and port. Types 3 and 4 each ask their own question text; 0 to 2 ask none.
TEST(PreferenceRules, ProxyEnablingTableAndQuestions) {
    struct Row {
        int type;
        ProxyFieldsEnabled on;
    };
    for (const Row& row : std::vector<Row>{{0, {false, false, false}},
                                           {1, {true, true, false}},
                                           {2, {true, true, true}},
                                           {3, {true, false, false}},
                                           {4, {true, false, false}}}) {
        SCOPED_TRACE(row.type);
        const ProxyFieldsEnabled on = ProxyFieldsFor(row.type);
        EXPECT_EQ(on.address_and_port, row.on.address_and_port);
        EXPECT_EQ(on.userid, row.on.userid);
        EXPECT_EQ(on.password, row.on.password);
    }
    EXPECT_EQ(
        ProxyTypeQuestion(3),
        "The use of this option may violate your corporation's internet access policies.\nDo you wish to "
        "continue?");
    EXPECT_EQ(
        ProxyTypeQuestion(4),
        "The use of this option may violate your corporations internet access policies.\nDo you wish to "
        "continue?");
    for (int type : {0, 1, 2}) EXPECT_EQ(ProxyTypeQuestion(type), "");
}

// Type 0 ignores address and credentials but its port must still be an integer. Type 1 needs an
// address, type 2 needs a non-blank userid and a password, and any port from 0 to 65535 passes.
TEST(PreferenceRules, ProxyTypesAgainstTheirFields) {
    constexpr const char* kUser = "Please specify a userid and password";
    constexpr const char* kAddress = "Please specify the address and port of the proxy server";
    struct Case {
        int type;
        const char *address, *port, *userid, *password;
        const char* refusal;
    };
    for (const Case& c : std::vector<Case>{
             {0, "", "1080", "", "", nullptr},
             {1, "", "1080", "", "", kAddress},
             {1, "h", "1080", "", "", nullptr},  // SOCKS4 takes an empty user id
             {2, "h", "1080", "   ", "pw", kUser},
             {2, "h", "1080", "u", "", kUser},
             {2, "", "1080", "u", "pw", kAddress},
             {2, "h", "0", "u", "pw", nullptr},
             {3, "", "443", "", "", kAddress},
             {4, "h", "22", "", "", nullptr},
             {4, "h", "65536", "", "", "Please enter an integer between 0 and 65535."},
             {0, "", "x", "", "", kInteger},
         }) {
        SCOPED_TRACE(std::to_string(c.type) + " [" + c.address + "] " + c.port + " [" + c.userid + "]");
        ProxyParms parms{c.type, c.address, c.port, c.userid, c.password};
        const PageCheck check = CheckProxyParms(parms);
        EXPECT_EQ(check.ok, c.refusal == nullptr);
        if (c.refusal) {
            EXPECT_EQ(check.text, c.refusal);
        }
    }
    // A check that passes has trimmed trailing blanks from the userid in place.
    ProxyParms trimmed{2, "h", "1", "user \t", "pw"};
    EXPECT_TRUE(CheckProxyParms(trimmed).ok);
    EXPECT_EQ(trimmed.userid, "user");
}

// Even type None stores the fields as typed. After a save the Proxypassword key is present without
// the plain password, and a fresh application reading the same profile gets the plain password
// back.
TEST_F(PreferenceRulesTest, ProxyApplyReachesTheEngineAndThePasswordIsStoredScrambled) {
    ApplyProxyParms(app, ProxyParms{0, "proxy.example", "1081", "pu", "proxy secret"});
    EXPECT_EQ(app.Proxy().type, 0);
    EXPECT_EQ(app.Proxy().host, "proxy.example") << "None keeps the fields as typed";
    ApplyProxyParms(app, ProxyParms{2, "127.0.0.1", "1082", "pu", "proxy secret"});
    const engine::ProxySettings proxy = app.Proxy();
    EXPECT_EQ(proxy.type, 2);
    EXPECT_EQ(proxy.port, 1082);
    EXPECT_EQ(proxy.userid, "pu");
    EXPECT_EQ(proxy.password, "proxy secret");
    app.SaveSettings();
    const std::string text = ProfileText();
    EXPECT_NE(text.find("Proxypassword="), std::string::npos);
    EXPECT_EQ(text.find("proxy secret"), std::string::npos);
    // A second application on the same ports and profile, used to read back what was saved.
    CQuarlowwApp reread(windows, admin, scheduler);
    ASSERT_TRUE(reread.SettleFolders());
    reread.OpenProfile(home.profile().string());
    reread.LoadGlobalSettings();
    EXPECT_EQ(reread.Proxypassword, "proxy secret");
}

// A stored "?" stands for no value and copies as empty, while port 0 copies as "0". Empty userid
// and password fields are stored back as "?", and typed ones replace it.
TEST_F(PreferenceRulesTest, RemoteQuestionMarksShowEmptyAndEmptyStoresThem) {
    app.Ruserid = "?";
    app.Rtoken = "?";
    app.Rport = 0;
    RemoteParms parms = CopyRemoteParms(app);
    EXPECT_EQ(parms.userid, "");
    EXPECT_EQ(parms.password, "");
    EXPECT_EQ(parms.port, "0");
    parms.port = "22x";
    EXPECT_EQ(CheckRemoteParms(parms).text, kInteger);
    parms = {"unix.example", "2222", "", ""};
    ASSERT_TRUE(CheckRemoteParms(parms).ok);
    ApplyRemoteParms(app, parms);
    EXPECT_EQ(app.Rserver, "unix.example");
    EXPECT_EQ(app.Rport, 2222);
    EXPECT_EQ(app.Ruserid, "?");
    EXPECT_EQ(app.Rtoken, "?");
    ApplyRemoteParms(app, RemoteParms{"u", "1", "me", "pw"});
    EXPECT_EQ(app.Ruserid, "me");
    EXPECT_EQ(app.Rtoken, "pw");
}

}  // namespace
