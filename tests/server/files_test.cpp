// Storing, retrieving, listing and the file commands of the archive server, spoken to over
// loopback with raw bytes on the control connection and real data connections.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/server/wire_client.h"
#include "tests/support/archive_server.h"
#include "tests/support/test_files.h"

namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kSetup = {"--add-user",       "ACME/ann:pw",
                                         "--add-cabinet",    "ACME/DOCS:Documents",
                                         "--add-cabinet",    "ACME/LOCAL:Kept locally",
                                         "--cabinet-option", "ACME/LOCAL:storlocl=E:\\stage"};
constexpr const char* kDate = "NOOP Sunday, December 13, 2026 01:07 PM";

std::vector<std::string> setup(std::vector<std::string> extra = {}, bool clear = false) {
    std::vector<std::string> args = kSetup;
    if (clear) args.push_back("--clear");
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

bool starts(const std::string& s, const std::string& prefix) {
    return s.rfind(prefix, 0) == 0;
}

std::string quoted(const std::string& name) {
    std::string out = "'";
    for (char c : name) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

std::vector<std::string> split_lines(const std::string& text, const std::string& end = "\r\n") {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = text.find(end, start)) != std::string::npos; start = at + end.size())
        lines.push_back(text.substr(start, at - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// A logged-on client of the control connection with the steps of the client's functions.
class Peer {
  public:
    explicit Peer(ArchiveServerProcess& server) : c(server.Port()) {
        c.ReadGreeting();
        if (c.framed()) {
            c.Send("$+xP:pw ACME/ann/mac:0a0b0c0d0e0f");
        } else {
            c.Send("USER ACME/ann/mac:0a0b0c0d0e0f");
            c.ReadReply();
            c.Send("PASS pw");
        }
        std::string r = c.ReadReply().value_or("(none)");
        if (!starts(r, "230")) throw std::runtime_error("logon failed: " + r);
    }

    std::string tag() const { return "S" + c.fields().field[0]; }

    // PASV goes in clear, as the client sends it.
    std::string Ask(const std::string& line) {
        c.Send(line, line == "PASV");
        return c.ReadReply().value_or("(no reply)");
    }

    std::unique_ptr<DataClient> Passive() {
        std::string reply = Ask("PASV");
        uint16_t port = passive_port(reply);
        if (port == 0) throw std::runtime_error("no passive port in: " + reply);
        return std::make_unique<DataClient>(port);
    }

    struct Transfer {
        std::string first, data, completion;
    };

    // SITE (when given), PASV, STOR, the bytes, the close of the data connection.
    Transfer Store(const std::string& name, const std::string& bytes, const std::string& site = "") {
        if (!site.empty()) {
            EXPECT_EQ(Ask("SITE " + site), "200 SITE options accepted") << site;
        }
        auto data = Passive();
        Transfer t;
        t.first = Ask("STOR " + quoted(name));
        if (!starts(t.first, "1")) return t;
        data->SendAll(bytes);
        data->Close();
        t.completion = c.ReadReply().value_or("(no completion)");
        return t;
    }

    // SITE (when given), PASV, the command, the data until the server closes, the completion.
    // The data as received: file data is never framed, and listings are not unless a fault says so.
    Transfer Fetch(const std::string& line, const std::string& site = "") {
        if (!site.empty()) {
            EXPECT_EQ(Ask("SITE " + site), "200 SITE options accepted") << site;
        }
        auto data = Passive();
        Transfer t;
        t.first = Ask(line);
        auto bytes = data->ReadUntilClosed();
        if (!starts(t.first, "1")) {
            EXPECT_EQ(bytes, "") << "a refused transfer closes its data connection: " << line;
            return t;
        }
        t.data = bytes.value_or("(data connection not closed)");
        t.completion = c.ReadReply().value_or("(no completion)");
        return t;
    }

    WireClient c;
};

std::string completion(size_t n) {
    return "250 Transfer complete, bytes=" + std::to_string(n);
}

// The regular files under a folder, recursively.
std::vector<std::filesystem::path> files_below(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out.push_back(e.path());
    return out;
}

TEST(ArchiveFiles, StoresAndRetrievesTheStreamByteForByte) {
    struct Payload {
        std::string name, bytes;
    };
    std::string every_byte;
    for (int i = 0; i < 3 * 256; ++i) every_byte += static_cast<char>(i);
    const std::vector<Payload> payloads = {
        {"empty", ""},
        {"line ends and colons", ":\x02\r\n:a\nb\rc"},
        {"every byte value", every_byte},
        {"more than one chunk", NoiseBytes(300001, 7)},
    };
    for (bool clear : {false, true}) {
        SCOPED_TRACE(clear ? "clear session" : "framed session");
        ArchiveServerProcess server(setup({}, clear));
        Peer p(server);
        ASSERT_EQ(p.c.framed(), !clear);
        for (size_t i = 0; i < payloads.size(); ++i) {
            SCOPED_TRACE(payloads[i].name);
            const std::string name = "docs\\it's " + std::to_string(i) + ".bin";
            auto stored = p.Store(name, payloads[i].bytes, "area=\"DOCS\" modified=20240131:235959 CKXF");
            EXPECT_TRUE(starts(stored.first, "150")) << stored.first;
            EXPECT_EQ(stored.completion, completion(payloads[i].bytes.size()));
            EXPECT_EQ(p.Ask("CKXF " + std::to_string(payloads[i].bytes.size())), "200 OK");

            auto got = p.Fetch("RETR " + quoted(name));
            ASSERT_TRUE(starts(got.first, "125 ")) << got.first;
            // The client reads the file time 10 characters after the D of "DIR(".
            size_t dir = got.first.find("DIR(");
            ASSERT_NE(dir, std::string::npos) << got.first;
            EXPECT_EQ(got.first.substr(dir + 10, 15), "20240131:235959") << got.first;
            EXPECT_TRUE(got.data == payloads[i].bytes)
                << "sizes " << got.data.size() << " and " << payloads[i].bytes.size();
            EXPECT_EQ(got.completion, completion(payloads[i].bytes.size()));
        }
        EXPECT_EQ(p.Ask("CKXF 1"), "550 Count mismatch");
        // The stored bytes are named by the catalogue, never by the names the client gave.
        for (const auto& f : files_below(server.DataDir()))
            EXPECT_EQ(f.filename().string().find(".bin"), std::string::npos) << f;
    }
}

TEST(ArchiveFiles, AnswersKeepAlivesWhileTheDataConnectionIsOpen) {
    for (bool clear : {false, true}) {
        SCOPED_TRACE(clear ? "clear session" : "framed session");
        ArchiveServerProcess server(setup({}, clear));
        Peer p(server);
        const std::string bytes = NoiseBytes(100000, 3);
        ASSERT_EQ(p.Ask("SITE area=\"DOCS\""), "200 SITE options accepted");
        auto data = p.Passive();
        ASSERT_EQ(p.Ask("STOR 'k.bin'"), "150 Opening data connection");
        data->SendAll(bytes.substr(0, 40000));
        // The client sends no more data until the keep-alive (without a line end) is answered.
        p.c.SendKeepAlive(40000);
        EXPECT_EQ(p.c.ReadReply(), "200 OK");
        data->SendAll(bytes.substr(40000));
        data->Close();
        EXPECT_EQ(p.c.ReadReply(), completion(bytes.size()));
        EXPECT_EQ(p.Fetch("RETR 'k.bin'").data.size(), bytes.size());
    }

    // On retrieval the slow fault holds the data after the first 64 KiB, while the keep-alive
    // is answered.
    ArchiveServerProcess server(setup({"--fault", "RETR=slow:1500"}));
    Peer p(server);
    const std::string bytes = NoiseBytes(70000, 5);
    ASSERT_EQ(p.Store("r.bin", bytes, "area=\"DOCS\"").completion, completion(bytes.size()));
    auto data = p.Passive();
    ASSERT_TRUE(starts(p.Ask("RETR 'r.bin'"), "125"));
    std::string got;
    while (got.size() < 65536) {
        std::string some = data->ReadSome(WireClient::kWait);
        ASSERT_FALSE(some.empty());
        got += some;
    }
    p.c.SendKeepAlive(got.size());
    EXPECT_EQ(p.c.ReadReply(), "200 OK");
    got += data->ReadUntilClosed().value_or("");
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_EQ(p.c.ReadReply(), completion(bytes.size()));
}

TEST(ArchiveFiles, RefusesReplacesOrKeepsVersionsOfAnExistingFile) {
    ArchiveServerProcess server(setup());
    Peer p(server);
    struct Step {
        std::string site, bytes, first;
    } steps[] = {
        {"area=\"DOCS\" modified=20240101:101010 FSIZE=1000", "one", "150"},
        {"modified=20240202:020202 FSIZE=2000", "two",
         "550 RUQF004E File exists nfsz=1000 mod=20240101:101010"},
        {"modified=20240202:020202 FSIZE=2000 replace", "two", "150"},
        // From here on the file keeps two versions; the version option is recorded with it.
        {"modified=20240303:030303 VERCTL=(2,7Days)", "three", "150"},
        {"modified=20240404:040404", "four", "150"},
    };
    for (const Step& s : steps) {
        auto t = p.Store("r.txt", s.bytes, s.site);
        EXPECT_TRUE(starts(t.first, s.first)) << s.site << ": " << t.first;
    }

    auto versions = p.Fetch("LIST 'r.txt'", "versions(*)");
    ASSERT_TRUE(starts(versions.first, "150")) << versions.first;
    std::vector<std::string> names;
    for (const std::string& line : split_lines(versions.data))
        if (line.size() > 73 && line[0] != ' ' && !starts(line, "***")) names.push_back(line.substr(73));
    EXPECT_EQ(names, (std::vector<std::string>{"0000002 r.txt", "0000003 r.txt"}));

    struct Get {
        std::string site, first, data;
    } gets[] = {
        {"", "125 Sending file DIR(FILE, 20240404:040404)", "four"},
        {"VERSION(0000002)", "125 Sending file DIR(FILE, 20240303:030303)", "three"},
        {"VERSION(0000001)", "451 RUQF015W", ""},
    };
    for (const Get& g : gets) {
        auto t = p.Fetch("RETR 'r.txt'", g.site);
        EXPECT_TRUE(starts(t.first, g.first)) << g.site << ": " << t.first;
        EXPECT_EQ(t.data, g.data) << g.site;
    }
    // Replaced and dropped versions leave no bytes behind.
    EXPECT_EQ(files_below(server.DataDir() / "files").size(), 2u);
}

TEST(ArchiveFiles, RefusesStoresItCannotKeep) {
    ArchiveServerProcess server(setup());
    Peer p(server);
    ASSERT_EQ(p.Ask("SITE area=\"DOCS\""), "200 SITE options accepted");
    ASSERT_TRUE(starts(p.Ask("MKD 'taken'"), "257"));
    EXPECT_EQ(p.Ask("STOR 'a.txt'"), "425 Use PASV first");
    struct Case {
        std::string site, name, reply;
    } cases[] = {
        {"area=\"NOWHERE\"", "a.txt", "550 RUQF018E Cabinet NOWHERE not found"},
        {"area=\"DOCS\"", "up\\..\\a.txt", "450 RUQF030E Invalid file name"},
        {"", "taken", "450 RUQF031E A folder has that name"},
    };
    for (const Case& c : cases) EXPECT_EQ(p.Store(c.name, "x", c.site).first, c.reply) << c.name;
}

TEST(ArchiveFiles, MakesAFolderOnceUnlessReplaced) {
    ArchiveServerProcess server(setup());
    Peer p(server);
    ASSERT_EQ(p.Ask("SITE area=\"DOCS\""), "200 SITE options accepted");
    struct Case {
        std::string site, reply;
    } cases[] = {
        {"", "257 \"proj\\sub\" created"},
        {"", "550 YIXCAT046E Folder exists"},
        {"replace", "257 \"proj\\sub\" created"},
    };
    for (const Case& c : cases) {
        if (!c.site.empty()) {
            ASSERT_EQ(p.Ask("SITE " + c.site), "200 SITE options accepted");
        }
        EXPECT_EQ(p.Ask("MKD 'proj/sub'"), c.reply);
    }
    // The parent is there too; the client's folder tree reads folder names from column 73.
    for (const char* mask : {"*", "proj/*"}) {
        auto list = p.Fetch(std::string("DLST ") + quoted(mask));
        auto lines = split_lines(list.data);
        ASSERT_EQ(lines.size(), 3u) << list.data;
        EXPECT_EQ(lines[1].substr(0, 5), "<dir>");
        EXPECT_EQ(lines[1].substr(73), mask[0] == '*' ? "proj" : "sub");
    }
}

TEST(ArchiveFiles, RetrievalRefusalsTheClientTellsApart) {
    ArchiveServerProcess server(setup());
    Peer p(server);
    // Local storage: STOL alone, and embedded in SITE, both answer a 33-character path.
    ASSERT_EQ(p.Ask("SITE area=\"LOCAL\" STOLVAL=12 modified=20240131:235959"), "200 SITE options accepted");
    std::string plain = p.Ask("STOL \"kept\\one.dat\"");
    std::string embedded = p.Ask("SITE STOLVAL=7 cmd STOL \"kept\\two.dat\"");
    const std::regex path_reply(R"(250 (\d{4}/\d{2}/\d{2}/\d{18}\.dat) stored)");
    std::smatch m;
    std::string local_path;
    for (const std::string& reply : {plain, embedded}) {
        ASSERT_TRUE(std::regex_match(reply, m, path_reply)) << reply;
        EXPECT_EQ(m[1].length(), 33);
        if (local_path.empty()) local_path = m[1];
    }
    EXPECT_NE(plain, embedded);

    ASSERT_EQ(p.Ask("SITE area=\"DOCS\""), "200 SITE options accepted");
    ASSERT_EQ(p.Ask("TYPE A"), "200 Type set to A");
    ASSERT_EQ(p.Store("notes.txt", "text\r\n").completion, completion(6));
    ASSERT_EQ(p.Ask("TYPE I"), "200 Type set to I");

    struct Case {
        std::string site, line, reply;
    } cases[] = {
        {"", "RETR 'notes.txt'", "451 RUQF017E File is ascii, use TYPE A"},
        {"", "RETR 'missing.txt'", "451 RUQF023E No matching file"},
        {"area=\"LOCAL\"", "RETR 'kept/one.dat'",
         "451 RUQF019E File kept locally, cannot open file " + local_path + " from server"},
    };
    for (const Case& c : cases) EXPECT_EQ(p.Fetch(c.line, c.site).first, c.reply) << c.line;

    // The client answers the text-file refusal with TYPE A, PASV and RETR again.
    ASSERT_EQ(p.Ask("SITE area=\"DOCS\""), "200 SITE options accepted");
    ASSERT_EQ(p.Fetch("RETR 'notes.txt'").first, "451 RUQF017E File is ascii, use TYPE A");
    ASSERT_EQ(p.Ask("TYPE A"), "200 Type set to A");
    auto again = p.Fetch("RETR 'notes.txt'");
    EXPECT_TRUE(starts(again.first, "125")) << again.first;
    EXPECT_EQ(again.data, "text\r\n");
}

std::string days_later(const std::string& yyyymmdd, int days) {
    using namespace std::chrono;
    year_month_day d{year{std::stoi(yyyymmdd.substr(0, 4))},
                     month{unsigned(std::stoi(yyyymmdd.substr(4, 2)))},
                     day{unsigned(std::stoi(yyyymmdd.substr(6, 2)))}};
    year_month_day later{sys_days{d} + std::chrono::days{days}};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02u%02u", int(later.year()), unsigned(later.month()),
                  unsigned(later.day()));
    return buf;
}

TEST(ArchiveFiles, ListsInTheFixedColumnsWithAndWithoutTheRetrievalColumn) {
    ArchiveServerProcess server(setup());
    Peer p(server);
    ASSERT_EQ(p.Ask("SITE area=\"DOCS\""), "200 SITE options accepted");
    ASSERT_TRUE(starts(p.Ask("MKD 'proj'"), "257"));
    ASSERT_EQ(p.Store("a.txt", "abc",
                      "modified=20240131:235959 FSIZE=123456 RETPD=10 SRET=P RECFM=FB LRECL=80 BLKSIZE=800")
                  .completion,
              completion(3));
    ASSERT_EQ(p.Store("b.log", "de").completion, completion(2));

    struct Case {
        std::string line;
        size_t name_column;
        std::vector<std::string> names;
    } cases[] = {
        {"LIST '*',SRET=P", 78, {"proj", "a.txt", "b.log"}},
        {"LIST '/*'", 73, {"proj", "a.txt", "b.log"}},
        {"FLST '*.txt'", 73, {"a.txt"}},
        {"DLST '*'", 73, {"proj"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto list = p.Fetch(c.line);
        ASSERT_TRUE(starts(list.first, "150")) << list.first;
        EXPECT_EQ(list.completion, completion(list.data.size()));
        auto lines = split_lines(list.data);
        ASSERT_GE(lines.size(), 2u) << list.data;
        EXPECT_EQ(lines.front().substr(0, 15), " size modified ");
        EXPECT_EQ(lines.back(), "*** end of data");
        std::vector<std::string> names;
        for (size_t i = 1; i + 1 < lines.size(); ++i) {
            const std::string& l = lines[i];
            ASSERT_GT(l.size(), c.name_column) << l;
            std::string name = l.substr(c.name_column);
            names.push_back(name);
            EXPECT_EQ(l.substr(0, 5) == "<dir>", name == "proj") << l;
            if (name != "a.txt") continue;
            EXPECT_NEAR(size_field_bytes(l.substr(0, 5)), 123456, 123456 * 0.01) << l;
            EXPECT_EQ(l.substr(6, 15), "20240131:235959");
            EXPECT_EQ(l.substr(38, 8), days_later(l.substr(22, 8), 10)) << "discard = captured + RETPD";
            EXPECT_EQ(l.substr(49, 5), "FB   ");
            EXPECT_EQ(l.substr(55, 5), "   80");
            EXPECT_EQ(l.substr(61, 5), "  800");
            if (c.name_column == 78) {
                EXPECT_EQ(l[74], 'P') << "the scheduled-retrieval mark";
            }
        }
        EXPECT_EQ(names, c.names);
    }

    for (const char* empty : {"LIST 'nothing*'", "LIST 'proj'", "DLST 'proj/*'"})
        EXPECT_EQ(p.Fetch(empty).first, "451 RUQF023E No files found") << empty;
    ASSERT_EQ(p.Store("proj\\c.txt", "c").completion, completion(1));
    for (const char* folder : {"LIST 'proj'", "LIST 'proj/*'", "LIST 'proj\\*'"}) {
        auto lines = split_lines(p.Fetch(folder).data);
        ASSERT_EQ(lines.size(), 3u) << folder;
        EXPECT_EQ(lines[1].substr(73), "c.txt") << folder;
    }
}

TEST(ArchiveFiles, AbortGivesOne426AndNoCompletion) {
    ArchiveServerProcess server(setup({"--fault", "RETR=slow:5000"}));
    Peer p(server);
    const std::string bytes = NoiseBytes(70000, 9);
    ASSERT_EQ(p.Store("big.bin", bytes, "area=\"DOCS\"").completion, completion(bytes.size()));

    struct Case {
        std::string name;
        std::function<std::unique_ptr<DataClient>()> start;  // a transfer under way, or none
        std::string abort_line;
    } cases[] = {
        {"during a retrieval",
         [&] {
             auto data = p.Passive();
             EXPECT_TRUE(starts(p.Ask("RETR 'big.bin'"), "125"));
             EXPECT_FALSE(data->ReadSome(WireClient::kWait).empty());
             return data;
         },
         "ABOR  at user request"},
        {"during a store",
         [&] {
             auto data = p.Passive();
             EXPECT_TRUE(starts(p.Ask("STOR 'half.bin'"), "150"));
             data->SendAll(bytes.substr(0, 1000));
             return data;
         },
         "ABOR reasoncode=6 lastsocketerror=0"},
        {"with no transfer", [] { return std::unique_ptr<DataClient>(); }, "ABOR  at user request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto data = c.start();
        p.c.Send(c.abort_line);
        EXPECT_EQ(p.c.ReadReply(), "426 Transfer aborted");
        if (data) {
            EXPECT_TRUE(data->ReadUntilClosed()) << "the server closed the data connection";
        }
        p.c.Send(kDate);
        auto next = p.c.ReadReply();
        EXPECT_TRUE(next && starts(*next, "200 - "))
            << "no completion came in between: " << next.value_or("");
    }
    EXPECT_EQ(p.Fetch("RETR 'half.bin'").first, "451 RUQF023E No matching file")
        << "an aborted store keeps nothing";
}

// The frame that starts `bytes`, whole, or none yet.
std::optional<size_t> whole_frame(const std::string& bytes) {
    if (bytes.size() < 6) return std::nullopt;
    size_t len = (size_t(uint8_t(bytes[2])) << 24) | (size_t(uint8_t(bytes[3])) << 16) |
                 (size_t(uint8_t(bytes[4])) << 8) | size_t(uint8_t(bytes[5]));
    if (bytes.size() < 6 + len) return std::nullopt;
    return 6 + len;
}

TEST(ArchiveFiles, CmdOutputComesInOneFrameAndPages) {
    std::vector<std::string> args = {"--cmd-page-size", "2"};
    for (const char* name : {"A1:one", "A2:two", "A3:three", "A4:four", "A5:five"}) {
        args.push_back("--add-cabinet");
        args.push_back(std::string("ACME/") + name);
    }
    ArchiveServerProcess server(setup(args));
    Peer p(server);
    const std::string show = "cmd show area A* fields(area,desc)";
    std::vector<std::string> seen;
    std::string text = show;
    for (const char* last : {"250 ..more after 2", "250 ..more after 4", "250 End of list, 5 entries"}) {
        p.c.Send(text);
        std::string bytes;
        while (!whole_frame(bytes)) {
            std::string some = p.c.ReadSome(WireClient::kWait);
            ASSERT_FALSE(some.empty()) << hex_bytes(bytes);
            bytes += some;
        }
        EXPECT_EQ(*whole_frame(bytes), bytes.size()) << "the whole reply is one frame";
        auto lines = split_lines(p.c.DecodeFrames(bytes));
        ASSERT_GE(lines.size(), 2u);
        EXPECT_TRUE(starts(lines.front(), "250-")) << lines.front();
        EXPECT_EQ(lines.back(), last);
        for (const std::string& l : lines)
            if (starts(l, "area: \"")) seen.push_back(l.substr(7, l.size() - 8));
        if (starts(last, "250 ..more after "))
            text = show + " AFTER=" + std::string(last).substr(std::string("250 ..more after ").size());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"A1", "A2", "A3", "A4", "A5"}));

    struct Case {
        std::string line, reply;
    } cases[] = {
        {"cmd add area \"A1\" desc(again)", "450 YIXHAD001E Cabinet A1 exists"},
        {"cmd add cabinet \"New one\" desc(Fresh (and new))", "250 Cabinet New one added"},
        {"cmd rename area \"Nope\" newname(\"B\") confirm(rename,\"B\")",
         "550 YIXCAT007E Cabinet Nope not found"},
        {"cmd rename area \"A2\" newname(\"A1\") confirm(rename,\"A1\")", "550 YIXCAT007E Cabinet A1 exists"},
        {"cmd rename area \"A2\" newname(\"B2\") confirm(rename,\"B9\")",
         "550 YIXCAT007E Rename of A2 not confirmed"},
        {"cmd rename cabinet \"A2\" newname(\"B2\") confirm(rename,\"B2\")", "250 Cabinet A2 renamed to B2"},
        {"cmd show cabinet \"New one\"",
         "250-show cabinet New one|cabinet: \"New one\"|desc: Fresh (and new)|storlocl: |encrypt: "
         "ON|compress: ON|"
         "keeppath: OFF|storeas: OFF|renames: OFF|250 End of list, 1 entries"},
        {"cmd add user \"u1\" password(s3cr3t pw) name(Ursula)", "250 User u1 added"},
        {"cmd frobnicate", "500 YIXCMD001E Unknown command"},
    };
    for (const Case& c : cases) {
        p.c.Send(c.line);
        std::string reply = p.c.ReadReply().value_or("(none)");
        for (size_t at; (at = reply.find("\r\n")) != std::string::npos;) reply.replace(at, 2, "|");
        EXPECT_EQ(reply, c.reply) << c.line;
    }
    ASSERT_TRUE(server.WaitForLine(p.tag() + " < cmd add user \"u1\" password(*********) name(Ursula)"));
    for (const auto& line : server.Lines()) EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
}

TEST(ArchiveFiles, DeletesRenamesAndMarks) {
    ArchiveServerProcess server(setup());
    Peer p(server);
    ASSERT_EQ(p.Ask("SITE area=\"DOCS\""), "200 SITE options accepted");
    for (const char* name : {"x.txt", "y.txt", "dir\\z.txt"})
        ASSERT_EQ(p.Store(name, name).completion, completion(std::string(name).size()));
    struct Step {
        std::string line, reply;
    } steps[] = {
        {"DELE 'x.txt'", "250 File deleted"},
        {"DELE 'x.txt'", "550 RUQF012E File not found"},
        {"RNFR 'nope'", "550 RUQF012E File not found"},
        {"RNTO 'w.txt'", "503 RNFR first"},
        {"RNFR 'y.txt'", "350 Ready for RNTO"},
        {"RNTO 'dir\\z.txt'", "550 RUQF004E dir\\z.txt exists"},
        {"RNFR 'y.txt'", "350 Ready for RNTO"},
        {"RNTO 'w.txt'", "250 Renamed"},
        {"RNFR 'dir'", "350 Ready for RNTO"},
        {"RNTO 'moved/deeper'", "250 Renamed"},
        {"ALTR FILE 'w.txt' SRET=D ", "250 OK"},
        {"ALTR FILE 'x.txt' SRET=D ", "550 RUQF012E File not found"},
        {std::string("CATALOG ") + std::string("\x01\x02\xff", 3), "250 Catalog accepted"},
    };
    for (const Step& s : steps) EXPECT_EQ(p.Ask(s.line), s.reply) << s.line;
    ASSERT_TRUE(server.WaitForLine(p.tag() + " < CATALOG <3 bytes>"));

    auto moved = p.Fetch("RETR 'moved\\deeper\\z.txt'");
    EXPECT_EQ(moved.data, "dir\\z.txt");
    auto list = split_lines(p.Fetch("LIST '*',SRET=P").data);
    std::vector<std::string> lines(list.begin() + 1, list.end() - 1);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(78), "moved");
    EXPECT_EQ(lines[1].substr(78), "w.txt");
    EXPECT_EQ(lines[1][74], 'D');
}

TEST(ArchiveFiles, AddsFilesAtStartUpAsStoresRecordThem) {
    // The second seed meets names the first made: they stay as they are.
    ArchiveServerProcess server(
        setup({"--add-files", "ACME/DOCS:many\\file:3:5", "--add-files", "ACME/DOCS:many\\file:4:9"}));
    Peer p(server);
    ASSERT_EQ(p.Ask("SITE area=\"DOCS\""), "200 SITE options accepted");
    ASSERT_EQ(p.Ask("TYPE I"), "200 Type set to I");
    const std::string zeros(5, '\0');
    // A store of the same bytes beside them, for the columns a store records.
    ASSERT_EQ(p.Store("many\\stored", zeros).completion, completion(5));

    auto list = p.Fetch("LIST 'many\\*'");
    ASSERT_TRUE(starts(list.first, "150")) << list.first;
    auto lines = split_lines(list.data);
    ASSERT_EQ(lines.size(), 7u) << list.data;
    std::vector<std::string> names;
    for (size_t i = 1; i + 1 < lines.size(); ++i) names.push_back(lines[i].substr(73));
    EXPECT_EQ(names, (std::vector<std::string>{"file1", "file2", "file3", "file4", "stored"}));
    // Size, discard date, record format and versions as the store's; only the times may differ.
    const std::string& stored = lines[5];
    for (size_t i : {1u, 2u, 3u}) {
        EXPECT_EQ(lines[i].substr(0, 6), stored.substr(0, 6)) << lines[i];
        EXPECT_EQ(lines[i].substr(38, 73 - 38), stored.substr(38, 73 - 38)) << lines[i];
    }
    EXPECT_EQ(lines[4].substr(0, 6), "9     ");

    auto folders = split_lines(p.Fetch("DLST '*'").data);
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[1].substr(73), "many");
    auto got = p.Fetch("RETR 'many\\file2'");
    ASSERT_TRUE(starts(got.first, "125 ")) << got.first;
    EXPECT_TRUE(got.data == zeros) << got.data.size() << " bytes";
    EXPECT_EQ(got.completion, completion(5));
    EXPECT_EQ(files_below(server.DataDir() / "files").size(), 5u);
}

// Each transfer fault as the client meets it, after a framed logon with cabinet DOCS chosen and
// the file "f.bin" (10 bytes) stored.
TEST(ArchiveFiles, TransferFaultsShowOnTheWire) {
    const std::string ten = "0123456789";
    struct Case {
        std::string rule;
        std::function<void(ArchiveServerProcess&, Peer&)> check;
    } cases[] = {
        {"STOR#2=count:+1",
         [&](ArchiveServerProcess&, Peer& p) {
             EXPECT_EQ(p.Store("g.bin", ten).completion, completion(11));
             EXPECT_EQ(p.Ask("CKXF 10"), "550 Count mismatch");
         }},
        {"RETR=count:-1",
         [&](ArchiveServerProcess&, Peer& p) {
             EXPECT_EQ(p.Fetch("RETR 'f.bin'").completion, completion(9));
             EXPECT_EQ(p.Ask("CKXF 10"), "550 Count mismatch");
         }},
        {"CKXF=reply:550 mismatch",
         [&](ArchiveServerProcess&, Peer& p) { EXPECT_EQ(p.Ask("CKXF 10"), "550 mismatch"); }},
        {"STOR#2=reply:450 YIXCAT037W File in use",
         [&](ArchiveServerProcess&, Peer& p) {
             auto data = p.Passive();
             EXPECT_EQ(p.Ask("STOR 'g.bin'"), "450 YIXCAT037W File in use");
             EXPECT_EQ(data->ReadUntilClosed(), "") << "the refused transfer's connection goes";
         }},
        {"STOR#2=data-close:10",
         [&](ArchiveServerProcess&, Peer& p) {
             auto t = p.Store("g.bin", NoiseBytes(200000, 1));
             EXPECT_EQ(t.completion, "426 Connection closed; transfer aborted");
             // The client's ABOR after that gets no second 426.
             p.c.Send("ABOR reasoncode=19 lastsocketerror=104");
             p.c.Send(kDate);
             EXPECT_TRUE(starts(p.c.ReadReply().value_or(""), "200 - "));
             EXPECT_EQ(p.Fetch("RETR 'g.bin'").first, "451 RUQF023E No matching file");
         }},
        {"RETR=data-close:3",
         [&](ArchiveServerProcess&, Peer& p) {
             // A client that waits gets the 426 in place of the completion.
             auto t = p.Fetch("RETR 'f.bin'");
             EXPECT_EQ(t.data, "012");
             EXPECT_EQ(t.completion, "426 Connection closed; transfer aborted");
             // One that notices the short stream and aborts gets its one 426, and no other.
             auto data = p.Passive();
             ASSERT_TRUE(starts(p.Ask("RETR 'f.bin'"), "125"));
             EXPECT_EQ(data->ReadUntilClosed(), "012");
             EXPECT_EQ(p.Ask("ABOR reasoncode=8 lastsocketerror=0"), "426 Transfer aborted");
             EXPECT_TRUE(starts(p.Ask(kDate), "200 - "));
         }},
        {"RETR=data-reset:3",
         [&](ArchiveServerProcess& s, Peer& p) {
             // The data connection is reset, not closed: the client's receive fails; the control
             // connection stays, and the client's ABOR gets its one 426.
             auto data = p.Passive();
             ASSERT_TRUE(starts(p.Ask("RETR 'f.bin'"), "125"));
             data->ReadUntilClosed();
             EXPECT_TRUE(data->was_reset());
             EXPECT_TRUE(s.WaitForLine(p.tag() + " = data: reset after 3 bytes"));
             EXPECT_EQ(p.Ask("ABOR reasoncode=0 lastsocketerror=104"), "426 Transfer aborted");
             EXPECT_TRUE(starts(p.Ask(kDate), "200 - "));
         }},
        {"RETR=reset",
         [&](ArchiveServerProcess& s, Peer& p) {
             auto data = p.Passive();
             p.c.Send("RETR 'f.bin'");
             EXPECT_EQ(p.c.ReadReply(), std::nullopt);
             EXPECT_TRUE(p.c.was_reset());
             EXPECT_TRUE(s.WaitForLine(p.tag() + " = data: connection accepted"));
             EXPECT_EQ(data->ReadUntilClosed(), "") << "no data goes out";
         }},
        {"RETR=hold-at:4,final-reply:421 Service shutting down",
         [&](ArchiveServerProcess& s, Peer& p) {
             // The data stops after 4 bytes with its connection open, and the 421 comes meanwhile.
             auto data = p.Passive();
             ASSERT_TRUE(starts(p.Ask("RETR 'f.bin'"), "125"));
             EXPECT_EQ(p.c.ReadReply(), "421 Service shutting down");
             ASSERT_TRUE(s.WaitForLine(p.tag() + " = data: held after 4 bytes"));
             bool closed = true;
             EXPECT_EQ(data->ReadSome(WireClient::kWait, &closed), "0123");
             EXPECT_FALSE(closed);
             EXPECT_FALSE(s.WaitForLine(p.tag() + " closed", 0ms)) << "the session waits for the client";
         }},
        {"RETR=hold-at:100,final-silence",
         [&](ArchiveServerProcess& s, Peer& p) {
             // Fewer bytes than the hold: all of them go, the data connection stays open, and
             // nothing is answered any more.
             auto data = p.Passive();
             ASSERT_TRUE(starts(p.Ask("RETR 'f.bin'"), "125"));
             ASSERT_TRUE(s.WaitForLine(p.tag() + " ! silent instead of the completion"));
             EXPECT_EQ(data->ReadSome(WireClient::kWait), ten);
             p.c.Send(kDate);
             ASSERT_TRUE(s.WaitForLine(p.tag() + " < NOOP Sunday"));
             EXPECT_FALSE(p.c.Readable());
         }},
        {"STOR#2=hold-at:5,final-reset",
         [&](ArchiveServerProcess& s, Peer& p) {
             auto data = p.Passive();
             ASSERT_TRUE(starts(p.Ask("STOR 'g.bin'"), "150"));
             data->SendAll(ten);
             EXPECT_EQ(p.c.ReadReply(), std::nullopt);
             EXPECT_TRUE(p.c.was_reset());
             EXPECT_TRUE(s.WaitForLine(p.tag() + " = data: held after 5 bytes"));
             EXPECT_TRUE(s.WaitForLine(p.tag() + " ! resetting the connection instead of the completion"));
         }},
        {"STOR#2=final-reply:451 Local trouble",
         [&](ArchiveServerProcess&, Peer& p) {
             // The stream has come whole and the session goes on after the reply.
             EXPECT_EQ(p.Store("g.bin", ten).completion, "451 Local trouble");
             EXPECT_TRUE(starts(p.Ask(kDate), "200 - "));
             EXPECT_EQ(p.Fetch("RETR 'g.bin'").data, ten);
         }},
        {"STOR#2=final-silence",
         [&](ArchiveServerProcess& s, Peer& p) {
             auto data = p.Passive();
             ASSERT_TRUE(starts(p.Ask("STOR 'g.bin'"), "150"));
             data->SendAll(ten);
             data->Close();
             ASSERT_TRUE(s.WaitForLine(p.tag() + " = data: 10 bytes received"));
             ASSERT_TRUE(s.WaitForLine(p.tag() + " ! silent instead of the completion"));
             EXPECT_FALSE(p.c.Readable());
         }},
        {"RETR=early-complete",
         [&](ArchiveServerProcess& s, Peer& p) {
             auto t = p.Fetch("RETR 'f.bin'");
             EXPECT_EQ(t.data, ten);
             EXPECT_EQ(t.completion, completion(10));
             auto done = s.WaitForLine(p.tag() + " > 250 Transfer complete");
             auto sent = s.WaitForLine(p.tag() + " = data: 10 bytes sent");
             ASSERT_TRUE(done && sent);
             EXPECT_LT(*done, *sent) << "the completion went before the last byte";
         }},
        {"LIST=cr-only",
         [&](ArchiveServerProcess&, Peer& p) {
             auto t = p.Fetch("LIST '*'");
             EXPECT_EQ(t.data.find('\n'), std::string::npos);
             EXPECT_EQ(split_lines(t.data, "\r").size(), 3u) << t.data;
         }},
        {"LIST=framed",
         [&](ArchiveServerProcess&, Peer& p) {
             auto data = p.Passive();
             ASSERT_TRUE(starts(p.Ask("LIST '*'"), "150"));
             std::string bytes = data->ReadUntilClosed().value_or("");
             ASSERT_FALSE(bytes.empty());
             EXPECT_EQ(bytes[0], ':');
             auto lines = split_lines(p.c.DecodeFrames(bytes));
             ASSERT_EQ(lines.size(), 3u);
             EXPECT_EQ(lines[1].substr(73), "f.bin");
         }},
        {"LIST=framed-split",
         [&](ArchiveServerProcess& s, Peer& p) {
             auto t = p.Fetch("LIST '*'");
             ASSERT_FALSE(t.data.empty());
             EXPECT_EQ(t.data[0], ':');
             auto lines = split_lines(p.c.DecodeFrames(t.data));
             ASSERT_EQ(lines.size(), 3u) << hex_bytes(t.data);
             EXPECT_EQ(lines.back(), "*** end of data");
             // One frame, written as head, first half and second half with pauses between.
             EXPECT_TRUE(s.WaitForLine(p.tag() + " = data: " + std::to_string(t.data.size()) +
                                       " bytes sent in 3 chunks"));
         }},
        {"PASV#2=no-accept",
         [&](ArchiveServerProcess&, Peer& p) {
             auto data = p.Passive();
             EXPECT_EQ(p.Ask("RETR 'f.bin'"), "425 Can't open data connection");
         }},
        {"PASV#2=pasv-addr:10.1.2.3",
         [&](ArchiveServerProcess&, Peer& p) {
             std::string address;
             EXPECT_NE(passive_port(p.Ask("PASV"), &address), 0);
             EXPECT_EQ(address, "10.1.2.3");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        ArchiveServerProcess server(setup({"--fault", c.rule}));
        Peer p(server);
        ASSERT_EQ(p.Store("f.bin", ten, "area=\"DOCS\"").completion, completion(10));
        c.check(server, p);
    }
}

TEST(ArchiveFiles, RemovesACabinetWithEverythingInIt) {
    ArchiveServerProcess server(setup({"--add-cabinet", "ACME/Old one:Going"}));
    Peer p(server);
    ASSERT_EQ(p.Store("keep.txt", "kept", "area=\"DOCS\"").completion, completion(4));
    for (const char* name : {"a.txt", "dir\\b.txt"})
        ASSERT_EQ(p.Store(name, name, "area=\"Old one\"").completion, completion(std::string(name).size()));
    auto streams = [&] {
        size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(server.DataDir() / "files"))
            if (entry.path().filename().string().find_first_not_of("0123456789") == std::string::npos) ++n;
        return n;
    };
    ASSERT_EQ(streams(), 3u);

    struct Case {
        std::string line, reply;
    } cases[] = {
        {"cmd remove cabinet \"Old one\" confirm(remove,\"Other\",PRUNE) class(FILE)",
         "550 YIXCAT007E Remove of Old one not confirmed"},
        {"cmd remove cabinet \"Old one\" confirm(remove,\"Old one\") class(FILE)",
         "550 YIXCAT007E Remove of Old one not confirmed"},
        {"cmd remove cabinet \"Old one\" class(FILE)", "550 YIXCAT007E Remove of Old one not confirmed"},
        {"cmd remove area \"Nope\" confirm(remove,\"Nope\",PRUNE) class(FILE)",
         "550 YIXCAT007E Cabinet Nope not found"},
        {"cmd remove cabinet \"Old one\" confirm(remove,\"Old one\",PRUNE) class(FILE)",
         "250 Cabinet Old one removed"},
        {"cmd remove area \"Old one\" confirm(remove,\"Old one\",PRUNE) class(FILE)",
         "550 YIXCAT007E Cabinet Old one not found"},
        {"cmd show area * fields(area)",
         "250-show area *|area: \"DOCS\"|area: \"LOCAL\"|250 End of list, 2 entries"},
    };
    for (const Case& c : cases) {
        p.c.Send(c.line);
        std::string reply = p.c.ReadReply().value_or("(none)");
        for (size_t at; (at = reply.find("\r\n")) != std::string::npos;) reply.replace(at, 2, "|");
        EXPECT_EQ(reply, c.reply) << c.line;
    }
    // Its stored bytes went with it; the other cabinet's stay, and a new cabinet of the old name
    // starts empty.
    EXPECT_EQ(streams(), 1u);
    EXPECT_EQ(p.Fetch("RETR 'keep.txt'", "area=\"DOCS\"").data, "kept");
    p.c.Send("cmd add cabinet \"Old one\" desc(Again)");
    ASSERT_EQ(p.c.ReadReply().value_or("(none)"), "250 Cabinet Old one added");
    auto list = split_lines(p.Fetch("LIST '*'", "area=\"Old one\"").data);
    EXPECT_LE(list.size(), 2u) << "only the header and trailer lines";
}

}  // namespace
