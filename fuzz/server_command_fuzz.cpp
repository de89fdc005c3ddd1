// The stand-in server's parsers of a received command line: the verb and operand, the trace text,
// the logon target, the secret logon, CLNT, KILL, MSG(...), the cmd line, quoted names, server
// names and wild cards, and the SITE operand.
//
// Input: one command line, without its line end. Each parser must give back parts that rebuild
// what it read, and the trace text must never carry a control byte or a password.
#include <algorithm>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "server/command.h"
#include "server/names.h"
#include "server/site.h"

namespace {

using namespace archive;

// Counts bytes below 0x20 and DEL as control bytes.
bool has_control(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

// Looks at ASCII letters only.
bool has_upper(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// '*' any run, '?' one character, without regard to ASCII case: the plain recursive reading, kept
// to short texts.
bool matches(std::string_view p, std::string_view t) {
    // m[i][j] is set when the pattern from i matches the text from j; the table is filled from the
    // ends back, with only both empty ends matching at the start.
    std::vector<std::vector<char>> m(p.size() + 1, std::vector<char>(t.size() + 1, 0));
    m[p.size()][t.size()] = 1;
    for (size_t i = p.size(); i-- > 0;) {
        for (size_t j = t.size() + 1; j-- > 0;) {
            if (p[i] == '*') {
                // A '*' matches nothing (move on in the pattern) or takes one character and stays;
                // j runs downward so m[i][j+1] is already known, e.g. "a*" against "AB" gives
                // m[1][2], then m[1][1], then m[0][0] true.
                m[i][j] = m[i + 1][j] || (j < t.size() && m[i][j + 1]);
            } else if (j < t.size() && (p[i] == '?' || names_equal(p.substr(i, 1), t.substr(j, 1)))) {
                m[i][j] = m[i + 1][j + 1];
            }
        }
    }
    return m[0][0];
}

void check_command(std::string_view line) {
    const Command c = parse_command_line(line);
    // A "$+xP:" line keeps everything after the colon as its operand, with no blank required.
    if (c.verb == "$+xP" && line.rfind("$+xP:", 0) == 0) {
        FUZZ_CHECK(line.substr(5) == c.operand);
    } else {
        FUZZ_CHECK(c.verb.find(' ') == std::string::npos);
        // With no operand the line is the verb alone; otherwise one blank joins verb and operand.
        if (line.size() == c.verb.size()) {
            FUZZ_CHECK(line == c.verb && c.operand.empty());
        } else {
            FUZZ_CHECK(line == c.verb + " " + c.operand);
        }
    }
    FUZZ_CHECK(verb_equals(c.verb, upper_ascii(c.verb)));
    FUZZ_CHECK(verb_equals(lower_ascii(c.verb), c.verb));
    // lower_ascii must leave no ASCII capital anywhere in the line.
    FUZZ_CHECK(!has_upper(lower_ascii(line)));

    // The trace shows no control byte and no password.
    const std::string trace = trace_text_of_command(line);
    FUZZ_CHECK(!has_control(trace));
    FUZZ_CHECK(!has_control(escape_for_trace(line)));
    // A CATALOG operand never reaches the trace; only its length shows.
    if (verb_equals(c.verb, "CATALOG")) {
        FUZZ_CHECK(trace == "CATALOG <" + std::to_string(c.operand.size()) + " bytes>");
    } else if (verb_equals(c.verb, "PASS") && line.size() > 5) {
        // Each byte after "PASS " shows as one '*'.
        FUZZ_CHECK(trace.substr(5) == std::string(line.size() - 5, '*'));
    } else if (c.verb == "$+xP") {
        const auto secret = split_secret_logon(c.operand);
        // When the operand splits into password and target, only the password is hidden; otherwise
        // the whole operand is.
        const size_t hidden = secret ? secret->password.size() : c.operand.size();
        FUZZ_CHECK(trace.substr(std::min<size_t>(5, trace.size()), hidden) == std::string(hidden, '*'));
    }

    if (const auto t = parse_logon_target(c.operand)) {
        FUZZ_CHECK(!t->enterprise.empty() && !t->userid.empty());
        FUZZ_CHECK(t->enterprise.find('/') == std::string::npos);
        // The parts rebuild the operand exactly, and the enterprise holds no '/', so the first '/'
        // ends it.
        FUZZ_CHECK(t->enterprise + "/" + t->userid + "/mac:" + t->mac == c.operand);
    }
    if (const auto s = split_secret_logon(c.operand)) {
        FUZZ_CHECK(s->target.find(' ') == std::string::npos);
        FUZZ_CHECK(s->password + " " + s->target == c.operand);
    }
    if (const auto info = parse_client_info(c.operand)) {
        FUZZ_CHECK(!info->client_text.empty() && !info->ipv4.empty());
        FUZZ_CHECK(info->ipv4.find(' ') == std::string::npos && info->mac.find(' ') == std::string::npos);
        FUZZ_CHECK(info->client_text.front() != ' ' && info->client_text.back() != ' ');
        // The client text is trimmed of blanks at both ends yet still appears in the operand.
        FUZZ_CHECK(c.operand.find(info->client_text) != std::string::npos);
    }
    if (const auto pair = parse_session_pair(c.operand)) {
        FUZZ_CHECK(!pair->id1.empty() && !pair->id2.empty());
        FUZZ_CHECK(pair->id1.find(' ') == std::string::npos && pair->id2.find(' ') == std::string::npos);
    }
    if (const auto msg = extract_msg_text(c.operand)) {
        FUZZ_CHECK(c.operand.find("MSG(" + *msg + ")") != std::string::npos);
    }
    if (const auto cmd = parse_cmd_line(c.operand)) {
        FUZZ_CHECK(!cmd->verb.empty() && !cmd->object.empty());
        FUZZ_CHECK(!has_upper(cmd->verb) && !has_upper(cmd->object));
        // Every option name the parser keeps must be found again by the option lookup.
        for (const auto& [name, value] : cmd->options) {
            FUZZ_CHECK(!name.empty() && !has_upper(name));
            FUZZ_CHECK(cmd->option(name).has_value());
        }
    }
}

void check_names(std::string_view operand) {
    const auto q = parse_quoted_operand(operand);
    if (!q) return;
    // Unquoting never lengthens the text.
    FUZZ_CHECK(q->text.size() <= operand.size());
    const auto name = normalize_server_name(q->text);
    if (!name) return;
    FUZZ_CHECK(name->size() <= kMaxNameLength);
    FUZZ_CHECK(!has_control(*name));
    FUZZ_CHECK(name->find('/') == std::string::npos);
    FUZZ_CHECK(name->empty() || (name->front() != '\\' && name->back() != '\\'));
    FUZZ_CHECK(name->find("\\\\") == std::string::npos);
    // Normalizing must be idempotent: a normalized name comes back unchanged.
    FUZZ_CHECK(normalize_server_name(*name) == *name);

    const std::string folder = folder_of(*name);
    const std::string leaf = leaf_of(*name);
    // Splitting at the last backslash rebuilds the name, and the name lies within its folder,
    // within itself and within each folder of the chain.
    FUZZ_CHECK((folder.empty() ? leaf : folder + "\\" + leaf) == *name);
    FUZZ_CHECK(name_within(*name, folder));
    FUZZ_CHECK(name_within(*name, *name));
    const std::vector<std::string> chain = folder_chain(folder);
    FUZZ_CHECK(chain.empty() == folder.empty());
    if (!chain.empty()) FUZZ_CHECK(chain.back() == folder);
    for (const std::string& f : chain) FUZZ_CHECK(name_within(*name, f));

    FUZZ_CHECK(names_equal(*name, upper_ascii(*name)));
    FUZZ_CHECK(wildcard_match("*", *name));
    // A name with no wild card, used as a pattern in capitals, must match itself.
    if (!has_wildcard(*name)) FUZZ_CHECK(wildcard_match(upper_ascii(*name), *name));
}

void check_wildcards(std::string_view operand) {
    const size_t blank = operand.find(' ');
    if (blank == std::string_view::npos) return;
    const std::string_view pattern = operand.substr(0, blank);
    const std::string_view text = operand.substr(blank + 1);
    const bool got = wildcard_match(pattern, text);
    // The table costs pattern length times text length, so the comparison runs only on short
    // inputs.
    if (pattern.size() <= 64 && text.size() <= 256) FUZZ_CHECK(got == matches(pattern, text));
}

void check_site(std::string_view operand) {
    // Word splitting never yields an empty word.
    for (const std::string& w : split_site_words(operand)) FUZZ_CHECK(!w.empty());
    std::string error;
    const auto site = parse_site(operand, &error);
    if (!site) {
        // A rejected operand always comes with an error text.
        FUZZ_CHECK(!error.empty());
        return;
    }
    const TransferOptions& o = site->options;
    if (o.modified) FUZZ_CHECK(is_timestamp(*o.modified));
    if (o.expires) FUZZ_CHECK(is_date(*o.expires));
    if (o.retention_days) FUZZ_CHECK(*o.retention_days >= 0);
    if (o.sret) FUZZ_CHECK(o.sret->size() <= 1);
    if (o.version) FUZZ_CHECK(*o.version == "+1" || (o.version->size() >= 1 && o.version->size() <= 7));
    if (o.version_control) FUZZ_CHECK(o.version_control->versions >= 0);
    FUZZ_CHECK(o.recfm.size() <= 5 && o.lrecl.size() <= 5 && o.blksize.size() <= 5);
    // With a fixed base day and no expiry date, a retention period must still give a date.
    const std::string discard = discard_date(o, "20240229");
    if (!o.expires && o.retention_days) FUZZ_CHECK(is_date(discard));
    if (site->embedded) FUZZ_CHECK(operand.find("cmd " + *site->embedded) != std::string_view::npos);
}

}  // namespace

// The same operand goes through the name, wild-card and SITE checks, each of which ignores input
// it cannot parse.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    check_command(line);
    const Command c = parse_command_line(line);
    check_names(c.operand);
    check_wildcards(c.operand);
    check_site(c.operand);
    return 0;
}
