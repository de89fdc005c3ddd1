#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace engine {

// The session key of the control connection, derived from the fields of the server's greeting.
// The selection table and the step rule belong to the protocol: client and server must agree on
// them, so both take them from here.

inline constexpr size_t kSessionKeyMax = 96;

// The fields read from a "220" greeting: five blank-separated fields read from the first decimal
// digit after the first "-" (" %16s %16s %16s %16s %64s"); the fifth may be empty.
struct GreetingFields {
    bool found = false;  // a "-" and a digit after it were there
    int count = 0;       // fields read (0 to 5)
    std::string field[5];
    size_t offset[5] = {};  // where each field read starts in the reply
};

GreetingFields parse_greeting_fields(const std::string& reply);

// True when the fields can carry a key: field 5 exactly 64 upper-case hexadecimal digits and
// field 3 starting with six decimal digits.
bool greeting_key_fields_valid(const GreetingFields& g);

// The step that the protocol derives from the sum of the three two-digit numbers of field 3
// (1 to 11).
int session_key_step(int sum);

// Fills key (at least kSessionKeyMax bytes) from the fields and returns its length. The fields
// must have passed greeting_key_fields_valid.
size_t derive_session_key(const GreetingFields& g, uint8_t* key);

}  // namespace engine
