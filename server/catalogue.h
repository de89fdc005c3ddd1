#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/password.h"

struct sqlite3;

// What the server keeps between runs, in DIR/catalogue.db (SQLite): enterprises with their former
// names, users with their hashed passwords, cabinets, and a log of sessions and their messages.
// Stored files will live under DIR/files/. Every statement is prepared with bound values; no SQL
// text is ever built from what a client sent.
//
// One connection serves every session thread; the mutex makes each call one unit of work.

namespace archive {

inline constexpr const char* kFarFuture = "20991231";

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
};

struct CabinetRecord {
    std::string name;
    std::string description;
    std::string options;
};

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

    std::mutex mutex_;
    sqlite3* db_;
    std::filesystem::path files_dir_;
};

}  // namespace archive
