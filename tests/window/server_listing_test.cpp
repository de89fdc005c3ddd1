// The server listing as the file list holds it: lines written by the stand-in's own writer (so
// the two agree to the byte), the column map, the statistics with an injected clock, the merge of
// several masks, exclusions, the sort orders, the cell texts and the command texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "server/listing.h"
#include "window/server_commands.h"
#include "window/server_listing.h"

namespace {

using namespace server_listing;

archive::ListingEntry File(const std::string& name, uint64_t size, const std::string& discard = "",
                           const std::string& sret = "", int versions = 1) {
    archive::ListingEntry e;
    e.name = name;
    e.size = size;
    e.modified = "20240131:235959";
    e.captured = "20241213:101500";
    e.discard = discard;
    e.sret = sret;
    e.versioned = versions > 1;
    e.versions = versions;
    return e;
}

archive::ListingEntry Folder(const std::string& name) {
    archive::ListingEntry e;
    e.folder = true;
    e.name = name;
    e.modified = e.captured = "20241213:101500";
    return e;
}

// One listing as the stand-in sends it for the file list (with the retrieval column).
std::vector<std::string> Listing(const std::vector<archive::ListingEntry>& entries) {
    std::vector<std::string> lines = {archive::listing_header(true)};
    for (const auto& e : entries) lines.push_back(archive::listing_line(e, true));
    lines.emplace_back(archive::kListingTrailer);
    return lines;
}

std::vector<std::string> Names(const ListingStore& store) {
    std::vector<std::string> names;
    for (size_t i = 0; i < store.size(); ++i) names.emplace_back(Trimmed(NameOf(store.Line(i))));
    return names;
}

// Noon of 2025-06-15, local time.
std::time_t June15() {
    std::tm tm{};
    tm.tm_year = 125;
    tm.tm_mon = 5;
    tm.tm_mday = 15;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

TEST(ServerListingTest, ColumnMapFollowsVersioningAndClass) {
    struct Case {
        bool versioning, dsn;
        std::vector<Field> order;
    };
    const Case cases[] = {
        {true,
         true,
         {kName, kSize, kVersionsFlag, kModified, kCaptured, kDiscard, kSret, kVersion, kRecfm, kLrecl,
          kBlksize}},
        {false, false, {kName, kSize, kModified, kCaptured, kDiscard, kSret}},
        {false, true, {kName, kSize, kModified, kCaptured, kDiscard, kSret, kRecfm, kLrecl, kBlksize}},
        {true, false, {kName, kSize, kVersionsFlag, kModified, kCaptured, kDiscard, kSret, kVersion}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.versioning) + "/" + std::to_string(c.dsn));
        const ServerColumns columns = MakeServerColumns(c.versioning, c.dsn);
        ASSERT_EQ(columns.field_of, c.order);
        for (int f = 0; f < kFieldCount; ++f) {
            const int column = columns.ColumnOf(static_cast<Field>(f));
            if (column == kMissingColumn) {
                EXPECT_EQ(std::count(c.order.begin(), c.order.end(), f), 0);
            } else {
                EXPECT_EQ(columns.FieldAt(column), f);
            }
        }
        // A missing column's number names no field, so it gives no text.
        EXPECT_EQ(columns.FieldAt(kMissingColumn), kFieldCount);
    }
    EXPECT_EQ(MakeServerColumns(true, true).ColumnOf(kBlksize), 10);
    EXPECT_EQ(MakeServerColumns(false, true).ColumnOf(kBlksize), 8);
}

TEST(ServerListingTest, StandInLinesReadFieldByField) {
    const std::vector<std::string> lines = Listing({File("o'k.txt", 46, "20270101", "P", 3), Folder("proj")});
    ListingStore store;
    store.Parse(lines, 30, June15());
    ASSERT_EQ(store.size(), 2u);
    const std::string_view file = store.Line(0), folder = store.Line(1);
    DateFormats formats;
    formats.date_time = "%Y-%m-%d %H:%M:%S";
    formats.date = "%Y-%m-%d";
    EXPECT_EQ(CellText(file, kName, formats), "o'k.txt");
    EXPECT_EQ(CellText(file, kSize, formats), "46");
    EXPECT_EQ(CellText(file, kModified, formats), "2024-01-31 23:59:59");
    EXPECT_EQ(CellText(file, kDiscard, formats), "2027-01-01");
    EXPECT_EQ(CellText(file, kSret, formats), "AP");
    EXPECT_EQ(CellText(file, kVersionsFlag, formats), "Y");
    EXPECT_EQ(CellText(file, kVersion, formats), "3");
    EXPECT_EQ(CellText(folder, kName, formats), "proj");
    EXPECT_EQ(CellText(folder, kSize, formats), "");
    EXPECT_EQ(CellText(folder, kModified, formats), "Folder");
    EXPECT_EQ(CellText(folder, kVersion, formats), "");
    // An unversioned file has no version text: the listing holds no settings to invent.
    const std::string plain = archive::listing_line(File("a", 1), true);
    EXPECT_EQ(CellText(plain, kVersion, formats), "");
    EXPECT_EQ(CellText(plain, kVersionsFlag, formats), "");
    // An hour past the day's end reads as midnight; a date that is none shows as it stands.
    std::string odd = plain;
    odd.replace(6, 15, "20240131:251010");
    EXPECT_EQ(CellText(odd, kModified, formats), "2024-01-31 00:10:10");
    odd.replace(38, 8, "2024x131");
    EXPECT_EQ(CellText(odd, kDiscard, formats), "2024x131");
    EXPECT_EQ(UpLine().size(), 80u);
    EXPECT_EQ(CellText(UpLine(), kName, formats), "..");
}

TEST(ServerListingTest, LongNamesAreCutAtACharacterNeverInsideOne) {
    // 254 ASCII bytes then a two-byte character: the cut at 255 would split it.
    const std::string name = std::string(254, 'a') + "\xC3\xA9" + "tail";
    const std::string line = archive::listing_line(File(name, 1), true);
    EXPECT_EQ(NameOf(line), std::string(254, 'a'));
    const std::string fits = std::string(253, 'a') + "\xC3\xA9";
    EXPECT_EQ(NameOf(archive::listing_line(File(fits + "x", 1), true)), fits);
}

TEST(ServerListingTest, StatisticsCountWhatIsKept) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        int files;
        int64_t bytes;
        int expiring;
        const char* text;
    };
    auto two = [](uint64_t a, uint64_t b) { return Listing({File("a", a), File("b", b)}); };
    // 1,048,576 bytes as the server writes them: "1024K" and a remainder of 0.
    std::vector<std::string> mb = Listing({File("a", 1048576)});
    std::vector<std::string> mb_plus = two(1048576, 1);
    // 1,048,576 in the K form another server may write.
    std::string k_form = archive::listing_line(File("k", 1), true);
    k_form.replace(0, 5, "1024K");
    std::string short_line = archive::listing_line(File("x", 7), true).substr(0, 76);
    std::string tiny = "12   ";
    const Case cases[] = {
        {"exactly 1 MB in bytes",
         {k_form},
         1,
         1048576,
         0,
         "Archive stats: 1 files 1048576 bytes 0 expiring within 30 days"},
        {"a unit size", mb, 1, 1048576, 0, "Archive stats: 1 files 1048576 bytes 0 expiring within 30 days"},
        {"one byte more", mb_plus, 2, 1048577, 0,
         "Archive stats: 2 files  1.0 MB  0 expiring within 30 days"},
        {"no data lines", Listing({}), 0, 0, 0, "No files match selection mask"},
        {"a 76-character line",
         {short_line},
         1,
         7,
         0,
         "Archive stats: 1 files 7 bytes 0 expiring within 30 days"},
        {"a short line", {tiny}, 1, 0, 0, "Archive stats: 1 files 0 bytes 0 expiring within 30 days"},
        {"folders count as files", Listing({Folder("f"), File("a", 5)}), 2, 5, 0,
         "Archive stats: 2 files 5 bytes 0 expiring within 30 days"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ListingStore store;
        store.Parse(c.lines, 30, June15());
        EXPECT_EQ(store.stats().files, c.files);
        EXPECT_EQ(store.stats().bytes, c.bytes);
        EXPECT_EQ(store.stats().expiring, c.expiring);
        EXPECT_EQ(StatsText(store.stats(), 30), c.text);
    }
}

