// The archived-stream writer and reader as the storing and retrieving states drive them (pieces of
// 65,536 bytes, output drained after every step), beside what they are built on, run alone on the
// same data: zlib's deflate and inflate, our HMAC-SHA1 and file encryption context, and a plain
// copy. All figures are bytes per second of the file's contents.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/archivedstream.h"
#include "engine/crypto/filecrypt.h"
#include "engine/crypto/hmac_sha1.h"

namespace {

constexpr size_t kContentSize = 16 * 1024 * 1024;
const std::string kPassphrase = "a pass phrase of modest length";  // mode 1, as most are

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

StreamWriterOptions writer_options(bool compress, bool encrypt) {
    StreamWriterOptions o;
    o.compress = compress;
    o.encrypt = encrypt;
    o.passphrase = kPassphrase;
    return o;
}

std::vector<uint8_t> written_stream(bool compress, bool encrypt) {
    const std::vector<uint8_t>& data = contents();
    ArchivedStreamWriter writer(writer_options(compress, encrypt));
    std::vector<uint8_t> stream;
    writer.Begin(&stream);
    for (size_t at = 0; at < data.size(); at += kStreamPieceSize)
        writer.AddPiece(data.data() + at, std::min(kStreamPieceSize, data.size() - at), &stream);
    writer.Finish(&stream);
    return stream;
}

void Writer(benchmark::State& state, bool compress, bool encrypt) {
    const std::vector<uint8_t>& data = contents();
    std::vector<uint8_t> out;
    out.reserve(2 * kStreamOutputBlock);
    size_t stream_size = 0;
    for (auto _ : state) {
        ArchivedStreamWriter writer(writer_options(compress, encrypt));
        writer.Begin(&out);
        out.clear();
        for (size_t at = 0; at < data.size(); at += kStreamPieceSize) {
            writer.AddPiece(data.data() + at, std::min(kStreamPieceSize, data.size() - at), &out);
            benchmark::DoNotOptimize(out.data());
            out.clear();
        }
        writer.Finish(&out);
        out.clear();
        stream_size = writer.stream_bytes();
    }
    state.counters["ratio"] = static_cast<double>(stream_size) / static_cast<double>(kContentSize);
    set_bytes(state);
}

void Reader(benchmark::State& state, bool compress, bool encrypt) {
    const std::vector<uint8_t> stream = written_stream(compress, encrypt);
    std::vector<uint8_t> file(kStreamOutputBlock);
    for (auto _ : state) {
        StreamReaderOptions options;
        options.passphrases.find_by_stamp = [](uint32_t, uint32_t) { return kPassphrase; };
        // The sink copies what it gets, as writing the local file would.
        ArchivedStreamReader reader(std::move(options), [&file](const uint8_t* p, size_t n) {
            std::memcpy(file.data(), p, n);
            benchmark::DoNotOptimize(file.data());
            return true;
        });
        for (size_t at = 0; at < stream.size(); at += kStreamPieceSize)
            reader.Feed(stream.data() + at, std::min(kStreamPieceSize, stream.size() - at));
        if (!reader.Finish().ok()) state.SkipWithError("the stream did not read back");
    }
    set_bytes(state);
}

// deflate alone with the stream's settings: the default level, window and memory level, pieces of
// 65,536 bytes, 131,072-byte output blocks.
void ZlibDeflate(benchmark::State& state) {
    const std::vector<uint8_t>& data = contents();
    std::vector<uint8_t> out(kStreamOutputBlock);
    for (auto _ : state) {
        z_stream z{};
        deflateInit(&z, Z_DEFAULT_COMPRESSION);
        for (size_t at = 0; at < data.size(); at += kStreamPieceSize) {
            const size_t n = std::min(kStreamPieceSize, data.size() - at);
            z.next_in = const_cast<Bytef*>(data.data() + at);
            z.avail_in = static_cast<uInt>(n);
            const int flush = at + n == data.size() ? Z_FINISH : Z_NO_FLUSH;
            int rc;
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                rc = deflate(&z, flush);
                benchmark::DoNotOptimize(out.data());
            } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        }
        deflateEnd(&z);
    }
    set_bytes(state);
}

void ZlibInflate(benchmark::State& state) {
    // The very deflate stream the compressed reader gets: without the marker and the trailer.
    std::vector<uint8_t> packed = written_stream(true, false);
    packed = std::vector<uint8_t>(packed.begin() + 4, packed.end() - 8);
    std::vector<uint8_t> out(kStreamOutputBlock);
    for (auto _ : state) {
        z_stream z{};
        inflateInit(&z);
        for (size_t at = 0; at < packed.size(); at += kStreamPieceSize) {
            z.next_in = packed.data() + at;
            z.avail_in = static_cast<uInt>(std::min(kStreamPieceSize, packed.size() - at));
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                inflate(&z, Z_NO_FLUSH);
                benchmark::DoNotOptimize(out.data());
            } while (z.avail_out == 0);
        }
        inflateEnd(&z);
    }
    set_bytes(state);
}

void HmacSha1(benchmark::State& state) {
    const std::vector<uint8_t>& data = contents();
    for (auto _ : state) {
        HmacSha1Context ctx;
        hmac_sha1_clear(&ctx);
        hmac_sha1_add_key(kPassphrase.data(), 16, &ctx);
        for (size_t at = 0; at < data.size(); at += kStreamPieceSize)
            hmac_sha1_add_data(data.data() + at,
                               static_cast<uint32_t>(std::min(kStreamPieceSize, data.size() - at)), &ctx);
        uint8_t mac[20];
        hmac_sha1_finish(mac, 20, &ctx);
        benchmark::DoNotOptimize(mac);
    }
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
    const std::vector<uint8_t>& data = contents();
    std::vector<uint8_t> piece(kStreamPieceSize);
    for (auto _ : state) {
        for (size_t at = 0; at < data.size(); at += kStreamPieceSize) {
            std::memcpy(piece.data(), data.data() + at, std::min(kStreamPieceSize, data.size() - at));
            benchmark::DoNotOptimize(piece.data());
        }
    }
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
