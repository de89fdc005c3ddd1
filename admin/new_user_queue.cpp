/*
 * Checks the new-user dialog's OK and turns the difference between its current values and the
 * values it opened with into an ordered list of server commands. BuildUserQueue emits an add or
 * alter of the user, removals of deleted rules, additions of rows marked "*" and an administrator
 * change, with a set-user command before the rule commands. As the server accepts each command,
 * ApplyDone moves the state past it. A queue built again after a partial failure then leaves out
 * what already took effect.
 */
#include "admin/new_user_queue.h"

#include <algorithm>

namespace {

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Piece("tel", "555") gives " tel(555)"; the value goes in unquoted, which is why CheckNewUser
// refuses values that would change the command.
std::string Piece(const char* name, const std::string& value) {
    return std::string(" ") + name + "(" + value + ")";
}

struct FieldPiece {
    const char* name;
    std::string UserFieldValues::*member;
};
// The order in which the pieces go out, for adding and changing alike.
constexpr FieldPiece kPieces[] = {
    {"position", &UserFieldValues::position}, {"name", &UserFieldValues::name},
    {"location", &UserFieldValues::location}, {"tel", &UserFieldValues::telephone},
    {"email", &UserFieldValues::email},       {"validfrom", &UserFieldValues::valid_from},
    {"validto", &UserFieldValues::valid_to},
};

// Administrator is left out because it goes to the server as its own rule command, not in the user
// text.
bool FieldsUntouched(const UserFieldValues& a, const UserFieldValues& b) {
    for (const FieldPiece& p : kPieces)
        if (a.*p.member != b.*p.member) return false;
    return a.suspended == b.suspended;
}

}  // namespace

std::optional<std::string> CheckNewUser(const NewUserState& s) {
    if (!s.change_mode && (s.userid.empty() || s.password.empty()))
        return std::string("You must specify an userid and password.");
    // Compared in both modes, so in change mode a blank password needs a blank confirmation too.
    if (s.password != s.confirm) return std::string("Your password does not match the confirm value.");
    if (!s.change_mode) {
        if (auto c = FirstCharacterOutside(s.userid, kUserIdCharacters))
            return InvalidCharacterText(*c, "userid");
    }
    if (FirstUnsafeCharacter(s.password)) return std::string(kUnsafePasswordText);
    // The cabinet names checked are the ones BuildUserQueue puts into commands: rows marked "*"
    // and deleted cabinets that still have a rule on the server.
    std::vector<NamedValue> values = {
        {&s.userid, "userid"},
        {&s.values.position, "position"},
        {&s.values.name, "name"},
        {&s.values.location, "location"},
        {&s.values.telephone, "telephone"},
        {&s.values.email, "e-mail"},
    };
    for (const RuleRow& row : s.rules)
        if (row.changed == "*") values.push_back({&row.cabinet, "cabinet name"});
    for (const std::string& cabinet : s.deleted)
        if (Contains(s.on_server, cabinet)) values.push_back({&cabinet, "cabinet name"});
    return UnsafeValueText(values);
}

