// The administration dialogs' command texts, reply readers, checks and the new-user queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/admin_commands.h"
#include "admin/new_user_queue.h"

namespace {

// A fixed broken-down time, so the suspend message in the expected texts can be spelled out; as
// std::tm requires, the year counts from 1900 and the month from zero.
std::tm Monday() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 14;
    t.tm_wday = 1;
    t.tm_hour = 9;
    t.tm_min = 5;
    return t;
}

TEST(AdminCommands, EveryTextToTheByte) {
    struct Case {
        std::string built, expected;
    } cases[] = {
        {ListEntriesCommand(kKindCabinet, "A*"), "cmd show cabinet A* fields(cabinet,desc,storlocl)"},
        {ListEntriesCommand(kKindUser, "*"), "cmd show user * fields(user,name)"},
        {DetailsCommand(kKindUser, "ann"), "cmd show user \"ann\""},
        {AddAreaCommand("My Cab", "Mine"), "cmd add cabinet \"My Cab\" desc(Mine)"},
        {AlterAreaCommand("My Cab", "Still"), "cmd alter cabinet \"My Cab\" desc(Still)"},
        {RenameEntryCommand(kKindUser, "ann", "O'Brien"),
         "cmd rename user \"ann\" newname(\"O'Brien\") confirm(rename,\"O'Brien\")"},
        {RemoveEntryCommand(kKindCabinet, "My Cab", "FILE"),
         "cmd remove cabinet \"My Cab\" confirm(remove,\"My Cab\",prune) class(FILE)"},
        {RemoveEntryCommand(kKindUser, "ann", "DSN"),
         "cmd remove user \"ann\" confirm(remove,\"ann\") class(DSN)"},
        {SetUserCommand("ann"), "cmd set user \"ann\""},
        {RemoveRuleCommand("Docs"),
         "cmd remove access \"./file/Docs//**\" confirm(remove,\"./file/Docs//**\")"},
        {AddRuleCommand("*", "RW", "D"), "cmd add access \"./file/*//**\" allow(RW) prevent(D) replace"},
        {AdminRuleCommand(true), "cmd add access \"./admin/**\" allow(RWD) replace"},
        {AdminRuleCommand(false), "cmd add access \"./admin/**\" allow() replace"},
        {EnterpriseDetailsCommand("ACME"), "cmd show enterprise \"ACME\""},
        {SuspendPiece(true, "root", Monday()),
         " suspend(on) smsg(Suspended by user root on Monday, December 14, 2026 "
         "09:05 AM)"},
        {SuspendPiece(false, "root", Monday()),
         " suspend(off) smsg(Unsuspended by user root on Monday, December 14, "
         "2026 09:05 AM)"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.built, c.expected);
}

// Lines as the stand-in writes them (tests/server/admin_test.cpp sees the same on the wire).
TEST(AdminReplies, ListingsKeepOrderAndPutSecondColumnsOnTheRowAddedLast) {
    EntryListing listing;
    // Lines before the first entry, and the 250- echo, make no row. Both name lines after ann land
    // on ann, and the later one wins. The return value is the count from "..more after", here 2.
    EXPECT_EQ(ParseListReply(kKindUser,
                             {"desc: before any", "250-show user *", "user: \"ann\"", "name: Ann A",
                              "name: ahead", "user: \"bob\"", "250 ..more after 2"},
                             listing),
              2);
    // The next page's "name" line comes before its user: it goes to bob, the row added last.
    EXPECT_EQ(
        ParseListReply(kKindUser, {"  name: Bob B  ", "user: \"cy\"", "user:", "250 End of list, 4 entries"},
                       listing),
        0);
    // ann and bob come from the first page, then cy and the bare user: line; the padded name line
    // was trimmed to Bob B.
    ASSERT_EQ(listing.rows.size(), 4u);
    EXPECT_EQ(listing.rows[0].name, "ann");
    EXPECT_EQ(listing.rows[0].second, "ahead");
    EXPECT_EQ(listing.rows[1].second, "Bob B");
    EXPECT_EQ(listing.rows[2].name, "cy");
    EXPECT_EQ(listing.rows[3].name, "");  // the bounds of a bare line are kept
    // last_added points at the row that a second-column line goes to, and it carries over from one
    // call to the next.
    EXPECT_EQ(listing.last_added, 3);

    EntryListing cabinets;
    // A desc line before any cabinet is dropped, and a lone opening quote still makes a row, with
    // an empty name.
    ParseListReply(kKindCabinet, {"desc: first", "cabinet: \"", "cabinet: \"My Cab\"", "desc: Mine (too)"},
                   cabinets);
    ASSERT_EQ(cabinets.rows.size(), 2u);
    EXPECT_EQ(cabinets.rows[0].name, "");
    EXPECT_EQ(cabinets.rows[1].second, "Mine (too)");
}

TEST(AdminReplies, DetailsOfTheFirstMatchingEntryAsWritten) {
    const std::vector<std::string> lines = {"250-show cabinet My*",
                                            "cabinet: \"My Other\"",
                                            "desc: no",
                                            "cabinet: \"My Cab\"",
                                            "desc: Mine",
                                            ":skipped",
                                            "storlocl: ",
                                            "cabinet: \"My Cab\"",
                                            "desc: second"};
    // Only the first block whose quoted name equals My Cab is returned: its cabinet line with the
    // quotes kept, its desc and its empty storlocl. The line starting with a colon is skipped, and
    // the next cabinet line ends the block.
    const std::vector<AttributeRow> rows = ParseDetailsReply(kKindCabinet, "My Cab", lines);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].attribute, "cabinet");
    EXPECT_EQ(rows[0].value, "\"My Cab\"");
    EXPECT_EQ(rows[1].value, "Mine");
    EXPECT_EQ(rows[2].attribute, "storlocl");
    EXPECT_EQ(rows[2].value, "");
}

