// The server's greeting: its fields, whether they can carry a key, the key derived from them, and
// the greeting as it is logged with its key field elided.
//
// The fields are checked against a plain reading of the same rule, which also says where the key
// field stands, so that the elided text can be checked exactly.
#include <cctype>
#include <cstring>
#include <memory>

#include "engine/session.h"
#include "engine/sessionkey.h"
#include "fuzz/fuzz_support.h"

using namespace engine;

namespace {

struct Reading {
    bool found = false;
    int count = 0;
    std::string field[5];
    size_t at[5] = {};
};

bool blank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// From the first decimal digit after the first '-', five fields of at most 16, 16, 16, 16 and 64
// characters, each after any white space.
Reading read_greeting(const std::string& s) {
    Reading r;
    size_t pos = s.find('-');
    if (pos == std::string::npos) return r;
    while (pos < s.size() && !(s[pos] >= '0' && s[pos] <= '9')) ++pos;
    if (pos == s.size()) return r;
    r.found = true;
    const size_t width[5] = {16, 16, 16, 16, 64};
    for (int i = 0; i < 5; ++i) {
        while (pos < s.size() && blank(s[pos])) ++pos;
        if (pos == s.size()) break;
        r.at[i] = pos;
        while (pos < s.size() && !blank(s[pos]) && pos - r.at[i] < width[i]) ++pos;
        r.field[i] = s.substr(r.at[i], pos - r.at[i]);
        r.count = i + 1;
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string greeting(reinterpret_cast<const char*>(data), size);
    const GreetingFields g = parse_greeting_fields(greeting);
    const Reading r = read_greeting(greeting);

    FUZZ_CHECK(g.found == r.found);
    FUZZ_CHECK(g.count == r.count);
    for (int i = 0; i < 5; ++i) FUZZ_CHECK(g.field[i] == r.field[i]);

    // The log must never show the key: the field read as the key is the one replaced.
    const std::string elided = engine::elide_greeting_key(greeting);
    if (r.count == 5) {
        std::string expected = greeting;
        expected.replace(r.at[4], r.field[4].size(), "********");
        FUZZ_CHECK(elided == expected);
    } else {
        FUZZ_CHECK(elided == greeting);
    }

    if (!greeting_key_fields_valid(g)) return 0;
    FUZZ_CHECK(g.field[4].size() == 64);
    FUZZ_CHECK(g.field[2].size() >= 6);

    // Exactly the documented room, on the heap, so that a write past it is caught.
    auto key = std::make_unique<uint8_t[]>(kSessionKeyMax);
    const size_t length = derive_session_key(g, key.get());
    FUZZ_CHECK(length >= 1 && length <= kSessionKeyMax);
    auto again = std::make_unique<uint8_t[]>(kSessionKeyMax);
    FUZZ_CHECK(derive_session_key(g, again.get()) == length);
    FUZZ_CHECK(std::memcmp(key.get(), again.get(), length) == 0);

    // The step comes from the three two-digit numbers at the start of field 3.
    const std::string& f3 = g.field[2];
    int sum = 0;
    for (int i = 0; i < 6; i += 2) sum += (f3[i] - '0') * 10 + (f3[i + 1] - '0');
    const int step = session_key_step(sum);
    FUZZ_CHECK(step >= 1 && step <= 11);
    return 0;
}
