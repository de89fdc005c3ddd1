#include "app/registry_profile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/ini_file.h"

namespace {

constexpr const char* kExplorerPolicies = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";

// Reading a file that is not there would leave a lock file behind for nothing.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

uint32_t ReadHiddenDrivesMask(const std::string& registry_file) {
    if (!Exists(registry_file)) return 0;
    platform::IniFile registry(registry_file);
    const std::string text = registry.GetString(kExplorerPolicies, "NoDrives", "");
    // A DWORD written in decimal, as the C run-time reads it; a negative number is its 32-bit form.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value < INT32_MIN || value > UINT32_MAX) return 0;
    return static_cast<uint32_t>(value);
}

bool DeleteProgramPreferences(const std::string& registry_file, const std::string& product_name) {
    if (!Exists(registry_file)) return true;
    platform::IniFile registry(registry_file);
    return registry.DeleteSectionTree("Software\\KYV SOFTWARE\\" + product_name + "\\QUARLOW");
}
