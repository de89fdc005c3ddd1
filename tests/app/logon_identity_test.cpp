// Who the program works as, without a server: the fields a request carries, the logon line and the
// title, the open server sessions and Pid, account expiry at a given time, the enterprise rename,
// saved passwords and the staging drive.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/volumes.h"
#include "engine/helpers.h"
#include "platform/ini_file.h"
#include "platform/thread.h"
#include "platform/window_message.h"
#include "tests/app/app_fixture.h"
#include "tests/support/test_files.h"
#include "tests/support/unprivileged_check.h"

namespace fs = std::filesystem;

namespace {

// Seconds in a day (86400), used to step test times by whole days back from a validity end.
constexpr std::time_t kDay = 24 * 60 * 60;
// The style that every expiry warning box must carry: an exclamation icon combined with the
// bring-to-foreground flag. ExpiryWarningsAtAGivenTime compares each recorded box's type with it.
constexpr uint32_t kWarningStyle = engine::MB_ICONEXCLAMATION | engine::MB_SETFOREGROUND;

// The store's calls, in order, and the answer it gives to a rename.
class RecordingSchedule : public EmptyTransferSchedule {
  public:
    // Each override appends its name to calls, so a test can compare the exact order of Lock,
    // Rename, Write and Unlock that the application makes.
    void Lock() override { calls.push_back("Lock"); }
    void Unlock() override { calls.push_back("Unlock"); }
    // Writing always reports success, so any difference in the recorded sequence comes from the
    // rename's answer alone.
    bool WriteSchedule() override {
        calls.push_back("Write");
        return true;
    }
    // Records the field, the old and new values and the enterprise, and adds " apply" only when
    // apply is true. For example, "Rename enterprise ACME NEWCO of ACME apply". It returns answer,
    // which tests set to false to make the rename fail.
    bool RenameEnterprise(const std::string& field, const std::string& old_value,
                          const std::string& new_value, const std::string& enterprise, bool apply) override {
        calls.push_back("Rename " + field + " " + old_value + " " + new_value + " of " + enterprise +
                        (apply ? " apply" : ""));
        return answer;
    }
    // Grows across calls and is never reset here; tests clear it between rounds.
    std::vector<std::string> calls;
    bool answer = true;
};

// Hands the application this recording store as its schedule, so every schedule call the
// application makes lands in schedule.calls.
class ScheduleRecordingServices : public RecordingSchedulerServices {
  public:
    CTransferSchedule& Schedule() override { return schedule; }
    RecordingSchedule schedule;
};

// Local midnight of a date; the end of validity that a "YYYYMMDD" text names.
std::time_t Midnight(int year, int month, int day) {
    // The zero-initialised tm gives hour, minute and second 0. tm_isdst = -1 lets mktime decide
    // whether daylight saving time applies, so the result is local midnight in either season. For
    // example, Midnight(2030, 6, 15) is 00:00 local time on 15 June 2030.
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// The "YYYYMMDD" text of the local day `days` after the one of `when`.
std::string DateText(std::time_t when, int days) {
    std::tm t{};
    localtime_r(&when, &t);
    // tm_mday may run past the month, for example 25 + 20 = 45; mktime normalises this into the
    // right day of a later month.
    t.tm_mday += days;
    t.tm_hour = 12;  // away from any daylight saving time change at night
    t.tm_isdst = -1;
    std::time_t moved = std::mktime(&t);
    // Reads the normalised fields back, because the tm passed to mktime still holds the raw day
    // count that strftime would otherwise format.
    localtime_r(&moved, &t);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &t);
    return text;
}

// Clears all nine bytes, then copies at most eight characters, so the field always ends in a NUL.
// A longer text is cut, and an empty text leaves the field blank.
void SetDate(char (&field)[9], const std::string& text) {
    std::fill(std::begin(field), std::end(field), '\0');
    text.copy(field, sizeof field - 1);
}

class IdentityTest : public ::testing::Test {
  protected:
    // The folders are settled before the profile is opened. Boxes are routed to the recorder, and
    // the identity is set to fixed values that the tests then expect to see in requests, titles
    // and texts.
    void SetUp() override {
        ASSERT_TRUE(app.SettleFolders());
        fs::create_directories(home.config());
        app.OpenProfile(home.profile().string());
        windows.frame = true;
        RecordBoxesHere();
        app.enterprise = "ACME";
        app.userid = "ann";
        app.password = "Ann's pw";
        app.server = "archive.example";
        app.port = 8021;
    }
    // Removes the presenter so that the lambda capturing this fixture is not called after the
    // fixture is gone.
    void TearDown() override { engine::set_message_box_presenter(nullptr, 0); }

