// The administration dialogs as an administrator and as an ordinary user drive them: offscreen,
// from the main window's commands, against the stand-in server over loopback.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>

#include "admin/admin_services_qt.h"
#include "admin/manage_areas_dialog.h"
#include "admin/text_rows_model.h"
#include "app/message_log.h"
#include "tests/server/wire_client.h"
#include "tests/support/window_fixture.h"
#include "window/cabinet_view.h"
#include "window/command_table.h"

namespace {

namespace fs = std::filesystem;

// Runs each step on the modal dialog of its class once that dialog is the active modal widget. A
// step may open the next dialog from within (a button that runs one): the steps after it are met
// in the nested loop. A timer does not fire again while its own handler runs, so each step runs
// from a single shot of its own and the polling timer stays free.
class ModalDriver : public QObject {
  public:
    using Step = std::function<void(QWidget*)>;
    // Polls every 10 ms for the driver's whole life; steps are matched by the modal dialog's
    // object name.
    ModalDriver() {
        connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start(10);
    }
    // Steps are taken strictly in the order they were added; a step waits until a modal of its
    // name is active.
    void Then(const char* class_name, Step step) { steps_.push_back({class_name, std::move(step)}); }
    // False when a step was never met or is still running, for example when a dialog the test
    // expected did not open.
    bool Done() const { return steps_.empty() && handling_.empty(); }

  private:
    void Poll() {
        // starting_ keeps a matched modal from being picked again between scheduling its step and
        // the step starting.
        if (steps_.empty() || starting_) return;
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal->objectName() != steps_.front().first) return;
        // A dialog whose step is still running becomes active again when its nested dialog closes,
        // and it must not be handed to a later step with the same name.
        if (std::find(handling_.begin(), handling_.end(), modal) != handling_.end()) return;
        // Held in a shared_ptr so that the lambda captures a pointer to the moved-out step.
        auto step = std::make_shared<Step>(std::move(steps_.front().second));
        steps_.pop_front();
        starting_ = true;
        QTimer::singleShot(0, this, [this, step, modal] {
            starting_ = false;
            // Recorded for the step's whole run, nested dialog loops included, and removed when
            // the step returns.
            handling_.push_back(modal);
            (*step)(modal);
            handling_.erase(std::find(handling_.begin(), handling_.end(), modal));
        });
    }
    QTimer timer_;
    // Queued (object name, step) pairs, oldest first.
    std::deque<std::pair<QString, Step>> steps_;
    // Dialogs whose step is on the stack, outermost first.
    std::vector<QWidget*> handling_;
    bool starting_ = false;
};

