/*
 * Turns raw control-connection lines into structured pieces. parse_command_line splits the verb
 * from the operand, and the per-verb parsers (logon target, secret logon, client info, session
 * pair, MSG text, cmd lines) then read that operand. Case folding is ASCII-only through
 * upper_char, which verb_equals, upper_ascii and the password masking share. parse_cmd_line
 * tokenizes with a small quote and parenthesis state machine, then sorts the tokens into paging
 * position, options and words. trace_text_of_command parses the line again only to choose what to
 * mask, and escapes control bytes as its last step.
 */
#include "server/command.h"

#include <algorithm>
#include <cstdio>

namespace archive {

namespace {

// Matched byte for byte, not case-folded, at the very start of the line. Its last character, the
// colon, separates verb from operand, so no blank follows this verb.
constexpr std::string_view kSecretLogonPrefix = "$+xP:";

// ASCII-only: every byte outside a-z, including UTF-8 bytes, passes unchanged, so comparisons do
// not depend on the locale.
char upper_char(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Only spaces are trimmed; tabs and other control bytes stay in place.
std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Splits off the last blank-separated word of `s` (trailing blanks ignored).
bool pop_last_word(std::string_view& s, std::string& word) {
    s = trim_blanks(s);
    size_t blank = s.rfind(' ');
    // A single word is never popped: 'a' fails, while 'a b' gives the word 'b' and leaves 'a' in
    // s.
    if (blank == std::string_view::npos) return false;
    word.assign(s.substr(blank + 1));
    s = s.substr(0, blank);
    return !word.empty();
}

}  // namespace

Command parse_command_line(std::string_view line) {
    Command c;
    // Checked before the blank split because this verb has no blank after it. The verb keeps the
    // prefix without its colon, and the operand keeps everything after the colon, blanks included.
    if (line.substr(0, kSecretLogonPrefix.size()) == kSecretLogonPrefix) {
        c.verb.assign(line.substr(0, kSecretLogonPrefix.size() - 1));
        c.operand.assign(line.substr(kSecretLogonPrefix.size()));
        return c;
    }
    // Only the first blank splits, so the operand keeps any further leading blanks: 'ABOR  x'
    // gives the operand ' x'. A line without a blank is all verb, with an empty operand.
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos) {
        c.verb.assign(line);
        return c;
    }
    c.verb.assign(line.substr(0, blank));
    c.operand.assign(line.substr(blank + 1));
    return c;
}

bool verb_equals(std::string_view a, std::string_view b) {
    // Lengths are compared first, so 'USERX' never matches 'USER'.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper_char(a[i]) != upper_char(b[i])) return false;
    return true;
}

std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = upper_char(c);
    return out;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<LogonTarget> parse_logon_target(std::string_view text) {
    constexpr std::string_view kMac = "/mac:";
    // The last '/mac:' is used, and the first '/' before it splits enterprise from userid, so the
    // userid may hold slashes: 'e/u/v/mac:m' gives enterprise 'e', userid 'u/v' and mac 'm'. The
    // mac may be empty, but enterprise and userid may not.
    size_t mac = text.rfind(kMac);
    if (mac == std::string_view::npos) return std::nullopt;
    std::string_view who = text.substr(0, mac);
    size_t slash = who.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    LogonTarget t;
    t.enterprise.assign(who.substr(0, slash));
    t.userid.assign(who.substr(slash + 1));
    t.mac.assign(text.substr(mac + kMac.size()));
    if (t.enterprise.empty() || t.userid.empty()) return std::nullopt;
    return t;
}

std::optional<SecretLogon> split_secret_logon(std::string_view operand) {
    // Splitting at the last blank lets the password hold blanks: 'a b e/u/mac:m' gives the
    // password 'a b' and the target 'e/u/mac:m'. An operand without any blank is refused.
    size_t blank = operand.rfind(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    return SecretLogon{std::string(operand.substr(0, blank)), std::string(operand.substr(blank + 1))};
}

std::optional<ClientInfo> parse_client_info(std::string_view operand) {
    ClientInfo info;
    std::string_view rest = operand;
    // The hardware address is empty when the client found none: then the line ends in a blank.
    if (!rest.empty() && rest.back() == ' ') {
        rest.remove_suffix(1);
    } else if (!pop_last_word(rest, info.mac)) {
        return std::nullopt;
    }
    if (!pop_last_word(rest, info.ipv4)) return std::nullopt;
    rest = trim_blanks(rest);
    if (rest.empty()) return std::nullopt;
    info.client_text.assign(rest);
    return info;
}

std::optional<SessionPair> parse_session_pair(std::string_view operand) {
    std::string_view s = trim_blanks(operand);
    size_t blank = s.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    SessionPair p{std::string(s.substr(0, blank)), std::string(trim_blanks(s.substr(blank + 1)))};
    // id2 is everything after the first blank, trimmed. A third word therefore leaves a blank
    // inside id2, and the pair is refused.
    if (p.id1.empty() || p.id2.empty() || p.id2.find(' ') != std::string::npos) return std::nullopt;
    return p;
}

std::optional<std::string> extract_msg_text(std::string_view operand) {
    constexpr std::string_view kOpen = "MSG(";
    // 'MSG(' counts only at the start of the operand or after a blank, so 'XMSG(' is not taken.
    size_t open = operand.substr(0, kOpen.size()) == kOpen ? 0 : operand.find(" MSG(");
    if (open == std::string_view::npos) return std::nullopt;
    // Steps past the blank of ' MSG('. When that part is found at index 0, the blank is
    // operand[0]; a leading 'MSG(' has no blank to skip.
    if (open != 0 || operand[0] == ' ') ++open;
    size_t start = open + kOpen.size();
    // The last ')' ends the text, so inner parentheses stay: 'MSG(a (b))' gives 'a (b)', and
    // 'MSG()' gives an empty text.
    size_t close = operand.rfind(')');
    if (close == std::string_view::npos || close < start) return std::nullopt;
    return std::string(operand.substr(start, close - start));
}

std::string escape_for_trace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        // Each control byte and DEL becomes four characters, for example a CR becomes \x0D, so an
        // embedded line end cannot start a new trace line. Bytes above 0x7F pass unchanged.
        if (c < 0x20 || c == 0x7F) {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out;
}

std::optional<std::string> CmdLine::option(std::string_view name) const {
    // A linear scan in sending order, so when a name is repeated the first value wins.
    for (const auto& [key, value] : options)
        if (key == name) return value;
    return std::nullopt;
}

std::string strip_double_quotes(std::string_view text) {
    // A lone '"', or text quoted on one side only, is returned as it is.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    return std::string(text);
}

std::optional<CmdLine> parse_cmd_line(std::string_view operand) {
    // Blanks inside quotes or parentheses stay in their word. An apostrophe groups only where it
    // opens a word and another follows ('docs\a b.txt'): elsewhere it is a character of a name
    // (O'Brien), and inside parentheses only double quotes group (a description may hold one).
    struct Token {
        std::string text;
        size_t begin = 0, end = 0;  // its place in the operand
    };
    std::vector<Token> tokens;
    Token token;
    int depth = 0;
    // Holds the quote character that is open, or 0 when none is. While a quote is open, every
    // byte, including blanks and parentheses, is taken literally.
    char quote = 0;
    for (size_t i = 0; i < operand.size(); ++i) {
        const char c = operand[i];
        // Quote and parenthesis characters stay in the token text, so later steps can still see
        // them (strip_double_quotes and the option test).
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || (c == '\'' && depth == 0 && token.text.empty() &&
                                operand.find('\'', i + 1) != operand.npos)) {
            // An apostrophe opens a quote only at depth 0, at the start of a token, and when a
            // closing apostrophe follows somewhere. An unclosed double quote or parenthesis simply
            // runs to the end of the operand.
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            // A stray ')' at depth 0 is kept as an ordinary character.
            --depth;
        } else if (c == ' ' && depth == 0) {
            if (!token.text.empty()) tokens.push_back(std::move(token));
            token = Token{};
            continue;
        }
        // begin and end record the token's byte span in the operand, so words_text can later copy
        // the words exactly as they were sent.
        if (token.text.empty()) token.begin = i;
        token.text += c;
        token.end = i + 1;
    }
    if (!token.text.empty()) tokens.push_back(std::move(token));
    // Both verb and object are required, so 'show' alone is refused.
    if (tokens.size() < 2) return std::nullopt;

    CmdLine cmd;
    cmd.verb = lower_ascii(tokens[0].text);
    cmd.object = lower_ascii(tokens[1].text);
    size_t words_begin = std::string_view::npos, words_end = 0;
    for (size_t i = 2; i < tokens.size(); ++i) {
        const std::string& t = tokens[i].text;
        // 'AFTER=' is matched without regard to case and needs at least one character after it; a
        // bare 'AFTER=' stays a word.
        if (t.size() > 6 && verb_equals(std::string_view(t).substr(0, 6), "AFTER=")) {
            uint64_t n = 0;
            for (char c : t.substr(6)) {
                // Any non-digit refuses the whole line. The bound check stops before n * 10 + 9
                // could pass UINT64_MAX.
                if (c < '0' || c > '9' || n > UINT64_MAX / 10 - 1) return std::nullopt;
                n = n * 10 + static_cast<uint64_t>(c - '0');
            }
            // A repeated AFTER= overrides the earlier one.
            cmd.after = n;
            continue;
        }
        size_t open = t.find('(');
        // An option needs a name before '(' and a ')' as its last character, and a token that
        // starts with a quote stays a word. For example, 'newname("New")' is the option newname
        // with the value '"New"', quotes kept, while '"a(b)"' is a word.
        if (open != std::string::npos && open > 0 && t.back() == ')' && t[0] != '"' && t[0] != '\'') {
            cmd.options.emplace_back(lower_ascii(std::string_view(t).substr(0, open)),
                                     t.substr(open + 1, t.size() - open - 2));
            continue;
        }
        cmd.words.push_back(strip_double_quotes(t));
        // words_text spans from the start of the first word to the end of the last word, so any
        // options or AFTER= tokens between words appear in it too.
        words_begin = std::min(words_begin, tokens[i].begin);
        words_end = tokens[i].end;
    }
    if (!cmd.words.empty())
        cmd.words_text = std::string(operand.substr(words_begin, words_end - words_begin));
    return cmd;
}

namespace {

// The end of a "password(" value: the ')' that ends the line or is followed by " word(", the
// start of the next option; a password holding such a sequence itself shows from there on.
size_t password_end(std::string_view s, size_t from) {
    for (size_t i = from; i < s.size(); ++i) {
        if (s[i] != ')') continue;
        if (i + 1 == s.size()) return i;
        if (s[i + 1] != ' ') continue;
        size_t j = i + 2;
        while (j < s.size() && ((s[j] >= 'a' && s[j] <= 'z') || (s[j] >= 'A' && s[j] <= 'Z'))) ++j;
        // Example: in 'password(a)b) confirm(x)', the first ')' is followed by 'b', not a blank,
        // so the scan goes on to the ')' before ' confirm(', and the value is 'a)b'.
        if (j > i + 2 && j < s.size() && s[j] == '(') return i;
    }
    // When no end is found, everything to the end of the line is masked.
    return s.size();
}

void mask_cmd_passwords(std::string& line) {
    constexpr std::string_view kPassword = "password(";
    for (size_t i = 0; i + kPassword.size() <= line.size(); ++i) {
        // 'password(' is found without regard to case at any position, even inside another word or
        // inside quoted text.
        if (!verb_equals(std::string_view(line).substr(i, kPassword.size()), kPassword)) continue;
        size_t from = i + kPassword.size();
        size_t end = password_end(line, from);
        for (size_t k = from; k < end; ++k) line[k] = '*';
        // Continuing from end skips the masked value; the loop's ++i then passes over the closing
        // ')'.
        i = end;
    }
}

}  // namespace

std::string trace_text_of_command(std::string_view line) {
    std::string masked(line);
    Command c = parse_command_line(line);
    if (verb_equals(c.verb, "CATALOG")) {
        // Only the byte count is shown, so none of the binary operand reaches the trace.
        return "CATALOG <" + std::to_string(c.operand.size()) + " bytes>";
    } else if (verb_equals(c.verb, "cmd")) {
        mask_cmd_passwords(masked);
    } else if (verb_equals(c.verb, "PASS") && line.size() > 5) {
        // 'PASS' and its blank are five bytes, and everything after them becomes one '*' per byte:
        // 'PASS abc' shows as 'PASS ***'.
        masked.replace(5, std::string::npos, line.size() - 5, '*');
    } else if (c.verb == "$+xP" && line.size() > kSecretLogonPrefix.size()) {
        size_t from = kSecretLogonPrefix.size();
        auto secret = split_secret_logon(c.operand);
        // When a target follows, only the password bytes right after the prefix are masked and the
        // target stays readable; without a last blank, the whole rest of the line is masked.
        size_t count = secret ? secret->password.size() : line.size() - from;
        masked.replace(from, count, count, '*');
    }
    return escape_for_trace(masked);
}

}  // namespace archive
