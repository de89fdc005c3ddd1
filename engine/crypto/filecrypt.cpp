#include "engine/crypto/filecrypt.h"

#include <cstring>

#include "engine/crypto/cpufeatures.h"
#include "engine/crypto/pbkdf2.h"
#include "engine/crypto/wipe.h"

#if defined(__x86_64__) || defined(__i386__)
#define PELLARY_X86 1
#include "engine/crypto/aes_ni.h"
#include "engine/crypto/sha1_ni.h"

#endif

namespace engine {

namespace {

// Chunks are worked in slices that stay in the first-level cache between the cipher and the MAC.
constexpr size_t kSlice = 8192;

bool has_keys(const FileCryptContext* ctx) {
    return (ctx->cipher.mode & 1) != 0;
}

void increment_counter(uint8_t counter[16]) {
    for (int i = 0; i < 8 && ++counter[i] == 0; ++i) {
    }
}

// Counter mode over a slice: first the rest of the current key-stream block, then whole blocks
// straight from the bulk routine, then a new key-stream block whose rest the next call uses.
void apply_keystream(uint8_t* data, size_t len, FileCryptContext* ctx) {
    while (len != 0 && ctx->position < 16) {
        *data++ ^= ctx->keystream[ctx->position++];
        --len;
    }
    const size_t blocks = len / 16;
    if (blocks != 0) {
        aes_ctr_le64(&ctx->cipher, ctx->counter, data, data, blocks);
        data += 16 * blocks;
        len -= 16 * blocks;
    }
    if (len != 0) {
        increment_counter(ctx->counter);
        aes_encrypt_block(ctx->counter, ctx->keystream, &ctx->cipher);
        for (size_t i = 0; i < len; ++i) data[i] ^= ctx->keystream[i];
        ctx->position = static_cast<uint32_t>(len);
    }
}

#ifdef PELLARY_X86
#define STITCH_TARGET __attribute__((target("aes,sha,ssse3,sse4.1")))

// Counter mode and the hash together over whole 64-byte blocks, each block read once from `src`
// and written once to `dst` (which may be `src`). Enciphering hashes the cipher text it has just
// made; deciphering hashes the cipher text it has just read. In both the key stream of a block does
// not depend on the hash, so its AES rounds overlap the previous block's SHA rounds: SHA-1 is one
// long dependency chain that leaves the AES unit idle, and with both inlined into one loop the
// processor fills that idle time. `state` is the hash's chaining value; the caller accounts for
// the bytes.
template <int Rounds, bool Encrypt>
STITCH_TARGET void ctr_hmac_blocks(const uint32_t* rk_words, uint8_t counter[16], uint32_t state[5],
                                   const uint8_t* src, uint8_t* dst, size_t blocks) {
    __m128i rk[Rounds + 1];
#pragma GCC unroll 15
    for (int r = 0; r <= Rounds; ++r)
        rk[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk_words + 4 * r));
    const __m128i swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i ctr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counter));
    __m128i abcd = sha1_ni::load_abcd(state);
    __m128i e = sha1_ni::load_e(state);
    for (; blocks != 0; --blocks, src += 64, dst += 64) {
        __m128i ks[4];
        aes_ni::keystream<Rounds, 4>(rk, ctr, ks);
        __m128i m[4];
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * i));
            const __m128i out = _mm_xor_si128(in, ks[i]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * i), out);
            m[i] = _mm_shuffle_epi8(Encrypt ? out : in, swap);
        }
        sha1_ni::rounds(abcd, e, m[0], m[1], m[2], m[3]);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(counter), ctr);
    sha1_ni::store_state(state, abcd, e);
    crypto_wipe(rk, sizeof rk);  // the round keys, where they were spilled to the stack
}

// Takes what it can of a chunk through ctr_hmac_blocks and returns how many bytes it took: none
// unless the key is complete and the stream stands at a 64-byte boundary (the hash's count and the
// key-stream position both depend only on the bytes so far).
size_t crypt_blocks_stitched(const uint8_t* src, uint8_t* dst, size_t len, FileCryptContext* ctx,
                             bool encrypt) {
    Sha1Context& hash = ctx->authenticator.hash;
    const size_t blocks = len / 64;
    if (blocks == 0 || ctx->authenticator.key_len >= 0 || (hash.count[0] & 63) != 0 || ctx->position != 16)
        return 0;
    const uint32_t* rk = ctx->cipher.key_schedule;
    switch (ctx->cipher.rounds) {
        case 10:
            (encrypt ? ctr_hmac_blocks<10, true> : ctr_hmac_blocks<10, false>)(rk, ctx->counter, hash.state,
                                                                               src, dst, blocks);
            break;
        case 12:
            (encrypt ? ctr_hmac_blocks<12, true> : ctr_hmac_blocks<12, false>)(rk, ctx->counter, hash.state,
                                                                               src, dst, blocks);
            break;
        case 14:
            (encrypt ? ctr_hmac_blocks<14, true> : ctr_hmac_blocks<14, false>)(rk, ctx->counter, hash.state,
                                                                               src, dst, blocks);
            break;
        default:
            return 0;
    }
    const uint64_t count = ((uint64_t{hash.count[1]} << 32) | hash.count[0]) + 64 * uint64_t{blocks};
    hash.count[0] = static_cast<uint32_t>(count);
    hash.count[1] = static_cast<uint32_t>(count >> 32);
    return 64 * blocks;
}
#endif

