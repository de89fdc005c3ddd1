#include "app/custom_controls.h"

#include <QApplication>
#include <QChildEvent>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimer>

#include "platform/timing.h"

namespace {

// The tip window: above everything, without a frame, never taking the focus or the mouse, so the
// control under it keeps receiving the cursor's moves.
QLabel* MakeTip(QWidget* owner) {
    auto* tip = new QLabel(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    tip->setObjectName(QStringLiteral("tip"));
    tip->setAttribute(Qt::WA_TransparentForMouseEvents);
    tip->setAttribute(Qt::WA_ShowWithoutActivating);
    tip->setTextFormat(Qt::PlainText);
    tip->setWordWrap(false);
    tip->setMargin(0);
    tip->setIndent(0);
    tip->setContentsMargins(0, 0, 0, 0);
    tip->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    tip->setAutoFillBackground(true);
    return tip;
}

void ColourTip(QLabel* tip, const QPalette& source, QPalette::ColorRole background,
               QPalette::ColorRole text) {
    QPalette palette = tip->palette();
    palette.setColor(QPalette::Window, source.color(background));
    palette.setColor(QPalette::WindowText, source.color(text));
    tip->setPalette(palette);
}

// Lays the tip over the text that starts at `origin` (global) in a line `height` high, and shows it.
void ShowTip(QLabel* tip, const QString& text, const QFont& font, const QPoint& origin, int height) {
    tip->setFont(font);
    tip->setText(text);
    const QSize hint = tip->sizeHint();
    tip->setGeometry(origin.x(), origin.y(), hint.width(), qMax(height, hint.height()));
    tip->show();
}

QTimer* MakeTipTimer(QObject* owner) {
    auto* timer = new QTimer(owner);
    timer->setObjectName(QStringLiteral("tipTimer"));
    timer->setInterval(platform::Scaled(kTipCheckPeriod));
    return timer;
}

}  // namespace

// ---- CKyvListBox ----

CKyvListBox::CKyvListBox(QWidget* parent) : QListWidget(parent) {}

int CKyvListBox::AddColoredString(const QString& text, const QColor& colour) {
    auto* item = new QListWidgetItem(text);
    // The colour rides with the item, so a sorted list keeps each line's colour wherever it goes;
    // the view draws a selected line in the highlight's text colour instead.
    item->setForeground(colour);
    addItem(item);
    const int at = row(item);
    if (at < 0) delete item;
    return at;
}

// ---- CFIleDialogExt ----

CFIleDialogExt::CFIleDialogExt(bool open, const QString& default_extension, const QString& file_name,
                               QFileDialog::Options options, const QString& filter, QWidget* parent)
    : QFileDialog(parent) {
    setOptions(options | QFileDialog::DontUseNativeDialog);
    setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    if (!default_extension.isEmpty()) setDefaultSuffix(default_extension);
    if (!filter.isEmpty()) setNameFilter(filter);
    if (!file_name.isEmpty()) selectFile(file_name);
    OnInitDialog();
}

void CFIleDialogExt::OnInitDialog() {
    setLabelText(QFileDialog::Accept, QStringLiteral("OK"));
}

// ---- CXTipListBox ----

CXTipListBox::CXTipListBox(QWidget* parent) : QListView(parent) {
    PreSubclassWindow();
}

void CXTipListBox::PreSubclassWindow() {
    setMouseTracking(true);
    tip_ = MakeTip(this);
    ColourTip(tip_, palette(), QPalette::Highlight, QPalette::HighlightedText);
    timer_ = MakeTipTimer(this);
    connect(timer_, &QTimer::timeout, this, &CXTipListBox::OnTimer);
}

void CXTipListBox::mouseMoveEvent(QMouseEvent* event) {
    OnMouseMove(event->position().toPoint());
    QListView::mouseMoveEvent(event);
}

void CXTipListBox::OnMouseMove(const QPoint& point) {
    const QRect client = viewport()->rect();
    const QModelIndex index = client.contains(point) ? indexAt(point) : QModelIndex();
    if (!index.isValid()) {
        tip_->hide();
        return;
    }
    const QString text = index.data(Qt::DisplayRole).toString();
    const QVariant item_font = index.data(Qt::FontRole);
    const QFont font = item_font.canConvert<QFont>() ? item_font.value<QFont>() : this->font();
    // The part of the item the list shows, less the margins its text is drawn within.
    const QRect shown = visualRect(index) & client;
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    if (shown.width() - 2 * margin < QFontMetrics(font).horizontalAdvance(text)) {
        ColourTip(tip_, palette(), QPalette::Highlight, QPalette::HighlightedText);
        ShowTip(tip_, text, font, viewport()->mapToGlobal(QPoint(shown.left() + margin, shown.top())),
                shown.height());
        timer_->start();
    } else {
        tip_->hide();
    }
}

void CXTipListBox::OnTimer() {
    if (isVisible() && viewport()->rect().contains(viewport()->mapFromGlobal(QCursor::pos()))) return;
    timer_->stop();
    tip_->hide();
}

void CXTipListBox::hideEvent(QHideEvent* event) {
    timer_->stop();
    tip_->hide();
    QListView::hideEvent(event);
}

// ---- CXTipComboBox ----

CXTipComboBox::CXTipComboBox(QWidget* parent) : QComboBox(parent) {
    PreSubclassWindow();
}

void CXTipComboBox::PreSubclassWindow() {
    setMouseTracking(true);
    list_ = new CXTipListBox;
    setView(list_);  // the combo box owns it from here on
    tip_ = MakeTip(this);
    timer_ = MakeTipTimer(this);
    connect(timer_, &QTimer::timeout, this, &CXTipComboBox::OnTimer);
}

QRect CXTipComboBox::TextArea() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
}

