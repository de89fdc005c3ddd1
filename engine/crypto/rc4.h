#pragma once
#include <cstddef>
#include <cstdint>

namespace engine {

// RC4 with a fresh key schedule on every call, so the same call enciphers and deciphers.
// A key_len of -1 takes the key up to its terminating NUL. One NUL is written after the
// transformed bytes: the buffer must hold len + 1 bytes. An empty key or an empty buffer
// leaves everything untouched.
void rc4_crypt(const void* key, int key_len, void* buffer, size_t len);

}  // namespace engine
