/*
 * Runs the windowless shutdown countdown one scaled second per tick, answering false once Stopping
 * is set, and writes an unreadable file status to the schedule log.
 */
#include "scheduler/service_prompts.h"

#include <chrono>

#include "platform/timing.h"
#include "scheduler/shutdown_countdown.h"

bool WindowlessSchedulerPrompts::RunShutdownCountdown() {
    ShutdownCountdown countdown;
    while (countdown.outcome() == ShutdownCountdown::Outcome::Counting) {
        // The wait doubles as the tick's pause, so a stop ends the countdown within one second.
        if (stopping_.Wait(platform::Scaled(std::chrono::milliseconds(1000)))) return false;
        countdown.Tick();
    }
    return countdown.outcome() == ShutdownCountdown::Outcome::Ok;
}

void WindowlessSchedulerPrompts::FileStatusUnreadable(const std::string& text) {
    log_.WriteScheduleLog(text, nullptr);
}
