// The preference pages as widgets, offscreen: their controls driven with QTest, their boxes
// recorded, and the Proxy page end to end: SOCKS5 with a user and password through microsocks to
// the stand-in server over loopback.
#include "admin/preference_pages.h"

#include <gtest/gtest.h>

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
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "admin/preferences_sheet.h"
#include "app/message_log.h"
#include "engine/proxy.h"
#include "platform/ini_file.h"
#include "platform/thread.h"
#include "platform/timing.h"
#include "tests/support/proxies.h"
#include "tests/support/window_fixture.h"
#include "window/cabinet_view.h"
#include "window/command_table.h"
#include "window/mount_watcher.h"
#include "window/quarloww_doc.h"

namespace {

namespace fs = std::filesystem;

// Timers run 50 times faster during these tests; TearDown restores the divisor and removes the box
// presenter so no later test calls into a destroyed fixture.
class PreferencePagesTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::SetTestTimeDivisor(50); }
    void TearDown() override {
        platform::SetTestTimeDivisor(1);
        engine::set_message_box_presenter(nullptr, 0);
    }
    // Boxes recorded without starting the program (start-up registers the same presenter).
    static void RecordBoxes(WindowFixture& f) {
        engine::set_message_box_presenter(
            [&f](const std::string& text, uint32_t type, uint32_t seconds) {
                return f.windows.MessageBox(text, type, seconds);
            },
            platform::CurrentThreadId());
    }
    QtApp qt;
};

// Finds the page's child named by PageControlName(id). If it is missing, a failure naming the id
// is recorded and nullptr returned.
template <class W>
W* Control(QWidget& page, int id) {
    W* control = page.findChild<W*>(PageControlName(id));
    EXPECT_NE(control, nullptr) << id;
    return control;
}

// Widens the page to at least 460 pixels, shows it, and saves a PNG under SCREENSHOT_DIR, failing
// the test if the save fails.
void Screenshot(QWidget& page, const std::string& name) {
    fs::create_directories(SCREENSHOT_DIR);
    page.resize(page.sizeHint().expandedTo(QSize(460, 0)));
    page.show();
    ASSERT_TRUE(page.grab().save(QString::fromStdString(std::string(SCREENSHOT_DIR) + "/" + name + ".png")));
}

// Searches every message of the log, children included, for the text. If none holds it, every
// regular file under SchedDir is read as bytes. Directory errors go to ec rather than throwing,
// and an empty SchedDir means not logged.
bool Logged(CQuarlowwApp& app, const std::string& text) {
    MessageLog& log = app.message_log();
    std::function<bool(const MessageItem&)> in = [&](const MessageItem& item) {
        if (item.text().find(text) != std::string::npos) return true;
        for (size_t i = 0; i < item.child_count(); ++i)
            if (in(item.child(i))) return true;
        return false;
    };
    for (size_t i = 0; i < log.top_level_count(); ++i)
        if (in(log.top_level(i))) return true;
    // The session's own reports go to the daily log file alone.
    std::error_code ec;
    if (app.SchedDir.empty()) return false;
    for (const auto& entry : fs::recursive_directory_iterator(app.SchedDir, ec)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), {});
        if (bytes.find(text) != std::string::npos) return true;
    }
    return false;
}

// Clicks a check box or radio on its indicator, which a click in the middle of a wide one misses.
void Click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

