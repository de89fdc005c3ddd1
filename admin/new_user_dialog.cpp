/*
 * Lets an administrator make a new user or change one, including the user's access rules per
 * cabinet, and holds the small dialog that edits a single rule. On opening, CNewUserDialog reads
 * the cabinet list from the server page by page. In change mode it then selects the user and reads
 * every page of that user's rules into state_. UpdateData moves state_ to and from the controls.
 * Rule edits go only into state_ until OK checks the state, builds a queue of commands from it and
 * sends them one at a time, stopping at the first failure. CAccessRulesDialog hands its cabinet
 * and five allow/prevent choices back through its public fields.
 */
#include "admin/new_user_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <ctime>
#include <mutex>

#include "admin/admin_runner_frame.h"
#include "admin/text_rows_model.h"
#include "app/application.h"
#include "app/dialog_support.h"
#include "app/server_error.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "window/cabinet_reply.h"

namespace {

// Control ids given to the widgets through SetControlId; kUserTipIds and kRuleTipIds pick the tool
// tips by these ids.
enum : int {
    kIdOk = 1,
    kIdCancel = 2,
    kIdNewRule = 1004,
    kIdRules = 1008,
    kIdUserid = 1257,
    kIdPassword = 1258,
    kIdName = 1259,
    kIdPosition = 1260,
    kIdTelephone = 1261,
    kIdLocation = 1262,
    kIdHelp = 1263,
    kIdEmail = 1264,
    kIdConfirm = 1265,
    kIdAdministrator = 1274,
    kIdDeleteRule = 1280,
    kIdAlterRule = 1281,
    kIdSuspended = 1304,
    kIdValidFrom = 1305,
    kIdValidTo = 1306,
    kIdRuleCabinet = 1284,
    kIdRuleHelp = 1285,
};
// The most characters that each text field made by Edit accepts.
constexpr int kMaxField = 255;

// Paired by position with kUserTipTexts: the ids end with 0 and the texts with nullptr, so a new
// tip goes into both arrays at the same place.
const int kUserTipIds[] = {kIdOk,        kIdCancel,        kIdUserid,    kIdPassword,   kIdName,
                           kIdTelephone, kIdLocation,      kIdEmail,     kIdHelp,       kIdPosition,
                           kIdConfirm,   kIdAdministrator, kIdAlterRule, kIdDeleteRule, kIdNewRule,
                           kIdRules,     kIdValidFrom,     kIdValidTo,   kIdSuspended,  0};
const char* const kUserTipTexts[] = {
    "Click this button to update or add the user definition and commit access rule changes.",
    "Click this button to cancel the operation and discard access rule changes.",
    "Enter the userid here",
    "Enter the users password here.",
    "Enter the name of the user.",
    "Enter the users telephone number.",
    "Enter the users location.",
    "Enter the users email address.",
    "Help Button\n\nClick this for help.",
    "Enter the users position\\title here.",
    "Confirm the password by re-entering it here",
    "Check this box to allow this user to create new users and cabinets.",
    "Alter Button\nClick on a rule and then click this button to change the rule.",
    "Delete Button\nClick on a rule and then click this button to delete the rule.",
    "New Button\nClick this button to create a new access rule.",
    "This is a list of the current access rules for this user.",
    "Enter a date. This is the date from which the user will be allowed to access the archive data.",
    "Enter a date. After this date the user will be prevented from accessing the archive data.",
    "Check this box to suspend the user.",
    nullptr,
};

// Indexed by right, in the order of kRightNames; kRuleTipIds lists the same ids in the same order
// so that they line up with kRuleTipTexts.
const int kAllowIds[5] = {1282, 1283, 1107, 1111, 1113};
const int kPreventIds[5] = {1104, 1106, 1108, 1112, 1114};
const int kRuleTipIds[] = {kIdOk, kIdCancel, kIdRuleCabinet, 1282, 1283, 1107, 1111,
                           1113,  1104,      1106,           1108, 1112, 1114, 0};
const char* const kRuleTipTexts[] = {
    "Click this button to update or add the access rule",
    "Click this button to cancel the operation",
    "This is the cabinet that you are defining or changing access to.",
    "Click this button to allow the user to read files in the cabinet.",
    "Click this button to allow the user to create files in the cabinet.",
    "Click this button to allow the user to delete files in the cabinet.",
    "Click this button to allow the user to administer the cabinet.",
    "Click this button to allow the user to delegate access to the cabinet.",
    "Click this button to prevent the user reading files in the cabinet.",
    "Click this button to prevent the user creating files in the cabinet.",
    "Click this button to prevent the user deleting files in the cabinet.",
    "Click this button to prevent the user administering the cabinet.",
    "Click this button to prevent the user to delegating access to the cabinet.",
    nullptr,
};
const char* const kRightNames[5] = {"Read", "Write", "Delete", "Administer", "Delegate"};
// The first entry of a new rule's cabinet box; OnOK refuses any rule whose cabinet text still
// equals it.
constexpr const char* kSelectCabinet = "Select a cabinet name";

// Sets the object name and the control id, then hands back the same widget with its own type so
// that a construction can be chained.
template <class W>
W* Named(W* widget, const QString& name, int id) {
    widget->setObjectName(name);
    SetControlId(widget, id);
    return widget;
}

QLineEdit* Edit(QWidget* parent, const char* name, int id) {
    auto* edit = Named(new QLineEdit(parent), QString::fromLatin1(name), id);
    edit->setMaxLength(kMaxField);
    return edit;
}

// OK is made the default button but is left unconnected here: each dialog connects accepted to its
// own OnOK, which calls accept itself only after its checks pass.
QDialogButtonBox* Buttons(QDialog* dialog, int help_id, const char* topic) {
    auto* box = new QDialogButtonBox(dialog);
    Named(box->addButton(QDialogButtonBox::Ok), QStringLiteral("IDOK"), kIdOk)->setDefault(true);
    Named(box->addButton(QDialogButtonBox::Cancel), QStringLiteral("IDCANCEL"), kIdCancel);
    QPushButton* help = Named(box->addButton(QDialogButtonBox::Help), QStringLiteral("IDC_HELP"), help_id);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(help, &QPushButton::clicked, dialog, [dialog, topic] { ShowHelpTopic(dialog, topic); });
    return box;
}

void Box(const std::string& text) {
    engine::timed_message_box(text, engine::MB_OK, 0);
}

// The picker's range; a date outside it (or no date) is shown at the nearer end.
const QDate kFirstDate(1970, 1, 1);
const QDate kLastDate(2199, 12, 31);

// Reads a YYYYMMDD text. Eight digits that form a real day are clamped into the picker's range, so
// 19691231 shows as 1970-01-01. Anything else is placed by comparing the text, as a string, with
// "1970": 19000230 (no such day) shows the first date and 20991301 (month 13) the last.
QDate DateOfText(const std::string& text) {
    QDate date;
    if (text.size() == 8 && text.find_first_not_of("0123456789") == std::string::npos)
        date =
            QDate(std::stoi(text.substr(0, 4)), std::stoi(text.substr(4, 2)), std::stoi(text.substr(6, 2)));
    if (!date.isValid()) return text < "1970" ? kFirstDate : kLastDate;
    return std::clamp(date, kFirstDate, kLastDate);
}

// Writes the YYYYMMDD form that DateOfText reads; the pickers' range keeps the year at four
// digits, so their dates give eight characters.
std::string TextOfDate(const QDate& date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", date.year(), date.month(), date.day());
    return text;
}

// The default clock: the current time as local calendar fields, filled by POSIX localtime_r.
std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

}  // namespace

