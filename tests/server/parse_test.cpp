// The archive server's pure parsers and wire encoding, case by case, without a socket.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/cmdverbs.h"
#include "server/command.h"
#include "server/faults.h"
#include "server/listing.h"
#include "server/names.h"
#include "server/options.h"
#include "server/site.h"
#include "server/wire.h"
#include "tests/server/wire_client.h"

namespace {

using namespace archive;

// Builds a string byte by byte from integers, casting each to char, so values above 0x7F and
// embedded zero bytes reach the parsers unchanged; the frame and NUL-bearing cases below depend on
// it.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

// The cases pin down where the verb ends. It ends at the first blank or at a colon ("$+xP:"), and
// exactly one separator is dropped, so "ABOR  at user request" keeps a leading blank in its
// operand. A leading blank yields an empty verb, and a NUL byte stays inside the verb.
TEST(ParseCommandLine, SplitsVerbFromOperandVerbatim) {
    struct Case {
        std::string line, verb, operand;
    } cases[] = {
        {"USER ACME/ann/mac:0a1b2c", "USER", "ACME/ann/mac:0a1b2c"},
        {"$+xP:pass word ACME/ann/mac:", "$+xP", "pass word ACME/ann/mac:"},
        {"$+xP:", "$+xP", ""},
        {"QUIT ", "QUIT", ""},
        {"QUIT", "QUIT", ""},
        {"ABOR  at user request", "ABOR", " at user request"},
        {"cmd show area * fields(area,desc)", "cmd", "show area * fields(area,desc)"},
        {"NOOP KEEPALIVE 65536", "NOOP", "KEEPALIVE 65536"},
        {"", "", ""},
        {" USER x", "", "USER x"},
        {std::string("A\0B C", 5), std::string("A\0B", 3), "C"},
    };
    // Streaming c.line into each expectation labels a failure with the input that caused it, since
    // one loop runs every case.
    for (const auto& c : cases) {
        Command got = parse_command_line(c.line);
        EXPECT_EQ(got.verb, c.verb) << c.line;
        EXPECT_EQ(got.operand, c.operand) << c.line;
    }
}

// split_secret_logon takes the target as the text after the final blank, so the password keeps its
// own blanks, as "my pass word" shows. An operand with no blank at all is refused.
TEST(ParseCommandLine, OperandsOfTheLogonAndSessionCommands) {
    auto secret = split_secret_logon("my pass word ACME/ann/mac:0a0b");
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->password, "my pass word");
    EXPECT_EQ(secret->target, "ACME/ann/mac:0a0b");
    EXPECT_FALSE(split_secret_logon("nopassword"));

    // The enterprise ends at the first slash, and the mac follows "/mac:". Everything between
    // belongs to the userid, slashes included, as "a/b" shows. The mac may be empty, but an empty
    // enterprise or userid, or a missing "/mac:" part, is refused.
    struct TargetCase {
        std::string text;
        bool ok;
        std::string enterprise, userid, mac;
    } targets[] = {
        {"ACME/ann/mac:0a1b2c3d4e5f", true, "ACME", "ann", "0a1b2c3d4e5f"},
        {"ACME/ann/mac:", true, "ACME", "ann", ""},
        {"ACME/a/b/mac:01", true, "ACME", "a/b", "01"},
        {"ACME/ann", false, "", "", ""},
        {"/ann/mac:", false, "", "", ""},
        {"ACME//mac:", false, "", "", ""},
    };
    // ASSERT_EQ on has_value ends the test at the first case whose acceptance differs, so the
    // field checks below never read an empty optional.
    for (const auto& t : targets) {
        auto got = parse_logon_target(t.text);
        ASSERT_EQ(got.has_value(), t.ok) << t.text;
        if (!got) continue;
        EXPECT_EQ(got->enterprise, t.enterprise);
        EXPECT_EQ(got->userid, t.userid);
        EXPECT_EQ(got->mac, t.mac);
    }

    // The client text is everything before the IPv4 address, and the mac follows the address. A
    // trailing blank leaves the mac empty. An address with no client text before it is refused,
    // and so is an empty operand.
    struct ClientCase {
        std::string operand;
        bool ok;
        std::string text, ip, mac;
    } clients[] = {
        {"pellary 3.84 1234 scheduler 10.1.2.3 0a0b0c", true, "pellary 3.84 1234 scheduler", "10.1.2.3",
         "0a0b0c"},
        {"pellary 3.84 127.0.0.1 ", true, "pellary 3.84", "127.0.0.1", ""},
        {"127.0.0.1 0a0b", false, "", "", ""},
        {"", false, "", "", ""},
    };
    for (const auto& c : clients) {
        auto got = parse_client_info(c.operand);
        ASSERT_EQ(got.has_value(), c.ok) << c.operand;
        if (!got) continue;
        EXPECT_EQ(got->client_text, c.text);
        EXPECT_EQ(got->ipv4, c.ip);
        EXPECT_EQ(got->mac, c.mac);
    }

    // A session pair needs exactly two blank-separated words; one word or three words are refused.
    auto pair = parse_session_pair("4711 0815");
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->id1, "4711");
    EXPECT_EQ(pair->id2, "0815");
    EXPECT_FALSE(parse_session_pair("4711"));
    EXPECT_FALSE(parse_session_pair("1 2 3"));
}

