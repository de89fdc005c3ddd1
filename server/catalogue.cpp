/*
 * Keeps the archive server's catalogue in an SQLite database, catalogue.db, beside a "files"
 * directory, both inside the data folder passed to Open. The catalogue holds enterprises and their
 * aliases, users with their access rules, cabinets, folders, files and their versions, and the
 * session log. Every public method takes mutex_ and then does its work through Statement objects
 * on the one connection db_. The helpers whose names end in Locked expect the caller to hold
 * mutex_ already. Methods that change several rows run inside a Transaction and report the ids of
 * dropped versions through `unneeded`, but only after Commit succeeds. When a store brings new
 * bytes, the caller's `place` callback runs inside the transaction, before it commits.
 */
#include "server/catalogue.h"

#include <sqlite3.h>

#include <system_error>
#include <utility>

#include "server/names.h"
#include "server/sql_statement.h"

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
    name TEXT NOT NULL DEFAULT '',
    position TEXT NOT NULL DEFAULT '',
    location TEXT NOT NULL DEFAULT '',
    telephone TEXT NOT NULL DEFAULT '',
    email TEXT NOT NULL DEFAULT '',
    valid_from TEXT NOT NULL DEFAULT '19700101',
    suspended INTEGER NOT NULL DEFAULT 0,
    smsg TEXT NOT NULL DEFAULT '',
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
CREATE TABLE IF NOT EXISTS folders (
    id INTEGER PRIMARY KEY,
    cabinet_id INTEGER NOT NULL REFERENCES cabinets(id) ON DELETE CASCADE,
    path TEXT NOT NULL COLLATE NOCASE,
    parent TEXT NOT NULL COLLATE NOCASE,
    created TEXT NOT NULL,
    made INTEGER NOT NULL DEFAULT 0,
    UNIQUE (cabinet_id, path)
);
CREATE INDEX IF NOT EXISTS folders_by_parent ON folders(cabinet_id, parent);
CREATE TABLE IF NOT EXISTS files (
    id INTEGER PRIMARY KEY,
    cabinet_id INTEGER NOT NULL REFERENCES cabinets(id) ON DELETE CASCADE,
    name TEXT NOT NULL COLLATE NOCASE,
    folder TEXT NOT NULL COLLATE NOCASE,
    version_limit INTEGER NOT NULL DEFAULT 1,
    version_period TEXT NOT NULL DEFAULT '',
    sret TEXT NOT NULL DEFAULT '',
    UNIQUE (cabinet_id, name)
);
CREATE INDEX IF NOT EXISTS files_by_folder ON files(cabinet_id, folder);
-- AUTOINCREMENT: a version id names its bytes on disk and its local storage path, so an id is
-- never given out twice, even after the newest version was deleted.
CREATE TABLE IF NOT EXISTS versions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
    version INTEGER NOT NULL,
    size INTEGER NOT NULL,
    stored_bytes INTEGER NOT NULL,
    modified TEXT NOT NULL,
    captured TEXT NOT NULL,
    discard TEXT NOT NULL DEFAULT '',
    type TEXT NOT NULL DEFAULT 'I',
    class TEXT NOT NULL DEFAULT '',
    recfm TEXT NOT NULL DEFAULT '',
    lrecl TEXT NOT NULL DEFAULT '',
    blksize TEXT NOT NULL DEFAULT '',
    local_path TEXT NOT NULL DEFAULT '',
    options TEXT NOT NULL DEFAULT '',
    UNIQUE (file_id, version)
);
-- A user's access rules: a path ("./file/<cabinet>//**", "./admin/**") with the letters of the
-- rights allowed and prevented.
CREATE TABLE IF NOT EXISTS access_rules (
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    path TEXT NOT NULL COLLATE NOCASE,
    allow TEXT NOT NULL DEFAULT '',
    prevent TEXT NOT NULL DEFAULT '',
    UNIQUE (user_id, path)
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
PRAGMA user_version = 3;
)sql";

// Shared SELECT for users joined with their enterprise name. The trailing space lets callers
// append a WHERE clause, and the column order is the one read_user reads by index.
constexpr const char* kUserColumns =
    "SELECT u.id, u.enterprise_id, e.name, u.userid, u.valid_to, u.salt, u.hash, u.iterations, "
    "u.valid_from, u.suspended "
    "FROM users u JOIN enterprises e ON e.id = u.enterprise_id ";

// Reads the current row of a kUserColumns query into a UserRecord. Column 9 becomes true for any
// nonzero value.
UserRecord read_user(const Statement& s) {
    UserRecord u;
    u.id = s.integer(0);
    u.enterprise_id = s.integer(1);
    u.enterprise = s.text(2);
    u.userid = s.text(3);
    u.valid_to = s.text(4);
    u.password.salt = s.blob(5);
    u.password.hash = s.blob(6);
    // Stored as a 64-bit SQLite integer and narrowed back to the 32-bit width of PasswordHash.
    u.password.iterations = static_cast<uint32_t>(s.integer(7));
    u.valid_from = s.text(8);
    u.suspended = s.integer(9) != 0;
    return u;
}

// Stores `text` in *error when the caller asked for it, and always returns false, so callers can
// write `return fail(...)`.
bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// Shared SELECT for files joined with their versions. Because this is an inner join, a file row
// with no version never appears. The trailing space lets callers append WHERE and ORDER BY.
constexpr const char* kFileColumns =
    "SELECT f.id, f.name, f.version_limit, f.version_period, f.sret, v.id, v.version, v.size, "
    "v.stored_bytes, v.modified, v.captured, v.discard, v.type, v.class, v.recfm, v.lrecl, v.blksize, "
    "v.local_path, v.options FROM files f JOIN versions v ON v.file_id = f.id ";