// ---- one access rule ----

CAccessRulesDialog::CAccessRulesDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CAccessRulesDialog"));
    setWindowTitle(QStringLiteral("Access Rules"));
    cabinet_ = Named(new QComboBox(this), QStringLiteral("IDC_RULE_CABINET"), kIdRuleCabinet);
    cabinet_->setEditable(true);
    cabinet_->setInsertPolicy(QComboBox::NoInsert);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Allow"), this), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Prevent"), this), 0, 2);
    // Row i+1 of the grid holds right i, and row 0 holds the column headings.
    for (int i = 0; i < 5; ++i) {
        grid->addWidget(new QLabel(QString::fromLatin1(kRightNames[i]), this), i + 1, 0);
        allow_[i] = Named(new QRadioButton(QStringLiteral("Allow"), this),
                          QStringLiteral("IDC_ALLOW_%1").arg(i), kAllowIds[i]);
        prevent_[i] = Named(new QRadioButton(QStringLiteral("Prevent"), this),
                            QStringLiteral("IDC_PREVENT_%1").arg(i), kPreventIds[i]);
        // Each right is a pair of its own, which may also have neither.
        auto* group = new QButtonGroup(this);
        group->addButton(allow_[i]);
        group->addButton(prevent_[i]);
        grid->addWidget(allow_[i], i + 1, 1);
        grid->addWidget(prevent_[i], i + 1, 2);
    }
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Cabinet name:"), cabinet_);
    QDialogButtonBox* buttons = Buttons(this, kIdRuleHelp, kAccessRuleHelpTopic);
    buttons->button(QDialogButtonBox::Help)->setText(QStringLiteral("&Help"));
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(grid);
    layout->addWidget(buttons);
}

