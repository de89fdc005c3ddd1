// The users of an enterprise as the administration commands see them, and their access rules.
#include <sqlite3.h>

#include "server/catalogue.h"
#include "server/names.h"
#include "server/sql_statement.h"

namespace archive {

namespace {

// The columns come in the order read_fields reads them by index, and the text ends in a space so
// that a caller can append its own WHERE clause directly.
constexpr const char* kFieldColumns =
    "SELECT userid, name, position, location, telephone, email, valid_from, valid_to, smsg, suspended "
    "FROM users ";

// Reads the current row of a statement built on kFieldColumns; suspended is kept as an integer,
// and any non-zero value reads as suspended.
UserFields read_fields(const Statement& s) {
    UserFields u;
    u.userid = s.text(0);
    u.name = s.text(1);
    u.position = s.text(2);
    u.location = s.text(3);
    u.telephone = s.text(4);
    u.email = s.text(5);
    u.valid_from = s.text(6);
    u.valid_to = s.text(7);
    u.smsg = s.text(8);
    u.suspended = s.integer(9) != 0;
    return u;
}

}  // namespace

// Holds the mutex for the whole query so that the shared connection serves one call at a time; the
// list is ordered by the userid column and is empty for an enterprise with no users.
std::vector<UserFields> Catalogue::Users(int64_t enterprise_id) {
    std::lock_guard lock(mutex_);
    Statement s(db_, (std::string(kFieldColumns) + "WHERE enterprise_id = ?1 ORDER BY userid").c_str());
    s.bind(1, enterprise_id);
    std::vector<UserFields> users;
    while (s.row()) users.push_back(read_fields(s));
    return users;
}

// Only the first matching row is read; none when no user of that id exists in the enterprise.
std::optional<UserFields> Catalogue::FindUserFields(int64_t enterprise_id, const std::string& userid) {
    std::lock_guard lock(mutex_);
    Statement s(db_, (std::string(kFieldColumns) + "WHERE enterprise_id = ?1 AND userid = ?2").c_str());
    s.bind(1, enterprise_id).bind(2, userid);
    if (!s.row()) return std::nullopt;
    return read_fields(s);
}

// The ON CONFLICT clause turns a duplicate (enterprise, userid) into a no-op instead of an error,
// so a change count of exactly 1 is what separates a fresh insert from an existing user; the
// caller reports both a duplicate and a failed run as false.
bool Catalogue::AddUserFields(int64_t enterprise_id, const UserFields& f, const PasswordHash& password) {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "INSERT INTO users (enterprise_id, userid, salt, hash, iterations, valid_to, name, position, "
                "location, telephone, email, valid_from, suspended, smsg) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) "
                "ON CONFLICT (enterprise_id, userid) DO NOTHING");
    s.bind(1, enterprise_id).bind(2, f.userid).bind(3, password.salt).bind(4, password.hash);
    s.bind(5, static_cast<int64_t>(password.iterations)).bind(6, f.valid_to).bind(7, f.name);
    s.bind(8, f.position).bind(9, f.location).bind(10, f.telephone).bind(11, f.email);
    s.bind(12, f.valid_from).bind(13, static_cast<int64_t>(f.suspended ? 1 : 0)).bind(14, f.smsg);
    return s.run() && sqlite3_changes(db_) == 1;
}

