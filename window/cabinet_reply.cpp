/*
 * Turns the server's cabinet listing into CCabinet records and builds the command strings the
 * cabinet pane sends. ParseCabinetPage walks one page of reply lines. It opens a record at each
 * quoted "area" line and applies the desc, local-storage and flag lines that follow to it, until
 * the next "area" line or the end of the page. NextPageAfter and PageCommand carry the paging
 * count into the next request. The item-text helpers add and strip the local suffix, and the
 * character checks vet names and descriptions before they are spliced into the rename, remove and
 * add commands.
 */
#include "window/cabinet_reply.h"

#include <memory>

#include <cctype>
#include <cstdio>

namespace {

// Appended after a local cabinet's name in its item text and searched for to cut it off again, so
// CabinetItemText and CabinetNameOfItem must share this exact string.
constexpr const char* kLocalSuffix = " (local:";
// Prefix of the line that carries the paging count. ParseCabinetPage reads the number from offset
// 16, just past it, so this literal and that offset must change together.
constexpr const char* kMoreAfter = "250 ..more after";  // 16 characters

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Strips the blanks IsBlank knows from both ends. An empty or all-blank text gives an empty
// string, because begin meets end in the first loop.
std::string Trimmed(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

bool StartsWith(const std::string& text, const char* prefix) {
    // rfind starting at position 0 can only match at 0, so this tests the prefix without searching
    // the rest of the text.
    return text.rfind(prefix, 0) == 0;
}

// The text after the first ':', or none when the line has no colon.
std::optional<std::string> ValueOf(const std::string& line) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return std::nullopt;
    return line.substr(colon + 1);
}

// Leading blanks skipped, the digits up to the first other character; 0 when there are none.
// Counts beyond an int's range stop growing instead of wrapping to a smaller count.
int DecimalAt(const std::string& text, size_t at) {
    while (at < text.size() && text[at] == ' ') ++at;
    // The clamp runs after every digit, so value is at most 0x7fffffff before the next multiply by
    // 10 and the long long cannot overflow. Example: "250 ..more after  120" read from 16 skips
    // both blanks and gives 120, and "x" gives 0.
    long long value = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        value = value * 10 + (text[at] - '0');
        if (value > 0x7fffffff) value = 0x7fffffff;
    }
    return static_cast<int>(value);
}

// Only ASCII controls count: bytes 0x00 to 0x1f and 0x7f. Bytes from 0x80 up pass.
bool IsControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

using FlagSetter = void (CCabinet::*)(bool);

struct FlagLine {
    const char* word;
    FlagSetter set;
};

// Each entry pairs a line prefix with the CCabinet setter it drives. The loop stops at the first
// prefix that matches, so an earlier word would shadow a later one that starts with it.
constexpr FlagLine kFlagLines[] = {
    {"encrypt", &CCabinet::SetEncrypt},   {"compress", &CCabinet::SetCompress},
    {"keeppath", &CCabinet::SetKeepPath}, {"storeas", &CCabinet::SetStoreAs},
    {"renames", &CCabinet::SetRenames},
};

}  // namespace

