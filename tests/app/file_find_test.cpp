// The file finder over real folders (links, pipes, hidden names, a tree deeper than PATH_MAX), the
// application's two folder questions, and CDirInfo.
#include "app/file_find.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/dialog_helpers.h"
#include "app/file_attributes.h"
#include "app/folder_totals.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "platform/archive_attribute.h"
#include "platform/thread.h"
#include "tests/support/test_files.h"
#include "tests/support/unprivileged_check.h"

namespace fs = std::filesystem;

namespace {

// Removes what fd's folder holds, by descriptors, so that depth is no limit.
void EmptyFolderAt(int fd) {
    // fdopendir takes over fd on success. On failure fd is closed here so no descriptor is left
    // open.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    // Names are collected before anything is removed, so unlinking does not disturb the readdir
    // pass.
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        // With AT_SYMLINK_NOFOLLOW a link to a folder counts as a non-folder: it is unlinked,
        // never descended into.
        bool folder =
            ::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        entries.emplace_back(name, folder);
    }
    for (const auto& [name, folder] : entries) {
        if (folder) {
            ::fchmodat(::dirfd(dir), name.c_str(), 0700, 0);
            // Opening relative to the parent descriptor keeps every path short, so trees deeper
            // than PATH_MAX can still be removed. The recursive call's closedir closes sub.
            int sub = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (sub >= 0) EmptyFolderAt(sub);
        }
        ::unlinkat(::dirfd(dir), name.c_str(), folder ? AT_REMOVEDIR : 0);
    }
    ::closedir(dir);
}

// A unique folder under the temporary directory that is emptied by descriptors on destruction.
// Copying is deleted so the folder is removed exactly once.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "pellary-find-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer in place; pattern.data() gives a writable
        // buffer.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
    }
    ~TempFolder() {
        ::chmod(root_.c_str(), 0700);
        int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) EmptyFolderAt(fd);
        ::rmdir(root_.c_str());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& root() const { return root_; }
    // Creates any missing parents and writes size bytes of 'x', so a file's length is exactly
    // size.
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

// What Walk records for each listed name. times counts how often the name was reported, so a
// duplicate shows as 2.
struct Found {
    int times = 0;
    std::string path;
    bool directory = false, hidden = false, read_only = false, archived = false, system = false, dots = false;
    uint64_t length = 0;
    mode_t mode = 0;
    std::timespec written{};
};

// Walks a search the way the program does: FindNextFile before each entry. Checks that
// FindNextFile says "more" for every entry but the last.
std::map<std::string, Found> Walk(const std::string& search, int* error = nullptr) {
    // Entries go into a map keyed by name, so the results come out in byte order and repeats add
    // to times.
    std::map<std::string, Found> found;
    CKyvFileFind find;
    // errno is cleared first so the caller sees only what FindFile set.
    errno = 0;
    // FindFile only says whether anything matched. Each entry becomes current after FindNextFile,
    // which says whether another follows. For 3 entries it returns true, true, false, said_more is
    // 2, and the last entry is still read after the false.
    bool more = find.FindFile(search);
    if (error) *error = errno;
    int entries = 0, said_more = 0;
    while (more) {
        more = find.FindNextFile();
        ++entries;
        said_more += more ? 1 : 0;
        Found& f = found[find.GetFileName()];
        ++f.times;
        f.path = find.GetFilePath();
        f.directory = find.IsDirectory();
        f.hidden = find.IsHidden();
        f.read_only = find.IsReadOnly();
        f.archived = find.IsArchived();
        f.system = find.IsSystem();
        f.dots = find.IsDots();
        f.length = find.GetLength();
        f.mode = find.GetFindData().st_mode;
        EXPECT_TRUE(find.GetLastWriteTime(&f.written));
    }
    if (entries > 0) {
        EXPECT_EQ(said_more, entries - 1) << search;
    }
    // After the last entry, a further FindNextFile must keep returning false.
    EXPECT_FALSE(find.FindNextFile()) << "a finished search goes on";
    return found;
}

struct Box {
    std::string text;
    uint32_t type;
};