    // Registers the presenter together with the id of the calling thread; every box it receives is
    // appended to windows.boxes.
    void RecordBoxesHere() {
        engine::set_message_box_presenter(
            [this](const std::string& text, uint32_t type, uint32_t seconds) {
                return windows.MessageBox(text, type, seconds);
            },
            platform::CurrentThreadId());
    }
    // Copies the texts in the order they were shown, so that a whole sequence of boxes can be
    // compared at once.
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const RecordedBox& box : windows.boxes) texts.push_back(box.text);
        return texts;
    }
    // The profile as another process sees it.
    std::string Stored(const std::string& section, const std::string& key) {
        // Opens the profile afresh instead of asking the application. It returns "(none)" for an
        // absent key, so an absent key can be told apart from an empty one, such as Pid after
        // every pair has been removed.
        platform::IniFile other(home.profile().string());
        return other.GetString(section, key, "(none)");
    }
    // Writes through a separate file object, which models another process changing the profile
    // between the application's own calls.
    void StoreAsAnotherProcess(const std::string& section, const std::string& key, const std::string& value) {
        platform::IniFile other(home.profile().string());
        ASSERT_TRUE(other.WriteString(section, key, value));
    }
    // Takes sessions_mutex because engine threads change open_sessions concurrently, and returns a
    // copy made under the lock.
    std::string OpenSessions() {
        std::lock_guard<std::mutex> guard(app.sessions_mutex);
        return app.open_sessions;
    }

    // Members are built in order of declaration, so home, windows, admin and scheduler all exist
    // before app, which is constructed with references to the last three; app must stay last.
    TempHome home;
    RecordingWindowPorts windows;
    RecordingAdminServices admin;
    ScheduleRecordingServices scheduler;
    CQuarlowwApp app{windows, admin, scheduler};
};

// ---- the request's fields, the logon line, the title ----

TEST_F(IdentityTest, FillLogonFieldsPutsTheIdentityIntoTheRequest) {
    // The keep-alive value is expected to be copied into keepalive_secs. The stale pointer is set
    // beforehand to show that filling the fields clears it to nullptr.
    app.KeepAlive = 120;
    std::string stale = "1 2";
    app.requests[0].stale_sessions = &stale;
    engine::TransferRequest* r = app.FillLogonFields();
    ASSERT_EQ(r, &app.requests[0]) << "the interactive request when none is given";
    EXPECT_EQ(r->userid, "ann");
    EXPECT_EQ(r->enterprise, "ACME");
    EXPECT_EQ(r->password, "Ann's pw");
    EXPECT_EQ(r->server_host, "archive.example");
    EXPECT_EQ(r->server_port, 8021);
    EXPECT_EQ(r->client_text, "pellary 3.84 Linux");
    EXPECT_EQ(r->keepalive_secs, 120);
    EXPECT_EQ(r->stale_sessions, nullptr) << "only a starting engine thread hands over sessions to end";

    // Given a request of its own, FillLogonFields fills that request and returns it instead of the
    // interactive one.
    engine::TransferRequest other;
    EXPECT_EQ(app.FillLogonFields(&other), &other);
    EXPECT_EQ(other.userid, "ann");
}

TEST_F(IdentityTest, LogonTextNamesTheServerOnlyForAnAlternateInstance) {
    // The greeting line appears verbatim after the comma in the logon text.
    app.SetGreetingLine("220-7 PELARC 101500 0042 abcdef");
    EXPECT_EQ(app.GetLogonText(),
              "Logon successful for enterprise/user:ACME/ann,220-7 PELARC 101500 0042 abcdef");
    // With an alternate instance the text also names server:port, and the port is taken from
    // app.port (here 8121).
    app.alternate_instance = true;
    app.port = 8121;
    EXPECT_EQ(app.GetLogonText(),
              "Logon successful for server/enterprise/user:archive.example:8121/ACME/ann,220-7 PELARC 101500 "
              "0042 abcdef");
}

// ---- the open server sessions ----

TEST_F(IdentityTest, PairsAreAddedAndRemovedWholeAndPidFollows) {
    // Pairs are appended in order with single spaces between them, and Pid mirrors the in-memory
    // text after every change.
    app.AddServerSession("1", "2");
    app.AddServerSession("3", "4");
    EXPECT_EQ(OpenSessions(), "1 2 3 4");
    EXPECT_EQ(Stored("Global", "Pid"), "1 2 3 4");
    app.RemoveServerSession("1", "2");
    EXPECT_EQ(OpenSessions(), "3 4");
    EXPECT_EQ(Stored("Global", "Pid"), "3 4");
    app.RemoveServerSession("3", "4");
    EXPECT_EQ(OpenSessions(), "");
    EXPECT_EQ(Stored("Global", "Pid"), "");
}