// The portable order of work: the chunk in slices that stay in the first-level cache between the
// cipher and the MAC.
void crypt_sliced(const uint8_t* src, uint8_t* data, size_t len, FileCryptContext* ctx, bool encrypt) {
    while (len != 0) {
        const size_t n = len < kSlice ? len : kSlice;
        // A slice copied is still in the first-level cache for the cipher.
        if (src != data) std::memcpy(data, src, n);
        if (encrypt) {
            apply_keystream(data, n, ctx);
            hmac_sha1_add_data(data, static_cast<uint32_t>(n), &ctx->authenticator);
        } else {
            hmac_sha1_add_data(data, static_cast<uint32_t>(n), &ctx->authenticator);
            apply_keystream(data, n, ctx);
        }
        src += n;
        data += n;
        len -= n;
    }
}

// The chunk from `src` into `data`, which is `src` for working in place.
void crypt_chunk(const uint8_t* src, uint8_t* data, size_t len, FileCryptContext* ctx, bool encrypt) {
    if (!has_keys(ctx)) {
        if (len != 0) std::memset(data, 0, len);
        return;
    }
#ifdef PELLARY_X86
    if (len >= 64 && crypto_use_aes_instructions() && crypto_use_sha_instructions()) {
        // Up to the next 64-byte boundary the usual way, then whole blocks together, then the
        // rest the usual way again. An empty addition first completes the key, so that from then
        // on the hash's count is 64 plus the bytes so far.
        if (ctx->authenticator.key_len >= 0) hmac_sha1_add_data(data, 0, &ctx->authenticator);
        const size_t lead = (64 - (ctx->authenticator.hash.count[0] & 63)) & 63;
        crypt_sliced(src, data, lead, ctx, encrypt);
        src += lead;
        data += lead;
        len -= lead;
        const size_t done = crypt_blocks_stitched(src, data, len, ctx, encrypt);
        src += done;
        data += done;
        len -= done;
    }
#endif
    crypt_sliced(src, data, len, ctx, encrypt);
}

}  // namespace

int file_crypt_mode_for_passphrase(size_t length) {
    if (length == 0 || length > kFileCryptMaxPassphrase) return 0;
    if (length <= 31) return 1;
    if (length <= 47) return 2;
    return 3;
}

int file_crypt_init(int mode, const void* passphrase, int passphrase_len, const uint8_t* salt,
                    uint8_t verifier[2], FileCryptContext* ctx) {
    if (passphrase_len < 0 || passphrase_len > kFileCryptMaxPassphrase) return kFileCryptBadPassphraseLength;
    if (mode < 1 || mode > 3) return kFileCryptBadMode;

    std::memset(ctx, 0, sizeof *ctx);
    ctx->mode = mode;
    ctx->passphrase_len = passphrase_len;

    const int k = file_crypt_key_length(mode);
    uint8_t derived[2 * 32 + 2];
    pbkdf2_hmac_sha1(static_cast<const uint8_t*>(passphrase), static_cast<size_t>(passphrase_len), salt,
                     static_cast<size_t>(file_crypt_salt_length(mode)), kFileCryptIterations, derived,
                     static_cast<size_t>(2 * k + 2));

    ctx->position = 16;
    aes_expand_encrypt_key(derived, static_cast<uint32_t>(k), &ctx->cipher);
    hmac_sha1_clear(&ctx->authenticator);
    hmac_sha1_add_key(derived + k, static_cast<uint32_t>(k), &ctx->authenticator);
    verifier[0] = derived[2 * k];
    verifier[1] = derived[2 * k + 1];
    crypto_wipe(derived, sizeof derived);
    return 0;
}

void file_crypt_encrypt(uint8_t* data, size_t len, FileCryptContext* ctx) {
    crypt_chunk(data, data, len, ctx, true);
}

void file_crypt_encrypt_copy(const uint8_t* in, uint8_t* out, size_t len, FileCryptContext* ctx) {
    crypt_chunk(in, out, len, ctx, true);
}

void file_crypt_decrypt(uint8_t* data, size_t len, FileCryptContext* ctx) {
    crypt_chunk(data, data, len, ctx, false);
}

int file_crypt_finish(uint8_t mac[10], FileCryptContext* ctx) {
    hmac_sha1_finish(mac, kFileCryptMacLength, &ctx->authenticator);  // wipes the authenticator
    aes_clear(&ctx->cipher);
    crypto_wipe(ctx->counter, sizeof ctx->counter);
    crypto_wipe(ctx->keystream, sizeof ctx->keystream);
    ctx->position = 16;
    return kFileCryptMacLength;
}

void file_crypt_clear(FileCryptContext* ctx) {
    crypto_wipe(ctx, sizeof *ctx);
}

}  // namespace engine
