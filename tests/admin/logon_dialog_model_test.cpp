// The log-on dialog's decisions without a window: where a server text leads and the lock it takes,
// the lists the profile remembers per server, saved passwords, and an OK that checks everything
// before it changes anything.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "admin/logon_dialog_model.h"
#include "app/cabinet_mask.h"
#include "app/hex_text.h"
#include "app/scrambled_text.h"
#include "engine/helpers.h"
#include "platform/ini_file.h"
#include "platform/thread.h"
#include "tests/app/app_fixture.h"

namespace {

// A store that finds an item for one owner and records what it is asked.
class OwnerSchedule : public EmptyTransferSchedule {
  public:
    // Records each lookup as "Find enterprise/userid" and hands out the private item's address
    // only when both fields equal the owner's exactly, letter case included; any other pair gets
    // nullptr, so the model sees no scheduled item for that user.
    CScheduledItem* FindItemByOwner(const std::string& enterprise, const std::string& userid) override {
        calls.push_back("Find " + enterprise + "/" + userid);
        return enterprise == owner_enterprise && userid == owner_userid
                   ? reinterpret_cast<CScheduledItem*>(&item)
                   : nullptr;
    }
    // Records whether the pointer handed back is the one Find gave out, so a test can check that a
    // found item is released and which one; it reports success in every case.
    bool ReleaseFoundItem(CScheduledItem* found) override {
        calls.push_back(found == reinterpret_cast<CScheduledItem*>(&item) ? "Release item" : "Release other");
        return true;
    }
    // The owner whose item the store holds: by default ann of ACME, the user the profile's Global
    // section names as current.
    std::string owner_enterprise = "ACME", owner_userid = "ann";
    // Find and Release calls in the order they came; tests clear it between steps so each check
    // sees only its own calls.
    std::vector<std::string> calls;

  private:
    int item = 0;  // stands for the store's item: only its address is handed out
};

// Scheduler services whose Schedule() is the recording store; other calls, such as the
// StopScheduler a server move makes, are still recorded through the base class.
class OwnerSchedulerServices : public RecordingSchedulerServices {
  public:
    CTransferSchedule& Schedule() override { return store; }
    OwnerSchedule store;
};

// ann's and bob's sections of ACME, a lower-case "acme" section that is another enterprise to an
// exact comparison, and the server "h:80" remembering ann as its last user.
constexpr const char* kProfile = R"([Global]
server=h
port=80
altserver=h:8021
CurrentUser=ACME/616e6e
mapoldent=OLD
mapnewent=NEW
[h:80]
CurrentUser=ACME/626f62
AltCurrentUser=ACME/616e6e,ACME/626f62,acme/6361726c
[h:8021]
CurrentUser=BETA/646f7261
AltCurrentUser=BETA/646f7261
[ACME/616e6e]
enterprise=ACME
userid=ann
CabinetSelectionMask=Doc*
[ACME/626f62]
enterprise=ACME
userid=bob
[acme/6361726c]
enterprise=acme
userid=carl
[BETA/646f7261]
enterprise=BETA
userid=dora
[OLD/616e6e]
enterprise=OLD
userid=ann
)";

// Each test starts from kProfile with ann of ACME loaded, the instance lock taken under the plain
// name, and every message box recorded in windows.boxes and answered from it.
class LogonModelTest : public ::testing::Test {
  protected:
    void SetUp() override { Open(kProfile); }
    // Clears the presenter, because the lambda Open registers captures this fixture and must not
    // outlive it.
    void TearDown() override { engine::set_message_box_presenter(nullptr, 0); }

