#pragma once
// What the fuzz targets share: reading options and a piece plan from the front of an input, cutting
// a byte string into the pieces the plan gives, the session key of the framed targets, and the
// check that ends a run when a property does not hold.
//
// Inputs that are fed in pieces start with a plan: one byte giving how many plan bytes follow (0 to
// 16), then those bytes. Plan byte b gives a piece of b bytes below 128 and of (b - 127) * 64 bytes
// above, used in turn; a piece of 0 is fed as an empty piece and then one byte. So a mutated plan
// cuts the same bytes anywhere, from one byte at a time to pieces of 8 KiB.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sessionkey.h"

namespace fuzz {

using namespace engine;

// A property of the code under test does not hold: report it and abort, so that libFuzzer keeps
// the input as a crash.
[[noreturn]] inline void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(condition)                                           \
    do {                                                                \
        if (!(condition)) ::fuzz::fail(#condition, __FILE__, __LINE__); \
    } while (0)

// Reads an input from its front; past the end every read gives zeros or nothing.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::string_view Take(size_t n) {
        n = std::min(n, size_ - pos_);
        std::string_view s(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return s;
    }
    std::string_view Rest() { return Take(size_ - pos_); }
    // The plan of pieces (see above).
    std::vector<uint8_t> Plan() {
        const size_t n = Byte() % 17;
        std::vector<uint8_t> plan;
        for (size_t i = 0; i < n; ++i) plan.push_back(Byte());
        return plan;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

inline size_t piece_size(uint8_t b) {
    return b < 128 ? b : static_cast<size_t>(b - 127) * 64;
}

// Calls feed(piece) for each piece of `bytes` in order; an empty plan gives one byte at a time.
// Returns early when feed returns false.
template <typename Feed>
void for_each_piece(std::string_view bytes, const std::vector<uint8_t>& plan, Feed feed) {
    size_t at = 0;
    for (size_t i = 0; at < bytes.size(); ++i) {
        size_t n = plan.empty() ? 1 : piece_size(plan[i % plan.size()]);
        if (n == 0) {
            if (!feed(bytes.substr(at, 0))) return;
            n = 1;
        }
        n = std::min(n, bytes.size() - at);
        if (!feed(bytes.substr(at, n))) return;
        at += n;
    }
}

// The greeting whose key the framed targets use, so that seeds made with make_frame decode.
inline constexpr const char* kGreeting =
    "220-17 PELARC 142536 0042 0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

inline size_t fixed_session_key(uint8_t* key) {
    return derive_session_key(parse_greeting_fields(kGreeting), key);
}

}  // namespace fuzz
