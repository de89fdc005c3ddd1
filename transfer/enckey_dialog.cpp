/*
 * Asks for the passphrase of an encrypted transfer, with an editable masked combo of stored
 * phrases, a confirmation field, and clear-text and save-default check boxes. Each non-spontaneous
 * show runs OnInitDialog, which loads the app's current phrase and index and resets the typing
 * state. Choices, typing and the clear-text box go through state_, and ShowPhraseMode turns its
 * flags into the echo mode and the confirmation field's enabled state. A chosen entry's text
 * arrives through a posted event, so it is set after the combo's own handling. OK and Export both
 * take the fields and check them with CheckPassPhrase before storing the phrase.
 */
#include "transfer/enckey_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/app_widgets.h"
#include "app/application.h"
#include "app/dialog_support.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "transfer/prompt_rules.h"
#include "window/quarloww_doc.h"

namespace {

// Paired by position with kTipTexts: ids 1 and 2 take the OK and Cancel texts, and both arrays end
// in a terminator.
const int kTipIds[] = {IDC_PASSPHRASE_COMBO, IDC_ENCKEY_CONFIRM,    1, 2, IDC_ENCKEY_SAVE_DEFAULT,
                       IDC_ENCKEY_HELP,      IDC_ENCKEY_CLEAR_TEXT, 0};
const char* const kTipTexts[] = {
    "Enter a passphrase or select a previous passphrase from the drop down list.",
    "Confirm the passphrase by re-entering it here.",
    "OK button\n\nClick this button after entering the passphrase to continue the transfer.",
    "Cancel button\n\nClick this button to cancel the transfer.",
    "Check this box to save the passphrase in your preferences.\n\nWARNING: This will overwrite any existing "
    "passphrase.",
    "Help Button\n\nClick this button for help.",
    "Check this box to display the passphrase in clear text.",
    nullptr};

constexpr const char* kWarning =
    "YOUR DATA WILL BE LOST IF YOU FORGET THIS PASSPHRASE.\n\nRecord your passphrases in a safe place or use "
    "the "
    "Export Passphrases button to create a backup.  Keep this backup in a safe place.";

// The posted WM_SET_PASSPHRASE_TEXT: delivered after the combo box finished its own handling.
const QEvent::Type kSetPassPhraseTextEvent = static_cast<QEvent::Type>(QEvent::User + WM_SET_PASSPHRASE_TEXT);

class SetPassPhraseTextEvent : public QEvent {
  public:
    explicit SetPassPhraseTextEvent(PassPhraseTextMessage posted)
        : QEvent(kSetPassPhraseTextEvent), message(std::move(posted)) {}
    PassPhraseTextMessage message;
};

// Does nothing when there is no app, when its windows are not QtWindowPorts, or when there is no
// frame.
void ExportThroughMainWindow(CQuarlowwApp* app) {
    if (!app) return;
    auto* windows = dynamic_cast<QtWindowPorts*>(&app->windows());
    if (windows && windows->frame()) windows->frame()->document().OnExportPassPhrases();
}

}  // namespace

