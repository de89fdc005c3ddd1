#pragma once
// Bytes as lower-case hexadecimal text and back: the user id in a user section's name
// and every scrambled value of the profile.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Writes each of the `count` bytes as two lower-case hexadecimal digits, then a NUL: `output` must
// hold 2 * count + 1 characters. Returns count.
size_t HexEncode(const uint8_t* bytes, char* output, size_t count);

// Reads the NUL-terminated text in pairs of characters, high digit first, into bytes: 0 to 9, a to f
// and A to F are digits, any other character counts as 0. Returns the text's length divided by 2;
// a final odd digit is ignored. `output` must hold that many bytes.
size_t HexDecode(const char* text, uint8_t* output);

// The same on strings: every byte of `bytes`, every character of `text` (a NUL counts as 0).
std::string HexEncode(std::string_view bytes);
std::string HexDecode(std::string_view text);

// The value of one hexadecimal digit (0 to 9, a to f, A to F); -1 for any other character.
int HexDigitValue(char c);
