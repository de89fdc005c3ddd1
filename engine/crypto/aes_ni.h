#pragma once
// Counter-mode key stream with the x86 AES instructions, shared by the block cipher's counter mode
// and by the file cipher, which runs it beside its SHA rounds. Only for translation units that
// check the processor first.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace engine::aes_ni {

#define PELLARY_AES_NI_TARGET __attribute__((target("aes,sse4.1")))

// The key stream of the N counter values after `ctr` (N even), which is advanced to the last of
// them. The counter occupies the low 64-bit lane, so a 64-bit lane addition is the little-endian
// increment that wraps without carrying into bytes 8 to 15. N blocks in flight keep the AES unit
// busy despite each instruction's latency; with the round count a template argument the rounds
// unroll with the keys in registers.
template <int Rounds, int N>
PELLARY_AES_NI_TARGET __attribute__((always_inline)) inline void keystream(const __m128i* rk, __m128i& ctr,
                                                                           __m128i* ks) {
    const __m128i one = _mm_set_epi64x(0, 1);
    const __m128i two = _mm_set_epi64x(0, 2);
    ks[0] = _mm_add_epi64(ctr, one);
    ks[1] = _mm_add_epi64(ctr, two);
#pragma GCC unroll 8
    for (int i = 2; i < N; ++i) ks[i] = _mm_add_epi64(ks[i - 2], two);
    ctr = ks[N - 1];
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) ks[i] = _mm_xor_si128(ks[i], rk[0]);
#pragma GCC unroll 14
    for (int r = 1; r < Rounds; ++r)
#pragma GCC unroll 8
        for (int i = 0; i < N; ++i) ks[i] = _mm_aesenc_si128(ks[i], rk[r]);
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) ks[i] = _mm_aesenclast_si128(ks[i], rk[Rounds]);
}

}  // namespace engine::aes_ni

#endif
