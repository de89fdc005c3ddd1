// The document link dialog's plain logic: the server's reply, the listing line of the file and the
// source row, fed with the lines the stand-in server writes.
#include <gtest/gtest.h>

#include "server/listing.h"
#include "transfer/doclink_model.h"

namespace {

// A listing entry whose size and times stay fixed, so each test below sets only the name or the
// fields it is about; the times come back unchanged through the listing line and the record.
archive::ListingEntry File(const std::string& name) {
    archive::ListingEntry e;
    e.size = 2048;
    e.modified = "20240131:235959";
    e.captured = "20240201:080000";
    e.name = name;
    return e;
}

}  // namespace

// Each reply must hold three quoted fields, taken in turn as file, cabinet and enterprise, with
// any text outside the quotes passed over. The file is split at its last separator: "a/b/c.txt"
// gives file a\b\c.txt, folder a\b and name c.txt. A file with no separator gives an empty folder.
// Two fields, an unclosed quote or an empty reply give no value.
TEST(DocLinkReply, FieldsOfTheReply) {
    struct Case {
        const char* what;
        std::string reply;
        bool found;
        std::string file, name, folder, cabinet, enterprise;
    };
    for (const Case& c : std::vector<Case>{
             {"the stand-in's form", "\"docs\\o'k.txt\" \"Documents\" \"ACME\"", true, "docs\\o'k.txt",
              "o'k.txt", "docs", "Documents", "ACME"},
             {"slashes read as the server's separator", "\"a/b/c.txt\" \"Projects\" \"ACME\"", true,
              "a\\b\\c.txt", "c.txt", "a\\b", "Projects", "ACME"},
             {"no folder", "\"top.txt\" \"Documents\" \"ACME\"", true, "top.txt", "top.txt", "", "Documents",
              "ACME"},
             {"text around the quotes", "DocLink QL1 file=\"x\\y.doc\" in \"Cab 1\" of \"ENT\" ok", true,
              "x\\y.doc", "y.doc", "x", "Cab 1", "ENT"},
             {"two fields", "\"x.txt\" \"Documents\"", false, "", "", "", "", ""},
             {"an open quote", "\"x.txt\" \"Documents\" \"ACME", false, "", "", "", "", ""},
             {"empty", "", false, "", "", "", "", ""},
         }) {
        SCOPED_TRACE(c.what);
        const std::optional<DocLinkFile> f = ParseDocLinkReply(c.reply);
        // An ASSERT ends the whole test, not just this case, so no field below is ever read from
        // an empty optional.
        ASSERT_EQ(f.has_value(), c.found);
        if (!f) continue;
        EXPECT_EQ(f->file, c.file);
        EXPECT_EQ(f->file_name, c.name);
        EXPECT_EQ(f->folder, c.folder);
        EXPECT_EQ(f->cabinet, c.cabinet);
        EXPECT_EQ(f->enterprise, c.enterprise);
    }
}

// The file line is found among the listing's lines. A header and trailer with nothing between
// them, a folder line of the same name, or a short summary line all give no line, so the link has
// no file to show.
TEST(DocLinkListing, TheFileLineIsNeverTheHeaderTrailerOrAFolder) {
    const std::string header = archive::listing_header(false);
    const std::string file = archive::listing_line(File("report.txt"), false);
    archive::ListingEntry folder = File("sub");
    folder.folder = true;
    const std::string dir = archive::listing_line(folder, false);
    const std::string trailer(archive::kListingTrailer);
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::optional<std::string> chosen;
    };
    for (const Case& c : std::vector<Case>{
             {"header, file, trailer", {header, file, trailer}, file},
             {"the file gone: header and trailer", {header, trailer}, std::nullopt},
             {"a folder of that name", {header, dir, trailer}, std::nullopt},
             {"a short line", {header, "1 file listed", trailer}, std::nullopt},
             {"nothing", {}, std::nullopt},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DocLinkFileLine(c.lines), c.chosen);
    }
}

// A record format, record length and block size are set so the row can be checked against the
// listing's values rather than its column headings.
TEST(DocLinkListing, FieldsOfTheLineAndTheSourceRow) {
    archive::ListingEntry e = File("Quarterly report (final).txt");
    e.recfm = "FB";
    e.lrecl = "80";
    e.blksize = "3120";
    const DocLinkLine line = ReadDocLinkLine(archive::listing_line(e, false));
    EXPECT_EQ(line.name, "Quarterly report (final).txt");
    // The line's size keeps the blank that follows it in the listing, while the record built from
    // it holds "2048" without that blank.
    EXPECT_EQ(line.size, "2048 ") << "shown as listed";
    EXPECT_EQ(line.modified, "20240131:235959");
    EXPECT_EQ(line.captured, "20240201:080000");

    // The folder goes into the record as given, backslashes and all.
    const CQuarlowwApp::ServerFileRecord row = DocLinkRecord(line, "docs\\2024");
    EXPECT_EQ(row.name, "Quarterly report (final).txt");
    EXPECT_EQ(row.size, "2048");
    EXPECT_EQ(row.modified, "20240131:235959");
    EXPECT_EQ(row.captured, "20240201:080000");
    // The record columns hold the listing's values, not their headings.
    EXPECT_EQ(row.recfm, "FB");
    EXPECT_EQ(row.lrecl, "80");
    EXPECT_EQ(row.blksize, "3120");
    EXPECT_EQ(row.folder, "docs\\2024");

    // A name longer than the field keeps 255 bytes, never half a character.
    std::string accented = "xy";
    while (accented.size() < 300) accented += "\xC3\xA9";
    // The name is "xy" followed by 149 two-byte characters, 300 bytes in all. Cutting at 255 bytes
    // would split the 127th character, so the expected name stops at 254 bytes: the two letters
    // and 126 whole characters.
    const DocLinkLine cut = ReadDocLinkLine(archive::listing_line(File(accented), false));
    EXPECT_EQ(cut.name, accented.substr(0, 254));
}

// A blank at either end of a name is part of it: the source row names that file and no other.
TEST(DocLinkListing, TheSourceRowKeepsTheNameExactly) {
    // Leading, trailing and doubled blanks must survive both the line and the record. The plain
    // name checks that nothing is added when there is no blank.
    for (const std::string name : {" lead space.txt", "trail space.txt ", "  both ends  ", "plain.txt"}) {
        SCOPED_TRACE("[" + name + "]");
        archive::ListingEntry e = File(name);
        const DocLinkLine line = ReadDocLinkLine(archive::listing_line(e, false));
        EXPECT_EQ(line.name, name);
        const CQuarlowwApp::ServerFileRecord row = DocLinkRecord(line, "docs");
        EXPECT_EQ(row.name, name);
        // The size is compared with the entry's number as text, so any padding the line gives the
        // size is dropped, while the name's blanks stay.
        EXPECT_EQ(row.size, std::to_string(e.size));
    }
}

TEST(DocLinkSelection, CabinetAndFolderWithSlashes) {
    // The folder's backslashes become slashes and are joined to the cabinet by one slash; an empty
    // folder leaves the cabinet alone, with no trailing slash.
    EXPECT_EQ(DocLinkSelection("Documents", "docs\\2024\\q1"), "Documents/docs/2024/q1");
    EXPECT_EQ(DocLinkSelection("Documents", ""), "Documents");
}
