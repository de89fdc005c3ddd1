// The local folder tree's rules without a window: drive labels from volume records, the root a
// folder is found under, the names it leaves out, the folders it lists from disk, the rename rules
// and the trash that Delete uses.
#include "window/local_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "window/desktop_trash.h"

namespace {

namespace fs = std::filesystem;

// Each TempFolder owns a new, uniquely named folder under the system temp directory, and the
// destructor deletes the whole tree, so every test starts empty and leaves nothing behind.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "pellary-folders-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in the pattern's own buffer and returns that
        // buffer, so root_ gets the name that was actually created.
        root_ = mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ec;
        // The error_code overload of remove_all does not throw, so a folder that is already gone
        // cannot make the destructor fail.
        fs::remove_all(root_, ec);
    }
    // This lets a test write t / "name" to get the full path of a child as a string, which is the
    // form the functions under test take.
    std::string operator/(const std::string& name) const { return (root_ / name).string(); }
    const fs::path& path() const { return root_; }

  private:
    fs::path root_;
};

// Opening an ofstream creates or truncates the file, and the default one-byte text makes it a
// non-empty regular file.
void WriteFile(const std::string& path, const std::string& text = "x") {
    std::ofstream(path) << text;
}

// Builds a volume record the way the table parser would; only the mount path "/" is flagged as the
// system volume.
MountedVolume Volume(std::string path, VolumeType type, std::string label = "", std::string source = "") {
    MountedVolume v;
    v.mount_path = std::move(path);
    v.type = type;
    v.label = std::move(label);
    v.source = std::move(source);
    v.system = v.mount_path == "/";
    return v;
}

// A volume's own label wins, then its type's name. A network volume is instead named after the
// last component of its share and the share's host: "srv:/export/docs/" drops the trailing slash
// and gives "docs on 'srv'". A source with no host, or one whose path is only "/", falls back to
// "Network Drive".
TEST(LocalFoldersTest, DriveLabelsNameTheLabelTheTypeOrTheShareThenTheMountPoint) {
    const struct {
        MountedVolume volume;
        const char* label;
    } cases[] = {
        {Volume("/", VolumeType::Fixed), "Local Disk (/)"},
        {Volume("/media/ann/STICK", VolumeType::Removable, "STICK"), "STICK (/media/ann/STICK)"},
        {Volume("/media/ann/sdb1", VolumeType::Removable), "Removeable Disk (/media/ann/sdb1)"},
        {Volume("/media/cdrom", VolumeType::CdRom), "CD ROM (/media/cdrom)"},
        {Volume("/mnt/x", VolumeType::Unknown), "Unknown (/mnt/x)"},
        {Volume("/mnt/docs", VolumeType::Network, "", "//srv/docs"), "docs on 'srv' (/mnt/docs)"},
        // A network volume's label is the share's, never the file system's.
        {Volume("/mnt/nfs", VolumeType::Network, "LABEL", "srv:/export/docs/"), "docs on 'srv' (/mnt/nfs)"},
        {Volume("/mnt/ssh", VolumeType::Network, "", "ann@host:/home/ann"), "ann on 'host' (/mnt/ssh)"},
        {Volume("/mnt/n", VolumeType::Network, "", "fuse-daemon"), "Network Drive (/mnt/n)"},
        {Volume("/mnt/r", VolumeType::Network, "", "srv:/"), "Network Drive (/mnt/r)"},
    };
    // Printing the mount path on failure shows which case failed.
    for (const auto& c : cases) EXPECT_EQ(DriveLabel(c.volume), c.label) << c.volume.mount_path;
}

TEST(LocalFoldersTest, DriveLabelOfAMountTableRecord) {
    // A CIFS share mounted where the path holds a blank, as the kernel's table writes it.
    const std::string table =
        "36 25 0:32 / /mnt/team\\040docs rw,relatime shared:1 - cifs //fileserver/team rw,vers=3.0\n"
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 0:5 / /proc rw - proc proc rw\n";
    // The sources point at paths that do not exist, so the expected labels rest on the table text
    // alone.
    VolumeSources none{"", "/nonexistent/block", "/nonexistent/labels"};
    const std::vector<MountedVolume> volumes = ParseMountedVolumes(table, none);
    // The proc line yields no volume, and the two that remain keep the table's order; the \040 in
    // the first mount point comes back as a blank in its label.
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(DriveLabel(volumes[0]), "team on 'fileserver' (/mnt/team docs)");
    EXPECT_EQ(DriveLabel(volumes[1]), "Local Disk (/)");
}

