// The control connection's pure parts: session key, frames, collectors, masking, state names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/controlframe.h"
#include "engine/replies.h"
#include "engine/session.h"
#include "engine/sessionkey.h"
#include "engine_harness.h"

using namespace engine;

namespace {

// Renders n bytes as upper-case hex, two digits per byte with the high nibble first, so keys and
// frames compare as strings; for example a byte 0xA5 becomes "A5".
std::string hex(const void* data, size_t n) {
    static const char* d = "0123456789ABCDEF";
    const auto* p = static_cast<const uint8_t*>(data);
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // p[i] >> 4 picks the high nibble and & 15 the low one, each indexing the 16-character
        // digit table.
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// 64 upper-case hex digits, the key field the greeting cases append after four fields to form a
// greeting that can carry a key.
const char kKeyHex[] = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";

// The third case shows the dash need not follow the reply code: the dash in "Archive-server"
// starts the search, fields are read from the first digit after it, and four fields give no key.
TEST(SessionKey, GreetingFieldsAreReadFromTheFirstDigitAfterTheDash) {
    const std::string key = kKeyHex;
    struct Case {
        std::string greeting;
        bool found;
        int count;
        const char* f1;
        const char* f4;
        bool key_valid;
    } cases[] = {
        {"220 no dash here\r\n", false, 0, "", "", false},
        {"220-no digit at all\r\n", false, 0, "", "", false},
        {"220 Archive-server ready 4711 SRVA 102030 0815\r\n", true, 4, "4711", "0815", false},
        {"220-4711 SRVA 102030 0815 " + key + "\r\n", true, 5, "4711", "0815", true},
        // Lower-case hex, a third field without six digits, or a short key cannot carry a key.
        {"220-4711 SRVA 102030 0815 00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\r\n",
         true, 5, "4711", "0815", false},
        {"220-4711 SRVA 10203x 0815 " + key + "\r\n", true, 5, "4711", "0815", false},
        {"220-4711 SRVA 102030 0815 ABCDEF\r\n", true, 5, "4711", "0815", false},
    };
    // Each expectation streams the greeting, so a failing case names its own input.
    for (const auto& c : cases) {
        GreetingFields g = parse_greeting_fields(c.greeting);
        EXPECT_EQ(g.found, c.found) << c.greeting;
        EXPECT_EQ(g.count, c.count) << c.greeting;
        EXPECT_EQ(g.field[0], c.f1) << c.greeting;
        EXPECT_EQ(g.field[3], c.f4) << c.greeting;
        EXPECT_EQ(greeting_key_fields_valid(g), c.key_valid) << c.greeting;
    }
}

// A 20-digit run is cut after 16 characters; the remaining four digits become the second field and
// "B" moves to the third, as scanf with field widths leaves the rest for the next conversion.
TEST(SessionKey, FieldsLongerThanTheirWidthAreCutLikeScanf) {
    GreetingFields g = parse_greeting_fields("220-12345678901234567890 B C D\r\n");
    EXPECT_EQ(g.field[0], "1234567890123456");
    EXPECT_EQ(g.field[1], "7890");
    EXPECT_EQ(g.field[2], "B");
}

// Client and server derive the key from the same table and step rule; this pins both.
TEST(SessionKey, GoldenKey) {
    // ASSERT rather than EXPECT, so derive_session_key is never run on fields that failed the
    // check.
    GreetingFields g = parse_greeting_fields(std::string("220-4711 SRVA 102030 0815 ") + kKeyHex + "\r\n");
    ASSERT_TRUE(greeting_key_fields_valid(g));
    // kSessionKeyMax bounds the output buffer; derive_session_key returns how many bytes it wrote,
    // 50 here.
    uint8_t key[kSessionKeyMax];
    size_t len = derive_session_key(g, key);
    // Work buffer: "102030" "0815" "4711" "SRVA" + 32 bytes = 50 bytes; step = (10+20+30) % 11 + 1 = 6.
    EXPECT_EQ(session_key_step(60), 6);
    EXPECT_EQ(len, 50u);
    EXPECT_EQ(hex(key, len),
              "313137343531FFEEDDCCBBAA77665544332233221100FFEE3031998877665544110041565253DDCCBBAA99883830"
              "30333032");
}

// With the step as the sum modulo 11 plus one, sum 10 gives 11 and sum 11 gives 1; the sweep
// checks both ends of that range for every sum up to 297.
TEST(SessionKey, StepStaysWithinOneToEleven) {
    for (int sum = 0; sum <= 297; ++sum) {
        int step = session_key_step(sum);
        EXPECT_GE(step, 1);
        EXPECT_LE(step, 11);
    }
}

// Frames under the three-byte key "Key" are pinned byte for byte; the compared lengths are the
// six-byte head plus the payload, 6 + 8 = 14 and 6 + 20 = 26.
TEST(ControlFrame, KnownFramesWithTheKeyKey) {
    const uint8_t key[] = {'K', 'e', 'y'};
    EXPECT_EQ(hex(make_frame("200 OK\r\n", kFrameRc4, key, 3).data(), 14), "3A0200000008D9AF47A1F87FC778");
    EXPECT_EQ(hex(make_frame("NOOP KEEPALIVE 65536", kFrameRc4, key, 3).data(), 26),
              "3A0200000014A5D038D1977F8F37F758066131F362A338687F10");
}

// Encoding happens in place, so the buffer needs room for the head as well: the 30-byte line grows
// to 36 bytes inside a 64-byte array.
TEST(ControlFrame, EncodeInPlaceThenDecodeRestoresTheLine) {
    const uint8_t key[] = {1, 2, 3, 4, 5};
    char buf[64] = "CLNT pellary 3.84 127.0.0.1 \r\n";
    size_t len = std::strlen(buf);
    EXPECT_EQ(encode_frame(buf, key, 5), len + kFrameHead);
    EXPECT_EQ(static_cast<uint8_t>(buf[0]), kFrameMarker);
    // frame_payload_length reads the length back from the head; it must equal the line's length
    // before encoding.
    EXPECT_EQ(frame_payload_length(buf), len);
    // Decoding returns the payload length and leaves the line back at the start of the buffer.
    EXPECT_EQ(decode_frame(buf, key, 5), len);
    EXPECT_STREQ(buf, "CLNT pellary 3.84 127.0.0.1 \r\n");

    // A kFrameClear frame decodes to its payload whatever key is passed; the appended '\0' lets
    // c_str be compared as a whole string.
    std::string clear = make_frame("200 OK\r\n", kFrameClear, nullptr, 0);
    clear.push_back('\0');
    EXPECT_EQ(decode_frame(clear.data(), key, 5), 8u);
    EXPECT_STREQ(clear.c_str(), "200 OK\r\n");

    // Frame type 7 is neither clear nor kFrameRc4, and decode_frame answers 0 for it instead of a
    // length.
    std::string other = make_frame("200 OK\r\n", 7, nullptr, 0);
    EXPECT_EQ(decode_frame(other.data(), key, 5), 0u);
}

// The first call ends mid-line on "b" and returns 4, not the 0 that ends collection; "c" from the
// next call completes it as "bc". The "250 " line is kept and ends collection, and the "x" after
// it is never collected.
TEST(Collectors, ReplyLinesJoinSplitLinesAndStopAtThe250Line) {
    TransferRequest r;
    engine::Session s(&r);
    EXPECT_EQ(s.CollectReplyLines("a\r\nb"), 4);
    EXPECT_EQ(s.CollectReplyLines("c\r\n250 more text\r\nx"), 0);
    EXPECT_EQ(r.listing_lines, (std::vector<std::string>{"a", "bc", "250 more text"}));
    // A "250-" line is an ordinary line of output.
    r.listing_lines.clear();
    EXPECT_EQ(s.CollectReplyLines("250-first\r\n250 last\r\n"), 0);
    EXPECT_EQ(r.listing_lines, (std::vector<std::string>{"250-first", "250 last"}));
}

// A bare CR ends a line only once the next byte arrives: "one\r" alone adds nothing, while
// "three\rfour" adds "three" at once.
TEST(Collectors, ListingLinesEndAtCrWithOrWithoutLf) {
    TransferRequest r;
    engine::Session s(&r);
    s.CollectListingLines("one\r", 4);
    EXPECT_TRUE(r.listing_lines.empty());
    s.CollectListingLines("\ntwo\r\nthree\rfour", 16);
    EXPECT_EQ(r.listing_lines, (std::vector<std::string>{"one", "two", "three"}));
    // When the listing ends, its last line counts even without a line end.
    s.FlushListing();
    EXPECT_EQ(r.listing_lines.back(), "four");
    s.CollectListingLines("five\r", 5);
    s.FlushListing();
    EXPECT_EQ(r.listing_lines.back(), "five");
    // "six" is still pending when the collectors reset, so it never appears, and "seven" follows
    // "five" directly.
    s.CollectListingLines("six", 3);
    s.ResetCollectors();  // a new function starts with empty collectors
    s.CollectListingLines("seven\r\n", 7);
    EXPECT_EQ(r.listing_lines.back(), "seven");
}

// Each case gives the line, the password the session knows, and the logged form; a known password
// gets one star per character, six for "secret" and nine for "pass word", while "password(...)" in
// any letter case becomes a single star with everything after it dropped.
TEST(LogMasking, PasswordsNeverReachTheLog) {
    struct Case {
        const char* line;
        const char* password;
        const char* logged;
    } cases[] = {
        {"$+xP:secret ACME/ann/mac:0011", "secret", "$+xP:****** ACME/ann/mac:0011"},
        {"$+xP:pass word ACME/ann/mac:", "pass word", "$+xP:********* ACME/ann/mac:"},
        {"PASS secret", "secret", "PASS ******"},
        // A value may hold ")": the mask runs to the line's last one, taking more than the value
        // rather than less.
        {"cmd add user bob password(hunter2) desc(x)", "", "cmd add user bob password(*)"},
        {"cmd add user bob password(ab)cd)", "", "cmd add user bob password(*)"},
        {"cmd change user bob PASSWORD(a) Password(b)", "", "cmd change user bob PASSWORD(*)"},
        {"cmd add user bob password(unclosed", "", "cmd add user bob password(*"},
        {"NOOP Sunday, December 13, 2026 01:07 PM", "secret", "NOOP Sunday, December 13, 2026 01:07 PM"},
    };
    for (const auto& c : cases) EXPECT_EQ(engine::mask_for_log(c.line, c.password), c.logged);
}

// The key after the four fields is replaced by a fixed eight stars; a greeting with no key passes
// through unchanged.
TEST(LogMasking, GreetingKeyIsElided) {
    std::string g = std::string("220-4711 SRVA 102030 0815 ") + kKeyHex;
    EXPECT_EQ(engine::elide_greeting_key(g), "220-4711 SRVA 102030 0815 ********");
    EXPECT_EQ(engine::elide_greeting_key("220-4711 SRVA 102030 0815"), "220-4711 SRVA 102030 0815");
}

// The forms of "530 Login failed" that name where the logon goes instead: a url only when it is a
// well-formed host (with or without a port); an enterprise or user from the first quotation mark
// after the prefix to the line's last one, quotes inside kept.
TEST(LoginFailed, RedirectsAndNewNames) {
    using Kind = engine::LoginFailure::Kind;
    // Each case pairs a 530 line with the kind and value parse_login_failed returns; kOther with
    // an empty value covers every line that names no usable target, including ports 0 and 65536
    // and an empty host label.
    struct Case {
        const char* line;
        Kind kind;
        const char* value;
    } cases[] = {
        {"530 Login failed url:archive2.example.com:8021", Kind::kUrl, "archive2.example.com:8021"},
        {"530 Login failed url:archive2.example.com", Kind::kUrl, "archive2.example.com"},
        {"530 Login failed url:10.0.0.7:21", Kind::kUrl, "10.0.0.7:21"},
        {"530 Login failed url:bad host;rm", Kind::kOther, ""},
        {"530 Login failed url:archive2.example.com:0", Kind::kOther, ""},
        {"530 Login failed url:archive2.example.com:65536", Kind::kOther, ""},
        {"530 Login failed url:archive2..example.com", Kind::kOther, ""},
        {"530 Login failed url:", Kind::kOther, ""},
        {"530 Login failed enterprise:\"NEWCO\"", Kind::kEnterprise, "NEWCO"},
        {"530 Login failed enterprise: \"NEWCO\"", Kind::kEnterprise, "NEWCO"},
        {"530 Login failed enterprise: \"ACME \"New\" Corp\" now", Kind::kEnterprise, "ACME \"New\" Corp"},
        {"530 Login failed enterprise: NEWCO", Kind::kOther, ""},
        {"530 Login failed enterprise: \"NEWCO", Kind::kOther, ""},
        {"530 Login failed user:\"OTHER\"", Kind::kUser, "OTHER"},
        {"530 Login failed user: \"O\"THER\"", Kind::kUser, "O\"THER"},
        {"530 Login failed user: OTHER", Kind::kOther, ""},
        {"530 Login failed", Kind::kOther, ""},
        {"530 Login refused enterprise:\"NEWCO\"", Kind::kOther, ""},
    };
    for (const auto& c : cases) {
        const engine::LoginFailure f = engine::parse_login_failed(c.line);
        EXPECT_EQ(f.kind, c.kind) << c.line;
        EXPECT_EQ(f.value, c.value) << c.line;
    }
}

// State numbers map to display texts, trailing spaces included; 53 and -5 both give "connecting".
TEST(SessionStates, NamesAsMessagesShowThem) {
    EXPECT_STREQ(engine::state_name(7), "sending stor command ");
    EXPECT_STREQ(engine::state_name(19), "verifying ");
    EXPECT_STREQ(engine::state_name(14), "waiting for work");
    EXPECT_STREQ(engine::state_name(52), "sent check xfer command");
    EXPECT_STREQ(engine::state_name(53), "connecting");
    EXPECT_STREQ(engine::state_name(-5), "connecting");
}

// Function words match case-sensitively, so "PUT" and the empty word give 0; the TF_FOLDER bit in
// the second argument turns "put" into its folder form.
TEST(SessionStates, FunctionWords) {
    EXPECT_EQ(engine::function_code("put", 0), TF_FUNC_PUT);
    EXPECT_EQ(engine::function_code("put", TF_FOLDER), TF_FUNC_PUT_FOLDER);
    EXPECT_EQ(engine::function_code("email", 0), TF_FUNC_EMAIL);
    EXPECT_EQ(engine::function_code("timeout", 0), TF_FUNC_TIMEOUT);
    EXPECT_EQ(engine::function_code("PUT", 0), 0);
    EXPECT_EQ(engine::function_code("", 0), 0);
}

}  // namespace

namespace {

// Messages of several CR LF separated lines become one log line and one message line each;
// a schedule item's request writes to the item's log instead of the message array.
TEST(MessageRouting, OneLinePerPieceToTheLogAndTheRightPlace) {
    // The host registers itself on construction, which is what lets route_transfer_messages and
    // the session callbacks reach it.
    enginetest::RecordingHost host;
    TransferRequest interactive;
    interactive.message_lines = &host.messages;
    route_transfer_messages("first\r\nsecond\r\n", &interactive);
    // "third" has no CR LF, yet it still counts as a piece of its own.
    route_transfer_messages("third", &interactive);
    EXPECT_EQ(host.Log(), (std::vector<std::string>{"first", "second", "third"}));
    ASSERT_EQ(host.messages.size(), 3u);
    EXPECT_TRUE(host.messages[0].ends_with(" first"));
    EXPECT_EQ(host.messages[0][2], ':');  // "%I:%M %p " comes first
    // The time prefix "%I:%M %p " is nine characters, "01:07 PM " for example, so the text starts
    // at offset 9.
    EXPECT_EQ(host.messages[0].substr(9), "first");

    TransferRequest scheduled;
    // The recording host never reads the item pointer, so any non-null address marks the request
    // as scheduled.
    scheduled.scheduled_item = reinterpret_cast<CScheduledItem*>(&scheduled);
    scheduled.message_lines = &host.messages;
    route_transfer_messages("a\r\nb", &scheduled);
    EXPECT_EQ(host.schedule_log, (std::vector<std::string>{"a", "b"}));
    // Still three: the scheduled pieces went only to the schedule log.
    EXPECT_EQ(host.messages.size(), 3u);

    // With an item, session ids go to the item as "+" and "-" entries; without one they go to the
    // host's session list, from which nothing is removed here.
    register_server_session("1", "2", &scheduled);
    unregister_server_session("1", "2", &scheduled);
    register_server_session("3", "4", &interactive);
    EXPECT_EQ(host.item_sessions, (std::vector<std::string>{"+1 2", "-1 2"}));
    EXPECT_EQ(host.sessions_added, (std::vector<std::string>{"3 4"}));
}

}  // namespace
