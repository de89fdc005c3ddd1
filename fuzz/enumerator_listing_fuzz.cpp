// The schedule enumerator's reader of server listings: the folder-listing lines of a retrieval
// list and the last line of a one-file listing.
//
// Input: one byte, 'S' when the listing was asked with the retrieval column, then the listing, its
// lines separated by '\n' (as the engine hands them over). Whatever the lines, a name is the text
// after its column and never empty, a size is never negative, and the one-file fields hold a
// modified text of 15 characters with an hour of 00 to 23 in digits when it has digits there.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/transferrequest.h"
#include "fuzz/fuzz_support.h"
#include "scheduler/scheduled_item_enumerator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint32_t flags = data[0] == 'S' ? static_cast<uint32_t>(engine::TF_LIST_SRET) : 0u;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = input.find('\n', start);
        lines.push_back(input.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    const bool sret = ListingHasRetrievalColumn(lines, flags);
    for (const std::string& line : lines) {
        const ListingLine read = ReadListingLine(line, sret);
        if (read.kind == ListingLine::Kind::kSkipped) continue;
        const size_t column = sret ? 78 : 73;
        FUZZ_CHECK(!read.name.empty());
        FUZZ_CHECK(line.compare(column, std::string::npos, read.name) == 0 ||
                   line.compare(column, read.name.size(), read.name) == 0);
        FUZZ_CHECK(read.size >= 0);
        FUZZ_CHECK(read.kind != ListingLine::Kind::kFolder || line.compare(0, 5, "<dir>") == 0);
    }
    const SingleFileListing single = ReadSingleFileListing(lines, sret);
    if (single.found) {
        FUZZ_CHECK(single.modified.size() == 15);
        const char h1 = single.modified[9], h2 = single.modified[10];
        if (h1 >= '0' && h1 <= '9' && h2 >= '0' && h2 <= '9') FUZZ_CHECK((h1 - '0') * 10 + (h2 - '0') <= 23);
        FUZZ_CHECK(!single.pending || sret);
    }
    return 0;
}
