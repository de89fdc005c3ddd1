// The settings profile: loading and saving against profile files, the scrambled
// secrets and pass phrases, the histories, the lock under threads and a second process, and the
// profile files made at start-up.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/demo_profile.h"
#include "app/hex_text.h"
#include "app/message_log.h"
#include "app/registry_profile.h"
#include "engine/crypto/rc4.h"
#include "engine/helpers.h"
#include "platform/ini_file.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "tests/app/app_fixture.h"
#include "tests/support/test_files.h"

// Passed to posix_spawn below, so the peer process inherits this process's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The exact text of the count warning; tests compare box texts with it verbatim.
constexpr const char* kCountWarning =
    "Warning: Passphrase count does not match number of passphrases stored.\n"
    "Please check passphrases in the Preferences dialog.";
// The exact text of the checksum warning; loading a record whose ECrc differs from the descrambled
// phrase shows it.
constexpr const char* kCrcWarning =
    "Warning: Passphrase CRC does not match stored value.\n"
    "Please check passphrases in the Preferences dialog.";

// The scrambled form the profile keeps, made here independently of the code under test.
std::string RawScramble(const std::string& clear, const std::string& key) {
    // One extra byte is appended, but only clear.size() bytes are enciphered and the extra one is
    // popped. The result has exactly the length of the clear text.
    std::string bytes = clear + '\0';
    engine::rc4_crypt(key.data(), static_cast<int>(key.size()), bytes.data(), clear.size());
    bytes.pop_back();
    return bytes;
}
// Each scrambled byte becomes two lower-case digits, high nibble first: byte 0xA5 gives "a5". The
// output is therefore twice as long as the clear text.
std::string HexScramble(const std::string& clear, const std::string& key) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : RawScramble(clear, key)) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains the searched text
    // is not replaced again. For example, "a" to "aa" in "a" gives "aa" and stops, because the
    // next search starts at index 2.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Returns only the permission bits. If stat fails, st stays zeroed and the mode reads as 0, so a
// missing file fails any 0600 check.
mode_t Mode(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Two users, pass phrases, histories, a proxy, the remote client and keys the program only reads,
// every saved key in the order SaveSettings writes it: a load and a save leave it as it is. Made
// with the scrambling of the Windows program: RC4 under the user id, lower-case hexadecimal.
constexpr const char* kGoldenProfile = R"([Global]
; written by hand for the tests
server=archive.example.com
port=8121
altserver=
CurrentUser=ACME/616e6e
SchedDir=@HOME@/schedules
SchedDirType=1
Proxytype=2
Proxyport=1081
Proxyipaddr=10.0.0.5
Proxyuserid=squid
Proxypassword=c58aafd2de74262a9e
ShutdownCmd=systemctl poweroff
mapoldent=OLDCO
mapnewent=ACME
Testing=0
MaxScheduleThreads=3
idletime=900000
Pid=
LangDLL=Internal
ManualSched=1
SchedFreq=20
WarnOnExit=0
LogRetention=45
SenderEmailAddress=pellary@example.com
SMTPServer=smtp.example.com
KeepAlive=90
Version=3.84 Linux
Versioning=1
AllowedFiles=autorun.inf desktop.ini

[ACME/616e6e]
Etoken000=16514fa3cad684dfb42350c3c1ae1f097f19c5e3a0007b62a03fab52
ETime000=AABPDFFGAAAAAAAA
ECrc000=-1629746440
Etoken001=065b5ebec1d1d08fb43e43c3c1
ETime001=AIHIMOFGAAAAAAAA
ECrc001=603129120
count=2
EtokenDefault=1
enterprise=ACME
type=FILE
userid=ann
token=345053f6dc95809eaf3f55dfd6ea
hex=1
testing=0
selection=*.doc
selectionhist=*.doc;*.xls
FileSelectionMask=*.txt
FileSelectionMaskHist=*.txt;*.*
CabinetSelectionMask=Fin*
CabinetSelectionMaskHist=Fin*;*
defretperiod=10
defretperiodunit=Months
TempDir=/var/tmp/pellary
TempDirType=2
defaultdoubleclick=2
warningdays=14
Cabinet=Finance
Rserver=remote.example.com
Rport=8022
Ruserid=remote1
Rtoken=9a896e20c28c329538
Encrypt=0
Compress=0
ToolTips=0
RunAsScheduleMsg=0
XferSpeedGet=123456
XferSpeedPut=65432
ModifyMessages=0
Notifications=0
StagingDriveId=STICK (/media/stick)
Invalid=0
InvalidNewValue=
History00=/home/ann/reports
History01=/home/ann
History02=/srv/shared
History03=Not found
ServerHistory00=[Fin*]Finance/2024
ServerHistory01=[*]Legal/contracts
ServerHistory02=Not found

[ACME/626f62]
Etoken000=5a52e512b612485818de
ETime000=AAABOFPFAAAAAAAA
ECrc000=345179095
count=1
EtokenDefault=0
enterprise=ACME
type=FILE
userid=bob
token=5a52e512b60d
hex=1
History00=/home/bob
History01=Not found
ServerHistory00=Not found
)";

// Each test gets a fresh temporary home and application, and message boxes go to a recorder
// instead of the screen, so tests can read each box's text, type and timeout.
class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folders must be settled before any profile is opened. The presenter is registered
        // with the current thread's id, and boxes are recorded rather than shown.
        ASSERT_TRUE(app().SettleFolders());
        engine::set_message_box_presenter(
            [this](const std::string& text, uint32_t type, uint32_t seconds) {
                return t_.windows.MessageBox(text, type, seconds);
            },
            platform::CurrentThreadId());
    }
    // The presenter is removed so that no later code calls into this fixture after it is
    // destroyed.
    void TearDown() override { engine::set_message_box_presenter(nullptr, 0); }

    CQuarlowwApp& app() { return t_.app; }
    std::vector<RecordedBox>& boxes() { return t_.windows.boxes; }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const RecordedBox& box : t_.windows.boxes) texts.push_back(box.text);
        return texts;
    }
    std::string ProfilePath() const { return home_.profile().string(); }
    std::string ProfileText() const { return ReadFile(home_.profile()); }

    // Writes the profile's text and opens it, as start-up does.
    void UseProfile(const std::string& text) {
        // The profile starts at 0600; tests that need a wider mode change it afterwards.
        WriteFile(home_.profile(), text);
        ::chmod(home_.profile().c_str(), 0600);
        app().OpenProfile(ProfilePath());
    }
    // The start-up reads: the Global keys, then the current user.
    void Load() {
        app().LoadGlobalSettings();
        // User keys are read only when the Global CurrentUser key named a section, so a profile
        // without it loads just the Global keys.
        if (!app().CurrentUser.empty()) app().LoadUserSettings(app().CurrentUser);
    }
    // The profile keeps an absolute SchedDir. Substituting the temporary root makes the saved text
    // comparable byte for byte with this string.
    std::string Golden() const { return Replace(kGoldenProfile, "@HOME@", home_.root().string()); }

    // home_ is declared before t_, so it is built first and destroyed last, outliving the
    // application that uses its files.
    TempHome home_;
    AppUnderTest t_;
};

