/*
 * Tests the password-based file encryption context by running its calls in order: init, then
 * encrypt, decrypt or encrypt-copy calls, then finish, then clear. Init derives key material from
 * a passphrase and salt with PBKDF2-HMAC-SHA1 and returns a two-byte verifier. Data is XORed with
 * AES in little-endian counter mode, and finish gives ten bytes of an HMAC-SHA1 over the cipher
 * text. run drives the real calls in chunks, and reference rebuilds the scheme from OpenSSL so the
 * two can be compared.
 */
#include "engine/crypto/filecrypt.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/crypto/pbkdf2.h"
#include "tests/crypto/test_util.h"

using namespace engine;

namespace {

// The salt bytes are 1, 2, 3, ..., at the mode's salt length.
Bytes salt_of(int mode) {
    Bytes s(static_cast<size_t>(file_crypt_salt_length(mode)));
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(i + 1);
    return s;
}

// The verifier has two bytes and the mac ten once run or reference fills them.
struct Sealed {
    Bytes verifier;
    Bytes data;
    Bytes mac;
};

// Encrypts (or decrypts) data handed over in chunks of the given size (0: one chunk); `copy`
// enciphers into another buffer.
Sealed run(int mode, const std::string& phrase, const Bytes& salt, Bytes data, size_t chunk,
           bool decrypt = false, bool copy = false) {
    FileCryptContext ctx;
    Sealed s;
    s.verifier.resize(2);
    EXPECT_EQ(file_crypt_init(mode, phrase.data(), static_cast<int>(phrase.size()), salt.data(),
                              s.verifier.data(), &ctx),
              0);
    if (chunk == 0) chunk = data.size();
    Bytes out(copy ? data.size() : 0);
    for (size_t at = 0; at < data.size(); at += chunk) {
        const size_t n = std::min(chunk, data.size() - at);
        if (copy) {
            file_crypt_encrypt_copy(data.data() + at, out.data() + at, n, &ctx);
        } else {
            (decrypt ? file_crypt_decrypt : file_crypt_encrypt)(data.data() + at, n, &ctx);
        }
    }
    if (copy) data = std::move(out);
    s.mac.resize(10);
    EXPECT_EQ(file_crypt_finish(s.mac.data(), &ctx), 10);
    file_crypt_clear(&ctx);
    s.data = std::move(data);
    return s;
}

// The scheme rebuilt from OpenSSL's PBKDF2, AES block cipher and HMAC.
Sealed reference(int mode, const std::string& phrase, const Bytes& salt, const Bytes& data) {
    // 2k+2 derived bytes split into the AES key, then the HMAC key, then the verifier. For mode 1,
    // k = 16, giving 34 bytes: key 0-15, HMAC key 16-31 and verifier 32-33.
    const size_t k = static_cast<size_t>(file_crypt_key_length(mode));
    Bytes derived(2 * k + 2);
    PKCS5_PBKDF2_HMAC_SHA1(phrase.data(), static_cast<int>(phrase.size()), salt.data(),
                           static_cast<int>(salt.size()), 1000, static_cast<int>(derived.size()),
                           derived.data());
    const EVP_CIPHER* cipher = k == 16 ? EVP_aes_128_ecb() : k == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(c, cipher, nullptr, derived.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(c, 0);
    // The mac starts at the full 20-byte SHA-1 length and is cut to 10 below.
    Sealed s{Bytes(derived.end() - 2, derived.end()), data, Bytes(20)};
    for (size_t at = 0; at < data.size(); at += 16) {
        uint8_t counter[16] = {}, stream[16];
        // Block i uses counter i+1 as little-endian bytes 0-7, with bytes 8-15 zero. A final
        // partial block uses only as many key-stream bytes as remain.
        const uint64_t n = at / 16 + 1;
        for (int b = 0; b < 8; ++b) counter[b] = static_cast<uint8_t>(n >> (8 * b));
        int len = 0;
        EVP_EncryptUpdate(c, stream, &len, counter, 16);
        for (size_t i = at; i < std::min(at + 16, data.size()); ++i) s.data[i] ^= stream[i - at];
    }
    EVP_CIPHER_CTX_free(c);
    unsigned int mac_len = 0;
    // The code covers the cipher text, not the plain text, which is why decrypting yields the same
    // code.
    HMAC(EVP_sha1(), derived.data() + k, static_cast<int>(k), s.data.data(), s.data.size(), s.mac.data(),
         &mac_len);
    s.mac.resize(10);
    return s;
}

class CryptoFileContext : public BothPaths {};
INSTANTIATE_BOTH_PATHS(CryptoFileContext);

TEST_P(CryptoFileContext, KnownAnswersForPasswordAndCountingSalt) {
    Bytes derived(34);
    // The verifier the context returns is the last two of these 34 derived bytes.
    pbkdf2_hmac_sha1(reinterpret_cast<const uint8_t*>("password"), 8, salt_of(1).data(), 8, 1000,
                     derived.data(), 34);
    EXPECT_EQ(to_hex(derived), "ed1b5a43d3a86504dd13c9da7606bd355d25993c97977a6f86bbd53baa2741e0882f");

    // The first key-stream block is AES of the counter block 01 00 .. 00.
    EXPECT_EQ(to_hex(run(1, "password", salt_of(1), Bytes(16), 0).data), "5a59a6d4bbc9ec8f0872c5799ca2ae50");

    Bytes sequence(40);
    for (size_t i = 0; i < sequence.size(); ++i) sequence[i] = static_cast<uint8_t>(i);
    struct Case {
        Bytes data;
        const char* cipher;
        const char* mac;
    } cases[] = {
        {bytes_of("Hello, world!\n"), "12e28bae4f896f82759b24f21be7", "1b2a4c0353d92779f939"},
        {{}, "", "b35e17d30bed48800e66"},
        // Three blocks: a big-endian counter would differ from the second block on.
        {sequence, "5a86e5c124a049f212e0429d36e0246d3a342b6d068f11be99fcd73863f6fb41004a12ccf30a1d9e",
         "f558978d613f6309a968"},
    };
    for (const auto& c : cases) {
        const Sealed s = run(1, "password", salt_of(1), c.data, 0);
        EXPECT_EQ(to_hex(s.verifier), "882f");
        EXPECT_EQ(to_hex(s.data), c.cipher);
        EXPECT_EQ(to_hex(s.mac), c.mac);
    }
    // The 32- and 48-character phrases fall in the passphrase ranges for modes 2 and 3.
    EXPECT_EQ(to_hex(run(2, std::string(32, 'A'), salt_of(2), {}, 0).verifier), "b1a6");
    EXPECT_EQ(to_hex(run(3, std::string(48, 'A'), salt_of(3), {}, 0).verifier), "a890");
}

TEST_P(CryptoFileContext, ChunksOfAnySizeGiveTheSameCipherTextAndCode) {
    std::mt19937 rng(7);
    // Every chunk size, including 1 and sizes off the 16-byte blocks, must give the same bytes and
    // code. The context therefore carries its key-stream position across calls.
    const Bytes data = random_bytes(rng, 3 * 65536 + 1234);
    for (int mode = 1; mode <= 3; ++mode) {
        const Sealed whole = run(mode, "chunks", salt_of(mode), data, 0);
        for (size_t chunk : {1, 15, 16, 17, 100, 65536}) {
            const Sealed s = run(mode, "chunks", salt_of(mode), data, chunk);
            ASSERT_EQ(s.data, whole.data) << "mode " << mode << " chunk " << chunk;
            ASSERT_EQ(s.mac, whole.mac) << "mode " << mode << " chunk " << chunk;
            const Sealed copied = run(mode, "chunks", salt_of(mode), data, chunk, false, true);
            ASSERT_EQ(copied.data, whole.data) << "copied, mode " << mode << " chunk " << chunk;
            ASSERT_EQ(copied.mac, whole.mac) << "copied, mode " << mode << " chunk " << chunk;
        }
        // Decrypting, in other chunks (some off the 64-byte blocks), restores the data and yields
        // the same code.
        for (size_t chunk : {17, 100, 65536}) {
            const Sealed back = run(mode, "chunks", salt_of(mode), whole.data, chunk, true);
            EXPECT_EQ(back.data, data) << "mode " << mode << " chunk " << chunk;
            EXPECT_EQ(back.mac, whole.mac) << "mode " << mode << " chunk " << chunk;
            EXPECT_EQ(back.verifier, whole.verifier);
        }
    }
}

// Phrases are 1-128 printable characters, and the mode is chosen by the index rather than by
// phrase length, since init accepts any mode with such a length. Data runs from 0 to 4999 bytes in
// chunks of 1-300, and odd rounds use the copy call.
TEST_P(CryptoFileContext, MatchesSchemeRebuiltFromOpenSsl) {
    std::mt19937 rng(8);
    for (int i = 0; i < 24; ++i) {
        const int mode = 1 + i % 3;
        std::string phrase(1 + rng() % 128, ' ');
        for (char& ch : phrase) ch = static_cast<char>(33 + rng() % 94);
        const Bytes salt = random_bytes(rng, static_cast<size_t>(file_crypt_salt_length(mode)));
        const Bytes data = random_bytes(rng, rng() % 5000);
        const Sealed want = reference(mode, phrase, salt, data);
        const Sealed got = run(mode, phrase, salt, data, 1 + rng() % 300, false, i % 2 == 1);
        ASSERT_EQ(to_hex(got.verifier), to_hex(want.verifier)) << i;
        ASSERT_EQ(to_hex(got.data), to_hex(want.data)) << i;
        ASSERT_EQ(to_hex(got.mac), to_hex(want.mac)) << i;
    }
}

// Flipping one salt bit changes both the verifier and the cipher text, while identical inputs
// repeat exactly.
TEST_P(CryptoFileContext, SaltChangesVerifierAndCipherText) {
    const Bytes data = bytes_of("same contents, same phrase");
    Bytes other = salt_of(1);
    other[0] ^= 1;
    const Sealed a = run(1, "phrase", salt_of(1), data, 0);
    const Sealed b = run(1, "phrase", other, data, 0);
    const Sealed again = run(1, "phrase", salt_of(1), data, 0);
    EXPECT_NE(a.verifier, b.verifier);
    EXPECT_NE(a.data, b.data);
    EXPECT_EQ(a.verifier, again.verifier);
    EXPECT_EQ(a.data, again.data);
}

// Lengths 0-128 with modes 1-3 succeed. A bad length returns -100 even when the mode is also bad
// (0 or 4 with 129), and a bad mode with a good length returns -101. On failure the 0xA5 fill of
// the context and verifier must survive.
TEST(CryptoFileContextInit, ErrorTableLeavesContextUntouched) {
    const std::string phrase(200, 'p');
    const Bytes salt(16, 3);
    struct Case {
        int mode;
        int length;
        int result;
    } cases[] = {
        {1, 128, 0},    {3, 128, 0},   {1, 0, 0},    {1, 129, -100}, {0, 129, -100},
        {4, 129, -100}, {1, -1, -100}, {0, 5, -101}, {4, 5, -101},   {-1, 5, -101},
    };
    for (const auto& c : cases) {
        FileCryptContext ctx;
        std::memset(&ctx, 0xA5, sizeof ctx);
        uint8_t verifier[2] = {0xA5, 0xA5};
        EXPECT_EQ(file_crypt_init(c.mode, phrase.data(), c.length, salt.data(), verifier, &ctx), c.result)
            << c.mode << "/" << c.length;
        if (c.result != 0) {
            FileCryptContext untouched;
            std::memset(&untouched, 0xA5, sizeof untouched);
            EXPECT_EQ(std::memcmp(&ctx, &untouched, sizeof ctx), 0);
            EXPECT_EQ(verifier[0], 0xA5);
            EXPECT_EQ(verifier[1], 0xA5);
        } else {
            EXPECT_EQ(ctx.mode, c.mode);
            EXPECT_EQ(ctx.passphrase_len, c.length);
            EXPECT_EQ(ctx.position, 16u);
            // The counter starts at zero, but the first key-stream block is counter 1, as in
            // reference, so each block advances the counter before use.
            EXPECT_EQ(to_hex(ctx.counter, 16), std::string(32, '0'));
        }
        // Clear runs on every context, whether init succeeded or not.
        file_crypt_clear(&ctx);
    }
}

TEST(CryptoFileContextInit, ModeFollowsPassphraseLength) {
    struct Case {
        size_t length;
        int mode;
        uint32_t rounds;
    } cases[] = {{0, 0, 0},   {1, 1, 10},  {31, 1, 10},  {32, 2, 12},
                 {47, 2, 12}, {48, 3, 14}, {128, 3, 14}, {129, 0, 0}};
    const Bytes salt(16, 9);
    for (const auto& c : cases) {
        EXPECT_EQ(file_crypt_mode_for_passphrase(c.length), c.mode) << c.length;
        const std::string phrase(c.length, 'x');
        FileCryptContext ctx;
        uint8_t verifier[2];
        const int rc = file_crypt_init(file_crypt_mode_for_passphrase(c.length), phrase.data(),
                                       static_cast<int>(c.length), salt.data(), verifier, &ctx);
        if (c.mode == 0) {
            EXPECT_NE(rc, 0) << c.length;
            continue;
        }
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(ctx.cipher.rounds, c.rounds) << c.length;
        file_crypt_clear(&ctx);
    }
}

TEST(CryptoFileContextKeys, ZeroLengthFileGetsMacOfEmptyMessage) {
    const Bytes salt = salt_of(2);
    const std::string phrase(40, 'z');
    Bytes derived(50);
    // Mode 2 has a 12-byte salt and k = 24, so 50 = 2*24+2 bytes are derived, and bytes 24-47 key
    // an HMAC over no data.
    PKCS5_PBKDF2_HMAC_SHA1(phrase.data(), 40, salt.data(), 12, 1000, 50, derived.data());
    uint8_t want[20];
    unsigned int len = 0;
    HMAC(EVP_sha1(), derived.data() + 24, 24, nullptr, 0, want, &len);
    EXPECT_EQ(to_hex(run(2, phrase, salt, {}, 0).mac), to_hex(want, 10));
}

// Finish zeroes the key schedule, the authenticator and the key stream, but keeps the mode and
// passphrase length. Clear then zeroes the whole context.
TEST(CryptoFileContextKeys, FinishAndClearWipeKeyMaterial) {
    const Bytes salt = salt_of(3);
    FileCryptContext ctx;
    uint8_t verifier[2], mac[10];
    ASSERT_EQ(file_crypt_init(3, "wipe me", 7, salt.data(), verifier, &ctx), 0);
    Bytes data(100, 1);
    file_crypt_encrypt(data.data(), data.size(), &ctx);
    ASSERT_EQ(file_crypt_finish(mac, &ctx), 10);

    const auto all_zero = [](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        return std::all_of(b, b + n, [](uint8_t x) { return x == 0; });
    };
    EXPECT_TRUE(all_zero(ctx.cipher.key_schedule, sizeof ctx.cipher.key_schedule));
    EXPECT_TRUE(all_zero(&ctx.authenticator, sizeof ctx.authenticator));
    EXPECT_TRUE(all_zero(ctx.keystream, sizeof ctx.keystream));
    EXPECT_EQ(ctx.mode, 3);
    EXPECT_EQ(ctx.passphrase_len, 7);

    // Without keys nothing passes through as if it were cipher text.
    Bytes more = bytes_of("secret");
    file_crypt_encrypt(more.data(), more.size(), &ctx);
    // After finish the bytes come out as zeros.
    EXPECT_EQ(more, Bytes(6, 0));

    file_crypt_clear(&ctx);
    EXPECT_TRUE(all_zero(&ctx, sizeof ctx));
}

}  // namespace
