/*
 * Keeps an HMAC-SHA1 key in the context's block until data begins, and hashes it once it grows
 * past 64 bytes. The first data or finish call turns the key into the inner padded block and
 * starts the inner hash. Finish then reuses that block, flipped to the outer pad, for the outer
 * hash.
 */
#include "engine/crypto/hmac_sha1.h"

#include <cstring>

#include "engine/crypto/wipe.h"

namespace engine {

namespace {

constexpr int kBlock = 64;

// When key_len is above 64, the hash already holds the whole key, so its digest replaces it.
// Setting key_len to -1 makes later calls skip this step.
void finish_key(HmacSha1Context* ctx) {
    if (ctx->key_len > kBlock) {
        uint8_t digest[20];
        sha1_finish(digest, &ctx->hash);
        std::memset(ctx->key_block, 0, kBlock);
        std::memcpy(ctx->key_block, digest, sizeof digest);
        crypto_wipe(digest, sizeof digest);
    } else {
        std::memset(ctx->key_block + ctx->key_len, 0, kBlock - ctx->key_len);
    }
    for (uint8_t& b : ctx->key_block) b ^= 0x36;
    sha1_start(&ctx->hash);
    sha1_add(ctx->key_block, kBlock, &ctx->hash);
    ctx->key_len = -1;
}

}  // namespace

void hmac_sha1_clear(HmacSha1Context* ctx) {
    crypto_wipe(ctx, sizeof *ctx);
}

int hmac_sha1_add_key(const void* key, uint32_t len, HmacSha1Context* ctx) {
    if (ctx->key_len < 0) return -1;
    const int64_t total = int64_t{ctx->key_len} + len;
    if (total <= kBlock) {
        if (len != 0) std::memcpy(ctx->key_block + ctx->key_len, key, len);
    } else {
        // The key no longer fits a block: from here on it is hashed, starting with what was kept.
        if (ctx->key_len <= kBlock) {
            // The hash starts only on the first overflow, while the key still fits in key_block.
            // For example, adding 40 bytes and then 30 hashes the kept 40 and then the new 30.
            sha1_start(&ctx->hash);
            sha1_add(ctx->key_block, static_cast<uint32_t>(ctx->key_len), &ctx->hash);
        }
        sha1_add(key, len, &ctx->hash);
    }
    // Only "more than a block" matters past this point, so a key beyond 2 GiB saturates.
    ctx->key_len = total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
    return 0;
}

void hmac_sha1_add_data(const void* data, uint32_t len, HmacSha1Context* ctx) {
    if (ctx->key_len >= 0) finish_key(ctx);
    sha1_add(data, len, &ctx->hash);
}

int hmac_sha1_finish(uint8_t* mac, uint32_t mac_len, HmacSha1Context* ctx) {
    if (ctx->key_len >= 0) finish_key(ctx);
    uint8_t digest[20];
    sha1_finish(digest, &ctx->hash);
    // XOR with 0x36 ^ 0x5C turns the inner-pad block into the outer-pad block.
    for (uint8_t& b : ctx->key_block) b ^= 0x36 ^ 0x5C;
    sha1_start(&ctx->hash);
    sha1_add(ctx->key_block, kBlock, &ctx->hash);
    sha1_add(digest, sizeof digest, &ctx->hash);
    sha1_finish(digest, &ctx->hash);
    std::memcpy(mac, digest, mac_len);
    crypto_wipe(digest, sizeof digest);
    crypto_wipe(ctx, sizeof *ctx);
    return static_cast<int>(mac_len);
}

}  // namespace engine
