#pragma once
// The engine could not read a file's permissions for a put, or apply them after a get: ignore
// once, ignore for the rest of the transfers, retry, or cancel.
#include <QString>

#include "transfer/prompt_dialog.h"

class QLabel;

inline constexpr const char* kPermissionsFailedHelpPage = "permissionsfaileddialog.htm";
inline constexpr int IDC_PERMISSIONS_MESSAGE = 1375;

class CPermissionsFailedDialog : public PromptDialog {
    Q_OBJECT
  public:
    explicit CPermissionsFailedDialog(CQuarlowwApp* app, QWidget* parent = nullptr);

    // Set before the run. The caption is shown behind the product initials.
    QString message = QStringLiteral("message text");
    QString caption = QStringLiteral("Permission operation failed");

    // 1 Ignore, 1373 Ignore all, 1374 Retry or 2 Cancel (also Escape, the close box, anything else).
    int DoModal();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QLabel* message_label_ = nullptr;
};