// ---- hexadecimal text ----

TEST(HexText, EncodesLowerCaseAndDecodesEitherCase) {
    // HexEncode writes two digits per byte and returns the byte count, 2 here. The fifth character
    // of text holds the terminator that EXPECT_STREQ needs.
    const uint8_t bytes[] = {0x0A, 0xFF};
    char text[5];
    EXPECT_EQ(HexEncode(bytes, text, 2), 2u);
    EXPECT_STREQ(text, "0aff");
    // The byte after the expected count stays 0x55 unless the decoder writes too far.
    uint8_t out[3] = {0, 0, 0x55};
    struct Case {
        const char* text;
        size_t count;
        std::vector<uint8_t> bytes;
    };
    for (const Case& c : std::vector<Case>{{"0AfF", 2, {0x0A, 0xFF}},
                                           {"", 0, {}},
                                           {"zz1g", 2, {0x00, 0x10}},  // other characters count as 0
                                           {"abc", 1, {0xAB}}}) {      // the odd digit is ignored
        SCOPED_TRACE(c.text);
        std::fill(std::begin(out), std::end(out), 0x55);
        // The return value counts whole bytes only: "abc" has three digits and gives 1.
        EXPECT_EQ(HexDecode(c.text, out), c.count);
        EXPECT_EQ(std::vector<uint8_t>(out, out + c.count), c.bytes);
        EXPECT_EQ(out[c.count], 0x55) << "nothing written past the count";
        // The string_view overload must give the same bytes as the pointer overload.
        EXPECT_EQ(HexDecode(std::string_view(c.text)),
                  std::string(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size()));
    }
    EXPECT_EQ(HexEncode(std::string("\x0a\xff", 2)), "0aff");
}

// ---- loading and saving ----

TEST_F(SettingsTest, GoldenProfileLoadsAndSavesUnchanged) {
    // The golden profile must load without any box. Every field takes its descrambled or converted
    // value, and a save rewrites the text byte for byte, keeping the comment line and the key
    // order.
    UseProfile(Golden());
    Load();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
    EXPECT_EQ(app().server, "archive.example.com");
    EXPECT_EQ(app().port, 8121);
    EXPECT_EQ(app().Proxypassword, "proxy pw!");
    EXPECT_EQ(app().MaxScheduleThreads, 3);
    EXPECT_EQ(app().idletime, 900000);
    EXPECT_EQ(app().enterprise, "ACME");
    EXPECT_EQ(app().userid, "ann");
    EXPECT_EQ(app().password, "Ann's password");
    EXPECT_EQ(app().Rtoken, "remote pw");
    EXPECT_EQ(app().Ruserid, "remote1");
    EXPECT_EQ(app().Rport, 8022);
    EXPECT_EQ(app().TempDir, "/var/tmp/pellary");
    EXPECT_EQ(app().SchedDir, (home_.root() / "schedules").string());
    // Loading the Global keys also creates the schedule folder they name.
    EXPECT_TRUE(fs::is_directory(home_.root() / "schedules"));
    EXPECT_EQ(app().avg_get_rate, 123456.0);
    EXPECT_EQ(app().avg_put_rate, 65432.0);
    EXPECT_FALSE(app().ModifyMessages);
    EXPECT_TRUE(app().Versioning);
    EXPECT_EQ(app().KeepAlive, 90);
    EXPECT_EQ(app().stored_version, "3.84 Linux");
    EXPECT_EQ(app().folder_history,
              (std::vector<std::string>{"/home/ann/reports", "/home/ann", "/srv/shared"}));
    EXPECT_EQ(app().server_history, (std::vector<std::string>{"[Fin*]Finance/2024", "[*]Legal/contracts"}));
    // ASSERT first, so the GetAt calls below only run when indexes 0 and 1 exist.
    ASSERT_EQ(app().passphrases.GetCount(), 2);
    EXPECT_EQ(app().passphrases.GetAt(0)->GetPassPhrase(), "correct horse battery staple");
    EXPECT_EQ(app().passphrases.GetAt(0)->GetStamp(), 1700000000);
    EXPECT_EQ(app().passphrases.GetAt(1)->GetPassPhrase(), "second phrase");
    // The current pass phrase comes from EtokenDefault=1.
    EXPECT_EQ(app().passphrases.GetCurrent(), 1);

    app().SaveSettings();
    EXPECT_EQ(ProfileText(), Golden());
    // The mode is checked after the save, so the rewrite keeps the file private.
    EXPECT_EQ(Mode(home_.profile()), 0600);
}

TEST_F(SettingsTest, SaveAddsPortAndHexToAnOldProfile) {
    // A profile of an older version: no port, no hex, the token as raw enciphered bytes.
    const std::string raw = RawScramble("pw", "ann");
    // The raw cipher bytes must hold no line end or NUL, or the profile line would be split or
    // cut. A failure here concerns the test data under this key, not the loader.
    ASSERT_EQ(raw.find_first_of(std::string("\r\n\0", 3)), std::string::npos);
    UseProfile(
        "[Global]\nserver=old.example.com\nCurrentUser=ACME/616e6e\n[ACME/616e6e]\nenterprise=ACME\n"
        "userid=ann\ntoken=" +
        raw + "\n");
    Load();
    EXPECT_EQ(app().password, "pw");
    // hex is false because the old profile has no hex key, so the token was read as raw bytes.
    EXPECT_FALSE(app().hex);
    app().server = "new.example.com";
    app().port = 9000;
    app().SaveSettings();

    platform::IniDocument saved = platform::IniDocument::Parse(ProfileText());
    // The save adds port and hex=1 and rewrites the token in its hexadecimal form.
    EXPECT_EQ(saved.Get("Global", "port"), "9000");
    EXPECT_EQ(saved.Get("ACME/616e6e", "hex"), "1");
    EXPECT_EQ(saved.Get("ACME/616e6e", "token"), HexScramble("pw", "ann"));

    // again refers to the same application. Clearing the password first means the reload must take
    // "pw" from the hexadecimal token the save wrote.
    CQuarlowwApp& again = app();
    again.password.clear();
    Load();
    EXPECT_EQ(again.server, "new.example.com");
    EXPECT_EQ(again.port, 9000);
    EXPECT_EQ(again.password, "pw");
}

