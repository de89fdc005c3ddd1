/*
 * Reads AES and SHA support from CPUID once and caches it in a function-local static. A relaxed
 * atomic flag can override that result, so every query combines the two to pick the instruction or
 * portable path.
 */
#include "engine/crypto/cpufeatures.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>

#endif

namespace engine {

namespace {

struct CpuFeatures {
    bool aes = false;
    bool sha = false;
};

CpuFeatures detect() {
    CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Without CPUID leaf 1, both flags stay false.
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return f;
    const bool ssse3 = (c >> 9) & 1;
    const bool sse41 = (c >> 19) & 1;
    f.aes = sse41 && ((c >> 25) & 1);
    // The leaf-7 call overwrites c, but ssse3 and sse41 were already taken from leaf 1.
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) f.sha = ssse3 && sse41 && ((b >> 29) & 1);
#endif
    return f;
}

const CpuFeatures& features() {
    // The static makes detect run once, on first use, even with concurrent callers.
    static const CpuFeatures f = detect();
    return f;
}

std::atomic<bool> g_force_portable{false};

}  // namespace

bool crypto_cpu_has_aes() {
    return features().aes;
}
bool crypto_cpu_has_sha() {
    return features().sha;
}

void crypto_force_portable(bool portable) {
    // Relaxed ordering is enough because the flag guards no other data.
    g_force_portable.store(portable, std::memory_order_relaxed);
}

bool crypto_use_aes_instructions() {
    return features().aes && !g_force_portable.load(std::memory_order_relaxed);
}

bool crypto_use_sha_instructions() {
    return features().sha && !g_force_portable.load(std::memory_order_relaxed);
}

}  // namespace engine