// Each page reads the app when it is built. do_not_save checks box 1229, Proxytype 1 checks radio
// 1338, a SchedDirType of -1 shows as kind 1, Ruserid "?" shows empty, and a phrase added with
// false is listed masked.
TEST_F(PreferencePagesTest, EveryPageShowsTheApplicationsSettings) {
    WindowFixture f;
    CQuarlowwApp& app = *f.app;
    app.enterprise = "ACME";
    app.userid = "ann";
    app.password = "pw";
    app.do_not_save = true;
    app.type = "XYZ";
    app.defaultdoubleclick = 3;
    app.SchedDirType = -1;
    app.Proxytype = 1;
    app.Proxyipaddr = "10.0.0.1";
    app.Ruserid = "?";
    app.Rtoken = "?";
    app.Rserver = "unix.example";
    app.AddPassPhrase("first phrase", true);
    app.AddPassPhrase("second phrase", false);

    CServerParms logon(app);
    EXPECT_EQ(Control<QLineEdit>(logon, 1014)->text(), "ACME");
    EXPECT_EQ(Control<QLineEdit>(logon, 1015)->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(Control<QCheckBox>(logon, 1229)->isChecked()) << "the box starts from the flag";
    EXPECT_EQ(Control<QLabel>(logon, 1208)->text(),
              "The following parameters are needed to logon to the Kyv server.");
    Screenshot(logon, "pref_logon");

    CDirParms folders(app);
    EXPECT_FALSE(Control<QComboBox>(folders, 1365)->isEnabled()) << "no cabinet has local storage";
    Screenshot(folders, "pref_folders");

    CMiscParms misc(app);
    EXPECT_TRUE(Control<QAbstractButton>(misc, 1107)->isChecked());
    EXPECT_FALSE(Control<QAbstractButton>(misc, 1106)->isChecked());
    EXPECT_FALSE(Control<QAbstractButton>(misc, 1361)->isChecked()) << "XYZ shows neither class";
    EXPECT_EQ(Control<QAbstractButton>(misc, 1105)->text(), "View with Text Viewer");
    Screenshot(misc, "pref_misc");

    CTransferParms retention(app);
    EXPECT_EQ(Control<QLineEdit>(retention, 1050)->maxLength(), 5);
    Screenshot(retention, "pref_retention");

    CEncParmsDialog encryption(app);
    auto* combo = Control<QComboBox>(encryption, 1132);
    EXPECT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->currentText(), "first phrase");
    EXPECT_TRUE(combo->itemText(1).endsWith("    *************")) << combo->itemText(1).toStdString();
    EXPECT_FALSE(Control<QLineEdit>(encryption, 1394)->isEnabled());
    Screenshot(encryption, "pref_encryption");

    CSchedParms scheduling(app);
    EXPECT_TRUE(Control<QAbstractButton>(scheduling, 1104)->isChecked()) << "an unset kind shows as 1";
    EXPECT_TRUE(Control<QLineEdit>(scheduling, 1215)->isEnabled());
    Screenshot(scheduling, "pref_scheduling");

    CProxyParm proxy(app);
    EXPECT_TRUE(Control<QAbstractButton>(proxy, 1338)->isChecked());
    EXPECT_TRUE(Control<QLineEdit>(proxy, 1342)->isEnabled());
    EXPECT_FALSE(Control<QLineEdit>(proxy, 1343)->isEnabled());
    Screenshot(proxy, "pref_proxy");

    CRemoteParms remote(app);
    EXPECT_EQ(Control<QLineEdit>(remote, 1127)->text(), "") << "\"?\" shows empty";
    EXPECT_EQ(Control<QLineEdit>(remote, 1125)->text(), "unix.example");
    // Help contexts for controls 1125 and 1128; the test checks the exact values.
    EXPECT_EQ(CRemoteParms::HelpContext(1125), 0x80AC0465u);
    EXPECT_EQ(CRemoteParms::HelpContext(1128), 0x80AC0468u);
    EXPECT_EQ(remote.HelpTopic(), "remoteparms.htm");
    Screenshot(remote, "pref_remote");
}

