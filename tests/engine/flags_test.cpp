// The request flags that change what a session says to the server or to the program, each driven
// through the stand-in archive server over loopback: the commands on the wire (the server's
// trace), the outcome codes, and the exact texts the engine reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "engine/reasons.h"
#include "engine_harness.h"
#include "platform/text.h"
#include "platform/timing.h"
#include "session_fixture.h"
#include "tests/support/archive_server.h"
#include "tests/support/test_files.h"

using namespace engine;

namespace {

using namespace enginetest;
namespace fs = std::filesystem;

// The engine's messages go to the host as usual; a test may act on one before the engine goes on
// (the message is reported on the engine thread, between two of its steps).
std::function<void(const std::string&)> g_on_message;

void HookedMessages(const std::string& text, void* request) {
    route_transfer_messages(text, request);
    if (g_on_message) g_on_message(text);
}

// A trace line of a command received exactly as `command`.
PeerProcess::Predicate Received(const std::string& command) {
    return [command](const std::string& l) {
        const size_t at = l.find(" < ");
        return at != std::string::npos && l.compare(at + 3, std::string::npos, command) == 0;
    };
}

class FlagsTest : public SessionFixture {
  protected:
    FlagsTest() : SessionFixture("flags") {}

    void TearDown() override {
        SessionFixture::TearDown();
        g_on_message = nullptr;
    }
    // A server with the given faults and a session logged on to it with `flags`.
    void Start(std::vector<std::string> faults = {}, uint32_t flags = 0) {
        Finish();
        std::vector<std::string> args;
        for (const std::string& f : faults) args.insert(args.end(), {"--fault", f});
        Serve(args);
        cursor = 0;
        R().message_callback = HookedMessages;
        Logon(flags);
    }
    // Ends the session (if it still runs) and waits until the server has closed it.
    void Finish() override {
        if (!request) return;
        SessionFixture::Finish();
        EXPECT_TRUE(
            server->WaitForLine([](const std::string& l) { return l.ends_with(" closed"); }).has_value());
    }

    // Stores `contents` from a local file named after the server file.
    bool Put(const std::string& name, const std::string& contents, uint32_t flags = 0,
             const std::string& options = "") {
        const fs::path src = Local(name);
        WriteFile(src, contents);
        R().local_size = static_cast<int64_t>(contents.size());
        return Run("put", flags, src, name, options);
    }
    // The server's copy of a file, or none when it cannot be retrieved.
    std::optional<std::string> Stored(const std::string& name) {
        const fs::path back = dir / "stored.back";
        if (!Run("get", TF_REPLACE, back, name) || R().return_code != 0) return std::nullopt;
        return ReadFile(back);
    }
    fs::path Local(const std::string& name) { return dir / name.substr(name.rfind('\\') + 1); }

    // The messages the engine reported, without the time the host puts in front of each.
    std::vector<std::string> Said() {
        const size_t stamp = platform::FormatLocalTimeNow("%I:%M %p ").size();
        std::vector<std::string> said;
        for (const std::string& m : host.Messages()) said.push_back(m.substr(std::min(stamp, m.size())));
        return said;
    }
    int Count(const std::string& text) {
        const auto said = Said();
        return static_cast<int>(std::count(said.begin(), said.end(), text));
    }
    bool SaidAny(const std::string& part, size_t from) {
        const auto said = Said();
        return std::any_of(said.begin() + static_cast<std::ptrdiff_t>(std::min(from, said.size())),
                           said.end(),
                           [&](const std::string& s) { return s.find(part) != std::string::npos; });
    }
    // How many trace lines in [from, to) `match` accepts.
    int Lines(const PeerProcess::Predicate& match, size_t from = 0, size_t to = SIZE_MAX) {
        const auto lines = server->Lines();
        int n = 0;
        for (size_t i = from; i < std::min(to, lines.size()); ++i) n += match(lines[i]) ? 1 : 0;
        return n;
    }
    // The next trace line `match` accepts after the one found last: commands are found in the
    // order they were sent, however late their lines are collected.
    std::optional<size_t> Next(const PeerProcess::Predicate& match) {
        const auto at = server->WaitForLine(match, PeerProcess::kDefaultWait, cursor);
        if (at) cursor = *at + 1;
        return at;
    }

