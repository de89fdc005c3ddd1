/*
 * Builds the About box once, in its constructor: a picture, a bold selectable version line, the
 * maker line and an OK button that accepts. The size is fixed to what the layout needs, and F1
 * opens the About help page instead of passing the key on.
 */
#include "app/about_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "app/application.h"
#include "app/dialog_support.h"

namespace {

constexpr int kIconSize = 48;
constexpr const char* kMakerLine = "Made by the Pellary developers.";

}  // namespace

CAboutDlg::CAboutDlg(const CQuarlowwApp* app, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CAboutDlg"));
    // A null app falls back to the built-in name and version texts, so the box can be built
    // without an application.
    const QString product = QString::fromStdString(app ? app->product_name : "Pellary");
    const QString version = QString::fromStdString(app ? app->version_text : CQuarlowwApp::kVersionText);
    setWindowTitle(QStringLiteral("About ") + product);

    // The program has no icon of its own yet; the style's information sign stands in for it, as
    // it is drawn at full size where the smaller pictures would be blurred up.
    QIcon icon = QApplication::windowIcon();
    // The fallback icon is used only when the application sets no window icon of its own.
    if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_MessageBoxInformation);
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("IDR_MAINFRAME"));
    picture->setPixmap(icon.pixmap(kIconSize, kIconSize));
    picture->setAlignment(Qt::AlignTop);

    version_ = new QLabel(product + QStringLiteral(" Version ") + version, this);
    version_->setObjectName(QStringLiteral("IDC_VERSION"));
    // Lets the user select and copy the version text; the control id is also set so that the label
    // can be found by number.
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    SetControlId(version_, IDC_VERSION);
    QFont heading = version_->font();
    heading.setBold(true);
    version_->setFont(heading);
    auto* maker = new QLabel(QString::fromUtf8(kMakerLine), this);
    maker->setObjectName(QStringLiteral("IDC_MAKER"));

    auto* texts = new QVBoxLayout;
    texts->addWidget(version_);
    texts->addWidget(maker);
    texts->addStretch();
    texts->setSpacing(6);
    // Room for a longer version or maker line without a box that hugs its text.
    version_->setMinimumWidth(260);
    auto* top = new QHBoxLayout;
    top->addWidget(picture);
    top->addSpacing(12);
    top->addLayout(texts, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("IDOK"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 12);
    layout->setSpacing(14);
    layout->addLayout(top);
    layout->addWidget(buttons);
    // The dialog takes the layout's size and cannot be resized by the user.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString CAboutDlg::VersionText() const {
    // Reads the label back, so the result is exactly what is shown, e.g. "X Version 1.2" for
    // product X and version 1.2.
    return version_->text();
}

void CAboutDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        ShowHelpTopic(this, kAboutHelpPage);
        return;
    }
    QDialog::keyPressEvent(event);
}