TEST(AdminReplies, CabinetNamesForRules) {
    std::vector<std::string> names;
    // Only a non-empty quoted name is kept; an empty pair of quotes, an unquoted value and a lone
    // quote are all dropped, and the count from "..more after" is returned.
    EXPECT_EQ(ParseAreaListReply(
                  {"area: \"DOCS\"", "area: \"\"", "area: none", "area: \"", "desc: x", "250 ..more after 3"},
                  names),
              3);
    EXPECT_EQ(names, (std::vector<std::string>{"DOCS"}));
}

TEST(AdminReplies, RulesAndTheAdministratorBox) {
    const AccessReply reply = ParseAccessReply({
        "allow: ignored",
        "access: \"./FILE/Docs//**\"",
        "allow: RW",
        "prevent: D",
        "access: \"./file/Web/sub//**\"",
        "allow:R",
        "access: \"./admin/**\"",
        "allow: ",
    });
    ASSERT_EQ(reply.rows.size(), 2u);
    EXPECT_EQ(reply.rows[0].cabinet, "Docs");
    EXPECT_EQ(reply.rows[0].allow, " RW");
    EXPECT_EQ(reply.rows[0].prevent, " D");
    EXPECT_EQ(reply.rows[1].cabinet, "Web");
    EXPECT_EQ(reply.rows[1].allow, "R");
    // on_server lists the rows' cabinets in the order they were read.
    EXPECT_EQ(reply.on_server, (std::vector<std::string>{"Docs", "Web"}));
    EXPECT_FALSE(reply.administrator) << "an empty allow grants nothing";
    // A non-empty allow on the admin rule makes the user an administrator.
    EXPECT_TRUE(ParseAccessReply({"access: \"./admin/**\"", "allow: RWD", "prevent: "}).administrator);
    // MoreAfterCount gives the number after "..more after", and 0 for the closing line of a
    // listing.
    EXPECT_EQ(MoreAfterCount({"access: \"./admin/**\"", "250 ..more after 1"}), 1);
    EXPECT_EQ(MoreAfterCount({"250 End of list, 2 entries"}), 0);
}

TEST(AdminReplies, EnterpriseRowsKeepTheBlankAndTheOrder) {
    const std::vector<AttributeRow> rows = ParseEnterpriseReply(
        {"250-show enterprise ACME", "enterprise: \"ACME\"", ":no", "validto: 20991231", "users:"});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].attribute, "enterprise");
    EXPECT_EQ(rows[0].value, " \"ACME\"");
    EXPECT_EQ(rows[1].value, " 20991231");
    EXPECT_EQ(rows[2].value, "");
}

