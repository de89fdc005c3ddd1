#pragma once
// CTransferProgress: the modal "Progress" dialog through which every interactive transfer reaches
// the engine: one prepared request, optionally one driver that turns a batch into steps.
#include <QDialog>
#include <string>

#include "transfer/progress_driver.h"

class CQuarlowwApp;
namespace engine {
struct TransferRequest;
}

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
};
