// The chunk cache of large log files.
#include "app/log_chunks.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

CLog::~CLog() {
    RemoveAll();
}

char* CLog::AllocateBuffer(CLogElement* element) {
    if (loaded_ < kMaxBuffers) {
        // One byte more than a chunk: a full chunk cut as one line needs its terminator.
        buffers_[loaded_].reset(new char[kChunkSize + 1]);
        loaded_elements_[loaded_] = element;
        return buffers_[loaded_++].get();
    }
    if (CLogElement* oldest = loaded_elements_[0]) oldest->lines.reset();
    std::unique_ptr<char[]> buffer = std::move(buffers_[0]);
    for (int i = 1; i < kMaxBuffers; ++i) {
        loaded_elements_[i - 1] = loaded_elements_[i];
        buffers_[i - 1] = std::move(buffers_[i]);
    }
    loaded_elements_[kMaxBuffers - 1] = element;
    buffers_[kMaxBuffers - 1] = std::move(buffer);
    return buffers_[kMaxBuffers - 1].get();
}

void CLog::ReleaseSlot(const CLogElement* element) {
    for (CLogElement*& slot : loaded_elements_)
        if (slot == element) slot = nullptr;
}

void CLog::RemoveAll() {
    for (auto& element : elements_) element->lines.reset();
    elements_.clear();
    for (int i = 0; i < kMaxBuffers; ++i) {
        buffers_[i].reset();
        loaded_elements_[i] = nullptr;
    }
    loaded_ = 0;
    lines_indexed_ = 0;
    next_offset_ = 0;
    at_end_ = false;
}

size_t CLog::SplitChunk(char* buffer, size_t size, std::vector<std::string_view>* lines) {
    // Room for lines of typical log length at once, rather than growing a chunk's array a dozen times.
    lines->reserve(lines->size() + size / 64 + 1);
    size_t start = 0;
    while (start < size) {
        auto* feed = static_cast<char*>(std::memchr(buffer + start, '\n', size - start));
        if (!feed) break;
        *feed = '\0';
        lines->emplace_back(buffer + start, static_cast<size_t>(feed - (buffer + start)));
        start = static_cast<size_t>(feed - buffer) + 1;
    }
    if (start == 0 && size >= kChunkSize) {
        buffer[kChunkSize] = '\0';
        lines->emplace_back(buffer, kChunkSize);
        return kChunkSize;
    }
    return start;
}

bool CLog::IndexTo(int32_t n, const Reader& read) {
    at_end_ = false;
    while (n >= lines_indexed_) {
        auto element = std::make_unique<CLogElement>();
        element->offset = next_offset_;
        element->first_line = lines_indexed_;
        char* buffer = AllocateBuffer(element.get());
        const int64_t got = read(next_offset_, buffer, kChunkSize);
        if (got <= 0) {
            ReleaseSlot(element.get());
            at_end_ = got == 0;
            return got == 0;
        }
        auto lines = std::make_unique<std::vector<std::string_view>>();
        const size_t taken = SplitChunk(buffer, std::min(static_cast<size_t>(got), kChunkSize), lines.get());
        // Only a line still being written remains, or the count would pass what a line number holds.
        if (lines->empty() ||
            lines->size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() - lines_indexed_)) {
            ReleaseSlot(element.get());
            at_end_ = true;
            return true;
        }
        element->line_count = static_cast<int32_t>(lines->size());
        element->lines = std::move(lines);
        next_offset_ += static_cast<int64_t>(taken);
        lines_indexed_ += element->line_count;
        elements_.push_back(std::move(element));
    }
    return true;
}

namespace {

// The line feeds in a run of bytes. With SSE2 sixteen at a time: a compare gives -1 per feed,
// byte counters gather them (at most 255 rounds each) and a sum of absolute differences adds the
// counters up. Elsewhere eight at a time: each feed becomes a lone high bit, exactly, and a
// multiply adds the eight flags.
size_t CountLineFeeds(const char* bytes, size_t size) {
    size_t count = 0;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i feeds = _mm_set1_epi8('\n');
    while (i + 16 <= size) {
        __m128i counters = _mm_setzero_si128();
        for (int rounds = 0; rounds < 255 && i + 16 <= size; ++rounds, i += 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
            counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(block, feeds));
        }
        const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
        count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#else
    constexpr uint64_t kFeeds = 0x0a0a0a0a0a0a0a0aull;
    constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        const uint64_t x = word ^ kFeeds;
        const uint64_t zero_high_bits = ~(((x & kLow7) + kLow7) | x | kLow7);
        count += static_cast<size_t>(((zero_high_bits >> 7) * 0x0101010101010101ull) >> 56);
    }
#endif
    for (; i < size; ++i) count += bytes[i] == '\n' ? 1 : 0;
    return count;
}

}  // namespace

