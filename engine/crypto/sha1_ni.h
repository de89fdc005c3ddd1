#pragma once
// The SHA-1 rounds with the x86 SHA extensions, shared by the hash and by the file cipher, which
// runs them beside its AES rounds. Only for translation units that check the processor first.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstdint>

namespace engine::sha1_ni {

#define PELLARY_SHA_NI_TARGET __attribute__((target("sha,ssse3,sse4.1")))

// Four rounds per step with the SHA extensions. Step s uses message words 4s..4s+3 held in
// m[s % 4]; while it runs, the words of later steps are prepared (sha1msg1 three steps ahead, the
// XOR two steps ahead, sha1msg2 one step ahead), the chaining the instructions are designed for.
#define SHA1_STEP(s, ecur, eoth, mcur, mnext, mnext2, mnext3)                 \
    do {                                                                      \
        ecur = _mm_sha1nexte_epu32(ecur, mcur);                               \
        eoth = abcd;                                                          \
        if ((s) >= 3 && (s) <= 18) mnext = _mm_sha1msg2_epu32(mnext, mcur);   \
        abcd = _mm_sha1rnds4_epu32(abcd, ecur, (s) / 5);                      \
        if ((s) >= 1 && (s) <= 16) mnext3 = _mm_sha1msg1_epu32(mnext3, mcur); \
        if ((s) >= 2 && (s) <= 17) mnext2 = _mm_xor_si128(mnext2, mcur);      \
    } while (0)

// One compression. abcd holds H0..H3 with H0 in the top lane, e holds H4 in the top lane and
// zeros below; the message words are in the same order (word 4k in the top lane of m[k]).
PELLARY_SHA_NI_TARGET __attribute__((always_inline)) inline void rounds(__m128i& abcd, __m128i& e, __m128i m0,
                                                                        __m128i m1, __m128i m2, __m128i m3) {
    const __m128i abcd_save = abcd;
    __m128i e0 = _mm_add_epi32(e, m0);
    __m128i e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
    SHA1_STEP(1, e1, e0, m1, m2, m3, m0);
    SHA1_STEP(2, e0, e1, m2, m3, m0, m1);
    SHA1_STEP(3, e1, e0, m3, m0, m1, m2);
    SHA1_STEP(4, e0, e1, m0, m1, m2, m3);
    SHA1_STEP(5, e1, e0, m1, m2, m3, m0);
    SHA1_STEP(6, e0, e1, m2, m3, m0, m1);
    SHA1_STEP(7, e1, e0, m3, m0, m1, m2);
    SHA1_STEP(8, e0, e1, m0, m1, m2, m3);
    SHA1_STEP(9, e1, e0, m1, m2, m3, m0);
    SHA1_STEP(10, e0, e1, m2, m3, m0, m1);
    SHA1_STEP(11, e1, e0, m3, m0, m1, m2);
    SHA1_STEP(12, e0, e1, m0, m1, m2, m3);
    SHA1_STEP(13, e1, e0, m1, m2, m3, m0);
    SHA1_STEP(14, e0, e1, m2, m3, m0, m1);
    SHA1_STEP(15, e1, e0, m3, m0, m1, m2);
    SHA1_STEP(16, e0, e1, m0, m1, m2, m3);
    SHA1_STEP(17, e1, e0, m1, m2, m3, m0);
    SHA1_STEP(18, e0, e1, m2, m3, m0, m1);
    SHA1_STEP(19, e1, e0, m3, m0, m1, m2);
    e = _mm_sha1nexte_epu32(e0, e);
    abcd = _mm_add_epi32(abcd, abcd_save);
}
#undef SHA1_STEP

PELLARY_SHA_NI_TARGET __attribute__((always_inline)) inline __m128i load_abcd(const uint32_t st[5]) {
    return _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(st)), 0x1B);
}

PELLARY_SHA_NI_TARGET __attribute__((always_inline)) inline __m128i load_e(const uint32_t st[5]) {
    return _mm_set_epi32(static_cast<int>(st[4]), 0, 0, 0);
}

PELLARY_SHA_NI_TARGET __attribute__((always_inline)) inline void store_state(uint32_t st[5], __m128i abcd,
                                                                             __m128i e) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(st), _mm_shuffle_epi32(abcd, 0x1B));
    st[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

}  // namespace engine::sha1_ni

#endif
