// The log-on dialog, the preferences sheet and the setup wizard as the program shows them:
// offscreen, against the stand-in server over loopback, in a fresh home. Modal dialogs are driven
// from the event loop as a user would drive them, through their real controls.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "admin/admin_services_qt.h"
#include "admin/logon_dialog_model.h"
#include "admin/password_dialog.h"
#include "admin/preference_pages.h"
#include "admin/preferences_sheet.h"
#include "app/message_log.h"
#include "app/scrambled_text.h"
#include "platform/ini_file.h"
#include "platform/thread.h"
#include "tests/support/window_fixture.h"
#include "window/cabinet_view.h"
#include "window/command_table.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kRightPassword = "Rt-9qZ!x";
constexpr const char* kLogonFailedBox =
    "Logon failed!\n\nPlease check enterprise,userid and password are correct.";

// Runs each step on the modal dialog of its class as soon as that dialog is the active modal
// widget; the steps come in turn, so a dialog shown twice is met by two steps.
class ModalDriver : public QObject {
  public:
    using Step = std::function<void(QWidget*)>;
    ModalDriver() {
        connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start(10);
    }
    void Then(const char* class_name, Step step) { steps_.push_back({class_name, std::move(step)}); }
    bool Done() const { return steps_.empty(); }

  private:
    void Poll() {
        if (steps_.empty() || running_) return;
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal->objectName() != steps_.front().first) return;
        Step step = std::move(steps_.front().second);
        steps_.pop_front();
        running_ = true;  // a step may open a nested loop of its own (a box, the next dialog)
        step(modal);
        running_ = false;
    }
    QTimer timer_;
    std::deque<std::pair<QString, Step>> steps_;
    bool running_ = false;
};

template <class W>
W* Find(QWidget* parent, const QString& name) {
    W* found = parent->findChild<W*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

void Click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

void Type(QLineEdit* edit, const std::string& text) {
    ASSERT_NE(edit, nullptr);
    edit->clear();
    QTest::keyClicks(edit, QString::fromStdString(text));
}

void Screenshot(QWidget* widget, const std::string& name) {
    fs::create_directories(SCREENSHOT_DIR);
    EXPECT_TRUE(
        widget->grab().save(QString::fromStdString(std::string(SCREENSHOT_DIR) + "/" + name + ".png")));
}

bool InMessageLog(CQuarlowwApp& app, const std::string& text) {
    MessageLog& log = app.message_log();
    std::function<bool(const MessageItem&)> in = [&](const MessageItem& item) {
        if (item.text().find(text) != std::string::npos) return true;
        for (size_t i = 0; i < item.child_count(); ++i)
            if (in(item.child(i))) return true;
        return false;
    };
    for (size_t i = 0; i < log.top_level_count(); ++i)
        if (in(log.top_level(i))) return true;
    return false;
}

std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The profile without its Pid line: the open sessions it lists come and go with the engine, not
// with the preferences.
std::string SettingsText(const fs::path& path) {
    std::string out;
    std::istringstream in(FileText(path));
    for (std::string line; std::getline(in, line);)
        if (!line.starts_with("Pid=")) out += line + "\n";
    return out;
}

// Every file under the folder that holds the text.
std::vector<std::string> FilesHolding(const std::string& folder, const std::string& text) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
        if (entry.is_regular_file() && FileText(entry.path()).find(text) != std::string::npos)
            out.push_back(entry.path().string());
    return out;
}

