// Writes the seed corpora of the fuzz targets: real greetings, frames made with make_frame, streams
// written by ArchivedStreamWriter in every mode, proxy answers, history lines, command lines.
// Run once (scripts/fuzz.sh seeds) when a target's input form changes; the seeds are committed.
//
// Usage: fuzz_make_seeds <corpus folder>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/passphrase_file.h"
#include "engine/archivedstream.h"
#include "engine/controlframe.h"
#include "engine/crypto/rc4.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/stream_passphrases.h"

using namespace engine;

namespace {

namespace fs = std::filesystem;

// Root folder of the corpus. main sets it from the command line before any writer runs, and put
// builds every seed path under it.
fs::path g_root;

// Writes one seed as the file g_root/target/name and creates the target's folder first if needed.
// The stream opens in binary mode and truncates, so running again replaces a seed of the same name
// byte for byte; seeds with other names stay in place.
void put(const std::string& target, const std::string& name, const std::string& bytes) {
    const fs::path dir = g_root / target;
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The head of a piece-fed input: its leading bytes, then the plan.
std::string head(std::initializer_list<uint8_t> lead, const std::vector<uint8_t>& plan) {
    // Layout: the lead bytes as given, then one byte holding the plan's length, then the plan
    // bytes. For example, head({1}, {3, 6, 1, 17}) gives the bytes 1, 4, 3, 6, 1, 17, and the
    // seed's payload follows. An empty plan still writes its length byte, 0. Plans longer than 255
    // entries would wrap that byte, but every plan here is much shorter.
    std::string s;
    for (uint8_t b : lead) s += static_cast<char>(b);
    s += static_cast<char>(plan.size());
    for (uint8_t b : plan) s += static_cast<char>(b);
    return s;
}

std::string frame(const std::string& payload, uint8_t type) {
    // The buffer is sized for the largest session key. fixed_session_key fills it and returns how
    // many bytes it wrote, and only that many are handed to make_frame as the key length.
    uint8_t key[kSessionKeyMax];
    const int len = static_cast<int>(fuzz::fixed_session_key(key));
    return make_frame(payload, type, key, len);
}

std::string stream_of(const StreamWriterOptions& options, const std::string& contents) {
    // Feeds the whole contents to the writer as one piece, calling Begin, AddPiece and Finish in
    // that order on the same output buffer.
    ArchivedStreamWriter writer(options);
    std::vector<uint8_t> out;
    writer.Begin(&out);
    writer.AddPiece(reinterpret_cast<const uint8_t*>(contents.data()), contents.size(), &out);
    // If Finish reports an error, the program exits with status 1 before put runs, so a failed
    // stream never becomes a seed file.
    if (!writer.Finish(&out).ok()) {
        std::fprintf(stderr, "the writer failed\n");
        std::exit(1);
    }
    return std::string(out.begin(), out.end());
}

StreamWriterOptions writer_options(bool compress, int phrase, uint32_t stamp = 0) {
    // With phrase 0, encryption stays off and only compression is set. A phrase of n picks
    // kPhrases[n - 1].
    StreamWriterOptions o;
    o.compress = compress;
    if (phrase != 0) {
        o.encrypt = true;
        o.passphrase = fuzz::kPhrases[phrase - 1];
        // The stamp defaults to the phrase's number unless one is given. writer_options(false, 1,
        // 9) therefore stamps 9 on phrase 1, which is the "aes128_unknown_stamp" seed.
        o.passphrase_stamp = stamp != 0 ? stamp : static_cast<uint32_t>(phrase);
        const int mode = file_crypt_mode_for_passphrase(o.passphrase.size());
        // The salt length comes from the crypt mode chosen for the passphrase's length. Its bytes
        // follow 0x5A + 11 * i, kept to the low byte, so every run writes the same salt. For
        // example, i = 0 gives 0x5A, i = 1 gives 0x65, and i = 20 gives 310, which wraps to 0x36.
        o.fixed_salt.resize(static_cast<size_t>(file_crypt_salt_length(mode)));
        for (size_t i = 0; i < o.fixed_salt.size(); ++i)
            o.fixed_salt[i] = static_cast<uint8_t>(0x5A + 11 * i);
    }
    return o;
}

// The older header: marker 1 2, no key stamp and check value.
std::string as_v1(std::string stream) {
    // Drops the 8 bytes that follow the 4-byte marker and keeps everything after them unchanged.
    // The marker is then overwritten in place by the 4 bytes of CipherHeaderV1.
    stream.erase(4, 8);
    std::memcpy(stream.data(), CipherHeaderV1, 4);
    return stream;
}

// EBCDIC of plain letters, digits and blanks, for records.
std::string ebcdic(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Reverse lookup: for each character, scans kRecordConversionTable for the first index
        // whose entry equals it and emits that index. A character that no entry maps to is
        // silently dropped.
        for (int b = 0; b < 256; ++b) {
            if (kRecordConversionTable[b] == static_cast<uint8_t>(c)) {
                out += static_cast<char>(b);
                break;
            }
        }
    }
    return out;
}

std::string record(const std::string& text) {
    const std::string data = ebcdic(text);
    // The 4-byte header counts itself. The total goes out as two bytes, high byte first, followed
    // by two zero bytes. record("") gives 0, 4, 0, 0, and "HELLO WORLD" gives a total of 15, so 0,
    // 15, 0, 0. A total above 65535 would lose its top bits.
    const size_t total = data.size() + 4;
    return std::string{static_cast<char>(total >> 8), static_cast<char>(total & 0xFF), 0, 0} + data;
}

// Sixty-four characters, the digits 0 to 9 and A to F repeated four times. They form the last
// field of the keyed greeting seeds below, and one seed adds "FF" after them to make the field
// longer.
const std::string kKey = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

void greetings() {
    // The greeting seeds vary the line end (CR LF or none), the separators (a tab instead of a
    // blank), the field widths, a greeting with no leading number, and a key written entirely in
    // lower case.
    put("greeting", "keyed", std::string(fuzz::kGreeting) + "\r\n");
    put("greeting", "clear", "220-3 PELARC 093000 1234\r\n");
    put("greeting", "tabs", "220-\t41\tPELARC 235959\t0001 " + kKey);
    put("greeting", "long_fields",
        "220-12345678901234567890 PELARCPELARCPELARC 1200001 00420042004200420042 " + kKey + "FF");
    put("greeting", "no_digit", "220-PELARC ready\r\n");
    put("greeting", "lower_key", "220-1 PELARC 101010 9 " + std::string(64, 'a'));
}

void replies() {
    // Four replies in clear text, the last one with no line end. The three seeds below feed these
    // same bytes whole, one byte at a time, and in pieces of 25, 1 and 7 bytes.
    const std::string clear = "220-3 PELARC 093000 1234\r\n331 Password required\r\n230 Logged on\r\n227 x";
    put("reply_frames", "clear_whole", head({0}, {255}) + clear);
    put("reply_frames", "clear_bytes", head({0}, {}) + clear);
    put("reply_frames", "clear_split_crlf", head({0}, {25, 1, 7}) + clear);
    // Mixes frames of two types with a reply line that has no frame around it, and puts a
    // multi-line reply inside a single frame.
    const std::string framed = frame("230 User logged on\r\n", kFrameRc4) +
                               frame("200 Type set\r\n", kFrameClear) +
                               "227 Entering Passive Mode (127,0,0,1,4,1)\r\n" +
                               frame("226-first\r\n226 Transfer complete\r\n", kFrameRc4);
    put("reply_frames", "framed_whole", head({1}, {255}) + framed);
    put("reply_frames", "framed_pieces", head({1}, {3, 6, 1, 17}) + framed);
    // A frame of type 7 comes first, ahead of a type 2 frame. The reply in the next seed is split
    // across two frames of type 2.
    put("reply_frames", "framed_unknown_first",
        head({1}, {5}) + frame("ignored\r\n", 7) + frame("250 ok\r\n", 2));
    put("reply_frames", "framed_split_reply", head({1}, {9}) + frame("250 par", 2) + frame("tial\r\n", 2));
    std::string zero = frame("x", 2);
    // Overwrites the frame's byte at offset 5 with zero after make_frame has built it, so the seed
    // carries an altered frame.
    zero[5] = 0;
    put("reply_frames", "framed_length_zero", head({1}, {}) + zero);
    // Lead bytes 2 and 3 carry text with no line end, one in clear text and one inside a frame.
    put("reply_frames", "flood_clear", head({2}, {}) + "no line end ");
    put("reply_frames", "flood_framed", head({3}, {}) + frame("no line end ", 2));
}

void collectors() {
    // Each collector seed has two lead bytes and mixes CR LF, bare CR, bare LF and empty lines.
    // Most seeds end with text that has no line end after it.
    put("collectors", "listing_crlf", head({1, 0}, {7}) + "Name  Size\r\nfile.txt  12\r\nlast");
    put("collectors", "listing_cr", head({1, 0}, {}) + "one\rtwo\r\rthree\r");
    put("collectors", "listing_mixed", head({1, 0}, {1, 30}) + "a\r\nb\rc\n\r\n\r");
    put("collectors", "listing_two", head({3, 9}, {4}) + "first\r\nhalf\rsecond\r\nend");
    // Reply seeds mix continuation lines ("200-"), a final line and bytes after it. The last seed
    // splits the input so that a CR and its LF arrive in different pieces.
    put("collectors", "reply_lines",
        head({0, 0}, {5}) + "200-Cabinets\r\n200-A1 Main\r\n250 End of list\r\nafter");
    put("collectors", "reply_two", head({2, 21}, {2}) + "200-x\r\n250 done\r\nrest\r\n250 two\r\n");
    put("collectors", "reply_split_crlf", head({0, 0}, {3, 1}) + "200 ab\r\n250 \r\n");
}

void streams() {
    const std::string text = "The archived stream: contents, and more contents of the file.\n";
    // Forty numbered lines that share most of their text, used for the compressed seeds.
    const std::string longer = [] {
        std::string s;
        for (int i = 0; i < 40; ++i) s += "line " + std::to_string(i) + " of a file that compresses\n";
        return s;
    }();
    struct Seed {
        const char* name;
        StreamWriterOptions options;
        std::string contents;
    };
    std::vector<Seed> seeds;
    seeds.push_back({"plain", writer_options(false, 0), text});
    seeds.push_back({"empty", writer_options(false, 0), ""});
    seeds.push_back({"short", writer_options(false, 0), "vq"});
    seeds.push_back({"compressed", writer_options(true, 0), longer});
    seeds.push_back({"compressed_empty", writer_options(true, 0), ""});
    seeds.push_back({"aes128", writer_options(false, 1), text});
    seeds.push_back({"aes192_compressed", writer_options(true, 2), longer});
    seeds.push_back({"aes256", writer_options(false, 3), text});
    seeds.push_back({"aes128_unknown_stamp", writer_options(false, 1, 9), text});
    seeds.push_back({"marker_contents", writer_options(false, 0), std::string("vq\x03\x04", 4) + text});
    // The contents of this seed and the one before start with bytes that look like a stream
    // marker, so the reader meets them again inside the data.
    seeds.push_back({"block_contents", writer_options(false, 0), std::string("sd\x01\x02", 4) + text});
    {
        // The descriptor seeds reuse one options value. The text-mode seed is pushed after
        // security_text is set, so it carries the same descriptor plus text_mode.
        StreamWriterOptions o = writer_options(false, 0);
        o.security_text = "O:1000;G:1000;M:0644";
        seeds.push_back({"descriptor", o, text});
        o.text_mode = true;
        seeds.push_back({"descriptor_text_mode", o, text});
        StreamWriterOptions c = writer_options(true, 1);
        c.security_text = "O:0;G:0;M:0600";
        seeds.push_back({"descriptor_aes128_compressed", c, longer});
    }
    // Seeds take these plans in turn: the first gets {255}, the second {1, 7, 3}, the third the
    // empty plan, the fourth {255} again, and so on, following n % 3.
    const std::vector<uint8_t> plans[3] = {{255}, {1, 7, 3}, {}};
    int n = 0;
    for (const Seed& s : seeds) {
        const std::string stream = stream_of(s.options, s.contents);
        put("stream_reader", s.name, head({0, 0}, plans[n++ % 3]) + stream);
    }
    // A stream sealed under phrase 3. It is used twice: rewritten to the older header by as_v1,
    // and unchanged under lead 8 | 32 (40).
    const std::string sealed = stream_of(writer_options(false, 3), text);
    put("stream_reader", "v1_request_phrase", head({16, 0}, {9}) + as_v1(sealed));
    put("stream_reader", "v1_by_index",
        head({0, 0}, {9}) + as_v1(stream_of(writer_options(true, 2), longer)));
    put("stream_reader", "no_phrases", head({8 | 32, 0}, {255}) + sealed);
    // Lead bytes 64 and 2, over a compressed stream fed in pieces of 13 bytes.
    put("stream_reader", "sink_refuses", head({64, 2}, {13}) + stream_of(writer_options(true, 0), longer));
    // Three records, one of them with no data. They are first built with headers, then sealed
    // inside a stream for the reader seed.
    const std::string records = record("HELLO WORLD") + record("") + record("A RECORD OF SOME LENGTH 12345");
    put("stream_reader", "records_headers", head({1, 0}, {5}) + stream_of(writer_options(false, 0), records));
    // One hundred sixty X characters and "TAIL" are converted with ebcdic and sent with no record
    // headers. Lead 1 | 2 is used here, and lead 1 | 4 with second byte 7 for the "SEVEN77" text
    // below.
    put("stream_reader", "records_fixed",
        head({1 | 2, 0}, {}) + stream_of(writer_options(true, 0), ebcdic(std::string(160, 'X') + "TAIL")));
    put("stream_reader", "records_value",
        head({1 | 4, 7}, {3}) + stream_of(writer_options(false, 1), ebcdic("SEVEN77SEVEN77")));

    // Round trip: options, descriptor length, salt byte, writer plan, reader plan, text, contents.
    auto trip = [](const char* name, uint8_t options, const std::string& text,
                   std::initializer_list<uint8_t> wplan, std::initializer_list<uint8_t> rplan,
                   const std::string& contents) {
        // Layout: the options byte, the text's length as one byte, a fixed salt byte 0x33, the
        // writer plan's length and bytes, the reader plan's length and bytes, then the text and
        // the contents. The text's length is kept in one byte, so texts over 255 bytes would wrap;
        // the texts here are at most 19 bytes.
        std::string s{static_cast<char>(options), static_cast<char>(text.size()), 0x33};
        s += static_cast<char>(wplan.size());
        for (uint8_t b : wplan) s += static_cast<char>(b);
        s += static_cast<char>(rplan.size());
        for (uint8_t b : rplan) s += static_cast<char>(b);
        put("stream_roundtrip", name, s + text + contents);
    };
    trip("plain", 0, "", {255}, {3}, text);
    trip("compressed", 1, "", {5, 200}, {}, longer);
    // The options byte is built from flags. For example, 2 | (1 << 2) is 6, and 1 | 2 | (2 << 2)
    // below is 11.
    trip("aes128", 2 | (1 << 2), "", {}, {255}, text);
    trip("aes192_compressed", 1 | 2 | (2 << 2), "", {9}, {4, 1}, longer);
    // 2 | (3 << 2) | 64 gives 78.
    trip("aes256_v1", 2 | (3 << 2) | 64, "", {255}, {17}, text);
    // 16 | 32 is 48, with the 14-byte descriptor text counted in the second byte.
    trip("descriptor_text_mode", 16 | 32, "O:1;G:2;M:0640", {2}, {6}, text);
    trip("descriptor_aes_compressed", 1 | 2 | 32 | (1 << 2), "O:0;G:0;M:0600", {}, {}, longer);
    trip("block_contents", 0, "", {1}, {1}, std::string("sd\x01\x02", 4) + "more");
    trip("marker_contents", 2 | (1 << 2), "", {2}, {2}, std::string("vq\x07\x08", 4) + "more");
    // Empty contents with every option set that the compressed and encrypted seeds use, fed with
    // empty plans on both sides.
    trip("empty", 1 | 2 | (3 << 2), "", {}, {}, "");
}

void record_seeds() {
    // Records with headers, fed whole, one byte at a time, and in pieces of 2 and 5 bytes.
    const std::string records = record("HELLO WORLD") + record("") + record("A SECOND RECORD");
    put("records", "headers_whole", head({0, 0}, {255}) + records);
    put("records", "headers_bytes", head({0, 0}, {}) + records);
    // After the full records comes a header whose total is 0x0020 (32), which promises 28 data
    // bytes, but only "AB" follows.
    put("records", "headers_cut", head({0, 0}, {2, 5}) + records + std::string("\x00\x20\x00\x00", 4) + "AB");
    // One hundred Y characters with no headers under lead 2, fed in pieces of 13 bytes.
    put("records", "fixed_80", head({2, 0}, {13}) + ebcdic(std::string(100, 'Y')));
    put("records", "fixed_value", head({1, 5}, {3}) + ebcdic("ONE  TWO  THREE"));
    // "x" is written raw, not converted with ebcdic.
    put("records", "fixed_zero", head({1, 0}, {}) + "x");
    // A header whose total of 3 is smaller than the 4-byte header itself.
    put("records", "short_header", head({0, 0}, {}) + std::string("\x00\x03\x00\x00", 4));
    // Lead 4 | 3 gives 7, with second lead byte 1.
    put("records", "sink_refuses", head({4 | 3, 1}, {1}) + ebcdic("ABC"));
}

void proxies() {
    // A greeting line placed after the proxy's answer in the seeds that grant, so bytes arriving
    // after the answer are also fed in.
    const std::string surplus = "220-17 PELARC 142536 0042\r\n";
    const std::string socks4_grant("\x00\x5a\x10\x05\x7f\x00\x00\x01", 8);
    // Each proxy seed starts with two bytes. The first groups the seeds as their names do: 0 for
    // the socks4 seeds, 1 for socks5, 2 for https and 3 for tunnel.
    put("proxy", "socks4_grant", std::string("\x00\x00", 2) + socks4_grant + surplus);
    put("proxy", "socks4_refuse",
        std::string("\x00\x00", 2) + std::string("\x00\x5b\x00\x00\x00\x00\x00\x00", 8));
    // Only three answer bytes follow, fewer than the 8-byte grant above.
    put("proxy", "socks4_short", std::string("\x00\x02", 2) + std::string("\x00\x5a\x00", 3));
    const std::string v4_bound("\x05\x00\x00\x01\x7f\x00\x00\x01\x10\x05", 10);
    put("proxy", "socks5_none", std::string("\x01\x00", 2) + std::string("\x05\x00", 2) + v4_bound + surplus);
    put("proxy", "socks5_logon", std::string("\x01\x01", 2) + std::string("\x05\x02\x01\x00", 4) + v4_bound);
    put("proxy", "socks5_bad_logon", std::string("\x01\x01", 2) + std::string("\x05\x02\x01\x01", 4));
    put("proxy", "socks5_no_method", std::string("\x01\x00", 2) + std::string("\x05\xff", 2));
    // One answer carries a 9-byte name ("proxy.lan") where the other answers carry four address
    // bytes, and the next seed carries 16 bytes of 0x01.
    put("proxy", "socks5_domain",
        std::string("\x01\x02", 2) + std::string("\x05\x00\x05\x00\x00\x03\x09", 7) + "proxy.lan" +
            std::string("\x10\x05", 2));
    put("proxy", "socks5_ipv6",
        std::string("\x01\x00", 2) + std::string("\x05\x00\x05\x00\x00\x04", 6) + std::string(16, '\x01') +
            "\x10\x05");
    put("proxy", "socks5_refused", std::string("\x01\x00", 2) + std::string("\x05\x00\x05\x05", 4));
    put("proxy", "https_tunnel",
        std::string("\x02\x00", 2) + "HTTP/1.1 200 Connection established\r\nProxy-Agent: x\r\n\r\n" +
            socks4_grant + surplus);
    put("proxy", "https_refused",
        std::string("\x02\x00", 2) + "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n");
    // The header is never closed by an empty line, unlike the two https seeds before it.
    put("proxy", "https_no_end", std::string("\x02\x00", 2) + "HTTP/1.0 200 Connection established\r\n");
    put("proxy", "tunnel_grant", std::string("\x03\x00", 2) + socks4_grant + surplus);
}

void reply_paths() {
    // Reply lines that name stored paths: a relative path, one climbing with "..", an absolute
    // path ended by a bare CR, and error text naming a file with slashes or backslashes. The last
    // seeds cover passive-mode addresses with numbers out of byte range (300 and -1) and a bare
    // time stamp.
    put("reply_paths", "stol", "250 2024/02/29/000000000000000042.dat stored\r\n");
    put("reply_paths", "stol_outside", "250 ../../etc/passwd\r\n");
    put("reply_paths", "stol_absolute", "250 /tmp/x\r");
    put("reply_paths", "cannot_open",
        "451 RUQF019E Local storage error: cannot open file 2024/02/29/000000000000000042.dat for reading");
    put("reply_paths", "cannot_open_backslash", "451 RUQF019E cannot open file a\\..\\b");
    put("reply_paths", "pasv", "227 Entering Passive Mode (127,0,0,1,195,80)\r\n");
    put("reply_paths", "pasv_bad", "227 Entering Passive Mode (300,0,0,1,-1,80)");
    put("reply_paths", "stamp", "20240229:235959");
}

void history() {
    // Three history lines. The second starts with 'D' where the others have a digit, and the third
    // names a path with "..". Then come an empty CR LF line and a line too short to hold the
    // fields.
    const std::string line1 =
        "20240229:120000 2024/02/29/000000000000000042.dat \"Docs\\report.txt\" STOR=<CLASS=A>\r\n";
    const std::string line2 =
        "D0240229:120001 2024/02/29/000000000000000043.dat \"Docs\\old.txt\" STOR=<>\r\n";
    const std::string line3 = "20240301:080000 ../outside.dat \"x\" STOR=<>\n";
    // A first byte of 0 marks the line-reading seeds. The round_trip seed starts with byte 1 and
    // joins its three fields with byte 1.
    put("history", "file", std::string(1, '\0') + line1 + line2 + line3 + "\r\n" + "short\n");
    // The quoted name holds a doubled quote and the text STOR=< inside the quotes, ahead of the
    // real STOR=<x>.
    put("history", "quoted_name",
        std::string(1, '\0') + "20240229:120000 a.dat \"say \"\" STOR=<\" STOR=<x>\n");
    put("history", "round_trip", "\x01" + std::string("2024/02/29/x.dat\x01My \"file\"\x01VERSION(+1)"));
}

void server_commands() {
    // Command lines with nested and unbalanced parentheses, quotes doubled inside quotes, slashes
    // and backslashes with "..", wildcards, control bytes and double blanks.
    const char* lines[] = {
        "USER ENT/user/mac:00-11-22-33-44-55",
        "PASS secret password",
        "$+xP:pass word ENT/user/mac:aa-bb",
        "CLNT Pellary 3.84 build 7 scheduler 127.0.0.1 00-11-22-33-44-55",
        "CLNT Pellary 3.84 127.0.0.1 ",
        "KILL 12 0042",
        "NOOP MSG(hello (there))",
        "QUIT  MSG(bye)",
        "cmd show area * fields(area,desc) AFTER=20",
        "cmd rename cabinet \"Old\" newname(\"New\") password(a) b) confirm(rename,\"New\")",
        "STOR 'Docs\\it''s.txt'",
        "DELE 'Docs/../x'",
        ("SITE class=\"My class\" area=A1 replace modified=20240229:120000 FSIZE=12 RETPD=30 "
         "VERCTL=(3,7Days) "
         "VERSION(+1) SRET=P cmd STOL \"a b\""),
        "SITE EXPDT=20240230 RECFM=FBAAAAA",
        "DLST 'Docs\\*.t?t' rest",
        "LIST a*b*c aXXbYYc",
        "CATALOG \x01\x02\x03",
        "ABOR  at user request",
    };
    int n = 0;
    // Each line becomes its own seed, line0 to line17, written with no line end.
    for (const char* l : lines) put("server_command", "line" + std::to_string(n++), l);
}

void server_options() {
    auto args = [](std::initializer_list<const char*> list) {
        // Joins the arguments with a NUL after each, including the last. args({"-h"}) therefore
        // gives the three bytes '-', 'h', 0.
        std::string s;
        for (const char* a : list) {
            s += a;
            s += '\0';
        }
        return s;
    };
    // Options given both as "--name value" and as "--name=value", plus a port of 65536 and a
    // trailing option with no value for the bad seeds below.
    put("server_options", "full",
        args({"--data", "/tmp/d", "--port", "8021", "--address", "127.0.0.1", "--clear", "--cmd-page-size=5",
              "--add-user", "ENT/USER:pw", "--add-cabinet=ENT/A1:Main cabinet", "--cabinet-option",
              "ENT/A1:storlocl=/x", "--rename-enterprise", "ENT:NEW", "--valid-to", "NEW/USER=20991231"}));
    put("server_options", "faults",
        args({"--data=d", "--fault", "greeting=split,extra:hi, there",
              "--fault=STOR#2=count:-5,data-close:100,slow:5", "--fault", "PASV=pasv-addr:10.0.0.1,no-accept",
              "--fault", "RETR=reply:550 no,extra:x", "--fault",
              "LIST=cr-only,framed,framed-split,early-complete,frametype:7,clear,frame0,close-mid"}));
    put("server_options", "help", args({"-h"}));
    put("server_options", "bad_port", args({"--data", "d", "--port", "65536"}));
    put("server_options", "missing_value", args({"--data"}));
}

void server_wire() {
    // A first byte of 0 means clear command lines and 1 means framed ones. The last command in
    // each seed has no line end.
    put("server_wire", "clear", std::string(1, '\0') + "USER ENT/u/mac:\r\nPASS x\r\nNOOP KEEPALIVE 12");
    put("server_wire", "framed",
        std::string(1, '\1') + frame("PASS x\r\n", 2) + "PASV\r\n" + frame("TYPE I\r\n", 0) +
            "NOOP KEEPALIVE 7");
    put("server_wire", "framed_partial",
        std::string(1, '\1') + frame("CLNT Pellary 3.84 127.0.0.1 \r\n", 2).substr(0, 12));
    // A one-byte frame of type 5, a type none of the other seeds use.
    put("server_wire", "bad_type", std::string(1, '\1') + frame("x", 5));
}

// Pass-phrase files, built byte by byte: little-endian numbers, phrases scrambled with RC4 under
// the built-in key.
std::string le32(uint32_t v) {
    std::string s;
    // Low byte first. le32(0x8000000A) gives 0A 00 00 80.
    for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
    return s;
}

std::string kvp_record(const std::string& phrase, int64_t stamp, uint32_t checksum, bool old_form = false,
                       int32_t schema = 1) {
    // Schema and checksum come first. The old form then has a 4-byte stamp; the new form has the
    // word 0x8000000A followed by the 64-bit stamp, low half first. The header is therefore 12 or
    // 20 bytes. In the old form, a stamp of -2 is written as FE FF FF FF.
    std::string r = le32(static_cast<uint32_t>(schema)) + le32(checksum);
    if (old_form) {
        r += le32(static_cast<uint32_t>(stamp));
    } else {
        r += le32(0x8000000Au) + le32(static_cast<uint32_t>(stamp)) +
             le32(static_cast<uint32_t>(static_cast<uint64_t>(stamp) >> 32));
    }
    // Lengths under 255 take one byte. Longer ones take 0xFF followed by a 16-bit length, low byte
    // first, so a 255-byte phrase gets FF FF 00.
    r += phrase.size() < 255
             ? std::string(1, static_cast<char>(phrase.size()))
             : std::string("\xFF") + static_cast<char>(phrase.size()) + static_cast<char>(phrase.size() >> 8);
    // Only phrase.size() bytes are scrambled, and the added NUL is removed again, so the record
    // holds exactly the scrambled phrase.
    std::string scrambled = phrase + '\0';
    rc4_crypt(kDefaultPassPhraseFileKey, -1, scrambled.data(), phrase.size());
    scrambled.pop_back();
    return r + scrambled;
}

void passphrase_files() {
    // A new-form record: 20 header bytes, the length byte 13 at offset 20, then the 13 scrambled
    // bytes of the phrase.
    const std::string good = kvp_record("correct horse", 1700000000, 0x24980534);
    put("passphrase_file", "empty", le32(0xFFFFFFFFu));
    put("passphrase_file", "one", le32(0) + good);
    put("passphrase_file", "mixed",
        le32(1) + good + kvp_record("an old one", 1000000000, 7, true) + kvp_record("", 0, 1) +
            kvp_record("negative", -2, 9, true));
    put("passphrase_file", "longest", le32(0) + kvp_record(std::string(255, 'p'), 5, 6) + good);
    // A record with schema 2 sits between two good records.
    put("passphrase_file", "later_schema", le32(0) + good + kvp_record("next", 1, 1, false, 2) + good);
    // Twenty-three bytes of a good record: its 20-byte header, its length byte and two phrase
    // bytes.
    put("passphrase_file", "truncated", le32(0) + good + good.substr(0, 23));
    std::string wide = kvp_record("wide", 3, 4);
    // Replaces the one-byte length at offset 20 with the long form that also encodes 4, so the
    // same 4-byte phrase follows a wide length.
    wide.replace(20, 1, std::string("\xFF\x04\x00", 3));
    put("passphrase_file", "wide_length", le32(2) + wide + good);
    put("passphrase_file", "wider_length",
        le32(0) + good + kvp_record("", 1, 1).substr(0, 20) + "\xFF\xFE\xFF");
}

// Version files as a web site keeps them, and with their entries missing, out of order, beyond the
// 1023 bytes that are read, or cut by a NUL byte.
void version_files() {
    const std::string file = "File(https://downloads.invalid/pellary-3.90.bin)";
    auto padded = [](std::string front, size_t size, const std::string& back) {
        // Pads the front with blanks, or cuts it, to exactly size bytes and then appends back.
        // With 1005 and the 19 bytes of "LatestVersion(3.90)", that entry covers bytes 1005 to
        // 1023 and ends one byte past the first 1023.
        front.resize(size, ' ');
        return front + back;
    };
    // Version seeds: every entry present, entries missing, a File entry that does not name a web
    // address, an entry never closed, entries in reverse order, a NUL after the first entry, and
    // numbers too long for any integer type.
    put("version_file", "full", "Pellary\r\nVersion(3.85)\r\n" + file + "\r\nLatestVersion(3.90)\r\n");
    put("version_file", "no_latest", "Version(3.85)" + file);
    put("version_file", "no_file", "Version(3.85)\nnothing more\n");
    put("version_file", "not_web", "Version(3.85)File(file:///etc/passwd)LatestVersion(4.0)");
    put("version_file", "unclosed", "Version(3.85)" + file + "LatestVersion(3.90");
    put("version_file", "out_of_order", "LatestVersion(3.90)" + file + "Version(3.85)");
    put("version_file", "beyond_1023", padded("Version(3.85)" + file, 1005, "LatestVersion(3.90)"));
    put("version_file", "nul", "Version(3.85)" + std::string(1, '\0') + file);
    put("version_file", "big_numbers", "Version(99999999999999999999.99999999999999999999)" + file);
}

}  // namespace