// Rows of kFileColumns ordered by file and version, gathered into files.
std::vector<FileRecord> read_files(Statement& s) {
    // Each row holds one version. A new FileRecord starts only when the file id differs from the
    // previous row's, so the query must keep a file's rows together. For example, rows with file
    // ids 7, 7, 9 give two files, with two versions and one version.
    std::vector<FileRecord> files;
    while (s.row()) {
        // Calling s.integer(0) again reads the same column of the current row, so it compares the
        // new row with the last file gathered.
        if (files.empty() || files.back().id != s.integer(0)) {
            FileRecord f;
            f.id = s.integer(0);
            f.name = s.text(1);
            f.version_limit = s.integer(2);
            f.version_period = s.text(3);
            f.sret = s.text(4);
            files.push_back(std::move(f));
        }
        VersionRecord v;
        v.id = s.integer(5);
        v.version = s.integer(6);
        v.size = static_cast<uint64_t>(s.integer(7));
        v.stored_bytes = static_cast<uint64_t>(s.integer(8));
        v.modified = s.text(9);
        v.captured = s.text(10);
        v.discard = s.text(11);
        std::string type = s.text(12);
        // An empty type column is read as 'I', which is also the schema default.
        v.type = type.empty() ? 'I' : type[0];
        v.class_name = s.text(13);
        v.recfm = s.text(14);
        v.lrecl = s.text(15);
        v.blksize = s.text(16);
        v.local_path = s.text(17);
        v.options = s.text(18);
        files.back().versions.push_back(std::move(v));
    }
    return files;
}

}  // namespace

// Looks up `key` in newline-separated "key=value" lines, matching keys with names_equal. The first
// matching line wins, and lines without '=' are skipped. For example, options "a=1\nb=2" with key
// "b" gives "2", and "b=" gives an empty string. It returns nullopt when no line matches.
std::optional<std::string> cabinet_option(const std::string& options, const std::string& key) {
    size_t start = 0;
    while (start < options.size()) {
        size_t end = options.find('\n', start);
        if (end == std::string::npos) end = options.size();
        // A view into `options`, so no line is copied until a match is returned.
        std::string_view line(options.data() + start, end - start);
        size_t eq = line.find('=');
        if (eq != std::string_view::npos && names_equal(line.substr(0, eq), key))
            return std::string(line.substr(eq + 1));
        // Steps past the newline. After the last line, start becomes options.size() + 1, which
        // ends the loop.
        start = end + 1;
    }
    return std::nullopt;
}

// Rebuilds `options` without any empty line or any line whose key names_equal judges equal to
// `key`, then appends "key=value\n". For example, "a=1\nb=2" with b set to 3 gives "a=1\nb=3\n". A
// changed key therefore always moves to the end, and the result always ends in a newline.
std::string with_cabinet_option(const std::string& options, const std::string& key,
                                const std::string& value) {
    std::string out;
    size_t start = 0;
    while (start < options.size()) {
        size_t end = options.find('\n', start);
        if (end == std::string::npos) end = options.size();
        std::string_view line(options.data() + start, end - start);
        size_t eq = line.find('=');
        // A line without '=' is kept as it is. Only empty lines and lines for `key` are dropped.
        if (!line.empty() && !(eq != std::string_view::npos && names_equal(line.substr(0, eq), key))) {
            out += line;
            out += '\n';
        }
        start = end + 1;
    }
    return out + key + "=" + value + "\n";
}