TEST(AdminChecks, CharactersPerCodePoint) {
    struct Case {
        std::string text, allowed;
        std::optional<std::string> first;
    } cases[] = {
        {"My Cab", kCabinetNameCharacters, std::nullopt},
        {"a/b", kCabinetNameCharacters, "/"},
        {"O'Brien", kCabinetNameCharacters, std::nullopt},
        {"O'Brien", kUserIdCharacters, "'"},
        {"caf\xC3\xA9", kCabinetNameCharacters, "\xC3\xA9"},
        {std::string(129, 'x'), kCabinetNameCharacters, std::nullopt},
    };
    // Each case gives the first character outside the allowed set, or none. A two-byte UTF-8
    // sequence is reported whole. The apostrophe is allowed in cabinet names but not in user ids.
    // 129 characters pass, so length is not checked here.
    for (const Case& c : cases) EXPECT_EQ(FirstCharacterOutside(c.text, c.allowed), c.first) << c.text;
    EXPECT_EQ(InvalidCharacterText("\xC3\xA9", "Cabinet name"),
              "Invalid character \"\xC3\xA9\" in Cabinet name");
    // Quotes, parentheses, a line feed and DEL count as unsafe; the apostrophe, ampersand, comma
    // and slash do not.
    for (const char* bad : {"a\"b", "a(b", "a)b", "a\nb", "a\x7f"})
        EXPECT_TRUE(FirstUnsafeCharacter(bad).has_value()) << bad;
    EXPECT_FALSE(FirstUnsafeCharacter("O'Brien & Co, 3/4").has_value());
}

TEST(AdminRights, LettersAndRadios) {
    int radios[5];
    // Radio i stands for the letter at i in the order R, W, D, A, E, as the LettersOfRadios checks
    // show. 0 marks the letter allowed, 1 prevented and -1 neither. D, found in both strings,
    // reads as prevented, and the leading blank is ignored.
    RadiosFromLetters(" RWD", "D", radios);
    EXPECT_EQ(std::vector<int>(radios, radios + 5), (std::vector<int>{0, 0, 1, -1, -1}));
    const int set[5] = {1, 0, -1, 0, 1};
    // Collects, in radio order, the letters whose radio holds the given value: indexes 1 and 3
    // hold 0, while 0 and 4 hold 1.
    EXPECT_EQ(LettersOfRadios(set, 0), "WA");
    EXPECT_EQ(LettersOfRadios(set, 1), "RE");
    // The choices are * and each cabinet that has no rule yet; once * has a rule, only the
    // cabinets without one are left.
    EXPECT_EQ(NewRuleChoices({"Docs", "Web"}, {RuleRow{"Web", "R", "", ""}}),
              (std::vector<std::string>{"*", "Docs"}));
    EXPECT_EQ(NewRuleChoices({"Docs"}, {RuleRow{"*", "R", "", ""}}), (std::vector<std::string>{"Docs"}));
}

std::vector<std::string> Texts(const std::vector<QueuedCommand>& queue) {
    std::vector<std::string> texts;
    for (const QueuedCommand& c : queue) texts.push_back(c.text);
    return texts;
}

// A new user with only an id and a matching password and confirmation.
NewUserState NewUser() {
    NewUserState s;
    s.userid = "ann";
    s.password = s.confirm = "pw";
    return s;
}

// Change mode with values equal to opening, so nothing counts as changed until a case edits
// values.
NewUserState ChangeOf(UserFieldValues values) {
    NewUserState s;
    s.change_mode = true;
    s.userid = "ann";
    s.values = s.opening = values;
    return s;
}

TEST(NewUserQueue, WhatAnOkSends) {
    // The add carries every field, empty ones included, along with the default validity range.
    const std::string add =
        "cmd add user \"ann\" password(pw) position() name() location() tel() email() "
        "validfrom(20060101) validto(21991231)";
    const std::string suspend = SuspendPiece(true, "root", Monday());
    struct Case {
        const char* what;
        NewUserState state;
        std::vector<std::string> sent;
    };
    std::vector<Case> cases;
    cases.push_back({"id and password only", NewUser(), {add}});
    {
        NewUserState s = NewUser();
        s.values.administrator = true;
        // Administration adds a set user and the admin rule after the add, even when there are no
        // rules.
        cases.push_back(
            {"administrator without rules", s, {add, "cmd set user \"ann\"", AdminRuleCommand(true)}});
    }
    cases.push_back({"nothing touched", ChangeOf({}), {}});
    {
        UserFieldValues v;
        v.suspended = true;
        NewUserState s = ChangeOf(v);
        s.values.telephone = "12";
        // Suspended stays on, so the telephone change still carries the suspend(on) piece; turning
        // it off sends only suspend(off).
        cases.push_back({"a suspended user's telephone", s, {"cmd alter user \"ann\" tel(12)" + suspend}});
        s = ChangeOf(v);
        s.values.suspended = false;
        cases.push_back(
            {"unsuspended", s, {"cmd alter user \"ann\"" + SuspendPiece(false, "root", Monday())}});
    }
    {
        NewUserState s = ChangeOf({});
        s.rules.insert(s.rules.begin(), RuleRow{"Docs", "R", "", "*"});
        // A rule added and then deleted before OK sends nothing.
        DeleteRuleRow(s, 0);
        cases.push_back({"a rule added and deleted", s, {}});
    }
    {
        NewUserState s = ChangeOf({});
        // Rows marked * in the fourth field are sent, while the unmarked Docs row is not; the
        // rules and the admin rule each get their own set user first.
        s.rules = {RuleRow{"Web", "RW", "", "*"}, RuleRow{"Docs", " R", "", ""}, RuleRow{"*", "R", "D", "*"}};
        s.values.administrator = true;
        cases.push_back({"two rules and administration",
                         s,
                         {"cmd set user \"ann\"", AddRuleCommand("Web", "RW", ""),
                          AddRuleCommand("*", "R", "D"), "cmd set user \"ann\"", AdminRuleCommand(true)}});
    }
    {
        NewUserState s = ChangeOf({});
        s.rules = {RuleRow{"Docs", " R", "", ""}};
        s.on_server = {"Docs"};
        // Deleting a row whose cabinet is in on_server sends its removal.
        DeleteRuleRow(s, 0);
        cases.push_back(
            {"a rule deleted on the server", s, {"cmd set user \"ann\"", RemoveRuleCommand("Docs")}});
    }
    for (const Case& c : cases) EXPECT_EQ(Texts(BuildUserQueue(c.state, "root", Monday())), c.sent) << c.what;
}