    // Callable more than once in a test to start over from a given text. Global settings are
    // loaded before the user's because LoadUserSettings is given CurrentUser, which the Global
    // section sets.
    void Open(const std::string& text) {
        ASSERT_TRUE(app.SettleFolders());
        // The profile is written with mode 0600; the saving test checks that an OK leaves that
        // mode as it is.
        std::ofstream(home.profile()) << text;
        ::chmod(home.profile().c_str(), 0600);
        app.OpenProfile(home.profile().string());
        app.LoadGlobalSettings();
        app.LoadUserSettings(app.CurrentUser);
        // Holding the lock before any OK lets the refused-move test check that a failed move keeps
        // this lock held and at the same path; unmoved cases expect it at "KyvMutex.lock".
        ASSERT_TRUE(app.instance_lock().Take(app.folders().runtime, InstanceLockName("Kyv", false, "", 0)));
        engine::set_message_box_presenter(
            [this](const std::string& box, uint32_t type, uint32_t seconds) {
                return windows.MessageBox(box, type, seconds);
            },
            platform::CurrentThreadId());
    }
    // Writes straight to the file on disk; tests use it before a model step that reads the
    // profile, such as a server change or LoadSavedPassword, so the step sees the new key.
    void WriteProfileKey(const std::string& section, const std::string& key, const std::string& value) {
        platform::IniFile ini(home.profile().string());
        ASSERT_TRUE(ini.WriteString(section, key, value));
    }
    std::string ProfileText() const {
        std::ifstream in(home.profile());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string Key(const std::string& section, const std::string& key) const {
        platform::IniFile ini(home.profile().string());
        return ini.GetString(section, key, "<none>");
    }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> out;
        for (const RecordedBox& b : windows.boxes) out.push_back(b.text);
        return out;
    }
    // A model as the main frame fills it for the application's user.
    LogonDialogModel Filled(const std::string& password = "pw") {
        LogonDialogModel m(app);
        m.enterprise = app.enterprise;
        m.userid = app.userid;
        m.password = password;
        return m;
    }

    TempHome home;
    RecordingWindowPorts windows;
    RecordingAdminServices admin;
    OwnerSchedulerServices scheduler;
    // Declared last, because members are built in order and the app takes windows, admin and
    // scheduler, which must already exist.
    CQuarlowwApp app{windows, admin, scheduler};
};

// Counts the entries of /proc/self/fd, including "." and ".." and the descriptor opendir holds;
// those extras are the same on every call, so only a change between two counts means something. If
// the directory can't be opened the result is 0.
size_t OpenDescriptors() {
    size_t n = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir)) ++n;
        ::closedir(dir);
    }
    return n;
}

