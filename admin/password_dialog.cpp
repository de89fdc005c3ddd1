/*
 * Builds the modal log-on dialog's controls and moves values between them and the LogonDialogModel
 * it holds, which makes the decisions. A selection handler first saves every control into the
 * model with UpdateData(true) and then calls the model's matching handler. When that reports a
 * change, it reloads all controls with UpdateData(false). Enterprise and user id each have an edit
 * and a list in one grid cell; only the one the model's choice list marks as shown is visible,
 * enabled and read. DoModal runs OnInitDialog once before exec and maps the result to the engine's
 * IDOK or IDCANCEL.
 */
#include "admin/password_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/application.h"
#include "app/dialog_support.h"
#include "engine/answers.h"

namespace {

// Control ids that SetControlId gives the widgets and that the tooltip table refers to.
enum : int {
    kIdOk = 1,
    kIdCancel = 2,
    kIdHelp = 3,
    kIdEnterprise = 1014,
    kIdPassword = 1015,
    kIdUserid = 1110,
    kIdRemember = 1135,
    kIdDoNotSave = 1229,
    kIdServer = 1382,
    kIdServerLabel = 1424,
    kIdEnterpriseList = 1425,
    kIdUserList = 1426,
    kIdCabinetMask = 1428,
};

// Zero-terminated and paired by position with kTipTexts, which ends in nullptr: the eleventh id,
// kIdEnterpriseList, takes the eleventh text.
const int kTipIds[] = {kIdEnterprise, kIdUserid,    kIdPassword, kIdOk,       kIdCancel,         kIdRemember,
                       kIdHelp,       kIdDoNotSave, kIdServer,   kIdUserList, kIdEnterpriseList, 0};
const char* const kTipTexts[] = {
    "Enter your enterprise here",
    "Enter your userid for the archive server.\n\nNote: This field is case sensitive. Please check that the "
    "Caps "
    "Lock is not enabled.",
    "Enter your password for the archive server.\n\nNote: This field is case sensitive. Please check that "
    "the "
    "Caps Lock is not enabled.",
    "OK Button\n\nClick here after entering enterprise, userid and password to logon.",
    "Cancel Button\n\nClick here to cancel the logon process.",
    "Check this box to save your password.",
    "Help Button\n\nClick here to obtain help on this dialog.",
    "Check this box to prevent your preferences or password being saved on this machine.",
    "Select an alternate server to logon to.",
    "Select a userid.",
    "Select an enterprise.",
    nullptr,
};

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Sets the object name and the control id together and returns the widget, so a control is
// created, named and stored in one statement.
template <class W>
W* Named(W* widget, const char* name, int id) {
    widget->setObjectName(QString::fromLatin1(name));
    SetControlId(widget, id);
    return widget;
}

// Signals are blocked because an edit-text change during the reload would call
// OnEnterpriseEditChange or OnUserEditChange. Those write into the model string that `text` refers
// to before it is shown. The edit text is set after the index, so the model's text wins over the
// selected entry's text.
void ShowList(QComboBox* list, QLineEdit* edit, const LogonChoiceList& choices, const std::string& text) {
    const QSignalBlocker block(list);
    list->clear();
    for (const std::string& entry : choices.entries) list->addItem(Q(entry));
    // A negative selection leaves the index as clear() left it.
    if (choices.selected >= 0) list->setCurrentIndex(choices.selected);
    list->setEditText(Q(text));
    list->setVisible(choices.shown);
    list->setEnabled(choices.shown);
    edit->setVisible(!choices.shown);
    edit->setEnabled(!choices.shown);
}

}  // namespace

