#include "server/cmdverbs.h"

#include <cstdio>
#include <filesystem>

#include "server/cmd_admin.h"
#include "server/names.h"
#include "server/wire.h"

namespace archive {

namespace {

constexpr std::string_view kCrLf = "\r\n";

struct CabinetField {
    const char* name;
    const char* fallback;  // shown when the cabinet never had the option set
};
// The fields of a cabinet in the order they are shown when none are asked for. The client reads
// a flag as on when its value holds "ON" and off when it holds only "OFF".
constexpr CabinetField kCabinetFields[] = {
    {"desc", ""},        {"storlocl", ""},   {"encrypt", "ON"},  {"compress", "ON"},
    {"keeppath", "OFF"}, {"storeas", "OFF"}, {"renames", "OFF"},
};

// Control bytes in output lines would end lines early or forge replies.
std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

std::vector<std::string> split_fields(std::string_view list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        std::string_view f = list.substr(start, comma - start);
        while (!f.empty() && f.front() == ' ') f.remove_prefix(1);
        while (!f.empty() && f.back() == ' ') f.remove_suffix(1);
        if (!f.empty()) out.push_back(lower_ascii(f));
        start = comma + 1;
    }
    return out;
}

// "show area <mask> [fields(...)]" and "show cabinet ..." (the object word names the entries).
CmdAnswer ShowCabinets(CmdContext& ctx, const CmdLine& cmd) {
    // The client sends the mask as typed, without quotes: a blank stays in it.
    std::string mask = cmd.words.empty() ? "*" : strip_double_quotes(cmd.words_text);
    std::vector<std::string> fields;
    if (auto list = cmd.option("fields")) fields = split_fields(*list);
    if (fields.empty()) {
        fields.push_back(cmd.object);
        for (const CabinetField& f : kCabinetFields) fields.emplace_back(f.name);
    }
    CmdAnswer answer;
    answer.title = "show " + cmd.object + " " + printable(mask);
    for (const CabinetRecord& c : ctx.catalogue.Cabinets(ctx.user.enterprise_id)) {
        if (!wildcard_match(mask, c.name)) continue;
        std::vector<std::string> lines;
        for (const std::string& field : fields) {
            if (field == "area" || field == "cabinet") {
                lines.push_back(field + ": \"" + printable(c.name) + "\"");
            } else if (field == "desc") {
                lines.push_back("desc: " + printable(c.description));
            } else {
                for (const CabinetField& f : kCabinetFields) {
                    if (field != f.name) continue;
                    lines.push_back(field + ": " +
                                    printable(cabinet_option(c.options, field).value_or(f.fallback)));
                }
            }
        }
        answer.entries.push_back(std::move(lines));
    }
    return answer;
}

// "add cabinet "<name>" desc(<text>)".
CmdAnswer AddCabinet(CmdContext& ctx, const CmdLine& cmd) {
    if (cmd.words.empty()) return {"501 YIXCMD002E Give the cabinet as \"<name>\""};
    const std::string& name = cmd.words.front();
    if (std::string refusal = cabinet_name_refusal(name, "Cabinet name"); !refusal.empty())
        return {"501 YIXCMD002E " + refusal};
    const std::string desc = cmd.option("desc").value_or("");
    if (character_count(desc) > kMaxFieldCharacters)
        return {"501 YIXCMD002E Description too long. Must be 255 characters or less"};
    if (ctx.catalogue.FindCabinet(ctx.user.enterprise_id, name))
        return {"450 YIXHAD001E Cabinet " + name + " exists"};
    std::string error;
    if (!ctx.catalogue.AddCabinet(ctx.user.enterprise, name, printable(desc), "", &error))
        return {"451 Cannot add cabinet " + name};
    return {"250 Cabinet " + name + " added"};
}

// "rename cabinet "<old>" newname("<new>") confirm(rename,"<new>")".
CmdAnswer RenameCabinet(CmdContext& ctx, const CmdLine& cmd) {
    auto new_name = cmd.option("newname");
    if (cmd.words.empty() || !new_name)
        return {"550 YIXCAT007E Give the cabinet and newname(\"<new name>\")"};
    const std::string& old_name = cmd.words.front();
    std::string to = strip_double_quotes(*new_name);
    if (std::string refusal = cabinet_name_refusal(to, "new cabinet name"); !refusal.empty())
        return {"550 YIXCAT007E " + refusal};
    // The confirmation repeats the new name, so that a stray command renames nothing.
    auto confirm = cmd.option("confirm");
    std::string_view expected = confirm ? std::string_view(*confirm) : std::string_view();
    size_t comma = expected.find(',');
    if (!confirm || comma == std::string_view::npos || !verb_equals(expected.substr(0, comma), "rename") ||
        strip_double_quotes(expected.substr(comma + 1)) != to)
        return {"550 YIXCAT007E Rename of " + old_name + " not confirmed"};
    switch (ctx.catalogue.RenameCabinet(ctx.user.enterprise_id, old_name, to)) {
        case RenameResult::Renamed:
            return {"250 Cabinet " + old_name + " renamed to " + to};
        case RenameResult::Exists:
            return {"550 YIXCAT007E Cabinet " + to + " exists"};
        case RenameResult::NotFound:
            break;
    }
    return {"550 YIXCAT007E Cabinet " + old_name + " not found"};
}

// "remove cabinet "<name>" confirm(remove,"<name>",PRUNE) class(<class>)": the cabinet goes with
// its folders, files and stored bytes.
CmdAnswer RemoveCabinet(CmdContext& ctx, const CmdLine& cmd) {
    if (cmd.words.empty()) return {"550 YIXCAT007E Give the cabinet as \"<name>\""};
    const std::string& name = cmd.words.front();
    // The confirmation repeats the name and asks for the prune, so that a stray command removes
    // nothing. Names hold no double quote, so the quoted name ends at the next one.
    auto confirm = cmd.option("confirm");
    std::string_view expected = confirm ? std::string_view(*confirm) : std::string_view();
    const size_t comma = expected.find(',');
    bool confirmed =
        confirm && comma != std::string_view::npos && verb_equals(expected.substr(0, comma), "remove");
    if (confirmed) {
        std::string_view rest = expected.substr(comma + 1);
        const size_t close =
            rest.size() > 1 && rest.front() == '"' ? rest.find('"', 1) : std::string_view::npos;
        confirmed = close != std::string_view::npos && names_equal(rest.substr(1, close - 1), name) &&
                    rest.substr(close + 1, 1) == "," && verb_equals(rest.substr(close + 2), "PRUNE");
    }
    if (!confirmed) return {"550 YIXCAT007E Remove of " + printable(name) + " not confirmed"};
    std::vector<int64_t> unneeded;
    if (!ctx.catalogue.RemoveCabinet(ctx.user.enterprise_id, name, &unneeded))
        return {"550 YIXCAT007E Cabinet " + printable(name) + " not found"};
    std::error_code ec;
    for (int64_t id : unneeded) std::filesystem::remove(ctx.catalogue.files_dir() / std::to_string(id), ec);
    return {"250 Cabinet " + printable(name) + " removed"};
}

// Document links name a stored file by its id, under a prefix that tells them from other words.
constexpr std::string_view kDocLinkPrefix = "QL";

// "show entity DOCLOCN('<enterprise>/file/<cabinet>//<name>')": the link of a stored file, on
// the last reply line; "show entity DOCLINK(<link>)": the file a link names, as the three quoted
// fields path, cabinet and enterprise. Only files of the user's own enterprise are found.
CmdAnswer ShowEntity(CmdContext& ctx, const CmdLine& cmd) {
    constexpr const char* kNotFound = "550 RUQF012E File not found";
    if (auto where = cmd.option("doclocn")) {
        auto quoted = parse_quoted_operand(*where);
        const std::string path = quoted ? quoted->text : std::string();
        const size_t file_word = path.find("/file/");
        const size_t split =
            file_word == std::string::npos ? std::string::npos : path.find("//", file_word + 6);
        if (!quoted || !quoted->rest.empty() || split == std::string::npos)
            return {"501 YIXCMD002E Give the file as '<enterprise>/file/<cabinet>//<name>'"};
        auto name = normalize_server_name(path.substr(split + 2));
        if (!name || !names_equal(path.substr(0, file_word), ctx.user.enterprise)) return {kNotFound};
        auto cabinet = ctx.catalogue.FindCabinet(ctx.user.enterprise_id,
                                                 path.substr(file_word + 6, split - file_word - 6));
        auto file = cabinet ? ctx.catalogue.FindFile(cabinet->id, *name) : std::nullopt;
        if (!file) return {kNotFound};
        char id[24];
        std::snprintf(id, sizeof id, "%012lld", static_cast<long long>(file->id));
        return {"250 DocLink=" + std::string(kDocLinkPrefix) + id};
    }
    if (auto link = cmd.option("doclink")) {
        std::string_view text = *link;
        int64_t id = 0;
        bool valid = text.size() > kDocLinkPrefix.size() && text.size() <= kDocLinkPrefix.size() + 18 &&
                     verb_equals(text.substr(0, kDocLinkPrefix.size()), kDocLinkPrefix);
        for (char c : valid ? text.substr(kDocLinkPrefix.size()) : std::string_view()) {
            if (c < '0' || c > '9')
                valid = false;
            else
                id = id * 10 + (c - '0');
        }
        auto found = valid ? ctx.catalogue.FileById(ctx.user.enterprise_id, id) : std::nullopt;
        if (!found) return {"550 RUQF012E DocLink " + printable(text) + " not found"};
        CmdAnswer answer;
        answer.title = "DocLink " + printable(text);
        answer.entries.push_back({"\"" + printable(found->second) + "\" \"" + printable(found->first) +
                                  "\" \"" + printable(ctx.user.enterprise) + "\""});
        return answer;
    }
    return {"501 YIXCMD002E Give DOCLOCN('<path>') or DOCLINK(<link>)"};
}

// Reads "VERCTL=(<versions>,<period><unit>)", the unit a word or its first letter (D, M, Y).
bool parse_verctl(std::string_view text, int64_t* versions, std::string* period) {
    if (text.size() < 8 || !verb_equals(text.substr(0, 8), "VERCTL=(") || text.back() != ')') return false;
    text = text.substr(8, text.size() - 9);
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos || comma == 0 || comma > 6) return false;
    *versions = 0;
    for (char c : text.substr(0, comma)) {
        if (c < '0' || c > '9') return false;
        *versions = *versions * 10 + (c - '0');
    }
    std::string_view rest = text.substr(comma + 1);
    size_t digits = 0;
    while (digits < rest.size() && digits < 6 && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0 || *versions < 1) return false;
    const std::string_view unit = rest.substr(digits);
    for (const char* word : {"Days", "Months", "Years"}) {
        const std::string_view w(word);
        if ((unit.size() == 1 && verb_equals(unit, w.substr(0, 1))) || verb_equals(unit, w)) {
            *period = std::string(rest.substr(0, digits)) + std::string(w);
            return true;
        }
    }
    return false;
}

