// The archive server's pure parsers and wire encoding, case by case, without a socket.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/command.h"
#include "server/faults.h"
#include "server/options.h"
#include "server/wire.h"
#include "tests/server/wire_client.h"

namespace {

using namespace archive;

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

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
    for (const auto& c : cases) {
        Command got = parse_command_line(c.line);
        EXPECT_EQ(got.verb, c.verb) << c.line;
        EXPECT_EQ(got.operand, c.operand) << c.line;
    }
}

TEST(ParseCommandLine, OperandsOfTheLogonAndSessionCommands) {
    auto secret = split_secret_logon("my pass word ACME/ann/mac:0a0b");
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->password, "my pass word");
    EXPECT_EQ(secret->target, "ACME/ann/mac:0a0b");
    EXPECT_FALSE(split_secret_logon("nopassword"));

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
    for (const auto& t : targets) {
        auto got = parse_logon_target(t.text);
        ASSERT_EQ(got.has_value(), t.ok) << t.text;
        if (!got) continue;
        EXPECT_EQ(got->enterprise, t.enterprise);
        EXPECT_EQ(got->userid, t.userid);
        EXPECT_EQ(got->mac, t.mac);
    }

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

    auto pair = parse_session_pair("4711 0815");
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->id1, "4711");
    EXPECT_EQ(pair->id2, "0815");
    EXPECT_FALSE(parse_session_pair("4711"));
    EXPECT_FALSE(parse_session_pair("1 2 3"));
}

TEST(ParseCommandLine, MessageTextAndTraceMasking) {
    EXPECT_EQ(extract_msg_text("Sunday, December 13, 2026 01:07 PM MSG(Work (a) done)"), "Work (a) done");
    EXPECT_EQ(extract_msg_text("MSG(Transfer cancelled by user)"), "Transfer cancelled by user");
    EXPECT_EQ(extract_msg_text("MSG()"), "");
    EXPECT_FALSE(extract_msg_text("Sunday, December 13, 2026 01:07 PM"));
    EXPECT_FALSE(extract_msg_text("MSG(unclosed"));

    struct Case {
        std::string line, traced;
    } cases[] = {
        {"PASS secret", "PASS ******"},
        {"PASS ", "PASS "},
        {"$+xP:pass word ACME/ann/mac:01", "$+xP:********* ACME/ann/mac:01"},
        {"$+xP:alone", "$+xP:*****"},
        {"NOOP a\nS9 closed", "NOOP a\\x0AS9 closed"},
        {"USER ACME/ann/mac:", "USER ACME/ann/mac:"},
    };
    for (const auto& c : cases) EXPECT_EQ(trace_text_of_command(c.line), c.traced) << c.line;
}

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

    for (const char* bad : {"NOOP", "=split", "NOOP=", "NOOP=explode", "NOOP#0=split", "NOOP#x=split",
                            "NOOP=frametype:256", "#2=split"}) {
        std::string error;
        EXPECT_FALSE(parse_fault_rule(bad, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }

    FaultPlan plan(
        {*parse_fault_rule("noop=split", nullptr), *parse_fault_rule("NOOP#2=reply:421 bye", nullptr)});
    EXPECT_TRUE(plan.actions_for("NOOP", 1).split);
    EXPECT_FALSE(plan.actions_for("NOOP", 1).reply);
    EXPECT_EQ(plan.actions_for("NOOP", 2).reply, "421 bye");
    EXPECT_FALSE(plan.actions_for("QUIT", 2).any());
}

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
    };
    for (const auto& args : bad) {
        error.clear();
        EXPECT_FALSE(parse_server_options(args, &error)) << ::testing::PrintToString(args);
        EXPECT_FALSE(error.empty());
    }
}

TEST(Wire, FrameRoundTripWithKnownKey) {
    const SessionKey key = {'K', 'e', 'y'};
    const std::string frame = bytes({0x3A, 0x02, 0, 0, 0, 8, 0xD9, 0xAF, 0x47, 0xA1, 0xF8, 0x7F, 0xC7, 0x78});
    EXPECT_EQ(hex_bytes(encode_reply("200 OK", ReplyForm{}, key)), hex_bytes(frame));

    Extracted e = extract_message(frame + "NEXT", key);
    ASSERT_EQ(e.status, ExtractStatus::Message);
    EXPECT_EQ(e.line, "200 OK");
    EXPECT_EQ(e.consumed, frame.size());
    EXPECT_TRUE(e.framed);

    // The keep-alive of a running transfer has no line end; its frame delimits it.
    const std::string keepalive =
        bytes({0x3A, 0x02, 0,    0,    0,    0x14, 0xA5, 0xD0, 0x38, 0xD1, 0x97, 0x7F, 0x8F,
               0x37, 0xF7, 0x58, 0x06, 0x61, 0x31, 0xF3, 0x62, 0xA3, 0x38, 0x68, 0x7F, 0x10});
    e = extract_message(keepalive, key);
    ASSERT_EQ(e.status, ExtractStatus::Message);
    EXPECT_EQ(e.line, "NOOP KEEPALIVE 65536");

    // The other forms a reply may take.
    EXPECT_EQ(encode_reply("200 OK", ReplyForm{}, {}), "200 OK\r\n");
    EXPECT_EQ(encode_reply("200 OK", ReplyForm{ReplyForm::Kind::ClearLine, 0}, key), "200 OK\r\n");
    EXPECT_EQ(encode_reply("200 OK", ReplyForm{ReplyForm::Kind::Frame, 0}, key),
              bytes({0x3A, 0, 0, 0, 0, 8}) + "200 OK\r\n");
}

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

    EXPECT_TRUE(is_bare_keepalive("NOOP KEEPALIVE 65536"));
    for (const char* s : {"NOOP KEEPALIVE ", "NOOP KEEPALIVE 12\r", "NOOP KEEPALIVE x", "NOOP Sunday"})
        EXPECT_FALSE(is_bare_keepalive(s)) << s;
}

}  // namespace
