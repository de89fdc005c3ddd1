/*
 * Tests rc4_crypt, which transforms a buffer in place under a key. The key is given either by
 * explicit length or, with length -1, read up to its terminating NUL. Each published case is run
 * both ways, compared with the published cipher text, and then run again to get back the plain
 * text. hex is a local encoder, because this file uses neither the shared helpers nor the two-path
 * fixture.
 */
#include "engine/crypto/rc4.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace engine;

namespace {

// Encodes only the first n bytes, so the extra byte after the text is not part of the comparison.
std::string hex(const std::vector<uint8_t>& v, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[v[i] >> 4];
        s += d[v[i] & 15];
    }
    return s;
}

TEST(CryptoRc4, PublishedVectorsWithLengthOrTerminatedKey) {
    struct Case {
        const char* key;
        const char* text;
        const char* cipher;
    } cases[] = {{"Key", "Plaintext", "bbf316e8d940af0ad3"},
                 {"Wiki", "pedia", "1021bf0420"},
                 {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"}};
    for (const auto& c : cases) {
        std::string t = c.text;
        for (int by_nul = 0; by_nul < 2; ++by_nul) {
            std::vector<uint8_t> buf(t.begin(), t.end());
            buf.push_back(0x55);
            // Length -1 makes rc4_crypt read the key up to its NUL; otherwise the exact length is
            // passed.
            int klen = by_nul ? -1 : static_cast<int>(std::string(c.key).size());
            rc4_crypt(c.key, klen, buf.data(), t.size());
            EXPECT_EQ(hex(buf, t.size()), c.cipher) << c.key;
            EXPECT_EQ(buf[t.size()], 0);
            // A second call with the same key restarts the keystream and restores the plain text.
            rc4_crypt(c.key, klen, buf.data(), t.size());
            EXPECT_EQ(std::string(buf.begin(), buf.begin() + t.size()), t);
        }
    }
}

// An empty key given through NUL termination, a key of length 0, or data of length 0 must each
// leave all four bytes unchanged.
TEST(CryptoRc4, EmptyKeyOrDataLeavesBufferUntouched) {
    std::vector<uint8_t> buf = {1, 2, 3, 0x55};
    rc4_crypt("", -1, buf.data(), 3);
    rc4_crypt("k", 0, buf.data(), 3);
    rc4_crypt("k", 1, buf.data(), 0);
    EXPECT_EQ(buf, (std::vector<uint8_t>{1, 2, 3, 0x55}));
}

}  // namespace
