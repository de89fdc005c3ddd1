/*
 * Tests the engine's streaming HMAC-SHA1 on both the instruction path and the portable path. The
 * call sequence is clear (or zero-initialise), add every key piece, add the data, then finish.
 * mac_of runs that whole sequence in one call and is the baseline for most other tests. Against it
 * the tests check fixed published vectors, keys fed in two pieces, long keys against their SHA-1
 * digest, a key refused once data has started, truncated output, and random inputs compared with
 * OpenSSL's HMAC. The tests expect hmac_sha1_add_key to return 0 while key is still accepted and
 * -1 once data has begun.
 */
#include "engine/crypto/hmac_sha1.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <string>

#include "tests/crypto/test_util.h"

using namespace engine;

namespace {

// Expects add_key to accept the key (0) and finish to return the number of bytes it wrote,
// mac_len, which defaults to the full 20-byte SHA-1 size.
Bytes mac_of(const Bytes& key, const Bytes& data, uint32_t mac_len = 20) {
    HmacSha1Context ctx;
    hmac_sha1_clear(&ctx);
    EXPECT_EQ(hmac_sha1_add_key(key.data(), static_cast<uint32_t>(key.size()), &ctx), 0);
    hmac_sha1_add_data(data.data(), static_cast<uint32_t>(data.size()), &ctx);
    Bytes mac(mac_len);
    EXPECT_EQ(hmac_sha1_finish(mac.data(), mac_len, &ctx), static_cast<int>(mac_len));
    return mac;
}

// The fixture makes each TEST_P run twice, once per Path value.
class CryptoHmacSha1 : public BothPaths {};
INSTANTIATE_BOTH_PATHS(CryptoHmacSha1);

TEST_P(CryptoHmacSha1, Rfc2202Vectors) {
    Bytes key4;
    // The fourth case needs a key made of the bytes 1 through 25, in order.
    for (int i = 1; i <= 25; ++i) key4.push_back(static_cast<uint8_t>(i));
    struct Case {
        Bytes key;
        Bytes data;
        const char* mac;
    } cases[] = {
        {Bytes(20, 0x0b), bytes_of("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {bytes_of("Jefe"), bytes_of("what do ya want for nothing?"),
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {Bytes(20, 0xaa), Bytes(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {key4, Bytes(50, 0xcd), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {Bytes(20, 0x0c), bytes_of("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {Bytes(80, 0xaa), bytes_of("Test Using Larger Than Block-Size Key - Hash Key First"),
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {Bytes(80, 0xaa),
         bytes_of("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    // Every case uses the default 20-byte output, so the truncation case is compared on its full
    // MAC here.
    for (const auto& c : cases) EXPECT_EQ(to_hex(mac_of(c.key, c.data)), c.mac);
}

TEST_P(CryptoHmacSha1, KeyGivenInChunksOrAsDigestOfLongKey) {
    std::mt19937 rng(2);
    const Bytes data = bytes_of("the same message");
    // The lengths cover an empty key, lengths just below, at and above the 64-byte SHA-1 block,
    // and lengths well past it.
    for (size_t key_len : {0, 1, 20, 63, 64, 65, 100, 200}) {
        const Bytes key = random_bytes(rng, key_len);
        const Bytes whole = mac_of(key, data);
        // Every split point, including those where the total first passes one block.
        for (size_t split = 0; split <= key_len; ++split) {
            // This loop treats a zero-filled context as equal to one set up by hmac_sha1_clear, so
            // clear must not need any nonzero starting state.
            HmacSha1Context ctx{};  // all bytes 0 is a fresh context too
            // A split of 0 makes the first piece empty, and a split of key_len makes the second
            // piece empty, so an empty add_key must change nothing.
            hmac_sha1_add_key(key.data(), static_cast<uint32_t>(split), &ctx);
            hmac_sha1_add_key(key.data() + split, static_cast<uint32_t>(key_len - split), &ctx);
            hmac_sha1_add_data(data.data(), static_cast<uint32_t>(data.size()), &ctx);
            uint8_t mac[20];
            hmac_sha1_finish(mac, 20, &ctx);
            ASSERT_EQ(to_hex(mac, 20), to_hex(whole)) << key_len << " split at " << split;
        }
        // HMAC hashes a key longer than one block before using it, so the long key and its 20-byte
        // SHA-1 digest must give the same MAC.
        if (key_len > 64) {
            uint8_t digest[20];
            // OpenSSL's one-shot digest, kept independent of the engine's own SHA-1.
            EVP_Digest(key.data(), key.size(), digest, nullptr, EVP_sha1(), nullptr);
            EXPECT_EQ(to_hex(mac_of(Bytes(digest, digest + 20), data)), to_hex(whole)) << key_len;
        }
    }
}

TEST_P(CryptoHmacSha1, KeyAfterDataIsRefusedAndChangesNothing) {
    const Bytes key = bytes_of("key"), data = bytes_of("data");
    HmacSha1Context ctx;
    hmac_sha1_clear(&ctx);
    hmac_sha1_add_key(key.data(), 3, &ctx);
    hmac_sha1_add_data(data.data(), 2, &ctx);
    // Once data has started, further key is refused with -1. The final comparison with
    // mac_of("key", "data") shows that the refused bytes were not mixed in.
    EXPECT_EQ(hmac_sha1_add_key("more", 4, &ctx), -1);
    // A null pointer with length 0 must be a no-op.
    hmac_sha1_add_data(nullptr, 0, &ctx);
    // The data arrives as "da" then "ta", so the total message is still "data".
    hmac_sha1_add_data(data.data() + 2, 2, &ctx);
    uint8_t mac[20];
    hmac_sha1_finish(mac, 20, &ctx);
    EXPECT_EQ(to_hex(mac, 20), to_hex(mac_of(key, data)));
}

TEST_P(CryptoHmacSha1, TruncatedMacIsThePrefixAndNothingMore) {
    const Bytes key = bytes_of("key"), data = bytes_of("The quick brown fox jumps over the lazy dog");
    const Bytes full = mac_of(key, data);
    EXPECT_EQ(to_hex(full), "de7c9b85b8b78aa6bc8a7a36f70a90701c9db4d9");
    uint8_t out[20];
    // Filling with 0xEE makes any byte written past the 10 requested visible.
    std::memset(out, 0xEE, sizeof out);
    HmacSha1Context ctx;
    hmac_sha1_clear(&ctx);
    hmac_sha1_add_key(key.data(), 3, &ctx);
    hmac_sha1_add_data(data.data(), static_cast<uint32_t>(data.size()), &ctx);
    // Finish returns the count it actually wrote, here 10.
    EXPECT_EQ(hmac_sha1_finish(out, 10, &ctx), 10);
    EXPECT_EQ(to_hex(out, 10), to_hex(full.data(), 10));
    // Bytes 10 to 19 must still hold 0xEE, which to_hex shows as twenty 'e' characters.
    EXPECT_EQ(to_hex(out + 10, 10), std::string(20, 'e'));
}

TEST_P(CryptoHmacSha1, MatchesOpenSslOverRandomKeysAndData) {
    std::mt19937 rng(3);
    for (int i = 0; i < 300; ++i) {
        // Keys of 0 to 149 bytes straddle the 64-byte block; data is 0 to 699 bytes.
        const Bytes key = random_bytes(rng, rng() % 150);
        const Bytes data = random_bytes(rng, rng() % 700);
        uint8_t want[20];
        unsigned int want_len = 0;
        // OpenSSL's one-shot HMAC supplies the expected 20 bytes.
        HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), want, &want_len);

        HmacSha1Context ctx;
        hmac_sha1_clear(&ctx);
        hmac_sha1_add_key(key.data(), static_cast<uint32_t>(key.size()), &ctx);
        // The split runs from 0 to size inclusive, so either half of the data may be empty.
        size_t split = rng() % (data.size() + 1);
        hmac_sha1_add_data(data.data(), static_cast<uint32_t>(split), &ctx);
        hmac_sha1_add_data(data.data() + split, static_cast<uint32_t>(data.size() - split), &ctx);
        uint8_t got[20];
        hmac_sha1_finish(got, 20, &ctx);
        ASSERT_EQ(to_hex(got, 20), to_hex(want, 20)) << key.size() << "/" << data.size();
    }
}

}  // namespace