// Records a failure naming the missing child but still returns it, so Click and Type stop the step
// on null.
template <class W>
W* Find(QWidget* parent, const char* name) {
    W* found = parent->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// A real mouse click, so a disabled button fails the test with its name instead of being passed
// over; it lands 6 px from the left edge at half height.
void Click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

void Type(QLineEdit* edit, const std::string& text) {
    ASSERT_NE(edit, nullptr);
    // Selects all first so the typed text replaces what the field holds, which matters when a
    // field is typed twice.
    edit->selectAll();
    QTest::keyClicks(edit, QString::fromStdString(text));
}

// Writes <name>.png under SCREENSHOT_DIR, creating the directory when it is missing; a failed save
// fails the test.
void Screenshot(QWidget* widget, const std::string& name) {
    fs::create_directories(SCREENSHOT_DIR);
    EXPECT_TRUE(
        widget->grab().save(QString::fromStdString(std::string(SCREENSHOT_DIR) + "/" + name + ".png")));
}

// The model's texts of one column, in the model's row order.
std::vector<std::string> Column(const TextRowsModel* model, size_t column) {
    std::vector<std::string> out;
    for (size_t i = 0; i < model->rows().size(); ++i) out.push_back(model->Text(i, column));
    return out;
}

// Clicks the row whose first column is `name`, as the user would.
void ClickRow(QWidget* dialog, const char* view_name, const std::string& name) {
    auto* view = Find<QTreeView>(dialog, view_name);
    auto* model = static_cast<TextRowsModel*>(view->model());
    for (size_t i = 0; i < model->rows().size(); ++i) {
        if (model->Text(i, 0) != name) continue;
        const QModelIndex index = model->index(static_cast<int>(i), 0);
        // Scrolls first so that the row's visual rectangle lies inside the viewport the click goes
        // to.
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        return;
    }
    // Reached only when no row's first column equals name.
    ADD_FAILURE() << "no row " << name;
}

bool InMessageLog(CQuarlowwApp& app, const std::string& text) {
    MessageLog& log = app.message_log();
    // A depth-first search for the substring in any item's text; std::function lets the lambda
    // call itself.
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

std::string LogOn(uint16_t port, const std::string& who, const std::string& password) {
    // A separate connection, apart from the window's session, used here only to see how the server
    // answers a log-on.
    WireClient c(port);
    c.ReadGreeting();
    c.Send("$+xP:" + password + " " + who + "/mac:0a0b0c0d0e0f");
    // The first reply line, or (none) when nothing was read.
    return c.ReadReply().value_or("(none)");
}

WindowFixtureOptions Enterprise(const std::string& user, const std::string& password) {
    WindowFixtureOptions o;
    // Two users and two cabinets. bob gets the admin access rule with nothing after '=', and a
    // command page size of 1 makes every listing span pages.
    o.server_args = {"--add-user",      "ACME/root:pw",
                     "--add-user",      "ACME/bob:pw2",
                     "--access",        "ACME/bob:./admin/**=",
                     "--add-cabinet",   "ACME/Documents:Office",
                     "--add-cabinet",   "ACME/Projects:Project files",
                     "--cmd-page-size", "1"};
    o.login = {"ACME", user, password};
    return o;
}

class AdminDialogsTest : public ::testing::Test {
  protected:
    // Clears the message box presenter after each test.
    void TearDown() override { engine::set_message_box_presenter(nullptr, 0); }
    QtApp qt;
    QtAdminServices dialogs;
};

// The main frame's cabinet pane, as its view class.
CCabinetView* Cabinets(WindowFixture& f) {
    return qobject_cast<CCabinetView*>(f.frame()->pane(CMainFrame::kCabinets));
}

std::vector<std::string> TreeNames(CCabinetView* view) {
    std::vector<std::string> out;
    for (int i = 0; i < view->tree()->topLevelItemCount(); ++i)
        out.push_back(view->tree()->topLevelItem(i)->text(0).toStdString());
    return out;
}

}  // namespace

TEST_F(AdminDialogsTest, AnAdministratorManagesCabinets) {
    WindowFixtureOptions options = Enterprise("root", "pw");
    options.admin_services = &dialogs;
    WindowFixture f(options);
    ASSERT_TRUE(f.Start());
    CCabinetView* cabinets = Cabinets(f);
    // Waits for the first cabinet listing to show and the application to go idle before any dialog
    // opens.
    EXPECT_EVENTUALLY(cabinets->tree()->topLevelItemCount() == 2 && !f.app->IsBusy());

    ModalDriver driver;
    std::vector<std::string> listed, details, after_add, after_change;
    QString caption, listing_caption;
    bool add_enabled_before = true, change_enabled_before = true, name_read_only = false;
    // The Add, Change and Rename clicks each open a nested dialog, whose step below runs before
    // the click returns.
    driver.Then("CManageAreasDialog", [&](QWidget* w) {
        caption = w->windowTitle();
        // Add starts disabled, while the caption still says data is being retrieved.
        add_enabled_before = Find<QPushButton>(w, "IDC_ADD")->isEnabled();
        auto* dialog = static_cast<CManageAreasDialog*>(w);
        auto* mask = Find<QComboBox>(w, "IDC_MASK");
        mask->lineEdit()->clear();
        QTest::keyClicks(mask->lineEdit(), "*");
        QTest::keyClick(mask->lineEdit(), Qt::Key_Return);  // Enter lists and keeps the dialog open
        listed = Column(dialog->entries(), 0);
        listing_caption = w->windowTitle();
        change_enabled_before = Find<QPushButton>(w, "IDC_CHANGE")->isEnabled();

        Click(Find<QPushButton>(w, "IDC_ADD"));  // the new-cabinet dialog's step follows
        after_add = Column(dialog->entries(), 0);

        // Selecting My Cab fills the details pane, whose second column is read.
        ClickRow(w, "IDC_ENTRIES", "My Cab");
        details = Column(dialog->details(), 1);
        Screenshot(w, "manage_cabinets");
        Click(Find<QPushButton>(w, "IDC_CHANGE"));
        // after_change reads the description column, which shows the change.
        after_change = Column(dialog->entries(), 1);

        ClickRow(w, "IDC_ENTRIES", "My Cab");
        Click(Find<QPushButton>(w, "IDC_RENAME"));

        ClickRow(w, "IDC_ENTRIES", "Our Cab");
        // The answer to the delete confirmation is queued before the click that asks for it.
        f.windows.answers.push_back(engine::IDYES);
        Click(Find<QPushButton>(w, "IDC_DELETE"));
        Click(Find<QPushButton>(w, "IDC_CLOSE"));
    });
    driver.Then("CNewAreaDialog", [&](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), "ZQ New Cabinet Definition");
        // A slash is not allowed in a cabinet name; the box it raises is among f.BoxTexts() below.
        Type(Find<QLineEdit>(w, "IDC_NAME"), "My/Cab");
        Type(Find<QLineEdit>(w, "IDC_DESCRIPTION"), "Mine");
        Click(Find<QPushButton>(w, "IDOK"));  // refused: the dialog stays
        Type(Find<QLineEdit>(w, "IDC_NAME"), "My Cab");
        Screenshot(w, "new_cabinet");
        Click(Find<QPushButton>(w, "IDOK"));
    });
    // The second new-area dialog is the one opened by Change, with the name read-only.
    driver.Then("CNewAreaDialog", [&](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), "ZQ Change Cabinet Fields");
        name_read_only = Find<QLineEdit>(w, "IDC_NAME")->isReadOnly();
        Type(Find<QLineEdit>(w, "IDC_DESCRIPTION"), "Ours now");
        Click(Find<QPushButton>(w, "IDOK"));
    });
    driver.Then("CRenameAreaDialog", [&](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), "Rename cabinet");
        Type(Find<QLineEdit>(w, "IDC_NEW_NAME"), "Our Cab");
        Click(Find<QPushButton>(w, "IDOK"));
    });
    // Returns only after the manage dialog is closed, with every step run inside its modal loop.
    f.frame()->RunCommand(cmd::kManageCabinets);
    EXPECT_TRUE(driver.Done());

    EXPECT_EQ(caption, "ZQ Manage Cabinets - Retrieving Data");
    EXPECT_EQ(listing_caption, "ZQ Manage Cabinets");
    EXPECT_FALSE(add_enabled_before);
    EXPECT_FALSE(change_enabled_before);
    EXPECT_EQ(listed, (std::vector<std::string>{"Documents", "Projects"}));
    EXPECT_EQ(after_add, (std::vector<std::string>{"Documents", "My Cab", "Projects"}));
    // The quoted name, the description and the empty storlocl, then the switch values as the
    // server reports them.
    EXPECT_EQ(details, (std::vector<std::string>{"\"My Cab\"", "Mine", "", "ON", "ON", "OFF", "OFF", "OFF"}));
    EXPECT_TRUE(name_read_only);
    EXPECT_EQ(after_change, (std::vector<std::string>{"Office", "Ours now", "Project files"}));
    // Only two boxes appear: the refusal of the slash and the delete confirmation.
    EXPECT_EQ(f.BoxTexts(), (std::vector<std::string>{"Invalid character \"/\" in Cabinet name",
                                                      "Do you really want to delete cabinet \"Our Cab\""}));
    for (const char* text : {"Add cabinet \"My Cab\"", "Changed Cabinet \"My Cab\"",
                             "Rename cabinet \"My Cab\" to \"Our Cab\"", "Delete cabinet \"Our Cab\""})
        EXPECT_TRUE(InMessageLog(*f.app, text)) << text;
    // Paged: every further page is the first text with the count the server gave last.
    EXPECT_TRUE(f.server->WaitForLine(
        ArchiveServerProcess::IsCommand("cmd show cabinet * fields(cabinet,desc,storlocl) AFTER=1")));
    // No page text ever carries two AFTER= parts.
    for (const std::string& line : f.server->Lines())
        EXPECT_EQ(line.find("AFTER=1 AFTER="), std::string::npos) << line;
    // The cabinet tree was listed again after the dialog.
    EXPECT_EVENTUALLY(!f.app->IsBusy() &&
                      TreeNames(cabinets) == (std::vector<std::string>{"Documents", "Projects"}));
    EXPECT_TRUE(f.server->WaitForLine(ArchiveServerProcess::IsCommand("cmd remove cabinet \"Our Cab\"")));
}

