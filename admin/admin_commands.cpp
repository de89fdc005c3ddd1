/*
 * Builds the text of each administration command and reads the server's reply lines back into
 * rows, checks and rights. Builders wrap names in double quotes and values in parentheses, and add
 * no escaping of their own. Readers trim each line, recognise it by its leading word, split it at
 * its colon, and keep the count from a "250 ..more after <n>" line so the caller knows another
 * page follows. A listing's row state lives in EntryListing, so a caller that passes the same
 * listing for every page keeps one row list across all of them. The checks find the first
 * character that could change a command, and the rights helpers turn allow and prevent letters
 * into one radio value per right and back.
 */
#include "admin/admin_commands.h"

#include <locale.h>

#include <climits>
#include <cstring>
#include <ctime>

#include "app/dialog_helpers.h"
#include "app/natural_compare.h"

namespace {

// No escaping: a double quote inside the text would end the quoted value early, which is why typed
// names and values go through the checks below first.
std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Removes space, tab, CR and LF at both ends; "  ab \r\n" gives "ab", and an empty or all-blank
// text gives an empty string.
std::string Trimmed(const std::string& text) {
    constexpr const char* kBlanks = " \t\r\n";
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool StartsWith(const std::string& text, const char* prefix) {
    // A text shorter than the prefix compares unequal, so it answers false rather than reading
    // past the end.
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Only the text is lowered, and only ASCII A to Z, so `word` must be given in lower case; "/FILE/"
// matches "/file/". An `at` past the end answers false instead of throwing.
bool StartsWithNoCase(const std::string& text, size_t at, const char* word) {
    const size_t n = std::strlen(word);
    if (at > text.size() || text.size() - at < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

// The text from two characters after the colon (a blank follows it), empty when the line ends first.
std::string AfterColon(const std::string& line, size_t colon) {
    // For `cabinet: x`, with the colon at 7, the value starts at 9. A line ending at the colon or
    // one blank after it gives an empty text rather than a thrown range error.
    return colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
}

// An entry's name: the value trimmed, one pair of enclosing double quotes removed.
std::string EntryName(const std::string& line, size_t colon) {
    // `cabinet: "Sales"` gives Sales; a value made of one lone quote gives an empty name.
    std::string value = Trimmed(AfterColon(line, colon));
    if (!value.empty() && value.front() == '"')
        value = value.size() >= 2 ? value.substr(1, value.size() - 2) : "";
    return value;
}

// The colon of an attribute line: present and past the first character.
std::optional<size_t> AttributeColon(const std::string& line) {
    const size_t colon = line.find(':');
    // A colon at position 0 is refused so an attribute name is never empty.
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    return colon;
}

int MoreAfter(const std::string& line) {
    // Only called after IsMoreAfter has matched the 16-character prefix, so substr(16) cannot
    // throw.
    const int64_t n = ReadLeadingInt64(std::string_view(line).substr(16));
    // The 64-bit value is clamped into int, so a count above INT_MAX answers INT_MAX.
    return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
}

bool IsMoreAfter(const std::string& line) {
    // The prefix must match exactly, case included; a shorter line compares unequal.
    return line.compare(0, 16, "250 ..more after") == 0;
}

}  // namespace

// ---- command texts ----

std::string ListEntriesCommand(const std::string& kind, const std::string& mask) {
    // Users are asked for their name, every other kind for desc and storlocl; the second field is
    // what ParseListReply stores as a row's `second`. The mask goes in unquoted.
    const std::string fields =
        kind == kKindUser ? " fields(user,name)" : " fields(" + kind + ",desc,storlocl)";
    return "cmd show " + kind + " " + mask + fields;
}

std::string DetailsCommand(const std::string& kind, const std::string& name) {
    return "cmd show " + kind + " " + Quoted(name);
}

std::string AddAreaCommand(const std::string& name, const std::string& description) {
    return "cmd add cabinet " + Quoted(name) + " desc(" + description + ")";
}

std::string AlterAreaCommand(const std::string& name, const std::string& description) {
    return "cmd alter cabinet " + Quoted(name) + " desc(" + description + ")";
}

std::string RenameEntryCommand(const std::string& kind, const std::string& old_name,
                               const std::string& new_name) {
    // The new name appears twice, once as the value and once as the confirmation: kind "cabinet",
    // "A" to "B" gives cmd rename cabinet "A" newname("B") confirm(rename,"B").
    return "cmd rename " + kind + " " + Quoted(old_name) + " newname(" + Quoted(new_name) +
           ") confirm(rename," + Quoted(new_name) + ")";
}

std::string RemoveEntryCommand(const std::string& kind, const std::string& name,
                               const std::string& file_class) {
    const std::string prune = kind == kKindCabinet ? ",prune" : "";
    // Cabinet "A" of class c1 gives cmd remove cabinet "A" confirm(remove,"A",prune) class(c1).
    return "cmd remove " + kind + " " + Quoted(name) + " confirm(remove," + Quoted(name) + prune +
           ") class(" + file_class + ")";
}

std::string SetUserCommand(const std::string& userid) {
    return "cmd set user " + Quoted(userid);
}

std::string RulePath(const std::string& cabinet) {
    return "./file/" + cabinet + "//**";
}

std::string RemoveRuleCommand(const std::string& cabinet) {
    // The path is sent twice, the second time as the confirmation of the removal.
    return "cmd remove access " + Quoted(RulePath(cabinet)) + " confirm(remove," + Quoted(RulePath(cabinet)) +
           ")";
}

std::string AddRuleCommand(const std::string& cabinet, const std::string& allow, const std::string& prevent) {
    return "cmd add access " + Quoted(RulePath(cabinet)) + " allow(" + allow + ") prevent(" + prevent +
           ") replace";
}

std::string AdminRuleCommand(bool grant) {
    // Withdrawing writes an empty allow with replace instead of removing the rule;
    // ParseAccessReply counts such an empty allow as no administration.
    return std::string("cmd add access \"./admin/**\"") +
           (grant ? " allow(RWD) replace" : " allow() replace");
}

std::string EnterpriseDetailsCommand(const std::string& enterprise) {
    return "cmd show enterprise " + Quoted(enterprise);
}

std::string SuspendTimeText(const std::tm& local_time) {
    // The note is read by people anywhere: English names, whatever the user's locale.
    locale_t c_locale = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    // Zero-filled, so when the C locale cannot be made the answer is an empty text.
    char text[128] = {};
    if (c_locale) {
        strftime_l(text, sizeof text, "%A, %B %d, %Y %I:%M %p", &local_time, c_locale);
        freelocale(c_locale);
    }
    return text;
}

std::string SuspendPiece(bool suspend, const std::string& logged_on_user, const std::tm& local_time) {
    return std::string(suspend ? " suspend(on) smsg(Suspended by user "
                               : " suspend(off) smsg(Unsuspended by user ") +
           logged_on_user + " on " + SuspendTimeText(local_time) + ")";
}

// ---- replies ----

int ParseListReply(const std::string& kind, const std::vector<std::string>& lines, EntryListing& listing) {
    const char* second = kind == kKindUser ? "name" : "desc";
    int count = 0;
    for (const std::string& raw : lines) {
        const std::string line = Trimmed(raw);
        // When a page has several such lines the last one counts; with none the answer stays 0.
        if (IsMoreAfter(line)) count = MoreAfter(line);
        // A line that opens with the kind word and has a colon starts a new row, and it becomes
        // the target of the next "name" or "desc" line.
        if (StartsWith(line, kind.c_str())) {
            if (const auto colon = AttributeColon(line)) {
                listing.rows.push_back(EntryRow{EntryName(line, *colon), {}});
                listing.last_added = static_cast<int>(listing.rows.size()) - 1;
            }
        }
        if (StartsWith(line, second)) {
            const size_t colon = line.find(':');
            // A "name" or "desc" line seen before any row is dropped. last_added lives in the
            // listing, so a page that opens with one fills the last row of the previous page.
            if (colon != std::string::npos && listing.last_added >= 0)
                listing.rows[static_cast<size_t>(listing.last_added)].second = AfterColon(line, colon);
        }
    }
    return count;
}

// Skips lines up to the kind line that names `selected`, keeps every colon line from there on
// (that opening line included), and stops at the next kind line. With no match it answers no rows.
std::vector<AttributeRow> ParseDetailsReply(const std::string& kind, const std::string& selected,
                                            const std::vector<std::string>& lines) {
    std::vector<AttributeRow> rows;
    bool inside = false;
    for (const std::string& raw : lines) {
        const std::string line = Trimmed(raw);
        const bool starts_entry = StartsWith(line, kind.c_str());
        // Tested before the match below so that the opening line does not end its own entry.
        if (inside && starts_entry) break;
        const auto colon = AttributeColon(line);
        if (!inside && starts_entry && colon && EntryName(line, *colon) == selected) inside = true;
        if (inside && colon) rows.push_back(AttributeRow{line.substr(0, *colon), AfterColon(line, *colon)});
    }
    return rows;
}

int ParseAreaListReply(const std::vector<std::string>& lines, std::vector<std::string>& names) {
    int count = 0;
    for (const std::string& raw : lines) {
        const std::string line = Trimmed(raw);
        // `area: "Sales"` has its quote at 6 and size 13, giving substr(7, 5), which is Sales;
        // `area: ""` is skipped because 8 < 6 + 3.
        if (StartsWith(line, "area")) {
            const size_t quote = line.find('"');
            // Without a quoted, non-empty name the line names no cabinet.
            if (quote == std::string::npos || line.size() < quote + 3 || line.back() != '"') continue;
            names.push_back(line.substr(quote + 1, line.size() - quote - 2));
        } else if (IsMoreAfter(line)) {
            count = MoreAfter(line);
        }
    }
    return count;
}

// Each access line starts a new rule, and the allow and prevent lines after it belong to that
// rule. File rules become rows; the admin rule only sets `administrator`, which stays true once
// any granting admin rule is seen.
AccessReply ParseAccessReply(const std::vector<std::string>& lines) {
    AccessReply reply;
    int current = -1;
    bool admin_rule = false;
    for (const std::string& raw : lines) {
        const std::string line = Trimmed(raw);
        if (StartsWith(line, "access")) {
            current = -1;
            admin_rule = false;
            const size_t slash = line.find('/');
            if (slash == std::string::npos) continue;
            if (StartsWithNoCase(line, slash, "/file/")) {
                const size_t from = slash + 6;
                std::string cabinet = line.size() > from ? line.substr(from, line.size() - from - 1) : "";
                cabinet = cabinet.substr(0, cabinet.find('/'));
                reply.rows.push_back(RuleRow{cabinet, {}, {}, {}});
                reply.on_server.push_back(cabinet);
                current = static_cast<int>(reply.rows.size()) - 1;
            } else if (StartsWithNoCase(line, slash, "/admin/")) {
                admin_rule = true;
            }
            continue;
        }
        const bool allow = StartsWith(line, "allow");
        if (!allow && !StartsWith(line, "prevent")) continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        // The letters are kept untrimmed, so a blank after the colon stays part of them.
        const std::string letters = line.substr(colon + 1);
        // Administration follows a granting rule only: an empty allow grants nothing.
        if (admin_rule && allow && !Trimmed(letters).empty()) reply.administrator = true;
        // Allow and prevent lines under a rule that is neither a file nor an admin rule, or before
        // any access line, fill no row.
        if (current < 0) continue;
        RuleRow& row = reply.rows[static_cast<size_t>(current)];
        (allow ? row.allow : row.prevent) = letters;
    }
    return reply;
}

int MoreAfterCount(const std::vector<std::string>& lines) {
    int count = 0;
    for (const std::string& raw : lines) {
        const std::string line = Trimmed(raw);
        if (IsMoreAfter(line)) count = MoreAfter(line);
    }
    return count;
}

// Takes no kind word, so every colon line in the reply becomes a row, whichever entry it belongs
// to.
std::vector<AttributeRow> ParseEnterpriseReply(const std::vector<std::string>& lines) {
    std::vector<AttributeRow> rows;
    for (const std::string& raw : lines) {
        const std::string line = Trimmed(raw);
        if (const auto colon = AttributeColon(line))
            rows.push_back(AttributeRow{line.substr(0, *colon), line.substr(*colon + 1)});
    }
    return rows;
}

// ---- checks ----

std::optional<std::string> FirstCharacterOutside(const std::string& text, const std::string& allowed) {
    size_t at = 0;
    while (at < text.size()) {
        const size_t start = at;
        // If NextCodePoint does not move, one byte is taken, so the loop always advances. Any
        // multi-byte character is reported, since `allowed` holds single bytes only.
        NextCodePoint(text, at);
        if (at == start) ++at;
        const std::string character = text.substr(start, at - start);
        // "Sales é" answers "é", both of its bytes; an empty text answers none, so callers test
        // for empty names on their own.
        if (character.size() != 1 || allowed.find(character[0]) == std::string::npos) return character;
    }
    return std::nullopt;
}

std::optional<std::string> FirstUnsafeCharacter(const std::string& text) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Works byte by byte: bytes of 0x80 and above pass, so UTF-8 letters are allowed, while
        // bytes below 0x20 and 0x7F are refused.
        if (c == '"' || c == '(' || c == ')' || u < 0x20 || u == 0x7F) return std::string(1, c);
    }
    return std::nullopt;
}

std::string InvalidCharacterText(const std::string& character, const std::string& what) {
    return "Invalid character \"" + character + "\" in " + what;
}

std::optional<std::string> UnsafeValueText(const std::vector<NamedValue>& values) {
    // Values are checked in vector order, and only the first refusal is reported; each `value`
    // pointer must be non-null.
    for (const NamedValue& v : values)
        if (auto c = FirstUnsafeCharacter(*v.value)) return InvalidCharacterText(*c, v.what);
    return std::nullopt;
}

// ---- rights ----

void RadiosFromLetters(const std::string& allow, const std::string& prevent, int radios[5]) {
    for (int i = 0; i < 5; ++i) {
        const char letter = kRightLetters[i];
        radios[i] = -1;
        if (allow.find(letter) != std::string::npos) radios[i] = 0;
        // Tested after allow, so a letter found in both strings is prevented: allow "RW" and
        // prevent "W" give R 0, W 1, then -1 for D, A and E.
        if (prevent.find(letter) != std::string::npos) radios[i] = 1;
    }
}

std::string LettersOfRadios(const int radios[5], int value) {
    std::string letters;
    for (int i = 0; i < 5; ++i)
        if (radios[i] == value) letters += kRightLetters[i];
    return letters;
}

std::vector<std::string> NewRuleChoices(const std::vector<std::string>& names,
                                        const std::vector<RuleRow>& rows) {
    // A linear search of the rows for each name; a name listed twice in `names` is offered twice.
    auto has_row = [&rows](const std::string& cabinet) {
        for (const RuleRow& r : rows)
            if (r.cabinet == cabinet) return true;
        return false;
    };
    std::vector<std::string> choices;
    if (!has_row("*")) choices.push_back("*");
    for (const std::string& name : names)
        if (!has_row(name)) choices.push_back(name);
    return choices;
}