CPasswordDialog::CPasswordDialog(CQuarlowwApp& app, QWidget* parent) : QDialog(parent), model_(app) {
    setObjectName(QStringLiteral("CPasswordDialog"));
    setWindowTitle(QStringLiteral("Enter Password"));

    server_label_ = Named(new QLabel(QStringLiteral("Server:"), this), "IDC_SERVER_LABEL", kIdServerLabel);
    server_ = Named(new QComboBox(this), "IDC_SERVER", kIdServer);
    // Editable with NoInsert: typed text is read through currentText but never added to the list.
    server_->setEditable(true);
    server_->setInsertPolicy(QComboBox::NoInsert);
    enterprise_ = Named(new QLineEdit(this), "IDC_ENTERPRISE", kIdEnterprise);
    enterprise_list_ = Named(new QComboBox(this), "IDC_ENTERPRISE_LIST", kIdEnterpriseList);
    enterprise_list_->setEditable(true);
    enterprise_list_->setInsertPolicy(QComboBox::NoInsert);
    userid_ = Named(new QLineEdit(this), "IDC_USERID", kIdUserid);
    user_list_ = Named(new QComboBox(this), "IDC_USER_LIST", kIdUserList);
    user_list_->setEditable(true);
    user_list_->setInsertPolicy(QComboBox::NoInsert);
    password_ = Named(new QLineEdit(this), "IDC_PASSWORD", kIdPassword);
    password_->setEchoMode(QLineEdit::Password);
    // maxLength counts characters, not bytes; OnPasswordEdited enforces the byte limit.
    password_->setMaxLength(static_cast<int>(kMaxPasswordBytes));
    cabinet_mask_ = Named(new QLineEdit(this), "IDC_CABINET_MASK", kIdCabinetMask);
    do_not_save_ = Named(new QCheckBox(QStringLiteral("Do not save settings on this machine"), this),
                         "IDC_DO_NOT_SAVE", kIdDoNotSave);
    remember_ =
        Named(new QCheckBox(QStringLiteral("Remember my password"), this), "IDC_REMEMBER", kIdRemember);

    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    grid->addWidget(server_label_, 0, 0);
    grid->addWidget(server_, 0, 1);
    // The list and the edit of a field share one place: only one of them is shown.
    grid->addWidget(new QLabel(QStringLiteral("Enterprise:"), this), 1, 0);
    grid->addWidget(enterprise_, 1, 1);
    grid->addWidget(enterprise_list_, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Userid:"), this), 2, 0);
    grid->addWidget(userid_, 2, 1);
    grid->addWidget(user_list_, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Password:"), this), 3, 0);
    grid->addWidget(password_, 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("Cabinet Mask:"), this), 4, 0);
    grid->addWidget(cabinet_mask_, 4, 1);

    auto* buttons = new QDialogButtonBox(this);
    ok_ = Named(buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole), "IDOK", kIdOk);
    ok_->setDefault(true);
    auto* cancel = Named(buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole),
                         "IDCANCEL", kIdCancel);
    auto* help =
        Named(buttons->addButton(QStringLiteral("&Help"), QDialogButtonBox::HelpRole), "IDHELP", kIdHelp);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(remember_);
    layout->addWidget(do_not_save_);
    layout->addWidget(buttons);
    setMinimumWidth(380);

    // activated fires only when the user chooses an item, so the combo updates that UpdateData
    // makes do not re-enter the selection handlers.
    connect(ok_, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(help, &QPushButton::clicked, this, [this] { OnHelpButton(); });
    connect(do_not_save_, &QCheckBox::clicked, this, [this] { OnDoNotSave(); });
    connect(server_, &QComboBox::activated, this, [this](int index) { OnServerSelChange(index); });
    connect(enterprise_list_, &QComboBox::activated, this,
            [this](int index) { OnEnterpriseSelChange(index); });
    connect(user_list_, &QComboBox::activated, this, [this](int index) { OnUserSelChange(index); });
    connect(enterprise_list_, &QComboBox::editTextChanged, this,
            [this](const QString& text) { OnEnterpriseEditChange(text); });
    connect(user_list_, &QComboBox::editTextChanged, this,
            [this](const QString& text) { OnUserEditChange(text); });
    // textEdited is not emitted by setText, so the cut in OnPasswordEdited does not call it again.
    connect(password_, &QLineEdit::textEdited, this, [this](const QString& text) { OnPasswordEdited(text); });

    InstallToolTips(this, kTipIds, kTipTexts);
}

int CPasswordDialog::DoModal() {
    // The initialisation runs only once, so a second DoModal shows what the model holds now
    // without calling Init again.
    if (!initialised_) OnInitDialog();
    return exec() == QDialog::Accepted ? static_cast<int>(engine::IDOK) : static_cast<int>(engine::IDCANCEL);
}

void CPasswordDialog::OnInitDialog() {
    initialised_ = true;
    model_.Init();
    setWindowTitle(Q(model_.Caption()));
    // The server row shows when the model has a server list or asks for a server; the label is
    // hidden with it but never disabled.
    const bool servers = model_.servers.shown || model_.AsksForServer();
    server_->setVisible(servers);
    server_->setEnabled(servers);
    server_label_->setVisible(servers);
    UpdateData(false);
}