// OnInitDialog runs before exec so that the choices, cabinet and radios set by the caller reach
// the controls; any ending other than accept counts as IDCANCEL.
int CAccessRulesDialog::DoModal() {
    OnInitDialog();
    return exec() == QDialog::Accepted ? static_cast<int>(engine::IDOK) : static_cast<int>(engine::IDCANCEL);
}

void CAccessRulesDialog::OnInitDialog() {
    cabinet_->clear();
    // A new rule picks from the names, with the placeholder first and selected; altering a rule
    // shows its one cabinet and locks it.
    if (choices) {
        cabinet_->addItem(QString::fromLatin1(kSelectCabinet));
        for (const std::string& name : *choices) cabinet_->addItem(QString::fromStdString(name));
        cabinet_->setCurrentIndex(0);
        setWindowTitle(QStringLiteral("ZQ Create new access rule"));
    } else {
        cabinet_->addItem(QString::fromStdString(cabinet));
        cabinet_->setEnabled(false);
        setWindowTitle(QString::fromStdString("ZQ Alter access rule for " + cabinet));
    }
    InstallToolTips(this, kRuleTipIds, kRuleTipTexts);
    UpdateData(false);
}

// With save the controls are copied into cabinet and radios; without it, radios are written to the
// controls.
void CAccessRulesDialog::UpdateData(bool save) {
    for (int i = 0; i < 5; ++i) {
        if (save) {
            radios[i] = allow_[i]->isChecked() ? 0 : prevent_[i]->isChecked() ? 1 : -1;
            continue;
        }
        QButtonGroup* group = allow_[i]->group();
        // An exclusive group will not uncheck its checked button, so exclusivity is lifted while
        // the pair is set; a radios value of -1 can then clear both, as when altering a rule that
        // sets only Read.
        group->setExclusive(false);
        allow_[i]->setChecked(radios[i] == 0);
        prevent_[i]->setChecked(radios[i] == 1);
        group->setExclusive(true);
    }
    if (save) cabinet = cabinet_->currentText().toStdString();
}

// Reads the controls first; a refusal shows a box and leaves the dialog open.
void CAccessRulesDialog::OnOK() {
    UpdateData(true);
    // The box is editable, so typed text equal to the placeholder is refused as well.
    if (cabinet == kSelectCabinet) return Box("Please Select a cabinet name.");
    bool any = false;
    for (int r : radios) any = any || r != -1;
    if (!any) return Box("Please check at least one allow/prevent button.");
    accept();
}

// ---- the user ----

