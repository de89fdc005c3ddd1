// Each primitive as the engine uses it (65,536-byte chunks, PBKDF2 with 1000 iterations), ours on
// the path the processor allows and on the portable path, and OpenSSL's for comparison. All
// figures are bytes per second of data processed (derived key bytes for PBKDF2).
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "engine/crypto/aes.h"
#include "engine/crypto/cpufeatures.h"
#include "engine/crypto/filecrypt.h"
#include "engine/crypto/hmac_sha1.h"
#include "engine/crypto/pbkdf2.h"
#include "engine/crypto/sha1.h"

using namespace engine;

namespace {

// Times counter-mode AES, the per-chunk file encryption, SHA-1, HMAC-SHA1 and PBKDF2, each in
// three variants chosen by Impl. Every benchmark function first builds a PathScope, which switches
// the engine to its portable code only for kOursPortable and switches it back when the function
// returns. Keys, contexts and buffers are set up before the timed loop, so only the per-iteration
// work is measured. The BENCHMARK_CAPTURE registrations at the end bind each variant to a key
// size, a file mode or data lengths. Throughput is iterations times the bytes handled per
// iteration.
constexpr size_t kChunk = 65536;

enum Impl { kOurs, kOursPortable, kOpenSsl };

// Sets the path for one benchmark and restores the normal choice afterwards.
struct PathScope {
    // The OpenSSL variant also passes false here, so the engine's setting stays at its normal
    // choice while OpenSSL runs.
    explicit PathScope(Impl impl) { crypto_force_portable(impl == kOursPortable); }
    ~PathScope() { crypto_force_portable(false); }
};

// Gives fixed, non-uniform bytes so runs are repeatable: i*131+7 is truncated to 8 bits, giving 7,
// 138, 13 for i = 0, 1, 2.
std::vector<uint8_t> filled(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
    return v;
}

void AesCtr(benchmark::State& state, Impl impl, int key_bytes) {
    PathScope scope(impl);
    // Encrypted in place on every iteration; the contents drift from run to run, but the cost does
    // not depend on them.
    std::vector<uint8_t> data = filled(kChunk);
    const std::vector<uint8_t> key = filled(static_cast<size_t>(key_bytes));
    if (impl == kOpenSsl) {
        EVP_CIPHER* cipher =
            EVP_CIPHER_fetch(nullptr, key_bytes == 16 ? "AES-128-CTR" : "AES-256-CTR", nullptr);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        uint8_t iv[16] = {};
        // The context is initialised once and reused across iterations, so the timed loop contains
        // only the counter-mode update on the chunk.
        EVP_EncryptInit_ex2(ctx, cipher, key.data(), iv, nullptr);
        int out_len = 0;
        for (auto _ : state) {
            EVP_EncryptUpdate(ctx, data.data(), &out_len, data.data(), static_cast<int>(data.size()));
            benchmark::DoNotOptimize(data.data());
        }
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
    } else {
        AesEncryptContext ctx;
        aes_expand_encrypt_key(key.data(), static_cast<uint32_t>(key_bytes), &ctx);
        uint8_t counter[16] = {};
        for (auto _ : state) {
            // The last argument is a count of 16-byte blocks: 65536 / 16 = 4096 blocks per chunk.
            aes_ctr_le64(&ctx, counter, data.data(), data.data(), data.size() / 16);
            benchmark::DoNotOptimize(data.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kChunk));
}

// The file context's work per chunk: counter mode plus HMAC-SHA1 over the cipher text. OpenSSL's
// counterpart is its CTR cipher followed by its HMAC over the same chunk.
void FileContext(benchmark::State& state, Impl impl, int mode) {
    PathScope scope(impl);
    std::vector<uint8_t> data = filled(kChunk);
    // The key length comes from the engine for the mode; the OpenSSL branch below uses AES-128
    // only for mode 1 and AES-256 for any other mode.
    const int key_bytes = file_crypt_key_length(mode);
    if (impl == kOpenSsl) {
        const std::vector<uint8_t> key = filled(static_cast<size_t>(key_bytes));
        EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, mode == 1 ? "AES-128-CTR" : "AES-256-CTR", nullptr);
        EVP_CIPHER_CTX* cctx = EVP_CIPHER_CTX_new();
        uint8_t iv[16] = {};
        EVP_EncryptInit_ex2(cctx, cipher, key.data(), iv, nullptr);
        EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        EVP_MAC_CTX* mctx = EVP_MAC_CTX_new(mac);
        // A writable array, because the parameter constructor takes a non-const pointer; the
        // length 0 has OpenSSL measure the string itself.
        char digest[] = "SHA1";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
        // The MAC is keyed once and never finalised, so each iteration adds one update over the
        // fresh cipher text, matching one chunk of work.
        EVP_MAC_init(mctx, key.data(), key.size(), params);
        int out_len = 0;
        for (auto _ : state) {
            EVP_EncryptUpdate(cctx, data.data(), &out_len, data.data(), static_cast<int>(data.size()));
            EVP_MAC_update(mctx, data.data(), data.size());
            benchmark::DoNotOptimize(data.data());
        }
        EVP_MAC_CTX_free(mctx);
        EVP_MAC_free(mac);
        EVP_CIPHER_CTX_free(cctx);
        EVP_CIPHER_free(cipher);
    } else {
        // The salt length depends on the mode, and the salt's bytes come from filled.
        const std::vector<uint8_t> salt = filled(static_cast<size_t>(file_crypt_salt_length(mode)));
        FileCryptContext ctx;
        uint8_t verifier[2];
        // 21 is the length of the pass phrase without its terminator. Key derivation runs here,
        // outside the timed loop, so the loop measures only the per-chunk work.
        file_crypt_init(mode, "benchmark pass phrase", 21, salt.data(), verifier, &ctx);
        for (auto _ : state) {
            file_crypt_encrypt(data.data(), data.size(), &ctx);
            benchmark::DoNotOptimize(data.data());
        }
        // Clears the context once the timed loop is done.
        file_crypt_clear(&ctx);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kChunk));
}