TEST_F(AdminDialogsTest, AnAdministratorAddsChangesAndSuspendsAUser) {
    WindowFixtureOptions options = Enterprise("root", "pw");
    options.admin_services = &dialogs;
    WindowFixture f(options);
    ASSERT_TRUE(f.Start());
    EXPECT_EVENTUALLY(Cabinets(f)->tree()->topLevelItemCount() == 2 && !f.app->IsBusy());

    ModalDriver driver;
    std::vector<std::string> users, details, rules_seen;
    bool admin_seen = false;
    driver.Then("CManageAreasDialog", [&](QWidget* w) {
        auto* dialog = static_cast<CManageAreasDialog*>(w);
        EXPECT_EQ(w->windowTitle(), "ZQ Manage Users - Retrieving Data");
        // Select lists the users; Add then opens the new-user dialog, run by the next step.
        Click(Find<QPushButton>(w, "IDC_SELECT"));
        Click(Find<QPushButton>(w, "IDC_ADD"));
        users = Column(dialog->entries(), 0);
        ClickRow(w, "IDC_ENTRIES", "ann");
        for (size_t i = 0; i < dialog->details()->rows().size(); ++i)
            details.push_back(dialog->details()->Text(i, 0) + ":" + dialog->details()->Text(i, 1));
        Screenshot(w, "manage_users");
        Click(Find<QPushButton>(w, "IDC_CHANGE"));
        Click(Find<QPushButton>(w, "IDC_CLOSE"));
    });
    driver.Then("CNewUserDialog", [&](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), "ZQ New User");
        Type(Find<QLineEdit>(w, "IDC_USERID"), "ann");
        // A password containing a blank; the server's written lines are checked below never to
        // contain it.
        Type(Find<QLineEdit>(w, "IDC_PASSWORD"), "an n");
        Type(Find<QLineEdit>(w, "IDC_CONFIRM"), "an n");
        Type(Find<QLineEdit>(w, "IDC_NAME"), "Ann Able");
        // New Rule opens the rule dialog, driven by the third step while this one waits.
        Click(Find<QPushButton>(w, "IDC_NEW_RULE"));
        Click(Find<QCheckBox>(w, "IDC_ADMINISTRATOR"));
        Screenshot(w, "new_user");
        Click(Find<QPushButton>(w, "IDOK"));
    });
    driver.Then("CAccessRulesDialog", [&](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), "ZQ Create new access rule");
        auto* cabinet = Find<QComboBox>(w, "IDC_RULE_CABINET");
        cabinet->setCurrentIndex(cabinet->findText("Documents"));
        // Allow radios 0 and 1 and prevent radio 2 give R and W allowed and D prevented.
        Click(Find<QRadioButton>(w, "IDC_ALLOW_0"));
        Click(Find<QRadioButton>(w, "IDC_ALLOW_1"));
        Click(Find<QRadioButton>(w, "IDC_PREVENT_2"));
        Screenshot(w, "access_rule");
        Click(Find<QPushButton>(w, "IDOK"));
    });
    // The Change click on ann opens this dialog with her saved fields, administrator included.
    driver.Then("CNewUserDialog", [&](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), "ZQ Change User Fields");
        admin_seen = Find<QCheckBox>(w, "IDC_ADMINISTRATOR")->isChecked();
        auto* rules = static_cast<TextRowsModel*>(Find<QTreeView>(w, "IDC_RULES")->model());
        for (const auto& row : rules->rows()) rules_seen.push_back(row[0] + "|" + row[1] + "|" + row[2]);
        Click(Find<QCheckBox>(w, "IDC_SUSPENDED"));
        Click(Find<QPushButton>(w, "IDOK"));
    });
    f.frame()->RunCommand(cmd::kManageUsers);
    EXPECT_TRUE(driver.Done());

    EXPECT_EQ(users, (std::vector<std::string>{"ann", "bob", "root"}));
    EXPECT_EQ(details, (std::vector<std::string>{"user:\"ann\"", "name:Ann Able", "position:", "location:",
                                                 "telephone:", "email:", "validfrom:20060101",
                                                 "validto:21991231", "status:active"}));
    EXPECT_TRUE(admin_seen);
    // The rule's letters keep the leading blank that the server's reply gives them.
    EXPECT_EQ(rules_seen, (std::vector<std::string>{"Documents| RW| D"}));
    // The last text ends before the moment named in the suspend message.
    const std::vector<std::string> sent = {
        "cmd add user \"ann\"", "cmd set user \"ann\"",
        "cmd add access \"./file/Documents//**\" allow(RW) prevent(D) replace",
        "cmd add access \"./admin/**\" allow(RWD) replace",
        "cmd alter user \"ann\" suspend(on) smsg(Suspended by user root on "};
    for (const std::string& s : sent)
        EXPECT_TRUE(f.server->WaitForLine(ArchiveServerProcess::IsCommand(s))) << s;
    EXPECT_TRUE(InMessageLog(*f.app, "Added user \"ann\""));
    EXPECT_TRUE(InMessageLog(*f.app, "Changed user \"ann\""));
    // ann was suspended by the last step, so her log-on is refused.
    EXPECT_EQ(LogOn(f.server->Port(), "ACME/ann", "an n"), "530 Login failed");
    for (const std::string& line : f.server->LinesWritten())
        EXPECT_EQ(line.find("an n"), std::string::npos) << line;
}

