// The local panes' reader of a remote host's `ls -l` lines (remote mode).
//
// Input: a listing, its lines separated by '\n'. A line gives an entry only when it does not start
// with "total" and its first 255 bytes hold a name at column 55 (pushed right by a size wider than
// 8 characters): the name is what follows in those 255 bytes, one path component ("." and ".."
// and anything with '/' are refused), the size is never negative, and 'd' first makes a folder.
// The list's files and the tree's folders are the entries of the lines, in order.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "window/local_listing.h"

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
    std::vector<std::string> files, folders;
    for (const std::string& line : lines) {
        const std::optional<LsEntry> entry = ReadLsLine(line);
        if (!entry) continue;
        const std::string_view kept = std::string_view(line).substr(0, 255);
        FUZZ_CHECK(kept.substr(0, 5) != "total");
        FUZZ_CHECK(entry->folder == (line[0] == 'd'));
        FUZZ_CHECK(entry->size >= 0);
        FUZZ_CHECK(!entry->name.empty() && entry->name != "." && entry->name != "..");
        FUZZ_CHECK(entry->name.find('/') == std::string::npos);
        FUZZ_CHECK(entry->name.size() <= 255 - 55);
        FUZZ_CHECK(kept.size() >= entry->name.size() &&
                   kept.substr(kept.size() - entry->name.size()) == entry->name);
        (entry->folder ? folders : files).push_back(entry->name);
    }
    FUZZ_CHECK(RemoteFolderNames(lines) == folders);
    const std::vector<LocalListEntry> rows = RemoteFileEntries(lines);
    FUZZ_CHECK(rows.size() == files.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        FUZZ_CHECK(rows[i].name == files[i] && !rows[i].folder && rows[i].has_size && !rows[i].has_time);
        FUZZ_CHECK(KilobytesOf(rows[i].size) <= rows[i].size / 1024 + 1);
    }
    return 0;
}
