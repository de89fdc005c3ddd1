#pragma once
// The scrambled form of the profile's secrets: RC4 under the whole text of the matching user id,
// written as lower-case hexadecimal (older profiles keep the enciphered bytes themselves).
#include <optional>
#include <string>

std::string ScrambleText(const std::string& clear, const std::string& key);
// The clear text of a stored value: hexadecimal when `hex`, RC4 under `key`, a text that ends at
// its first NUL. None when the enciphered bytes are over 255 (such a value counts as none).
std::optional<std::string> UnscrambleText(const std::string& stored, const std::string& key, bool hex);