TEST_F(SettingsTest, UserSectionNamesAndTheirChoice) {
    // The section name is the enterprise, a slash and the user id in hexadecimal: "ab" gives
    // "6162", and an empty user id gives "ACME/".
    EXPECT_EQ(app().GetUserSection("ACME", "ab"), "ACME/6162");
    EXPECT_EQ(app().GetUserSection("ACME", ""), "ACME/");
    struct Case {
        const char* name;
        const char* profile;
        const char* cabinet;  // tells which section was loaded
    };
    // The hexadecimal section wins when both exist. The old plain section is used only when its
    // userid matches exactly, and "AB" does not, so Cabinet stays empty.
    for (const Case& c : std::vector<Case>{
             {"hexadecimal section",
              "[ACME/6162]\nuserid=ab\nCabinet=hex\n[ACME/ab]\nuserid=ab\nCabinet=plain\n", "hex"},
             {"old plain-text section", "[ACME/ab]\nuserid=ab\nCabinet=plain\n", "plain"},
             {"plain section of another user", "[ACME/ab]\nuserid=AB\nCabinet=plain\n", ""},
         }) {
        SCOPED_TRACE(c.name);
        UseProfile(c.profile);
        app().SelectUser("ACME", "ab");
        EXPECT_EQ(app().Cabinet, c.cabinet);
    }
}

TEST_F(SettingsTest, RenameMarkersAreFollowedAtMostEightTimesAndNeverInACircle) {
    struct Case {
        const char* name;
        std::string profile;
        const char* enterprise;
        const char* userid;
        const char* cabinet;
    };
    const std::string ann = "/616e6e";
    // Builds sections E0 to E10, each marked Invalid=1 and pointing to the next. Loading from E0
    // follows eight markers and ends in E8.
    std::string chain;
    for (int i = 0; i <= 10; ++i)
        chain += "[E" + std::to_string(i) + ann + "]\nenterprise=E" + std::to_string(i) +
                 "\nuserid=ann\nCabinet=c" + std::to_string(i) + "\nInvalid=1\nInvalidNewValue=E" +
                 std::to_string(i + 1) + "\n";
    // Invalid=1 renames the enterprise and Invalid=2 renames the user id. In the circle, ACME
    // points to B and B back to ACME, so loading stops at B.
    for (const Case& c : std::vector<Case>{
             {"enterprise renamed",
              "[ACME/616e6e]\nenterprise=ACME\nuserid=ann\nInvalid=1\nInvalidNewValue=NEWCO\n"
              "[NEWCO/616e6e]\nenterprise=NEWCO\nuserid=ann\nCabinet=new\nInvalid=0\n",
              "NEWCO", "ann", "new"},
             {"enterprise renamed, the new section without a marker",
              "[ACME/616e6e]\nenterprise=ACME\nuserid=ann\nInvalid=1\nInvalidNewValue=NEWCO\n"
              "[NEWCO/616e6e]\nenterprise=NEWCO\nuserid=ann\nCabinet=new\n",
              "NEWCO", "ann", "new"},
             {"user id renamed",
              "[ACME/616e6e]\nenterprise=ACME\nuserid=ann\nInvalid=2\nInvalidNewValue=anne\n"
              "[ACME/616e6e65]\nenterprise=ACME\nuserid=anne\nCabinet=anne's\nInvalid=0\n",
              "ACME", "anne", "anne's"},
             {"a circle",
              "[ACME/616e6e]\nenterprise=ACME\nuserid=ann\nInvalid=1\nInvalidNewValue=B\nCabinet=a\n"
              "[B/616e6e]\nenterprise=B\nuserid=ann\nInvalid=1\nInvalidNewValue=ACME\nCabinet=b\n",
              "B", "ann", "b"},
             {"a chain of ten", chain, "E8", "ann", "c8"},
         }) {
        SCOPED_TRACE(c.name);
        UseProfile(c.profile);
        // The marker fields are reset so values from the previous case cannot carry over.
        app().Invalid = 0;
        app().InvalidNewValue.clear();
        // The first section's name, between the opening '[' and the first ']'.
        const std::string first = c.profile.substr(1, c.profile.find(']') - 1);
        app().LoadUserSettings(first);
        EXPECT_EQ(app().enterprise, c.enterprise);
        EXPECT_EQ(app().userid, c.userid);
        EXPECT_EQ(app().Cabinet, c.cabinet);
        // The new-value key is cleared once the rename has been followed.
        EXPECT_EQ(app().InvalidNewValue, "");
    }
}

TEST_F(SettingsTest, ACabinetMaskThatWouldChangeTheListingCommandIsNotLoaded) {
    // The mask's parentheses and words are refused, so the default "*" is kept.
    UseProfile("[ACME/616e6e]\nenterprise=ACME\nuserid=ann\nCabinetSelectionMask=X*) fields(x\n");
    app().LoadUserSettings("ACME/616e6e");
    EXPECT_EQ(app().CabinetSelectionMask, "*");
}

