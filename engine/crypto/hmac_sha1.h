#pragma once
#include <cstdint>

#include "engine/crypto/sha1.h"

namespace engine {

// HMAC-SHA1 (RFC 2104, 64-byte blocks). Calling order: hmac_sha1_clear, hmac_sha1_add_key any
// number of times, hmac_sha1_add_data any number of times, hmac_sha1_finish. A context of all zero
// bytes is a fresh one. It holds no pointers: it may be copied bytewise and the copy continued.
struct HmacSha1Context {
    // The key while it fits in a block (a longer key is replaced by its digest), zero-padded; once
    // data has begun it holds key XOR 0x36.
    uint8_t key_block[64];
    // The running hash: of a key longer than a block while keying, then of the inner message.
    Sha1Context hash;
    // Key bytes received so far; -1 once the key is finished and data has begun.
    int32_t key_len;
};

void hmac_sha1_clear(HmacSha1Context* ctx);
// Returns 0, or -1 (key unchanged) when data has already been added.
int hmac_sha1_add_key(const void* key, uint32_t len, HmacSha1Context* ctx);
void hmac_sha1_add_data(const void* data, uint32_t len, HmacSha1Context* ctx);
// Writes the first mac_len bytes (at most 20) of the MAC and returns mac_len. The context is
// wiped afterwards, so no key material outlives the MAC.
int hmac_sha1_finish(uint8_t* mac, uint32_t mac_len, HmacSha1Context* ctx);

}  // namespace engine
