// The server file list's listing store over 100,000 lines as the stand-in writes them: parsing
// and storing beside copying the lines alone, sorting by name and by size, and the texts of a
// 50-row screen.
//
// Then the list filled the way the pane fills it, from a stand-in folder of 100,000 entries over
// loopback: the engine's "list" request run to its end, the listing parsed into the store and the
// engine's lines released, beside the engine's listing alone (wall-clock time: the work runs on the
// engine's thread and in the server). And what the stored listing costs in memory, from the heap's
// own counts (glibc's mallinfo2, every arena): the engine's lines alone, the peak while the store
// is built beside them, and the store once they are released, each in bytes per line beside the
// listing's bytes; with the resident high-water mark of the whole fill for comparison. The
// memory figures are read from a run of that benchmark alone (--benchmark_filter=StoredListing),
// since the others leave their own allocations behind.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/enginehost.h"
#include "engine/transferrequest.h"
#include "server/listing.h"
#include "tests/support/archive_server.h"
#include "window/server_listing.h"

namespace {

using namespace server_listing;
using namespace std::chrono_literals;

const std::vector<std::string>& Lines() {
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> out = {archive::listing_header(true)};
        for (int i = 0; i < 100000; ++i) {
            archive::ListingEntry e;
            e.name = "file" + std::to_string((i * 7919) % 100000) + ".txt";
            e.size = static_cast<uint64_t>(i) * 37 % 5000000;
            e.modified = e.captured = "20241213:101500";
            e.discard = "20270101";
            e.versions = 1;
            out.push_back(archive::listing_line(e, true));
        }
        out.emplace_back(archive::kListingTrailer);
        return out;
    }();
    return lines;
}

void BM_CopyLinesAlone(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<std::string> copy = Lines();
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_CopyLinesAlone)->Unit(benchmark::kMillisecond);

void BM_ParseAndStore(benchmark::State& state) {
    for (auto _ : state) {
        ListingStore store;
        store.Parse(Lines(), 30, 1700000000);
        benchmark::DoNotOptimize(store.size());
    }
}
BENCHMARK(BM_ParseAndStore)->Unit(benchmark::kMillisecond);

void BM_Sort(benchmark::State& state) {
    const Field field = state.range(0) == 0 ? kName : kSize;
    ListingStore store;
    store.Parse(Lines(), 30, 1700000000);
    bool descending = false;
    for (auto _ : state) {
        store.Sort(field, descending);
        descending = !descending;
    }
}
BENCHMARK(BM_Sort)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ScreenOfCells(benchmark::State& state) {
    ListingStore store;
    store.Parse(Lines(), 30, 1700000000);
    const ServerColumns columns = MakeServerColumns(true, false);
    const DateFormats formats;
    for (auto _ : state) {
        for (size_t row = 50000; row < 50050; ++row)
            for (int c = 0; c < columns.count(); ++c)
                benchmark::DoNotOptimize(CellText(store.Line(row), columns.FieldAt(c), formats));
    }
}
BENCHMARK(BM_ScreenOfCells)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------- filled from the stand-in

constexpr size_t kServerEntries = 100'000;
// As the pane lists a folder: its path and the mask, with the retrieval column.
const std::string kFolderMask = "many/*";
constexpr int kWarningDays = 30;

// What the engine asks of the program, answered without a user; messages are kept only as the last
// few lines, so that a failure can say why without a long run growing them.
class BenchHost final : public engine::QuietEngineHost {
  public:
    BenchHost() = default;
    void AppendMessageLine(std::vector<std::string>* lines, const std::string& line) override {
        std::lock_guard lock(mutex_);
        if (lines->size() >= 32) lines->erase(lines->begin());
        lines->push_back(line);
    }

  private:
    std::mutex mutex_;
    engine::EngineHostRegistration registration_{this};
};

// The stand-in with a folder of kServerEntries empty files, recorded as it starts (a store of each
// through the engine would take minutes), and one logged-on session with it. Made once per run by
// the first benchmark that needs it and ended by main, before the host goes.
class ListingServer {
  public:
    ListingServer()
        : process_({"--add-user", "ACME/ann:pw", "--add-cabinet", "ACME/Documents:Office", "--add-files",
                    "ACME/Documents:many\\file:" + std::to_string(kServerEntries)}),
          request_(std::make_unique<engine::TransferRequest>()) {
        engine::TransferRequest& r = *request_;
        r.function = "logon";
        r.server_host = "127.0.0.1";
        r.server_port = process_.Port();
        r.enterprise = "ACME";
        r.userid = "ann";
        r.password = "pw";
        r.client_text = "pellary 3.84 server_listing_bench";
        r.message_callback = engine::route_transfer_messages;
        r.callback_data = &r;
        r.message_lines = &messages_;
        r.session_opened_callback = engine::register_server_session;
        r.session_closed_callback = engine::unregister_server_session;
        r.area = "Documents";
        engine::start_transfer_thread(&r);
        if (!r.done_event.Wait(60s) || r.return_code != 0) throw std::runtime_error("logon failed");
    }
    ~ListingServer() {
        engine::TransferRequest& r = *request_;
        if (r.thread_handle && r.thread_handle->Running()) {
            r.function = "quit";
            r.work_event.Set();
            r.thread_handle->WaitEnded(60s);
        }
    }
    ListingServer(const ListingServer&) = delete;
    ListingServer& operator=(const ListingServer&) = delete;

