// The local file list's rules without a window, over a temporary folder whose files have set sizes
// and times: the selection masks with their exclusions and duplicates, the folders never listed,
// stubs, the size and time texts, the column orders and the reading of remote `ls -l` lines.
#include "window/local_listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/application.h"
#include "server/remote_host.h"
#include "tests/support/unprivileged_check.h"

namespace {

namespace fs = std::filesystem;

// The fixture creates a fresh temp folder for each test. It holds seven files of exact sizes and
// six folders, four of which have names the listing skips; docs and .hidden are listed.
class ListingFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "pellary-listing-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        File("report.txt", 10);
        File("notes.txt", 1);
        File("memo.doc", 1025);
        File("data.tmp", 0);
        File("image.png", 1024);
        File("report.doc.qvd", 90);
        File("LOUD.QVD", 5);
        for (const char* folder :
             {"docs", "$Recycle.Bin", "System Volume Information", ".Trash", ".Trash-1000", ".hidden"})
            fs::create_directory(root_ / folder);
    }
    void TearDown() override {
        std::error_code ec;
        // Owner permissions are restored first, so a test that locked the folder still lets
        // remove_all delete it.
        fs::permissions(root_, fs::perms::owner_all, ec);
        fs::remove_all(root_, ec);
    }
    // A file of size bytes of 'x', so the sizes and KB texts are exact.
    void File(const std::string& name, size_t size) { std::ofstream(root_ / name) << std::string(size, 'x'); }
    std::string Path() const { return root_.string(); }

    // The names as the list shows them: filled, then sorted by name.
    std::vector<std::string> Listed(const std::string& masks) const {
        // A failed search is reported along with the masks that caused it.
        LocalListing listing = ListLocalFolder(Path(), masks);
        EXPECT_FALSE(listing.search_failed) << masks;
        // Sorting by name ascending makes the expectations independent of the order the directory
        // returns.
        SortEntries(listing.entries, kNameColumn, false);
        std::vector<std::string> names;
        for (const LocalListEntry& e : listing.entries) names.push_back(e.name);
        return names;
    }

    fs::path root_;
};

using Names = std::vector<std::string>;

// Masks are separated by commas and applied in order. A leading "-" removes matches from what the
// earlier patterns listed, so an exclusion in first place removes nothing. "*.*" also matches
// names without a dot, folders and "..". An exclusion that would remove everything that was listed
// is not applied. Patterns containing "/" add nothing.
TEST_F(ListingFolder, MasksExclusionsAndDuplicatesListWhatTheyName) {
    const Names everything = {"..",       ".hidden",  "docs",      "data.tmp",       "image.png",
                              "LOUD.QVD", "memo.doc", "notes.txt", "report.doc.qvd", "report.txt"};
    const struct {
        const char* masks;
        Names names;
    } cases[] = {
        {"*.txt,*.doc", {"memo.doc", "notes.txt", "report.txt"}},
        {"*.*", everything},
        // The exclusion works on what the patterns before it listed.
        {"*.*,-*.tmp",
         {"..", ".hidden", "docs", "image.png", "LOUD.QVD", "memo.doc", "notes.txt", "report.doc.qvd",
          "report.txt"}},
        {"-*.tmp,*.*", everything},
        // Found by both patterns, listed once.
        {"*.txt,report*", {"notes.txt", "report.doc.qvd", "report.txt"}},
        // A pattern that matches nothing adds nothing and says nothing.
        {"*.txt,*.nothing", {"notes.txt", "report.txt"}},
        // Folders only when a pattern names them; ".." only for a pattern that matches it.
        {"*.txt", {"notes.txt", "report.txt"}},
        {"d*", {"docs", "data.tmp"}},
        // An exclusion never removes the only item.
        {"*.tmp,-*.tmp", {"data.tmp"}},
        {"*.tmp,*.png,-*.tmp", {"image.png"}},
        // Empty patterns and blanks around a pattern are nothing.
        {",, *.doc , ,", {"memo.doc"}},
        // A pattern with "/" would list another folder under this one's name.
        {"../*", {}},
        {"docs/*,*.png", {"image.png"}},
        {"", {}},
    };
    // In the name order, folders come before files, which is why "d*" gives docs before data.tmp.
    for (const auto& c : cases) EXPECT_EQ(Listed(c.masks), c.names) << c.masks;
}

