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
    message_label_ = new QLabel(this);
    SetControlId(message_label_, IDC_PERMISSIONS_MESSAGE);
    message_label_->setWordWrap(true);
    message_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message_label_->setMinimumWidth(420);

    auto* top = new QHBoxLayout;
    top->addWidget(PromptIcon(true));
    top->addSpacing(10);
    top->addWidget(message_label_, 1);

    auto* row = new QHBoxLayout;
    row->addStretch();
    QPushButton* ignore = AddButton(row, engine::kPromptIgnore, QStringLiteral("Ignore"));
    ignore->setDefault(true);
    AddButton(row, engine::kPromptIgnoreAll, QStringLiteral("Ignore all"));
    AddButton(row, engine::kPromptRetry, QStringLiteral("Retry"));
    AddButton(row, engine::kPromptCancel, QStringLiteral("Cancel"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 10);
    layout->setSpacing(14);
    layout->addLayout(top);
    layout->addLayout(row);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    InstallToolTips(this, kTipIds, kTipTexts);
}

int CPermissionsFailedDialog::DoModal() {
    return PermissionsFailedAnswer(exec());
}

void CPermissionsFailedDialog::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) {
        setWindowTitle(PrefixedCaption(caption));
        message_label_->setText(message);
    }
    PromptDialog::showEvent(event);
}
