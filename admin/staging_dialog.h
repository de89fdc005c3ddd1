#pragma once
// CStagingDialog: "Select Removable Disk". A cabinet with local storage keeps its files on a
// removable drive until they go to the server; when none is chosen yet, the user picks one here.
// The list follows volumes as they are mounted and unmounted.
#include <QDialog>
#include <string>

#include "admin/staging_model.h"

class CQuarlowwApp;
class QComboBox;
class QLabel;
class QPushButton;
class MountWatcher;

inline constexpr const char* kStagingHelpPage = "StagingDialog.htm";

inline constexpr int IDC_STAGING_OK = 1;
inline constexpr int IDC_STAGING_CANCEL = 2;
inline constexpr int IDC_STAGING_GUIDANCE = 1209;
inline constexpr int IDC_STAGING_LIST = 1367;
inline constexpr int IDC_STAGING_HELP = 57670;

class CStagingDialog : public QDialog {
    Q_OBJECT
  public:
    // watcher: the main window's mount watcher (null: the list is filled once).
    CStagingDialog(CQuarlowwApp& app, MountWatcher* watcher, QWidget* parent = nullptr);

    // IDOK with the chosen entry in drive_entry, IDCANCEL otherwise.
    int DoModal();
    std::string drive_entry;

    // Refills the list from the mounted volumes.
    void FillDriveList();
    QWidget* Control(int id) const;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void OnInitDialog();
    void OnOK();

    CQuarlowwApp& app_;
    bool initialised_ = false;
    QComboBox* list_ = nullptr;
    QLabel* guidance_ = nullptr;
    QPushButton* ok_button_ = nullptr;
};
