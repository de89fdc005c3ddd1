// The server file list's listing store over 100,000 lines as the stand-in writes them: parsing
// and storing beside copying the lines alone, sorting by name and by size, and the texts of a
// 50-row screen.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "server/listing.h"
#include "window/server_listing.h"

namespace {

using namespace server_listing;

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

}  // namespace

BENCHMARK_MAIN();
