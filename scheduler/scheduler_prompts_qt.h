#pragma once
// The scheduler thread's questions on the user-interface thread: the stop question, the shutdown
// countdown and the box about a file whose status cannot be read. Each goes through the program's
// one blocking hand-off to the user-interface thread (the asker), so the scheduler thread waits for
// the answer while the windows go on. Without a user interface, or once the program is ending,
// the asker gives the refusing answer: No to the stop question, OK to the countdown (it ends
// without a window), and the file's box is only its schedule-log line.
#include <functional>
#include <string>

#include "scheduler/scheduler_thread.h"

class QDialog;

class SchedulerPromptsQt : public SchedulerPrompts {
  public:
    // Runs a question on the user-interface thread and gives its answer, or `refusing`.
    using Asker = std::function<int(const std::function<int()>& question, int refusing)>;
    // Runs a dialog modally as the open prompt (so that the program's end can answer it).
    using DialogRunner = std::function<int(QDialog& dialog)>;
    // The countdown dialog, run on the user-interface thread: IDOK when it ran out, IDCANCEL when
    // the user cancelled. None: the countdown ends OK without a window.
    using Countdown = std::function<int()>;

    // The box about a file closes itself after this many seconds (an unattended walk waits on it).
    static constexpr int kFileBoxSeconds = 60;

    SchedulerPromptsQt(Asker ask, DialogRunner run_dialog, Countdown countdown = {});

    bool AskWaitForTransfers(const std::string& caption) override;
    bool RunShutdownCountdown() override;
    void FileStatusUnreadable(const std::string& text) override;

  private:
    Asker ask_;
    DialogRunner run_dialog_;
    Countdown countdown_;
};