// A size field read as more than 64 bits hold ("1e50M") is the largest size; the lines after it
// leave the sum there rather than running it over, and the smallest holds the same way.
TEST(ServerListingTest, StatisticsOfSizesPastTheTypeStopAtItsEnds) {
    const auto sized = [](const char* name, const char* size_field) {
        std::string line = archive::listing_line(File(name, 1), true);
        line.replace(0, 5, size_field);
        return line;
    };
    const struct {
        std::vector<std::string> lines;
        int64_t bytes;
    } cases[] = {
        {{sized("a", "1e50M"), archive::listing_line(File("b", 5), true)}, INT64_MAX},
        {{sized("a", "1e50M"), sized("b", "1e50M"), sized("c", "9e9G")}, INT64_MAX},
        {{sized("a", "-9e9G"), sized("b", "-1e9G")}, INT64_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines[0]);
        ListingStore store;
        store.Parse(c.lines, 30, June15());
        EXPECT_EQ(store.stats().files, static_cast<int>(c.lines.size()));
        EXPECT_EQ(store.stats().bytes, c.bytes);
    }
}

TEST(ServerListingTest, DiscardDatesExpireAgainstTheInjectedClock) {
    struct Case {
        const char* discard;
        bool expiring;
    };
    const Case cases[] = {
        {"", false},        {"00000000", false}, {"20250101", true},  {"20250615", true},
        {"20250715", true}, {"20250716", false}, {"18991231", false}, {"20251301", false},
        {"2025071", true},  {"20250700", false},
    };
    const int deadline = DeadlineDate(June15(), 30);
    EXPECT_EQ(deadline, 20250715);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.discard);
        std::string line = archive::listing_line(File("a", 1), true);
        line.replace(38, 8, std::string(c.discard) + std::string(8 - std::string(c.discard).size(), ' '));
        ListingStore store;
        store.Parse({line}, 30, June15());
        EXPECT_EQ(store.stats().expiring, c.expiring ? 1 : 0);
        EXPECT_EQ(DiscardsBy(FieldText(line, kDiscard), deadline), c.expiring);
    }
}