    size_t cursor = 0;
};

// After a single retrieval (get or print) the engine marks the file retrieved on the server and
// takes its 250; a listing with the retrieval column shows the mark, and a plain get sends none.
TEST_F(FlagsTest, SingleRetrievalMarksTheFileRetrieved) {
    Start();
    for (const char* name : {"\\sr\\get.txt", "\\sr\\print.txt", "\\sr\\plain.txt"})
        ASSERT_TRUE(Put(name, "retrieve me once"));
    R().output_callback = [](const std::string&, void*) {};
    struct Case {
        const char* function;
        uint32_t flags;
        const char* name;
        bool marked;
    } cases[] = {
        {"get", TF_REPLACE | TF_SINGLE_RETRIEVAL, "\\sr\\get.txt", true},
        {"print", TF_SINGLE_RETRIEVAL, "\\sr\\print.txt", true},
        {"get", TF_REPLACE, "\\sr\\plain.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Run(c.function, c.flags, dir / "sr.back", c.name));
        EXPECT_EQ(R().return_code, 0);
        EXPECT_EQ(R().reason_code, kReasonNone);
        const std::string altr = std::string("ALTR FILE '") + c.name + "' SRET=D ";
        if (c.marked) {
            ASSERT_TRUE(Next(Received(altr)).has_value());
            const auto reply = Next([](const std::string& l) { return l.find(" > ") != std::string::npos; });
            ASSERT_TRUE(reply.has_value());
            EXPECT_TRUE(server->Lines()[*reply].ends_with(" > 250 OK"));
        }
    }
    R().listing_lines.clear();
    ASSERT_TRUE(Run("list", TF_LIST_SRET, "", "\\sr\\*"));
    ASSERT_EQ(R().return_code, 0);
    EXPECT_EQ(Lines(ArchiveServerProcess::IsCommand("ALTR ")), 2);
    int seen = 0;
    for (const auto& c : cases) {
        const std::string leaf = std::string(c.name).substr(4);
        for (const std::string& line : R().listing_lines) {
            if (line.size() < leaf.size() || line.compare(line.size() - leaf.size(), leaf.size(), leaf) != 0)
                continue;
            ++seen;
            EXPECT_EQ(line.substr(73, 2), c.marked ? " D" : "  ") << line;
        }
    }
    EXPECT_EQ(seen, 3);
}

// The first reply of a store, a retrieval and a listing is reported only with TF_SHOW_FIRST_REPLY;
// a retrieval takes the stored file's time from its 125 reply either way.
TEST_F(FlagsTest, FirstReplyIsShownAndTheFileTimeTaken) {
    Start();
    ASSERT_TRUE(Put("\\first\\a.txt", "first reply", 0, " modified=20240131:235958"));
    struct Case {
        const char* function;
        uint32_t flags;
        const char* reply;
    } cases[] = {
        {"put", TF_REPLACE, "150 Opening data connection"},
        {"get", TF_REPLACE, "125 Sending file DIR(FILE, 20240131:235958)"},
        {"list", 0, "150 Opening data connection for listing"},
    };
    for (const auto& c : cases) {
        for (uint32_t show : {0u, static_cast<uint32_t>(TF_SHOW_FIRST_REPLY)}) {
            SCOPED_TRACE(testing::Message() << c.function << " show " << show);
            R().file_time = FileTime{1, 1, 1, 1, 1, 1, 1, 1};
            const int before = Count(c.reply);
            ASSERT_TRUE(Run(c.function, c.flags | show, Local("\\first\\a.txt"), "\\first\\a.txt",
                            " modified=20240131:235958"));
            EXPECT_EQ(R().return_code, 0);
            EXPECT_EQ(Count(c.reply), before + (show ? 1 : 0));
            const FileTime& t = R().file_time;
            const std::vector<int> fields = {t.year, t.month,  t.day_of_week, t.day,
                                             t.hour, t.minute, t.second,      t.milliseconds};
            if (std::string(c.function) == "get")
                EXPECT_EQ(fields, (std::vector<int>{2024, 1, 0, 31, 23, 59, 58, 0}));
            else
                EXPECT_EQ(fields, (std::vector<int>(8, 1)));
        }
    }
}

// TF_REOPEN_LOCAL opens the local file again once the server has accepted the transfer: a store
// sends the file as it is then, a retrieval starts its temporary file afresh, and a file that no
// longer opens aborts the transfer on the wire. The local file is changed at the first reply,
// which TF_SHOW_FIRST_REPLY reports just before the engine reopens.
TEST_F(FlagsTest, ReopenLocalOpensTheFileAgainAfterTheFirstReply) {
    Start();
    ASSERT_TRUE(Put("\\reopen\\stored.txt", "the stored contents"));
    const fs::path put_src = dir / "reopen-src.txt";
    const fs::path get_dst = dir / "reopen-dst.txt";
    // The retrieval's temporary file beside its target.
    auto temp_of = [&] {
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string n = e.path().filename().string();
            if (n.rfind("." + get_dst.filename().string() + ".", 0) == 0) return e.path();
        }
        ADD_FAILURE() << "no temporary file";
        return fs::path();
    };
    auto swap_source = [&] {
        WriteFile(dir / "swap.tmp", "contents when the server accepted");
        fs::rename(dir / "swap.tmp", put_src);
    };
    auto remove_source = [&] { fs::remove(put_src); };
    auto spoil_temp = [&] { WriteFile(temp_of(), std::string(100, '#')); };
    auto folder_for_temp = [&] {
        const fs::path temp = temp_of();
        fs::remove(temp);
        fs::create_directory(temp);
    };
    const std::string is_a_directory = std::to_string(EISDIR) + "): " + std::strerror(EISDIR);
    struct Case {
        const char* function;
        uint32_t flags;
        std::function<void()> tamper;
        std::string result;   // what the server (put) or the local file (get) holds afterwards
        std::string failure;  // the message of a transfer that was aborted
    } cases[] = {
        {"put", TF_REOPEN_LOCAL, swap_source, "contents when the server accepted", ""},
        {"put", 0, swap_source, "contents when the store began", ""},
        {"put", TF_REOPEN_LOCAL, remove_source, "", "KZMP03E Open failed for " + put_src.string() + "\n"},
        {"get", TF_REPLACE | TF_REOPEN_LOCAL, spoil_temp, "the stored contents", ""},
        {"get", TF_REPLACE | TF_REOPEN_LOCAL, folder_for_temp, "the user's own file",
         "KZMP01E Open failed for " + get_dst.string() + " Reason(" + is_a_directory},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.function << " " << n);
        const bool put = std::string(c.function) == "put";
        const std::string name =
            put ? "\\reopen\\put" + std::to_string(n++) + ".txt" : "\\reopen\\stored.txt";
        WriteFile(put_src, "contents when the store began");
        WriteFile(get_dst, "the user's own file");
        const std::string first = put ? "150 Opening data connection" : "125 Sending file DIR(";
        g_on_message = [&](const std::string& text) {
            if (text.rfind(first, 0) == 0) c.tamper();
        };
        ASSERT_TRUE(Run(c.function, c.flags | TF_SHOW_FIRST_REPLY, put ? put_src : get_dst, name));
        g_on_message = nullptr;
        if (c.failure.empty()) {
            EXPECT_EQ(R().return_code, 0);
            EXPECT_EQ(R().reason_code, kReasonNone);
        } else {
            EXPECT_EQ(R().return_code, 8);
            EXPECT_EQ(R().reason_code, kReasonLocalFile);
            EXPECT_EQ(Count(c.failure), 1);
            EXPECT_TRUE(Next(Received("ABOR reasoncode=8 lastsocketerror=0")).has_value());
        }
        if (put)
            EXPECT_EQ(Stored(name).value_or(""), c.result);
        else
            EXPECT_EQ(ReadFile(get_dst), c.result);
    }
}

