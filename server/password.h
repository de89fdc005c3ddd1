#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

// Stored passwords: PBKDF2-HMAC-SHA1 over a random salt, never the password itself.

namespace archive {

struct PasswordHash {
    std::vector<uint8_t> salt;
    std::vector<uint8_t> hash;
    uint32_t iterations = 0;
};

inline constexpr uint32_t kPasswordIterations = 10000;

PasswordHash hash_password(std::string_view password);

// Recomputes the hash with the stored salt and iterations and compares in constant time.
bool verify_password(std::string_view password, const PasswordHash& stored);

}  // namespace archive
