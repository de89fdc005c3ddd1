#pragma once
// What changed between two readings of the mounted volumes: the mount paths that came and those
// that went, in the readings' order. The main window's mount watcher tells the application so.
#include <string>
#include <vector>

#include "app/volumes.h"

struct VolumeChanges {
    std::vector<std::string> added;
    std::vector<std::string> removed;
    bool empty() const { return added.empty() && removed.empty(); }
};

VolumeChanges DiffVolumes(const std::vector<MountedVolume>& before, const std::vector<MountedVolume>& after);