// How the list command is formed from the listing flags, and what the SITE command carries.
TEST_F(FlagsTest, ListingFlagsFormTheListAndSiteCommands) {
    Start();
    ASSERT_TRUE(Put("\\lst\\a.txt", "listed"));
    ASSERT_TRUE(Run("put", TF_FOLDER, dir, "\\lst\\sub"));
    ASSERT_EQ(R().return_code, 0);
    ASSERT_TRUE(Next(Received("MKD '\\lst\\sub'")).has_value());
    struct Case {
        uint32_t flags;
        const char* site;  // the SITE command sent, none when nothing asks for one
        const char* list;
        bool sret_column;
        bool files;
        bool folders;
    } cases[] = {
        {0, nullptr, "LIST '\\lst\\*'", false, true, true},
        {TF_LIST_DLST, nullptr, "DLST '\\lst\\*'", false, false, true},
        {TF_LIST_FLST, nullptr, "FLST '\\lst\\*'", false, true, false},
        {TF_LIST_SRET, nullptr, "LIST '\\lst\\*',SRET=P", true, true, true},
        {TF_SHOW_SRET, "SITE  showsret", "LIST '\\lst\\*'", true, true, true},
        {TF_SHOW_DIRINFO, "SITE  showdirinfo", "LIST '\\lst\\*'", false, true, true},
        {TF_SHOW_SRET | TF_SHOW_DIRINFO | TF_LIST_FLST | TF_LIST_SRET, "SITE  showsret showdirinfo",
         "FLST '\\lst\\*',SRET=P", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list + std::string(" flags ") + std::to_string(c.flags));
        const size_t from = cursor;
        R().listing_lines.clear();
        ASSERT_TRUE(Run("list", c.flags, "", "\\lst\\*"));
        EXPECT_EQ(R().return_code, 0);
        const auto list = Next(Received(c.list));
        ASSERT_TRUE(list.has_value());
        EXPECT_EQ(Lines(ArchiveServerProcess::IsCommand("SITE"), from, *list), c.site ? 1 : 0);
        if (c.site) {
            EXPECT_EQ(Lines(Received(c.site), from, *list), 1);
        }
        const auto& lines = R().listing_lines;
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.front().find("sret") == 73, c.sret_column) << lines.front();
        auto listed = [&](const std::string& leaf) {
            return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
                return l.size() > leaf.size() && l.compare(l.size() - leaf.size(), leaf.size(), leaf) == 0;
            });
        };
        EXPECT_EQ(listed(" a.txt"), c.files);
        EXPECT_EQ(listed(" sub"), c.folders);
    }
}

