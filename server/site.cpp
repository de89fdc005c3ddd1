/*
 * Parses the operand of SITE into a SiteCommand: parse_site first cuts off any embedded command,
 * then split_site_words breaks the rest into words, and apply_word sets one field of the command
 * or its transfer options per word. Words that describe the stored file, and unknown words, are
 * also appended to the options' recorded text. is_date and is_timestamp check the date and time
 * values, and discard_date turns EXPDT or RETPD into the day a stored file may be discarded.
 */
#include "server/site.h"

#include <charconv>
#include <chrono>
#include <cstdio>

#include "server/command.h"

namespace archive {

namespace {

template <typename T>
bool parse_number(std::string_view s, T& out) {
    // An empty text would give an error from from_chars anyway; the early return makes it
    // explicit. Trailing characters also fail, so "12x" is rejected rather than read as 12.
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

bool all_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string unquote(std::string_view v) {
    // Only one enclosing pair is removed: "\"a b\"" becomes "a b"; a lone quote is kept as it
    // stands.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return std::string(v);
}

// "KEY=value" with KEY compared without regard to case; the value, or none.
std::optional<std::string_view> value_of(std::string_view word, std::string_view key) {
    // The key must be followed directly by '=': for "class=abc" and key "class", word[5] is '='
    // and the value is "abc".
    if (word.size() <= key.size() || word[key.size()] != '=') return std::nullopt;
    if (!verb_equals(word.substr(0, key.size()), key)) return std::nullopt;
    return word.substr(key.size() + 1);
}

// "NAME(inner)" with NAME compared without regard to case; the inner text, or none.
std::optional<std::string_view> call_of(std::string_view word, std::string_view name) {
    // For "VERSION(+1)" and name "VERSION", the size 11 is at least 9, word[7] is '(' and the
    // result is substr(8, 2), which is "+1".
    if (word.size() < name.size() + 2 || word[name.size()] != '(' || word.back() != ')') return std::nullopt;
    if (!verb_equals(word.substr(0, name.size()), name)) return std::nullopt;
    return word.substr(name.size() + 1, word.size() - name.size() - 2);
}

// "(versions,period)" of VERCTL.
std::optional<VersionControl> parse_version_control(std::string_view v) {
    if (v.size() < 3 || v.front() != '(' || v.back() != ')') return std::nullopt;
    v = v.substr(1, v.size() - 2);
    size_t comma = v.find(',');
    VersionControl vc;
    // Without a comma, substr(0, npos) is the whole text, so "(3)" gives 3 versions and an empty
    // period.
    if (!parse_number(v.substr(0, comma), vc.versions) || vc.versions < 0) return std::nullopt;
    if (comma != std::string_view::npos) vc.period.assign(v.substr(comma + 1));
    return vc;
}

void record(TransferOptions& o, std::string_view word) {
    // Words are joined by single blanks in the order they arrive.
    if (!o.recorded.empty()) o.recorded += ' ';
    o.recorded += word;
}

bool bad(std::string* error, std::string_view word) {
    *error = "Bad SITE option " + std::string(word);
    return false;
}

// One option word of a transfer; false (with the reason) for a known option with a bad value.
bool apply_word(std::string_view w, SiteCommand& site, std::string* error) {
    TransferOptions& o = site.options;
    // Only class and area values have their quotes removed; other values are kept as sent.
    if (auto v = value_of(w, "class")) {
        site.class_name = unquote(*v);
    } else if (auto v = value_of(w, "area")) {
        site.area = unquote(*v);
    } else if (verb_equals(w, "replace")) {
        o.replace = true;
    } else if (verb_equals(w, "showsret")) {
        o.show_sret = true;
    } else if (verb_equals(w, "showdirinfo")) {
        o.show_dirinfo = true;
    } else if (verb_equals(w, "CKXF")) {
        o.byte_check = true;
    } else if (auto v = value_of(w, "STOLVAL")) {
        uint64_t n = 0;
        if (!parse_number(*v, n)) return bad(error, w);
        o.local_size = n;
    } else if (auto v = value_of(w, "modified")) {
        if (!is_timestamp(*v)) return bad(error, w);
        o.modified.emplace(*v);
        record(o, w);
    } else if (auto v = value_of(w, "FSIZE")) {
        uint64_t n = 0;
        if (!parse_number(*v, n)) return bad(error, w);
        o.file_size = n;
        record(o, w);
    } else if (auto v = value_of(w, "RETPD")) {
        int days = 0;
        if (!parse_number(*v, days) || days < 0 || days > kMaxRetentionDays) return bad(error, w);
        o.retention_days = days;
        record(o, w);
    } else if (auto v = value_of(w, "EXPDT")) {
        if (!is_date(*v)) return bad(error, w);
        o.expires.emplace(*v);
        record(o, w);
    } else if (auto v = value_of(w, "VERCTL")) {
        auto vc = parse_version_control(*v);
        if (!vc) return bad(error, w);
        o.version_control = std::move(vc);
        record(o, w);
    } else if (auto v = value_of(w, "SRET")) {
        if (v->size() > 1) return bad(error, w);
        o.sret.emplace(*v);
        record(o, w);
    } else if (call_of(w, "versions")) {
        o.all_versions = true;
    } else if (auto v = call_of(w, "VERSION")) {
        // "+1" or one to seven digits are accepted, so "VERSION(0000012)" passes and
        // "VERSION(12345678)" fails.
        if (*v != "+1" && (v->empty() || v->size() > 7 || !all_digits(*v))) return bad(error, w);
        o.version.emplace(*v);
    } else if (auto v = value_of(w, "RECFM")) {
        // Values are cut to at most five characters.
        o.recfm.assign(v->substr(0, 5));
        record(o, w);
    } else if (auto v = value_of(w, "LRECL")) {
        o.lrecl.assign(v->substr(0, 5));
        record(o, w);
    } else if (auto v = value_of(w, "BLKSIZE")) {
        o.blksize.assign(v->substr(0, 5));
        record(o, w);
    } else {
        // Unknown words are kept only in the recorded text.
        record(o, w);
    }
    return true;
}

}  // namespace

std::vector<std::string> split_site_words(std::string_view operand) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    for (char c : operand) {
        // The quote characters themselves stay in the word.
        if (c == '"') quoted = !quoted;
        if (c == ' ' && !quoted) {
            // Runs of blanks give no empty words: "a  b" gives two words.
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
            continue;
        }
        word += c;
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

std::optional<SiteCommand> parse_site(std::string_view operand, std::string* error) {
    std::string ignored;
    // A null error pointer is redirected to a local string, so apply_word can always write the
    // reason.
    if (!error) error = &ignored;
    SiteCommand site;
    // The embedded command is always last and keeps its own blanks: take it off first.
    std::string_view options = operand;
    bool quoted = false;
    for (size_t at = 0; at < operand.size(); ++at) {
        if (operand[at] == '"') quoted = !quoted;
        bool word_start = at == 0 || operand[at - 1] == ' ';
        // The match is exact and must start a word outside quotes. For 'replace cmd STOL "a b"',
        // options become "replace " and the embedded command becomes 'STOL "a b"'.
        if (quoted || !word_start || operand.substr(at, 4) != "cmd ") continue;
        site.embedded.emplace(operand.substr(at + 4));
        options = operand.substr(0, at);
        break;
    }
    for (const std::string& w : split_site_words(options))
        if (!apply_word(w, site, error)) return std::nullopt;
    return site;
}

bool is_date(std::string_view text) {
    if (text.size() != 8 || !all_digits(text)) return false;
    int y = 0, m = 0, d = 0;
    // all_digits has already passed, so these parses cannot fail.
    parse_number(text.substr(0, 4), y);
    parse_number(text.substr(4, 2), m);
    parse_number(text.substr(6, 2), d);
    using namespace std::chrono;
    // ok() rejects days that do not exist: 20230230 fails and 20240229 passes.
    return year_month_day{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}}.ok();
}

bool is_timestamp(std::string_view text) {
    if (text.size() != 15 || text[8] != ':' || !is_date(text.substr(0, 8))) return false;
    std::string_view t = text.substr(9);
    if (!all_digits(t)) return false;
    int h = (t[0] - '0') * 10 + (t[1] - '0');
    int m = (t[2] - '0') * 10 + (t[3] - '0');
    int s = (t[4] - '0') * 10 + (t[5] - '0');
    // A seconds value of 60 is allowed, so "20240229:235960" passes.
    return h < 24 && m < 60 && s < 61;
}

std::string discard_date(const TransferOptions& options, std::string_view today) {
    // EXPDT takes precedence over RETPD and is returned as given.
    if (options.expires) return *options.expires;
    if (!options.retention_days || !is_date(today)) return {};
    int y = 0, m = 0, d = 0;
    parse_number(today.substr(0, 4), y);
    parse_number(today.substr(4, 2), m);
    parse_number(today.substr(6, 2), d);
    using namespace std::chrono;
    sys_days base{year_month_day{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}}};
    // Adding days through sys_days rolls over months and years: 20240225 plus 5 days gives
    // 20240301.
    year_month_day out{base + days{*options.retention_days}};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02u%02u", static_cast<int>(out.year()),
                  static_cast<unsigned>(out.month()), static_cast<unsigned>(out.day()));
    return buf;
}

}  // namespace archive