TEST_F(AdminDialogsTest, EnterpriseDetailsShowTheServersRows) {
    WindowFixtureOptions options = Enterprise("bob", "pw2");
    options.admin_services = &dialogs;
    WindowFixture f(options);
    ASSERT_TRUE(f.Start());
    EXPECT_EVENTUALLY(Cabinets(f)->tree()->topLevelItemCount() == 2 && !f.app->IsBusy());
    ModalDriver driver;
    std::vector<std::string> rows;
    QString caption;
    // bob is not an administrator, yet he may open the enterprise details.
    driver.Then("CEnterpriseDetailsDialog", [&](QWidget* w) {
        caption = w->windowTitle();
        auto* model = static_cast<TextRowsModel*>(Find<QTreeView>(w, "IDC_DETAILS")->model());
        for (const auto& row : model->rows()) rows.push_back(row[0] + ":" + row[1]);
        Screenshot(w, "enterprise_details");
        Click(Find<QPushButton>(w, "IDOK"));
    });
    f.frame()->RunCommand(cmd::kEnterpriseDetails);
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(caption, "ZQ Details for enterprise ACME");
    // The server's rows in its order, with the blank after each colon kept: two users, none
    // suspended, two cabinets.
    EXPECT_EQ(rows, (std::vector<std::string>{"enterprise: \"ACME\"", "validto: 20991231", "users: 2",
                                              "suspended: 0", "cabinets: 2"}));
}

