/*
 * Tests streaming SHA-1 (start, add, finish) on both paths. It is checked against published
 * digests, against a million 'a' bytes fed in chunks of varying size, and against OpenSSL's SHA1
 * over lengths near the block and padding boundaries. sha1_hex runs the whole sequence in one
 * call. The last test also relies on the context being copyable bytewise in the middle of a hash.
 */
#include "engine/crypto/sha1.h"

#include <openssl/sha.h>

#include <cstring>
#include <string>

#include "tests/crypto/test_util.h"

using namespace engine;

namespace {

std::string sha1_hex(const Bytes& data) {
    Sha1Context ctx;
    sha1_start(&ctx);
    sha1_add(data.data(), static_cast<uint32_t>(data.size()), &ctx);
    uint8_t d[20];
    sha1_finish(d, &ctx);
    return to_hex(d, 20);
}

class CryptoSha1 : public BothPaths {};
INSTANTIATE_BOTH_PATHS(CryptoSha1);

TEST_P(CryptoSha1, PublishedVectors) {
    EXPECT_EQ(sha1_hex(bytes_of("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // The empty input.
    EXPECT_EQ(sha1_hex({}), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1_hex(bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(sha1_hex(Bytes(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST_P(CryptoSha1, MillionAInUnevenChunks) {
    // Chunks of 1 to 127 bytes cross the block buffer at every offset.
    Bytes a(127, 'a');
    Sha1Context ctx;
    sha1_start(&ctx);
    size_t done = 0;
    // n cycles 1, 2, …, 127 and then back to 1, because 127 % 127 + 1 = 1.
    for (uint32_t n = 1; done < 1000000; n = n % 127 + 1) {
        // The last chunk is clipped so the total is exactly 1,000,000 bytes.
        uint32_t take = static_cast<uint32_t>(std::min<size_t>(n, 1000000 - done));
        sha1_add(a.data(), take, &ctx);
        done += take;
    }
    uint8_t d[20];
    sha1_finish(d, &ctx);
    EXPECT_EQ(to_hex(d, 20), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST_P(CryptoSha1, MatchesOpenSslOverRandomLengthsAndSplits) {
    std::mt19937 rng(1);
    // 55, 56 and 57 straddle the point where the 8-byte length no longer fits in the final block.
    // 63 to 65, 119, 120 and 128 sit at block edges, and 65536 + 7 exceeds 16 bits.
    std::vector<size_t> lengths = {55, 56, 57, 63, 64, 65, 119, 120, 128, 4096, 65536 + 7};
    for (int i = 0; i < 200; ++i) lengths.push_back(rng() % 1500);
    for (size_t len : lengths) {
        Bytes data = random_bytes(rng, len);
        uint8_t want[20];
        SHA1(data.data(), data.size(), want);

        Sha1Context ctx;
        sha1_start(&ctx);
        // The split ranges from 0 to len, so either part may be empty.
        size_t split = len ? rng() % (len + 1) : 0;
        sha1_add(data.data(), static_cast<uint32_t>(split), &ctx);
        // The context holds no pointers: a bytewise copy continues the same hash.
        Sha1Context copy;
        std::memcpy(&copy, &ctx, sizeof ctx);
        sha1_add(data.data() + split, static_cast<uint32_t>(len - split), &copy);
        uint8_t got[20];
        sha1_finish(got, &copy);
        ASSERT_EQ(to_hex(got, 20), to_hex(want, 20)) << "length " << len << " split " << split;
    }
}

}  // namespace
