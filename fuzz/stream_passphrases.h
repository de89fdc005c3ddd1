#pragma once
// The pass phrases the stream targets know, one for each key length, and the lookup a scheduled
// retrieval has: phrases by stamp and by index, no prompt.
//
// The streams of the seeds are written with stamp n (1 to 3) for phrase n; any other stamp finds
// a phrase that fits no stream, so that the search goes on through the phrases by index.
#include <cstdint>
#include <string>

#include "engine/archivedstream.h"

namespace fuzz {

using namespace engine;

inline const std::string kPhrases[3] = {
    "password",                                                       // 8: AES-128
    "a phrase of forty characters for aes 192",                       // 40: AES-192
    "and a longer phrase of sixty characters to make it AES-256 ok",  // 61: AES-256
};
inline const std::string kWrongPhrase = "not the phrase of any stream";

inline std::string phrase_for_stamp(uint32_t stamp) {
    return stamp >= 1 && stamp <= 3 ? kPhrases[stamp - 1] : kWrongPhrase;
}

// The lookup; `by_stamp` and `by_index` say which sources it has, `request` fills the request's
// own phrase (which a stream without a key stamp tries first).
inline PassphraseLookup lookup(bool by_stamp, bool by_index, bool request) {
    PassphraseLookup l;
    if (request) l.request_passphrase = kPhrases[2];
    if (by_stamp) l.find_by_stamp = [](uint32_t stamp, uint32_t) { return phrase_for_stamp(stamp); };
    if (by_index)
        l.get_by_index = [](int index) { return index >= 0 && index < 3 ? kPhrases[index] : std::string(); };
    return l;
}

}  // namespace fuzz
