/*
 * Tests the random pool on both paths. random_pool_init fills a 260-byte pool from a
 * caller-supplied source function, and random_pool_read hands out the output in order and
 * refreshes it when used up. random_pool_clear zeroes the whole structure. The source is a plain
 * function pointer, so counting_source records each request in the global g_log, which the fixture
 * resets before every test. reference_mix rebuilds the mixing step on OpenSSL's SHA-1 compression,
 * which lets the tests predict the output bytes from the pool bytes.
 */
#include "engine/crypto/randompool.h"

#define OPENSSL_SUPPRESS_DEPRECATED  // SHA1_Transform is the bare compression function we need
#include <openssl/sha.h>

#include <cstring>
#include <vector>

#include "tests/crypto/test_util.h"

using namespace engine;

namespace {

// The source's interface is a plain function, so what it records has to live outside it.
struct SourceLog {
    // per_call caps the bytes given per call; value is the fill byte and goes up by one on each
    // call.
    uint32_t per_call = 1;
    uint8_t value = 0;
    std::vector<std::pair<const uint8_t*, uint32_t>> calls;  // where and how much was asked
};
SourceLog g_log;

// Returns at most per_call bytes, so the pool has to ask again for the rest.
uint32_t counting_source(uint8_t* dest, uint32_t max_len) {
    g_log.calls.emplace_back(dest, max_len);
    const uint32_t n = std::min(max_len, g_log.per_call);
    std::memset(dest, g_log.value++, n);
    return n;
}

// Always fills the whole request with zeros, so any difference between two pools must come from
// something other than the source.
uint32_t constant_source(uint8_t* dest, uint32_t max_len) {
    std::memset(dest, 0, max_len);
    return max_len;
}

// The mixing rule rebuilt on OpenSSL's compression function.
void reference_mix(uint8_t* buf) {
    // Thirteen steps of 20 bytes cover all 260 bytes.
    for (int i = 0; i < 260; i += 20) {
        // Each step chains from the previous 20-byte slice; the first step wraps around to the
        // last slice, at offset 240.
        const uint8_t* prev = buf + (i == 0 ? 240 : i - 20);
        SHA_CTX c{};
        uint32_t* h[5] = {&c.h0, &c.h1, &c.h2, &c.h3, &c.h4};
        for (int w = 0; w < 5; ++w) std::memcpy(h[w], prev + 4 * w, 4);  // little-endian words
        uint8_t block[64];
        // The 64-byte block starts at i and wraps past the end; at i = 240 it takes bytes 240 to
        // 259 and then 0 to 43.
        for (int j = 0; j < 64; ++j) block[j] = buf[(i + j) % 260];
        // One bare compression, with no padding and no length field, updates the state held in c.
        SHA1_Transform(&c, block);
        // The result overwrites the slice at i, so the next step chains from the new bytes.
        for (int w = 0; w < 5; ++w) std::memcpy(buf + i + 4 * w, h[w], 4);
    }
}

class CryptoRandomPool : public BothPaths {
  protected:
    void SetUp() override {
        BothPaths::SetUp();
        // Clears calls left over from earlier tests, since g_log is shared.
        g_log = SourceLog{};
    }
};
INSTANTIATE_BOTH_PATHS(CryptoRandomPool);

TEST_P(CryptoRandomPool, MixMatchesReferenceOnOpenSslCompression) {
    std::mt19937 rng(9);
    for (int i = 0; i < 20; ++i) {
        Bytes buf = random_bytes(rng, 260);
        Bytes want = buf;
        random_pool_mix(buf.data());
        reference_mix(want.data());
        ASSERT_EQ(to_hex(buf), to_hex(want));
    }
}

TEST_P(CryptoRandomPool, RefreshAsksSourceForMissingBytesUntilFull) {
    // calls_per_refresh is 260 divided by per_call, rounded up: 7 gives 38 (37 × 7 = 259) and 8
    // gives 33; both 260 and 1000 give 1.
    struct Case {
        uint32_t per_call;
        size_t calls_per_refresh;
    } cases[] = {{1, 260}, {7, 38}, {8, 33}, {260, 1}, {1000, 1}};
    for (const auto& c : cases) {
        g_log = SourceLog{};
        g_log.per_call = c.per_call;
        RandomPool pool;
        random_pool_init(counting_source, &pool);
        // Init fills the pool twice, so the call count is doubled.
        ASSERT_EQ(g_log.calls.size(), 2 * c.calls_per_refresh) << c.per_call;
        for (size_t i = 0; i < g_log.calls.size(); ++i) {
            // Each request starts after the bytes already filled in this refresh and asks for the
            // rest. With per_call 7, the third call points at pool + 14 and asks for 246 bytes.
            const uint32_t filled = static_cast<uint32_t>((i % c.calls_per_refresh) * c.per_call);
            EXPECT_EQ(g_log.calls[i].first, pool.pool + filled);
            EXPECT_EQ(g_log.calls[i].second, 260 - filled);
        }
        EXPECT_EQ(pool.position, 0u);
        random_pool_clear(&pool);
    }
}

TEST_P(CryptoRandomPool, ReadsTakeOutputInOrderAndRefreshWhenUsedUp) {
    RandomPool pool;
    random_pool_init(counting_source, &pool);
    const size_t after_init = g_log.calls.size();
    const Bytes output(pool.output, pool.output + 260);
    const Bytes pool_bytes(pool.pool, pool.pool + 260);

    // A read of 0 changes nothing.
    RandomPool before;
    // A bytewise snapshot lets the whole structure, padding included, be compared after the empty
    // read.
    std::memcpy(&before, &pool, sizeof pool);
    random_pool_read(nullptr, 0, &pool);
    EXPECT_EQ(std::memcmp(&before, &pool, sizeof pool), 0);

    // Salts of 8, 12 and 16 bytes come from the start of the output, one after the other.
    Bytes got(260);
    random_pool_read(got.data(), 8, &pool);
    random_pool_read(got.data() + 8, 12, &pool);
    random_pool_read(got.data() + 20, 16, &pool);
    // 8 + 12 + 16 = 36 bytes taken so far.
    EXPECT_EQ(pool.position, 36u);
    EXPECT_EQ(to_hex(got.data(), 36), to_hex(output.data(), 36));
    // No refresh has happened yet, so there are no new source calls.
    EXPECT_EQ(g_log.calls.size(), after_init);

    // Reaching 260 bytes in all refreshes once; the new output is the old pool, mixed.
    random_pool_read(got.data() + 36, 224, &pool);
    EXPECT_EQ(got, output);
    EXPECT_EQ(pool.position, 0u);
    // One refresh costs 260 calls because per_call keeps its default of 1.
    EXPECT_EQ(g_log.calls.size(), after_init + 260);
    // The new output is the mix of the pool as it stood right after init.
    Bytes mixed = pool_bytes;
    reference_mix(mixed.data());
    EXPECT_EQ(to_hex(pool.output, 260), to_hex(mixed));

    // A long read spans refreshes.
    Bytes long_read(600);
    // From position 0, 600 bytes use up two whole outputs (two more refreshes) and leave the
    // position at 600 − 520 = 80.
    random_pool_read(long_read.data(), 600, &pool);
    EXPECT_EQ(pool.position, 80u);
    EXPECT_EQ(g_log.calls.size(), after_init + 3 * 260);

    random_pool_clear(&pool);
    RandomPool zero;
    std::memset(&zero, 0, sizeof zero);
    // Clear must zero every byte of the structure.
    EXPECT_EQ(std::memcmp(&pool, &zero, sizeof pool), 0);
}

TEST_P(CryptoRandomPool, SystemEntropyMakesPoolsDifferDespiteConstantSource) {
    RandomPool a, b;
    random_pool_init(constant_source, &a);
    random_pool_init(constant_source, &b);
    uint8_t salt_a[16], salt_b[16];
    random_pool_read(salt_a, 16, &a);
    random_pool_read(salt_b, 16, &b);
    // Both pools are fed identical zero bytes yet give different salts, so init must add something
    // beyond the source.
    EXPECT_NE(to_hex(salt_a, 16), to_hex(salt_b, 16));
    random_pool_clear(&a);
    random_pool_clear(&b);
}

// A plain TEST, run once. The clock source gives min(max_len, 8) bytes: 8 when 16 fit, 3 when only
// 3 fit.
TEST(CryptoRandomPoolClock, GivesAtMostEightBytes) {
    uint8_t buf[16] = {};
    EXPECT_EQ(random_pool_clock_source(buf, 16), 8u);
    EXPECT_EQ(random_pool_clock_source(buf, 3), 3u);
}

}  // namespace
