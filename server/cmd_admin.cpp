/*
 * Handles the administration commands: listing, adding, altering, renaming and removing users, the
 * access rules of one chosen user, a cabinet's description and a summary of the enterprise. Each
 * handler takes the session context and a parsed command line, checks its words and options, calls
 * the catalogue, and answers with one reply line or a title with entries. Text from the client or
 * from storage that is echoed back passes through printable or frame_text first, so it cannot
 * break the reply framing. The rule commands act on the user that SetUser stored in
 * ctx.target_user for the connection, so set user must come first. Renames and removes also
 * require a confirm option that repeats the verb and the name.
 */
#include "server/cmd_admin.h"

#include "server/names.h"
#include "server/password.h"

namespace archive {

namespace {

// A limit in bytes, because check_user_id compares size() against it.
constexpr size_t kMaxUserId = 255;
constexpr std::string_view kRightLetters = "RWDAE";

// Control bytes would end a reply line early or forge one.
std::string printable(std::string_view text) {
    std::string out(text);
    // Bytes below 0x20 and DEL become '?'; bytes from 0x80 upward pass through, so multi-byte
    // UTF-8 text stays intact.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

// A title or a text of a one-line reply: the client reads a ':' in any reply line as an
// attribute, so none goes out there.
std::string frame_text(std::string_view text) {
    // Builds on printable, so "a:b" with a tab goes out as "a?b?" with both the tab and the colon
    // replaced.
    std::string out = printable(text);
    for (char& c : out)
        if (c == ':') c = '?';
    return out;
}

// Checks only the shape, eight ASCII digits: "99999999" passes, while "2099-1-1" fails on its
// length.
bool is_date(std::string_view s) {
    if (s.size() != 8) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// An empty string passes, so an absent allow or prevent is valid, and repeated letters such as
// "RR" pass as well.
bool valid_letters(std::string_view letters) {
    return only_characters(letters, kRightLetters);
}

// Word 0 is the object the command names (a user id or rule path), so only the words after it are
// searched.
bool is_word(const CmdLine& cmd, std::string_view word) {
    for (size_t i = 1; i < cmd.words.size(); ++i)
        if (verb_equals(cmd.words[i], word)) return true;
    return false;
}

// "<verb>,"<name>"" as the confirmation of a rename or a remove repeats it.
bool confirmed(const CmdLine& cmd, std::string_view verb, std::string_view name) {
    // A worked example: confirm `remove,"bob"` has its comma at 5 and size 11; text[6] and the
    // last byte are quotes, and substr(7, 3) yields "bob", which must match the name ignoring
    // case. Anything after the comma that is shorter than two characters fails the size check.
    auto confirm = cmd.option("confirm");
    if (!confirm) return false;
    std::string_view text = *confirm;
    const size_t comma = text.find(',');
    return comma != std::string_view::npos && verb_equals(text.substr(0, comma), verb) &&
           text.size() > comma + 2 && text[comma + 1] == '"' && text.back() == '"' &&
           names_equal(text.substr(comma + 2, text.size() - comma - 3), name);
}

// Splits on commas, trims spaces, lowercases each piece and drops empty ones: " Name, ,EMAIL"
// gives {"name", "email"}. The loop condition start <= size also reads the piece after a final
// comma; start then becomes size + 1 and the loop ends.
std::vector<std::string> field_list(const CmdLine& cmd) {
    std::vector<std::string> out;
    auto list = cmd.option("fields");
    if (!list) return out;
    size_t start = 0;
    while (start <= list->size()) {
        size_t comma = list->find(',', start);
        if (comma == std::string::npos) comma = list->size();
        std::string_view f = std::string_view(*list).substr(start, comma - start);
        while (!f.empty() && f.front() == ' ') f.remove_prefix(1);
        while (!f.empty() && f.back() == ' ') f.remove_suffix(1);
        if (!f.empty()) out.push_back(lower_ascii(f));
        start = comma + 1;
    }
    return out;
}

// An unknown field name yields none, so ShowUsers drops it without an error. For a suspended user
// with note "away", the status line reads "status: suspended away".
std::optional<std::string> user_field(const UserFields& u, const std::string& field) {
    if (field == "user") return "user: \"" + printable(u.userid) + "\"";
    if (field == "name") return "name: " + printable(u.name);
    if (field == "position") return "position: " + printable(u.position);
    if (field == "location") return "location: " + printable(u.location);
    if (field == "telephone" || field == "tel") return "telephone: " + printable(u.telephone);
    if (field == "email") return "email: " + printable(u.email);
    if (field == "validfrom") return "validfrom: " + u.valid_from;
    if (field == "validto") return "validto: " + u.valid_to;
    if (field == "status")
        return u.suspended ? "status: suspended" + (u.smsg.empty() ? "" : " " + printable(u.smsg))
                           : std::string("status: active");
    return std::nullopt;
}

// The field options of "add user" and "alter user", checked; a refusal text when one is bad.
std::optional<std::string> read_user_options(const CmdLine& cmd, UserChange& change) {
    struct Field {
        const char* option;
        std::optional<std::string> UserChange::*member;
    } fields[] = {
        {"position", &UserChange::position}, {"name", &UserChange::name},
        {"location", &UserChange::location}, {"tel", &UserChange::telephone},
        {"email", &UserChange::email},       {"validfrom", &UserChange::valid_from},
        {"validto", &UserChange::valid_to},  {"smsg", &UserChange::smsg},
    };
    // Each option is checked and then stored through its member pointer; the first bad option
    // returns its refusal, and the fields set before it in the change are simply not used.
    for (const Field& f : fields) {
        auto value = cmd.option(f.option);
        if (!value) continue;
        // The length is counted in UTF-8 characters, not bytes, by character_count.
        if (character_count(*value) > kMaxFieldCharacters)
            return "501 YIXCMD002E " + std::string(f.option) + " too long. Must be 255 characters or less";
        // The "valid" prefix picks out validfrom and validto as the two options that must be
        // dates.
        const bool date = std::string_view(f.option).substr(0, 5) == "valid";
        if (date && !is_date(*value)) return "501 YIXCMD002E " + std::string(f.option) + " takes YYYYMMDD";
        change.*f.member = printable(*value);
    }
    if (auto password = cmd.option("password")) {
        if (password->empty()) return std::string("501 YIXCMD002E The password cannot be empty");
        // The plain password is hashed here, so only the hash goes into the change.
        change.password = hash_password(*password);
    }
    // Any suspend value other than on or off, in any case, is refused. Giving suspend without smsg
    // sets the note to empty, so "suspend(off)" alone also clears an old note.
    if (auto suspend = cmd.option("suspend")) {
        if (verb_equals(*suspend, "on"))
            change.suspended = true;
        else if (verb_equals(*suspend, "off"))
            change.suspended = false;
        else
            return std::string("501 YIXCMD002E suspend takes on or off");
        // The note goes with the state it explains.
        if (!change.smsg) change.smsg = std::string();
    }
    return std::nullopt;
}

// The length limit applies to bytes, and every byte must be one of kUserIdCharacters; an empty id
// is refused as well.
std::optional<std::string> check_user_id(const std::string& id) {
    if (id.empty() || id.size() > kMaxUserId || !only_characters(id, kUserIdCharacters))
        return "501 YIXCMD002E User id " + frame_text(id) + " is not valid";
    return std::nullopt;
}

// The rule commands' user: the one "set user" named on this connection, while it exists.
std::optional<int64_t> rule_target(CmdContext& ctx) {
    if (!ctx.target_user || !*ctx.target_user) return std::nullopt;
    return **ctx.target_user;
}
constexpr const char* kNoTarget = "550 YIXCAT007E No user is set: send set user first";

}  // namespace

// True for empty text, since no character is then outside the allowed set.
bool only_characters(std::string_view text, std::string_view allowed) {
    for (char c : text)
        if (allowed.find(c) == std::string_view::npos) return false;
    return true;
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx): "é" is two bytes but counts
// as 1.
size_t character_count(std::string_view utf8) {
    size_t n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

// An empty result means the name is acceptable. Characters are checked before the length, so a
// long name with a bad character is refused for the character, and only its first bad character is
// named.
std::string cabinet_name_refusal(std::string_view name, std::string_view what) {
    const std::string kind(what);
    if (name.empty())
        return kind == "Cabinet name" ? "You must specify a name and a description."
                                      : "You must specify a new name.";
    for (char c : name)
        if (kCabinetNameCharacters.find(c) == std::string_view::npos)
            return "Invalid character \"" + printable(std::string_view(&c, 1)) + "\" in " + kind;
    if (name.size() > kMaxCabinetName) return kind + " too long. Must be 128 characters or less";
    return {};
}

// Both the user id and the enterprise name pass through frame_text because they go into a one-line
// reply.
std::string not_administrator_reply(const UserRecord& user) {
    return "550 YIXSEC001E " + frame_text(user.userid) + " is not an administrator of enterprise " +
           frame_text(user.enterprise);
}

// The mask defaults to "*" and the fields default to all nine. A user whose requested fields are
// all unknown still adds an entry, but that entry is empty.
CmdAnswer ShowUsers(CmdContext& ctx, const CmdLine& cmd) {
    const std::string mask = cmd.words.empty() ? "*" : cmd.words.front();
    std::vector<std::string> fields = field_list(cmd);
    if (fields.empty())
        fields = {"user",  "name",      "position", "location", "telephone",
                  "email", "validfrom", "validto",  "status"};
    CmdAnswer answer;
    answer.title = "show user " + frame_text(mask);
    for (const UserFields& u : ctx.catalogue.Users(ctx.user.enterprise_id)) {
        if (!wildcard_match(mask, u.userid)) continue;
        std::vector<std::string> lines;
        for (const std::string& field : fields)
            if (auto line = user_field(u, field)) lines.push_back(std::move(*line));
        answer.entries.push_back(std::move(lines));
    }
    return answer;
}

// The id is checked first, then the options, then the password, which is required. Validfrom
// defaults to 19700101 and validto to kFarFuture. Both an existing id and a failed insert are
// reported as "exists".
CmdAnswer AddUser(CmdContext& ctx, const CmdLine& cmd) {
    const std::string id = cmd.words.empty() ? std::string() : cmd.words.front();
    if (auto refusal = check_user_id(id)) return {*refusal};
    UserChange change;
    if (auto refusal = read_user_options(cmd, change)) return {*refusal};
    if (!change.password) return {"501 YIXCMD002E Give password(<password>)"};
    UserFields fields;
    fields.userid = id;
    fields.name = change.name.value_or("");
    fields.position = change.position.value_or("");
    fields.location = change.location.value_or("");
    fields.telephone = change.telephone.value_or("");
    fields.email = change.email.value_or("");
    fields.valid_from = change.valid_from.value_or("19700101");
    fields.valid_to = change.valid_to.value_or(kFarFuture);
    fields.suspended = change.suspended.value_or(false);
    fields.smsg = change.smsg.value_or("");
    if (ctx.catalogue.FindUserFields(ctx.user.enterprise_id, id) ||
        !ctx.catalogue.AddUserFields(ctx.user.enterprise_id, fields, *change.password))
        return {"450 YIXHAD001E User " + frame_text(id) + " exists"};
    return {"250 User " + frame_text(id) + " added"};
}

// With no field options at all, the answer is still "changed" as long as the user exists.
CmdAnswer AlterUser(CmdContext& ctx, const CmdLine& cmd) {
    if (cmd.words.empty()) return {"501 YIXCMD002E Give the user as \"<id>\""};
    const std::string& id = cmd.words.front();
    UserChange change;
    if (auto refusal = read_user_options(cmd, change)) return {*refusal};
    if (!ctx.catalogue.AlterUser(ctx.user.enterprise_id, id, change))
        return {"550 YIXCAT007E User " + frame_text(id) + " not found"};
    return {"250 User " + frame_text(id) + " changed"};
}

// The new id is checked before the confirmation, and the confirmation must name the new id:
// newname("robert") needs confirm(rename,"robert"). Only the old id is compared with the logged-on
// user.
CmdAnswer RenameUser(CmdContext& ctx, const CmdLine& cmd) {
    auto new_name = cmd.option("newname");
    if (cmd.words.empty() || !new_name) return {"550 YIXCAT007E Give the user and newname(\"<new id>\")"};
    const std::string& old_id = cmd.words.front();
    const std::string to = strip_double_quotes(*new_name);
    if (to.empty() || to.size() > kMaxUserId || !only_characters(to, kCabinetNameCharacters))
        return {"550 YIXCAT007E User id " + frame_text(to) + " is not valid"};
    if (!confirmed(cmd, "rename", to))
        return {"550 YIXCAT007E Rename of " + frame_text(old_id) + " not confirmed"};
    if (names_equal(old_id, ctx.user.userid)) return {"550 YIXCAT007E The own user cannot be renamed"};
    switch (ctx.catalogue.RenameUser(ctx.user.enterprise_id, old_id, to)) {
        case RenameResult::Renamed:
            return {"250 User " + frame_text(old_id) + " renamed to " + frame_text(to)};
        case RenameResult::Exists:
            return {"550 YIXCAT007E User " + frame_text(to) + " exists"};
        case RenameResult::NotFound:
            break;
    }
    return {"550 YIXCAT007E User " + frame_text(old_id) + " not found"};
}

// The confirmation names the user being removed, and the logged-on user cannot remove its own id.
CmdAnswer RemoveUser(CmdContext& ctx, const CmdLine& cmd) {
    if (cmd.words.empty()) return {"550 YIXCAT007E Give the user as \"<id>\""};
    const std::string& id = cmd.words.front();
    if (!confirmed(cmd, "remove", id))
        return {"550 YIXCAT007E Remove of " + frame_text(id) + " not confirmed"};
    if (names_equal(id, ctx.user.userid)) return {"550 YIXCAT007E The own user cannot be removed"};
    if (!ctx.catalogue.RemoveUser(ctx.user.enterprise_id, id))
        return {"550 YIXCAT007E User " + frame_text(id) + " not found"};
    return {"250 User " + frame_text(id) + " removed"};
}

// The row id is stored instead of the name, so a later rename of that user keeps it as the target.
// The reply uses the stored spelling of the id.
CmdAnswer SetUser(CmdContext& ctx, const CmdLine& cmd) {
    // A refused choice leaves no earlier user chosen: rules sent after it land on nobody.
    if (ctx.target_user) ctx.target_user->reset();
    if (cmd.words.empty()) return {"550 YIXCAT007E Give the user as \"<id>\""};
    const std::string& id = cmd.words.front();
    auto user = ctx.catalogue.FindUser(ctx.user.enterprise_id, id);
    if (!user) return {"550 YIXCAT007E User " + frame_text(id) + " not found"};
    if (ctx.target_user) *ctx.target_user = user->id;
    return {"250 User " + frame_text(user->userid) + " set"};
}

// Entries are filtered by the wildcard mask against each rule's path, in the path order that
// AccessRules returns.
CmdAnswer ShowAccess(CmdContext& ctx, const CmdLine& cmd) {
    auto target = rule_target(ctx);
    if (!target) return {kNoTarget};
    const std::string mask = cmd.words.empty() ? "*" : cmd.words.front();
    CmdAnswer answer;
    answer.title = "show access " + frame_text(mask);
    for (const AccessRule& rule : ctx.catalogue.AccessRules(*target)) {
        if (!wildcard_match(mask, rule.path)) continue;
        answer.entries.push_back(
            {"access: \"" + printable(rule.path) + "\"", "allow: " + rule.allow, "prevent: " + rule.prevent});
    }
    return answer;
}

// The path must start with "./", be 3 to 1024 bytes long and contain no control bytes; comparing
// it with printable(path) detects any control byte.
CmdAnswer AddAccess(CmdContext& ctx, const CmdLine& cmd) {
    auto target = rule_target(ctx);
    if (!target) return {kNoTarget};
    if (cmd.words.empty()) return {"501 YIXCMD002E Give the rule path as \"<path>\""};
    const std::string& path = cmd.words.front();
    if (path.size() < 3 || path.compare(0, 2, "./") != 0 || path.size() > 1024 || printable(path) != path)
        return {"501 YIXCMD002E Rule path " + frame_text(path) + " is not valid"};
    const std::string allow = cmd.option("allow").value_or("");
    const std::string prevent = cmd.option("prevent").value_or("");
    if (!valid_letters(allow) || !valid_letters(prevent))
        return {"501 YIXCMD002E Rights are letters of " + std::string(kRightLetters)};
    const bool replace = is_word(cmd, "replace");
    // Without replace, an empty-allow admin rule is stored like any other, and IsAdministrator
    // still answers false for it.
    if (replace && allow.empty() && names_equal(path, kAdminRulePath)) {
        ctx.catalogue.RemoveAccessRule(*target, path);
        return {"250 Access rule " + frame_text(path) + " removed"};
    }
    // A user removed after set user also lands here and is reported as an existing rule.
    if (!ctx.catalogue.SetAccessRule(*target, AccessRule{path, allow, prevent}, replace))
        return {"450 YIXHAD001E Access rule " + frame_text(path) + " exists"};
    return {"250 Access rule " + frame_text(path) + " set"};
}

// The confirmation repeats the rule path, compared without regard to case by names_equal.
CmdAnswer RemoveAccess(CmdContext& ctx, const CmdLine& cmd) {
    auto target = rule_target(ctx);
    if (!target) return {kNoTarget};
    if (cmd.words.empty()) return {"501 YIXCMD002E Give the rule path as \"<path>\""};
    const std::string& path = cmd.words.front();
    if (!confirmed(cmd, "remove", path))
        return {"550 YIXCAT007E Remove of " + frame_text(path) + " not confirmed"};
    if (!ctx.catalogue.RemoveAccessRule(*target, path))
        return {"550 YIXCAT007E Access rule " + frame_text(path) + " not found"};
    return {"250 Access rule " + frame_text(path) + " removed"};
}

// The description is stored through printable; a name that matches no cabinet of the enterprise
// gives not found.
CmdAnswer AlterCabinet(CmdContext& ctx, const CmdLine& cmd) {
    if (cmd.words.empty()) return {"501 YIXCMD002E Give the cabinet as \"<name>\""};
    const std::string& name = cmd.words.front();
    auto desc = cmd.option("desc");
    if (!desc) return {"501 YIXCMD002E Give desc(<text>)"};
    if (!ctx.catalogue.SetCabinetDescription(ctx.user.enterprise_id, name, printable(*desc)))
        return {"550 YIXCAT007E Cabinet " + frame_text(name) + " not found"};
    return {"250 Cabinet " + frame_text(name) + " changed"};
}

// Only the session's own enterprise is looked up; the given name is merely compared with its
// current name, so any other name, including a former name kept as an alias, answers not found.
CmdAnswer ShowEnterprise(CmdContext& ctx, const CmdLine& cmd) {
    const std::string name = cmd.words.empty() ? ctx.user.enterprise : cmd.words.front();
    auto enterprise = ctx.catalogue.FindEnterprise(ctx.user.enterprise);
    if (!enterprise || !names_equal(name, enterprise->name))
        return {"550 YIXCAT007E Enterprise " + frame_text(name) + " not found"};
    const std::vector<UserFields> users = ctx.catalogue.Users(enterprise->id);
    size_t suspended = 0;
    for (const UserFields& u : users) suspended += u.suspended ? 1 : 0;
    CmdAnswer answer;
    answer.title = "show enterprise " + frame_text(enterprise->name);
    answer.entries.push_back({
        "enterprise: \"" + printable(enterprise->name) + "\"",
        "validto: " + enterprise->valid_to,
        "users: " + std::to_string(users.size()),
        "suspended: " + std::to_string(suspended),
        "cabinets: " + std::to_string(ctx.catalogue.Cabinets(enterprise->id).size()),
    });
    return answer;
}

}  // namespace archive