int Count(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

// The log-on dialog as it shows itself, for the checks after it has gone.
struct SeenLogon {
    QString title, enterprise, userid, password;
};

// The log-on dialog's step: what it shows is kept, then the password typed and OK pressed.
ModalDriver::Step AnswerLogon(SeenLogon* seen, std::string password, const std::string& screenshot = "") {
    return [seen, password, screenshot](QWidget* dialog) {
        seen->title = dialog->windowTitle();
        seen->enterprise = Find<QLineEdit>(dialog, "IDC_ENTERPRISE")->text();
        seen->userid = Find<QLineEdit>(dialog, "IDC_USERID")->text();
        seen->password = Find<QLineEdit>(dialog, "IDC_PASSWORD")->text();
        if (!screenshot.empty()) Screenshot(dialog, screenshot);
        Type(Find<QLineEdit>(dialog, "IDC_PASSWORD"), password);
        Click(Find<QPushButton>(dialog, "IDOK"));
    };
}

class LogonAndSetupTest : public ::testing::Test {
  protected:
    void TearDown() override { engine::set_message_box_presenter(nullptr, 0); }
    QtApp qt;
    QtAdminServices dialogs;
};

WindowFixtureOptions DemoServer(const std::string& user_valid_to, bool seed_only,
                                const std::string& password) {
    WindowFixtureOptions o;
    o.server_args = {"--add-user",    "DEMO/demo:" + std::string(kRightPassword),
                     "--add-cabinet", "DEMO/Documents:Docs",
                     "--valid-to",    "DEMO/demo=" + user_valid_to};
    o.login = {"DEMO", "demo", password};
    o.demo_profile = !seed_only;
    return o;
}

CCabinetView* Cabinets(WindowFixture& f) {
    return qobject_cast<CCabinetView*>(f.frame()->pane(CMainFrame::kCabinets));
}

}  // namespace

