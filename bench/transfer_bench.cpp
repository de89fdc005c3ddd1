// Whole transfers through the engine against the stand-in archive server over loopback: the store
// and the retrieval of a large file in each form (plain, compressed, encrypted, both) and the
// listing of a folder of 100,000 files. Beside them, on the same contents held in memory, what a
// transfer is built on: a plain copy, zlib's deflate and inflate, our HMAC-SHA1, and the stream
// writer and reader alone; and the I/O of a store alone (the file sent over loopback to a peer
// that drops it). Figures are bytes per second of the file's contents (entries per second for the
// listing), in wall-clock time: the work runs on the engine's thread and in the server.
//
// Each transfer also reports the client's resident memory: "base_MB" when the benchmark starts and
// "peak_MB" the highest it reached while it ran (the high-water mark is reset at the start), so
// that the store and the retrieval of a 64 MB and a 512 MB file show whether memory grows with the
// file. The benchmarks of the parts keep their 64 MB of contents in memory for the rest of the
// run, so the memory figures are read from a run of the transfers alone (a filter such as
// --benchmark_filter='^Store/encrypted/512/'). The server's data folder and the local files live in
// a fresh folder under the temporary directory and are removed at the end. The listing's folder is
// made once per run, by the server as it starts.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/parts.h"
#include "engine/archivedstream.h"
#include "engine/enginehost.h"
#include "engine/transferrequest.h"
#include "tests/support/archive_server.h"

using namespace engine;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr size_t kMiB = 1024 * 1024;
constexpr int64_t kListingEntries = 100'000;
using bench_parts::kPassphrase;
constexpr uint32_t kStamp = 0x5EC7E7;

// ---------------------------------------------------------------- the client's memory

// Linux keeps the resident high-water mark (VmHWM); writing 5 to clear_refs resets it to the
// current size, so each benchmark sees its own peak.
int64_t status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::strtoll(line.c_str() + n + 1, nullptr, 10);
    return -1;
}

void reset_peak_memory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

class MemoryReport {
  public:
    MemoryReport() {
        reset_peak_memory();
        base_kib_ = status_kib("VmRSS");
    }
    void Fill(benchmark::State& state) const {
        state.counters["base_MB"] = static_cast<double>(base_kib_) / 1024.0;
        state.counters["peak_MB"] = static_cast<double>(status_kib("VmHWM")) / 1024.0;
    }

  private:
    int64_t base_kib_;
};

// ---------------------------------------------------------------- the files

// The folder every file of this run lives in, removed at exit by main.
const fs::path& work_dir() {
    static const fs::path dir = [] {
        std::string templ = (fs::temp_directory_path() / "pellary-transfer-bench-XXXXXX").string();
        if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        return fs::path(templ);
    }();
    return dir;
}

// Text-like contents as stream_bench makes them (words of a fixed vocabulary, numbers and now and
// then a random byte; deflates to about a third), produced a megabyte at a time so that no
// whole-file buffer exists in this process either.
class ContentSource {
  public:
    ContentSource() : rng_(2024) {
        for (int i = 0; i < 400; ++i) {
            std::string word;
            const int length = 2 + static_cast<int>(rng_() % 9);
            for (int c = 0; c < length; ++c) word += static_cast<char>('a' + rng_() % 26);
            vocabulary_.push_back(word);
        }
    }
    void Next(std::vector<uint8_t>* out, size_t n) {
        out->clear();
        out->insert(out->end(), carry_.begin(), carry_.end());
        carry_.clear();
        while (out->size() < n) {
            const uint32_t r = rng_();
            std::string token;
            if (r % 16 == 0) {
                token = std::to_string(rng_() % 100000) + " ";
            } else if (r % 64 == 1) {
                token = std::string(1, static_cast<char>(rng_())) + "\n";
            } else {
                token = vocabulary_[rng_() % vocabulary_.size()] + (r % 12 == 2 ? ".\n" : " ");
            }
            out->insert(out->end(), token.begin(), token.end());
        }
        carry_.assign(out->begin() + static_cast<std::ptrdiff_t>(n), out->end());
        out->resize(n);
    }

  private:
    std::mt19937 rng_;
    std::vector<std::string> vocabulary_;
    std::vector<uint8_t> carry_;
};

