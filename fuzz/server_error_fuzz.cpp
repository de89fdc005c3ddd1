// Server error interpretation over any message lines. The input: one byte of return code (as a
// signed byte), one byte of flags (bit 0 scheduled, bit 1 quiet, bit 2 a flag that must not matter),
// then lines split at LF: the request's enterprise, the new name the engine kept, and the message
// lines as the message callback kept them.
//
// Nothing may crash or leak, and what must hold:
// - the class is one of the known ones, and the logon refusal agrees with it;
// - a new server only with class 13, and only one that the engine's host check accepts; a new
//   enterprise only with class 18, and only the one the engine kept;
// - a detail only with class 3 and only text that a line holds; a server message only with class 15;
// - the flags hide boxes and change nothing else: scheduled hides every box, quiet only class 3's;
// - the box is the class's, with its style and time-out;
// - ReportServerError leaves exactly that in the request and shows exactly that box.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/server_error.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "engine/replies.h"
#include "engine/transferrequest.h"
#include "fuzz/fuzz_support.h"
#include "platform/thread.h"

namespace {

constexpr uint32_t kWarn = engine::MB_ICONEXCLAMATION;
constexpr uint32_t kFrontWarn = engine::MB_SETFOREGROUND | engine::MB_ICONEXCLAMATION;

bool known_class(int32_t c) {
    return (c >= 0 && c <= 8) || (c >= 10 && c <= 18) || (c >= 20 && c <= 22);
}

bool has_box(int32_t c) {
    return c == 1 || c == 3 || (c >= 4 && c <= 6) || c == 8 || (c >= 10 && c <= 12) || (c >= 14 && c <= 18) ||
           c == 20;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

void check_same_but_box(const ServerError& a, const ServerError& b) {
    FUZZ_CHECK(a.failure_class == b.failure_class);
    FUZZ_CHECK(a.refusal == b.refusal);
    FUZZ_CHECK(a.reason == b.reason);
    FUZZ_CHECK(a.detail == b.detail);
    FUZZ_CHECK(a.server_message == b.server_message);
    FUZZ_CHECK(a.new_server == b.new_server);
    FUZZ_CHECK(a.new_enterprise == b.new_enterprise);
}

void check_record(const ServerError& e, const std::vector<std::string>& lines,
                  const std::string& new_enterprise) {
    const int32_t c = e.failure_class;
    FUZZ_CHECK(known_class(c));

    switch (e.refusal) {
        case LogonRefusal::kNone:
            FUZZ_CHECK(c != 1 && c != 13 && c != 18);
            FUZZ_CHECK(e.reason.empty());
            break;
        case LogonRefusal::kRedirected:
            FUZZ_CHECK(c == 13);
            break;
        case LogonRefusal::kEnterpriseRenamed:
            FUZZ_CHECK(c == 18);
            break;
        default:
            FUZZ_CHECK(c == 1);
            break;
    }
    if (e.refusal != LogonRefusal::kNone) FUZZ_CHECK(!e.reason.empty() && !is_space(e.reason.back()));

    FUZZ_CHECK(e.new_server.has_value() == (c == 13));
    if (e.new_server) {
        const ServerAddress& a = *e.new_server;
        FUZZ_CHECK(!a.host.empty() && a.host.find(':') == std::string::npos);
        FUZZ_CHECK(engine::well_formed_host(a.port ? a.host + ":" + std::to_string(a.port) : a.host));
    }
    FUZZ_CHECK(!e.new_enterprise.empty() == (c == 18));
    if (c == 18) FUZZ_CHECK(e.new_enterprise == new_enterprise);

    if (!e.detail.empty()) {
        FUZZ_CHECK(c == 3);
        bool found = false;
        for (const std::string& line : lines) found = found || line.find(e.detail) != std::string::npos;
        FUZZ_CHECK(found);
    }
    if (!e.server_message.empty()) FUZZ_CHECK(c == 15);
}

void check_box(const ServerError& e, uint32_t flags) {
    const int32_t c = e.failure_class;
    const bool hidden = (flags & engine::TF_SCHEDULED) || (c == 3 && (flags & engine::TF_QUIET));
    FUZZ_CHECK(e.box.has_value() == (!hidden && has_box(c)));
    if (!e.box) return;
    FUZZ_CHECK(e.box->style == kWarn || e.box->style == kFrontWarn);
    FUZZ_CHECK(e.box->seconds == (c == 18 ? 30u : 0u));
    FUZZ_CHECK(!e.box->text.empty());
    if (c == 3)
        FUZZ_CHECK(e.box->text == "Unexpected Error!\n\n" +
                                      (e.detail.empty() ? std::string("Please check messages.") : e.detail));
    if (c == 15) FUZZ_CHECK(e.box->text == "Cmd failed: " + e.server_message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const int32_t return_code = static_cast<int8_t>(in.Byte());
    const uint8_t flag_bits = in.Byte();
    uint32_t flags = 0;
    if (flag_bits & 1) flags |= engine::TF_SCHEDULED;
    if (flag_bits & 2) flags |= engine::TF_QUIET;
    if (flag_bits & 4) flags |= engine::TF_REPLACE;

    std::vector<std::string> parts;
    std::string_view rest = in.Rest();
    for (;;) {
        const size_t lf = rest.find('\n');
        parts.emplace_back(rest.substr(0, lf));
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
    }
    const std::string enterprise = parts.size() > 0 ? parts[0] : "";
    const std::string new_enterprise = parts.size() > 1 ? parts[1] : "";
    const std::vector<std::string> lines(parts.begin() + std::min<size_t>(parts.size(), 2), parts.end());

    const ServerError e = ClassifyServerError(lines, return_code, flags, enterprise, new_enterprise);
    check_record(e, lines, new_enterprise);
    check_box(e, flags);
    for (uint32_t other :
         {0u, static_cast<uint32_t>(engine::TF_SCHEDULED), static_cast<uint32_t>(engine::TF_QUIET)}) {
        const ServerError again = ClassifyServerError(lines, return_code, other, enterprise, new_enterprise);
        check_same_but_box(e, again);
        check_box(again, other);
    }

    std::vector<ServerErrorBox> shown;
    engine::set_message_box_presenter(
        [&shown](const std::string& text, uint32_t style, uint32_t seconds) {
            shown.push_back({text, style, seconds});
            return engine::IDOK;
        },
        platform::CurrentThreadId());
    std::vector<std::string> kept = lines;
    engine::TransferRequest request;
    request.message_lines = &kept;
    request.flags = flags;
    request.enterprise = enterprise;
    request.new_enterprise = new_enterprise;
    request.server_host = "old.example.com";
    request.server_port = 2000;
    request.error_detail = "stale";
    ReportServerError(return_code, request);
    engine::set_message_box_presenter(nullptr, 0);

    FUZZ_CHECK(kept == lines);
    FUZZ_CHECK(request.logon_failure == e.failure_class);
    FUZZ_CHECK(request.error_detail == e.detail);
    FUZZ_CHECK(shown.size() == (e.box ? 1u : 0u));
    if (e.box) FUZZ_CHECK(shown[0] == *e.box);
    if (e.new_server) {
        FUZZ_CHECK(request.server_host == e.new_server->host);
        FUZZ_CHECK(request.server_port == (e.new_server->port ? e.new_server->port : 2000));
    } else {
        FUZZ_CHECK(request.server_host == "old.example.com" && request.server_port == 2000);
    }
    FUZZ_CHECK(request.enterprise == (e.failure_class == 18 ? new_enterprise : enterprise));
    return 0;
}