// Pages of the cabinet list as the stand-in answers "cmd show area", and a failed command's
// message lines.
void cabinet_replies() {
    // Field lines repeated for each area. The first page ends with a line saying there is more,
    // and the last page ends with a count.
    const std::string fields =
        "desc: Office files\r\nstorlocl: \r\nencrypt: ON\r\ncompress: ON\r\n"
        "keeppath: OFF\r\nstoreas: OFF\r\nrenames: OFF\r\n";
    put("cabinet_reply", "first_page",
        "250-show area *\r\narea: \"Documents\"\r\n" + fields + "area: \"Mail\"\r\n" + fields +
            "250 ..more after 2");
    put("cabinet_reply", "last_page",
        "250-show area *\r\narea: \"Projects\"\r\n" + fields + "250 End of list, 3 entries");
    // Uses bare LF ends. Adds a field before any area, values that are neither one word nor known
    // words, area names without quotes or never closed, and a more-after count padded with blanks
    // and followed by text.
    put("cabinet_reply", "local_and_mixed",
        "250-show area *\ndesc: stray\narea: \"Stage\"\nstorlocl: E:\\stage\n"
        "encrypt: ON OFF\ncompress: maybe\narea: no quote\ndesc: lost\narea: \"\nrenames: ON\n"
        "area: \"unclosed\n250 ..more after   12 x");
    // An empty page that holds only its first and last lines.
    put("cabinet_reply", "empty", "250-show area Z*\r\n250 End of list, 0 entries");
    // A failed command's message lines, each line starting with a time.
    put("cabinet_reply", "failed_command",
        "01:07 PM KZMP12I Connected\n01:07 PM KZMP07E Unexpected Reply while in CMD state: 550 YIXCAT007E "
        "Cabinet Mail exists\n01:07 PM Transfer completed with rc=8");
}

