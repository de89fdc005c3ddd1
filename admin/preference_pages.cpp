/*
 * Builds each preferences page and moves its settings between a parms_ copy and its controls.
 * Every page copies its settings from the application when built. Exchange(true) reads the
 * controls into parms_, and Exchange(false) shows parms_. OnCheck reads and runs the page's Check
 * function, showing any refusal. OnApply reads and writes through the page's Apply function, and
 * the log-on, encryption and proxy pages check again first. Pages that keep copied_ also override
 * OnUserSelected: it rereads the application, takes the fresh values for the fields the user left
 * alone, then resets copied_ and the controls.
 */
#include "admin/preference_pages.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "admin/logon_dialog_model.h"
#include "app/app_widgets.h"
#include "app/application.h"
#include "app/dialog_support.h"
#include "app/passphrase_entry.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "window/main_frame.h"
#include "window/mount_watcher.h"
#include "window/quarloww_doc.h"

namespace {

// Conversions between the engine's std::string values and Qt's QString.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

std::string S(const QString& text) {
    return text.toStdString();
}

// Names the control from PageControlName(id) and records its control id, so id 1014 is found as
// "id1014".
template <class W>
W* Named(W* control, int id) {
    control->setObjectName(PageControlName(id));
    SetControlId(control, id);
    return control;
}

QLabel* Text(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// `id` is the control id; `value` is the button-group id that Exchange reads back as the setting.
QRadioButton* Radio(QButtonGroup* group, int id, int value, const QString& text, QWidget* parent) {
    auto* radio = Named(new QRadioButton(text, parent), id);
    group->addButton(radio, value);
    return radio;
}

// Exclusivity is switched off because an exclusive group refuses to uncheck its checked button.
// Example: a class value matching neither kFile nor kDsn leaves both clear. checkedId is then -1,
// and the pages' Exchange(true) keeps the stored value.
void Check(QButtonGroup* group, int value) {
    // A value no radio stands for leaves every radio clear, as the class radios show other classes.
    group->setExclusive(false);
    for (QAbstractButton* b : group->buttons()) b->setChecked(group->id(b) == value);
    group->setExclusive(true);
}

// An edit's up-down control: steps the edit's integer within the range.
QWidget* UpDown(QWidget* parent, int id, QLineEdit* buddy, int min, int max) {
    auto* box = Named(new QWidget(parent), id);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Two buttons: the first steps up by one, the second down by one; auto-repeat steps on while
    // held.
    for (int step : {1, -1}) {
        auto* button = new QToolButton(box);
        button->setArrowType(step > 0 ? Qt::UpArrow : Qt::DownArrow);
        button->setObjectName(PageControlName(id) + (step > 0 ? "_up" : "_down"));
        button->setFixedSize(18, 11);
        button->setAutoRepeat(true);
        QObject::connect(button, &QToolButton::clicked, buddy, [buddy, step, min, max] {
            bool ok = false;
            int value = buddy->text().trimmed().toInt(&ok);
            // Text that is not a number counts as the minimum. With range 15 to 3600 and text
            // "abc", Up gives 16 and Down gives clamp(14) = 15.
            if (!ok) value = min;
            buddy->setText(QString::number(std::clamp(value + step, min, max)));
        });
        layout->addWidget(button);
    }
    return box;
}

QLineEdit* Edit(QWidget* parent, int id, bool password = false) {
    auto* edit = Named(new QLineEdit(parent), id);
    if (password) edit->setEchoMode(QLineEdit::Password);
    return edit;
}

// The main window's frame, when the program has one.
CMainFrame* Frame(CQuarlowwApp& app) {
    // dynamic_cast gives null when the application's window ports are not the Qt ones, and then no
    // frame is returned.
    auto* ports = dynamic_cast<QtWindowPorts*>(&app.windows());
    return ports ? ports->frame() : nullptr;
}

QString ChooseFolder(const QString& current) {
    // No owner window, as the shell's folder chooser had none.
    return QFileDialog::getExistingDirectory(nullptr, QStringLiteral("Select Temporary Directory"), current,
                                             QFileDialog::ShowDirsOnly);
}

// ShowRefusal is called with every check result, passing or not; true means the page must stop.
bool Refused(const PageCheck& check) {
    ShowRefusal(check);
    return !check.ok;
}

}  // namespace

// Builds the object name every page control gets from its id, e.g. 1014 gives "id1014".
QString PageControlName(int id) {
    return QStringLiteral("id%1").arg(id);
}

// ---- Logon ----

namespace {
constexpr int kServerControl = 1382;
// Zero-terminated and paired by position with kServerTipTexts.
const int kServerTipIds[] = {kServerControl, 1014, 1016, 1015, 1229, 0};
const char* const kServerTipTexts[] = {
    "Enter the address of the archive server: its host name or IP address, and \":port\" when it is not "
    "8021.",
    "Enter your enterprise name.",
    "Enter your userid for the archive server.\n\nNote: This field is case sensitive. Please check that the "
    "Caps Lock is not enabled.",
    "Enter your password for the archive server.\n\nNote: This field is case sensitive. Please check that "
    "the Caps Lock is not enabled.",
    "Check this box to prevent your settings being saved on this machine.",
    nullptr};
}  // namespace

// copied_ keeps the values as they were when built and is passed to ApplyLogonParms with the
// edited ones.
CServerParms::CServerParms(CQuarlowwApp& app, QWidget* parent)
    : CPreferencePage(app, "Logon", 163, parent), parms_(CopyLogonParms(app)), copied_(parms_) {
    auto* guidance = Named(
        Text(Q("The following parameters are needed to logon to the " + app.maker_initials + " server."),
             this),
        1208);
    auto* logon = new QGroupBox(QStringLiteral("Logon Settings"), this);
    server_ = Edit(logon, kServerControl);
    server_->setPlaceholderText(QStringLiteral("host or host:port"));
    enterprise_ = Edit(logon, 1014);
    userid_ = Edit(logon, 1016);
    password_ = Edit(logon, 1015, true);
    // The limit is in bytes, as the log-on dialog's: the edit's own, in characters, only bounds the
    // typing, and a longer text is cut back whole.
    password_->setMaxLength(static_cast<int>(kMaxPasswordBytes));
    // The same byte cut as the log-on dialog's, with the cursor clamped to the shortened text.
    connect(password_, &QLineEdit::textEdited, this, [this](const QString& text) {
        const std::string bytes = S(text);
        if (bytes.size() <= kMaxPasswordBytes) return;
        const int cursor = password_->cursorPosition();
        const QString cut = Q(LimitUtf8Bytes(bytes, kMaxPasswordBytes));
        password_->setText(cut);
        password_->setCursorPosition(std::min(cursor, static_cast<int>(cut.size())));
    });
    auto* grid = new QGridLayout(logon);
    // Only while no server is known: the address a first logon goes to.
    auto* server_label = new QLabel(QStringLiteral("Server"), logon);
    grid->addWidget(server_label, 0, 0);
    grid->addWidget(server_, 0, 1);
    // Hidden unless asks_for_server; Exchange(true) still reads the hidden edit, which holds what
    // Exchange(false) loaded.
    server_label->setVisible(parms_.asks_for_server);
    server_->setVisible(parms_.asks_for_server);
    grid->addWidget(new QLabel(QStringLiteral("Enterprise"), logon), 1, 0);
    grid->addWidget(enterprise_, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Userid"), logon), 2, 0);
    grid->addWidget(userid_, 2, 1);
    grid->addWidget(Text(QStringLiteral("(normally this will be your e-mail address)"), logon), 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("Password"), logon), 4, 0);
    grid->addWidget(password_, 4, 1);
    grid->addWidget(Text(QStringLiteral("(if you leave the password field blank then you will be prompted  "
                                        "when your password is required)"),
                         logon),
                    5, 1);
    auto* cafe = new QGroupBox(QStringLiteral("Internet Cafe Settings"), this);
    do_not_save_ =
        Named(new QCheckBox(QStringLiteral("Do not save my settings on this machine."), cafe), 1229);
    auto* cafe_layout = new QVBoxLayout(cafe);
    cafe_layout->addWidget(do_not_save_);
    cafe_layout->addWidget(Text(
        QStringLiteral("(check this option if you are using someone elses PC or are in an Internet Cafe)"),
        cafe));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(guidance);
    layout->addWidget(logon);
    layout->addWidget(cafe);
    layout->addStretch();
    InstallToolTips(this, kServerTipIds, kServerTipTexts);
    // Runs last, once every control it fills exists.
    Exchange(false);
}

void CServerParms::Exchange(bool save) {
    if (save) {
        parms_.enterprise = S(enterprise_->text());
        parms_.userid = S(userid_->text());
        parms_.password = LimitUtf8Bytes(S(password_->text()), kMaxPasswordBytes);
        parms_.do_not_save = do_not_save_->isChecked();
        // Only the server address is trimmed; enterprise, user id and password are stored exactly
        // as typed.
        parms_.server = S(server_->text().trimmed());
    } else {
        server_->setText(Q(parms_.server));
        enterprise_->setText(Q(parms_.enterprise));
        userid_->setText(Q(parms_.userid));
        // A token too long for the edit loads as none.
        password_->setText(parms_.password.size() > kMaxPasswordBytes ? QString() : Q(parms_.password));
        do_not_save_->setChecked(parms_.do_not_save);
    }
}

bool CServerParms::OnCheck() {
    Exchange(true);
    return !Refused(CheckLogonParms(parms_));
}

bool CServerParms::OnApply() {
    Exchange(true);
    // Checked again on the current controls; a refusal returns false before anything is written.
    if (Refused(CheckLogonParms(parms_))) return false;
    ApplyLogonParms(app_, parms_, copied_);
    return true;
}

// ---- Folders ----

namespace {
// Zero-terminated and paired by position with kDirTipTexts.
const int kDirTipIds[] = {1359, 1104, 1105, 1101, 1102, 1365, 0};
const char* const kDirTipTexts[] = {
    "Click this radio button to store temporary files in the same folder as the program is stored in.",
    "Click this radio button to store temporary files in the system temporary folder.",
    "Click this radio button to select another folder as the folder to store temporary files in.",
    "Enter a temporary folder name.",
    "Browse Button\n\nClick this button to display a selection dialog.",
    "Select a removable device to store files for later transfer to the server.",
    nullptr};

// The staging list opens filled afresh, as the devices may have changed since it was filled.
class StagingCombo : public QComboBox {
  public:
    // `before_popup` may be empty; then the list opens as it stands.
    StagingCombo(QWidget* parent, std::function<void()> before_popup)
        : QComboBox(parent), before_popup_(std::move(before_popup)) {}
    void showPopup() override {
        if (before_popup_) before_popup_();
        QComboBox::showPopup();
    }

