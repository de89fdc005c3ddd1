/*
 * Helpers shared by the crypto tests: hex encoding and decoding, byte vectors built from strings
 * or a seeded generator, and the BothPaths fixture. Declared through INSTANTIATE_BOTH_PATHS, a
 * fixture runs each parameterised test once per Path.
 */
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/crypto/cpufeatures.h"

using Bytes = std::vector<uint8_t>;

inline std::string to_hex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string to_hex(const Bytes& v) {
    return to_hex(v.data(), v.size());
}

// Reads two digits at a time; a trailing odd digit is ignored.
inline Bytes from_hex(const std::string& s) {
    Bytes v;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        v.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return v;
}

inline Bytes bytes_of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Keeps the low byte of each generator output, so a fixed seed always gives the same bytes and
// failures reproduce.
inline Bytes random_bytes(std::mt19937& rng, size_t n) {
    Bytes v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Runs a test once on the instruction path and once on the portable path. The instruction run
// is skipped where the processor lacks the instructions, so the skip shows in the results.
enum class Path { Instructions, Portable };

class BothPaths : public ::testing::TestWithParam<Path> {
  protected:
    void SetUp() override {
        // Both AES and SHA instructions are required, even by tests that use only one of them.
        if (GetParam() == Path::Instructions &&
            !(engine::crypto_cpu_has_aes() && engine::crypto_cpu_has_sha()))
            GTEST_SKIP() << "the processor lacks AES-NI or the SHA extensions";
        // The forced choice is engine-wide state; TearDown resets it so the next test starts
        // unforced.
        engine::crypto_force_portable(GetParam() == Path::Portable);
    }
    void TearDown() override { engine::crypto_force_portable(false); }
};

inline std::string path_name(const ::testing::TestParamInfo<Path>& info) {
    return info.param == Path::Instructions ? "Instructions" : "Portable";
}

// The empty prefix plus path_name gives test names ending in /Instructions or /Portable.
#define INSTANTIATE_BOTH_PATHS(fixture) \
    INSTANTIATE_TEST_SUITE_P(, fixture, ::testing::Values(Path::Instructions, Path::Portable), path_name)
