#include "window/splash_window.h"

#include <QFont>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>

bool CSplashWnd::enabled_ = false;
CSplashWnd* CSplashWnd::current_ = nullptr;

namespace {

constexpr int kPictureWidth = 400;
constexpr int kPictureHeight = 250;

// The program's picture: the product's name on a calm gradient,
// drawn at the screen's pixel ratio so that it stays sharp.
QPixmap MakeSplashPicture() {
    const qreal ratio = qGuiApp != nullptr ? qGuiApp->devicePixelRatio() : 1.0;
    QPixmap picture(QSize(kPictureWidth, kPictureHeight) * ratio);
    if (picture.isNull()) return picture;
    picture.setDevicePixelRatio(ratio);

    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF area(0, 0, kPictureWidth, kPictureHeight);

    QLinearGradient background(area.topLeft(), area.bottomRight());
    background.setColorAt(0.0, QColor(0x1f, 0x3b, 0x5a));
    background.setColorAt(1.0, QColor(0x2f, 0x6f, 0x7a));
    painter.fillRect(area, background);

    // A thin rule between the name and its line, and a hairline border to set the window off
    // from whatever lies behind it.
    painter.setPen(QPen(QColor(255, 255, 255, 90), 1));
    painter.drawLine(QPointF(40, 150.5), QPointF(kPictureWidth - 40, 150.5));
    painter.setPen(QPen(QColor(255, 255, 255, 60), 1));
    painter.drawRect(area.adjusted(0.5, 0.5, -0.5, -0.5));

    QFont name_font = painter.font();
    name_font.setPixelSize(48);
    name_font.setWeight(QFont::Light);
    name_font.setLetterSpacing(QFont::PercentageSpacing, 104);
    painter.setFont(name_font);
    painter.setPen(QColor(0xf4, 0xf7, 0xfa));
    painter.drawText(QRectF(40, 70, kPictureWidth - 80, 70), Qt::AlignLeft | Qt::AlignBottom,
                     QStringLiteral("Pellary"));

    QFont line_font = painter.font();
    line_font.setPixelSize(17);
    line_font.setWeight(QFont::Normal);
    line_font.setLetterSpacing(QFont::PercentageSpacing, 100);
    painter.setFont(line_font);
    painter.setPen(QColor(0xc9, 0xdc, 0xe6));
    painter.drawText(QRectF(40, 160, kPictureWidth - 80, 30), Qt::AlignLeft | Qt::AlignTop,
                     QStringLiteral("Online archive"));
    return picture;
}

}  // namespace

void CSplashWnd::SetEnabled(bool enable) {
    enabled_ = enable;
}

void CSplashWnd::ShowSplash(QWidget* parent) {
    if (!enabled_ || current_ != nullptr) return;
    const QPixmap picture = MakeSplashPicture();
    if (picture.isNull()) return;
    current_ = new CSplashWnd(parent, picture);
    current_->show();
    // Start-up goes on on this thread at once; the picture should be there before it does.
    current_->repaint();
}

void CSplashWnd::HideIfShown() {
    delete current_;
}

bool CSplashWnd::FilterMessage(const QEvent* /*message*/) {
    return false;
}

CSplashWnd::CSplashWnd(QWidget* owner, const QPixmap& picture)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint), picture_(picture) {
    setObjectName(QStringLiteral("CSplashWnd"));
    // However the window goes (closed by the window system, or with its owner), the current
    // pointer goes with it.
    setAttribute(Qt::WA_DeleteOnClose);
    setCursor(Qt::ArrowCursor);
    setFixedSize(picture_.deviceIndependentSize().toSize());
    CentreOverOwner();
}

CSplashWnd::~CSplashWnd() {
    if (current_ == this) current_ = nullptr;
}

void CSplashWnd::CentreOverOwner() {
    // Over the owner while it is shown; a hidden or minimised owner (the frame still being made)
    // says nothing about where the user looks, so then the middle of its screen.
    QWidget* owner = parentWidget();
    QRect over;
    if (owner != nullptr && owner->isVisible() && !owner->isMinimized()) {
        over = owner->isWindow() ? owner->frameGeometry()
                                 : QRect(owner->mapToGlobal(QPoint(0, 0)), owner->size());
    } else {
        QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
        if (screen != nullptr) over = screen->availableGeometry();
    }
    if (over.isValid()) move(over.center() - rect().center());
}

void CSplashWnd::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, picture_);
}
