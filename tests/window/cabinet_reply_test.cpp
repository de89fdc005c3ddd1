// The cabinet tree's reading of one page of the server's cabinet list, and the texts it builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "window/cabinet_reply.h"

namespace {

struct Flags {
    bool local, encrypt, compress, keep_path, store_as, renames;
    std::string description;
};

Flags FlagsOf(const CCabinet& c) {
    return {c.IsLocal(),    c.GetEncrypt(), c.GetCompress(),   c.GetKeepPath(),
            c.GetStoreAs(), c.GetRenames(), c.GetDescription()};
}

std::vector<std::string> Names(const CabinetPage& page) {
    std::vector<std::string> names;
    for (const CCabinet& c : page.cabinets) names.push_back(c.GetName());
    return names;
}

TEST(CabinetReply, ReadsAPageLineByLine) {
    const CabinetPage page = ParseCabinetPage({
        "250-show area *",
        "desc: before any cabinet",  // belongs to none
        "encrypt: OFF",              // nor this
        "  area: \"Zeta\"  \r",      // blanks and CR around the line
        "desc:  two blanks kept",    // the text after the colon, unchanged
        "storlocl:    ",             // only blanks: not local
        "encrypt: ON OFF",           // "ON" wins over "OFF"
        "compress: maybe",           // neither word: the default (on)
        "keeppath: OFF",
        "storeas: ON",
        "renames:ON",
        "area: \"alpha\"",
        "stol: E:\\stage",      // "stol" is the short form; any text: local
        "desc",                 // no colon: nothing
        "compress OFF",         // no colon: nothing
        "area: no quote here",  // skipped, with its attributes
        "desc: lost",
        "storlocl: X",
        "area: \"\"",  // an empty name: no cabinet either
        "renames: ON",
        "area: \"",          // nothing after the quote
        "area: \"unclosed",  // the last character goes, whatever it is
        "descriptive: x",    // begins with "desc": a description
        "area:\"Last\"",
        "250 ..more after   12 entries",  // blanks skipped, digits up to the next character
    });
    EXPECT_EQ(Names(page), (std::vector<std::string>{"Zeta", "alpha", "unclose", "Last"}));
    EXPECT_EQ(page.more_after, 12);
    ASSERT_EQ(page.cabinets.size(), 4u);

    const Flags zeta = FlagsOf(page.cabinets[0]);
    EXPECT_EQ(zeta.description, "  two blanks kept");
    EXPECT_FALSE(zeta.local);
    EXPECT_TRUE(zeta.encrypt);
    EXPECT_TRUE(zeta.compress);
    EXPECT_FALSE(zeta.keep_path);
    EXPECT_TRUE(zeta.store_as);
    EXPECT_TRUE(zeta.renames);

    const Flags alpha = FlagsOf(page.cabinets[1]);
    EXPECT_TRUE(alpha.local);
    EXPECT_EQ(alpha.description, "");
    EXPECT_TRUE(alpha.compress) << "a line without a colon changes nothing";
    // The defaults of a cabinet: encrypt, compress and keep path on, store as and renames off.
    EXPECT_TRUE(alpha.encrypt && alpha.keep_path && !alpha.store_as && !alpha.renames);

    const Flags unclosed = FlagsOf(page.cabinets[2]);
    EXPECT_EQ(unclosed.description, " x");
    EXPECT_FALSE(unclosed.local) << "the attributes of a skipped entry reach no cabinet";
    EXPECT_FALSE(unclosed.renames);
}

TEST(CabinetReply, CountsAndEmptyPages) {
    struct Case {
        std::vector<std::string> lines;
        int more_after;
        size_t cabinets;
    } cases[] = {
        {{}, 0, 0},
        {{"250-show area *", "250 End of list, 0 entries"}, 0, 0},
        {{"area: \"A\"", "250 ..more after"}, 0, 1},
        {{"area: \"A\"", "250 ..more after x7"}, 0, 1},
        {{"250 ..more after 99999999999999999999"}, 0x7fffffff, 0},
        {{"250 ..more after 2", "area: \"B\""}, 2, 1},  // the count may come anywhere on the page
        {{"250 ..More after 2"}, 0, 0},                 // matched case-sensitively
    };
    for (const Case& c : cases) {
        const CabinetPage page = ParseCabinetPage(c.lines);
        EXPECT_EQ(page.more_after, c.more_after) << testing::PrintToString(c.lines);
        EXPECT_EQ(page.cabinets.size(), c.cabinets) << testing::PrintToString(c.lines);
    }
    // Paging goes on only while the count grows.
    EXPECT_EQ(NextPageAfter(0, 2), 2);
    EXPECT_EQ(NextPageAfter(2, 4), 4);
    EXPECT_EQ(NextPageAfter(4, 4), 0);
    EXPECT_EQ(NextPageAfter(4, 3), 0);
    EXPECT_EQ(NextPageAfter(0, 0), 0);
}

TEST(CabinetReply, TextsOfItemsAndCommands) {
    CCabinet plain, local;
    plain.SetName("Docs");
    local.SetName("Stage (local:x)");
    local.SetLocal(true);
    EXPECT_EQ(CabinetItemText(plain, "E:"), "Docs");
    EXPECT_EQ(CabinetItemText(local, "E:"), "Stage (local:x) (local:E:)");
    EXPECT_EQ(CabinetItemText(local, ""), "Stage (local:x) (local:)");
    EXPECT_EQ(CabinetNameOfItem("Docs"), "Docs");
    EXPECT_EQ(CabinetNameOfItem("Stage (local:E:)"), "Stage");
    EXPECT_EQ(CabinetNameOfItem("Stage (local:x) (local:E:)"), "Stage") << "cut at the first suffix";

    const std::string show = ShowCabinetsCommand("A*");
    EXPECT_EQ(show, "cmd show area A* fields(area,desc,storlocl,encrypt,compress,keeppath,storeas,renames)");
    EXPECT_EQ(PageCommand(show, 0), show);
    EXPECT_EQ(PageCommand(show, 4), show + " AFTER=4");
    EXPECT_EQ(RenameCabinetCommand("Old", "New"),
              "cmd rename cabinet \"Old\" newname(\"New\") confirm(rename,\"New\")");
    EXPECT_EQ(RemoveCabinetCommand("Old", "DSN"),
              "cmd remove cabinet \"Old\" confirm(remove,\"Old\",PRUNE) class(DSN)");
    EXPECT_EQ(AddCabinetCommand("New", "Fresh (and new"), "cmd add cabinet \"New\" desc(Fresh (and new)");

    EXPECT_EQ(InvalidNameCharacter("Fine name (with) parentheses"), std::nullopt);
    EXPECT_EQ(InvalidNameCharacter("say \"hi\""), '"');
    EXPECT_EQ(InvalidNameCharacter(std::string("tab\there")), '\t');
    EXPECT_EQ(InvalidNameCharacter("del\x7f"), '\x7f');
    EXPECT_EQ(InvalidNameCharacter("caf\xc3\xa9"), std::nullopt) << "UTF-8 letters are no control characters";
    EXPECT_EQ(InvalidDescriptionCharacter("a \"quoted\" (open"), std::nullopt);
    EXPECT_EQ(InvalidDescriptionCharacter("closes) early"), ')');
    EXPECT_EQ(InvalidDescriptionCharacter("line\nbreak"), '\n');
    EXPECT_EQ(InvalidCharacterText('"', "Cabinet name"), "Invalid character \"\"\" in Cabinet name");
    EXPECT_EQ(InvalidCharacterText(')', "Cabinet description"),
              "Invalid character \")\" in Cabinet description");
}

TEST(CabinetReply, FindsTheServersTextInTheMessages) {
    struct Case {
        std::vector<std::string> lines;
        std::optional<std::string> text;
    } cases[] = {
        {{}, std::nullopt},
        {{"01:07 PM KZMP12I Connected", "01:07 PM Transfer completed with rc=8"}, std::nullopt},
        {{"01:07 PM KZMP12I Connected",
          "01:07 PM KZMP07E Unexpected Reply while in CMD state: 550 YIXCAT007E Cabinet A1 exists",
          "01:07 PM KZMP07E Unexpected Reply while in CMD state: second"},
         " 550 YIXCAT007E Cabinet A1 exists"},
        {{"01:07 PM KZMP07E no colon"}, "KZMP07E no colon"},
        {{"KZMP07E"}, "KZMP07E"},  // nine characters or fewer: no stamp to drop
        {{"01:07 PM KZMP07"}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ServerReplyText(c.lines), c.text) << testing::PrintToString(c.lines);
}

}  // namespace
