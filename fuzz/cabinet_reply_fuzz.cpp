// The cabinet tree's reading of one page of the server's cabinet list, over any reply lines (the
// input split at LF), and the scan of a failed command's message lines over the same lines.
//
// Nothing may crash or leak, and what must hold:
// - every cabinet read has a name;
// - no more cabinets than lines that begin (after blanks) with "area" and hold a double quote;
// - the count for the next page is never negative, and paging goes on only with a larger count;
// - a name without the local suffix comes back whole from its item text, local or not;
// - the server's text, when found, is part of one of the lines;
// - what the character checks let through holds no double quote (names) or ")" (descriptions).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "window/cabinet_reply.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1)
        lines.push_back(text.substr(start, at - start));
    lines.push_back(text.substr(start));

    size_t area_lines = 0;
    for (const std::string& line : lines) {
        size_t i = 0;
        while (i < line.size() && IsBlank(line[i])) ++i;
        if (line.compare(i, 4, "area") == 0 && line.find('"') != std::string::npos) ++area_lines;
    }

    const CabinetPage page = ParseCabinetPage(lines);
    check(page.cabinets.size() <= area_lines);
    check(page.more_after >= 0);
    for (const CCabinet& c : page.cabinets) {
        check(!c.GetName().empty());
        if (c.GetName().find(" (local:") == std::string::npos) {
            check(CabinetNameOfItem(CabinetItemText(c, "E:")) == c.GetName());
            CCabinet local = c;
            local.SetLocal(true);
            check(CabinetNameOfItem(CabinetItemText(local, "")) == c.GetName());
        }
    }
    for (int asked : {0, 1, page.more_after}) {
        const int next = NextPageAfter(asked, page.more_after);
        check(next == 0 || next > asked);
    }

    if (const auto reply = ServerReplyText(lines)) {
        bool found = false;
        for (const std::string& line : lines) found = found || line.find(*reply) != std::string::npos;
        check(found);
    }
    for (const CCabinet& c : page.cabinets) {
        if (!InvalidNameCharacter(c.GetName())) check(c.GetName().find('"') == std::string::npos);
        if (!InvalidDescriptionCharacter(c.GetDescription()))
            check(c.GetDescription().find(')') == std::string::npos);
    }
    return 0;
}
