#pragma once
// The archived file stream: what a store sends to the archive server in place of the file's bytes,
// and what a retrieval decodes. The server keeps the stream as it is; only this client writes and
// reads it.
//
//   [encryption header]  "vq" 7 8, key stamp, check value, salt, verifier      (encrypted; in clear)
//   body                 "vq" 3 4 + deflate stream of the contents, or the contents
//   [compression trailer] "vq" 5 6 + Adler-32 of the contents (LE)            (compressed)
//   [authentication code] 10 bytes                                            (encrypted; in clear)
//
// Body and trailer are enciphered when encrypted. The contents may begin with a security
// descriptor block: "sd" 1 2, the text length (LE) and the text. Numbers are little-endian.
//
// Both classes work piece by piece while the data connection runs and never hold more than a piece
// and a few held-back bytes, whatever the file's size. They know nothing of sockets, files or
// windows: the session states feed them and turn their results into the engine's messages.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/crypto/filecrypt.h"
#include "engine/crypto/randompool.h"

namespace engine {

// The markers, four bytes each.
inline constexpr uint8_t CipherHeaderV1[4] = {0x76, 0x71, 0x01, 0x02};  // read only: no key stamp
inline constexpr uint8_t CipherHeaderV2[4] = {0x76, 0x71, 0x07, 0x08};  // with key stamp and check value
inline constexpr uint8_t CompressedStartMarker[4] = {0x76, 0x71, 0x03, 0x04};
inline constexpr uint8_t CompressedEndMarker[4] = {0x76, 0x71, 0x05, 0x06};
inline constexpr uint8_t SecurityDescriptorBlock[4] = {0x73, 0x64, 0x01, 0x02};

// The file is read in pieces of this size (text mode: 2 less); compressed output comes in blocks of
// up to kStreamOutputBlock bytes.
inline constexpr size_t kStreamPieceSize = 65'536;
inline constexpr size_t kStreamTextPieceSize = 65'534;
inline constexpr size_t kStreamOutputBlock = 131'072;
inline constexpr size_t kCompressionTrailerLength = 8;
// The longest descriptor text a block may carry (its length field, LF CR included).
inline constexpr size_t kMaxSecurityTextLength = 65'536;

// The message of the pass-phrase prompt after a phrase that did not fit.
inline constexpr const char* kIncorrectPassphraseMessage = "Incorrect passphrase. Enter correct passphrase.";

// The entropy source of the salt's random pool: the monotonic high-resolution clock, low byte
// first, at most 8 bytes; returns how many bytes it wrote.
inline uint32_t gather_entropy(uint8_t* buffer, uint32_t length) {
    return random_pool_clock_source(buffer, length);
}

// The outcome of a stream step. The session turns each into its message and codes:
enum class StreamResult {
    kOk = 0,
    // Storing.
    kPassphraseEmpty,        // "%s31E Invalid encryption key, zero length\n"
    kPassphraseTooLong,      // "%s31E Invalid encryption key, too long\n"
    kEncryptionInitFailed,   // "%s31E Encryption initialization failed rc=%d\n" (detail: rc)
    kCompressionInitFailed,  // "Compression initialization failed" (detail: the zlib result)
    kSecurityTextTooLong,    // the descriptor text would exceed kMaxSecurityTextLength
    // Retrieving.
    kNoValidKey,                // "%s14E No valid decryption key found"
    kPassphraseEntryCancelled,  // "%s35I User cancelled passphrase entry", then as kNoValidKey
    kAuthenticationFailed,      // "%s16E Authentication failed."
    kDecompressionFailed,       // "%s17E Decompression failed."
    kInflateError,              // "%s18E Inflate error(%d) on input file: %s " (detail: the zlib result)
    kSecurityBlockInvalid,      // a descriptor block longer than 64 KiB or cut short
    kRecordInvalid,             // a record header giving less than 4, or a fixed length below 1
    kSinkFailed,                // the content sink refused the bytes (the session reported why)
};

struct StreamStatus {
    StreamResult result = StreamResult::kOk;
    int detail = 0;  // the zlib or file_crypt_init result where the message shows one
    bool ok() const { return result == StreamResult::kOk; }
};

struct StreamWriterOptions {
    bool compress = false;  // TF_COMPRESS
    bool encrypt = false;   // TF_ENCRYPT
    std::string passphrase;
    uint32_t passphrase_stamp = 0;  // the low 32 bits of the phrase's creation time
    uint32_t passphrase_check = 0;  // the Adler-32 of the phrase
    bool text_mode = false;         // `binary` 0: the descriptor text is followed by LF CR
    // The descriptor text read for this store (TF_SAVE_PERMISSIONS); none when absent.
    std::optional<std::string> security_text;
    // Tests only: the salt to use instead of one from the random pool; it must hold the mode's
    // salt length.
    std::vector<uint8_t> fixed_salt;
};

// Writes one stream: Begin, AddPiece for each piece of the file in order, Finish. Every step
// appends the bytes to send (or to write to a local storage copy) to `out`, which the caller
// drains between steps; a failed step leaves `out` as it was and every later step returns the same
// failure.
//
// Contents that begin with a marker the reader would take as a sign of the stream's kind are
// protected, so that they come back whole: without a descriptor, contents beginning with "sd" 1 2
// get an empty descriptor block in front, and uncompressed contents beginning with "vq" 3 4 (or,
// unencrypted, "vq" 1 2 or "vq" 7 8) are stored compressed. The first bytes of the contents are
// therefore held until four have come (at most three bytes).
class ArchivedStreamWriter {
  public:
    explicit ArchivedStreamWriter(StreamWriterOptions options);
    ~ArchivedStreamWriter();
    ArchivedStreamWriter(const ArchivedStreamWriter&) = delete;
    ArchivedStreamWriter& operator=(const ArchivedStreamWriter&) = delete;