// Removal matches two ids only as a whole pair at a pair boundary, and removes only the first
// match. A reversed pair is no match, and an empty list stays empty.
TEST_F(IdentityTest, OnlyAWholePairIsRemoved) {
    struct Case {
        std::string text, id1, id2, after;
    };
    for (const Case& c : std::vector<Case>{
             {"11 22", "1", "2", "11 22"},          // no substring of another pair
             {"1 2 3 4", "2", "3", "1 2 3 4"},      // the end of one pair and the start of the next
             {"5 6 1 2 1 2", "1", "2", "5 6 1 2"},  // the first one only
             {"1 2", "2", "1", "1 2"},
             {"", "1", "2", ""},
         }) {
        SCOPED_TRACE(c.text + " less " + c.id1 + " " + c.id2);
        {
            // The in-memory list and Pid are seeded with the same text, so each case checks that
            // both are edited alike.
            std::lock_guard<std::mutex> guard(app.sessions_mutex);
            app.open_sessions = c.text;
        }
        StoreAsAnotherProcess("Global", "Pid", c.text);
        app.RemoveServerSession(c.id1, c.id2);
        EXPECT_EQ(OpenSessions(), c.after);
        EXPECT_EQ(Stored("Global", "Pid"), c.after);
    }
}

// The application re-reads Pid before writing it. So the pair 77 78, written by another process,
// survives this add, and a later removal takes out only 1 2 while the other process's pairs
// remain.
TEST_F(IdentityTest, PidKeepsThePairsOfAnotherProcess) {
    app.AddServerSession("1", "2");
    StoreAsAnotherProcess("Global", "Pid", "1 2 77 78");  // a stub-opening process logged on meanwhile
    app.AddServerSession("3", "4");
    EXPECT_EQ(Stored("Global", "Pid"), "1 2 77 78 3 4");
    EXPECT_EQ(OpenSessions(), "1 2 3 4") << "the program ends only its own sessions";

    StoreAsAnotherProcess("Global", "Pid", "1 2 77 78 3 4 91 92");
    app.RemoveServerSession("1", "2");
    EXPECT_EQ(Stored("Global", "Pid"), "77 78 3 4 91 92");
    EXPECT_EQ(OpenSessions(), "3 4");
}

// With do_not_save the in-memory list still changes, but Pid is left untouched, even by a removal
// of a pair that Pid holds.
TEST_F(IdentityTest, DoNotSaveKeepsPidAsItIs) {
    StoreAsAnotherProcess("Global", "Pid", "9 9");
    app.do_not_save = true;
    app.AddServerSession("1", "2");
    app.RemoveServerSession("9", "9");
    EXPECT_EQ(OpenSessions(), "1 2");
    EXPECT_EQ(Stored("Global", "Pid"), "9 9");
}

TEST_F(IdentityTest, EngineThreadsAddAndRemoveAtOnce) {
    // Each thread adds and removes 20 pairs of its own, then leaves one pair "keptN x".
    constexpr int kThreads = 6, kRounds = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int round = 0; round < kRounds; ++round) {
                const std::string id1 = std::to_string(t), id2 = std::to_string(round);
                app.AddServerSession(id1, id2);
                app.RemoveServerSession(id1, id2);
            }
            app.AddServerSession("kept" + std::to_string(t), "x");
        });
    }
    // The user-interface thread reads the text meanwhile, as a starting engine thread does.
    for (int i = 0; i < 50; ++i) (void)OpenSessions();
    for (std::thread& thread : threads) thread.join();
    // Each kept pair is 7 characters, plus a space before the next pair. So 6 × 8 − 1 = 47
    // characters prove that no round pair and no extra space remains. This holds only while the
    // thread number has a single digit.
    for (const std::string& text : {OpenSessions(), Stored("Global", "Pid")}) {
        SCOPED_TRACE(text);
        for (int t = 0; t < kThreads; ++t)
            EXPECT_NE(text.find("kept" + std::to_string(t) + " x"), std::string::npos);
        EXPECT_EQ(text.size(), static_cast<size_t>(kThreads) * std::string("keptN x ").size() - 1);
    }
}

// ---- account expiry ----

