// The archived-stream writer and reader as the storing and retrieving states drive them (pieces of
// 65,536 bytes, output drained after every step), beside what they are built on, run alone on the
// same data: zlib's deflate and inflate, our HMAC-SHA1 and file encryption context, and a plain
// copy. All figures are bytes per second of the file's contents.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/parts.h"
#include "engine/crypto/filecrypt.h"

using namespace engine;

namespace {

using namespace bench_parts;

constexpr size_t kContentSize = 16 * 1024 * 1024;

// Text-like contents: words of a fixed vocabulary, numbers and, now and then, a random byte. It
// deflates to about a third, as logs, sources and documents do.
const std::vector<uint8_t>& contents() {
    static const std::vector<uint8_t> data = [] {
        std::mt19937 rng(2024);
        std::vector<std::string> vocabulary;
        for (int i = 0; i < 400; ++i) {
            std::string word;
            const int length = 2 + static_cast<int>(rng() % 9);
            for (int c = 0; c < length; ++c) word += static_cast<char>('a' + rng() % 26);
            vocabulary.push_back(word);
        }
        std::vector<uint8_t> v;
        v.reserve(kContentSize);
        while (v.size() < kContentSize) {
            const uint32_t r = rng();
            std::string token;
            if (r % 16 == 0) {
                token = std::to_string(rng() % 100000) + " ";
            } else if (r % 64 == 1) {
                token = std::string(1, static_cast<char>(rng())) + "\n";
            } else {
                token = vocabulary[rng() % vocabulary.size()] + (r % 12 == 2 ? ".\n" : " ");
            }
            v.insert(v.end(), token.begin(), token.end());
        }
        v.resize(kContentSize);
        return v;
    }();
    return data;
}

void set_bytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kContentSize));
}

void Writer(benchmark::State& state, bool compress, bool encrypt) {
    std::vector<uint8_t> out;
    out.reserve(2 * kStreamOutputBlock);
    uint64_t stream_size = 0;
    for (auto _ : state) stream_size = write_drained(contents(), compress, encrypt, out);
    state.counters["ratio"] = static_cast<double>(stream_size) / static_cast<double>(kContentSize);
    set_bytes(state);
}

void Reader(benchmark::State& state, bool compress, bool encrypt) {
    const std::vector<uint8_t> stream = written_stream(contents(), compress, encrypt);
    std::vector<uint8_t> file;
    for (auto _ : state)
        if (!read_all(stream, file)) state.SkipWithError("the stream did not read back");
    set_bytes(state);
}

void ZlibDeflate(benchmark::State& state) {
    for (auto _ : state) deflate_all(contents(), false);
    set_bytes(state);
}

void ZlibInflate(benchmark::State& state) {
    const std::vector<uint8_t> packed = deflate_all(contents(), true);
    std::vector<uint8_t> out;
    for (auto _ : state) inflate_all(packed, out);
    set_bytes(state);
}

void HmacSha1(benchmark::State& state) {
    for (auto _ : state) hmac_all(contents());
    set_bytes(state);
}

// The file encryption context alone (counter mode and HMAC-SHA1), on a copy of each piece as the
// writer must make one: its input is the caller's.
void FileCryptEncrypt(benchmark::State& state) {
    const std::vector<uint8_t>& data = contents();
    std::vector<uint8_t> piece(kStreamPieceSize);
    const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (auto _ : state) {
        FileCryptContext ctx;
        uint8_t verifier[2];
        file_crypt_init(1, kPassphrase.data(), static_cast<int>(kPassphrase.size()), salt, verifier, &ctx);
        for (size_t at = 0; at < data.size(); at += kStreamPieceSize) {
            const size_t n = std::min(kStreamPieceSize, data.size() - at);
            std::memcpy(piece.data(), data.data() + at, n);
            file_crypt_encrypt(piece.data(), n, &ctx);
        }
        uint8_t mac[10];
        file_crypt_finish(mac, &ctx);
        benchmark::DoNotOptimize(mac);
    }
    set_bytes(state);
}

void PlainCopy(benchmark::State& state) {
    std::vector<uint8_t> piece;
    for (auto _ : state) copy_all(contents(), piece);
    set_bytes(state);
}

}  // namespace

BENCHMARK(PlainCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(ZlibDeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(ZlibInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(HmacSha1)->Unit(benchmark::kMillisecond);
BENCHMARK(FileCryptEncrypt)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(Writer, neither, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Writer, compressed, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Writer, encrypted, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Writer, both, true, true)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(Reader, neither, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Reader, compressed, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Reader, encrypted, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Reader, both, true, true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
