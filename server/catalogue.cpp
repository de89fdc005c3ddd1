#include "server/catalogue.h"

#include <sqlite3.h>

#include <system_error>
#include <utility>

namespace archive {

namespace {

// The layout of the catalogue. Names compare without regard to case, as users type them.
constexpr const char* kSchema = R"sql(
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS enterprises (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE COLLATE NOCASE,
    valid_to TEXT NOT NULL DEFAULT '20991231'
);
CREATE TABLE IF NOT EXISTS enterprise_aliases (
    old_name TEXT PRIMARY KEY COLLATE NOCASE,
    enterprise_id INTEGER NOT NULL REFERENCES enterprises(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS users (
    id INTEGER PRIMARY KEY,
    enterprise_id INTEGER NOT NULL REFERENCES enterprises(id) ON DELETE CASCADE,
    userid TEXT NOT NULL COLLATE NOCASE,
    salt BLOB NOT NULL,
    hash BLOB NOT NULL,
    iterations INTEGER NOT NULL,
    valid_to TEXT NOT NULL DEFAULT '20991231',
    UNIQUE (enterprise_id, userid)
);
CREATE INDEX IF NOT EXISTS users_by_userid ON users(userid);
CREATE TABLE IF NOT EXISTS cabinets (
    id INTEGER PRIMARY KEY,
    enterprise_id INTEGER NOT NULL REFERENCES enterprises(id) ON DELETE CASCADE,
    name TEXT NOT NULL COLLATE NOCASE,
    description TEXT NOT NULL DEFAULT '',
    options TEXT NOT NULL DEFAULT '',
    UNIQUE (enterprise_id, name)
);
CREATE TABLE IF NOT EXISTS sessions (
    number INTEGER PRIMARY KEY,
    id2 TEXT NOT NULL,
    peer TEXT NOT NULL DEFAULT '',
    started TEXT NOT NULL,
    ended TEXT,
    enterprise TEXT,
    userid TEXT,
    client_text TEXT,
    client_ip TEXT,
    client_mac TEXT
);
CREATE TABLE IF NOT EXISTS messages (
    id INTEGER PRIMARY KEY,
    session_number INTEGER NOT NULL REFERENCES sessions(number),
    at TEXT NOT NULL,
    kind TEXT NOT NULL,
    text TEXT NOT NULL
);
PRAGMA user_version = 1;
)sql";

// One prepared statement, finalised whatever happens.
class Statement {
  public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }

    Statement& bind(int i, const std::string& text) {
        if (stmt_) sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int i, int64_t v) {
        if (stmt_) sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    Statement& bind(int i, const std::vector<uint8_t>& blob) {
        if (stmt_) sqlite3_bind_blob(stmt_, i, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        return *this;
    }

    // True while a row is there.
    bool row() {
        if (!stmt_) return false;
        last_ = sqlite3_step(stmt_);
        return last_ == SQLITE_ROW;
    }
    // Runs a statement that returns no rows.
    bool run() {
        if (!stmt_) return false;
        last_ = sqlite3_step(stmt_);
        return last_ == SQLITE_DONE;
    }
    std::string error() const { return sqlite3_errmsg(db_); }

    std::string text(int col) const {
        const auto* p = sqlite3_column_text(stmt_, col);
        return p ? std::string(reinterpret_cast<const char*>(p),
                               static_cast<size_t>(sqlite3_column_bytes(stmt_, col)))
                 : std::string();
    }
    int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
    std::vector<uint8_t> blob(int col) const {
        const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
        return p ? std::vector<uint8_t>(p, p + sqlite3_column_bytes(stmt_, col)) : std::vector<uint8_t>();
    }

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    int last_ = SQLITE_OK;
};

constexpr const char* kUserColumns =
    "SELECT u.id, u.enterprise_id, e.name, u.userid, u.valid_to, u.salt, u.hash, u.iterations "
    "FROM users u JOIN enterprises e ON e.id = u.enterprise_id ";

UserRecord read_user(const Statement& s) {
    UserRecord u;
    u.id = s.integer(0);
    u.enterprise_id = s.integer(1);
    u.enterprise = s.text(2);
    u.userid = s.text(3);
    u.valid_to = s.text(4);
    u.password.salt = s.blob(5);
    u.password.hash = s.blob(6);
    u.password.iterations = static_cast<uint32_t>(s.integer(7));
    return u;
}

bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

}  // namespace

std::unique_ptr<Catalogue> Catalogue::Open(const std::filesystem::path& dir, std::string* error) {
    std::error_code ec;
    std::filesystem::path files = dir / "files";
    std::filesystem::create_directories(files, ec);
    if (ec) {
        fail(error, "cannot create " + files.string() + ": " + ec.message());
        return nullptr;
    }
    std::filesystem::path path = dir / "catalogue.db";
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        fail(error, "cannot open " + path.string() + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 5000);
    char* message = nullptr;
    // WAL lets a test read the catalogue while the server writes to it.
    sqlite3_exec(db, "PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr);
    if (sqlite3_exec(db, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
        fail(error, "cannot lay out " + path.string() + ": " + (message ? message : "?"));
        sqlite3_free(message);
        sqlite3_close(db);
        return nullptr;
    }
    return std::unique_ptr<Catalogue>(new Catalogue(db, std::move(files)));
}

Catalogue::Catalogue(sqlite3* db, std::filesystem::path files_dir)
    : db_(db), files_dir_(std::move(files_dir)) {}

Catalogue::~Catalogue() {
    sqlite3_close(db_);
}

std::optional<EnterpriseRecord> Catalogue::FindEnterpriseLocked(const std::string& name) {
    Statement s(db_, "SELECT id, name, valid_to FROM enterprises WHERE name = ?1");
    s.bind(1, name);
    if (!s.row()) return std::nullopt;
    return EnterpriseRecord{s.integer(0), s.text(1), s.text(2)};
}

std::optional<int64_t> Catalogue::EnsureEnterpriseLocked(const std::string& name, std::string* error) {
    if (auto e = FindEnterpriseLocked(name)) return e->id;
    Statement s(db_, "INSERT INTO enterprises (name, valid_to) VALUES (?1, ?2)");
    s.bind(1, name).bind(2, std::string(kFarFuture));
    if (!s.run()) {
        fail(error, "cannot add enterprise " + name + ": " + s.error());
        return std::nullopt;
    }
    return sqlite3_last_insert_rowid(db_);
}

bool Catalogue::AddUser(const std::string& enterprise, const std::string& userid,
                        const PasswordHash& password, std::string* error) {
    std::lock_guard lock(mutex_);
    auto ent = EnsureEnterpriseLocked(enterprise, error);
    if (!ent) return false;
    Statement s(db_,
                "INSERT INTO users (enterprise_id, userid, salt, hash, iterations, valid_to) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
                "ON CONFLICT (enterprise_id, userid) DO UPDATE SET "
                "salt = excluded.salt, hash = excluded.hash, iterations = excluded.iterations");
    s.bind(1, *ent).bind(2, userid).bind(3, password.salt).bind(4, password.hash);
    s.bind(5, static_cast<int64_t>(password.iterations)).bind(6, std::string(kFarFuture));
    if (!s.run()) return fail(error, "cannot add user " + enterprise + "/" + userid + ": " + s.error());
    return true;
}

bool Catalogue::AddCabinet(const std::string& enterprise, const std::string& name,
                           const std::string& description, const std::string& options, std::string* error) {
    std::lock_guard lock(mutex_);
    auto ent = EnsureEnterpriseLocked(enterprise, error);
    if (!ent) return false;
    Statement s(db_,
                "INSERT INTO cabinets (enterprise_id, name, description, options) VALUES (?1, ?2, ?3, ?4) "
                "ON CONFLICT (enterprise_id, name) DO UPDATE SET "
                "description = excluded.description, options = excluded.options");
    s.bind(1, *ent).bind(2, name).bind(3, description).bind(4, options);
    if (!s.run()) return fail(error, "cannot add cabinet " + enterprise + "/" + name + ": " + s.error());
    return true;
}

bool Catalogue::RenameEnterprise(const std::string& old_name, const std::string& new_name,
                                 std::string* error) {
    std::lock_guard lock(mutex_);
    auto ent = FindEnterpriseLocked(old_name);
    if (!ent) return fail(error, "no enterprise " + old_name);
    if (auto clash = FindEnterpriseLocked(new_name); clash && clash->id != ent->id)
        return fail(error, "an enterprise " + new_name + " exists already");
    // A name given up earlier may be taken again: it then stops being an alias.
    Statement drop(db_, "DELETE FROM enterprise_aliases WHERE old_name = ?1");
    drop.bind(1, new_name);
    Statement rename(db_, "UPDATE enterprises SET name = ?1 WHERE id = ?2");
    rename.bind(1, new_name).bind(2, ent->id);
    Statement alias(db_,
                    "INSERT OR REPLACE INTO enterprise_aliases (old_name, enterprise_id) VALUES (?1, ?2)");
    alias.bind(1, ent->name).bind(2, ent->id);
    if (!drop.run() || !rename.run() || !alias.run())
        return fail(error, "cannot rename " + old_name + ": " + std::string(sqlite3_errmsg(db_)));
    return true;
}

bool Catalogue::SetValidTo(const std::string& enterprise, const std::string& userid, const std::string& date,
                           std::string* error) {
    std::lock_guard lock(mutex_);
    auto ent = FindEnterpriseLocked(enterprise);
    if (!ent) return fail(error, "no enterprise " + enterprise);
    if (userid.empty()) {
        Statement s(db_, "UPDATE enterprises SET valid_to = ?1 WHERE id = ?2");
        s.bind(1, date).bind(2, ent->id);
        return s.run() || fail(error, s.error());
    }
    Statement s(db_, "UPDATE users SET valid_to = ?1 WHERE enterprise_id = ?2 AND userid = ?3");
    s.bind(1, date).bind(2, ent->id).bind(3, userid);
    if (!s.run()) return fail(error, s.error());
    if (sqlite3_changes(db_) == 0) return fail(error, "no user " + enterprise + "/" + userid);
    return true;
}

std::optional<EnterpriseRecord> Catalogue::FindEnterprise(const std::string& name) {
    std::lock_guard lock(mutex_);
    return FindEnterpriseLocked(name);
}

std::optional<std::string> Catalogue::RenamedEnterprise(const std::string& old_name) {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "SELECT e.name FROM enterprise_aliases a JOIN enterprises e ON e.id = a.enterprise_id "
                "WHERE a.old_name = ?1");
    s.bind(1, old_name);
    if (!s.row()) return std::nullopt;
    return s.text(0);
}

std::optional<UserRecord> Catalogue::FindUser(int64_t enterprise_id, const std::string& userid) {
    std::lock_guard lock(mutex_);
    Statement s(db_, (std::string(kUserColumns) + "WHERE u.enterprise_id = ?1 AND u.userid = ?2").c_str());
    s.bind(1, enterprise_id).bind(2, userid);
    if (!s.row()) return std::nullopt;
    return read_user(s);
}

std::vector<UserRecord> Catalogue::FindUserElsewhere(const std::string& userid,
                                                     int64_t except_enterprise_id) {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                (std::string(kUserColumns) + "WHERE u.userid = ?1 AND u.enterprise_id <> ?2 ORDER BY e.name")
                    .c_str());
    s.bind(1, userid).bind(2, except_enterprise_id);
    std::vector<UserRecord> users;
    while (s.row()) users.push_back(read_user(s));
    return users;
}

std::vector<CabinetRecord> Catalogue::Cabinets(int64_t enterprise_id) {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "SELECT name, description, options FROM cabinets WHERE enterprise_id = ?1 ORDER BY name");
    s.bind(1, enterprise_id);
    std::vector<CabinetRecord> cabinets;
    while (s.row()) cabinets.push_back(CabinetRecord{s.text(0), s.text(1), s.text(2)});
    return cabinets;
}

int64_t Catalogue::LastSessionNumber() {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT COALESCE(MAX(number), 0) FROM sessions");
    return s.row() ? s.integer(0) : 0;
}

void Catalogue::SessionOpened(int64_t number, const std::string& id2, const std::string& peer) {
    std::lock_guard lock(mutex_);
    Statement s(
        db_,
        "INSERT OR REPLACE INTO sessions (number, id2, peer, started) VALUES (?1, ?2, ?3, datetime('now'))");
    s.bind(1, number).bind(2, id2).bind(3, peer).run();
}

void Catalogue::SessionLoggedOn(int64_t number, const std::string& enterprise, const std::string& userid) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "UPDATE sessions SET enterprise = ?2, userid = ?3 WHERE number = ?1");
    s.bind(1, number).bind(2, enterprise).bind(3, userid).run();
}

void Catalogue::SessionClient(int64_t number, const std::string& client_text, const std::string& ipv4,
                              const std::string& mac) {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "UPDATE sessions SET client_text = ?2, client_ip = ?3, client_mac = ?4 WHERE number = ?1");
    s.bind(1, number).bind(2, client_text).bind(3, ipv4).bind(4, mac).run();
}

void Catalogue::SessionEnded(int64_t number) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "UPDATE sessions SET ended = datetime('now') WHERE number = ?1");
    s.bind(1, number).run();
}

void Catalogue::AddMessage(int64_t number, const std::string& kind, const std::string& text) {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "INSERT INTO messages (session_number, at, kind, text) VALUES (?1, datetime('now'), ?2, ?3)");
    s.bind(1, number).bind(2, kind).bind(3, text).run();
}

std::vector<MessageRecord> Catalogue::Messages(int64_t number) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT session_number, kind, text FROM messages WHERE session_number = ?1 ORDER BY id");
    s.bind(1, number);
    std::vector<MessageRecord> out;
    while (s.row()) out.push_back(MessageRecord{s.integer(0), s.text(1), s.text(2)});
    return out;
}

}  // namespace archive
