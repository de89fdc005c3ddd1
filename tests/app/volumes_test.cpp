// The mounted volumes of a machine described by fixture files: its mount table, its /sys/block and
// its by-label links; and the staging drive list and entry texts made from them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/volumes.h"

namespace fs = std::filesystem;

namespace {

// A machine: a root disk sda (partitions sda1 /boot, sda2 /mnt/data, sda3 /home), two sticks sdb and
// sdc, a DVD drive sr0, network mounts and the usual kernel file systems. /media/ann/USB is mounted
// twice, the stick last. Paths with a blank come escaped, as the kernel writes them.
constexpr const char* kMountTable =
    "22 1 8:3 / / rw,relatime shared:1 - ext4 /dev/sda3 rw\n"
    "23 22 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
    "24 22 0:22 / /sys rw,nosuid shared:2 - sysfs sysfs rw\n"
    "25 22 0:23 / /run rw,nosuid shared:5 - tmpfs tmpfs rw,mode=755\n"
    "26 22 8:1 / /boot rw,relatime shared:30 - ext4 /dev/sda1 rw\n"
    "27 22 8:2 / /mnt/data rw,relatime shared:31 - ext4 /dev/sda2 rw\n"
    "28 22 8:1 / /media/ann/USB rw,relatime shared:32 - ext4 /dev/sda1 rw\n"
    "29 28 8:17 / /media/ann/USB rw,nosuid,nodev,relatime shared:33 - vfat /dev/sdb1 rw,uid=1000\n"
    "30 22 8:33 / /media/ann/NO\\040NAME rw,nosuid shared:34 - exfat /dev/sdc1 rw\n"
    "31 25 11:0 / /run/media/ann/DVD ro,nosuid shared:35 - iso9660 /dev/sr0 ro\n"
    "32 22 0:50 / /home/ann/remote rw,nosuid shared:36 - fuse.sshfs ann@build:/srv rw\n"
    "33 22 0:51 / /srv/archive rw,relatime shared:37 - nfs4 filer:/export rw,vers=4.2\n"
    "34 22 0:52 / /mnt/ram rw,relatime shared:38 - tmpfs tmpfs rw\n"
    "35 22 0:53 / /media/auto rw,relatime shared:39 - autofs systemd-1 rw\n"
    "36 22 0:54 / /media rw shared:40 - tmpfs tmpfs rw\n"
    "this line is no mount\n"
    "37 22 0:55 / /mnt/short rw\n";

// Each test gets its own scratch tree standing in for the mount table, /sys/block and the by-label
// folder, so the listing under test reads only these fixture files and never the running
// machine's.
class VolumesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the trailing XXXXXX of its argument in place, which is why the
        // pattern is held in a writable string and passed by data().
        std::string pattern = (fs::temp_directory_path() / "pellary-volumes-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        // All three sources point into the scratch tree; the tests below repoint single members at
        // paths that do not exist to see how each missing source is handled.
        sources_.mount_table = (root_ / "mountinfo").string();
        sources_.block_root = (root_ / "block").string();
        sources_.label_root = (root_ / "by-label").string();
        std::ofstream(sources_.mount_table) << kMountTable;
        // Only sda is marked "0"; the expected types show a partition such as sdb1 takes the
        // removable flag of the disk whose folder holds it, so sdb1 and sdc1 come out Removable
        // and sda2 Fixed.
        Disk("sda", "0", {"sda1", "sda2", "sda3"});
        Disk("sdb", "1", {"sdb1"});
        Disk("sdc", "1", {"sdc1"});
        Disk("sr0", "1", {});
        // The link's target file name names the device: ../../sdb1 labels sdb1 "USB", and the
        // escaped "Data\x20Disk" is expected back as "Data Disk".
        fs::create_directories(sources_.label_root);
        // udev escapes a blank in a label; the links point at the device nodes.
        fs::create_symlink("../../sdb1", root_ / "by-label" / "USB");
        fs::create_symlink("../../sda2", root_ / "by-label" / "Data\\x20Disk");
        fs::create_symlink("../../sr0", root_ / "by-label" / "FILMS");
    }
    // remove_all drops the links and the written files together with the folders.
    void TearDown() override { fs::remove_all(root_); }

    // Partitions are made as subfolders of their disk's folder, the layout under which their disk
    // and its removable file are found.
    void Disk(const std::string& name, const std::string& removable, const std::vector<std::string>& parts) {
        fs::create_directories(root_ / "block" / name);
        std::ofstream(root_ / "block" / name / "removable") << removable << "\n";
        for (const std::string& part : parts) fs::create_directories(root_ / "block" / name / part);
    }

    fs::path root_;
    VolumeSources sources_;
};