TEST_F(ListingFolder, NamesEqualButForCaseAreTwoEntriesAndEachIsListedOnce) {
    File("Report.txt", 3);
    // Report.txt and report.txt are different names, so both appear, and each appears once even
    // though four patterns match one or both of them.
    EXPECT_EQ(Listed("*.txt,report*,Report*,r*"),
              (Names{"notes.txt", "report.doc.qvd", "Report.txt", "report.txt"}));
    // One pattern alone lists what it finds, without the duplicate pass.
    LocalListing one = ListLocalFolder(Path(), "*.txt");
    // matching_patterns counts the patterns that found something: here one, with notes.txt,
    // report.txt and Report.txt.
    EXPECT_EQ(one.matching_patterns, 1);
    EXPECT_EQ(one.entries.size(), 3u);
}

TEST_F(ListingFolder, EntriesCarryKindSizeTimeAndStubMark) {
    const std::time_t when = 1'700'000'000;
    // Both the access time and the modified time are set to the same second, so the entry's
    // modified field can be compared exactly.
    timespec later[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "memo.doc").c_str(), later, 0), 0);

    LocalListing listing = ListLocalFolder(Path(), "*.*");
    // When a name is missing, the failure is recorded and a static empty entry is returned, so the
    // checks that follow run on defaults instead of reading an invalid reference.
    auto find = [&](const std::string& name) -> const LocalListEntry& {
        for (const LocalListEntry& e : listing.entries)
            if (e.name == name) return e;
        ADD_FAILURE() << name;
        static LocalListEntry none;
        return none;
    };
    const LocalListEntry& stub = find("report.doc.qvd");
    // A lowercase ".qvd" extension marks a stub: its mark text is "A", and its icon name drops the
    // extension. Non-stub files show " ", and folders show "" and carry no size.
    EXPECT_TRUE(stub.stub);
    EXPECT_EQ(StubMarkText(stub), "A");
    EXPECT_EQ(IconNameOf(stub.name), "report.doc");
    // Letter case counts for the stub extension.
    EXPECT_FALSE(find("LOUD.QVD").stub);
    EXPECT_EQ(StubMarkText(find("LOUD.QVD")), " ");
    EXPECT_EQ(IconNameOf("LOUD.QVD"), "LOUD.QVD");
    const LocalListEntry& docs = find("docs");
    EXPECT_TRUE(docs.folder);
    EXPECT_FALSE(docs.has_size);
    EXPECT_EQ(StubMarkText(docs), "");
    EXPECT_TRUE(find("..").folder);
    EXPECT_EQ(find("memo.doc").size, 1025u);
    EXPECT_EQ(find("memo.doc").modified, when);

    const std::string format = "%Y-%m-%d %H:%M:%S";
    // A time before 1900 (file systems here stop at 1901, so it is given, not read from disk).
    const std::time_t old_time = -3'786'825'600;  // 1850-01-01 UTC
    // Times before 1900 are expected to come out as the first second of 1900.
    EXPECT_EQ(ModifiedText(old_time, format), "1900-01-01 00:00:00");
    EXPECT_EQ(ModifiedText(-2'208'988'800 + 86'400 * 2, format).substr(0, 4), "1900");
    std::tm local{};
    // The expected text comes from strftime with the same pattern in local time, so the check
    // holds in any time zone.
    localtime_r(&when, &local);
    char expected[64];
    std::strftime(expected, sizeof expected, "%m/%d/%Y %I:%M:%S %p", &local);
    EXPECT_EQ(ModifiedText(when, "%m/%d/%Y %I:%M:%S %p"), expected);
}

// Sizes round up to whole KB: 1025 bytes give 2 KB and 0 gives 0 KB. UINT64_MAX divided by 1024
// and rounded up is exactly 18014398509481984 (2^54), so the rounding does not wrap to zero.
TEST(LocalListingTexts, SizesRoundUpToKilobytesWithTheNumberFormat) {
    NumberFormat comma;
    NumberFormat dots;
    dots.thousand_sep = ".";
    NumberFormat indian;
    // Per the expectations below, grouping 32 forms a group of three digits and then groups of two
    // (1,23,45,678), and grouping 0 uses no separators.
    indian.grouping = 32;
    NumberFormat plain;
    plain.grouping = 0;
    const struct {
        uint64_t bytes;
        const NumberFormat* format;
        const char* text;
    } cases[] = {
        {0, &comma, "0 KB"},
        {1, &comma, "1 KB"},
        {1024, &comma, "1 KB"},
        {1025, &comma, "2 KB"},
        {1024ull * 999, &comma, "999 KB"},
        {1024ull * 1000, &comma, "1,000 KB"},
        {1024ull * 1234567 - 5, &dots, "1.234.567 KB"},
        {1024ull * 12345678, &indian, "1,23,45,678 KB"},
        {1024ull * 12345678, &plain, "12345678 KB"},
        // The top of the range neither wraps round nor overflows the 16 characters.
        {UINT64_MAX, &comma, "18014398509481984 KB"},
    };
    for (const auto& c : cases) EXPECT_EQ(KBSizeText(c.bytes, *c.format), c.text) << c.bytes;
}