// "500" answers the SITE command acceptably only when the request's flags are exactly
// TF_REMOTE_LISTING; otherwise it is an unexpected reply that ends the session.
TEST_F(FlagsTest, Site500IsAcceptedOnlyForAPlainRemoteListing) {
    struct Case {
        uint32_t flags;
        bool accepted;
    } cases[] = {
        {TF_REMOTE_LISTING, true},
        {TF_REMOTE_LISTING | TF_LIST_FLST, false},
        {0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        // The store's SITE is the first; the listing's is the second.
        host.messages.clear();
        Start({"SITE#2=reply:500 SITE not understood"});
        ASSERT_TRUE(Put("\\remote\\r.txt", "remote"));
        ASSERT_EQ(R().return_code, 0);
        R().listing_lines.clear();
        ASSERT_TRUE(Run("list", c.flags, "", "\\remote\\*", " versions(*)"));
        Finish();
        EXPECT_TRUE(server->WaitForLine(Received("SITE  versions(*)")).has_value());
        EXPECT_EQ(Lines(ArchiveServerProcess::IsCommand(c.flags & TF_LIST_FLST ? "FLST" : "LIST")),
                  c.accepted ? 1 : 0);
        if (c.accepted) {
            EXPECT_EQ(R().return_code, 0);
            EXPECT_EQ(R().reason_code, kReasonNone);
            ASSERT_EQ(R().listing_lines.size(), 3u);
            EXPECT_EQ(R().listing_lines[1].substr(R().listing_lines[1].size() - 13), "0000001 r.txt");
        } else {
            EXPECT_EQ(R().return_code, 8);
            EXPECT_EQ(R().reason_code, kReasonUnexpectedReply);
            EXPECT_EQ(Count("KZMP07E Unexpected Reply while in sending site command state: 500 SITE not "
                            "understood"),
                      1);
        }
    }
}

// A PASV reply naming another host (its first number differs from the server's) is refused and
// PASV asked again, ten times at most; a PASV reply that is not six numbers is unexpected.
TEST_F(FlagsTest, BadPassiveReplies) {
    const std::string junk = "227 Entering Passive Mode (127,0,0,1,4,1junk)";
    const std::string seven = "227 Entering Passive Mode (127,0,0,1,4,1,9)";
    struct Case {
        std::string fault;
        int pasv;           // PASV commands sent
        int bad;            // "Bad address" messages
        std::string final;  // the message that ends the store, none when it succeeds
        int rc;
        std::optional<ReasonCode> reason;
    } cases[] = {
        {"PASV#1=pasv-addr:10.9.8.7", 2, 1, "", 0, kReasonNone},
        {"PASV=pasv-addr:10.9.8.7", 10, 10, "Too many bad PASV responses", 8, {}},  // see the disabled test
        {"PASV=reply:" + junk, 1, 0,
         "KZMP07E Unexpected Reply while in sending passive command state: " + junk, 8,
         kReasonUnexpectedReply},
        {"PASV=reply:" + seven, 1, 0,
         "KZMP07E Unexpected Reply while in sending passive command state: " + seven, 8,
         kReasonUnexpectedReply},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        host.messages.clear();
        Start({c.fault});
        ASSERT_TRUE(Put("\\pasv.txt", "passive"));
        EXPECT_EQ(R().return_code, c.rc);
        if (c.reason) {
            EXPECT_EQ(R().reason_code, *c.reason);
        }
        Finish();
        EXPECT_EQ(Lines(ArchiveServerProcess::IsCommand("PASV")), c.pasv);
        EXPECT_EQ(Lines(ArchiveServerProcess::IsCommand("STOR")), c.final.empty() ? 1 : 0);
        EXPECT_EQ(Count("Bad address in PASV response 10.9.8.7"), c.bad);
        if (!c.final.empty()) {
            EXPECT_EQ(Count(c.final), 1);
        }
    }
}

// Ten bad PASV replies fail the function as the unexpected replies they are.
TEST_F(FlagsTest, TooManyBadPassiveRepliesGiveAReason) {
    Start({"PASV=pasv-addr:10.9.8.7"});
    ASSERT_TRUE(Put("\\pasv.txt", "passive"));
    EXPECT_EQ(R().return_code, 8);
    EXPECT_EQ(R().reason_code, kReasonUnexpectedReply);
}

// A store over an existing server file: what the flags and the user's answers make of it, the
// texts reported, and whether the server's copy was replaced. Rows run in order on one file;
// "Yes to all" is kept in the request's flags and replaces the next existing file unasked.
TEST_F(FlagsTest, StoreOverAnExistingFile) {
    Start();
    const std::string name = "\\exists.txt";
    const std::string when = " modified=20261213:101500";
    auto options = [&](const std::string& contents) {
        return when + " FSIZE=" + std::to_string(contents.size());
    };
    std::string stored = "version one";
    ASSERT_TRUE(Put(name, stored, 0, options(stored)));
    ASSERT_EQ(R().return_code, 0);
    ASSERT_TRUE(Next(Received("STOR '" + name + "'")).has_value());
    struct Case {
        uint32_t flags;
        std::string contents;
        std::string message;  // none: nothing but the transfer itself is reported
        int rc;
        ReasonCode reason;
        bool replaced;
        std::optional<int> answer;  // the answer to the replace question, none when not asked
    } cases[] = {
        {TF_RESTARTED, "version one", "KZMP06I 11 bytes sent, 0 bytes read", 0, kReasonSkipped, false},
        {TF_RESTARTED, "version two, longer", "", 0, kReasonNone, true},
        {TF_OVERWRITE, "version three", "", 0, kReasonNone, true},
        {TF_OVERWRITE, "version three", "KZMP23I Bypassed transfer of existing file", 0, kReasonSkipped,
         false},
        {0, "version four", "KZMP23I User bypassed transfer of existing file", 0, kReasonNone, false,
         kPromptNo},
        {0, "version four", "KZMP24I User cancelled transfer of existing file", 8, kReasonCancelled, false,
         kPromptCancel},
        {0, "version four", "KZMP19I User requested file replacement", 0, kReasonNone, true, kPromptYesToAll},
    };
    uint32_t left = 0;  // the flags as the last store left them
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.flags << " " << c.contents);
        const size_t said = Said().size();
        const size_t asked = host.Prompts().size();
        if (c.answer) host.replace_answers = {*c.answer};
        const size_t from = cursor;
        ASSERT_TRUE(Put(name, c.contents, c.flags, options(c.contents)));
        left = R().flags;
        EXPECT_EQ(R().return_code, c.rc);
        EXPECT_EQ(R().reason_code, c.reason);
        if (!c.message.empty()) {
            EXPECT_EQ(Count(c.message), 1);
        }
        EXPECT_EQ(SaidAny("KZMP19I", said), c.message == "KZMP19I User requested file replacement");
        const auto prompts = host.Prompts();
        ASSERT_EQ(prompts.size(), asked + (c.answer ? 1 : 0));
        if (c.answer) {
            EXPECT_EQ(prompts.back(), "Confirm File Replacement: " + Local(name).string() +
                                          "\n\nFile already exists on the archive Server.\n\nServer: Last "
                                          "modified 2026-12-13 10:15:00, " +
                                          std::to_string(stored.size()) +
                                          " bytes\nLocal:   Last modified 2026-12-13 10:15:00, " +
                                          std::to_string(c.contents.size()) +
                                          " bytes \n\nDo you want to replace it?");
        }
        if (c.replaced) stored = c.contents;
        EXPECT_EQ(Stored(name).value_or("(none)"), stored);
        // A replacement is a second store, with "replace" on its SITE.
        const auto retr = Next(Received("RETR '" + name + "'"));
        ASSERT_TRUE(retr.has_value());
        EXPECT_EQ(Lines(Received("STOR '" + name + "'"), from, *retr), c.replaced ? 2 : 1);
        EXPECT_EQ(Lines(Received("SITE " + options(c.contents) + " replace CKXF"), from, *retr),
                  c.replaced ? 1 : 0);
    }
    EXPECT_TRUE(left & TF_REPLACE_ALL);

    // The next existing file is replaced without a question.
    const std::string other = "\\exists2.txt";
    ASSERT_TRUE(Put(other, "first", 0, options("first")));
    const size_t asked = host.Prompts().size();
    const int replaced = Count("KZMP19I User requested file replacement");
    ASSERT_TRUE(Put(other, "second", left, options("second")));
    EXPECT_EQ(R().return_code, 0);
    EXPECT_EQ(host.Prompts().size(), asked);
    EXPECT_EQ(Count("KZMP19I User requested file replacement"), replaced + 1);
    EXPECT_EQ(Stored(other).value_or("(none)"), "second");
}

