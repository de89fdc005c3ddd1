#pragma once
// What a transfer is built on, each run alone over contents held in memory the way the storing and
// retrieving states drive it: pieces of 65,536 bytes in, output blocks of 131,072 bytes drained
// after every step; and the file and socket I/O of a store alone, as its bound. Shared by the
// stream and the transfer benchmarks.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/archivedstream.h"
#include "engine/crypto/hmac_sha1.h"
#include "platform/net.h"

namespace bench_parts {

using namespace engine;

inline const std::string kPassphrase = "a pass phrase of modest length";  // mode 1, as most are

// Copies the contents piece by piece, as reading a file into a buffer would.
inline void copy_all(const std::vector<uint8_t>& data, std::vector<uint8_t>& piece) {
    piece.resize(kStreamPieceSize);
    for (size_t at = 0; at < data.size(); at += kStreamPieceSize) {
        std::memcpy(piece.data(), data.data() + at, std::min(kStreamPieceSize, data.size() - at));
        benchmark::DoNotOptimize(piece.data());
    }
}

// deflate with the stream's settings (the default level); `keep` returns what it made.
inline std::vector<uint8_t> deflate_all(const std::vector<uint8_t>& data, bool keep) {
    std::vector<uint8_t> out(kStreamOutputBlock), all;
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
            if (keep) all.insert(all.end(), out.data(), out.data() + (out.size() - z.avail_out));
            benchmark::DoNotOptimize(out.data());
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }
    deflateEnd(&z);
    return all;
}

inline void inflate_all(const std::vector<uint8_t>& packed, std::vector<uint8_t>& out) {
    out.resize(kStreamOutputBlock);
    z_stream z{};
    inflateInit(&z);
    for (size_t at = 0; at < packed.size(); at += kStreamPieceSize) {
        z.next_in = const_cast<Bytef*>(packed.data() + at);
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

inline void hmac_range(const uint8_t* data, size_t length) {
    HmacSha1Context ctx;
    hmac_sha1_clear(&ctx);
    hmac_sha1_add_key(kPassphrase.data(), 16, &ctx);
    for (size_t at = 0; at < length; at += kStreamPieceSize)
        hmac_sha1_add_data(data + at, static_cast<uint32_t>(std::min(kStreamPieceSize, length - at)), &ctx);
    uint8_t mac[20];
    hmac_sha1_finish(mac, 20, &ctx);
    benchmark::DoNotOptimize(mac);
}

inline void hmac_all(const std::vector<uint8_t>& data) {
    hmac_range(data.data(), data.size());
}

// The I/O a store cannot do without, and nothing more: the file read as a store reads it, 65,536
// bytes at a time, and sent over loopback TCP (sockets as the system makes them) to a peer thread
// that receives into a buffer and drops the bytes. A store through the stand-in does this and more
// (the stream writer, the server's file), so its speed over this tells how much it spends besides
// its I/O. Returns the bytes the peer received, once it has seen the end; 0 when a socket could
// not be had.
inline uint64_t send_file_to_discarding_peer(const std::string& path) {
    constexpr size_t kReadSize = 65'536;  // the stream's unit of reading
    uint16_t port = 0;
    const platform::Socket listener = platform::ListenTcp("127.0.0.1", 0, &port);
    if (listener == platform::kInvalidSocket) return 0;
    uint64_t received = 0;
    std::thread peer([&] {
        const platform::Socket s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0) return;
        // The stand-in's receive size.
        std::vector<char> buf(262'144);
        for (long n; (n = platform::RecvSome(s, buf.data(), buf.size())) > 0;) {
            received += static_cast<uint64_t>(n);
            benchmark::DoNotOptimize(buf.data());
        }
        platform::CloseSocket(s);
    });
    const platform::Socket out = platform::NewTcpSocket();
    in_addr loopback{};
    platform::ResolveIpv4("127.0.0.1", &loopback);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = loopback;
    to.sin_port = htons(port);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    const bool connected = out != platform::kInvalidSocket &&
                           ::connect(out, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    if (connected && f) {
        std::vector<char> data(kReadSize);
        for (size_t n; (n = std::fread(data.data(), 1, data.size(), f)) > 0;) {
            for (size_t at = 0; at < n;) {
                const long sent = platform::SendSome(out, data.data() + at, n - at);
                if (sent <= 0) break;
                at += static_cast<size_t>(sent);
            }
        }
    }
    if (f) std::fclose(f);
    // The close is the end the peer reads to; without a connection the peer's accept is woken by
    // the listener's shutdown instead.
    platform::CloseSocket(out);
    if (!connected) ::shutdown(listener, SHUT_RDWR);
    peer.join();
    platform::CloseSocket(listener);
    return received;
}

inline StreamWriterOptions writer_options(bool compress, bool encrypt) {
    StreamWriterOptions o;
    o.compress = compress;
    o.encrypt = encrypt;
    o.passphrase = kPassphrase;
    return o;
}

// The writer with its output drained after every step, into a buffer kept at its length as the
// store's writer thread keeps its buffers; returns the stream's length.
inline uint64_t write_drained(const std::vector<uint8_t>& data, bool compress, bool encrypt,
                              std::vector<uint8_t>& out) {
    ArchivedStreamWriter writer(writer_options(compress, encrypt));
    out.clear();
    writer.Begin(&out);
    size_t used = 0;
    for (size_t at = 0; at < data.size(); at += kStreamPieceSize) {
        used = 0;
        writer.AddPiece(data.data() + at, std::min(kStreamPieceSize, data.size() - at), &out, &used);
        benchmark::DoNotOptimize(out.data());
    }
    used = 0;
    writer.Finish(&out, &used);
    return writer.stream_bytes();
}

// The whole stream of the contents.
inline std::vector<uint8_t> written_stream(const std::vector<uint8_t>& data, bool compress, bool encrypt) {
    ArchivedStreamWriter writer(writer_options(compress, encrypt));
    std::vector<uint8_t> stream;
    writer.Begin(&stream);
    for (size_t at = 0; at < data.size(); at += kStreamPieceSize)
        writer.AddPiece(data.data() + at, std::min(kStreamPieceSize, data.size() - at), &stream);
    writer.Finish(&stream);
    return stream;
}

// The reader, its output copied as writing the file would; false when the stream does not read
// back.
inline bool read_all(const std::vector<uint8_t>& stream, std::vector<uint8_t>& file) {
    file.resize(kStreamOutputBlock);
    StreamReaderOptions options;
    options.passphrases.find_by_stamp = [](uint32_t, uint32_t) { return kPassphrase; };
    ArchivedStreamReader reader(std::move(options), [&file](const uint8_t* p, size_t n) {
        std::memcpy(file.data(), p, n);
        benchmark::DoNotOptimize(file.data());
        return true;
    });
    for (size_t at = 0; at < stream.size(); at += kStreamPieceSize)
        reader.Feed(stream.data() + at, std::min(kStreamPieceSize, stream.size() - at));
    return reader.Finish().ok();
}

}  // namespace bench_parts
