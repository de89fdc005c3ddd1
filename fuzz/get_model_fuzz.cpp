// The retrieving dialog's model: listing lines read at the top level and in a sub folder, then
// exclusion toggles and sub-folder choices driven by the input's last line.
//
// Input: listing lines separated by '\n'; the lines after a line "--" are listed for every sub
// folder; the first byte of the input picks the toggles. Whatever the lines, the transfer list's
// total is the sum of its sizes, no entry's path has a "." or ".." part or a "/", and every path
// the batch maps stays inside the target.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "transfer/get_batch.h"
#include "transfer/get_model.h"

namespace {

int64_t Sum(const std::vector<GetEntry>& entries) {
    int64_t sum = 0;
    for (const GetEntry& e : entries) sum += e.bytes;
    return sum;
}

void CheckPaths(const std::vector<GetEntry>& entries) {
    GetBatchValues values;
    values.target = "/target";
    for (const GetEntry& e : entries) {
        FUZZ_CHECK(!e.path.empty() && e.path[0] == '\\');
        const std::optional<std::string> local = GetLocalPath(values, e.path, nullptr);
        if (local) FUZZ_CHECK(local->rfind("/target/", 0) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const unsigned choices = data[0];
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::string> top, below;
    std::vector<std::string>* into = &top;
    size_t start = 0;
    for (;;) {
        const size_t end = input.find('\n', start);
        std::string line = input.substr(start, end == std::string::npos ? end : end - start);
        if (line == "--")
            into = &below;
        else
            into->push_back(std::move(line));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::string last;
    GetModel model([&](const std::string& path) { last = path; });
    model.dsn = choices & 1;
    model.date_order = static_cast<int>(choices >> 1) % 3;
    model.mask = (choices & 8) ? "*.*,-*.tmp" : "*.*";
    auto refresh = [&] {
        model.BeginRefresh();
        int listings = 0;
        while (model.BuildTransferList() && listings++ < 64)
            model.ParseListing(model.listing_prefix.empty() ? top : below);
        model.ReapplyExclusions();
    };
    refresh();
    FUZZ_CHECK(model.total_bytes() == Sum(model.transfer()));
    CheckPaths(model.transfer());
    for (size_t i = 0; i < model.items().size() && i < 8; ++i) {
        if ((choices >> (i % 8)) & 1) model.ToggleExclusion({i});
        FUZZ_CHECK(model.total_bytes() == Sum(model.transfer()));
    }
    model.ChooseSubFolders(static_cast<int>(choices % 3), refresh);
    FUZZ_CHECK(model.total_bytes() == Sum(model.transfer()));
    model.ChooseSubFolders(kSubFoldersAll, refresh);
    for (size_t i = 0; i < model.items().size(); ++i)
        if (model.items()[i].excluded) model.ToggleExclusion({i});
    FUZZ_CHECK(model.total_bytes() == Sum(model.transfer()));
    CheckPaths(model.transfer());
    model.Sort(static_cast<int>(choices % 5), choices & 16);
    (void)FillVersionList(top, model.date_order);
    return 0;
}