TEST_F(SettingsTest, LoadRulesOfSingleKeys) {
    std::string histories;
    // 60 history keys are written; the load keeps 51, and after the save only 50 remain.
    for (int i = 0; i < 60; ++i) histories += platform::strprintf("History%02d=/folder/%d\n", i, i);
    UseProfile(
        "[ACME/616e6e]\nenterprise=ACME\nuserid=ann\ntype=DSN\nselection=*.pdf\nCabinetSelectionMask=X*\n"
        "testing=4\nInvalid=0\n" +
        histories + "ServerHistory00=a\nServerHistory01=a\nServerHistory02=b\n");
    app().Testing = 9;
    app().LoadUserSettings("ACME/616e6e");
    // A type of DSN is not kept; the user loads as FILE.
    EXPECT_EQ(app().type, "FILE");
    EXPECT_EQ(app().selectionhist, "*.pdf") << "a ...Hist key defaults to the value just read";
    // No CabinetSelectionMaskHist key, so it takes the mask just read.
    EXPECT_EQ(app().CabinetSelectionMaskHist, "X*");
    // No FileSelectionMaskHist key and no FileSelectionMask either, so it is "*.*".
    EXPECT_EQ(app().FileSelectionMaskHist, "*.*");
    EXPECT_EQ(app().Testing, 4) << "the user's testing replaces the Global one";
    // Remote keys that are absent read as "?".
    EXPECT_EQ(app().Ruserid, "?");
    EXPECT_EQ(app().Rtoken, "?");
    EXPECT_EQ(app().passphrases.GetCurrent(), -1) << "EtokenDefault is read only when count is not 0";
    EXPECT_EQ(app().folder_history.size(), 51u);
    // The duplicate "a" in the server history is kept once, at its first place.
    EXPECT_EQ(app().server_history, (std::vector<std::string>{"a", "b"}));

    app().SaveSettings();
    platform::IniFile saved(ProfilePath());
    EXPECT_EQ(saved.GetString("ACME/616e6e", "History49", ""), "/folder/49");
    // "Not found" closes the saved list, as in the golden profile.
    EXPECT_EQ(saved.GetString("ACME/616e6e", "History50", ""), "Not found");
    EXPECT_EQ(saved.GetString("ACME/616e6e", "type", ""), "FILE");
    app().LoadUserSettings("ACME/616e6e");
    // A reload of the saved file stops at the "Not found" marker, leaving 50 entries.
    EXPECT_EQ(app().folder_history.size(), 50u);
}

TEST_F(SettingsTest, DoNotSaveLeavesTheFileAlone) {
    UseProfile(Golden());
    Load();
    // With do_not_save set, neither SaveSettings nor SaveFolderHistory touches the file, but the
    // history in memory still gets the new folder at its front.
    app().do_not_save = true;
    app().ToolTips = !app().ToolTips;
    app().SaveSettings();
    app().SaveFolderHistory("/somewhere/else");
    EXPECT_EQ(ProfileText(), Golden());
    EXPECT_EQ(app().folder_history.front(), "/somewhere/else");
}

TEST_F(SettingsTest, HistoriesKeepTheNewestFirst) {
    UseProfile("");
    app().enterprise = "ACME";
    app().userid = "ann";
    // 55 folders are saved against a cap of 50, so /f0 to /f4 fall off.
    for (int i = 0; i < 55; ++i) app().SaveFolderHistory("/f" + std::to_string(i));
    // Choosing a folder moves it to the front without a duplicate, so /f40 comes first, followed
    // by the newest entry, /f54.
    app().SetCurrentFolder("/f40");
    EXPECT_EQ(app().current_folder, "/f40");
    ASSERT_EQ(app().folder_history.size(), 50u);
    EXPECT_EQ(app().folder_history[0], "/f40");
    EXPECT_EQ(app().folder_history[1], "/f54");
    EXPECT_EQ(std::count(app().folder_history.begin(), app().folder_history.end(), "/f40"), 1);

    app().CabinetSelectionMask = "Fin*";
    app().server_history = {"Legal/x", "Finance/2024", "[Fin*]Finance/2024"};
    // The entry is stored with the current cabinet mask in brackets. Both the bare "Finance/2024"
    // and the older bracketed copy are removed, leaving one copy at the front followed by
    // "Legal/x".
    app().SaveServerHistory("Finance", "2024");
    EXPECT_EQ(app().server_history, (std::vector<std::string>{"[Fin*]Finance/2024", "Legal/x"}));
    // A history save writes the file at once, without a SaveSettings call.
    platform::IniFile saved(ProfilePath());
    EXPECT_EQ(saved.GetString("ACME/616e6e", "ServerHistory00", ""), "[Fin*]Finance/2024");
    EXPECT_EQ(saved.GetString("ACME/616e6e", "History00", ""), "/f40");
}

// A name with a line end never reaches a history, and one that is there is left out of the saved
// list without letting an older entry show through; any other value the file refuses is reported.
TEST_F(SettingsTest, NamesWithControlCharactersAreLeftOutAndARefusedValueIsReported) {
    UseProfile("");
    app().enterprise = "ACME";
    app().userid = "ann";
    app().folder_history = {"/x", "/y", "/z"};
    // The first save fills three slots. The second list saves only /a and /d, so the end marker
    // must overwrite the third slot or /z would show through on reload.
    app().SaveSettings();
    app().folder_history = {"/a", "/b\nc", "/d"};
    app().SaveSettings();
    // Names with a carriage return or line feed are not added to either history.
    app().SaveFolderHistory("/e\rf");
    app().SaveServerHistory("Legal", "x\ny");
    EXPECT_EQ(app().folder_history, (std::vector<std::string>{"/a", "/b\nc", "/d"})) << "not added";
    EXPECT_TRUE(app().server_history.empty());
    app().LoadUserSettings("ACME/616e6e");
    EXPECT_EQ(app().folder_history, (std::vector<std::string>{"/a", "/d"}));
    // Leaving such names out raises no box.
    EXPECT_TRUE(BoxTexts().empty()) << testing::PrintToString(BoxTexts());

    // A selection with a line end is a value the file refuses. The save reports it once, with a
    // warning that starts with the profile path.
    app().selection = "*.txt\n*.doc";
    app().SaveSettings();
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(BoxTexts()[0].rfind("Warning: The settings could not be saved to " + ProfilePath() + ".\n", 0),
              0u)
        << BoxTexts()[0];
}

// A profile copied in readable by others is private again after the first save.
TEST_F(SettingsTest, ASaveLeavesAWiderProfilePrivate) {
    UseProfile(Golden());
    ::chmod(home_.profile().c_str(), 0644);
    Load();
    app().SaveSettings();
    EXPECT_EQ(Mode(home_.profile()), 0600);
}

// ---- pass phrases ----

