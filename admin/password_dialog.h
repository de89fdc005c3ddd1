#pragma once
// The modal log-on dialog: server, enterprise, user id, password and cabinet mask. Its decisions
// are LogonDialogModel's; this class moves them to and from the controls.
#include <QDialog>

#include "admin/logon_dialog_model.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

inline constexpr const char* kPasswordDialogHelpTopic = "passworddialog.htm";

class CPasswordDialog : public QDialog {
  public:
    // The members start as LogonDialogModel's construction sets them; the caller puts in what it
    // has before DoModal.
    explicit CPasswordDialog(CQuarlowwApp& app, QWidget* parent = nullptr);

    LogonDialogModel& model() { return model_; }
    // IDOK when the entries were accepted and stored, IDCANCEL otherwise.
    int DoModal();

    // The handlers, as the controls call them (tests call them too).
    void OnInitDialog();
    void OnOK();
    void OnCancel();
    void OnHelpButton();
    void OnDoNotSave();
    void OnServerSelChange(int index);
    void OnEnterpriseSelChange(int index);
    void OnUserSelChange(int index);
    void OnEnterpriseEditChange(const QString& text);
    void OnUserEditChange(const QString& text);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // save true: the members take the controls' values; false: the controls show the members.
    void UpdateData(bool save);
    void OnPasswordEdited(const QString& text);

    LogonDialogModel model_;
    QLabel* server_label_ = nullptr;
    QComboBox* server_ = nullptr;
    QLineEdit* enterprise_ = nullptr;
    QComboBox* enterprise_list_ = nullptr;
    QLineEdit* userid_ = nullptr;
    QComboBox* user_list_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* cabinet_mask_ = nullptr;
    QCheckBox* do_not_save_ = nullptr;
    QCheckBox* remember_ = nullptr;
    QPushButton* ok_ = nullptr;
    bool initialised_ = false;
};
