#pragma once
// Where the program keeps its files, from the environment it was started in.
#include <map>
#include <optional>
#include <string>

struct AppFolders {
    std::string config;       // the profile, its backups and registry.ini
    std::string data;         // schedules, logs, temporary files
    std::string common_data;  // the installation's seed profile and old schedules ("" when none)
    std::string runtime;      // where the single-instance lock lives
    bool u3 = false;
};

// The environment as a lookup, so tests give their own.
using EnvironmentLookup = std::optional<std::string> (*)(const char* name);
std::optional<std::string> ProcessEnvironment(const char* name);

// Resolves the folders: $XDG_CONFIG_HOME/Pellary and $XDG_DATA_HOME/Pellary (defaults under
// $HOME), both U3_APP_DATA_PATH + "/Pellary" when U3_DEVICE_PATH is set, the first of
// $XDG_CONFIG_DIRS (default /etc/xdg) + "/Pellary" as the common folder, $XDG_RUNTIME_DIR (else the
// config folder) for the lock. Nothing when neither HOME nor the XDG value gives a folder.
std::optional<AppFolders> ResolveAppFolders(EnvironmentLookup env = ProcessEnvironment);

// Creates path and every missing parent with mode 0700. False when a part cannot be made.
bool CreatePrivateFolderPath(const std::string& path);
