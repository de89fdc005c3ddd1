/*
 * Splits a server greeting into its numbered fields and derives the session key from them.
 * parse_greeting_fields reads up to five blank-delimited tokens, starting at the first digit after
 * the first dash. The caller checks them with greeting_key_fields_valid before derive_session_key
 * uses them. The key is the fields' characters and the decoded hex bytes, reversed and then
 * sampled in chunks in the order of a fixed position table.
 */
#include "engine/sessionkey.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace engine {

namespace {

// 32 distinct positions from 1 to 32, in the order their chunks are taken.
constexpr std::array<int, 32> kSelectionTable = {7,  23, 1,  30, 14, 19, 5,  27, 11, 32, 3,
                                                 17, 25, 9,  21, 2,  29, 13, 6,  31, 16, 4,
                                                 26, 10, 20, 8,  28, 15, 24, 12, 18, 22};

// Checked at compile time, so each table position names a distinct chunk.
constexpr bool table_is_permutation() {
    bool seen[33] = {};
    for (int p : kSelectionTable) {
        if (p < 1 || p > 32 || seen[p]) return false;
        seen[p] = true;
    }
    return true;
}
static_assert(table_is_permutation());

// Reads one blank-delimited token of at most `width` characters, as sscanf's "%Ns" does.
bool read_token(const std::string& s, size_t& pos, size_t width, std::string& out, size_t& start) {
    while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
    if (pos >= s.size()) return false;
    start = pos;
    while (pos < s.size() && pos - start < width && !std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
    out.assign(s, start, pos - start);
    return true;
}

int hex_nibble(char c) {
    // The protocol's rule: a character above '@' counts as its code minus 55, any other as minus 48.
    return c > '@' ? c - 55 : c - 48;
}

}  // namespace

GreetingFields parse_greeting_fields(const std::string& reply) {
    GreetingFields g;
    size_t dash = reply.find('-');
    if (dash == std::string::npos) return g;
    size_t pos = dash;
    while (pos < reply.size() && !std::isdigit(static_cast<unsigned char>(reply[pos]))) ++pos;
    if (pos >= reply.size()) return g;
    g.found = true;
    static const size_t widths[5] = {16, 16, 16, 16, 64};
    for (int i = 0; i < 5; ++i) {
        // count records the fields actually read; fields after a short greeting stay empty.
        if (!read_token(reply, pos, widths[i], g.field[i], g.offset[i])) break;
        g.count = i + 1;
    }
    return g;
}

bool greeting_key_fields_valid(const GreetingFields& g) {
    const std::string& f5 = g.field[4];
    if (f5.size() != 64) return false;
    for (char c : f5)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    const std::string& f3 = g.field[2];
    if (f3.size() < 6) return false;
    for (int i = 0; i < 6; ++i)
        if (!std::isdigit(static_cast<unsigned char>(f3[i]))) return false;
    return true;
}

// Example: a third field starting "123456" gives 12+34+56 = 102, and 102 % 11 + 1 = 4, so the step
// is always 1 to 11.
int session_key_step(int sum) {
    return sum % 11 + 1;
}

// Expects fields that passed greeting_key_fields_valid, since it reads six digits of the third
// field unchecked; returns the bytes written, at most kSessionKeyMax.
size_t derive_session_key(const GreetingFields& g, uint8_t* key) {
    std::vector<uint8_t> work;
    for (int i : {2, 3, 0, 1}) work.insert(work.end(), g.field[i].begin(), g.field[i].end());
    const std::string& hex = g.field[4];
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        work.push_back(static_cast<uint8_t>((hex_nibble(hex[i]) << 4) + hex_nibble(hex[i + 1])));

    const std::string& f3 = g.field[2];
    int sum = 0;
    for (int i = 0; i < 6; i += 2) sum += (f3[i] - '0') * 10 + (f3[i + 1] - '0');
    const size_t step = static_cast<size_t>(session_key_step(sum));

    std::reverse(work.begin(), work.end());
    size_t len = 0;
    for (int p : kSelectionTable) {
        // With step 4, position 7 starts at byte 24; positions past the end are skipped, and the
        // last chunk may be short.
        size_t offset = static_cast<size_t>(p - 1) * step;
        if (offset >= work.size()) continue;
        size_t n = std::min(step, work.size() - offset);
        if (len + n > kSessionKeyMax) n = kSessionKeyMax - len;
        std::copy_n(work.begin() + static_cast<long>(offset), n, key + len);
        len += n;
    }
    // Clears the working copy of the key material before it is freed.
    std::fill(work.begin(), work.end(), 0);
    return len;
}

}  // namespace engine