// Each radio turns its own fields on and off, and none of these three asks anything.
TEST_F(PreferencePagesTest, ProxyRadiosEnableTheirFieldsAndHttpsOrSshAskFirst) {
    WindowFixture f;
    RecordBoxes(f);
    CProxyParm page(*f.app);
    page.show();
    auto* address = Control<QLineEdit>(page, 1340);
    auto* userid = Control<QLineEdit>(page, 1342);
    auto* password = Control<QLineEdit>(page, 1343);
    struct Row {
        int radio;
        bool address_on, userid_on, password_on;
    };
    for (const Row& row :
         {Row{1338, true, true, false}, Row{1339, true, true, true}, Row{1344, false, false, false}}) {
        SCOPED_TRACE(row.radio);
        Click(Control<QAbstractButton>(page, row.radio));
        EXPECT_EQ(address->isEnabled(), row.address_on);
        EXPECT_EQ(userid->isEnabled(), row.userid_on);
        EXPECT_EQ(password->isEnabled(), row.password_on);
    }
    EXPECT_TRUE(f.BoxTexts().empty());

    // No to either question puts the previous type back, radios and fields alike.
    Click(Control<QAbstractButton>(page, 1339));
    // Answers are used in order: No for 1345, No for the first click on 1346, Yes for the second.
    f.windows.answers = {engine::IDNO, engine::IDNO, engine::IDYES};
    Click(Control<QAbstractButton>(page, 1345));
    Click(Control<QAbstractButton>(page, 1346));
    EXPECT_EQ(page.type(), 2);
    EXPECT_TRUE(Control<QAbstractButton>(page, 1339)->isChecked());
    EXPECT_FALSE(Control<QAbstractButton>(page, 1346)->isChecked());
    EXPECT_TRUE(password->isEnabled());
    Click(Control<QAbstractButton>(page, 1346));
    EXPECT_EQ(page.type(), 4);
    EXPECT_TRUE(address->isEnabled());
    EXPECT_FALSE(userid->isEnabled());
    // Both questions end with an exclamation Yes/No box; their texts differ, one with an
    // apostrophe and one without.
    ASSERT_EQ(f.windows.boxes.size(), 3u);
    EXPECT_NE(f.windows.boxes[0].text.find("your corporation's internet"), std::string::npos);
    EXPECT_NE(f.windows.boxes[1].text.find("your corporations internet"), std::string::npos);
    EXPECT_EQ(f.windows.boxes[0].type, engine::MB_YESNO | engine::MB_ICONEXCLAMATION);

    // SSH without an address is refused and writes nothing.
    address->clear();
    // With the SSH type (4) chosen and the address empty, the check refuses, and Proxytype keeps
    // the app's 0 because nothing was applied.
    EXPECT_FALSE(page.OnCheck());
    EXPECT_EQ(f.windows.boxes.back().text, "Please specify the address and port of the proxy server");
    EXPECT_EQ(f.app->Proxytype, 0);
}