bool CLog::CountTo(int32_t n, const Reader& read) {
    at_end_ = false;
    // One buffer for the count, within the four: the oldest loaded chunk gives its buffer up when
    // all four are taken.
    std::unique_ptr<char[]> scratch;
    if (loaded_ < kMaxBuffers) {
        scratch.reset(new char[kChunkSize + 1]);
    } else {
        if (CLogElement* oldest = loaded_elements_[0]) oldest->lines.reset();
        scratch = std::move(buffers_[0]);
        for (int i = 1; i < kMaxBuffers; ++i) {
            loaded_elements_[i - 1] = loaded_elements_[i];
            buffers_[i - 1] = std::move(buffers_[i]);
        }
        loaded_elements_[kMaxBuffers - 1] = nullptr;
        --loaded_;
    }
    while (n >= lines_indexed_) {
        const int64_t got = read(next_offset_, scratch.get(), kChunkSize);
        if (got <= 0) {
            at_end_ = got == 0;
            return got == 0;
        }
        const size_t size = std::min(static_cast<size_t>(got), kChunkSize);
        // As SplitChunk cuts: lines up to the last line feed, or a full chunk without one as one line.
        const auto* last = static_cast<const char*>(memrchr(scratch.get(), '\n', size));
        size_t taken = last ? static_cast<size_t>(last - scratch.get()) + 1 : 0;
        size_t count = CountLineFeeds(scratch.get(), taken);
        if (!last && size >= kChunkSize) {
            taken = kChunkSize;
            count = 1;
        }
        if (count == 0 || count > static_cast<size_t>(std::numeric_limits<int32_t>::max() - lines_indexed_)) {
            at_end_ = true;
            return true;
        }
        auto element = std::make_unique<CLogElement>();
        element->offset = next_offset_;
        element->first_line = lines_indexed_;
        element->line_count = static_cast<int32_t>(count);
        next_offset_ += static_cast<int64_t>(taken);
        lines_indexed_ += element->line_count;
        elements_.push_back(std::move(element));
    }
    return true;
}

std::optional<std::string_view> CLog::Line(int32_t n, const Reader& read) {
    if (n < 0) return std::nullopt;
    if (n >= lines_indexed_ && (!IndexTo(n, read) || n >= lines_indexed_)) return std::nullopt;
    auto after = std::upper_bound(
        elements_.begin(), elements_.end(), n,
        [](int32_t line, const std::unique_ptr<CLogElement>& e) { return line < e->first_line; });
    if (after == elements_.begin()) return std::nullopt;
    CLogElement* element = std::prev(after)->get();
    if (!element->lines) {
        char* buffer = AllocateBuffer(element);
        const int64_t got = read(element->offset, buffer, kChunkSize);
        if (got <= 0) {
            ReleaseSlot(element);
            return std::nullopt;
        }
        auto lines = std::make_unique<std::vector<std::string_view>>();
        SplitChunk(buffer, std::min(static_cast<size_t>(got), kChunkSize), lines.get());
        element->lines = std::move(lines);
    }
    // The file may have been rewritten since the chunk was indexed.
    const auto index = static_cast<size_t>(n - element->first_line);
    if (index >= element->lines->size()) return std::nullopt;
    return (*element->lines)[index];
}

CLog::Reader CLog::FileReader(FILE* file) {
    return [file](int64_t offset, char* buffer, size_t size) -> int64_t {
        std::clearerr(file);
        if (::fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return -1;
        const size_t n = std::fread(buffer, 1, size, file);
        if (n == 0 && std::ferror(file)) return -1;
        return static_cast<int64_t>(n);
    };
}
