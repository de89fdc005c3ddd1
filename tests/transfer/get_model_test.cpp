// The retrieving dialog's lists without a window, fed by a fake lister that counts the listings
// and answers each path from a table of listing lines in the server's layout.
#include "transfer/get_model.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// A listing line as the server writes it: size, modified, captured, recfm, lrecl, the name at 73.
std::string Line(const std::string& size, const std::string& name,
                 const std::string& modified = "20240131:134502", const std::string& recfm = "FB",
                 const std::string& lrecl = "80") {
    // Each field goes at a fixed column over a blank line of 73 characters: size at 0, modified at
    // 6, captured at 22, recfm at 49 and lrecl at 55. The name is appended, so it always starts at
    // column 73. Each replace writes exactly the value's length, so an empty recfm or lrecl leaves
    // blanks.
    std::string line(73, ' ');
    line.replace(0, size.size(), size);
    line.replace(6, modified.size(), modified);
    // The captured time is the same on every line; the version-list test expects it back as
    // 02/01/2024 08:00:00 AM under date order 0.
    line.replace(22, 15, "20240201:080000");
    line.replace(49, recfm.size(), recfm);
    line.replace(55, lrecl.size(), lrecl);
    return line + name;
}
std::string Folder(const std::string& name) {
    // A folder line carries "<dir>" as its size, 15 blanks for the modified time and no recfm or
    // lrecl.
    return Line("<dir>", name, "               ", "", "");
}
// RunListings puts this header before every answer and the trailer after it, as a real listing
// arrives.
const std::string kHeader = " size modified        captured        discard  V recfm lrecl blksz  vers name";
const std::string kTrailer = "*** end of data";

// The server's folders: listed path -> lines. A path not in the table lists nothing.
struct FakeServer {
    // Keyed by the exact path the model hands the lister, mask included, such as "*.*" or
    // "f\\sub\\*.*".
    std::map<std::string, std::vector<std::string>> listings;
    // Every requested path, in request order; tests compare its size before and after a choice to
    // tell whether the model listed again.
    std::vector<std::string> listed;
    std::string last;

    // The lister only records the request. The answer reaches the model later, when RunListings
    // calls ParseListing with the lines for last.
    GetModel::Lister Lister() {
        return [this](const std::string& path) {
            listed.push_back(path);
            last = path;
        };
    }
    void RunListings(GetModel& model) {
        // Relies on BuildTransferList calling the lister for one path and returning true, and
        // returning false once nothing is left, so each pass answers exactly one request.
        while (model.BuildTransferList()) {
            auto it = listings.find(last);
            std::vector<std::string> lines{kHeader};
            // A path missing from the table still gets the header and trailer, which reads as an
            // empty folder.
            if (it != listings.end()) lines.insert(lines.end(), it->second.begin(), it->second.end());
            lines.push_back(kTrailer);
            model.ParseListing(lines);
        }
    }
    // Exclusions are reapplied only after every listing is parsed, so rows that a new listing
    // brings back are marked excluded again.
    void Refresh(GetModel& model) {
        model.BeginRefresh();
        RunListings(model);
        model.ReapplyExclusions();
    }
};

std::vector<std::string> Paths(const std::vector<GetEntry>& entries) {
    std::vector<std::string> out;
    for (const GetEntry& e : entries) out.push_back(e.path);
    return out;
}

// Compared with total_bytes to check that the running total follows the transfer list after each
// change.
int64_t SumOf(const std::vector<GetEntry>& entries) {
    int64_t sum = 0;
    for (const GetEntry& e : entries) sum += e.bytes;
    return sum;
}

// SIZE_MAX stands for a name with no row, which lets a test assert that a row was removed.
size_t RowOf(const GetModel& m, const std::string& name) {
    for (size_t i = 0; i < m.items().size(); ++i)
        if (m.items()[i].name == name) return i;
    return SIZE_MAX;
}

// A tree: top files, a folder with a file and a deeper folder, and an empty folder.
FakeServer Tree(const std::string& folder) {
    const std::string p = folder;
    FakeServer s;
    // An empty folder lists "*.*" with no leading separator, while the sub paths always begin with
    // p plus a backslash, so with "" they read "\\sub\\*.*". "empty" has no table entry and lists
    // nothing. Under All the transfer holds five entries: a.txt, b.doc, c.txt, d.txt and the empty
    // folder.
    s.listings[folder.empty() ? "*.*" : p + "\\*.*"] = {Line("  120", "a.txt"), Line("1.5K", "b.doc"),
                                                        Folder("sub"), Folder("empty")};
    s.listings[p + "\\sub\\*.*"] = {Line("   10", "c.txt"), Folder("deep")};
    s.listings[p + "\\sub\\deep\\*.*"] = {Line("   20", "d.txt")};
    return s;
}

}  // namespace