    // The encryption header (22, 26 or 30 bytes) when encrypting, and the start of the body when
    // it need not wait for the contents.
    StreamStatus Begin(std::vector<uint8_t>* out);
    // The next piece of the file. Compressed output may be empty until deflate has a block.
    StreamStatus AddPiece(const uint8_t* data, size_t length, std::vector<uint8_t>* out);
    // The file is at its end: the rest of the body, the compression trailer and the
    // authentication code.
    StreamStatus Finish(std::vector<uint8_t>* out);

    // The same steps for a buffer kept at its length from one use to the next: the bytes go to
    // `out` from `*used` on (at most out->size()), over what it holds there, and `*used` counts
    // them; `out` grows only when they do not fit. Growing a buffer for each step cleared it first,
    // a pass over every byte of the stream besides the cipher's own. A failed step leaves `*used`
    // where the steps above leave the length of `out`, and the bytes before it as they were.
    StreamStatus AddPiece(const uint8_t* data, size_t length, std::vector<uint8_t>* out, size_t* used);
    StreamStatus Finish(std::vector<uint8_t>* out, size_t* used);

    // Whether the body is compressed (asked for, or chosen to protect the contents).
    bool compressed() const { return compress_; }
    // The file's bytes given so far.
    uint64_t content_bytes() const { return content_bytes_; }
    // The body bytes produced (the blocks of the store: marker and deflate output, or the
    // descriptor block and the contents), without header, trailer and authentication code.
    uint64_t body_bytes() const { return body_bytes_; }
    // Every byte produced.
    uint64_t stream_bytes() const { return stream_bytes_; }

  private:
    class Out;
    StreamStatus Begin(Out& out);
    StreamStatus StartBody(Out& out);
    StreamStatus Body(const uint8_t* data, size_t length, bool finish, Out& out);
    void Seal(Out& out, size_t from);
    StreamStatus Fail(StreamResult result, int detail = 0);