// Another process holding a lock file until the returned pipe is closed (then it ends).
struct LockHolder {
    pid_t pid = -1;
    int release_fd = -1;
    // By the time this returns, the child has already reported whether it got the lock, so held
    // can be checked at once.
    explicit LockHolder(const std::string& path) {
        int ready[2], release[2];
        // If a pipe can't be made, no child is started, held stays false, and the test's ASSERT on
        // held stops it.
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        pid = ::fork();
        // In the child: take an exclusive, non-blocking flock, report '1' or '0', then block until
        // the parent closes its end of the release pipe. _exit skips the test framework's exit
        // handlers in the copied process.
        if (pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);  // so that the parent's close is seen as the end
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
            // The descriptor stays open, so the flock lasts until the child exits.
            char one = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
            (void)!::write(ready[1], &one, 1);
            char any;
            (void)!::read(release[0], &any, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_fd = release[1];
        char answer = '0';
        // A short read, meaning EOF because the child died or fork failed and ready[1] is already
        // closed here, counts as not held.
        held = ::read(ready[0], &answer, 1) == 1 && answer == '1';
        ::close(ready[0]);
    }
    // Closing the write end makes the child's read return 0, so it exits; waitpid then reaps it
    // and its exit releases the flock.
    ~LockHolder() {
        if (release_fd >= 0) ::close(release_fd);
        if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
    bool held = false;
};

}  // namespace

// Each row gives the current host and port, the typed text, and the plan expected. Text naming the
// current host with no port, or with the same port, is no move. A host without a port keeps the
// current port, 9000 here, but locks 8021. "g:09000" reads as port 9000.
TEST(ServerMove, FollowsTheHostAndPortOfTheText) {
    struct Case {
        std::string host;
        uint16_t port;
        std::string text;
        bool valid, move;
        std::string new_host;
        uint16_t new_port, lock_port;
    } cases[] = {
        {"h", 9000, "h", true, false, "h", 9000, 0},
        {"h", 9000, "g", true, true, "g", 9000, 8021},  // no port: locks 8021, keeps 9000
        {"h", 9000, "h:9000", true, false, "h", 9000, 0},
        {"h", 8021, "g:1234", true, true, "g", 1234, 1234},
        {"h", 8021, "h:1234", true, true, "h", 1234, 1234},
        {"h", 8021, "g:09000", true, true, "g", 9000, 9000},
    };
    for (const Case& c : cases) {
        const ServerMove plan = PlanServerMove(c.host, c.port, c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(plan.valid, c.valid);
        EXPECT_EQ(plan.move, c.move);
        EXPECT_EQ(plan.host, c.new_host);
        EXPECT_EQ(plan.port, c.new_port);
        // lock_port is checked only for moves; for the other rows the table's 0 is not compared.
        if (c.move) {
            EXPECT_EQ(plan.lock_port, c.lock_port);
        }
    }
    // Refused: port 0, a non-number, a bracket, 65536 (above 65535), empty text, an empty port, a
    // blank and two ports.
    for (const char* bad : {"g:0", "g:x", "a]b", "g:65536", "", "g:", "a b", "h:80:81"})
        EXPECT_FALSE(PlanServerMove("h", 9000, bad).valid) << bad;
}

// Entries are compared whole, within commas, so "ab" is not in "abc" and "h:80" is not in
// "h:8021"; the last argument turns on case-insensitive comparison. An empty list holds no entry,
// not even an empty one.
TEST(LogonModelText, WholeEntriesAndWholeCharacters) {
    EXPECT_FALSE(ListHoldsEntry("abc", "ab", false));
    EXPECT_FALSE(ListHoldsEntry("h:8021", "h:80", false));
    EXPECT_TRUE(ListHoldsEntry("x,h:80,y", "h:80", false));
    EXPECT_FALSE(ListHoldsEntry("ACME/6162", "acme/6162", false));
    EXPECT_TRUE(ListHoldsEntry("ACME/6162", "acme/6162", true));
    EXPECT_FALSE(ListHoldsEntry("", "", false));

    // A limit of 255 bytes never splits a character: 255 'a' plus the two-byte é is 257, so é is
    // dropped; 254 plus 2 is 256, dropped; 253 plus 2 is 255, kept whole.
    const std::string e_acute = "\xc3\xa9";
    EXPECT_EQ(LimitUtf8Bytes(std::string(255, 'a') + e_acute, 255), std::string(255, 'a'));
    EXPECT_EQ(LimitUtf8Bytes(std::string(254, 'a') + e_acute, 255), std::string(254, 'a'));
    EXPECT_EQ(LimitUtf8Bytes(std::string(253, 'a') + e_acute, 255), std::string(253, 'a') + e_acute);
}

// For plain "g", PlanServerMove keeps the current port (80 here) but locks 8021, so the lock is
// named for g.8021 while app.port stays 80.
TEST_F(LogonModelTest, MovesToAnotherServerWithItsLockAndKeepsThePortOfAPlainHost) {
    struct Case {
        std::string text;
        bool move;
        std::string server;
        uint16_t port;
        std::string lock;
    } cases[] = {
        {"h", false, "h", 80, "KyvMutex.lock"},
        {"h:80", false, "h", 80, "KyvMutex.lock"},
        {"g", true, "g", 80, "KyvMutex[g.8021].lock"},
        {"g:1234", true, "g", 1234, "KyvMutex[g.1234].lock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Open(kProfile);
        // A move sets alternate_instance, so it is reset before each row.
        app.alternate_instance = false;  // as when started for one server
        scheduler.calls.clear();
        LogonDialogModel m = Filled();
        m.Init();
        m.server_text = c.text;
        ASSERT_TRUE(m.OnOK()) << testing::PrintToString(BoxTexts());
        EXPECT_EQ(app.server, c.server);
        EXPECT_EQ(app.port, c.port);
        EXPECT_EQ(app.instance_lock().path(), app.folders().runtime + "/" + c.lock);
        EXPECT_EQ(app.alternate_instance, c.move);
        // A move stops the scheduler once; staying on h makes no scheduler call at all.
        EXPECT_EQ(scheduler.calls,
                  c.move ? std::vector<std::string>{"StopScheduler"} : std::vector<std::string>{});
        // The profile follows: the server with its port, and the entry at the list's head.
        EXPECT_EQ(Key("Global", "server"), c.server);
        EXPECT_EQ(Key("Global", "port"), std::to_string(c.port));
        const std::string entry = c.server + ":" + std::to_string(c.port);
        // rfind(entry, 0) == 0 means the list starts with entry, so the server that was just used
        // heads altserver.
        EXPECT_EQ(Key("Global", "altserver").rfind(entry, 0), 0u) << Key("Global", "altserver");
    }
    EXPECT_TRUE(windows.boxes.empty());
}

// Another process holds the lock file for g:1234, so a move there fails at the lock. The other
// rows fail parsing and never get to the lock.
TEST_F(LogonModelTest, ARefusedServerChangesNothingAndLeaksNoDescriptor) {
    const std::string lock_path = app.folders().runtime + "/KyvMutex[g.1234].lock";
    LockHolder other(lock_path);
    ASSERT_TRUE(other.held);
    struct Case {
        std::string text, box;
    } cases[] = {
        {"g:1234", "Pellary is already running on this machine for g:1234"},
        {"g:0", "Invalid server address: g:0"},
        {"g:x", "Invalid server address: g:x"},
        {"a]b", "Invalid server address: a]b"},
    };
    const std::string before = ProfileText();
    const std::string held = app.instance_lock().path();
    const bool alternate = app.alternate_instance;
    for (const Case& c : cases) {
        windows.boxes.clear();
        // Counted before each OK, so a lock attempt that fails must close the file it opened.
        const size_t descriptors = OpenDescriptors();
        LogonDialogModel m = Filled("new password");
        m.Init();
        m.server_text = c.text;
        EXPECT_FALSE(m.OnOK());
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.box});
        EXPECT_EQ(OpenDescriptors(), descriptors) << c.text;
        EXPECT_EQ(app.server, "h");
        EXPECT_EQ(app.port, 80);
        // The typed "new password" never reaches the app, because OnOK checks everything before it
        // assigns anything.
        EXPECT_EQ(app.password, "");
        EXPECT_EQ(app.instance_lock().path(), held);
        EXPECT_TRUE(app.instance_lock().held());
        EXPECT_EQ(app.alternate_instance, alternate);
        EXPECT_TRUE(scheduler.calls.empty());
    }
    // The profile is compared byte for byte, so a refused OK must not even rewrite it with the
    // same values.
    EXPECT_EQ(ProfileText(), before);
}

// One box per row, each naming the first problem. The blank userid "   " counts as missing because
// trailing blanks are taken off first, as the end of this test shows. Control characters are
// refused in the enterprise and the userid.
TEST_F(LogonModelTest, RefusesMissingFieldsBeforeAnythingChanges) {
    struct Case {
        std::string enterprise, userid, password, mask, box;
    } cases[] = {
        {"", "ann", "pw", "*", "Please enter an enterprise"},
        {"ACME", "ann", "", "*", "Please enter a password"},
        {"ACME", "   ", "pw", "*", "Please enter a userid and password"},
        {"ACME", "", "pw", "*", "Please enter a userid and password"},
        {"ACME", "ann", "pw", "Doc )", kInvalidCabinetMaskText},
        {"AC\nME", "ann", "pw", "*",
         "The enterprise name must not hold a line end or another control character."},
        {"ACME", "a\rnn", "pw", "*", "The userid must not hold a line end or another control character."},
    };
    const std::string before = ProfileText();
    for (const Case& c : cases) {
        windows.boxes.clear();
        LogonDialogModel m(app);
        m.Init();
        m.enterprise = c.enterprise;
        m.userid = c.userid;
        m.password = c.password;
        m.cabinet_mask = c.mask;
        EXPECT_FALSE(m.OnOK());
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.box});
    }
    EXPECT_EQ(ProfileText(), before);
    EXPECT_EQ(app.password, "");
    // ann's mask from her section survives the refused "Doc )".
    EXPECT_EQ(app.CabinetSelectionMask, "Doc*");

    // Trailing blanks go, leading ones stay.
    LogonDialogModel m = Filled();
    m.userid = "  bob  ";
    ASSERT_TRUE(m.OnOK());
    EXPECT_EQ(app.userid, "  bob");
}

