/*
 * Shows the "Run as a schedule?" question: a text, a "don't show again" check box and Yes/No
 * buttons. Each control gets a numeric id, so the tooltips and Control() can find it. Every way of
 * ending the dialog passes through done(). done() saves the check box into RunAsScheduleMsg once
 * and maps Qt's result to the engine's IDOK or IDCANCEL. F1 opens the help page and does not reach
 * the dialog.
 */
#include "scheduler/schedule_transfer_msg_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/application.h"
#include "app/dialog_support.h"
#include "engine/answers.h"

namespace {

// The ids and the texts pair up by position, and both lists end with a 0 or null entry, so their
// lengths match.
const int kToolTipIds[] = {IDC_RUNAS_YES, IDC_RUNAS_NO, IDC_RUNAS_DONT_SHOW, 0};
const char* const kToolTipTexts[] = {
    "Yes Button\n\nClick this button to schedule the transfer to run in the background.",
    "No Button\n\nClick this button to continue the transfer and wait for it to complete.",
    "Check this box to prevent this message being displayed in the future.", nullptr};

// Gives the widget its id and returns it, so one expression can make, number and store a control.
template <class W>
W* WithId(W* widget, int id) {
    SetControlId(widget, id);
    return widget;
}

}  // namespace

CScheduleTransferMsgDialog::CScheduleTransferMsgDialog(CQuarlowwApp& app, QWidget* parent)
    : QDialog(parent), app_(app) {
    setWindowTitle(QString::fromStdString(app_.title_prefix + " Run as a schedule?"));
    auto* top = new QVBoxLayout(this);
    auto* text = new QLabel(QStringLiteral(
        "This transfer may take a long time.\n\nDo you want to use the schedule facility to run it in "
        "the background instead of waiting for it to end?"));
    text->setWordWrap(true);
    top->addWidget(text);
    dont_show_ =
        WithId(new QCheckBox(QStringLiteral("Don't show me this question again")), IDC_RUNAS_DONT_SHOW);
    top->addWidget(dont_show_);
    auto* buttons = new QHBoxLayout;
    auto* yes = WithId(new QPushButton(QStringLiteral("Yes, schedule")), IDC_RUNAS_YES);
    auto* no = WithId(new QPushButton(QStringLiteral("No, run normally")), IDC_RUNAS_NO);
    // As the default button, Yes is what Enter chooses.
    yes->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(yes);
    buttons->addWidget(no);
    top->addLayout(buttons);
    connect(yes, &QPushButton::clicked, this, &QDialog::accept);
    connect(no, &QPushButton::clicked, this, &QDialog::reject);
    InstallToolTips(this, kToolTipIds, kToolTipTexts);
    setFixedWidth(400);
}

// Walks every child widget; nullptr when no child carries the id.
QWidget* CScheduleTransferMsgDialog::Control(int id) const {
    for (QWidget* w : findChildren<QWidget*>())
        if (ControlId(w) == id) return w;
    return nullptr;
}

void CScheduleTransferMsgDialog::done(int result) {
    // Every way out (either button, Escape, the window's close) keeps the choice at once.
    if (!saved_) {
        saved_ = true;
        app_.RunAsScheduleMsg = !dont_show_->isChecked();
        app_.SaveSettings();
    }
    // Any result other than Accepted, including Escape's Rejected, becomes IDCANCEL.
    QDialog::done(result == QDialog::Accepted ? static_cast<int>(engine::IDOK)
                                              : static_cast<int>(engine::IDCANCEL));
}

// F1 is swallowed here; every other key keeps QDialog's handling, such as Escape closing through
// done.
void CScheduleTransferMsgDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        ShowHelpTopic(this, kRunAsScheduleHelpPage);
        return;
    }
    QDialog::keyPressEvent(event);
}