TEST(LocalListingOrder, FoldersFirstAscendingLastDescendingInEveryColumn) {
    auto file = [](std::string name, uint64_t size, std::time_t when, bool stub = false) {
        LocalListEntry e;
        e.name = std::move(name);
        e.has_size = e.has_time = true;
        e.size = size;
        e.modified = when;
        e.stub = stub;
        return e;
    };
    LocalListEntry folder;
    folder.name = "zeta";
    // The folder has a time but no size.
    folder.folder = folder.has_time = true;
    folder.modified = 50;
    const std::vector<LocalListEntry> rows = {file("file10", 5000, 30), folder, file("File9", 1, 10, true),
                                              file("file1", 2048, 20)};
    auto order = [&](int column, bool descending) {
        std::vector<LocalListEntry> sorted = rows;
        SortEntries(sorted, column, descending);
        Names names;
        for (const auto& e : sorted) names.push_back(e.name);
        return names;
    };
    // Folders come first when ascending and last when descending. Names compare by their numbers
    // and without case: file1, File9, file10.
    EXPECT_EQ(order(kNameColumn, false), (Names{"zeta", "file1", "File9", "file10"}));
    EXPECT_EQ(order(kNameColumn, true), (Names{"file10", "File9", "file1", "zeta"}));
    // In the mark column the stub comes last. The two non-stubs tie and keep the rows' order,
    // file10 before file1.
    EXPECT_EQ(order(kMarkColumn, false), (Names{"zeta", "file10", "file1", "File9"}));
    EXPECT_EQ(order(kModifiedColumn, false), (Names{"zeta", "File9", "file1", "file10"}));
    EXPECT_EQ(order(kModifiedColumn, true), (Names{"file10", "file1", "File9", "zeta"}));
    EXPECT_EQ(order(kSizeColumn, false), (Names{"zeta", "File9", "file1", "file10"}));
    EXPECT_EQ(order(kSizeColumn, true), (Names{"file10", "file1", "File9", "zeta"}));
    // Another column leaves the order alone.
    EXPECT_EQ(order(7, false), (Names{"file10", "zeta", "File9", "file1"}));
}

