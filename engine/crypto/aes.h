#pragma once
#include <cstddef>
#include <cstdint>

namespace engine {

// AES (FIPS-197), encryption direction only: the file encryption runs it in counter mode, so no
// decryption is ever needed.
struct AesEncryptContext {
    // The round keys, 44, 52 or 60 words for 128-, 192- and 256-bit keys. Each word holds four
    // round-key bytes, the first in the low bits, so on a little-endian machine the array is the
    // round keys' byte string and the AES instructions take it as it is.
    uint32_t key_schedule[64];
    uint32_t rounds;  // 10, 12 or 14; 0 after a failed key set-up
    uint32_t mode;    // the block length 16, bit 0 set once an encryption key has been expanded
};

// key_len in bytes (16, 24, 32) or in bits (128, 192, 256). Returns 1, or 0 for any other length,
// which leaves the context with 0 rounds and no key.
int aes_expand_encrypt_key(const uint8_t* key, uint32_t key_len, AesEncryptContext* ctx);

// Encrypts one block; in and out may be the same buffer. Returns 1, or 0 without writing when the
// context holds no key.
int aes_encrypt_block(const uint8_t in[16], uint8_t out[16], const AesEncryptContext* ctx);

// Counter mode with a 64-bit little-endian counter in bytes 0 to 7 of the counter block (bytes 8
// to 15 are left as they are): for each of `blocks` blocks the counter is first incremented, then
// encrypted and XORed with the input. The counter is left at the last value used, so consecutive
// calls continue one stream. in and out may be the same buffer. Returns 0 without writing when the
// context holds no key, else 1.
int aes_ctr_le64(const AesEncryptContext* ctx, uint8_t counter[16], const uint8_t* in, uint8_t* out,
                 size_t blocks);

// Wipes the round keys.
void aes_clear(AesEncryptContext* ctx);

}  // namespace engine
