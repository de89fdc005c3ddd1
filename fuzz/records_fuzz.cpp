// Record conversion of retrieved host text, given its bytes in any pieces.
//
// Input: a length byte, a value byte, a piece plan, then the records.
//   length byte bits 0-1   record length: -1 (each record has a 4-byte header), the value byte
//                          (0 is refused), 80, 1
//   length byte bit 2      the sink refuses its (value % 4 + 1)-th call
//
// The output is checked against a plain reading of the rule: each record's data bytes through the
// conversion table, then CR LF; with headers, the first two header bytes give the record's length,
// big-endian, header included, and a length below 4 is refused. Whole or in pieces, the output is
// the same.
#include "engine/archivedstream.h"
#include "fuzz/fuzz_support.h"

using namespace engine;

namespace {

// The converted text, and whether the records were refused on the way.
std::string convert(std::string_view in, int32_t record_length, bool* invalid) {
    std::string out;
    *invalid = false;
    if (record_length != -1 && record_length < 1) {
        *invalid = !in.empty();
        return out;
    }
    size_t at = 0;
    while (at < in.size()) {
        size_t length = static_cast<size_t>(record_length);
        if (record_length == -1) {
            if (in.size() - at < 4) return out;  // a header cut short waits for its rest
            const size_t total =
                (size_t{static_cast<uint8_t>(in[at])} << 8) | static_cast<uint8_t>(in[at + 1]);
            if (total < 4) {
                *invalid = true;
                return out;
            }
            at += 4;
            length = total - 4;
        }
        const size_t take = std::min(length, in.size() - at);
        for (size_t i = 0; i < take; ++i)
            out += static_cast<char>(kRecordConversionTable[static_cast<uint8_t>(in[at + i])]);
        at += take;
        if (take < length) return out;  // the record goes on in bytes not yet come
        out += "\r\n";
    }
    return out;
}

struct Run {
    std::string out;
    StreamResult last = StreamResult::kOk;
    int calls = 0;
};

Run run(std::string_view in, int32_t record_length, const std::vector<uint8_t>* plan, int refuse_call) {
    Run r;
    RecordConverter converter(record_length);
    const ContentSink sink = [&](const uint8_t* data, size_t length) {
        // A refusal ends the conversion: the sink is not asked again.
        FUZZ_CHECK(refuse_call == 0 || r.calls < refuse_call);
        if (++r.calls == refuse_call) return false;
        r.out.append(reinterpret_cast<const char*>(data), length);
        return true;
    };
    auto feed = [&](std::string_view piece) {
        r.last = converter.Convert(reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), sink).result;
        // The retrieval stops at the first failure.
        return r.last == StreamResult::kOk;
    };
    if (plan) {
        fuzz::for_each_piece(in, *plan, feed);
    } else {
        feed(in);
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t choice = in.Byte();
    const uint8_t value = in.Byte();
    const std::vector<uint8_t> plan = in.Plan();
    const std::string_view records = in.Rest();
    if (records.empty()) return 0;

    static const int32_t kLengths[4] = {-1, 0, 80, 1};
    const int32_t record_length = (choice & 3) == 1 ? value : kLengths[choice & 3];
    const int refuse_call = (choice & 4) ? value % 4 + 1 : 0;

    bool invalid = false;
    const std::string expected = convert(records, record_length, &invalid);
    const StreamResult expected_result = invalid ? StreamResult::kRecordInvalid : StreamResult::kOk;

    for (const std::vector<uint8_t>* p : {static_cast<const std::vector<uint8_t>*>(nullptr), &plan}) {
        const Run r = run(records, record_length, p, refuse_call);
        if (refuse_call != 0 && r.calls >= refuse_call) {
            FUZZ_CHECK(r.last == StreamResult::kSinkFailed);
            FUZZ_CHECK(expected.compare(0, r.out.size(), r.out) == 0);
            continue;
        }
        FUZZ_CHECK(r.last == expected_result);
        // Bytes converted before refused records need not reach the sink: the retrieval fails.
        if (invalid) {
            FUZZ_CHECK(expected.compare(0, r.out.size(), r.out) == 0);
        } else {
            FUZZ_CHECK(r.out == expected);
        }
    }
    return 0;
}