// The program is started and left idle first, so phrase export and saving work on a running
// application.
TEST_F(PreferencePagesTest, EncryptionListChoiceNeedsTheConfirmationAndExportKeepsThePhrase) {
    WindowFixture f;
    ASSERT_TRUE(f.Start());
    EXPECT_EVENTUALLY(!f.app->IsBusy());
    CQuarlowwApp& app = *f.app;
    app.AddPassPhrase("first phrase", true);
    app.AddPassPhrase("second phrase", false);
    f.windows.boxes.clear();

    CEncParmsDialog page(app);
    page.show();
    auto* combo = Control<QComboBox>(page, 1132);
    auto* confirmation = Control<QLineEdit>(page, 1394);
    // With nothing changed, the page takes the current phrase again without asking for a
    // confirmation.
    ASSERT_TRUE(page.OnCheck()) << "the untouched page takes the current phrase again";

    // The chosen entry's phrase replaces the list text once the combo's own handling is over.
    combo->setCurrentIndex(1);
    // The phrase replaces the combo text only after the combo's own handling is done, so the check
    // waits for it.
    emit combo->activated(1);
    EXPECT_EVENTUALLY_EQ(combo->currentText().toStdString(), std::string("second phrase"));
    EXPECT_TRUE(confirmation->isEnabled());
    // The phrase is hidden, so the confirmation field is on, and an empty one doesn't match.
    EXPECT_FALSE(page.OnCheck());
    EXPECT_EQ(f.BoxTexts().back(), "Confirmation passphrase does not match");
    QTest::keyClicks(confirmation, "second phrase");
    EXPECT_TRUE(page.OnCheck());

    // Clear text: the list shows the phrases and no confirmation is asked.
    confirmation->clear();
    // 1224 shows the phrases in clear text: the list shows them after four spaces, and the
    // confirmation field is turned off.
    Click(Control<QCheckBox>(page, 1224));
    EXPECT_TRUE(combo->itemText(0).endsWith("    first phrase"));
    EXPECT_FALSE(confirmation->isEnabled());
    EXPECT_TRUE(page.OnCheck());

    // Export adds the typed phrase and saves it at once; Cancel of the sheet later keeps it.
    struct Chooser : PassPhraseFileChooser {
        std::string path;
        std::string ChooseSaveFile(const std::string&, const std::string&, const std::string&) override {
            return path;
        }
        std::string ChooseOpenFile(const std::string&, const std::string&) override { return {}; }
    } chooser;
    chooser.path = (f.home.root() / "phrases.kvp").string();
    f.frame()->document().SetFileChooser(&chooser);
    combo->setEditText("exported phrase");
    // Export adds the typed phrase as item 2 and writes three phrases to the file, while the
    // current phrase stays the first; the user's section is saved at once with count=3.
    QTest::mouseClick(Control<QAbstractButton>(page, 1392), Qt::LeftButton);
    f.frame()->document().SetFileChooser(nullptr);
    EXPECT_EQ(app.GetCurrentPassPhrase(), "first phrase");
    ASSERT_TRUE(app.GetPassPhraseItem(2).has_value());
    EXPECT_EQ(app.GetPassPhraseItem(2)->GetPassPhrase(), "exported phrase");
    EXPECT_TRUE(fs::exists(chooser.path));
    EXPECT_EQ(f.BoxTexts().back(), "3 Passphrases exported to " + chooser.path);
    platform::IniFile saved(f.home.profile().string());
    EXPECT_EQ(saved.GetInt(app.GetUserSection(app.enterprise, app.userid), "count", 0), 3);
}

// local_cabinet turns the staging list on. It holds the same entries as FillStagingDriveList, with
// "none" chosen while StagingDriveId is empty. After clearing, the watcher's volumesChanged signal
// fills it again.
TEST_F(PreferencePagesTest, FoldersStagingListFollowsTheMountWatcher) {
    WindowFixture f;
    ASSERT_TRUE(f.Start());
    EXPECT_EVENTUALLY(!f.app->IsBusy());
    f.app->local_cabinet = true;
    f.app->StagingDriveId.clear();
    CDirParms page(*f.app);
    page.show();
    auto* list = Control<QComboBox>(page, 1365);
    ASSERT_TRUE(list->isEnabled());
    const int entries = static_cast<int>(f.app->FillStagingDriveList().size());
    EXPECT_EQ(list->count(), entries);
    EXPECT_EQ(list->currentText(), "none");
    list->clear();
    ASSERT_NE(f.frame()->mount_watcher(), nullptr);
    emit f.frame()->mount_watcher()->volumesChanged();
    EXPECT_EQ(list->count(), entries) << "filled again on the watcher's word";
    EXPECT_EQ(list->currentText(), "none");

    // Kind 2 without a folder is refused with the page's own text; "none" clears the device.
    Click(Control<QAbstractButton>(page, 1105));
    EXPECT_TRUE(Control<QLineEdit>(page, 1101)->isEnabled());
    Control<QLineEdit>(page, 1101)->clear();
    f.windows.boxes.clear();
    EXPECT_FALSE(page.OnCheck());
    EXPECT_EQ(f.BoxTexts(),
              std::vector<std::string>{"Please specify a directory name on the Directories tab"});
    // Kind 1 turns the folder field off. With "none" chosen, Apply clears the "old" device id.
    Click(Control<QAbstractButton>(page, 1104));
    EXPECT_FALSE(Control<QLineEdit>(page, 1101)->isEnabled());
    f.app->StagingDriveId = "old";
    ASSERT_TRUE(page.OnCheck());
    ASSERT_TRUE(page.OnApply());
    EXPECT_EQ(f.app->TempDirType, 1);
    EXPECT_EQ(f.app->StagingDriveId, "");
}