TEST(GetModelTest, ListsThePathsTheServerFolderAndPrefixesMake) {
    // Expected paths run folder by folder, each with every mask part, so "a\\b" with "*.doc,*.txt"
    // over "" and "\\sub" gives four. A folder of "\\" takes no second backslash. Queued names are
    // listed as server folder plus name, without the mask. Blank and empty mask parts are dropped.
    struct Case {
        std::string server_folder, mask;
        std::vector<std::string> queued_names, queued_folders;
        std::vector<std::string> expected;
    } cases[] = {
        {"", "*.*", {}, {""}, {"*.*"}},
        {"a\\b", "*.*", {}, {""}, {"a\\b\\*.*"}},
        {"a\\b",
         "*.doc,*.txt",
         {},
         {"", "\\sub"},
         {"a\\b\\*.doc", "a\\b\\*.txt", "a\\b\\sub\\*.doc", "a\\b\\sub\\*.txt"}},
        {"", "x*", {}, {"\\"}, {"\\x*"}},
        {"a", "*.*", {"\\one.txt", "\\two"}, {}, {"a\\one.txt", "a\\two"}},
        // Only exclusions: nothing is listed for any folder.
        {"a", "-*.tmp", {}, {"", "\\sub"}, {}},
        {"", " , *.c ,", {}, {""}, {"*.c"}},
    };
    for (const Case& c : cases) {
        FakeServer s;
        // A fresh server and model per case keeps listed to this case's requests.
        GetModel m(s.Lister());
        m.server_folder = c.server_folder;
        m.mask = c.mask;
        for (const auto& n : c.queued_names) m.names_to_list.push_back(n);
        for (const auto& f : c.queued_folders) m.folders_to_list.push_back(f);
        s.RunListings(m);
        EXPECT_EQ(s.listed, c.expected) << c.server_folder << " " << c.mask;
        EXPECT_FALSE(m.BuildTransferList());
    }
}

TEST(GetModelTest, ReadsListingLinesByTheirColumns) {
    FakeServer s;
    GetModel m(s.Lister());
    m.dsn = true;
    m.date_order = 2;
    // Exactly 73 characters with nothing at the name column, so the model skips it as a line with
    // no name.
    const std::string at73 = Line("   99", "").substr(0, 73);  // a name-less line of 73: skipped
    s.listings["*.*"] = {
        Line("  2M ", "big.bin", "20240131:240501", "VB", "255"),  // hour 24 reads as 00
        Line("   12", "odd.txt", "2024-1-31 bad  "),               // a bad date is shown as it came
        at73,
        Line("    5", "name with  blanks "),
        Line("    1", "bad/name"),
        Line("    1", ".."),
        Line("    1", "ctl\x01"),
        Folder("sub"),
    };
    s.listings["\\sub\\*.*"] = {};
    s.Refresh(m);

    // Of the nine lines only four become rows: the 73-character line, bad/name, ".." and the
    // control character are skipped.
    ASSERT_EQ(m.items().size(), 4u);
    const GetItem& big = m.items()[0];
    EXPECT_EQ(big.name, "big.bin");
    // Blanks around the size are trimmed, while the name keeps its inner and trailing blanks.
    EXPECT_EQ(big.size, "2M");
    // Date order 2 gives year/month/day on a 12-hour clock, and the listing's hour 24 reads as 12
    // AM.
    EXPECT_EQ(big.modified, "2024/01/31 12:05:01 AM");
    EXPECT_EQ(big.recfm, "VB");
    EXPECT_EQ(big.lrecl, "255");
    // The unparsable date is shown as it came, less its trailing blanks.
    EXPECT_EQ(m.items()[1].modified, "2024-1-31 bad");
    EXPECT_EQ(m.items()[2].name, "name with  blanks ");
    EXPECT_TRUE(m.items()[3].folder);
    EXPECT_EQ(m.items()[3].modified, "Folder");
    EXPECT_TRUE(m.include_subfolders);

    // The empty sub folder becomes one entry that makes the folder locally.
    EXPECT_EQ(Paths(m.transfer()),
              (std::vector<std::string>{"\\big.bin", "\\odd.txt", "\\name with  blanks ", "\\sub\\"}));
    // The transfer entry joins recfm and lrecl with a slash.
    EXPECT_EQ(m.transfer()[0].recfm, "VB/255");
    EXPECT_EQ(m.transfer()[3].modified, "DIR");
    // The folder line had no recfm or lrecl, yet its entry carries FB/80.
    EXPECT_EQ(m.transfer()[3].recfm, "FB/80");
    // 2M counts as 2 × 1048576 bytes, so 2097152 + 12 + 5 = 2097169; the folder entry adds
    // nothing.
    EXPECT_EQ(m.total_bytes(), 2 * 1048576 + 12 + 5);
    // The skipped lines leave three messages, and TakeMessages hands them over.
    EXPECT_EQ(m.TakeMessages().size(), 3u);
    // The count includes the folder entry, and 2097169 bytes shows as 2.00 MB.
    EXPECT_EQ(m.StatusText(""), "4 files  2.00 MB  subfolders:Include All");
}