  private:
    std::function<void()> before_popup_;
};
}  // namespace

CDirParms::CDirParms(CQuarlowwApp& app, QWidget* parent)
    : CPreferencePage(app, "Folders", 166, parent), parms_(CopyFolderParms(app)), copied_(parms_) {
    auto* temp = new QGroupBox(QStringLiteral("Temporary Folder"), this);
    kinds_ = new QButtonGroup(this);
    // Group ids 0, 1 and 2 are the kinds; EnableFolder treats 2 as the own-folder choice.
    auto* data = Radio(kinds_, 1359, 0, QStringLiteral("Use the program's data folder"), temp);
    auto* system = Radio(kinds_, 1104, 1, QStringLiteral("Use the system temporary folder"), temp);
    auto* own = Radio(kinds_, 1105, 2, QStringLiteral("Use the following folder:"), temp);
    folder_ = Edit(temp, 1101);
    browse_ = Named(new QPushButton(QStringLiteral("&Browse..."), temp), 1102);
    auto* temp_layout = new QGridLayout(temp);
    temp_layout->addWidget(data, 0, 0, 1, 2);
    temp_layout->addWidget(system, 1, 0, 1, 2);
    temp_layout->addWidget(own, 2, 0, 1, 2);
    temp_layout->addWidget(folder_, 3, 0);
    temp_layout->addWidget(browse_, 3, 1);
    auto* staging_box = new QGroupBox(QStringLiteral("Staging Drive"), this);
    staging_ = Named(new StagingCombo(staging_box,
                                      [this] {
                                          // The current choice is read into parms_ first, so the
                                          // refill reselects what the user has now rather than the
                                          // stale value.
                                          Exchange(true);
                                          RefillStagingList();
                                      }),
                     1365);
    auto* staging_layout = new QVBoxLayout(staging_box);
    staging_layout->addWidget(staging_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(temp);
    layout->addWidget(staging_box);
    layout->addStretch();

    // The kind is stored at once so the folder controls follow the click without a full Exchange.
    connect(kinds_, &QButtonGroup::idClicked, this, [this](int kind) {
        parms_.kind = kind;
        EnableFolder();
    });
    connect(browse_, &QPushButton::clicked, this, &CDirParms::OnBrowse);
    // With u3 set, the kind radios are disabled, and EnableFolder also keeps the folder edit
    // disabled.
    if (app.u3)
        for (QAbstractButton* b : kinds_->buttons()) b->setEnabled(false);
    staging_->setEnabled(parms_.staging_enabled);
    // Without staging the combo stays empty and disabled.
    if (parms_.staging_enabled) RefillStagingList();
    // The main window's mount watcher alone follows the devices; the list listens to it.
    if (CMainFrame* frame = Frame(app); frame && frame->mount_watcher())
        connect(frame->mount_watcher(), &MountWatcher::volumesChanged, this, [this] {
            // Devices can change while staging is off; the list is only refilled when it is on,
            // again after reading the current choice.
            if (!parms_.staging_enabled) return;
            Exchange(true);
            RefillStagingList();
        });
    InstallToolTips(this, kDirTipIds, kDirTipTexts);
    // Exchange(false) never touches the staging combo; only RefillStagingList shows it.
    Exchange(false);
}

void CDirParms::RefillStagingList() {
    if (!parms_.staging_enabled) return;
    // Signals are blocked while the list is cleared and refilled.
    const QSignalBlocker block(staging_);
    staging_->clear();
    for (const std::string& entry : app_.FillStagingDriveList()) staging_->addItem(Q(entry));
    const int index = staging_->findText(Q(parms_.staging));
    // A choice no longer in the list falls back to the kNoStagingDrive entry; if that is missing
    // too, findText gives -1 and nothing is selected.
    staging_->setCurrentIndex(index >= 0 ? index : staging_->findText(QString::fromUtf8(kNoStagingDrive)));
}

void CDirParms::EnableFolder() {
    const bool own = parms_.kind == 2;
    // Browse follows the kind alone, while the edit is also disabled under u3.
    folder_->setEnabled(own && !app_.u3);
    browse_->setEnabled(own);
}

void CDirParms::Exchange(bool save) {
    if (save) {
        // -1 means no radio is checked, as Check leaves for an unknown kind; the stored kind then
        // stays.
        parms_.kind = kinds_->checkedId() >= 0 ? kinds_->checkedId() : parms_.kind;
        parms_.folder = S(folder_->text());
        // Staging is read only when enabled and an entry is selected, so an empty list leaves the
        // stored choice.
        if (parms_.staging_enabled && staging_->currentIndex() >= 0)
            parms_.staging = S(staging_->currentText());
    } else {
        Check(kinds_, parms_.kind);
        folder_->setText(Q(parms_.folder));
        EnableFolder();
    }
}

void CDirParms::OnBrowse() {
    const QString chosen = ChooseFolder(folder_->text());
    // An empty result is a cancelled chooser; the folder text stays.
    if (!chosen.isEmpty()) folder_->setText(chosen);
}

bool CDirParms::OnCheck() {
    Exchange(true);
    return !Refused(CheckFolderParms(app_, parms_));
}

bool CDirParms::OnApply() {
    Exchange(true);
    // No check here: OnApply runs only after OnCheck agreed.
    ApplyFolderParms(app_, parms_);
    return true;
}

void CDirParms::OnUserSelected() {
    Exchange(true);
    const FolderParms fresh = CopyFolderParms(app_);
    TakeUntouched(parms_, copied_, fresh, &FolderParms::kind, &FolderParms::folder, &FolderParms::staging);
    copied_ = fresh;
    Exchange(false);
    // The refill is needed because Exchange(false) leaves the staging list as it was.
    RefillStagingList();
}

// ---- Miscellaneous ----

namespace {
// Zero-terminated and paired by position with kMiscTipTexts; the other radios get no tip.
const int kMiscTipIds[] = {1103, 1104, 1105, 1428, 1296, 0};
const char* const kMiscTipTexts[] = {
    "Check this button if you want to open a file with it''s application when you double click on it.",
    "Check this button if you want display a transfer dialog when you double click on a file.",
    "Check this button if you want to view the file with Text Viewer when you double click on it.",
    "Enter an optional system command to be run prior to the machine being shutdown by a scheduled item with "
    "the \"shutdown machine after transfer\" option set.",
    "Click this button to select a command to run when the machine is shutdown after a scheduled item has "
    "completed.",
    nullptr};
}  // namespace

CMiscParms::CMiscParms(CQuarlowwApp& app, QWidget* parent)
    : CPreferencePage(app, "Miscellaneous", 167, parent), parms_(CopyMiscParms(app)), copied_(parms_) {
    auto* actions = new QGroupBox(QStringLiteral("Default Double Click Action"), this);
    actions_ = new QButtonGroup(this);
    auto* actions_layout = new QVBoxLayout(actions);
    actions_layout->addWidget(
        Text(QStringLiteral("Select the action that you wish to occur when you double click on a file name."),
             actions));
    const struct {
        int id;
        const char* text;
    } kActions[] = {{1103, "Open with associated application"},
                    {1104, "Display Transfer Dialog"},
                    {1105, "View with Text Viewer"},
                    {1107, "Translate to ASCII and open with associated application "},
                    {1108, "Translate to ASCII and view with Text Viewer"}};
    // Action values are positions in kActions, 0 to 4, so the stored action is an index into that
    // table.
    int value = 0;
    for (const auto& a : kActions) actions_layout->addWidget(Radio(actions_, a.id, value++, a.text, actions));

    auto* classes = new QGroupBox(QStringLiteral("Default Class"), this);
    classes_ = new QButtonGroup(this);
    auto* classes_layout = new QHBoxLayout(classes);
    classes_layout->addWidget(
        Radio(classes_, 1106, static_cast<int>(ClassChoice::kFile), QStringLiteral("File"), classes));
    classes_layout->addWidget(
        Radio(classes_, 1361, static_cast<int>(ClassChoice::kDsn), QStringLiteral("DSN"), classes));
    classes_layout->addStretch();

    auto* shutdown = new QGroupBox(QStringLiteral("Shutdown Command"), this);
    command_ = Edit(shutdown, 1428);
    auto* browse = Named(new QPushButton(QStringLiteral("&Browse..."), shutdown), 1296);
    auto* shutdown_layout = new QGridLayout(shutdown);
    shutdown_layout->addWidget(
        Text(QStringLiteral("Enter an optional command to run prior to KOBL shutting down the  machine."),
             shutdown),
        0, 0, 1, 2);
    shutdown_layout->addWidget(command_, 1, 0);
    shutdown_layout->addWidget(browse, 1, 1);
    connect(browse, &QPushButton::clicked, this, &CMiscParms::OnBrowse);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(actions);
    layout->addWidget(classes);
    layout->addWidget(shutdown);
    layout->addStretch();
    InstallToolTips(this, kMiscTipIds, kMiscTipTexts);
    Exchange(false);
}

void CMiscParms::Exchange(bool save) {
    if (save) {
        // Either setting stays as stored when no radio in its group is checked, so an unknown
        // stored class survives a save.
        if (actions_->checkedId() >= 0) parms_.action = actions_->checkedId();
        if (classes_->checkedId() >= 0) parms_.class_choice = static_cast<ClassChoice>(classes_->checkedId());
        parms_.shutdown_command = S(command_->text());
    } else {
        Check(actions_, parms_.action);
        Check(classes_, static_cast<int>(parms_.class_choice));
        command_->setText(Q(parms_.shutdown_command));
    }
}

void CMiscParms::OnBrowse() {
    // The command text is the chooser's starting point; cancelling returns empty and the command
    // stays.
    const QString chosen = QFileDialog::getOpenFileName(this, QString(), command_->text());
    if (!chosen.isEmpty()) command_->setText(chosen);
}

bool CMiscParms::OnCheck() {
    Exchange(true);
    return !Refused(CheckMiscParms(parms_));
}

bool CMiscParms::OnApply() {
    Exchange(true);
    ApplyMiscParms(app_, parms_);
    return true;
}

void CMiscParms::OnUserSelected() {
    Exchange(true);
    const MiscParms fresh = CopyMiscParms(app_);
    // Fields left untouched take the new user's values; edited ones keep the user's entry.
    TakeUntouched(parms_, copied_, fresh, &MiscParms::action, &MiscParms::class_choice,
                  &MiscParms::shutdown_command);
    copied_ = fresh;
    Exchange(false);
}

// ---- Retention ----

namespace {
// Zero-terminated and paired by position with kTransferTipTexts.
const int kTransferTipIds[] = {1050, 1157, 1233, 0};
const char* const kTransferTipTexts[] = {
    "Enter the period to keep files for on the archive system.",
    "Enter the number of days warning before a file expires. Within this period files that are about to "
    "expire will be highlighted in the archive window.",
    "Select one of Days Months or Years to define the retention period for files.", nullptr};
}  // namespace

CTransferParms::CTransferParms(CQuarlowwApp& app, QWidget* parent)
    : CPreferencePage(app, "Retention", 165, parent), parms_(CopyRetentionParms(app)), copied_(parms_) {
    auto* group = new QGroupBox(QStringLiteral("File Retention Settings"), this);
    period_ = Edit(group, 1050);
    // kRetentionPeriodLimit bounds the period in characters; the period and warning days stay text
    // for CheckRetentionParms.
    period_->setMaxLength(kRetentionPeriodLimit);
    unit_ = Named(new QComboBox(group), 1233);
    unit_->addItems({QStringLiteral("Days"), QStringLiteral("Months"), QStringLiteral("Years")});
    warning_days_ = Edit(group, 1157);
    auto* grid = new QGridLayout(group);
    grid->addWidget(new QLabel(QStringLiteral("Default file retention period "), group), 0, 0);
    grid->addWidget(period_, 0, 1);
    grid->addWidget(unit_, 0, 2, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Number of days warning before files expire"), group), 1, 0);
    grid->addWidget(warning_days_, 1, 1);
    // Warning days step from 0 to 9999.
    grid->addWidget(UpDown(group, 1158, warning_days_, 0, 9999), 1, 2);
    grid->setColumnStretch(3, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        Text(QStringLiteral("Please specify default values for these option.\nThe Default file "
                            "retention period  can be overridden on the transfer dialog screen. "),
             this));
    layout->addWidget(group);
    layout->addStretch();
    InstallToolTips(this, kTransferTipIds, kTransferTipTexts);
    Exchange(false);
}

void CTransferParms::Exchange(bool save) {
    if (save) {
        parms_.period = S(period_->text());
        parms_.unit = S(unit_->currentText());
        parms_.warning_days = S(warning_days_->text());
    } else {
        period_->setText(Q(parms_.period));
        const int unit = unit_->findText(Q(parms_.unit));
        // A stored unit not in the list shows index 2, Years. A stored "Weeks" shows Years, and
        // the next save stores "Years".
        unit_->setCurrentIndex(unit >= 0 ? unit : 2);
        warning_days_->setText(Q(parms_.warning_days));
    }
}

bool CTransferParms::OnCheck() {
    Exchange(true);
    return !Refused(CheckRetentionParms(parms_));
}

bool CTransferParms::OnApply() {
    Exchange(true);
    ApplyRetentionParms(app_, parms_);
    return true;
}

void CTransferParms::OnUserSelected() {
    Exchange(true);
    const RetentionParms fresh = CopyRetentionParms(app_);
    TakeUntouched(parms_, copied_, fresh, &RetentionParms::period, &RetentionParms::unit,
                  &RetentionParms::warning_days);
    copied_ = fresh;
    Exchange(false);
}

// ---- Encryption ----

namespace {
// Zero-terminated and paired by position with kEncTipTexts.
const int kEncTipIds[] = {1132, 1224, 1394, 0};
const char* const kEncTipTexts[] = {
    "Enter the passphrase used to encrypt your data. Leave this field blank to be prompted each time a file "
    "is "
    "encrypted. Click the down arrow to select from a list of previous passphrases.",
    "Check this box to display pass phrases as plain text", "Confirm the passphrase by re-entering it here.",
    nullptr};
constexpr const char* kEncryptionInformation =
    "All data stored on the server is encrypted.  The encryption is done using a passphrase which is a "
    "string "
    "of characters chosen by you.  Your data cannot be read without this passphrase. You should record your "
    "passphase and keep it in a safe place. The button below can be used to create a backup of your "
    "passphrases. The backup should be stored in a safe place.\n\nYOUR DATA WILL BE LOST IF YOU FORGET THIS "
    "PASSPHRASE.";
}  // namespace

CEncParmsDialog::CEncParmsDialog(CQuarlowwApp& app, QWidget* parent)
    : CPreferencePage(app, "Encryption", 173, parent), parms_(CopyEncryptionParms(app)), copied_(parms_) {
    auto* information = Named(Text(QString::fromUtf8(kEncryptionInformation), this), 1208);
    auto* group = new QGroupBox(QStringLiteral("Encryption Passphrases"), this);
    phrase_ = Named(new QComboBox(group), IDC_PASSPHRASE_COMBO);
    phrase_->setEditable(true);
    phrase_->setInsertPolicy(QComboBox::NoInsert);
    // The combo's own edit gets id 1001's name and the passphrase length limit; the confirmation
    // edit has the same limit.
    phrase_->lineEdit()->setObjectName(PageControlName(1001));
    phrase_->lineEdit()->setMaxLength(kPassPhraseEditLimit);
    clear_text_ = Named(new QCheckBox(QStringLiteral("Display passphrases as clear text"), group), 1224);
    confirmation_label_ = Named(new QLabel(QStringLiteral("Confirm passphrase:"), group), 1395);
    confirmation_ = Edit(group, 1394, true);
    confirmation_->setMaxLength(kPassPhraseEditLimit);
    auto* export_button = Named(new QPushButton(QStringLiteral("Export Passphrases..."), group), 1392);
    auto* grid = new QGridLayout(group);
    grid->addWidget(
        Text(QStringLiteral("You may enter a passphrase to be used to encrypt your data or leave "
                            "this field blank to be prompted for a passphrase. Click the down arrow "
                            "to select from a list of previous passphrases."),
             group),
        0, 0, 1, 2);
    grid->addWidget(phrase_, 1, 0, 1, 2);
    grid->addWidget(clear_text_, 2, 0, 1, 2);
    grid->addWidget(confirmation_label_, 3, 0);
    grid->addWidget(confirmation_, 3, 1);
    grid->addWidget(export_button, 4, 0, 1, 1, Qt::AlignLeft);
    grid->setColumnStretch(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(information);
    layout->addWidget(group);
    layout->addStretch();

    connect(phrase_, qOverload<int>(&QComboBox::activated), this, &CEncParmsDialog::OnChoose);
    // filling_ keeps the page's own text changes from counting as edits. OnEdit updates the parms,
    // and ShowConfirmation then shows whatever confirmation state it left.
    connect(phrase_->lineEdit(), &QLineEdit::textEdited, this, [this] {
        if (filling_) return;
        parms_.OnEdit();
        ShowConfirmation();
    });
    connect(clear_text_, &QCheckBox::toggled, this, &CEncParmsDialog::OnClearText);
    connect(export_button, &QPushButton::clicked, this, &CEncParmsDialog::OnExport);
    InstallToolTips(this, kEncTipIds, kEncTipTexts);
    // The list is filled before Exchange(false) puts the phrase in the edit.
    FillList();
    Exchange(false);
}

void CEncParmsDialog::FillList() {
    filling_ = true;
    // The edit text is saved across clear() and put back after; index -1 keeps an entry's list
    // text from replacing it.
    const QString text = phrase_->currentText();
    phrase_->clear();
    // The entry texts depend on clear_text, so a change of that setting needs this refill.
    for (const std::string& entry : PassPhraseEntryTexts(app_, parms_.clear_text)) phrase_->addItem(Q(entry));
    phrase_->setCurrentIndex(-1);
    phrase_->setEditText(text);
    // The edit's echo mode follows clear_text after each fill.
    phrase_->lineEdit()->setEchoMode(parms_.clear_text ? QLineEdit::Normal : QLineEdit::Password);
    filling_ = false;
}

void CEncParmsDialog::ShowConfirmation() {
    confirmation_->setEnabled(parms_.confirmation_enabled);
    confirmation_label_->setEnabled(parms_.confirmation_enabled);
}

void CEncParmsDialog::Exchange(bool save) {
    if (save) {
        parms_.phrase = S(phrase_->currentText());
        parms_.confirmation = S(confirmation_->text());
    } else {
        filling_ = true;
        phrase_->setEditText(Q(parms_.phrase));
        confirmation_->setText(Q(parms_.confirmation));
        // Set last: if this toggles the box, OnClearText runs and reads the phrase and
        // confirmation back, which by then hold the loaded values.
        clear_text_->setChecked(parms_.clear_text);
        filling_ = false;
        ShowConfirmation();
    }
}

void CEncParmsDialog::OnChoose(int index) {
    parms_.OnChoose(index);
    ShowConfirmation();
    // The combo puts the entry's list text (stamp and mask) into its edit field itself; the phrase
    // replaces it once that is over.
    std::optional<PassPhraseTextMessage> posted = PassPhraseChoice::Choose(app_, index);
    if (!posted) return;
    QMetaObject::invokeMethod(
        this,
        [this, message = *posted] {
            // Runs after the combo's own update; when Deliver gives no text, the edit keeps what
            // the combo put there.
            if (std::optional<std::string> text = PassPhraseChoice::Deliver(message)) {
                filling_ = true;
                phrase_->setEditText(Q(*text));
                filling_ = false;
            }
        },
        Qt::QueuedConnection);
}

void CEncParmsDialog::OnClearText(bool on) {
    // The typed phrase is read first, so it survives the refill that follows.
    Exchange(true);
    parms_.OnClearText(on);
    FillList();
    ShowConfirmation();
}

bool CEncParmsDialog::OnCheck() {
    Exchange(true);
    return !Refused(CheckEncryptionParms(parms_));
}

bool CEncParmsDialog::OnApply() {
    Exchange(true);
    // An untouched page succeeds without checking or writing, even if its stored values would now
    // be refused.
    if (EncryptionUntouched(parms_, copied_)) return true;
    if (Refused(CheckEncryptionParms(parms_))) return false;
    ApplyEncryptionParms(app_, parms_);
    return true;
}

void CEncParmsDialog::OnUserSelected() {
    Exchange(true);
    const EncryptionParms fresh = CopyEncryptionParms(app_);
    // Only an untouched page takes the new user's phrase and chosen index; copied_ is replaced
    // either way.
    if (EncryptionUntouched(parms_, copied_)) {
        parms_.phrase = fresh.phrase;
        parms_.chosen_index = fresh.chosen_index;
    }
    copied_ = fresh;
    // The list is the new user's phrases.
    FillList();
    Exchange(false);
}

void CEncParmsDialog::OnExport() {
    Exchange(true);
    // False from AddPhraseForExport stops the export; otherwise the list is refilled before the
    // document exports through the main window, if there is one.
    if (!AddPhraseForExport(app_, parms_)) return;
    FillList();
    if (CMainFrame* frame = Frame(app_)) frame->document().OnExportPassPhrases();
}

// ---- Scheduling ----

namespace {
// Zero-terminated and paired by position with kSchedTipTexts.
const int kSchedTipIds[] = {1215, 1217, 1218, 1219, 1360, 1104, 1221, 1389, 1388, 0};
const char* const kSchedTipTexts[] = {
    "Enter the folder to store the schedule and log file.",
    "Browse Button\n\nClick this button to select the folder from a list.",
    "Check this box to prevent scheduling from starting automatically when this program starts.",
    "Specify how frequently the scheduler checks for work to do.",
    "Click this radio button to store the schedule in the same folder as the program is stored in.",
    "Click this radio button to select another folder as the folder to store the schedule in.",
    "Specify how many days to keep log files for.",
    "Specify the name of your email server for sending emails.",
    "Specify the email address to be used as the sender of the email.",
    nullptr};
}  // namespace

CSchedParms::CSchedParms(CQuarlowwApp& app, QWidget* parent)
    : CPreferencePage(app, "Scheduling", 186, parent), parms_(CopySchedulingParms(app)) {
    auto* where = new QGroupBox(QStringLiteral("Folder For Schedule And Log File"), this);
    kinds_ = new QButtonGroup(this);
    auto* data =
        Radio(kinds_, 1360, 0,
              QStringLiteral("Store schedule and log file in program application data folder"), where);
    auto* own =
        Radio(kinds_, 1104, 1, QStringLiteral("Store schedule and log file in the following folder:"), where);
    folder_ = Edit(where, 1215);
    browse_ = Named(new QPushButton(QStringLiteral("Browse..."), where), 1217);
    auto* where_layout = new QGridLayout(where);
    where_layout->addWidget(data, 0, 0, 1, 2);
    where_layout->addWidget(own, 1, 0, 1, 2);
    where_layout->addWidget(folder_, 2, 0);
    where_layout->addWidget(browse_, 2, 1);

    auto* retention = new QGroupBox(QStringLiteral("Retention"), this);
    log_retention_ = Edit(retention, 1221);
    auto* retention_layout = new QHBoxLayout(retention);
    retention_layout->addWidget(new QLabel(QStringLiteral("Keep log files for "), retention));
    retention_layout->addWidget(log_retention_);
    // Log days step from 1 to 9999, the check frequency from 15 to 3600 seconds.
    retention_layout->addWidget(UpDown(retention, 1159, log_retention_, 1, 9999));
    retention_layout->addWidget(new QLabel(QStringLiteral("days."), retention));
    retention_layout->addStretch();

    auto* timing = new QGroupBox(QStringLiteral("Timing"), this);
    frequency_ = Edit(timing, 1219);
    auto* timing_layout = new QHBoxLayout(timing);
    timing_layout->addWidget(new QLabel(QStringLiteral("Check schedule every"), timing));
    timing_layout->addWidget(frequency_);
    timing_layout->addWidget(UpDown(timing, 1158, frequency_, 15, 3600));
    timing_layout->addWidget(new QLabel(QStringLiteral("seconds."), timing));
    timing_layout->addStretch();
    for (QLineEdit* number : {log_retention_, frequency_}) number->setMaximumWidth(70);

    auto* startup = new QGroupBox(QStringLiteral("Startup"), this);
    manual_start_ = Named(new QCheckBox(QStringLiteral("Manually start scheduler"), startup), 1218);
    (new QVBoxLayout(startup))->addWidget(manual_start_);
    auto* warnings = new QGroupBox(QStringLiteral("Warnings"), this);
    warn_on_exit_ =
        Named(new QCheckBox(QStringLiteral("Warn about future schedules when exiting"), warnings), 1220);
    (new QVBoxLayout(warnings))->addWidget(warn_on_exit_);

    auto* mail = new QGroupBox(QStringLiteral("Email"), this);
    smtp_server_ = Edit(mail, 1389);
    sender_ = Edit(mail, 1388);
    auto* mail_layout = new QGridLayout(mail);
    mail_layout->addWidget(new QLabel(QStringLiteral("SMTP Server Name:"), mail), 0, 0);
    mail_layout->addWidget(smtp_server_, 0, 1);
    mail_layout->addWidget(new QLabel(QStringLiteral("From email address:"), mail), 1, 0);
    mail_layout->addWidget(sender_, 1, 1);

    auto* middle = new QGridLayout;
    middle->addWidget(retention, 0, 0);
    middle->addWidget(timing, 0, 1);
    middle->addWidget(startup, 1, 0);
    middle->addWidget(warnings, 1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(where);
    layout->addLayout(middle);
    layout->addWidget(mail);
    layout->addStretch();

    connect(kinds_, &QButtonGroup::idClicked, this, [this](int kind) {
        parms_.kind = kind;
        EnableFolder();
    });
    connect(browse_, &QPushButton::clicked, this, &CSchedParms::OnBrowse);
    // With u3_locked the radios are disabled; EnableFolder keeps the folder controls disabled as
    // well.
    if (parms_.u3_locked)
        for (QAbstractButton* b : kinds_->buttons()) b->setEnabled(false);
    InstallToolTips(this, kSchedTipIds, kSchedTipTexts);
    Exchange(false);
}

void CSchedParms::EnableFolder() {
    const bool own = parms_.kind == 1 && !parms_.u3_locked;
    folder_->setEnabled(own);
    browse_->setEnabled(own);
}

void CSchedParms::Exchange(bool save) {
    if (save) {
        // With no radio checked the stored kind stays; the numbers are kept as text for
        // CheckSchedulingParms.
        if (kinds_->checkedId() >= 0) parms_.kind = kinds_->checkedId();
        parms_.folder = S(folder_->text());
        parms_.log_retention = S(log_retention_->text());
        parms_.frequency = S(frequency_->text());
        parms_.manual_start = manual_start_->isChecked();
        parms_.warn_on_exit = warn_on_exit_->isChecked();
        parms_.smtp_server = S(smtp_server_->text());
        parms_.sender = S(sender_->text());
    } else {
        Check(kinds_, parms_.kind);
        folder_->setText(Q(parms_.folder));
        log_retention_->setText(Q(parms_.log_retention));
        frequency_->setText(Q(parms_.frequency));
        manual_start_->setChecked(parms_.manual_start);
        warn_on_exit_->setChecked(parms_.warn_on_exit);
        smtp_server_->setText(Q(parms_.smtp_server));
        sender_->setText(Q(parms_.sender));
        EnableFolder();
    }
}

void CSchedParms::OnBrowse() {
    const QString chosen = ChooseFolder(folder_->text());
    if (!chosen.isEmpty()) folder_->setText(chosen);
}

bool CSchedParms::OnCheck() {
    Exchange(true);
    return !Refused(CheckSchedulingParms(parms_));
}

bool CSchedParms::OnApply() {
    Exchange(true);
    // No check here: OnApply runs only after OnCheck agreed.
    ApplySchedulingParms(app_, parms_);
    return true;
}

// ---- Proxy ----

namespace {
// Zero-terminated and paired by position with kProxyTipTexts.
const int kProxyTipIds[] = {1344, 1338, 1339, 1342, 1343, 1340, 1341, 1345, 1346, 0};
const char* const kProxyTipTexts[] = {
    "Click this button to connect to the server directly.",
    "Click this button to connect to the server via a SOCKS 4 proxy server.",
    "Click this button to connect to the server via a SOCKS 5 proxy server.",
    "Enter a userid for the proxy server.",
    "Enter a password for the proxy server.",
    "Enter the ip address of the proxy server.",
    "Enter the port of the proxy server.",
    "Click this button to connect to the server via a HTTPS proxy server.",
    "Click this button to connect to the server via SSH tunnelling.",
    nullptr};
}  // namespace

CProxyParm::CProxyParm(CQuarlowwApp& app, QWidget* parent)
    : CPreferencePage(app, "Proxy", 266, parent), parms_(CopyProxyParms(app)) {
    auto* type_box = new QGroupBox(QStringLiteral("Select Proxy Type"), this);
    types_ = new QButtonGroup(this);
    auto* type_layout = new QHBoxLayout(type_box);
    const struct {
        int id;
        const char* text;
    } kTypes[] = {{1344, "None"}, {1338, "SOCKS4"}, {1339, "SOCKS5"}, {1345, "HTTPS"}, {1346, "SSH"}};
    // Type values are positions in kTypes: 0 None, 1 SOCKS4, 2 SOCKS5, 3 HTTPS, 4 SSH.
    int value = 0;
    for (const auto& t : kTypes) type_layout->addWidget(Radio(types_, t.id, value++, t.text, type_box));
    type_layout->addStretch();

    auto* where = new QGroupBox(QStringLiteral("Proxy Address and Port"), this);
    address_ = Edit(where, 1340);
    port_ = Edit(where, 1341);
    port_->setMaximumWidth(80);
    auto* where_layout = new QHBoxLayout(where);
    where_layout->addWidget(address_, 1);
    where_layout->addWidget(new QLabel(QStringLiteral(":"), where));
    where_layout->addWidget(port_);

    auto* who = new QGroupBox(QStringLiteral("Userid and Password"), this);
    userid_ = Edit(who, 1342);
    password_ = Edit(who, 1343, true);
    auto* who_layout = new QGridLayout(who);
    who_layout->addWidget(new QLabel(QStringLiteral("Userid:"), who), 0, 0);
    who_layout->addWidget(userid_, 0, 1);
    who_layout->addWidget(new QLabel(QStringLiteral("Password:"), who), 1, 0);
    who_layout->addWidget(password_, 1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(type_box);
    layout->addWidget(where);
    layout->addWidget(who);
    layout->addWidget(Text(
        QStringLiteral("Note: Use of HTTPS or SSH options may violate corporate internet access policies."),
        this));
    layout->addStretch();

    connect(types_, &QButtonGroup::idClicked, this, &CProxyParm::OnType);
    InstallToolTips(this, kProxyTipIds, kProxyTipTexts);
    Exchange(false);
}

void CProxyParm::EnableFields() {
    // ProxyFieldsFor decides which fields the chosen type uses; the others are disabled but keep
    // their text.
    const ProxyFieldsEnabled on = ProxyFieldsFor(parms_.type);
    address_->setEnabled(on.address_and_port);
    port_->setEnabled(on.address_and_port);
    userid_->setEnabled(on.userid);
    password_->setEnabled(on.password);
}

void CProxyParm::OnType(int type) {
    // An empty question means the type needs no confirmation.
    const std::string question = ProxyTypeQuestion(type);
    if (!question.empty() &&
        engine::timed_message_box(question, engine::MB_YESNO | engine::MB_ICONEXCLAMATION, 0) !=
            engine::IDYES) {
        // Any answer but Yes puts the radios back on the stored type, and parms_.type stays
        // unchanged.
        Check(types_, parms_.type);
        return;
    }
    parms_.type = type;
    EnableFields();
}

void CProxyParm::Exchange(bool save) {
    // The type is not read here; only OnType changes it, after any question has been answered.
    if (save) {
        parms_.address = S(address_->text());
        parms_.port = S(port_->text());
        parms_.userid = S(userid_->text());
        parms_.password = S(password_->text());
    } else {
        Check(types_, parms_.type);
        address_->setText(Q(parms_.address));
        port_->setText(Q(parms_.port));
        userid_->setText(Q(parms_.userid));
        password_->setText(Q(parms_.password));
        EnableFields();
    }
}

bool CProxyParm::OnCheck() {
    Exchange(true);
    return !Refused(CheckProxyParms(parms_));
}

bool CProxyParm::OnApply() {
    Exchange(true);
    // Checked again on the current controls; a refusal returns false before anything is written.
    if (Refused(CheckProxyParms(parms_))) return false;
    ApplyProxyParms(app_, parms_);
    return true;
}

// ---- Remote Client ----

namespace {
// Zero-terminated and paired by position with kRemoteTipTexts.
const int kRemoteTipIds[] = {1125, 1126, 1127, 1128, 0};
const char* const kRemoteTipTexts[] = {
    "Enter the remote system ip address.", "Enter the remote system port.",
    "Enter your userid for the remote system.\n\nNote: This field is case sensitive. Please check that the "
    "Caps "
    "Lock is not enabled.",
    "Enter your password for the remote system.\n\nNote: This field is case sensitive. Please check that the "
    "Caps Lock is not enabled.",
    nullptr};
}  // namespace

CRemoteParms::CRemoteParms(CQuarlowwApp& app, QWidget* parent)
    : CPreferencePage(app, "Remote Client", 172, parent), parms_(CopyRemoteParms(app)), copied_(parms_) {
    address_ = Edit(this, 1125);
    port_ = Edit(this, 1126);
    port_->setMaximumWidth(80);
    userid_ = Edit(this, 1127);
    password_ = Edit(this, 1128, true);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Remote System IP Address"), this), 0, 0);
    grid->addWidget(address_, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Port"), this), 1, 0);
    grid->addWidget(port_, 1, 1, Qt::AlignLeft);
    grid->addWidget(new QLabel(QStringLiteral("Userid"), this), 2, 0);
    grid->addWidget(userid_, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Password"), this), 3, 0);
    grid->addWidget(password_, 3, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        Text(QStringLiteral("These parameters are needed to allow Pellary to logon to the remote "
                            "unix system. These parameters can be ignored for most windows users."),
             this));
    layout->addLayout(grid);
    layout->addWidget(
        Text(QStringLiteral("If the password field is left blank then you will be prompted for the "
                            "password."),
             this));
    layout->addStretch();
    InstallToolTips(this, kRemoteTipIds, kRemoteTipTexts);
    Exchange(false);
}

uint32_t CRemoteParms::HelpContext(int control_id) {
    // 172 is the dialog id this page passes to CPreferencePage. Control 1125 gives 0x80000000 +
    // 0xAC0000 + 0x465 = 0x80AC0465.
    return 0x80000000u + 172u * 65536u + static_cast<uint32_t>(control_id);
}

void CRemoteParms::Exchange(bool save) {
    if (save) {
        parms_.address = S(address_->text());
        parms_.port = S(port_->text());
        parms_.userid = S(userid_->text());
        parms_.password = S(password_->text());
    } else {
        address_->setText(Q(parms_.address));
        port_->setText(Q(parms_.port));
        userid_->setText(Q(parms_.userid));
        password_->setText(Q(parms_.password));
    }
}

bool CRemoteParms::OnCheck() {
    Exchange(true);
    return !Refused(CheckRemoteParms(parms_));
}

bool CRemoteParms::OnApply() {
    Exchange(true);
    // No check here: OnApply runs only after OnCheck agreed.
    ApplyRemoteParms(app_, parms_);
    return true;
}

void CRemoteParms::OnUserSelected() {
    Exchange(true);
    const RemoteParms fresh = CopyRemoteParms(app_);
    // The password is among the fields taken from the new user when left untouched.
    TakeUntouched(parms_, copied_, fresh, &RemoteParms::address, &RemoteParms::port, &RemoteParms::userid,
                  &RemoteParms::password);
    copied_ = fresh;
    Exchange(false);
}
