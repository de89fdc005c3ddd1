/*
 * Builds a resizable dialog that lists the application's last messages, one per row and cut to 255
 * characters, with Close above the list. There is no layout: resizeEvent places both controls by
 * hand, and F1 opens the dialog's help page.
 */
#include "window/messages_dialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>

#include "app/application.h"
#include "app/dialog_support.h"

namespace {

// Gap in pixels at the dialog's edges and between Close and the list.
constexpr int kMargin = 7;
// At most this many characters of a message, as the list has always shown.
constexpr qsizetype kMostCharacters = 255;

// Ids pair by position with kTipTexts: first the list, then Close, whose id 1 is set below.
constexpr int kTipIds[] = {IDC_MESSAGES_LIST, 1, 0};
constexpr const char* kTipTexts[] = {
    "Messages from the transfer process are displayed here.",
    "Close Button\n\nClick this button to close the messages dialog.",
    nullptr,
};

}  // namespace

CMessagesDialog::CMessagesDialog(CQuarlowwApp& app, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CMessagesDialog"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setSizeGripEnabled(true);
    setWindowTitle(QString::fromStdString(app.title_prefix) + QStringLiteral(" Messages"));

    close_ = new QPushButton(QStringLiteral("&Close"), this);
    close_->setObjectName(QStringLiteral("IDOK"));
    close_->setDefault(true);
    close_->adjustSize();
    SetControlId(close_, 1);
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("IDC_MESSAGES_LIST"));
    list_->setUniformItemSizes(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    SetControlId(list_, IDC_MESSAGES_LIST);
    // The list starts one gap below Close: with a 23-pixel Close, for example, it starts at y 37
    // (7 + 23 + 7).
    list_->move(kMargin, kMargin + close_->height() + kMargin);

    {
        // The wait cursor covers the copy of the lines and is restored once the list holds them.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        QStringList lines;
        for (const std::string& line : app.CopyLastMessages())
            lines
                << QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())).left(kMostCharacters);
        list_->addItems(lines);
        QApplication::restoreOverrideCursor();
    }
    InstallToolTips(this, kTipIds, kTipTexts);
    resize(560, 300);
}

void CMessagesDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The list keeps its corner and takes the rest; Close stays at the top right.
    const QSize client = event->size();
    // A 560 by 300 client gives a list 535 wide and 300 - y - 7 high, with Close 5 pixels in from
    // the right edge; a client narrower than 25 gives a list 10 wide.
    int width = client.width() - 25;
    if (width < 0) width = 10;
    list_->resize(width, std::max(0, client.height() - list_->y() - kMargin));
    close_->move(client.width() - close_->width() - 5, kMargin);
}

void CMessagesDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        ShowHelpTopic(this, kMessagesDialogHelpPage);
        return;
    }
    QDialog::keyPressEvent(event);
}