// The text is taken from after "MSG(" to a closing parenthesis that is not the first one, because
// "Work (a) done" keeps its inner pair. "MSG()" yields an empty but present text, while a missing
// "MSG(" or a missing closing parenthesis yields nothing.
TEST(ParseCommandLine, MessageTextAndTraceMasking) {
    EXPECT_EQ(extract_msg_text("Sunday, December 13, 2026 01:07 PM MSG(Work (a) done)"), "Work (a) done");
    EXPECT_EQ(extract_msg_text("MSG(Transfer cancelled by user)"), "Transfer cancelled by user");
    EXPECT_EQ(extract_msg_text("MSG()"), "");
    EXPECT_FALSE(extract_msg_text("Sunday, December 13, 2026 01:07 PM"));
    EXPECT_FALSE(extract_msg_text("MSG(unclosed"));

    // Masking keeps each secret's length: "secret" becomes six stars, and "pass word" becomes nine
    // stars up to the final blank before the target. A lone "alone" becomes five stars. A newline
    // is shown as \x0A. The password(...) option is masked whatever its letter case. The CATALOG
    // line is 13 bytes, 8 of them "CATALOG " and 5 control-laden operand bytes, so it is reduced
    // to "<5 bytes>".
    struct Case {
        std::string line, traced;
    } cases[] = {
        {"PASS secret", "PASS ******"},
        {"PASS ", "PASS "},
        {"$+xP:pass word ACME/ann/mac:01", "$+xP:********* ACME/ann/mac:01"},
        {"$+xP:alone", "$+xP:*****"},
        {"NOOP a\nS9 closed", "NOOP a\\x0AS9 closed"},
        {"USER ACME/ann/mac:", "USER ACME/ann/mac:"},
        {"cmd add user \"u\" password(p w)) name(N)", "cmd add user \"u\" password(****) name(N)"},
        {"cmd alter user \"u\" PASSWORD(x)", "cmd alter user \"u\" PASSWORD(*)"},
        {"cmd show area * fields(area,desc)", "cmd show area * fields(area,desc)"},
        {std::string("CATALOG \x01\r\n\x00x", 13), "CATALOG <5 bytes>"},
    };
    for (const auto& c : cases) EXPECT_EQ(trace_text_of_command(c.line), c.traced) << c.line;
}

