/*
 * Encrypts with AES under 16-, 24- or 32-byte keys, one block at a time or in counter mode where
 * the low eight counter bytes are a little-endian number. aes_expand_encrypt_key must run first:
 * it fills the context's schedule and marks its mode, and the block and counter calls return 0
 * without that mark. On x86 builds each call uses AES-NI when crypto_use_aes_instructions()
 * allows, otherwise the compile-time tables, both reading the same schedule layout.
 */
#include "engine/crypto/aes.h"

#include <array>
#include <cstring>

#include "engine/crypto/byteorder.h"
#include "engine/crypto/cpufeatures.h"
#include "engine/crypto/wipe.h"

#if defined(__x86_64__) || defined(__i386__)
#define PELLARY_X86 1
#include "engine/crypto/aes_ni.h"

#endif

namespace engine {

namespace {

// Set in mode beside the block length only while a schedule is held; aes_clear leaves mode at 16
// without it, so has_key then fails.
constexpr uint32_t kKeyMark = 1;
constexpr uint32_t kBlockLength = 16;

constexpr uint8_t rotl8(uint8_t x, int n) {
    return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}

// Multiplies by 2 in the AES field, folding the carried-out bit back as 0x1B: xtime(0x80) is 0x1B,
// xtime(0x57) is 0xAE.
constexpr uint8_t xtime(uint8_t x) {
    return static_cast<uint8_t>((x << 1) ^ ((x >> 7) * 0x1B));
}

// The S-box from its definition: walk the field's multiplicative group with generator 3 and its
// inverse together, then apply the affine map to each inverse.
constexpr std::array<uint8_t, 256> make_sbox() {
    std::array<uint8_t, 256> s{};
    uint8_t p = 1, q = 1;
    do {
        // p ^ xtime(p) multiplies p by 3; after 255 steps p is back at 1, having visited every
        // nonzero byte once.
        p = static_cast<uint8_t>(p ^ xtime(p));
        q = static_cast<uint8_t>(q ^ (q << 1));
        q = static_cast<uint8_t>(q ^ (q << 2));
        q = static_cast<uint8_t>(q ^ (q << 4));
        if (q & 0x80) q = static_cast<uint8_t>(q ^ 0x09);
        s[p] = static_cast<uint8_t>(q ^ rotl8(q, 1) ^ rotl8(q, 2) ^ rotl8(q, 3) ^ rotl8(q, 4) ^ 0x63);
    } while (p != 1);
    // Zero has no inverse and is never visited by the walk; its entry is the affine map of zero
    // alone.
    s[0] = 0x63;
    return s;
}

constexpr uint32_t rotl32(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// Columns are words with row 0 in the low byte. te[r][x] is the contribution of S-box input x in
// row r to its column after SubBytes and MixColumns; last[r][x] the same without MixColumns.
struct Tables {
    std::array<uint8_t, 256> sbox;
    std::array<std::array<uint32_t, 256>, 4> te;
    std::array<std::array<uint32_t, 256>, 4> last;
};

constexpr Tables make_tables() {
    Tables t{};
    t.sbox = make_sbox();
    for (int x = 0; x < 256; ++x) {
        const uint32_t s = t.sbox[x];
        const uint32_t s2 = xtime(static_cast<uint8_t>(s));
        const uint32_t s3 = s2 ^ s;
        // MixColumns multiplies a byte in row 0 by 2, 1, 1, 3 for rows 0 to 3; for S-box output
        // 0x01 the column is 0x03010102.
        const uint32_t col = s2 | (s << 8) | (s << 16) | (s3 << 24);
        for (int r = 0; r < 4; ++r) {
            // Rotating left by 8r bits moves the same coefficients down r rows, which is
            // MixColumns for an input in row r.
            t.te[r][x] = r == 0 ? col : rotl32(col, 8 * r);
            t.last[r][x] = s << (8 * r);
        }
    }
    return t;
}

alignas(64) constexpr Tables kT = make_tables();

uint32_t sub_word_table(uint32_t w) {
    return uint32_t{kT.sbox[w & 0xFF]} | (uint32_t{kT.sbox[(w >> 8) & 0xFF]} << 8) |
           (uint32_t{kT.sbox[(w >> 16) & 0xFF]} << 16) | (uint32_t{kT.sbox[w >> 24]} << 24);
}

// The key expansion of FIPS-197 section 5.2; only SubWord differs between the paths.
template <typename SubWord>
void expand(const uint8_t* key, uint32_t nk, uint32_t rounds, uint32_t* w, SubWord sub_word) {
    // The first nk words are the key itself, read little-endian so byte 0 of each group lands in
    // row 0.
    for (uint32_t i = 0; i < nk; ++i) w[i] = load_le32(key + 4 * i);
    uint8_t rcon = 1;
    // The schedule has 4 * (rounds + 1) words: 44 for a 16-byte key, 52 for 24 bytes and 60 for
    // 32.
    for (uint32_t i = nk; i < 4 * (rounds + 1); ++i) {
        uint32_t temp = w[i - 1];
        if (i % nk == 0) {
            temp = sub_word((temp >> 8) | (temp << 24)) ^ rcon;  // RotWord: the first byte moves last
            // rcon runs 0x01, 0x02 up to 0x80, then xtime gives 0x1B and 0x36; XORed into the low
            // byte it lands in row 0.
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            temp = sub_word(temp);
        }
        w[i] = w[i - nk] ^ temp;
    }
}

void encrypt_portable(const uint32_t* rk, uint32_t rounds, const uint8_t in[16], uint8_t out[16]) {
    const auto& te = kT.te;
    uint32_t s0 = load_le32(in) ^ rk[0];
    uint32_t s1 = load_le32(in + 4) ^ rk[1];
    uint32_t s2 = load_le32(in + 8) ^ rk[2];
    uint32_t s3 = load_le32(in + 12) ^ rk[3];
    // Row r of column c comes from column c + r (ShiftRows), found in byte r of that column.
    for (uint32_t r = 1; r < rounds; ++r) {
        rk += 4;
        const uint32_t t0 =
            te[0][s0 & 0xFF] ^ te[1][(s1 >> 8) & 0xFF] ^ te[2][(s2 >> 16) & 0xFF] ^ te[3][s3 >> 24] ^ rk[0];
        const uint32_t t1 =
            te[0][s1 & 0xFF] ^ te[1][(s2 >> 8) & 0xFF] ^ te[2][(s3 >> 16) & 0xFF] ^ te[3][s0 >> 24] ^ rk[1];
        const uint32_t t2 =
            te[0][s2 & 0xFF] ^ te[1][(s3 >> 8) & 0xFF] ^ te[2][(s0 >> 16) & 0xFF] ^ te[3][s1 >> 24] ^ rk[2];
        const uint32_t t3 =
            te[0][s3 & 0xFF] ^ te[1][(s0 >> 8) & 0xFF] ^ te[2][(s1 >> 16) & 0xFF] ^ te[3][s2 >> 24] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    // The last round uses the tables without MixColumns, then adds the final round key.
    rk += 4;
    const auto& l = kT.last;
    store_le32(out,
               l[0][s0 & 0xFF] ^ l[1][(s1 >> 8) & 0xFF] ^ l[2][(s2 >> 16) & 0xFF] ^ l[3][s3 >> 24] ^ rk[0]);
    store_le32(out + 4,
               l[0][s1 & 0xFF] ^ l[1][(s2 >> 8) & 0xFF] ^ l[2][(s3 >> 16) & 0xFF] ^ l[3][s0 >> 24] ^ rk[1]);
    store_le32(out + 8,
               l[0][s2 & 0xFF] ^ l[1][(s3 >> 8) & 0xFF] ^ l[2][(s0 >> 16) & 0xFF] ^ l[3][s1 >> 24] ^ rk[2]);
    store_le32(out + 12,
               l[0][s3 & 0xFF] ^ l[1][(s0 >> 8) & 0xFF] ^ l[2][(s1 >> 16) & 0xFF] ^ l[3][s2 >> 24] ^ rk[3]);
}

void ctr_portable(const uint32_t* rk, uint32_t rounds, uint8_t counter[16], const uint8_t* in, uint8_t* out,
                  size_t blocks) {
    // Only the low eight counter bytes count; the high eight are copied once into block and stay
    // as they are, and n wraps at 2^64 without carrying into them.
    uint64_t n = load_le64(counter);
    uint8_t block[16];
    std::memcpy(block, counter, 16);
    uint8_t stream[16];
    for (; blocks != 0; --blocks, in += 16, out += 16) {
        // The counter is raised before use: a counter ending in 5 with three blocks uses 6, 7 and
        // 8 and is left at 8 for the next call.
        store_le64(block, ++n);
        encrypt_portable(rk, rounds, block, stream);
        for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(in[i] ^ stream[i]);
    }
    store_le64(counter, n);
    crypto_wipe(stream, sizeof stream);
}

#ifdef PELLARY_X86
#define AES_TARGET PELLARY_AES_NI_TARGET

AES_TARGET uint32_t sub_word_aesni(uint32_t w) {
    // aeskeygenassist puts SubWord of the source's word 1 into word 0 of its result.
    const __m128i v = _mm_set_epi32(0, 0, static_cast<int>(w), 0);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_aeskeygenassist_si128(v, 0)));
}

AES_TARGET inline __m128i round_key(const uint32_t* rk, int r) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 4 * r));
}