void CXTipComboBox::childEvent(QChildEvent* event) {
    // An editable box's text is a line edit that takes the cursor's moves: watch them there too.
    if (event->type() == QEvent::ChildPolished) {
        if (auto* edit = qobject_cast<QLineEdit*>(event->child())) {
            edit->setMouseTracking(true);
            edit->installEventFilter(this);
        }
    }
    QComboBox::childEvent(event);
}

bool CXTipComboBox::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove && watched == lineEdit()) {
        const auto* move = static_cast<QMouseEvent*>(event);
        OnMouseMove(lineEdit()->mapTo(this, move->position().toPoint()));
    }
    return QComboBox::eventFilter(watched, event);
}

void CXTipComboBox::mouseMoveEvent(QMouseEvent* event) {
    OnMouseMove(event->position().toPoint());
    QComboBox::mouseMoveEvent(event);
}

void CXTipComboBox::OnMouseMove(const QPoint& point) {
    const QRect area = TextArea();
    if (!area.contains(point)) {
        tip_->hide();
        return;
    }
    const QString text = currentText();
    // The room the box draws its text in: a line edit keeps 2 pixels each side and one for the
    // cursor; a plain box 1 pixel each side.
    const int room = lineEdit() ? lineEdit()->contentsRect().width() - 5 : area.width() - 2;
    if (room < fontMetrics().horizontalAdvance(text)) {
        const bool focused = hasFocus() || (lineEdit() && lineEdit()->hasFocus());
        ColourTip(tip_, palette(), focused ? QPalette::Highlight : QPalette::Base,
                  focused ? QPalette::HighlightedText : QPalette::Text);
        const int left = lineEdit() ? lineEdit()->mapTo(this, QPoint(2, 0)).x() : area.left() + 1;
        ShowTip(tip_, text, font(), mapToGlobal(QPoint(left, area.top())), area.height());
        timer_->start();
    } else {
        tip_->hide();
    }
}

void CXTipComboBox::OnTimer() {
    if (TextArea().contains(mapFromGlobal(QCursor::pos()))) return;
    timer_->stop();
    tip_->hide();
}

void CXTipComboBox::hideEvent(QHideEvent* event) {
    timer_->stop();
    tip_->hide();
    QComboBox::hideEvent(event);
}