// Records every box raised on the constructing thread and answers IDOK. The destructor unregisters
// so the lambda never outlives the vector.
class RecordedBoxes {
  public:
    RecordedBoxes() {
        engine::set_message_box_presenter(
            [this](const std::string& text, uint32_t type, uint32_t) {
                boxes.push_back({text, type});
                return engine::IDOK;
            },
            platform::CurrentThreadId());
    }
    ~RecordedBoxes() { engine::set_message_box_presenter(nullptr, 0); }
    std::vector<Box> boxes;
};

// Collects a failed condition as text ending in "; ", so the lambda given to RunUnprivileged can
// return its failures. The caller then expects the whole text to be empty.
std::string Expect(bool condition, const std::string& what) {
    return condition ? std::string() : what + "; ";
}

// Replaces the mode with owner all plus read and search for others, so the unprivileged run can
// reach what lies inside.
void OpenToOthers(const fs::path& folder) {
    fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
}

// ---- the finder ----

TEST(KyvFileFind, ListsEveryEntryOnceAsLstatSeesIt) {
    TempFolder tmp;
    const fs::path top = tmp.Folder("top");
    tmp.File("top/a.doc", 10);
    tmp.File("top/.profile", 3);
    const fs::path locked = tmp.File("top/locked.txt", 5);
    // Mode 0444 leaves no write bit, which is what read_only reports.
    ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
    tmp.Folder("top/sub");
    tmp.Folder("top/.cache");
    // The link targets are relative to top, and "nowhere" does not exist, which makes a dangling
    // link.
    fs::create_symlink("a.doc", top / "file-link");
    fs::create_directory_symlink("sub", top / "folder-link");
    fs::create_symlink("nowhere", top / "dangling");
    ASSERT_EQ(::mkfifo((top / "pipe").c_str(), 0600), 0);
    // Names are bytes: one that is no UTF-8 at all is listed as it is.
    const std::string odd_name = "caf\xe9";
    tmp.File("top/" + odd_name, 1);

    // "*.*" also matches names without a dot, so every entry, including . and .., is listed.
    std::map<std::string, Found> found = Walk(top.string() + "/*.*");
    std::vector<std::string> names;
    for (const auto& [name, f] : found) {
        names.push_back(name);
        EXPECT_EQ(f.times, 1) << name;
        EXPECT_EQ(f.path, top.string() + "/" + name);
        EXPECT_FALSE(f.system) << name;
        // Only . and .. are dots; other dot names are merely hidden.
        EXPECT_EQ(f.dots, name == "." || name == "..") << name;
    }
    // std::map orders names by bytes: '.' sorts before letters, and "caf\xe9" falls between a.doc
    // and dangling.
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", ".cache", ".profile", "a.doc", odd_name, "dangling",
                                               "file-link", "folder-link", "locked.txt", "pipe", "sub"}));

    struct Expected {
        const char* name;
        bool directory, hidden, read_only, archived;
        mode_t type;
    };
    // Hidden means a leading dot other than . and ... Only regular files with no archive record
    // count as archived; folders, links and the pipe never do. The kind is checked through S_IFMT.
    for (const Expected& e : std::vector<Expected>{
             {".", true, false, false, false, S_IFDIR},
             {"..", true, false, false, false, S_IFDIR},
             {".cache", true, true, false, false, S_IFDIR},
             {".profile", false, true, false, true, S_IFREG},
             {"a.doc", false, false, false, true, S_IFREG},
             {"locked.txt", false, false, true, true, S_IFREG},
             {"sub", true, false, false, false, S_IFDIR},
             // Links are never followed: not the folder or the file they lead to, not archived.
             {"folder-link", false, false, false, false, S_IFLNK},
             {"file-link", false, false, false, false, S_IFLNK},
             {"dangling", false, false, false, false, S_IFLNK},
             {"pipe", false, false, false, false, S_IFIFO},
         }) {
        SCOPED_TRACE(e.name);
        const Found& f = found[e.name];
        EXPECT_EQ(f.directory, e.directory);
        EXPECT_EQ(f.hidden, e.hidden);
        EXPECT_EQ(f.read_only, e.read_only);
        EXPECT_EQ(f.archived, e.archived);
        EXPECT_EQ(f.mode & S_IFMT, e.type);
    }
    EXPECT_EQ(found["a.doc"].length, 10u);
    EXPECT_EQ(found["sub"].length, 0u);
    EXPECT_EQ(found["file-link"].length, 5u);  // the link's own size: its target's name
    struct stat st;
    ASSERT_EQ(::stat((top / "a.doc").c_str(), &st), 0);
    // The write time must equal stat's mtime to the nanosecond.
    EXPECT_EQ(found["a.doc"].written.tv_sec, st.st_mtim.tv_sec);
    EXPECT_EQ(found["a.doc"].written.tv_nsec, st.st_mtim.tv_nsec);

    // Archived, the file no longer carries the archive attribute; a change gives it back.
    ASSERT_TRUE(SetFileAttributesLong((top / "a.doc").string(), engine::FILE_ATTRIBUTE_NORMAL, ""));
    EXPECT_FALSE(Walk(top.string() + "/a.doc")["a.doc"].archived);
    // New contents change the size and mtime, which no longer match the archive record, so the bit
    // comes back.
    WriteFile(top / "a.doc", "changed contents");
    EXPECT_TRUE(Walk(top.string() + "/a.doc")["a.doc"].archived);
}

