#pragma once
// CSchedCmdsDialog: "Pre and post transfer commands" of a schedule item: the two command texts,
// whether each runs, and the priority of the command processes.
#include <QDialog>
#include <string>

#include "scheduler/schedule_form.h"

class CQuarlowwApp;
class QCheckBox;
class QPlainTextEdit;
class QRadioButton;

inline constexpr const char* kSchedCmdsHelpPage = "schedcmdsdialog.htm";

inline constexpr int IDC_CMDS_OK = 1;
inline constexpr int IDC_CMDS_CANCEL = 2;
inline constexpr int IDC_CMDS_HELP = 3;
inline constexpr int IDC_CMDS_PRE_TEXT = 1372;
inline constexpr int IDC_CMDS_POST_TEXT = 1370;
inline constexpr int IDC_CMDS_RUN_PRE = 1373;
inline constexpr int IDC_CMDS_RUN_POST = 1371;
inline constexpr int IDC_CMDS_NORMAL = 1390;
inline constexpr int IDC_CMDS_BELOW_NORMAL = 1104;
inline constexpr int IDC_CMDS_IDLE = 1105;

class CSchedCmdsDialog : public QDialog {
    Q_OBJECT
  public:
    explicit CSchedCmdsDialog(CQuarlowwApp& app, QWidget* parent = nullptr);

    // Set before the run, read after IDOK. The texts in their stored form (CR LF).
    std::string pre_commands, post_commands;
    bool run_pre = false, run_post = false;
    int priority = 0;  // 0 Normal, 1 Below Normal, 2 Idle

    int DoModal();
    QWidget* Control(int id) const;
    void OnOK();

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void UpdateData(bool save);

    CQuarlowwApp& app_;
    QPlainTextEdit* pre_edit_ = nullptr;
    QPlainTextEdit* post_edit_ = nullptr;
    QCheckBox* run_pre_box_ = nullptr;
    QCheckBox* run_post_box_ = nullptr;
    QRadioButton* priority_radios_[3] = {};
};