TEST_F(IdentityTest, ExpiryWarningsAtAGivenTime) {
    // end is local midnight on 15 June 2030, the end of validity that "20300615" names. The cases
    // show the following. Whole days left are rounded down: 59 days and 23 hours gives 59. Exactly
    // 60 days ahead gives no box, while a second less gives one. Any time at or past end has
    // expired. A month of 0 or 13, a day of 0 or 32, year 1899, a short text, a non-digit or an
    // empty text gives no box. The enterprise warning comes before the user warning.
    const std::time_t end = Midnight(2030, 6, 15);
    const std::time_t noon_that_day = Midnight(2030, 6, 15) + 12 * 60 * 60;
    struct Case {
        const char* what;
        std::string enterprise_date, user_date;
        std::time_t now;
        std::vector<std::string> boxes;
    };
    const std::string expires59 = "WARNING: Enterprise \"ACME\" expires in 59 days";
    for (const Case& c : std::vector<Case>{
             {"59 days and 23 hours ahead", "20300615", "", end - 59 * kDay - 23 * 60 * 60, {expires59}},
             {"60 whole days ahead", "20300615", "", end - 60 * kDay, {}},
             {"a second under 60 days", "20300615", "", end - 60 * kDay + 1, {expires59}},
             {"an hour ahead",
              "20300615",
              "",
              end - 60 * 60,
              {"WARNING: Enterprise \"ACME\" expires in 0 days"}},
             {"today, its midnight passed",
              "20300615",
              "",
              noon_that_day,
              {"WARNING: Enterprise \"ACME\" has expired"}},
             {"at its midnight", "20300615", "", end, {"WARNING: Enterprise \"ACME\" has expired"}},
             {"years ago", "20200101", "", noon_that_day, {"WARNING: Enterprise \"ACME\" has expired"}},
             {"month 13", "20301315", "", end - kDay, {}},
             {"month 0", "20300015", "", end - kDay, {}},
             {"day 0", "20300600", "", end - kDay, {}},
             {"day 32", "20300632", "", end - kDay, {}},
             {"year 1899", "18990615", "", end, {}},
             {"short", "2030061", "", end - kDay, {}},
             {"not digits", "2030O615", "", end - kDay, {}},
             {"missing", "", "", end, {}},
             {"enterprise, then user",
              "20300615",
              "20300620",
              end - 10 * kDay,
              {"WARNING: Enterprise \"ACME\" expires in 10 days",
               "WARNING: User \"ann\" expires in 15 days"}},
             {"user only", "20991231", "20300101", end, {"WARNING: User \"ann\" has expired"}},
         }) {
        SCOPED_TRACE(c.what);
        windows.boxes.clear();
        // A fresh request per case, filled from the fixture's identity, so that the texts name
        // ACME and ann.
        engine::TransferRequest r;
        app.FillLogonFields(&r);
        SetDate(r.enterprise_valid_to, c.enterprise_date);
        SetDate(r.user_valid_to, c.user_date);
        // false selects the interactive path, whose warnings appear as boxes; now is passed in so
        // the day counts are fixed.
        app.CheckAccountExpiry(&r, false, c.now);
        EXPECT_EQ(BoxTexts(), c.boxes);
        for (const RecordedBox& box : windows.boxes) EXPECT_EQ(box.type, kWarningStyle);
    }
}

TEST_F(IdentityTest, OneWarningPerIdentity) {
    // Uses the real clock: DateText(now, 20) is a validity end inside the warning window.
    const std::time_t now = std::time(nullptr);
    engine::TransferRequest r;
    app.FillLogonFields(&r);
    SetDate(r.enterprise_valid_to, DateText(now, 20));
    app.logged_on_identity = "ann";
    app.CheckAccountExpiryOnce(&r);
    app.CheckAccountExpiryOnce(&r);
    ASSERT_EQ(windows.boxes.size(), 1u) << "the same identity is warned once";

    // Changing the user id starts a new identity, which is warned once more but only once.
    app.logged_on_identity = r.userid = "bob";
    app.CheckAccountExpiryOnce(&r);
    app.CheckAccountExpiryOnce(&r);
    EXPECT_EQ(windows.boxes.size(), 2u) << "another user gets a warning of its own";

    // The same user id under another enterprise counts as another account and is warned again.
    r.enterprise = "OTHERCO";
    app.CheckAccountExpiryOnce(&r);
    EXPECT_EQ(windows.boxes.size(), 3u) << "the same user id in another enterprise is another account";

    // 200 days ahead lies outside the warning window, so even a new identity gets no box.
    SetDate(r.enterprise_valid_to, DateText(now, 200));
    r.enterprise = "FARCO";
    app.CheckAccountExpiryOnce(&r);
    app.CheckAccountExpiryOnce(&r);
    EXPECT_EQ(windows.boxes.size(), 3u) << "nothing to say";
}

// What a window receives, taken over as the main window takes over a posted text.
class PostedTexts {
  public:
    // For WM_ADD_LOG_MESSAGE the lparam carries a heap string. The callback takes ownership of it
    // through unique_ptr, which deletes it after the copy. Any other message is recorded as "other
    // message N". The mutex guards texts_ between the callback and Texts().
    PostedTexts() {
        handle = platform::RegisterWindow([this](const platform::WindowMessage& m) {
            std::lock_guard<std::mutex> guard(mutex_);
            if (m.message == WM_ADD_LOG_MESSAGE) {
                std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(m.lparam));
                texts_.push_back(*text);
            } else {
                texts_.push_back("other message " + std::to_string(m.message));
            }
        });
    }
    // Unregisters so that the callback, which captures this object, is not reached after
    // destruction.
    ~PostedTexts() { platform::UnregisterWindow(handle); }
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> guard(mutex_);
        return texts_;
    }
    platform::WindowHandle handle = 0;

  private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
};