    StreamWriterOptions options_;
    bool compress_;
    bool begun_ = false;
    bool body_started_ = false;
    bool finished_ = false;
    bool deflate_open_ = false;
    StreamStatus failure_;
    uint8_t lead_[4] = {};
    size_t lead_length_ = 0;
    uint64_t content_bytes_ = 0;
    uint64_t body_bytes_ = 0;
    uint64_t stream_bytes_ = 0;
    z_stream deflate_{};
    FileCryptContext crypt_{};
};

// Where the reader finds the pass phrase of an encrypted stream. It tries, in order: for a V2
// stream the phrase find_by_stamp gives, then (with request_after_stamp) request_passphrase when
// set; for a V1 stream
// request_passphrase, else get_by_index(0), else the prompt with an empty message; then, after each
// phrase that does not fit, get_by_index(0), (1), (2) ... and, once that gives an empty phrase, the
// prompt with kIncorrectPassphraseMessage. Without a prompt (scheduled retrievals) the search then
// gives up.
struct PassphraseLookup {
    std::string request_passphrase;  // `passphrase`
    // A scheduled retrieval's phrase is its list's, which no list of the user's need hold: a V2
    // stream stored with it carries a stamp nobody knows.
    bool request_after_stamp = false;
    std::function<std::string(uint32_t stamp, uint32_t check)> find_by_stamp;  // FindPassPhraseByStamp
    std::function<std::string(int index)> get_by_index;                        // GetPassPhrase
    // The pass-phrase prompt: the phrase entered, or nullopt when the user cancelled.
    std::function<std::optional<std::string>(const std::string& message)> prompt;
    // Told of a phrase the prompt gave as soon as its check value matched, so that the user's
    // phrase is kept whatever happens to the rest of the stream.
    std::function<void(const std::string& phrase)> prompted_phrase_fitted;
};

struct StreamReaderOptions {
    PassphraseLookup passphrases;
    bool records = false;        // TF_RECORDS on a binary retrieval: convert the records
    int32_t record_length = -1;  // -1: each record has a 4-byte header; otherwise the data length
};

// Receives the decoded contents in order; returns false when it could not take them (a write
// error), which ends the retrieval with kSinkFailed.
using ContentSink = std::function<bool(const uint8_t* data, size_t length)>;

// Room of the sink's own where the reader may inflate contents in place of handing them to the
// sink from a buffer of its own, which spares a copy of every byte of a compressed retrieval.
// `take` gives the room and its length (nullptr when there is none: the sink is used then);
// `commit` passes on the first `used` bytes put there, in order with the sink's, and answers as
// the sink would. Used only for contents that pass unchanged: after the descriptor block and
// without record conversion.
struct ContentRoom {
    std::function<uint8_t*(size_t* length)> take;
    std::function<bool(size_t used)> commit;
};

// Converts records of host text to the local character set: each data byte through the conversion
// table, CR LF after each record.
class RecordConverter {
  public:
    explicit RecordConverter(int32_t record_length) : record_length_(record_length) {}
    StreamStatus Convert(const uint8_t* data, size_t length, const ContentSink& sink);

  private:
    bool Put(uint8_t byte, const ContentSink& sink);
    bool Flush(const ContentSink& sink);

    int32_t record_length_;
    uint8_t header_[4] = {};
    size_t header_length_ = 0;
    uint32_t remaining_ = 0;
    bool in_record_ = false;
    uint8_t buffer_[8'192];
    size_t buffered_ = 0;
};

// The table that turns the host's EBCDIC text into the local character set.
extern const uint8_t kRecordConversionTable[256];

// Reads one stream fed in pieces of any size. Each decision (encryption header, compression marker,
// descriptor block) is taken once the bytes it needs have come, so the result never depends on
// how the data connection cut the stream; at most 18 bytes are held back between pieces.
//
// In an encrypted stream the authentication code is judged first: a decoding error (inflate,
// trailer, descriptor block, records) found on the way stops the contents but is reported only by
// Finish, and then only when the code is right; otherwise Finish gives kAuthenticationFailed.
class ArchivedStreamReader {
  public:
    ArchivedStreamReader(StreamReaderOptions options, ContentSink sink, ContentRoom room = {});
    ~ArchivedStreamReader();
    ArchivedStreamReader(const ArchivedStreamReader&) = delete;
    ArchivedStreamReader& operator=(const ArchivedStreamReader&) = delete;

    // The next bytes received. The key search, with its prompt, runs inside the call that
    // completes the encryption header.
    StreamStatus Feed(const uint8_t* data, size_t length);
    // The data connection has closed: checks the compression trailer and the authentication code.
    StreamStatus Finish();

