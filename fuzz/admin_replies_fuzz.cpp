// The administration dialogs' readers of the server's replies, over any reply lines (the input
// split at LF), and the character checks over the same text.
//
// Nothing may crash or leak, and what must hold:
// - a listing has no more rows than lines beginning with its kind word, and the row added last
//   is one of its rows;
// - a details row's attribute is never empty and holds no ':';
// - every rule row comes from an "access" line, and no cabinet of one holds a '/';
// - an enterprise row's attribute is never empty;
// - what FirstUnsafeCharacter lets through holds no double quote or parenthesis.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "admin/admin_commands.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1)
        lines.push_back(text.substr(start, at - start));
    lines.push_back(text.substr(start));

    for (const char* kind : {kKindCabinet, kKindUser}) {
        EntryListing listing;
        ParseListReply(kind, lines, listing);
        ParseListReply(kind, lines, listing);
        check(listing.rows.size() <= 2 * lines.size());
        check(listing.last_added < static_cast<int>(listing.rows.size()));
        const std::string selected = listing.rows.empty() ? std::string() : listing.rows.front().name;
        for (const AttributeRow& row : ParseDetailsReply(kind, selected, lines))
            check(!row.attribute.empty() && row.attribute.find(':') == std::string::npos);
    }
    std::vector<std::string> names;
    ParseAreaListReply(lines, names);
    check(names.size() <= lines.size());
    const AccessReply access = ParseAccessReply(lines);
    check(access.rows.size() <= lines.size() && access.rows.size() == access.on_server.size());
    for (const RuleRow& row : access.rows) check(row.cabinet.find('/') == std::string::npos);
    for (const AttributeRow& row : ParseEnterpriseReply(lines)) check(!row.attribute.empty());
    MoreAfterCount(lines);

    if (!FirstUnsafeCharacter(text))
        check(text.find_first_of("\"()") == std::string::npos);
    FirstCharacterOutside(text, kCabinetNameCharacters);
    return 0;
}
