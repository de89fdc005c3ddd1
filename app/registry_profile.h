#pragma once
// The registry values the program reads and clears, kept in registry.ini beside the profile: the
// key paths are its section names.
#include <cstdint>
#include <string>

// The shell policy value NoDrives of "Software\Microsoft\Windows\CurrentVersion\Policies\Explorer":
// the mask of hidden drives, 0 when the file, the section or the value is missing.
uint32_t ReadHiddenDrivesMask(const std::string& registry_file);

// Deletes section "Software\KYV SOFTWARE\<product>\QUARLOW" and every section below it. True when
// done or when there was nothing to delete; false when the file cannot be rewritten.
bool DeleteProgramPreferences(const std::string& registry_file, const std::string& product_name);