TEST(GetModelTest, FormatsTimesInEachDateOrder) {
    // Order 0 is month/day/year, 1 is day/month/year and 2 is year/month/day; hour 00 reads as 12
    // AM and hour 12 as 12 PM.
    EXPECT_EQ(FormatListingTime("20240305:000507", 0), "03/05/2024 12:05:07 AM");
    EXPECT_EQ(FormatListingTime("20240305:120507", 1), "05/03/2024 12:05:07 PM");
    EXPECT_EQ(FormatListingTime("20240305:235959", 2), "2024/03/05 11:59:59 PM");
    // A time string too short to parse comes back unchanged.
    EXPECT_EQ(FormatListingTime("2024030", 0), "2024030");
}

TEST(GetModelTest, NarrowerChoicesParkWiderOnesListAgain) {
    FakeServer s = Tree("f");
    GetModel m(s.Lister());
    m.server_folder = "f";
    // Next Level lists the first level's folders but not the folders inside them, so sub\deep and
    // its d.txt stay out.
    m.subfolders = kSubFoldersNextLevel;
    s.Refresh(m);
    // Next Level: the first level's folders, but not what lies below them.
    EXPECT_EQ(Paths(m.transfer()),
              (std::vector<std::string>{"\\a.txt", "\\b.doc", "\\sub\\c.txt", "\\empty\\"}));
    const size_t listings = s.listed.size();

    auto refresh = [&] { s.Refresh(m); };
    // Narrowing to None drops the folder entries and the folder rows, leaving the two top files as
    // the only two items.
    m.ChooseSubFolders(kSubFoldersNone, refresh);
    EXPECT_EQ(Paths(m.transfer()), (std::vector<std::string>{"\\a.txt", "\\b.doc"}));
    EXPECT_EQ(m.items().size(), 2u);
    EXPECT_EQ(m.total_bytes(), SumOf(m.transfer()));

    // None -> All lists again, deeper levels included.
    m.ChooseSubFolders(kSubFoldersAll, refresh);
    // None to All must list again, since nothing under the folders is held.
    EXPECT_GT(s.listed.size(), listings);
    EXPECT_EQ(m.transfer().size(), 5u);
    const size_t after_all = s.listed.size();

    // All -> Next Level only parks; All brings the deeper entry back, without listing.
    m.ChooseSubFolders(kSubFoldersNextLevel, refresh);
    EXPECT_EQ(m.parked().size(), 1u);
    EXPECT_EQ(m.parked()[0].path, "\\sub\\deep\\d.txt");
    m.ChooseSubFolders(kSubFoldersAll, refresh);
    EXPECT_EQ(s.listed.size(), after_all);
    EXPECT_TRUE(m.parked().empty());
    EXPECT_EQ(m.transfer().size(), 5u);
    EXPECT_EQ(m.total_bytes(), SumOf(m.transfer()));
    // The four items are a.txt, b.doc, sub and empty.
    EXPECT_EQ(m.items().size(), 4u);
}

