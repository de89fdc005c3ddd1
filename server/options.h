#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "server/faults.h"

// The command line of archive-server:
//   archive-server --data DIR [--port N] [--address A] [--clear] [--fault RULE]... [--cmd-page-size N]
//                  [--add-user ENTERPRISE/USER:PASSWORD]... [--add-user-password-file
//                  ENTERPRISE/USER:FILE]...
//                  [--add-cabinet ENTERPRISE/NAME:DESCRIPTION]...
//                  [--cabinet-option ENTERPRISE/NAME:KEY=VALUE]...
//                  [--rename-enterprise OLD:NEW]... [--valid-to ENTERPRISE[/USER]=YYYYMMDD]...
//                  [--add-files ENTERPRISE/CABINET:NAME:COUNT[:SIZE]]...
//                  [--access ENTERPRISE/USER:PATH=ALLOW[/PREVENT]]...
// The catalogue steps (add, options, rename, validity, files) run in the order given, before the
// server listens.

namespace archive {

struct AddUserStep {
    std::string enterprise, userid, password;
};
struct AddCabinetStep {
    std::string enterprise, name, description;
};
// KEY is one of the cabinet fields that "cmd show area" reports: storlocl (the local storage
// location; any text makes the cabinet local), encrypt, compress, keeppath, storeas, renames.
struct CabinetOptionStep {
    std::string enterprise, name, key, value;
};
struct RenameEnterpriseStep {
    std::string old_name, new_name;
};
struct ValidToStep {
    std::string enterprise;
    std::string userid;  // empty: the enterprise's own date
    std::string date;    // YYYYMMDD
};
// COUNT files named NAME1 ... NAME<COUNT> (NAME in the server's form, its folder included), each
// recorded as a binary store of SIZE zero bytes without options would record it. A test or a
// benchmark gets a folder of many entries at once instead of a store for each.
struct AddFilesStep {
    std::string enterprise, cabinet, name;
    uint64_t count = 0;
    uint64_t size = 0;
};
// --add-file: one file stored from a local file as a plain archived stream, with that many
// versions of it, a discard date and a scheduled-retrieval mark when given.
struct AddFileStep {
    std::string enterprise, cabinet, name, local_file;
    int versions = 1;
    std::string discard;  // YYYYMMDD, or empty for the default
    std::string sret;     // "P", "D" or empty
};
// --access: one access rule of a user.
struct AccessStep {
    std::string enterprise, userid, path, allow, prevent;
};
inline constexpr int kMaxSeededVersions = 100;
// Far more than any listing a test or benchmark asks for; a typing slip stops here.
inline constexpr uint64_t kMaxAddedFiles = 10'000'000;
using CatalogueStep = std::variant<AddUserStep, AddCabinetStep, CabinetOptionStep, RenameEnterpriseStep,
                                   ValidToStep, AddFilesStep, AddFileStep, AccessStep>;

struct ServerOptions {
    std::string data_dir;
    std::string address = "127.0.0.1";
    uint16_t port = 0;
    bool clear = false;
    bool help = false;
    size_t cmd_page_entries = 0;
    // --remote-root DIR: play a remote client's machine whose folders LIST shows as `ls -l`.
    std::string remote_root;
    std::vector<FaultRule> faults;
    std::vector<CatalogueStep> steps;
};

// Parses the arguments after the program name. On failure returns none and says why in `error`.
std::optional<ServerOptions> parse_server_options(const std::vector<std::string>& args, std::string* error);

extern const char* const kServerUsage;

}  // namespace archive