// After a single-name search, MatchesMask tests the current entry against a bit mask. Per the
// cases, a hidden file matches HIDDEN or ARCHIVE, an archived plain file matches only NORMAL, and
// a folder matches DIRECTORY but not a zero mask.
TEST(KyvFileFind, AttributeMasks) {
    TempFolder tmp;
    tmp.File("plain", 1);
    tmp.File(".hidden", 1);
    tmp.Folder("folder");
    ASSERT_TRUE(SetFileAttributesLong((tmp.root() / "plain").string(), engine::FILE_ATTRIBUTE_NORMAL, ""));
    struct Case {
        const char* name;
        uint32_t mask;
        bool matches;
    };
    for (const Case& c : std::vector<Case>{
             {"plain", engine::FILE_ATTRIBUTE_NORMAL, true},
             {"plain", engine::FILE_ATTRIBUTE_ARCHIVE | engine::FILE_ATTRIBUTE_DIRECTORY, false},
             {".hidden", engine::FILE_ATTRIBUTE_HIDDEN, true},
             {".hidden", engine::FILE_ATTRIBUTE_ARCHIVE, true},
             {".hidden", engine::FILE_ATTRIBUTE_NORMAL, false},
             {"folder", engine::FILE_ATTRIBUTE_DIRECTORY, true},
             {"folder", engine::FILE_ATTRIBUTE_ARCHIVE | engine::FILE_ATTRIBUTE_HIDDEN, false},
             {"folder", 0, false},
         }) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.mask));
        CKyvFileFind find;
        // A single-name search finds the entry, and the first FindNextFile already says no more
        // follows.
        ASSERT_TRUE(find.FindFile((tmp.root() / c.name).string()));
        EXPECT_FALSE(find.FindNextFile());
        EXPECT_EQ(find.MatchesMask(c.mask), c.matches);
    }
}

// Patterns match without case, so "*.doc" finds B.DOC. A search naming a folder lists the folder's
// own entry, not its contents.
TEST(KyvFileFind, ThePatternDecidesAndNoMatchIsNotFound) {
    TempFolder tmp;
    tmp.File("a.doc", 1);
    tmp.File("B.DOC", 1);
    tmp.File("c.txt", 1);
    tmp.Folder("docs");
    const std::string root = tmp.root().string();
    struct Case {
        std::string search;
        std::vector<std::string> names;
        int error;  // errno when nothing is found
    };
    // For an empty result the errno is fixed: no match and a missing folder give ENOENT, a file
    // used as a folder gives ENOTDIR, and a trailing slash with no pattern gives ENOENT.
    for (const Case& c : std::vector<Case>{
             {root + "/*.doc", {"B.DOC", "a.doc"}, 0},
             {root + "/?.txt", {"c.txt"}, 0},
             {root + "/docs", {"docs"}, 0},  // a folder's own entry in its parent
             {root + "/*.xyz", {}, ENOENT},
             {root + "/missing/*.*", {}, ENOENT},
             {root + "/c.txt/*.*", {}, ENOTDIR},
             {root + "/", {}, ENOENT},  // no pattern matches no name
         }) {
        SCOPED_TRACE(c.search);
        int error = 0;
        std::map<std::string, Found> found = Walk(c.search, &error);
        std::vector<std::string> names;
        for (const auto& entry : found) names.push_back(entry.first);
        EXPECT_EQ(names, c.names);
        // errno is checked only when nothing was found, since a successful search leaves it
        // unspecified.
        if (names.empty()) {
            EXPECT_EQ(error, c.error);
        }
    }
}