// data is the vector that the test passed as callback_data.
void RecordCallbackText(const std::string& text, void* data) {
    static_cast<std::vector<std::string>*>(data)->push_back(text);
}

// With scheduled set to true, each warning is both posted to notify_hwnd and passed to
// message_callback, and no box is shown.
TEST_F(IdentityTest, ScheduledWarningsArePostedAndNeverABox) {
    PostedTexts window;
    std::vector<std::string> callback_texts;
    engine::TransferRequest r;
    app.FillLogonFields(&r);
    r.notify_hwnd = window.handle;
    r.message_callback = RecordCallbackText;
    r.callback_data = &callback_texts;
    SetDate(r.enterprise_valid_to, "20300615");
    SetDate(r.user_valid_to, "20300101");
    const std::vector<std::string> expected = {"WARNING: Enterprise \"ACME\" expires in 5 days",
                                               "WARNING: User \"ann\" has expired"};
    app.logged_on_identity = "ann";
    // Five days and one minute before the end rounds down to "5 days". The user date of 1 January
    // 2030 has already passed, so the user has expired.
    app.CheckAccountExpiry(&r, true, Midnight(2030, 6, 15) - 5 * kDay - 60);
    EXPECT_EQ(window.Texts(), expected);
    EXPECT_EQ(callback_texts, expected);
    EXPECT_TRUE(windows.boxes.empty());
    // The interactive warning is still due, so a later logon still warns.
    EXPECT_EQ(app.expiry_warned_identity, "") << "a scheduled warning leaves the interactive one due";

    // Every time, on the scheduler's own thread.
    SetDate(r.enterprise_valid_to, DateText(std::time(nullptr), 10));
    SetDate(r.user_valid_to, "");
    // The scheduled check warns on every call, not once per identity: two calls add two texts,
    // making four.
    std::thread scheduler_thread([&] {
        app.CheckAccountExpiryScheduled(&r);
        app.CheckAccountExpiryScheduled(&r);
    });
    scheduler_thread.join();
    ASSERT_EQ(window.Texts().size(), 4u);
    EXPECT_EQ(window.Texts()[2].rfind("WARNING: Enterprise \"ACME\" expires in ", 0), 0u);
    EXPECT_TRUE(windows.boxes.empty());

    // No window to take the text: nothing is lost but the text (the leak checker watches).
    r.notify_hwnd = 0;
    app.CheckAccountExpiryScheduled(&r);
    EXPECT_EQ(callback_texts.size(), 5u);
}

// ---- after a logon ----

TEST_F(IdentityTest, AfterLogonShowsTheIdentityAndWarnsOnce) {
    // AfterLogon records the identity, sets the title and shows the warning once; the second call
    // shows nothing new.
    engine::TransferRequest r;
    app.FillLogonFields(&r);
    SetDate(r.enterprise_valid_to, DateText(std::time(nullptr), 30));
    app.AfterLogon(r);
    EXPECT_EQ(app.logged_on_identity, "ann");
    EXPECT_EQ(windows.title, "Pellary   Enterprise: ACME  User: ann");
    ASSERT_EQ(windows.boxes.size(), 1u);
    EXPECT_EQ(windows.boxes[0].text.rfind("WARNING: Enterprise \"ACME\" expires in ", 0), 0u);
    app.AfterLogon(r);
    EXPECT_EQ(windows.boxes.size(), 1u);
    // The request keeps the application's own host and port, so no server is stored.
    EXPECT_EQ(Stored("Global", "server"), "(none)") << "nothing to save without a redirect";
}

// When the request's host and port differ from the application's, AfterLogon adopts and stores
// them. For an alternate instance the title then ends with host:port.
TEST_F(IdentityTest, AfterLogonKeepsTheServerARedirectLedTo) {
    app.alternate_instance = true;
    engine::TransferRequest r;
    app.FillLogonFields(&r);
    r.server_host = "127.0.0.2";  // the runner followed "530 Login failed url:127.0.0.2:9021"
    r.server_port = 9021;
    app.AfterLogon(r);
    EXPECT_EQ(app.server, "127.0.0.2");
    EXPECT_EQ(app.port, 9021);
    EXPECT_EQ(Stored("Global", "server"), "127.0.0.2");
    EXPECT_EQ(Stored("Global", "port"), "9021");
    EXPECT_EQ(windows.title, "Pellary   Enterprise: ACME  User: ann 127.0.0.2:9021");
    EXPECT_TRUE(windows.boxes.empty());
}