// The server list is the app's own entry "h:80" followed by altserver's "h:8021". The user "ab" is
// not found inside "ACME/616263", so ab is added after the server's remembered abc and bob and
// selected as index 2.
TEST_F(LogonModelTest, ListsRememberedUsersOfTheServerByWholeEntries) {
    // The application's own entry "h:80" is not hidden by "h:8021", nor user "ab" by "abc".
    WriteProfileKey("h:80", "AltCurrentUser", "ACME/616263,ACME/626f62");
    WriteProfileKey("ACME/616263", "enterprise", "ACME");
    WriteProfileKey("ACME/616263", "userid", "abc");
    WriteProfileKey("ACME/6162", "enterprise", "ACME");
    WriteProfileKey("ACME/6162", "userid", "ab");
    // Makes ab the loaded user, one the h:80 server's list doesn't name.
    app.LoadUserSettings("ACME/6162");
    LogonDialogModel m(app);
    m.enterprise = "ACME";
    m.userid = "ab";
    m.Init();
    EXPECT_EQ(m.servers.entries, (std::vector<std::string>{"h:80", "h:8021"}));
    EXPECT_EQ(m.servers.selected, 0);
    EXPECT_EQ(m.server_text, "h:80");
    EXPECT_EQ(m.enterprises.entries, (std::vector<std::string>{"ACME", "ACME", "ACME"}));
    EXPECT_EQ(m.users.entries, (std::vector<std::string>{"abc", "bob", "ab"}));
    EXPECT_EQ(m.users.selected, 2);

    m.password = "pw";
    ASSERT_TRUE(m.OnOK());
    EXPECT_EQ(Key("h:80", "CurrentUser"), "ACME/6162");
    // OK appends ab to the server's list and makes ab its CurrentUser; altserver keeps "h:80" at
    // its head with no duplicate.
    EXPECT_EQ(Key("h:80", "AltCurrentUser"), "ACME/616263,ACME/626f62,ACME/6162");
    EXPECT_EQ(Key("Global", "altserver"), "h:80,h:8021");
}