// Creates `dir`/files and opens or creates catalogue.db. On any failure it returns nullptr, with
// the reason in *error.
std::unique_ptr<Catalogue> Catalogue::Open(const std::filesystem::path& dir, std::string* error) {
    std::error_code ec;
    std::filesystem::path files = dir / "files";
    // create_directories succeeds when the directory already exists, so only real failures set ec.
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
        // When open fails, SQLite may still hand back a handle that carries the message. Without
        // one, only the code can be described. sqlite3_close accepts a null handle.
        fail(error, "cannot open " + path.string() + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
        sqlite3_close(db);
        return nullptr;
    }
    // Waits up to 5000 ms for a lock that another connection holds, instead of failing at once
    // with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 5000);
    char* message = nullptr;
    // WAL lets a test read the catalogue while the server writes to it. In WAL a commit need not
    // wait for the disk: a crash of the process loses nothing, only a crash of the machine may.
    sqlite3_exec(db, "PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr);
    // A data folder of an earlier layout gets the user columns added since; on one of this layout
    // the statements fail harmlessly (the column exists).
    for (const char* column :
         {"name TEXT NOT NULL DEFAULT ''", "position TEXT NOT NULL DEFAULT ''",
          "location TEXT NOT NULL DEFAULT ''", "telephone TEXT NOT NULL DEFAULT ''",
          "email TEXT NOT NULL DEFAULT ''", "valid_from TEXT NOT NULL DEFAULT '19700101'",
          "suspended INTEGER NOT NULL DEFAULT 0", "smsg TEXT NOT NULL DEFAULT ''"})
        sqlite3_exec(db, (std::string("ALTER TABLE users ADD COLUMN ") + column).c_str(), nullptr, nullptr,
                     nullptr);
    // This must follow the ALTER statements. CREATE TABLE IF NOT EXISTS leaves an existing users
    // table as it is, so only the ALTERs add new columns to an older file. On a new file, the
    // ALTERs find no table yet and the schema creates the full one. The schema also turns on
    // foreign keys and sets user_version to 3.
    if (sqlite3_exec(db, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
        fail(error, "cannot lay out " + path.string() + ": " + (message ? message : "?"));
        sqlite3_free(message);
        sqlite3_close(db);
        return nullptr;
    }
    // The Catalogue takes ownership of db, and its destructor closes it.
    return std::unique_ptr<Catalogue>(new Catalogue(db, std::move(files)));
}

Catalogue::Catalogue(sqlite3* db, std::filesystem::path files_dir)
    : db_(db), files_dir_(std::move(files_dir)) {}

Catalogue::~Catalogue() {
    sqlite3_close(db_);
}

// The caller holds mutex_. The NOCASE column makes the lookup ignore case, so the returned record
// carries the name as it is stored.
std::optional<EnterpriseRecord> Catalogue::FindEnterpriseLocked(const std::string& name) {
    Statement s(db_, "SELECT id, name, valid_to FROM enterprises WHERE name = ?1");
    s.bind(1, name);
    if (!s.row()) return std::nullopt;
    return EnterpriseRecord{s.integer(0), s.text(1), s.text(2)};
}

// Returns the id of the enterprise `name`. If there is none, it adds one whose valid_to is
// kFarFuture.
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

// Adds a user, creating the enterprise if needed, or replaces the password of an existing user. On
// conflict only salt, hash and iterations change, so an existing user's valid_to, details and
// access rules stay as they were.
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
    Statement known(db_, "SELECT 1 FROM users WHERE enterprise_id = ?1 AND userid = ?2");
    known.bind(1, *ent).bind(2, userid);
    // This is checked before the upsert runs, so it tells whether the row existed beforehand.
    const bool is_new = !known.row();
    if (!s.run()) return fail(error, "cannot add user " + enterprise + "/" + userid + ": " + s.error());
    // A user set up from the command line administers the enterprise, as the first user of one
    // does; --access takes it away again.
    if (is_new) {
        Statement admin(db_,
                        "INSERT OR REPLACE INTO access_rules (user_id, path, allow, prevent) "
                        "VALUES (?1, ?2, 'RWD', '')");
        // After an insert, the last rowid is the new user's id. This branch runs only when the
        // user was new, so the id is never that of an updated row.
        admin.bind(1, static_cast<int64_t>(sqlite3_last_insert_rowid(db_)))
            .bind(2, std::string(kAdminRulePath));
        if (!admin.run())
            return fail(error, "cannot add user " + enterprise + "/" + userid + ": " + admin.error());
    }
    return true;
}

// Adds a cabinet, or overwrites the description and options of an existing cabinet with the same
// name (ignoring case) in that enterprise.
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

// Renames an enterprise and records its old name as an alias, so that RenamedEnterprise can
// redirect the old name.
bool Catalogue::RenameEnterprise(const std::string& old_name, const std::string& new_name,
                                 std::string* error) {
    std::lock_guard lock(mutex_);
    auto ent = FindEnterpriseLocked(old_name);
    if (!ent) return fail(error, "no enterprise " + old_name);
    // A clash with the same id is the enterprise itself, for example a change only of case, and is
    // allowed.
    if (auto clash = FindEnterpriseLocked(new_name); clash && clash->id != ent->id)
        return fail(error, "an enterprise " + new_name + " exists already");
    // A name given up earlier may be taken again: it then stops being an alias.
    Statement drop(db_, "DELETE FROM enterprise_aliases WHERE old_name = ?1");
    drop.bind(1, new_name);
    Statement rename(db_, "UPDATE enterprises SET name = ?1 WHERE id = ?2");
    rename.bind(1, new_name).bind(2, ent->id);
    Statement alias(db_,
                    "INSERT OR REPLACE INTO enterprise_aliases (old_name, enterprise_id) VALUES (?1, ?2)");
    // ent->name is the stored spelling of the old name. INSERT OR REPLACE overwrites an alias with
    // that name that pointed anywhere else.
    alias.bind(1, ent->name).bind(2, ent->id);
    // The three statements run in order, and the first failure stops the rest. The text comes from
    // the connection's last error.
    if (!drop.run() || !rename.run() || !alias.run())
        return fail(error, "cannot rename " + old_name + ": " + std::string(sqlite3_errmsg(db_)));
    return true;
}

// An empty userid sets the enterprise's valid_to. Otherwise it sets that user's valid_to, and
// reports a missing user because zero rows changed.
bool Catalogue::SetValidTo(const std::string& enterprise, const std::string& userid, const std::string& date,
                           std::string* error) {
    std::lock_guard lock(mutex_);
    auto ent = FindEnterpriseLocked(enterprise);
    if (!ent) return fail(error, "no enterprise " + enterprise);
    if (userid.empty()) {
        Statement s(db_, "UPDATE enterprises SET valid_to = ?1 WHERE id = ?2");
        s.bind(1, date).bind(2, ent->id);
        // Returns true when the update runs. Otherwise fail stores the error and yields false.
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

// Maps a name that an enterprise gave up to that enterprise's current name, or to nullopt if the
// name was never an alias.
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

// Finds the same userid in every enterprise except the given one, ordered by enterprise name, so a
// logon can be matched across enterprises.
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

// Lists an enterprise's cabinets in name order, which the column makes case-insensitive.
std::vector<CabinetRecord> Catalogue::Cabinets(int64_t enterprise_id) {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "SELECT id, name, description, options FROM cabinets WHERE enterprise_id = ?1 ORDER BY name");
    s.bind(1, enterprise_id);
    std::vector<CabinetRecord> cabinets;
    while (s.row()) cabinets.push_back(CabinetRecord{s.integer(0), s.text(1), s.text(2), s.text(3)});
    return cabinets;
}

std::optional<CabinetRecord> Catalogue::FindCabinet(int64_t enterprise_id, const std::string& name) {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "SELECT id, name, description, options FROM cabinets WHERE enterprise_id = ?1 AND name = ?2");
    s.bind(1, enterprise_id).bind(2, name);
    if (!s.row()) return std::nullopt;
    return CabinetRecord{s.integer(0), s.text(1), s.text(2), s.text(3)};
}

// Renames a cabinet inside a transaction. It returns before Commit if the cabinet is missing or
// the new name is taken, and reports a failed update or commit as NotFound.
RenameResult Catalogue::RenameCabinet(int64_t enterprise_id, const std::string& old_name,
                                      const std::string& new_name) {
    std::lock_guard lock(mutex_);
    Transaction t(db_);
    Statement find(db_, "SELECT id FROM cabinets WHERE enterprise_id = ?1 AND name = ?2");
    find.bind(1, enterprise_id).bind(2, old_name);
    if (!t.ok() || !find.row()) return RenameResult::NotFound;
    int64_t id = find.integer(0);
    // For a change only of case, the NOCASE lookup would find the cabinet itself, so the clash
    // check is skipped.
    if (!names_equal(old_name, new_name)) {
        Statement clash(db_, "SELECT 1 FROM cabinets WHERE enterprise_id = ?1 AND name = ?2");
        clash.bind(1, enterprise_id).bind(2, new_name);
        if (clash.row()) return RenameResult::Exists;
    }
    Statement rename(db_, "UPDATE cabinets SET name = ?1 WHERE id = ?2");
    rename.bind(1, new_name).bind(2, id);
    if (!rename.run() || !t.Commit()) return RenameResult::NotFound;
    return RenameResult::Renamed;
}

// Removes a cabinet with all its files, versions and folders. The ids of its versions that have an
// empty local_path are added to *unneeded once the removal is committed.
bool Catalogue::RemoveCabinet(int64_t enterprise_id, const std::string& name,
                              std::vector<int64_t>* unneeded) {
    std::lock_guard lock(mutex_);
    Transaction t(db_);
    Statement find(db_, "SELECT id FROM cabinets WHERE enterprise_id = ?1 AND name = ?2");
    find.bind(1, enterprise_id).bind(2, name);
    if (!t.ok() || !find.row()) return false;
    const int64_t id = find.integer(0);
    std::vector<int64_t> dropped;
    Statement streams(db_,
                      "SELECT v.id FROM versions v JOIN files f ON v.file_id = f.id "
                      "WHERE f.cabinet_id = ?1 AND v.local_path = ''");
    // The ids are read before the delete, because afterwards the versions are gone.
    streams.bind(1, id);
    while (streams.row()) dropped.push_back(streams.integer(0));
    // Explicitly, child tables first, so that nothing depends on the connection's foreign-key mode.
    for (const char* sql :
         {"DELETE FROM versions WHERE file_id IN (SELECT id FROM files WHERE cabinet_id = ?1)",
          "DELETE FROM files WHERE cabinet_id = ?1", "DELETE FROM folders WHERE cabinet_id = ?1",
          "DELETE FROM cabinets WHERE id = ?1"}) {
        Statement drop(db_, sql);
        if (!drop.bind(1, id).run()) return false;
    }
    if (!t.Commit()) return false;
    // Only a committed removal reports ids, so a failed one leaves *unneeded untouched.
    if (unneeded) unneeded->insert(unneeded->end(), dropped.begin(), dropped.end());
    return true;
}

// Sets one key in a cabinet's options text through with_cabinet_option, so other keys are kept and
// this key's line moves to the end.
bool Catalogue::SetCabinetOption(const std::string& enterprise, const std::string& name,
                                 const std::string& key, const std::string& value, std::string* error) {
    std::lock_guard lock(mutex_);
    auto ent = FindEnterpriseLocked(enterprise);
    if (!ent) return fail(error, "no enterprise " + enterprise);
    Statement find(db_, "SELECT id, options FROM cabinets WHERE enterprise_id = ?1 AND name = ?2");
    find.bind(1, ent->id).bind(2, name);
    if (!find.row()) return fail(error, "no cabinet " + enterprise + "/" + name);
    Statement set(db_, "UPDATE cabinets SET options = ?1 WHERE id = ?2");
    set.bind(1, with_cabinet_option(find.text(1), key, value)).bind(2, find.integer(0));
    if (!set.run()) return fail(error, set.error());
    return true;
}

// The caller holds mutex_. Versions come in ascending version order, and the name match ignores
// case. A file whose name matches but that has no version is not found, because of the inner join.
std::optional<FileRecord> Catalogue::FindFileLocked(int64_t cabinet_id, const std::string& name) {
    Statement s(
        db_,
        (std::string(kFileColumns) + "WHERE f.cabinet_id = ?1 AND f.name = ?2 ORDER BY v.version").c_str());
    s.bind(1, cabinet_id).bind(2, name);
    auto files = read_files(s);
    if (files.empty()) return std::nullopt;
    return std::move(files.front());
}

std::optional<FileRecord> Catalogue::FindFile(int64_t cabinet_id, const std::string& name) {
    std::lock_guard lock(mutex_);
    return FindFileLocked(cabinet_id, name);
}

// Returns the cabinet name and file name for a file id, but only when the file's cabinet belongs
// to `enterprise_id`. Otherwise it returns nullopt.
std::optional<std::pair<std::string, std::string>> Catalogue::FileById(int64_t enterprise_id,
                                                                       int64_t file_id) {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "SELECT c.name, f.name FROM files f JOIN cabinets c ON c.id = f.cabinet_id "
                "WHERE f.id = ?1 AND c.enterprise_id = ?2");
    s.bind(1, file_id).bind(2, enterprise_id);
    if (!s.row()) return std::nullopt;
    return std::make_pair(s.text(0), s.text(1));
}

