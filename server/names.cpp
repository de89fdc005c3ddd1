/*
 * Parses and compares names as the client sends them. `parse_quoted_operand` takes a quoted
 * operand apart. `normalize_server_name` checks a name and rebuilds it with '\' between its
 * components. `folder_of`, `leaf_of` and `folder_chain` split only on '\', so they expect that
 * rebuilt form. `names_equal`, `name_within` and `wildcard_match` all fold case through `lower`,
 * so they agree on which names match. `local_storage_path` builds a dated path from a capture time
 * and an id.
 */
#include "server/names.h"

#include <cinttypes>
#include <cstdio>

namespace archive {

namespace {

// Only ASCII A to Z are folded; every other byte, including those of multi-byte characters,
// compares as it is.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

}  // namespace

std::optional<QuotedOperand> parse_quoted_operand(std::string_view operand) {
    std::string_view s = operand;
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    // An unquoted operand is taken whole once trimmed, with an empty rest.
    if (s.empty() || s.front() != '\'') return QuotedOperand{std::string(trim_blanks(s)), {}};
    QuotedOperand q;
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i] != '\'') {
            q.text += s[i];
            continue;
        }
        // A doubled quote stands for one quote, so 'it''s' gives the text it's.
        if (i + 1 < s.size() && s[i + 1] == '\'') {
            q.text += '\'';
            ++i;
            continue;
        }
        // The rest is kept untrimmed: "'a b' x" gives the text "a b" and the rest " x".
        q.rest.assign(s.substr(i + 1));
        return q;
    }
    // The text ran out without a closing quote.
    return std::nullopt;
}

std::optional<std::string> normalize_server_name(std::string_view name) {
    // The length is checked on the raw input, before separators are dropped.
    if (name.size() > kMaxNameLength) return std::nullopt;
    std::string out;
    size_t start = 0;
    // `<=` lets the last component, after the final separator, be handled too. Empty parts from
    // leading, trailing or doubled separators are skipped, so "/a//b\" gives "a\b", and an empty
    // name gives the empty root.
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        std::string_view part = name.substr(start, end - start);
        if (!part.empty()) {
            // Components "." and "..", over-long components, and any byte below 0x20 or equal to
            // 0x7F make the whole name invalid.
            if (part == "." || part == ".." || part.size() > kMaxComponentLength) return std::nullopt;
            for (char c : part)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
            if (!out.empty()) out += '\\';
            out += part;
        }
        start = end + 1;
    }
    return out;
}

std::string folder_of(std::string_view name) {
    size_t sep = name.rfind('\\');
    return sep == std::string_view::npos ? std::string() : std::string(name.substr(0, sep));
}

std::string leaf_of(std::string_view name) {
    size_t sep = name.rfind('\\');
    return std::string(sep == std::string_view::npos ? name : name.substr(sep + 1));
}

// Each '\' ends one more prefix, and the folder itself comes last: "a\b\c" gives "a", "a\b",
// "a\b\c".
std::vector<std::string> folder_chain(std::string_view folder) {
    std::vector<std::string> chain;
    if (folder.empty()) return chain;
    for (size_t sep = folder.find('\\'); sep != std::string_view::npos; sep = folder.find('\\', sep + 1))
        chain.emplace_back(folder.substr(0, sep));
    chain.emplace_back(folder);
    return chain;
}

bool names_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool name_within(std::string_view name, std::string_view folder) {
    if (folder.empty()) return true;
    // The prefix must match without regard to case and must end at a component boundary, so "ab"
    // does not lie within "a".
    if (name.size() < folder.size() || !names_equal(name.substr(0, folder.size()), folder)) return false;
    return name.size() == folder.size() || name[folder.size()] == '\\';
}

// On a mismatch, the match returns to just after the last '*' and lets that star take one more
// text character. For "a*c" against "abbc", the 'c' fails at "b" twice, then matches at the last
// character, and the match succeeds.
bool wildcard_match(std::string_view pattern, std::string_view text) {
    // Iterative matching with one back-track point: the last '*' seen.
    size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        // A '*' is always a wildcard, even where the text holds a '*' too.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(text[t]))) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool has_wildcard(std::string_view text) {
    return text.find_first_of("*?") != std::string_view::npos;
}

std::string local_storage_path(std::string_view captured, int64_t id) {
    // A capture time shorter than eight characters is padded with '0', so the three date parts are
    // always four, two and two characters.
    std::string day(captured.substr(0, 8));
    day.resize(8, '0');
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4s/%.2s/%.2s/%018" PRId64 ".dat", day.c_str(), day.c_str() + 4,
                  day.c_str() + 6, id < 0 ? int64_t{0} : id % 1000000000000000000);
    return buf;
}

}  // namespace archive
