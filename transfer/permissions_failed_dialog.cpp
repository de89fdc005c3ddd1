/*
 * Builds the permissions-failure prompt: a warning message above Ignore, Ignore all, Retry and
 * Cancel buttons. Each button ends the run with its own identifier. Callers set message and
 * caption before DoModal, showEvent puts them on screen, and DoModal narrows whatever exec returns
 * to the four answers.
 */
#include "transfer/permissions_failed_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/dialog_support.h"
#include "engine/answers.h"
#include "transfer/prompt_rules.h"

namespace {

// Identifiers and tip texts are paired by position, and each list ends with 0 or nullptr.
const int kTipIds[] = {1, 1373, 1374, 2, 0};
const char* const kTipTexts[] = {
    "Ignore\n\nClick this button if you want to ignore the failure to process permissions for the file.",
    "Ignore All\n\nClick this button if you want to ignore the failure to process permissions for this file "
    "and "
    "all subsequent files.",
    "Retry\n\nClick this button if you want to retry processing permisiions for this file.",
    "Cancel\n\nClick this button if you do not want cancel this and any other pending file transfers.",
    nullptr};

}  // namespace

CPermissionsFailedDialog::CPermissionsFailedDialog(CQuarlowwApp* app, QWidget* parent)
    : PromptDialog(app, kPermissionsFailedHelpPage, parent) {
    setObjectName(QStringLiteral("CPermissionsFailedDialog"));
    QBoxLayout* row = nullptr;
    message_label_ = MessagePromptLayout(IDC_PERMISSIONS_MESSAGE, true, 420, &row);
    row->addStretch();
    QPushButton* ignore = AddButton(row, engine::kPromptIgnore, QStringLiteral("Ignore"));
    // AddButton turns auto-default off, so marking Ignore as the default makes Enter answer
    // Ignore.
    ignore->setDefault(true);
    AddButton(row, engine::kPromptIgnoreAll, QStringLiteral("Ignore all"));
    AddButton(row, engine::kPromptRetry, QStringLiteral("Retry"));
    AddButton(row, engine::kPromptCancel, QStringLiteral("Cancel"));

    InstallToolTips(this, kTipIds, kTipTexts);
}

// PermissionsFailedAnswer keeps the four button answers and turns any other result into Cancel.
int CPermissionsFailedDialog::DoModal() {
    return PermissionsFailedAnswer(exec());
}

void CPermissionsFailedDialog::showEvent(QShowEvent* event) {
    // Only a show made by the program, not a spontaneous one from the window system, rewrites the
    // title and message. Fields set before each run are therefore picked up when the run starts.
    if (!event->spontaneous()) {
        setWindowTitle(PrefixedCaption(caption));
        message_label_->setText(message);
    }
    PromptDialog::showEvent(event);
}