AES_TARGET void encrypt_aesni(const uint32_t* rk, uint32_t rounds, const uint8_t in[16], uint8_t out[16]) {
    // Schedule words were stored little-endian, so four of them load as the round key in the byte
    // order aesenc expects.
    __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), round_key(rk, 0));
    for (uint32_t r = 1; r < rounds; ++r) b = _mm_aesenc_si128(b, round_key(rk, static_cast<int>(r)));
    b = _mm_aesenclast_si128(b, round_key(rk, static_cast<int>(rounds)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), b);
}

// Eight counter blocks at a time, then one by one.
template <int Rounds>
AES_TARGET void ctr_aesni(const uint32_t* rk_words, uint8_t counter[16], const uint8_t* in, uint8_t* out,
                          size_t blocks) {
    __m128i rk[Rounds + 1];
#pragma GCC unroll 15
    // All Rounds + 1 round keys are loaded once for the whole call.
    for (int r = 0; r <= Rounds; ++r) rk[r] = round_key(rk_words, r);
    __m128i ctr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counter));
    const __m128i one = _mm_set_epi64x(0, 1);

    while (blocks >= 8) {
        __m128i b[8];
        aes_ni::keystream<Rounds, 8>(rk, ctr, b);
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), _mm_xor_si128(b[i], d));
        }
        in += 128;
        out += 128;
        blocks -= 8;
    }
    for (; blocks != 0; --blocks, in += 16, out += 16) {
        // one adds 1 to the low 64-bit lane only, counting as ctr_portable does.
        ctr = _mm_add_epi64(ctr, one);
        __m128i b = _mm_xor_si128(ctr, rk[0]);
#pragma GCC unroll 14
        for (int r = 1; r < Rounds; ++r) b = _mm_aesenc_si128(b, rk[r]);
        b = _mm_aesenclast_si128(b, rk[Rounds]);
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(b, d));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(counter), ctr);
}
#endif

