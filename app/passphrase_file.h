#pragma once
// The pass-phrase export file (".kvp", default name "passphrase.kvp"), byte for byte as other
// installations write it, little-endian, without a header or a count:
//
//   int32 index of the current pass phrase (-1 for none), then one record per item to the end:
//   int32 schema (1); uint32 checksum; uint32 time marker 0x8000000A; int64 stamp (seconds since
//   1970); the length n of the scrambled phrase (one byte when below 255, else the byte 0xFF and
//   a uint16); the n bytes of the phrase scrambled with RC4 under the file key (zero bytes too).
//
// Records of old versions have a signed 32-bit stamp in place of the marker and the 64-bit stamp.
// A record holds at most 255 bytes of phrase; the 16-bit lengths 0xFFFE and 0xFFFF are refused.
// The built-in key is the same in every installation so that one can read what another wrote (a
// site may set its own as the Global setting PassPhraseFileKey): it hides the phrases from a casual
// look, it does not protect them.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/passphrase_list.h"

// The built-in file key (the Global setting PassPhraseFileKey may name another).
inline constexpr const char* kDefaultPassPhraseFileKey = "KyvPassPhraseFile";

// Results of one record (CPassPhraseItem::Serialize, PassPhraseFileReader::Next).
inline constexpr int kPassPhraseRecordDone = 0;
inline constexpr int kPassPhraseRecordLaterSchema = 1;
inline constexpr int kPassPhraseRecordFailed = 8;

// Longest phrase a record holds.
inline constexpr size_t kPassPhraseRecordMax = 255;

// The framework's archive, as much of it as the records use: storing appends to a string, loading
// reads from an open file or from bytes in memory. Once a read fails every later one fails too.
class PassPhraseArchive {
  public:
    PassPhraseArchive(std::string* out, std::string key);
    PassPhraseArchive(std::FILE* in, std::string key);  // the file stays the caller's
    PassPhraseArchive(std::string_view in, std::string key);

    bool IsStoring() const { return out_ != nullptr; }
    const std::string& Key() const { return key_; }

    void Write(const void* data, size_t size);
    bool Read(void* data, size_t size);
    void WriteInt32(int32_t value);
    void WriteUint32(uint32_t value);
    void WriteInt64(int64_t value);
    bool ReadInt32(int32_t* value);
    bool ReadUint32(uint32_t* value);
    bool ReadInt64(int64_t* value);

  private:
    std::string* out_ = nullptr;
    std::FILE* file_ = nullptr;
    std::string_view bytes_;
    bool failed_ = false;
    std::string key_;
};

// The whole file for these items and index; none when an item's phrase is longer than a record
// holds.
std::optional<std::string> PassPhraseFileBytes(const std::vector<CPassPhraseItem>& items, int current,
                                               const std::string& key);

struct PassPhraseFileWriteResult {
    enum Status {
        kWritten,      // the file holds every record
        kOpenFailed,   // the file could not be created beside the target (nothing changed)
        kWriteFailed,  // a record was refused, or writing or replacing failed (nothing changed)
    };
    Status status = kWriteFailed;
    int records = 0;  // records written when kWritten
    int error = 0;    // errno of a failed call, 0 for a refused record
};

// Writes the file as a whole: a new file (mode 0600, it holds secrets) in the target's folder,
// renamed over the target only once it is complete on disk, so that a failure at any point leaves
// what was there before, byte for byte, and no partial file behind.
PassPhraseFileWriteResult WritePassPhraseFile(const std::vector<CPassPhraseItem>& items, int current,
                                              const std::string& path, const std::string& key);

// Hands over a pass-phrase file one record at a time: Open, ReadIndex, then Next until it gives
// something other than 0. What follows a record that gave 1 or 8 is never read.
class PassPhraseFileReader {
  public:
    explicit PassPhraseFileReader(std::string key);
    ~PassPhraseFileReader();
    PassPhraseFileReader(const PassPhraseFileReader&) = delete;
    PassPhraseFileReader& operator=(const PassPhraseFileReader&) = delete;

    // False when the file cannot be opened for reading (errno tells why).
    bool Open(const std::string& path);
    // The file's bytes given in memory instead.
    void OpenBytes(std::string bytes);
    // The stored current index (read once, given again later); false when the input is shorter
    // than one.
    bool ReadIndex(int* index);
    // The next record into *item: 0 read; 1 a record of a later schema; 8 the end of the input or
    // a record that cannot be read (*item then unchanged). After a 1 or an 8, always 8.
    int Next(CPassPhraseItem* item);

  private:
    std::string key_;
    std::FILE* file_ = nullptr;
    std::string bytes_;
    std::optional<PassPhraseArchive> archive_;
    int index_ = -1;
    bool index_read_ = false;
    bool finished_ = false;
};
