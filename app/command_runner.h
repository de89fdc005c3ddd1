#pragma once
// CTransfer: runs one transfer request of the application to its end while the user-interface
// thread keeps serving: the log-on prompt, the heading line, the automatic logon of a new
// session, the restarts, the closing line, the message-tree block and the statistics.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "app/runner_wait.h"
#include "engine/transferrequest.h"

class CQuarlowwApp;

// True when text is exactly the one character c.
bool IsSingleChar(const std::string& text, char c);

// No owner window: pane 1, its bar and the busy commands are the application's. A pane that owns
// its requests derives from it for the owner's parts.
class AppRunnerFrame : public NoRunnerFrame {
  public:
    explicit AppRunnerFrame(CQuarlowwApp& app) : app_(app) {}
    void EnableBusyCommands(bool on) override;
    void SetPaneText(const std::string& text) override;
    void RefreshSelectionStatus() override;
    void ShowProgress(const std::string& label, int range) override;
    void SetProgressLabel(const std::string& label) override;
    void SetProgressPosition(int position) override;
    void HideProgress() override;

  protected:
    CQuarlowwApp& app_;
};

class CTransfer {
  public:
    explicit CTransfer(CQuarlowwApp& app);
    virtual ~CTransfer();
    CTransfer(const CTransfer&) = delete;
    CTransfer& operator=(const CTransfer&) = delete;

    // Set by the caller before Execute. A null owner is a frame that shows nothing.
    RunnerFrame* owner = nullptr;
    engine::TransferRequest* request = nullptr;

    // 0: started (or woken); 8: not started (the log-on prompt was cancelled, or an engine
    // thread that would not stop still holds the request).
    int Execute();
    // Waits until the request has ended, serving the user-interface thread meanwhile.
    void WaitForReply();
    void CancelRetrieval();
    bool IsCancelled() const { return cancelling_; }
    int GetResult() const { return result_; }
    // The owner's timer 1.
    void FormatProgress();

    // The wait the runner serves the user-interface thread with; the plain one until the
    // desktop client installs its own.
    void SetWait(std::unique_ptr<RunnerWait> wait);
    RunnerWait& wait() { return *wait_; }

    // What the request's passes have counted (for the owner's progress text).
    int tick_count() const { return tick_count_; }

  private:
    RunnerFrame& Owner();
    // The log-on prompt when the request has no password; false when it was cancelled.
    bool LogonPrompt();
    void StartTicks();
    void StopTicks();
    // True: finished; false: go on waiting.
    bool OnRequestFinished();
    bool OnThreadEnded();
    void ReportFailure(int32_t return_code);
    bool Restart();
    bool RestartOrLogonFailed();
    bool RestartOrLogonFailedEnd();
    bool Finish();
    // One line of the runner's own into the message lines, stamped and masked.
    void AddLine(const std::string& text);
    std::string Masked(const std::string& text) const;
    void CompleteLine();
    bool WaitForCancel();

    CQuarlowwApp& app_;
    // The frame when the caller names no owner: the application's own status bar and commands.
    std::unique_ptr<RunnerFrame> app_frame_;
    std::unique_ptr<RunnerWait> wait_;
    int32_t tick_count_ = 0;
    bool restarted_ = false;
    std::string last_line_;
    bool cancelling_ = false;
    int32_t result_ = 0;
    std::string saved_function_;
    int logon_restarts_ = 0;  // classes 13 and 18, per Execute
};
