#pragma once
// CScheduleTransferMsgDialog: "Run as a schedule?", asked before a long transfer. It answers the
// question and saves the "Don't show me this question again" choice whichever way it is left.
#include <QDialog>

class CQuarlowwApp;
class QCheckBox;

inline constexpr const char* kRunAsScheduleHelpPage = "RunAsAScheduleMsg.htm";

inline constexpr int IDC_RUNAS_YES = 1;
inline constexpr int IDC_RUNAS_NO = 2;
inline constexpr int IDC_RUNAS_DONT_SHOW = 1301;

class CScheduleTransferMsgDialog : public QDialog {
    Q_OBJECT
  public:
    explicit CScheduleTransferMsgDialog(CQuarlowwApp& app, QWidget* parent = nullptr);

    // IDOK for "Yes, schedule"; IDCANCEL for "No, run normally" and for closing the window.
    int DoModal() { return exec(); }
    QWidget* Control(int id) const;

    void done(int result) override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    CQuarlowwApp& app_;
    QCheckBox* dont_show_ = nullptr;
    bool saved_ = false;
};