// With no enterprise or userid given, the server's CurrentUser (bob) fills both. Enterprises list
// one entry per remembered user, duplicates included. Users are those whose enterprise equals the
// chosen one exactly, so carl of "acme" is left out. bob's section has no mask, so the mask is
// "*".
TEST_F(LogonModelTest, ListsFilterUsersByTheExactEnterpriseAndPreselectTheServersLastUser) {
    // Nothing given: the server's CurrentUser (bob) is chosen; "acme" carl is another enterprise.
    LogonDialogModel m(app);
    m.enterprise = "";
    m.userid = "";
    m.Init();
    EXPECT_TRUE(m.enterprises.shown);
    EXPECT_EQ(m.enterprises.entries, (std::vector<std::string>{"ACME", "ACME", "acme"}));
    EXPECT_EQ(m.enterprise, "ACME");
    EXPECT_EQ(m.users.entries, (std::vector<std::string>{"ann", "bob"}));
    EXPECT_EQ(m.userid, "bob");
    EXPECT_EQ(m.cabinet_mask, "*");

    // Choosing "acme" refills the users with carl alone; choosing ann loads her mask.
    ASSERT_TRUE(m.OnEnterpriseSelChange(2));
    EXPECT_EQ(m.users.entries, std::vector<std::string>{"carl"});
    ASSERT_TRUE(m.OnEnterpriseSelChange(0));
    ASSERT_TRUE(m.OnUserSelChange(0));
    EXPECT_EQ(m.userid, "ann");
    EXPECT_EQ(m.cabinet_mask, "Doc*");

    // Without alternate servers there are no lists at all, and OK names no server section.
    WriteProfileKey("Global", "altserver", "");
    // Reopened from the edited text, so the app loads a profile with an empty altserver.
    Open(ProfileText());
    LogonDialogModel plain = Filled();
    plain.Init();
    EXPECT_FALSE(plain.servers.shown);
    EXPECT_FALSE(plain.enterprises.shown);
    EXPECT_FALSE(plain.users.shown);
    ASSERT_TRUE(plain.OnOK());
    // The h:80 section still names bob, though ann logged on.
    EXPECT_EQ(Key("h:80", "CurrentUser"), "ACME/626f62");
    EXPECT_EQ(Key("Global", "altserver"), "");
}

