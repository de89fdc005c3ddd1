/*
 * Holds the logon dialog's fields and the rules that fill them from the profile and commit them to
 * the application. Init fills server, enterprise and user choice lists only when alternate servers
 * are set and a profile exists. The selection handlers refill the lists that depend on a choice,
 * then reload the saved password and the cabinet mask. OnOK runs every check before changing
 * anything, then moves the server, selects the user, saves settings and records which user logged
 * on to which server. Profile reads go through ProfileReader, which holds the profile lock for its
 * whole lifetime.
 */
#include "admin/logon_dialog_model.h"

#include <strings.h>

#include <cstdlib>
#include <utility>

#include "app/application.h"
#include "app/cabinet_mask.h"
#include "app/dialog_helpers.h"
#include "app/scheduler_services.h"
#include "app/scrambled_text.h"
#include "app/single_instance.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "engine/replies.h"

namespace {

constexpr const char* kDefaultPortText = "8021";
constexpr uint32_t kRenameNoticeSeconds = 30;

// Empty items are kept: "a,,b" gives {"a","","b"}, "" gives {""}, and a trailing comma adds a
// final "".
std::vector<std::string> SplitList(const std::string& list) {
    std::vector<std::string> out;
    size_t begin = 0;
    while (begin <= list.size()) {
        size_t end = list.find(',', begin);
        if (end == std::string::npos) end = list.size();
        out.push_back(list.substr(begin, end - begin));
        begin = end + 1;
    }
    return out;
}

bool SameText(const std::string& a, const std::string& b, bool case_blind) {
    return case_blind ? strcasecmp(a.c_str(), b.c_str()) == 0 : a == b;
}

void Refuse(const std::string& text) {
    engine::timed_message_box(text, engine::MB_OK, 0);
}

// The profile read under its lock, so that a writer in another thread or process is never seen
// half way.
class ProfileReader {
  public:
    // Locks in the constructor and unlocks in the destructor, so every return unlocks. Copying is
    // deleted, so the unlock happens once.
    explicit ProfileReader(CQuarlowwApp& app) : app_(app) { app_.LockProfile(); }
    ~ProfileReader() { app_.UnlockProfile(); }
    ProfileReader(const ProfileReader&) = delete;
    ProfileReader& operator=(const ProfileReader&) = delete;
    std::string Get(const std::string& section, const std::string& key, const std::string& fallback = "") {
        return app_.profile().GetString(section, key, fallback);
    }
    int GetInt(const std::string& section, const std::string& key, int fallback) {
        return app_.profile().GetInt(section, key, fallback);
    }

  private:
    CQuarlowwApp& app_;
};

}  // namespace