TEST_F(AdminDialogsTest, AnOrdinaryUserIsRefused) {
    WindowFixtureOptions options = Enterprise("bob", "pw2");
    options.admin_services = &dialogs;
    WindowFixture f(options);
    ASSERT_TRUE(f.Start());
    EXPECT_EVENTUALLY(Cabinets(f)->tree()->topLevelItemCount() == 2 && !f.app->IsBusy());

    ModalDriver driver;
    // For bob the user listing is refused, and the failed listing closes the dialog.
    driver.Then("CManageAreasDialog", [&](QWidget* w) { Click(Find<QPushButton>(w, "IDC_SELECT")); });
    f.frame()->RunCommand(cmd::kManageUsers);
    EXPECT_TRUE(driver.Done()) << "the failed listing closed the dialog";
    // One refusal, one box: the session the refusal closed is not ended again at the next request.
    const std::vector<std::string> after_users = f.BoxTexts();
    ASSERT_EQ(after_users.size(), 1u) << testing::PrintToString(after_users);
    EXPECT_NE(after_users.back().find("550 YIXSEC001E bob is not an administrator of enterprise ACME"),
              std::string::npos)
        << testing::PrintToString(after_users);

    // Again as bob: the cabinet listing, then Add, whose new-area step sends an add that is
    // refused.
    driver.Then("CManageAreasDialog", [&](QWidget* w) {
        Click(Find<QPushButton>(w, "IDC_SELECT"));
        Click(Find<QPushButton>(w, "IDC_ADD"));
        Screenshot(w, "manage_cabinets_refused");
        Click(Find<QPushButton>(w, "IDC_CLOSE"));
    });
    driver.Then("CNewAreaDialog", [&](QWidget* w) {
        Type(Find<QLineEdit>(w, "IDC_NAME"), "Mine");
        Type(Find<QLineEdit>(w, "IDC_DESCRIPTION"), "Not allowed");
        Click(Find<QPushButton>(w, "IDOK"));
    });
    f.frame()->RunCommand(cmd::kManageCabinets);
    EXPECT_TRUE(driver.Done());
    const std::vector<std::string> boxes = f.BoxTexts();
    // Only boxes raised after the user listing are compared: exactly one more, the refusal with
    // its leading blank.
    EXPECT_EQ(std::vector<std::string>(boxes.begin() + static_cast<std::ptrdiff_t>(after_users.size()),
                                       boxes.end()),
              std::vector<std::string>{" 550 YIXSEC001E bob is not an administrator of enterprise ACME"})
        << testing::PrintToString(boxes);
    // The refused add is also logged with the server's reply.
    EXPECT_TRUE(InMessageLog(*f.app, "Add cabinet \"Mine\" failed: 550 YIXSEC001E"));
}