// The eight expected volumes follow the mount table's order. /boot, the kernel file systems, /run,
// /media, the autofs mount, the line with no " - " and the unparsable line give no entry, while
// tmpfs at /mnt/ram stays as Unknown. /media/ann/USB appears once, with the later mount's sdb1.
TEST_F(VolumesTest, ReadsTheDrivesOfTheMountTable) {
    const std::vector<MountedVolume> volumes = ListMountedVolumes(sources_);
    struct Expected {
        std::string path, device, label;
        VolumeType type;
        bool system;
    };
    const std::vector<Expected> expected = {
        {"/", "sda3", "", VolumeType::Fixed, true},
        {"/mnt/data", "sda2", "Data Disk", VolumeType::Fixed, false},
        {"/media/ann/USB", "sdb1", "USB", VolumeType::Removable, false},
        {"/media/ann/NO NAME", "sdc1", "", VolumeType::Removable, false},
        {"/run/media/ann/DVD", "sr0", "FILMS", VolumeType::CdRom, false},
        {"/home/ann/remote", "", "", VolumeType::Network, false},
        {"/srv/archive", "", "", VolumeType::Network, false},
        {"/mnt/ram", "", "", VolumeType::Unknown, false},
    };
    ASSERT_EQ(volumes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(volumes[i].mount_path, expected[i].path);
        EXPECT_EQ(volumes[i].device, expected[i].device);
        EXPECT_EQ(volumes[i].label, expected[i].label);
        EXPECT_EQ(volumes[i].type, expected[i].type);
        EXPECT_EQ(volumes[i].system, expected[i].system);
    }
    // Entries 5 and 6 are the sshfs and nfs4 mounts, whose source and type come from the fields
    // after " - ".
    EXPECT_EQ(volumes[5].source, "ann@build:/srv");
    EXPECT_EQ(volumes[6].fs_type, "nfs4");
}

// "none" always comes first. "/" (the system volume), the DVD (CdRom) and /mnt/ram (Unknown) are
// left out. An entry is the type name, then the label if there is one, then the path in
// parentheses, so an unlabeled stick gives "Removeable Disk (/media/ann/NO NAME)" with one blank.
TEST_F(VolumesTest, StagingListHoldsRemovableFixedAndNetworkDrivesButNotTheSystemOne) {
    EXPECT_EQ(StagingDriveEntries(ListMountedVolumes(sources_)),
              (std::vector<std::string>{"none", "Local Disk Data Disk (/mnt/data)",
                                        "Removeable Disk USB (/media/ann/USB)",
                                        "Removeable Disk (/media/ann/NO NAME)",
                                        "Network Drive (/home/ann/remote)", "Network Drive (/srv/archive)"}));
}

// With no block flags each device counts as Fixed, so the stick reads "Local Disk
// (/media/ann/USB)" with no label. sr0 stays CdRom, and the same eight volumes are listed.
TEST_F(VolumesTest, WithoutLabelsOrBlockFlagsDrivesAreFixedAndUnnamed) {
    sources_.block_root = (root_ / "no-block").string();
    sources_.label_root = (root_ / "no-labels").string();
    const std::vector<MountedVolume> volumes = ListMountedVolumes(sources_);
    ASSERT_EQ(volumes.size(), 8u);
    EXPECT_EQ(VolumeEntryText(volumes[2]), "Local Disk (/media/ann/USB)");
    EXPECT_EQ(volumes[4].type, VolumeType::CdRom) << "a DVD drive is known by its name";
}

// A missing table yields an empty list, and an empty list still gives the lone "none" entry.
TEST_F(VolumesTest, AnUnreadableMountTableGivesNoVolumes) {
    sources_.mount_table = (root_ / "missing").string();
    EXPECT_TRUE(ListMountedVolumes(sources_).empty());
    EXPECT_EQ(StagingDriveEntries({}), std::vector<std::string>{"none"});
}

// The volume found is the deepest mount path that covers the whole leading components of the path.
// "/media/ann/USB/" and its subfolders match it, but "/media/ann/USBX" falls back to "/". A
// relative path or an empty list finds nothing.
TEST_F(VolumesTest, FindsTheVolumeHoldingAPath) {
    const std::vector<MountedVolume> volumes = ListMountedVolumes(sources_);
    struct Case {
        std::string path, volume;
    };
    for (const Case& c : std::vector<Case>{{"/media/ann/USB", "/media/ann/USB"},
                                           {"/media/ann/USB/", "/media/ann/USB"},
                                           {"/media/ann/USB/photos/2026", "/media/ann/USB"},
                                           {"/media/ann/USBX", "/"},
                                           {"/mnt", "/"},
                                           {"/", "/"}}) {
        SCOPED_TRACE(c.path);
        const MountedVolume* found = FindVolumeOf(volumes, c.path);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->mount_path, c.volume);
    }
    EXPECT_EQ(FindVolumeOf(volumes, "relative/path"), nullptr);
    EXPECT_EQ(FindVolumeOf({}, "/"), nullptr);
}

// VolumeEntryPath takes the path from the parenthesised group that closes the entry, keeping any
// parentheses inside it ("MY (STICK)"). "none", an empty entry, an unclosed group or empty
// parentheses give "".
TEST(VolumeEntries, TypeNamesAndTheMountPathOfAnEntry) {
    EXPECT_STREQ(VolumeTypeName(VolumeType::Removable), "Removeable Disk");
    EXPECT_STREQ(VolumeTypeName(VolumeType::Fixed), "Local Disk");
    EXPECT_STREQ(VolumeTypeName(VolumeType::Network), "Network Drive");
    EXPECT_STREQ(VolumeTypeName(VolumeType::CdRom), "CD ROM");
    EXPECT_STREQ(VolumeTypeName(VolumeType::Unknown), "Unknown");
    struct Case {
        std::string entry, path;
    };
    for (const Case& c : std::vector<Case>{
             {"USB (/media/u/USB)", "/media/u/USB"},
             {"Removeable Disk USB (/media/u/USB)", "/media/u/USB"},
             {"Removeable Disk MY (STICK) (/media/u/MY (STICK))", "/media/u/MY (STICK)"},
             {"Local Disk (/)", "/"},
             {"none", ""},
             {"", ""},
             {"USB (/media/u/USB", ""},
             {"USB ()", ""},
         }) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(VolumeEntryPath(c.entry), c.path);
    }
}

}  // namespace