CEncKeyDialog::CEncKeyDialog(CQuarlowwApp* app, QWidget* parent)
    : PromptDialog(app, kEncKeyHelpPage, parent) {
    setObjectName(QStringLiteral("CEncKeyDialog"));
    // OnExport calls this callable only when it is set.
    export_pass_phrases = [app] { ExportThroughMainWindow(app); };

    label_ = new QLabel(this);
    SetControlId(label_, IDC_ENCKEY_LABEL);
    label_->setWordWrap(true);
    combo_ = new QComboBox(this);
    SetControlId(combo_, IDC_PASSPHRASE_COMBO);
    combo_->setEditable(true);
    // NoInsert keeps typed text out of the list, so only stored phrases are ever offered.
    combo_->setInsertPolicy(QComboBox::NoInsert);
    // No completion: it would offer the list's texts (and so the phrases) while typing.
    combo_->setCompleter(nullptr);
    // The combo's edit field and the confirmation field share the same length limit.
    combo_->lineEdit()->setMaxLength(kPassPhraseComboLimit);
    combo_->setMinimumWidth(340);
    combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    confirm_ = new QLineEdit(this);
    SetControlId(confirm_, IDC_ENCKEY_CONFIRM);
    confirm_->setEchoMode(QLineEdit::Password);
    confirm_->setMaxLength(kPassPhraseComboLimit);
    confirm_label_ = new QLabel(QStringLiteral("Confirm passphrase:"), this);
    SetControlId(confirm_label_, IDC_ENCKEY_CONFIRM_LABEL);
    clear_text_box_ = new QCheckBox(QStringLiteral("Display passphrases as clear text"), this);
    SetControlId(clear_text_box_, IDC_ENCKEY_CLEAR_TEXT);
    save_box_ = new QCheckBox(QStringLiteral("Save as my default passphrase"), this);
    SetControlId(save_box_, IDC_ENCKEY_SAVE_DEFAULT);
    auto* warning = new QLabel(QString::fromUtf8(kWarning), this);
    warning->setWordWrap(true);

    auto* fields = new QGridLayout;
    fields->addWidget(
        new QLabel(QStringLiteral("Enter a Passphrase or select one from the drop down list."), this), 0, 0,
        1, 2);
    fields->addWidget(combo_, 1, 0, 1, 2);
    fields->addWidget(confirm_label_, 2, 0);
    fields->addWidget(confirm_, 2, 1);
    fields->setColumnStretch(1, 1);

    auto* row = new QHBoxLayout;
    QPushButton* exporter = AddButton(row, IDC_ENCKEY_EXPORT, QStringLiteral("Export Passphrases..."), false);
    connect(exporter, &QPushButton::clicked, this, &CEncKeyDialog::OnExport);
    row->addStretch();
    QPushButton* ok = AddButton(row, engine::IDOK, QStringLiteral("OK"), false);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CEncKeyDialog::accept);
    AddButton(row, engine::IDCANCEL, QStringLiteral("Cancel"));
    QPushButton* help = AddButton(row, IDC_ENCKEY_HELP, QStringLiteral("Help"), false);
    connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kEncKeyHelpPage); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 10);
    layout->setSpacing(10);
    layout->addWidget(label_);
    layout->addLayout(fields);
    layout->addWidget(clear_text_box_);
    layout->addWidget(save_box_);
    layout->addWidget(warning);
    layout->addLayout(row);
    // The dialog takes the layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // activated fires only for a user's choice from the list.
    connect(combo_, &QComboBox::activated, this, &CEncKeyDialog::OnChoose);
    // textEdited, not textChanged: only the user's typing counts, never a text the dialog sets.
    connect(combo_->lineEdit(), &QLineEdit::textEdited, this, &CEncKeyDialog::OnEdited);
    connect(clear_text_box_, &QCheckBox::toggled, this, &CEncKeyDialog::OnClearText);

    InstallToolTips(this, kTipIds, kTipTexts);
}

int CEncKeyDialog::DoModal() {
    // Any result other than IDOK, including a plain reject, is reported as IDCANCEL.
    return exec() == static_cast<int>(engine::IDOK) ? static_cast<int>(engine::IDOK)
                                                    : static_cast<int>(engine::IDCANCEL);
}

void CEncKeyDialog::showEvent(QShowEvent* event) {
    // Spontaneous shows come from the window system; only a show the program starts reinitialises,
    // so each exec re-reads the app's current phrase.
    if (!event->spontaneous()) OnInitDialog();
    PromptDialog::showEvent(event);
}

