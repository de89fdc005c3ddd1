#pragma once
// How many versions of a file the archive server keeps, and for how long each is retained. The
// dialog only collects and checks the three values; its callers turn them into their options.
#include <QString>

#include "transfer/prompt_dialog.h"

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

inline constexpr const char* kVersionControlHelpPage = "VersionControlDialog.htm";
inline constexpr int IDC_VERSIONS = 1320;
inline constexpr int IDC_RETENTION_PERIOD = 1050;
inline constexpr int IDC_RETENTION_UNIT = 1234;
inline constexpr int IDC_VERSION_FILE_NAME = 1208;
inline constexpr int IDC_VERSION_HELP = 1335;

class CVersionControlDialog : public PromptDialog {
    Q_OBJECT
  public:
    // The retention period and unit start from the application's defaults (none: 0 and "Days").
    explicit CVersionControlDialog(CQuarlowwApp* app, QWidget* parent = nullptr);

    // Set before the run; after IDOK or 1324 they hold what the user entered.
    bool use_for_all_allowed = false;
    int versions = 0;
    int period = 0;
    QString unit;
    QString file_name;

    // IDOK, 1324 (Use For All) or IDCANCEL (anything else counts as it).
    int DoModal();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void OnInitDialog();
    // OK and Use For All: the controls are read and checked; the dialog stays after a message.
    void OnCheckAndEnd(int result);

    QSpinBox* versions_edit_ = nullptr;
    QSpinBox* period_edit_ = nullptr;
    QComboBox* unit_combo_ = nullptr;
    QLabel* file_label_ = nullptr;
    QPushButton* use_for_all_ = nullptr;
};