// Lines of a DLST listing as the stand-in writes them (name at column 73, no retrieval column),
// one listing per seed with its lines ended as the engine keeps them apart.
std::string dlst_line(const std::string& head, const std::string& name) {
    // Pads the head with blanks, or cuts it, to 73 characters, so the name always starts at offset
    // 73.
    std::string line = head;
    line.resize(73, ' ');
    return line + name;
}

void dlst_lines() {
    const std::string dir = "<dir> 20240229:120000 20240229:120000";
    const std::string header =
        dlst_line(" size modified       captured        discard  V recfm lrecl blksz vers", "name");
    const std::string file = "1234  20240229:120000 20240229:120000 20310101   U         0     0     1";
    // A header line, two folders (one name holding a two-byte UTF-8 character), one file, and the
    // end marker, each ended with LF.
    put("dlst_lines", "listing",
        header + "\n" + dlst_line(dir, "docs") + "\n" + dlst_line(dir, "Caf\xC3\xA9 notes") + "\n" +
            dlst_line(file, "report.txt") + "\n*** end of data\n");
    put("dlst_lines", "short_and_odd",
        dir + "\n" + dlst_line(dir, "") + "\n" + dlst_line(dir, "x") + "\n" + dlst_line(dir, "a\\b") + "\n" +
            dlst_line(dir, "..") + "\n" + dlst_line("<DIR>", "upper") + "\n");
    // One hundred eighty-one 'n', a two-byte character and 40 'z' make a 223-byte name.
    put("dlst_lines", "long_name", dlst_line(dir, std::string(181, 'n') + "\xC3\xA9" + std::string(40, 'z')));
    // A bare path whose segments are split by backslashes, including an empty segment between a
    // doubled backslash.
    put("dlst_lines", "segments", "\\a\\\\b\\c.txt");
}

