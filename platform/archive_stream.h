#pragma once
// The byte layout of the framework's archive as the scheduler's files hold it: little-endian
// integers, bytes and words, SYSTEMTIME as eight words, length-prefixed strings, string arrays and
// dates (a status and a double). Strings are the bytes of UTF-8 text; their length is in bytes.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The eight words of a SYSTEMTIME, in their stored order.
struct SystemTime {
    uint16_t year = 0, month = 0, day_of_week = 0, day = 0, hour = 0, minute = 0, second = 0,
             milliseconds = 0;
    bool operator==(const SystemTime&) const = default;
};

// A date as the archive stores it: status (0 valid, 1 invalid, 2 null) and days since 1899-12-30.
struct ArchivedDate {
    int32_t status = 0;
    double days = 0;
};

// Appends values to a byte string.
class ArchiveWriter {
  public:
    void Int(int32_t value);
    void Int64(int64_t value);
    void Byte(uint8_t value);
    void Word(uint16_t value);
    void Time(const SystemTime& value);
    void Date(const ArchivedDate& value);
    void String(std::string_view value);
    void StringArray(const std::vector<std::string>& values);
    void Bytes(std::string_view bytes) { out_.append(bytes); }

    const std::string& Data() const { return out_; }
    std::string Take() { return std::move(out_); }

  private:
    std::string out_;
};

// The data ended inside a value.
struct ArchiveEnd : std::runtime_error {
    ArchiveEnd() : std::runtime_error("the archive ended") {}
};
// A value no archive of ours holds (the framework's Unicode string marker).
struct ArchiveBad : std::runtime_error {
    ArchiveBad() : std::runtime_error("bad archive value") {}
};

// Reads values from bytes it does not own. A value cut by the end of the data throws ArchiveEnd and
// leaves the position where the value began; nothing is allocated for more bytes than are left.
class ArchiveReader {
  public:
    explicit ArchiveReader(std::string_view data) : data_(data) {}

    int32_t Int();
    int64_t Int64();
    uint8_t Byte();
    uint16_t Word();
    SystemTime Time();
    ArchivedDate Date();
    std::string String();
    std::vector<std::string> StringArray();

    size_t Position() const { return pos_; }
    bool AtEnd() const { return pos_ >= data_.size(); }
    size_t Left() const { return data_.size() - pos_; }

  private:
    std::string_view Take(size_t n);
    uint64_t Unsigned(size_t n);

    std::string_view data_;
    size_t pos_ = 0;
};

}  // namespace platform
