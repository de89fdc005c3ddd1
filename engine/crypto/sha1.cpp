/*
 * Hashes with SHA-1, using a portable compression routine and, on x86 processors that report the
 * SHA extensions, an instruction-based one. sha1_compress and sha1_hmac_iterate choose between the
 * two on every call. sha1_start, sha1_add and sha1_finish buffer input in the context's 64-byte
 * block and compress only whole blocks; sha1_finish adds the padding and the bit length. The HMAC
 * iteration builds each 20-byte message block directly from precomputed inner and outer chaining
 * values instead of going through a context.
 */
#include "engine/crypto/sha1.h"

#include <cstring>

#include "engine/crypto/byteorder.h"
#include "engine/crypto/cpufeatures.h"
#include "engine/crypto/wipe.h"

#if defined(__x86_64__) || defined(__i386__)
#define PELLARY_X86 1
#include "engine/crypto/sha1_ni.h"

#endif

namespace engine {

namespace {

// n must be 1..31 for both shifts to be defined; the callers here use 1, 5 and 30.
inline uint32_t rol(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// w is rewritten by the schedule expansion, so callers hand in scratch words they do not need
// afterwards.
void compress_words(uint32_t st[5], uint32_t w[16]) {
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4];
    // The schedule is kept as a 16-word ring, expanded in place as the rounds consume it.
    auto next = [w](int t) {
        // The indices are t-3, t-8, t-14 and t-16 modulo 16: for t = 16 they read w[13], w[8],
        // w[2] and w[0], and the result replaces w[0], which no later round reads.
        uint32_t v = rol(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
        w[t & 15] = v;
        return v;
    };
    auto round = [&](uint32_t f, uint32_t k, uint32_t x) {
        uint32_t t = rol(a, 5) + f + e + k + x;
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    };
    // The four stages of 20 rounds each use their own mixing function and constant; the first 16
    // rounds take the message words unexpanded.
    for (int t = 0; t < 16; ++t) round((b & c) | (~b & d), 0x5A827999u, w[t]);
    for (int t = 16; t < 20; ++t) round((b & c) | (~b & d), 0x5A827999u, next(t));
    for (int t = 20; t < 40; ++t) round(b ^ c ^ d, 0x6ED9EBA1u, next(t));
    for (int t = 40; t < 60; ++t) round((b & c) | (b & d) | (c & d), 0x8F1BBCDCu, next(t));
    for (int t = 60; t < 80; ++t) round(b ^ c ^ d, 0xCA62C1D6u, next(t));
    // The round result is added to the incoming chaining value, wrapping modulo 2^32.
    st[0] += a;
    st[1] += b;
    st[2] += c;
    st[3] += d;
    st[4] += e;
}

void compress_portable(uint32_t st[5], const uint8_t* p, size_t blocks) {
    for (; blocks != 0; --blocks, p += 64) {
        uint32_t w[16];
        // SHA-1 reads its message as big-endian 32-bit words.
        for (int i = 0; i < 16; ++i) w[i] = load_be32(p + 4 * i);
        compress_words(st, w);
    }
}

// The message block of an HMAC step over a 20-byte value: the value, the padding bit and the bit
// length of one key block plus 20 bytes.
void fill_hmac_block(uint32_t w[16], const uint32_t u[5]) {
    for (int i = 0; i < 5; ++i) w[i] = u[i];
    w[5] = 0x80000000u;
    for (int i = 6; i < 15; ++i) w[i] = 0;
    // 672 bits is the length of one 64-byte key block already folded into the precomputed state
    // plus the 20 message bytes.
    w[15] = (64 + 20) * 8;
}

void hmac_iterate_portable(const uint32_t inner[5], const uint32_t outer[5], uint32_t u[5], uint32_t t[5],
                           uint32_t iterations) {
    uint32_t w[16];
    uint32_t h[5];
    for (; iterations != 0; --iterations) {
        // Each iteration hashes U from the inner state, then hashes that result from the outer
        // state; the outer result is the next U and is XORed into t.
        fill_hmac_block(w, u);
        for (int i = 0; i < 5; ++i) h[i] = inner[i];
        compress_words(h, w);
        fill_hmac_block(w, h);
        for (int i = 0; i < 5; ++i) u[i] = outer[i];
        compress_words(u, w);
        for (int i = 0; i < 5; ++i) t[i] ^= u[i];
    }
    crypto_wipe(w, sizeof w);
    crypto_wipe(h, sizeof h);
}

#ifdef PELLARY_X86
using sha1_ni::load_abcd;
using sha1_ni::load_e;
using sha1_ni::rounds;
using sha1_ni::store_state;

PELLARY_SHA_NI_TARGET void compress_shani(uint32_t st[5], const uint8_t* p, size_t blocks) {
    // The shuffle reverses all 16 bytes of each load, which makes each word big-endian and puts
    // the lowest-numbered word in the top lane, the order rounds expects.
    const __m128i shuf = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = load_abcd(st);
    __m128i e = load_e(st);
    for (; blocks != 0; --blocks, p += 64) {
        const __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), shuf);
        const __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), shuf);
        const __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), shuf);
        const __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), shuf);
        rounds(abcd, e, m0, m1, m2, m3);
    }
    store_state(st, abcd, e);
}