// `ls -l` lines of a remote host: files and folders, a size wide enough to push the name right,
// and lines the reader skips.
void ls_lines() {
    // The first size has 10 characters, wider than the others, so its name starts further right.
    // The "total" line gives no entry.
    put("ls_lines", "listing",
        "total 48\n"
        "drwxr-xr-x   2 ann      staff        4096 Mar 01 10:00 Projects\n"
        "-rw-r--r--   1 ann      staff         123 Mar 01 10:00 notes.txt\n"
        "-rw-r--r--   1 ann      staff    1234567890 Mar 01 10:00 big.iso\n");
    put("ls_lines", "odd",
        "total\n\n-rw-r--r--   1 ann      staff         123 Mar 01 10:00\n"
        "-rw-r--r--   1 ann      staff          -5 Mar 01 10:00 ..\n"
        "drwxr-xr-x   2 ann      staff        4096 Mar 01 10:00 a/b\n" +
            std::string(300, '9') + "\n");
}

// Listings for the server file list (retrieval column at 73, name at 78): one listing, two merged
// with a shared name, short and odd lines, and a long name cut inside a character.
void server_listings() {
    auto line = [](const std::string& head, const std::string& sret, const std::string& name) {
        // The head is padded or cut to 73 characters, then the retrieval text is added and padded
        // or cut to 78, and the name starts at offset 78. line(big, " D", "b.bin") puts " D" at
        // offsets 73 to 74 and blanks at 75 to 77.
        std::string l = head;
        l.resize(73, ' ');
        l += sret;
        l.resize(78, ' ');
        return l + name;
    };
    const std::string header =
        line(" size modified        captured        discard  V recfm lrecl blksz vers", "sret", "name");
    const std::string dir = "<dir> 20240229:120000 20240229:120000";
    const std::string file = "46    20240131:235959 20241213:101500 20270101 V FB       80   800     3";
    const std::string big = "1.50M 20240131:251010 20241213:101500 00000000   U         0     0     1";
    const std::string end = "*** end of data";
    put("server_listing", "listing",
        header + "\n" + line(dir, "", "docs") + "\n" + line(file, "AP", "a.txt") + "\n" +
            line(big, " D", "b.bin") + "\n" + end + "\n");
    // Two complete listings, one after the other, both naming "shared", with the second also
    // naming "Shared" in a different case.
    put("server_listing", "merged",
        header + "\n" + line(file, "A", "shared") + "\n" + end + "\n" + header + "\n" +
            line(big, "", "shared") + "\n" + line(big, "", "Shared") + "\n" + end + "\n");
    // A size with nothing after it, a file line with no name column, a head "  2K " padded out to
    // 73 columns, and a bare "<dir>".
    put("server_listing", "short_and_odd", "12\n" + file + "\n" + line("  2K ", "", "x") + "\n<dir>\n");
    // Two hundred fifty-four 'n', a two-byte character, then "tail", for the cut inside a
    // character that the comment above mentions.
    put("server_listing", "long_name", line(file, "A", std::string(254, 'n') + "\xC3\xA9tail"));
    // A size past 64 bits, then more: the statistics must stop at the largest size.
    const std::string huge = "1e50M 20240131:235959 20241213:101500 20270101 V FB       80   800     3";
    // The huge size appears twice, with an ordinary file between the two lines.
    put("server_listing", "size_past_64_bits",
        header + "\n" + line(huge, "A", "huge") + "\n" + line(file, "A", "next") + "\n" +
            line(huge, "A", "more") + "\n" + end + "\n");
}