bool has_key(const AesEncryptContext* ctx) {
    // A context is usable only when marked and with a round count that aes_expand_encrypt_key
    // produces.
    return (ctx->mode & kKeyMark) != 0 && (ctx->rounds == 10 || ctx->rounds == 12 || ctx->rounds == 14);
}

}  // namespace

int aes_expand_encrypt_key(const uint8_t* key, uint32_t key_len, AesEncryptContext* ctx) {
    uint32_t nk = 0;
    // Lengths are taken in bytes or in bits: 16 and 128 both give a four-word key.
    switch (key_len) {
        case 16:
        case 128:
            nk = 4;
            break;
        case 24:
        case 192:
            nk = 6;
            break;
        case 32:
        case 256:
            nk = 8;
            break;
        default:
            // An unknown length leaves the context cleared, so later calls on it return 0.
            aes_clear(ctx);
            return 0;
    }
    const uint32_t rounds = nk + 6;
    crypto_wipe(ctx->key_schedule, sizeof ctx->key_schedule);
#ifdef PELLARY_X86
    // Both SubWord routines give the same schedule, so the block and counter calls may take either
    // path on it.
    if (crypto_use_aes_instructions())
        expand(key, nk, rounds, ctx->key_schedule, sub_word_aesni);
    else
#endif
        expand(key, nk, rounds, ctx->key_schedule, sub_word_table);
    ctx->rounds = rounds;
    ctx->mode = kBlockLength | kKeyMark;
    return 1;
}

int aes_encrypt_block(const uint8_t in[16], uint8_t out[16], const AesEncryptContext* ctx) {
    if (!has_key(ctx)) return 0;
#ifdef PELLARY_X86
    if (crypto_use_aes_instructions()) {
        encrypt_aesni(ctx->key_schedule, ctx->rounds, in, out);
        return 1;
    }
#endif
    encrypt_portable(ctx->key_schedule, ctx->rounds, in, out);
    return 1;
}

int aes_ctr_le64(const AesEncryptContext* ctx, uint8_t counter[16], const uint8_t* in, uint8_t* out,
                 size_t blocks) {
    if (!has_key(ctx)) return 0;
    if (blocks == 0) return 1;
#ifdef PELLARY_X86
    if (crypto_use_aes_instructions()) {
        switch (ctx->rounds) {
            case 10:
                ctr_aesni<10>(ctx->key_schedule, counter, in, out, blocks);
                break;
            case 12:
                ctr_aesni<12>(ctx->key_schedule, counter, in, out, blocks);
                break;
            // has_key allows only 10, 12 or 14, so the default case is 14 rounds.
            default:
                ctr_aesni<14>(ctx->key_schedule, counter, in, out, blocks);
                break;
        }
        return 1;
    }
#endif
    ctr_portable(ctx->key_schedule, ctx->rounds, counter, in, out, blocks);
    return 1;
}

void aes_clear(AesEncryptContext* ctx) {
    crypto_wipe(ctx->key_schedule, sizeof ctx->key_schedule);
    ctx->rounds = 0;
    ctx->mode = kBlockLength;
}

}  // namespace engine
