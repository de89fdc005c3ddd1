/*
 * Checks the AES key expansion, single-block encryption and the little-endian 64-bit counter mode
 * against known vectors and against OpenSSL, under each path the BothPaths fixture provides.
 * openssl_ecb enciphers whole blocks with padding off, and reference_ctr builds the counter-mode
 * key stream from it. Keys may be given in bytes or bits. A rejected key leaves a context that
 * refuses to encrypt and leaves the counter unchanged.
 */
#include "engine/crypto/aes.h"

#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "tests/crypto/test_util.h"

using namespace engine;

namespace {

// A 16-byte key selects AES-128, 24 bytes AES-192, and any other length AES-256. With padding off
// and whole blocks, EncryptUpdate writes all output, so no final call is needed and the output is
// exactly the input's size.
Bytes openssl_ecb(const Bytes& key, const Bytes& in) {
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_ecb()
                               : key.size() == 24 ? EVP_aes_192_ecb()
                                                  : EVP_aes_256_ecb();
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(c, cipher, nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(c, 0);
    Bytes out(in.size());
    int n = 0;
    EVP_EncryptUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CIPHER_CTX_free(c);
    return out;
}

// Counter mode built from OpenSSL's block cipher: counter blocks start + 1, start + 2, ... with
// the low 8 bytes as a little-endian number and the high 8 bytes as given.
Bytes reference_ctr(const Bytes& key, const uint8_t start[16], const Bytes& data) {
    // Only whole 16-byte blocks are covered. For example, a start whose low eight bytes are fd ff
    // .. ff gives counters 2^64-2, 2^64-1 and then 0 for three blocks, with bytes 8-15 copied
    // unchanged each time.
    Bytes counters;
    uint64_t n = 0;
    std::memcpy(&n, start, 8);
    for (size_t i = 0; i < data.size() / 16; ++i) {
        ++n;
        uint8_t block[16];
        std::memcpy(block, start, 16);
        for (int b = 0; b < 8; ++b) block[b] = static_cast<uint8_t>(n >> (8 * b));
        counters.insert(counters.end(), block, block + 16);
    }
    Bytes out = openssl_ecb(key, counters);
    // The key stream has as many bytes as the whole blocks, and the data here is always whole
    // blocks.
    for (size_t i = 0; i < out.size(); ++i) out[i] ^= data[i];
    return out;
}

class CryptoAes : public BothPaths {};
INSTANTIATE_BOTH_PATHS(CryptoAes);

// The key bytes count up from 00. A length in bytes and the same length in bits must give
// byte-identical contexts, and encryption must also work in place.
TEST_P(CryptoAes, Fips197VectorsWithKeyLengthInBytesOrBits) {
    const Bytes plain = from_hex("00112233445566778899aabbccddeeff");
    struct Case {
        uint32_t bytes;
        const char* cipher;
    } cases[] = {{16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
                 {24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
                 {32, "8ea2b7ca516745bfeafc49904b496089"}};
    for (const auto& c : cases) {
        Bytes key(c.bytes);
        for (uint32_t i = 0; i < c.bytes; ++i) key[i] = static_cast<uint8_t>(i);
        AesEncryptContext by_bytes, by_bits;
        ASSERT_EQ(aes_expand_encrypt_key(key.data(), c.bytes, &by_bytes), 1);
        ASSERT_EQ(aes_expand_encrypt_key(key.data(), 8 * c.bytes, &by_bits), 1);
        EXPECT_EQ(std::memcmp(&by_bytes, &by_bits, sizeof by_bytes), 0) << c.bytes;
        // Rounds are 16/4+6 = 10, 24/4+6 = 12 and 32/4+6 = 14.
        EXPECT_EQ(by_bytes.rounds, c.bytes / 4 + 6);
        EXPECT_EQ(by_bytes.mode, 17u);

        uint8_t out[16];
        ASSERT_EQ(aes_encrypt_block(plain.data(), out, &by_bytes), 1);
        EXPECT_EQ(to_hex(out, 16), c.cipher);
        Bytes in_place = plain;
        aes_encrypt_block(in_place.data(), in_place.data(), &by_bits);
        EXPECT_EQ(to_hex(in_place), c.cipher);
    }
}

TEST_P(CryptoAes, Fips197KeyExpansionLastRoundKey) {
    // Appendix A.1: w[40..43] of the key 2b7e1516 28aed2a6 abf71588 09cf4f3c, in byte order.
    const Bytes key = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
    AesEncryptContext ctx;
    aes_expand_encrypt_key(key.data(), 16, &ctx);
    uint8_t last[16];
    // Each schedule word holds its bytes least significant first, so shifting by 8*b restores byte
    // order. Words 40-43 are the last of the 4*(10+1) = 44 words for a 16-byte key.
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b)
            last[4 * w + b] = static_cast<uint8_t>(ctx.key_schedule[40 + w] >> (8 * b));
    EXPECT_EQ(to_hex(last, 16), "d014f9a8c9ee2589e13f0cc8b6630ca6");
}

// Lengths that are neither 16, 24 or 32 bytes nor 128, 192 or 256 bits are rejected. The context
// is first given a good key to show that a failure clears it: rounds become 0 and the mode's low
// bit, set in a good key's 17, is clear.
TEST_P(CryptoAes, DisallowedKeyLengthsLeaveNoKey) {
    const Bytes key(64, 0x11);
    for (uint32_t len : {0u, 8u, 15u, 17u, 20u, 40u, 64u, 127u, 512u}) {
        AesEncryptContext ctx;
        aes_expand_encrypt_key(key.data(), 16, &ctx);  // a previous key must not survive
        EXPECT_EQ(aes_expand_encrypt_key(key.data(), len, &ctx), 0) << len;
        EXPECT_EQ(ctx.rounds, 0u);
        EXPECT_EQ(ctx.mode & 1, 0u);
        uint8_t in[16] = {}, out[16];
        std::memset(out, 0x5A, sizeof out);
        // A rejected context makes both calls return 0 and leaves the 0x5A output and the zero
        // counter unwritten.
        EXPECT_EQ(aes_encrypt_block(in, out, &ctx), 0);
        uint8_t counter[16] = {};
        EXPECT_EQ(aes_ctr_le64(&ctx, counter, in, out, 1), 0);
        EXPECT_EQ(to_hex(out, 16), "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a");
        EXPECT_EQ(to_hex(counter, 16), std::string(32, '0'));
    }
}

// Keys cycle through 16, 24 and 32 bytes, and each plaintext has one to eight blocks.
TEST_P(CryptoAes, BlocksMatchOpenSslOverRandomKeys) {
    std::mt19937 rng(5);
    for (int i = 0; i < 60; ++i) {
        const Bytes key = random_bytes(rng, 16 + 8 * (i % 3));
        const Bytes plain = random_bytes(rng, 16 * (1 + rng() % 8));
        AesEncryptContext ctx;
        aes_expand_encrypt_key(key.data(), static_cast<uint32_t>(key.size()), &ctx);
        Bytes ours(plain.size());
        for (size_t b = 0; b < plain.size(); b += 16)
            aes_encrypt_block(plain.data() + b, ours.data() + b, &ctx);
        ASSERT_EQ(to_hex(ours), to_hex(openssl_ecb(key, plain))) << key.size();
    }
}

// Block counts sit on either side of 8 and 16, and key sizes vary with the count.
TEST_P(CryptoAes, CounterModeMatchesReferenceAcrossBlockCountsAndWrap) {
    std::mt19937 rng(6);
    struct Start {
        const char* counter;
    } starts[] = {
        {"00000000000000000000000000000000"},
        {"fdffffffffffffff0000000000000000"},  // wraps to 0 within a batch; bytes 8-15 stay 0
        {"f0ffffffffffffffa5a5a5a5a5a5a5a5"},  // high bytes are kept, not carried into
        {"ff000000000000000000000000000000"},
    };
    for (const auto& s : starts) {
        for (size_t blocks : {0, 1, 7, 8, 9, 15, 16, 17, 31, 100}) {
            const Bytes key = random_bytes(rng, 16 + 8 * (blocks % 3));
            const Bytes data = random_bytes(rng, 16 * blocks);
            Bytes counter = from_hex(s.counter);
            const Bytes start = counter;
            AesEncryptContext ctx;
            aes_expand_encrypt_key(key.data(), static_cast<uint32_t>(key.size()), &ctx);
            Bytes ours(data.size());
            ASSERT_EQ(aes_ctr_le64(&ctx, counter.data(), data.data(), ours.data(), blocks), 1);
            ASSERT_EQ(to_hex(ours), to_hex(reference_ctr(key, start.data(), data)))
                << s.counter << " " << blocks;

            // The counter is left at the last value used.
            uint64_t n = 0, m = 0;
            std::memcpy(&n, start.data(), 8);
            std::memcpy(&m, counter.data(), 8);
            // The low half advances by the block count modulo 2^64. A start of 2^64-3 with 9
            // blocks ends at 6, and the high half never takes the carry.
            EXPECT_EQ(m, n + blocks);
            EXPECT_EQ(to_hex(counter.data() + 8, 8), to_hex(start.data() + 8, 8));
        }
    }
}

}  // namespace