bool Catalogue::FolderExists(int64_t cabinet_id, const std::string& path) {
    std::lock_guard lock(mutex_);
    // The empty path is the cabinet's root, which has no row and always exists.
    if (path.empty()) return true;
    Statement s(db_, "SELECT 1 FROM folders WHERE cabinet_id = ?1 AND path = ?2");
    s.bind(1, cabinet_id).bind(2, path);
    return s.row();
}

// Adds a folder row for each path that folder_chain gives for `folder`, with its parent taken from
// folder_of. INSERT OR IGNORE keeps the created date and made flag of rows that already exist.
// Rows added here keep made = 0, which is how MakeFolder's explicit folders differ from implied
// ones.
void Catalogue::EnsureFoldersLocked(int64_t cabinet_id, const std::string& folder, const std::string& now) {
    for (const std::string& path : folder_chain(folder)) {
        Statement s(
            db_, "INSERT OR IGNORE INTO folders (cabinet_id, path, parent, created) VALUES (?1, ?2, ?3, ?4)");
        s.bind(1, cabinet_id).bind(2, path).bind(3, folder_of(path)).bind(4, now).run();
    }
}

// Records one stored file version in a single transaction. It adds the file, or adds or replaces
// its newest version, trims old versions to `keep`, and then calls `place` with the new version id
// before committing. Any failure returns nullopt without committing, and *unneeded gets ids only
// after a successful commit.
std::optional<VersionRecord> Catalogue::CommitStore(int64_t cabinet_id, const std::string& name,
                                                    const NewVersion& v, StoreMode mode, int keep,
                                                    const std::function<bool(int64_t)>& place,
                                                    std::vector<int64_t>* unneeded, std::string* error) {
    std::lock_guard lock(mutex_);
    Transaction t(db_);
    if (!t.ok()) {
        fail(error, sqlite3_errmsg(db_));
        return std::nullopt;
    }
    std::vector<int64_t> dropped;
    auto existing = FindFileLocked(cabinet_id, name);
    int64_t file_id = 0;
    // Starts from the caller's version fields. The version number, id and local_path are set
    // below.
    VersionRecord stored = v.version;
    if (!existing) {
        // Another session may have deleted the file since this store was decided: it is new now.
        Statement add(db_,
                      "INSERT INTO files (cabinet_id, name, folder, version_limit, version_period, sret) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        add.bind(1, cabinet_id).bind(2, name).bind(3, folder_of(name));
        // A new file gets a version limit of 1 and an empty sret unless the store gives them.
        add.bind(4, static_cast<int64_t>(v.limit.value_or(1))).bind(5, v.period).bind(6, v.sret.value_or(""));
        if (!add.run()) {
            fail(error, add.error());
            return std::nullopt;
        }
        file_id = sqlite3_last_insert_rowid(db_);
        // A new file always starts at version 1, whatever v.version says.
        stored.version = 1;
        EnsureFoldersLocked(cabinet_id, folder_of(name), stored.captured);
    } else {
        // A file stored meanwhile by another session is replaced rather than refused: the data has
        // been received by now.
        file_id = existing->id;
        const VersionRecord& current = existing->current();
        if (mode == StoreMode::AddVersion) {
            // For example, a newest version of 4 makes the new one 5.
            stored.version = current.version + 1;
        } else {
            // Any other mode replaces the newest version. The new row takes over its number, and
            // the old row is deleted first, so UNIQUE(file_id, version) holds.
            stored.version = current.version;
            Statement drop(db_, "DELETE FROM versions WHERE id = ?1");
            if (!drop.bind(1, current.id).run()) {
                fail(error, drop.error());
                return std::nullopt;
            }
            if (current.has_stream()) dropped.push_back(current.id);
        }
        Statement update(
            db_,
            "UPDATE files SET version_limit = COALESCE(?2, version_limit), "
            "version_period = COALESCE(?3, version_period), sret = COALESCE(?4, sret) WHERE id = ?1");
        update.bind(1, file_id);
        // Parameters left unbound are NULL, so COALESCE keeps the stored value. The period is
        // bound only together with a limit, so a store without a limit leaves both unchanged.
        if (v.limit) update.bind(2, static_cast<int64_t>(*v.limit)).bind(3, v.period);
        if (v.sret) update.bind(4, *v.sret);
        if (!update.run()) {
            fail(error, update.error());
            return std::nullopt;
        }
    }

    Statement add(
        db_,
        "INSERT INTO versions (file_id, version, size, stored_bytes, modified, captured, discard, type, "
        "class, recfm, lrecl, blksize, options) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    add.bind(1, file_id).bind(2, stored.version).bind(3, static_cast<int64_t>(stored.size));
    add.bind(4, static_cast<int64_t>(stored.stored_bytes)).bind(5, stored.modified).bind(6, stored.captured);
    add.bind(7, stored.discard).bind(8, std::string(1, stored.type)).bind(9, stored.class_name);
    add.bind(10, stored.recfm).bind(11, stored.lrecl).bind(12, stored.blksize).bind(13, stored.options);
    if (!add.run()) {
        fail(error, add.error());
        return std::nullopt;
    }
    // AUTOINCREMENT makes this id new even when the newest version was deleted a moment ago.
    stored.id = sqlite3_last_insert_rowid(db_);
    if (v.local) {
        // The local path is built from the new id, so it can only be set after the insert.
        stored.local_path = local_storage_path(stored.captured, stored.id);
        Statement set(db_, "UPDATE versions SET local_path = ?1 WHERE id = ?2");
        if (!set.bind(1, stored.local_path).bind(2, stored.id).run()) {
            fail(error, set.error());
            return std::nullopt;
        }
    }

    // Trimming applies only when a version is added, and keep <= 0 means no limit.
    if (mode == StoreMode::AddVersion && keep > 0) {
        Statement old(db_,
                      "SELECT id, local_path FROM versions WHERE file_id = ?1 ORDER BY version DESC LIMIT -1 "
                      "OFFSET ?2");
        // LIMIT -1 means no limit in SQLite, so every version after the `keep` newest is selected.
        // For example, with keep 3 and versions 1 to 5, the DESC order is 5, 4, 3, 2, 1, and
        // versions 2 and 1 are dropped.
        old.bind(1, file_id).bind(2, static_cast<int64_t>(keep));
        std::vector<std::pair<int64_t, bool>> surplus;
        while (old.row()) surplus.emplace_back(old.integer(0), old.text(1).empty());
        for (const auto& [id, has_stream] : surplus) {
            Statement drop(db_, "DELETE FROM versions WHERE id = ?1");
            if (!drop.bind(1, id).run()) {
                fail(error, drop.error());
                return std::nullopt;
            }
            if (has_stream) dropped.push_back(id);
        }
    }

    // `place` sees the final version id while the transaction is still open. If it fails, nothing
    // is committed.
    if (!place(stored.id)) {
        fail(error, "cannot put the stored bytes in place");
        return std::nullopt;
    }
    if (!t.Commit()) {
        fail(error, sqlite3_errmsg(db_));
        return std::nullopt;
    }
    if (unneeded) unneeded->insert(unneeded->end(), dropped.begin(), dropped.end());
    return stored;
}

// Adds many names at once to one cabinet, each as version 1 with the same version fields. It calls
// `place` with each new version id, inside one transaction. Names that are existing folders or
// existing files are skipped.
bool Catalogue::AddFiles(const std::string& enterprise, const std::string& cabinet,
                         const std::vector<std::string>& names, const VersionRecord& version,
                         const std::function<bool(int64_t)>& place, std::string* error) {
    std::lock_guard lock(mutex_);
    auto ent = FindEnterpriseLocked(enterprise);
    if (!ent) return fail(error, "no enterprise " + enterprise);
    Statement find(db_, "SELECT id FROM cabinets WHERE enterprise_id = ?1 AND name = ?2");
    find.bind(1, ent->id).bind(2, cabinet);
    if (!find.row()) return fail(error, "no cabinet " + enterprise + "/" + cabinet);
    // The enterprise and cabinet are looked up before the transaction begins. Only the inserts are
    // inside it.
    const int64_t cabinet_id = find.integer(0);
    Transaction t(db_);
    if (!t.ok()) return fail(error, sqlite3_errmsg(db_));
    // Each statement is prepared once for all the names: preparing it for each would cost more
    // than the rows themselves.
    Statement folder(db_, "SELECT 1 FROM folders WHERE cabinet_id = ?1 AND path = ?2");
    Statement add_file(db_,
                       "INSERT INTO files (cabinet_id, name, folder, version_limit, version_period, sret) "
                       "VALUES (?1, ?2, ?3, 1, '', '') ON CONFLICT (cabinet_id, name) DO NOTHING");
    Statement add_version(
        db_,
        "INSERT INTO versions (file_id, version, size, stored_bytes, modified, captured, discard, type, "
        "class, recfm, lrecl, blksize, options) "
        "VALUES (?1, 1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
    std::optional<std::string> ensured;
    for (const std::string& name : names) {
        // A store without replace would be refused: what exists stays as it is.
        if (folder.reset().bind(1, cabinet_id).bind(2, name).row()) continue;
        if (!add_file.reset().bind(1, cabinet_id).bind(2, name).bind(3, folder_of(name)).run())
            return fail(error, add_file.error());
        // ON CONFLICT DO NOTHING changes no row when the file exists, so zero changes means skip
        // it. last_insert_rowid would still be the previous insert's.
        if (sqlite3_changes(db_) == 0) continue;
        const int64_t file_id = sqlite3_last_insert_rowid(db_);
        add_version.reset().bind(1, file_id).bind(2, static_cast<int64_t>(version.size));
        add_version.bind(3, static_cast<int64_t>(version.stored_bytes)).bind(4, version.modified);
        add_version.bind(5, version.captured).bind(6, version.discard).bind(7, std::string(1, version.type));
        add_version.bind(8, version.class_name).bind(9, version.recfm).bind(10, version.lrecl);
        add_version.bind(11, version.blksize).bind(12, version.options);
        if (!add_version.run()) return fail(error, add_version.error());
        const int64_t id = sqlite3_last_insert_rowid(db_);
        const std::string parent = folder_of(name);
        // Names that follow each other in the same folder create its chain only once. For example,
        // "a/x", "a/y", "b/z" ensure "a" and then "b".
        if (ensured != parent) {
            EnsureFoldersLocked(cabinet_id, parent, version.captured);
            ensured = parent;
        }
        if (!place(id)) return fail(error, "cannot put the bytes of " + name + " in place");
    }
    if (!t.Commit()) return fail(error, sqlite3_errmsg(db_));
    return true;
}

// Returns false when the folder exists and `again` is false. Otherwise it creates the folder and
// its missing parents, then marks this folder as made.
bool Catalogue::MakeFolder(int64_t cabinet_id, const std::string& path, const std::string& now, bool again) {
    std::lock_guard lock(mutex_);
    Statement find(db_, "SELECT 1 FROM folders WHERE cabinet_id = ?1 AND path = ?2");
    find.bind(1, cabinet_id).bind(2, path);
    if (find.row() && !again) return false;
    EnsureFoldersLocked(cabinet_id, path, now);
    Statement made(db_, "UPDATE folders SET made = 1 WHERE cabinet_id = ?1 AND path = ?2");
    made.bind(1, cabinet_id).bind(2, path).run();
    return true;
}

// Lists the direct subfolders and files of `folder`, using the parent and folder columns, so
// nothing deeper is included.
FolderListing Catalogue::ListFolder(int64_t cabinet_id, const std::string& folder) {
    std::lock_guard lock(mutex_);
    FolderListing out;
    Statement folders(db_,
                      "SELECT path, created, made FROM folders WHERE cabinet_id = ?1 AND parent = ?2 "
                      "ORDER BY path");
    folders.bind(1, cabinet_id).bind(2, folder);
    while (folders.row())
        out.folders.push_back(FolderRecord{folders.text(0), folders.text(1), folders.integer(2) != 0});
    Statement files(
        db_, (std::string(kFileColumns) +
              "WHERE f.cabinet_id = ?1 AND f.folder = ?2 ORDER BY f.name COLLATE NOCASE, f.id, v.version")
                 .c_str());
    files.bind(1, cabinet_id).bind(2, folder);
    out.files = read_files(files);
    return out;
}

// With no version given, it deletes every version and then the file. With a version given, it
// deletes only that version, and removes the file too when no version is left.
bool Catalogue::DeleteFile(int64_t cabinet_id, const std::string& name, std::optional<int64_t> version,
                           std::vector<int64_t>* unneeded) {
    std::lock_guard lock(mutex_);
    Transaction t(db_);
    auto file = FindFileLocked(cabinet_id, name);
    if (!t.ok() || !file) return false;
    std::vector<int64_t> dropped;
    size_t left = 0;
    // For example, with versions 1, 2 and 3 and a requested version of 2, one row is deleted and
    // `left` ends at 2, so the file stays.
    for (const VersionRecord& v : file->versions) {
        if (version && v.version != *version) {
            ++left;
            continue;
        }
        Statement drop(db_, "DELETE FROM versions WHERE id = ?1");
        if (!drop.bind(1, v.id).run()) return false;
        if (v.has_stream()) dropped.push_back(v.id);
    }
    // No version matched, so the method returns false without committing the deletes.
    if (left == file->versions.size()) return false;
    if (left == 0) {
        Statement drop(db_, "DELETE FROM files WHERE id = ?1");
        if (!drop.bind(1, file->id).run()) return false;
    }
    if (!t.Commit()) return false;
    if (unneeded) unneeded->insert(unneeded->end(), dropped.begin(), dropped.end());
    return true;
}

// Deletes a folder and every folder and file that name_within places within it, with their
// versions. Ids of versions with an empty local_path are returned through *unneeded after commit.
// The root and folders without a row are refused.
bool Catalogue::DeleteFolder(int64_t cabinet_id, const std::string& path, std::vector<int64_t>* unneeded) {
    std::lock_guard lock(mutex_);
    Transaction t(db_);
    Statement exists(db_, "SELECT 1 FROM folders WHERE cabinet_id = ?1 AND path = ?2");
    if (!t.ok() || path.empty() || !exists.bind(1, cabinet_id).bind(2, path).row()) return false;
    // Names are compared here, not with LIKE, so that no character of a name acts as a pattern.
    std::vector<int64_t> folders, files, dropped;
    Statement all_folders(db_, "SELECT id, path FROM folders WHERE cabinet_id = ?1");
    all_folders.bind(1, cabinet_id);
    while (all_folders.row())
        if (name_within(all_folders.text(1), path)) folders.push_back(all_folders.integer(0));
    Statement all_files(db_, "SELECT id, name FROM files WHERE cabinet_id = ?1");
    all_files.bind(1, cabinet_id);
    while (all_files.row())
        if (name_within(all_files.text(1), path)) files.push_back(all_files.integer(0));
    // Each file's versions are deleted before the file itself, as RemoveCabinet does.
    for (int64_t file : files) {
        Statement streams(db_, "SELECT id FROM versions WHERE file_id = ?1 AND local_path = ''");
        streams.bind(1, file);
        while (streams.row()) dropped.push_back(streams.integer(0));
        Statement drop_versions(db_, "DELETE FROM versions WHERE file_id = ?1");
        Statement drop_file(db_, "DELETE FROM files WHERE id = ?1");
        if (!drop_versions.bind(1, file).run() || !drop_file.bind(1, file).run()) return false;
    }
    for (int64_t folder : folders) {
        Statement drop(db_, "DELETE FROM folders WHERE id = ?1");
        if (!drop.bind(1, folder).run()) return false;
    }
    if (!t.Commit()) return false;
    if (unneeded) unneeded->insert(unneeded->end(), dropped.begin(), dropped.end());
    return true;
}

// Renames a file or, failing that, a folder together with everything within it, in one
// transaction. New parent folders are created as needed. A clash gives Exists, and a missing name
// or a failed statement gives NotFound.
RenameResult Catalogue::Rename(int64_t cabinet_id, const std::string& old_name, const std::string& new_name,
                               const std::string& now) {
    std::lock_guard lock(mutex_);
    Transaction t(db_);
    if (!t.ok()) return RenameResult::NotFound;
    // A name is taken when a file or a folder of this cabinet already has it.
    auto taken = [&](const std::string& name) {
        Statement file(db_, "SELECT 1 FROM files WHERE cabinet_id = ?1 AND name = ?2");
        Statement folder(db_, "SELECT 1 FROM folders WHERE cabinet_id = ?1 AND path = ?2");
        return file.bind(1, cabinet_id).bind(2, name).row() || folder.bind(1, cabinet_id).bind(2, name).row();
    };
    bool same = names_equal(old_name, new_name);
    if (auto file = FindFileLocked(cabinet_id, old_name)) {
        // A change only of case would find the file itself through the case-insensitive lookup, so
        // the clash check is skipped for it.
        if (!same && taken(new_name)) return RenameResult::Exists;
        Statement move(db_, "UPDATE files SET name = ?1, folder = ?2 WHERE id = ?3");
        if (!move.bind(1, new_name).bind(2, folder_of(new_name)).bind(3, file->id).run())
            return RenameResult::NotFound;
        EnsureFoldersLocked(cabinet_id, folder_of(new_name), now);
        return t.Commit() ? RenameResult::Renamed : RenameResult::NotFound;
    }
    Statement exists(db_, "SELECT 1 FROM folders WHERE cabinet_id = ?1 AND path = ?2");
    // The root, named by the empty path, cannot be renamed.
    if (old_name.empty() || !exists.bind(1, cabinet_id).bind(2, old_name).row())
        return RenameResult::NotFound;
    // A folder cannot move into itself, nor onto a name in use.
    if ((!same && taken(new_name)) || (!same && name_within(new_name, old_name))) return RenameResult::Exists;

    // The folder and everything below it; names are compared here, not with LIKE, so that no
    // character of a name acts as a pattern.
    auto moved = [&](const std::string& name) { return new_name + name.substr(old_name.size()); };
    // All matches are gathered before any update, so no row is changed while a scan still walks
    // its table. Ids stay the same, so versions and made flags move with their rows.
    std::vector<std::pair<int64_t, std::string>> folders, files;
    Statement all_folders(db_, "SELECT id, path FROM folders WHERE cabinet_id = ?1");
    all_folders.bind(1, cabinet_id);
    while (all_folders.row())
        if (name_within(all_folders.text(1), old_name))
            folders.emplace_back(all_folders.integer(0), all_folders.text(1));
    Statement all_files(db_, "SELECT id, name FROM files WHERE cabinet_id = ?1");
    all_files.bind(1, cabinet_id);
    while (all_files.row())
        if (name_within(all_files.text(1), old_name))
            files.emplace_back(all_files.integer(0), all_files.text(1));
    for (const auto& [id, path] : folders) {
        Statement move(db_, "UPDATE folders SET path = ?1, parent = ?2 WHERE id = ?3");
        // Swaps the old prefix for the new one. For example, with old "a/b" and new "c", the path
        // "a/b/d" becomes "c" + "/d" = "c/d".
        std::string to = moved(path);
        if (!move.bind(1, to).bind(2, folder_of(to)).bind(3, id).run()) return RenameResult::NotFound;
    }
    for (const auto& [id, name] : files) {
        Statement move(db_, "UPDATE files SET name = ?1, folder = ?2 WHERE id = ?3");
        std::string to = moved(name);
        if (!move.bind(1, to).bind(2, folder_of(to)).bind(3, id).run()) return RenameResult::NotFound;
    }
    EnsureFoldersLocked(cabinet_id, folder_of(new_name), now);
    return t.Commit() ? RenameResult::Renamed : RenameResult::NotFound;
}

// The changes count tells whether a file of that name exists, so the method returns false for a
// missing file as well as for a failed update.
bool Catalogue::SetSret(int64_t cabinet_id, const std::string& name, const std::string& mark) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "UPDATE files SET sret = ?1 WHERE cabinet_id = ?2 AND name = ?3");
    s.bind(1, mark).bind(2, cabinet_id).bind(3, name);
    return s.run() && sqlite3_changes(db_) > 0;
}

// Replaces both version control fields. As with SetSret, the result is false when no file of that
// name was changed.
bool Catalogue::SetVersionControl(int64_t cabinet_id, const std::string& name, int64_t limit,
                                  const std::string& period) {
    std::lock_guard lock(mutex_);
    Statement s(
        db_, "UPDATE files SET version_limit = ?1, version_period = ?2 WHERE cabinet_id = ?3 AND name = ?4");
    s.bind(1, limit).bind(2, period).bind(3, cabinet_id).bind(4, name);
    return s.run() && sqlite3_changes(db_) > 0;
}

// Returns 0 when no session has been logged yet.
int64_t Catalogue::LastSessionNumber() {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT COALESCE(MAX(number), 0) FROM sessions");
    return s.row() ? s.integer(0) : 0;
}

// INSERT OR REPLACE overwrites a row with the same number, clearing its end time, logon and client
// columns. datetime('now') gives UTC time.
void Catalogue::SessionOpened(int64_t number, const std::string& id2, const std::string& peer) {
    std::lock_guard lock(mutex_);
    Statement s(
        db_,
        "INSERT OR REPLACE INTO sessions (number, id2, peer, started) VALUES (?1, ?2, ?3, datetime('now'))");
    s.bind(1, number).bind(2, id2).bind(3, peer).run();
}

// The result of run is not checked. An unknown number updates nothing.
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

// Ordering by id returns the messages in the order they were added.
std::vector<MessageRecord> Catalogue::Messages(int64_t number) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT session_number, kind, text FROM messages WHERE session_number = ?1 ORDER BY id");
    s.bind(1, number);
    std::vector<MessageRecord> out;
    while (s.row()) out.push_back(MessageRecord{s.integer(0), s.text(1), s.text(2)});
    return out;
}

}  // namespace archive
