#pragma once
// The chunk cache through which a log viewer shows files of any size: the file is indexed in
// chunks of at most 65,535 bytes, each cut into lines at line feeds, and at most four chunks'
// bytes are held at once; a chunk whose buffer went to another is read again when asked for.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

class CLogElement {
  public:
    CLogElement() = default;
    virtual ~CLogElement() = default;
    CLogElement(const CLogElement&) = delete;
    CLogElement& operator=(const CLogElement&) = delete;

    // The chunk's lines inside its buffer (each without its line feed); none while the chunk is
    // not loaded.
    std::unique_ptr<std::vector<std::string_view>> lines;
    int32_t line_count = 0;
    // The number of the chunk's first line in the file.
    int32_t first_line = 0;
    // The chunk's byte offset in the file; 64 bits, as log files may pass 2 GiB.
    int64_t offset = 0;
};

class CLog {
  public:
    static constexpr size_t kChunkSize = 65535;
    static constexpr int kMaxBuffers = 4;
    // Reads up to `size` bytes of the file at `offset`: the count read, 0 at the end, -1 when the
    // read failed.
    using Reader = std::function<int64_t(int64_t offset, char* buffer, size_t size)>;

    CLog() = default;
    virtual ~CLog();
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    // A buffer of kChunkSize bytes (and room for a terminator) for the element: a new one while
    // fewer than four are held, else the oldest, whose element is then unloaded.
    char* AllocateBuffer(CLogElement* element);
    // Deletes every element and frees the buffers; the file is indexed afresh from its start.
    void RemoveAll();

    // ---- indexing a file ----
    // Reads chunks from the end of what is indexed until line n is indexed or the file ends.
    // False when a read failed.
    bool IndexTo(int32_t n, const Reader& read);
    // The same as IndexTo, but the chunks are only counted, not kept: reaching the end of a large
    // file costs a read and a count per chunk, and Line loads a chunk when it is asked for.
    bool CountTo(int32_t n, const Reader& read);
    // Line n, its chunk read again when it is not loaded. The view is valid until the next call
    // that loads a chunk. None when there is no such line or its chunk cannot be read.
    std::optional<std::string_view> Line(int32_t n, const Reader& read);
    // Cuts a chunk into lines at line feeds (replaced by terminators). A trailing run without
    // one is not taken, unless the chunk is full: a line longer than a chunk is cut at its end
    // rather than never indexed. The bytes taken.
    static size_t SplitChunk(char* buffer, size_t size, std::vector<std::string_view>* lines);
    // A reader of an open file.
    static Reader FileReader(FILE* file);

    int32_t lines_indexed() const { return lines_indexed_; }
    // Where the next chunk begins: just after the last line indexed.
    int64_t next_offset() const { return next_offset_; }
    // True when the last read gave no bytes, so the count of lines is known.
    bool at_end() const { return at_end_; }
    int loaded_count() const { return loaded_; }
    const std::vector<std::unique_ptr<CLogElement>>& elements() const { return elements_; }

  private:
    // Forgets the element in its buffer slot without giving the buffer up (a chunk read that
    // gave nothing to keep).
    void ReleaseSlot(const CLogElement* element);

    std::vector<std::unique_ptr<CLogElement>> elements_;
    int loaded_ = 0;
    // Oldest first, parallel arrays.
    CLogElement* loaded_elements_[kMaxBuffers] = {};
    std::unique_ptr<char[]> buffers_[kMaxBuffers];
    int32_t lines_indexed_ = 0;
    int64_t next_offset_ = 0;
    bool at_end_ = false;
};
