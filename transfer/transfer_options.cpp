/*
 * Asks for the archive folder and for the RECFM, LRECL and BLKSIZE attributes. The fields are
 * filled from the public QString members when the dialog is shown. Those members are written back
 * only when accept finds the entries valid. The DCB group is enabled only when the application's
 * type is "DSN", and the same flag goes to CheckTransferOptions, so the check matches what the
 * user could edit. A refused entry shows a message box and keeps the dialog open. DoModal turns
 * every result other than IDOK into IDCANCEL.
 */
#include "transfer/transfer_options.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/application.h"
#include "app/dialog_support.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "transfer/prompt_rules.h"

namespace {

// Ids and tip texts pair by index, and the 0 and nullptr entries end both lists.
const int kTipIds[] = {1, 2, IDC_OPTIONS_RECFM, IDC_OPTIONS_LRECL, IDC_OPTIONS_BLKSIZE, IDC_OPTIONS_FOLDER,
                       0};
const char* const kTipTexts[] = {"OK Button\n\nClick here to close the dialog.",
                                 "Cancel Button\n\nClick here to cancel changes and close dialog.",
                                 "Enter a valid Z/OS record format.",
                                 "Enter a valid Z/OS record length.",
                                 "Enter a valid Z/OS record blocksize.",
                                 "A valid folder on the archive server.",
                                 nullptr};

// Makes a line edit tagged with its control id. A limit of zero or less leaves Qt's default
// maximum length.
QLineEdit* Field(QWidget* parent, int id, int limit) {
    auto* edit = new QLineEdit(parent);
    SetControlId(edit, id);
    if (limit > 0) edit->setMaxLength(limit);
    return edit;
}

}  // namespace

CTransferOptions::CTransferOptions(CQuarlowwApp* app, QWidget* parent)
    : PromptDialog(app, kTransferOptionsHelpPage, parent) {
    setObjectName(QStringLiteral("CTransferOptions"));
    folder_edit_ = Field(this, IDC_OPTIONS_FOLDER, 0);
    folder_edit_->setMinimumWidth(280);
    recfm_edit_ = Field(this, IDC_OPTIONS_RECFM, 0);
    // Only LRECL and BLKSIZE are capped at kDcbFieldLength; the folder and RECFM fields take any
    // length.
    lrecl_edit_ = Field(this, IDC_OPTIONS_LRECL, kDcbFieldLength);
    blksize_edit_ = Field(this, IDC_OPTIONS_BLKSIZE, kDcbFieldLength);

    auto* server = new QGroupBox(QStringLiteral("Archive Server"), this);
    auto* server_form = new QFormLayout(server);
    server_form->addRow(QStringLiteral("Folder:"), folder_edit_);

    dcb_group_ = new QGroupBox(QStringLiteral("DCB attributes"), this);
    SetControlId(dcb_group_, IDC_OPTIONS_DCB_GROUP);
    auto* dcb_form = new QFormLayout(dcb_group_);
    dcb_form->addRow(QStringLiteral("RECFM"), recfm_edit_);
    dcb_form->addRow(QStringLiteral("LRECL"), lrecl_edit_);
    dcb_form->addRow(QStringLiteral("BLKSIZE"), blksize_edit_);

    auto* row = new QHBoxLayout;
    row->addStretch();
    QPushButton* ok = AddButton(row, engine::IDOK, QStringLiteral("OK"), false);
    ok->setDefault(true);
    // OK is connected to accept, so the entries are checked before the dialog can close.
    connect(ok, &QPushButton::clicked, this, &CTransferOptions::accept);
    AddButton(row, engine::IDCANCEL, QStringLiteral("Cancel"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 10);
    layout->setSpacing(10);
    layout->addWidget(server);
    layout->addWidget(dcb_group_);
    layout->addLayout(row);
    // The dialog takes the size its layout asks for and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    InstallToolTips(this, kTipIds, kTipTexts);
}

bool CTransferOptions::DcbEditable() const {
    // Without an application the DCB fields stay disabled, and the check treats them as not
    // editable.
    return app() && app()->type == "DSN";
}

int CTransferOptions::DoModal() {
    const int result = exec();
    // Any other result, including QDialog's plain rejection, reads as IDCANCEL.
    return result == static_cast<int>(engine::IDOK) ? result : static_cast<int>(engine::IDCANCEL);
}

void CTransferOptions::showEvent(QShowEvent* event) {
    // Skipped for spontaneous show events, such as a restore from the task bar, so entries typed
    // meanwhile are not overwritten by the members.
    if (!event->spontaneous()) {
        // The group's box disables its fields and their labels with it.
        dcb_group_->setEnabled(DcbEditable());
        setWindowTitle(PrefixedCaption(QStringLiteral("Transfer Options")));
        folder_edit_->setText(folder);
        recfm_edit_->setText(recfm);
        lrecl_edit_->setText(lrecl);
        blksize_edit_->setText(blksize);
    }
    PromptDialog::showEvent(event);
}

void CTransferOptions::accept() {
    // The entries are checked as typed, before any member changes. A refused entry therefore
    // leaves folder, recfm, lrecl and blksize as they were.
    const TransferOptionValues typed{folder_edit_->text().toStdString(), recfm_edit_->text().toStdString(),
                                     lrecl_edit_->text().toStdString(), blksize_edit_->text().toStdString()};
    const std::string problem = CheckTransferOptions(typed, DcbEditable());
    if (!problem.empty()) {
        // The dialog stays open after the message so the user can correct the entry.
        engine::timed_message_box(problem, engine::MB_OK | engine::MB_ICONEXCLAMATION, 0);
        return;
    }
    folder = folder_edit_->text();
    recfm = recfm_edit_->text();
    lrecl = lrecl_edit_->text();
    blksize = blksize_edit_->text();
    // Ends with IDOK itself, the one value DoModal passes through unchanged.
    done(static_cast<int>(engine::IDOK));
}
