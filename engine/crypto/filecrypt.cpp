#include "engine/crypto/filecrypt.h"

#include <cstring>

#include "engine/crypto/pbkdf2.h"
#include "engine/crypto/wipe.h"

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
    if (!has_keys(ctx)) {
        if (len != 0) std::memset(data, 0, len);
        return;
    }
    while (len != 0) {
        const size_t n = len < kSlice ? len : kSlice;
        apply_keystream(data, n, ctx);
        hmac_sha1_add_data(data, static_cast<uint32_t>(n), &ctx->authenticator);
        data += n;
        len -= n;
    }
}

void file_crypt_decrypt(uint8_t* data, size_t len, FileCryptContext* ctx) {
    if (!has_keys(ctx)) {
        if (len != 0) std::memset(data, 0, len);
        return;
    }
    while (len != 0) {
        const size_t n = len < kSlice ? len : kSlice;
        hmac_sha1_add_data(data, static_cast<uint32_t>(n), &ctx->authenticator);
        apply_keystream(data, n, ctx);
        data += n;
        len -= n;
    }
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