// A rule reads TRIGGER, an optional #n, "=", then comma-separated actions. The expectations show
// that a text value keeps commas not followed by an action name: reply keeps "(1,2,3,4,5,6)", and
// extra keeps "200 x,y" whole.
TEST(FaultRules, ParseTriggersOccurrencesAndActions) {
    auto rule = parse_fault_rule(
        "NOOP#2=split,coalesce,frametype:7,reply:227 Entering (1,2,3,4,5,6),extra:200 x,y", nullptr);
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->trigger, "NOOP");
    EXPECT_EQ(rule->occurrence, 2);
    EXPECT_TRUE(rule->actions.split && rule->actions.coalesce);
    ASSERT_TRUE(rule->actions.form);
    EXPECT_EQ(rule->actions.form->frame_type, 7);
    EXPECT_EQ(rule->actions.reply, "227 Entering (1,2,3,4,5,6)");
    EXPECT_EQ(rule->actions.extra, std::vector<std::string>{"200 x,y"});

    rule = parse_fault_rule("$+xP=reply:530 Login failed url:127.0.0.1:9", nullptr);
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->trigger, "$+xP");
    EXPECT_EQ(rule->occurrence, 0);
    EXPECT_EQ(rule->actions.reply, "530 Login failed url:127.0.0.1:9");

    // count needs an explicit sign before its digits: the bad list below refuses "count:1",
    // "count:+" and "count:+-1". data-close accepts 0 but not a negative value.
    rule = parse_fault_rule("LIST#3=count:-2,data-close:0,early-complete,cr-only,framed,framed-split,slow:20",
                            nullptr);
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->actions.count_delta, -2);
    EXPECT_EQ(rule->actions.data_close, 0u);
    EXPECT_TRUE(rule->actions.early_complete && rule->actions.cr_only && rule->actions.framed_listing &&
                rule->actions.framed_split);
    EXPECT_EQ(rule->actions.slow, std::chrono::milliseconds(20));
    // pasv-addr needs four decimal parts, each at most 255. The bad list refuses three parts, a
    // part of 256, and letters.
    rule = parse_fault_rule("PASV=no-accept,pasv-addr:10.0.0.255", nullptr);
    ASSERT_TRUE(rule);
    EXPECT_TRUE(rule->actions.no_accept);
    EXPECT_EQ(rule->actions.pasv_address, "10.0.0.255");

    // final-reply alone is enough for final_fault() and any(), and it leaves the ordinary reply
    // unset; the comma in "Service, shutting down" stays in the text.
    rule = parse_fault_rule("RETR#2=hold-at:100,final-reply:421 Service, shutting down", nullptr);
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->actions.hold_at, 100u);
    EXPECT_EQ(rule->actions.final_reply, "421 Service, shutting down");
    EXPECT_TRUE(rule->actions.final_fault() && rule->actions.any());
    EXPECT_FALSE(rule->actions.reply);
    // data_reset is set while data_close and final_reply stay empty. The SITE case shows that a
    // plain reset alone does not count as a final fault.
    rule = parse_fault_rule("STOR=reset,data-reset:7,final-reset,final-silence", nullptr);
    ASSERT_TRUE(rule);
    EXPECT_TRUE(rule->actions.reset && rule->actions.final_reset && rule->actions.final_silence);
    EXPECT_EQ(rule->actions.data_reset, 7u);
    EXPECT_FALSE(rule->actions.data_close);
    EXPECT_FALSE(rule->actions.final_reply);
    rule = parse_fault_rule("SITE=reset", nullptr);
    ASSERT_TRUE(rule);
    EXPECT_FALSE(rule->actions.final_fault());

    // Every malformed rule must both fail and fill the error string. Among them, occurrence #0 is
    // refused, frametype:256 is refused where 7 is accepted, and slow:60001 is refused where 20 is
    // accepted.
    for (const char* bad :
         {"NOOP", "=split", "NOOP=", "NOOP=explode", "NOOP#0=split", "NOOP#x=split", "NOOP=frametype:256",
          "#2=split", "STOR=count:1", "STOR=count:+", "STOR=count:+-1", "STOR=data-close:-1", "RETR=slow:x",
          "RETR=slow:60001", "PASV=pasv-addr:1.2.3", "PASV=pasv-addr:1.2.3.256", "PASV=pasv-addr:a.b.c.d"}) {
        std::string error;
        EXPECT_FALSE(parse_fault_rule(bad, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    // Empty or non-numeric values, a negative data-reset, and near-miss names such as "resets" or
    // "final" are refused rather than matched loosely.
    for (const char* bad :
         {"RETR=hold-at:", "RETR=hold-at:x", "STOR=data-reset:-1", "NOOP=resets", "RETR=final"}) {
        std::string error;
        EXPECT_FALSE(parse_fault_rule(bad, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }

    // The plan matches triggers without regard to case, since "noop" serves "NOOP". A rule without
    // "#n" acts on every occurrence, and the actions of all matching rules combine: RETR
    // occurrence 2 gets hold_at from the untargeted rule and final_reply from the #2 rule. A
    // command with no rule yields no action.
    FaultPlan plan(
        {*parse_fault_rule("noop=split", nullptr), *parse_fault_rule("NOOP#2=reply:421 bye", nullptr)});
    EXPECT_TRUE(plan.actions_for("NOOP", 1).split);
    EXPECT_FALSE(plan.actions_for("NOOP", 1).reply);
    EXPECT_EQ(plan.actions_for("NOOP", 2).reply, "421 bye");
    EXPECT_FALSE(plan.actions_for("QUIT", 2).any());
    FaultPlan finals({*parse_fault_rule("RETR=hold-at:9", nullptr),
                      *parse_fault_rule("RETR#2=final-reply:421 bye", nullptr)});
    EXPECT_FALSE(finals.actions_for("RETR", 1).final_fault());
    EXPECT_EQ(finals.actions_for("RETR", 2).hold_at, 9u);
    EXPECT_EQ(finals.actions_for("RETR", 2).final_reply, "421 bye");
}

// The options accept both "--port=8021" and a separate value. Fault rules land in faults, while
// the setup steps keep their command-line order as typed variants. The user operand splits at its
// first colon, so the password "pa:ss word" keeps its later colon and blank.
TEST(ServerOptions, ParseTheCommandLine) {
    std::string error;
    auto o =
        parse_server_options({"--data", "/d", "--port=8021", "--clear", "--fault", "greeting=split",
                              "--add-user", "ACME/ann:pa:ss word", "--add-cabinet", "ACME/Docs:All documents",
                              "--rename-enterprise", "OLD:NEW", "--valid-to", "ACME/ann=20270630"},
                             &error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->data_dir, "/d");
    EXPECT_EQ(o->port, 8021);
    EXPECT_TRUE(o->clear);
    ASSERT_EQ(o->faults.size(), 1u);
    EXPECT_TRUE(o->faults[0].actions.split);
    ASSERT_EQ(o->steps.size(), 4u);
    const auto& user = std::get<AddUserStep>(o->steps[0]);
    EXPECT_EQ(user.enterprise + "|" + user.userid + "|" + user.password, "ACME|ann|pa:ss word");
    const auto& cabinet = std::get<AddCabinetStep>(o->steps[1]);
    EXPECT_EQ(cabinet.name + "|" + cabinet.description, "Docs|All documents");
    EXPECT_EQ(std::get<RenameEnterpriseStep>(o->steps[2]).new_name, "NEW");
    const auto& valid = std::get<ValidToStep>(o->steps[3]);
    EXPECT_EQ(valid.enterprise + "|" + valid.userid + "|" + valid.date, "ACME|ann|20270630");

    // The cabinet option's key ends at the first "=", so the value "E:\stage=1" keeps both its
    // colon and its second "=". --cmd-page-size fills cmd_page_entries.
    o = parse_server_options(
        {"--data", "/d", "--cmd-page-size", "25", "--cabinet-option", "ACME/Docs:storlocl=E:\\stage=1"},
        &error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->cmd_page_entries, 25u);
    const auto& option = std::get<CabinetOptionStep>(o->steps.at(0));
    EXPECT_EQ(option.enterprise + "|" + option.name + "|" + option.key + "|" + option.value,
              "ACME|Docs|storlocl|E:\\stage=1");

    // The add-files operand is name:count with an optional :size that defaults to 0. The name
    // keeps its backslash, and a count of 100000 is accepted.
    o = parse_server_options(
        {"--data", "/d", "--add-files", "ACME/Docs:many\\file:100000", "--add-files", "ACME/Docs:x:2:4096"},
        &error);
    ASSERT_TRUE(o) << error;
    const auto& many = std::get<AddFilesStep>(o->steps.at(0));
    EXPECT_EQ(many.enterprise + "|" + many.cabinet + "|" + many.name, "ACME|Docs|many\\file");
    EXPECT_EQ(many.count, 100000u);
    EXPECT_EQ(many.size, 0u);
    EXPECT_EQ(std::get<AddFilesStep>(o->steps.at(1)).size, 4096u);

    // Each argument list must fail with an error. No arguments and no --data are both refused,
    // port 65536 is out of range, --clear takes no value, a zero file count fails, and a name
    // climbing out with ".." fails.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--port", "1"},
        {"--data"},
        {"--data", "/d", "--port", "65536"},
        {"--data", "/d", "--port", "12x"},
        {"--data", "/d", "--bogus"},
        {"--data", "/d", "--add-user", "ACME:pw"},
        {"--data", "/d", "--add-user", "ACME/ann"},
        {"--data", "/d", "--valid-to", "ACME=2027"},
        {"--data", "/d", "--rename-enterprise", "OLD"},
        {"--data", "/d", "--fault", "NOOP=explode"},
        {"--data", "/d", "--clear=1"},
        {"--data", "/d", "--cmd-page-size", "two"},
        {"--data", "/d", "--cabinet-option", "ACME/Docs:encrypt"},
        {"--data", "/d", "--cabinet-option", "ACME/Docs:=ON"},
        {"--data", "/d", "--cabinet-option", "ACME:encrypt=ON"},
        {"--data", "/d", "--add-files", "ACME/Docs:x"},
        {"--data", "/d", "--add-files", "ACME/Docs:x:0"},
        {"--data", "/d", "--add-files", "ACME/Docs:x:3:big"},
        {"--data", "/d", "--add-files", "ACME/Docs:up\\..\\x:3"},
        {"--data", "/d", "--add-files", "ACME:x:3"},
    };
    // Clearing error first makes the non-empty check prove that this call, and not an earlier one,
    // wrote a message.
    for (const auto& args : bad) {
        error.clear();
        EXPECT_FALSE(parse_server_options(args, &error)) << ::testing::PrintToString(args);
        EXPECT_FALSE(error.empty());
    }
}

// A password kept out of the command line: read from a file only its owner may read.
TEST(ServerOptions, ReadsAUsersPasswordFromAPrivateFile) {
    // The process id in the folder name keeps concurrent test runs from sharing one file.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("password-file-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "login").string();
    // Only the first line is the password, and its CR before the LF is dropped; a file with no
    // line end still counts. Modes 0644 and 0640 are refused while 0600 and 0400 pass. An empty
    // first line or an empty file is refused too.
    struct Case {
        std::string content;
        mode_t mode;
        std::string password;  // empty: refused
    } cases[] = {
        {"s3cret word\nsecond line\n", 0600, "s3cret word"},
        {"crlf\r\n", 0400, "crlf"},
        {"no line end", 0600, "no line end"},
        {"readable\n", 0644, ""},
        {"group\n", 0640, ""},
        {"\n", 0600, ""},
        {"", 0600, ""},
    };
    for (const Case& c : cases) {
        // Removing the file first matters because a previous case may have left it at 0400, which
        // would keep the stream from rewriting it.
        std::filesystem::remove(file);
        std::ofstream(file, std::ios::binary) << c.content;
        // chmod after writing sets the exact mode, whatever the process umask gave the new file.
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        std::string error;
        auto o =
            parse_server_options({"--data", "/d", "--add-user-password-file", "ACME/ann:" + file}, &error);
        // SCOPED_TRACE tags every failure in this iteration with the file content, which names the
        // case.
        SCOPED_TRACE(c.content);
        if (c.password.empty()) {
            EXPECT_FALSE(o);
            EXPECT_FALSE(error.empty());
            continue;
        }
        ASSERT_TRUE(o) << error;
        const auto& user = std::get<AddUserStep>(o->steps.at(0));
        EXPECT_EQ(user.enterprise + "|" + user.userid + "|" + user.password, "ACME|ann|" + c.password);
    }
    // A password file that does not exist is refused, and so is an operand lacking the ":file"
    // part.
    std::string error;
    EXPECT_FALSE(parse_server_options(
        {"--data", "/d", "--add-user-password-file", "ACME/ann:" + (folder / "none").string()}, &error));
    EXPECT_FALSE(parse_server_options({"--data", "/d", "--add-user-password-file", "ACME/ann"}, &error));
    // Cleanup runs only if no ASSERT above ended the test early.
    std::filesystem::remove_all(folder);
}

// A default ReplyForm with a key yields the keyed frame. Comparing hex renderings keeps a mismatch
// readable.
TEST(Wire, FrameRoundTripWithKnownKey) {
    const SessionKey key = {'K', 'e', 'y'};
    const std::string frame = bytes({0x3A, 0x02, 0, 0, 0, 8, 0xD9, 0xAF, 0x47, 0xA1, 0xF8, 0x7F, 0xC7, 0x78});
    EXPECT_EQ(hex_bytes(encode_reply("200 OK", ReplyForm{}, key)), hex_bytes(frame));

    // The "NEXT" appended after the frame must be left unread: consumed equals the frame's size
    // alone, so a caller can drop exactly that much and parse on.
    Extracted e = extract_message(frame + "NEXT", key);
    ASSERT_EQ(e.status, ExtractStatus::Message);
    EXPECT_EQ(e.line, "200 OK");
    EXPECT_EQ(e.consumed, frame.size());
    EXPECT_TRUE(e.framed);

    // The keep-alive of a running transfer has no line end; its frame delimits it.
    const std::string keepalive =
        bytes({0x3A, 0x02, 0,    0,    0,    0x14, 0xA5, 0xD0, 0x38, 0xD1, 0x97, 0x7F, 0x8F,
               0x37, 0xF7, 0x58, 0x06, 0x61, 0x31, 0xF3, 0x62, 0xA3, 0x38, 0x68, 0x7F, 0x10});
    // The line comes back from the frame with no CR LF, because here the frame alone delimits the
    // message.
    e = extract_message(keepalive, key);
    ASSERT_EQ(e.status, ExtractStatus::Message);
    EXPECT_EQ(e.line, "NOOP KEEPALIVE 65536");

    // The other forms a reply may take.
    EXPECT_EQ(encode_reply("200 OK", ReplyForm{}, {}), "200 OK\r\n");
    // With ClearLine the key is ignored, and with no key at all the default form is a clear line
    // too. The Frame kind without encryption carries the line with its CR LF.
    EXPECT_EQ(encode_reply("200 OK", ReplyForm{ReplyForm::Kind::ClearLine, 0}, key), "200 OK\r\n");
    EXPECT_EQ(encode_reply("200 OK", ReplyForm{ReplyForm::Kind::Frame, 0}, key),
              bytes({0x3A, 0, 0, 0, 0, 8}) + "200 OK\r\n");
}

// The cases mark the boundaries: incomplete input asks for more, while bad frame heads are fatal
// at once. A clear line of 65535 characters plus CR LF is accepted, while 65537 characters with no
// end yet are fatal without waiting.
TEST(Wire, ReadsClearLinesBesideFramesAndRefusesWhatNoClientSends) {
    const SessionKey key = {'K', 'e', 'y'};
    struct Case {
        std::string name, input;
        ExtractStatus status;
        std::string line;
    } cases[] = {
        {"clear line in a framed session", "PASV\r\nrest", ExtractStatus::Message, "PASV"},
        {"line without its end yet", "NOOP TIMEOUT 01:02:03 :", ExtractStatus::NeedMore, ""},
        {"frame head only", bytes({0x3A, 2, 0, 0, 0, 1}), ExtractStatus::NeedMore, ""},
        {"partial head", bytes({0x3A, 2, 0}), ExtractStatus::NeedMore, ""},
        {"clear frame of length 1", bytes({0x3A, 0, 0, 0, 0, 1}) + "X", ExtractStatus::Message, "X"},
        {"length 0", bytes({0x3A, 2, 0, 0, 0, 0}), ExtractStatus::Fatal, ""},
        {"top bit", bytes({0x3A, 2, 0x80, 0, 0, 8}), ExtractStatus::Fatal, ""},
        {"longer than 65535", bytes({0x3A, 2, 0, 1, 0, 0}), ExtractStatus::Fatal, ""},
        {"unknown type", bytes({0x3A, 5, 0, 0, 0, 8}), ExtractStatus::Fatal, ""},
        {"clear line too long", std::string(65537, 'A'), ExtractStatus::Fatal, ""},
        {"longest clear line", std::string(65535, 'A') + "\r\n", ExtractStatus::Message,
         std::string(65535, 'A')},
    };
    for (const auto& c : cases) {
        Extracted e = extract_message(c.input, key);
        EXPECT_EQ(e.status, c.status) << c.name;
        EXPECT_EQ(e.line, c.line) << c.name;
    }
    // Without a key a colon is just a character of a clear line.
    EXPECT_EQ(extract_message(":odd\r\n", {}).line, ":odd");

    // Only "NOOP KEEPALIVE" followed by digits counts; a missing number, a trailing CR, a
    // non-digit or any other word fails.
    EXPECT_TRUE(is_bare_keepalive("NOOP KEEPALIVE 65536"));
    for (const char* s : {"NOOP KEEPALIVE ", "NOOP KEEPALIVE 12\r", "NOOP KEEPALIVE x", "NOOP Sunday"})
        EXPECT_FALSE(is_bare_keepalive(s)) << s;
}

// Quoted operands take doubled quotes as one quote. The text after the closing quote comes back
// verbatim, leading comma or blank included. Leading blanks before the quote are skipped. An
// unquoted operand is taken whole with trailing blanks trimmed. A final "''" is an escaped quote,
// which leaves the text unclosed.
TEST(ServerNames, QuotedOperandsAndTheServersForm) {
    struct Case {
        std::string operand;
        bool ok;
        std::string text, rest;
    } quoted[] = {
        {"'a.txt'", true, "a.txt", ""},
        {"'it''s here',SRET=P", true, "it's here", ",SRET=P"},
        {"  ''''", true, "'", ""},
        {"'docs\\a.txt' SRET=D ", true, "docs\\a.txt", " SRET=D "},
        {"bare name ", true, "bare name", ""},
        {"'unclosed", false, "", ""},
        {"'ends in a doubled quote''", false, "", ""},
    };
    for (const auto& c : quoted) {
        auto got = parse_quoted_operand(c.operand);
        ASSERT_EQ(got.has_value(), c.ok) << c.operand;
        if (!got) continue;
        EXPECT_EQ(got->text, c.text) << c.operand;
        EXPECT_EQ(got->rest, c.rest) << c.operand;
    }

    // Normalizing turns slashes into backslashes, collapses repeats, and drops leading and
    // trailing separators, so "/" and "" both become empty. "." or ".." segments and a tab are
    // refused. A name of 256 characters is already too long.
    struct Name {
        std::string name;
        std::optional<std::string> form;
    } names[] = {
        {"docs\\a.txt", "docs\\a.txt"},
        {"/docs//sub/a.txt/", "docs\\sub\\a.txt"},
        {"\\*", "*"},
        {"/*", "*"},
        {"", ""},
        {"/", ""},
        {"a/../b", std::nullopt},
        {"./a", std::nullopt},
        {"a\tb", std::nullopt},
        {std::string(256, 'x'), std::nullopt},
        {std::string(1025, 'x'), std::nullopt},
    };
    for (const auto& n : names) EXPECT_EQ(normalize_server_name(n.name), n.form) << n.name;

    // folder_of and leaf_of split at the last backslash, and folder_chain lists every prefix in
    // order. name_within ignores case and compares whole segments, so "directory\x" is not within
    // "dir".
    EXPECT_EQ(folder_of("a\\b\\c"), "a\\b");
    EXPECT_EQ(leaf_of("a\\b\\c"), "c");
    EXPECT_EQ(folder_of("c"), "");
    EXPECT_EQ(folder_chain("a\\b\\c"), (std::vector<std::string>{"a", "a\\b", "a\\b\\c"}));
    EXPECT_TRUE(folder_chain("").empty());
    EXPECT_TRUE(name_within("Dir\\x", "dir"));
    EXPECT_TRUE(name_within("dir", "DIR"));
    EXPECT_FALSE(name_within("directory\\x", "dir"));
}

// "*" matches any run, even an empty one, and "?" matches exactly one character. The pattern must
// cover the whole text: "*a*b" fails on "ab ba" because the text does not end in b.
TEST(ServerNames, WildcardsMatchWithoutRegardToCase) {
    struct Case {
        std::string pattern, text;
        bool match;
    } cases[] = {
        {"*", "", true},          {"*", "anything", true}, {"*.TXT", "a.txt", true},
        {"a?c", "abc", true},     {"a?c", "ac", false},    {"*a*b*", "xxaYYbzz", true},
        {"*a*b", "ab ba", false}, {"a*", "A", true},       {"abc", "ABC", true},
        {"abc", "abcd", false},   {"**x", "yyx", true},    {"*.doc", "a.docx", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

// Quoted values keep their blanks, and the bare word "cmd" starts an embedded command taken
// verbatim to the end. The recorded text keeps the key=value transfer attributes in input order,
// the unknown "odd=1" included. It leaves out class, area, flags, STOLVAL and the embedded
// command.
TEST(SiteOptions, ParsesWordsValuesAndTheEmbeddedStore) {
    std::string error;
    auto site = parse_site(
        "class=\"My class\" area=\"DOCS A\" modified=20240131:235959 fsize=46 RETPD=30 VERCTL=(3,7Days) "
        "SRET=P "
        "RECFM=FB LRECL=80 BLKSIZE=800 odd=1 replace showsret showdirinfo CKXF STOLVAL=9 cmd STOL \"a b\\c\"",
        &error);
    ASSERT_TRUE(site) << error;
    EXPECT_EQ(site->class_name, "My class");
    EXPECT_EQ(site->area, "DOCS A");
    const TransferOptions& o = site->options;
    EXPECT_EQ(o.modified, "20240131:235959");
    EXPECT_EQ(o.file_size, 46u);
    EXPECT_EQ(o.retention_days, 30);
    ASSERT_TRUE(o.version_control);
    EXPECT_EQ(o.version_control->versions, 3);
    EXPECT_EQ(o.version_control->period, "7Days");
    EXPECT_EQ(o.sret, "P");
    EXPECT_EQ(o.recfm + "|" + o.lrecl + "|" + o.blksize, "FB|80|800");
    EXPECT_TRUE(o.replace && o.show_sret && o.show_dirinfo && o.byte_check);
    EXPECT_EQ(o.local_size, 9u);
    EXPECT_EQ(site->embedded, "STOL \"a b\\c\"");
    EXPECT_EQ(
        o.recorded,
        "modified=20240131:235959 fsize=46 RETPD=30 VERCTL=(3,7Days) SRET=P RECFM=FB LRECL=80 BLKSIZE=800 "
        "odd=1");

    // Callers' texts may start without a blank, carry runs of blanks, or hold "cmd" inside a value.
    site = parse_site("versions(*)   VERSION(0000003)  class=\"cmd x\"", &error);
    ASSERT_TRUE(site) << error;
    EXPECT_TRUE(site->options.all_versions);
    EXPECT_EQ(site->options.version, "0000003");
    EXPECT_EQ(site->class_name, "cmd x");
    EXPECT_FALSE(site->embedded);
    // A relative version such as "+1" is kept as written. RETPD reaches 99999, and the next line's
    // list refuses 100000.
    EXPECT_EQ(parse_site("VERSION(+1) EXPDT=20270101", &error)->options.version, "+1");
    EXPECT_EQ(parse_site("RETPD=99999", &error)->options.retention_days, 99'999);

    // Each error message must quote the offending input. Calendar checks refuse month 13, hour 24
    // and a nonexistent day, while number checks refuse signs, exponents and too many digits.
    for (const char* bad : {"modified=20241331:000000", "modified=20240131:246000", "modified=2024",
                            "FSIZE=-1", "FSIZE=x", "RETPD=1e3", "RETPD=100000", "EXPDT=20230230", "VERCTL=3",
                            "VERCTL=(x,1Days)", "VERSION(12345678)", "VERSION(x)", "STOLVAL=", "SRET=PP"}) {
        error.clear();
        EXPECT_FALSE(parse_site(bad, &error)) << bad;
        EXPECT_NE(error.find(bad), std::string::npos) << error;
    }

    // The discard date is today plus RETPD days, crossing month, leap-day and year ends; RETPD=0
    // yields today. EXPDT takes precedence over RETPD, and with neither the date is empty.
    struct Discard {
        std::string options, today, date;
    } discards[] = {
        {"RETPD=10", "20240225", "20240306"},  // through a leap day
        {"RETPD=1", "20231231", "20240101"},
        {"RETPD=0", "20240131", "20240131"},
        {"EXPDT=20300101 RETPD=5", "20240131", "20300101"},
        {"", "20240131", ""},
    };
    for (const auto& d : discards)
        EXPECT_EQ(discard_date(parse_site(d.options, nullptr)->options, d.today), d.date) << d.options;
}

// The field is always five characters. Up to 99999 it holds the exact digits, left-aligned; from
// 100000 it needs a K, M, G or T unit and must read back within 0.6%.
TEST(Listing, TheSizeFieldReadsBackWithinItsPrecision) {
    for (uint64_t bytes : {0ull, 7ull, 99999ull, 100000ull, 102399ull, 123456ull, 1023487ull, 1048576ull,
                           1572864ull, 104857600ull, 10737418240ull, 5000000000000ull}) {
        std::string field = size_text(bytes);
        ASSERT_EQ(field.size(), 5u) << bytes;
        if (bytes <= 99999) {
            EXPECT_EQ(std::stoull(field), bytes);
            EXPECT_NE(field[0], ' ') << "left-aligned: " << field;
            continue;
        }
        EXPECT_NE(std::string("KMGT").find(field.back()), std::string::npos) << field;
        EXPECT_NEAR(size_field_bytes(field), static_cast<double>(bytes), static_cast<double>(bytes) * 0.006)
            << bytes << " as " << field;
    }
}

// The columns stay fixed. Over-long fields are cut to their width ("VBLONGER" to "VBLON", "123456"
// to "12345"), lrecl is right-aligned in five columns, and the name, blanks and all, starts at the
// layout's name column.
TEST(Listing, LinesKeepTheirColumnsWhateverTheFieldsHold) {
    ListingEntry file;
    file.size = 46;
    file.modified = "20240131:235959";
    file.captured = "20261213:010203";
    file.discard = "20270101";
    file.versioned = true;
    file.versions = 3;
    file.recfm = "VBLONGER";
    file.lrecl = "80";
    file.blksize = "123456";
    file.sret = "P";
    file.name = "a name with blanks";
    ListingEntry folder;
    folder.folder = true;
    folder.modified = folder.captured = "20261213:010203";
    folder.name = "sub";

    // version is set and then cleared inside the loop, so the second layout again starts from an
    // unversioned entry.
    for (bool sret : {true, false}) {
        size_t at = sret ? kNameColumnWithSret : kNameColumn;
        std::string f = listing_line(file, sret);
        EXPECT_EQ(f.substr(0, 5), "46   ");
        EXPECT_EQ(f.substr(6, 15), "20240131:235959");
        EXPECT_EQ(f.substr(22, 15), "20261213:010203");
        EXPECT_EQ(f.substr(38, 8), "20270101");
        EXPECT_EQ(f[47], 'V');
        EXPECT_EQ(f.substr(49, 5), "VBLON");
        EXPECT_EQ(f.substr(55, 5), "   80");
        EXPECT_EQ(f.substr(61, 5), "12345");
        EXPECT_EQ(f.substr(at), "a name with blanks");
        EXPECT_EQ(f.substr(73, 4), sret ? "AP  " : "a na");
        std::string d = listing_line(folder, sret);
        EXPECT_EQ(d.substr(0, 5), "<dir>");
        EXPECT_EQ(d.substr(at), "sub");
        EXPECT_EQ(listing_header(sret).substr(0, 15), " size modified ");
        file.version = "0000002";
        EXPECT_EQ(listing_line(file, sret).substr(at), "0000002 a name with blanks");
        file.version.clear();
    }
    // The chosen line end follows the header, each entry and the end marker, so a CR-only listing
    // has no stray LF.
    EXPECT_EQ(listing_text({folder}, false, "\r"),
              listing_header(false) + "\r" + listing_line(folder, false) + "\r*** end of data\r");
    // Ids from 1 to 18 digits give paths of one length, beginning with year, month and day folders
    // taken from the captured timestamp.
    for (int64_t id : {int64_t{1}, int64_t{999999999999999999}}) {
        std::string path = local_storage_path("20261213:010203", id);
        EXPECT_EQ(path.size(), kLocalStoragePathLength) << path;
        EXPECT_EQ(path.substr(0, 11), "2026/12/13/");
    }
}

// The verb and object are lowercased, and plain words lose their quotes. An option's value keeps
// nested parentheses and inner quotes, and AFTER= is read into after, not into the words. Asking
// for an absent option yields nothing.
TEST(CmdLines, SplitIntoWordsOptionsAndPaging) {
    auto cmd = parse_cmd_line(
        "Show AREA \"My cab\" fields(area, desc) desc(Ann's (old) files) newname(\"a b\") AFTER=40 replace");
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->verb, "show");
    EXPECT_EQ(cmd->object, "area");
    EXPECT_EQ(cmd->words, (std::vector<std::string>{"My cab", "replace"}));
    EXPECT_EQ(cmd->option("fields"), "area, desc");
    EXPECT_EQ(cmd->option("desc"), "Ann's (old) files");
    EXPECT_EQ(cmd->option("newname"), "\"a b\"");
    EXPECT_FALSE(cmd->option("confirm"));
    EXPECT_EQ(cmd->after, 40u);
    // A quote in the middle of a token leaves the whole token one word.
    EXPECT_EQ(parse_cmd_line("set fileattr 'docs\\a b.txt'VERCTL=(3,7Days)")->words,
              std::vector<std::string>{"'docs\\a b.txt'VERCTL=(3,7Days)"});
    // An apostrophe inside a word, or one that nothing closes, is a character of it.
    for (const char* mask : {"O'Cab", "'Cab", "My Cab", "My  two  blanks", "*'*"}) {
        // words_text must reproduce the word span exactly, runs of blanks included, while the
        // options and AFTER= after it still parse.
        const auto line = parse_cmd_line(std::string("show area ") + mask + " fields(area) AFTER=3");
        ASSERT_TRUE(line) << mask;
        EXPECT_EQ(line->words_text, mask);
        EXPECT_EQ(line->option("fields"), "area") << mask;
        EXPECT_EQ(line->after, 3u) << mask;
    }
    // An empty line, a missing object, and an AFTER that is non-numeric or overflows 64 bits are
    // refused.
    for (const char* bad : {"", "show", "show area AFTER=x", "show area AFTER=99999999999999999999"})
        EXPECT_FALSE(parse_cmd_line(bad)) << bad;
}

// Paging is checked with a fixed page of 1000, ending at 1000 and 2000, and with 0, which fills
// each reply up to the line limit.
TEST(CmdLines, PagesFitOneReplyAndResumeWhereTheyStopped) {
    std::vector<std::vector<std::string>> entries;
    for (int i = 0; i < 3000; ++i)
        entries.push_back({"area: \"C" + std::to_string(i) + "\"", "desc: some text"});
    struct Case {
        size_t page_entries;
        std::vector<uint64_t> page_ends;  // the AFTER= of each next page, when fixed by the page size
    } cases[] = {
        {1000, {1000, 2000}}, {0, {}},  // as many as fit in 65,535 bytes
    };
    for (const auto& c : cases) {
        uint64_t after = 0;
        size_t pages = 0, seen = 0;
        for (;;) {
            std::string reply = page_reply("show area *", entries, after, c.page_entries, kMaxLine);
            ++pages;
            // The "+ 2" leaves room for the CR LF the reply still gets on the wire.
            ASSERT_LE(reply.size() + 2, kMaxLine);
            EXPECT_EQ(reply.substr(0, 4), "250-");
            for (size_t at = reply.find("area: "); at != std::string::npos; at = reply.find("area: ", at + 1))
                ++seen;
            std::string last_line = reply.substr(reply.rfind("\r\n") + 2);
            if (last_line.rfind("250 ..more after ", 0) != 0) {
                EXPECT_EQ(last_line, "250 End of list, 3000 entries");
                break;
            }
            // 17 is the length of "250 ..more after ", so the number that follows is where the
            // next page resumes.
            uint64_t next = std::stoull(last_line.substr(17));
            if (!c.page_ends.empty()) {
                EXPECT_EQ(next, c.page_ends.at(pages - 1));
            }
            // The resume point must grow, or this loop would never end.
            ASSERT_GT(next, after);
            after = next;
        }
        // Counting "area: " across all pages proves that every entry was sent once, with none lost
        // or repeated.
        EXPECT_EQ(seen, entries.size());
        EXPECT_GT(pages, 1u);
    }
    // One entry always goes, whatever the limit, so that the client gets on.
    std::string one = page_reply("t", {{std::string(70000, 'x')}, {"y"}}, 0, 0, kMaxLine);
    EXPECT_NE(one.find("250 ..more after 1"), std::string::npos);
}

}  // namespace