// Ten f-files and one g. The f* search has begun when all ten are removed.
TEST(KyvFileFind, AFinderStartsAgainAndEntriesGoneSinceTheSearchBeganAreLeftOut) {
    TempFolder tmp;
    for (int i = 0; i < 10; ++i) tmp.File("f" + std::to_string(i), 1);
    tmp.File("g", 1);

    CKyvFileFind find;
    ASSERT_TRUE(find.FindFile(tmp.root().string() + "/f*"));
    // The search has begun: the first entry is taken; the others are removed before they are read.
    std::vector<std::string> removed;
    for (int i = 0; i < 10; ++i) removed.push_back("f" + std::to_string(i));
    for (const std::string& name : removed) fs::remove(tmp.root() / name);
    int seen = 0;
    for (bool more = true; more;) {
        more = find.FindNextFile();
        ++seen;
        // Every entry reported must still match f*, so g never appears.
        EXPECT_EQ(find.GetFileName()[0], 'f');
    }
    // Only the entry already taken by FindFile is given; the removed ones are left out rather than
    // reported.
    EXPECT_EQ(seen, 1);

    // The same finder, a new search (the old one closed by it), then closed half-way and used again.
    ASSERT_TRUE(find.FindFile(tmp.root().string() + "/*.*"));
    ASSERT_TRUE(find.FindNextFile());
    // After Close, FindNextFile returns false even though entries remained.
    find.Close();
    EXPECT_FALSE(find.FindNextFile());
    ASSERT_TRUE(find.FindFile(tmp.root().string() + "/g"));
    EXPECT_FALSE(find.FindNextFile());
    // With a single entry, its name and full path are available even though FindNextFile returned
    // false.
    EXPECT_EQ(find.GetFileName(), "g");
    EXPECT_EQ(find.GetFilePath(), tmp.root().string() + "/g");
}

TEST(KyvFileFind, AFolderThatCannotBeReadGivesItsReasonAndOneWithoutSearchPermissionItsNames) {
    // The root is opened to others so the unprivileged run can reach both folders.
    TempFolder tmp;
    OpenToOthers(tmp.root());
    const fs::path closed = tmp.Folder("closed");
    tmp.File("closed/a", 1);
    // With no permissions at all, FindFile is expected to fail with EACCES.
    fs::permissions(closed, fs::perms::none);
    const fs::path listable = tmp.Folder("listable");
    tmp.File("listable/file", 1);
    tmp.Folder("listable/folder");
    // Read without search permission: names can be read, but entries cannot be stat'ed, so the
    // kind must come from the folder listing itself.
    fs::permissions(listable, fs::perms::owner_read | fs::perms::others_read);

    std::string findings = RunUnprivileged([&] {
        std::string out;
        CKyvFileFind find;
        errno = 0;
        out += Expect(!find.FindFile(closed.string() + "/*.*") && errno == EACCES,
                      "closed: errno " + std::to_string(errno));
        // Names without search permission: listed, with the kind the folder tells.
        std::map<std::string, bool> kinds;
        for (bool more = find.FindFile(listable.string() + "/*.*"); more;) {
            more = find.FindNextFile();
            kinds[find.GetFileName()] = find.IsDirectory();
        }
        out += Expect(
            kinds ==
                std::map<std::string, bool>{{".", true}, {"..", true}, {"file", false}, {"folder", true}},
            "listable: " + std::to_string(kinds.size()) + " entries");
        return out;
    });
    EXPECT_EQ(findings, "");
}