// The details and every command follow the list's one current row, however it moved: by the
// mouse, by the keyboard alone, and kept through a sort. A suspended user's details never reach
// the user the keyboard moved on to.
TEST_F(AdminDialogsTest, TheCurrentRowDrivesTheDetailsAndTheCommandsByKeyboardAndAfterASort) {
    WindowFixtureOptions options = Enterprise("root", "pw");
    // A third user, cy, so the keyboard can move between three rows.
    options.server_args.insert(options.server_args.end(), {"--add-user", "ACME/cy:pw3"});
    options.admin_services = &dialogs;
    WindowFixture f(options);
    ASSERT_TRUE(f.Start());
    EXPECT_EVENTUALLY(Cabinets(f)->tree()->topLevelItemCount() == 2 && !f.app->IsBusy());

    struct Seen {
        std::string title, first_detail;
        bool change_enabled = false;
    };
    auto seen = [](QWidget* w) {
        auto* dialog = static_cast<CManageAreasDialog*>(w);
        Seen s;
        s.title = Find<QGroupBox>(w, "IDC_DETAILS_GROUP")->title().toStdString();
        if (!dialog->details()->rows().empty()) s.first_detail = dialog->details()->Text(0, 1);
        s.change_enabled = Find<QPushButton>(w, "IDC_CHANGE")->isEnabled();
        return s;
    };
    ModalDriver driver;
    Seen after_down, after_sort;
    std::vector<std::string> sorted;
    bool root_suspended_shown = true;
    std::string rename_prompt;
    driver.Then("CManageAreasDialog", [&](QWidget* w) {
        auto* dialog = static_cast<CManageAreasDialog*>(w);
        auto* list = Find<QTreeView>(w, "IDC_ENTRIES");
        Click(Find<QPushButton>(w, "IDC_SELECT"));
        // bob, cy, root is the listed order before any sort.
        ASSERT_EQ(Column(dialog->entries(), 0), (std::vector<std::string>{"bob", "cy", "root"}));
        ClickRow(w, "IDC_ENTRIES", "cy");
        Click(Find<QPushButton>(w, "IDC_CHANGE"));  // cy is suspended

        // The suspended cy clicked, then Down alone to root: root's details, root's Change.
        ClickRow(w, "IDC_ENTRIES", "cy");
        QTest::keyClick(list, Qt::Key_Down);
        after_down = seen(w);
        Screenshot(w, "manage_users_keyboard");
        // This Change belongs to root and opens the second user-dialog step, whose suspend box
        // must be clear.
        Click(Find<QPushButton>(w, "IDC_CHANGE"));

        // bob by the keyboard, then the list sorted by a header click: bob stays the current row.
        ClickRow(w, "IDC_ENTRIES", "root");
        // Two Up presses from root move the current row to bob without a mouse click.
        QTest::keyClick(list, Qt::Key_Up);
        QTest::keyClick(list, Qt::Key_Up);
        QHeaderView* header = list->header();
        // A click on the first column's header sorts the list, which puts root first and bob last.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(0) + 10, header->height() / 2));
        sorted = Column(dialog->entries(), 0);
        after_sort = seen(w);
        Screenshot(w, "manage_users_sorted");
        // Rename acts on bob, the row still current after the sort.
        Click(Find<QPushButton>(w, "IDC_RENAME"));
        Click(Find<QPushButton>(w, "IDC_CLOSE"));
    });
    // cy's dialog, opened by the first Change.
    driver.Then("CNewUserDialog", [&](QWidget* w) {
        EXPECT_EQ(Find<QLineEdit>(w, "IDC_USERID")->text(), "cy");
        Click(Find<QCheckBox>(w, "IDC_SUSPENDED"));
        Click(Find<QPushButton>(w, "IDOK"));
    });
    // root's dialog must not show cy's suspended state.
    driver.Then("CNewUserDialog", [&](QWidget* w) {
        EXPECT_EQ(Find<QLineEdit>(w, "IDC_USERID")->text(), "root");
        root_suspended_shown = Find<QCheckBox>(w, "IDC_SUSPENDED")->isChecked();
        Type(Find<QLineEdit>(w, "IDC_TELEPHONE"), "555 0100");
        Click(Find<QPushButton>(w, "IDOK"));
    });
    driver.Then("CRenameAreaDialog", [&](QWidget* w) {
        rename_prompt = Find<QLabel>(w, "IDC_PROMPT")->text().toStdString();
        Click(Find<QPushButton>(w, "IDCANCEL"));
    });
    f.frame()->RunCommand(cmd::kManageUsers);
    EXPECT_TRUE(driver.Done());

    EXPECT_EQ(after_down.title, "Details for root");
    EXPECT_EQ(after_down.first_detail, "\"root\"");
    EXPECT_TRUE(after_down.change_enabled);
    EXPECT_FALSE(root_suspended_shown);
    EXPECT_TRUE(
        f.server->WaitForLine(ArchiveServerProcess::IsCommand("cmd alter user \"root\" tel(555 0100)")));
    // root's telephone change carries no suspend piece, and root can still log on below.
    for (const std::string& line : f.server->Lines())
        EXPECT_EQ(line.find("alter user \"root\" tel(555 0100) suspend"), std::string::npos) << line;
    EXPECT_EQ(LogOn(f.server->Port(), "ACME/root", "pw").substr(0, 3), "230");
    EXPECT_EQ(sorted, (std::vector<std::string>{"root", "cy", "bob"}));
    EXPECT_EQ(after_sort.title, "Details for bob");
    EXPECT_TRUE(after_sort.change_enabled);
    EXPECT_EQ(rename_prompt, "Enter new name for user bob");
}