// Waits until request 0 is busy, meaning a session is open. Two blanks are typed after the userid;
// Apply takes them off, ends the session so request 0 is no longer busy, stops the transfer
// thread, and the server receives QUIT.
TEST_F(PreferencePagesTest, LogonPageApplyEndsTheInteractiveSession) {
    WindowFixture f;
    ASSERT_TRUE(f.Start());
    EXPECT_EVENTUALLY(!f.app->IsBusy() && f.app->requests[0].busy);
    CServerParms page(*f.app);
    page.show();
    QTest::keyClicks(Control<QLineEdit>(page, 1016), "  ");
    ASSERT_TRUE(page.OnCheck());
    ASSERT_TRUE(page.OnApply());
    EXPECT_EQ(f.app->userid, "ann") << "trailing blanks taken off";
    EXPECT_FALSE(f.app->requests[0].busy);
    EXPECT_TRUE(Logged(*f.app, "Stopping transfer thread"));
    EXPECT_EVENTUALLY(f.server->Output().find("QUIT") != std::string::npos);
}

// Another user typed on the logon page, then every page visited and one value changed: that user's
// section keeps its own settings, with the one change, and none of the first user's.
TEST_F(PreferencePagesTest, AnotherUserOnTheLogonPageKeepsHisOwnSettingsOnEveryPage) {
    WindowFixture f;
    ASSERT_TRUE(f.Start());
    EXPECT_EVENTUALLY(!f.app->IsBusy());
    CQuarlowwApp& app = *f.app;
    // Turns on remote client support, so the remote server setting is part of each user's section.
    app.ToggleRemoteClientSupport();
    struct Settings {
        const char *user, *password, *period, *unit;
        int warning, kind, action;
        const char *phrase, *remote;
    };
    const Settings bob{"bob", "bob pw", "9", "Days", 5, 0, 2, "bob's own phrase", "bob.example"};
    const Settings ann{"ann", "ann pw", "3", "Months", 30, 1, 1, "ann's own phrase", "ann.example"};
    // Each user's section as the program writes it; ann's last, as the one loaded.
    for (const Settings& s : {bob, ann}) {
        app.SelectUser("ACME", s.user);
        app.enterprise = "ACME";
        app.userid = s.user;
        app.password = s.password;
        app.defretperiod = s.period;
        app.defretperiodunit = s.unit;
        app.warningdays = s.warning;
        app.SetTempFolder(s.kind, "");
        app.defaultdoubleclick = s.action;
        app.Rserver = s.remote;
        app.AddPassPhrase(s.phrase, true);
        app.SaveSettings();
    }
    platform::IniFile profile(f.home.profile().string());
    const std::string bob_section = app.GetUserSection("ACME", "bob");
    const std::string ann_section = app.GetUserSection("ACME", "ann");
    const auto section_text = [&](const std::string& section) {
        std::string text;
        for (const std::string& key : profile.KeyNames(section))
            text += key + "=" + profile.GetString(section, key) + "\n";
        return text;
    };
    // ann's keys and values before the sheet, so her section can be shown unchanged.
    const std::string ann_before = section_text(ann_section);

    CQuarlowParameters sheet(app, "ZQ Preferences", false);
    sheet.show();
    ASSERT_EQ(sheet.GetPageCount(), 8);
    auto* userid = Control<QLineEdit>(*sheet.GetPage(0), 1016);
    userid->clear();
    QTest::keyClicks(userid, "bob");
    QTabBar* tabs = sheet.tabs()->tabBar();
    // Clicking each tab in turn makes every page active once while bob is the typed user; the
    // ASSERT checks each click really switched pages.
    for (int i = 1; i < sheet.GetPageCount(); ++i) {
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
        ASSERT_EQ(sheet.GetActiveIndex(), i);
    }
    // One change of the user's own, on the retention page.
    auto* warning = Control<QLineEdit>(*sheet.GetPage(3), 1157);
    warning->clear();
    QTest::keyClicks(warning, "12");
    QTest::mouseClick(sheet.findChild<QPushButton*>("IDOK"), Qt::LeftButton);
    ASSERT_EQ(sheet.result(), QDialog::Accepted) << testing::PrintToString(f.BoxTexts());
    // SaveSettings after OK writes the app's values into bob's section.
    app.SaveSettings();

    EXPECT_EQ(app.userid, "bob");
    EXPECT_EQ(app.password, "bob pw");
    EXPECT_EQ(app.defretperiod, "9");
    EXPECT_EQ(app.defretperiodunit, "Days");
    EXPECT_EQ(app.warningdays, 12) << "the change made on the page";
    EXPECT_EQ(app.TempDirType, 0);
    EXPECT_EQ(app.defaultdoubleclick, 2);
    EXPECT_EQ(app.Rserver, "bob.example");
    EXPECT_EQ(app.GetCurrentPassPhrase(), "bob's own phrase");
    // bob has one phrase, so there is no item 1, and "count=2", which ann's section would hold,
    // must not appear in his.
    EXPECT_EQ(app.GetPassPhraseItem(1), std::nullopt) << "ann's phrase is not in bob's list";
    const std::string bob_after = section_text(bob_section);
    for (const char* ann_value : {"ann.example", "defretperiod=3\n", "Months", "count=2"})
        EXPECT_EQ(bob_after.find(ann_value), std::string::npos) << ann_value << " in\n" << bob_after;
    EXPECT_NE(bob_after.find("warningdays=12\n"), std::string::npos) << bob_after;
    // ann's section must match its text from before the sheet, byte for byte.
    EXPECT_EQ(section_text(ann_section), ann_before) << "ann's section is left as it was";
}

