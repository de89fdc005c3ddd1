/*
 * Runs one select round, adds its time to the caller's ticks, and ranks the outcome in a fixed
 * order: a select failure first, then a set cancel event, then ready sockets, then an empty round.
 */
#include "engine/round_wait.h"

#include "platform/timing.h"

namespace engine {

RoundWait::RoundWait(std::chrono::milliseconds round, int limit, platform::Event* cancel)
    : round_(platform::Scaled(round)), limit_(limit), cancel_(cancel) {}

RoundWait::Result RoundWait::Wait(std::vector<platform::Socket>& read, std::vector<platform::Socket>& write,
                                  int64_t* ticks) {
    const int64_t t0 = platform::PerformanceCounter();
    ready_ = platform::SelectWait(read, write, round_);
    if (ticks) *ticks += platform::PerformanceCounter() - t0;
    if (ready_ < 0) {
        error_ = platform::LastSocketError();
        return Result::kError;
    }
    if (cancel_ && cancel_->Wait(std::chrono::milliseconds(0))) return Result::kCancelled;
    if (ready_ > 0) return Result::kReady;
    // Only empty rounds count. With a limit of 18, the 18th empty round since construction or
    // Restart returns kLimit, and a limit of 0 or less gives kLimit on the first one.
    return ++empty_ >= limit_ ? Result::kLimit : Result::kEmpty;
}

}  // namespace engine