CNewUserDialog::CNewUserDialog(CQuarlowwApp& app, QWidget* parent) : QDialog(parent), app_(app) {
    setObjectName(QStringLiteral("CNewUserDialog"));
    setWindowTitle(QStringLiteral("New User"));
    clock = LocalNow;
    frame_ = std::make_unique<AdminRunnerFrame>(app_, *this);
    userid_ = Edit(this, "IDC_USERID", kIdUserid);
    password_ = Edit(this, "IDC_PASSWORD", kIdPassword);
    confirm_ = Edit(this, "IDC_CONFIRM", kIdConfirm);
    password_->setEchoMode(QLineEdit::Password);
    confirm_->setEchoMode(QLineEdit::Password);
    name_ = Edit(this, "IDC_NAME", kIdName);
    position_ = Edit(this, "IDC_POSITION", kIdPosition);
    telephone_ = Edit(this, "IDC_TELEPHONE", kIdTelephone);
    location_ = Edit(this, "IDC_LOCATION", kIdLocation);
    email_ = Edit(this, "IDC_EMAIL", kIdEmail);
    valid_from_ = Named(new QDateEdit(this), QStringLiteral("IDC_VALID_FROM"), kIdValidFrom);
    valid_to_ = Named(new QDateEdit(this), QStringLiteral("IDC_VALID_TO"), kIdValidTo);
    // Both pickers share the range that DateOfText clamps to.
    for (QDateEdit* picker : {valid_from_, valid_to_}) {
        picker->setDateRange(kFirstDate, kLastDate);
        picker->setCalendarPopup(true);
        picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    }
    // Any date change marks its picker as touched, including a change made by setDate; UpdateData
    // undoes the marks that its own loading makes.
    connect(valid_from_, &QDateEdit::dateChanged, this, [this] { from_touched_ = true; });
    connect(valid_to_, &QDateEdit::dateChanged, this, [this] { to_touched_ = true; });
    suspended_ = Named(new QCheckBox(QStringLiteral("Suspend user"), this), QStringLiteral("IDC_SUSPENDED"),
                       kIdSuspended);
    administrator_ =
        Named(new QCheckBox(QStringLiteral("Allow user and cabinet creation by this user"), this),
              QStringLiteral("IDC_ADMINISTRATOR"), kIdAdministrator);
    rules_ = new TextRowsModel({QStringLiteral("Cabinet"), QStringLiteral("Allow"), QStringLiteral("Prevent"),
                                QStringLiteral("Changed")},
                               this);
    rules_view_ = Named(new QTreeView(this), QStringLiteral("IDC_RULES"), kIdRules);
    rules_view_->setRootIsDecorated(false);
    rules_view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    rules_view_->setSelectionMode(QAbstractItemView::SingleSelection);
    rules_view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    rules_view_->setModel(rules_);
    rules_view_->setColumnWidth(0, 80);
    for (int c = 1; c < 4; ++c) rules_view_->setColumnWidth(c, 60);
    auto* new_rule =
        Named(new QPushButton(QStringLiteral("New..."), this), QStringLiteral("IDC_NEW_RULE"), kIdNewRule);
    alter_ = Named(new QPushButton(QStringLiteral("Alter.."), this), QStringLiteral("IDC_ALTER_RULE"),
                   kIdAlterRule);
    delete_ = Named(new QPushButton(QStringLiteral("Delete"), this), QStringLiteral("IDC_DELETE_RULE"),
                    kIdDeleteRule);
    // With autoDefault off, a rule button does not become the default when it has focus, and OK
    // stays the default.
    for (QPushButton* b : {new_rule, alter_, delete_}) b->setAutoDefault(false);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Userid:"), userid_);
    form->addRow(QStringLiteral("Password:"), password_);
    form->addRow(QStringLiteral("Confirm:"), confirm_);
    form->addRow(QStringLiteral("Name:"), name_);
    form->addRow(QStringLiteral("Position:"), position_);
    form->addRow(QStringLiteral("Tel.:"), telephone_);
    form->addRow(QStringLiteral("Location:"), location_);
    form->addRow(QStringLiteral("E-mail:"), email_);
    form->addRow(QStringLiteral("Valid From"), valid_from_);
    form->addRow(QStringLiteral("Until"), valid_to_);
    form->addRow(suspended_);
    form->addRow(administrator_);
    auto* rule_buttons = new QHBoxLayout;
    rule_buttons->addWidget(new_rule);
    rule_buttons->addWidget(alter_);
    rule_buttons->addWidget(delete_);
    rule_buttons->addStretch(1);
    QDialogButtonBox* buttons = Buttons(this, kIdHelp, kNewUserHelpTopic);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(rules_view_, 1);
    layout->addLayout(rule_buttons);
    layout->addWidget(buttons);
    resize(460, 600);

    connect(rules_view_, &QTreeView::clicked, this, [this](const QModelIndex& i) { OnClickRule(i); });
    connect(new_rule, &QPushButton::clicked, this, [this] { OnNewRule(); });
    connect(alter_, &QPushButton::clicked, this, [this] { OnAlterRule(); });
    connect(delete_, &QPushButton::clicked, this, [this] { OnDeleteRule(); });
}

