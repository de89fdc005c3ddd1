/*
 * Tests pbkdf2_hmac_sha1, which fills a buffer of the requested length from a password, a salt and
 * an iteration count. It is checked on both paths against published vectors and against OpenSSL's
 * PKCS5_PBKDF2_HMAC_SHA1 on random inputs. The tests also pin down two behaviours: the function
 * returns the number of 20-byte blocks it produced, and zero iterations yield an all-zero key.
 * derive wraps the call in a Bytes of the requested length and ignores the return value.
 */
#include "engine/crypto/pbkdf2.h"

#include <openssl/evp.h>

#include <string>

#include "tests/crypto/test_util.h"

using namespace engine;

namespace {

Bytes derive(const Bytes& password, const Bytes& salt, uint32_t iterations, size_t len) {
    Bytes key(len);
    pbkdf2_hmac_sha1(password.data(), password.size(), salt.data(), salt.size(), iterations, key.data(), len);
    return key;
}

class CryptoPbkdf2 : public BothPaths {};
INSTANTIATE_BOTH_PATHS(CryptoPbkdf2);

TEST_P(CryptoPbkdf2, Rfc6070Vectors) {
    struct Case {
        std::string password;
        std::string salt;
        uint32_t iterations;
        const char* key;
    } cases[] = {
        {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    // bytes_of copies whole std::string objects, so the last case keeps the NUL bytes embedded in
    // its password and salt.
    for (const auto& c : cases) {
        // The output length comes from the expected hex, at two digits per byte. For example, 50
        // digits give 25 bytes and 32 digits give 16, so lengths that are not whole blocks are
        // covered.
        const size_t len = std::string(c.key).size() / 2;
        EXPECT_EQ(to_hex(derive(bytes_of(c.password), bytes_of(c.salt), c.iterations, len)), c.key);
    }
}

// The expected count is the length divided by 20, rounded up: 1→1, 20→1, 21→2, 34→2, 66→4.
TEST_P(CryptoPbkdf2, ZeroIterationsGiveZeroKeyAndResultCountsBlocks) {
    struct Case {
        size_t len;
        int blocks;
    } cases[] = {{1, 1}, {20, 1}, {21, 2}, {34, 2}, {66, 4}};
    for (const auto& c : cases) {
        // Pre-filling with 0xAB makes the zeroing visible.
        Bytes key(c.len, 0xAB);
        // A null salt of length 0 and zero iterations must still return the block count and leave
        // the key all zero.
        EXPECT_EQ(
            pbkdf2_hmac_sha1(reinterpret_cast<const uint8_t*>("pw"), 2, nullptr, 0, 0, key.data(), c.len),
            c.blocks);
        EXPECT_EQ(key, Bytes(c.len, 0));
        // With 3 iterations only the returned block count is checked, not the key bytes.
        EXPECT_EQ(
            pbkdf2_hmac_sha1(reinterpret_cast<const uint8_t*>("pw"), 2, nullptr, 0, 3, key.data(), c.len),
            c.blocks);
    }
}

TEST_P(CryptoPbkdf2, MatchesOpenSslOverRandomInputs) {
    std::mt19937 rng(4);
    for (int i = 0; i < 120; ++i) {
        const Bytes password = random_bytes(rng, rng() % 140);
        const Bytes salt = random_bytes(rng, rng() % 80);
        // Iterations range from 1 to 40 and lengths from 1 to 90 (up to 5 blocks), so OpenSSL is
        // never asked for zero iterations or empty output.
        const uint32_t iterations = 1 + rng() % 40;
        const size_t len = 1 + rng() % 90;
        Bytes want(len);
        PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(password.data()),
                               static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                               static_cast<int>(iterations), static_cast<int>(len), want.data());
        ASSERT_EQ(to_hex(derive(password, salt, iterations, len)), to_hex(want))
            << password.size() << "/" << salt.size() << "/" << iterations << "/" << len;
    }
}

}  // namespace
