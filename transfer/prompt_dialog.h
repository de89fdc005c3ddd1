#pragma once
// What the transfer prompts share: a caption behind the product initials, buttons that end the
// dialog with their own identifier, Escape and the close box answering Cancel (2), F1 for the
// dialog's help page and tool tips from its table.
#include <QDialog>
#include <QString>

class CQuarlowwApp;
class QBoxLayout;
class QLabel;
class QPushButton;

class PromptDialog : public QDialog {
    Q_OBJECT
  public:
    PromptDialog(CQuarlowwApp* app, const char* help_page, QWidget* parent);

    // The product initials, a blank and the caption.
    QString PrefixedCaption(const QString& caption) const;
    // The dialog's control of that identifier; nullptr when it has none.
    QWidget* Control(int id) const;

    // Escape and the close box.
    void reject() override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    // A button that carries its identifier; with ends_dialog its click ends the run with it.
    QPushButton* AddButton(QBoxLayout* row, int id, const QString& text, bool ends_dialog = true);
    // The warning or question picture beside a prompt's text.
    QLabel* PromptIcon(bool warning);
    // The message prompts' layout: the picture and the message (control message_id, at least
    // minimum_width wide) above a row for the buttons, which the caller fills.
    QLabel* MessagePromptLayout(int message_id, bool warning, int minimum_width, QBoxLayout** buttons);
    CQuarlowwApp* app() const { return app_; }

  private:
    CQuarlowwApp* app_;
    const char* help_page_;
};
