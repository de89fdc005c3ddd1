/*
 * Reads bytes from the kernel's getrandom and builds bounded numbers and hex strings from them.
 * fill_random loops because one call may return fewer bytes than asked. It retries on EINTR and
 * throws on any other failure.
 */
#include "server/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace archive {

void fill_random(void* out, size_t len) {
    auto* p = static_cast<uint8_t*>(out);
    while (len > 0) {
        ssize_t n = ::getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("getrandom failed");
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
}

unsigned random_below(unsigned bound) {
    uint32_t v = 0;
    fill_random(&v, sizeof v);
    // A bound of 0 gives 0 instead of dividing by zero.
    return bound ? v % bound : 0;
}

std::string random_hex(size_t len) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::vector<uint8_t> bytes(len);
    fill_random(bytes.data(), len);
    std::string out;
    out.reserve(len * 2);
    for (uint8_t b : bytes) {
        // High nibble first: byte 0x3C becomes "3C".
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

}  // namespace archive