// The local file of `mib` megabytes, written once per run.
const fs::path& source_file(size_t mib) {
    static std::mutex mutex;
    static std::map<size_t, fs::path> made;
    std::lock_guard lock(mutex);
    auto it = made.find(mib);
    if (it != made.end()) return it->second;
    const fs::path path = work_dir() / ("source-" + std::to_string(mib) + "M.txt");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + path.string());
    ContentSource source;
    std::vector<uint8_t> chunk;
    for (size_t i = 0; i < mib; ++i) {
        source.Next(&chunk, kMiB);
        std::fwrite(chunk.data(), 1, chunk.size(), f);
    }
    std::fclose(f);
    return made.emplace(mib, path).first->second;
}

// The same contents in memory, for the benchmarks of the parts alone.
std::vector<uint8_t> contents_in_memory(size_t mib) {
    std::vector<uint8_t> all;
    all.reserve(mib * kMiB);
    ContentSource source;
    std::vector<uint8_t> chunk;
    for (size_t i = 0; i < mib; ++i) {
        source.Next(&chunk, kMiB);
        all.insert(all.end(), chunk.begin(), chunk.end());
    }
    return all;
}

// ---------------------------------------------------------------- a session with the stand-in

uint32_t adler(const std::string& s) {
    return static_cast<uint32_t>(
        adler32(1, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// What the engine asks of the program, answered without a user: messages are kept only as the
// last few lines (a long run must not grow them), the pass phrase is found by its stamp.
class BenchHost final : public QuietEngineHost {
  public:
    BenchHost() = default;

    void AppendMessageLine(std::vector<std::string>* lines, const std::string& line) override {
        std::lock_guard lock(mutex_);
        if (lines->size() >= 32) lines->erase(lines->begin());
        lines->push_back(line);
    }
    std::string FindPassPhraseByStamp(uint32_t stamp, uint32_t check) override {
        return stamp == kStamp && check == adler(kPassphrase) ? kPassphrase : std::string();
    }

  private:
    std::mutex mutex_;
    EngineHostRegistration registration_{this};
};

BenchHost& quiet_host() {
    static BenchHost host;
    return host;
}

// The stand-in server with one user and one cabinet, in a fresh data folder.
class Server {
  public:
    explicit Server(std::vector<std::string> more = {}) : process_(arguments(std::move(more))) {}
    uint16_t Port() const { return process_.Port(); }

  private:
    static std::vector<std::string> arguments(std::vector<std::string> more) {
        std::vector<std::string> args = {"--add-user", "ACME/ann:pw", "--add-cabinet",
                                         "ACME/Documents:Office"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    ArchiveServerProcess process_;
};

// One logged-on session with a server.
class Session {
  public:
    explicit Session(uint16_t port) : request_(std::make_unique<TransferRequest>()) {
        quiet_host();
        TransferRequest& r = *request_;
        r.function = "logon";
        r.server_host = "127.0.0.1";
        r.server_port = port;
        r.enterprise = "ACME";
        r.userid = "ann";
        r.password = "pw";
        r.client_text = "pellary 3.84 transfer_bench";
        r.message_callback = route_transfer_messages;
        r.callback_data = &r;
        r.message_lines = &messages_;
        r.session_opened_callback = register_server_session;
        r.session_closed_callback = unregister_server_session;
        r.area = "Documents";
        r.binary = 1;
        r.passphrase = kPassphrase;
        r.passphrase_check = adler(kPassphrase);
        r.passphrase_stamp = kStamp;
        start_transfer_thread(&r);
        if (!r.done_event.Wait(60s) || r.return_code != 0) throw std::runtime_error("logon failed");
    }
    ~Session() {
        TransferRequest& r = *request_;
        if (r.thread_handle && r.thread_handle->Running()) {
            r.function = "quit";
            r.work_event.Set();
            r.thread_handle->WaitEnded(60s);
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // One function; false when it did not finish in time or did not succeed.
    bool Run(const std::string& function, uint32_t flags, const std::string& local, const std::string& name,
             int64_t local_size = 0) {
        TransferRequest& r = *request_;
        r.function = function;
        r.flags = flags;
        r.local_path = local;
        r.server_name = name;
        r.local_size = local_size;
        r.option_text.clear();
        if (!hand_over_work(&r) || !r.done_event.Wait(600s)) return false;
        return r.return_code == 0;
    }
    TransferRequest& request() { return *request_; }
    std::string LastMessage() { return messages_.empty() ? std::string("(no message)") : messages_.back(); }

  private:
    std::unique_ptr<TransferRequest> request_;
    std::vector<std::string> messages_;
};

uint32_t form_flags(bool compress, bool encrypt) {
    return (compress ? TF_COMPRESS : 0u) | (encrypt ? TF_ENCRYPT : 0u);
}

// ---------------------------------------------------------------- transfers

// state.range(0): the file's size in megabytes. Every transfer makes a new file at its
// destination, as a first store or a restore does: what a replacement costs besides (the stand-in
// dropping the old version's bytes, the file system dropping the old local file) is taken away
// between iterations, outside the timing.
void Store(benchmark::State& state, bool compress, bool encrypt) {
    const size_t mib = static_cast<size_t>(state.range(0));
    const fs::path& source = source_file(mib);
    const int64_t size = static_cast<int64_t>(mib * kMiB);
    const std::string name = "\\bench\\store.txt";
    Server server;
    Session session(server.Port());
    const MemoryReport memory;
    for (auto _ : state) {
        if (!session.Run("put", form_flags(compress, encrypt), source.string(), name, size)) {
            state.SkipWithError(("the store failed: " + session.LastMessage()).c_str());
            break;
        }
        state.PauseTiming();
        const bool deleted = session.Run("del", 0, "", name);
        state.ResumeTiming();
        if (!deleted) {
            state.SkipWithError(("deleting the stored file failed: " + session.LastMessage()).c_str());
            break;
        }
    }
    memory.Fill(state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void Retrieve(benchmark::State& state, bool compress, bool encrypt) {
    const size_t mib = static_cast<size_t>(state.range(0));
    const fs::path& source = source_file(mib);
    const int64_t size = static_cast<int64_t>(mib * kMiB);
    const fs::path back = work_dir() / "retrieved.txt";
    const std::string name = "\\bench\\retrieve.txt";
    Server server;
    Session session(server.Port());
    if (!session.Run("put", form_flags(compress, encrypt), source.string(), name, size)) {
        state.SkipWithError(("the store before the retrievals failed: " + session.LastMessage()).c_str());
        return;
    }
    const MemoryReport memory;
    for (auto _ : state) {
        if (!session.Run("get", 0, back.string(), name)) {
            state.SkipWithError(("the retrieval failed: " + session.LastMessage()).c_str());
            break;
        }
        state.PauseTiming();
        std::error_code ec;
        const bool whole = fs::file_size(back, ec) == static_cast<uintmax_t>(size);
        fs::remove(back, ec);
        state.ResumeTiming();
        if (!whole) {
            state.SkipWithError("the retrieved file has another size");
            break;
        }
    }
    memory.Fill(state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

// ---------------------------------------------------------------- the listing

// A server holding a folder of kListingEntries empty files, made once per run and ended by main,
// and the session that lists it. The server records the files as it starts (--add-files), as
// stores of empty files would have: a store for each through the engine took minutes. The session
// is framed, as every real session is.
struct ListingFixture {
    Server server{{"--add-files", "ACME/Documents:many\\file:" + std::to_string(kListingEntries)}};
    std::unique_ptr<Session> session;
};

std::unique_ptr<ListingFixture>& listing_fixture() {
    static std::unique_ptr<ListingFixture> fixture;
    return fixture;
}

void List(benchmark::State& state) {
    auto& fixture = listing_fixture();
    if (!fixture) {
        const auto start = std::chrono::steady_clock::now();
        auto made = std::make_unique<ListingFixture>();
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "a server with a folder of %lld files started in %.1f s\n",
                     static_cast<long long>(kListingEntries), secs);
        made->session = std::make_unique<Session>(made->server.Port());
        fixture = std::move(made);
    }
    Session& session = *fixture->session;
    TransferRequest& r = session.request();
    size_t lines = 0;
    for (auto _ : state) {
        r.listing_lines.clear();
        if (!session.Run("list", 0, "", "\\many\\*")) {
            state.SkipWithError(("the listing failed: " + session.LastMessage()).c_str());
            break;
        }
        lines = r.listing_lines.size();
    }
    // A heading line and the closing line besides the entries.
    if (lines != static_cast<size_t>(kListingEntries) + 2)
        state.SkipWithError(("the listing had " + std::to_string(lines) + " lines").c_str());
    r.listing_lines.clear();
    r.listing_lines.shrink_to_fit();
    state.counters["entries_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(kListingEntries),
                           benchmark::Counter::kIsRate);
}

// ---------------------------------------------------------------- the parts alone

constexpr size_t kPartsMiB = 64;

const std::vector<uint8_t>& parts_contents() {
    static const std::vector<uint8_t> data = contents_in_memory(kPartsMiB);
    return data;
}

void set_parts_bytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kPartsMiB * kMiB));
}

void PlainCopy(benchmark::State& state) {
    std::vector<uint8_t> piece;
    for (auto _ : state) bench_parts::copy_all(parts_contents(), piece);
    set_parts_bytes(state);
}

void ZlibDeflate(benchmark::State& state) {
    for (auto _ : state) bench_parts::deflate_all(parts_contents(), false);
    set_parts_bytes(state);
}

void ZlibInflate(benchmark::State& state) {
    const std::vector<uint8_t> packed = bench_parts::deflate_all(parts_contents(), true);
    std::vector<uint8_t> out;
    for (auto _ : state) bench_parts::inflate_all(packed, out);
    set_parts_bytes(state);
}

void HmacSha1(benchmark::State& state) {
    for (auto _ : state) bench_parts::hmac_all(parts_contents());
    set_parts_bytes(state);
}

// The I/O bound of a store, on the file the transfers read.
void FileOverLoopback(benchmark::State& state) {
    const std::string path = source_file(kPartsMiB).string();
    for (auto _ : state)
        if (bench_parts::send_file_to_discarding_peer(path) != kPartsMiB * kMiB) {
            state.SkipWithError("the peer did not receive the whole file");
            break;
        }
    set_parts_bytes(state);
}

void WriterAlone(benchmark::State& state, bool compress, bool encrypt) {
    std::vector<uint8_t> out;
    out.reserve(2 * kStreamOutputBlock);
    for (auto _ : state) bench_parts::write_drained(parts_contents(), compress, encrypt, out);
    set_parts_bytes(state);
}

void ReaderAlone(benchmark::State& state, bool compress, bool encrypt) {
    const std::vector<uint8_t> stream = bench_parts::written_stream(parts_contents(), compress, encrypt);
    std::vector<uint8_t> file;
    for (auto _ : state)
        if (!bench_parts::read_all(stream, file)) state.SkipWithError("the stream did not read back");
    set_parts_bytes(state);
}

// ---------------------------------------------------------------- a transfer beside its yardstick

// A transfer and the part it is held against, in turn within each iteration, so that both see the
// same load on a shared machine. The time is the transfer's; "vs_reference" is the transfer's
// speed over the yardstick's, "reference_GiBps" the yardstick's own (it runs on the contents in
// memory, which are the file's bytes; the I/O bound reads the file itself).
//
// HMAC-SHA1 hashes an eighth of the contents in each iteration, the next eighth each time, so that
// the client and the stand-in rest between two stores about as long as between the stores of a
// batch. Over the whole 64 MB (40 ms) the kernel's load figures for their sleeping threads, halved
// every 32 ms, sink so far that the next store's first wake-ups put the stand-in's receiving thread
// on the CPU of the engine's thread, where the two take turns for the rest of the store: 5 to 15 ms
// on the run queue for the stand-in against 0.1 ms in a batch, a cost of having the server on the
// client's own machine. A streaming hash runs at the same speed over 8 MB as over 64 MB. Deflate and
// inflate need whole streams, and the I/O bound's set-up (a listener, a thread, a connection) would
// weigh on less than the whole file, so those take everything.
constexpr size_t kHmacSlices = 8;

enum class Yardstick { kDeflate, kHmac, kInflate, kIo };

void Beside(benchmark::State& state, Yardstick yardstick) {
    const fs::path& source = source_file(kPartsMiB);
    const int64_t size = static_cast<int64_t>(kPartsMiB * kMiB);
    const std::vector<uint8_t>& data = parts_contents();
    const bool retrieve = yardstick == Yardstick::kInflate;
    const uint32_t flags = yardstick == Yardstick::kHmac ? TF_ENCRYPT
                           : yardstick == Yardstick::kIo ? 0u
                                                         : TF_COMPRESS;
    std::vector<uint8_t> packed, out(kStreamOutputBlock);
    if (retrieve) packed = bench_parts::deflate_all(data, true);
    const std::string name = "\\bench\\beside.txt";
    const fs::path back = work_dir() / "beside.txt";
    Server server;
    Session session(server.Port());
    if (retrieve && !session.Run("put", flags, source.string(), name, size)) {
        state.SkipWithError(("the store before the retrievals failed: " + session.LastMessage()).c_str());
        return;
    }
    using Clock = std::chrono::steady_clock;
    double transfer_s = 0, reference_s = 0, reference_bytes = 0;
    const size_t slice = data.size() / kHmacSlices;
    size_t next_slice = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool ok = retrieve ? session.Run("get", 0, back.string(), name)
                                 : session.Run("put", flags, source.string(), name, size);
        const auto t1 = Clock::now();
        switch (yardstick) {
            case Yardstick::kDeflate:
                bench_parts::deflate_all(data, false);
                break;
            case Yardstick::kHmac:
                bench_parts::hmac_range(data.data() + next_slice * slice, slice);
                next_slice = (next_slice + 1) % kHmacSlices;
                break;
            case Yardstick::kInflate:
                bench_parts::inflate_all(packed, out);
                break;
            case Yardstick::kIo:
                if (bench_parts::send_file_to_discarding_peer(source.string()) !=
                    static_cast<uint64_t>(size)) {
                    state.SkipWithError("the peer did not receive the whole file");
                    return;
                }
                break;
        }
        const auto t2 = Clock::now();
        if (!ok) {
            state.SkipWithError(("the transfer failed: " + session.LastMessage()).c_str());
            break;
        }
        const double transfer = std::chrono::duration<double>(t1 - t0).count();
        transfer_s += transfer;
        reference_s += std::chrono::duration<double>(t2 - t1).count();
        reference_bytes += static_cast<double>(yardstick == Yardstick::kHmac ? slice : data.size());
        state.SetIterationTime(transfer);
        std::error_code ec;
        if (retrieve ? !fs::remove(back, ec) : !session.Run("del", 0, "", name)) {
            state.SkipWithError("the transferred file could not be removed");
            break;
        }
    }
    if (transfer_s > 0 && reference_s > 0) {
        const double transfer_speed =
            static_cast<double>(state.iterations()) * static_cast<double>(size) / transfer_s;
        const double reference_speed = reference_bytes / reference_s;
        state.counters["vs_reference"] = transfer_speed / reference_speed;
        state.counters["reference_GiBps"] = reference_speed / (1024.0 * 1024.0 * 1024.0);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

}  // namespace

BENCHMARK(PlainCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(ZlibDeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(ZlibInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(HmacSha1)->Unit(benchmark::kMillisecond);
BENCHMARK(FileOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_CAPTURE(WriterAlone, plain, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WriterAlone, compressed, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WriterAlone, encrypted, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WriterAlone, both, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReaderAlone, plain, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReaderAlone, compressed, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReaderAlone, encrypted, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReaderAlone, both, true, true)->Unit(benchmark::kMillisecond);

// 1 MB for what a transfer costs besides its bytes, 64 MB for the speed; 512 MB once per
// repetition, for the memory figures. The time is wall-clock
// time; the CPU column is the whole client process's (the engine's thread does the work), which
// shows how much of a transfer the client spends waiting for the server and the network.
#define PELLARY_TRANSFER(fn, name, compress, encrypt) \
    BENCHMARK_CAPTURE(fn, name, compress, encrypt)    \
        ->Arg(1)                                      \
        ->Arg(64)                                     \
        ->Unit(benchmark::kMillisecond)               \
        ->MeasureProcessCPUTime()                     \
        ->UseRealTime();                              \
    BENCHMARK_CAPTURE(fn, name, compress, encrypt)    \
        ->Arg(512)                                    \
        ->Iterations(1)                               \
        ->Unit(benchmark::kMillisecond)               \
        ->MeasureProcessCPUTime()                     \
        ->UseRealTime()

PELLARY_TRANSFER(Store, plain, false, false);
PELLARY_TRANSFER(Store, compressed, true, false);
PELLARY_TRANSFER(Store, encrypted, false, true);
PELLARY_TRANSFER(Store, both, true, true);
PELLARY_TRANSFER(Retrieve, plain, false, false);
PELLARY_TRANSFER(Retrieve, compressed, true, false);
PELLARY_TRANSFER(Retrieve, encrypted, false, true);
PELLARY_TRANSFER(Retrieve, both, true, true);

BENCHMARK_CAPTURE(Beside, store_compressed_vs_deflate, Yardstick::kDeflate)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(4.0)
    ->UseManualTime();
BENCHMARK_CAPTURE(Beside, store_plain_vs_io, Yardstick::kIo)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseManualTime();
BENCHMARK_CAPTURE(Beside, store_encrypted_vs_hmac, Yardstick::kHmac)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseManualTime();
BENCHMARK_CAPTURE(Beside, retrieve_compressed_vs_inflate, Yardstick::kInflate)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseManualTime();

BENCHMARK(List)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    int rc = 0;
    try {
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "transfer_bench: %s\n", e.what());
        rc = 1;
    }
    // Before static destruction: the session's thread uses the host, and the folder goes last.
    listing_fixture().reset();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(work_dir(), ec);
    return rc;
}
