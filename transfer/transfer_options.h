#pragma once
// The archiving dialog's "Options...": the folder on the archive server and, for data sets of the
// "DSN" class, the data-control-block attributes of the files to be archived.
#include <QString>

#include "transfer/prompt_dialog.h"

class QGroupBox;
class QLineEdit;

inline constexpr const char* kTransferOptionsHelpPage = "transferoptions.htm";
inline constexpr int IDC_OPTIONS_FOLDER = 1076;
inline constexpr int IDC_OPTIONS_RECFM = 1080;
inline constexpr int IDC_OPTIONS_LRECL = 1081;
inline constexpr int IDC_OPTIONS_BLKSIZE = 1082;
inline constexpr int IDC_OPTIONS_DCB_GROUP = 1211;

class CTransferOptions : public PromptDialog {
    Q_OBJECT
  public:
    explicit CTransferOptions(CQuarlowwApp* app, QWidget* parent = nullptr);

    // Set before the run; after IDOK they hold the entries as typed.
    QString folder;
    QString recfm;
    QString lrecl;
    QString blksize;

    // IDOK or IDCANCEL.
    int DoModal();

    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    bool DcbEditable() const;

    QLineEdit* folder_edit_ = nullptr;
    QLineEdit* recfm_edit_ = nullptr;
    QLineEdit* lrecl_edit_ = nullptr;
    QLineEdit* blksize_edit_ = nullptr;
    QGroupBox* dcb_group_ = nullptr;
};
