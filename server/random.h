#pragma once
#include <cstddef>
#include <string>

namespace archive {

// Fills `out` with bytes from the operating system's random source.
void fill_random(void* out, size_t len);

// A random number from 0 to bound - 1.
unsigned random_below(unsigned bound);

// `len` random bytes as upper-case hexadecimal digits.
std::string random_hex(size_t len);

}  // namespace archive
