#pragma once
// The question after one file of a batch failed or was cancelled: go on with the others? "Yes to
// &All" answers yes for every later failure of the same batch.
#include <QString>

#include "transfer/prompt_dialog.h"

class CQuarlowwApp;
class QLabel;
class QPushButton;

inline constexpr const char* kTransferFailedHelpPage = "transferfaileddialog.htm";
inline constexpr int IDC_TRANSFER_FAILED_MESSAGE = 1226;
inline constexpr int IDC_TRANSFER_FAILED_MESSAGES = 1160;

class CTransferFailedDialog : public PromptDialog {
    Q_OBJECT
  public:
    // Without an application (or while no pane serves the messages dialog) "Messages.." opens
    // nothing.
    explicit CTransferFailedDialog(CQuarlowwApp* app, QWidget* parent = nullptr);

    // Set before the run: a cancelled step clears allow_yes_to_all and takes the caption
    // "Transfer Cancelled, continue?" (the product initials are put in front at the run).
    QString caption = QStringLiteral("Transfer failed, continue?");
    bool allow_yes_to_all = true;
    QString message;

    // 1 (&Yes), 1136 (Yes to &All), 7 (&No) or 2 (Escape, the close box, anything else).
    int DoModal();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void OnInitDialog();
    void OnMessages();

    QLabel* message_label_ = nullptr;
    QPushButton* yes_to_all_ = nullptr;
};