std::vector<QueuedCommand> BuildUserQueue(const NewUserState& s, const std::string& me, const std::tm& now) {
    std::vector<QueuedCommand> queue;
    const std::string id = "\"" + s.userid + "\"";
    std::string outcome;
    // New mode sends every piece, empty ones included; flag is true because the text carries a
    // password.
    if (!s.change_mode) {
        std::string text = "cmd add user " + id + Piece("password", s.password);
        for (const FieldPiece& p : kPieces) text += Piece(p.name, s.values.*p.member);
        if (s.values.suspended) text += SuspendPiece(true, me, now);
        queue.push_back(QueuedCommand{QueuedKind::kAddUser, text, {}, true, {}});
        outcome = "Added user " + id;
    } else if (!s.password.empty() || !FieldsUntouched(s.values, s.opening)) {
        std::string text = "cmd alter user " + id;
        if (!s.password.empty()) text += Piece("password", s.password);
        for (const FieldPiece& p : kPieces)
            if (s.values.*p.member != s.opening.*p.member) text += Piece(p.name, s.values.*p.member);
        // A suspended user gets a suspend note each time; a release note goes out only when the
        // opening values were suspended.
        if (s.values.suspended)
            text += SuspendPiece(true, me, now);
        else if (s.opening.suspended)
            text += SuspendPiece(false, me, now);
        queue.push_back(QueuedCommand{QueuedKind::kAlterUser, text, {}, !s.password.empty(), {}});
        outcome = "Changed user " + id;
    }

    bool user_set = false;
    // Emits the set-user command once, before the first rule command, and not at all when no rule
    // command is queued.
    auto set_user_once = [&] {
        if (user_set) return;
        queue.push_back(QueuedCommand{QueuedKind::kSetUser, SetUserCommand(s.userid), {}, false, {}});
        user_set = true;
    };
    for (const std::string& cabinet : s.deleted) {
        if (!Contains(s.on_server, cabinet)) continue;
        set_user_once();
        queue.push_back(
            QueuedCommand{QueuedKind::kRemoveRule, RemoveRuleCommand(cabinet), cabinet, false, {}});
        if (s.change_mode) outcome = "Changed user " + id;
    }
    for (const RuleRow& row : s.rules) {
        if (row.changed != "*") continue;
        set_user_once();
        queue.push_back(QueuedCommand{QueuedKind::kAddRule,
                                      AddRuleCommand(row.cabinet, row.allow, row.prevent),
                                      row.cabinet,
                                      false,
                                      {}});
        if (s.change_mode) outcome = "Changed user " + id;
    }
    // Pushes a set-user of its own whether or not the rule loops queued one. In change mode with
    // only this difference the outcome stays empty.
    if (s.values.administrator != s.opening.administrator) {
        queue.push_back(QueuedCommand{QueuedKind::kSetUser, SetUserCommand(s.userid), {}, false, {}});
        queue.push_back(QueuedCommand{QueuedKind::kAdminRule,
                                      AdminRuleCommand(s.values.administrator),
                                      {},
                                      s.values.administrator,
                                      {}});
    }
    // One pending outcome text, logged with the first command that succeeds.
    if (!queue.empty()) queue.front().outcome = outcome;
    return queue;
}

void ApplyDone(NewUserState& s, const QueuedCommand& done) {
    switch (done.kind) {
        case QueuedKind::kAddUser:
        case QueuedKind::kAlterUser: {
            // Administrator counts as accepted only when its own kAdminRule succeeds, so a failed
            // admin rule still differs from the opening values and is queued again.
            const bool administrator = s.opening.administrator;
            s.opening = s.values;
            s.opening.administrator = administrator;
            // After a successful add, a rebuilt queue alters instead of adding, and the password
            // is not sent a second time.
            s.change_mode = true;
            s.password.clear();
            s.confirm.clear();
            break;
        }
        case QueuedKind::kSetUser:
            break;
        case QueuedKind::kRemoveRule:
            // Dropping the cabinet from both lists keeps a rebuilt queue from removing it again.
            s.deleted.erase(std::remove(s.deleted.begin(), s.deleted.end(), done.cabinet), s.deleted.end());
            s.on_server.erase(std::remove(s.on_server.begin(), s.on_server.end(), done.cabinet),
                              s.on_server.end());
            break;
        case QueuedKind::kAddRule:
            for (RuleRow& row : s.rules) {
                // Only the first matching starred row is cleared; a second row for the same
                // cabinet stays starred.
                if (row.cabinet != done.cabinet || row.changed != "*") continue;
                row.changed.clear();
                break;
            }
            if (!Contains(s.on_server, done.cabinet)) s.on_server.push_back(done.cabinet);
            break;
        case QueuedKind::kAdminRule:
            s.opening.administrator = done.flag;
            break;
    }
}

void DeleteRuleRow(NewUserState& s, size_t row) {
    // The cabinet is appended even when the server has no rule for it; BuildUserQueue and
    // CheckNewUser skip cabinets missing from on_server.
    if (row >= s.rules.size()) return;
    s.deleted.push_back(s.rules[row].cabinet);
    s.rules.erase(s.rules.begin() + static_cast<std::ptrdiff_t>(row));
}
