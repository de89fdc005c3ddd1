#pragma once
#include <cstdint>

namespace engine {

// A pool of random bytes for salts: 260 bytes (thirteen 20-byte chunks) mixed with the SHA-1
// compression function. Every refresh takes fresh bytes from the operating system's random source
// in addition to the caller's entropy source, so the output never rests on a timer alone.
//
// random_pool_init once, random_pool_read any number of times, random_pool_clear at the end. The
// record belongs to one caller; it is not shared between threads.

inline constexpr uint32_t kRandomPoolSize = 260;

// Writes up to max_len bytes at dest and returns how many it wrote (at least 1). A source that
// returns 0 is not asked again during that refresh.
using RandomPoolSource = uint32_t (*)(uint8_t* dest, uint32_t max_len);

struct RandomPool {
    uint8_t pool[kRandomPoolSize];    // the mixed entropy
    uint8_t output[kRandomPoolSize];  // the bytes handed out next
    uint32_t position;                // next unused byte of the output
    RandomPoolSource source;
};

void random_pool_init(RandomPoolSource source, RandomPool* pool);
void random_pool_read(uint8_t* out, uint32_t len, RandomPool* pool);
// Sets every byte of the record to 0.
void random_pool_clear(RandomPool* pool);

// The mixing step, in place: each 20-byte chunk in turn is replaced by the SHA-1 compression of the
// 64 bytes from it (wrapping to the start of the buffer) chained from the chunk before it (the last
// chunk for the first), chaining value and result read and written as little-endian words.
void random_pool_mix(uint8_t buffer[kRandomPoolSize]);

// An entropy source: the monotonic high-resolution clock, at most 8 bytes per call, low byte first.
uint32_t random_pool_clock_source(uint8_t* dest, uint32_t max_len);

}  // namespace engine
