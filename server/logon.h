#pragma once
#include <optional>
#include <string>

#include "server/catalogue.h"

namespace archive {

// The answer to a logon attempt: "230 ..." with the validity dates, or one of the refusals the
// client tells apart.
struct LogonDecision {
    std::optional<UserRecord> user;  // set when logged on
    std::string reply;
};

// `target` is "<enterprise>/<userid>/mac:<mac>"; `today` is YYYYMMDD. The refusals:
//   530 Login failed enterprise:"<new name>"   the enterprise was renamed
//   530 Login failed user:"<enterprise>"       the user (with this password) is in another enterprise
//   530 Login failed                           anything else: unknown, wrong password, expired
LogonDecision decide_logon(Catalogue& catalogue, const std::string& target, const std::string& password,
                           const std::string& today);

}  // namespace archive
