#pragma once
#include <string.h>
#include <cstddef>

namespace engine {

// Clears key material in a way the compiler may not drop as a dead store.
inline void crypto_wipe(void* p, size_t n) {
    explicit_bzero(p, n);
}

}  // namespace engine
