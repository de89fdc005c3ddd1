#pragma once
// The order in which every list of the program sorts names: runs of digits compare as numbers
// ("file9" before "file10"), everything else by letter without regard to case. Texts are UTF-8;
// a malformed byte compares as a character of its own, so any two texts have an order.
#include <string>
#include <string_view>

// One character of a UTF-8 text: the code point, or for a byte that starts no valid sequence a
// value above the Unicode range that keeps the byte (so malformed texts still compare and match).
// Reads from text[at] and advances at past it.
char32_t NextCodePoint(std::string_view text, size_t& at);

// The character's case-insensitive form: lower case for Latin (with Latin-1 and Latin
// Extended-A), Greek and Cyrillic capitals; every other character as it is.
char32_t FoldCase(char32_t c);

// The text as case-folded code points, for matching and comparing character by character.
std::u32string FoldedCodePoints(std::string_view text);

// Natural order: -1, 0 or 1. Digit runs compare by value, a shorter run of leading zeros first
// when the values are equal; other characters compare case-insensitively by code point.
int NaturalCompare(std::string_view a, std::string_view b);

// Case-insensitive order by code point, without the digit rule: -1, 0 or 1.
int CaseInsensitiveCompare(std::string_view a, std::string_view b);
