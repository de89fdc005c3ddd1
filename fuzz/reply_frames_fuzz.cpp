// What the control connection receives: reply completeness and frame decoding, in a clear session
// and in a framed one, however the bytes are cut.
//
// Input: an options byte (bit 0: the session has a key; bit 1: the bytes are repeated past the
// reply buffer's size), a piece plan, then the received bytes.
//
// The same bytes are given to one session whole and to another in the pieces of the plan; both
// must take the same replies, empty replies and broken frame in the same order, since the server's
// bytes may be cut anywhere on their way. Each reply is one line ending in its CR LF. In a clear
// session the replies are the received bytes themselves. The frame functions are checked on the
// same bytes: a frame made or encoded from a payload decodes to it.
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/controlframe.h"
#include "engine/session.h"
#include "engine/transferrequest.h"
#include "fuzz/fuzz_support.h"

using namespace engine;

namespace {

using Buffered = engine::Session::Buffered;

struct Taken {
    Buffered kind;
    std::string reply;
    bool operator==(const Taken& o) const { return kind == o.kind && reply == o.reply; }
};

// Far more than the bytes of one input can give; a session that gives more is stuck in a loop.
constexpr size_t kMaxTaken = 100'000;

// What each side took, for the report of a difference.
void describe(const char* side, const std::vector<Taken>& taken) {
    static const char* const kKinds[] = {"none", "reply", "empty", "broken"};
    std::fprintf(stderr, "%s:", side);
    for (const Taken& t : taken) {
        std::fprintf(stderr, " %s", kKinds[static_cast<int>(t.kind)]);
        if (t.kind == Buffered::kReply) std::fprintf(stderr, "(%zu bytes)", t.reply.size());
    }
    std::fprintf(stderr, "\n");
}

void check_reply(const std::string& reply) {
    FUZZ_CHECK(reply.size() >= 2);
    FUZZ_CHECK(reply.find("\r\n") == reply.size() - 2);
}

// Takes every buffered reply; false once the session is done (a broken frame or a full buffer).
bool take_all(engine::Session& s, std::vector<Taken>* taken) {
    for (;;) {
        const Buffered b = s.TakeBufferedReply();
        if (b == Buffered::kNone) {
            FUZZ_CHECK(s.reply.empty());
            return true;
        }
        taken->push_back({b, s.reply});
        FUZZ_CHECK(taken->size() < kMaxTaken);
        if (b == Buffered::kReply) check_reply(s.reply);
        if (b != Buffered::kReply) FUZZ_CHECK(s.reply.empty());
        if (b == Buffered::kBroken) return false;
        if (b == Buffered::kEmpty && s.peer_closed) return false;
    }
}

void set_key(TransferRequest* request, bool framed) {
    if (framed)
        request->session_key_len = static_cast<int32_t>(fuzz::fixed_session_key(request->session_key));
}

std::vector<Taken> receive(std::string_view bytes, const std::vector<uint8_t>& plan, bool framed) {
    TransferRequest request;
    set_key(&request, framed);
    engine::Session s(&request);
    std::vector<Taken> taken;
    fuzz::for_each_piece(bytes, plan, [&](std::string_view piece) {
        s.AddReceived(std::string(piece));
        return take_all(s, &taken);
    });
    return taken;
}

std::vector<Taken> receive_whole(std::string_view bytes, bool framed) {
    TransferRequest request;
    set_key(&request, framed);
    engine::Session s(&request);
    std::vector<Taken> taken;
    s.AddReceived(std::string(bytes));
    take_all(s, &taken);
    return taken;
}

// A reply that never ends: the bytes repeated past the reply buffer, received as the session
// receives them, 16 KiB at most at a time. The session must end it without reading past its data.
void receive_flood(std::string_view bytes, bool framed) {
    if (bytes.empty()) return;
    std::string flood;
    while (flood.size() < engine::kReplyBufferSize + 4096) flood += bytes;
    TransferRequest request;
    set_key(&request, framed);
    engine::Session s(&request);
    std::vector<Taken> taken;
    for (size_t at = 0; at < flood.size(); at += 16384) {
        s.AddReceived(flood.substr(at, 16384));
        if (!take_all(s, &taken)) return;
    }
}

void check_frame_functions(std::string_view payload) {
    uint8_t key[kSessionKeyMax];
    const int key_len = static_cast<int>(fuzz::fixed_session_key(key));
    for (uint8_t type : {kFrameClear, kFrameRc4}) {
        std::string frame = make_frame(payload, type, key, key_len);
        FUZZ_CHECK(frame.size() == payload.size() + kFrameHead);
        FUZZ_CHECK(frame_payload_length(frame.data()) == payload.size());
        // decode_frame writes a NUL behind the payload: one byte more than the frame.
        auto buffer = std::make_unique<char[]>(frame.size() + 1);
        std::memcpy(buffer.get(), frame.data(), frame.size());
        FUZZ_CHECK(decode_frame(buffer.get(), key, key_len) == payload.size());
        FUZZ_CHECK(std::memcmp(buffer.get(), payload.data(), payload.size()) == 0);
    }
    // encode_frame takes a NUL-terminated line and needs room for the head behind it.
    const std::string line(payload.substr(0, payload.find('\0')));
    auto buffer = std::make_unique<char[]>(line.size() + 1 + kFrameHead);
    std::memcpy(buffer.get(), line.c_str(), line.size() + 1);
    FUZZ_CHECK(encode_frame(buffer.get(), key, key_len) == line.size() + kFrameHead);
    FUZZ_CHECK(static_cast<uint8_t>(buffer[0]) == kFrameMarker);
    FUZZ_CHECK(static_cast<uint8_t>(buffer[1]) == kFrameRc4);
    FUZZ_CHECK(frame_payload_length(buffer.get()) == line.size());
    FUZZ_CHECK(decode_frame(buffer.get(), key, key_len) == line.size());
    FUZZ_CHECK(std::memcmp(buffer.get(), line.c_str(), line.size() + 1) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t options = in.Byte();
    const bool framed = options & 1;
    const std::vector<uint8_t> plan = in.Plan();
    const std::string_view bytes = in.Rest();

    if (options & 2) {
        receive_flood(bytes, framed);
        return 0;
    }

    const std::vector<Taken> whole = receive_whole(bytes, framed);
    const std::vector<Taken> pieces = receive(bytes, plan, framed);
    if (whole != pieces) {
        describe("whole", whole);
        describe("pieces", pieces);
    }
    FUZZ_CHECK(whole == pieces);

    if (!framed) {
        // In clear the replies are the bytes as received, in order.
        std::string joined;
        for (const Taken& t : whole) {
            FUZZ_CHECK(t.kind == Buffered::kReply);
            joined += t.reply;
        }
        FUZZ_CHECK(bytes.substr(0, joined.size()) == joined);
        FUZZ_CHECK(bytes.substr(joined.size()).find("\r\n") == std::string_view::npos);
    }

    check_frame_functions(bytes);
    return 0;
}
