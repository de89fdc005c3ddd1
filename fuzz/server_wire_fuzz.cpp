// The stand-in server taking commands out of the bytes a client sends: clear lines and frames,
// before and after the session key exists, and the bare keep-alive.
//
// Input: an options byte (bit 0: the session has a key), then the received bytes.
//
// The commands are taken one after the other, as the session does. A command is whole only once
// all its bytes have come: every shorter prefix needs more (or is already known to be wrong). A
// reply the server encodes reads back as the same text.
#include "engine/controlframe.h"
#include "fuzz/fuzz_support.h"
#include "server/wire.h"

using namespace engine;

namespace {

using namespace archive;

void check_prefixes(std::string_view buffer, const SessionKey& key, size_t consumed) {
    // Every prefix for short commands; for long ones the ends, where the decisions are.
    for (size_t k = 0; k < consumed; ++k) {
        if (consumed > 256 && k > 16 && k + 16 < consumed) continue;
        const Extracted e = extract_message(buffer.substr(0, k), key);
        FUZZ_CHECK(e.status != ExtractStatus::Message);
    }
}

void check_reply(std::string_view text, const SessionKey& key) {
    if (text.size() + 2 > kMaxLine || text.find("\r\n") != std::string_view::npos) return;
    for (const ReplyForm form :
         {ReplyForm{}, ReplyForm{ReplyForm::Kind::Frame, 0}, ReplyForm{ReplyForm::Kind::Frame, 2}}) {
        const std::string bytes = encode_reply(text, form, key);
        const bool framed = form.kind == ReplyForm::Kind::Frame || !key.empty();
        // A clear line is read as a frame when it starts like one in a session with a key.
        if (!framed && !key.empty() && !text.empty() && static_cast<uint8_t>(text[0]) == kFrameMarker)
            continue;
        // Frames are read only in a session with a key.
        if (framed && key.empty()) continue;
        const Extracted e = extract_message(bytes, key);
        FUZZ_CHECK(e.status == ExtractStatus::Message);
        FUZZ_CHECK(e.consumed == bytes.size());
        FUZZ_CHECK(e.framed == framed);
        FUZZ_CHECK(e.line == text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t options = in.Byte();
    const std::string_view received = in.Rest();
    SessionKey key;
    if (options & 1) {
        key.resize(kSessionKeyMax);
        key.resize(fuzz::fixed_session_key(key.data()));
    }

    std::string_view rest = received;
    while (!rest.empty()) {
        const Extracted e = extract_message(rest, key);
        if (e.status == ExtractStatus::NeedMore) {
            FUZZ_CHECK(e.consumed == 0 && e.line.empty());
            if (!key.empty() && static_cast<uint8_t>(rest[0]) == kFrameMarker) break;
            FUZZ_CHECK(rest.find("\r\n") == std::string_view::npos);
            FUZZ_CHECK(rest.size() <= kMaxLine + 1);
            const bool keepalive = is_bare_keepalive(rest);
            if (keepalive) FUZZ_CHECK(rest.rfind("NOOP KEEPALIVE ", 0) == 0);
            break;
        }
        if (e.status == ExtractStatus::Fatal) {
            FUZZ_CHECK(!e.error.empty());
            break;
        }
        FUZZ_CHECK(e.consumed > 0 && e.consumed <= rest.size());
        FUZZ_CHECK(e.line.size() <= kMaxLine);
        if (e.framed) {
            FUZZ_CHECK(!key.empty() && static_cast<uint8_t>(rest[0]) == kFrameMarker);
            FUZZ_CHECK(e.consumed == kFrameHead + frame_payload_length(rest.data()));
        } else {
            FUZZ_CHECK(rest.substr(0, e.consumed) == e.line + "\r\n");
            FUZZ_CHECK(e.line.find("\r\n") == std::string::npos);
        }
        check_prefixes(rest, key, e.consumed);
        check_reply(e.line, key);
        rest.remove_prefix(e.consumed);
    }
    return 0;
}
