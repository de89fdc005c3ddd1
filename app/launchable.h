#pragma once
// The files the desktop's opener would run rather than show.
#include <string>

// Programs, shared objects, scripts (by their "#!" line or an execute bit) and desktop entries,
// which name a program to start; also programs of other systems, which the opener hands to an
// emulator or runtime when one is installed (Wine for Windows programs, installers, batch files
// and shortcuts; a Java runtime for Java archives; AppImages run themselves). Known by name or by
// the file's first bytes.
bool IsLaunchable(const std::string& path);