// A fresh user: the wizard, a wrong password, the refusal, the dialog again, the right password.
TEST_F(LogonAndSetupTest, FirstRunSetsUpAndLogsOnAfterAWrongPassword) {
    WindowFixtureOptions options = DemoServer(DaysAhead(30), true, "");
    options.admin_services = &dialogs;
    WindowFixture f(options);

    ModalDriver driver;
    QString wizard_title, welcome;
    bool intro_buttons_off = false, logon_back_and_finish = false;
    driver.Then("CQuarlowParameters", [&](QWidget* w) {
        auto* sheet = static_cast<CQuarlowParameters*>(w);
        wizard_title = sheet->windowTitle();
        welcome = Find<QLabel>(sheet, "IDC_WELCOME")->text();
        intro_buttons_off = !Find<QPushButton>(sheet, "ID_WIZBACK")->isEnabled() &&
                            !Find<QPushButton>(sheet, "ID_WIZNEXT")->isEnabled() &&
                            !Find<QPushButton>(sheet, "ID_WIZFINISH")->isEnabled() &&
                            Find<QPushButton>(sheet, "IDCANCEL")->isEnabled() &&
                            !sheet->tabs()->tabBar()->isVisible();
        Screenshot(sheet, "setup_wizard_intro");
        Click(Find<QPushButton>(sheet, "IDC_INTRO_NEXT"));
        CPreferencePage* page = sheet->GetActivePage();
        logon_back_and_finish = dynamic_cast<CServerParms*>(page) &&
                                Find<QPushButton>(sheet, "ID_WIZBACK")->isEnabled() &&
                                !Find<QPushButton>(sheet, "ID_WIZNEXT")->isEnabled() &&
                                Find<QPushButton>(sheet, "ID_WIZFINISH")->isEnabled();
        Type(Find<QLineEdit>(page, PageControlName(1014)), "DEMO");
        Type(Find<QLineEdit>(page, PageControlName(1016)), "demo");
        Type(Find<QLineEdit>(page, PageControlName(1015)), "wrong one");
        Screenshot(sheet, "setup_wizard_logon");
        Click(Find<QPushButton>(sheet, "ID_WIZFINISH"));
    });
    SeenLogon seen;
    driver.Then("CPasswordDialog", AnswerLogon(&seen, kRightPassword, "logon_dialog"));

    ASSERT_TRUE(f.Start());
    CCabinetView* cabinets = Cabinets(f);
    ASSERT_NE(cabinets, nullptr);
    EXPECT_EVENTUALLY(driver.Done() && cabinets->tree()->topLevelItemCount() > 0 && !f.app->IsBusy());

    EXPECT_EQ(wizard_title, "ZQ Preferences");
    EXPECT_EQ(welcome, "Welcome to the Archive Setup Wizard.");
    EXPECT_TRUE(intro_buttons_off);
    EXPECT_TRUE(logon_back_and_finish);
    EXPECT_EQ(seen.title, "ZQ Logon to 127.0.0.1");
    EXPECT_EQ(seen.enterprise, "DEMO");
    EXPECT_EQ(seen.userid, "demo");
    EXPECT_EQ(seen.password, "");

    const std::vector<std::string> boxes = f.BoxTexts();
    EXPECT_EQ(Count(boxes, kLogonFailedBox), 1) << testing::PrintToString(boxes);
    int expiry = 0;
    for (const std::string& b : boxes) expiry += b.rfind("WARNING: User \"demo\" expires in", 0) == 0;
    EXPECT_EQ(expiry, 1) << testing::PrintToString(boxes);
    EXPECT_TRUE(InMessageLog(*f.app, "Logon failed for enterprise/user: DEMO/demo"));
    EXPECT_TRUE(InMessageLog(*f.app, "Logon successful for enterprise/user:DEMO/demo"));
    EXPECT_EQ(f.frame()->windowTitle(), "Pellary   Enterprise: DEMO  User: demo");
    f.Screenshot("first_run_logged_on");

    platform::IniFile ini(f.home.profile().string());
    const std::string section = ini.GetString("Global", "CurrentUser", "");
    EXPECT_EQ(section, f.app->GetUserSection("DEMO", "demo"));
    EXPECT_EQ(UnscrambleText(ini.GetString(section, "token", ""), "demo", true), kRightPassword);
    struct stat st {};
    ASSERT_EQ(::stat(f.home.profile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(FilesHolding(f.home.root().string(), kRightPassword).empty())
        << testing::PrintToString(FilesHolding(f.home.root().string(), kRightPassword));
}

// The saved password no longer fits: refused, asked again, and the new one saved.
// The shipped seed names no server: the wizard and then the log-on dialog ask for it, and the
// profile keeps it once a logon has reached it.
TEST_F(LogonAndSetupTest, FirstStartWithoutAServerAsksForIt) {
    WindowFixtureOptions options = DemoServer(DaysAhead(300), true, "");
    options.seed_knows_server = false;
    options.admin_services = &dialogs;
    WindowFixture f(options);
    const std::string address = "127.0.0.1:" + std::to_string(f.server->Port());

    ModalDriver driver;
    bool wizard_asks = false;
    driver.Then("CQuarlowParameters", [&](QWidget* w) {
        auto* sheet = static_cast<CQuarlowParameters*>(w);
        Click(Find<QPushButton>(sheet, "IDC_INTRO_NEXT"));
        CPreferencePage* page = sheet->GetActivePage();
        auto* server = Find<QLineEdit>(page, PageControlName(1382));
        wizard_asks = server && server->isVisible();
        Type(server, address);
        Type(Find<QLineEdit>(page, PageControlName(1014)), "DEMO");
        Type(Find<QLineEdit>(page, PageControlName(1016)), "demo");
        Type(Find<QLineEdit>(page, PageControlName(1015)), "wrong one");
        Screenshot(sheet, "setup_wizard_server");
        Click(Find<QPushButton>(sheet, "ID_WIZFINISH"));
    });
    QString dialog_server;
    bool dialog_asks = false;
    driver.Then("CPasswordDialog", [&](QWidget* dialog) {
        auto* server = Find<QComboBox>(dialog, "IDC_SERVER");
        dialog_asks = server && server->isVisible();
        dialog_server = server ? server->currentText() : QString();
        Type(Find<QLineEdit>(dialog, "IDC_PASSWORD"), kRightPassword);
        Click(Find<QPushButton>(dialog, "IDOK"));
    });

    ASSERT_TRUE(f.Start());
    CCabinetView* cabinets = Cabinets(f);
    ASSERT_NE(cabinets, nullptr);
    EXPECT_EVENTUALLY(driver.Done() && cabinets->tree()->topLevelItemCount() > 0 && !f.app->IsBusy());
    EXPECT_TRUE(wizard_asks);
    EXPECT_TRUE(dialog_asks) << "a mistyped server can still be put right";
    EXPECT_EQ(dialog_server.toStdString(), address);
    EXPECT_TRUE(InMessageLog(*f.app, "Logon successful for enterprise/user:DEMO/demo"));
    const std::vector<std::string> boxes = f.BoxTexts();
    EXPECT_EQ(Count(boxes, kLogonFailedBox), 1) << testing::PrintToString(boxes);
    platform::IniFile ini(f.home.profile().string());
    EXPECT_EQ(ini.GetString("Global", "server", ""), "127.0.0.1");
    EXPECT_EQ(ini.GetInt("Global", "port", 0), f.server->Port());
}

// Typed without a port, the server is at 8021; what is no address is refused on the page.
TEST(ServerAddress, TypedAtAFirstStart) {
    struct Case {
        std::string text, host;
        uint16_t port;  // 0: refused
    } cases[] = {
        {"archive.example", "archive.example", 8021},
        {"10.0.0.7:9000", "10.0.0.7", 9000},
        {"", "", 0},
        {"Unknown", "", 0},
        {"host:0", "", 0},
        {"host:70000", "", 0},
        {"a b", "", 0},
    };
    for (const Case& c : cases) {
        const std::optional<TypedServer> got = ParseServerAddress(c.text);
        EXPECT_EQ(got.has_value(), c.port != 0) << c.text;
        if (got) {
            EXPECT_EQ(got->host + ":" + std::to_string(got->port), c.host + ":" + std::to_string(c.port));
        }
    }
}

TEST_F(LogonAndSetupTest, AChangedPasswordIsAskedForAndSaved) {
    WindowFixtureOptions options = DemoServer(DaysAhead(300), false, kRightPassword);
    options.admin_services = &dialogs;
    WindowFixture f(options);
    f.server->Restart({"--add-user", "DEMO/demo:the new one"});

    ModalDriver driver;
    SeenLogon seen;
    driver.Then("CPasswordDialog", AnswerLogon(&seen, "the new one"));
    ASSERT_TRUE(f.Start());
    CCabinetView* cabinets = Cabinets(f);
    EXPECT_EVENTUALLY(driver.Done() && cabinets->tree()->topLevelItemCount() > 0 && !f.app->IsBusy());

    EXPECT_EQ(Count(f.BoxTexts(), kLogonFailedBox), 1) << testing::PrintToString(f.BoxTexts());
    EXPECT_EQ(seen.password, "");
    EXPECT_EQ(f.frame()->windowTitle(), "Pellary   Enterprise: DEMO  User: demo");
    platform::IniFile ini(f.home.profile().string());
    EXPECT_EQ(UnscrambleText(ini.GetString(f.app->GetUserSection("DEMO", "demo"), "token", ""), "demo", true),
              "the new one");
}

// A user whose last valid day is today is warned once; one whose day has passed is refused with
// the administrator's text and stays logged off after Cancel.
TEST_F(LogonAndSetupTest, ExpiredAndOutOfPeriodUsers) {
    {
        WindowFixtureOptions options = DemoServer(DaysAhead(0), false, kRightPassword);
        options.admin_services = &dialogs;
        WindowFixture f(options);
        ASSERT_TRUE(f.Start());
        CCabinetView* cabinets = Cabinets(f);
        EXPECT_EVENTUALLY(cabinets->tree()->topLevelItemCount() > 0 && !f.app->IsBusy());
        f.frame()->SetActivePane(cabinets);
        f.frame()->RunCommand(cmd::kRefresh);
        EXPECT_EVENTUALLY(!f.app->IsBusy());
        EXPECT_EQ(Count(f.BoxTexts(), "WARNING: User \"demo\" has expired"), 1)
            << testing::PrintToString(f.BoxTexts());
    }
    WindowFixtureOptions options = DemoServer(DaysAhead(-1), false, kRightPassword);
    options.admin_services = &dialogs;
    WindowFixture f(options);
    ModalDriver driver;
    QString title;
    driver.Then("CPasswordDialog", [&](QWidget* dialog) {
        title = dialog->windowTitle();
        Click(Find<QPushButton>(dialog, "IDCANCEL"));
    });
    ASSERT_TRUE(f.Start());
    EXPECT_EVENTUALLY(driver.Done() && !f.app->IsBusy());
    // The prompt's Cancel leaves the program logged off (the runner's status then says the logon failed).
    EXPECT_TRUE(f.app->logged_on_identity.empty());
    EXPECT_EQ(f.frame()->windowTitle(), "Pellary   Not logged on ");
    EXPECT_EQ(title, "ZQ Logon to 127.0.0.1");
    EXPECT_EQ(Count(f.BoxTexts(),
                    "This user definition is not currently activated.\nPlease contact your enterprise "
                    "administrator."),
              1)
        << testing::PrintToString(f.BoxTexts());
    EXPECT_EQ(Cabinets(f)->tree()->topLevelItemCount(), 0);
}

// A logon refused and the prompt cancelled: the toolbar leaves its busy state with the request.
TEST_F(LogonAndSetupTest, AfterAFailedLogonTheToolbarIsIdleAgain) {
    WindowFixtureOptions options = DemoServer(DaysAhead(300), false, "not the password");
    options.admin_services = &dialogs;
    WindowFixture f(options);
    ModalDriver driver;
    driver.Then("CPasswordDialog", [&](QWidget* dialog) { Click(Find<QPushButton>(dialog, "IDCANCEL")); });
    ASSERT_TRUE(f.Start());
    EXPECT_EVENTUALLY(driver.Done() && !f.app->IsBusy());
    EXPECT_TRUE(f.app->logged_on_identity.empty());
    EXPECT_EVENTUALLY(f.frame()->action(cmd::kRefresh)->isEnabled() &&
                      f.frame()->action(cmd::kPreferences)->isEnabled() &&
                      !f.frame()->action(cmd::kStopRetrieving)->isEnabled());
}

namespace {

std::vector<std::string> TabTexts(const CQuarlowParameters& sheet, bool tips) {
    std::vector<std::string> out;
    for (int i = 0; i < sheet.tabs()->count(); ++i)
        out.push_back((tips ? sheet.tabs()->tabToolTip(i) : sheet.tabs()->tabText(i)).toStdString());
    return out;
}

std::string WithoutSessions(const std::string& profile) {
    std::string out;
    size_t begin = 0;
    while (begin < profile.size()) {
        size_t end = profile.find('\n', begin);
        end = end == std::string::npos ? profile.size() : end + 1;
        if (profile.compare(begin, 4, "Pid=") != 0) out += profile.substr(begin, end - begin);
        begin = end;
    }
    return out;
}

bool SentQuit(ArchiveServerProcess& server) {
    const auto quit = ArchiveServerProcess::IsCommand("QUIT");
    for (const std::string& line : server.LinesWritten())
        if (quit(line)) return true;
    return false;
}

}  // namespace

// The sheet's pages and tabs; OK applies only the pages that were shown, and only when every one
// of them agrees; a refusal or Cancel changes nothing, not even the running session.
TEST_F(LogonAndSetupTest, SheetAppliesOnlyShownPagesAndOnlyWhenAllAgree) {
    WindowFixtureOptions options;
    options.admin_services = &dialogs;
    WindowFixture f(options);
    ASSERT_TRUE(f.Start());
    EXPECT_EVENTUALLY(Cabinets(f)->tree()->topLevelItemCount() > 0 && !f.app->IsBusy());
    ASSERT_TRUE(f.app->requests[0].busy) << "the session stays logged on between jobs";

    const std::vector<std::string> eight = {"Logon",      "Folders",    "Miscellaneous", "Retention",
                                            "Encryption", "Scheduling", "Proxy"};
    {
        CQuarlowParameters sheet(*f.app, "ZQ Preferences", false);
        EXPECT_EQ(sheet.GetPageCount(), 7) << "no Remote Client page while its support is off";
        EXPECT_EQ(TabTexts(sheet, false), eight);
        EXPECT_EQ(TabTexts(sheet, true)[6], "Tab 7");
        EXPECT_FALSE(sheet.findChild<QPushButton*>("IDOK")->isHidden());
    }
    f.app->remote_client_support = true;
    {
        CQuarlowParameters sheet(*f.app, "ZQ Preferences", false);
        std::vector<std::string> nine = eight;
        nine.push_back("Remote Client");
        EXPECT_EQ(TabTexts(sheet, false), nine);
        EXPECT_EQ(TabTexts(sheet, true).back(), "Tab 8");
        CQuarlowParameters wizard(*f.app, "ZQ Preferences", true);
        EXPECT_EQ(wizard.GetPageCount(), 9);
        EXPECT_NE(dynamic_cast<CIntro*>(wizard.GetPage(0)), nullptr);
        EXPECT_TRUE(wizard.tabs()->tabBar()->isHidden());
    }
    f.app->remote_client_support = false;

    // From the schedule dialog: the Scheduling page first, and it alone applies. The Encryption
    // page, never shown, does not refuse the missing pass phrase.
    const std::string profile_before = SettingsText(f.home.profile());
    {
        CQuarlowParameters sheet(*f.app, "ZQ Preferences", false, nullptr, 5);
        sheet.show();
        ASSERT_NE(dynamic_cast<CSchedParms*>(sheet.GetActivePage()), nullptr);
        Type(Find<QLineEdit>(sheet.GetActivePage(), PageControlName(1219)), "30");
        sheet.OnOK();
        EXPECT_EQ(sheet.result(), QDialog::Accepted);
        for (int i = 0; i < sheet.GetPageCount(); ++i) EXPECT_EQ(sheet.GetPage(i)->shown, i == 5) << i;
    }
    EXPECT_EQ(f.app->SchedFreq, 30);
    EXPECT_TRUE(f.BoxTexts().empty()) << testing::PrintToString(f.BoxTexts());
    EXPECT_TRUE(f.app->requests[0].busy);
    f.app->SchedFreq = 15;

    // A visited Encryption page without a phrase refuses, and stays the page shown.
    {
        CQuarlowParameters sheet(*f.app, "ZQ Preferences", false);
        sheet.show();
        sheet.SetActivePage(4);
        sheet.SetActivePage(0);
        sheet.OnOK();
        EXPECT_EQ(sheet.GetActiveIndex(), 4);
        EXPECT_NE(sheet.result(), QDialog::Accepted);
        EXPECT_EQ(f.BoxTexts(),
                  std::vector<std::string>{"Encryption key too short. Must be 8 or more characters"});
    }
    f.windows.boxes.clear();

    // Logon changed, then Proxy refused: nothing applied, the session kept; Cancel leaves all.
    {
        CQuarlowParameters sheet(*f.app, "ZQ Preferences", false);
        sheet.show();
        Type(Find<QLineEdit>(sheet.GetPage(0), PageControlName(1016)), "someone");
        sheet.SetActivePage(6);
        f.windows.answers = {engine::IDYES};
        Click(Find<QAbstractButton>(sheet.GetPage(6), PageControlName(1339)));
        Type(Find<QLineEdit>(sheet.GetPage(6), PageControlName(1340)), "127.0.0.1");
        Type(Find<QLineEdit>(sheet.GetPage(6), PageControlName(1341)), "1080");
        f.windows.boxes.clear();
        sheet.OnOK();
        EXPECT_EQ(sheet.GetActiveIndex(), 6);
        EXPECT_EQ(f.BoxTexts(), std::vector<std::string>{"Please specify a userid and password"});
        EXPECT_EQ(f.app->userid, "ann");
        EXPECT_EQ(f.app->Proxytype, 0);
        Click(Find<QPushButton>(&sheet, "IDCANCEL"));
        EXPECT_EQ(sheet.result(), QDialog::Rejected);
    }
    EXPECT_EQ(f.app->userid, "ann");
    EXPECT_EQ(f.app->Proxytype, 0);
    EXPECT_TRUE(f.app->requests[0].busy);
    EXPECT_FALSE(SentQuit(*f.server));
    EXPECT_EQ(SettingsText(f.home.profile()), profile_before);

    // Through the Preferences command: do-not-save on, OK, and the profile is not touched.
    ModalDriver driver;
    driver.Then("CQuarlowParameters", [&](QWidget* w) {
        auto* sheet = static_cast<CQuarlowParameters*>(w);
        Screenshot(sheet, "preferences_logon_page");
        Click(Find<QAbstractButton>(sheet->GetPage(0), PageControlName(1229)));
        Click(Find<QPushButton>(sheet, "IDOK"));
    });
    f.frame()->RunCommand(cmd::kPreferences);
    EXPECT_EVENTUALLY(driver.Done());
    EXPECT_TRUE(f.app->do_not_save);
    // The logon page ends the session before do-not-save is set, and the ended session leaves the
    // profile's list of open sessions: that is the only line that changes.
    EXPECT_EQ(WithoutSessions(FileText(f.home.profile())), WithoutSessions(profile_before));
}

// The log-on dialog itself: its controls as the application fills them, and the byte limit.
TEST_F(LogonAndSetupTest, LogonDialogShowsListsOnlyWithAlternateServers) {
    WindowFixtureOptions options;
    options.global_settings = {{"altserver", "other.example:8021"}};
    WindowFixture f(options);
    ASSERT_TRUE(f.app->SettleFolders());
    f.app->OpenProfile(f.home.profile().string());
    f.app->LoadGlobalSettings();
    f.app->LoadUserSettings(f.app->CurrentUser);

    CPasswordDialog dialog(*f.app);
    dialog.model().enterprise = f.app->enterprise;
    dialog.model().userid = f.app->userid;
    dialog.OnInitDialog();
    dialog.show();
    auto* servers = Find<QComboBox>(&dialog, "IDC_SERVER");
    ASSERT_NE(servers, nullptr);
    EXPECT_TRUE(servers->isVisible());
    ASSERT_EQ(servers->count(), 2);
    EXPECT_EQ(servers->itemText(0).toStdString(), "127.0.0.1:" + std::to_string(f.server->Port()));
    EXPECT_EQ(servers->itemText(1), "other.example:8021");
    EXPECT_EQ(dialog.windowTitle().toStdString(),
              "ZQ Logon to 127.0.0.1:" + std::to_string(f.server->Port()));
    EXPECT_EQ(Find<QLineEdit>(&dialog, "IDC_PASSWORD")->text(), "pw") << "the saved password";
    Screenshot(&dialog, "logon_dialog_alternate_servers");

    // Typing past 255 bytes: the text is cut back on a whole character.
    auto* password = Find<QLineEdit>(&dialog, "IDC_PASSWORD");
    password->clear();
    QTest::keyClicks(password, QString(254, QChar('a')));
    QKeyEvent e_acute(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("\xc3\xa9"));
    QApplication::sendEvent(password, &e_acute);
    QTest::keyClicks(password, QString(45, QChar('b')));
    // The two-byte character did not fit after 254 bytes; one more "b" did, and no more.
    EXPECT_EQ(password->text().toStdString(), std::string(254, 'a') + "b");

    // Do-not-save turns off the choice to remember.
    auto* remember = Find<QCheckBox>(&dialog, "IDC_REMEMBER");
    Click(Find<QCheckBox>(&dialog, "IDC_DO_NOT_SAVE"));
    EXPECT_FALSE(remember->isEnabled());
    EXPECT_TRUE(remember->isChecked());
}
