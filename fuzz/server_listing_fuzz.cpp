// The server file list's reader of listings: the store, its statistics, the merge of several
// listings, the sorts and the cell texts of every line.
//
// Input: a listing, its lines separated by '\n'. Whatever the lines, the store keeps every line
// that is no header or trailer (one of each name after a merge), counts each as a file, never
// reads outside a line, and every sort is a permutation of the same lines in which no folder
// follows a file (ascending) or precedes one (descending).
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "window/server_listing.h"

using namespace server_listing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = input.find('\n', start);
        lines.push_back(input.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    size_t data_lines = 0, headers = 0;
    for (const std::string& line : lines) {
        if (IsHeaderLine(line))
            ++headers;
        else if (!IsTrailerLine(line))
            ++data_lines;
    }
    std::vector<std::string> excluded = lines;
    ExcludeMatching(excluded, "*.t?p");
    FUZZ_CHECK(excluded.size() <= lines.size());

    ListingStore store;
    store.Parse(lines, 30, 1700000000);
    FUZZ_CHECK(static_cast<size_t>(store.stats().headers) == headers);
    if (headers <= 1) FUZZ_CHECK(store.size() == data_lines);
    FUZZ_CHECK(store.size() <= data_lines);
    FUZZ_CHECK(static_cast<size_t>(store.stats().files) == store.size());
    FUZZ_CHECK(store.stats().expiring <= store.stats().files);

    std::vector<std::string> before;
    for (size_t i = 0; i < store.size(); ++i) before.emplace_back(store.Line(i));
    std::sort(before.begin(), before.end());
    const DateFormats formats;
    for (Field field : {kName, kSize, kModified, kDiscard, kVersion}) {
        for (bool descending : {false, true}) {
            store.Sort(field, descending);
            std::vector<std::string> after;
            bool seen_other = false;
            for (size_t i = 0; i < store.size(); ++i) {
                const std::string_view line = store.Line(i);
                after.emplace_back(line);
                const bool first_kind = IsFolderLine(line) != descending;
                FUZZ_CHECK(!(first_kind && seen_other));
                if (!first_kind) seen_other = true;
                const std::string text = CellText(line, field, formats);
                FUZZ_CHECK(field == kName || line.size() >= kFieldLineLength || text.empty());
                FUZZ_CHECK(NameOf(line).size() <= kNameWidth);
            }
            std::sort(after.begin(), after.end());
            FUZZ_CHECK(after == before);
        }
    }
    return 0;
}
