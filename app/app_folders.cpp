/*
 * Works out the program's config, data, shared and runtime folders from environment variables, and
 * builds a folder chain with owner-only mode. ResolveAppFolders reads variables only through the
 * lookup it is handed, and AbsoluteValue screens the HOME and XDG values first.
 * CreatePrivateFolderPath stands apart: callers pass it a folder already resolved.
 */
#include "app/app_folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

std::optional<std::string> ProcessEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

namespace {

// An XDG variable counts only when it holds an absolute path, as the base-directory rules say.
std::optional<std::string> AbsoluteValue(EnvironmentLookup env, const char* name) {
    auto value = env(name);
    if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
    while (value->size() > 1 && value->back() == '/') value->pop_back();
    return value;
}

}  // namespace

std::optional<AppFolders> ResolveAppFolders(EnvironmentLookup env) {
    AppFolders folders;
    auto home = AbsoluteValue(env, "HOME");
    // Only whether U3_DEVICE_PATH is set counts, even when it is empty; its value is never read.
    if (env("U3_DEVICE_PATH")) {
        auto u3 = env("U3_APP_DATA_PATH");
        if (!u3 || u3->empty()) return std::nullopt;
        folders.u3 = true;
        folders.config = folders.data = *u3 + "/Pellary";
    } else {
        auto config_home = AbsoluteValue(env, "XDG_CONFIG_HOME");
        auto data_home = AbsoluteValue(env, "XDG_DATA_HOME");
        if (!config_home && !home) return std::nullopt;
        if (!data_home && !home) return std::nullopt;
        folders.config = (config_home ? *config_home : *home + "/.config") + "/Pellary";
        folders.data = (data_home ? *data_home : *home + "/.local/share") + "/Pellary";
    }
    std::string dirs = env("XDG_CONFIG_DIRS").value_or("");
    // Only the first colon-separated entry is used: "/opt/xdg:/etc/xdg" gives "/opt/xdg".
    std::string first = dirs.substr(0, dirs.find(':'));
    if (first.empty() || first[0] != '/') first = "/etc/xdg";
    folders.common_data = first + "/Pellary";
    auto runtime = AbsoluteValue(env, "XDG_RUNTIME_DIR");
    folders.runtime = runtime ? *runtime : folders.config;
    return folders;
}

bool CreatePrivateFolderPath(const std::string& path) {
    if (path.empty()) return false;
    std::string part;
    size_t at = 0;
    while (at != std::string::npos) {
        // Searching from at + 1 skips a leading slash, so "/a/b" makes "/a" and then "/a/b"; with
        // no slash left, at becomes npos, part is the whole path and the loop ends.
        at = path.find('/', at + 1);
        part = path.substr(0, at);
        if (part.empty()) continue;
        // Existing folders keep their mode. EEXIST also comes from a plain file in the way, which
        // the final stat rejects.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
