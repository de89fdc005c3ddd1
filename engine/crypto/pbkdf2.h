#pragma once
#include <cstddef>
#include <cstdint>

namespace engine {

// PBKDF2 (RFC 2898) with HMAC-SHA1. Writes key_len (at least 1) bytes to key and returns the
// number of 20-byte blocks produced. An iteration count of 0 yields an all-zero key.
int pbkdf2_hmac_sha1(const uint8_t* password, size_t password_len, const uint8_t* salt, size_t salt_len,
                     uint32_t iterations, uint8_t* key, size_t key_len);

}  // namespace engine
