#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/password.h"

struct sqlite3;

// What the server keeps between runs, in DIR/catalogue.db (SQLite): enterprises with their former
// names, users with their hashed passwords, cabinets, the files stored in them with their versions
// and folders, and a log of sessions and their messages. The stored bytes of each version are a
// plain file DIR/files/<version id>; names from the wire never become paths. Every statement is
// prepared with bound values; no SQL text is ever built from what a client sent.
//
// One connection serves every session thread; the mutex makes each call one unit of work.

namespace archive {

inline constexpr const char* kFarFuture = "20991231";
// The rule whose non-empty allow makes a user an administrator of the enterprise.
inline constexpr const char* kAdminRulePath = "./admin/**";

struct EnterpriseRecord {
    int64_t id = 0;
    std::string name;
    std::string valid_to;  // YYYYMMDD
};

struct UserRecord {
    int64_t id = 0;
    int64_t enterprise_id = 0;
    std::string enterprise;  // the enterprise's current name
    std::string userid;
    std::string valid_to;  // YYYYMMDD
    PasswordHash password;
    std::string valid_from;  // YYYYMMDD
    bool suspended = false;
};

// What the administration commands show and change of a user.
struct UserFields {
    std::string userid, name, position, location, telephone, email, valid_from, valid_to, smsg;
    bool suspended = false;
};
// A change: only the fields given change.
struct UserChange {
    std::optional<PasswordHash> password;
    std::optional<std::string> name, position, location, telephone, email, valid_from, valid_to, smsg;
    std::optional<bool> suspended;
};

struct AccessRule {
    std::string path, allow, prevent;
};

struct CabinetRecord {
    int64_t id = 0;
    std::string name;
    std::string description;
    std::string options;  // "key=value" lines (storlocl, encrypt, compress, keeppath, storeas, renames)
};

// The value of one cabinet option, or none when it was never set.
std::optional<std::string> cabinet_option(const std::string& options, const std::string& key);
std::string with_cabinet_option(const std::string& options, const std::string& key, const std::string& value);

// One stored version of a file.
struct VersionRecord {
    int64_t id = 0;       // also the name of its bytes under DIR/files/
    int64_t version = 0;  // 1 upwards; the client sees 7 digits
    uint64_t size = 0;    // the file's size as the client gave it (FSIZE, STOLVAL), else the bytes
    uint64_t stored_bytes = 0;
    std::string modified;  // YYYYMMDD:HHMMSS, as the client gave it, else when it was stored
    std::string captured;  // YYYYMMDD:HHMMSS, when it was stored
    std::string discard;   // YYYYMMDD or empty
    char type = 'I';       // 'A' stored under TYPE A, 'I' under TYPE I
    std::string class_name, recfm, lrecl, blksize;
    std::string local_path;  // kept at the client's local storage location: its path there
    std::string options;     // the option words it was stored with
    bool has_stream() const { return local_path.empty(); }
};

// A file of a cabinet, with its versions oldest first (the last is the current one).
struct FileRecord {
    int64_t id = 0;
    std::string name;  // the server's form, '\' between components
    int64_t version_limit = 1;
    std::string version_period;
    std::string sret;  // the scheduled-retrieval mark
    std::vector<VersionRecord> versions;
    const VersionRecord& current() const { return versions.back(); }
};

struct FolderRecord {
    std::string path;
    std::string created;  // YYYYMMDD:HHMMSS
    bool made = false;    // made by MKD, not only implied by the names of stored files
};

// What a store asks of the catalogue.
struct NewVersion {
    VersionRecord version;     // id and version are assigned
    bool local = false;        // kept at the local storage location: the path is assigned
    std::optional<int> limit;  // a version limit given with this store
    std::string period;
    std::optional<std::string> sret;
};
enum class StoreMode {
    New,         // no file of that name yet
    Replace,     // overwrite the current version
    AddVersion,  // a new current version, keeping at most the limit (0: no limit)
};

// The entries of one folder.
struct FolderListing {
    std::vector<FolderRecord> folders;  // the folders directly inside
    std::vector<FileRecord> files;      // the files directly inside
};

enum class RenameResult { Renamed, NotFound, Exists };

struct MessageRecord {
    int64_t session_number = 0;
    std::string kind;  // "noop", "quit"
    std::string text;
};

class Catalogue {
  public:
    // Opens or creates DIR/catalogue.db (and DIR and DIR/files/). None on failure, with the reason.
    static std::unique_ptr<Catalogue> Open(const std::filesystem::path& dir, std::string* error);
    ~Catalogue();
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    const std::filesystem::path& files_dir() const { return files_dir_; }