// A tree past PATH_MAX, made with the *at calls (a path that long cannot be named to the system),
// with one folder on the way that may be passed but not listed.
class DeepTree {
  public:
    // Builds one level per loop, each name 200 'd's plus the level number, relative to the
    // previous level's descriptor. With PATH_MAX 4096 and a base of about 24 characters, levels
    // 0–9 add 202 characters each and later ones 203, so it stops after 21 levels at about 4277
    // characters.
    explicit DeepTree(const fs::path& base) {
        path_ = base.string();
        int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const std::string component(200, 'd');
        for (int level = 0; path_.size() <= PATH_MAX + 100; ++level) {
            const std::string name = component + std::to_string(level);
            EXPECT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
            int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // Level 3 gets 0711, so other users may pass through it but not list it.
            if (level == 3) {
                EXPECT_EQ(::fchmodat(fd, name.c_str(), 0711, 0), 0);
            }
            ::close(fd);
            fd = next;
            path_ += "/" + name;
        }
        // The file is created through the descriptor of the last level, since no path to it is
        // short enough.
        int file = ::openat(fd, "deep.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_EQ(::write(file, "12345", 5), 5);
        // Archived: its record is written through the descriptor, as no path reaches it.
        struct stat st;
        EXPECT_EQ(::fstat(file, &st), 0);
        // The record is size, mtime seconds and nanoseconds, separated by blanks. It matches the
        // file as written, so the finder must report deep.txt as not archived.
        const std::string record =
            "5 " + std::to_string(st.st_mtim.tv_sec) + " " + std::to_string(st.st_mtim.tv_nsec);
        EXPECT_EQ(::fsetxattr(file, platform::kArchivedAttributeName, record.data(), record.size(), 0), 0);
        ::close(file);
        EXPECT_EQ(::mkdirat(fd, "inner", 0755), 0);
        // "inner/../inner" resolves from fd back to inner itself.
        int inner = ::openat(fd, "inner/../inner", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        file = ::openat(inner, "more.doc", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_EQ(::write(file, "abc", 3), 3);
        ::close(file);
        ::close(inner);
        ::close(fd);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

TEST(KyvFileFind, ListsAFolderPastPathMaxComponentByComponent) {
    TempFolder tmp;
    DeepTree tree(tmp.root());
    // opendir on the full path fails with ENAMETOOLONG, so the finder must reach the folder some
    // other way.
    ASSERT_GT(tree.path().size(), static_cast<size_t>(PATH_MAX));
    errno = 0;
    ASSERT_EQ(::opendir(tree.path().c_str()), nullptr);
    ASSERT_EQ(errno, ENAMETOOLONG);

    std::map<std::string, Found> found = Walk(tree.path() + "/*.*");
    // Exactly four entries: ., .., deep.txt and inner.
    ASSERT_EQ(found.size(), 4u);
    EXPECT_TRUE(found["inner"].directory);
    const Found& deep = found["deep.txt"];
    EXPECT_EQ(deep.path, tree.path() + "/deep.txt");  // the folder as the caller named it
    EXPECT_EQ(deep.length, 5u);
    EXPECT_FALSE(deep.archived);
    EXPECT_TRUE(found["."].directory && found[".."].directory);
    EXPECT_EQ(Walk(tree.path() + "/*.txt").size(), 1u);
    EXPECT_EQ(Walk(tree.path() + "/inner/*.doc")["more.doc"].length, 3u);
    EXPECT_TRUE(CQuarlowwApp::CanListFolder(tree.path()));

    // The folder scan walks with the finder, so the tree is counted to its bottom.
    FolderTotals totals = ScanFolderTotals(tmp.root().string(), "*.*");
    EXPECT_EQ(totals.files, 2);
    EXPECT_EQ(totals.bytes, 8u);
    EXPECT_GT(totals.folders, 20);

    // Without privileges the folder that may only be passed on the way is no obstacle either.
    OpenToOthers(tmp.root());
    std::string findings = RunUnprivileged([&] {
        CKyvFileFind find;
        std::string out = Expect(find.FindFile(tree.path() + "/deep.txt"), "not found unprivileged");
        // FindNextFile is needed to make the found entry current before GetLength.
        find.FindNextFile();
        return out + Expect(find.GetLength() == 5, "wrong entry unprivileged");
    });
    EXPECT_EQ(findings, "");

    // A name past NAME_MAX on the way is refused, not cut.
    errno = 0;
    // A 300-character component is longer than NAME_MAX (255 on Linux); the search is expected to
    // fail with ENAMETOOLONG.
    EXPECT_FALSE(CKyvFileFind().FindFile(tree.path() + "/" + std::string(300, 'n') + "/*.*"));
    EXPECT_EQ(errno, ENAMETOOLONG);
}

// ---- the application's folder questions ----

TEST(FolderSearch, CanListFolderAndTheReportOfAFailedSearch) {
    // CanListFolder only answers and never shows a box. ReportFolderSearchError returns a code and
    // shows one exclamation box only for a folder that exists but cannot be read.
    TempFolder tmp;
    OpenToOthers(tmp.root());
    const fs::path empty = tmp.Folder("empty");
    const fs::path file = tmp.File("file", 1);
    const fs::path closed = tmp.Folder("closed");
    fs::permissions(closed, fs::perms::none);

    struct Case {
        fs::path folder;
        bool listable;
        int code;
        std::string box;  // "" no box
    };
    // An empty folder still lists . and .., so it counts as listable. A missing folder is not
    // listable and is not reported. The box text is the folder name followed by the system's error
    // text.
    const std::vector<Case> cases = {
        {tmp.root(), true, kFolderErrorNotReported, ""},
        {empty, true, kFolderErrorNotReported, ""},  // "." and ".." are entries
        {tmp.root() / "missing", false, kFolderErrorNotReported, ""},
        {file, false, kFolderErrorReported, "Unable to read folder: " + file.string() + ".\nNot a directory"},
        {closed, false, kFolderErrorReported,
         "Unable to read folder: " + closed.string() + ".\nPermission denied"},
    };
    std::string findings = RunUnprivileged([&] {
        std::string out;
        for (const Case& c : cases) {
            // A fresh recorder per case, so box counts belong to that case alone.
            RecordedBoxes recorded;
            const std::string what = c.folder.string() + ": ";
            out += Expect(CQuarlowwApp::CanListFolder(c.folder.string()) == c.listable, what + "listable");
            out += Expect(recorded.boxes.empty(), what + "CanListFolder showed a box");
            out += Expect(CQuarlowwApp::ReportFolderSearchError(c.folder.string()) == c.code, what + "code");
            if (c.box.empty()) {
                out += Expect(recorded.boxes.empty(), what + "a box appeared");
            } else {
                out += Expect(recorded.boxes.size() == 1 && recorded.boxes[0].text == c.box &&
                                  recorded.boxes[0].type == engine::MB_ICONEXCLAMATION,
                              what + "box " + (recorded.boxes.empty() ? "missing" : recorded.boxes[0].text));
            }
        }
        return out;
    });
    EXPECT_EQ(findings, "");
}

// ---- CDirInfo ----

TEST(DirInfo, KeepsTheFolderItsMasksAndTheTotalsOfItsLastScan) {
    // Files of 10, 4 and 100 bytes, one of them in a subfolder.
    TempFolder tmp;
    tmp.File("a.doc", 10);
    tmp.File("b.tmp", 4);
    tmp.File("sub/c.doc", 100);

    // A default CDirInfo has an empty folder, empty masks and zero totals.
    CDirInfo none;
    EXPECT_EQ(none.totals.files, 0);
    EXPECT_EQ(none.totals.bytes, 0u);
    EXPECT_TRUE(none.folder.empty() && none.masks.empty());

    // The constructor only stores the folder and masks; totals stay zero until Scan.
    CDirInfo info(tmp.root().string(), "*.*,-*.tmp");
    EXPECT_EQ(info.totals.files, 0);  // nothing until scanned
    info.Scan();
    // a.doc (10) and sub/c.doc (100) give 2 files and 110 bytes. b.tmp is excluded, with 4 bytes,
    // and sub is the one folder.
    EXPECT_EQ(info.totals.files, 2);
    EXPECT_EQ(info.totals.bytes, 110u);
    EXPECT_EQ(info.totals.folders, 1);
    EXPECT_EQ(info.totals.excluded_files, 1);
    EXPECT_EQ(info.totals.excluded_bytes, 4u);

    fs::remove(tmp.root() / "a.doc");
    // A second Scan replaces the totals rather than adding to them: only sub/c.doc remains.
    info.Scan();
    EXPECT_EQ(info.totals.files, 1);
    EXPECT_EQ(info.totals.bytes, 100u);
}

}  // namespace
