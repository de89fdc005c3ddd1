/*
 * Keeps a 260-byte pool and a 260-byte output buffer and hands out output bytes until they run
 * out, then refreshes both. A refresh moves the current pool into output, refills the pool from
 * the caller's source, XORs in kernel bytes, folds the old pool back in with a complemented XOR,
 * and runs the SHA-1-based mix over both buffers. random_pool_init must run before
 * random_pool_read, because the output buffer is only filled by a refresh.
 */
#include "engine/crypto/randompool.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "engine/crypto/byteorder.h"
#include "engine/crypto/sha1.h"
#include "engine/crypto/wipe.h"

namespace engine {

namespace {

// Width of one mixed chunk, the size of a SHA-1 chaining value; 260 bytes are 13 such chunks.
constexpr uint32_t kChunk = 20;

// Fills buf from the kernel's random source; returns how many bytes it got (all of them unless the
// system has neither getrandom nor a readable /dev/urandom).
size_t system_random(uint8_t* buf, size_t len) {
    // getrandom is tried first; EINTR retries, while any other failure or a zero return stops this
    // loop with what was read so far.
    size_t got = 0;
    while (got < len) {
        const ssize_t n = getrandom(buf + got, len - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    if (got == len) return got;
    // /dev/urandom is read only for the bytes still missing, so a short getrandom result is
    // continued rather than overwritten.
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return got;
    while (got < len) {
        const ssize_t n = read(fd, buf + got, len - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    close(fd);
    return got;
}

void refresh(RandomPool* p) {
    // The current pool becomes the next output before the pool is refilled; output is mixed
    // separately below, so it never equals the new pool.
    std::memcpy(p->output, p->pool, kRandomPoolSize);

    for (uint32_t n = 0; n < kRandomPoolSize;) {
        uint32_t got = p->source(p->pool + n, kRandomPoolSize - n);
        // A source returning 0 ends the refill and the pool keeps its old bytes from n onward; the
        // clamp below keeps a source that reports more than asked from moving n past the end.
        if (got == 0) break;
        n += got < kRandomPoolSize - n ? got : kRandomPoolSize - n;
    }
    // The caller's source may be as weak as a clock; the kernel's bytes keep salts unpredictable.
    uint8_t fresh[kRandomPoolSize];
    const size_t fresh_len = system_random(fresh, sizeof fresh);
    // Only fresh_len kernel bytes are XORed in; a short read leaves the rest of the pool as the
    // source wrote it.
    for (size_t i = 0; i < fresh_len; ++i) p->pool[i] ^= fresh[i];
    crypto_wipe(fresh, sizeof fresh);

    for (uint32_t i = 0; i < kRandomPoolSize; ++i)
        p->pool[i] = static_cast<uint8_t>(~(p->pool[i] ^ p->output[i]));
    random_pool_mix(p->pool);
    random_pool_mix(p->output);
}

}  // namespace

void random_pool_mix(uint8_t buffer[kRandomPoolSize]) {
    uint8_t block[64];
    for (uint32_t i = 0; i < kRandomPoolSize; i += kChunk) {
        // For i = 0 the chain value is the last chunk, not yet replaced in this pass; for later i
        // it is the chunk just replaced.
        const uint8_t* prev = buffer + (i == 0 ? kRandomPoolSize : i) - kChunk;
        uint32_t state[5];
        for (int w = 0; w < 5; ++w) state[w] = load_le32(prev + 4 * w);
        // Example i = 240: head is 20, so the block is bytes 240..259 followed by bytes 0..43,
        // which were already replaced earlier in this pass.
        const uint32_t head = kRandomPoolSize - i < 64 ? kRandomPoolSize - i : 64;
        std::memcpy(block, buffer + i, head);
        std::memcpy(block + head, buffer, 64 - head);
        sha1_compress(state, block, 1);
        for (int w = 0; w < 5; ++w) store_le32(buffer + i + 4 * w, state[w]);
        crypto_wipe(state, sizeof state);
    }
    crypto_wipe(block, sizeof block);
}

void random_pool_init(RandomPoolSource source, RandomPool* pool) {
    std::memset(pool, 0, sizeof *pool);
    pool->source = source;
    refresh(pool);
    // Twenty extra mixes between the two refreshes spread the first source bytes through the pool
    // before the second refresh turns it into output.
    for (int i = 0; i < 20; ++i) random_pool_mix(pool->pool);
    refresh(pool);
    pool->position = 0;
}

// Example: at position 0, len 300 copies 260 bytes, refreshes, then copies 40 more, leaving
// position at 40.
void random_pool_read(uint8_t* out, uint32_t len, RandomPool* pool) {
    while (len != 0) {
        const uint32_t left = kRandomPoolSize - pool->position;
        const uint32_t n = len < left ? len : left;
        std::memcpy(out, pool->output + pool->position, n);
        out += n;
        len -= n;
        pool->position += n;
        if (pool->position == kRandomPoolSize) {
            refresh(pool);
            pool->position = 0;
        }
    }
}

void random_pool_clear(RandomPool* pool) {
    crypto_wipe(pool, sizeof *pool);
}

uint32_t random_pool_clock_source(uint8_t* dest, uint32_t max_len) {
    uint64_t v = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::steady_clock::now().time_since_epoch())
                                           .count());
    // With max_len 0 this returns 0, which stops refresh from asking again; with max_len 3 only
    // bits 0..23 of the counter are written.
    const uint32_t n = max_len < 8 ? max_len : 8;
    for (uint32_t i = 0; i < n; ++i, v >>= 8) dest[i] = static_cast<uint8_t>(v);
    return n;
}

}  // namespace engine