TEST(LocalListingFolders, TheRootListsNoParentAndAnUnreadableFolderIsSaidOnce) {
    for (const LocalListEntry& e : ListLocalFolder("/", "*.*").entries) EXPECT_NE(e.name, "..");

    std::string pattern = (fs::temp_directory_path() / "pellary-locked-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    std::ofstream(pattern + "/a.txt") << "a";
    ::chmod(pattern.c_str(), 0);
    const std::string findings = RunUnprivileged([&]() -> std::string {
        const LocalListing listing = ListLocalFolder(pattern, "*.txt,*.doc,*.*");
        // Three patterns still produce a single failed search with EACCES, no entries and no
        // matching patterns.
        if (!listing.search_failed || listing.search_error != EACCES) return "no failed search";
        if (!listing.entries.empty() || listing.matching_patterns != 0) return "listed something";
        return {};
    });
    ::chmod(pattern.c_str(), 0700);
    fs::remove_all(pattern);
    EXPECT_EQ(findings, "");
}

// The ruler gives column positions. The size is right-aligned to end at column 40, and the name
// starts at 55. A wider size pushes the name to 57, and the reader must still find it there.
TEST(LsLines, SizeAndNameColumnsWithTheOverflowRule) {
    // 0         1         2         3         4         5
    // 0123456789012345678901234567890123456789012345678901234567890
    const std::string normal = "-rw-r--r--   1 ann      staff         123 Mar 01 10:00 notes.txt";
    ASSERT_EQ(normal.find("123"), 38u);
    ASSERT_EQ(normal.find("notes.txt"), 55u);
    const std::string wide = "-rw-r--r--   1 ann      staff    1234567890 Mar 01 10:00 big.iso";
    ASSERT_EQ(wide.find("big.iso"), 57u);
    const std::string folder = "drwxr-xr-x   2 ann      staff        4096 Mar 01 10:00 Projects";
    const std::string wide_folder = "drwxr-xr-x   2 ann      staff    123456789 Mar 01 10:00 Huge dir";
    const struct {
        std::string line;
        bool read;
        bool folder;
        const char* name;
        int64_t size;
    } cases[] = {
        {normal, true, false, "notes.txt", 123},
        {wide, true, false, "big.iso", 1234567890},
        {folder, true, true, "Projects", 4096},
        {wide_folder, true, true, "Huge dir", 123456789},
        {"total 48", false, false, "", 0},
        {"total", false, false, "", 0},
        {"", false, false, "", 0},
        {"-rw-r--r--   1 ann      staff         123 Mar 01 10:00", false, false, "", 0},
        {"-rw-r--r--   1 ann      staff         123 Mar 01 10:00 ..", false, false, "", 0},
        {"-rw-r--r--   1 ann      staff         123 Mar 01 10:00 a/b", false, false, "", 0},
        {"-rw-r--r--   1 ann      staff          -5 Mar 01 10:00 neg", true, false, "neg", 0},
        {"-rw-r--r--   1 ann      staff         123 Mar 01 10:00 name with blanks", true, false,
         "name with blanks", 123},
        {"-rw-r--r--   1 ann      staff" + std::string(300, '9'), false, false, "", 0},
    };
    // The lines refused are: total lines, empty lines, lines with no name, "..", names containing
    // "/", and an overlong run of digits. A negative size reads as 0, and blanks inside a name are
    // kept.
    for (const auto& c : cases) {
        const std::optional<LsEntry> read = ReadLsLine(c.line);
        ASSERT_EQ(read.has_value(), c.read) << c.line;
        if (!read) continue;
        EXPECT_EQ(read->folder, c.folder) << c.line;
        EXPECT_EQ(read->name, c.name) << c.line;
        EXPECT_EQ(read->size, c.size) << c.line;
    }

    // The list takes the files, the tree the folders.
    const std::vector<std::string> lines = {"total 12", normal, folder, wide, wide_folder};
    // RemoteFileEntries keeps only the file lines, with a size but no time. RemoteFolderNames
    // keeps only the folder names, in line order.
    const std::vector<LocalListEntry> files = RemoteFileEntries(lines);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "notes.txt");
    EXPECT_TRUE(files[0].has_size);
    EXPECT_FALSE(files[0].has_time);
    // 123 bytes round up to 1 KB.
    EXPECT_EQ(KBSizeText(files[0].size, NumberFormat{}), "1 KB");
    EXPECT_EQ(RemoteFolderNames(lines), (Names{"Projects", "Huge dir"}));
}

TEST_F(ListingFolder, TheRemoteHostsListingReadsBackAsItsEntries) {
    // What the stand-in writes in remote-host mode is what the reader takes, wide sizes included.
    std::filesystem::resize_file(root_ / "data.tmp", 123456789012);
    const archive::RemoteListing listing = archive::remote_ls_listing(Path(), "//*");
    ASSERT_EQ(listing.status, archive::RemoteListStatus::Listed);
    std::vector<std::string> lines;
    size_t at = 0;
    // The listing text is split on CRLF, and every line, the last included, must end with one.
    while (at < listing.text.size()) {
        const size_t end = listing.text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        lines.push_back(listing.text.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("total ", 0), 0u);
    std::vector<std::string> files;
    // Files come in byte order, with uppercase before lowercase. Unlike the local tree, the
    // folders include the names the tree skips.
    for (const LocalListEntry& e : RemoteFileEntries(lines))
        files.push_back(e.name + "=" + std::to_string(e.size));
    EXPECT_EQ(files, (Names{"LOUD.QVD=5", "data.tmp=123456789012", "image.png=1024", "memo.doc=1025",
                            "notes.txt=1", "report.doc.qvd=90", "report.txt=10"}));
    EXPECT_EQ(RemoteFolderNames(lines), (Names{"$Recycle.Bin", ".Trash", ".Trash-1000", ".hidden",
                                               "System Volume Information", "docs"}));
    // Below the root, and never outside it.
    EXPECT_EQ(archive::remote_ls_listing(Path(), "docs/*").status, archive::RemoteListStatus::Listed);
    // A path that climbs out with ".." is refused, as is a link that leads outside the root. A
    // missing folder reports Missing instead.
    EXPECT_EQ(archive::remote_ls_listing(Path(), "/docs/../../*").status, archive::RemoteListStatus::Refused);
    fs::create_directory_symlink("/", root_ / "out");
    EXPECT_EQ(archive::remote_ls_listing(Path(), "out/*").status, archive::RemoteListStatus::Refused);
    EXPECT_EQ(archive::remote_ls_listing(Path(), "missing/*").status, archive::RemoteListStatus::Missing);
}

}  // namespace
