// The ini profile's parser and writer over any bytes, without files.
//
// Input: an options byte, then with bit 0 of the options a count byte (0 to 7 changes), each change
// a kind byte and three fields (section, key, value), each a length byte (below 32) and that many
// bytes; the rest is the file.
//
// Whatever the file holds, its text written back is the file with every line ended by one LF (the
// CRs before it dropped), and reading that text again gives the same text. Each change is checked by
// what it promises: a value set reads back (through a rewrite too) and no other key's value moves,
// unless to the value set under a name that matches without regard to case; a key or section removed
// is gone. A change is refused exactly when a name or the value could not be written. Every value
// found reads as an integer without harm, and one that reads as binary writes back to itself.
#include <map>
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

void check_values(const IniDocument& doc) {
    for (const auto& [names, value] : values_of(doc)) {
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
    FUZZ_CHECK(doc.Serialize() == with_lf(file));
    FUZZ_CHECK(!doc.Modified());
    check_values(doc);
    reread(doc);

    for (const Change& change : changes) {
        apply(doc, change.kind, change.section, change.key, change.value);
        check_values(doc);
    }
    return 0;
}