// ---- the enterprise rename ----

TEST_F(IdentityTest, RenameLeavesAForwardingSectionAndRenamesTheSchedules) {
    // Both section names are taken before the loop, because the rename changes app.enterprise.
    const std::string old_section = app.GetUserSection("ACME", "ann");
    const std::string new_section = app.GetUserSection("NEWCO", "ann");
    // Runs the rename twice, with the store matching and with it failing. The profile ends the
    // same either way; only the Write call differs.
    for (bool schedules_renamed : {true, false}) {
        SCOPED_TRACE(schedules_renamed ? "schedules renamed" : "schedule rename failed");
        app.enterprise = "ACME";
        app.SaveSettings();
        scheduler.schedule.calls.clear();
        scheduler.schedule.answer = schedules_renamed;

        // The store is locked around the rename, and a successful rename is written before the
        // unlock.
        app.RenameEnterprise("NEWCO");
        // A rename that matched is written at once.
        EXPECT_EQ(
            scheduler.schedule.calls,
            schedules_renamed
                ? (std::vector<std::string>{"Lock", "Rename enterprise ACME NEWCO of ACME apply", "Write",
                                            "Unlock"})
                : (std::vector<std::string>{"Lock", "Rename enterprise ACME NEWCO of ACME apply", "Unlock"}));
        EXPECT_EQ(app.enterprise, "NEWCO");
        // The old section is kept as a forwarding entry: it is marked Invalid, names the new
        // enterprise, and keeps its old enterprise value.
        EXPECT_EQ(Stored(old_section, "Invalid"), "1");
        EXPECT_EQ(Stored(old_section, "InvalidNewValue"), "NEWCO");
        EXPECT_EQ(Stored(old_section, "enterprise"), "ACME");
        EXPECT_EQ(Stored(new_section, "Invalid"), "0");
        EXPECT_EQ(Stored(new_section, "enterprise"), "NEWCO");
        EXPECT_EQ(Stored("Global", "CurrentUser"), new_section);
        // The application's own Invalid fields are reset, since it now works under the valid new
        // section.
        EXPECT_EQ(app.Invalid, 0);
        EXPECT_EQ(app.InvalidNewValue, "");
    }

    // A later load of the old section arrives at the new one.
    app.enterprise.clear();
    app.LoadUserSettings(old_section);
    EXPECT_EQ(app.enterprise, "NEWCO");
    EXPECT_EQ(app.password, "Ann's pw");
}

// An empty name is rejected before any store call or profile write; the profile is compared byte
// for byte.
TEST_F(IdentityTest, RenameToNothingChangesNothing) {
    app.SaveSettings();
    const std::string before = ReadFile(home.profile());
    app.RenameEnterprise("");
    EXPECT_EQ(app.enterprise, "ACME");
    EXPECT_TRUE(scheduler.schedule.calls.empty());
    EXPECT_EQ(ReadFile(home.profile()), before);
}

// With apply set to false the store is consulted under the lock but never written. The result is
// the store's answer, and the enterprise passed is the application's ACME.
TEST_F(IdentityTest, ChangeScheduleItemsGivesTheStoresAnswer) {
    scheduler.schedule.answer = false;
    EXPECT_FALSE(app.ChangeScheduleItems("cabinet", "Old", "New", false));
    scheduler.schedule.answer = true;
    EXPECT_TRUE(app.ChangeScheduleItems("cabinet", "Old", "New", false));
    // Only the logged-on enterprise's items, and nothing written while only asking.
    EXPECT_EQ(scheduler.schedule.calls,
              (std::vector<std::string>{"Lock", "Rename cabinet Old New of ACME", "Unlock", "Lock",
                                        "Rename cabinet Old New of ACME", "Unlock"}));
}

// ---- saved passwords ----

TEST_F(IdentityTest, SavedPasswordOfAUser) {
    // Three users are saved: ann with a password, bob with an empty one, and carl with
    // remember_password off. Only ann's password is expected back.
    app.SaveSettings();
    app.userid = "bob";
    app.password = "";
    app.SaveSettings();
    app.userid = "carl";
    app.password = "not remembered";
    app.remember_password = false;
    app.SaveSettings();
    // A section that names the user but holds no token.
    StoreAsAnotherProcess("OLDCO/646f6e", "userid", "don");
    struct Case {
        std::string enterprise, user, password;
    };
    // The enterprise is matched without regard to case. A section that names a user but holds no
    // token yields an empty password, as does an unknown user.
    for (const Case& c : std::vector<Case>{{"ACME", "ann", "Ann's pw"},
                                           {"acme", "ann", "Ann's pw"},  // sections match without case
                                           {"ACME", "bob", ""},
                                           {"ACME", "carl", ""},
                                           {"ACME", "nobody", ""},
                                           {"OLDCO", "don", ""}}) {
        SCOPED_TRACE(c.enterprise + "/" + c.user);
        std::string password;
        // Runs on a thread of its own, as the scheduler does.
        std::thread scheduler_thread([&] { password = app.GetSavedPassword(c.enterprise, c.user); });
        scheduler_thread.join();
        EXPECT_EQ(password, c.password);
    }
}

