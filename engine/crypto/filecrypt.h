#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/crypto/aes.h"
#include "engine/crypto/hmac_sha1.h"

namespace engine {

// The encryption of a stored file's contents, the WinZip AES scheme without its ZIP container: a
// pass phrase and a random salt give, through PBKDF2-HMAC-SHA1 with 1000 iterations, an AES key, an
// HMAC-SHA1 key and a 2-byte pass-phrase verifier; the contents are enciphered with AES in counter
// mode (64-bit little-endian counter starting at 1) and the cipher text is authenticated with
// HMAC-SHA1 cut to 10 bytes.
//
// For one file: file_crypt_init; file_crypt_encrypt (storing) or file_crypt_decrypt (retrieving)
// once per chunk, in order, chunks of any size; file_crypt_finish once. A wrong pass phrase is not
// detected here: it yields another verifier and another code, which the caller compares.

inline constexpr int kFileCryptMaxPassphrase = 128;
inline constexpr int kFileCryptIterations = 1000;
inline constexpr int kFileCryptVerifierLength = 2;
inline constexpr int kFileCryptMacLength = 10;

// Results of file_crypt_init.
inline constexpr int kFileCryptBadPassphraseLength = -100;
inline constexpr int kFileCryptBadMode = -101;

// Modes 1, 2 and 3 are AES-128, AES-192 and AES-256.
constexpr int file_crypt_key_length(int mode) {
    return 8 * mode + 8;
}
constexpr int file_crypt_salt_length(int mode) {
    return 4 * mode + 4;
}

// The mode a stream uses for a pass phrase of `length` characters: 1 up to 31, 2 from 32 to 47,
// 3 from 48 to 128; 0 for an empty pass phrase or one longer than 128, which are refused.
int file_crypt_mode_for_passphrase(size_t length);

struct FileCryptContext {
    uint8_t counter[16];    // bytes 0 to 7 a little-endian block counter, bytes 8 to 15 zero
    uint8_t keystream[16];  // AES of the counter block
    AesEncryptContext cipher;
    HmacSha1Context authenticator;
    uint32_t position;  // next unused key-stream byte; 16 when the block is used up
    int32_t passphrase_len;
    int32_t mode;
};

// Derives the keys for `mode` from the pass phrase and the salt (file_crypt_salt_length(mode)
// bytes) and writes the 2-byte verifier. Returns 0; kFileCryptBadPassphraseLength when the length
// is negative or above 128 (tested first), kFileCryptBadMode when the mode is not 1, 2 or 3. On an
// error the context is untouched.
int file_crypt_init(int mode, const void* passphrase, int passphrase_len, const uint8_t* salt,
                    uint8_t verifier[2], FileCryptContext* ctx);

// Enciphers a chunk in place and adds the cipher text to the code.
void file_crypt_encrypt(uint8_t* data, size_t len, FileCryptContext* ctx);
// The same from `in` into `out` (the two do not overlap), at no cost beyond the cipher's: a
// caller that must keep its input saves a copy.
void file_crypt_encrypt_copy(const uint8_t* in, uint8_t* out, size_t len, FileCryptContext* ctx);

// Adds a chunk of cipher text to the code and deciphers it in place.
void file_crypt_decrypt(uint8_t* data, size_t len, FileCryptContext* ctx);

// Writes the 10-byte authentication code and returns 10. The keys are wiped then (mode and
// pass-phrase length stay); the context serves again only after file_crypt_init. Chunks given to a
// context without keys are zeroed rather than passed through unenciphered.
int file_crypt_finish(uint8_t mac[10], FileCryptContext* ctx);

// Wipes the whole context. For a context dropped before its finish (a failed or cancelled
// transfer), so that no key material stays behind.
void file_crypt_clear(FileCryptContext* ctx);

}  // namespace engine
