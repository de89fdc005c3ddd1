#pragma once
// CTransferProgress: the modal "Progress" dialog through which every interactive transfer reaches
// the engine: one prepared request, optionally one driver that turns a batch into steps.
#include <QDialog>
#include <QTimer>
#include <memory>
#include <string>

#include "app/restart_rule.h"
#include "platform/window_message.h"
#include "transfer/progress_driver.h"
#include "transfer/progress_model.h"

class CQuarlowwApp;
class QLabel;
class QProgressBar;
class QPushButton;
class ProgressAnimation;
class RunnerFrame;
namespace engine {
struct TransferRequest;
}

inline constexpr const char* kTransferProgressHelpPage = "transferprogress.htm";
inline constexpr int IDC_PROGRESS_ANIMATION = 1108;
inline constexpr int IDC_PROGRESS_FILENAME = 1085;
inline constexpr int IDC_PROGRESS_FILE_BAR = 1073;
inline constexpr int IDC_PROGRESS_FILE_TEXT = 1086;
inline constexpr int IDC_PROGRESS_TOTAL_BAR = 1318;
inline constexpr int IDC_PROGRESS_TOTAL_TEXT = 1087;

class CTransferProgress : public QDialog {
    Q_OBJECT
  public:
    explicit CTransferProgress(CQuarlowwApp& app, QWidget* parent = nullptr);
    ~CTransferProgress() override;

    // Set before DoModal: the request (not owned), at most one driver, the file-name text.
    void SetRequest(engine::TransferRequest* request);
    void SetDriver(ProgressDriver* driver);
    void SetFileNameText(const std::string& text);

    // IDOK when the last step completed, IDCANCEL when cancelled (also by an engine prompt), the
    // log-on prompt's result when that was cancelled.
    int DoModal();
    // The request's return code as last seen; 8 when the log-on prompt was cancelled.
    int ReturnCode() const;

    // Escape, the Cancel button and the close box all ask first.
    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void OnInitDialog();
    void BeginStep();
    bool StartTransfer();
    void OnTimer();
    void OnCancel();
    void ShowTransferError(int return_code);
    void OnWindowMessage(uint32_t message, uintptr_t wparam);
    void OnTransferWorkDone();
    void OnTransferThreadEnded(uintptr_t thread_id);
    void OnHelp();

    // The step's end after the session ended and nothing restarts it.
    void EndAfterThreadEnded();
    // The driver's pair for the request's function word; true when it started a step.
    bool OfferToDriver();
    // Ends the run with result, once; before the run has begun DoModal answers it at once.
    void EndDialog(int result);
    // Forgets who is logged on, as after a refused or moved logon.
    void ForgetIdentity();
    void ClearMessageLines();
    // A line of the dialog's own into the request's message lines, stamped and masked.
    void AddLine(const std::string& text);
    void Show(const progress::View& view);
    void StartAnimation();
    void StopAnimation();
    progress::Counters ReadCounters() const;
    RestartInput Input() const;

    CQuarlowwApp& app_;
    engine::TransferRequest* request_ = nullptr;
    ProgressDriver* driver_ = nullptr;
    std::unique_ptr<RunnerFrame> frame_;  // names this dialog as the engine's receiver
    platform::WindowHandle handle_ = 0;

    bool restarted_ = false;
    int return_code_ = 0;
    int logon_restarts_ = 0;  // classes 13 and 18 in this step
    std::string saved_function_;
    std::string step_line_;
    std::string file_name_text_;
    progress::ProgressModel model_;
    QTimer timer_;
    bool running_ = false;  // inside DoModal's loop
    bool ended_ = false;
    bool asking_cancel_ = false;  // "Cancel the transfer?" is open over the dialog
    int end_result_ = 0;

    ProgressAnimation* animation_ = nullptr;
    QLabel* file_name_ = nullptr;
    QProgressBar* file_bar_ = nullptr;
    QLabel* file_text_ = nullptr;
    QProgressBar* total_bar_ = nullptr;
    QLabel* total_text_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* help_ = nullptr;
};
