// The link's reading of what the schedule server sends: any bytes in any pieces go through the line
// collector, each line is classified and handed to a reply record as the client thread does.
//
// Input: a byte choosing the request, a piece plan, the bytes. The lines are the same whatever the
// pieces, never hold CR LF, and the collector holds at most 65,535 bytes while it accepts more.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "scheduler/schedule_link.h"
#include "scheduler/schedule_protocol.h"

using namespace schedule_protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    static const char* const kRequests[] = {"list", "getd", "add /d/add.wrk", "getn -1 /d/-1.wrk", "glfp",
                                            "nxrt", "stat"};
    const std::string request = kRequests[input.Byte() % 7];
    const std::vector<uint8_t> plan = input.Plan();
    const std::string_view bytes = input.Rest();

    LineCollector collector;
    std::vector<std::string> lines;
    bool whole = true;
    fuzz::for_each_piece(bytes, plan, [&](std::string_view piece) {
        whole = collector.Add(piece, &lines);
        FUZZ_CHECK(!whole || collector.Pending() <= kMaxPendingBytes);
        return whole;
    });

    std::vector<std::string> output_lines;
    std::string output_text;
    ScheduleServerReply reply;
    reply.request = request;
    reply.output = {&output_lines, &output_text};
    size_t at = 0;
    for (const std::string& line : lines) {
        FUZZ_CHECK(line.find("\r\n") == std::string::npos);
        if (whole) {
            FUZZ_CHECK(bytes.substr(at, line.size()) == line);
            at += line.size() + 2;
        }
        const ReplyLine kind = ClassifyReplyLine(line);
        if (kind == ReplyLine::kOkValue || kind == ReplyLine::kData) CollectScheduleServerReply(line, reply);
        if (kind == ReplyLine::kOkValue && request == "nxrt") {
            const OleDate when = ParseNextRunValue(output_text);
            FUZZ_CHECK(when.IsValid());
        }
    }
    if (whole) FUZZ_CHECK(at + collector.Pending() == bytes.size());
    return 0;
}
