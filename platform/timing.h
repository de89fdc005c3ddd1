#pragma once
#include <chrono>
#include <cstdint>

namespace platform {

// The one test-only setting: tests divide every named wait of the program (select rounds,
// reply time-outs, idle waits, runner rounds) by this divisor so that time-out paths run in
// milliseconds. 1 outside tests.
void SetTestTimeDivisor(unsigned divisor);
unsigned TestTimeDivisor();

// A named wait as the program uses it: the nominal duration divided by the test divisor
// (at least 1 ms when the nominal one is not 0).
std::chrono::milliseconds Scaled(std::chrono::milliseconds nominal);

// The high-resolution counter: ticks of the steady clock, and ticks per second.
int64_t PerformanceCounter();
int64_t PerformanceFrequency();

}  // namespace platform