// The chained state of one step is exactly the message layout of the next (H0..H3 as words 0..3
// in m0, H4 as word 4 at the top of m1), so U never leaves the registers.
PELLARY_SHA_NI_TARGET void hmac_iterate_shani(const uint32_t inner[5], const uint32_t outer[5], uint32_t u[5],
                                              uint32_t t[5], uint32_t iterations) {
    const __m128i inner_abcd = load_abcd(inner), inner_e = load_e(inner);
    const __m128i outer_abcd = load_abcd(outer), outer_e = load_e(outer);
    // pad fills lane 2 of m1 (message word 5) and length fills lane 0 of m3 (word 15); the OR with
    // pad relies on the E vector having zeros below its top lane.
    const __m128i pad = _mm_set_epi32(0, static_cast<int>(0x80000000u), 0, 0);
    const __m128i zero = _mm_setzero_si128();
    const __m128i length = _mm_set_epi32(0, 0, 0, (64 + 20) * 8);
    __m128i u_abcd = load_abcd(u), u_e = load_e(u);
    __m128i t_abcd = load_abcd(t), t_e = load_e(t);
    for (; iterations != 0; --iterations) {
        __m128i h_abcd = inner_abcd, h_e = inner_e;
        rounds(h_abcd, h_e, u_abcd, _mm_or_si128(u_e, pad), zero, length);
        u_abcd = outer_abcd;
        u_e = outer_e;
        rounds(u_abcd, u_e, h_abcd, _mm_or_si128(h_e, pad), zero, length);
        t_abcd = _mm_xor_si128(t_abcd, u_abcd);
        t_e = _mm_xor_si128(t_e, u_e);
    }
    store_state(u, u_abcd, u_e);
    store_state(t, t_abcd, t_e);
}
#endif

}  // namespace

void sha1_compress(uint32_t state[5], const uint8_t* data, size_t blocks) {
#ifdef PELLARY_X86
    // The processor check runs on every call, so the choice needs no setup order.
    if (crypto_use_sha_instructions()) {
        compress_shani(state, data, blocks);
        return;
    }
#endif
    compress_portable(state, data, blocks);
}

void sha1_hmac_iterate(const uint32_t inner[5], const uint32_t outer[5], uint32_t u[5], uint32_t t[5],
                       uint32_t iterations) {
#ifdef PELLARY_X86
    if (crypto_use_sha_instructions()) {
        hmac_iterate_shani(inner, outer, u, t, iterations);
        return;
    }
#endif
    hmac_iterate_portable(inner, outer, u, t, iterations);
}

void sha1_start(Sha1Context* ctx) {
    ctx->count[0] = 0;
    ctx->count[1] = 0;
    ctx->state[0] = 0x67452301u;
    ctx->state[1] = 0xEFCDAB89u;
    ctx->state[2] = 0x98BADCFEu;
    ctx->state[3] = 0x10325476u;
    ctx->state[4] = 0xC3D2E1F0u;
}

void sha1_add(const void* data, uint32_t len, Sha1Context* ctx) {
    if (len == 0) return;
    const auto* p = static_cast<const uint8_t*>(data);
    // used is the number of bytes already waiting in ctx->block.
    uint32_t used = ctx->count[0] & 63;
    ctx->count[0] += len;
    // count[0] counts bytes modulo 2^32; if adding len makes it smaller than len, it wrapped, and
    // the carry goes into count[1].
    if (ctx->count[0] < len) ++ctx->count[1];

    if (used != 0) {
        uint32_t take = 64 - used < len ? 64 - used : len;
        std::memcpy(ctx->block + used, p, take);
        p += take;
        len -= take;
        // Example: with used = 60 and len = 10, take is 4, the block is completed and compressed,
        // and the remaining 6 bytes are buffered below.
        if (used + take < 64) return;
        sha1_compress(ctx->state, ctx->block, 1);
    }
    if (len >= 64) {
        // Whole blocks are compressed straight from the caller's data without copying into the
        // block.
        sha1_compress(ctx->state, p, len / 64);
        p += len & ~uint32_t{63};
        len &= 63;
    }
    if (len != 0) std::memcpy(ctx->block, p, len);
}

void sha1_finish(uint8_t digest[20], Sha1Context* ctx) {
    // Bytes are turned into bits by shifting the 64-bit byte count left by 3.
    const uint64_t bits = ((uint64_t{ctx->count[1]} << 32) | ctx->count[0]) << 3;
    uint32_t used = ctx->count[0] & 63;
    ctx->block[used++] = 0x80;
    // Eight bytes must follow the 0x80 marker for the length: with 56 bytes buffered, used becomes
    // 57, so this block is zero-filled and compressed and the length goes into a new block; with
    // 55 bytes buffered, used becomes 56 and everything fits.
    if (used > 56) {
        std::memset(ctx->block + used, 0, 64 - used);
        sha1_compress(ctx->state, ctx->block, 1);
        used = 0;
    }
    std::memset(ctx->block + used, 0, 56 - used);
    store_be32(ctx->block + 56, static_cast<uint32_t>(bits >> 32));
    store_be32(ctx->block + 60, static_cast<uint32_t>(bits));
    sha1_compress(ctx->state, ctx->block, 1);
    for (int i = 0; i < 5; ++i) store_be32(digest + 4 * i, ctx->state[i]);
    // The wipe also clears the state, so the context must be restarted with sha1_start before
    // reuse.
    crypto_wipe(ctx, sizeof *ctx);
}

}  // namespace engine
