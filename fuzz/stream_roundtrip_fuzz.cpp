// Any contents, stored in every mode and retrieved in any pieces, come back whole.
//
// Input: an options byte, a descriptor length byte, a salt byte, the writer's piece plan, the
// reader's piece plan, then the descriptor text (as long as its length byte says) and the contents.
//   options bit 0      compress
//   options bit 1      encrypt
//   options bits 2-3   the pass phrase (1 to 3: one for each key length; 0 as 1)
//   options bit 4      text mode (the descriptor text is followed by LF CR)
//   options bit 5      with a descriptor text
//   options bit 6      the header of a stream without key stamp: the reader has only the request's
//                      own phrase and the phrases by index
//
// The stream is written from the contents cut by the writer's plan and read back in the reader's:
// the contents and the descriptor text must come back as they went in, and both sides must agree
// on what the stream is.
#include <cstring>

#include "engine/archivedstream.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/stream_passphrases.h"

using namespace engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t options = in.Byte();
    const uint8_t text_length = in.Byte();
    const uint8_t salt_byte = in.Byte();
    const std::vector<uint8_t> write_plan = in.Plan();
    const std::vector<uint8_t> read_plan = in.Plan();
    const std::string_view text = in.Take(text_length);
    const std::string_view contents = in.Rest();

    const bool encrypt = options & 2;
    const bool v1 = encrypt && (options & 64);
    const int phrase = std::max(1, (options >> 2) & 3);

    StreamWriterOptions w;
    w.compress = options & 1;
    w.encrypt = encrypt;
    w.text_mode = options & 16;
    if (options & 32) w.security_text = std::string(text);
    if (encrypt) {
        w.passphrase = fuzz::kPhrases[phrase - 1];
        w.passphrase_stamp = static_cast<uint32_t>(phrase);
        w.passphrase_check = 0;
        const int mode = file_crypt_mode_for_passphrase(w.passphrase.size());
        w.fixed_salt.resize(static_cast<size_t>(file_crypt_salt_length(mode)));
        for (size_t i = 0; i < w.fixed_salt.size(); ++i)
            w.fixed_salt[i] = static_cast<uint8_t>(salt_byte + 37 * i);
    }

    ArchivedStreamWriter writer(w);
    std::vector<uint8_t> stream;
    FUZZ_CHECK(writer.Begin(&stream).ok());
    fuzz::for_each_piece(contents, write_plan, [&](std::string_view piece) {
        FUZZ_CHECK(
            writer.AddPiece(reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), &stream).ok());
        return true;
    });
    FUZZ_CHECK(writer.Finish(&stream).ok());
    FUZZ_CHECK(writer.content_bytes() == contents.size());
    FUZZ_CHECK(writer.stream_bytes() == stream.size());
    FUZZ_CHECK(writer.body_bytes() <= writer.stream_bytes());

    if (v1) {
        // The older header: marker 1 2 and no key stamp or check value.
        FUZZ_CHECK(stream.size() >= 12);
        stream.erase(stream.begin() + 4, stream.begin() + 12);
        std::memcpy(stream.data(), CipherHeaderV1, 4);
    }

    StreamReaderOptions r;
    r.passphrases = fuzz::lookup(!v1, true, v1 && phrase == 3);
    std::string got;
    ArchivedStreamReader reader(r, [&](const uint8_t* p, size_t n) {
        got.append(reinterpret_cast<const char*>(p), n);
        return true;
    });
    const std::string_view bytes(reinterpret_cast<const char*>(stream.data()), stream.size());
    fuzz::for_each_piece(bytes, read_plan, [&](std::string_view piece) {
        FUZZ_CHECK(reader.Feed(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()).ok());
        return true;
    });
    FUZZ_CHECK(reader.Finish().ok());

    FUZZ_CHECK(got == contents);
    FUZZ_CHECK(reader.content_bytes() == contents.size());
    FUZZ_CHECK(reader.stream_bytes() == stream.size());
    FUZZ_CHECK(reader.encrypted() == encrypt);
    FUZZ_CHECK(reader.cipher_header_version() == (encrypt ? (v1 ? 1 : 2) : 0));
    FUZZ_CHECK(reader.compressed() == writer.compressed());
    if (encrypt) FUZZ_CHECK(reader.passphrase() == fuzz::kPhrases[phrase - 1]);
    if (w.security_text) {
        FUZZ_CHECK(reader.has_security_text());
        FUZZ_CHECK(reader.security_text() == *w.security_text + (w.text_mode ? "\n\r" : ""));
    } else if (reader.has_security_text()) {
        // Only contents that begin like a descriptor block get an empty one in front.
        FUZZ_CHECK(reader.security_text() == (w.text_mode ? "\n\r" : ""));
        FUZZ_CHECK(contents.size() >= 4 && std::memcmp(contents.data(), SecurityDescriptorBlock, 4) == 0);
    }
    return 0;
}
