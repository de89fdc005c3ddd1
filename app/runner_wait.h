#pragma once
// What the command runner needs around a request: the frame's parts it touches (RunnerFrame) and
// the wait that keeps the user-interface thread serving while the engine works (RunnerWait). The
// Qt side implements both; tests and tools use the plain ones here.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/event.h"
#include "platform/window_message.h"

// The owner window of a request and the frame's status bar, as the runner uses them.
class RunnerFrame {
  public:
    virtual ~RunnerFrame() = default;
    // The owner is a live window: only then does it get the wait cursor and timer 1.
    virtual bool OwnerAlive() const = 0;
    // The receiver of the engine's posted messages; 0 sends them to the main window.
    virtual platform::WindowHandle OwnerHandle() const = 0;
    // The owner's own work on each tick of timer 1 (its progress text, paging).
    virtual void OwnerTick() = 0;
    virtual void SetWaitCursor(bool on) = 0;
    // The bar in status-bar pane 1: shown with a label and a range, relabelled, stepped, removed.
    virtual void ShowProgress(const std::string& label, int range) = 0;
    virtual void SetProgressLabel(const std::string& label) = 0;
    virtual void SetProgressPosition(int position) = 0;
    virtual void HideProgress() = 0;
    // The commands that stay usable while a request runs (Stop) on, the others off; and back.
    virtual void EnableBusyCommands(bool on) = 0;
    // Status-bar pane 1's text, and the status bar rebuilt from the selection.
    virtual void SetPaneText(const std::string& text) = 0;
    virtual void RefreshSelectionStatus() = 0;
};

// A frame that shows nothing: no owner window, no status bar.
class NoRunnerFrame : public RunnerFrame {
  public:
    bool OwnerAlive() const override { return false; }
    platform::WindowHandle OwnerHandle() const override { return 0; }
    void OwnerTick() override {}
    void SetWaitCursor(bool) override {}
    void ShowProgress(const std::string&, int) override {}
    void SetProgressLabel(const std::string&) override {}
    void SetProgressPosition(int) override {}
    void HideProgress() override {}
    void EnableBusyCommands(bool) override {}
    void SetPaneText(const std::string&) override {}
    void RefreshSelectionStatus() override {}
};

// The runner's wait. One pass waits at most `slice` for done (consuming it) and serves whatever
// the user-interface thread has to serve meanwhile, the tick included.
class RunnerWait {
  public:
    virtual ~RunnerWait() = default;
    // Timer 1: `tick` every `period` while started. Starting again restarts the period.
    virtual void StartTicks(std::function<void()> tick, std::chrono::milliseconds period) = 0;
    virtual void StopTicks() = 0;
    // True when done was signalled within the slice; the pass ends at once then.
    virtual bool Pass(platform::Event& done, std::chrono::milliseconds slice) = 0;
    // The request is over: what the wait held back (a quit) is passed on.
    virtual void Finish() {}
};

// The wait of tests and tools: blocks on done, calling the tick between waits as its period
// comes due.
class PlainRunnerWait : public RunnerWait {
  public:
    void StartTicks(std::function<void()> tick, std::chrono::milliseconds period) override;
    void StopTicks() override;
    bool Pass(platform::Event& done, std::chrono::milliseconds slice) override;
    int passes() const { return passes_; }

  private:
    std::function<void()> tick_;
    std::chrono::milliseconds period_{0};
    std::chrono::steady_clock::time_point next_tick_;
    int passes_ = 0;
};
