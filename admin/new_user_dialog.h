#pragma once
// A user of the enterprise made or changed with the user's access rules, and the dialog of one
// rule. The state and the commands an OK sends are NewUserState's and BuildUserQueue's; this moves
// them to and from the controls and sends the queue.
#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "admin/new_user_queue.h"

class CQuarlowwApp;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeView;
class RunnerFrame;
class TextRowsModel;

inline constexpr const char* kNewUserHelpTopic = "newuserdialog.htm";
inline constexpr const char* kAccessRuleHelpTopic = "accessruledialog.htm";

class CAccessRulesDialog : public QDialog {
  public:
    explicit CAccessRulesDialog(QWidget* parent = nullptr);
    // A new rule: the choices (cabinet names); altering one: none, and the cabinet and radios set.
    std::optional<std::vector<std::string>> choices;
    std::string cabinet;
    int radios[5] = {-1, -1, -1, -1, -1};  // per right: -1 none, 0 allow, 1 prevent

    int DoModal();
    void OnInitDialog();
    void OnOK();

  private:
    void UpdateData(bool save);
    QComboBox* cabinet_ = nullptr;
    QRadioButton* allow_[5] = {};
    QRadioButton* prevent_[5] = {};
};

class CNewUserDialog : public QDialog {
  public:
    CNewUserDialog(CQuarlowwApp& app, QWidget* parent = nullptr);
    ~CNewUserDialog() override;

    NewUserState& state() { return state_; }
    // IDOK when every queued command succeeded or nothing had to be sent; IDCANCEL.
    int DoModal();
    void OnInitDialog();
    void OnOK();
    void OnClickRule(const QModelIndex& index);
    void OnNewRule();
    void OnAlterRule();
    void OnDeleteRule();
    // The local time of the suspend notes; the clock can be replaced.
    std::function<std::tm()> clock;

  private:
    void UpdateData(bool save);
    void ShowRules();
    void SetCaption(const char* suffix);
    int CheckCommandReply();

    CQuarlowwApp& app_;
    NewUserState state_;
    std::vector<std::string> cabinet_names_;
    std::string pending_outcome_;
    bool from_touched_ = false, to_touched_ = false;
    std::unique_ptr<RunnerFrame> frame_;

    QLineEdit* userid_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* confirm_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* position_ = nullptr;
    QLineEdit* telephone_ = nullptr;
    QLineEdit* location_ = nullptr;
    QLineEdit* email_ = nullptr;
    QDateEdit* valid_from_ = nullptr;
    QDateEdit* valid_to_ = nullptr;
    QCheckBox* suspended_ = nullptr;
    QCheckBox* administrator_ = nullptr;
    QTreeView* rules_view_ = nullptr;
    TextRowsModel* rules_ = nullptr;
    QPushButton* alter_ = nullptr;
    QPushButton* delete_ = nullptr;
};
