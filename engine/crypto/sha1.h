#pragma once
#include <cstddef>
#include <cstdint>

namespace engine {

// SHA-1 as FIPS 180 defines it, digest in big-endian byte order. The context holds no pointers:
// it may be copied bytewise at any point and the copy continued.
struct Sha1Context {
    uint32_t count[2];  // bytes hashed so far, low word first; the bit length is formed at padding
    uint32_t state[5];  // H0..H4
    uint8_t block[64];  // the partial input block
};

void sha1_start(Sha1Context* ctx);
void sha1_add(const void* data, uint32_t len, Sha1Context* ctx);
// Writes the 20-byte digest. The context is spent afterwards (it is wiped).
void sha1_finish(uint8_t digest[20], Sha1Context* ctx);

// The bare compression function over `blocks` consecutive 64-byte blocks: no padding, no length.
// The random pool mixes with it, and PBKDF2 iterates with it on precomputed HMAC states.
void sha1_compress(uint32_t state[5], const uint8_t* data, size_t blocks);

// PBKDF2's inner loop, `iterations` times: U = HMAC(U) for a 20-byte U, then t ^= U. `inner` and
// `outer` are the chaining values after the key block XOR 0x36 resp. 0x5C, so each step costs two
// compressions. u and t are digests as words (H0..H4); u is left at the last U.
void sha1_hmac_iterate(const uint32_t inner[5], const uint32_t outer[5], uint32_t u[5], uint32_t t[5],
                       uint32_t iterations);

}  // namespace engine
