#pragma once
// Replace an existing file? Or, in folder mode, create a folder? The engine asks it for a put of a
// file the server already holds, the retrieving batch for a local file that exists.
#include <QString>

#include "transfer/prompt_dialog.h"

class QLabel;

inline constexpr const char* kReplaceHelpPage = "replacedialog.htm";
inline constexpr int IDC_REPLACE_MESSAGE = 1137;

class CReplaceDialog : public PromptDialog {
    Q_OBJECT
  public:
    explicit CReplaceDialog(CQuarlowwApp* app, QWidget* parent = nullptr);

    // Set before the run. The caption is shown behind the product initials.
    bool folder_mode = false;
    QString caption = QStringLiteral("Confirm file replacement");
    QString message = QStringLiteral("ZQ Confirm file replacement");

    // 1 (&Yes), 1136 (Yes to &All), 7 (&No) or 2 (&Cancel, Escape, anything else).
    int DoModal();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void OnInitDialog();

    QLabel* message_label_ = nullptr;
    bool tips_installed_ = false;
};
