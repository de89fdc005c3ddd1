// Local files on disk: the mask matcher, the folder totals, the attribute word and the archive
// attribute with its store.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/file_attributes.h"
#include "app/file_masks.h"
#include "app/folder_totals.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "platform/archive_attribute.h"
#include "platform/thread.h"
#include "tests/support/test_files.h"
#include "tests/support/unprivileged_check.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder under the temporary folder, removed with everything in it.
class TempFolder {
  public:
    // mkdtemp replaces the XXXXXX in place, giving a unique folder. The constructor throws if it
    // fails.
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "pellary-local-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
    }
    // Every step takes an error_code, so the destructor never throws.
    ~TempFolder() {
        std::error_code ec;
        // Owner permissions are restored on each folder as it is listed. The iterator descends
        // only on the next increment, so even a folder with no permissions can be entered, and
        // remove_all can then empty it.
        for (auto it =
                 fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            // Links are skipped so permissions are never changed on a link's target.
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, ec);
        }
        fs::permissions(root_, fs::perms::owner_all, ec);
        fs::remove_all(root_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& root() const { return root_; }
    fs::path File(const std::string& relative, size_t size) const {
        fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        WriteFile(path, std::string(size, 'x'));
        return path;
    }
    fs::path Folder(const std::string& relative) const {
        fs::create_directories(root_ / relative);
        return root_ / relative;
    }

  private:
    fs::path root_;
};

struct Box {
    std::string text;
    uint32_t type;
    uint32_t seconds;
};

// Registers a presenter that records the boxes of the calling thread.
void RecordBoxes(std::vector<Box>& boxes) {
    // The presenter holds the vector by reference, so the caller must unregister before the vector
    // goes away.
    engine::set_message_box_presenter(
        [&boxes](const std::string& text, uint32_t type, uint32_t seconds) {
            boxes.push_back({text, type, seconds});
            return engine::IDOK;
        },
        platform::CurrentThreadId());
}

// Lets nobody reach and change what the test made as root.
void GiveToNobody(const fs::path& path) {
    // Only root may chown; otherwise the paths stay the test user's.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    }
}

// Collects a failed condition as text ending in "; ", so the lambda given to RunUnprivileged can
// return its failures; the caller expects the whole text to be empty.
std::string Expect(bool condition, const std::string& what) {
    return condition ? std::string() : what + "; ";
}

// All six counters in one string, so a mismatch shows them all and two totals compare in a single
// check.
std::string Describe(const FolderTotals& t) {
    return "bytes " + std::to_string(t.bytes) + " files " + std::to_string(t.files) + " folders " +
           std::to_string(t.folders) + " unreadable " + std::to_string(t.unreadable) + " excluded bytes " +
           std::to_string(t.excluded_bytes) + " excluded files " + std::to_string(t.excluded_files);
}

// ---- masks ----

TEST(FileMasks, MatchesShellPatternsWithoutCase) {
    // Matching ignores case, including non-ASCII (ÄB* matches äbc). "?" takes one character, so
    // the two-byte é counts once. A trailing ".*" may match nothing, so readme.* takes README.
    // Blanks around the pattern are ignored, brackets are plain characters, and an empty pattern
    // matches only an empty name.
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"*.*", "a.doc", true},
        {"*.*", "README", true},  // "*.*" takes names without a dot too
        {"*.*", ".bashrc", true},
        {"*.*", "", true},
        {"*", "anything.at.all", true},
        {"*.doc", "Report.DOC", true},
        {"*.doc", "report.docx", false},
        {"*.doc", "doc", false},
        {"readme.*", "README", true},
        {"readme.*", "readme.md", true},
        {"readme.*", "readmex", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a?c", "aéc", true},  // "?" is one character, not one byte
        {"ÄB*", "äbc", true},
        {"*a*b*c*", "xxaxxbxxcxx", true},
        {"*a*b*c*", "xxaxxcxxbxx", false},
        {" *.doc ", "a.doc", true},
        {"", "a", false},
        {"", "", true},
        {"a.b", "a.b", true},
        {"[ab]", "a", false},  // no character classes
        {"[ab]", "[AB]", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
        EXPECT_EQ(MatchFileMask(c.pattern, c.name), c.matches);
    }
}