// Choosing h:8021 loads that server's last user, dora of BETA, and empties the password typed for
// h, since dora has no saved token yet.
TEST_F(LogonModelTest, AnotherServerOffersOnlyItsOwnSavedPassword) {
    LogonDialogModel m = Filled("typed for h");
    m.Init();
    ASSERT_EQ(m.servers.entries, (std::vector<std::string>{"h:80", "h:8021"}));
    ASSERT_TRUE(m.OnServerSelChange(1));
    EXPECT_EQ(m.server_text, "h:8021");
    EXPECT_EQ(m.enterprise, "BETA");
    EXPECT_EQ(m.userid, "dora");
    EXPECT_EQ(m.password, "");

    // hex=1 marks the token as stored in ScrambleText's form. Switching away and back makes the
    // model read dora's token again.
    WriteProfileKey("BETA/646f7261", "token", ScrambleText("dora's", "dora"));
    WriteProfileKey("BETA/646f7261", "hex", "1");
    ASSERT_TRUE(m.OnServerSelChange(0));
    ASSERT_TRUE(m.OnServerSelChange(1));
    EXPECT_EQ(m.password, "dora's");
}

// Looks among "tok0" to "tok999" for a raw token whose unscrambled text is as long as the token
// itself, the form read with hex=0; the ASSERT stops the test if none is found.
TEST_F(LogonModelTest, ReadsSavedTokensUpTo255Bytes) {
    // A token stored the old way (hex=0): plain bytes whose clear text holds no NUL.
    std::string raw_password, raw_token;
    for (int n = 0; n < 1000 && raw_token.empty(); ++n) {
        const std::string candidate = "tok" + std::to_string(n);
        const std::string clear = UnscrambleText(candidate, "ann", false).value_or("");
        if (clear.size() == candidate.size()) raw_password = clear, raw_token = candidate;
    }
    ASSERT_FALSE(raw_token.empty());
    struct Case {
        std::string token, hex, password;
    } cases[] = {
        {"", "1", ""},
        {ScrambleText("x", "ann"), "1", "x"},
        {ScrambleText(std::string(255, 'p'), "ann"), "1", std::string(255, 'p')},
        {raw_token, "0", raw_password},
        {ScrambleText(std::string(300, 'p'), "ann"), "1", ""},  // longer than the buffer: none
    };
    // An empty token gives no password; 255 bytes are read whole; a 300-byte token gives an empty
    // password rather than a cut one.
    for (const Case& c : cases) {
        WriteProfileKey("ACME/616e6e", "token", c.token);
        WriteProfileKey("ACME/616e6e", "hex", c.hex);
        LogonDialogModel m = Filled("");
        m.Init();
        EXPECT_EQ(m.password, c.password) << c.token.size();
        m.password = "left over";
        // LoadSavedPassword overwrites what was typed even when the saved result is empty, as the
        // empty rows show.
        m.LoadSavedPassword();
        EXPECT_EQ(m.password, c.password);
    }
}

