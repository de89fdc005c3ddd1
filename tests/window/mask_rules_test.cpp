// The selection bar's mask rules and the history entries, without a window: defaults and
// refusals, a mask moved to the top in its new letter case, the saved history lengths, the cabinet
// mask rule, and server history entries with and without their cabinet mask.
#include "window/mask_rules.h"

#include <gtest/gtest.h>

#include "app/cabinet_mask.h"

namespace {

// Builds count strings by appending 0 through count minus one to the prefix, so Numbered("m", 3)
// gives m0, m1 and m2, which JoinMaskHistory must turn into "m0:m1:m2"; a count of zero or less
// gives an empty list.
std::vector<std::string> Numbered(const std::string& prefix, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

// Settings as they stand before each apply: the local, cabinet and server masks at their defaults,
// and each of the three histories holding only that same default.
MaskSettings InForce() {
    return {{"*.*", "*", "*"}, "*.*", "*", "*"};
}

TEST(MaskRulesTest, EmptyAndTrailingBlanksGetTheDefaultsAndPathCharactersAreRefused) {
    struct Case {
        SelectionMasks typed;
        SelectionMasks applied;
        int focus_box;  // 0: accepted
        std::string refusal;
    };
    // Each row gives the typed masks, the masks the result must carry, the box that gets the focus
    // and the refusal text; a refused row carries the typed text back untrimmed.
    const Case cases[] = {
        {{"", "", ""}, {"*.*", "*", "*"}, 0, ""},
        {{"  \t", " ", "\t"}, {"*.*", "*", "*"}, 0, ""},
        {{"*.txt  ", "A*\t", "*.pdf "}, {"*.txt", "A*", "*.pdf"}, 0, ""},
        // Leading blanks are kept: only the end is trimmed.
        {{" a*", "*", "*"}, {" a*", "*", "*"}, 0, ""},
        {{"c:*.txt", "*", "*"}, {"c:*.txt", "*", "*"}, kLocalMaskBox, kInvalidFileMaskText},
        {{"..\\*", "*", "*"}, {"..\\*", "*", "*"}, kLocalMaskBox, kInvalidFileMaskText},
        {{"/etc/*", "*", "*"}, {"/etc/*", "*", "*"}, kLocalMaskBox, kInvalidFileMaskText},
        {{"*", "*", "a:b"}, {"*", "*", "a:b"}, kServerMaskBox, kInvalidServerMaskText},
        {{"*", "*", "a\\b"}, {"*", "*", "a\\b"}, kServerMaskBox, kInvalidServerMaskText},
        {{"*", "*", "a/b"}, {"*", "*", "a/b"}, kServerMaskBox, kInvalidServerMaskText},
        // The local mask is looked at first, the cabinet mask last.
        {{"a/b", "A B", "a/b"}, {"a/b", "A B", "a/b"}, kLocalMaskBox, kInvalidFileMaskText},
        {{"*", "A B", "a/b"}, {"*", "A B", "a/b"}, kServerMaskBox, kInvalidServerMaskText},
        {{"*", "A B", "*"}, {"*", "A B", "*"}, kCabinetMaskBox, kInvalidCabinetMaskText},
        {{"*", "X) fields(userid", "*"},
         {"*", "X) fields(userid", "*"},
         kCabinetMaskBox,
         kInvalidCabinetMaskText},
        {{"*", "A:B", "*"}, {"*", "A:B", "*"}, kCabinetMaskBox, kInvalidCabinetMaskText},
    };
    // Every case starts from fresh settings and boxes, so a change made by one row cannot leak
    // into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.local + " | " + c.typed.cabinet + " | " + c.typed.server);
        MaskSettings settings = InForce();
        // The copy taken before the call lets the refused rows prove that the settings were left
        // as they were.
        const MaskSettings before = settings;
        // The boxes hold the same single entries as the histories, so the refused rows can compare
        // them with these literal lists.
        MaskBoxEntries boxes{{"*.*"}, {"*"}, {"*"}};
        const MaskApplyResult r = ApplySelectionMasks(c.typed, boxes, settings);
        EXPECT_EQ(r.masks.local, c.applied.local);
        EXPECT_EQ(r.masks.cabinet, c.applied.cabinet);
        EXPECT_EQ(r.masks.server, c.applied.server);
        EXPECT_EQ(r.focus_box, c.focus_box);
        EXPECT_EQ(r.refusal, c.refusal);
        if (c.focus_box != 0) {
            // Nothing of a refused set is applied, not even the masks that were fine.
            EXPECT_FALSE(r.local_changed || r.server_changed || r.cabinet_changed);
            EXPECT_EQ(settings.masks.local, before.masks.local);
            EXPECT_EQ(settings.masks.server, before.masks.server);
            EXPECT_EQ(settings.local_history, before.local_history);
            EXPECT_EQ(boxes.local, std::vector<std::string>{"*.*"});
            EXPECT_EQ(boxes.cabinet, std::vector<std::string>{"*"});
            EXPECT_EQ(boxes.server, std::vector<std::string>{"*"});
        }
    }
}

TEST(MaskRulesTest, AMaskInAnotherLetterCaseMovesToTheTopAsTyped) {
    MaskSettings settings{{"*.*", "*", "*.doc"}, "*.*", "*", "*.doc:*.pdf:*"};
    // The server box starts as the saved history split at colons, {"*.doc", "*.pdf", "*"}, so the
    // box and the history agree before the first apply.
    MaskBoxEntries boxes{{"*.*"}, {"*"}, SplitMaskHistory(settings.server_history)};

    // The mask in force typed again changes nothing.
    MaskApplyResult r = ApplySelectionMasks({"*.*", "*", "*.doc"}, boxes, settings);
    EXPECT_FALSE(r.server_changed || r.local_changed || r.cabinet_changed);
    EXPECT_EQ(settings.server_history, "*.doc:*.pdf:*");

    // The comparison with the mask in force is exact; the list's is not.
    r = ApplySelectionMasks({"*.*", "*", "*.DOC"}, boxes, settings);
    // "*.DOC" differs from the "*.doc" in force under an exact comparison, so only the server flag
    // is set; the list then matches "*.doc" without regard to case and replaces it, leaving three
    // entries, not four.
    EXPECT_TRUE(r.server_changed);
    EXPECT_FALSE(r.local_changed || r.cabinet_changed);
    EXPECT_EQ(settings.masks.server, "*.DOC");
    EXPECT_EQ(boxes.server, (std::vector<std::string>{"*.DOC", "*.pdf", "*"}));
    EXPECT_EQ(settings.server_history, "*.DOC:*.pdf:*");

    // An older entry comes back to the top; a history holding both cases loses both.
    boxes.server = {"*.DOC", "*.pdf", "*.Doc", "*"};
    r = ApplySelectionMasks({"*.*", "*", "*.doc"}, boxes, settings);
    // "*.doc" matches both "*.DOC" and "*.Doc", so both are dropped and the typed form goes on
    // top: four entries become three.
    EXPECT_EQ(boxes.server, (std::vector<std::string>{"*.doc", "*.pdf", "*"}));
    r = ApplySelectionMasks({"*.*", "*", "*.PDF"}, boxes, settings);
    // "*.PDF" likewise replaces "*.pdf" and moves it ahead of "*.doc".
    EXPECT_EQ(settings.server_history, "*.PDF:*.doc:*");
}

TEST(MaskRulesTest, ServerHistorySavesItsFirst25AndTheOthersAreSavedWhole) {
    MaskSettings settings = InForce();
    MaskBoxEntries boxes{{}, {}, {}};
    // 30 masks applied one after another in each box, the last one on top.
    for (int i = 0; i < 30; ++i) {
        const std::string n = std::to_string(i);
        const MaskApplyResult r =
            ApplySelectionMasks({"f" + n + ".*", "C" + n + "*", "s" + n + "*"}, boxes, settings);
        ASSERT_TRUE(r.refusal.empty());
        ASSERT_TRUE(r.local_changed && r.server_changed && r.cabinet_changed);
    }
    EXPECT_EQ(boxes.server.size(), 30u) << "the box keeps every mask";
    const std::vector<std::string> saved = SplitMaskHistory(settings.server_history);
    // The saved server history is cut to its first kServerMaskHistoryMax entries, newest first:
    // from s29 down to s5 is 29 - 5 + 1 = 25 entries, as the test's name expects.
    ASSERT_EQ(saved.size(), kServerMaskHistoryMax);
    EXPECT_EQ(saved.front(), "s29*");
    EXPECT_EQ(saved.back(), "s5*");
    // The local and cabinet histories have no such cap and keep all 30.
    EXPECT_EQ(SplitMaskHistory(settings.local_history).size(), 30u);
    EXPECT_EQ(SplitMaskHistory(settings.cabinet_history).size(), 30u);
    EXPECT_EQ(settings.masks.cabinet, "C29*");
    EXPECT_EQ(settings.masks.local, "f29.*");
}

TEST(MaskRulesTest, HistoriesSplitAtColonsWithoutEmptyEntries) {
    EXPECT_TRUE(SplitMaskHistory("").empty());
    EXPECT_TRUE(SplitMaskHistory(":::").empty());
    EXPECT_EQ(SplitMaskHistory("*.txt::*.doc:"), (std::vector<std::string>{"*.txt", "*.doc"}));
    // Splitting keeps blanks inside an entry, unlike applying, which trims trailing blanks;
    // JoinMaskHistory's second argument keeps only that many leading entries.
    EXPECT_EQ(SplitMaskHistory(" a : b"), (std::vector<std::string>{" a ", " b"}));
    EXPECT_EQ(JoinMaskHistory(Numbered("m", 3)), "m0:m1:m2");
    EXPECT_EQ(JoinMaskHistory(Numbered("m", 3), 2), "m0:m1");
    EXPECT_EQ(JoinMaskHistory({}), "");
}

TEST(MaskRulesTest, CabinetMaskHoldsOnlyCabinetNameCharactersAndWildcards) {
    // The empty mask passes this check; the apply test shows an empty typed mask becoming "*" in
    // any case.
    for (const char* good : {"", "*", "?", "Documents", "ACME.x-1_2", "a@b#c$d", "Proj*?"})
        EXPECT_EQ(CheckCabinetMask(good), "") << good;
    for (const char* bad : {" ", "A B", "A)", "A(", "A:B", "A/B", "A\\B", "A'", "A\"", "A,B", "A\tB", "A\nB",
                            "Caf\xC3\xA9", "A;B", "[A]"})
        EXPECT_EQ(CheckCabinetMask(bad), kInvalidCabinetMaskText) << bad;
}

TEST(MaskRulesTest, ServerHistoryEntriesCarryTheirCabinetMask) {
    struct Case {
        const char* entry;
        const char* selection;
        const char* mask;
    };
    // An entry may start with a bracketed cabinet mask: empty brackets, no brackets, an unclosed
    // bracket or a bracket not at the start give the mask "*" with the entry as the selection
    // (less the empty brackets), and the first "]" closes the mask, so "[A]]CAB" gives mask "A"
    // and selection "]CAB".
    const Case cases[] = {
        {"[*]CAB/a/b", "CAB/a/b", "*"},
        {"[Do*]Documents/2024", "Documents/2024", "Do*"},
        {"CAB/a/b", "CAB/a/b", "*"},
        {"CAB", "CAB", "*"},
        {"[]CAB/x", "CAB/x", "*"},
        {"[A*", "[A*", "*"},
        {"x[A]CAB", "x[A]CAB", "*"},
        {"[A]]CAB", "]CAB", "A"},
        {"[A]", "", "A"},
        {"", "", "*"},
    };
    for (const Case& c : cases) {
        const ServerHistoryEntry e = ParseServerHistoryEntry(c.entry);
        EXPECT_EQ(e.selection, c.selection) << c.entry;
        EXPECT_EQ(e.cabinet_mask, c.mask) << c.entry;
    }
}

}  // namespace
