/*
 * Gives PlainRunnerWait its timer and wait: StartTicks stores the tick and its first due time, and
 * each Pass runs any due ticks, then blocks on done until the next tick or the slice's end.
 */
#include "app/runner_wait.h"

#include <algorithm>

void PlainRunnerWait::StartTicks(std::function<void()> tick, std::chrono::milliseconds period) {
    tick_ = std::move(tick);
    // Clamped to 1 ms so that a zero period still moves next_tick_ forward and the catch-up loop
    // ends.
    period_ = std::max(period, std::chrono::milliseconds(1));
    next_tick_ = std::chrono::steady_clock::now() + period_;
}

void PlainRunnerWait::StopTicks() {
    tick_ = nullptr;
}

bool PlainRunnerWait::Pass(platform::Event& done, std::chrono::milliseconds slice) {
    ++passes_;
    const auto end = std::chrono::steady_clock::now() + slice;
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        // The tick is called here, on the waiting thread, as a timer message would be.
        while (tick_ && now >= next_tick_) {
            // Stepping from the schedule rather than from now makes a late wait catch up: 350 ms
            // late with a 100 ms period gives four ticks.
            next_tick_ += period_;
            // The tick runs from a copy, so it may call StartTicks or StopTicks and replace tick_
            // while running.
            auto tick = tick_;
            tick();
            now = std::chrono::steady_clock::now();
        }
        if (now >= end) return done.Wait(std::chrono::milliseconds(0));
        auto until = end;
        if (tick_) until = std::min(until, next_tick_);
        // Rounding up keeps a wait of under a millisecond from becoming 0 and spinning.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            std::max(until - now, decltype(until - now)::zero()));
        if (done.Wait(left)) return true;
    }
}
