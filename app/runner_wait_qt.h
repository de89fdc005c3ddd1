#pragma once
// The command runner's wait in the desktop client: a local event loop per pass, so that window
// messages, timers and repaints are served while the engine works.
#include <QTimer>
#include <functional>

#include "app/runner_wait.h"

class QtRunnerWait : public RunnerWait {
  public:
    QtRunnerWait();
    ~QtRunnerWait() override;

    void StartTicks(std::function<void()> tick, std::chrono::milliseconds period) override;
    void StopTicks() override;
    // Ends when the slice timer fires or, at once, when done is signalled (a waiter thread wakes
    // the loop by a queued call; done, not a posted message, is the authority).
    bool Pass(platform::Event& done, std::chrono::milliseconds slice) override;
    // Passes on a quit that came during the request.
    void Finish() override;

    // A quit came during the request and waits to be passed on.
    bool quit_noted() const { return quit_noted_; }
    int quits_passed_on() const { return quits_passed_on_; }

  private:
    bool PumpSlice(platform::Event& done, std::chrono::milliseconds slice);

    QTimer tick_timer_;
    std::function<void()> tick_;
    bool quit_noted_ = false;
    int quit_code_ = 0;
    int quits_passed_on_ = 0;
};