// The password's limit is 255 bytes of UTF-8, as the log-on dialog's: typing two-byte characters
// stops at 127 of them, and what the page took is saved and shown again whole.
TEST_F(PreferencePagesTest, LogonPagePasswordLimitIsInBytes) {
    // Only folders and settings are loaded; no server is started.
    WindowFixture f;
    ASSERT_TRUE(f.app->SettleFolders());
    f.app->OpenProfile(f.home.profile().string());
    f.app->LoadGlobalSettings();
    f.app->LoadUserSettings(f.app->CurrentUser);
    const QString e_acute = QString::fromUtf8("\xc3\xa9");
    std::string expected;
    for (int i = 0; i < 127; ++i) expected += "\xc3\xa9";
    {
        CServerParms page(*f.app);
        page.show();
        auto* password = Control<QLineEdit>(page, 1015);
        password->clear();
        // Each key sends one é (2 bytes): 127 of them make 254 bytes, and a 128th would make 256,
        // over the 255 limit, so the other 73 are ignored.
        for (int i = 0; i < 200; ++i) {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, e_acute);
            QApplication::sendEvent(password, &key);
        }
        EXPECT_EQ(password->text().toStdString(), expected);
        // The page is built in its own scope so it is destroyed before the app's password is
        // checked.
        ASSERT_TRUE(page.OnCheck());
        ASSERT_TRUE(page.OnApply());
    }
    EXPECT_EQ(f.app->password, expected);
    f.app->SaveSettings();
    f.app->password.clear();
    // The password is cleared, then read back from the saved profile, then shown by a new page,
    // checking that the 254 bytes survive the round trip.
    f.app->LoadUserSettings(f.app->CurrentUser);
    EXPECT_EQ(f.app->password, expected);
    CServerParms again(*f.app);
    EXPECT_EQ(Control<QLineEdit>(again, 1015)->text().toStdString(), expected) << "shown again, not empty";
}

