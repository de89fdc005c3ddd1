// The ini profile's parser and writer over any bytes, without files.
//
// Input: an options byte, then with bit 0 of the options a count byte (0 to 7 changes), each change a
// kind byte and three fields (section, key, value), each a length byte (below 32) and that many bytes;
// the rest is the file. Bit 1 of the options reads every value once more as a batch reads, which
// splits the lines of its section, so that changes meet split sections and sections as parsed.
//
// Whatever the file holds, its text written back is the file with every line ended by one LF (the CRs
// before it dropped), and reading that text again gives the same text. Its keys read as a plain
// reading of the format finds them (while the names are ASCII, whose case is plain to fold). Each
// change is checked by what it promises: a value set reads back (through a rewrite too) and no other
// key's value moves, unless to the value set under a name that matches without regard to case; a key
// or section removed is gone. A change is refused exactly when a name or the value could not be
// written. Every value found reads as an integer without harm, and one that reads as binary writes
// back to itself.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/ini_file.h"

using platform::IniDocument;

namespace {

// Each line of `text` ended by LF, the CRs before its end dropped.
std::string with_lf(std::string_view text) {
    std::string out;
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t lf = text.find('\n', begin);
        const size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
        size_t end = lf == std::string_view::npos ? text.size() : lf;
        while (end > begin && text[end - 1] == '\r') --end;
        out.append(text.substr(begin, end - begin)).push_back('\n');
        begin = next;
    }
    return out;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

bool ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The file read line by line the plain way: a header is "[" (after blanks) with a "]" after it, the
// name between the "[" and the last "]"; in a section, a line holding "=" whose key (what comes before
// it, trimmed) is not empty and does not start with ";" is a key line, its value all after the "=".
// The first line of a key counts, and the document must give its value.
void check_plain_reading(const IniDocument& doc, std::string_view text) {
    std::optional<std::string> section;
    std::set<std::pair<std::string, std::string>> seen;
    std::set<std::string> sections;
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t lf = text.find('\n', begin);
        const std::string_view line = text.substr(begin, lf - begin);
        begin = lf + 1;
        const std::string_view start = trimmed(line);
        if (!start.empty() && start.front() == '[' && start.find(']', 1) != std::string_view::npos) {
            const std::string_view name = trimmed(start.substr(1, start.rfind(']') - 1));
            // A name in any other script might fold to an ASCII one: stop at the first.
            if (!ascii(name)) return;
            section = name;
            sections.insert(lower(name));
            continue;
        }
        const size_t equals = line.find('=');
        if (!section || start.empty() || start.front() == ';' || equals == std::string_view::npos) continue;
        const std::string_view key = trimmed(line.substr(0, equals));
        if (key.empty()) continue;
        if (!ascii(key)) return;
        if (!seen.insert({lower(*section), lower(key)}).second) continue;
        FUZZ_CHECK(doc.Get(*section, key) == line.substr(equals + 1));
    }
    FUZZ_CHECK(doc.SectionNames().size() == sections.size());
}

using Values = std::map<std::pair<std::string, std::string>, std::string>;

// Every key's value, by the names as the document lists them.
Values values_of(const IniDocument& doc) {
    Values values;
    for (const std::string& section : doc.SectionNames()) {
        for (const std::string& key : doc.KeyNames(section)) {
            const auto value = doc.Get(section, key);
            FUZZ_CHECK(value.has_value());
            FUZZ_CHECK(value->find('\n') == std::string_view::npos);
            values[{section, key}] = std::string(*value);
        }
    }
    return values;
}

void check_values(IniDocument& doc, bool split) {
    for (const auto& [names, value] : values_of(doc)) {
        if (split) FUZZ_CHECK(doc.Get(names.first, names.second) == value);
        (void)platform::IniIntFromText(value);
        std::vector<uint8_t> bytes;
        if (platform::IniBinaryFromText(value, &bytes)) FUZZ_CHECK(platform::IniBinaryText(bytes) == value);
    }
}

IniDocument reread(const IniDocument& doc) {
    const std::string text = doc.Serialize();
    IniDocument again = IniDocument::Parse(text);
    FUZZ_CHECK(again.Serialize() == text);
    return again;
}

void apply(IniDocument& doc, uint8_t kind, const std::string& section, const std::string& key,
           const std::string& value) {
    switch (kind % 4) {
        case 0: {
            const Values before = values_of(doc);
            const bool valid = IniDocument::ValidSectionName(section) && IniDocument::ValidKey(key) &&
                               IniDocument::ValidValue(value);
            FUZZ_CHECK(doc.Set(section, key, value) == valid);
            if (!valid) {
                FUZZ_CHECK(values_of(doc) == before);
                return;
            }
            FUZZ_CHECK(doc.Get(section, key) == value);
            FUZZ_CHECK(reread(doc).Get(section, key) == value);
            const Values after = values_of(doc);
            for (const auto& [names, old] : before) {
                const auto now = after.find(names);
                FUZZ_CHECK(now != after.end());
                FUZZ_CHECK(now->second == old || now->second == value);
            }
            FUZZ_CHECK(after.size() == before.size() || after.size() == before.size() + 1);
            break;
        }
        case 1:
            doc.RemoveKey(section, key);
            FUZZ_CHECK(!doc.Get(section, key));
            FUZZ_CHECK(!reread(doc).Get(section, key));
            break;
        case 2:
            doc.RemoveSection(section);
            FUZZ_CHECK(doc.KeyNames(section).empty());
            FUZZ_CHECK(reread(doc).KeyNames(section).empty());
            break;
        case 3:
            doc.RemoveSectionTree(section);
            FUZZ_CHECK(doc.KeyNames(section).empty());
            FUZZ_CHECK(doc.KeyNames(section + "\\" + key).empty());
            break;
    }
}

struct Change {
    uint8_t kind;
    std::string section, key, value;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t options = in.Byte();
    std::vector<Change> changes;
    if (options & 1) {
        const size_t count = in.Byte() % 8;
        for (size_t i = 0; i < count; ++i) {
            Change change{in.Byte(), {}, {}, {}};
            for (std::string* field : {&change.section, &change.key, &change.value})
                *field = std::string(in.Take(in.Byte() % 32));
            changes.push_back(std::move(change));
        }
    }
    const std::string_view file = in.Rest();

    IniDocument doc = IniDocument::Parse(std::string(file));
    const std::string text = with_lf(file);
    FUZZ_CHECK(doc.Serialize() == text);
    check_plain_reading(doc, text);
    FUZZ_CHECK(!doc.Modified());
    check_values(doc, options & 2);
    reread(doc);

    for (const Change& change : changes) {
        apply(doc, change.kind, change.section, change.key, change.value);
        check_values(doc, options & 2);
    }
    return 0;
}
