/*
 * Gives every pane its shared behaviour: membership in the document for its lifetime, the Help
 * command, the numbered badge in identify mode, the busy cursor, and a single start-up step on the
 * first show. Subclasses override the command and drag hooks and hand anything they do not handle
 * back to this base.
 */
#include "window/pane_view.h"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>

#include "app/application.h"
#include "app/pane_ports.h"

// The pane joins the document's views here and leaves them in the destructor, so updates reach it
// only while it exists.
PaneView::PaneView(CQuarlowwApp& app, CQuarlowwDoc& doc, const QString& name, int number,
                   std::string help_page, QWidget* parent)
    : QWidget(parent), app_(app), doc_(doc), number_(number), help_page_(std::move(help_page)) {
    setObjectName(name);
    // Strong focus lets a click or Tab give the pane focus, which focusInEvent announces as
    // activated.
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(50, 50);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    doc_.AddView(this);
}

PaneView::~PaneView() {
    doc_.RemoveView(this);
}

void PaneView::OnUpdate() {
    update();
}

std::optional<CommandUI> PaneView::OnUpdateCommand(int command) {
    if (command == cmd::kHelp) return CommandUI{};
    return std::nullopt;
}

bool PaneView::OnCommand(int command) {
    if (command != cmd::kHelp) return false;
    // Help counts as handled even when the application has no panes port.
    if (PanePorts* panes = app_.panes()) panes->ShowHelpPage(help_page_);
    return true;
}

DragFeedback PaneView::DragOver(const QPoint&) {
    return {};
}

bool PaneView::DragTick(const QPoint&) {
    return false;
}

void PaneView::DragDrop(const QPoint&) {
    app_.EndDrag();
    app_.UpdateSelectionStatus();
}

// The cursor is chosen on each entry, so a request that starts while the pointer is inside changes
// it only at the next entry.
bool PaneView::event(QEvent* e) {
    // While a request runs the pane shows it is busy, whatever it shows otherwise.
    if (e->type() == QEvent::Enter) setCursor(app_.IsBusy() ? Qt::WaitCursor : Qt::ArrowCursor);
    return QWidget::event(e);
}

void PaneView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!app_.identify_mode) return;
    QPainter painter(this);
    DrawIdentifyPicture(painter);
}

void PaneView::DrawIdentifyPicture(QPainter& painter) {
    // A numbered badge: the help pages name the panes by these numbers.
    const int size = 28;
    // In a 200 by 100 pane, the 28-pixel badge starts at (166, 66).
    const QRect badge(width() - size - 6, height() - size - 6, size, size);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Highlight));
    painter.drawEllipse(badge);
    painter.setPen(palette().color(QPalette::HighlightedText));
    QFont font = painter.font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    painter.setFont(font);
    painter.drawText(badge, Qt::AlignCenter, QString::number(number_));
}

bool PaneView::ContextMenuAllowed() const {
    return !app_.IsBusy();
}

void PaneView::contextMenuEvent(QContextMenuEvent* event) {
    // Accepting the event stops it from reaching the parent widget, so a pane without a menu of
    // its own shows none.
    event->accept();
}

void PaneView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    emit activated(this);
}

void PaneView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!startup_step_due_) return;
    // The flag is cleared before OnPaneReady runs, so a later show, or a show during that call,
    // gives no second step.
    startup_step_due_ = false;
    app_.OnPaneReady();
}