// Looks the user up once, then applies each given field as its own UPDATE inside one transaction;
// any failed step returns before Commit is reached. A change that carries no fields still commits
// and returns true when the user exists.
bool Catalogue::AlterUser(int64_t enterprise_id, const std::string& userid, const UserChange& c) {
    std::lock_guard lock(mutex_);
    Transaction t(db_);
    Statement find(db_, "SELECT id FROM users WHERE enterprise_id = ?1 AND userid = ?2");
    find.bind(1, enterprise_id).bind(2, userid);
    if (!t.ok() || !find.row()) return false;
    const int64_t id = find.integer(0);
    // Column names come from this table, never from the command.
    const std::pair<const char*, const std::optional<std::string>*> texts[] = {
        {"name", &c.name},           {"position", &c.position}, {"location", &c.location},
        {"telephone", &c.telephone}, {"email", &c.email},       {"valid_from", &c.valid_from},
        {"valid_to", &c.valid_to},   {"smsg", &c.smsg},
    };
    // An absent optional leaves its column as it was, while a present empty string clears it: a
    // change with smsg = "" and nothing else blanks only the note.
    for (const auto& [column, value] : texts) {
        if (!*value) continue;
        Statement set(db_, (std::string("UPDATE users SET ") + column + " = ?1 WHERE id = ?2").c_str());
        if (!set.bind(1, **value).bind(2, id).run()) return false;
    }
    if (c.suspended) {
        Statement set(db_, "UPDATE users SET suspended = ?1 WHERE id = ?2");
        if (!set.bind(1, static_cast<int64_t>(*c.suspended ? 1 : 0)).bind(2, id).run()) return false;
    }
    // Salt, hash and iteration count are written in a single statement, so a stored hash never
    // pairs with the salt or count of another password.
    if (c.password) {
        Statement set(db_, "UPDATE users SET salt = ?1, hash = ?2, iterations = ?3 WHERE id = ?4");
        set.bind(1, c.password->salt).bind(2, c.password->hash);
        if (!set.bind(3, static_cast<int64_t>(c.password->iterations)).bind(4, id).run()) return false;
    }
    return t.Commit();
}

// The lookup, the clash check and the update all run in one transaction under the mutex, so no
// other call can take the new id between the check and the update.
RenameResult Catalogue::RenameUser(int64_t enterprise_id, const std::string& old_id,
                                   const std::string& new_id) {
    std::lock_guard lock(mutex_);
    Transaction t(db_);
    Statement find(db_, "SELECT id FROM users WHERE enterprise_id = ?1 AND userid = ?2");
    find.bind(1, enterprise_id).bind(2, old_id);
    if (!t.ok() || !find.row()) return RenameResult::NotFound;
    const int64_t id = find.integer(0);
    // A case-only rename such as "smith" to "SMITH" skips the clash check, which would otherwise
    // find the user itself and report Exists.
    if (!names_equal(old_id, new_id)) {
        Statement clash(db_, "SELECT 1 FROM users WHERE enterprise_id = ?1 AND userid = ?2");
        clash.bind(1, enterprise_id).bind(2, new_id);
        if (clash.row()) return RenameResult::Exists;
    }
    Statement rename(db_, "UPDATE users SET userid = ?1 WHERE id = ?2");
    // A failed update or commit is reported as NotFound, because RenameResult has no separate
    // failure value.
    if (!rename.bind(1, new_id).bind(2, id).run() || !t.Commit()) return RenameResult::NotFound;
    return RenameResult::Renamed;
}

// False both when no such user exists and when a delete or the commit fails; the caller shows
// either as not found.
bool Catalogue::RemoveUser(int64_t enterprise_id, const std::string& userid) {
    std::lock_guard lock(mutex_);
    Transaction t(db_);
    Statement find(db_, "SELECT id FROM users WHERE enterprise_id = ?1 AND userid = ?2");
    find.bind(1, enterprise_id).bind(2, userid);
    if (!t.ok() || !find.row()) return false;
    const int64_t id = find.integer(0);
    // Rules first, so that nothing depends on the connection's foreign-key mode.
    for (const char* sql :
         {"DELETE FROM access_rules WHERE user_id = ?1", "DELETE FROM users WHERE id = ?1"}) {
        Statement drop(db_, sql);
        if (!drop.bind(1, id).run()) return false;
    }
    return t.Commit();
}