TEST_F(SettingsTest, MissingPassPhraseEntriesGiveOneWarning) {
    const std::string phrases[3] = {"first", "second", "third"};
    // Each of the three entries is left out in turn. Finding two of count=3 gives one count
    // warning as a 30-second exclamation box, and EtokenDefault 1 remains current.
    for (int missing = 0; missing < 3; ++missing) {
        SCOPED_TRACE(missing);
        std::string text = "[ACME/616e6e]\nenterprise=ACME\nuserid=ann\nhex=1\ncount=3\nEtokenDefault=1\n";
        for (int n = 0; n < 3; ++n) {
            if (n == missing) continue;
            text +=
                platform::strprintf("Etoken%03d=%s\nECrc%03d=%d\n", n, HexScramble(phrases[n], "ann").c_str(),
                                    n, static_cast<int>(Adler(phrases[n])));
        }
        boxes().clear();
        UseProfile(text);
        app().LoadUserSettings("ACME/616e6e");
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0].text, kCountWarning);
        EXPECT_EQ(boxes()[0].type, engine::MB_ICONEXCLAMATION);
        EXPECT_EQ(boxes()[0].seconds, 30u);
        EXPECT_EQ(app().passphrases.GetCount(), 2);
        EXPECT_EQ(app().passphrases.GetCurrent(), 1);

        // The save numbers them afresh and leaves no stale entry behind.
        app().SaveSettings();
        platform::IniFile saved(ProfilePath());
        EXPECT_EQ(saved.GetInt("ACME/616e6e", "count", 0), 2);
        // The default is returned only when the key is absent, so "gone" proves the third slot was
        // removed.
        EXPECT_EQ(saved.GetString("ACME/616e6e", "Etoken002", "gone"), "gone");
        EXPECT_EQ(saved.GetString("ACME/616e6e", "ECrc002", "gone"), "gone");
    }
}

TEST_F(SettingsTest, PassPhraseRecords) {
    const std::string long_phrase(129, 'x');
    struct Case {
        const char* name;
        std::string etoken;
        std::string etime;
        uint32_t crc;
        std::vector<std::string> boxes;
        std::vector<std::string> phrases;  // loaded
        int64_t stamp;
    };
    const std::string recovered_phrase = "recovered phrase";
    // The recovered case scrambles under the user id with a trailing blank, so the checksum check
    // fails under "ann" and two warnings appear. The 8-digit ETime is a 4-byte time and loads with
    // the stamp shown. 129 characters warn but are kept; 256 are dropped. A single hex digit
    // decodes to nothing.
    for (const Case& c : std::vector<Case>{
             {"checksum mismatch recovered with one blank",
              HexScramble(recovered_phrase, "ann "),
              "AAPCIGJF",
              Adler(recovered_phrase),
              {kCrcWarning,
               "Warning: Passphrase has been corrupted. Passphrase Etoken000 has been recovered."},
              {recovered_phrase},
              1500000000},
             {"checksum mismatch kept as read",
              HexScramble("typo", "ann"),
              "AABPDFFGAAAAAAAA",
              12345,
              {kCrcWarning},
              {"typo"},
              1700000000},
             {"4-byte time widened",
              HexScramble("old", "ann"),
              "AAPCIGJF",
              Adler("old"),
              {},
              {"old"},
              1500000000},
             {"over-long phrase added all the same",
              HexScramble(long_phrase, "ann"),
              "",
              Adler(long_phrase),
              {"Warning: Passphrase too long, greater that 128 characters: Etoken000"},
              {long_phrase},
              0},
             {"descrambled over 255 bytes counts as none",
              HexScramble(std::string(256, 'y'), "ann"),
              "",
              0,
              {kCountWarning},
              {},
              0},
             {"nothing in clear counts as none", "1", "", 0, {kCountWarning}, {}, 0},
         }) {
        SCOPED_TRACE(c.name);
        boxes().clear();
        UseProfile("[ACME/616e6e]\nenterprise=ACME\nuserid=ann\nhex=1\ncount=1\nEtoken000=" + c.etoken +
                   "\nETime000=" + c.etime + "\nECrc000=" + std::to_string(static_cast<int>(c.crc)) + "\n");
        app().LoadUserSettings("ACME/616e6e");
        EXPECT_EQ(BoxTexts(), c.boxes);
        std::vector<std::string> loaded;
        for (int i = 0; i < app().passphrases.GetCount(); ++i)
            loaded.push_back(app().passphrases.GetAt(i)->GetPassPhrase());
        EXPECT_EQ(loaded, c.phrases);
        // With nothing loaded there is no record to check or save.
        if (loaded.empty()) continue;
        EXPECT_EQ(app().passphrases.GetAt(0)->GetStamp(), c.stamp);
        // The checksum is kept as read, even when it did not match, as the 12345 case shows.
        EXPECT_EQ(app().passphrases.GetAt(0)->GetChecksum(), c.crc);
        app().SaveSettings();
        platform::IniFile saved(ProfilePath());
        std::vector<uint8_t> time;
        // The saved time is always 8 bytes, and the token is rescrambled under the plain user id,
        // including the recovered one.
        ASSERT_TRUE(saved.GetBinary("ACME/616e6e", "ETime000", &time));
        EXPECT_EQ(time.size(), 8u);
        EXPECT_EQ(saved.GetString("ACME/616e6e", "Etoken000", ""), HexScramble(c.phrases[0], "ann"));
    }
}

TEST_F(SettingsTest, SecretsAreNeverTracedNorShown) {
    // The trace switch is read once per process: a fresh process of this test alone traces.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto traced_load_and_save = [this] {
        // Set inside the child process only, so the parent's later tests are not traced.
        setenv("PELLARY_TRACE_APP", "1", 1);
        UseProfile(Golden());
        testing::internal::CaptureStderr();
        Load();
        app().SaveSettings();
        const std::string trace = testing::internal::GetCapturedStderr();
        std::string problems;
        // Secret keys must appear with ******** in place of their value, while plain keys show
        // their value.
        for (const std::string line : {"WPR ACME/616e6e:token:********", "WPR ACME/616e6e:Etoken001:********",
                                       "WPR Global:Proxypassword:********", "WPR ACME/616e6e:Rtoken:********",
                                       "WPR ACME/616e6e:Cabinet:Finance", "WPI Global:port:8121"})
            if (trace.find(line) == std::string::npos) problems += "not traced: " + line + "\n";
        // None of the clear secrets or their scrambled hexadecimal forms may appear anywhere in
        // the trace.
        for (const std::string secret :
             {"Ann's password", "3487fb8cc026080100f190cca64a", "proxy pw!", "c579af586cede58b21",
              "remote pw", "9a896e20c28c329538", "correct horse", "065b5ebec1d1d08fb43e43c3c1"})
            if (trace.find(secret) != std::string::npos) problems += "traced: " + secret + "\n";
        // Problems are written to stderr so they show in the death test's output. The home is
        // removed here because std::exit skips the fixture's teardown.
        std::fputs(problems.c_str(), stderr);
        std::error_code ec;
        fs::remove_all(home_.root(), ec);
        std::exit(problems.empty() ? 0 : 1);
    };
    // The exit code carries the verdict; the empty pattern accepts any stderr.
    EXPECT_EXIT(traced_load_and_save(), testing::ExitedWithCode(0), "");
}

