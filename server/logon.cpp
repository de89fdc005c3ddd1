#include "server/logon.h"

#include "server/command.h"

namespace archive {

namespace {

constexpr const char* kFailed = "530 Login failed";

LogonDecision refuse(std::string reply = kFailed) {
    return LogonDecision{std::nullopt, std::move(reply)};
}

// The first of the user's other enterprises where the password fits. The password is checked
// before the enterprise is named, so that the answer does not tell strangers where a user is.
std::optional<UserRecord> user_elsewhere(Catalogue& catalogue, const std::string& userid,
                                         const std::string& password, int64_t except_enterprise_id) {
    for (UserRecord& u : catalogue.FindUserElsewhere(userid, except_enterprise_id))
        if (verify_password(password, u.password)) return std::move(u);
    return std::nullopt;
}

}  // namespace

LogonDecision decide_logon(Catalogue& catalogue, const std::string& target, const std::string& password,
                           const std::string& today) {
    auto who = parse_logon_target(target);
    if (!who) return refuse();

    auto enterprise = catalogue.FindEnterprise(who->enterprise);
    if (!enterprise) {
        if (auto renamed = catalogue.RenamedEnterprise(who->enterprise))
            return refuse(std::string(kFailed) + " enterprise:\"" + *renamed + "\"");
        if (auto other = user_elsewhere(catalogue, who->userid, password, 0))
            return refuse(std::string(kFailed) + " user:\"" + other->enterprise + "\"");
        return refuse();
    }

    auto user = catalogue.FindUser(enterprise->id, who->userid);
    if (!user) {
        if (auto other = user_elsewhere(catalogue, who->userid, password, enterprise->id))
            return refuse(std::string(kFailed) + " user:\"" + other->enterprise + "\"");
        return refuse();
    }
    if (!verify_password(password, user->password)) return refuse();
    // Only one who knows the password learns that the user exists but is not valid today.
    if (user->suspended) return refuse();
    if (user->valid_to < today || today < user->valid_from)
        return refuse(std::string(kFailed) + " user out-of-period");
    if (enterprise->valid_to < today) return refuse();

    std::string reply =
        "230 Logged on ent.validto=" + enterprise->valid_to + " usr.validto=" + user->valid_to;
    return LogonDecision{std::move(user), std::move(reply)};
}

}  // namespace archive
