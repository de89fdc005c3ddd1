// The administration commands of the archive server: users, their access rules, a cabinet's
// description and the enterprise's details, spoken over loopback as the client's dialogs send them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/server/wire_client.h"
#include "tests/support/archive_server.h"

namespace {

const std::vector<std::string> kSetup = {
    "--add-user", "ACME/ann:pw",          "--add-user",    "ACME/bob:pw2",
    "--access",   "ACME/bob:./admin/**=", "--add-cabinet", "ACME/DOCS:Documents",
};

// The reply with its lines joined by "|".
std::string joined(std::string reply) {
    // Each pass searches again from the start, which works because the "|" put in carries no CR or
    // LF; for example "250-a\r\n250 b" becomes "250-a|250 b".
    for (size_t at; (at = reply.find("\r\n")) != std::string::npos;) reply.replace(at, 2, "|");
    return reply;
}

// One logged-on connection: the constructor reads the greeting, sends the logon line for user who
// in enterprise ACME with a fixed mac suffix, and keeps the reply so that each test can check for
// "230" before sending commands.
class Client {
  public:
    Client(ArchiveServerProcess& server, const std::string& who, const std::string& password)
        : c(server.Port()) {
        c.ReadGreeting();
        c.Send("$+xP:" + password + " ACME/" + who + "/mac:0a0b0c0d0e0f");
        // A missing reply becomes "(none)", so a dropped logon fails the "230" comparison instead
        // of throwing from an empty optional.
        logon = c.ReadReply().value_or("(none)");
    }
    // Sends one line and waits for exactly one reply, so a command that gets no answer yields "(no
    // reply)" rather than blocking the next Ask.
    std::string Ask(const std::string& line) {
        c.Send(line);
        return joined(c.ReadReply().value_or("(no reply)"));
    }
    WireClient c;
    std::string logon;
};

// Opens a connection only to learn how the logon is answered; the temporary Client is discarded as
// soon as the reply is copied out.
std::string LogOn(ArchiveServerProcess& server, const std::string& who, const std::string& password) {
    return Client(server, who, password).logon;
}

// Each command is sent by bob and then by ann; commands marked open get the same reply from both,
// and the rest get the fixed refusal for bob.
TEST(ArchiveAdmin, AdministratorsChangeWhatOthersOnlyRead) {
    ArchiveServerProcess server(kSetup);
    Client ann(server, "ann", "pw"), bob(server, "bob", "pw2");
    ASSERT_EQ(ann.logon.substr(0, 3), "230");
    ASSERT_EQ(bob.logon.substr(0, 3), "230");
    // The refusal bob gets for every command not marked open, and it is checked word for word.
    const std::string refused = "550 YIXSEC001E bob is not an administrator of enterprise ACME";
    struct Case {
        std::string line, reply;
        bool open;  // also answered for a user who does not administer
    } cases[] = {
        {"cmd show user * fields(user,name)",
         "250-show user *|user: \"ann\"|name: |user: \"bob\"|name: |"
         "250 End of list, 2 entries",
         false},
        {"cmd show enterprise \"ACME\"",
         "250-show enterprise ACME|enterprise: \"ACME\"|validto: 20991231|"
         "users: 2|suspended: 0|cabinets: 1|250 End of list, 1 entries",
         true},
        {"cmd show cabinet \"DOCS\"",
         "250-show cabinet DOCS|cabinet: \"DOCS\"|desc: Documents|storlocl: |"
         "encrypt: ON|compress: ON|keeppath: OFF|storeas: OFF|renames: OFF|"
         "250 End of list, 1 entries",
         true},
        {"cmd add cabinet \"My Cab\" desc(Mine)", "250 Cabinet My Cab added", false},
        {"cmd alter cabinet \"My Cab\" desc(Still mine)", "250 Cabinet My Cab changed", false},
        {"cmd rename cabinet \"My Cab\" newname(\"O'Cab\") confirm(rename,\"O'Cab\")",
         "250 Cabinet My Cab renamed to O'Cab", false},
        {"cmd remove cabinet \"O'Cab\" confirm(remove,\"O'Cab\",prune) class(FILE)",
         "250 Cabinet O'Cab removed", false},
        {"cmd add user \"cy\" password(x y) position() name(Cy) location() tel(12) email() "
         "validfrom(20060101) "
         "validto(21991231)",
         "250 User cy added", false},
        {"cmd alter user \"cy\" tel(34)", "250 User cy changed", false},
        {"cmd rename user \"cy\" newname(\"c'y\") confirm(rename,\"c'y\")", "250 User cy renamed to c'y",
         false},
        {"cmd set user \"c'y\"", "250 User c'y set", false},
        {"cmd add access \"./file/DOCS//**\" allow(RW) prevent(D) replace",
         "250 Access rule ./file/DOCS//** set", false},
        {"cmd show access *",
         "250-show access *|access: \"./file/DOCS//**\"|allow: RW|prevent: D|"
         "250 End of list, 1 entries",
         false},
        {"cmd remove access \"./file/DOCS//**\" confirm(remove,\"./file/DOCS//**\")",
         "250 Access rule ./file/DOCS//** removed", false},
        {"cmd remove user \"c'y\" confirm(remove,\"c'y\") class(FILE)", "250 User c'y removed", false},
    };
    for (const Case& c : cases) {
        // The one who may not goes first, so that what the administrator changes is there to refuse.
        EXPECT_EQ(bob.Ask(c.line), c.open ? c.reply : refused) << c.line;
        // Ann's reply must match exactly, so the cases form a chain: cabinet My Cab is added,
        // changed, renamed to O'Cab and removed, and user cy is handled the same way before the
        // access rule is set, shown and removed for the chosen user.
        EXPECT_EQ(ann.Ask(c.line), c.reply) << c.line;
    }
    // Cy was given the password "x y", so no line the server process wrote may contain it.
    for (const std::string& line : server.LinesWritten())
        EXPECT_EQ(line.find("x y"), std::string::npos) << line;
}

// The cabinet list reads its mask as the cabinet tree sends it, unquoted; names and fields take
// what the administration dialogs let a person type, counted in characters.
TEST(ArchiveAdmin, CabinetMasksAndTheDialogsLimits) {
    // Adds cabinets whose names hold an apostrophe, one blank and two blanks, so that unquoted
    // masks can be checked against each of them.
    std::vector<std::string> args = kSetup;
    for (const char* cabinet : {"ACME/O'Cab:Ann's", "ACME/My Cab:Mine", "ACME/My  Cabs:Two blanks"}) {
        args.push_back("--add-cabinet");
        args.push_back(cabinet);
    }
    ArchiveServerProcess server(args);
    Client ann(server, "ann", "pw");
    ASSERT_EQ(ann.logon.substr(0, 3), "230");
    const std::string fields = " fields(area,desc)";
    // The two UTF-8 bytes of é: 255 of them are 510 bytes yet are accepted as a 255-character
    // description, so the limit counts characters, and 256 are refused.
    const std::string e_acute = "\xc3\xa9";
    auto repeated = [](const std::string& text, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += text;
        return out;
    };
    // A 128-character name is the longest accepted; the cases that add "X" or "Y" make 129 and are
    // refused, by add and by rename.
    const std::string name128 = repeated("N", 128);
    struct Case {
        std::string line, reply;
    } cases[] = {
        {"cmd show area O'Cab" + fields,
         "250-show area O'Cab|area: \"O'Cab\"|desc: Ann's|250 End of list, 1 entries"},
        {"cmd show area My Cab" + fields,
         "250-show area My Cab|area: \"My Cab\"|desc: Mine|250 End of list, 1 entries"},
        {"cmd show area My  Cabs" + fields,
         "250-show area My  Cabs|area: \"My  Cabs\"|desc: Two blanks|250 End of list, 1 entries"},
        {"cmd show area My Cab*" + fields,
         "250-show area My Cab*|area: \"My Cab\"|desc: Mine|250 End of list, 1 entries"},
        {"cmd show area *'*" + fields,
         "250-show area *'*|area: \"O'Cab\"|desc: Ann's|250 End of list, 1 entries"},
        {"cmd add cabinet \"" + name128 + "\" desc(x)", "250 Cabinet " + name128 + " added"},
        {"cmd add cabinet \"" + name128 + "X\" desc(x)",
         "501 YIXCMD002E Cabinet name too long. Must be 128 characters or less"},
        {"cmd add cabinet \"Accents\" desc(" + repeated(e_acute, 255) + ")", "250 Cabinet Accents added"},
        {"cmd add cabinet \"More\" desc(" + repeated(e_acute, 256) + ")",
         "501 YIXCMD002E Description too long. Must be 255 characters or less"},
        {"cmd add user \"dee\" password(p) name(" + repeated(e_acute, 195) + ")", "250 User dee added"},
        {"cmd alter user \"dee\" location(" + repeated(e_acute, 255) + ")", "250 User dee changed"},
        {"cmd alter user \"dee\" location(" + repeated(e_acute, 256) + ")",
         "501 YIXCMD002E location too long. Must be 255 characters or less"},
        {"cmd rename cabinet \"O'Cab\" newname(\"" + name128 + "Y\") confirm(rename,\"" + name128 + "Y\")",
         "550 YIXCAT007E new cabinet name too long. Must be 128 characters or less"},
    };
    // Only the first 80 characters of a failing line are printed, since some lines carry hundreds
    // of bytes.
    for (const Case& c : cases) EXPECT_EQ(ann.Ask(c.line), c.reply) << c.line.substr(0, 80);
}

// The cases run in order on one connection, and several depend on earlier ones: access commands
// are refused until set user succeeds, and the failed set user for "nobody" near the end leaves no
// user chosen again.
TEST(ArchiveAdmin, RefusesWhatTheDialogsWouldNotSend) {
    // With kSetup the rule list for bob is first shown holding only the two rules these cases set.
    ArchiveServerProcess server(kSetup);
    Client ann(server, "ann", "pw");
    struct Case {
        std::string line, reply;
    } cases[] = {
        {"cmd add access \"./file/DOCS//**\" allow(R) replace",
         "550 YIXCAT007E No user is set: send set user first"},
        {"cmd show access *", "550 YIXCAT007E No user is set: send set user first"},
        {"cmd set user \"nobody\"", "550 YIXCAT007E User nobody not found"},
        {"cmd add user \"ann\" password(p)", "450 YIXHAD001E User ann exists"},
        {"cmd add user \"a/b\" password(p)", "501 YIXCMD002E User id a/b is not valid"},
        {"cmd add user \"O'Brien\" password(p)", "501 YIXCMD002E User id O'Brien is not valid"},
        {"cmd add user \"dee\" password()", "501 YIXCMD002E The password cannot be empty"},
        {"cmd add user \"dee\" password(p) validto(2199)", "501 YIXCMD002E validto takes YYYYMMDD"},
        {"cmd add cabinet \"DOCS\" desc(again)", "450 YIXHAD001E Cabinet DOCS exists"},
        {"cmd add cabinet \"a/b\" desc(x)", "501 YIXCMD002E Invalid character \"/\" in Cabinet name"},
        {"cmd rename cabinet \"DOCS\" newname(\"a/b\") confirm(rename,\"a/b\")",
         "550 YIXCAT007E Invalid character \"/\" in new cabinet name"},
        {"cmd rename user \"ann\" newname(\"anne\") confirm(rename,\"anne\")",
         "550 YIXCAT007E The own user cannot be renamed"},
        {"cmd remove user \"ann\" confirm(remove,\"ann\") class(FILE)",
         "550 YIXCAT007E The own user cannot be removed"},
        {"cmd set user \"bob\"", "250 User bob set"},
        {"cmd add access \"./file/DOCS//**\" allow(RX) replace",
         "501 YIXCMD002E Rights are letters of RWDAE"},
        {"cmd add access \"./file/DOCS//**\" allow(R)", "250 Access rule ./file/DOCS//** set"},
        {"cmd add access \"./file/DOCS//**\" allow(W)", "450 YIXHAD001E Access rule ./file/DOCS//** exists"},
        {"cmd add access \"./admin/**\" allow(RWD) replace", "250 Access rule ./admin/** set"},
        {"cmd show access *",
         "250-show access *|access: \"./admin/**\"|allow: RWD|prevent: |"
         "access: \"./file/DOCS//**\"|allow: R|prevent: |250 End of list, 2 entries"},
        {"cmd add access \"./admin/**\" allow() replace", "250 Access rule ./admin/** removed"},
        {"cmd set user \"nobody\"", "550 YIXCAT007E User nobody not found"},
        {"cmd show access *", "550 YIXCAT007E No user is set: send set user first"},
        {"cmd show enterprise \"OTHER\"", "550 YIXCAT007E Enterprise OTHER not found"},
    };
    for (const Case& c : cases) EXPECT_EQ(ann.Ask(c.line), c.reply) << c.line;
}

// With a page size of 1, each show returns one user and "..more after N", and sending AFTER=N gets
// the next page until "End of list" gives the total of 3.
TEST(ArchiveAdmin, UsersPageAndShowTheirDetails) {
    ArchiveServerProcess server({"--add-user", "ACME/ann:pw", "--add-user", "ACME/bob:pw2", "--add-user",
                                 "ACME/cy:pw3", "--cmd-page-size", "1"});
    Client ann(server, "ann", "pw");
    // Bob gets a name and a suspension with its message, which the later pages and the detail show
    // must repeat.
    ASSERT_EQ(ann.Ask("cmd alter user \"bob\" name(Bob B) suspend(on) smsg(Suspended by user ann on Monday)"),
              "250 User bob changed");
    const std::string show = "cmd show user * fields(user,name)";
    EXPECT_EQ(ann.Ask(show), "250-show user *|user: \"ann\"|name: |250 ..more after 1");
    EXPECT_EQ(ann.Ask(show + " AFTER=1"), "250-show user *|user: \"bob\"|name: Bob B|250 ..more after 2");
    EXPECT_EQ(ann.Ask(show + " AFTER=2"), "250-show user *|user: \"cy\"|name: |250 End of list, 3 entries");
    // Asking for one user without fields() lists every detail, and status joins "suspended" with
    // the message given in smsg.
    EXPECT_EQ(ann.Ask("cmd show user \"bob\""),
              "250-show user bob|user: \"bob\"|name: Bob B|position: |location: |telephone: |email: |"
              "validfrom: 19700101|validto: 20991231|status: suspended Suspended by user ann on Monday|"
              "250 End of list, 1 entries");
}

// The braces close ann's connection before each round of logons; a suspended user gets a plain
// "530 Login failed", while a validfrom in the future gives the out-of-period reply.
TEST(ArchiveAdmin, SuspendedAndNotYetValidUsersCannotLogOn) {
    ArchiveServerProcess server(kSetup);
    {
        Client ann(server, "ann", "pw");
        // Validfrom 29990101 lies far enough ahead that dee is not yet valid when logging on.
        ASSERT_EQ(ann.Ask("cmd add user \"dee\" password(d) validfrom(29990101)"), "250 User dee added");
        ASSERT_EQ(ann.Ask("cmd alter user \"bob\" suspend(on) smsg(x)"), "250 User bob changed");
    }
    EXPECT_EQ(LogOn(server, "bob", "pw2"), "530 Login failed");
    EXPECT_EQ(LogOn(server, "dee", "d"), "530 Login failed user out-of-period");
    {
        Client ann(server, "ann", "pw");
        ASSERT_EQ(ann.Ask("cmd alter user \"bob\" suspend(off) smsg(y)"), "250 User bob changed");
        // Moving validfrom to 20000101 puts dee in period, and the new password e replaces d, so d
        // fails after this and e succeeds.
        ASSERT_EQ(ann.Ask("cmd alter user \"dee\" validfrom(20000101) password(e)"), "250 User dee changed");
    }
    EXPECT_EQ(LogOn(server, "bob", "pw2").substr(0, 3), "230");
    EXPECT_EQ(LogOn(server, "dee", "d"), "530 Login failed");
    EXPECT_EQ(LogOn(server, "dee", "e").substr(0, 3), "230");
}

// Two connections of the same user each keep their own chosen user: setting bob on the first does
// not set one on the second.
TEST(ArchiveAdmin, TheChosenUserBelongsToItsConnection) {
    ArchiveServerProcess server(kSetup);
    Client first(server, "ann", "pw"), second(server, "ann", "pw");
    ASSERT_EQ(first.Ask("cmd set user \"bob\""), "250 User bob set");
    EXPECT_EQ(second.Ask("cmd add access \"./file/DOCS//**\" allow(R) replace"),
              "550 YIXCAT007E No user is set: send set user first");
    EXPECT_EQ(first.Ask("cmd add access \"./file/DOCS//**\" allow(R) replace"),
              "250 Access rule ./file/DOCS//** set");
    ASSERT_EQ(second.Ask("cmd set user \"ann\""), "250 User ann set");
    // The second connection now lists ann's rules, and the rule added through the first connection
    // for bob does not appear among them.
    EXPECT_EQ(second.Ask("cmd show access *"),
              "250-show access *|access: \"./admin/**\"|allow: RWD|prevent: |250 End of list, 1 entries");
}

TEST(ArchiveAdmin, ARuleSentAgainOnANewConnectionLandsOnNobody) {
    std::vector<std::string> args = kSetup;
    // The fault resets each connection at its third cmd line; the logon line is not one of these,
    // so here the third is the add access for ./file/B.
    args.insert(args.end(), {"--fault", "cmd#3=reset"});
    ArchiveServerProcess server(args);
    {
        Client ann(server, "ann", "pw");
        ASSERT_EQ(ann.Ask("cmd set user \"bob\""), "250 User bob set");
        ASSERT_EQ(ann.Ask("cmd add access \"./file/A//**\" allow(R) replace"),
                  "250 Access rule ./file/A//** set");
        ann.c.Send("cmd add access \"./file/B//**\" allow(R) replace");
        // The reset connection sends no reply, so ReadReply returns no value.
        EXPECT_FALSE(ann.c.ReadReply().has_value());
    }
    Client again(server, "ann", "pw");
    // The new connection starts with no chosen user, so sending the lost rule again is refused
    // instead of landing on bob or anyone else.
    EXPECT_EQ(again.Ask("cmd add access \"./file/B//**\" allow(R) replace"),
              "550 YIXCAT007E No user is set: send set user first");
    // The fault counts per connection: a third one reads the rules within its first two commands.
    Client check(server, "ann", "pw");
    ASSERT_EQ(check.Ask("cmd set user \"ann\""), "250 User ann set");
    EXPECT_EQ(check.Ask("cmd show access *"),
              "250-show access *|access: \"./admin/**\"|allow: RWD|prevent: |250 End of list, 1 entries");
}

}  // namespace
