#pragma once
// CDownloadDialog: "Download Latest Version". Says whether a newer version of the program exists
// and, on request, downloads its installer into a folder with progress. The installer is saved,
// never run: the user is told where it is and may end the program to install it.
#include <QDialog>
#include <QTimer>
#include <memory>
#include <string>

#include "admin/download_model.h"
#include "app/admin_services.h"
#include "platform/window_message.h"

class CQuarlowwApp;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

inline constexpr const char* kDownloadHelpPage = "downloaddialog.htm";

inline constexpr int IDC_DOWNLOAD_OK = 1;
inline constexpr int IDC_DOWNLOAD_CANCEL = 2;
inline constexpr int IDC_DOWNLOAD_COUNTDOWN = 1208;
inline constexpr int IDC_DOWNLOAD_PROGRESS = 1352;
inline constexpr int IDC_DOWNLOAD_PROGRESS_TEXT = 1353;
inline constexpr int IDC_DOWNLOAD_FOLDER = 1354;
inline constexpr int IDC_DOWNLOAD_BROWSE = 1355;
inline constexpr int IDC_DOWNLOAD_VERSION = 1356;
inline constexpr int IDC_DOWNLOAD_INSTRUCTION = 1357;
inline constexpr int IDC_DOWNLOAD_HELP = 1358;

class CDownloadDialog : public QDialog {
    Q_OBJECT
  public:
    // state: the version and installer found at start-up; both empty when opened from the menu.
    CDownloadDialog(CQuarlowwApp& app, const DownloadDialogState& state, QWidget* parent = nullptr);
    ~CDownloadDialog() override;

    // IDOK only after a whole download and the user's yes to ending the program.
    int DoModal();
    QWidget* Control(int id) const;
    const DownloadDialogModel& model() const { return model_; }
    platform::WindowHandle handle() const { return handle_; }

    // The handlers of the worker's messages and of the timer (tests call them too).
    void OnVersionCheckDone(int code);
    void OnDownloadProgress(uint64_t done, uint64_t total);
    void OnTimer();

  protected:
    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void OnInitDialog();
    void OnOK();
    void OnCancel();
    void OnBrowse();
    void ShowView();

    CQuarlowwApp& app_;
    DownloadDialogState state_;
    DownloadDialogModel model_;
    bool initialised_ = false;
    platform::WindowHandle handle_ = 0;
    std::shared_ptr<VersionCheckRequest> request_;
    QTimer timer_;
    std::string folder_;
    QProgressBar* progress_ = nullptr;
    QLabel* progress_text_ = nullptr;
    QLabel* version_text_ = nullptr;
    QLabel* instruction_ = nullptr;
    QLabel* countdown_ = nullptr;
    QLineEdit* folder_edit_ = nullptr;
    QPushButton* download_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
};
