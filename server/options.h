#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "server/faults.h"

// The command line of archive-server:
//   archive-server --data DIR [--port N] [--address A] [--clear] [--fault RULE]...
//                  [--add-user ENTERPRISE/USER:PASSWORD]... [--add-cabinet ENTERPRISE/NAME:DESCRIPTION]...
//                  [--rename-enterprise OLD:NEW]... [--valid-to ENTERPRISE[/USER]=YYYYMMDD]...
// The catalogue steps (add, rename, validity) run in the order given, before the server listens.

namespace archive {

struct AddUserStep {
    std::string enterprise, userid, password;
};
struct AddCabinetStep {
    std::string enterprise, name, description;
};
struct RenameEnterpriseStep {
    std::string old_name, new_name;
};
struct ValidToStep {
    std::string enterprise;
    std::string userid;  // empty: the enterprise's own date
    std::string date;    // YYYYMMDD
};
using CatalogueStep = std::variant<AddUserStep, AddCabinetStep, RenameEnterpriseStep, ValidToStep>;

struct ServerOptions {
    std::string data_dir;
    std::string address = "127.0.0.1";
    uint16_t port = 0;
    bool clear = false;
    bool help = false;
    std::vector<FaultRule> faults;
    std::vector<CatalogueStep> steps;
};

// Parses the arguments after the program name. On failure returns none and says why in `error`.
std::optional<ServerOptions> parse_server_options(const std::vector<std::string>& args, std::string* error);

extern const char* const kServerUsage;

}  // namespace archive