// ---- the staging drive ----

TEST_F(IdentityTest, StagingDriveIsTheMountPathOfTheEntry) {
    // The drive is the path in the parentheses at the end of the entry; "none" and an empty id
    // give no drive.
    struct Case {
        std::string id, drive;
    };
    for (const Case& c : std::vector<Case>{{"USB (/media/u/USB)", "/media/u/USB"},
                                           {"Removeable Disk STICK (/media/ann/STICK)", "/media/ann/STICK"},
                                           {"none", ""},
                                           {"", ""}}) {
        SCOPED_TRACE(c.id);
        app.StagingDriveId = c.id;
        EXPECT_EQ(app.GetStagingDrive(false), c.drive);
        // Asking is tried only with an id set, since an empty id together with asking opens the
        // staging dialog.
        if (!c.id.empty()) {
            EXPECT_EQ(app.GetStagingDrive(true), c.drive);
        }
    }
    EXPECT_TRUE(admin.calls.empty()) << "a drive set, or not asking: no dialog";
}

// With no drive set, asking opens the Staging dialog. Cancel leaves the id empty and returns "".
// OK stores the choice and returns its path. The third call finds an id set and does not ask, so
// the dialog opens twice.
TEST_F(IdentityTest, NoStagingDriveSetAsksTheStagingDialog) {
    app.StagingDriveId.clear();
    admin.staging_answer = static_cast<int>(engine::IDCANCEL);
    admin.staging_choice = "Removeable Disk STICK (/media/ann/STICK)";
    EXPECT_EQ(app.GetStagingDrive(true), "");
    EXPECT_EQ(app.StagingDriveId, "") << "Cancel chooses nothing";

    admin.staging_answer = static_cast<int>(engine::IDOK);
    EXPECT_EQ(app.GetStagingDrive(true), "/media/ann/STICK");
    EXPECT_EQ(app.StagingDriveId, "Removeable Disk STICK (/media/ann/STICK)");
    EXPECT_EQ(app.GetStagingDrive(true), "/media/ann/STICK");
    EXPECT_EQ(admin.calls, (std::vector<std::string>{"Staging", "Staging"})) << "asked while none was set";
}

// Reads the real machine's volumes: "none" comes first, the root volume is never offered, and
// every other entry yields a path.
TEST_F(IdentityTest, StagingListOfThisMachine) {
    const std::vector<std::string> entries = app.FillStagingDriveList();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0], "none");
    for (const std::string& entry : entries) {
        EXPECT_NE(entry, "Local Disk (/)") << "the system drive is never offered";
        if (entry != "none") {
            EXPECT_NE(VolumeEntryPath(entry), "") << entry;
        }
    }
}

TEST_F(IdentityTest, StagingDriveChecks) {
    const fs::path drive = home.root() / "drive";
    const std::string refused = "The selected staging drive \"" + drive.string() + "\" is not suitable.  ";
    struct Case {
        const char* what;
        std::vector<std::string> folders, files;
        std::string allowed;
        bool usable;
        std::string box;
    };
    for (const Case& c : std::vector<Case>{
             {"empty", {}, {}, "", true, ""},
             {"what the system keeps",
              {"System Volume Information", "$RECYCLE.BIN", "RECYCLER", "RECYCLED", "lost+found",
               ".Trash-1000"},
              {"~stol.tmp"},
              "",
              true,
              ""},
             {"used before", {"photos"}, {"external_transfer_history", "a.txt"}, "", true, ""},
             {"an allowed name", {}, {"autorun.inf"}, "autorun.inf;readme.txt", true, ""},
             {"a foreign file",
              {},
              {"photo.jpg"},
              "autorun.inf",
              false,
              refused + "It is not empty (photo.jpg), nor has it been used for this function before."},
             {"a foreign folder",
              {"photos"},
              {},
              "",
              false,
              refused + "It is not empty (photos), nor has it been used for this function before."},
             {"a file named as a system folder",
              {},
              {"lost+found"},
              "",
              false,
              refused + "It is not empty (lost+found), nor has it been used for this function before."},
             {"a folder named as the history file",
              {"external_transfer_history"},
              {},
              "",
              false,
              refused + "It is not empty (external_transfer_history), nor has it been used for this function "
                        "before."},
         }) {
        SCOPED_TRACE(c.what);
        // The drive is recreated for each case so no entry from an earlier case remains.
        fs::remove_all(drive);
        fs::create_directories(drive);
        for (const std::string& folder : c.folders) fs::create_directories(drive / folder);
        for (const std::string& file : c.files) WriteFile(drive / file, "x");
        app.AllowedFiles = c.allowed;
        windows.boxes.clear();
        // With false the removable question is skipped; the usable cases pass even though the test
        // folder lies on a fixed disk.
        EXPECT_EQ(app.CheckStagingDrive(drive.string(), false), c.usable);
        EXPECT_EQ(BoxTexts(), c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box});
        for (const RecordedBox& box : windows.boxes) EXPECT_EQ(box.type, engine::MB_ICONEXCLAMATION);
    }
}

