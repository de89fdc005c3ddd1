/*
 * Turns passwords into salted PBKDF2-HMAC-SHA1 records and checks candidates against them.
 * hash_password takes a fresh 16-byte salt from fill_random and derives 20 bytes at
 * kPasswordIterations. verify_password re-derives with the record's own salt, iteration count and
 * hash length, so it can check records made with other counts or lengths.
 */
#include "server/password.h"

#include "engine/crypto/pbkdf2.h"
#include "server/random.h"

namespace archive {

namespace {

constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 20;

std::vector<uint8_t> derive(std::string_view password, const std::vector<uint8_t>& salt, uint32_t iterations,
                            size_t len) {
    std::vector<uint8_t> out(len);
    engine::pbkdf2_hmac_sha1(reinterpret_cast<const uint8_t*>(password.data()), password.size(), salt.data(),
                             salt.size(), iterations, out.data(), out.size());
    return out;
}

}  // namespace

PasswordHash hash_password(std::string_view password) {
    PasswordHash h;
    h.salt.resize(kSaltBytes);
    fill_random(h.salt.data(), h.salt.size());
    h.iterations = kPasswordIterations;
    h.hash = derive(password, h.salt, h.iterations, kHashBytes);
    return h;
}

bool verify_password(std::string_view password, const PasswordHash& stored) {
    // An empty hash or zero iterations never verifies, so a default-constructed PasswordHash
    // accepts no password.
    if (stored.hash.empty() || stored.iterations == 0) return false;
    std::vector<uint8_t> computed = derive(password, stored.salt, stored.iterations, stored.hash.size());
    uint8_t diff = 0;
    // Every byte's difference is ORed in without an early exit; computed has stored.hash.size()
    // bytes, so the indexes match.
    for (size_t i = 0; i < computed.size(); ++i) diff |= static_cast<uint8_t>(computed[i] ^ stored.hash[i]);
    return diff == 0;
}

}  // namespace archive
