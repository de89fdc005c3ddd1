/*
 * Builds the question asked after one file of a batch failed or was cancelled. It shows a message
 * with Yes, Yes to All and No buttons, plus a Messages.. button that opens the application's
 * messages dialog without answering. The public caption, allow_yes_to_all and message fields are
 * read only when the dialog is shown, so they must be set before DoModal. DoModal runs exec and
 * passes the result through TransferFailedAnswer.
 */
#include "transfer/transfer_failed_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/application.h"
#include "app/dialog_support.h"
#include "app/messages_dialog_port.h"
#include "engine/answers.h"
#include "transfer/prompt_rules.h"

namespace {

// Each id pairs with the tip text at the same index. The 0 id and the nullptr text end both lists
// together, so the two lists must stay the same length.
const int kTipIds[] = {1, 1136, 7, 1160, 0};
const char* const kTipTexts[] = {
    "Yes\n\nClick this button if you want to continue transferring files.",
    "Yes To All\n\nClick this button to continue transferring files and automatically continue if any other "
    "transfers fail.",
    "No\n\nClick this button if you do not want wish to continue.",
    "Messages\n\nClick this button if you wish to see the messages for the transfer that failed.", nullptr};

}  // namespace

CTransferFailedDialog::CTransferFailedDialog(CQuarlowwApp* app, QWidget* parent)
    : PromptDialog(app, kTransferFailedHelpPage, parent) {
    setObjectName(QStringLiteral("CTransferFailedDialog"));
    // MessagePromptLayout hands back, through row, the button row it built. The buttons below are
    // placed in it in the order they are added.
    QBoxLayout* row = nullptr;
    message_label_ = MessagePromptLayout(IDC_TRANSFER_FAILED_MESSAGE, true, 300, &row);
    QPushButton* yes = AddButton(row, engine::IDOK, QStringLiteral("&Yes"));
    yes->setDefault(true);
    yes_to_all_ = AddButton(row, engine::IDYESTOALL, QStringLiteral("Yes to &All"));
    AddButton(row, engine::IDNO, QStringLiteral("&No"));
    // The stretch pushes Messages.. to the far end of the row, away from the three answer buttons.
    row->addStretch();
    QPushButton* messages = AddButton(row, IDC_TRANSFER_FAILED_MESSAGES, QStringLiteral("Messages.."), false);
    // Clicking this button runs OnMessages and leaves the question open.
    connect(messages, &QPushButton::clicked, this, &CTransferFailedDialog::OnMessages);

    InstallToolTips(this, kTipIds, kTipTexts);
}

int CTransferFailedDialog::DoModal() {
    return TransferFailedAnswer(exec());
}

void CTransferFailedDialog::showEvent(QShowEvent* event) {
    // A window restored from the task bar is shown again; only the first showing fills it.
    if (!event->spontaneous()) OnInitDialog();
    PromptDialog::showEvent(event);
}

void CTransferFailedDialog::OnInitDialog() {
    // Reset at every non-spontaneous showing, so a change to allow_yes_to_all between two runs
    // takes effect.
    yes_to_all_->setEnabled(allow_yes_to_all);
    setWindowTitle(PrefixedCaption(caption));
    message_label_->setText(message);
}

void CTransferFailedDialog::OnMessages() {
    // The answer is still owed: the messages dialog opens over this one and returns to it.
    if (app() && app()->messages_dialog) app()->messages_dialog->ShowMessagesDialog();
}