    // Set-up. Names of enterprises, users and cabinets compare without regard to case. Adding a
    // user creates the enterprise when needed and replaces the password of an existing user.
    bool AddUser(const std::string& enterprise, const std::string& userid, const PasswordHash& password,
                 std::string* error);
    bool AddCabinet(const std::string& enterprise, const std::string& name, const std::string& description,
                    const std::string& options, std::string* error);
    // The old name stays as an alias that leads to the enterprise under its new name.
    bool RenameEnterprise(const std::string& old_name, const std::string& new_name, std::string* error);
    bool SetValidTo(const std::string& enterprise, const std::string& userid, const std::string& date,
                    std::string* error);

    // Logon.
    std::optional<EnterpriseRecord> FindEnterprise(const std::string& name);
    // The current name of an enterprise known under `old_name` before a rename.
    std::optional<std::string> RenamedEnterprise(const std::string& old_name);
    std::optional<UserRecord> FindUser(int64_t enterprise_id, const std::string& userid);
    // The users with this id in enterprises other than `except_enterprise_id`.
    std::vector<UserRecord> FindUserElsewhere(const std::string& userid, int64_t except_enterprise_id);

    std::vector<CabinetRecord> Cabinets(int64_t enterprise_id);
    std::optional<CabinetRecord> FindCabinet(int64_t enterprise_id, const std::string& name);
    RenameResult RenameCabinet(int64_t enterprise_id, const std::string& old_name,
                               const std::string& new_name);
    // Removes a cabinet with its folders, files and versions in one transaction. False when there
    // is no such cabinet. `unneeded` receives the ids of the versions whose bytes were stored here.
    bool RemoveCabinet(int64_t enterprise_id, const std::string& name, std::vector<int64_t>* unneeded);
    bool SetCabinetOption(const std::string& enterprise, const std::string& name, const std::string& key,
                          const std::string& value, std::string* error);

    // Users and their access rules (catalogue_users.cpp). User ids compare without regard to case.
    std::vector<UserFields> Users(int64_t enterprise_id);
    std::optional<UserFields> FindUserFields(int64_t enterprise_id, const std::string& userid);
    // False when a user of that id exists already (or the insert failed).
    bool AddUserFields(int64_t enterprise_id, const UserFields& fields, const PasswordHash& password);
    bool AlterUser(int64_t enterprise_id, const std::string& userid, const UserChange& change);
    RenameResult RenameUser(int64_t enterprise_id, const std::string& old_id, const std::string& new_id);
    // The user goes with its rules. False when there is no such user.
    bool RemoveUser(int64_t enterprise_id, const std::string& userid);
    std::vector<AccessRule> AccessRules(int64_t user_id);
    // Adds the rule or, with `replace`, replaces it; false when it exists and `replace` is not set,
    // or the user is gone.
    bool SetAccessRule(int64_t user_id, const AccessRule& rule, bool replace);
    bool RemoveAccessRule(int64_t user_id, const std::string& path);
    bool IsAdministrator(int64_t user_id);
    // --access: the rule of a user named by enterprise and id; an empty allow on the
    // administration path removes that rule.
    bool SetAccessRule(const std::string& enterprise, const std::string& userid, const AccessRule& rule,
                       std::string* error);
    bool SetCabinetDescription(int64_t enterprise_id, const std::string& name,
                               const std::string& description);

