// The line collectors of command output and listing data, given their text in any pieces.
//
// Input: an options byte (bit 0: listing data, else command output; bit 1: the text is two
// functions' worth, the first ending where byte 2 of the options says), a piece plan, the text.
//
// The lines are checked against a plain reading of the rules, the same whatever the pieces:
//   command output  lines end in CR LF; the "250 " line is the last one taken;
//   listing data    lines end in CR, CR LF counting as one end; at the end of the listing an
//                   unfinished last line is a line too.
// Between functions the collectors start empty.
#include "engine/session.h"
#include "engine/transferrequest.h"
#include "fuzz/fuzz_support.h"

using namespace engine;

namespace {

std::vector<std::string> listing_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    bool open = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            lines.push_back(line);
            line.clear();
            open = false;
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            continue;
        }
        line += text[i];
        open = true;
    }
    if (open) lines.push_back(line);
    return lines;
}

// The lines of command output, and whether the "250 " line came.
std::vector<std::string> reply_lines(std::string_view text, bool* ended) {
    std::vector<std::string> lines;
    *ended = false;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string_view::npos) break;
        lines.emplace_back(text.substr(start, end - start));
        if (lines.back().rfind("250 ", 0) == 0) {
            *ended = true;
            break;
        }
        start = end + 2;
    }
    return lines;
}

// One function's collection, whole (no plan) or in pieces; the lines are appended to
// request.listing_lines.
void collect(engine::Session& s, bool listing, std::string_view text, const std::vector<uint8_t>* plan,
             bool* ended) {
    *ended = false;
    auto feed = [&](std::string_view piece) {
        if (listing) {
            s.CollectListingLines(piece.data(), piece.size());
            return true;
        }
        const int rc = s.CollectReplyLines(std::string(piece));
        FUZZ_CHECK(rc == 0 || rc == 4);
        // The function ends with the "250 " line: nothing more is collected for it.
        *ended = rc == 0;
        return !*ended;
    };
    if (plan) {
        fuzz::for_each_piece(text, *plan, feed);
    } else {
        feed(text);
    }
    if (listing) s.FlushListing();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t options = in.Byte();
    const uint8_t cut = in.Byte();
    const bool listing = options & 1;
    const std::vector<uint8_t> plan = in.Plan();
    const std::string_view text = in.Rest();

    std::vector<std::string_view> functions{text};
    if (options & 2) {
        const size_t at = std::min<size_t>(cut, text.size());
        functions = {text.substr(0, at), text.substr(at)};
    }

    std::vector<std::string> expected;
    std::vector<bool> expected_ended;
    for (std::string_view f : functions) {
        bool ended = false;
        const std::vector<std::string> lines = listing ? listing_lines(f) : reply_lines(f, &ended);
        expected.insert(expected.end(), lines.begin(), lines.end());
        expected_ended.push_back(ended);
    }

    // Whole, then in the plan's pieces: the same lines either way.
    for (bool whole : {true, false}) {
        TransferRequest request;
        engine::Session s(&request);
        for (size_t i = 0; i < functions.size(); ++i) {
            s.ResetCollectors();
            bool ended = false;
            collect(s, listing, functions[i], whole ? nullptr : &plan, &ended);
            if (!listing) FUZZ_CHECK(ended == expected_ended[i]);
        }
        FUZZ_CHECK(request.listing_lines == expected);
    }
    return 0;
}
