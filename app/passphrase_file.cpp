/*
 * Writes and reads the pass-phrase file: a 32-bit current index, then records. Each record holds a
 * schema, a checksum, a time marker with a 64-bit stamp (or an older 32-bit time), a length prefix
 * and the phrase scrambled with RC4 under the caller's key. PassPhraseArchive appends to a string,
 * or reads from a FILE or a byte view. It writes integers little-endian and keeps the first read
 * failure. CPassPhraseItem::Serialize handles one record in either direction. WritePassPhraseFile
 * replaces the file through a temporary file and a rename. PassPhraseFileReader needs Open or
 * OpenBytes first, then ReadIndex, then Next once per record until it returns anything but done.
 */
#include "app/passphrase_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "engine/crypto/rc4.h"
#include "engine/crypto/wipe.h"
#include "engine/helpers.h"

namespace {

// A record claiming a greater schema is reported as a later schema and is not read.
constexpr int32_t kSchema = 1;
// Written in the time word's place to say a 64-bit stamp follows; any other value there is an old
// 32-bit time.
constexpr uint32_t kTimeMarker = 0x8000000Au;
// A length byte of 0xFF announces a 16-bit length; these two 16-bit values announce longer forms
// of the framework's strings, which no record of ours can hold.
constexpr uint8_t kLongLength = 0xFF;
constexpr uint16_t kWiderLengthFirst = 0xFFFE;

// Scrambling and unscrambling are the same RC4 pass over the bytes, the key taken up to its NUL.
// rc4_crypt writes a NUL after the bytes, so the buffer has room for one more.
void ScrambleInPlace(std::string* bytes, size_t size, const std::string& key) {
    // The pass covers size bytes, so the extra slot kept for rc4_crypt's NUL is never scrambled.
    engine::rc4_crypt(key.c_str(), -1, bytes->data(), size);
}

bool WriteAll(int fd, const std::string& data) {
    const char* at = data.data();
    size_t left = data.size();
    // write may take fewer bytes than asked, so the loop resumes where it stopped and retries a
    // call interrupted by a signal.
    while (left > 0) {
        const ssize_t n = ::write(fd, at, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        at += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// ---- the archive ----

PassPhraseArchive::PassPhraseArchive(std::string* out, std::string key) : out_(out), key_(std::move(key)) {}

PassPhraseArchive::PassPhraseArchive(std::FILE* in, std::string key) : file_(in), key_(std::move(key)) {}

PassPhraseArchive::PassPhraseArchive(std::string_view in, std::string key)
    : bytes_(in), key_(std::move(key)) {}

void PassPhraseArchive::Write(const void* data, size_t size) {
    out_->append(static_cast<const char*>(data), size);
}

bool PassPhraseArchive::Read(void* data, size_t size) {
    // Once a read fails, every later read fails without touching the source, so callers may check
    // only the last result.
    if (failed_) return false;
    if (size == 0) return true;
    if (file_) {
        // A short fread, at end of file or on error, counts as failure; bytes already copied into
        // data stay there.
        failed_ = std::fread(data, 1, size, file_) != size;
    } else if (bytes_.size() < size) {
        failed_ = true;
    } else {
        std::memcpy(data, bytes_.data(), size);
        bytes_.remove_prefix(size);
    }
    return !failed_;
}

void PassPhraseArchive::WriteUint32(uint32_t value) {
    uint8_t bytes[4];
    // Little-endian whatever the host order: 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    Write(bytes, sizeof bytes);
}

void PassPhraseArchive::WriteInt32(int32_t value) {
    WriteUint32(static_cast<uint32_t>(value));
}

void PassPhraseArchive::WriteInt64(int64_t value) {
    const auto bits = static_cast<uint64_t>(value);
    WriteUint32(static_cast<uint32_t>(bits));
    WriteUint32(static_cast<uint32_t>(bits >> 32));
}

bool PassPhraseArchive::ReadUint32(uint32_t* value) {
    uint8_t bytes[4];
    if (!Read(bytes, sizeof bytes)) return false;
    *value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
             static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return true;
}

bool PassPhraseArchive::ReadInt32(int32_t* value) {
    uint32_t bits = 0;
    if (!ReadUint32(&bits)) return false;
    *value = static_cast<int32_t>(bits);
    return true;
}

bool PassPhraseArchive::ReadInt64(int64_t* value) {
    uint32_t low = 0, high = 0;
    if (!ReadUint32(&low) || !ReadUint32(&high)) return false;
    *value = static_cast<int64_t>(static_cast<uint64_t>(high) << 32 | low);
    return true;
}

// ---- one record ----

int CPassPhraseItem::Serialize(PassPhraseArchive& archive) {
    if (archive.IsStoring()) {
        const size_t size = phrase_.size();
        // Checked before anything is written, so an oversize phrase leaves no partial record in
        // the archive.
        if (size > kPassPhraseRecordMax) return kPassPhraseRecordFailed;
        archive.WriteInt32(kSchema);
        archive.WriteUint32(checksum_);
        archive.WriteUint32(kTimeMarker);
        archive.WriteInt64(stamp_);
        // Sizes below 255 take one byte; larger ones take 0xFF and then a 16-bit little-endian
        // length, so 300 becomes FF 2C 01.
        if (size < kLongLength) {
            const auto length = static_cast<uint8_t>(size);
            archive.Write(&length, 1);
        } else {
            const uint8_t length[3] = {kLongLength, static_cast<uint8_t>(size),
                                       static_cast<uint8_t>(size >> 8)};
            archive.Write(length, sizeof length);
        }
        std::string scrambled;
        scrambled.reserve(size + 1);  // one buffer, so no copy of the phrase is left behind in the clear
        scrambled.assign(phrase_);
        scrambled.push_back('\0');
        ScrambleInPlace(&scrambled, size, archive.Key());
        // Only size bytes go out, so the NUL slot is not written.
        archive.Write(scrambled.data(), size);
        return kPassPhraseRecordDone;
    }

    int32_t schema = 0;
    if (!archive.ReadInt32(&schema)) return kPassPhraseRecordFailed;
    // Every schema up to kSchema is read with the same layout.
    if (schema > kSchema) return kPassPhraseRecordLaterSchema;
    uint32_t checksum = 0, time_word = 0;
    if (!archive.ReadUint32(&checksum) || !archive.ReadUint32(&time_word)) return kPassPhraseRecordFailed;
    int64_t stamp = 0;
    if (time_word == kTimeMarker) {
        if (!archive.ReadInt64(&stamp)) return kPassPhraseRecordFailed;
    } else {
        // The word is taken as signed, so 0xFFFFFFFF reads as -1.
        stamp = static_cast<int32_t>(time_word);  // an old record's 32-bit time
    }
    uint8_t length = 0;
    if (!archive.Read(&length, 1)) return kPassPhraseRecordFailed;
    size_t size = length;
    if (length == kLongLength) {
        uint8_t wide[2];
        if (!archive.Read(wide, sizeof wide)) return kPassPhraseRecordFailed;
        const auto wide_length = static_cast<uint16_t>(wide[0] | wide[1] << 8);
        if (wide_length >= kWiderLengthFirst) return kPassPhraseRecordFailed;
        size = wide_length;
    }
    if (size > kPassPhraseRecordMax) return kPassPhraseRecordFailed;
    // The extra byte is room for rc4_crypt's NUL, cut off again by the resize after unscrambling.
    std::string phrase(size + 1, '\0');
    if (!archive.Read(phrase.data(), size)) return kPassPhraseRecordFailed;
    ScrambleInPlace(&phrase, size, archive.Key());
    phrase.resize(size);
    // Members change only after the whole record has been read, so a failed read leaves the item
    // as it was.
    checksum_ = checksum;
    stamp_ = stamp;
    phrase_ = std::move(phrase);
    return kPassPhraseRecordDone;
}

// ---- the whole file ----

std::optional<std::string> PassPhraseFileBytes(const std::vector<CPassPhraseItem>& items, int current,
                                               const std::string& key) {
    std::string bytes;
    PassPhraseArchive archive(&bytes, key);
    archive.WriteInt32(current);
    for (const CPassPhraseItem& item : items) {
        // Serialize is not const, so each record is written from a copy.
        CPassPhraseItem record = item;
        // One record that cannot be stored fails the whole file, and no partial bytes are
        // returned.
        if (record.Serialize(archive) != kPassPhraseRecordDone) return std::nullopt;
    }
    return bytes;
}

PassPhraseFileWriteResult WritePassPhraseFile(const std::vector<CPassPhraseItem>& items, int current,
                                              const std::string& path, const std::string& key) {
    PassPhraseFileWriteResult result;
    std::optional<std::string> bytes = PassPhraseFileBytes(items, current, key);
    if (!bytes) {
        result.status = PassPhraseFileWriteResult::kWriteFailed;
        return result;
    }
    // The temporary file sits beside path, so the rename below stays within one file system and
    // replaces path in one step.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) {
        result.status = PassPhraseFileWriteResult::kOpenFailed;
        result.error = errno;
        return result;
    }
    // error keeps the first failure. The later steps run only while it is zero, except close,
    // which always runs.
    int error = 0;
    if (!WriteAll(fd, *bytes)) error = errno;
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    // The serialised bytes are wiped on both outcomes.
    engine::crypto_wipe(bytes->data(), bytes->size());
    if (error != 0) {
        ::unlink(temp.c_str());
        result.status = PassPhraseFileWriteResult::kWriteFailed;
        result.error = error;
        return result;
    }
    // The new name must reach the disk too; the file is in place either way.
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A bare file name has an empty parent, so the current folder is synced; failing to open it is
    // ignored.
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    result.status = PassPhraseFileWriteResult::kWritten;
    result.records = static_cast<int>(items.size());
    return result;
}

// ---- the reader ----

PassPhraseFileReader::PassPhraseFileReader(std::string key) : key_(std::move(key)) {}

PassPhraseFileReader::~PassPhraseFileReader() {
    if (file_) std::fclose(file_);
}

bool PassPhraseFileReader::Open(const std::string& path) {
    // The archive refers to the old file or bytes, so it is dropped before either is released.
    archive_.reset();
    if (file_) std::fclose(file_);
    bytes_.clear();
    // Reopening starts over: the index is read again and the reader is no longer finished.
    index_read_ = finished_ = false;
    file_ = engine::long_path_fopen(path, "rb");
    if (!file_) return false;
    archive_.emplace(file_, key_);
    return true;
}

void PassPhraseFileReader::OpenBytes(std::string bytes) {
    archive_.reset();
    if (file_) std::fclose(file_);
    file_ = nullptr;
    index_read_ = finished_ = false;
    bytes_ = std::move(bytes);
    // The archive views bytes_, which the reader owns; the bytes are replaced only after the
    // archive is reset.
    archive_.emplace(std::string_view(bytes_), key_);
}

bool PassPhraseFileReader::ReadIndex(int* index) {
    if (!archive_) return false;
    // The index is read once and cached, and later calls return the cached value.
    if (!index_read_) {
        int32_t value = 0;
        if (!archive_->ReadInt32(&value)) {
            // A source too short for the index finishes the reader, so Next refuses too.
            finished_ = true;
            return false;
        }
        index_ = value;
        index_read_ = true;
    }
    *index = index_;
    return true;
}

int PassPhraseFileReader::Next(CPassPhraseItem* item) {
    if (!archive_ || finished_) return kPassPhraseRecordFailed;
    int ignored = 0;
    // If the caller skipped ReadIndex, Next reads the index itself, so records are never taken
    // from the index's bytes.
    if (!index_read_ && !ReadIndex(&ignored)) return kPassPhraseRecordFailed;
    const int result = item->Serialize(*archive_);
    // Any result other than done, a later schema included, stops the reader, and every later call
    // returns failed.
    if (result != kPassPhraseRecordDone) finished_ = true;
    return result;
}