// Ordered by path; empty for a user with no rules and for an id with no user.
std::vector<AccessRule> Catalogue::AccessRules(int64_t user_id) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT path, allow, prevent FROM access_rules WHERE user_id = ?1 ORDER BY path");
    s.bind(1, user_id);
    std::vector<AccessRule> rules;
    while (s.row()) rules.push_back(AccessRule{s.text(0), s.text(1), s.text(2)});
    return rules;
}

// The user is checked first, so a rule is never written for an id with no user. Without replace,
// INSERT OR IGNORE leaves an existing rule untouched and the change count stays 0, which gives
// false.
bool Catalogue::SetAccessRule(int64_t user_id, const AccessRule& rule, bool replace) {
    std::lock_guard lock(mutex_);
    Statement user(db_, "SELECT 1 FROM users WHERE id = ?1");
    if (!user.bind(1, user_id).row()) return false;
    Statement s(db_, replace ? "INSERT OR REPLACE INTO access_rules (user_id, path, allow, prevent) "
                               "VALUES (?1, ?2, ?3, ?4)"
                             : "INSERT OR IGNORE INTO access_rules (user_id, path, allow, prevent) "
                               "VALUES (?1, ?2, ?3, ?4)");
    s.bind(1, user_id).bind(2, rule.path).bind(3, rule.allow).bind(4, rule.prevent);
    return s.run() && sqlite3_changes(db_) == 1;
}

// False when the user has no rule with that path, so the caller can answer not found.
bool Catalogue::RemoveAccessRule(int64_t user_id, const std::string& path) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "DELETE FROM access_rules WHERE user_id = ?1 AND path = ?2");
    s.bind(1, user_id).bind(2, path);
    return s.run() && sqlite3_changes(db_) == 1;
}

// Only a rule on kAdminRulePath with a non-empty allow counts; a rule there that has only a
// prevent, or an empty allow, does not make an administrator.
bool Catalogue::IsAdministrator(int64_t user_id) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT 1 FROM access_rules WHERE user_id = ?1 AND path = ?2 AND allow <> ''");
    s.bind(1, user_id).bind(2, std::string(kAdminRulePath));
    return s.row();
}

// The lock covers only the lookup and is released before the id-based methods run, because those
// methods lock the same non-recursive mutex themselves and would deadlock if it were still held.
bool Catalogue::SetAccessRule(const std::string& enterprise, const std::string& userid,
                              const AccessRule& rule, std::string* error) {
    std::optional<int64_t> id;
    {
        std::lock_guard lock(mutex_);
        auto ent = FindEnterpriseLocked(enterprise);
        Statement find(db_, "SELECT id FROM users WHERE enterprise_id = ?1 AND userid = ?2");
        // An unknown enterprise and an unknown user both leave id empty and produce the same error
        // text.
        if (ent && find.bind(1, ent->id).bind(2, userid).row()) id = find.integer(0);
    }
    if (!id) {
        if (error) *error = "no user " + enterprise + "/" + userid;
        return false;
    }
    // An empty allow on the administration path removes that rule instead of storing it. The
    // removal's result is ignored, so removing an absent admin rule still returns true.
    if (rule.allow.empty() && names_equal(rule.path, kAdminRulePath)) {
        RemoveAccessRule(*id, rule.path);
        return true;
    }
    // This form always replaces, so an existing rule on the same path never makes it fail.
    if (SetAccessRule(*id, rule, true)) return true;
    if (error) *error = "cannot set the rule " + rule.path + " of " + enterprise + "/" + userid;
    return false;
}

// False when no cabinet of that name exists in the enterprise, since no row is then updated.
bool Catalogue::SetCabinetDescription(int64_t enterprise_id, const std::string& name,
                                      const std::string& description) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "UPDATE cabinets SET description = ?1 WHERE enterprise_id = ?2 AND name = ?3");
    s.bind(1, description).bind(2, enterprise_id).bind(3, name);
    return s.run() && sqlite3_changes(db_) == 1;
}

}  // namespace archive