// "set fileattr '<name>'VERCTL=(<n>,<period><unit>)" (a blank before VERCTL may be there): how
// many versions of the file are kept, and for how long.
CmdAnswer SetFileAttributes(CmdContext& ctx, const CmdLine& cmd) {
    constexpr const char* kSyntax =
        "501 YIXCMD002E Give the file as '<name>'VERCTL=(<versions>,<period><unit>)";
    if (cmd.words.empty()) return {kSyntax};
    auto quoted = parse_quoted_operand(cmd.words.front());
    if (!quoted) return {kSyntax};
    std::string option(quoted->rest);
    if (option.empty()) {
        if (auto v = cmd.option("verctl=")) option = "VERCTL=(" + *v + ")";
    }
    int64_t versions = 0;
    std::string period;
    if (!parse_verctl(option, &versions, &period)) return {kSyntax};
    auto name = normalize_server_name(quoted->text);
    if (!name || !ctx.cabinet_id ||
        !ctx.catalogue.SetVersionControl(*ctx.cabinet_id, *name, versions, period))
        return {"550 RUQF012E File not found"};
    return {"250 File attributes set"};
}

struct CmdVerb {
    const char* verb;
    const char* object;
    CmdAnswer (*handler)(CmdContext&, const CmdLine&);
    bool administrators_only;  // what changes users, rules or cabinets
};