// ---- the lock: threads and a second process ----

TEST_F(SettingsTest, ThreadsAndAnotherProcessLoseNothingDuringSaves) {
    constexpr int kThreads = 8, kRounds = 25, kSaves = 30, kPeerRounds = 60;
    UseProfile(Golden());
    Load();

    // ini_file_peer (tests/platform) writes keys k<i> of section Peer and counts its batches.
    int go_pipe[2];
    // Close-on-exec keeps these descriptors out of the peer, except for the read end that the file
    // action below places on the peer's standard input.
    ASSERT_EQ(::pipe2(go_pipe, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, go_pipe[0], STDIN_FILENO);
    const std::string path = ProfilePath(), rounds = std::to_string(kPeerRounds);
    std::vector<char*> argv{const_cast<char*>(INI_FILE_PEER), const_cast<char*>(path.c_str()),
                            const_cast<char*>("Peer"), const_cast<char*>(rounds.c_str()), nullptr};
    pid_t peer = -1;
    ASSERT_EQ(::posix_spawn(&peer, INI_FILE_PEER, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(go_pipe[0]);

    std::latch go(1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Even threads add server sessions, and odd threads write keys in their own sections,
        // while the main thread saves 30 times at the same time.
        threads.emplace_back([&, t] {
            go.wait();
            for (int i = 0; i < kRounds; ++i) {
                if (t % 2 == 0)
                    app().AddServerSession("s" + std::to_string(t), std::to_string(i));
                else
                    app().WriteStringSetting("Thread" + std::to_string(t), "k" + std::to_string(i),
                                             std::to_string(i));
            }
        });
    }
    // The byte is written just before the latch opens, so the peer and the threads start together.
    ASSERT_EQ(::write(go_pipe[1], "g", 1), 1);
    ::close(go_pipe[1]);
    go.count_down();
    for (int i = 0; i < kSaves; ++i) app().SaveSettings();
    for (std::thread& thread : threads) thread.join();
    int status = 0;
    ASSERT_EQ(::waitpid(peer, &status, 0), peer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    platform::IniFile ini(path);
    platform::IniFile::Batch batch(ini);
    // The peer's counter must equal its rounds: no peer batch was lost to one of the saves.
    EXPECT_EQ(ini.GetInt("Counter", "n", 0), kPeerRounds);
    for (int i = 0; i < kPeerRounds; ++i) EXPECT_EQ(ini.GetInt("Peer", "k" + std::to_string(i), -1), i);
    for (int t = 1; t < kThreads; t += 2)
        for (int i = 0; i < kRounds; ++i)
            EXPECT_EQ(ini.GetString("Thread" + std::to_string(t), "k" + std::to_string(i), ""),
                      std::to_string(i));
    // The Pid key must hold the open-session text, read under the same mutex the sessions use.
    const std::string pid = ini.GetString("Global", "Pid", "");
    {
        std::lock_guard<std::mutex> guard(app().sessions_mutex);
        EXPECT_EQ(pid, app().open_sessions);
    }
    for (int t = 0; t < kThreads; t += 2)
        for (int i = 0; i < kRounds; ++i)
            EXPECT_NE(pid.find("s" + std::to_string(t) + " " + std::to_string(i)), std::string::npos)
                << t << " " << i;
    // The user's token is unchanged after all the concurrent saves.
    EXPECT_EQ(ini.GetString("ACME/616e6e", "token", ""), "3487fb8cc026080100f190cca64a");
}

TEST_F(SettingsTest, UnlockWithoutLockDoesNothingAndLocksNest) {
    UseProfile("");
    // Locks nest: two locks need two unlocks, and this first unlock and the final extra one do
    // nothing.
    app().UnlockProfile();  // start-up unlocks where nothing was locked
    EXPECT_TRUE(app().LockProfile());
    EXPECT_TRUE(app().LockProfile());
    app().WriteIntSetting("Global", "a", 1);
    app().UnlockProfile();
    // After one of two unlocks the batch is still open, so the file stays empty.
    EXPECT_EQ(ProfileText(), "") << "saved only when the outermost batch ends";
    app().UnlockProfile();
    app().UnlockProfile();
    EXPECT_EQ(platform::IniFile(ProfilePath()).GetInt("Global", "a", 0), 1);
}

// ---- the Global keys at start-up ----

TEST_F(SettingsTest, GlobalKeysAndTheScheduleFolderWithoutAUser) {
    UseProfile(
        "[Global]\naltserver=backup.example.com\nProxyuserid=squid\nProxypassword=c579af586cede58b21\n");
    app().LoadGlobalSettings();
    // Without these keys, server is "Unknown", port 8021 and Proxyport 1080. A non-empty altserver
    // sets alternate_instance.
    EXPECT_EQ(app().server, "Unknown");
    EXPECT_EQ(app().port, 8021);
    EXPECT_TRUE(app().alternate_instance);
    EXPECT_EQ(app().Proxypassword, "proxy pw!");
    EXPECT_EQ(app().Proxyport, 1080);
    EXPECT_EQ(app().CurrentUser, "");
    // SchedDir defaults to the data folder, SchedDirType -1 is taken as 1.
    EXPECT_EQ(app().SchedDir, app().data_folder);
    EXPECT_EQ(app().SchedDirType, 1);
}

// ---- profile files ----

class ProfileFilesTest : public SettingsTest {
  protected:
    // The program folder under the temporary root is where the seed is looked for, and common_ is
    // the application's common data folder.
    void SetUp() override {
        SettingsTest::SetUp();
        program_ = home_.root() / "program";
        fs::create_directories(program_);
        app().program_folder = program_.string();
        app().profile_path = ProfilePath();
        common_ = fs::path(app().folders().common_data);
    }
    fs::path program_, common_;
};

TEST_F(ProfileFilesTest, CreateProfileCopiesTheFirstSeedPrivately) {
    WriteFile(program_ / "pellary.ini", "[Global]\nserver=program\n");
    ::chmod((program_ / "pellary.ini").c_str(), 0644);
    // With only the program seed present, it is copied, and the copy is 0600 although the seed is
    // 0644.
    app().CreateProfile();
    EXPECT_EQ(ProfileText(), "[Global]\nserver=program\n");
    EXPECT_EQ(Mode(home_.profile()), 0600);

    fs::remove(home_.profile());
    fs::create_directories(common_);
    WriteFile(common_ / "pellary.ini", "[Global]\nserver=common\n");
    // Once a common seed exists it is taken in place of the program seed.
    app().CreateProfile();
    EXPECT_EQ(ProfileText(), "[Global]\nserver=common\n");

    WriteFile(common_ / "pellary.ini", "[Global]\nserver=changed\n");
    // An existing profile is never replaced, even after the common seed changes.
    app().CreateProfile();
    EXPECT_EQ(ProfileText(), "[Global]\nserver=common\n") << "an existing profile stays";
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
    // A name containing ".ini." would be a temporary file left behind by the copy.
    for (const auto& entry : fs::directory_iterator(home_.config()))
        EXPECT_EQ(entry.path().filename().string().find(".ini."), std::string::npos) << "no temporary left";
}

TEST_F(ProfileFilesTest, CreateProfileWithoutASeed) {
    app().CreateProfile();
    const std::string seed = (program_ / "pellary.ini").string();
    ASSERT_EQ(boxes().size(), 1u);
    // With no seed, one plain OK box without a timeout names the program seed's path.
    EXPECT_EQ(boxes()[0].text, seed + " does not exist. Cannot create ini file");
    EXPECT_EQ(boxes()[0].type, engine::MB_OK);
    EXPECT_EQ(boxes()[0].seconds, 0u);
    EXPECT_FALSE(fs::exists(home_.profile()));
}

TEST_F(ProfileFilesTest, CreateProfileInAFolderItCannotWrite) {
    const std::string seed = (program_ / "pellary.ini").string();
    WriteFile(seed, "[Global]\n");
    ::chmod(seed.c_str(), 0644);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // The privilege drop and mode changes happen in a forked child, so the test process keeps its
    // rights. The pipe carries the child's box texts back.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Unprivileged, as root may write anywhere: the folders readable, the config folder not writable.
        ::close(report[0]);
        bool ready = true;
        if (::geteuid() == 0) {
            // As root, the folders from the temporary root up to the config folder are opened to
            // 0755 so uid 65534 can reach them. Then group and user are dropped, leaving the
            // config folder unwritable. Otherwise the config folder is made read-only.
            for (fs::path p = home_.config(); p != home_.root().parent_path(); p = p.parent_path())
                ::chmod(p.c_str(), 0755);
            ::chmod(program_.c_str(), 0755);
            ready = ::setgid(65534) == 0 && ::setuid(65534) == 0;
        } else {
            ready = ::chmod(home_.config().c_str(), 0500) == 0;
        }
        std::string texts = ready ? "" : "cannot drop privileges";
        if (ready) {
            engine::set_message_box_presenter(
                [this](const std::string& text, uint32_t type, uint32_t seconds) {
                    return t_.windows.MessageBox(text, type, seconds);
                },
                platform::CurrentThreadId());
            app().CreateProfile();
            for (const RecordedBox& box : boxes()) texts += box.text + "\n";
        }
        // _exit skips destructors and atexit handlers, so the child runs neither the fixture
        // teardown nor any test reporting.
        [[maybe_unused]] ssize_t n = ::write(report[1], texts.data(), texts.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string texts;
    char buffer[512];
    // Reads until end of input, which comes when the child exits and its write end closes.
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        texts.append(buffer, static_cast<size_t>(n));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Exactly one copy error, and no profile left behind.
    EXPECT_EQ(texts, "Error copying profile " + seed + " to " + ProfilePath() + "\n");
    EXPECT_FALSE(fs::exists(home_.profile()));
    ::chmod(home_.config().c_str(), 0700);
}

TEST_F(ProfileFilesTest, ASaveThatCannotBeWrittenIsToldOnce) {
    WriteFile(ProfilePath(), "[Global]\nserver=archive.example\n");
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Unprivileged, as root may write anywhere: the profile and its folder belong to root.
        ::close(report[0]);
        bool ready = true;
        if (::geteuid() == 0) {
            for (fs::path p = home_.config(); p != home_.root().parent_path(); p = p.parent_path())
                ::chmod(p.c_str(), 0755);
            ready = ::setgid(65534) == 0 && ::setuid(65534) == 0;
        } else {
            // Without root, both the folder and the profile become read-only.
            ready = ::chmod(home_.config().c_str(), 0500) == 0 && ::chmod(ProfilePath().c_str(), 0400) == 0;
        }
        std::string texts = ready ? "" : "cannot drop privileges";
        if (ready) {
            engine::set_message_box_presenter(
                [this](const std::string& text, uint32_t type, uint32_t seconds) {
                    return t_.windows.MessageBox(text, type, seconds);
                },
                platform::CurrentThreadId());
            app().OpenProfile(ProfilePath());
            app().enterprise = "ACME";
            app().userid = "ann";
            app().SaveSettings();
            // The second failing save must not show a second box.
            app().SaveSettings();
            // Only each box's first line is compared.
            for (const RecordedBox& box : boxes()) texts += box.text.substr(0, box.text.find('\n')) + "\n";
        }
        [[maybe_unused]] ssize_t n = ::write(report[1], texts.data(), texts.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string texts;
    char buffer[512];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        texts.append(buffer, static_cast<size_t>(n));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(texts, "Warning: The settings could not be saved to " + ProfilePath() + ".\n");
    ::chmod(home_.config().c_str(), 0700);
    ::chmod(ProfilePath().c_str(), 0600);
    // The failed saves leave the old text whole.
    EXPECT_EQ(ReadFile(ProfilePath()), "[Global]\nserver=archive.example\n") << "nothing half-written";
}

TEST_F(ProfileFilesTest, BackupProfileCopiesOnceAndNeverOverwrites) {
    const std::string profile = ProfilePath();
    WriteFile(profile, "first\n");
    // An empty version writes ".bak"; otherwise the name ends in the version. An existing backup
    // is never overwritten, so both keep "first".
    app().BackupProfile(profile, "3.83");
    app().BackupProfile(profile, "");
    WriteFile(profile, "second\n");
    app().BackupProfile(profile, "3.83");
    app().BackupProfile(profile, "");
    EXPECT_EQ(ReadFile(profile + ".3.83"), "first\n");
    EXPECT_EQ(ReadFile(profile + ".bak"), "first\n");
    EXPECT_EQ(Mode(profile + ".3.83"), 0600);
    // A missing profile makes no backup and shows no box.
    app().BackupProfile(profile + ".missing", "");
    EXPECT_FALSE(fs::exists(profile + ".missing.bak"));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
}

TEST_F(ProfileFilesTest, CopyFolderFilesCopiesRegularFilesOnly) {
    const fs::path from = home_.root() / "old", to = home_.root() / "new";
    fs::create_directories(from / "sub");
    WriteFile(from / "Pellary.shd", "schedule");
    WriteFile(from / "sub" / "inner", "x");
    fs::create_symlink(from / "Pellary.shd", from / "link");
    // Only regular files are copied: the subfolder and the symbolic link are skipped.
    app().CopyFolderFiles(from.string(), to.string());
    EXPECT_EQ(ReadFile(to / "Pellary.shd"), "schedule");
    EXPECT_FALSE(fs::exists(to / "sub"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(to / "link")));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});

    // A missing source gives one error box naming both folders.
    app().CopyFolderFiles((home_.root() / "nowhere").string(), to.string());
    EXPECT_EQ(BoxTexts(),
              std::vector<std::string>{"Error copying files from " + (home_.root() / "nowhere").string() +
                                       " to " + to.string() + "."});
}

// ---- registry.ini ----

TEST_F(SettingsTest, RegistryFileHiddenDrivesAndClearPreferences) {
    MessageLog& log = app().message_log();
    log.Attach(nullptr);
    const auto logged = [&log] {
        std::vector<std::string> texts;
        for (size_t i = 1; i < log.top_level_count(); ++i) texts.push_back(log.top_level(i).text());
        return texts;
    };
    const std::string registry = (home_.config() / "registry.ini").string();
    // A missing registry file reads as mask 0 and is not created.
    EXPECT_EQ(ReadHiddenDrivesMask(registry), 0u);
    EXPECT_FALSE(fs::exists(registry)) << "reading makes no file";
    // Clearing still reports success, both as a box and in the message log.
    app().ClearPreferences();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Preferences Cleared"});
    ASSERT_EQ(logged().size(), 1u) << "the message log says it too";
    EXPECT_NE(logged()[0].find(" : Preferences Cleared"), std::string::npos) << logged()[0];

    WriteFile(
        registry,
        "[Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer]\nNoDrives=67108863\n"
        "[Software\\KYV SOFTWARE\\Pellary\\QUARLOW]\na=1\n[Software\\KYV SOFTWARE\\Pellary\\QUARLOW\\Sub]\n"
        "b=2\n[Software\\KYV SOFTWARE\\Pellary\\QUARLOWX]\nc=3\n");
    // The mask comes from NoDrives in the Explorer policies section.
    EXPECT_EQ(ReadHiddenDrivesMask(registry), 67108863u);
    boxes().clear();
    app().ClearPreferences();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Preferences Cleared"});
    platform::IniFile after(registry);
    // Clearing removes the program's section and its subsection but keeps the section whose name
    // only extends it, and any unrelated section.
    EXPECT_EQ(after.SectionNames(),
              (std::vector<std::string>{"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer",
                                        "Software\\KYV SOFTWARE\\Pellary\\QUARLOWX"}));

    WriteFile(registry, "[Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer]\nOther=1\n");
    // Without the NoDrives key, the mask is 0.
    EXPECT_EQ(ReadHiddenDrivesMask(registry), 0u);

    // A registry that cannot be read cannot be cleared.
    fs::remove(registry);
    // A folder in place of the file cannot be read, so clearing fails with a warning box and adds
    // nothing to the log.
    fs::create_directory(registry);
    boxes().clear();
    app().ClearPreferences();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, "WARNING: Preferences NOT Cleared");
    EXPECT_EQ(boxes()[0].type, engine::MB_ICONEXCLAMATION);
    EXPECT_EQ(logged().size(), 2u) << "a failure is the box's alone";
    log.Detach();
}

// ---- the demo profile ----

TEST_F(SettingsTest, DemoProfileOpensLoggedOn) {
    DemoLogin login;
    std::string error;
    // A comment line and a CRLF line end are accepted.
    ASSERT_TRUE(ParseDemoLogin("# demo\nenterprise=DEMO\r\nuser=demo\npassword=demo pass\n", &login, &error))
        << error;
    ASSERT_TRUE(WriteDemoProfile(ProfilePath(), login, "127.0.0.1", 40123, &error)) << error;
    EXPECT_EQ(Mode(home_.profile()), 0600);
    // A new profile has the port right after the server.
    const auto global = platform::IniDocument::Parse(ProfileText()).KeyNames("Global");
    ASSERT_GE(global.size(), 2u);
    EXPECT_EQ(global[0], "server");
    EXPECT_EQ(global[1], "port");
    app().OpenProfile(ProfilePath());
    Load();
    EXPECT_EQ(app().server, "127.0.0.1");
    EXPECT_EQ(app().port, 40123);
    EXPECT_EQ(app().enterprise, "DEMO");
    EXPECT_EQ(app().userid, "demo");
    EXPECT_EQ(app().password, "demo pass");
    // The password is stored only in scrambled form.
    EXPECT_EQ(ProfileText().find("demo pass"), std::string::npos);

    // Refused: no password, an empty password, a repeated key, a line without '=', and an unknown
    // key; each sets an error text.
    for (const char* bad : {"enterprise=DEMO\nuser=demo\n", "enterprise=DEMO\nuser=demo\npassword=\n",
                            "enterprise=DEMO\nenterprise=X\nuser=demo\npassword=p\n", "enterprise DEMO\n",
                            "enterprise=DEMO\nuser=demo\npassword=p\nserver=x\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseDemoLogin(bad, &login, &error));
        EXPECT_FALSE(error.empty());
    }
    // An empty host is refused.
    EXPECT_FALSE(WriteDemoProfile(ProfilePath(), login, "", 1, &error));
    std::ostringstream err;
    // The arguments are the profile, the login file, the host and the port. Every call here
    // returns 1, including one with too few arguments.
    EXPECT_EQ(RunDemoProfile({ProfilePath(), "/nonexistent", "h", "1"}, err), 1);
    EXPECT_NE(err.str().find("cannot read the login file"), std::string::npos);
    EXPECT_EQ(RunDemoProfile({ProfilePath(), "/nonexistent", "h", "70000"}, err), 1);
    EXPECT_EQ(RunDemoProfile({ProfilePath()}, err), 1);
}

}  // namespace
