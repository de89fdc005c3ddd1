/*
 * Builds the shutdown warning dialog around a ShutdownCountdown and drives it from a timer. Each
 * tick either refreshes the countdown label from the countdown's text or, once Tick reports Ok,
 * stops the timer and closes with IDOK. The Cancel button marks the countdown cancelled before
 * closing with IDCANCEL, so countdown().outcome() agrees with the result. The controls carry
 * numeric ids set through SetControlId, which both Control and the tooltip table look them up by.
 */
#include "scheduler/shutdown_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "app/dialog_support.h"
#include "engine/answers.h"
#include "platform/timing.h"

namespace {

// Parallel tables that end in a 0 id paired with a null text; only the Cancel button gets a
// tooltip.
const int kToolTipIds[] = {IDC_SHUTDOWN_CANCEL, 0};
const char* const kToolTipTexts[] = {"Cancel Button\n\nClick this button to prevent the system shutdown.",
                                     nullptr};

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Tags the widget with its control id and hands it back, so a control is built, tagged and stored
// in one expression.
template <class W>
W* WithId(W* widget, int id) {
    SetControlId(widget, id);
    return widget;
}

}  // namespace

CShutdownDialog::CShutdownDialog(const std::string& title_prefix, const std::string& product_name,
                                 QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("CShutdownDialog"));
    setWindowTitle(Q(title_prefix) + QStringLiteral(" System Shutting Down"));

    auto* outer = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel;
    // The style's warning icon at message box size, so the dialog looks like the platform's own
    // message boxes.
    const int icon_size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(icon_size));
    icon->setAlignment(Qt::AlignTop);
    top->addWidget(icon);
    top->addSpacing(8);

    auto* texts = new QVBoxLayout;
    auto* completed =
        WithId(new QLabel(Q(ShutdownCountdown::CompletionText(product_name))), IDC_SHUTDOWN_COMPLETED);
    // Starts from the countdown's initial text, which has no full stop; the first tick replaces
    // it.
    countdown_text_ = WithId(new QLabel(Q(countdown_.CountdownText())), IDC_SHUTDOWN_COUNTDOWN);
    // Wide enough for the longest count, so the dialog does not change size as it counts.
    countdown_text_->setMinimumWidth(countdown_text_->fontMetrics().horizontalAdvance(
        QStringLiteral("System will shutdown in 60 seconds.")));
    auto* hint = new QLabel(QStringLiteral("Click the Cancel button to prevent the shutdown."));
    texts->addWidget(completed);
    texts->addWidget(countdown_text_);
    texts->addWidget(hint);
    top->addLayout(texts, 1);
    outer->addLayout(top);
    outer->addSpacing(6);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = WithId(new QPushButton(QStringLiteral("Cancel")), IDC_SHUTDOWN_CANCEL);
    auto* help = WithId(new QPushButton(QStringLiteral("Help")), IDC_SHUTDOWN_HELP);
    // Enter always means Cancel: Help never becomes the default button, even when it has focus.
    cancel->setDefault(true);
    help->setAutoDefault(false);
    buttons->addWidget(cancel);
    buttons->addWidget(help);
    outer->addLayout(buttons);
    setSizeGripEnabled(false);
    // The dialog takes exactly its layout's size and cannot be resized.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    InstallToolTips(this, kToolTipIds, kToolTipTexts);
    connect(cancel, &QPushButton::clicked, this, [this] {
        countdown_.Cancel();
        done(static_cast<int>(engine::IDCANCEL));
    });
    connect(help, &QPushButton::clicked, this, &CShutdownDialog::ShowHelp);

    timer_ = new QTimer(this);
    timer_->setInterval(static_cast<int>(platform::Scaled(std::chrono::milliseconds(kTickMs)).count()));
    connect(timer_, &QTimer::timeout, this, &CShutdownDialog::OnTimer);
}

int CShutdownDialog::DoModal() {
    // The timer runs only while the dialog is modal, so a dialog that is built but never run does
    // not count down.
    timer_->start();
    const int result = exec();
    timer_->stop();
    // Closed by the window manager or Escape: the user did not let it run out.
    return result == static_cast<int>(engine::IDOK) ? result : static_cast<int>(engine::IDCANCEL);
}

// Searches every descendant widget and returns the first one with the id, or nullptr when none has
// it.
QWidget* CShutdownDialog::Control(int id) const {
    for (QWidget* w : findChildren<QWidget*>())
        if (ControlId(w) == id) return w;
    return nullptr;
}

void CShutdownDialog::OnTimer() {
    if (countdown_.Tick() == ShutdownCountdown::Outcome::Ok) {
        // No further tick arrives once the dialog is closing.
        timer_->stop();
        done(static_cast<int>(engine::IDOK));
        return;
    }
    // After the 60th tick, for example, the label reads "System will shutdown in 0 seconds."
    countdown_text_->setText(Q(countdown_.CountdownText()));
}

void CShutdownDialog::ShowHelp() {
    ShowHelpTopic(this, kShutdownHelpPage);
}

// F1 opens the help page and never reaches QDialog; every other key, Escape included, gets
// QDialog's usual handling.
void CShutdownDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        ShowHelp();
        return;
    }
    QDialog::keyPressEvent(event);
}
