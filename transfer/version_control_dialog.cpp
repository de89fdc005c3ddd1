/*
 * Builds a prompt that asks how many versions of one file to keep and for how long, then returns
 * the user's choice. The caller sets the public fields before DoModal. The first non-spontaneous
 * show copies those fields into the controls. OK and Use For All read the controls back into the
 * same fields and run CheckVersionControl on them. Only a passing check ends the dialog, with the
 * button's code as exec's result.
 */
#include "transfer/version_control_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/application.h"
#include "app/dialog_support.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "transfer/prompt_rules.h"

namespace {

// The ids and texts are paired by position, and each list ends with a zero or null entry.
const int kTipIds[] = {1, 1324, 2, IDC_VERSIONS, IDC_RETENTION_PERIOD, IDC_RETENTION_UNIT, IDC_VERSION_HELP,
                       0};
const char* const kTipTexts[] = {
    "OK Button\n\nClick this button update the version control settings for the file.",
    "Use For ALL Button\n\nClick this button update the version control for the file and to use these "
    "settings for "
    "all other files that you are transferring.",
    "Cancel Button\n\nClick this button if you do not want to update the version control settings for the "
    "file.",
    "Specify the number of version of this file that you wish to keep.",
    "Specify who long you want to keep each version of the file in days,months,years.",
    "Select the days,months or years from the drop down list.",
    "Help Button\n\nClick this button to display help for this dialog.",
    nullptr};

// The largest number a field of kVersionFieldDigits digits holds.
constexpr int kFieldMaximum = 99'999;

QSpinBox* DigitsField(QWidget* parent, int id) {
    // A spin box with no negative range takes digits only, so no sign reaches the checks.
    auto* field = new QSpinBox(parent);
    // QSpinBox clamps setValue to this range, so a caller's versions of 120000 shows as 99999 and
    // is read back as that.
    field->setRange(0, kFieldMaximum);
    field->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    field->setAlignment(Qt::AlignRight);
    SetControlId(field, id);
    return field;
}

}  // namespace

CVersionControlDialog::CVersionControlDialog(CQuarlowwApp* app, QWidget* parent)
    : PromptDialog(app, kVersionControlHelpPage, parent) {
    setObjectName(QStringLiteral("CVersionControlDialog"));
    // A null app passes an empty string, which gets the same default as an application with no
    // default set.
    period = DefaultRetentionPeriod(app ? app->defretperiod : std::string());
    unit = QString::fromStdString(DefaultRetentionUnit(app ? app->defretperiodunit : std::string()));

    file_label_ = new QLabel(QStringLiteral("File name"), this);
    SetControlId(file_label_, IDC_VERSION_FILE_NAME);
    file_label_->setWordWrap(true);
    file_label_->setMinimumWidth(320);
    QFont bold = file_label_->font();
    bold.setBold(true);
    file_label_->setFont(bold);

    versions_edit_ = DigitsField(this, IDC_VERSIONS);
    period_edit_ = DigitsField(this, IDC_RETENTION_PERIOD);
    unit_combo_ = new QComboBox(this);
    SetControlId(unit_combo_, IDC_RETENTION_UNIT);
    // The combo offers only kRetentionUnits, so the unit read back in OnCheckAndEnd is always one
    // of these words.
    for (const char* word : kRetentionUnits) unit_combo_->addItem(QString::fromUtf8(word));

    auto* period_row = new QHBoxLayout;
    period_row->addWidget(period_edit_, 1);
    period_row->addWidget(unit_combo_, 1);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Number of Versions to retain"), versions_edit_);
    form->addRow(QStringLiteral("Retention Period"), period_row);

    auto* row = new QHBoxLayout;
    QPushButton* ok = AddButton(row, engine::IDOK, QStringLiteral("OK"), false);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { OnCheckAndEnd(engine::IDOK); });
    use_for_all_ = AddButton(row, engine::IDUSEFORALL, QStringLiteral("Use For All"), false);
    connect(use_for_all_, &QPushButton::clicked, this, [this] { OnCheckAndEnd(engine::IDUSEFORALL); });
    AddButton(row, engine::IDCANCEL, QStringLiteral("Cancel"));
    row->addStretch();
    QPushButton* help = AddButton(row, IDC_VERSION_HELP, QStringLiteral("Help"), false);
    connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kVersionControlHelpPage); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 10);
    layout->setSpacing(10);
    layout->addWidget(new QLabel(QStringLiteral("Enter Version Control settings for:"), this));
    layout->addWidget(file_label_);
    layout->addSpacing(4);
    layout->addLayout(form);
    layout->addSpacing(6);
    layout->addLayout(row);
    // A fixed-size constraint sizes the window to its layout's hint, so the long file label can
    // only grow the dialog, never be squeezed by the user.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    InstallToolTips(this, kTipIds, kTipTexts);
}

int CVersionControlDialog::DoModal() {
    // exec returns the code given to done, so OK and Use For All reach here only through a passing
    // OnCheckAndEnd.
    return VersionControlAnswer(exec());
}

void CVersionControlDialog::showEvent(QShowEvent* event) {
    // A window restored from the task bar is shown again; only the first showing fills it.
    if (!event->spontaneous()) OnInitDialog();
    PromptDialog::showEvent(event);
}

void CVersionControlDialog::OnInitDialog() {
    // This reads the public fields at show time, so anything assigned after the dialog is first
    // shown is not displayed.
    use_for_all_->setEnabled(use_for_all_allowed);
    setWindowTitle(PrefixedCaption(QStringLiteral("Version Control")));
    file_label_->setText(file_name);
    versions_edit_->setValue(versions);
    period_edit_->setValue(period);
    const int index = unit_combo_->findText(unit);
    // A unit the combo does not list, such as an empty string, falls back to the first entry
    // instead of leaving no selection.
    unit_combo_->setCurrentIndex(index >= 0 ? index : 0);
}

void CVersionControlDialog::OnCheckAndEnd(int result) {
    // Commits any text still being typed, so value() reflects what the field shows.
    versions_edit_->interpretText();
    period_edit_->interpretText();
    // The fields are written before the check, so after a rejected entry they hold the rejected
    // values even if the user then cancels.
    versions = versions_edit_->value();
    period = period_edit_->value();
    unit = unit_combo_->currentText();
    const std::string problem = CheckVersionControl(versions, period);
    if (!problem.empty()) {
        // Returning without done keeps the dialog open for correction.
        engine::timed_message_box(problem, engine::MB_OK, 0);
        return;
    }
    done(result);
}
