// The log-on dialog's fill over any profile: the input is the whole profile file. A fresh
// application object loads its Global keys as start-up does, then the dialog's model is filled as
// the dialog opens (the identity of the profile's CurrentUser section in, no password given, so the
// saved one is looked up), and the user's first picks in the server, enterprise and user lists are
// followed as the dialog follows them.
//
// Nothing may crash, leak or hang, no box may be shown (every entry offered is non-empty), and the
// lists hold only what the profile named:
// - the servers are the program's own "host:port" and the non-empty entries of Global altserver,
//   the program's own selected; without altserver nothing is offered at all;
// - each enterprise is the enterprise key, each user the userid key, of a section that the server's
//   AltCurrentUser names or of the user's own section; an entry is never empty and a selection lies
//   within its list;
// - a saved password is at most 255 bytes and holds no NUL.
//
// The Global SchedDir of the input is replaced by a folder in the fuzzer's own temporary folder
// (only empty stays empty), as a load creates the schedule folder it names.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/logon_dialog_model.h"
#include "app/application.h"
#include "app/service_stand_ins.h"
#include "app/window_ports.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "fuzz/fuzz_support.h"
#include "platform/ini_file.h"
#include "platform/thread.h"

namespace {

namespace fs = std::filesystem;

// The server picks followed per input: enough to reach another server's lists, few enough that a
// profile of thousands of servers stays quick.
constexpr size_t kServerPicks = 4;

std::string root;          // the fuzzer's temporary home
std::string profile_path;  // its profile
int boxes = 0;             // boxes shown while the model worked

std::vector<std::string> Split(const std::string& list) {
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

// The profile as the model reads it: sections and keys without regard to case, missing as "".
class Profile {
  public:
    explicit Profile(std::string text) : doc_(platform::IniDocument::Parse(std::move(text))) {}
    std::string Get(const std::string& section, const std::string& key) const {
        const std::optional<std::string_view> value = doc_.Get(section, key);
        return value ? std::string(*value) : std::string();
    }

  private:
    platform::IniDocument doc_;
};

bool Contains(const std::vector<std::string>& list, const std::string& entry) {
    return std::find(list.begin(), list.end(), entry) != list.end();
}

void CheckChoices(const LogonChoiceList& list) {
    FUZZ_CHECK(list.selected >= -1 && list.selected < static_cast<int>(list.entries.size()));
    for (const std::string& entry : list.entries) FUZZ_CHECK(!entry.empty());
    if (!list.shown) FUZZ_CHECK(list.entries.empty());
}

// The enterprise and user lists of the model's server, filled for the identity (enterprise,
// userid) the model had before: only values of the sections the server names, or of the user's
// own section.
void CheckUserLists(CQuarlowwApp& app, const LogonDialogModel& model, const Profile& profile,
                    const std::string& enterprise, const std::string& userid) {
    CheckChoices(model.enterprises);
    CheckChoices(model.users);
    const std::string named = profile.Get(model.server_text, "AltCurrentUser");
    if (named.empty()) {
        FUZZ_CHECK(!model.enterprises.shown && !model.users.shown);
        return;
    }
    const std::vector<std::string> sections = Split(named);
    FUZZ_CHECK(model.enterprises.entries.size() <= sections.size() + 1);
    FUZZ_CHECK(model.users.entries.size() <= sections.size() + 1);

    std::vector<std::string> enterprises, users;
    for (const std::string& section : sections) {
        enterprises.push_back(profile.Get(section, "enterprise"));
        users.push_back(profile.Get(section, "userid"));
    }
    enterprises.push_back(profile.Get(app.GetUserSection(enterprise, userid), "enterprise"));
    // The user list follows the enterprise the enterprise list chose, one of its entries.
    for (const std::string& chosen : model.enterprises.entries)
        users.push_back(profile.Get(app.GetUserSection(chosen, userid), "userid"));
    users.push_back(profile.Get(app.GetUserSection(enterprise, userid), "userid"));
    for (const std::string& entry : model.enterprises.entries) FUZZ_CHECK(Contains(enterprises, entry));
    for (const std::string& entry : model.users.entries) FUZZ_CHECK(Contains(users, entry));
}

void CheckPassword(const LogonDialogModel& model) {
    FUZZ_CHECK(model.password.size() <= kMaxPasswordBytes);
    FUZZ_CHECK(model.password.find('\0') == std::string::npos);
}

void FillAndPick(CQuarlowwApp& app, const Profile& profile) {
    LogonDialogModel model(app);
    // As the main frame hands the identity over: the one the profile's current user section names.
    model.enterprise = profile.Get(app.CurrentUser, "enterprise");
    model.userid = profile.Get(app.CurrentUser, "userid");
    const std::string enterprise = model.enterprise, userid = model.userid;
    model.Init();

    const std::string own = app.server + ":" + std::to_string(app.port);
    const std::string altserver = profile.Get("Global", "altserver");
    FUZZ_CHECK(app.altserver == altserver);
    CheckChoices(model.servers);
    if (altserver.empty()) {
        FUZZ_CHECK(!model.servers.shown && !model.enterprises.shown && !model.users.shown);
        FUZZ_CHECK(model.password.empty() && model.cabinet_mask == "*");
        return;
    }
    FUZZ_CHECK(model.servers.shown && model.server_text == own);
    FUZZ_CHECK(model.servers.selected >= 0 &&
               model.servers.entries[static_cast<size_t>(model.servers.selected)] == own);
    const std::vector<std::string> named = Split(altserver);
    FUZZ_CHECK(model.servers.entries.size() <= named.size() + 1);
    for (const std::string& entry : model.servers.entries) FUZZ_CHECK(entry == own || Contains(named, entry));
    CheckUserLists(app, model, profile, enterprise, userid);
    CheckPassword(model);
    FUZZ_CHECK(boxes == 0);

    // The user's first picks, each list's first entry, as the dialog's handlers take them.
    const size_t picks = std::min(model.servers.entries.size(), kServerPicks);
    for (size_t i = 0; i < picks; ++i) {
        const std::string before_enterprise = model.enterprise, before_userid = model.userid;
        FUZZ_CHECK(model.OnServerSelChange(static_cast<int>(i)));
        FUZZ_CHECK(model.server_text == model.servers.entries[i]);
        CheckUserLists(app, model, profile, before_enterprise, before_userid);
        CheckPassword(model);
    }
    if (!model.enterprises.entries.empty()) {
        FUZZ_CHECK(model.OnEnterpriseSelChange(0));
        FUZZ_CHECK(model.enterprise == model.enterprises.entries[0]);
        CheckPassword(model);
    }
    if (!model.users.entries.empty()) {
        FUZZ_CHECK(model.OnUserSelChange(0));
        CheckPassword(model);
    }
    FUZZ_CHECK(boxes == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/pellary-logon-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    root = pattern;
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root + "/xdg").c_str(), 1);
    ::unsetenv("U3_DEVICE_PATH");
    ::unsetenv("U3_APP_DATA_PATH");
    ::unsetenv("PELLARY_TRACE_APP");
    profile_path = root + "/config/Pellary/pellary.ini";
    engine::set_message_box_presenter(
        [](const std::string&, uint32_t, uint32_t) {
            ++boxes;
            return static_cast<uint32_t>(engine::IDOK);
        },
        platform::CurrentThreadId());
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(root, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::IniDocument doc =
        platform::IniDocument::Parse(std::string(reinterpret_cast<const char*>(data), size));
    const auto sched_dir = doc.Get("Global", "SchedDir");
    if (sched_dir && !sched_dir->empty()) {
        const std::string safe = root + "/sched";
        if (!doc.Set("Global", "SchedDir", safe) || doc.Get("Global", "SchedDir") != safe) return 0;
    }
    // Each input has a home of its own, so that what one input made cannot change the next.
    std::error_code ec;
    fs::remove_all(root, ec);
    for (const char* name : {"config/Pellary", "data", "runtime", "xdg"})
        fs::create_directories(root + "/" + name);
    const std::string text = doc.Serialize();
    {
        std::ofstream out(profile_path, std::ios::binary | std::ios::trunc);
        out << text;
    }

    NoWindowPorts windows;
    UnbuiltAdminServices admin;
    UnbuiltSchedulerServices scheduler;
    CQuarlowwApp app(windows, admin, scheduler);
    FUZZ_CHECK(app.SettleFolders());
    app.OpenProfile(profile_path);
    app.LoadGlobalSettings();
    boxes = 0;
    FillAndPick(app, Profile(text));
    return 0;
}