    // Stored files. Names are in the server's form and compare without regard to case.
    std::optional<FileRecord> FindFile(int64_t cabinet_id, const std::string& name);
    bool FolderExists(int64_t cabinet_id, const std::string& path);
    // The cabinet and name of a file of the enterprise by its id (a document link names it so).
    std::optional<std::pair<std::string, std::string>> FileById(int64_t enterprise_id, int64_t file_id);
    // Records a store in one transaction. `place` gets the new version's id and puts its bytes in
    // place under that id; when it fails nothing is recorded. The version record as stored, or
    // none. `unneeded` receives the ids of versions whose bytes are no longer referenced.
    std::optional<VersionRecord> CommitStore(int64_t cabinet_id, const std::string& name, const NewVersion& v,
                                             StoreMode mode, int keep,
                                             const std::function<bool(int64_t)>& place,
                                             std::vector<int64_t>* unneeded, std::string* error);
    // Records each of `names` (the server's form) as a new file whose one version is `version` (id
    // and number assigned), in one transaction, as a store would; a name that exists already, as a
    // file or a folder, stays as it is, as a store without replace is refused. `place` gets each new
    // version's id and puts its bytes in place; when it fails nothing is recorded.
    bool AddFiles(const std::string& enterprise, const std::string& cabinet,
                  const std::vector<std::string>& names, const VersionRecord& version,
                  const std::function<bool(int64_t)>& place, std::string* error);
    // MKD: false when the folder exists already and `again` is not set.
    bool MakeFolder(int64_t cabinet_id, const std::string& path, const std::string& now, bool again);
    FolderListing ListFolder(int64_t cabinet_id, const std::string& folder);
    // Deletes a file with all its versions, or one version (7 digits). False when not found.
    bool DeleteFile(int64_t cabinet_id, const std::string& name, std::optional<int64_t> version,
                    std::vector<int64_t>* unneeded);
    // Deletes a folder with every folder, file and version below it. False when there is no such
    // folder (the cabinet's root is none).
    bool DeleteFolder(int64_t cabinet_id, const std::string& path, std::vector<int64_t>* unneeded);
    // Renames a file, or a folder with everything below it.
    RenameResult Rename(int64_t cabinet_id, const std::string& old_name, const std::string& new_name,
                        const std::string& now);
    bool SetSret(int64_t cabinet_id, const std::string& name, const std::string& mark);
    // The number of versions kept and the retention period ("7Days") of a file.
    bool SetVersionControl(int64_t cabinet_id, const std::string& name, int64_t limit,
                           const std::string& period);

    // Session log. Session numbers go on from one run to the next, so a number names one
    // session for the life of the data folder.
    int64_t LastSessionNumber();
    void SessionOpened(int64_t number, const std::string& id2, const std::string& peer);
    void SessionLoggedOn(int64_t number, const std::string& enterprise, const std::string& userid);
    void SessionClient(int64_t number, const std::string& client_text, const std::string& ipv4,
                       const std::string& mac);
    void SessionEnded(int64_t number);
    void AddMessage(int64_t number, const std::string& kind, const std::string& text);
    std::vector<MessageRecord> Messages(int64_t number);

  private:
    Catalogue(sqlite3* db, std::filesystem::path files_dir);
    std::optional<EnterpriseRecord> FindEnterpriseLocked(const std::string& name);
    std::optional<int64_t> EnsureEnterpriseLocked(const std::string& name, std::string* error);
    std::optional<FileRecord> FindFileLocked(int64_t cabinet_id, const std::string& name);
    void EnsureFoldersLocked(int64_t cabinet_id, const std::string& folder, const std::string& now);

    std::mutex mutex_;
    sqlite3* db_;
    std::filesystem::path files_dir_;
};

}  // namespace archive