// "acme" with bob is saved as the profile's "ACME", with no box. The password is stored scrambled
// with the userid and in hex form, and the file keeps mode 0600.
TEST_F(LogonModelTest, SavesPasswordSelectsTheUserAndTellsOfARename) {
    LogonDialogModel m(app);
    m.Init();
    m.enterprise = "acme";  // the same enterprise in other letters: no notice
    m.userid = "bob";
    m.password = "secret";
    m.cabinet_mask = "P*";
    ASSERT_TRUE(m.OnOK());
    EXPECT_TRUE(windows.boxes.empty());
    EXPECT_EQ(m.enterprise, "ACME");
    EXPECT_EQ(app.enterprise, "ACME");
    EXPECT_EQ(app.userid, "bob");
    EXPECT_EQ(app.password, "secret");
    EXPECT_EQ(app.CabinetSelectionMask, "P*");
    EXPECT_EQ(Key("Global", "CurrentUser"), "ACME/626f62");
    EXPECT_EQ(UnscrambleText(Key("ACME/626f62", "token"), "bob", true), "secret");
    struct stat st {};
    ASSERT_EQ(::stat(home.profile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The profile maps enterprise OLD to NEW: OK shows one exclamation box that closes after 30
    // seconds and moves both the app and the model to NEW.
    LogonDialogModel renamed(app);
    renamed.Init();
    renamed.enterprise = "OLD";
    renamed.userid = "ann";
    renamed.password = "pw";
    ASSERT_TRUE(renamed.OnOK());
    ASSERT_EQ(windows.boxes.size(), 1u);
    EXPECT_EQ(windows.boxes[0].text, "Enterprise \"OLD\" has been renamed \"NEW\".");
    EXPECT_EQ(windows.boxes[0].type, engine::MB_ICONEXCLAMATION);
    EXPECT_EQ(windows.boxes[0].seconds, 30u);
    EXPECT_EQ(app.enterprise, "NEW");
    EXPECT_EQ(renamed.enterprise, "NEW");
}

// ann owns a scheduled item, so turning remember_password off asks first. The item is found and
// released before the box. Cancel returns false and leaves the profile, the password and the
// remember flag as they were.
TEST_F(LogonModelTest, NotRememberingAScheduledOwnersPasswordAsksFirst) {
    const std::string before = ProfileText();
    // One queued answer, taken by the first box only.
    windows.box_answers = {engine::IDCANCEL};
    LogonDialogModel m = Filled("pw");
    m.Init();
    m.remember_password = false;
    EXPECT_FALSE(m.OnOK());
    EXPECT_EQ(BoxTexts(),
              std::vector<std::string>{
                  "WARNING: AT least one schedule Item cannot be run if this password is not saved."});
    EXPECT_EQ(windows.boxes[0].type, engine::MB_OKCANCEL | engine::MB_ICONEXCLAMATION);
    EXPECT_EQ(scheduler.store.calls, (std::vector<std::string>{"Find ACME/ann", "Release item"}));
    EXPECT_EQ(ProfileText(), before);
    EXPECT_EQ(app.password, "");
    EXPECT_TRUE(app.remember_password);

    WriteProfileKey("ACME/616e6e", "token", ScrambleText("old", "ann"));
    WriteProfileKey("ACME/616e6e", "hex", "1");
    scheduler.store.calls.clear();
    windows.boxes.clear();
    // This time the OK removes the saved token and clears the app's remember flag.
    ASSERT_TRUE(m.OnOK());  // answered OK this time
    EXPECT_EQ(scheduler.store.calls, (std::vector<std::string>{"Find ACME/ann", "Release item"}));
    EXPECT_EQ(Key("ACME/616e6e", "token"), "");
    EXPECT_FALSE(app.remember_password);

    // The owner is looked for under the enterprise's new name; someone else is not asked about.
    scheduler.store.calls.clear();
    windows.boxes.clear();
    LogonDialogModel old(app);
    old.Init();
    old.enterprise = "OLD";
    old.userid = "bob";
    old.password = "pw";
    old.remember_password = false;
    ASSERT_TRUE(old.OnOK());
    // OLD is looked up under its new name, NEW. bob owns no item, so nothing is released and no
    // box asks.
    EXPECT_EQ(scheduler.store.calls, std::vector<std::string>{"Find NEW/bob"});
}

// Every section:key pair is read before OK. Afterwards each key must hold its old value unless its
// section is h:80, and the app keeps do_not_save set.
TEST_F(LogonModelTest, DoNotSaveWritesOnlyTheServersSection) {
    platform::IniFile before_ini(home.profile().string());
    std::vector<std::pair<std::string, std::string>> before;
    for (const std::string& section : before_ini.SectionNames())
        for (const std::string& key : before_ini.KeyNames(section))
            before.emplace_back(section + ":" + key, before_ini.GetString(section, key, ""));

    LogonDialogModel m = Filled("pw");
    m.Init();
    m.userid = "bob";
    m.do_not_save = true;
    ASSERT_TRUE(m.OnOK());
    EXPECT_TRUE(app.do_not_save);
    platform::IniFile after(home.profile().string());
    for (const auto& [name, value] : before) {
        // Section names hold ':' themselves, so the key is what follows the last ':', and h:80
        // keys are recognized by their "h:80:" prefix.
        if (name.rfind("h:80:", 0) == 0) continue;
        const std::string section = name.substr(0, name.rfind(':'));
        EXPECT_EQ(after.GetString(section, name.substr(name.rfind(':') + 1), "<none>"), value) << name;
    }
    // bob was already h:80's CurrentUser and in its list, so even that section holds the same
    // values, while Global still names ann.
    EXPECT_EQ(after.GetString("h:80", "CurrentUser", ""), "ACME/626f62");
    EXPECT_EQ(after.GetString("h:80", "AltCurrentUser", ""), "ACME/616e6e,ACME/626f62,acme/6361726c");
    EXPECT_EQ(after.GetString("Global", "CurrentUser", ""), "ACME/616e6e");
}
