/*
 * Enciphers a profile secret with RC4 under a key and writes it as hexadecimal; the reverse
 * deciphers it, refusing over 255 bytes and cutting the clear text at its first NUL.
 */
#include "app/scrambled_text.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "app/hex_text.h"
#include "engine/crypto/rc4.h"

namespace {
constexpr size_t kScrambledMax = 255;
}

std::string ScrambleText(const std::string& clear, const std::string& key) {
    std::string bytes = clear;
    bytes.push_back('\0');  // rc4_crypt writes a NUL after the bytes
    // The key length is clamped to INT_MAX to fit the int parameter.
    engine::rc4_crypt(key.data(), static_cast<int>(std::min<size_t>(key.size(), INT_MAX)), bytes.data(),
                      clear.size());
    bytes.pop_back();
    return HexEncode(bytes);
}

std::optional<std::string> UnscrambleText(const std::string& stored, const std::string& key, bool hex) {
    std::string bytes = hex ? HexDecode(stored) : stored;
    if (bytes.size() > kScrambledMax) return std::nullopt;
    const size_t size = bytes.size();
    bytes.push_back('\0');
    engine::rc4_crypt(key.data(), static_cast<int>(std::min<size_t>(key.size(), INT_MAX)), bytes.data(),
                      size);
    // The clear text ends at its first NUL, so deciphered bytes "ab\0c" give "ab".
    bytes.resize(std::strlen(bytes.c_str()));
    return bytes;
}