std::string LimitUtf8Bytes(const std::string& text, size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    size_t end = max_bytes;
    // Step back over continuation bytes so that no character is cut in two.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

bool ListHoldsEntry(const std::string& list, const std::string& entry, bool case_blind) {
    // An empty list holds nothing, not even an empty entry, although SplitList("") would give
    // {""}.
    if (list.empty()) return false;
    for (const std::string& item : SplitList(list))
        if (SameText(item, entry, case_blind)) return true;
    return false;
}

// A text equal to the current host returns the current host and port, whether or not it is well
// formed. An invalid text also keeps them. Without a colon the port 8021 is used for move and
// lock_port, but plan.port stays app_port.
ServerMove PlanServerMove(const std::string& app_host, uint16_t app_port, const std::string& server_text) {
    ServerMove plan;
    plan.valid = engine::well_formed_host(server_text);
    plan.host = app_host;
    plan.port = app_port;
    if (server_text == app_host) return plan;
    const size_t colon = server_text.find(':');
    const std::string host = server_text.substr(0, colon);
    const std::string port_text =
        colon == std::string::npos ? kDefaultPortText : server_text.substr(colon + 1);
    if (!plan.valid) return plan;
    // The host check has made the port 1 to 65535, digits only.
    const auto port = static_cast<uint16_t>(std::strtoul(port_text.c_str(), nullptr, 10));
    plan.host = host;
    if (colon != std::string::npos) plan.port = port;
    plan.move = host != app_host || port != app_port;
    // The lock is named after the number, so that "g:09000" and "g:9000" are one server.
    plan.lock_port = port;
    return plan;
}

bool ServerUnknown(const std::string& server) {
    // An empty server or "Unknown" in any case counts as unknown.
    return server.empty() || strcasecmp(server.c_str(), "Unknown") == 0;
}

std::optional<TypedServer> ParseServerAddress(const std::string& text) {
    if (text.empty() || ServerUnknown(text) || !engine::well_formed_host(text)) return std::nullopt;
    const size_t colon = text.find(':');
    // Without a colon the port is 8021, unlike PlanServerMove, which keeps the current port.
    TypedServer address{text.substr(0, colon), 8021};
    if (colon != std::string::npos)
        address.port = static_cast<uint16_t>(std::strtoul(text.c_str() + colon + 1, nullptr, 10));
    return address;
}

bool AsksForServer(const CQuarlowwApp& app) {
    // The dialog asks for a server only when no alternate servers are set.
    return (ServerUnknown(app.server) || app.server_unconfirmed) && app.altserver.empty();
}

std::string TypedServerText(const CQuarlowwApp& app) {
    // An unconfirmed server is offered again as "host:port". Otherwise the field starts empty.
    return app.server_unconfirmed ? app.server + ":" + std::to_string(app.port) : std::string();
}

LogonDialogModel::LogonDialogModel(CQuarlowwApp& app)
    : server_text(app.server), app_(app), alt_servers_(app.altserver) {
    if (::AsksForServer(app)) {
        asks_for_server_ = true;
        server_text = TypedServerText(app);
    }
}

std::string LogonDialogModel::Caption() const {
    return app_.title_prefix + " Logon to " + server_text;
}

// Lists are reset on every call, so without alternate servers or a profile they stay hidden.
void LogonDialogModel::Init() {
    password = LimitUtf8Bytes(password, kMaxPasswordBytes);
    servers = {};
    enterprises = {};
    users = {};
    if (alt_servers_.empty() || !app_.has_profile()) return;

    servers.shown = true;
    const std::string current = app_.server + ":" + std::to_string(app_.port);
    // The current server is added first when it is not in the list, so it is always offered. The
    // comparison is case-sensitive.
    if (!ListHoldsEntry(alt_servers_, current, false)) servers.entries.push_back(current);
    for (const std::string& entry : SplitList(alt_servers_))
        if (!entry.empty()) servers.entries.push_back(entry);
    for (size_t i = 0; i < servers.entries.size(); ++i)
        if (servers.entries[i] == current) servers.selected = static_cast<int>(i);
    // From here server_text is "host:port", and it names the profile section that FillList reads.
    server_text = current;

    // Enterprises come first because the user list keeps only sections of the chosen enterprise.
    // The password is loaded after userid has settled.
    FillEnterpriseList(enterprise);
    FillUserList(userid);
    if (password.empty()) LoadSavedPassword();
    LoadCabinetMask();
}

void LogonDialogModel::FillList(LogonChoiceList& list, std::string select, bool for_users) {
    ProfileReader ini(app_);
    // The server's section lists user sections under AltCurrentUser. When that is empty, the list
    // stays hidden.
    std::string sections = ini.Get(server_text, "AltCurrentUser");
    list = {};
    if (sections.empty()) return;
    const std::string own = app_.GetUserSection(enterprise, userid);
    // The own section is appended when it is missing (compared case-blind), so the current user is
    // always offered.
    if (!ListHoldsEntry(sections, own, true)) sections += "," + own;
    list.shown = true;

    // With no choice given, the selection comes from the server's CurrentUser section. For users,
    // that applies only when its enterprise matches.
    if (select.empty()) {
        const std::string current_user = ini.Get(server_text, "CurrentUser");
        if (!current_user.empty()) {
            if (!for_users)
                select = ini.Get(current_user, "enterprise", enterprise);
            else if (ini.Get(current_user, "enterprise", enterprise) == enterprise)
                select = ini.Get(current_user, "userid", userid);
        }
    }
    for (const std::string& section : SplitList(sections)) {
        if (section.empty()) continue;
        const std::string section_enterprise = ini.Get(section, "enterprise");
        std::string value = section_enterprise;
        if (for_users) {
            if (section_enterprise != enterprise) continue;
            value = ini.Get(section, "userid");
        }
        if (value.empty()) continue;
        list.entries.push_back(value);
        // Two users of one enterprise put that enterprise in twice, and selected ends on the last
        // match.
        if (value == select) list.selected = static_cast<int>(list.entries.size()) - 1;
    }
    // The chosen entry is written back into enterprise or userid.
    if (list.selected >= 0)
        (for_users ? userid : enterprise) = list.entries[static_cast<size_t>(list.selected)];
}

void LogonDialogModel::FillEnterpriseList(std::string select) {
    FillList(enterprises, std::move(select), false);
}

void LogonDialogModel::FillUserList(std::string select) {
    FillList(users, std::move(select), true);
}

std::string LogonDialogModel::SavedPasswordOf(const std::string& section, const std::string& user) {
    ProfileReader ini(app_);
    const std::string token = ini.Get(section, "token");
    if (token.empty()) return {};
    const bool hex = ini.GetInt(section, "hex", 0) != 0;
    // A token longer than the clear text's buffer counts as none.
    return UnscrambleText(token, user, hex).value_or("");
}

void LogonDialogModel::LoadSavedPassword() {
    password.clear();
    if (!app_.has_profile()) return;
    const std::string section = app_.GetUserSection(enterprise, userid);
    {
        ProfileReader ini(app_);
        // The stored spelling of the userid wins. The inner block ends this reader before
        // SavedPasswordOf opens its own.
        userid = ini.Get(section, "userid", userid);
    }
    password = SavedPasswordOf(section, userid);
}

void LogonDialogModel::LoadCabinetMask() {
    if (!app_.has_profile()) return;
    ProfileReader ini(app_);
    // With no stored mask, "*" is used.
    cabinet_mask = ini.Get(app_.GetUserSection(enterprise, userid), "CabinetSelectionMask", "*");
}

bool LogonDialogModel::OnServerSelChange(int index) {
    // An out-of-range index changes nothing. An empty entry has already changed the selection and
    // server_text before the refusal.
    if (index < 0 || static_cast<size_t>(index) >= servers.entries.size()) return false;
    servers.selected = index;
    server_text = servers.entries[static_cast<size_t>(index)];
    if (server_text.empty()) {
        Refuse("Please enter an server");
        return false;
    }
    FillEnterpriseList("");
    FillUserList("");
    // Another server's password is never carried over to it: only its own saved one is offered.
    password.clear();
    std::string current_user;
    {
        ProfileReader ini(app_);
        current_user = ini.Get(server_text, "CurrentUser");
        if (!current_user.empty()) {
            enterprise = ini.Get(current_user, "enterprise", enterprise);
            userid = ini.Get(current_user, "userid", userid);
        }
    }
    // Only the CurrentUser section of the new server can supply a password.
    if (!current_user.empty()) password = SavedPasswordOf(current_user, userid);
    return true;
}

bool LogonDialogModel::OnEnterpriseSelChange(int index) {
    if (index < 0 || static_cast<size_t>(index) >= enterprises.entries.size()) return false;
    enterprises.selected = index;
    enterprise = enterprises.entries[static_cast<size_t>(index)];
    if (enterprise.empty()) {
        Refuse("Please enter an enterprise");
        return false;
    }
    FillUserList("");
    LoadSavedPassword();
    LoadCabinetMask();
    return true;
}

bool LogonDialogModel::OnUserSelChange(int index) {
    if (index < 0 || static_cast<size_t>(index) >= users.entries.size()) return false;
    users.selected = index;
    userid = users.entries[static_cast<size_t>(index)];
    if (userid.empty()) {
        Refuse("Please enter a userid");
        return false;
    }
    LoadSavedPassword();
    LoadCabinetMask();
    return true;
}

bool LogonDialogModel::OnOK() {
    // ---- Checks: nothing is changed until every one has passed. ----
    if (enterprise.empty()) {
        Refuse("Please enter an enterprise");
        return false;
    }
    if (password.empty()) {
        Refuse("Please enter a password");
        return false;
    }
    // Trailing whitespace is trimmed from the userid only. The enterprise is used as typed.
    while (!userid.empty() && (userid.back() == ' ' || userid.back() == '\t' || userid.back() == '\r' ||
                               userid.back() == '\n' || userid.back() == '\v' || userid.back() == '\f'))
        userid.pop_back();
    if (userid.empty()) {
        Refuse("Please enter a userid and password");
        return false;
    }
    // Both are stored as typed (and name the user's profile section).
    for (const auto& [text, what] : {std::pair{&enterprise, "enterprise name"}, std::pair{&userid, "userid"}})
        if (HasControlCharacter(*text)) {
            Refuse(std::string("The ") + what + " must not hold a line end or another control character.");
            return false;
        }
    // The password is cut before it is stored or saved.
    password = LimitUtf8Bytes(password, kMaxPasswordBytes);
    if (std::string refusal = CheckCabinetMask(cabinet_mask); !refusal.empty()) {
        Refuse(refusal);
        return false;
    }

    if (asks_for_server_) {
        if (server_text.empty()) {
            Refuse("Please enter an server");
            return false;
        }
        if (!ParseServerAddress(server_text)) {
            Refuse("Invalid server address: " + server_text);
            return false;
        }
    }
    // The server text names a profile section and a lock file: it must be a host with an optional
    // port, unless it is the host the program already uses and no section is named by it.
    const ServerMove plan = PlanServerMove(app_.server, app_.port, server_text);
    // An invalid text passes only when it is the current server and no alternate servers are set.
    if (!plan.valid && (server_text != app_.server || HasAlternateServers())) {
        Refuse("Invalid server address: " + server_text);
        return false;
    }
    SingleInstanceLock new_lock;
    // A first server is no move: the program was not set up for any server yet.
    if (plan.move && !asks_for_server_) {
        const std::string& folder = app_.folders().runtime;
        // The lock name comes from lock_port, so "g:09000" and "g:9000" share it. A lock the
        // program already holds at that path needs no new one.
        const std::string wanted = InstanceLockName(app_.maker_initials, true, plan.host, plan.lock_port);
        const bool own =
            app_.instance_lock().held() && app_.instance_lock().path() == folder + "/" + wanted + ".lock";
        if (!own && !new_lock.Take(folder, wanted)) {
            Refuse(app_.product_name + " is already running on this machine for " + server_text);
            return false;
        }
    }
    if (!remember_password) {
        // The schedule is searched under the enterprise as remapped by mapoldent and mapnewent.
        std::string owner_enterprise = enterprise;
        if (owner_enterprise == app_.mapoldent && !app_.mapnewent.empty()) owner_enterprise = app_.mapnewent;
        CTransferSchedule& schedule = app_.GetSchedules();
        if (CScheduledItem* item = schedule.FindItemByOwner(owner_enterprise, userid)) {
            const uint32_t answer = engine::timed_message_box(
                "WARNING: AT least one schedule Item cannot be run if this password is not saved.",
                engine::MB_OKCANCEL | engine::MB_ICONEXCLAMATION, 0);
            // The found item is given back either way: in service mode it is a copy.
            schedule.ReleaseFoundItem(item);
            // Cancel returns before anything has been changed.
            if (answer != engine::IDOK) return false;
        }
    }

    // ---- Everything agreed: move, select, store and save. ----
    if (plan.move && !asks_for_server_) {
        // The scheduler stops before the new lock is adopted and the instance is marked alternate.
        app_.scheduler().StopScheduler(app_, false);
        if (new_lock.held()) app_.instance_lock().Adopt(new_lock);
        app_.alternate_instance = true;
    }
    app_.SelectUser(enterprise, userid);
    if (!cabinet_mask.empty()) app_.CabinetSelectionMask = cabinet_mask;
    if (app_.enterprise == app_.mapoldent && !app_.mapnewent.empty()) app_.enterprise = app_.mapnewent;
    // These fill app_.userid and app_.enterprise only when SelectUser has left them empty.
    if (app_.userid.empty()) app_.userid = userid;
    if (app_.enterprise.empty()) app_.enterprise = enterprise;
    app_.password = password;
    if (asks_for_server_) {
        const TypedServer address = *ParseServerAddress(server_text);
        app_.server = address.host;
        app_.port = address.port;
        // A typed server is stored but still marked unconfirmed.
        app_.server_unconfirmed = true;
    } else {
        app_.server = plan.host;
        app_.port = plan.port;
    }
    if (!app_.altserver.empty()) {
        const std::string entry = plan.host + ":" + std::to_string(plan.port);
        // A server missing from the list is put in front, so it is offered next time.
        if (!ListHoldsEntry(app_.altserver, entry, false)) app_.altserver = entry + "," + app_.altserver;
    }
    // The comparison ignores case, so only a real rename shows the 30-second notice. The field
    // then takes the application's name.
    if (strcasecmp(app_.enterprise.c_str(), enterprise.c_str()) != 0)
        engine::timed_message_box(
            "Enterprise \"" + enterprise + "\" has been renamed \"" + app_.enterprise + "\".",
            engine::MB_ICONEXCLAMATION, kRenameNoticeSeconds);
    enterprise = app_.enterprise;
    app_.do_not_save = do_not_save;
    app_.remember_password = remember_password;
    app_.SaveSettings();

    // Which users logged on to which server is kept even when nothing else is saved.
    if (HasAlternateServers() && app_.has_profile()) {
        const std::string section = app_.GetUserSection(enterprise, userid);
        // The writes sit between explicit lock calls, since WriteStringSetting is used rather than
        // a ProfileReader. The section is added to AltCurrentUser once, compared case-blind.
        app_.LockProfile();
        app_.WriteStringSetting(server_text, "CurrentUser", section);
        const std::string known = app_.profile().GetString(server_text, "AltCurrentUser", "");
        if (known.empty())
            app_.WriteStringSetting(server_text, "AltCurrentUser", section);
        else if (!ListHoldsEntry(known, section, true))
            app_.WriteStringSetting(server_text, "AltCurrentUser", known + "," + section);
        app_.UnlockProfile();
    }
    app_.UpdateStatusText();
    return true;
}