TEST(NewUserQueue, ARetryAfterAPartialSuccessSendsTheRestOnly) {
    NewUserState s = NewUser();
    s.values.name = "Ann";
    s.values.administrator = true;
    s.rules = {RuleRow{"Docs", "RW", "D", "*"}, RuleRow{"Web", "R", "", "*"}};
    // The six commands are: add, set, Docs rule, Web rule, set, admin rule.
    std::vector<QueuedCommand> queue = BuildUserQueue(s, "root", Monday());
    ASSERT_EQ(queue.size(), 6u);
    EXPECT_EQ(queue[0].outcome, "Added user \"ann\"");
    // The add, the set and the first rule went through; the second rule was refused.
    for (size_t i = 0; i < 3; ++i) ApplyDone(s, queue[i]);
    // After the add succeeded the state is in change mode, so the next queue leaves out the add
    // and starts again with set user.
    EXPECT_TRUE(s.change_mode);
    EXPECT_EQ(Texts(BuildUserQueue(s, "root", Monday())),
              (std::vector<std::string>{"cmd set user \"ann\"", AddRuleCommand("Web", "R", ""),
                                        "cmd set user \"ann\"", AdminRuleCommand(true)}));
    // Once every command is applied, nothing is left to send.
    for (const QueuedCommand& c : BuildUserQueue(s, "root", Monday())) ApplyDone(s, c);
    EXPECT_TRUE(BuildUserQueue(s, "root", Monday()).empty());
}

TEST(NewUserQueue, OkRefusals) {
    struct Case {
        const char* what;
        NewUserState state;
        std::optional<std::string> refusal;
    };
    std::vector<Case> cases;
    NewUserState s = NewUser();
    s.password.clear();
    cases.push_back({"no password", s, "You must specify an userid and password."});
    s = NewUser();
    s.confirm = "other";
    cases.push_back({"confirmation differs", s, "Your password does not match the confirm value."});
    s = NewUser();
    // The apostrophe is refused only in an id typed for a new user, not in change mode.
    s.userid = "O'Brien";
    cases.push_back({"apostrophe in a typed id", s, "Invalid character \"'\" in userid"});
    s = ChangeOf({});
    s.userid = "O'Brien";
    cases.push_back({"apostrophe in a renamed user's id", s, std::nullopt});
    s = NewUser();
    // A password is refused with a fixed text that does not repeat the offending character.
    s.password = s.confirm = "p)w";
    cases.push_back({"parenthesis in the password", s, std::string(kUnsafePasswordText)});
    s = NewUser();
    s.values.name = "Ann (admin)";
    cases.push_back({"parenthesis in the name", s, "Invalid character \"(\" in name"});
    s = NewUser();
    s.rules = {RuleRow{"a\"b", "R", "", "*"}};
    cases.push_back({"quote in a rule's cabinet", s, "Invalid character \"\"\" in cabinet name"});
    // CheckNewUser returns the first refusal text, or nullopt when OK may proceed.
    for (const Case& c : cases) EXPECT_EQ(CheckNewUser(c.state), c.refusal) << c.what;
}

}  // namespace