// Seven texts joined by byte 1: the local, cabinet and server mask histories, the typed local, cabinet and
// server masks, and a server history entry.
void histories() {
    // Joins the parts with byte 1.
    auto parts = [](std::initializer_list<std::string> list) {
        std::string joined;
        for (const std::string& p : list) {
            // A separator goes before every part except the first, which is found by comparing
            // addresses with list.begin(). Seven parts give six byte 1 separators, and empty parts
            // still get theirs, so "" and "" give two byte 1s in a row.
            if (&p != list.begin()) joined += '\x01';
            joined += p;
        }
        return joined;
    };
    put("histories", "applied",
        parts({"*.*:*.txt", "*:Doc*", "*:*.pdf:*.DOC", "*.log ", "Proj*", "*.doc", "[*]Documents/a/b"}));
    // Most parts are empty. The typed cabinet mask holds a parenthesis and the word "fields".
    put("histories", "refused_cabinet", parts({"", "", "", "", "X) fields(userid", "", "Documents"}));
    // Empty segments, a drive-like "c:/x", "..\\*", and a bracket that is never closed.
    put("histories", "refused_paths", parts({"a::b:", "::", ":", "c:/x", "*", "..\\*", "[A*"}));
    std::string long_server;
    // Thirty masks from "s0*:" to "s29*:", 140 characters, ending with a ':'.
    for (int i = 0; i < 30; ++i) long_server += "s" + std::to_string(i) + "*:";
    put("histories", "long_server", parts({"*.*", "*", long_server, "*.*", "*", "new*", "[]Projects"}));
}