CNewUserDialog::~CNewUserDialog() = default;

int CNewUserDialog::DoModal() {
    OnInitDialog();
    return exec() == QDialog::Accepted ? static_cast<int>(engine::IDOK) : static_cast<int>(engine::IDCANCEL);
}

void CNewUserDialog::SetCaption(const char* suffix) {
    const std::string mode = state_.change_mode ? " Change User Fields" : " New User";
    setWindowTitle(QString::fromStdString(app_.title_prefix + mode + suffix));
}

void CNewUserDialog::OnInitDialog() {
    // The values as given are copied into state_.opening before anything is read from the server.
    state_.opening = state_.values;
    InstallToolTips(this, kUserTipIds, kUserTipTexts);
    userid_->setReadOnly(state_.change_mode);
    alter_->setEnabled(false);
    delete_->setEnabled(false);
    SetCaption("-Retrieving Data");
    // When the app will not go busy, nothing is read and the dialog opens with the state it was
    // given.
    if (app_.BeginBusy(true)) {
        int count = 0, asked = 0;
        std::string text = kShowAreaCommand;
        // Reads the cabinet list page by page. count is the number a page parsed, or -1 for a
        // failed command or a non-zero return code. NextPageAfter gives the next offset, and 0
        // when no page follows, which ends the loop with count 0.
        for (;;) {
            if (!app_.RunServerCommand(text, frame_.get(), false, false)) {
                count = -1;
                break;
            }
            const engine::TransferRequest& r = app_.requests[0];
            count = r.return_code != 0 ? -1 : ParseAreaListReply(r.listing_lines, cabinet_names_);
            if (count < 1) break;
            asked = NextPageAfter(asked, count);
            if (asked == 0) {
                count = 0;
                break;
            }
            text = PageCommand(kShowAreaCommand, asked);
        }
        app_.EndBusy();
        // Change mode goes on to select the user and read the rules only when the whole cabinet
        // list was read (count 0); otherwise state_.rules stays as given.
        if (count == 0 && state_.change_mode) {
            bool chosen = false;
            if (app_.BeginBusy(true)) {
                // The user is selected by a single command checked through CheckCommandReply,
                // which shows the server's text on failure.
                chosen = app_.RunServerCommand(SetUserCommand(state_.userid), frame_.get(), false, true) &&
                         CheckCommandReply() == 0;
                app_.EndBusy();
            }
            if (chosen && app_.BeginBusy(true)) {
                // A user's rules may come in pages as any listing does: the rules of a page left
                // unread would look deleted to the administrator.
                std::vector<std::string> lines;
                bool read = false;
                int after = 0;
                std::string page = kShowAccessCommand;
                // Pages are joined into one list before parsing; a failing page leaves read false,
                // and nothing from any page is used.
                while (app_.RunServerCommand(page, frame_.get(), false, false) &&
                       app_.requests[0].return_code == 0) {
                    const std::vector<std::string>& got = app_.requests[0].listing_lines;
                    lines.insert(lines.end(), got.begin(), got.end());
                    after = NextPageAfter(after, MoreAfterCount(got));
                    read = after == 0;
                    if (read) break;
                    page = PageCommand(kShowAccessCommand, after);
                }
                if (read) {
                    AccessReply reply = ParseAccessReply(lines);
                    state_.rules = std::move(reply.rows);
                    state_.on_server = std::move(reply.on_server);
                    // The server's administrator flag is written into both the values and the
                    // opening copy, so the two agree on it as read.
                    state_.values.administrator = state_.opening.administrator = reply.administrator;
                }
                app_.EndBusy();
            }
        }
    }
    // The caption drops its suffix, and the controls show state_ whether or not the reads
    // succeeded.
    SetCaption("");
    UpdateData(false);
}

