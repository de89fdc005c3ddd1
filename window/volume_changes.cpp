/*
 * Compares two readings by mount path alone, searching linearly for each entry, so the work grows
 * with the product of the two list sizes.
 */
#include "window/volume_changes.h"

#include <algorithm>

namespace {

bool Holds(const std::vector<MountedVolume>& volumes, const std::string& path) {
    return std::any_of(volumes.begin(), volumes.end(),
                       [&](const MountedVolume& v) { return v.mount_path == path; });
}

}  // namespace

VolumeChanges DiffVolumes(const std::vector<MountedVolume>& before, const std::vector<MountedVolume>& after) {
    VolumeChanges changes;
    // A path found in both readings appears in neither list, whatever else changed about that
    // volume.
    for (const MountedVolume& v : after)
        if (!Holds(before, v.mount_path)) changes.added.push_back(v.mount_path);
    for (const MountedVolume& v : before)
        if (!Holds(after, v.mount_path)) changes.removed.push_back(v.mount_path);
    return changes;
}