CabinetPage ParseCabinetPage(const std::vector<std::string>& lines) {
    CabinetPage page;
    // A pointer, not an optional: GCC's optimiser takes an optional's strings for uninitialised.
    std::unique_ptr<CCabinet> open;
    // Moves the record being built into the page and leaves none open. With no record open it does
    // nothing, so every "area" line and the end of the page may call it.
    auto close = [&] {
        if (open) page.cabinets.push_back(std::move(*open));
        open.reset();
    };
    for (const std::string& raw : lines) {
        // Lines are trimmed first, so prefixes match after leading blanks, and a trailing carriage
        // return never reaches a value.
        const std::string line = Trimmed(raw);
        if (StartsWith(line, "area")) {
            close();
            const size_t quote = line.find('"');
            if (quote == std::string::npos) continue;
            // The closing quote is taken on trust: the last character goes, whatever it is.
            std::string name = line.substr(quote + 1);
            if (!name.empty()) name.pop_back();
            if (name.empty()) continue;
            open = std::make_unique<CCabinet>();
            open->SetName(name);
            continue;
        }
        // The local storage location: asked for as "storlocl", which servers may shorten to "stol".
        if (StartsWith(line, "storlocl") || StartsWith(line, "stol")) {
            // Only a non-blank value marks the cabinet local. An empty value, or this line before
            // any cabinet, leaves the default.
            if (auto value = ValueOf(line); value && open && !Trimmed(*value).empty()) open->SetLocal(true);
            continue;
        }
        if (StartsWith(line, "desc")) {
            // The value is not trimmed, so a blank after "desc:" stays at the start of the
            // description.
            if (auto value = ValueOf(line); value && open) open->SetDescription(*value);
            continue;
        }
        // A matching flag word ends this line's handling even without a colon or an open cabinet,
        // so such a line never reaches the paging check.
        bool matched = false;
        for (const FlagLine& f : kFlagLines) {
            if (!StartsWith(line, f.word)) continue;
            matched = true;
            auto value = ValueOf(line);
            if (!value || !open) break;
            // "ON" wins when both words occur; neither keeps the default.
            if (value->find("OFF") != std::string::npos) ((*open).*f.set)(false);
            if (value->find("ON") != std::string::npos) ((*open).*f.set)(true);
            break;
        }
        if (matched) continue;
        // None of the earlier prefixes starts with "250", so this is reached for the count line. A
        // page without it keeps more_after at 0.
        if (StartsWith(line, kMoreAfter)) page.more_after = DecimalAt(line, 16);
    }
    // Closes the page's last cabinet, so each page starts with no record open.
    close();
    return page;
}

int NextPageAfter(int asked_after, int page_more_after) {
    // Example: asked after 0 and told 250 gives 250. Asked after 250 and told 250 again gives 0,
    // which ends the paging.
    return page_more_after > asked_after ? page_more_after : 0;
}

std::string ShowCabinetsCommand(const std::string& mask) {
    return "cmd show area " + mask + " fields(area,desc,storlocl,encrypt,compress,keeppath,storeas,renames)";
}

std::string PageCommand(const std::string& command, int after) {
    // An after of 0 marks the first page, which is sent unchanged. An after of 250 appends "
    // AFTER=250".
    if (after == 0) return command;
    return command + " AFTER=" + std::to_string(after);
}

std::string CabinetItemText(const CCabinet& cabinet, const std::string& staging_drive) {
    if (!cabinet.IsLocal()) return cabinet.GetName();
    // Example: "Docs" with staging drive "E:" gives "Docs (local:E:)".
    return cabinet.GetName() + kLocalSuffix + staging_drive + ")";
}

std::string CabinetNameOfItem(const std::string& item_text) {
    // find gives npos when the suffix is absent, and substr then keeps the whole text. "Docs
    // (local:E:)" gives "Docs".
    return item_text.substr(0, item_text.find(kLocalSuffix));
}

std::optional<char> InvalidNameCharacter(const std::string& name) {
    for (char c : name)
        if (c == '"' || IsControl(c)) return c;
    return std::nullopt;
}

std::optional<char> InvalidDescriptionCharacter(const std::string& description) {
    for (char c : description)
        if (c == ')' || IsControl(c)) return c;
    return std::nullopt;
}

std::string InvalidCharacterText(char c, const std::string& what) {
    return std::string("Invalid character \"") + c + "\" in " + what;
}

std::string RenameCabinetCommand(const std::string& old_name, const std::string& new_name) {
    // Both names sit inside double quotes. OnRenameCabinet passes each through
    // InvalidNameCharacter before calling this.
    return "cmd rename cabinet \"" + old_name + "\" newname(\"" + new_name + "\") confirm(rename,\"" +
           new_name + "\")";
}

std::string RemoveCabinetCommand(const std::string& name, const std::string& file_class) {
    return "cmd remove cabinet \"" + name + "\" confirm(remove,\"" + name + "\",PRUNE) class(" + file_class +
           ")";
}

std::string AddCabinetCommand(const std::string& name, const std::string& description) {
    return "cmd add cabinet \"" + name + "\" desc(" + description + ")";
}