// A missing path, an empty path and a relative path all give the same "does not exist" box and are
// refused.
TEST_F(IdentityTest, StagingDriveThatIsMissing) {
    for (const std::string& drive :
         {(home.root() / "gone").string(), std::string(), std::string("media/u/USB")}) {
        SCOPED_TRACE(drive);
        windows.boxes.clear();
        EXPECT_FALSE(app.CheckStagingDrive(drive, false));
        EXPECT_EQ(BoxTexts(),
                  std::vector<std::string>{"The selected staging drive \"" + drive +
                                           "\" is not suitable.  It does not exist. Please insert the "
                                           "drive and try again."});
    }
    WriteFile(home.root() / "file", "x");
    // An existing regular file is refused as well.
    EXPECT_FALSE(app.CheckStagingDrive((home.root() / "file").string(), false)) << "a file is no drive";
}

TEST_F(IdentityTest, StagingDriveOnAFixedDiskOnlyWhenTheUserSaysItIsRemovable) {
    // The test's folder lies on the system's disk, which is fixed.
    const std::string drive = (home.root() / "drive").string();
    fs::create_directories(drive);
    const std::string question =
        "Only removable drives can be used as staging drives. Is drive \"" + drive + "\" a removable drive?.";
    // With true a yes/no question is asked first. No gives a refusal box and false; Yes accepts
    // the drive with only the question shown.
    windows.box_answer = engine::IDNO;
    EXPECT_FALSE(app.CheckStagingDrive(drive, true));
    EXPECT_EQ(BoxTexts(),
              (std::vector<std::string>{question, "The selected staging drive \"" + drive +
                                                      "\" is not suitable.  Only removable drives can "
                                                      "be used as staging drives."}));
    EXPECT_EQ(windows.boxes[0].type, engine::MB_YESNO);

    windows.boxes.clear();
    windows.box_answer = engine::IDYES;
    EXPECT_TRUE(app.CheckStagingDrive(drive, true));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{question});
}

// mkdtemp creates a directory with a unique name and fills the XXXXXX in place, which is why
// pattern.data() is passed.
TEST_F(IdentityTest, StagingDriveWhoseRootCannotBeReadIsRefused) {
    // Reachable by anyone, readable by its owner only.
    std::string pattern = (fs::temp_directory_path() / "pellary-staging-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // The mode bits set next are 0755 on top, so anyone can traverse it, and 0311 on drive, which
    // gives search rights but no read right. The check runs unprivileged, since privilege would
    // override the mode bits.
    const fs::path top = pattern;
    const fs::path drive = top / "drive";
    fs::create_directories(drive);
    WriteFile(drive / "secret.txt", "x");
    ::chmod(top.c_str(), 0755);
    ::chmod(drive.c_str(), 0311);
    // The lambda collects any mismatch into a text, so an empty result means the check behaved as
    // expected. Its presenter belongs to the thread it runs on.
    const std::string findings = RunUnprivileged([&] {
        std::vector<std::string> boxes;
        engine::set_message_box_presenter(
            [&](const std::string& text, uint32_t, uint32_t) {
                boxes.push_back(text);
                return engine::IDOK;
            },
            platform::CurrentThreadId());
        std::string found;
        if (app.CheckStagingDrive(drive.string(), false)) found += "the unreadable drive was taken; ";
        // Exactly one box is expected, beginning "Unable to read folder: <drive>.".
        if (boxes.size() != 1 || boxes[0].rfind("Unable to read folder: " + drive.string() + ".", 0) != 0)
            found += "boxes: " + (boxes.empty() ? std::string("none") : boxes[0]) + "; ";
        engine::set_message_box_presenter(nullptr, 0);
        return found;
    });
    ::chmod(drive.c_str(), 0700);
    // The mode is restored to 0700 first, so that remove_all can list and delete the drive's
    // contents.
    fs::remove_all(top);
    EXPECT_EQ(findings, "");
}

}  // namespace
