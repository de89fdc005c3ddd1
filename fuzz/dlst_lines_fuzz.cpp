// The server folder tree's reader of DLST listings: the folder names it takes from the listing's
// lines, and the levels it takes from a server name.
//
// Input: a listing, its lines separated by '\n'. A folder name must come from a "<dir>" line, from
// column 73 to the end of the line's first 255 bytes with no UTF-8 character cut, and be one level
// of a path: not empty, "." or "..", without '/', '\' or control bytes. The listing's names are
// the names of its lines, in order. The input read as a server name splits into non-empty levels
// without '\' that give the name back with its empty levels dropped.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "window/server_folders.h"

using namespace server_folders;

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

    std::vector<std::string> expected;
    for (const std::string& line : lines) {
        const std::string_view kept = CutUtf8(line, kLineLimit);
        FUZZ_CHECK(kept.size() <= kLineLimit);
        FUZZ_CHECK(std::string_view(line).substr(0, kept.size()) == kept);
        if (line.size() > kLineLimit) {
            // Cut before the start of the character the limit splits: at most three bytes back.
            FUZZ_CHECK(kept.size() + 3 >= kLineLimit);
            if (kept.size() < kLineLimit)
                FUZZ_CHECK((static_cast<unsigned char>(line[kept.size()]) & 0xC0) != 0x80);
        } else {
            FUZZ_CHECK(kept.size() == line.size());
        }
        const std::optional<std::string> name = DlstFolderName(line);
        if (!name) continue;
        expected.push_back(*name);
        FUZZ_CHECK(line.rfind("<dir>", 0) == 0);
        FUZZ_CHECK(!name->empty() && *name != "." && *name != "..");
        FUZZ_CHECK(kept.size() > kDlstNameColumn && kept.substr(kDlstNameColumn) == *name);
        for (char c : *name) {
            const auto byte = static_cast<unsigned char>(c);
            FUZZ_CHECK(c != '/' && c != '\\' && byte >= 0x20 && byte != 0x7F);
        }
    }
    FUZZ_CHECK(DlstFolderNames(lines) == expected);

    std::string joined;
    for (const std::string& segment : FolderSegments(input)) {
        FUZZ_CHECK(!segment.empty() && segment.find('\\') == std::string::npos);
        joined += (joined.empty() ? "" : "\\") + segment;
    }
    std::string dropped;
    for (size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '\\' && (dropped.empty() || dropped.back() == '\\')) continue;
        dropped += input[i];
    }
    if (!dropped.empty() && dropped.back() == '\\') dropped.pop_back();
    FUZZ_CHECK(joined == dropped);
    return 0;
}
