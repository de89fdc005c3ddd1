/*
 * Asks whether to replace a file, or in folder mode to create a folder, with Yes, Yes to All, No
 * and Cancel buttons. The caller sets caption, message and folder_mode, and DoModal then runs exec
 * and maps its result through ReplaceAnswer. Each showing that the program asks for refreshes the
 * title and message, while the tool tips are installed only once.
 */
#include "transfer/replace_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/dialog_support.h"
#include "engine/answers.h"
#include "transfer/prompt_rules.h"

namespace {

// The tip ids line up position by position with the texts of kFileTips and kFolderTips, and all
// three lists end in a 0 or null terminator at the same position.
const int kTipIds[] = {1, 1136, 7, 2, 0};
const char* const kFileTips[] = {
    "Yes\n\nClick this button if you want to replace the file.",
    "Yes To All\n\nClick this button to replace this file and automatically replace any other files you are "
    "transferring.",
    "No\n\nClick this button if you do not want to replace the file.",
    "Cancel\n\nClick this button if you do not want to replace the file and you want to cancel any other "
    "pending "
    "file transfers.",
    nullptr};
const char* const kFolderTips[] = {
    "Yes\n\nClick this button if you want to create the folder.",
    "Yes To All\n\nClick this button to create the folder and automatically replace any other folders you "
    "are "
    "transferring.",
    "No\n\nClick this button if you do not want to create the folder.",
    "Cancel\n\nClick this button if you do not want to create the folder and you want to cancel any other "
    "pending file transfers.",
    nullptr};

}  // namespace

CReplaceDialog::CReplaceDialog(CQuarlowwApp* app, QWidget* parent)
    : PromptDialog(app, kReplaceHelpPage, parent) {
    setObjectName(QStringLiteral("CReplaceDialog"));
    QBoxLayout* row = nullptr;
    message_label_ = MessagePromptLayout(IDC_REPLACE_MESSAGE, false, 400, &row);
    row->addStretch();
    QPushButton* yes = AddButton(row, engine::IDOK, QStringLiteral("&Yes"));
    // Yes is the default button, so Enter answers Yes.
    yes->setDefault(true);
    AddButton(row, engine::IDYESTOALL, QStringLiteral("Yes to &All"));
    AddButton(row, engine::IDNO, QStringLiteral("&No"));
    AddButton(row, engine::IDCANCEL, QStringLiteral("&Cancel"));
}

int CReplaceDialog::DoModal() {
    return ReplaceAnswer(exec());
}

void CReplaceDialog::showEvent(QShowEvent* event) {
    // A window restored from the task bar is shown again; only the first showing fills it.
    if (!event->spontaneous()) OnInitDialog();
    PromptDialog::showEvent(event);
}

void CReplaceDialog::OnInitDialog() {
    // Title and message are set on every non-spontaneous showing, so values changed between runs
    // are shown.
    setWindowTitle(PrefixedCaption(caption));
    message_label_->setText(message);
    // One dialog asks one question, so its tips follow the mode it was first shown in.
    if (!tips_installed_) {
        InstallToolTips(this, kTipIds, folder_mode ? kFolderTips : kFileTips);
        tips_installed_ = true;
    }
}