TEST(GetModelTest, ExclusionsSurviveRebuildsAndFoldersComeBackWhole) {
    FakeServer s = Tree("");
    GetModel m(s.Lister());
    s.Refresh(m);
    const std::vector<std::string> all = Paths(m.transfer());
    const int64_t total = m.total_bytes();

    // A folder excluded takes everything below it; included again brings every entry back.
    m.ToggleExclusion({RowOf(m, "sub")});
    // Excluding sub takes its two files, c.txt and deep's d.txt.
    EXPECT_EQ(m.excluded().size(), 2u);
    EXPECT_EQ(m.total_bytes(), SumOf(m.transfer()));
    m.ToggleExclusion({RowOf(m, "sub")});
    EXPECT_TRUE(m.excluded().empty());
    EXPECT_EQ(m.total_bytes(), total);
    EXPECT_EQ(m.transfer().size(), all.size());

    // A file and a folder excluded, the mask changed and everything listed again: both stay out.
    m.ToggleExclusion({RowOf(m, "a.txt"), RowOf(m, "sub")});
    m.mask = "*.txt,*.doc";
    // With the new mask the model asks for "*.txt" and "*.doc" in each folder; "\\sub\\*.doc" has
    // no entry and lists nothing.
    s.listings["*.txt"] = {Line("  120", "a.txt"), Folder("sub")};
    s.listings["*.doc"] = {Line("1.5K", "b.doc")};
    s.listings["\\sub\\*.txt"] = {Line("   10", "c.txt")};
    s.Refresh(m);
    EXPECT_TRUE(m.items()[RowOf(m, "a.txt")].excluded);
    EXPECT_TRUE(m.items()[RowOf(m, "sub")].excluded);
    EXPECT_EQ(Paths(m.transfer()), (std::vector<std::string>{"\\b.doc"}));
    // Only b.doc remains, and its 1.5K counts as 1536 bytes.
    EXPECT_EQ(m.total_bytes(), 1536);
    // Below a megabyte the total shows in bytes, and a count of one reads "file".
    EXPECT_EQ(m.StatusText(" (1 sec)"), "1 file 1536 bytes 3 files excluded (1 sec) subfolders:Include All");
}

TEST(GetModelTest, AnExclusionMaskRemovesTopLevelRowsOnly) {
    FakeServer s = Tree("");
    GetModel m(s.Lister());
    // Parts with a leading minus exclude: -*.txt removes the a.txt row and -s* removes the sub
    // row.
    m.mask = "*.*,-*.txt,-s*";
    s.listings["\\sub\\*.*"] = {Line("   10", "c.txt")};
    s.Refresh(m);
    EXPECT_EQ(RowOf(m, "a.txt"), SIZE_MAX);
    EXPECT_EQ(RowOf(m, "sub"), SIZE_MAX);
    // The exclusions ran before sub was listed: its listing adds its entries back.
    EXPECT_EQ(m.total_bytes(), SumOf(m.transfer()));
    EXPECT_TRUE(m.IsListed("b.*"));
}

TEST(GetModelTest, SortsFoldersFirstSizesByValueDatesByTime) {
    FakeServer s;
    GetModel m(s.Lister());
    // 2K is 2048 bytes against 900, and file10 is dated 2024 against file9's 2023.
    s.listings["*.*"] = {Line("  2K ", "file10", "20240101:120000"),
                         Line("  900", "file9", "20230101:120000"), Folder("zz")};
    s.listings["\\zz\\*.*"] = {};
    s.Refresh(m);
    // With false the folder leads, and file9 comes before file10, which plain character order
    // would not give.
    m.Sort(kGetNameColumn, false);
    EXPECT_EQ(m.items()[0].name, "zz");
    EXPECT_EQ(m.items()[1].name, "file9");
    // With true the order reverses: file10's 2048 bytes lead, ahead of the folder as well.
    m.Sort(kGetSizeColumn, true);
    EXPECT_EQ(m.items()[0].name, "file10");
    // By modified time ascending, the folder leads again and the 2023 file precedes the 2024 one.
    m.Sort(kGetModifiedColumn, false);
    EXPECT_EQ(m.items()[0].name, "zz");
    EXPECT_EQ(m.items()[1].name, "file9");
}

TEST(GetModelTest, VersionListRowsComeFromTheLongLinesOnly) {
    const std::vector<std::string> lines = {kHeader, Line("   10", "0000002 a.txt", "20240102:000000"),
                                            Line("   12", "0000001 a.txt"), Line("1", "x").substr(0, 73),
                                            kTrailer};
    // The header, the trailer and the 73-character line with no name give no row, so two rows
    // remain, in listing order.
    const std::vector<VersionRow> rows = FillVersionList(lines, 0);
    ASSERT_EQ(rows.size(), 2u);
    // The whole name column, version number and name together, becomes the version text.
    EXPECT_EQ(rows[0].version, "0000002 a.txt");
    EXPECT_EQ(rows[0].size, "10");
    EXPECT_EQ(rows[0].modified, "01/02/2024 12:00:00 AM");
    EXPECT_EQ(rows[0].captured, "02/01/2024 08:00:00 AM");
    // A listing with only a header and a trailer yields no rows.
    EXPECT_TRUE(FillVersionList({kHeader, kTrailer}, 0).empty());
}
