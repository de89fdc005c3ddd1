// The archive server as the client meets it: a real process on a loopback port, spoken to with
// raw bytes, watched through its trace.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/sessionkey.h"
#include "server/catalogue.h"
#include "tests/server/wire_client.h"
#include "tests/support/archive_server.h"

using namespace engine;

namespace {

using namespace std::chrono_literals;

// The accounts every with_users server starts from, each given as enterprise/user:password. The
// first password holds a space, so it must pass through the logon line intact. The rename makes
// logons under OLDCO fail with a hint naming NEWCO, as the refusal test expects.
const std::vector<std::string> kUsers = {"--add-user",          "ACME/ann:pass word", "--add-user",
                                         "OTHER/carl:pw2",      "--add-user",         "OLDCO/bob:pw3",
                                         "--rename-enterprise", "OLDCO:NEWCO"};
// A NOOP carrying a timestamp text. Tests expect its reply to start with "200 - ", and the NOOP
// fault rules act on it.
constexpr const char* kDate = "NOOP Sunday, December 13, 2026 01:07 PM";

// The shared accounts come first and the test's own flags follow, so a test can add --valid-to or
// --fault without repeating the users.
std::vector<std::string> with_users(std::vector<std::string> extra) {
    std::vector<std::string> args = kUsers;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Greets and logs on the way the client does for the session's kind; returns the logon reply.
std::string log_on(WireClient& c, const std::string& who = "ACME/ann",
                   const std::string& password = "pass word") {
    // The greeting must be read first: it fills the fields that session_tag and KILL use, and it
    // holds the key Send enciphers with when the greeting carries one.
    c.ReadGreeting();
    if (c.framed()) {
        // A framed session logs on in a single enciphered line: the password, then the
        // enterprise/user/mac path. The trace shows it with the password masked.
        c.Send("$+xP:" + password + " " + who + "/mac:0a0b0c0d0e0f");
    } else {
        // A clear session uses two steps. PASS is sent only after a reply starting with 331; any
        // other USER reply is returned as it stands, so a refusal at that step still reaches the
        // test.
        c.Send("USER " + who + "/mac:0a0b0c0d0e0f");
        auto r = c.ReadReply();
        if (!r || r->rfind("331", 0) != 0) return r.value_or("(none to USER)");
        c.Send("PASS " + password);
    }
    // An absent reply turns into "(none)", so a comparison fails with a readable value instead of
    // throwing on an empty optional.
    return c.ReadReply().value_or("(none)");
}

// Trace lines of a session start with "S" and its number, the first greeting field. For example, a
// number of 17 gives "S17".
std::string session_tag(const WireClient& c) {
    return "S" + c.fields().field[0];
}

// The size of the whole frame whose head starts `bytes` (replies here are shorter than 256 bytes).
size_t frame_size(const std::string& bytes) {
    // Only the sixth byte is read as the payload length. For example, a head whose sixth byte is
    // 8, followed by "200 OK\r\n", makes a frame of 6 + 8 = 14 bytes.
    return 6 + static_cast<unsigned char>(bytes[5]);
}

TEST(ArchiveServer, GreetingCarriesIdentifiersAndAKeyUnlessClear) {
    // Runs once against a default server, which sends a key, and once against a --clear server.
    // Two clients show that session numbers differ.
    for (bool clear : {false, true}) {
        ArchiveServerProcess server(clear ? std::vector<std::string>{"--clear"} : std::vector<std::string>{});
        WireClient a(server.Port()), b(server.Port());
        std::string greeting = a.ReadGreeting();
        b.ReadGreeting();
        const GreetingFields& f = a.fields();
        ASSERT_TRUE(f.found) << greeting;
        EXPECT_EQ(greeting.rfind("220-", 0), 0u) << greeting;
        // The clear greeting has four fields. The default one has a fifth, and with it
        // greeting_key_fields_valid accepts the fields and the client frames its traffic.
        EXPECT_EQ(f.count, clear ? 4 : 5) << greeting;
        EXPECT_EQ(f.field[0].find_first_not_of("0123456789"), std::string::npos) << greeting;
        EXPECT_EQ(f.field[2].size(), 6u) << greeting;
        EXPECT_EQ(f.field[2].find_first_not_of("0123456789"), std::string::npos) << greeting;
        EXPECT_EQ(f.field[3].size(), 4u) << greeting;
        EXPECT_EQ(greeting_key_fields_valid(f), !clear) << greeting;
        EXPECT_EQ(a.framed(), !clear);
        EXPECT_NE(f.field[0], b.fields().field[0]) << "each session has its own number";
        // The trace logs each outgoing line as "<tag> > <text>". The greeting appears there
        // exactly as received, because it is read as a plain CR LF line even in a framed session.
        EXPECT_TRUE(server.WaitForLine(session_tag(a) + " > " + greeting));
    }
}

// The same session is run framed and then clear. `masked` is the logon trace line the test
// expects, with one asterisk for each character of "pass word", which makes nine.
TEST(ArchiveServer, LogsOnFramedWithTheSecretLineAndClearWithUserAndPass) {
    struct Case {
        std::vector<std::string> args;
        std::string masked;
    } cases[] = {
        {{}, "$+xP:********* ACME/ann/mac:0a0b0c0d0e0f"},
        {{"--clear"}, "PASS *********"},
    };
    for (const auto& c : cases) {
        // Both an enterprise valid-to and a user valid-to are set, so the 230 reply shows that
        // ent.validto comes from the enterprise entry and usr.validto from the user entry.
        std::vector<std::string> args = {"--valid-to", "ACME=20271231", "--valid-to", "ACME/ann=20270630"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ArchiveServerProcess server(with_users(args));
        WireClient client(server.Port());
        EXPECT_EQ(log_on(client), "230 Logged on ent.validto=20271231 usr.validto=20270630");
        std::string tag = session_tag(client);
        EXPECT_TRUE(server.WaitForLine(tag + " < " + c.masked));
        // No trace line may hold the password text, in either mode.
        for (const auto& line : server.Lines()) EXPECT_EQ(line.find("pass word"), std::string::npos) << line;

        client.Send("CLNT pellary 3.84 1234 127.0.0.1 0a0b0c0d0e0f");
        EXPECT_EQ(client.ReadReply(), "200 OK");
        // The MSG(...) text on NOOP and QUIT is what the catalogue later lists, as noop and quit
        // messages.
        client.Send(std::string(kDate) + " MSG(Work Complete)");
        auto noop = client.ReadReply();
        ASSERT_TRUE(noop);
        EXPECT_EQ(noop->rfind("200 - ", 0), 0u) << *noop;
        client.Send("QUIT MSG(bye)");
        // The empty string, rather than nullopt, means the server closed the connection without
        // sending a reply.
        EXPECT_EQ(client.ReadUntilClosed(), "") << "QUIT has no reply";
        // The catalogue is opened only after the trace shows the session closed, so it is read
        // once the session is over.
        ASSERT_TRUE(server.WaitForLine(tag + " closed"));

        // What the session said stays in the catalogue.
        std::string error;
        auto catalogue = archive::Catalogue::Open(server.DataDir(), &error);
        ASSERT_TRUE(catalogue) << error;
        std::vector<std::string> messages;
        // Messages are looked up by the session number, parsed from the decimal first greeting
        // field.
        for (const auto& m : catalogue->Messages(std::stoll(client.fields().field[0])))
            messages.push_back(m.kind + ":" + m.text);
        EXPECT_EQ(messages, (std::vector<std::string>{"noop:Work Complete", "quit:bye"}));
    }
}

// Most failures get the bare "530 Login failed". With the right password, a renamed enterprise
// names its new name, and a user found under another enterprise names that enterprise. Names match
// regardless of case, and with no valid-to set, defaults appear in the 230 reply.
TEST(ArchiveServer, RefusesWithTheFormsTheClientTellsApart) {
    ArchiveServerProcess server(with_users({}));
    struct Case {
        std::string who, password, reply;
    } cases[] = {
        {"ACME/ann", "wrong", "530 Login failed"},
        {"ACME/nobody", "pass word", "530 Login failed"},
        {"NOWHERE/ann", "wrong", "530 Login failed"},
        {"OLDCO/bob", "pw3", "530 Login failed enterprise:\"NEWCO\""},
        {"ACME/carl", "pw2", "530 Login failed user:\"OTHER\""},
        {"ACME/carl", "wrong", "530 Login failed"},
        {"newco/BOB", "pw3", "230 Logged on ent.validto=20991231 usr.validto=20991231"},
    };
    for (const auto& c : cases) {
        WireClient client(server.Port());
        EXPECT_EQ(log_on(client, c.who, c.password), c.reply) << c.who << " " << c.password;
    }

    // Before logon, every command gets "530 Not logged on", including KILL, CLNT and the NOOP.
    WireClient early(server.Port());
    early.ReadGreeting();
    for (const char* line : {"CLNT pellary 3.84 127.0.0.1 00", "KILL 1 2", kDate, "SITE x"}) {
        early.Send(line);
        EXPECT_EQ(early.ReadReply(), "530 Not logged on") << line;
    }
}

// Only a user whose own valid-to has passed, and who gives the right password, is told
// "out-of-period". A wrong password, or an enterprise that has run out, gets the bare refusal.
TEST(ArchiveServer, TellsAUserPastItsValidToOnlyWhenThePasswordFits) {
    ArchiveServerProcess server(with_users({"--valid-to", "ACME/ann=20000101", "--valid-to", "OTHER=20000101"}));
    struct Case {
        std::string who, password, reply;
    } cases[] = {
        {"ACME/ann", "pass word", "530 Login failed user out-of-period"},
        {"ACME/ann", "wrong", "530 Login failed"},
        {"OTHER/carl", "pw2", "530 Login failed"},  // the enterprise, not the user, has run out
    };
    for (const auto& c : cases) {
        WireClient client(server.Port());
        EXPECT_EQ(log_on(client, c.who, c.password), c.reply) << c.who << " " << c.password;
    }
}

TEST(ArchiveServer, KillEndsAnotherLiveSession) {
    ArchiveServerProcess server(with_users({}));
    WireClient stale(server.Port()), killer(server.Port());
    ASSERT_EQ(log_on(stale).substr(0, 3), "230");
    ASSERT_EQ(log_on(killer).substr(0, 3), "230");

    // KILL names the target by its session number and its fourth greeting field.
    killer.Send("KILL " + stale.fields().field[0] + " " + stale.fields().field[3]);
    EXPECT_EQ(killer.ReadReply(), "200 Session ended");
    EXPECT_TRUE(stale.ReadUntilClosed());
    auto closed = server.WaitForLine(session_tag(stale) + " closed");
    auto answered = server.WaitForLine(session_tag(killer) + " > 200 Session ended");
    ASSERT_TRUE(closed && answered);
    // WaitForLine yields the index of the matching trace line, so comparing two indexes orders the
    // events.
    EXPECT_LT(*closed, *answered) << "the reply comes once the other session is gone";

    // The same KILL for a session that is already gone gets 501.
    killer.Send("KILL " + stale.fields().field[0] + " " + stale.fields().field[3]);
    EXPECT_EQ(killer.ReadReply(), "501 Session not found");
    killer.Send("NOOP KEEPALIVE 1");
    EXPECT_EQ(killer.ReadReply(), "200 OK") << "the killer's own session goes on";
}

// KILL reaches only a session logged on as the same enterprise and user, whatever the letter case.
// Every other target gets the same 501 as a missing session and is still served.
TEST(ArchiveServer, KillEndsOnlySessionsOfTheSameEnterpriseAndUser) {
    ArchiveServerProcess server(with_users({"--add-user", "ACME/dan:pw4"}));
    WireClient killer(server.Port());
    ASSERT_EQ(log_on(killer).substr(0, 3), "230");
    struct Case {
        std::string who, password;  // no one: the target greets and never logs on
        bool ended;
    } cases[] = {
        {"OTHER/carl", "pw2", false},     // another enterprise
        {"ACME/dan", "pw4", false},       // the same enterprise, another user
        {"", "", false},                  // not logged on
        {"acme/ANN", "pass word", true},  // the same user, spelt otherwise
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who.empty() ? "not logged on" : c.who);
        WireClient target(server.Port());
        // A target that never logs on still has greeting fields, and they are all the KILL line
        // needs.
        if (c.who.empty())
            target.ReadGreeting();
        else
            ASSERT_EQ(log_on(target, c.who, c.password).substr(0, 3), "230");
        killer.Send("KILL " + target.fields().field[0] + " " + target.fields().field[3]);
        EXPECT_EQ(killer.ReadReply(), c.ended ? "200 Session ended" : "501 Session not found");
        if (c.ended) {
            EXPECT_TRUE(target.ReadUntilClosed());
        } else {
            target.Send("NOOP KEEPALIVE 1");
            // A target that is not logged on still answers, with 530, which shows its connection
            // stayed open.
            EXPECT_EQ(target.ReadReply(), c.who.empty() ? "530 Not logged on" : "200 OK") << "still served";
        }
    }
}

// Eight sessions are logged on at once and each gets its NOOP reply. Stop must then end the server
// with exit status 0, and every client must see its connection closed.
TEST(ArchiveServer, ServesManySessionsAtOnceAndStopsCleanly) {
    auto server = std::make_unique<ArchiveServerProcess>(with_users({}));
    std::vector<std::unique_ptr<WireClient>> clients;
    for (int i = 0; i < 8; ++i) clients.push_back(std::make_unique<WireClient>(server->Port()));
    for (auto& c : clients) ASSERT_EQ(log_on(*c).substr(0, 3), "230");
    for (auto& c : clients) c->Send(kDate);
    for (auto& c : clients) EXPECT_EQ(c->ReadReply().value_or("").substr(0, 6), "200 - ");

    // Stop gives the wait status of the server process, which is read with WIFEXITED and
    // WEXITSTATUS.
    int status = server->Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    for (auto& c : clients) {
        EXPECT_TRUE(c->ReadUntilClosed());
        // With a 0ms wait, each "closed" line must already be in the trace once Stop has returned.
        EXPECT_TRUE(server->WaitForLine(session_tag(*c) + " closed", 0ms));
    }
}

// Each case sends, right after the greeting, bytes that no client sends. The server must close the
// connection and log a " ! " line containing the text in `why`.
TEST(ArchiveServer, EndsSessionsThatSendWhatNoClientSends) {
    ArchiveServerProcess server(with_users({}));
    // The size is given explicitly because the literal holds NUL bytes, where a construction from
    // the bare literal would stop.
    const std::string head_of_length_0("\x3A\x02\x00\x00\x00\x00", 6);
    struct Case {
        std::string name, bytes, why;
    } cases[] = {
        {"frame of length 0", head_of_length_0, "frame of length 0"},
        {"length with top bit", std::string("\x3A\x02\x80\x00\x00\x08", 6), "top bit"},
        {"frame too long", std::string("\x3A\x02\x00\x01\x00\x00", 6), "65536 bytes"},
        {"unknown frame type", std::string("\x3A\x07\x00\x00\x00\x08", 6), "type 7"},
        {"clear line too long", std::string(70000, 'A'), "longer than 65535"},
    };
    for (const auto& c : cases) {
        WireClient client(server.Port());
        client.ReadGreeting();
        client.SendRaw(c.bytes);
        EXPECT_TRUE(client.ReadUntilClosed()) << c.name;
        auto problem = server.WaitForLine(session_tag(client) + " ! ");
        ASSERT_TRUE(problem) << c.name;
        // The problem line is looked up by the index WaitForLine returned.
        EXPECT_NE(server.Lines()[*problem].find(c.why), std::string::npos) << server.Lines()[*problem];
        EXPECT_TRUE(server.WaitForLine(session_tag(client) + " closed"));
    }
}

// A framed session takes a NOOP TIMEOUT notice sent in clear and sends no reply to it. A clear
// session takes a last line that has no CR LF.
TEST(ArchiveServer, TakesClearLinesWhereTheClientSendsThem) {
    ArchiveServerProcess server(with_users({}));
    WireClient framed(server.Port());
    ASSERT_EQ(log_on(framed).substr(0, 3), "230");
    // Passing true sends the line unframed even though the session is framed.
    framed.Send("NOOP TIMEOUT 01:02:03 :partial", true);
    ASSERT_TRUE(server.WaitForLine(session_tag(framed) + " < NOOP TIMEOUT 01:02:03 :partial"));
    framed.Send(kDate, true);
    // The 500 answers the timestamp NOOP sent in clear. Had the timeout notice been answered, this
    // read would have returned that reply first.
    EXPECT_EQ(framed.ReadReply(), "500 Command must be enciphered") << "the timeout notice had no reply";

    ArchiveServerProcess clear_server(with_users({"--clear"}));
    WireClient clear(clear_server.Port());
    ASSERT_EQ(log_on(clear).substr(0, 3), "230");
    clear.SendRaw("NOOP KEEPALIVE 65536");  // the one line without CR LF
    EXPECT_EQ(clear.ReadReply(), "200 OK");
}

// Each scripted fault as the client sees it on the wire, after a framed logon.
TEST(ArchiveServer, ScriptedFaultsShowOnTheWire) {
    struct Case {
        std::string rule;
        std::function<void(ArchiveServerProcess&, WireClient&)> check;
    } cases[] = {
        {"NOOP=split",
         [](ArchiveServerProcess&, WireClient& c) {
             c.Send(kDate);
             std::string all;
             int reads = 0;
             bool closed = false;
             // Reading goes on until the head and the whole length from frame_size have arrived,
             // or the peer closes. Counting receives shows whether the reply came in pieces.
             while (!closed && (all.size() < 6 || all.size() < frame_size(all))) {
                 all += c.ReadSome(WireClient::kWait, &closed);
                 ++reads;
             }
             EXPECT_GT(reads, 1) << "a split reply takes several receives";
             // Only the start of the head is checked; the payload stays enciphered.
             EXPECT_EQ(all.substr(0, 2), std::string("\x3A\x02", 2));
         }},
        {"NOOP=coalesce,extra:200 second",
         [](ArchiveServerProcess& s, WireClient& c) {
             c.Send(kDate);
             // Waiting for the trace line of the extra reply means both frames were sent before
             // the single read.
             ASSERT_TRUE(s.WaitForLine(session_tag(c) + " > 200 second"));
             std::string one = c.ReadSome(WireClient::kWait);
             ASSERT_GE(one.size(), 6u);
             // For example, a 20-byte first frame plus a second frame of a six-byte head and the
             // 12-byte "200 second\r\n" gives 20 + 6 + 12 = 38 bytes in one receive.
             EXPECT_EQ(one.size(), frame_size(one) + 6 + std::string("200 second\r\n").size())
                 << "both frames in one receive: " << hex_bytes(one);
         }},
        {"NOOP#1=coalesce",
         [](ArchiveServerProcess& s, WireClient& c) {
             c.Send(kDate);
             // "#1" scopes the fault to the first NOOP: its reply is logged but held back until
             // the next reply goes out with it.
             ASSERT_TRUE(s.WaitForLine(session_tag(c) + " > 200 - "));
             EXPECT_FALSE(c.Readable()) << "the first reply is held back";
             c.Send("CLNT pellary 3.84 127.0.0.1 00");
             EXPECT_EQ(c.ReadReply().value_or("").substr(0, 6), "200 - ");
             // With 0ms, Fill does not wait, so this read succeeds only if the second reply is
             // already in the buffer.
             EXPECT_EQ(c.ReadReply(0ms), "200 OK") << "it came in the same receive";
         }},
        {"NOOP#1=silence",
         [](ArchiveServerProcess&, WireClient& c) {
             c.Send(kDate);
             c.Send("CLNT pellary 3.84 127.0.0.1 00");
             // The CLNT reply is the first one read, so nothing was sent for the NOOP.
             EXPECT_EQ(c.ReadReply(), "200 OK") << "the NOOP had no reply";
         }},
        {"NOOP=reply:421 Service closing",
         [](ArchiveServerProcess&, WireClient& c) {
             c.Send(kDate);
             EXPECT_EQ(c.ReadReply(), "421 Service closing");
             // After the scripted 421, the connection closes with nothing more sent.
             EXPECT_EQ(c.ReadUntilClosed(), "");
         }},
        {"NOOP=close-mid",
         [](ArchiveServerProcess&, WireClient& c) {
             c.Send(kDate);
             auto got = c.ReadUntilClosed();
             ASSERT_TRUE(got);
             ASSERT_GE(got->size(), 6u);
             EXPECT_EQ(got->substr(0, 2), std::string("\x3A\x02", 2));
             // The connection closes after half of the frame. For example, a 20-byte frame leaves
             // 10 bytes, and an odd size is rounded down.
             EXPECT_EQ(got->size(), frame_size(*got) / 2) << hex_bytes(*got);
         }},
        {"NOOP=close",
         [](ArchiveServerProcess&, WireClient& c) {
             c.Send(kDate);
             EXPECT_EQ(c.ReadUntilClosed(), "");
             // Without the reset flag, the read ended on an orderly close rather than on
             // ECONNRESET.
             EXPECT_FALSE(c.was_reset()) << "closed in order";
         }},
        {"NOOP=reset",
         [](ArchiveServerProcess& s, WireClient& c) {
             c.Send(kDate);
             EXPECT_EQ(c.ReadUntilClosed(), "");
             EXPECT_TRUE(c.was_reset());
             // The reset is also logged as a problem line in the trace.
             EXPECT_TRUE(s.WaitForLine(session_tag(c) + " ! resetting the connection instead of replying"));
         }},
        {"CLNT=clear",
         [](ArchiveServerProcess&, WireClient& c) {
             c.Send("CLNT pellary 3.84 127.0.0.1 00");
             // The reply goes out unframed even though the session is framed. ReadSome returns the
             // raw bytes, CR LF included.
             EXPECT_EQ(c.ReadSome(WireClient::kWait), "200 OK\r\n");
         }},
        {"CLNT=frame0",
         [](ArchiveServerProcess&, WireClient& c) {
             c.Send("CLNT pellary 3.84 127.0.0.1 00");
             // The payload follows the head in clear text, and the head differs from a normal
             // reply head in its second byte.
             EXPECT_EQ(c.ReadSome(WireClient::kWait),
                       std::string("\x3A\x00\x00\x00\x00\x08", 6) + "200 OK\r\n");
         }},
        {"CLNT=frametype:9",
         [](ArchiveServerProcess&, WireClient& c) {
             c.Send("CLNT pellary 3.84 127.0.0.1 00");
             EXPECT_EQ(c.ReadSome(WireClient::kWait),
                       std::string("\x3A\x09\x00\x00\x00\x08", 6) + "200 OK\r\n");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        // A fresh server for each rule keeps one fault from affecting the next case.
        ArchiveServerProcess server(with_users({"--fault", c.rule}));
        WireClient client(server.Port());
        ASSERT_EQ(log_on(client).substr(0, 3), "230");
        c.check(server, client);
    }
}

TEST(ArchiveServer, ScriptedGreetingsAndLogonReplies) {
    {
        // A greeting whose fields carry no key leaves the session clear, with its own identifiers.
        ArchiveServerProcess server(with_users({"--fault", "greeting=reply:220-77 OTHER 123456 0042"}));
        WireClient client(server.Port());
        EXPECT_EQ(log_on(client).substr(0, 3), "230");
        EXPECT_FALSE(client.framed());
        // KILL with the session's own number and fourth field, both taken from the scripted
        // greeting, is refused with its own 501.
        client.Send("KILL 77 0042");
        EXPECT_EQ(client.ReadReply(), "501 Cannot end the own session");
    }
    {
        ArchiveServerProcess server(with_users({"--fault", "greeting=extra:220 second line"}));
        WireClient client(server.Port());
        client.ReadGreeting();
        // The extra greeting line comes after the first one and is read as an ordinary reply.
        EXPECT_EQ(client.ReadReply(), "220 second line");
    }
    {
        ArchiveServerProcess server(with_users({"--fault", "$+xP=reply:530 Login failed url:127.0.0.1:9"}));
        WireClient client(server.Port());
        // The rule replaces the logon reply. log_on returns it unchanged, because this client is
        // framed and sends no USER.
        EXPECT_EQ(log_on(client), "530 Login failed url:127.0.0.1:9");
    }
}

}  // namespace
