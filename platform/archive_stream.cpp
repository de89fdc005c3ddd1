/*
 * ArchiveWriter appends little-endian fields to a string it owns, and ArchiveReader reads the same
 * fields back from a view. The format holds no field tags, so reader and writer must call matching
 * methods in matching order. Every read goes through Take, which checks the bytes left before it
 * moves. The composite reads check their whole size first, or restore the position, so a cut value
 * leaves the reader where the value began.
 */
#include "platform/archive_stream.h"

#include <bit>
#include <cstring>

namespace platform {

namespace {

// Low byte first: 0x1234 with n of 2 appends 0x34 and then 0x12.
void PutLittle(std::string& out, uint64_t value, size_t n) {
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

void ArchiveWriter::Int(int32_t value) {
    PutLittle(out_, static_cast<uint32_t>(value), 4);
}
void ArchiveWriter::Int64(int64_t value) {
    PutLittle(out_, static_cast<uint64_t>(value), 8);
}
void ArchiveWriter::Byte(uint8_t value) {
    out_.push_back(static_cast<char>(value));
}
void ArchiveWriter::Word(uint16_t value) {
    PutLittle(out_, value, 2);
}

void ArchiveWriter::Time(const SystemTime& t) {
    for (uint16_t w : {t.year, t.month, t.day_of_week, t.day, t.hour, t.minute, t.second, t.milliseconds})
        Word(w);
}

void ArchiveWriter::Date(const ArchivedDate& value) {
    Int(value.status);
    // bit_cast stores the exact bits of the double, so the reader gets back the same value.
    PutLittle(out_, std::bit_cast<uint64_t>(value.days), 8);
}

void ArchiveWriter::String(std::string_view value) {
    const size_t n = value.size();
    // Lengths up to 254 take one byte, and 255 to 0xFFFD take 0xFF and a word, so 300 becomes FF
    // 2C 01. Longer ones take 0xFF, 0xFFFF and four bytes, which keeps 0xFFFE, the marker the
    // reader rejects, out of the word.
    if (n < 0xFF) {
        Byte(static_cast<uint8_t>(n));
    } else if (n < 0xFFFE) {
        Byte(0xFF);
        Word(static_cast<uint16_t>(n));
    } else {
        Byte(0xFF);
        Word(0xFFFF);
        Int(static_cast<int32_t>(static_cast<uint32_t>(n)));
    }
    out_.append(value);
}

void ArchiveWriter::StringArray(const std::vector<std::string>& values) {
    if (values.size() < 0xFFFF) {
        Word(static_cast<uint16_t>(values.size()));
    } else {
        Word(0xFFFF);
        Int(static_cast<int32_t>(static_cast<uint32_t>(values.size())));
    }
    for (const std::string& v : values) String(v);
}

std::string_view ArchiveReader::Take(size_t n) {
    if (Left() < n) throw ArchiveEnd();
    std::string_view part = data_.substr(pos_, n);
    pos_ += n;
    return part;
}

uint64_t ArchiveReader::Unsigned(size_t n) {
    std::string_view b = Take(n);
    uint64_t value = 0;
    for (size_t i = 0; i < n; ++i) value |= static_cast<uint64_t>(static_cast<uint8_t>(b[i])) << (8 * i);
    return value;
}

int32_t ArchiveReader::Int() {
    return static_cast<int32_t>(static_cast<uint32_t>(Unsigned(4)));
}
int64_t ArchiveReader::Int64() {
    return static_cast<int64_t>(Unsigned(8));
}
uint8_t ArchiveReader::Byte() {
    return static_cast<uint8_t>(Unsigned(1));
}
uint16_t ArchiveReader::Word() {
    return static_cast<uint16_t>(Unsigned(2));
}

SystemTime ArchiveReader::Time() {
    // The full 16 bytes are checked first, so a cut time throws before any word moves the
    // position.
    if (Left() < 16) throw ArchiveEnd();
    SystemTime t;
    for (uint16_t* w :
         {&t.year, &t.month, &t.day_of_week, &t.day, &t.hour, &t.minute, &t.second, &t.milliseconds})
        *w = Word();
    return t;
}

ArchivedDate ArchiveReader::Date() {
    if (Left() < 12) throw ArchiveEnd();
    ArchivedDate d;
    d.status = Int();
    d.days = std::bit_cast<double>(Unsigned(8));
    return d;
}

std::string ArchiveReader::String() {
    const size_t start = pos_;
    try {
        uint64_t n = Byte();
        if (n == 0xFF) {
            n = Word();
            if (n == 0xFFFE) throw ArchiveBad();  // the framework's Unicode marker
            // The 32-bit length is taken unsigned, so a high bit gives a large length that Take
            // then refuses.
            if (n == 0xFFFF) n = static_cast<uint32_t>(Int());
        }
        return std::string(Take(n));
    } catch (const ArchiveEnd&) {
        pos_ = start;
        throw;
    }
}

std::vector<std::string> ArchiveReader::StringArray() {
    const size_t start = pos_;
    try {
        uint64_t count = Word();
        if (count == 0xFFFF) count = static_cast<uint32_t>(Int());
        std::vector<std::string> values;
        // Each string takes at least its one-byte length: a count beyond that cannot be whole.
        if (count > Left()) throw ArchiveEnd();
        values.reserve(count);
        for (uint64_t i = 0; i < count; ++i) values.push_back(String());
        return values;
    } catch (const ArchiveEnd&) {
        pos_ = start;
        throw;
    }
}

}  // namespace platform
