#pragma once
// The mounted volumes a user would call drives: the system's root, what the desktop mounts under
// /media, /run/media and /mnt, and network file systems wherever they are mounted. The staging
// drive list, the local folder tree and the mount watcher read them from here. Plain functions;
// where they look (the mount table, /sys/block, /dev/disk/by-label) can be given, so that tests
// describe a machine of their own.
#include <string>
#include <vector>

enum class VolumeType { Unknown, Removable, Fixed, Network, CdRom };

struct MountedVolume {
    std::string mount_path;  // decoded: "/media/ann/MY STICK"
    std::string source;      // the mount table's source: "/dev/sdb1", "server:/export"
    std::string fs_type;     // "vfat", "nfs4", "fuse.sshfs"
    std::string device;      // the block device's name ("sdb1"), empty for none
    std::string label;       // the file system's label, empty for none
    VolumeType type = VolumeType::Unknown;
    bool system = false;  // the root file system
};

// Where the volumes are read from; the defaults are the running system's.
struct VolumeSources {
    std::string mount_table = "/proc/self/mountinfo";
    std::string block_root = "/sys/block";
    std::string label_root = "/dev/disk/by-label";
};

// The volumes of a mount table's text (the mountinfo format), in the table's order; a mount point
// mounted over again appears once, where it was last mounted. Lines that are not mountinfo lines are
// skipped.
std::vector<MountedVolume> ParseMountedVolumes(const std::string& mount_table_text,
                                               const VolumeSources& sources = {});

// The volumes of the mount table named in `sources`; none when it cannot be read.
std::vector<MountedVolume> ListMountedVolumes(const VolumeSources& sources = {});

// The volume whose mount path is `path` or the nearest one above it; null when none is.
const MountedVolume* FindVolumeOf(const std::vector<MountedVolume>& volumes, const std::string& path);

// "Removeable Disk", "Local Disk", "Network Drive", "CD ROM" or "Unknown", as the program's drive
// lists have always spelt them.
const char* VolumeTypeName(VolumeType type);

// A volume as the drive lists show it: the type's name, a blank and the label when there is one,
// then the mount path in parentheses: "Removeable Disk USB (/media/ann/USB)".
std::string VolumeEntryText(const MountedVolume& volume);

// The mount path of such an entry: from its first " (/" to its final ")"; empty when the entry
// has none ("none", "").
std::string VolumeEntryPath(const std::string& entry);

// The entries of the staging drive list: "none" first, then every removable, fixed and network
// volume but the system's.
std::vector<std::string> StagingDriveEntries(const std::vector<MountedVolume>& volumes);
