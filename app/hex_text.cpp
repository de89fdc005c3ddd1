/*
 * Converts bytes to lower-case hexadecimal text and back. The pointer versions write a NUL or read
 * up to one, and the string versions work on views of any content. Both share EncodeInto and
 * DecodeInto.
 */
#include "app/hex_text.h"

#include <cstring>

namespace {

// Indexed by a half byte: 0xA7 gives 'a' from 0xA7 >> 4 = 10, then '7' from 0xA7 & 0x0F.
constexpr char kDigits[] = "0123456789abcdef";

// Non-digits decode as 0, so "zz" yields the byte 0.
uint8_t DigitValue(char c) {
    const int value = HexDigitValue(c);
    return static_cast<uint8_t>(value < 0 ? 0 : value);
}

void EncodeInto(const uint8_t* bytes, char* output, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        output[2 * i] = kDigits[bytes[i] >> 4];
        output[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
}

void DecodeInto(const char* text, size_t pairs, uint8_t* output) {
    for (size_t i = 0; i < pairs; ++i)
        output[i] = static_cast<uint8_t>(DigitValue(text[2 * i]) << 4 | DigitValue(text[2 * i + 1]));
}

}  // namespace

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

size_t HexEncode(const uint8_t* bytes, char* output, size_t count) {
    EncodeInto(bytes, output, count);
    output[2 * count] = '\0';
    return count;
}

size_t HexDecode(const char* text, uint8_t* output) {
    // An odd length drops the last character: "abc" decodes one byte.
    const size_t pairs = std::strlen(text) / 2;
    DecodeInto(text, pairs, output);
    return pairs;
}

std::string HexEncode(std::string_view bytes) {
    std::string text(bytes.size() * 2, '\0');
    EncodeInto(reinterpret_cast<const uint8_t*>(bytes.data()), text.data(), bytes.size());
    return text;
}

std::string HexDecode(std::string_view text) {
    std::string bytes(text.size() / 2, '\0');
    DecodeInto(text.data(), bytes.size(), reinterpret_cast<uint8_t*>(bytes.data()));
    return bytes;
}