    // The pane's request: a fresh listing of the folder, to its end; false when it failed.
    bool List() {
        engine::TransferRequest& r = *request_;
        r.listing_lines.clear();
        r.function = "list";
        r.local_path.clear();
        r.server_name = kFolderMask;
        r.option_text.clear();
        r.binary = 0;
        r.flags = engine::TF_SHOW_SRET;
        r.stored_size = r.local_size = r.bytes_transferred = 0;
        if (!engine::hand_over_work(&r) || !r.done_event.Wait(600s)) return false;
        return r.return_code == 0;
    }
    std::vector<std::string>& lines() { return request_->listing_lines; }
    std::string LastMessage() { return messages_.empty() ? std::string("(no message)") : messages_.back(); }

  private:
    BenchHost host_;
    ArchiveServerProcess process_;
    std::unique_ptr<engine::TransferRequest> request_;
    std::vector<std::string> messages_;
};

std::unique_ptr<ListingServer>& listing_server() {
    static std::unique_ptr<ListingServer> server;
    return server;
}

ListingServer& StartedServer() {
    auto& server = listing_server();
    if (!server) {
        const auto start = std::chrono::steady_clock::now();
        server = std::make_unique<ListingServer>();
        std::fprintf(stderr, "a server with a folder of %zu files started in %.1f s\n", kServerEntries,
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return *server;
}

// Lists once; false (and the benchmark skipped) unless the listing has every entry, a heading
// and the closing line.
bool ListWhole(ListingServer& server, benchmark::State& state) {
    if (!server.List()) {
        state.SkipWithError(("the listing failed: " + server.LastMessage()).c_str());
        return false;
    }
    if (server.lines().size() != kServerEntries + 2) {
        state.SkipWithError(("the listing had " + std::to_string(server.lines().size()) + " lines").c_str());
        return false;
    }
    return true;
}

// What the pane does with a finished listing: parse it into its store, give the engine's lines
// back, and sort when the server's order is not the list's.
void StoreListing(ListingStore& store, std::vector<std::string>& lines) {
    store.Parse(lines, kWarningDays, std::time(nullptr));
    lines.clear();
    lines.shrink_to_fit();
    if (store.stats().unsorted) store.Sort(kName, false);
}

void SetEntryRate(benchmark::State& state) {
    state.counters["entries_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(kServerEntries),
                           benchmark::Counter::kIsRate);
}

void BM_EngineListingAlone(benchmark::State& state) {
    ListingServer& server = StartedServer();
    for (auto _ : state)
        if (!ListWhole(server, state)) break;
    server.lines().clear();
    server.lines().shrink_to_fit();
    SetEntryRate(state);
}
BENCHMARK(BM_EngineListingAlone)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// The store lives on between listings, as the pane's does: each parse drops the one before.
void BM_EngineListingIntoList(benchmark::State& state) {
    ListingServer& server = StartedServer();
    ListingStore store;
    double storing_seconds = 0;
    for (auto _ : state) {
        if (!ListWhole(server, state)) break;
        const auto start = std::chrono::steady_clock::now();
        StoreListing(store, server.lines());
        storing_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(store.size());
    }
    if (state.iterations() > 0) {
        state.counters["store_ms"] = storing_seconds * 1000.0 / static_cast<double>(state.iterations());
        state.counters["unsorted"] = store.stats().unsorted ? 1 : 0;
    }
    if (store.size() != kServerEntries)
        state.SkipWithError(("the list holds " + std::to_string(store.size()) + " rows").c_str());
    SetEntryRate(state);
}
BENCHMARK(BM_EngineListingIntoList)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// Bytes the heap holds for the program, in every arena, large blocks included.
int64_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

// Linux keeps the resident high-water mark (VmHWM); writing 5 to clear_refs resets it.
int64_t StatusKib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::strtoll(line.c_str() + n + 1, nullptr, 10);
    return -1;
}

// One fill, measured step by step; per line of the listing (its data lines).
void BM_StoredListingMemory(benchmark::State& state) {
    ListingServer& server = StartedServer();
    for (auto _ : state) {
        server.lines().clear();
        server.lines().shrink_to_fit();
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        const int64_t rss_before = StatusKib("VmRSS") * 1024;
        const int64_t before = HeapInUse();
        if (!ListWhole(server, state)) break;
        const int64_t with_lines = HeapInUse();
        size_t listing_bytes = 0;
        for (const std::string& line : server.lines())
            if (!IsHeaderLine(line) && !IsTrailerLine(line)) listing_bytes += line.size();
        // The store is made while the engine's lines are still held: that is the peak.
        auto store = std::make_unique<ListingStore>();
        store->Parse(server.lines(), kWarningDays, std::time(nullptr));
        const int64_t peak = HeapInUse();
        server.lines().clear();
        server.lines().shrink_to_fit();
        if (store->stats().unsorted) store->Sort(kName, false);
        const int64_t stored = HeapInUse();
        const int64_t rss_peak = StatusKib("VmHWM") * 1024;
        benchmark::DoNotOptimize(store->size());

        const double lines = static_cast<double>(store->size());
        const double line_bytes = static_cast<double>(listing_bytes) / lines;
        state.counters["lines"] = lines;
        state.counters["listing_B_per_line"] = line_bytes;
        state.counters["engine_lines_B_per_line"] = static_cast<double>(with_lines - before) / lines;
        state.counters["peak_B_per_line"] = static_cast<double>(peak - before) / lines;
        state.counters["stored_B_per_line"] = static_cast<double>(stored - before) / lines;
        state.counters["aim_B_per_line"] = 2 * line_bytes + 32;
        state.counters["rss_peak_B_per_line"] = static_cast<double>(rss_peak - rss_before) / lines;
    }
}
BENCHMARK(BM_StoredListingMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    int rc = 0;
    try {
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "server_listing_bench: %s\n", e.what());
        rc = 1;
    }
    // Before static destruction: the session's thread uses the host the server holds.
    listing_server().reset();
    benchmark::Shutdown();
    return rc;
}