void CPasswordDialog::UpdateData(bool save) {
    if (save) {
        // While the server row is hidden, the model keeps its own server_text.
        if (model_.servers.shown || model_.AsksForServer())
            model_.server_text = server_->currentText().trimmed().toStdString();
        model_.enterprise =
            (model_.enterprises.shown ? enterprise_list_->currentText() : enterprise_->text()).toStdString();
        model_.userid = (model_.users.shown ? user_list_->currentText() : userid_->text()).toStdString();
        // With only single-byte characters the edit's maxLength already keeps this within the
        // limit; the cut matters for multi-byte text.
        model_.password = LimitUtf8Bytes(password_->text().toStdString(), kMaxPasswordBytes);
        model_.cabinet_mask = cabinet_mask_->text().toStdString();
        model_.do_not_save = do_not_save_->isChecked();
        model_.remember_password = remember_->isChecked();
        return;
    }
    {
        const QSignalBlocker block(server_);
        server_->clear();
        for (const std::string& entry : model_.servers.entries) server_->addItem(Q(entry));
        if (model_.servers.selected >= 0) server_->setCurrentIndex(model_.servers.selected);
        server_->setEditText(Q(model_.server_text));
    }
    // The hidden control of each pair gets the text as well, so either one holds the model's
    // value.
    ShowList(enterprise_list_, enterprise_, model_.enterprises, model_.enterprise);
    ShowList(user_list_, userid_, model_.users, model_.userid);
    enterprise_->setText(Q(model_.enterprise));
    userid_->setText(Q(model_.userid));
    password_->setText(Q(model_.password));
    cabinet_mask_->setText(Q(model_.cabinet_mask));
    do_not_save_->setChecked(model_.do_not_save);
    remember_->setChecked(model_.remember_password);
    // Remember follows the do-not-save box here and again in OnDoNotSave.
    remember_->setEnabled(!model_.do_not_save);
}

void CPasswordDialog::OnPasswordEdited(const QString& text) {
    // The limit is in bytes, the edit's own in characters: a longer text is cut back whole.
    const std::string bytes = text.toStdString();
    // A text of only single-byte characters never gets past this, since maxLength stops it at
    // kMaxPasswordBytes characters.
    if (bytes.size() <= kMaxPasswordBytes) return;
    const int cursor = password_->cursorPosition();
    const QString cut = Q(LimitUtf8Bytes(bytes, kMaxPasswordBytes));
    password_->setText(cut);
    // The cursor is clamped to the shortened text so it cannot sit past its end.
    password_->setCursorPosition(std::min(cursor, static_cast<int>(cut.size())));
}

void CPasswordDialog::OnOK() {
    UpdateData(true);
    // The dialog closes only when the model accepts; otherwise it stays open with the entries kept
    // in the model.
    if (model_.OnOK()) accept();
}

void CPasswordDialog::OnCancel() {
    reject();
}

void CPasswordDialog::OnHelpButton() {
    ShowHelpTopic(this, kPasswordDialogHelpTopic);
}

void CPasswordDialog::OnDoNotSave() {
    // All controls are saved, not only the box, before the remember box is enabled or disabled
    // from the model.
    UpdateData(true);
    remember_->setEnabled(!model_.do_not_save);
}

void CPasswordDialog::OnServerSelChange(int index) {
    UpdateData(true);
    // False from the model means nothing to redisplay, so the controls keep what the user sees.
    if (!model_.OnServerSelChange(index)) return;
    UpdateData(false);
}

void CPasswordDialog::OnEnterpriseSelChange(int index) {
    UpdateData(true);
    if (!model_.OnEnterpriseSelChange(index)) return;
    UpdateData(false);
}

void CPasswordDialog::OnUserSelChange(int index) {
    UpdateData(true);
    if (!model_.OnUserSelChange(index)) return;
    UpdateData(false);
}

void CPasswordDialog::OnEnterpriseEditChange(const QString& text) {
    // Typing in the list's edit goes straight to the model, without a full UpdateData, so the
    // model holds typed text before any save.
    model_.enterprise = text.toStdString();
}

void CPasswordDialog::OnUserEditChange(const QString& text) {
    model_.userid = text.toStdString();
}

void CPasswordDialog::keyPressEvent(QKeyEvent* event) {
    // F1 opens the same help as the Help button; other keys keep QDialog's handling, such as Esc
    // to cancel and Enter for the default OK.
    if (event->key() == Qt::Key_F1) {
        OnHelpButton();
        return;
    }
    QDialog::keyPressEvent(event);
}