// A restarted store of a local storage cabinet whose copy was written before the restart sends
// that copy's place and size as they are; without TF_RESTARTED the copy is written again.
TEST_F(FlagsTest, RestartedLocalStorageStoreReusesTheCopy) {
    Start();
    const fs::path staging = dir / "staging";
    fs::create_directories(staging);
    R().staging_folder = staging.string();
    const std::string earlier = "the copy written before the restart";
    struct Case {
        uint32_t flags;
        bool reused;
    } cases[] = {
        {TF_RESTARTED | TF_LOCAL_COPY_DONE, true},
        {TF_LOCAL_COPY_DONE, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        WriteFile(staging / "~stol.tmp", earlier);
        const std::string name = "\\stol" + std::to_string(n++) + ".txt";
        ASSERT_TRUE(Put(name, "the file's own contents", TF_LOCAL_STORAGE | c.flags));
        EXPECT_EQ(R().return_code, 0);
        EXPECT_EQ(R().reason_code, kReasonNone);
        EXPECT_FALSE(R().flags & TF_LOCAL_COPY_DONE);
        // The copy is moved to the place the server names; its size went with the SITE command.
        const auto site = Next(ArchiveServerProcess::IsCommand("SITE "));
        const auto stored = Next([](const std::string& l) { return l.ends_with(" stored"); });
        ASSERT_TRUE(site && stored);
        const std::string reply = server->Lines()[*stored];
        const std::string copy = reply.substr(reply.find(" > 250 ") + 7, 33);
        ASSERT_TRUE(fs::exists(staging / copy)) << reply;
        EXPECT_EQ(ReadFile(staging / copy) == earlier, c.reused);
        EXPECT_FALSE(fs::exists(staging / "~stol.tmp"));
        const std::string size = std::to_string(fs::file_size(staging / copy));
        EXPECT_NE((server->Lines()[*site] + " ").find(" STOLVAL=" + size + " "), std::string::npos);
        EXPECT_EQ(Count("KZMP38I Created local file " + (staging / copy).string() + " ," + size + " bytes"),
                  1);
    }
}

// A server file in use is bypassed with TF_SKIP_ALL_IN_USE; otherwise the user is asked, and
// "Yes to all" sets the flag for the files that follow.
TEST_F(FlagsTest, FileInUse) {
    Start({"STOR=reply:550 YIXCAT037W File in use"});
    struct Case {
        const char* message;
        int rc;
        ReasonCode reason;
        std::optional<uint32_t> flags;  // none: as the row before left them
        std::optional<int> answer;      // the answer to the in-use question, none when not asked
    } cases[] = {
        {"KZMP23I File in use, transfer bypassed", 4, kReasonInUse, TF_SKIP_ALL_IN_USE},
        {"KZMP24I User cancelled transfer due to file in use", 8, kReasonCancelled, 0, kPromptCancel},
        {"KZMP23I User bypassed transfer of file in use", 4, kReasonSkipped, 0, kPromptYesToAll},
        {"KZMP23I File in use, transfer bypassed", 4, kReasonInUse},
    };
    const std::string name = "\\busy.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const int before = Count(c.message);
        const size_t asked = host.Prompts().size();
        if (c.answer) host.replace_answers = {*c.answer};
        ASSERT_TRUE(Put(name, "busy", c.flags.value_or(R().flags)));
        EXPECT_EQ(R().return_code, c.rc);
        EXPECT_EQ(R().reason_code, c.reason);
        EXPECT_EQ(Count(c.message), before + 1);
        const auto prompts = host.Prompts();
        ASSERT_EQ(prompts.size(), asked + (c.answer ? 1 : 0));
        if (c.answer) {
            EXPECT_EQ(prompts.back(), "Server file in use: " + Local(name).string() +
                                          "\n\nServer file in use.\n\nReply YES to skip file, NO to retry, "
                                          "CANCEL to cancel all transfers.");
        }
    }
    EXPECT_TRUE(R().flags & TF_SKIP_ALL_IN_USE);
}

