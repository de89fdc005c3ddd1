#include "engine/crypto/pbkdf2.h"

#include <cstring>

#include "engine/crypto/hmac_sha1.h"
#include "engine/crypto/wipe.h"

namespace engine {

namespace {

// The primitives take 32-bit lengths; longer inputs go in slices.
void add_key_all(const uint8_t* p, size_t n, HmacSha1Context* ctx) {
    do {
        const uint32_t slice = n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
        hmac_sha1_add_key(p, slice, ctx);
        p += slice;
        n -= slice;
    } while (n != 0);
}

void sha1_add_all(const uint8_t* p, size_t n, Sha1Context* ctx) {
    while (n != 0) {
        const uint32_t slice = n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
        sha1_add(p, slice, ctx);
        p += slice;
        n -= slice;
    }
}

}  // namespace

int pbkdf2_hmac_sha1(const uint8_t* password, size_t password_len, const uint8_t* salt, size_t salt_len,
                     uint32_t iterations, uint8_t* key, size_t key_len) {
    const size_t blocks = (key_len + 19) / 20;
    if (iterations == 0) {
        std::memset(key, 0, key_len);
        return static_cast<int>(blocks);
    }

    // Key the HMAC once; adding no data finishes the key, leaving the hash just past the inner
    // padded key block. Its chaining value and that after the outer block serve every iteration.
    HmacSha1Context keyed;
    hmac_sha1_clear(&keyed);
    add_key_all(password, password_len, &keyed);
    hmac_sha1_add_data(nullptr, 0, &keyed);
    uint32_t inner[5];
    uint32_t outer[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    std::memcpy(inner, keyed.hash.state, sizeof inner);
    uint8_t outer_block[64];
    for (int i = 0; i < 64; ++i) outer_block[i] = keyed.key_block[i] ^ 0x36 ^ 0x5C;
    sha1_compress(outer, outer_block, 1);

    uint32_t u[5];
    uint32_t t[5];
    uint8_t first[64];
    Sha1Context h;
    for (size_t i = 1; i <= blocks; ++i) {
        // U1 = HMAC(password, salt || i): a message of any length, so it goes through the hash.
        h = keyed.hash;
        sha1_add_all(salt, salt_len, &h);
        const uint8_t index[4] = {static_cast<uint8_t>(i >> 24), static_cast<uint8_t>(i >> 16),
                                  static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        sha1_add(index, 4, &h);
        sha1_finish(first, &h);
        std::memcpy(u, outer, sizeof u);
        first[20] = 0x80;
        std::memset(first + 21, 0, 41);
        first[62] = ((64 + 20) * 8) >> 8;
        first[63] = ((64 + 20) * 8) & 0xFF;
        sha1_compress(u, first, 1);
        std::memcpy(t, u, sizeof t);

        sha1_hmac_iterate(inner, outer, u, t, iterations - 1);

        const size_t offset = (i - 1) * 20;
        const size_t n = key_len - offset < 20 ? key_len - offset : 20;
        for (size_t j = 0; j < n; ++j) key[offset + j] = static_cast<uint8_t>(t[j / 4] >> (24 - 8 * (j % 4)));
    }

    crypto_wipe(&keyed, sizeof keyed);
    crypto_wipe(&h, sizeof h);
    crypto_wipe(inner, sizeof inner);
    crypto_wipe(outer, sizeof outer);
    crypto_wipe(outer_block, sizeof outer_block);
    crypto_wipe(first, sizeof first);
    crypto_wipe(u, sizeof u);
    crypto_wipe(t, sizeof t);
    return static_cast<int>(blocks);
}

}  // namespace engine