void CNewUserDialog::UpdateData(bool save) {
    // Pairs each line edit with its string in state_, so one loop both saves and loads them.
    struct Field {
        QLineEdit* edit;
        std::string* value;
    } fields[] = {
        {userid_, &state_.userid},
        {password_, &state_.password},
        {confirm_, &state_.confirm},
        {name_, &state_.values.name},
        {position_, &state_.values.position},
        {telephone_, &state_.values.telephone},
        {location_, &state_.values.location},
        {email_, &state_.values.email},
    };
    for (const Field& f : fields) {
        if (save)
            *f.value = f.edit->text().toStdString();
        else
            f.edit->setText(QString::fromStdString(*f.value));
    }
    if (save) {
        // A date the picker shows but the user never changed keeps the server's text.
        if (from_touched_) state_.values.valid_from = TextOfDate(valid_from_->date());
        if (to_touched_) state_.values.valid_to = TextOfDate(valid_to_->date());
        state_.values.suspended = suspended_->isChecked();
        state_.values.administrator = administrator_->isChecked();
    } else {
        // setDate fires dateChanged, which would mark both pickers touched; the flags are kept
        // across the load so that only the user's own changes count.
        const bool from = from_touched_, to = to_touched_;
        valid_from_->setDate(DateOfText(state_.values.valid_from));
        valid_to_->setDate(DateOfText(state_.values.valid_to));
        from_touched_ = from;
        to_touched_ = to;
        userid_->setReadOnly(state_.change_mode);
        suspended_->setChecked(state_.values.suspended);
        administrator_->setChecked(state_.values.administrator);
        ShowRules();
    }
}

// Rebuilds the whole list from state_.rules in its own order, so a row in the view is an index
// into state_.rules, as the rule handlers assume.
void CNewUserDialog::ShowRules() {
    std::vector<std::vector<std::string>> rows;
    for (const RuleRow& r : state_.rules) rows.push_back({r.cabinet, r.allow, r.prevent, r.changed});
    rules_->SetRows(std::move(rows));
}

// Alter and Delete are enabled only after a valid row is clicked; an empty index disables both.
void CNewUserDialog::OnClickRule(const QModelIndex& index) {
    alter_->setEnabled(index.isValid());
    delete_->setEnabled(index.isValid());
}

// Works on the view's current row and saves the controls into state_ first. Only a Yes in the box
// deletes; after that the list is rebuilt and both rule buttons are disabled, since no row is
// chosen.
void CNewUserDialog::OnDeleteRule() {
    const QModelIndex current = rules_view_->currentIndex();
    if (!current.isValid()) return;
    const auto row = static_cast<size_t>(current.row());
    UpdateData(true);
    if (engine::timed_message_box(
            "Do you really want to delete access rule for \"" + state_.rules[row].cabinet + "\"",
            engine::MB_YESNO | engine::MB_ICONQUESTION, 0) != engine::IDYES)
        return;
    DeleteRuleRow(state_, row);
    ShowRules();
    OnClickRule({});
}

