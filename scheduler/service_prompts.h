#pragma once
// The scheduler's questions where there is no user interface (the scheduler service): the stop
// question is answered No (the run is terminated and stays resumable), the countdown before a
// shutdown runs without a window and ends OK unless the service is being stopped, and the
// file-status box becomes a schedule-log line.
#include <string>

#include "platform/event.h"
#include "scheduler/schedule_log_sink.h"
#include "scheduler/scheduler_thread.h"

class WindowlessSchedulerPrompts : public UnattendedSchedulerPrompts {
  public:
    explicit WindowlessSchedulerPrompts(ScheduleLogSink& log) : log_(log) {}
    // Counts the 60 seconds down, one test-shortened second a tick.
    bool RunShutdownCountdown() override;
    void FileStatusUnreadable(const std::string& text) override;
    // Ends a running countdown, and any later one, with Cancel: a service told to stop must not
    // take the machine down after it.
    void Stopping() { stopping_.Set(); }

  private:
    ScheduleLogSink& log_;
    platform::Event stopping_{platform::Event::Reset::Manual};
};