// ChooseRoot returns the index of the longest root that matches the folder on whole path
// components, or -1. "/home/ann/DocumentsOld" falls back to "/" (index 2) because "Documents" is
// only a prefix of one component. Relative and empty paths match no root.
TEST(LocalFoldersTest, TheRootIsTheLongestWholeComponentPrefix) {
    const std::vector<std::string> roots = {"/home/ann/Documents", "/home/ann/Desktop", "/", "/media/ann/USB",
                                            "/media/ann/USB2"};
    const struct {
        const char* folder;
        int root;
    } cases[] = {
        {"/home/ann/Documents/letters", 0},
        {"/home/ann/Documents", 0},
        {"/home/ann/DocumentsOld", 2},  // a longer name is not a folder below
        {"/home/ann", 2},
        {"/media/ann/USB2/photos", 4},
        {"/media/ann/USB", 3},
        {"/", 2},
        {"relative/path", -1},
        {"", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(ChooseRoot(roots, c.folder), c.root) << c.folder;
    EXPECT_EQ(ChooseRoot({"/home/ann/Documents"}, "/etc"), -1);
    EXPECT_EQ(ChooseRoot({}, "/etc"), -1);

    using V = std::vector<std::string>;
    // ComponentsBelow ignores doubled and trailing slashes. A folder equal to the root, or one
    // that is not under it, gives no components.
    EXPECT_EQ(ComponentsBelow("/", "/home/ann"), (V{"home", "ann"}));
    EXPECT_EQ(ComponentsBelow("/media/ann/USB", "/media/ann/USB/a/b"), (V{"a", "b"}));
    EXPECT_EQ(ComponentsBelow("/a", "/a//b/"), (V{"b"}));
    EXPECT_EQ(ComponentsBelow("/a", "/a"), V{});
    EXPECT_EQ(ComponentsBelow("/a/b", "/a/bc"), V{});
    // Joining under "/" adds no second slash, and normalizing strips trailing slashes everywhere
    // except on the root itself.
    EXPECT_EQ(JoinFolderPath("/", "etc"), "/etc");
    EXPECT_EQ(JoinFolderPath("/etc", "ssh"), "/etc/ssh");
    EXPECT_EQ(NormalizeFolderPath("/media/usb///"), "/media/usb");
    EXPECT_EQ(NormalizeFolderPath("/"), "/");
}

// Skipped names must match exactly and are case sensitive. A ".Trash-" name is skipped only when
// at least one digit follows the dash and nothing else does.
TEST(LocalFoldersTest, SkippedNames) {
    for (const char* name :
         {"$Recycle.Bin", "System Volume Information", ".Trash", ".Trash-0", ".Trash-1000"})
        EXPECT_TRUE(IsSkippedFolderName(name)) << name;
    for (const char* name :
         {".Trash-", ".Trash-abc", ".Trashcan", "Trash", ".hidden", "$Recycle.Bin2", "recycle"})
        EXPECT_FALSE(IsSkippedFolderName(name)) << name;
}

TEST(LocalFoldersTest, ListsFoldersAndLinksToFoldersSortedWithoutTheSkippedOnes) {
    TempFolder t;
    for (const char* name : {"beta", "Alpha", "gamma", ".hidden", ".Trash-1000", "$Recycle.Bin", "loop"})
        fs::create_directory(t / name);
    WriteFile(t / "file.txt");
    fs::create_directory_symlink(t / "gamma", t / "Link");
    fs::create_symlink(t / "file.txt", t / "filelink");
    fs::create_symlink(t / "missing", t / "dangling");
    // A link back up: shown once, and opening it lists one level only.
    fs::create_directory_symlink(t.path(), t / "loop/up");

    // Only folders and links to folders are listed. The file link, the dangling link and the
    // skipped names are left out. The sort ignores case: Alpha, beta, gamma, Link, loop.
    const SubFolderListing listing = ListSubFolders(t.path().string());
    ASSERT_TRUE(listing.ok);
    EXPECT_EQ(listing.names, (std::vector<std::string>{".hidden", "Alpha", "beta", "gamma", "Link", "loop"}));
    // Opening the looping link lists the temp folder itself again, giving the same count. Listing
    // reads one level and does not follow the loop further.
    const SubFolderListing through_loop = ListSubFolders(t / "loop/up");
    ASSERT_TRUE(through_loop.ok);
    EXPECT_EQ(through_loop.names.size(), listing.names.size());

    // Failures come back as errno values: ENOENT for a missing path and ENOTDIR for a file.
    const SubFolderListing missing = ListSubFolders(t / "absent");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, ENOENT);
    const SubFolderListing file = ListSubFolders(t / "file.txt");
    EXPECT_FALSE(file.ok);
    EXPECT_EQ(file.error, ENOTDIR);
}

TEST(LocalFoldersTest, RenameRulesRefuseBadNamesAndNeverReplace) {
    // CheckFolderName returns an empty string for an acceptable name and a non-empty message
    // otherwise. Names made only of dots, or holding a slash, are refused.
    for (const char* name : {"", "/", ".", "..", "a/b", "../x"}) EXPECT_NE(CheckFolderName(name), "") << name;
    for (const char* name : {"Reports", ".config", "...", "a b", "x.."})
        EXPECT_EQ(CheckFolderName(name), "") << name;

    TempFolder t;
    fs::create_directory(t / "New Folder");
    fs::create_directory(t / "taken");
    WriteFile(t / "taken/keep.txt");
    fs::create_directory(t / "empty");
    WriteFile(t / "file");
    // Not over a folder with contents, an empty folder or a file.
    for (const char* target : {"taken", "empty", "file"}) {
        // Any existing target gives EEXIST, whether it is a full folder, an empty one or a file,
        // and the source stays where it was.
        EXPECT_EQ(RenameWithoutReplace(t / "New Folder", t / target), EEXIST) << target;
        EXPECT_TRUE(fs::is_directory(t / "New Folder"));
    }
    EXPECT_TRUE(fs::exists(t / "taken/keep.txt"));
    EXPECT_TRUE(fs::is_regular_file(t / "file"));
    EXPECT_EQ(RenameWithoutReplace(t / "New Folder", t / "Reports"), 0);
    EXPECT_TRUE(fs::is_directory(t / "Reports"));
    EXPECT_FALSE(fs::exists(t / "New Folder"));
    // The source was already renamed to Reports, so a second rename finds nothing and returns
    // ENOENT.
    EXPECT_EQ(RenameWithoutReplace(t / "New Folder", t / "Other"), ENOENT);
}

// Reads a whole file into a string; a file that cannot be opened reads as empty.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A trashed item goes under files/ with its own name, and a matching .trashinfo record goes under
// info/.
TEST(LocalFoldersTest, TrashKeepsWhatItTakesWithWhereItCameFrom) {
    TempFolder t;
    const std::string trash = t / "Trash";
    fs::create_directories(t / "my docs/sub");
    WriteFile(t / "my docs/sub/letter.txt", "dear");
    std::string error;
    ASSERT_TRUE(MoveToTrash(t / "my docs", trash, &error)) << error;
    EXPECT_FALSE(fs::exists(t / "my docs"));
    EXPECT_EQ(ReadAll(trash + "/files/my docs/sub/letter.txt"), "dear");
    const std::string info = ReadAll(trash + "/info/my docs.trashinfo");
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
    // The Path line percent-encodes the original full path, so the blank in "my docs" becomes %20.
    EXPECT_NE(info.find("Path=" + (t / "my%20docs") + "\n"), std::string::npos) << info;
    // The record is expected to carry a DeletionDate whose year starts with "20".
    EXPECT_NE(info.find("\nDeletionDate=20"), std::string::npos) << info;

    // A second of the same name takes the next free name; the first stays as it was.
    fs::create_directory(t / "my docs");
    ASSERT_TRUE(MoveToTrash(t / "my docs", trash, &error)) << error;
    // On a name clash both the entry and its record take the suffix ".2", and the earlier entry
    // keeps its name and contents.
    EXPECT_TRUE(fs::is_directory(trash + "/files/my docs.2"));
    EXPECT_TRUE(fs::exists(trash + "/info/my docs.2.trashinfo"));
    EXPECT_TRUE(fs::exists(trash + "/files/my docs/sub/letter.txt"));

    // A trash that cannot be made refuses, and the folder stays.
    fs::create_directory(t / "keep");
    WriteFile(t / "blocker");
    // The trash folder cannot be created under a regular file, so the call returns false with an
    // error message and leaves the folder in place.
    EXPECT_FALSE(MoveToTrash(t / "keep", t / "blocker/Trash", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(fs::is_directory(t / "keep"));
    // The root and a missing path are both refused, and no info record is left behind for the
    // missing one.
    EXPECT_FALSE(MoveToTrash("/", trash, &error));
    EXPECT_FALSE(MoveToTrash(t / "absent", trash, &error));
    EXPECT_FALSE(fs::exists(trash + "/info/absent.trashinfo")) << "no record without its entry";
}

// An absolute XDG_DATA_HOME, with its trailing slash dropped, holds the home trash. Any other
// value falls back to .local/share/Trash under HomeFolder().
TEST(LocalFoldersTest, TheHomeTrashFollowsTheDataFolder) {
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", "/srv/data/", 1);
    EXPECT_EQ(HomeTrashFolder(), "/srv/data/Trash");
    setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored, as the desktop does
    EXPECT_EQ(HomeTrashFolder(), JoinFolderPath(HomeFolder(), ".local/share/Trash"));
    // setenv affects the whole process, so the earlier value, or its absence, is put back for the
    // tests that follow.
    if (old)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

}  // namespace
