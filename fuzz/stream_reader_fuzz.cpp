// The archived stream as a retrieval receives it: any bytes, in any pieces, with or without record
// conversion, with the pass phrases of a scheduled retrieval (no prompt).
//
// Input: an options byte, a value byte, a piece plan, then the stream.
//   options bit 0      records on
//   options bits 1-2   record length: -1 (headers), 80, the value byte, 1
//   options bit 3      no phrase by stamp
//   options bit 4      the request's own phrase set
//   options bit 5      no phrases by index
//   options bit 6      the content sink refuses what would take it past value * 16 bytes
//
// The stream is read whole by one reader and in the plan's pieces by another. The result never
// depends on how the data connection cut the stream, so both must end with the same status, and
// when they succeed with the same contents and descriptor text. A failure, once reported, stays.
#include "engine/archivedstream.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/stream_passphrases.h"

using namespace engine;

namespace {

struct Outcome {
    StreamStatus finish;
    std::string contents;
    bool refused = false;
    bool encrypted = false;
    int version = 0;
    bool compressed = false;
    bool has_text = false;
    std::string text;
    std::string phrase;
    uint64_t stream_bytes = 0;
    uint64_t content_bytes = 0;
    uint64_t body_bytes = 0;
};

bool same(const StreamStatus& a, const StreamStatus& b) {
    return a.result == b.result && a.detail == b.detail;
}

struct Setup {
    StreamReaderOptions options;
    bool refuse = false;
    size_t limit = 0;
};

Outcome read(const Setup& setup, std::string_view stream, const std::vector<uint8_t>* plan) {
    Outcome o;
    ContentSink sink = [&](const uint8_t* data, size_t length) {
        // A refusal ends the retrieval: the sink is not asked again.
        FUZZ_CHECK(!o.refused);
        if (setup.refuse && o.contents.size() + length > setup.limit) {
            o.refused = true;
            return false;
        }
        o.contents.append(reinterpret_cast<const char*>(data), length);
        return true;
    };
    ArchivedStreamReader reader(setup.options, sink);
    StreamStatus reported;
    auto feed = [&](std::string_view piece) {
        const StreamStatus s = reader.Feed(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
        if (!reported.ok()) FUZZ_CHECK(same(s, reported));
        reported = s;
        return true;
    };
    if (plan) {
        fuzz::for_each_piece(stream, *plan, feed);
    } else {
        feed(stream);
    }
    o.finish = reader.Finish();
    if (o.refused) FUZZ_CHECK(o.finish.result == StreamResult::kSinkFailed);
    if (!reported.ok()) FUZZ_CHECK(same(o.finish, reported));
    FUZZ_CHECK(same(reader.Finish(), o.finish));

    o.encrypted = reader.encrypted();
    o.version = reader.cipher_header_version();
    o.compressed = reader.compressed();
    o.has_text = reader.has_security_text();
    o.text = reader.security_text();
    o.phrase = reader.passphrase();
    o.stream_bytes = reader.stream_bytes();
    o.content_bytes = reader.content_bytes();
    o.body_bytes = reader.body_bytes();
    FUZZ_CHECK(!reader.passphrase_from_prompt());
    FUZZ_CHECK(o.version == 0 || o.version == 1 || o.version == 2);
    FUZZ_CHECK(o.encrypted == (o.version != 0));
    FUZZ_CHECK(o.body_bytes <= o.stream_bytes);
    FUZZ_CHECK(o.text.size() <= kMaxSecurityTextLength);
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t options = in.Byte();
    const uint8_t value = in.Byte();
    const std::vector<uint8_t> plan = in.Plan();
    const std::string_view stream = in.Rest();

    Setup setup;
    setup.options.records = options & 1;
    static const int32_t kLengths[3] = {-1, 80, 1};
    const int choice = (options >> 1) & 3;
    setup.options.record_length = choice == 2 ? value : kLengths[choice == 3 ? 2 : choice];
    setup.options.passphrases = fuzz::lookup(!(options & 8), !(options & 32), options & 16);
    setup.refuse = options & 64;
    setup.limit = size_t{value} * 16;

    const Outcome whole = read(setup, stream, nullptr);
    const Outcome pieces = read(setup, stream, &plan);

    if (setup.refuse) {
        // Where the sink refuses depends on how its bytes came, so the two may end differently.
        return 0;
    }
    FUZZ_CHECK(same(whole.finish, pieces.finish));
    FUZZ_CHECK(whole.encrypted == pieces.encrypted);
    FUZZ_CHECK(whole.version == pieces.version);
    FUZZ_CHECK(whole.phrase == pieces.phrase);
    if (!whole.finish.ok()) return 0;

    FUZZ_CHECK(whole.contents == pieces.contents);
    FUZZ_CHECK(whole.compressed == pieces.compressed);
    FUZZ_CHECK(whole.has_text == pieces.has_text);
    FUZZ_CHECK(whole.text == pieces.text);
    for (const Outcome* o : {&whole, &pieces}) {
        FUZZ_CHECK(o->stream_bytes == stream.size());
        FUZZ_CHECK(o->content_bytes == pieces.content_bytes);
        if (!setup.options.records) FUZZ_CHECK(o->content_bytes == o->contents.size());
        if (o->encrypted) FUZZ_CHECK(!o->phrase.empty());
    }
    return 0;
}
