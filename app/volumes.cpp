// The mounted volumes: the mount table read, each volume's kind told from its file system and
// its block device's entry in /sys, its label found among the by-label links.
#include "app/volumes.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

#include "app/hex_text.h"

namespace {

// The file systems that reach another machine, mounted wherever the user chose.
constexpr std::array<std::string_view, 5> kNetworkTypes = {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs"};

// Where desktops and users mount what they plug in or attach by hand.
constexpr std::array<std::string_view, 2> kMediaRoots = {"/media/", "/run/media/"};

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::vector<std::string> SplitBlanks(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; in >> field;) fields.push_back(field);
    return fields;
}

int OctalDigit(char c) {
    return c >= '0' && c <= '7' ? c - '0' : -1;
}

// The mount table writes a blank, tab, line end and backslash in a path as "\" and three octal
// digits.
std::string DecodeMountPath(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const int a = OctalDigit(text[i + 1]), b = OctalDigit(text[i + 2]), c = OctalDigit(text[i + 3]);
            if (a >= 0 && a <= 3 && b >= 0 && c >= 0) {
                out.push_back(static_cast<char>(a * 64 + b * 8 + c));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// udev writes the bytes of a label that a file name cannot hold plainly (a blank, "/") as "\xHH".
std::string DecodeLabel(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            const int hi = HexDigitValue(name[i + 2]), lo = HexDigitValue(name[i + 3]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 3;
                continue;
            }
        }
        out.push_back(name[i]);
    }
    return out;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The block device behind a mount source: "/dev/disk/by-uuid/..." and "/dev/mapper/..." are links
// to the device's own node, whose name /sys knows.
std::string DeviceName(const std::string& source) {
    if (!StartsWith(source, "/dev/")) return {};
    char resolved[PATH_MAX];
    if (::realpath(source.c_str(), resolved)) return BaseName(resolved);
    return BaseName(source);
}

// A partition's flags are its disk's: /sys/block holds the disks, each partition a folder beneath.
std::string DiskOf(const std::string& device, const std::string& block_root) {
    if (IsDirectory(block_root + "/" + device)) return device;
    for (const std::string& disk : FolderEntries(block_root))
        if (IsDirectory(block_root + "/" + disk + "/" + device)) return disk;
    return {};
}

std::map<std::string, std::string> LabelsByDevice(const std::string& label_root) {
    std::map<std::string, std::string> labels;
    for (const std::string& name : FolderEntries(label_root)) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink((label_root + "/" + name).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        labels.emplace(BaseName(std::string(target, static_cast<size_t>(n))), DecodeLabel(name));
    }
    return labels;
}

bool IsNetworkType(const std::string& fs_type) {
    return std::find(kNetworkTypes.begin(), kNetworkTypes.end(), fs_type) != kNetworkTypes.end();
}

// The mounts that stand for drives; the rest of the table is the system's own plumbing.
bool IsDriveMount(const std::string& path, const std::string& fs_type) {
    if (path == "/" || IsNetworkType(fs_type)) return true;
    // An automounter's mount point only stands in for the mount that follows it on first use.
    if (fs_type == "autofs") return false;
    for (std::string_view root : kMediaRoots)
        if (StartsWith(path, root) && path.size() > root.size()) return true;
    return path == "/mnt" || StartsWith(path, "/mnt/");
}

VolumeType TypeOf(const MountedVolume& volume, const std::string& block_root) {
    if (IsNetworkType(volume.fs_type)) return VolumeType::Network;
    if (volume.device.empty()) return volume.system ? VolumeType::Fixed : VolumeType::Unknown;
    if (StartsWith(volume.device, "sr")) return VolumeType::CdRom;
    const std::string disk = DiskOf(volume.device, block_root);
    if (!disk.empty() && ReadFirstLine(block_root + "/" + disk + "/removable") == "1")
        return VolumeType::Removable;
    return VolumeType::Fixed;
}

}  // namespace

std::vector<MountedVolume> ParseMountedVolumes(const std::string& mount_table_text,
                                               const VolumeSources& sources) {
    std::vector<MountedVolume> volumes;
    std::istringstream lines(mount_table_text);
    for (std::string line; std::getline(lines, line);) {
        // id, parent, major:minor, root, mount point, options, optional fields, "-", type, source.
        const std::vector<std::string> fields = SplitBlanks(line);
        if (fields.size() < 6) continue;
        const auto separator = std::find(fields.begin() + 6, fields.end(), "-");
        if (fields.end() - separator < 3) continue;
        MountedVolume volume;
        volume.mount_path = DecodeMountPath(fields[4]);
        volume.fs_type = separator[1];
        volume.source = DecodeMountPath(separator[2]);
        if (!IsDriveMount(volume.mount_path, volume.fs_type)) continue;
        volume.system = volume.mount_path == "/";
        volume.device = DeviceName(volume.source);
        volume.type = TypeOf(volume, sources.block_root);
        // A mount point mounted over again shows only the last mount.
        std::erase_if(volumes, [&](const MountedVolume& v) { return v.mount_path == volume.mount_path; });
        volumes.push_back(std::move(volume));
    }
    if (volumes.empty()) return volumes;
    const std::map<std::string, std::string> labels = LabelsByDevice(sources.label_root);
    for (MountedVolume& volume : volumes) {
        auto label = labels.find(volume.device);
        if (!volume.device.empty() && label != labels.end()) volume.label = label->second;
    }
    return volumes;
}

std::vector<MountedVolume> ListMountedVolumes(const VolumeSources& sources) {
    // The kernel's tables report no size, so the file is read to its end rather than by its size.
    std::ifstream in(sources.mount_table);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return ParseMountedVolumes(text.str(), sources);
}

const MountedVolume* FindVolumeOf(const std::vector<MountedVolume>& volumes, const std::string& path) {
    std::string wanted = path;
    while (wanted.size() > 1 && wanted.back() == '/') wanted.pop_back();
    const MountedVolume* best = nullptr;
    for (const MountedVolume& volume : volumes) {
        const std::string& m = volume.mount_path;
        const bool inside = m == "/" ? StartsWith(wanted, "/") : wanted == m || StartsWith(wanted, m + "/");
        if (inside && (!best || m.size() > best->mount_path.size())) best = &volume;
    }
    return best;
}

const char* VolumeTypeName(VolumeType type) {
    switch (type) {
        case VolumeType::Removable:
            return "Removeable Disk";
        case VolumeType::Fixed:
            return "Local Disk";
        case VolumeType::Network:
            return "Network Drive";
        case VolumeType::CdRom:
            return "CD ROM";
        case VolumeType::Unknown:
            break;
    }
    return "Unknown";
}

std::string VolumeEntryText(const MountedVolume& volume) {
    std::string text = VolumeTypeName(volume.type);
    if (!volume.label.empty()) text += " " + volume.label;
    return text + " (" + volume.mount_path + ")";
}

std::string VolumeEntryPath(const std::string& entry) {
    const size_t open = entry.find(" (/");
    const size_t close = entry.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open + 3) return {};
    return entry.substr(open + 2, close - open - 2);
}

std::vector<std::string> StagingDriveEntries(const std::vector<MountedVolume>& volumes) {
    std::vector<std::string> entries = {"none"};
    for (const MountedVolume& volume : volumes) {
        if (volume.system) continue;
        if (volume.type == VolumeType::Removable || volume.type == VolumeType::Fixed ||
            volume.type == VolumeType::Network)
            entries.push_back(VolumeEntryText(volume));
    }
    return entries;
}
