#pragma once
// The two small input dialogs of cabinet administration: a new cabinet's name and description (or
// a new description for one), and the new name of a cabinet or a user. Neither talks to the
// server; the caller builds and sends the command.
#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;

inline constexpr const char* kNewAreaHelpTopic = "newareadialog.htm";
inline constexpr const char* kRenameAreaHelpTopic = "renameareauserdialog.htm";
inline constexpr int kMaxCabinetNameLength = 128;
inline constexpr int kMaxDescriptionLength = 255;

class CNewAreaDialog : public QDialog {
  public:
    explicit CNewAreaDialog(QWidget* parent = nullptr);

    bool change_mode = false;
    std::string name, description;

    // IDOK with the name and description in the members, IDCANCEL.
    int DoModal();
    void OnInitDialog();
    void OnOK();

  private:
    void UpdateData(bool save);
    QLineEdit* name_ = nullptr;
    QLineEdit* description_ = nullptr;
};

class CRenameAreaDialog : public QDialog {
  public:
    explicit CRenameAreaDialog(QWidget* parent = nullptr);

    std::string caption, prompt, new_name;

    int DoModal();
    void OnInitDialog();
    void OnOK();

  private:
    QLabel* prompt_ = nullptr;
    QLineEdit* new_name_ = nullptr;
};