    bool encrypted() const { return cipher_version_ != 0; }
    int cipher_header_version() const { return cipher_version_; }
    bool compressed() const { return body_stage_ >= BodyStage::kInflating; }
    // The descriptor text of the stream's descriptor block (as stored: in text mode with LF CR).
    bool has_security_text() const { return has_security_text_; }
    const std::string& security_text() const { return security_text_; }
    // The pass phrase that fitted, and whether the prompt gave it (the session adds it to the
    // user's pass phrases then).
    const std::string& passphrase() const { return passphrase_; }
    bool passphrase_from_prompt() const { return passphrase_from_prompt_; }

    uint64_t stream_bytes() const { return stream_bytes_; }
    uint64_t header_bytes() const { return header_length_; }
    // Stream bytes after the encryption header that are not held back as trailer or code.
    uint64_t body_bytes() const;
    // Contents passed on, after the descriptor block and before any record conversion.
    uint64_t content_bytes() const { return content_bytes_; }

  private:
    enum class Stage { kHead, kCipherBody, kClearBody, kFailed };
    enum class BodyStage { kUndecided, kPlain, kInflating, kInflated };
    enum class ContentStage { kUndecided, kDescriptor, kPass };

    StreamStatus Result();
    void Head(const uint8_t*& data, size_t& length);
    StreamStatus FindKey();
    bool TryPassphrase(const std::string& phrase);
    void Decipher(const uint8_t* data, size_t length);
    void Body(const uint8_t* data, size_t length);
    void Inflate(const uint8_t* data, size_t length);
    void Contents(const uint8_t* data, size_t length);
    void Deliver(const uint8_t* data, size_t length);
    uint8_t* DirectRoom(size_t* length);
    void Delivered(size_t length);
    void FinishBody();
    void DecodeError(StreamResult result, int detail = 0);
    bool Stopped() const {
        return decode_error_.result != StreamResult::kOk || fatal_.result != StreamResult::kOk;
    }

    StreamReaderOptions options_;
    ContentSink sink_;
    ContentRoom room_;
    std::optional<RecordConverter> records_;

    Stage stage_ = Stage::kHead;
    uint8_t head_[30] = {};
    size_t head_length_ = 0;
    int cipher_version_ = 0;
    size_t header_length_ = 0;
    FileCryptContext crypt_{};
    std::string passphrase_;
    bool passphrase_from_prompt_ = false;
    uint8_t mac_[kFileCryptMacLength] = {};
    size_t mac_length_ = 0;
    std::unique_ptr<uint8_t[]> work_;

    BodyStage body_stage_ = BodyStage::kUndecided;
    uint8_t marker_[4] = {};
    size_t marker_length_ = 0;
    z_stream inflate_{};
    bool inflate_open_ = false;
    std::unique_ptr<uint8_t[]> inflated_;
    uint8_t trailer_[kCompressionTrailerLength] = {};
    size_t trailer_length_ = 0;

    ContentStage content_stage_ = ContentStage::kUndecided;
    uint8_t block_head_[8] = {};
    size_t block_head_length_ = 0;
    size_t text_remaining_ = 0;
    std::string security_text_;
    bool has_security_text_ = false;

    // A failure that ends the retrieval now (key search, sink), and one found while decoding.
    StreamStatus fatal_;
    StreamStatus decode_error_;
    bool finished_ = false;

    uint64_t stream_bytes_ = 0;
    uint64_t content_bytes_ = 0;
};

// The security descriptor of a local file as one text of our own: owner, group, permission bits and
// POSIX access ACL, "O:<uid>;G:<gid>;M:<octal mode>" and, when the file has an access ACL,
// ";A:<the system.posix_acl_access attribute in hex>". Empty with *error set to the errno value on
// a failure; *error 0 otherwise.
std::string read_security_text(const std::string& path, int* error);

// Puts a descriptor text back on a file: only the permission bits (rwx for owner, group and
// others) of its mode, masked by the process's umask. Ownership, set-id and sticky bits and the ACL
// are never applied from a stream. A text that is empty or white space only is nothing to apply.
// Returns 0 or an errno value (EINVAL for a text that is not ours, such as a Windows SDDL text).
int apply_security_text(const std::string& path, const std::string& text);

}  // namespace engine