// Preferences -> Proxy -> SOCKS5 through microsocks with a user and a password; the next server
// request logs on through the proxy and lists a folder through it.
TEST_F(PreferencePagesTest, Socks5WithPasswordThroughTheSheet) {
    // Skipped with the reason given when microsocks can't be run. The proxy accepts only this user
    // and password.
    if (auto why = MicrosocksProxy::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    MicrosocksProxy socks("proxyuser", "proxy secret");
    WindowFixture f;
    ASSERT_TRUE(f.Start());
    CCabinetView* cabinets = qobject_cast<CCabinetView*>(f.frame()->pane(CMainFrame::kCabinets));
    ASSERT_NE(cabinets, nullptr);
    EXPECT_EVENTUALLY(cabinets->tree()->topLevelItemCount() > 0 && !f.app->IsBusy());
    const std::string connected =
        engine::proxy_connected_text(engine::kProxySocks5, socks.Host(), socks.Port());
    // Before the sheet, nothing has connected through the proxy.
    EXPECT_FALSE(Logged(*f.app, connected));

    CQuarlowParameters sheet(*f.app, "ZQ Preferences", false);
    sheet.show();
    sheet.SetActivePage(6);
    auto* page = dynamic_cast<CProxyParm*>(sheet.GetActivePage());
    ASSERT_NE(page, nullptr);
    // 1339 is SOCKS5, which enables address, port, userid and password; the userid is typed with a
    // trailing blank.
    Click(Control<QAbstractButton>(*page, 1339));
    Control<QLineEdit>(*page, 1340)->setText(QString::fromStdString(socks.Host()));
    Control<QLineEdit>(*page, 1341)->setText(QString::number(socks.Port()));
    QTest::keyClicks(Control<QLineEdit>(*page, 1342), "proxyuser ");
    QTest::keyClicks(Control<QLineEdit>(*page, 1343), "proxy secret");
    ASSERT_TRUE(page->grab().save(QString(SCREENSHOT_DIR) + "/pref_proxy_socks5.png"));
    sheet.OnOK();
    EXPECT_TRUE(f.BoxTexts().empty()) << testing::PrintToString(f.BoxTexts());
    EXPECT_EQ(f.app->Proxytype, 2);
    // OK stores type 2 and the userid without its trailing blank.
    EXPECT_EQ(f.app->Proxyuserid, "proxyuser");
    f.app->SaveSettings();

    f.frame()->SetActivePane(cabinets);
    // A refresh logs on again, and the log shows the connection through the proxy.
    f.frame()->RunCommand(cmd::kRefresh);
    EXPECT_EVENTUALLY(Logged(*f.app, connected));
    EXPECT_EVENTUALLY(!f.app->IsBusy());
    f.app->SetCurrentSelection("Documents");
    // Listing a folder opens a data connection through the proxy as well; the request must end
    // with return code 0.
    ASSERT_TRUE(f.app->ListServerFolder("Documents", "", nullptr, false, true, 0));
    EXPECT_EVENTUALLY(Logged(*f.app, engine::proxy_data_connection_text(socks.Host(), socks.Port())));
    EXPECT_EVENTUALLY(!f.app->IsBusy());
    EXPECT_EQ(f.app->requests[0].return_code, 0);

    std::ifstream in(f.home.profile());
    const std::string ini((std::istreambuf_iterator<char>(in)), {});
    // The profile holds a Proxypassword key but not the clear password, and Global's Proxytype is
    // 2.
    EXPECT_NE(ini.find("Proxypassword="), std::string::npos);
    EXPECT_EQ(ini.find("proxy secret"), std::string::npos) << "stored scrambled";
    platform::IniFile profile(f.home.profile().string());
    EXPECT_EQ(profile.GetInt("Global", "Proxytype", 0), 2);
}

}  // namespace
