/*
 * Turns file contents into an archived stream and back. The writer may put an encryption header
 * (marker, stamp, check, salt, verifier) in front and a deflated body between a compression start
 * marker and a trailer; the body may begin with a descriptor block carrying security text. The
 * writer ends with a code when encrypting. The writer runs Begin (explicit or implied), any number
 * of AddPiece calls, then one Finish, and each call adds only the bytes it produced. The reader
 * takes any slicing of the same bytes through Feed and then Finish, passing them on in stages:
 * header and key search, deciphering, inflating, taking out the descriptor, and delivering to the
 * sink or the record converter. Two helpers turn a file's owner, group, mode and access ACL into
 * such text and apply the mode from it to a file.
 */
#include "engine/archivedstream.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "engine/crypto/byteorder.h"
#include "engine/crypto/wipe.h"

namespace engine {

namespace {

// Every marker this code writes or looks for (cipher headers, compression start and end,
// descriptor block) is compared over this many leading bytes.
constexpr size_t kMarkerLength = 4;

// zlib counts in unsigned int: larger inputs go in slices of this size.
constexpr size_t kZlibSlice = size_t{1} << 30;
// The extended attribute whose raw value read_security_text copies into the text, hex-encoded.
constexpr const char* kAclAttribute = "system.posix_acl_access";

// The caller must make sure `p` holds at least four bytes.
bool is_marker(const uint8_t* p, const uint8_t (&marker)[4]) {
    return std::memcmp(p, marker, kMarkerLength) == 0;
}

// The characters are overwritten first because clear() only resets the length and leaves the old
// bytes in the string's buffer.
void wipe_string(std::string* s) {
    if (!s->empty()) crypto_wipe(s->data(), s->size());
    s->clear();
}

// Keeps the last `keep` bytes of everything given so far in `held` and releases the bytes before
// them, oldest first: the tail of a stream (its trailer or code) is known only once the stream ends.
template <typename Release>
void hold_back(uint8_t* held, size_t* held_length, size_t keep, const uint8_t* data, size_t length,
               Release release) {
    // All of it still fits within `keep`, so nothing can be released yet.
    if (*held_length + length <= keep) {
        std::memcpy(held + *held_length, data, length);
        *held_length += length;
        return;
    }
    // Example with keep 10: held 6 and length 7 give releasing 3, all taken from held, and then
    // all 7 new bytes are held (10 in all). Held 2 and length 20 give releasing 12: 2 come from
    // held and 10 from data, and data's last 10 bytes are kept. `held` needs room for `keep`
    // bytes.
    const size_t releasing = *held_length + length - keep;
    const size_t from_held = std::min(*held_length, releasing);
    if (from_held != 0) {
        release(held, from_held);
        // The ranges overlap, so memmove is used to shift the kept tail to the front.
        std::memmove(held, held + from_held, *held_length - from_held);
        *held_length -= from_held;
    }
    const size_t from_data = releasing - from_held;
    if (from_data != 0) release(data, from_data);
    std::memcpy(held + *held_length, data + from_data, length - from_data);
    *held_length += length - from_data;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Writer

ArchivedStreamWriter::ArchivedStreamWriter(StreamWriterOptions options)
    : options_(std::move(options)), compress_(options_.compress) {}

// Finish closes deflate on success; this covers a writer dropped early or after a failure.
ArchivedStreamWriter::~ArchivedStreamWriter() {
    if (deflate_open_) deflateEnd(&deflate_);
    file_crypt_clear(&crypt_);
    wipe_string(&options_.passphrase);
}

// The stored status is what later Begin, AddPiece and Finish calls return, since each one checks
// it before doing any work.
StreamStatus ArchivedStreamWriter::Fail(StreamResult result, int detail) {
    failure_ = StreamStatus{result, detail};
    return failure_;
}

// Where a step's bytes go: the buffer from `size` on. What the buffer holds beyond `size` is room
// that is written over; the buffer grows only when the room runs out.
class ArchivedStreamWriter::Out {
  public:
    // The buffer is at least `size` long, so at() is valid for every offset already counted. Bytes
    // past size_ are only spare room that later steps write over.
    Out(std::vector<uint8_t>* buffer, size_t size) : buffer_(*buffer), size_(size) {
        if (buffer_.size() < size_) buffer_.resize(size_);
    }
    size_t size() const { return size_; }
    uint8_t* at(size_t offset) { return buffer_.data() + offset; }
    // The next n bytes, counted from now on; the caller fills them.
    uint8_t* Extend(size_t n) {
        // Example: buffer 100 long, size_ 90, n 20 leaves a room of 10, too small, so the buffer
        // grows to 110. With n 5 it stays as it is.
        if (buffer_.size() - size_ < n) buffer_.resize(size_ + n);
        uint8_t* p = buffer_.data() + size_;
        size_ += n;
        return p;
    }
    void Append(const uint8_t* data, size_t n) {
        if (n != 0) std::memcpy(Extend(n), data, n);
    }
    // Only the logical end moves. This drops a failed step's output, or deflate's unused room,
    // without releasing memory.
    void Truncate(size_t size) { size_ = size; }

  private:
    std::vector<uint8_t>& buffer_;
    size_t size_;
};

// Enciphers in place, with the running cipher state, the bytes added since `from`, and counts them
// as stream bytes. Without encryption it only counts them.
void ArchivedStreamWriter::Seal(Out& out, size_t from) {
    if (options_.encrypt && out.size() > from) file_crypt_encrypt(out.at(from), out.size() - from, &crypt_);
    stream_bytes_ += out.size() - from;
}

// Writes after whatever `out` already holds, then trims the vector to the bytes actually used.
StreamStatus ArchivedStreamWriter::Begin(std::vector<uint8_t>* out) {
    Out o(out, out->size());
    const StreamStatus s = Begin(o);
    out->resize(o.size());
    return s;
}

// Begin does its work once. A repeated or implied call returns the stored status, which is OK
// unless a step failed.
StreamStatus ArchivedStreamWriter::Begin(Out& out) {
    if (begun_) return failure_;
    begun_ = true;
    const size_t mark = out.size();
    // The two extra bytes are the line end that StartBody appends after the text in text mode, so
    // the check covers the length field the block will carry.
    if (options_.security_text &&
        options_.security_text->size() + (options_.text_mode ? 2 : 0) > kMaxSecurityTextLength)
        return Fail(StreamResult::kSecurityTextTooLong);

    // Header layout: the V2 marker, then stamp and check as little-endian 32-bit words, the salt,
    // and the verifier. The array has room for a 16-byte salt.
    if (options_.encrypt) {
        const size_t length = options_.passphrase.size();
        if (length == 0) return Fail(StreamResult::kPassphraseEmpty);
        if (length > static_cast<size_t>(kFileCryptMaxPassphrase))
            return Fail(StreamResult::kPassphraseTooLong);
        // The pass phrase's length chooses the cipher mode, and the mode fixes how long the salt
        // is.
        const int mode = file_crypt_mode_for_passphrase(length);
        const size_t salt_length = static_cast<size_t>(file_crypt_salt_length(mode));
        uint8_t header[12 + 16 + kFileCryptVerifierLength];
        std::memcpy(header, CipherHeaderV2, kMarkerLength);
        store_le32(header + 4, options_.passphrase_stamp);
        store_le32(header + 8, options_.passphrase_check);
        uint8_t* salt = header + 12;
        // A given salt must match the mode's salt length exactly. Otherwise set-up fails with the
        // bad-mode detail and no header is written.
        if (!options_.fixed_salt.empty()) {
            if (options_.fixed_salt.size() != salt_length)
                return Fail(StreamResult::kEncryptionInitFailed, kFileCryptBadMode);
            std::memcpy(salt, options_.fixed_salt.data(), salt_length);
        } else {
            // The pool lives only as long as it takes to draw the salt, so nothing of it stays.
            RandomPool pool;
            random_pool_init(gather_entropy, &pool);
            random_pool_read(salt, static_cast<uint32_t>(salt_length), &pool);
            random_pool_clear(&pool);
        }
        // The verifier is written straight into the header, right after the salt, so `header`
        // holds the whole header afterwards.
        const int rc = file_crypt_init(mode, options_.passphrase.data(), static_cast<int>(length), salt,
                                       salt + salt_length, &crypt_);
        if (rc != 0) return Fail(StreamResult::kEncryptionInitFailed, rc);
        // With a salt shorter than 16 bytes the header is shorter than the array, and only this
        // many bytes go out.
        const size_t header_length = 12 + salt_length + kFileCryptVerifierLength;
        out.Append(header, header_length);
        // The header stays in clear, so it is counted here and not passed through Seal.
        stream_bytes_ += header_length;
    }

    // With a descriptor the contents cannot be misread, so the body need not wait for them.
    if (options_.security_text) {
        // On failure the output goes back to `mark`, taken before the header, so a failed Begin
        // leaves nothing in `out`.
        const StreamStatus s = StartBody(out);
        if (!s.ok()) out.Truncate(mark);
        return s;
    }
    // Without security text the body waits until AddPiece has gathered four content bytes, or
    // until Finish.
    return StreamStatus{};
}

// Starts writing at the end of `out` and trims the vector to the bytes used.
StreamStatus ArchivedStreamWriter::AddPiece(const uint8_t* data, size_t length, std::vector<uint8_t>* out) {
    size_t used = out->size();
    const StreamStatus s = AddPiece(data, length, out, &used);
    out->resize(used);
    return s;
}

// `used` lets a caller reuse a buffer longer than its contents. Count's destructor stores the
// final size on every return path, including the early ones.
StreamStatus ArchivedStreamWriter::AddPiece(const uint8_t* data, size_t length, std::vector<uint8_t>* out,
                                            size_t* used) {
    Out o(out, *used);
    struct Count {
        Out& o;
        size_t* used;
        ~Count() { *used = o.size(); }
    } count{o, used};
    // A first AddPiece without Begin writes the header itself.
    if (!begun_) {
        const StreamStatus s = Begin(o);
        if (!s.ok()) return s;
    }
    // After Finish the stored status is OK, so further pieces are refused quietly and add nothing.
    if (!failure_.ok() || finished_) return failure_;
    const size_t mark = o.size();
    // Counts the caller's bytes before any of them are held in lead_.
    content_bytes_ += length;
    StreamStatus s;
    // The first four content bytes wait in lead_ until StartBody can judge them. Example: a piece
    // of 2 bytes is only held; a next piece of 3 fills lead_ with 2 of them, starts the body, and
    // its last byte goes to Body.
    if (!body_started_) {
        const size_t take = std::min(length, kMarkerLength - lead_length_);
        if (take != 0) std::memcpy(lead_ + lead_length_, data, take);
        lead_length_ += take;
        data += take;
        length -= take;
        if (lead_length_ == kMarkerLength) s = StartBody(o);
    }
    if (s.ok() && length != 0) s = Body(data, length, false, o);
    // A failed step leaves nothing of its own output in the buffer.
    if (!s.ok()) o.Truncate(mark);
    return s;
}

StreamStatus ArchivedStreamWriter::Finish(std::vector<uint8_t>* out) {
    size_t used = out->size();
    const StreamStatus s = Finish(out, &used);
    out->resize(used);
    return s;
}

// Same contract as the AddPiece overload: `used` is both where writing starts and, afterwards,
// where it ended.
StreamStatus ArchivedStreamWriter::Finish(std::vector<uint8_t>* out, size_t* used) {
    Out o(out, *used);
    struct Count {
        Out& o;
        size_t* used;
        ~Count() { *used = o.size(); }
    } count{o, used};
    if (!begun_) {
        const StreamStatus s = Begin(o);
        if (!s.ok()) return s;
    }
    if (!failure_.ok() || finished_) return failure_;
    const size_t mark = o.size();
    StreamStatus s;
    // Fewer than four content bytes arrived, so the body starts now with what lead_ holds, which
    // may be nothing.
    if (!body_started_) s = StartBody(o);
    // Z_FINISH flushes everything deflate still holds before the trailer is written.
    if (s.ok() && compress_) s = Body(nullptr, 0, true, o);
    if (!s.ok()) {
        o.Truncate(mark);
        return s;
    }
    if (compress_) {
        // The trailer is the end marker and then the Adler-32, little-endian. It is sealed like
        // the body, so it is enciphered when encrypting.
        uint8_t trailer[kCompressionTrailerLength];
        std::memcpy(trailer, CompressedEndMarker, kMarkerLength);
        // deflate keeps the Adler-32 of everything it took: the contents, descriptor block included.
        store_le32(trailer + 4, static_cast<uint32_t>(deflate_.adler));
        const size_t at = o.size();
        o.Append(trailer, sizeof trailer);
        Seal(o, at);
        deflateEnd(&deflate_);
        deflate_open_ = false;
    }
    // The authentication code goes after everything that was enciphered, and stays in clear
    // itself.
    if (options_.encrypt) {
        uint8_t mac[kFileCryptMacLength];
        file_crypt_finish(mac, &crypt_);
        o.Append(mac, sizeof mac);
        stream_bytes_ += sizeof mac;
        file_crypt_clear(&crypt_);
    }
    // From here on AddPiece and Finish return the OK status without writing anything.
    finished_ = true;
    return StreamStatus{};
}

// The body starts once it is known what the contents begin with (or that a descriptor comes first).
StreamStatus ArchivedStreamWriter::StartBody(Out& out) {
    // Set first, so the Body calls below do not route back through the lead logic.
    body_started_ = true;
    bool block = options_.security_text.has_value();
    // Contents that start with the descriptor marker get an empty block in front, so the reader
    // does not strip them. Contents that start with the compression marker, or with a cipher
    // header when not encrypting, are forced through deflate, so the reader does not mistake them
    // for such a stream.
    if (!block && lead_length_ == kMarkerLength) {
        if (is_marker(lead_, SecurityDescriptorBlock)) {
            // Only a block in front keeps such contents from being taken for one.
            block = true;
        } else if (!compress_ && (is_marker(lead_, CompressedStartMarker) ||
                                  (!options_.encrypt &&
                                   (is_marker(lead_, CipherHeaderV1) || is_marker(lead_, CipherHeaderV2))))) {
            compress_ = true;
        }
    }
    // The start marker is sealed and counted like the rest of the body.
    if (compress_) {
        const int rc = deflateInit(&deflate_, Z_DEFAULT_COMPRESSION);
        if (rc != Z_OK) return Fail(StreamResult::kCompressionInitFailed, rc);
        deflate_open_ = true;
        const size_t at = out.size();
        out.Append(CompressedStartMarker, kMarkerLength);
        Seal(out, at);
        body_bytes_ += kMarkerLength;
    }
    StreamStatus s;
    // The block is the marker, a little-endian length, the text, and "\n\r" in text mode. Example:
    // 20 bytes of text in text mode give a length field of 22. It goes through Body, so it is
    // compressed along with the contents.
    if (block) {
        const std::string empty;
        const std::string& text = options_.security_text ? *options_.security_text : empty;
        uint8_t head[8];
        std::memcpy(head, SecurityDescriptorBlock, kMarkerLength);
        store_le32(head + 4, static_cast<uint32_t>(text.size() + (options_.text_mode ? 2 : 0)));
        s = Body(head, sizeof head, false, out);
        if (s.ok()) s = Body(reinterpret_cast<const uint8_t*>(text.data()), text.size(), false, out);
        if (s.ok() && options_.text_mode) s = Body(reinterpret_cast<const uint8_t*>("\n\r"), 2, false, out);
    }
    // The held lead bytes follow unchanged, so the contents come out exactly as given.
    if (s.ok()) s = Body(lead_, lead_length_, false, out);
    return s;
}

// Adds body bytes: as they are, or through deflate, enciphered when encrypting.
StreamStatus ArchivedStreamWriter::Body(const uint8_t* data, size_t length, bool finish, Out& out) {
    // An empty call that is not finishing has nothing to add, not even a deflate round.
    if (length == 0 && !finish) return StreamStatus{};
    if (!compress_) {
        if (length != 0) {
            // The copy and the enciphering happen in one pass, straight into the extended room.
            if (options_.encrypt) {
                // Enciphered on the way into `out`: the contents are read once.
                file_crypt_encrypt_copy(data, out.Extend(length), length, &crypt_);
                stream_bytes_ += length;
            } else {
                const size_t at = out.size();
                out.Append(data, length);
                Seal(out, at);
            }
            body_bytes_ += length;
        }
        return StreamStatus{};
    }
    // The loop runs at least once, so a finishing call with no input still drives deflate to
    // Z_STREAM_END.
    do {
        // Example: a 3 GiB input goes in as three 1 GiB slices, and only the last one gets
        // Z_FINISH when finishing.
        const size_t slice = std::min(length, kZlibSlice);
        deflate_.next_in = const_cast<Bytef*>(data);
        deflate_.avail_in = static_cast<uInt>(slice);
        data += slice;
        length -= slice;
        const int flush = finish && length == 0 ? Z_FINISH : Z_NO_FLUSH;
        for (;;) {
            const size_t at = out.size();
            // Each round offers a full output block, keeps only what deflate produced, and seals
            // exactly those bytes.
            deflate_.next_out = out.Extend(kStreamOutputBlock);
            deflate_.avail_out = static_cast<uInt>(kStreamOutputBlock);
            const int rc = deflate(&deflate_, flush);
            const size_t produced = kStreamOutputBlock - deflate_.avail_out;
            out.Truncate(at + produced);
            Seal(out, at);
            body_bytes_ += produced;
            if (rc == Z_STREAM_END) break;
            // deflate fails only on a broken state, which the set-up failure stands for.
            if (rc != Z_OK && rc != Z_BUF_ERROR) return Fail(StreamResult::kCompressionInitFailed, rc);
            // Without a flush, once the input is used up and the room is not filled, deflate has
            // nothing more to give. With Z_FINISH the loop goes on until Z_STREAM_END.
            if (flush == Z_NO_FLUSH && deflate_.avail_in == 0 && deflate_.avail_out != 0) break;
        }
    } while (length != 0);
    return StreamStatus{};
}

// ---------------------------------------------------------------------------------------------
// Record conversion

const uint8_t kRecordConversionTable[256] = {
    0x00, 0x01, 0x02, 0x03, 0xCF, 0x09, 0xD3, 0x7F, 0xD4, 0xD5, 0xC3, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,  //
    0x10, 0x11, 0x12, 0x13, 0xC7, 0xB4, 0x08, 0xC9, 0x18, 0x19, 0xCC, 0xCD, 0x83, 0x1D, 0xD2, 0x1F,  //
    0x81, 0x82, 0x1C, 0x84, 0x86, 0x0A, 0x17, 0x1B, 0x89, 0x91, 0x92, 0x95, 0xA2, 0x05, 0x06, 0x07,  //
    0xE0, 0xEE, 0x16, 0xE5, 0xD0, 0x1E, 0xEA, 0x04, 0x8A, 0xF6, 0xC6, 0xC2, 0x14, 0x15, 0xC1, 0x1A,  //
    0x20, 0xA6, 0xE1, 0x80, 0xEB, 0x90, 0x9F, 0xE2, 0xAB, 0x8B, 0x9B, 0x2E, 0x3C, 0x28, 0x2B, 0x7C,  //
    0x26, 0xA9, 0xAA, 0x9C, 0xDB, 0xA5, 0x99, 0xE3, 0xA8, 0x9E, 0x21, 0x24, 0x2A, 0x29, 0x3B, 0x5E,  //
    0x2D, 0x2F, 0xDF, 0xDC, 0x9A, 0xDD, 0xDE, 0x98, 0x9D, 0xAC, 0xB3, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,  //
    0xD7, 0x88, 0x94, 0xB0, 0xB1, 0xB2, 0xFC, 0xD6, 0xFB, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,  //
    0xF8, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x96, 0xA4, 0xF3, 0xAF, 0xAE, 0xC5,  //
    0x8C, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0x97, 0x87, 0xCE, 0x93, 0xF1, 0xFE,  //
    0xC8, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xEF, 0xC0, 0xDA, 0x5B, 0xF2, 0xF9,  //
    0xB5, 0xB6, 0xFD, 0xB7, 0xB8, 0xB9, 0xE6, 0xBB, 0xBC, 0xBD, 0x8D, 0xD9, 0xBF, 0x5D, 0xD8, 0xC4,  //
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xCB, 0xCA, 0xBE, 0xE8, 0xEC, 0xED,  //
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xA1, 0xAD, 0xF5, 0xF4, 0xA3, 0x8F,  //
    0x5C, 0xE7, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xA0, 0x85, 0x8E, 0xE9, 0xE4, 0xD1,  //
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xB3, 0xF7, 0xF0, 0xFA, 0xA7, 0xFF,  //
};

// An empty buffer, or no sink at all, counts as success. Without a sink the converted bytes are
// dropped.
bool RecordConverter::Flush(const ContentSink& sink) {
    const size_t n = buffered_;
    buffered_ = 0;
    return n == 0 || !sink || sink(buffer_, n);
}

// Flushes only when the buffer has just become full.
bool RecordConverter::Put(uint8_t byte, const ContentSink& sink) {
    buffer_[buffered_++] = byte;
    return buffered_ < sizeof buffer_ || Flush(sink);
}

// A record length of -1 means each record has its own header; any other value must be at least 1
// and gives fixed-length records. The header, remaining_ and in_record_ carry a record over from
// one call to the next.
StreamStatus RecordConverter::Convert(const uint8_t* data, size_t length, const ContentSink& sink) {
    if (record_length_ != -1 && record_length_ < 1) return StreamStatus{StreamResult::kRecordInvalid};
    const StreamStatus sink_failed{StreamResult::kSinkFailed};
    for (;;) {
        if (!in_record_) {
            if (length == 0) break;
            if (record_length_ == -1) {
                // A header split across calls is gathered byte by byte in header_.
                const size_t take = std::min(length, sizeof header_ - header_length_);
                std::memcpy(header_ + header_length_, data, take);
                header_length_ += take;
                data += take;
                length -= take;
                if (header_length_ < sizeof header_) break;
                header_length_ = 0;
                // The first two header bytes give the record's length, big-endian, header included.
                const uint32_t total = (uint32_t{header_[0]} << 8) | header_[1];
                // A total equal to the header size gives an empty record, which still produces a
                // line end.
                if (total < sizeof header_) return StreamStatus{StreamResult::kRecordInvalid};
                remaining_ = total - static_cast<uint32_t>(sizeof header_);
            } else {
                remaining_ = static_cast<uint32_t>(record_length_);
            }
            in_record_ = true;
        }
        const size_t take = std::min<size_t>(length, remaining_);
        // Each data byte is mapped through the table before it is buffered.
        for (size_t i = 0; i < take; ++i)
            if (!Put(kRecordConversionTable[data[i]], sink)) return sink_failed;
        data += take;
        length -= take;
        remaining_ -= static_cast<uint32_t>(take);
        if (remaining_ != 0) break;  // the record goes on in the next bytes
        // Every completed record ends with CR LF in the output.
        if (!Put('\r', sink) || !Put('\n', sink)) return sink_failed;
        in_record_ = false;
    }
    // Each call ends by flushing, so the sink has every converted byte, while a half-read header
    // or record waits for the next call.
    return Flush(sink) ? StreamStatus{} : sink_failed;
}

// ---------------------------------------------------------------------------------------------
// Reader

ArchivedStreamReader::ArchivedStreamReader(StreamReaderOptions options, ContentSink sink, ContentRoom room)
    : options_(std::move(options)), sink_(std::move(sink)), room_(std::move(room)) {
    // The converter exists only when records are asked for. Deliver and DirectRoom both check for
    // it.
    if (options_.records) records_.emplace(options_.record_length);
}

// The pass phrase that fitted, and the request's own phrase, are wiped before the strings are
// freed.
ArchivedStreamReader::~ArchivedStreamReader() {
    if (inflate_open_) inflateEnd(&inflate_);
    file_crypt_clear(&crypt_);
    wipe_string(&passphrase_);
    wipe_string(&options_.passphrases.request_passphrase);
}

// Bytes that are still held and may turn out not to be body are left out: the head or header, the
// code and the trailer. A result that would go negative is reported as 0.
uint64_t ArchivedStreamReader::body_bytes() const {
    const uint64_t pending =
        (stage_ == Stage::kHead ? head_length_ : header_length_) + mac_length_ + trailer_length_;
    return stream_bytes_ > pending ? stream_bytes_ - pending : 0;
}

// Only the first decoding error is kept.
void ArchivedStreamReader::DecodeError(StreamResult result, int detail) {
    if (decode_error_.ok()) decode_error_ = StreamStatus{result, detail};
}

// An unencrypted stream fails at once; an encrypted one keeps its decoding error for Finish.
StreamStatus ArchivedStreamReader::Result() {
    // A fatal status wins over everything else. Only an unencrypted stream reports decoding errors
    // before Finish.
    if (!fatal_.ok()) return fatal_;
    if (!encrypted() && !decode_error_.ok()) return decode_error_;
    return StreamStatus{};
}

// Nothing is taken once a status is failing or the reader is finished. Head consumes through
// references, so the loop sees only the bytes after the head.
StreamStatus ArchivedStreamReader::Feed(const uint8_t* data, size_t length) {
    const StreamStatus before = Result();
    if (!before.ok() || finished_) return before;
    stream_bytes_ += length;
    if (stage_ == Stage::kHead) Head(data, length);
    while (length != 0 && fatal_.ok()) {
        const size_t slice = std::min(length, kZlibSlice);
        if (stage_ == Stage::kCipherBody) {
            Decipher(data, slice);
        } else if (stage_ == Stage::kClearBody) {
            Body(data, slice);
        }
        data += slice;
        length -= slice;
    }
    return Result();
}

// Gathers the first bytes until it is known whether the stream is encrypted and, when it is, until
// the header is whole and its pass phrase found; then hands on what came after them.
void ArchivedStreamReader::Head(const uint8_t*& data, size_t& length) {
    // Each of the first four bytes is compared against both cipher headers. At the first byte that
    // matches neither, the bytes gathered so far become the start of a clear body.
    while (stage_ == Stage::kHead && length != 0) {
        if (head_length_ < kMarkerLength) {
            head_[head_length_] = *data++;
            --length;
            ++head_length_;
            const bool v1 = std::memcmp(head_, CipherHeaderV1, head_length_) == 0;
            const bool v2 = std::memcmp(head_, CipherHeaderV2, head_length_) == 0;
            if (!v1 && !v2) {
                stage_ = Stage::kClearBody;
                Body(head_, head_length_);
                return;
            }
            if (head_length_ == kMarkerLength) cipher_version_ = v2 ? 2 : 1;
            continue;
        }
        // Enough for the longest salt: which length applies depends on the pass phrase tried.
        const size_t wanted = (cipher_version_ == 2 ? 12 : 4) + 16 + kFileCryptVerifierLength;
        const size_t take = std::min(length, wanted - head_length_);
        std::memcpy(head_ + head_length_, data, take);
        head_length_ += take;
        data += take;
        length -= take;
        if (head_length_ < wanted) return;
        // A failed key search ends the stream for good: kFailed makes any later Feed do nothing.
        const StreamStatus s = FindKey();
        if (!s.ok()) {
            fatal_ = s;
            stage_ = Stage::kFailed;
            return;
        }
        // Deciphering works on a copy in this buffer, because the input is const.
        work_ = std::make_unique_for_overwrite<uint8_t[]>(kStreamPieceSize);
        stage_ = Stage::kCipherBody;
        // The bytes read past the header, which were gathered for a longer salt, are already
        // cipher text.
        Decipher(head_ + header_length_, head_length_ - header_length_);
    }
}

// A mode of 0 means no cipher mode fits this phrase length. A phrase fits when the verifier it
// derives matches the header's, and it then fixes header_length_.
bool ArchivedStreamReader::TryPassphrase(const std::string& phrase) {
    const int mode = file_crypt_mode_for_passphrase(phrase.size());
    if (mode == 0) return false;
    const size_t prefix = cipher_version_ == 2 ? 12 : 4;
    const size_t salt_length = static_cast<size_t>(file_crypt_salt_length(mode));
    uint8_t verifier[kFileCryptVerifierLength];
    if (file_crypt_init(mode, phrase.data(), static_cast<int>(phrase.size()), head_ + prefix, verifier,
                        &crypt_) != 0)
        return false;
    if (std::memcmp(verifier, head_ + prefix + salt_length, sizeof verifier) == 0) {
        header_length_ = prefix + salt_length + kFileCryptVerifierLength;
        return true;
    }
    // A wrong phrase's cipher state is cleared before the next one is tried.
    file_crypt_clear(&crypt_);
    return false;
}

// Order: V2 asks find_by_stamp with the stamp and check words, and V1 tries the request's phrase,
// then index 0, then a prompt. After each miss comes the request phrase once (V2 with
// request_after_stamp), then indexes 0, 1, 2 and so on until one is empty. From then on the prompt
// asks again with the incorrect-phrase message until a phrase fits or entry is cancelled.
StreamStatus ArchivedStreamReader::FindKey() {
    const PassphraseLookup& lookup = options_.passphrases;
    std::string candidate;
    bool from_prompt = false;
    if (cipher_version_ == 2) {
        if (lookup.find_by_stamp)
            candidate = lookup.find_by_stamp(load_le32(head_ + 4), load_le32(head_ + 8));
    } else {
        candidate = lookup.request_passphrase;
        if (candidate.empty() && lookup.get_by_index) candidate = lookup.get_by_index(0);
        if (candidate.empty() && lookup.prompt) {
            std::optional<std::string> entered = lookup.prompt("");
            if (!entered) return StreamStatus{StreamResult::kPassphraseEntryCancelled};
            candidate = std::move(*entered);
            from_prompt = true;
        }
    }
    // A V2 stream stored with a scheduled list's own phrase is stamped with a phrase no list
    // knows: that phrase comes next, once.
    bool request_due =
        cipher_version_ == 2 && lookup.request_after_stamp && !lookup.request_passphrase.empty();
    for (int index = 0;;) {
        if (TryPassphrase(candidate)) {
            passphrase_ = std::move(candidate);
            passphrase_from_prompt_ = from_prompt;
            // Only a prompted phrase that fitted is reported back through the callback.
            if (from_prompt && lookup.prompted_phrase_fitted) lookup.prompted_phrase_fitted(passphrase_);
            return StreamStatus{};
        }
        // If the phrase just tried already was the request phrase, the extra try is skipped.
        if (request_due && candidate == lookup.request_passphrase) request_due = false;
        wipe_string(&candidate);
        from_prompt = false;
        if (request_due) {
            request_due = false;
            candidate = lookup.request_passphrase;
            continue;
        }
        if (lookup.get_by_index) candidate = lookup.get_by_index(index);
        ++index;
        if (candidate.empty()) {
            if (!lookup.prompt) return StreamStatus{StreamResult::kNoValidKey};
            std::optional<std::string> entered = lookup.prompt(kIncorrectPassphraseMessage);
            if (!entered) return StreamStatus{StreamResult::kPassphraseEntryCancelled};
            candidate = std::move(*entered);
            from_prompt = true;
        }
    }
}

// Everything but the last 10 bytes is cipher text; those may be the authentication code.
void ArchivedStreamReader::Decipher(const uint8_t* data, size_t length) {
    // The last code-length bytes seen are held back, and everything before them is deciphered in
    // slices of at most one piece.
    hold_back(mac_, &mac_length_, kFileCryptMacLength, data, length, [this](const uint8_t* p, size_t n) {
        while (n != 0) {
            const size_t slice = std::min(n, kStreamPieceSize);
            std::memcpy(work_.get(), p, slice);
            file_crypt_decrypt(work_.get(), slice, &crypt_);
            Body(work_.get(), slice);
            p += slice;
            n -= slice;
        }
    });
}

// The body in clear: the compression marker decides between inflating and passing on.
void ArchivedStreamReader::Body(const uint8_t* data, size_t length) {
    // Once Stopped() is true, no further body bytes are looked at.
    if (Stopped()) return;
    if (body_stage_ == BodyStage::kUndecided) {
        // Body bytes are compared with the compression start marker. A mismatch makes the body
        // plain, and the bytes gathered so far, the mismatching one included, go on as contents.
        while (length != 0 && marker_length_ < kMarkerLength) {
            const uint8_t byte = *data++;
            --length;
            marker_[marker_length_] = byte;
            if (byte != CompressedStartMarker[marker_length_++]) {
                body_stage_ = BodyStage::kPlain;
                Contents(marker_, marker_length_);
                break;
            }
        }
        if (body_stage_ == BodyStage::kUndecided) {
            if (marker_length_ < kMarkerLength) return;
            // All four marker bytes matched, so the rest of the body is deflate data followed by
            // the trailer.
            const int rc = inflateInit(&inflate_);
            if (rc != Z_OK) {
                DecodeError(StreamResult::kInflateError, rc);
                return;
            }
            inflate_open_ = true;
            inflated_ = std::make_unique_for_overwrite<uint8_t[]>(kStreamOutputBlock);
            body_stage_ = BodyStage::kInflating;
        }
    }
    if (length == 0) return;
    if (body_stage_ == BodyStage::kPlain) {
        Contents(data, length);
    } else {
        // The last 8 bytes may be the compression trailer.
        hold_back(trailer_, &trailer_length_, kCompressionTrailerLength, data, length,
                  [this](const uint8_t* p, size_t n) { Inflate(p, n); });
    }
}

// Bytes released after Z_STREAM_END lie between the deflate data and the trailer, which a
// well-formed stream does not have.
void ArchivedStreamReader::Inflate(const uint8_t* data, size_t length) {
    if (Stopped()) return;
    if (body_stage_ == BodyStage::kInflated) {
        // Bytes between the end of the deflate stream and the trailer.
        DecodeError(StreamResult::kDecompressionFailed);
        return;
    }
    inflate_.next_in = const_cast<Bytef*>(data);
    inflate_.avail_in = static_cast<uInt>(length);
    for (;;) {
        size_t room = 0;
        // Where the sink offers room, inflate writes straight into it. Otherwise it writes into
        // inflated_ and the bytes are passed on through Contents.
        uint8_t* const direct = DirectRoom(&room);
        if (!direct) room = kStreamOutputBlock;
        inflate_.next_out = direct ? direct : inflated_.get();
        inflate_.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&inflate_, Z_NO_FLUSH);
        const size_t produced = room - inflate_.avail_out;
        if (direct) {
            Delivered(produced);
        } else if (produced != 0) {
            Contents(inflated_.get(), produced);
        }
        // Input left over after Z_STREAM_END is extra data inside the held-back range.
        if (rc == Z_STREAM_END) {
            body_stage_ = BodyStage::kInflated;
            if (inflate_.avail_in != 0) DecodeError(StreamResult::kDecompressionFailed);
            return;
        }
        // Z_BUF_ERROR only says that no progress was possible: the input is used up.
        if (rc == Z_BUF_ERROR) return;
        if (rc != Z_OK) {
            // Errors, and a stream that asks for a preset dictionary (Z_NEED_DICT), which no
            // writer of ours makes: inflate would make no progress on it again and again.
            DecodeError(StreamResult::kInflateError, rc < 0 ? rc : Z_DATA_ERROR);
            return;
        }
        // The loop goes on while inflate fills the whole room. It stops once the input is used up
        // and room is left over.
        if (Stopped() || (inflate_.avail_in == 0 && inflate_.avail_out != 0)) return;
    }
}

// The contents: a descriptor block at their start is taken out, the rest passed on.
void ArchivedStreamReader::Contents(const uint8_t* data, size_t length) {
    // Contents that start with the descriptor marker carry a block: after its marker and 32-bit
    // length the text is taken out and kept in security_text_. Anything else is passed on from its
    // first byte.
    if (Stopped()) return;
    if (content_stage_ == ContentStage::kUndecided) {
        while (length != 0 && block_head_length_ < sizeof block_head_) {
            if (block_head_length_ < kMarkerLength && *data != SecurityDescriptorBlock[block_head_length_]) {
                content_stage_ = ContentStage::kPass;
                Deliver(block_head_, block_head_length_);
                break;
            }
            block_head_[block_head_length_++] = *data++;
            --length;
        }
        if (content_stage_ == ContentStage::kUndecided) {
            if (block_head_length_ < sizeof block_head_) return;
            text_remaining_ = load_le32(block_head_ + 4);
            // A length over the limit is a decoding error, and no text is gathered for it.
            if (text_remaining_ > kMaxSecurityTextLength) {
                DecodeError(StreamResult::kSecurityBlockInvalid);
                return;
            }
            security_text_.reserve(text_remaining_);
            content_stage_ = ContentStage::kDescriptor;
        }
    }
    // The text may arrive across many calls. It counts as present only when all of it has arrived.
    if (content_stage_ == ContentStage::kDescriptor) {
        const size_t take = std::min(length, text_remaining_);
        security_text_.append(reinterpret_cast<const char*>(data), take);
        data += take;
        length -= take;
        text_remaining_ -= take;
        if (text_remaining_ != 0) return;
        has_security_text_ = true;
        content_stage_ = ContentStage::kPass;
    }
    Deliver(data, length);
}

// Empty input adds nothing. Without records or a sink the bytes are counted and dropped.
void ArchivedStreamReader::Deliver(const uint8_t* data, size_t length) {
    if (length == 0 || Stopped()) return;
    content_bytes_ += length;
    if (records_) {
        const StreamStatus s = records_->Convert(data, length, sink_);
        // A failing sink is fatal. A bad record is only a decoding error, which for an encrypted
        // stream waits until its code has been checked.
        if (s.result == StreamResult::kSinkFailed) {
            fatal_ = s;
        } else if (!s.ok()) {
            DecodeError(s.result);
        }
        return;
    }
    if (sink_ && !sink_(data, length)) fatal_ = StreamStatus{StreamResult::kSinkFailed};
}

// Room in the sink for inflated contents that pass unchanged, or nullptr: they go through the
// reader's own buffer then.
uint8_t* ArchivedStreamReader::DirectRoom(size_t* length) {
    // Direct room is offered only when contents pass unchanged and without records. It is capped
    // at one zlib slice because avail_out is an unsigned int.
    if (!room_.take || content_stage_ != ContentStage::kPass || records_) return nullptr;
    uint8_t* room = room_.take(length);
    if (!room || *length == 0) return nullptr;
    *length = std::min(*length, kZlibSlice);
    return room;
}

// Contents inflated into the sink's room, as Deliver passes them on.
void ArchivedStreamReader::Delivered(size_t length) {
    if (length == 0) return;
    content_bytes_ += length;
    if (!room_.commit(length)) fatal_ = StreamStatus{StreamResult::kSinkFailed};
}

// Ends each body form: fewer than four bytes are plain contents, deflate data without an end is
// cut short, and a finished one must have a whole trailer whose marker and Adler-32 match.
void ArchivedStreamReader::FinishBody() {
    switch (body_stage_) {
        case BodyStage::kUndecided:
            // Fewer than four bytes: they are contents.
            body_stage_ = BodyStage::kPlain;
            Contents(marker_, marker_length_);
            break;
        case BodyStage::kPlain:
            break;
        case BodyStage::kInflating:
            DecodeError(StreamResult::kDecompressionFailed);
            break;
        case BodyStage::kInflated:
            if (trailer_length_ != kCompressionTrailerLength || !is_marker(trailer_, CompressedEndMarker) ||
                load_le32(trailer_ + 4) != static_cast<uint32_t>(inflate_.adler))
                DecodeError(StreamResult::kDecompressionFailed);
            break;
    }
    if (inflate_open_) {
        inflateEnd(&inflate_);
        inflate_open_ = false;
    }
    if (Stopped()) return;
    // Four or more bytes matched the descriptor marker but the block is incomplete, so it is
    // invalid. Fewer are plain contents.
    if (content_stage_ == ContentStage::kUndecided) {
        if (block_head_length_ >= kMarkerLength) {
            DecodeError(StreamResult::kSecurityBlockInvalid);
        } else {
            content_stage_ = ContentStage::kPass;
            Deliver(block_head_, block_head_length_);
        }
    } else if (content_stage_ == ContentStage::kDescriptor) {
        DecodeError(StreamResult::kSecurityBlockInvalid);
    }
}

// A repeated Finish returns the same result and does nothing more.
StreamStatus ArchivedStreamReader::Finish() {
    if (finished_) return !fatal_.ok() ? fatal_ : decode_error_;
    finished_ = true;
    if (!fatal_.ok()) return fatal_;
    // A head of fewer than four bytes that matched a cipher header only in part leaves
    // cipher_version_ at 0, so it is read as clear contents.
    if (stage_ == Stage::kHead) {
        if (cipher_version_ != 0) {
            // An encryption header cut short: nothing of the stream can be vouched for.
            fatal_ = StreamStatus{StreamResult::kAuthenticationFailed};
            return fatal_;
        }
        stage_ = Stage::kClearBody;
        Body(head_, head_length_);
    }
    // The code is checked before the body is finished, so an encrypted stream's decoding errors
    // count only once its bytes are vouched for. A stream shorter than the code fails here.
    if (encrypted()) {
        uint8_t mac[kFileCryptMacLength];
        file_crypt_finish(mac, &crypt_);
        file_crypt_clear(&crypt_);
        if (mac_length_ != kFileCryptMacLength || std::memcmp(mac, mac_, sizeof mac) != 0) {
            fatal_ = StreamStatus{StreamResult::kAuthenticationFailed};
            return fatal_;
        }
    }
    if (!Stopped()) FinishBody();
    if (inflate_open_) {
        inflateEnd(&inflate_);
        inflate_open_ = false;
    }
    return !fatal_.ok() ? fatal_ : decode_error_;
}

// ---------------------------------------------------------------------------------------------
// Security descriptors

namespace {

// The process's umask without changing it (umask(2) can only be read by setting it, which would
// race with other threads creating files).
mode_t current_umask() {
    // Reads the octal value after "Umask:" in the process's status file.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    // No such line, or the file could not be read.
    return 077;  // unknown: keep the file to its owner
}

// Text made only of spaces, tabs and line ends gives an empty string.
std::string trimmed(const std::string& text) {
    const char* space = " \t\r\n";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

// The text is "O:uid;G:gid;M:mode", with the mode in four octal digits, plus ";A:" and the raw
// access ACL in hex when there is one. Example: uid 1000, gid 100, mode 0644 gives
// "O:1000;G:100;M:0644". On failure the text is empty and *error holds errno.
std::string read_security_text(const std::string& path, int* error) {
    int ignored = 0;
    if (error == nullptr) error = &ignored;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *error = errno;
        return {};
    }
    char head[64];
    std::snprintf(head, sizeof head, "O:%u;G:%u;M:%04o", static_cast<unsigned>(st.st_uid),
                  static_cast<unsigned>(st.st_gid), static_cast<unsigned>(st.st_mode & 07777));
    std::string text = head;

    std::vector<uint8_t> acl;
    for (;;) {
        // Asks for the size first, then reads into a buffer of that size.
        const ssize_t size = getxattr(path.c_str(), kAclAttribute, nullptr, 0);
        if (size < 0) {
            // No access ACL, or a file system without ACLs: the mode says it all.
            if (errno == ENODATA || errno == ENOTSUP) break;
            *error = errno;
            return {};
        }
        acl.resize(static_cast<size_t>(size));
        const ssize_t got = getxattr(path.c_str(), kAclAttribute, acl.data(), acl.size());
        if (got >= 0) {
            acl.resize(static_cast<size_t>(got));
            break;
        }
        if (errno != ERANGE) {  // ERANGE: the ACL grew meanwhile; ask again
            *error = errno;
            return {};
        }
    }
    // An attribute of zero length adds no A field.
    if (!acl.empty()) {
        static const char* digits = "0123456789abcdef";
        text += ";A:";
        for (uint8_t b : acl) {
            text += digits[b >> 4];
            text += digits[b & 15];
        }
    }
    *error = 0;
    return text;
}

// Only the M field is acted on; the other fields need only the letter-and-colon form. Empty text
// changes nothing and returns 0, and text without M returns EINVAL. Example: M:0755 with umask 027
// gives chmod 0750. Setuid, setgid and sticky bits are never set.
int apply_security_text(const std::string& path, const std::string& text) {
    const std::string fields = trimmed(text);
    if (fields.empty()) return 0;
    std::optional<mode_t> mode;
    size_t at = 0;
    // `<=` lets the field after the last ';' be read. A trailing ';' gives an empty field, which
    // is skipped.
    while (at <= fields.size()) {
        size_t end = fields.find(';', at);
        if (end == std::string::npos) end = fields.size();
        const std::string field = trimmed(fields.substr(at, end - at));
        at = end + 1;
        if (field.empty()) continue;
        if (field.size() < 2 || field[1] != ':') return EINVAL;
        if (field[0] == 'M') {
            const std::string digits = field.substr(2);
            if (digits.empty() || digits.size() > 6 ||
                digits.find_first_not_of("01234567") != std::string::npos)
                return EINVAL;
            mode = static_cast<mode_t>(std::strtoul(digits.c_str(), nullptr, 8));
        }
    }
    if (!mode) return EINVAL;
    if (chmod(path.c_str(), *mode & 0777 & ~current_umask()) != 0) return errno;
    return 0;
}

}  // namespace engine
