// The chunk cache of large log files over any file contents. The input is one option byte and a
// body; the file is the body repeated (1 + the option's low six bits) times, so that small inputs
// still make files of several 65,535-byte chunks, and a body without line feeds makes lines
// longer than a chunk. The option's top bits choose reads that fail at some offsets.
//
// What must hold, besides no crash and no leak:
// - read in order, the lines are those of a plain reference cut (at line feeds; a run of a whole
//   chunk without one is a line of its own; a last run without one is not a line), and the
//   indexing ends exactly after the last line;
// - read again in an order drawn from the body, every line is the same, chunks being read again
//   through at most four buffers;
// - a failing read gives no line and leaves the cache usable;
// - counted to the end without keeping lines, the chunks and lines are the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/log_chunks.h"
#include "fuzz/fuzz_support.h"

namespace {

std::vector<std::string_view> ReferenceLines(std::string_view file, size_t* taken) {
    std::vector<std::string_view> lines;
    size_t at = 0;
    while (at < file.size()) {
        const size_t window = std::min(file.size() - at, CLog::kChunkSize);
        const size_t feed = file.substr(at, window).find('\n');
        if (feed != std::string_view::npos) {
            lines.push_back(file.substr(at, feed));
            at += feed + 1;
        } else if (window == CLog::kChunkSize) {
            lines.push_back(file.substr(at, window));
            at += window;
        } else {
            break;
        }
    }
    *taken = at;
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const uint8_t options = input.Byte();
    const std::string_view body = input.Rest();
    std::string file;
    for (int i = 0; i <= (options & 0x3F); ++i) file.append(body);

    size_t taken = 0;
    const std::vector<std::string_view> expected = ReferenceLines(file, &taken);

    // Reads fail at offsets whose chunk number is a multiple of the failing step while failing is on.
    const int failing_step = options >> 6;  // 0: never
    bool failing = false;
    int reads = 0;
    const CLog::Reader read = [&](int64_t offset, char* buffer, size_t n) -> int64_t {
        FUZZ_CHECK(offset >= 0 && static_cast<size_t>(offset) <= file.size());
        FUZZ_CHECK(n == CLog::kChunkSize);
        ++reads;
        if (failing && failing_step != 0 && (offset / 1024) % (failing_step + 1) == 0) return -1;
        const size_t count = std::min(n, file.size() - static_cast<size_t>(offset));
        std::memcpy(buffer, file.data() + offset, count);
        return static_cast<int64_t>(count);
    };

    CLog log;
    for (size_t n = 0; n < expected.size(); ++n) {
        const auto line = log.Line(static_cast<int32_t>(n), read);
        FUZZ_CHECK(line.has_value());
        FUZZ_CHECK(*line == expected[n]);
        FUZZ_CHECK(log.loaded_count() <= CLog::kMaxBuffers);
    }
    FUZZ_CHECK(!log.Line(static_cast<int32_t>(expected.size()), read).has_value());
    FUZZ_CHECK(log.at_end());
    FUZZ_CHECK(log.lines_indexed() == static_cast<int32_t>(expected.size()));
    FUZZ_CHECK(log.next_offset() == static_cast<int64_t>(taken));
    int32_t next_first = 0;
    for (const auto& element : log.elements()) {
        FUZZ_CHECK(element->first_line == next_first);
        FUZZ_CHECK(element->line_count > 0);
        next_first += element->line_count;
    }

    // Again in an order drawn from the body, sometimes with failing reads.
    if (!expected.empty()) {
        uint32_t seed = 2166136261u;
        for (unsigned char c : body.substr(0, 64)) seed = (seed ^ c) * 16777619u;
        for (int i = 0; i < 64; ++i) {
            seed = seed * 1103515245u + 12345u;
            const size_t n = (seed >> 8) % expected.size();
            failing = (seed >> 4) % 3 == 0;
            const auto line = log.Line(static_cast<int32_t>(n), read);
            if (line) FUZZ_CHECK(*line == expected[n]);
            if (!failing) FUZZ_CHECK(line.has_value());
            FUZZ_CHECK(log.loaded_count() <= CLog::kMaxBuffers);
        }
        failing = false;
        for (size_t n = expected.size(); n-- > 0;)
            FUZZ_CHECK(log.Line(static_cast<int32_t>(n), read) == expected[n]);
    }

    // Counted to the end instead, the chunks are cut the same, and every line is found after.
    CLog counted;
    FUZZ_CHECK(counted.CountTo(INT32_MAX - 1, read));
    FUZZ_CHECK(counted.at_end());
    FUZZ_CHECK(counted.lines_indexed() == static_cast<int32_t>(expected.size()));
    FUZZ_CHECK(counted.next_offset() == static_cast<int64_t>(taken));
    FUZZ_CHECK(counted.elements().size() == log.elements().size());
    for (size_t n = expected.size(); n-- > 0;) {
        FUZZ_CHECK(counted.Line(static_cast<int32_t>(n), read) == expected[n]);
        FUZZ_CHECK(counted.loaded_count() <= CLog::kMaxBuffers);
    }

    // Emptied, the same file is indexed afresh.
    log.RemoveAll();
    FUZZ_CHECK(log.lines_indexed() == 0 && log.loaded_count() == 0 && log.elements().empty());
    if (!expected.empty()) FUZZ_CHECK(log.Line(0, read) == expected[0]);
    (void)reads;
    return 0;
}