// The client says "area" in the cabinet tree and "cabinet" in the administration dialogs.
constexpr CmdVerb kCmdVerbs[] = {
    {"show", "area", ShowCabinets, false},    {"show", "cabinet", ShowCabinets, false},
    {"add", "area", AddCabinet, true},        {"add", "cabinet", AddCabinet, true},
    {"rename", "area", RenameCabinet, true},  {"rename", "cabinet", RenameCabinet, true},
    {"remove", "area", RemoveCabinet, true},  {"remove", "cabinet", RemoveCabinet, true},
    {"alter", "cabinet", AlterCabinet, true}, {"alter", "area", AlterCabinet, true},
    {"show", "entity", ShowEntity, false},    {"set", "fileattr", SetFileAttributes, false},
    {"show", "user", ShowUsers, true},        {"add", "user", AddUser, true},
    {"alter", "user", AlterUser, true},       {"rename", "user", RenameUser, true},
    {"remove", "user", RemoveUser, true},     {"set", "user", SetUser, true},
    {"show", "access", ShowAccess, true},     {"add", "access", AddAccess, true},
    {"remove", "access", RemoveAccess, true}, {"show", "enterprise", ShowEnterprise, false},
};

}  // namespace

std::string page_reply(const std::string& title, const std::vector<std::vector<std::string>>& entries,
                       uint64_t after, size_t page_entries, size_t max_bytes) {
    std::string head = "250-" + title;
    // Room for the longest last line, "250 ..more after " and 20 digits, and its CR LF.
    constexpr size_t kLastLineRoom = 17 + 20 + 2;
    std::string body;
    size_t used = head.size() + kCrLf.size() + kLastLineRoom;
    uint64_t next = after;
    while (next < entries.size()) {
        std::string entry;
        for (const std::string& line : entries[next]) {
            entry += line;
            entry += kCrLf;
        }
        bool page_full = page_entries != 0 && next - after >= page_entries;
        // One entry always goes, so that the client makes progress whatever the limit.
        if (next > after && (page_full || used + entry.size() > max_bytes)) break;
        used += entry.size();
        body += entry;
        ++next;
    }
    std::string last = next < entries.size()
                           ? "250 ..more after " + std::to_string(next)
                           : "250 End of list, " + std::to_string(entries.size()) + " entries";
    return head + std::string(kCrLf) + body + last;
}

std::string run_cmd(CmdContext& context, std::string_view operand) {
    auto cmd = parse_cmd_line(operand);
    if (!cmd) return kUnknownCmd;
    for (const CmdVerb& v : kCmdVerbs) {
        if (cmd->verb != v.verb || cmd->object != v.object) continue;
        if (v.administrators_only && !context.catalogue.IsAdministrator(context.user.id))
            return not_administrator_reply(context.user);
        CmdAnswer answer = v.handler(context, *cmd);
        if (answer.reply) return *answer.reply;
        return page_reply(answer.title, answer.entries, cmd->after, context.page_entries, kMaxLine);
    }
    return kUnknownCmd;
}

}  // namespace archive