TEST(FileMasks, ALongStarPatternDoesNotBackTrackWithoutEnd) {
    // 2000 stars before "b" against 5000 'a's. The test expects an answer without running
    // endlessly, and "B" at the end matches because case is ignored.
    std::string pattern(2000, '*');
    pattern += "b";
    EXPECT_FALSE(MatchFileMask(pattern, std::string(5000, 'a')));
    EXPECT_TRUE(MatchFileMask(pattern, std::string(5000, 'a') + "B"));
}

// The list is split at commas, blanks are trimmed and empty items skipped. An item starting with
// "-" excludes. The last item that matches decides, and a name no item matches is not selected.
TEST(FileMasks, TheLastMatchingPatternOfTheListDecides) {
    struct Case {
        const char* list;
        const char* name;
        bool selected;
    };
    const std::vector<Case> cases = {
        {"*.*,-*.tmp", "a.doc", true},
        {"*.*,-*.tmp", "b.tmp", false},
        {"-*.tmp,*.*", "a.doc", true},
        {"-*.tmp,*.*", "b.tmp", true},
        {"", "a.doc", false},
        {"*.doc,*.xls", "b.XLS", true},
        {"*.doc,*.xls", "c.txt", false},
        {",,*.doc,,", "a.doc", true},
        {"-*.doc", "a.doc", false},
        {"-", "a.doc", false},
        {"*.doc, -a*", "a.doc", false},
        {"*.doc, -a*", "b.doc", true},
        {" , ", "a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " ~ " + c.name);
        EXPECT_EQ(MaskListSelects(c.list, c.name), c.selected);
    }
    // A list of only blanks, commas and a bare "-" holds no pattern.
    EXPECT_TRUE(FileMaskList(" , ,- ").Empty());
}

// ---- folder totals ----

TEST(FolderTotals, CountsMatchingFilesAcrossTheTreeAndExcludedFilesOfTheTopFolder) {
    TempFolder tmp;
    tmp.File("top/a.doc", 100);
    tmp.File("top/b.doc", 20);
    tmp.File("top/c.tmp", 7);
    tmp.File("top/.hidden.doc", 3);
    tmp.File("top/sub/d.doc", 1000);
    tmp.File("top/sub/e.doc", 1);
    tmp.File("top/sub/f.doc", 0);
    tmp.File("top/sub/g.tmp", 5000);
    tmp.File("top/.config/h.doc", 4);
    tmp.Folder("top/sub/empty");

    // Matching files are counted at every depth, hidden ones too: 100+20+3+1000+1+0+4 gives 1128
    // bytes in 7 files. Folders counted exclude the top one. c.tmp is excluded with 7 bytes.
    FolderTotals t = ScanFolderTotals((tmp.root() / "top").string(), "*.*,-*.tmp");
    SCOPED_TRACE(Describe(t));
    EXPECT_EQ(t.files, 7);
    EXPECT_EQ(t.bytes, 100u + 20 + 3 + 1000 + 1 + 0 + 4);
    EXPECT_EQ(t.folders, 3);  // sub, sub/empty and the hidden .config
    EXPECT_EQ(t.unreadable, 0);
    EXPECT_EQ(t.excluded_files, 1);  // the subfolder's g.tmp is not among them
    EXPECT_EQ(t.excluded_bytes, 7u);

    // A trailing "/" names the same folder.
    FolderTotals again = ScanFolderTotals((tmp.root() / "top").string() + "/", "*.*,-*.tmp");
    EXPECT_EQ(Describe(again), Describe(t));
}

TEST(FolderTotals, MaskListsDecideWhatIsCounted) {
    TempFolder tmp;
    tmp.File("a.doc", 10);
    tmp.File("b.tmp", 1);
    struct Case {
        const char* masks;
        int files;
        int excluded;
    };
    // Every file falls into exactly one bucket, so bytes plus excluded bytes is always 11. An
    // empty list selects nothing, and *.DOC matches a.doc without case.
    for (const Case& c :
         std::vector<Case>{{"*.*,-*.tmp", 1, 1}, {"-*.tmp,*.*", 2, 0}, {"", 0, 2}, {"*.DOC", 1, 1}}) {
        SCOPED_TRACE(c.masks);
        FolderTotals t = ScanFolderTotals(tmp.root().string(), c.masks);
        EXPECT_EQ(t.files, c.files);
        EXPECT_EQ(t.excluded_files, c.excluded);
        EXPECT_EQ(t.bytes + t.excluded_bytes, 11u);
    }
}

TEST(FolderTotals, TwoFilesAboveAndThreeBelowMakeFiveInOneFolder) {
    TempFolder tmp;
    tmp.File("a", 1);
    tmp.File("b", 1);
    tmp.File("sub/c", 1);
    tmp.File("sub/d", 1);
    tmp.File("sub/e", 1);
    tmp.File("sub/x.tmp", 1);
    // The five plain files count, but x.tmp lies below the top folder, so it is neither counted
    // nor excluded.
    FolderTotals t = ScanFolderTotals(tmp.root().string(), "*.*,-*.tmp");
    EXPECT_EQ(t.files, 5);
    EXPECT_EQ(t.folders, 1);
    EXPECT_EQ(t.excluded_files, 0);
    EXPECT_EQ(t.excluded_bytes, 0u);
}

TEST(FolderTotals, LinkedFoldersAreNeitherEnteredNorCountedAndLoopsEnd) {
    TempFolder tmp;
    tmp.File("outside/big.doc", 5000);
    tmp.File("top/a.doc", 10);
    tmp.File("top/sub/b.doc", 20);
    fs::create_directory_symlink(tmp.root() / "outside", tmp.root() / "top" / "link-out");
    fs::create_directory_symlink("..", tmp.root() / "top" / "sub" / "loop");
    fs::create_directory_symlink(".", tmp.root() / "top" / "self");
    fs::create_symlink(tmp.root() / "outside" / "big.doc", tmp.root() / "top" / "file-link.doc");
    fs::create_symlink(tmp.root() / "nowhere", tmp.root() / "top" / "dangling.doc");
    ASSERT_EQ(::mkfifo((tmp.root() / "top" / "pipe.doc").c_str(), 0600), 0);

    // Links to folders are not entered or counted, so only sub is a folder and the loop and self
    // links end nothing. A file link counts with its target's 5000 bytes, while the dangling link
    // and the pipe are skipped.
    FolderTotals t = ScanFolderTotals((tmp.root() / "top").string(), "*.*");
    SCOPED_TRACE(Describe(t));
    EXPECT_EQ(t.folders, 1);
    EXPECT_EQ(t.files, 3);  // a.doc, sub/b.doc and the link to big.doc as the file it stands for
    EXPECT_EQ(t.bytes, 10u + 20 + 5000);
    EXPECT_EQ(t.excluded_files, 0);
}

TEST(FolderTotals, AVanishedFolderGivesNothingAndNoBox) {
    std::vector<Box> boxes;
    RecordBoxes(boxes);
    TempFolder tmp;
    // A folder that does not exist gives all-zero totals and shows no box.
    FolderTotals t = ScanFolderTotals((tmp.root() / "gone").string(), "*.*");
    EXPECT_EQ(Describe(t), Describe(FolderTotals{}));
    EXPECT_TRUE(boxes.empty());
    // Unregisters because the presenter holds the local vector.
    engine::set_message_box_presenter(nullptr, 0);
}

TEST(FolderTotals, AnUnreadableTopFolderIsReportedOnceAndCountedUnreadable) {
    TempFolder tmp;
    fs::path locked = tmp.Folder("locked");
    tmp.File("locked/a.doc", 10);
    // The root is opened to others so the unprivileged run can reach locked.
    fs::permissions(tmp.root(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(locked, fs::perms::none);

    std::string findings = RunUnprivileged([&] {
        std::vector<Box> boxes;
        RecordBoxes(boxes);
        // An unreadable top folder is expected to give one exclamation box with the system's error
        // text, a seconds value of 0, unreadable 1 and all other counters zero.
        FolderTotals t = ScanFolderTotals(locked.string(), "*.*");
        FolderTotals expected;
        expected.unreadable = 1;
        std::string out = Expect(Describe(t) == Describe(expected), "totals " + Describe(t));
        out += Expect(boxes.size() == 1, "boxes " + std::to_string(boxes.size()));
        if (!boxes.empty()) {
            out +=
                Expect(boxes[0].text == "Unable to read folder: " + locked.string() + ".\nPermission denied",
                       "text " + boxes[0].text);
            out += Expect(boxes[0].type == engine::MB_ICONEXCLAMATION && boxes[0].seconds == 0, "style");
        }
        return out;
    });
    EXPECT_EQ(findings, "");
}

TEST(FolderTotals, AnUnreadableSubfolderIsReportedAndTheScanGoesOn) {
    TempFolder tmp;
    tmp.File("a.doc", 10);
    tmp.File("open/b.doc", 20);
    fs::path locked = tmp.Folder("locked");
    tmp.File("locked/c.doc", 30);
    for (const fs::path& p : {tmp.root(), tmp.root() / "open"})
        fs::permissions(p, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(locked, fs::perms::none);

    std::string findings = RunUnprivileged([&] {
        std::vector<Box> boxes;
        RecordBoxes(boxes);
        // a.doc and open/b.doc give 2 files and 30 bytes. locked still counts as a folder, one box
        // is shown for it, and unreadable stays 0 because locked is not the top folder.
        FolderTotals t = ScanFolderTotals(tmp.root().string(), "*.*");
        std::string out = Expect(t.files == 2 && t.bytes == 30 && t.folders == 2 && t.unreadable == 0,
                                 "totals " + Describe(t));
        out += Expect(boxes.size() == 1, "boxes " + std::to_string(boxes.size()));
        if (!boxes.empty())
            out +=
                Expect(boxes[0].text == "Unable to read folder: " + locked.string() + ".\nPermission denied",
                       "text " + boxes[0].text);
        return out;
    });
    EXPECT_EQ(findings, "");
}

TEST(FolderTotals, OffTheUserInterfaceThreadNoBoxAppearsButTheFolderIsUnreadable) {
    TempFolder tmp;
    fs::path locked = tmp.Folder("locked");
    fs::permissions(tmp.root(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(locked, fs::perms::none);
    std::string findings = RunUnprivileged([&] {
        std::vector<Box> boxes;
        // The presenter belongs to no thread of this process: as on the scheduler's thread.
        engine::set_message_box_presenter(
            [&boxes](const std::string& text, uint32_t type, uint32_t seconds) {
                boxes.push_back({text, type, seconds});
                return engine::IDOK;
            },
            platform::CurrentThreadId() + 1);
        FolderTotals t = ScanFolderTotals(locked.string(), "*.*");
        return Expect(t.unreadable == 1, "unreadable " + std::to_string(t.unreadable)) +
               Expect(boxes.empty(), "a box appeared");
    });
    EXPECT_EQ(findings, "");
}

// ---- attributes ----

TEST(FileAttributes, ReadsTheWordTimesAndSize) {
    TempFolder tmp;
    fs::path file = tmp.File("a.txt", 123);
    fs::path hidden = tmp.File(".profile", 1);
    fs::path folder = tmp.Folder("sub");
    fs::path hidden_folder = tmp.Folder(".cache");

    FileAttributeData data;
    // A file with no archive record reads as ARCHIVE alone. Size and times come from stat, and the
    // creation time must be positive and no later than the write time.
    ASSERT_TRUE(GetFileAttributesLong(file.string(), &data, ""));
    EXPECT_EQ(data.attributes, engine::FILE_ATTRIBUTE_ARCHIVE);  // never archived
    EXPECT_EQ(data.size, 123u);
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(data.last_write_time.tv_sec, st.st_mtim.tv_sec);
    EXPECT_EQ(data.last_write_time.tv_nsec, st.st_mtim.tv_nsec);
    EXPECT_EQ(data.last_access_time.tv_sec, st.st_atim.tv_sec);
    EXPECT_LE(data.creation_time.tv_sec, data.last_write_time.tv_sec);
    EXPECT_GT(data.creation_time.tv_sec, 0);

    struct Case {
        fs::path path;
        uint32_t attributes;
    };
    // A leading dot makes HIDDEN. Folders never carry ARCHIVE and report size 0. A trailing "/" or
    // a ".." still names the folder.
    const std::vector<Case> cases = {
        {hidden, engine::FILE_ATTRIBUTE_HIDDEN | engine::FILE_ATTRIBUTE_ARCHIVE},
        {folder, engine::FILE_ATTRIBUTE_DIRECTORY},
        {folder.string() + "/", engine::FILE_ATTRIBUTE_DIRECTORY},
        {hidden_folder, engine::FILE_ATTRIBUTE_DIRECTORY | engine::FILE_ATTRIBUTE_HIDDEN},
        {tmp.root() / "sub" / "..", engine::FILE_ATTRIBUTE_DIRECTORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        ASSERT_TRUE(GetFileAttributesLong(c.path.string(), &data, ""));
        EXPECT_EQ(data.attributes, c.attributes);
        if (c.attributes & engine::FILE_ATTRIBUTE_DIRECTORY) {
            EXPECT_EQ(data.size, 0u);
        }
    }

    errno = 0;
    // For a missing path, both the get and the set fail and leave errno at ENOENT.
    EXPECT_FALSE(GetFileAttributesLong((tmp.root() / "missing").string(), &data, ""));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(SetFileAttributesLong((tmp.root() / "missing").string(), engine::FILE_ATTRIBUTE_NORMAL, ""));
    EXPECT_EQ(errno, ENOENT);
}

TEST(FileAttributes, ReadOnlyTakesEveryWriteBitAndClearingGivesTheOwnersBack) {
    TempFolder tmp;
    fs::path file = tmp.File("a.txt", 1);
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);

    // Asking for read-only takes every write bit, turning 0666 into 0444.
    ASSERT_TRUE(SetFileAttributesLong(file.string(),
                                      engine::FILE_ATTRIBUTE_READONLY | engine::FILE_ATTRIBUTE_ARCHIVE, ""));
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    FileAttributeData data;
    ASSERT_TRUE(GetFileAttributesLong(file.string(), &data, ""));
    EXPECT_EQ(data.attributes, engine::FILE_ATTRIBUTE_READONLY | engine::FILE_ATTRIBUTE_ARCHIVE);

    // Clearing read-only restores only the owner's write bit, giving 0644 rather than the earlier
    // 0666.
    ASSERT_TRUE(SetFileAttributesLong(file.string(), engine::FILE_ATTRIBUTE_ARCHIVE, ""));
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // The hidden and directory bits belong to the name and the kind: asking for them changes nothing.
    ASSERT_TRUE(SetFileAttributesLong(
        file.string(),
        engine::FILE_ATTRIBUTE_ARCHIVE | engine::FILE_ATTRIBUTE_HIDDEN | engine::FILE_ATTRIBUTE_DIRECTORY,
        ""));
    ASSERT_TRUE(GetFileAttributesLong(file.string(), &data, ""));
    EXPECT_EQ(data.attributes, engine::FILE_ATTRIBUTE_ARCHIVE);
}

TEST(ArchiveAttribute, ClearedWhenArchivedAndSetAgainByAnyChange) {
    TempFolder tmp;
    fs::path file = tmp.File("a.txt", 10);
    FileAttributeData data;

    // Archiving writes an extended attribute holding size, mtime seconds and nanoseconds: here "10
    // <sec> <nsec>".
    ASSERT_TRUE(SetFileAttributesLong(file.string(), engine::FILE_ATTRIBUTE_NORMAL, ""));
    ASSERT_TRUE(GetFileAttributesLong(file.string(), &data, ""));
    EXPECT_EQ(data.attributes, engine::FILE_ATTRIBUTE_NORMAL);
    char value[80] = {};
    ssize_t n = ::getxattr(file.c_str(), platform::kArchivedAttributeName, value, sizeof value - 1);
    ASSERT_GT(n, 0);
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(std::string(value),
              "10 " + std::to_string(st.st_mtim.tv_sec) + " " + std::to_string(st.st_mtim.tv_nsec));

    // New contents of the same size, with only the modification time to tell.
    WriteFile(file, std::string(10, 'y'));
    // UTIME_OMIT keeps the access time. Moving mtime one second on, with the size unchanged, is
    // enough to set ARCHIVE again.
    timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    ASSERT_TRUE(GetFileAttributesLong(file.string(), &data, ""));
    EXPECT_EQ(data.attributes, engine::FILE_ATTRIBUTE_ARCHIVE);

    // Archived again, then grown.
    ASSERT_TRUE(SetFileAttributesLong(file.string(), engine::FILE_ATTRIBUTE_NORMAL, ""));
    ASSERT_TRUE(GetFileAttributesLong(file.string(), &data, ""));
    EXPECT_EQ(data.attributes, engine::FILE_ATTRIBUTE_NORMAL);
    {
        // Appending changes the size, which no longer matches the record.
        std::ofstream out(file, std::ios::app);
        out << "more";
    }
    ASSERT_TRUE(GetFileAttributesLong(file.string(), &data, ""));
    EXPECT_EQ(data.attributes, engine::FILE_ATTRIBUTE_ARCHIVE);

    // Setting the attribute forgets the record.
    ASSERT_TRUE(SetFileAttributesLong(file.string(), engine::FILE_ATTRIBUTE_NORMAL, ""));
    // Setting ARCHIVE removes the extended attribute, so getxattr then fails with ENODATA.
    ASSERT_TRUE(SetFileAttributesLong(file.string(), engine::FILE_ATTRIBUTE_ARCHIVE, ""));
    EXPECT_LT(::getxattr(file.c_str(), platform::kArchivedAttributeName, nullptr, 0), 0);
    EXPECT_EQ(errno, ENODATA);

    // A damaged record counts as none.
    ASSERT_EQ(::setxattr(file.c_str(), platform::kArchivedAttributeName, "14 x", 4, 0), 0);
    ASSERT_TRUE(GetFileAttributesLong(file.string(), &data, ""));
    EXPECT_EQ(data.attributes, engine::FILE_ATTRIBUTE_ARCHIVE);

    // Folders carry no archive attribute, whatever is asked.
    fs::path folder = tmp.Folder("sub");
    ASSERT_TRUE(SetFileAttributesLong(folder.string(), engine::FILE_ATTRIBUTE_ARCHIVE, ""));
    ASSERT_TRUE(GetFileAttributesLong(folder.string(), &data, ""));
    EXPECT_EQ(data.attributes, engine::FILE_ATTRIBUTE_DIRECTORY);
}

TEST(ArchiveRecordStore, KeepsOneRecordPerFileAndDropsDamagedLines) {
    TempFolder tmp;
    // A store file of lines holding device, inode, size, mtime seconds and nanoseconds. Nothing is
    // found before anything is put.
    platform::ArchiveRecordStore store(tmp.root().string());
    EXPECT_FALSE(store.Find(1, 2).has_value());

    ASSERT_TRUE(store.Put({1, 2, 30, 400, 5}));
    ASSERT_TRUE(store.Put({1, 3, 31, 401, 6}));
    // A Put with the same device and inode replaces the earlier record, so the file holds exactly
    // the two lines shown. The store file is kept at mode 0600.
    ASSERT_TRUE(store.Put({1, 2, 32, 402, 7}));  // replaces the first
    std::optional<platform::FileStamp> found = store.Find(1, 2);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->size, 32u);
    EXPECT_EQ(found->mtime_sec, 402);
    EXPECT_EQ(found->mtime_nsec, 7);
    EXPECT_EQ(ReadFile(store.FilePath()), "1 2 32 402 7\n1 3 31 401 6\n");
    struct stat st;
    ASSERT_EQ(::stat(store.FilePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Lines with the wrong number of fields or a non-number are ignored. A last line without a
    // newline is still read.
    WriteFile(store.FilePath(), "garbage\n1 3 31 401 6\n9 9 9 9\n9 9 9 9 9 9\n-\n\n5 6 7 8 9");
    EXPECT_FALSE(store.Find(9, 9).has_value());
    ASSERT_TRUE(store.Find(5, 6).has_value());
    // Erase rewrites the file with only the remaining valid records, so the damaged lines are gone
    // too. Erasing an absent record still succeeds.
    ASSERT_TRUE(store.Erase(1, 3));
    EXPECT_EQ(ReadFile(store.FilePath()), "5 6 7 8 9\n");
    ASSERT_TRUE(store.Erase(42, 42));

    platform::ArchiveRecordStore nowhere((tmp.root() / "missing").string());
    // A store whose folder is missing cannot take a record, and errno is ENOENT.
    EXPECT_FALSE(nowhere.Put({1, 2, 3, 4, 5}));
    EXPECT_EQ(errno, ENOENT);
}

TEST(ArchiveRecordStore, TakesTheRecordWhereTheAttributeIsRefused) {
    TempFolder tmp;
    fs::path store_folder = tmp.Folder("store");
    fs::path file = tmp.File("data/a.txt", 10);
    fs::permissions(tmp.root(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // As root, the store folder, data folder and file go to kNobody, so the unprivileged run owns
    // what it must change.
    GiveToNobody(store_folder);
    GiveToNobody(file.parent_path());
    GiveToNobody(file);
    // A read-only file closes its extended attributes to its owner as well.
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);

    std::string findings = RunUnprivileged([&] {
        std::string out;
        FileAttributeData data;
        // Without a store the read-only archive record cannot be written, and the set fails with
        // EACCES. With a store it succeeds and the record goes there instead.
        out += Expect(
            !SetFileAttributesLong(file.string(), engine::FILE_ATTRIBUTE_READONLY, "") && errno == EACCES,
            "without a store the record had nowhere to go");
        out += Expect(
            SetFileAttributesLong(file.string(), engine::FILE_ATTRIBUTE_READONLY, store_folder.string()),
            "the store refused the record");
        out += Expect(GetFileAttributesLong(file.string(), &data, store_folder.string()) &&
                          data.attributes == engine::FILE_ATTRIBUTE_READONLY,
                      "the record was not found: " + std::to_string(data.attributes));
        // The record is found only when the same store is named; without it the file still reads
        // as ARCHIVE.
        out +=
            Expect(GetFileAttributesLong(file.string(), &data, "") &&
                       data.attributes == (engine::FILE_ATTRIBUTE_READONLY | engine::FILE_ATTRIBUTE_ARCHIVE),
                   "without the store the file is not archived");
        return out;
    });
    EXPECT_EQ(findings, "");
    // The file itself has no attribute; the store holds one line with the file's device, inode,
    // size 10 and mtime.
    EXPECT_LT(::getxattr(file.c_str(), platform::kArchivedAttributeName, nullptr, 0), 0);
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(ReadFile(store_folder / platform::kArchiveStoreFileName),
              std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " 10 " +
                  std::to_string(st.st_mtim.tv_sec) + " " + std::to_string(st.st_mtim.tv_nsec) + "\n");

    // A change after archiving sets the attribute again, and setting it removes the record.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    {
        std::ofstream out(file, std::ios::app);
        out << "more";
    }
    FileAttributeData data;
    // Appending changes size and mtime, so the stored record no longer matches and ARCHIVE is
    // back.
    ASSERT_TRUE(GetFileAttributesLong(file.string(), &data, store_folder.string()));
    EXPECT_EQ(data.attributes, engine::FILE_ATTRIBUTE_ARCHIVE);
    // Setting ARCHIVE through the store erases the record, leaving an empty store file.
    ASSERT_TRUE(SetFileAttributesLong(file.string(), engine::FILE_ATTRIBUTE_ARCHIVE, store_folder.string()));
    EXPECT_EQ(ReadFile(store_folder / platform::kArchiveStoreFileName), "");
}

}  // namespace