// Opens the rule dialog with the cabinet fixed and the radios set from the row's allow and prevent
// letters. On OK the letters are rebuilt from the radios and the row is marked changed with "*".
void CNewUserDialog::OnAlterRule() {
    const QModelIndex current = rules_view_->currentIndex();
    if (!current.isValid()) return;
    const auto row = static_cast<size_t>(current.row());
    RuleRow& rule = state_.rules[row];
    CAccessRulesDialog dialog(this);
    dialog.cabinet = rule.cabinet;
    RadiosFromLetters(rule.allow, rule.prevent, dialog.radios);
    if (dialog.DoModal() != static_cast<int>(engine::IDOK)) return;
    rule.allow = LettersOfRadios(dialog.radios, 0);
    rule.prevent = LettersOfRadios(dialog.radios, 1);
    rule.changed = "*";
    UpdateData(true);
    ShowRules();
}

// The choices come from the cabinet list read on opening and from the current rules; the new rule
// goes to the top, marked "*".
void CNewUserDialog::OnNewRule() {
    CAccessRulesDialog dialog(this);
    dialog.choices = NewRuleChoices(cabinet_names_, state_.rules);
    if (dialog.DoModal() != static_cast<int>(engine::IDOK)) return;
    UpdateData(true);
    state_.rules.insert(state_.rules.begin(), RuleRow{dialog.cabinet, LettersOfRadios(dialog.radios, 0),
                                                      LettersOfRadios(dialog.radios, 1), "*"});
    ShowRules();
}

// Returns 0 when the reply's return code is 0, logging pending_outcome_ once if one is set.
// Otherwise it returns 8, and when the server sent readable text it shows that text in a box and
// logs it after the outcome and " failed:".
int CNewUserDialog::CheckCommandReply() {
    engine::TransferRequest& r = app_.requests[0];
    if (r.return_code == 0) {
        if (!pending_outcome_.empty()) {
            app_.AddMessage(pending_outcome_, 0);
            pending_outcome_.clear();
        }
        return 0;
    }
    std::vector<std::string> lines;
    if (r.message_lines) {
        // The lines are copied while app_.log_lock is held and are read from the copy after the
        // lock is released.
        std::lock_guard<std::recursive_mutex> guard(app_.log_lock);
        lines = *r.message_lines;
    }
    if (std::optional<std::string> text = ServerReplyText(lines)) {
        Box(*text);
        app_.AddMessage(pending_outcome_ + " failed:" + *text, 1);
        pending_outcome_.clear();
    }
    return 8;
}

// Checks the saved state first; a refusal is shown and nothing is sent. The queue is built from
// state_, the signed-in userid and the clock's time, and an empty queue closes the dialog at once.
void CNewUserDialog::OnOK() {
    UpdateData(true);
    if (std::optional<std::string> refusal = CheckNewUser(state_)) return Box(*refusal);
    std::vector<QueuedCommand> queue = BuildUserQueue(state_, app_.userid, clock());
    if (queue.empty()) {
        accept();
        return;
    }
    // Only the first command's outcome is set here; CheckCommandReply clears it once used, so
    // later commands carry none.
    pending_outcome_ = queue.front().outcome;
    setWindowTitle(QString::fromStdString(app_.title_prefix + " Updating Server"));
    bool failed = false;
    // Each command runs in its own busy bracket, and the loop stops at the first command that
    // cannot start or that fails.
    for (const QueuedCommand& command : queue) {
        if (!app_.BeginBusy(true)) {
            failed = true;
            break;
        }
        const bool ok =
            app_.RunServerCommand(command.text, frame_.get(), false, true) && CheckCommandReply() == 0;
        app_.EndBusy();
        if (!ok) {
            failed = true;
            break;
        }
        // The own password changes here only once the server has taken it.
        if (command.kind == QueuedKind::kAlterUser && command.flag && state_.userid == app_.userid) {
            app_.password = state_.password;
            app_.SaveSettings();
        }
        // Each command that went through is folded into state_ by ApplyDone before the next one
        // runs.
        ApplyDone(state_, command);
    }
    pending_outcome_.clear();
    // On failure the dialog stays open, with its caption reset and the controls showing state_ as
    // it now stands.
    if (!failed) {
        accept();
        return;
    }
    SetCaption("");
    UpdateData(false);
}