TEST(ServerListingTest, SeveralMasksMergeSortedWithEachNameOnce) {
    // "*.doc,*.txt" where both list shared.doc.txt... and a name listed by both masks.
    std::vector<std::string> lines = Listing({File("b.doc", 1), File("shared.doc", 2)});
    for (const std::string& l : Listing({File("a.txt", 3), File("shared.doc", 2), File("c.txt", 4)}))
        lines.push_back(l);
    ListingStore store;
    store.Parse(lines, 30, June15());
    EXPECT_EQ(store.stats().headers, 2);
    EXPECT_EQ(Names(store), (std::vector<std::string>{"a.txt", "b.doc", "c.txt", "shared.doc"}));
    // Counted after the duplicate went.
    EXPECT_EQ(store.stats().files, 4);
    EXPECT_EQ(store.stats().bytes, 10);
    // Names that differ only in case are different names.
    ListingStore cased;
    std::vector<std::string> both = Listing({File("Read.me", 1)});
    for (const std::string& l : Listing({File("read.me", 1)})) both.push_back(l);
    cased.Parse(both, 30, June15());
    EXPECT_EQ(cased.size(), 2u);
}

TEST(ServerListingTest, ExclusionsTakeOnlyWhatWasListedBefore) {
    // "*,-*.tmp": the exclusion follows the listing and takes its .tmp entries.
    std::vector<std::string> lines = Listing({File("a.tmp", 1), File("b.txt", 1), File("C.TMP", 1)});
    ExcludeMatching(lines, "*.tmp");
    ListingStore store;
    store.Parse(lines, 30, June15());
    EXPECT_EQ(Names(store), (std::vector<std::string>{"b.txt"}));
    EXPECT_EQ(store.stats().headers, 1);
    // "-*.tmp,*": nothing is gathered yet when the exclusion runs; the listing after it is whole.
    std::vector<std::string> none;
    ExcludeMatching(none, "*.tmp");
    EXPECT_TRUE(none.empty());
    // Headers and trailers stay even when the pattern would match them.
    std::vector<std::string> all = Listing({File("x", 1)});
    ExcludeMatching(all, "*");
    EXPECT_EQ(all.size(), 2u);
    EXPECT_EQ(MaskPieces(",*.doc,,-*.tmp,"), (std::vector<std::string>{"*.doc", "-*.tmp"}));
}

