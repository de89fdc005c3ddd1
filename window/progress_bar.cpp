#include "window/progress_bar.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLayout>
#include <QMainWindow>
#include <QPalette>
#include <algorithm>

#include "window/progress_bar_layout.h"

namespace {

// The status bar's own layout holds the panes in the order it shows them (normal widgets, then
// permanent ones), so walking it gives the pane order whatever the order of creation was.
void CollectPaneLabels(QLayout* layout, const QStatusBar* status_bar, QList<QLabel*>& panes) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QLayout* inner = item->layout()) {
            CollectPaneLabels(inner, status_bar, panes);
        } else if (auto* label = qobject_cast<QLabel*>(item->widget());
                   label != nullptr && label->parentWidget() == status_bar) {
            panes.append(label);
        }
    }
}

QLabel* PaneAt(QStatusBar* status_bar, int index) {
    if (status_bar->layout() == nullptr || index < 0) return nullptr;
    QList<QLabel*> panes;
    CollectPaneLabels(status_bar->layout(), status_bar, panes);
    return index < panes.size() ? panes.at(index) : nullptr;
}

QColor ToQColor(CProgressBar::Colour colour) {
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}

}  // namespace

CProgressBar::CProgressBar() = default;

CProgressBar::CProgressBar(const QString& label, int width_percent, int range_max, bool smooth, int pane) {
    Create(label, width_percent, range_max, smooth, pane);
}

CProgressBar::CProgressBar(QStatusBar* status_bar, const QString& label, int width_percent, int range_max,
                           bool smooth, int pane) {
    Create(status_bar, label, width_percent, range_max, smooth, pane);
}

CProgressBar::~CProgressBar() {
    RestorePaneText();
    if (status_bar_) status_bar_->removeEventFilter(this);
    if (pane_) pane_->removeEventFilter(this);
    delete control_.data();
}

QStatusBar* CProgressBar::FindStatusBar() {
    QMainWindow* main_window = nullptr;
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* candidate = qobject_cast<QMainWindow*>(widget)) {
            main_window = candidate;
            ++count;
        }
    }
    if (count > 1) main_window = qobject_cast<QMainWindow*>(QApplication::activeWindow());
    return FindStatusBar(main_window);
}

QStatusBar* CProgressBar::FindStatusBar(QWidget* main_window) {
    if (main_window == nullptr) return nullptr;
    // QMainWindow::statusBar() would make one; a frame without a status bar has no pane to use.
    if (qobject_cast<QMainWindow*>(main_window) != nullptr)
        return main_window->findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly);
    return main_window->findChild<QStatusBar*>();
}

bool CProgressBar::Create(const QString& label, int width_percent, int range_max, bool smooth, int pane) {
    return Create(FindStatusBar(), label, width_percent, range_max, smooth, pane);
}

bool CProgressBar::Create(QStatusBar* status_bar, const QString& label, int width_percent, int range_max,
                          bool smooth, int pane) {
    if (status_bar == nullptr || control_) return false;
    QLabel* pane_label = PaneAt(status_bar, pane);
    if (pane_label == nullptr) return false;

    label_ = label;
    width_percent_ = width_percent;
    pane_index_ = pane;
    previous_pane_text_ = pane_label->text();
    placement_.reset();
    status_bar_ = status_bar;
    pane_ = pane_label;

    // Qt's styles draw the bar their own way; a stepped look cannot be asked for.
    Q_UNUSED(smooth);
    control_ = new QProgressBar(status_bar);
    control_->setTextVisible(false);
    control_->setGeometry(pane_label->geometry());
    control_->show();
    control_->raise();

    // The bar is not in the status bar's layout, so it follows the pane by watching it.
    status_bar->installEventFilter(this);
    pane_label->installEventFilter(this);

    SetRange(0, range_max, 1);  // starts the bar at 0, the control's own start being "no value"
    step_ = 1;
    Reposition();
    return true;
}

bool CProgressBar::SetLabel(const QString& label) {
    label_ = label;
    return Reposition();
}

bool CProgressBar::SetWidthPercent(int percent) {
    width_percent_ = percent;
    return Reposition();
}

