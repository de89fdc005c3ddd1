/*
 * Builds the two cabinet input dialogs from Qt widgets, giving each control an object name and a
 * numeric control id that its tool tip is keyed on. DoModal first runs OnInitDialog, which sets
 * the titles, installs the tips and fills the edits from the public members, and then maps exec's
 * result to IDOK or IDCANCEL. The OK button is connected to OnOK, which reads the edits back and
 * checks them. A refusal shows a timed message box and leaves the dialog open; only a value that
 * passes the checks reaches accept(). Cancel rejects at once.
 */
#include "admin/area_dialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "admin/admin_commands.h"
#include "app/dialog_support.h"
#include "engine/answers.h"
#include "engine/helpers.h"

namespace {

// Control ids; the tip tables below pair them with their texts.
enum : int {
    kIdOk = 1,
    kIdCancel = 2,
    kIdPrompt = 1208,
    kIdName = 1252,
    kIdDescription = 1253,
    kIdNewHelp = 1254,
    kIdRenameHelp = 1255,
    kIdNewName = 1256,
};

// Parallel tables: the nth id takes the nth text, and both end in a 0 or nullptr sentinel, so a
// new control must be added to both at the same position.
const int kNewTipIds[] = {kIdName, kIdDescription, kIdNewHelp, kIdOk, kIdCancel, 0};
const char* const kNewTipTexts[] = {
    "Enter the name of the new cabinet.",
    "Enter a description of the cabinet.",
    "Help Button\n\nClick this button to display help.",
    "Click this button to create the new cabinet.",
    "Click this button to cancel creation of the new cabinet.",
    nullptr,
};
const int kRenameTipIds[] = {kIdOk, kIdCancel, kIdRenameHelp, kIdNewName, 0};
const char* const kRenameTipTexts[] = {
    "Click this button to perform the rename operation.",
    "Click this button to cancel the rename operation.",
    "Help Button\n\nClick this button to display help.",
    "Enter the newname here and then click the OK button.",
    nullptr,
};

template <class W>
W* Named(W* widget, const char* name, int id) {
    // The object name and the control id are both set, and the widget is returned so that calls
    // can be chained.
    widget->setObjectName(QString::fromLatin1(name));
    SetControlId(widget, id);
    return widget;
}

// OK, Cancel and Help, named as the tests and tool tips know them.
QDialogButtonBox* Buttons(QDialog* dialog, int help_id, const char* topic) {
    auto* box = new QDialogButtonBox(dialog);
    Named(box->addButton(QDialogButtonBox::Ok), "IDOK", kIdOk)->setDefault(true);
    Named(box->addButton(QDialogButtonBox::Cancel), "IDCANCEL", kIdCancel);
    QPushButton* help = Named(box->addButton(QDialogButtonBox::Help), "IDC_HELP", help_id);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(help, &QPushButton::clicked, dialog, [dialog, topic] { ShowHelpTopic(dialog, topic); });
    return box;
}

bool Refuse(const std::string& text) {
    engine::timed_message_box(text, engine::MB_OK, 0);
    return false;
}

std::string Text(const QLineEdit* edit) {
    return edit->text().toStdString();
}

}  // namespace

CNewAreaDialog::CNewAreaDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CNewAreaDialog"));
    setWindowTitle(QStringLiteral("New Cabinet Definition"));
    name_ = Named(new QLineEdit(this), "IDC_NAME", kIdName);
    // QLineEdit truncates any text set into it at this length, preset names included.
    name_->setMaxLength(kMaxCabinetNameLength);
    description_ = Named(new QLineEdit(this), "IDC_DESCRIPTION", kIdDescription);
    description_->setMaxLength(kMaxDescriptionLength);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Cabinet name:"), name_);
    form->addRow(QStringLiteral("Description:"), description_);
    QDialogButtonBox* buttons = Buttons(this, kIdNewHelp, kNewAreaHelpTopic);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setMinimumWidth(360);
}

int CNewAreaDialog::DoModal() {
    OnInitDialog();
    return exec() == QDialog::Accepted ? static_cast<int>(engine::IDOK) : static_cast<int>(engine::IDCANCEL);
}

void CNewAreaDialog::OnInitDialog() {
    // change_mode must be set before DoModal; in that mode only the description can be edited.
    if (change_mode) {
        name_->setReadOnly(true);
        setWindowTitle(QStringLiteral("Change Cabinet Fields"));
    }
    InstallToolTips(this, kNewTipIds, kNewTipTexts);
    setWindowTitle(QStringLiteral("ZQ ") + windowTitle());
    UpdateData(false);
}

void CNewAreaDialog::UpdateData(bool save) {
    if (save) {
        name = Text(name_);
        description = Text(description_);
    } else {
        name_->setText(QString::fromStdString(name));
        description_->setText(QString::fromStdString(description));
    }
}

void CNewAreaDialog::OnOK() {
    UpdateData(true);
    // Tested before the character check so that an empty field gets this message. A name made only
    // of blanks is not empty and passes, since the space is an allowed character.
    if (name.empty() || description.empty()) {
        Refuse("You must specify a name and a description.");
        return;
    }
    // "Sales/2" is refused with: Invalid character "/" in Cabinet name.
    if (auto c = FirstCharacterOutside(name, kCabinetNameCharacters)) {
        Refuse(InvalidCharacterText(*c, "Cabinet name"));
        return;
    }
    // The description goes into the command inside desc(...), unquoted.
    if (auto c = FirstUnsafeCharacter(description)) {
        Refuse(InvalidCharacterText(*c, "Cabinet description"));
        return;
    }
    accept();
}

CRenameAreaDialog::CRenameAreaDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CRenameAreaDialog"));
    setWindowTitle(QStringLiteral("Rename Cabinet"));
    prompt_ = Named(new QLabel(this), "IDC_PROMPT", kIdPrompt);
    new_name_ = Named(new QLineEdit(this), "IDC_NEW_NAME", kIdNewName);
    new_name_->setMaxLength(kMaxCabinetNameLength);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("New name"), new_name_);
    QDialogButtonBox* buttons = Buttons(this, kIdRenameHelp, kRenameAreaHelpTopic);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt_);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setMinimumWidth(360);
}

int CRenameAreaDialog::DoModal() {
    OnInitDialog();
    return exec() == QDialog::Accepted ? static_cast<int>(engine::IDOK) : static_cast<int>(engine::IDCANCEL);
}

void CRenameAreaDialog::OnInitDialog() {
    setWindowTitle(QString::fromStdString(caption));
    InstallToolTips(this, kRenameTipIds, kRenameTipTexts);
    prompt_->setText(QString::fromStdString(prompt));
    new_name_->setText(QString::fromStdString(new_name));
}

void CRenameAreaDialog::OnOK() {
    // Read straight from the edit; this dialog has no UpdateData step.
    new_name = Text(new_name_);
    if (new_name.empty()) {
        Refuse("You must specify a new name.");
        return;
    }
    // The name is checked against the cabinet character set.
    if (auto c = FirstCharacterOutside(new_name, kCabinetNameCharacters)) {
        Refuse(InvalidCharacterText(*c, "new cabinet name"));
        return;
    }
    accept();
}
