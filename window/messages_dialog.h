#pragma once
// The messages dialog: the lines of the last request (the last block of the message log) in a
// resizable list, for the transfer dialogs' "Messages" buttons and a failed transfer.
#include <QDialog>

class CQuarlowwApp;
class QListWidget;
class QPushButton;

inline constexpr int IDC_MESSAGES_LIST = 1008;
inline constexpr const char* kMessagesDialogHelpPage = "messagesdialog.htm";

class CMessagesDialog : public QDialog {
    Q_OBJECT
  public:
    explicit CMessagesDialog(CQuarlowwApp& app, QWidget* parent = nullptr);

    QListWidget* list() const { return list_; }
    QPushButton* close_button() const { return close_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QListWidget* list_ = nullptr;
    QPushButton* close_ = nullptr;
};