TEST(ServerListingTest, SortsPutFoldersFirstAscendingAndLastDescending) {
    const std::vector<std::string> lines = Listing(
        {File("file10", 900), File("file2", 2048), Folder("zdir"), File("File1", 100000), Folder("adir")});
    ListingStore store;
    store.Parse(lines, 30, June15());
    store.Sort(kName, false);
    EXPECT_EQ(Names(store), (std::vector<std::string>{"adir", "zdir", "File1", "file2", "file10"}));
    store.Sort(kName, true);
    EXPECT_EQ(Names(store), (std::vector<std::string>{"file10", "file2", "File1", "zdir", "adir"}));
    // "2.00K" is 2,048 and sorts above 900; "97.7K" above both.
    store.Sort(kSize, false);
    EXPECT_EQ(Names(store)[2], "file10");
    EXPECT_EQ(Names(store)[3], "file2");
    EXPECT_EQ(Names(store)[4], "File1");
    store.Sort(kSize, true);
    EXPECT_EQ(Names(store)[0], "File1");
    EXPECT_EQ(Names(store)[2], "file10");
    EXPECT_EQ(std::set<std::string>({Names(store)[3], Names(store)[4]}),
              (std::set<std::string>{"adir", "zdir"}));
    // A blank-led size field ("  2K") reads like "2K".
    std::string padded = archive::listing_line(File("p", 1), true);
    padded.replace(0, 5, "   2K");
    ListingStore two;
    two.Parse({padded, archive::listing_line(File("q", 900), true)}, 30, June15());
    two.Sort(kSize, false);
    EXPECT_EQ(Names(two), (std::vector<std::string>{"q", "p"}));
}

TEST(ServerListingTest, AnUnsortedListingIsNoticed) {
    ListingStore store;
    store.Parse(Listing({File("b", 1), File("A", 1)}), 30, June15());
    EXPECT_TRUE(store.stats().unsorted);
    store.Parse(Listing({File("a", 1), File("B", 1)}), 30, June15());
    EXPECT_FALSE(store.stats().unsorted);
}

TEST(ServerCommandsTest, NamesAreQuotedWithTheirFolder) {
    using namespace server_commands;
    EXPECT_EQ(SretCommand("", "o'k.txt", "P"), "altr file '\\o''k.txt' SRET(P)");
    EXPECT_EQ(SretCommand("docs", "a.txt", ""), "altr file 'docs\\a.txt' SRET()");
    EXPECT_EQ(VersionControlCommand("docs", "a.txt", VersionControlOption(3, 7, "Days")),
              "cmd set fileattr 'docs\\a.txt'VERCTL=(3,7Days)");
    // A name cannot close the quotes early and append to the command.
    EXPECT_EQ(SretCommand("d", "x' SRET(D) '", "P"), "altr file 'd\\x'' SRET(D) ''' SRET(P)");
    EXPECT_EQ(RenamePath("", "a.txt"), "a.txt");
    EXPECT_EQ(RenamePath("docs\\sub", "a.txt"), "docs\\sub\\a.txt");
    EXPECT_EQ(DocLinkName("docs", "a"), "docs/a");
    EXPECT_EQ(DocLinkName("", "a"), "a");
    EXPECT_EQ(SelectionUp("cab/a/b"), "cab/a");
    EXPECT_EQ(SelectionUp("cab"), "");
    EXPECT_EQ(SelectionInto("cab/a/b", "c"), "cab/a/b/c");
}

}  // namespace