// Lower-case hexadecimal, as the profile writes a user id in a section name and its secrets.
std::string hex_of(const std::string& bytes) {
    // Two lower-case digits per byte, high half first. hex_of("ann") gives "616e6e".
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A saved password as the profile keeps it: RC4 under the user id, in hexadecimal (hex=1).
std::string token_of(const std::string& password, const std::string& userid) {
    // Only password.size() bytes are scrambled under the user id as the RC4 key, and the added NUL
    // is removed, so the hexadecimal has two digits per password byte. A 12-byte password gives
    // 24.
    std::string bytes = password + '\0';
    rc4_crypt(userid.data(), static_cast<int>(userid.size()), bytes.data(), password.size());
    bytes.pop_back();
    return hex_of(bytes);
}

std::string user_section(const std::string& enterprise, const std::string& userid,
                         const std::string& password, const std::string& extra = "") {
    // The section name is the enterprise, a slash and the user id in hexadecimal, such as
    // "ACME/616e6e". extra is appended as given, so it must end with its own line end, as the one
    // use here does.
    return "[" + enterprise + "/" + hex_of(userid) + "]\nenterprise=" + enterprise + "\nuserid=" + userid +
           "\ntoken=" + token_of(password, userid) + "\nhex=1\n" + extra;
}

void logon_profiles() {
    // Section names for three users, used both as values of CurrentUser and AltCurrentUser and as
    // the headers of their sections.
    const std::string ann = "ACME/" + hex_of("ann"), bob = "ACME/" + hex_of("bob"),
                      dora = "BETA/" + hex_of("dora");
    const std::string users = user_section("ACME", "ann", "ann's secret", "CabinetSelectionMask=Doc*\n") +
                              user_section("ACME", "bob", "bob's secret") +
                              user_section("BETA", "dora", "dora's");
    put("logon_profile", "three_servers",
        "[Global]\nserver=h\nport=80\naltserver=h:80,g:8021,k:9000\nCurrentUser=" + ann +
            "\n[h:80]\nCurrentUser=" + bob + "\nAltCurrentUser=" + ann + "," + bob +
            "\n[g:8021]\nCurrentUser=" + dora + "\nAltCurrentUser=" + dora + "," + ann + "\n" + users);
    put("logon_profile", "no_altserver",
        "[Global]\nserver=h\nport=80\nCurrentUser=" + ann + "\n[h:80]\nAltCurrentUser=" + ann + "\n" + users);
    // The own server missing from the list, empty and unknown entries, a section without enterprise.
    put("logon_profile", "odd_entries",
        "[Global]\nserver=h\nport=80\naltserver=,g:8021,,g:8021,\nCurrentUser=" + ann +
            "\n[h:80]\nAltCurrentUser=," + ann + ",,NOPE/00,ACME/" + hex_of("nobody") + "\n[ACME/" +
            hex_of("nobody") + "]\nuserid=nobody\n" + users);
    // Names in another case and CR LF line ends.
    std::string crlf = "[GLOBAL]\r\nServer=h\r\nPORT=80\r\nAltServer=H:80\r\nCurrentUser=" + ann +
                       "\r\n[H:80]\r\n" + "altcurrentuser=" + ann + "," + bob + "\r\n";
    // Each LF in the user sections becomes CR LF, so the whole profile uses CR LF endings.
    for (char c : users) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    put("logon_profile", "case_and_crlf", crlf);
    // A token too long for the clear text's buffer, one in the old raw form, one with a NUL inside.
    put("logon_profile", "odd_tokens",
        "[Global]\nserver=h\nport=80\naltserver=h:80\nCurrentUser=" + ann +
            "\n[h:80]\nAltCurrentUser=" + ann + "," + bob + "," + dora + "\n[" + ann +
            "]\nenterprise=ACME\nuserid=ann\ntoken=" + std::string(600, 'a') + "\nhex=1\n[" + bob +
            "]\nenterprise=ACME\nuserid=bob\ntoken=plain\n[" + dora +
            "]\nenterprise=ACME\nuserid=dora\nhex=1\ntoken=" + token_of(std::string("a\0b", 3), "dora") +
            "\n");
}

void window_positions() {
    // Ten comma-separated numbers; the other seeds give nine numbers or put a letter in the third
    // field.
    put("window_pos", "normal", "0,1,-1,-1,-1,-1,10,20,810,620");
    put("window_pos", "maximized_from_minimized", "2,3,-1,-1,-8,-8,0,0,1024,720");
    put("window_pos", "nine_numbers", "0,1,-1,-1,-1,-1,10,20,810");
    put("window_pos", "garbage", "0,1,x,-1,-1,-1,10,20,810,620");
}

// Listings for the retrieving dialog's model (no retrieval column, the name at 73): a top level
// with a folder, a sub folder's lines after "--", and names no local path may take.
void get_model_listings() {
    auto line = [](const std::string& head, const std::string& name) {
        // Pads or cuts the head to 73 characters so the name starts at offset 73.
        std::string l = head;
        l.resize(73, ' ');
        return l + name;
    };
    const std::string dir = "<dir>";
    const std::string file = "46    20240131:235959 20241213:101500 20270101 V FB       80   800     3";
    const std::string big = "1.50M 20240131:251010 20241213:101500 00000000   U         0     0     1";
    const std::string header = " size modified        captured        discard  V recfm lrecl blksz  vers name";
    put("get_model", "tree",
        "\x01" + header + "\n" + line(dir, "sub") + "\n" + line(file, "a.txt") + "\n" + line(big, "b c.bin") +
            "\n*** end of data\n--\n" + line(file, "c.tmp") + "\n" + line(dir, "deep") + "\n");
    put("get_model", "unsafe_names",
        "\x0e" + line(file, "..") + "\n" + line(file, "a/b") + "\n" + line(file, "x\\..\\y") + "\n" +
            line(dir, ".") + "\n" + line(file, "") + "\n" + file + "\n--\n" + line(file, "ok"));
}

int main(int argc, char** argv) {
    // Takes exactly one argument, the corpus folder. Anything else prints the usage and exits with
    // status 2 before anything is written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // Must be set before the writers run, since put builds every path from it.
    g_root = argv[1];
    // Each writer fills only its own target folders, so the order of these calls does not change
    // what ends up on disk.
    greetings();
    replies();
    collectors();
    streams();
    record_seeds();
    proxies();
    reply_paths();
    history();
    server_commands();
    server_options();
    server_wire();
    passphrase_files();
    version_files();
    cabinet_replies();
    dlst_lines();
    ls_lines();
    server_listings();
    get_model_listings();
    window_positions();
    histories();
    logon_profiles();
    return 0;
}