// TF_PRINT_REPLIES prints every reply the server sent, as "rc=<ready sockets>,<reply>" (the
// greeting's key field elided), and every change of state, while the flag is on: from the logon,
// or for one function of a running session.
class PrintRepliesTest : public FlagsTest {
  protected:
    void Check(uint32_t logon, uint32_t put) {
        SCOPED_TRACE(testing::Message() << "logon " << logon << " put " << put);
        testing::internal::CaptureStdout();
        Start({}, logon);
        ASSERT_TRUE(Put("\\printed.txt", "printed", put));
        EXPECT_EQ(R().return_code, 0);
        Finish();
        const std::string out = testing::internal::GetCapturedStdout();
        std::vector<std::string> printed, states;
        static const std::regex reply_line("rc=[0-9]+,(.*)\r");
        std::smatch m;
        for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = out.substr(at, end - at);
            if (std::regex_match(line, m, reply_line)) printed.push_back(m[1]);
            if (line.rfind("state ", 0) == 0) states.push_back(line);
        }
        // The replies the server sent in each part, in order: the logon ends with the reply to its
        // NOOP, which the server traces right after the command.
        const auto noop = Next(ArchiveServerProcess::IsCommand("NOOP "));
        ASSERT_TRUE(noop.has_value());
        const size_t split = *noop + 2;
        std::vector<std::string> sent;
        const auto lines = server->Lines();
        for (size_t i = logon ? 0 : split; i < (put ? lines.size() : split); ++i) {
            const size_t at = lines[i].find(" > ");
            if (at == std::string::npos) continue;
            const std::string reply = lines[i].substr(at + 3);
            sent.push_back(reply.rfind("220-", 0) == 0 ? host.greeting : reply);
        }
        EXPECT_EQ(printed, sent);
        EXPECT_NE(host.greeting.find(" ********"), std::string::npos) << host.greeting;
        auto printed_state = [&](const std::string& s) {
            return std::find(states.begin(), states.end(), s) != states.end();
        };
        EXPECT_EQ(printed_state("state -1 (none) -> 0 (connecting)"), logon != 0);
        EXPECT_EQ(printed_state("state 0 (connecting) -> 2 (sending password)"), logon != 0);
        EXPECT_EQ(printed_state("state 6 (sending passive command) -> 7 (sending stor command )"), put != 0);
        EXPECT_EQ(printed_state("state 7 (sending stor command ) -> 8 (sending data)"), put != 0);
    }
};

TEST_F(PrintRepliesTest, WhileTheFlagIsOnFromTheLogon) {
    Check(TF_PRINT_REPLIES, TF_PRINT_REPLIES);
    Check(0, 0);
}

// The flag of each function decides, not the one the session logged on with.
TEST_F(PrintRepliesTest, ForOneFunctionOfARunningSession) {
    Check(0, TF_PRINT_REPLIES);
    Check(TF_PRINT_REPLIES, 0);
}

}  // namespace
