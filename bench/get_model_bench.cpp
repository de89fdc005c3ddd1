// The retrieving dialog's model over 100,000 listing lines as the stand-in writes them (no
// retrieval column, the name at 73): ParseListing into the model beside the server file list's
// reader alone (ListingStore::Parse), and one folder item of 100,000 entries excluded and included
// again, which moves every entry below it twice.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "server/listing.h"
#include "transfer/get_model.h"
#include "window/server_listing.h"

namespace {

std::vector<std::string> MakeLines(const std::string& folder) {
    std::vector<std::string> out = {archive::listing_header(false)};
    for (int i = 0; i < 100000; ++i) {
        archive::ListingEntry e;
        e.name = "file" + std::to_string((i * 7919) % 100000) + ".txt";
        e.size = static_cast<uint64_t>(i) * 37 % 5000000;
        e.modified = e.captured = "20241213:101500";
        e.discard = "20270101";
        e.versions = 1;
        out.push_back(archive::listing_line(e, false));
    }
    if (!folder.empty()) {
        archive::ListingEntry f;
        f.name = folder;
        f.folder = true;
        out.insert(out.begin() + 1, archive::listing_line(f, false));
    }
    out.emplace_back(archive::kListingTrailer);
    return out;
}

const std::vector<std::string>& Lines() {
    static const std::vector<std::string> lines = MakeLines("");
    return lines;
}

void BM_ReaderAlone(benchmark::State& state) {
    for (auto _ : state) {
        server_listing::ListingStore store;
        store.Parse(Lines(), 30, 1700000000);
        benchmark::DoNotOptimize(store.size());
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_ReaderAlone)->Unit(benchmark::kMillisecond);

void BM_ParseListingIntoModel(benchmark::State& state) {
    for (auto _ : state) {
        GetModel model([](const std::string&) {});
        model.ParseListing(Lines());
        benchmark::DoNotOptimize(model.total_bytes());
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_ParseListingIntoModel)->Unit(benchmark::kMillisecond);

// A model whose one top folder holds 100,000 files.
void BM_ExcludeAndIncludeAFolder(benchmark::State& state) {
    const std::vector<std::string> top = MakeLines("big");
    std::vector<std::string> below = Lines();
    std::string last;
    GetModel model([&](const std::string& path) { last = path; });
    model.BeginRefresh();
    while (model.BuildTransferList()) model.ParseListing(last.find("big") != std::string::npos ? below : top);
    size_t row = 0;
    for (size_t i = 0; i < model.items().size(); ++i)
        if (model.items()[i].folder) row = i;
    for (auto _ : state) {
        model.ToggleExclusion({row});
        model.ToggleExclusion({row});
        benchmark::DoNotOptimize(model.total_bytes());
    }
    state.SetItemsProcessed(state.iterations() * 200000);
}
BENCHMARK(BM_ExcludeAndIncludeAFolder)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