void Sha1(benchmark::State& state, Impl impl) {
    PathScope scope(impl);
    // The registered argument, 64 or 65536; at 64 bytes the per-message start and finish dominate
    // the figure.
    const size_t len = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> data = filled(len);
    uint8_t digest[20];
    if (impl == kOpenSsl) {
        EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        for (auto _ : state) {
            // Each iteration is a whole digest (init, update, final), as in the engine's branch
            // below.
            EVP_DigestInit_ex2(ctx, md, nullptr);
            EVP_DigestUpdate(ctx, data.data(), len);
            EVP_DigestFinal_ex(ctx, digest, nullptr);
            benchmark::DoNotOptimize(digest);
        }
        EVP_MD_CTX_free(ctx);
        EVP_MD_free(md);
    } else {
        Sha1Context ctx;
        for (auto _ : state) {
            sha1_start(&ctx);
            sha1_add(data.data(), static_cast<uint32_t>(len), &ctx);
            sha1_finish(digest, &ctx);
            benchmark::DoNotOptimize(digest);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
}

void HmacSha1(benchmark::State& state, Impl impl) {
    PathScope scope(impl);
    const size_t len = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> data = filled(len);
    const std::vector<uint8_t> key = filled(32);
    uint8_t mac[20];
    if (impl == kOpenSsl) {
        EVP_MAC* m = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(m);
        char digest[] = "SHA1";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
        // The digest is set once; the init inside the loop passes no parameters and so keeps SHA1
        // while re-keying on each iteration.
        EVP_MAC_CTX_set_params(ctx, params);
        size_t out = 0;
        for (auto _ : state) {
            EVP_MAC_init(ctx, key.data(), key.size(), nullptr);
            EVP_MAC_update(ctx, data.data(), len);
            EVP_MAC_final(ctx, mac, &out, sizeof mac);
            benchmark::DoNotOptimize(mac);
        }
        EVP_MAC_CTX_free(ctx);
        EVP_MAC_free(m);
    } else {
        HmacSha1Context ctx;
        for (auto _ : state) {
            // Clears the context before each message so that the key and data are added to a fresh
            // context, comparable with OpenSSL's re-init above.
            hmac_sha1_clear(&ctx);
            hmac_sha1_add_key(key.data(), static_cast<uint32_t>(key.size()), &ctx);
            hmac_sha1_add_data(data.data(), static_cast<uint32_t>(len), &ctx);
            // 20 is the size of a SHA-1 output.
            hmac_sha1_finish(mac, 20, &ctx);
            benchmark::DoNotOptimize(mac);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
}

// PBKDF2 as the file context runs it: 1000 iterations, 34 (AES-128) or 66 (AES-256) bytes.
void Pbkdf2(benchmark::State& state, Impl impl) {
    PathScope scope(impl);
    const size_t len = static_cast<size_t>(state.range(0));
    const char password[] = "benchmark pass phrase";
    // The 34-byte case gets an 8-byte salt, and every other length a 16-byte one.
    const std::vector<uint8_t> salt = filled(len == 34 ? 8 : 16);
    std::vector<uint8_t> key(len);
    for (auto _ : state) {
        if (impl == kOpenSsl) {
            // sizeof password - 1 is 22 - 1 = 21, dropping the terminator.
            PKCS5_PBKDF2_HMAC_SHA1(password, sizeof password - 1, salt.data(), static_cast<int>(salt.size()),
                                   1000, static_cast<int>(len), key.data());
        } else {
            pbkdf2_hmac_sha1(reinterpret_cast<const uint8_t*>(password), sizeof password - 1, salt.data(),
                             salt.size(), 1000, key.data(), len);
        }
        benchmark::DoNotOptimize(key.data());
    }
    // Bytes here are derived key bytes, so the bytes-per-second rate is small; the items count
    // gives derivations per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The last argument is the key length in bytes: 16 for AES-128, 32 for AES-256.
BENCHMARK_CAPTURE(AesCtr, aes128_ours, kOurs, 16);
BENCHMARK_CAPTURE(AesCtr, aes128_ours_portable, kOursPortable, 16);
BENCHMARK_CAPTURE(AesCtr, aes128_openssl, kOpenSsl, 16);
BENCHMARK_CAPTURE(AesCtr, aes256_ours, kOurs, 32);
BENCHMARK_CAPTURE(AesCtr, aes256_ours_portable, kOursPortable, 32);
BENCHMARK_CAPTURE(AesCtr, aes256_openssl, kOpenSsl, 32);

// The last argument is the file mode: 1 for the AES-128 runs and 3 for the AES-256 runs, as the
// labels name them.
BENCHMARK_CAPTURE(FileContext, aes128_ours, kOurs, 1);
BENCHMARK_CAPTURE(FileContext, aes128_ours_portable, kOursPortable, 1);
BENCHMARK_CAPTURE(FileContext, aes128_openssl, kOpenSsl, 1);
BENCHMARK_CAPTURE(FileContext, aes256_ours, kOurs, 3);
BENCHMARK_CAPTURE(FileContext, aes256_ours_portable, kOursPortable, 3);
BENCHMARK_CAPTURE(FileContext, aes256_openssl, kOpenSsl, 3);

// Each variant runs twice, at 64 bytes and at a full chunk.
BENCHMARK_CAPTURE(Sha1, ours, kOurs)->Arg(64)->Arg(kChunk);
BENCHMARK_CAPTURE(Sha1, ours_portable, kOursPortable)->Arg(64)->Arg(kChunk);
BENCHMARK_CAPTURE(Sha1, openssl, kOpenSsl)->Arg(64)->Arg(kChunk);

BENCHMARK_CAPTURE(HmacSha1, ours, kOurs)->Arg(64)->Arg(kChunk);
BENCHMARK_CAPTURE(HmacSha1, ours_portable, kOursPortable)->Arg(64)->Arg(kChunk);
BENCHMARK_CAPTURE(HmacSha1, openssl, kOpenSsl)->Arg(64)->Arg(kChunk);

// The lengths 34 and 66 are the derived-key sizes for the two AES key lengths.
BENCHMARK_CAPTURE(Pbkdf2, ours, kOurs)->Arg(34)->Arg(66);
BENCHMARK_CAPTURE(Pbkdf2, ours_portable, kOursPortable)->Arg(34)->Arg(66);
BENCHMARK_CAPTURE(Pbkdf2, openssl, kOpenSsl)->Arg(34)->Arg(66);

}  // namespace

BENCHMARK_MAIN();