bool CProgressBar::SetRange(int lower, int upper, int step) {
    if (!control_) return false;
    // QProgressBar resets a value that falls outside a new range; a progress control keeps it
    // at the nearer end instead.
    const int position = control_->value();
    control_->setRange(lower, upper);
    control_->setValue(std::clamp(position, control_->minimum(), control_->maximum()));
    step_ = step;
    return true;
}

int CProgressBar::SetPos(int position) {
    if (!control_) return 0;
    ShowControl();
    const int previous = control_->value();
    control_->setValue(std::clamp(position, control_->minimum(), control_->maximum()));
    return previous;
}

int CProgressBar::OffsetPos(int delta) {
    if (!control_) return 0;
    ShowControl();
    const int previous = control_->value();
    const int64_t target = static_cast<int64_t>(previous) + delta;
    control_->setValue(
        static_cast<int>(std::clamp<int64_t>(target, control_->minimum(), control_->maximum())));
    return previous;
}

int CProgressBar::SetStep(int step) {
    if (!control_) return 0;
    ShowControl();
    const int previous = step_;
    step_ = step;
    return previous;
}

int CProgressBar::StepIt() {
    if (!control_) return 0;
    ShowControl();
    const int previous = control_->value();
    // Stepping past either end starts over from the other, so a bar that steps for as long as
    // a wait lasts keeps moving.
    const int64_t target = static_cast<int64_t>(previous) + step_;
    int next = static_cast<int>(target);
    if (target > control_->maximum()) next = control_->minimum();
    if (target < control_->minimum()) next = control_->maximum();
    control_->setValue(next);
    return previous;
}

CProgressBar::Colour CProgressBar::SetBarColour(Colour colour) {
    if (!control_) return kDefaultColour;
    const Colour previous = bar_colour_;
    bar_colour_ = colour;
    ApplyColours();
    return previous;
}

CProgressBar::Colour CProgressBar::SetBkColour(Colour colour) {
    if (!control_) return kDefaultColour;
    const Colour previous = bk_colour_;
    bk_colour_ = colour;
    ApplyColours();
    return previous;
}

void CProgressBar::ApplyColours() {
    // Only the roles that were set are resolved in the palette; the rest follow the status bar,
    // so going back to the default colour is leaving the role unset.
    QPalette palette;
    if (bar_colour_ != kDefaultColour) palette.setColor(QPalette::Highlight, ToQColor(bar_colour_));
    if (bk_colour_ != kDefaultColour) palette.setColor(QPalette::Base, ToQColor(bk_colour_));
    control_->setPalette(palette);
}

void CProgressBar::RestorePaneText() {
    if (!control_) return;
    control_->hide();
    if (pane_) pane_->setText(pane_index_ == 0 ? QString::fromUtf8(kIdlePaneText) : previous_pane_text_);
    if (status_bar_) status_bar_->repaint();
}

bool CProgressBar::Reposition() {
    if (!control_ || !status_bar_ || !pane_) return false;

    if (!control_->isHidden() && pane_->text() != label_) {
        pane_->setText(label_);
        status_bar_->repaint();
    }

    const QFontMetrics metrics(status_bar_->font());
    const QRect pane = pane_->geometry();
    const BarRect placed = ProgressBarPlacement(
        {pane.left(), pane.top(), pane.right() + 1, pane.bottom() + 1}, !label_.isEmpty(),
        metrics.horizontalAdvance(label_), metrics.horizontalAdvance(QLatin1Char(' ')), width_percent_);
    const QRect target(placed.left, placed.top, placed.width(), placed.height());
    if (placement_ != target) {
        control_->setGeometry(target);
        placement_ = target;
    }
    return true;
}

void CProgressBar::ShowControl() {
    if (!control_->isHidden()) return;
    control_->show();
    // Shown again, the bar takes its pane back from the text that stood in for it.
    Reposition();
}

bool CProgressBar::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((watched == status_bar_ && type == QEvent::Resize) ||
        (watched == pane_ && (type == QEvent::Resize || type == QEvent::Move)))
        Reposition();
    return QObject::eventFilter(watched, event);
}
