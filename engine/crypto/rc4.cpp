/*
 * Runs RC4 in one call: it rebuilds the key schedule each time, then XORs the keystream over the
 * buffer in place, so the same call with the same key also deciphers.
 */
#include "engine/crypto/rc4.h"

#include <cstring>

namespace engine {

void rc4_crypt(const void* key, int key_len, void* buffer, size_t len) {
    const auto* k = static_cast<const uint8_t*>(key);
    // Any negative key_len, not only -1, measures the key with strlen.
    if (key_len < 0) key_len = static_cast<int>(std::strlen(static_cast<const char*>(key)));
    if (key_len == 0 || len == 0) return;

    uint8_t s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
    uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        j = static_cast<uint8_t>(j + s[i] + k[i % key_len]);
        uint8_t t = s[i];
        s[i] = s[j];
        s[j] = t;
    }
    auto* p = static_cast<uint8_t*>(buffer);
    uint8_t x = 0;
    uint8_t y = 0;
    for (size_t n = 0; n < len; ++n) {
        x = static_cast<uint8_t>(x + 1);
        y = static_cast<uint8_t>(y + s[x]);
        uint8_t t = s[x];
        s[x] = s[y];
        s[y] = t;
        p[n] ^= s[static_cast<uint8_t>(s[x] + s[y])];
    }
    // The header's len + 1 buffer rule covers this zero byte.
    p[len] = 0;
}

}  // namespace engine
