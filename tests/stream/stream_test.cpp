/*
 * Exercises the archived stream format end to end. An ArchivedStreamWriter turns file contents
 * into a stream through Begin, one AddPiece per piece and Finish, and an ArchivedStreamReader
 * takes the stream back through Feed and Finish, handing contents to a sink. The helpers
 * write_stream and read_stream drive exactly that order and cut both sides into chosen piece
 * sizes, so each test can vary compression, the three encryption modes, text mode and the
 * descriptor block independently. Further tests pin byte layouts, the order of the pass phrase
 * search, failures on damaged or cut streams, contents that imitate markers, record conversion,
 * the sink and its offered room, and the security text of local files.
 */
#include "engine/archivedstream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace engine;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies each char as one byte; strings built with an explicit length keep their embedded NUL
// bytes.
Bytes bytes_of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Reads two hex digits at a time and skips single blanks, so "76 71" gives {0x76, 0x71}; the loop
// runs only while two characters remain, and an empty string gives no bytes.
Bytes from_hex(const std::string& hex) {
    Bytes v;
    for (size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        v.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return v;
}

// Takes the first vector by value, so the caller's vector is untouched and the joined bytes are
// returned.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Text-like contents with some randomness, so that deflate has work and the output is not trivial.
Bytes sample_contents(size_t size, uint32_t seed) {
    // About one step in eight adds a single random byte and the others add one of the eight words,
    // so the result is repetitive enough to deflate yet not plain text. The same seed always
    // yields the same bytes, so a test can regenerate the expected contents.
    static const char* words[] = {"archive ", "cabinet ", "retention ", "folder ",
                                  "the ",     "of ",      "\n",         "42 "};
    std::mt19937 rng(seed);
    Bytes v;
    v.reserve(size);
    while (v.size() < size) {
        if (rng() % 8 == 0) {
            v.push_back(static_cast<uint8_t>(rng()));
        } else {
            // Stops mid-word at `size`, so the result has exactly `size` bytes, none when size is
            // 0.
            for (const char* w = words[rng() % 8]; *w != 0 && v.size() < size; ++w)
                v.push_back(static_cast<uint8_t>(*w));
        }
    }
    return v;
}

// Lengths 8, 40 and 60 fall in the ranges that the passphrase-length test below ties to heads of
// 22, 26 and 30 bytes, that is to modes 1, 2 and 3.
std::string phrase_for_mode(int mode) {
    return std::string(mode == 1 ? 8 : mode == 2 ? 40 : 60, 'k');
}

// Salt bytes 1, 2, 3 and on, as many as the mode's salt length, so every run writes the same head.
Bytes salt_for_mode(int mode) {
    Bytes salt(static_cast<size_t>(file_crypt_salt_length(mode)));
    for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<uint8_t>(i + 1);
    return salt;
}

// Mode 0 leaves encryption off and every pass phrase field unset; modes 1 to 3 get the phrase of
// that mode's length.
StreamWriterOptions writer_options(bool compress, int mode, bool text_mode = false,
                                   std::optional<std::string> security_text = std::nullopt) {
    StreamWriterOptions o;
    o.compress = compress;
    o.encrypt = mode != 0;
    if (mode != 0) {
        o.passphrase = phrase_for_mode(mode);
        // Stamp and check are written into the stream head little-endian, which the layout test
        // checks as 78 56 34 12 07 00 00 00 after the marker.
        o.passphrase_stamp = 0x12345678;
        o.passphrase_check = 7;
        // A fixed salt: readers offer a wrong phrase first, and its two-byte check would match by
        // chance once in 65,536 random salts.
        o.fixed_salt = salt_for_mode(mode);
    }
    o.text_mode = text_mode;
    o.security_text = std::move(security_text);
    return o;
}

// The outcome of one store: the first failing status, or the last good one, and every byte the
// writer produced until then.
struct Written {
    StreamStatus status;
    Bytes stream;
    // What the writer reports through compressed(), kept even when the store failed.
    bool compressed = false;
};

// Writes a stream the way the storing states do: the file in pieces of `piece` bytes.
Written write_stream(const StreamWriterOptions& options, const Bytes& contents,
                     size_t piece = kStreamPieceSize) {
    // Begin writes the head into the same growing vector that AddPiece and Finish append to; a
    // failure at any step skips every step after it.
    ArchivedStreamWriter writer(options);
    Written w;
    w.status = writer.Begin(&w.stream);
    for (size_t at = 0; w.status.ok() && at < contents.size(); at += piece)
        w.status = writer.AddPiece(contents.data() + at, std::min(piece, contents.size() - at), &w.stream);
    if (w.status.ok()) w.status = writer.Finish(&w.stream);
    // The writer's own counters must match what was written and what was given, checked only after
    // a whole successful store.
    if (w.status.ok()) {
        EXPECT_EQ(writer.stream_bytes(), w.stream.size());
        EXPECT_EQ(writer.content_bytes(), contents.size());
    }
    w.compressed = writer.compressed();
    return w;
}

// What a retrieval reports: the status, the contents handed to the sink, and the reader's findings
// after Finish.
struct Read {
    StreamStatus status;
    Bytes contents;
    bool has_text = false;
    std::string text;
    bool encrypted = false;
    bool compressed = false;
    bool from_prompt = false;
};

// The list is captured by value, so the lookup outlives its argument; asking past its end gives an
// empty string, which in the key-search cases ends the list.
PassphraseLookup lookup_of(const std::vector<std::string>& phrases) {
    PassphraseLookup l;
    l.get_by_index = [phrases](int i) {
        return i < static_cast<int>(phrases.size()) ? phrases[i] : std::string();
    };
    return l;
}

// Feeds the stream in pieces of `piece` bytes; piece 0 means everything but the last 18 bytes,
// then those (the trailer and the code in a piece of their own).
Read read_stream(const Bytes& stream, size_t piece, StreamReaderOptions options = {}) {
    Read r;
    // Read before std::move hands `options` to the reader.
    const bool records = options.records;
    // The sink appends every delivered chunk to r.contents and never refuses.
    ArchivedStreamReader reader(std::move(options), [&r](const uint8_t* p, size_t n) {
        r.contents.insert(r.contents.end(), p, p + n);
        return true;
    });
    std::vector<size_t> cuts;
    if (piece == 0) {
        // Two feeds: a 100-byte stream is cut at 82 and 100; a stream of 18 bytes or fewer gives
        // an empty first feed and then the whole.
        cuts = {stream.size() > 18 ? stream.size() - 18 : 0, stream.size()};
    } else {
        // Fixed pieces with a short last one: 100 bytes in pieces of 29 are cut at 29, 58, 87 and
        // 100.
        for (size_t at = piece; at < stream.size(); at += piece) cuts.push_back(at);
        cuts.push_back(stream.size());
    }
    size_t at = 0;
    for (size_t cut : cuts) {
        r.status = reader.Feed(stream.data() + at, cut - at);
        at = cut;
        // A failed feed returns at once without Finish, so the flags below stay false and contents
        // hold only what was delivered before the failure.
        if (!r.status.ok()) return r;
    }
    r.status = reader.Finish();
    r.has_text = reader.has_security_text();
    r.text = reader.security_text();
    r.encrypted = reader.encrypted();
    r.compressed = reader.compressed();
    r.from_prompt = reader.passphrase_from_prompt();
    // Records change the delivered bytes (five input bytes come out as seven in the records test),
    // so the reader's count is compared only when nothing is converted.
    if (r.status.ok() && !records) {
        EXPECT_EQ(reader.content_bytes(), r.contents.size());
    }
    return r;
}

// Encrypted modes get a list whose first phrase is wrong and whose second fits, so every encrypted
// read first has to reject a phrase; clear streams get no phrases.
StreamReaderOptions reader_for_mode(int mode) {
    StreamReaderOptions o;
    if (mode != 0) o.passphrases = lookup_of({"not it", phrase_for_mode(mode)});
    return o;
}

// ---------------------------------------------------------------------------------------------

struct Kind {
    bool compress;
    int mode;  // 0 clear, 1 to 3 encrypted
    bool text_mode;
    bool descriptor;
};

// Builds the test name from the four fields: {true, 2, false, true} becomes
// "CompressedMode2BinaryWithDescriptor".
std::string kind_name(const ::testing::TestParamInfo<Kind>& info) {
    const Kind& k = info.param;
    return std::string(k.compress ? "Compressed" : "Plain") +
           (k.mode ? "Mode" + std::to_string(k.mode) : "Clear") + (k.text_mode ? "Text" : "Binary") +
           (k.descriptor ? "WithDescriptor" : "");
}

// All 2 × 4 × 2 × 2 = 32 combinations.
std::vector<Kind> all_kinds() {
    std::vector<Kind> kinds;
    for (bool compress : {false, true})
        for (int mode : {0, 1, 2, 3})
            for (bool text_mode : {false, true})
                for (bool descriptor : {false, true})
                    kinds.push_back({compress, mode, text_mode, descriptor});
    return kinds;
}

class StreamRoundTrip : public ::testing::TestWithParam<Kind> {};

// For each kind, contents of several sizes are stored in the piece size a store of that mode uses
// and read back in six feed patterns; an uncompressed stream's size is also checked against the
// format.
TEST_P(StreamRoundTrip, EverySizeComesBackWholeInAnyPieces) {
    const Kind k = GetParam();
    const std::string descriptor = "O:1000;G:1000;M:0640";
    const std::optional<std::string> text =
        k.descriptor ? std::optional<std::string>(descriptor) : std::nullopt;
    // Encrypted streams start with 12 fixed bytes (marker, stamp, check), the salt and a 2-byte
    // verifier: 12 + 8 + 2 = 22 bytes for mode 1.
    const size_t header = k.mode ? 12 + static_cast<size_t>(file_crypt_salt_length(k.mode)) + 2 : 0;
    // The descriptor block is an 8-byte head plus its text, plus 2 for the LF CR a text-mode store
    // adds: the 20-character text gives 28, or 30 in text mode.
    const size_t block = k.descriptor ? 8 + descriptor.size() + (k.text_mode ? 2 : 0) : 0;
    // Empty, one byte, and the sizes at and either side of 65,536.
    for (size_t size : {size_t{0}, size_t{1}, size_t{65'535}, size_t{65'536}, size_t{65'537}}) {
        SCOPED_TRACE("size " + std::to_string(size));
        // Seeding with the size gives different contents per size yet the same ones on every run.
        const Bytes contents = sample_contents(size, static_cast<uint32_t>(size));
        const Written w = write_stream(writer_options(k.compress, k.mode, k.text_mode, text), contents,
                                       k.text_mode ? kStreamTextPieceSize : kStreamPieceSize);
        ASSERT_TRUE(w.status.ok());
        if (!k.compress) {
            // Without deflate the contents pass through byte for byte, followed by the 10-byte
            // code when encrypted: mode 1, text mode, descriptor and 1 byte give 22 + 30 + 1 + 10
            // = 63.
            EXPECT_EQ(w.stream.size(), header + block + size + (k.mode ? 10 : 0));
        }
        // Piece 0 makes read_stream split off the last 18 bytes in a feed of their own.
        for (size_t piece : {size_t{1}, size_t{7}, size_t{18}, size_t{29}, size_t{65'536}, size_t{0}}) {
            // Byte by byte is the slow case; once per kind on the largest size is enough.
            if (piece == 1 && size == 65'536) continue;
            SCOPED_TRACE("piece " + std::to_string(piece));
            const Read r = read_stream(w.stream, piece, reader_for_mode(k.mode));
            ASSERT_TRUE(r.status.ok()) << static_cast<int>(r.status.result);
            EXPECT_TRUE(r.contents == contents);
            EXPECT_EQ(r.encrypted, k.mode != 0);
            EXPECT_EQ(r.compressed, k.compress);
            EXPECT_EQ(r.has_text, k.descriptor);
            if (k.descriptor) {
                // The text comes back as the block holds it, with the LF CR of a text-mode store
                // still on it.
                EXPECT_EQ(r.text, descriptor + (k.text_mode ? "\n\r" : ""));
            }
        }
    }
}

// The empty prefix leaves the instance names exactly as kind_name makes them.
INSTANTIATE_TEST_SUITE_P(, StreamRoundTrip, ::testing::ValuesIn(all_kinds()), kind_name);

// Just over 3 MiB for the richest kind and the barest one; pieces of 29 bytes put many feed
// boundaries inside the stream.
TEST(StreamLarge, SeveralMegabytesComeBackWhole) {
    const Bytes contents = sample_contents(3 * 1024 * 1024 + 17, 99);
    for (const Kind& k : {Kind{true, 3, true, true}, Kind{false, 0, false, false}}) {
        const Written w =
            write_stream(writer_options(k.compress, k.mode, k.text_mode,
                                        k.descriptor ? std::optional<std::string>("M:0600") : std::nullopt),
                         contents);
        ASSERT_TRUE(w.status.ok());
        for (size_t piece : {size_t{29}, size_t{65'536}}) {
            const Read r = read_stream(w.stream, piece, reader_for_mode(k.mode));
            ASSERT_TRUE(r.status.ok());
            EXPECT_TRUE(r.contents == contents);
        }
    }
}

// The store's writer thread reuses its buffers at their length: the bytes written over stale ones,
// step after step, must be the stream the growing buffer gets.
TEST_P(StreamRoundTrip, AKeptBufferWrittenOverGetsTheSameStream) {
    const Kind k = GetParam();
    const std::optional<std::string> text =
        k.descriptor ? std::optional<std::string>("O:1000;G:1000;M:0640") : std::nullopt;
    // The step is the piece size a store of that mode uses.
    const size_t step = k.text_mode ? kStreamTextPieceSize : kStreamPieceSize;
    // Several whole steps and a short last one; a short file that opens with a deflate-start
    // marker; and nothing at all.
    for (const Bytes& contents :
         {sample_contents(3 * step + 5, 11), bytes_of("vq\x03\x04 then text"), Bytes()}) {
        SCOPED_TRACE("size " + std::to_string(contents.size()));
        const StreamWriterOptions options = writer_options(k.compress, k.mode, k.text_mode, text);
        const Written grown = write_stream(options, contents, step);
        ASSERT_TRUE(grown.status.ok());
        // Stale bytes, fewer than a step makes: each step writes over some and grows past them.
        for (size_t kept : {size_t{0}, step / 2, 3 * step}) {
            SCOPED_TRACE("kept " + std::to_string(kept));
            ArchivedStreamWriter writer(options);
            Bytes stream;
            // Only the pieces and the end go through the reused buffer; Begin still writes the
            // head into `stream` directly.
            ASSERT_TRUE(writer.Begin(&stream).ok());
            // The 0xA5 filler stands for stale bytes; any of it leaking into the stream would
            // break the comparison below.
            Bytes buffer(kept, 0xA5);
            // `at` may reach the end itself, so empty contents still get one step, which only
            // finishes.
            for (size_t at = 0; at <= contents.size(); at += step) {
                // For 3 × step + 5 bytes the steps start at 0, step, 2 × step and 3 × step, and
                // only the last of these is last.
                const bool last = at + step > contents.size();
                size_t used = 0;
                // When `at` is already at the end, as with empty contents, no piece is added and
                // `used` stays 0.
                const StreamStatus s =
                    at < contents.size()
                        ? writer.AddPiece(contents.data() + at, std::min(step, contents.size() - at), &buffer,
                                          &used)
                        : StreamStatus{};
                ASSERT_TRUE(s.ok());
                // The writer reports how many bytes at the start of the buffer are this step's
                // output; whatever lies beyond them is stale.
                ASSERT_LE(used, buffer.size());
                stream.insert(stream.end(), buffer.begin(),
                              buffer.begin() + static_cast<std::ptrdiff_t>(used));
                if (last) {
                    used = 0;
                    // Finish writes into the same buffer and reports its own count, so its bytes
                    // follow the last piece's.
                    ASSERT_TRUE(writer.Finish(&buffer, &used).ok());
                    stream.insert(stream.end(), buffer.begin(),
                                  buffer.begin() + static_cast<std::ptrdiff_t>(used));
                }
            }
            // The stream pieced together from the reused buffer, and the writer's byte count, must
            // equal the store into a growing vector.
            EXPECT_TRUE(stream == grown.stream);
            EXPECT_EQ(writer.stream_bytes(), grown.stream.size());
        }
    }
}

// The layouts worked out by hand from the format, byte for byte.
TEST(StreamLayout, WorkedExamples) {
    // Clear empty contents store as nothing at all; the compressed empty case is start marker,
    // deflate output, end marker and trailer; the encrypted case is the 12-byte head, the salt
    // bytes 01 to 08, a 2-byte verifier, 14 enciphered bytes for the 14 bytes of contents and the
    // 10-byte code.
    struct Case {
        bool compress;
        int mode;
        std::string contents;
        std::string hex;
    } cases[] = {
        {false, 0, "", ""},
        {true, 0, "", "76 71 03 04 78 9C 03 00 00 00 00 01 76 71 05 06 01 00 00 00"},
        {false, 1, "Hello, world!\n",
         "76 71 07 08 78 56 34 12 74 03 91 0F 01 02 03 04 05 06 07 08 88 2F 12 E2 8B AE 4F 89 6F 82 75 9B 24 "
         "F2 "
         "1B E7 1B 2A 4C 03 53 D9 27 79 F9 39"},
    };
    for (const Case& c : cases) {
        StreamWriterOptions o = writer_options(c.compress, c.mode);
        // The 8-character "password" falls in mode 1's length range; its check value is stored in
        // the head and handed to the reader's lookup.
        if (c.mode) {
            o.passphrase = "password";
            o.passphrase_check = 0x0F910374;  // the Adler-32 of "password"
            o.fixed_salt = salt_for_mode(1);
        }
        const Written w = write_stream(o, bytes_of(c.contents));
        ASSERT_TRUE(w.status.ok());
        EXPECT_EQ(w.stream, from_hex(c.hex));
        StreamReaderOptions ro;
        // The lookup gives the phrase only for the stamp and check this writer used, so a head
        // read wrongly would find no key.
        ro.passphrases.find_by_stamp = [](uint32_t stamp, uint32_t check) {
            return stamp == 0x12345678 && check == 0x0F910374 ? std::string("password") : std::string();
        };
        // Each case is also read back in pieces of 7.
        const Read r = read_stream(w.stream, 7, ro);
        ASSERT_TRUE(r.status.ok());
        EXPECT_EQ(r.contents, bytes_of(c.contents));
    }
}

// Encryption wraps the clear stream: header, the clear stream enciphered, the code of the cipher text.
TEST(StreamLayout, EncryptedStreamIsTheClearStreamEnciphered) {
    // Every mode, with and without deflate, for empty contents and for 1,004 bytes.
    for (int mode : {1, 2, 3})
        for (bool compress : {false, true})
            for (const std::string& contents : {std::string(), std::string(1000, 'x') + "tail"}) {
                StreamWriterOptions o = writer_options(compress, mode);
                o.fixed_salt = salt_for_mode(mode);
                const Written sealed = write_stream(o, bytes_of(contents));
                const Written clear = write_stream(writer_options(compress, 0), bytes_of(contents));
                ASSERT_TRUE(sealed.status.ok() && clear.status.ok());
                const size_t salt = static_cast<size_t>(file_crypt_salt_length(mode));
                const size_t header = 12 + salt + 2;
                // Encryption adds exactly the head and the 10-byte code: the enciphered body has
                // the clear stream's length.
                ASSERT_EQ(sealed.stream.size(), header + clear.stream.size() + 10);

                FileCryptContext ctx;
                uint8_t verifier[2];
                const std::string phrase = phrase_for_mode(mode);
                // The same phrase and salt give the cipher state and the verifier the writer must
                // have stored; 0 means success.
                ASSERT_EQ(file_crypt_init(mode, phrase.data(), static_cast<int>(phrase.size()),
                                          o.fixed_salt.data(), verifier, &ctx),
                          0);
                // The head: the encrypted-stream marker, then stamp 0x12345678 and check 7, both
                // little-endian.
                EXPECT_EQ(Bytes(sealed.stream.begin(), sealed.stream.begin() + 12),
                          from_hex("76 71 07 08 78 56 34 12 07 00 00 00"));
                EXPECT_EQ(Bytes(sealed.stream.begin() + 12, sealed.stream.begin() + 12 + salt), o.fixed_salt);
                EXPECT_EQ(Bytes(sealed.stream.begin() + 12 + salt, sealed.stream.begin() + header),
                          Bytes(verifier, verifier + 2));
                // Everything between the head and the last 10 bytes is the clear stream
                // enciphered.
                Bytes body(sealed.stream.begin() + header, sealed.stream.end() - 10);
                file_crypt_decrypt(body.data(), body.size(), &ctx);
                uint8_t mac[10];
                // The code is taken after deciphering the body alone, so what it covers is the
                // cipher text and not the head.
                file_crypt_finish(mac, &ctx);
                EXPECT_EQ(body, clear.stream);
                EXPECT_EQ(Bytes(sealed.stream.end() - 10, sealed.stream.end()), Bytes(mac, mac + 10));
            }
}

// The clear body: the descriptor block (its text followed by LF CR in text mode) and the contents,
// either as they are or deflated behind the start marker and followed by the end marker and the
// Adler-32 of all of it.
TEST(StreamLayout, BodyCarriesTheDescriptorBlockAndTheContents) {
    // 70,000 bytes, more than one 65,536-byte piece.
    const Bytes contents = sample_contents(70'000, 11);
    // The block head is the "sd" marker 73 64 01 02 and the text's length, 8, as 4 little-endian
    // bytes; "M:0600" plus LF CR is those 8 bytes.
    const Bytes body = cat(cat(from_hex("73 64 01 02 08 00 00 00"), bytes_of("M:0600\n\r")), contents);
    // A clear, uncompressed store has no head of its own: the stream is the body.
    EXPECT_EQ(write_stream(writer_options(false, 0, true, "M:0600"), contents).stream, body);

    const Bytes stream = write_stream(writer_options(true, 0, true, "M:0600"), contents).stream;
    ASSERT_GT(stream.size(), 12u);
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 4), from_hex("76 71 03 04"));
    // Room for one byte more than the body, so an output one byte too long still inflates and then
    // fails the comparison.
    Bytes inflated(body.size() + 1);
    uLongf inflated_size = static_cast<uLongf>(inflated.size());
    // The deflate data lies between the 4-byte start marker and the 8-byte trailer, hence offset 4
    // and length size − 12.
    ASSERT_EQ(uncompress(inflated.data(), &inflated_size, stream.data() + 4,
                         static_cast<uLong>(stream.size() - 12)),
              Z_OK);
    inflated.resize(inflated_size);
    EXPECT_EQ(inflated, body);
    // The trailer's Adler-32 covers the whole body, descriptor block included, and is stored
    // little-endian after the "vq" end marker 76 71 05 06.
    const uint32_t adler = static_cast<uint32_t>(adler32(1, body.data(), static_cast<uInt>(body.size())));
    EXPECT_EQ(Bytes(stream.end() - 8, stream.end()),
              cat(from_hex("76 71 05 06"),
                  Bytes{static_cast<uint8_t>(adler), static_cast<uint8_t>(adler >> 8),
                        static_cast<uint8_t>(adler >> 16), static_cast<uint8_t>(adler >> 24)}));
}

// The length alone picks the mode: 1 to 31 characters give a 22-byte head, 32 to 47 give 26 and 48
// to 128 give 30, so salts of 8, 12 and 16 bytes; 0 and 129 are refused before anything is
// written.
TEST(StreamLayout, PassphraseLengthChoosesTheModeWithinBounds) {
    struct Case {
        size_t length;
        StreamResult result;
        size_t header;
    } cases[] = {
        {0, StreamResult::kPassphraseEmpty, 0},
        {1, StreamResult::kOk, 22},
        {31, StreamResult::kOk, 22},
        {32, StreamResult::kOk, 26},
        {47, StreamResult::kOk, 26},
        {48, StreamResult::kOk, 30},
        {128, StreamResult::kOk, 30},
        {129, StreamResult::kPassphraseTooLong, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        StreamWriterOptions o = writer_options(false, 1);
        o.passphrase = std::string(c.length, 'p');
        o.fixed_salt.clear();  // the length chooses the mode, and so the salt's length
        ArchivedStreamWriter writer(o);
        Bytes out;
        EXPECT_EQ(writer.Begin(&out).result, c.result);
        EXPECT_EQ(out.size(), c.header);
        // A failed store stays failed and writes nothing more.
        const uint8_t byte = 'a';
        // Later calls repeat the first failure and write nothing; after a good Begin the single
        // byte passes through.
        EXPECT_EQ(writer.AddPiece(&byte, 1, &out).result, c.result);
        EXPECT_EQ(writer.Finish(&out).result, c.result);
        // A 31-character phrase gives 22 + 1 + 10 = 33 bytes; a refused one leaves the vector
        // empty.
        EXPECT_EQ(out.size(), c.header + (c.result == StreamResult::kOk ? 1 + 10 : 0));
    }
}

// ---------------------------------------------------------------------------------------------
// Finding the pass phrase

TEST(StreamKeySearch, TriesTheCandidatesInOrder) {
    const std::string right = "the right phrase";
    using Answers = std::vector<std::optional<std::string>>;
    // As the cases show for V2: the stamp lookup first, then the request phrase only when
    // request_after_stamp is set, then the list from index 0 until it gives an empty string, then
    // a prompt saying the phrase was incorrect, each wrong answer followed by the next list index.
    // V1 has no stamp: a request phrase is tried first, then the list, and its first prompt
    // carries an empty message.
    struct Case {
        const char* name;
        int version;
        std::string request;
        std::string by_stamp;
        std::vector<std::string> list;
        bool can_prompt;
        Answers answers;
        StreamResult result;
        std::vector<std::string> calls;
        bool from_prompt;
    } cases[] = {
        {"stamp fits", 2, "", right, {"a"}, true, {}, StreamResult::kOk, {"stamp"}, false},
        {"list after stamp",
         2,
         "",
         "",
         {"a", right},
         true,
         {},
         StreamResult::kOk,
         {"stamp", "get 0", "get 1"},
         false},
        {"scheduled gives up",
         2,
         "",
         "b",
         {"a"},
         false,
         {},
         StreamResult::kNoValidKey,
         {"stamp", "get 0", "get 1"},
         false},
        {"prompt until right",
         2,
         "",
         "",
         {},
         true,
         {"wrong", right},
         StreamResult::kOk,
         {"stamp", "get 0", "prompt incorrect", "get 1", "prompt incorrect"},
         true},
        {"prompt cancelled",
         2,
         "",
         "",
         {"a"},
         true,
         {std::nullopt},
         StreamResult::kPassphraseEntryCancelled,
         {"stamp", "get 0", "get 1", "prompt incorrect"},
         false},
        // A scheduled list's own phrase, which no list need hold, after the stamp's and before
        // the list; it is tried once. Elsewhere the phrase is found by the stamp or in the list.
        {"v2 request phrase", 2, right, "", {"a"}, false, {}, StreamResult::kOk, {"stamp"}, false},
        {"v2 request phrase after stamp", 2, right, "b", {}, false, {}, StreamResult::kOk, {"stamp"}, false},
        {"v2 list after request phrase",
         2,
         "wrong",
         "",
         {"a", right},
         false,
         {},
         StreamResult::kOk,
         {"stamp", "get 0", "get 1"},
         false},
        {"v2 request phrase not tried when not scheduled",
         2,
         right,
         "",
         {},
         true,
         {std::nullopt},
         StreamResult::kPassphraseEntryCancelled,
         {"stamp", "get 0", "prompt incorrect"},
         false},
        {"v1 request phrase", 1, right, "", {"a"}, true, {}, StreamResult::kOk, {}, false},
        {"v1 first of list", 1, "", "", {right}, true, {}, StreamResult::kOk, {"get 0"}, false},
        {"v1 prompt first", 1, "", "", {}, true, {right}, StreamResult::kOk, {"get 0", "prompt empty"}, true},
    };
    StreamWriterOptions o = writer_options(false, 1);
    o.passphrase = right;
    const Bytes contents = bytes_of("contents");
    // A V2 stream in mode 1 under the right phrase; every case that succeeds must return its eight
    // content bytes.
    const Bytes v2 = write_stream(o, contents).stream;
    // A V1 stream is the same without key stamp and check value (the code covers the cipher text only).
    Bytes v1 = v2;
    // Bytes 4 to 11, the stamp and check value, are dropped.
    v1.erase(v1.begin() + 4, v1.begin() + 12);
    // The marker's last two bytes become 01 02, the V1 marker listed in the marker test.
    v1[2] = 1;
    v1[3] = 2;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> calls;
        size_t answered = 0;
        StreamReaderOptions ro;
        ro.passphrases.request_passphrase = c.request;
        // A retrieval without a prompt is a scheduled one.
        ro.passphrases.request_after_stamp = !c.can_prompt;
        // Records the call and checks the stamp is the one writer_options stored; V1 streams carry
        // none, so their cases never record it.
        ro.passphrases.find_by_stamp = [&](uint32_t stamp, uint32_t) {
            calls.push_back("stamp");
            EXPECT_EQ(stamp, 0x12345678u);
            return c.by_stamp;
        };
        ro.passphrases.get_by_index = [&](int i) {
            calls.push_back("get " + std::to_string(i));
            return i < static_cast<int>(c.list.size()) ? c.list[i] : std::string();
        };
        if (c.can_prompt) {
            ro.passphrases.prompt = [&](const std::string& message) {
                // An empty message marks a first prompt; any other must be the incorrect-phrase
                // message.
                calls.push_back(message.empty() ? "prompt empty" : "prompt incorrect");
                if (!message.empty()) {
                    EXPECT_EQ(message, kIncorrectPassphraseMessage);
                }
                // Answers come in order; once they run out, nullopt cancels the entry.
                return answered < c.answers.size() ? c.answers[answered++] : std::nullopt;
            };
        }
        const Read r = read_stream(c.version == 2 ? v2 : v1, 5, ro);
        EXPECT_EQ(r.status.result, c.result);
        EXPECT_EQ(calls, c.calls);
        if (c.result == StreamResult::kOk) {
            EXPECT_EQ(r.contents, contents);
            EXPECT_EQ(r.from_prompt, c.from_prompt);
        } else {
            // A failed search delivers nothing to the sink.
            EXPECT_TRUE(r.contents.empty());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Damaged streams

TEST(StreamTampering, AnyChangedByteOfAnEncryptedBodyFailsAuthentication) {
    // Every byte after the 12-byte head is flipped in turn, in mode 1 with and without deflate.
    const Bytes contents = sample_contents(300, 5);
    for (bool compress : {false, true}) {
        StreamWriterOptions o = writer_options(compress, 1);
        const Bytes stream = write_stream(o, contents).stream;
        for (size_t at = 12; at < stream.size(); ++at) {
            SCOPED_TRACE(std::to_string(compress) + " at " + std::to_string(at));
            Bytes damaged = stream;
            // XOR with 0x20 changes exactly one bit, so the byte always differs from the original.
            damaged[at] ^= 0x20;
            // Salt and verifier decide whether a phrase fits; behind them the code judges.
            const StreamResult expected =
                at < 22 ? StreamResult::kNoValidKey : StreamResult::kAuthenticationFailed;
            // The boundary 22 is the 12-byte head plus mode 1's 8 salt bytes and 2 verifier bytes.
            EXPECT_EQ(read_stream(damaged, 64, reader_for_mode(1)).status.result, expected);
        }
    }
}

// A clear compressed stream damaged one byte at a time after its start marker: the 8-byte trailer,
// the 4 bytes before it and the rest of the deflate data each fail in their own way.
TEST(StreamTampering, AnyChangedByteOfACompressedBodyIsAnInflateOrTrailerError) {
    const Bytes contents = sample_contents(300, 6);
    const Bytes stream = write_stream(writer_options(true, 0), contents).stream;
    // The trailer is the end marker and the body's Adler-32, the last 8 bytes.
    const size_t trailer = stream.size() - 8;
    for (size_t at = 4; at < stream.size(); ++at) {
        SCOPED_TRACE(at);
        Bytes damaged = stream;
        damaged[at] ^= 0x20;
        const Read r = read_stream(damaged, 64);
        if (at >= trailer) {
            EXPECT_EQ(r.status.result, StreamResult::kDecompressionFailed);
        } else if (at >= trailer - 4) {
            // The deflate stream's own check value.
            EXPECT_EQ(r.status.result, StreamResult::kInflateError);
            EXPECT_EQ(r.status.detail, Z_DATA_ERROR);
        } else {
            EXPECT_TRUE(r.status.result == StreamResult::kInflateError ||
                        r.status.result == StreamResult::kDecompressionFailed)
                << static_cast<int>(r.status.result);
        }
    }
}

// Streams cut short and read in pieces of 7; every cut but the first must fail.
TEST(StreamTampering, CutStreamsFail) {
    const Bytes contents = sample_contents(1000, 7);
    struct Case {
        bool compress;
        int mode;
        size_t keep;  // bytes kept of the stream
        StreamResult result;
    } cases[] = {
        {true, 0, 3, StreamResult::kOk},  // "vq" 3: too short for a marker, so contents
        {true, 0, 30, StreamResult::kDecompressionFailed},
        {false, 1, 20, StreamResult::kAuthenticationFailed},
        {false, 1, 35, StreamResult::kAuthenticationFailed},
        {true, 2, 60, StreamResult::kAuthenticationFailed},
    };
    for (const Case& c : cases) {
        Bytes stream = write_stream(writer_options(c.compress, c.mode), contents).stream;
        // Keeps only the first `keep` bytes; 20 ends inside mode 1's 22-byte head.
        stream.resize(c.keep);
        EXPECT_EQ(read_stream(stream, 7, reader_for_mode(c.mode)).status.result, c.result) << c.keep;
    }
}

// ---------------------------------------------------------------------------------------------
// Contents that look like the stream's own markers

TEST(StreamMarkers, ContentsBeginningWithAMarkerComeBackWhole) {
    // The V1 and V2 encrypted markers, deflate start and end, and the descriptor marker, each as
    // the first four bytes of the contents.
    const char* markers[] = {"vq\x01\x02", "vq\x07\x08", "vq\x03\x04", "vq\x05\x06", "sd\x01\x02"};
    for (const char* marker : markers) {
        for (const std::string& rest :
             {std::string(), std::string("\x10\x00\x00\x00 and the rest of the file", 29)}) {
            const Bytes contents = bytes_of(std::string(marker, 4) + rest);
            for (const Kind& k : {Kind{false, 0, false, false}, Kind{false, 2, false, false},
                                  Kind{true, 0, false, false}, Kind{false, 0, true, false}}) {
                // Each contents is written a byte at a time and in whole pieces, and read in
                // pieces of 3, so a marker may be split across any feed.
                for (size_t write_piece : {size_t{1}, size_t{65'536}}) {
                    // The third marker byte is printed as a number, since it is not printable.
                    SCOPED_TRACE(std::string(marker, 2) + std::to_string(marker[2]) + " rest " +
                                 std::to_string(rest.size()) + " mode " + std::to_string(k.mode) + " piece " +
                                 std::to_string(write_piece));
                    const Written w =
                        write_stream(writer_options(k.compress, k.mode, k.text_mode), contents, write_piece);
                    ASSERT_TRUE(w.status.ok());
                    const Read r = read_stream(w.stream, 3, reader_for_mode(k.mode));
                    ASSERT_TRUE(r.status.ok());
                    EXPECT_EQ(r.contents, contents);
                    // Whatever stands in front of the contents carries nothing to apply.
                    if (r.has_text) {
                        // The same call with "M:0644" gives ENOENT in the apply test, so a 0 here
                        // shows the text asks nothing of the file.
                        EXPECT_EQ(apply_security_text("/nonexistent/path", r.text), 0);
                    }
                }
            }
        }
    }
    // Shorter than a marker: nothing to mistake.
    for (const std::string& contents : {std::string("v"), std::string("vq"), std::string("sd\x01", 3)}) {
        // Contents of 1 to 3 bytes, stored clear a byte at a time, are the stream unchanged and
        // come back when read a byte at a time.
        const Written w = write_stream(writer_options(false, 0), bytes_of(contents), 1);
        EXPECT_EQ(w.stream, bytes_of(contents));
        EXPECT_EQ(read_stream(w.stream, 1).contents, bytes_of(contents));
    }
}

TEST(StreamDescriptor, BlockLengthIsBoundedAt64KiB) {
    const Bytes tail = bytes_of("file");
    // The "sd" marker 73 64 01 02, the length as 4 little-endian bytes, `present` bytes of 'M' and
    // the tail, so the stated length and the bytes present may differ.
    auto block = [&](uint32_t length, size_t present) {
        Bytes b = {0x73,
                   0x64,
                   0x01,
                   0x02,
                   static_cast<uint8_t>(length),
                   static_cast<uint8_t>(length >> 8),
                   static_cast<uint8_t>(length >> 16),
                   static_cast<uint8_t>(length >> 24)};
        b.resize(8 + present, 'M');
        return cat(b, tail);
    };
    // A length over 65,536 is refused even with no text behind it, and a block that ends before
    // its length or its text is complete is refused too.
    struct Case {
        Bytes stream;
        StreamResult result;
    } cases[] = {
        {block(65'536, 65'536), StreamResult::kOk},
        {block(65'537, 65'537), StreamResult::kSecurityBlockInvalid},
        {block(0xFFFFFFFF, 0), StreamResult::kSecurityBlockInvalid},
        {Bytes{0x73, 0x64, 0x01, 0x02, 0x09}, StreamResult::kSecurityBlockInvalid},  // cut in its length
        {block(100, 10), StreamResult::kSecurityBlockInvalid},                       // cut in its text
    };
    for (const Case& c : cases) {
        // Pieces of 4,096 spread a 65,536-byte text over many feeds.
        const Read r = read_stream(c.stream, 4'096);
        EXPECT_EQ(r.status.result, c.result);
        if (c.result == StreamResult::kOk) {
            EXPECT_EQ(r.text.size(), 65'536u);
            EXPECT_EQ(r.contents, tail);
        }
    }
    // The writer refuses a text that no reader would take.
    struct WriterCase {
        size_t length;
        bool text_mode;
        StreamResult result;
    } writer_cases[] = {{65'536, false, StreamResult::kOk},
                        {65'537, false, StreamResult::kSecurityTextTooLong},
                        {65'535, true, StreamResult::kSecurityTextTooLong}};
    // In text mode the stored text gains LF CR, so 65,535 characters would make a 65,537-byte
    // block and are refused.
    for (const WriterCase& c : writer_cases) {
        const Written w =
            write_stream(writer_options(false, 0, c.text_mode, std::string(c.length, 'M')), tail);
        EXPECT_EQ(w.status.result, c.result);
    }
}

// ---------------------------------------------------------------------------------------------
// Records

TEST(StreamRecords, ConvertsHostRecords) {
    // With record_length -1 each record opens with a 4-byte head whose first two bytes,
    // big-endian, give its length including the head: 16 leaves 12 bytes that come out as "Hello,
    // World" and CR LF, 4 is an empty record, 3 is invalid. A positive length cuts fixed records
    // with CR LF after each full one, so 3 turns five bytes into "ABC\r\nDE"; 0 is invalid.
    struct Case {
        int32_t record_length;
        std::string input;
        StreamResult result;
        std::string output;
    } cases[] = {
        {-1, std::string("\x00\x10\x00\x00\xC8\x85\x93\x93\x96\x6B\x40\xE6\x96\x99\x93\x84", 16),
         StreamResult::kOk, "Hello, World\r\n"},
        {-1, std::string("\x00\x04\x00\x00\x00\x05\x00\x00\xF1", 9), StreamResult::kOk, "\r\n1\r\n"},
        {-1, std::string("\x00\x03\x00\x00\xC1", 5), StreamResult::kRecordInvalid, ""},
        {3, "\xC1\xC2\xC3\xC4\xC5", StreamResult::kOk, "ABC\r\nDE"},
        {0, "\xC1", StreamResult::kRecordInvalid, ""},
    };
    for (const Case& c : cases)
        for (size_t piece : {size_t{1}, size_t{64}}) {
            StreamReaderOptions ro;
            // The input is fed to the reader as it stands, with no stream head, in pieces of 1 and
            // 64.
            ro.records = true;
            ro.record_length = c.record_length;
            const Read r = read_stream(bytes_of(c.input), piece, ro);
            EXPECT_EQ(r.status.result, c.result) << c.record_length;
            if (c.result == StreamResult::kOk) {
                EXPECT_EQ(r.contents, bytes_of(c.output));
            }
        }
}

// The sink accepts its first chunk and refuses the second; the reader must stop there, report
// kSinkFailed again from Finish and call the sink no more.
TEST(StreamSink, ARefusedWriteEndsTheRetrieval) {
    const Bytes stream = write_stream(writer_options(true, 1), sample_contents(200'000, 3)).stream;
    int calls = 0;
    ArchivedStreamReader reader(reader_for_mode(1), [&calls](const uint8_t*, size_t) { return ++calls < 2; });
    StreamStatus s;
    for (size_t at = 0; at < stream.size() && s.ok(); at += 65'536)
        s = reader.Feed(stream.data() + at, std::min<size_t>(65'536, stream.size() - at));
    EXPECT_EQ(s.result, StreamResult::kSinkFailed);
    EXPECT_EQ(reader.Finish().result, StreamResult::kSinkFailed);
    // Exactly two calls: nothing is delivered after the refusal.
    EXPECT_EQ(calls, 2);
}

// Inflated contents may go straight into room the sink offers. Mixed with what the sink is handed
// (the descriptor block is taken out first; a small room fills at every step) they come back
// whole and in order; contents that are converted never go there; a refused commit ends the
// retrieval as a refused write does.
TEST(StreamSink, ContentsInflatedIntoTheSinksRoomComeBackWhole) {
    // 300,000 bytes, so inflation fills many rooms.
    const Bytes contents = sample_contents(300'000, 5);
    struct Room {
        Bytes buffer;
        Bytes* out;
        size_t taken = 0, committed = 0;
        bool refuse = false;
        // Each offer gives take, which hands out the whole buffer and counts its calls, and
        // commit, which appends the used bytes to the same output as the sink and answers !refuse.
        ContentRoom Offer() {
            ContentRoom r;
            r.take = [this](size_t* length) {
                ++taken;
                *length = buffer.size();
                return buffer.data();
            };
            r.commit = [this](size_t used) {
                out->insert(out->end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(used));
                committed += used;
                return !refuse;
            };
            return r;
        }
    };
    // Sink and room write into one vector, so any mix-up in the order of the two paths shows in
    // the comparison.
    auto read = [](const Bytes& stream, size_t feed, StreamReaderOptions options, Room& room) {
        const ContentSink sink = [&room](const uint8_t* p, size_t n) {
            room.out->insert(room.out->end(), p, p + n);
            return true;
        };
        // Read before `options` is moved into the reader.
        const bool converted = options.records;
        ArchivedStreamReader reader(std::move(options), sink, room.Offer());
        StreamStatus s;
        for (size_t at = 0; at < stream.size() && s.ok(); at += feed)
            s = reader.Feed(stream.data() + at, std::min(feed, stream.size() - at));
        // Finish must repeat the last feed's status, good or bad.
        const StreamStatus end = reader.Finish();
        EXPECT_EQ(end.result, s.result);
        if (end.ok() && !converted) {
            EXPECT_EQ(reader.content_bytes(), room.out->size());
        }
        return end;
    };
    for (int mode : {0, 2})
        for (bool descriptor : {false, true}) {
            const Written w =
                write_stream(writer_options(true, mode, false,
                                            descriptor ? std::optional<std::string>("M:0600") : std::nullopt),
                             contents);
            ASSERT_TRUE(w.status.ok());
            // Rooms from 7 bytes to 1 MiB, fed in pieces of 29 and of 65,536 bytes.
            for (size_t room_size : {size_t{7}, size_t{300}, size_t{65'536}, size_t{1} << 20})
                for (size_t feed : {size_t{29}, size_t{65'536}}) {
                    SCOPED_TRACE(testing::Message() << "mode " << mode << " descriptor " << descriptor
                                                    << " room " << room_size << " feed " << feed);
                    Bytes got;
                    Room room{Bytes(room_size), &got};
                    ASSERT_TRUE(read(w.stream, feed, reader_for_mode(mode), room).ok());
                    EXPECT_TRUE(got == contents);
                    // More than half of the contents must have passed through the room rather than
                    // the sink.
                    EXPECT_GT(room.committed, contents.size() / 2);
                }
        }

    // Records converted from a compressed stream: the converted output must all go through the
    // sink, so take is never called.
    const Bytes records = write_stream(writer_options(true, 0), bytes_of("\xC1\xC2\xC3\xC4\xC5")).stream;
    StreamReaderOptions converted;
    converted.records = true;
    converted.record_length = 3;
    Bytes got;
    Room unused{Bytes(4096), &got};
    ASSERT_TRUE(read(records, 64, converted, unused).ok());
    EXPECT_EQ(got, bytes_of("ABC\r\nDE"));
    EXPECT_EQ(unused.taken, 0u);

    const Bytes stream = write_stream(writer_options(true, 0), contents).stream;
    Bytes part;
    Room refusing{Bytes(4096), &part};
    refusing.refuse = true;
    // Default options: a clear compressed stream whose first commit is refused.
    EXPECT_EQ(read(stream, 65'536, {}, refusing).result, StreamResult::kSinkFailed);
    // Only the first full 4,096-byte room was committed; no further bytes were committed after the
    // refusal.
    EXPECT_EQ(refusing.committed, 4096u);
}

// ---------------------------------------------------------------------------------------------
// Security descriptors of local files

class SecurityText : public ::testing::Test {
  protected:
    // Each test gets its own directory under /tmp and a umask of 022; the previous umask is kept
    // for TearDown.
    void SetUp() override {
        char dir[] = "/tmp/pellary-stream-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        saved_umask_ = umask(022);
    }
    // Restores the umask first, then removes each created file and the directory.
    void TearDown() override {
        umask(saved_umask_);
        for (const std::string& f : files_) unlink(f.c_str());
        rmdir(dir_.c_str());
    }
    // Creates an empty file and sets its mode with chmod, which the umask does not affect, so the
    // file starts with exactly `mode`.
    std::string File(const std::string& name, mode_t mode) {
        const std::string path = dir_ + "/" + name;
        FILE* f = std::fopen(path.c_str(), "w");
        std::fclose(f);
        chmod(path.c_str(), mode);
        files_.push_back(path);
        return path;
    }
    // The permission, set-id and sticky bits, without the file type.
    static mode_t ModeOf(const std::string& path) {
        struct stat st;
        stat(path.c_str(), &st);
        return st.st_mode & 07777;
    }
    std::string dir_;
    std::vector<std::string> files_;
    mode_t saved_umask_ = 0;
};

TEST_F(SecurityText, ReadsOwnerGroupAndMode) {
    const std::string path = File("a", 0640);
    int error = -1;
    const std::string text = read_security_text(path, &error);
    EXPECT_EQ(error, 0);
    const std::string expected =
        "O:" + std::to_string(getuid()) + ";G:" + std::to_string(getgid()) + ";M:0640";
    // The text starts with owner, group and the mode as four octal digits; only that prefix is
    // compared, so more may follow.
    EXPECT_EQ(text.substr(0, expected.size()), expected);

    // A missing file gives an empty text and its errno.
    EXPECT_EQ(read_security_text(dir_ + "/missing", &error), "");
    EXPECT_EQ(error, ENOENT);
}

TEST_F(SecurityText, AppliesPermissionBitsOnlyUnderTheUmask) {
    struct Case {
        std::string text;
        mode_t umask;
        int result;
        mode_t mode;  // the file's mode afterwards (it starts at 0600)
    } cases[] = {
        {"O:0;G:0;M:0644", 022, 0, 0644},
        {"O:0;G:0;M:6755", 022, 0, 0755},  // set-id bits never come back
        {"O:12345;G:12345;M:1777;A:02000000", 027, 0, 0750},
        {"M:0666\n\r", 0, 0, 0666},  // as a text-mode store keeps it
        {"", 022, 0, 0600},
        {"\n\r", 022, 0, 0600},
        {"O:0;G:0", 022, EINVAL, 0600},
        {"O:BAG:SYD:PAI(A;;FA;;;SY)", 022, EINVAL, 0600},  // not ours
        {"M:0999", 022, EINVAL, 0600},
        {"M:0640;", 022, 0, 0640},
    };
    struct stat before;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh file at 0600 for each case, made before the case's umask is set.
        const std::string path = File("b", 0600);
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        umask(c.umask);
        EXPECT_EQ(apply_security_text(path, c.text), c.result);
        // The M field's permission bits less the umask are set: 1777 under 027 gives 0750, so the
        // sticky bit goes along with the set-id bits; a text with no M field, or a bad one, leaves
        // 0600.
        EXPECT_EQ(ModeOf(path), c.mode);
        struct stat after;
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        // In no case do the owner and group fields change the file's owner or group.
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
    }
    EXPECT_EQ(apply_security_text(dir_ + "/missing", "M:0644"), ENOENT);
}

// A 0604 file's text, carried through a compressed mode-1 text-mode stream read in pieces of 11,
// sets 0604 on a 0600 file; the umask 022 removes nothing from 0604.
TEST_F(SecurityText, ATextReadFromOneFileRestoresAnother) {
    const std::string from = File("from", 0604);
    const std::string to = File("to", 0600);
    int error = 0;
    const std::string text = read_security_text(from, &error);
    ASSERT_EQ(error, 0);
    // Through a text-mode stream and back, as a store and a retrieval carry it.
    const Written w = write_stream(writer_options(true, 1, true, text), bytes_of("x"));
    const Read r = read_stream(w.stream, 11, reader_for_mode(1));
    ASSERT_TRUE(r.status.ok() && r.has_text);
    EXPECT_EQ(apply_security_text(to, r.text), 0);
    EXPECT_EQ(ModeOf(to), 0604u);
}

}  // namespace
