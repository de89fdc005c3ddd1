/*
 * Gives the transfer prompts their shared behaviour on top of QDialog. A subclass lays out its
 * text with MessagePromptLayout, which returns the message label and hands back an empty button
 * row. The subclass then fills that row with AddButton. Each button's click ends exec() with the
 * button's identifier, reject ends it with IDCANCEL, and Control finds a child by the identifier
 * SetControlId gave it.
 */
#include "transfer/prompt_dialog.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "app/application.h"
#include "app/dialog_support.h"
#include "app/string_table.h"
#include "engine/answers.h"

PromptDialog::PromptDialog(CQuarlowwApp* app, const char* help_page, QWidget* parent)
    : QDialog(parent), app_(app), help_page_(help_page) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

QString PromptDialog::PrefixedCaption(const QString& caption) const {
    // Without an application the initials fall back to "ZQ".
    const std::string initials = app_ ? app_->LoadString(IDS_PRODUCT_INITIALS) : std::string("ZQ");
    return QString::fromStdString(initials) + QLatin1Char(' ') + caption;
}

QWidget* PromptDialog::Control(int id) const {
    // This searches every descendant, and the first widget carrying the identifier wins.
    for (QWidget* w : findChildren<QWidget*>())
        if (ControlId(w) == id) return w;
    return nullptr;
}

void PromptDialog::reject() {
    done(static_cast<int>(engine::IDCANCEL));
}

void PromptDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        ShowHelpTopic(this, help_page_);
        return;
    }
    QDialog::keyPressEvent(event);
}

QPushButton* PromptDialog::AddButton(QBoxLayout* row, int id, const QString& text, bool ends_dialog) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(QStringLiteral("button%1").arg(id));
    SetControlId(button, id);
    // With auto-default off, Enter answers only a button the subclass marks default.
    button->setAutoDefault(false);
    // The click of a button made without ends_dialog is left for the subclass to connect.
    if (ends_dialog) connect(button, &QPushButton::clicked, this, [this, id] { done(id); });
    row->addWidget(button);
    return button;
}

QLabel* PromptDialog::MessagePromptLayout(int message_id, bool warning, int minimum_width,
                                          QBoxLayout** buttons) {
    auto* message = new QLabel(this);
    SetControlId(message, message_id);
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message->setMinimumWidth(minimum_width);

    auto* top = new QHBoxLayout;
    top->addWidget(PromptIcon(warning));
    top->addSpacing(10);
    top->addWidget(message, 1);

    auto* row = new QHBoxLayout;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 10);
    layout->setSpacing(14);
    layout->addLayout(top);
    layout->addLayout(row);
    // With a fixed size constraint the dialog takes the size of its content and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    *buttons = row;
    return message;
}

QLabel* PromptDialog::PromptIcon(bool warning) {
    auto* icon = new QLabel(this);
    const QIcon picture =
        style()->standardIcon(warning ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxQuestion);
    icon->setPixmap(picture.pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);
    return icon;
}
