/*
 * Holds the process-wide test time divisor and scales named waits by it, and reads the steady
 * clock in nanoseconds.
 */
#include "platform/timing.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<unsigned> g_divisor{1};
}

void SetTestTimeDivisor(unsigned divisor) {
    // Zero would divide by zero in Scaled, so it is stored as 1.
    g_divisor.store(divisor == 0 ? 1 : divisor);
}
unsigned TestTimeDivisor() {
    return g_divisor.load();
}

std::chrono::milliseconds Scaled(std::chrono::milliseconds nominal) {
    // Zero and negative waits pass through unchanged.
    if (nominal.count() <= 0) return nominal;
    auto ms = nominal.count() / static_cast<int64_t>(g_divisor.load());
    // 2500 ms with divisor 1000 gives 2 ms; 5 ms with divisor 10 gives 0, raised to 1.
    return std::chrono::milliseconds(ms < 1 ? 1 : ms);
}

int64_t PerformanceCounter() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t PerformanceFrequency() {
    return 1'000'000'000;
}

}  // namespace platform