void CEncKeyDialog::OnInitDialog() {
    save_box_->setEnabled(offer_save);
    save_box_->setChecked(save_default);
    label_->setText(label_text);
    label_->setVisible(!label_text.isEmpty());
    // clear_text carries over from one run to the next, while typed and confirmation_enabled are
    // reset below.
    clear_text_box_->setChecked(state_.clear_text);
    if (app()) {
        phrase = QString::fromStdString(app()->GetCurrentPassPhrase());
        state_.chosen_index = app()->GetCurrentPassPhraseIndex();
    }
    state_.typed = false;
    state_.confirmation_enabled = false;
    ShowPhraseMode();
    FillList();
    // Set after FillList, so the app's current phrase replaces whatever text FillList kept.
    combo_->setEditText(phrase);
    setWindowTitle(PrefixedCaption(QStringLiteral("Enter Encryption Passphrase")));
}

void CEncKeyDialog::FillList() {
    // clear() also empties the edit text, so the text is saved and put back; index -1 leaves no
    // entry selected.
    const QString text = combo_->currentText();
    combo_->clear();
    if (app())
        for (const std::string& entry : PassPhraseEntryTexts(*app(), state_.clear_text))
            combo_->addItem(QString::fromStdString(entry));
    combo_->setCurrentIndex(-1);
    combo_->setEditText(text);
}

void CEncKeyDialog::ShowPhraseMode() {
    combo_->lineEdit()->setEchoMode(state_.clear_text ? QLineEdit::Normal : QLineEdit::Password);
    confirm_->setEnabled(state_.confirmation_enabled);
    confirm_label_->setEnabled(state_.confirmation_enabled);
}

void CEncKeyDialog::TakeFields() {
    phrase = combo_->currentText();
    confirmation_ = confirm_->text();
    save_default = save_box_->isChecked();
}

void CEncKeyDialog::OnChoose(int index) {
    if (!app()) return;
    // When Choose gives nothing, state, mode and text all stay as they are.
    std::optional<PassPhraseTextMessage> posted = PassPhraseChoice::Choose(*app(), index);
    if (!posted) return;
    state_.OnChoose(index);
    ShowPhraseMode();
    QCoreApplication::postEvent(this, new SetPassPhraseTextEvent(std::move(*posted)));
}

bool CEncKeyDialog::event(QEvent* event) {
    if (event->type() == kSetPassPhraseTextEvent) {
        const auto* posted = static_cast<SetPassPhraseTextEvent*>(event);
        // The posted message may give no text, in which case the edit is left as it is; either way
        // the event counts as handled.
        if (std::optional<std::string> text = PassPhraseChoice::Deliver(posted->message))
            combo_->setEditText(QString::fromStdString(*text));
        return true;
    }
    return PromptDialog::event(event);
}

void CEncKeyDialog::OnEdited() {
    // Typing updates the state and then the field modes; for example, it may turn on the
    // confirmation field.
    state_.OnEdit();
    ShowPhraseMode();
}

void CEncKeyDialog::OnClearText() {
    // The fields are taken before the state changes and FillList rebuilds the entries in the new
    // display mode.
    TakeFields();
    state_.OnClearText(clear_text_box_->isChecked());
    ShowPhraseMode();
    FillList();
}

bool CEncKeyDialog::Validate() {
    // Checks phrase and confirmation_ as last taken, so callers run TakeFields first; a non-empty
    // result is shown in a message box and gives false.
    const std::string problem =
        CheckPassPhrase(phrase.toStdString(), confirmation_.toStdString(), state_.clear_text, state_.typed);
    if (problem.empty()) return true;
    engine::timed_message_box(problem, engine::MB_OK, 0);
    return false;
}

void CEncKeyDialog::accept() {
    TakeFields();
    if (!Validate()) return;
    // The phrase is stored only when Save is checked and there is an app; the dialog then closes
    // with IDOK either way.
    if (save_default && app()) app()->AddPassPhrase(phrase.toStdString(), true);
    done(static_cast<int>(engine::IDOK));
}

void CEncKeyDialog::OnExport() {
    TakeFields();
    if (Validate() && app()) {
        // Export stores the phrase with save_default as its flag and refreshes the list to include
        // it.
        app()->AddPassPhrase(phrase.toStdString(), save_default);
        FillList();
    }
    // The stored phrases are worth a backup even when this one is not acceptable.
    if (export_pass_phrases) export_pass_phrases();
}
