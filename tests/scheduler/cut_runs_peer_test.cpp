// A run of a real pellary-scheduler program cut short with the program and its commands, as at a
// power loss, at each step of the run, and the run the program's next start makes of it against the
// stand-in archive server: it never goes past a step that did not finish, it keeps what the part
// before the cut came to, and it ends as a whole run does.
#include "tests/scheduler/scheduler_programs_fixture.h"
#include "tests/support/smtp_server.h"

namespace {

// Where a killed run of an item that archives docs/backup/f0.txt was cut. Its pre-transfer command
// writes the file anew and its post-transfer command follows the files; each logs its begin and
// its end, and the case's own step waits at the gate (the commands) or at the paused stand-in (the
// files) until the program dies with it.
enum class CutIn { kPreCommand, kFiles, kPostCommand };

struct CutRun {
    const char* name;
    CutIn cut;
    // What the commands logged once the repaired run has ended.
    const char* pre_log;
    const char* post_log;
    size_t resumed;  // the repaired run's "Resumed" lines
    // The item ran whole the day before, which left its checkpoint behind.
    bool ran_before = false;
};

void PrintTo(const CutRun& c, std::ostream* out) {
    *out << c.name;
}

class CutRunTest : public TwoSchedulersTest, public ::testing::WithParamInterface<CutRun> {};

// The program dies with its command, as at a power loss, and starts again: the repair (code 21)
// goes on from the last step that ended. A pre-transfer command cut short runs again before any
// file, also when an earlier run left its checkpoint; a run cut in its files goes on from its
// checkpoint without the pre-transfer command; and a post-transfer command cut short runs again
// before the run is reported as ended. The run ends once, with the file that its pre-transfer
// command made stored once.
TEST_P(CutRunTest, TheRepairNeverGoesPastAStepThatDidNotFinish) {
    const CutRun& c = GetParam();
    CommandGate gate(home.root() / "gate");
    const std::string pre_log = (home.root() / "pre.log").string();
    const std::string post_log = (home.root() / "post.log").string();
    const std::string file = (home.root() / "docs" / "backup" / "f0.txt").string();
    const auto held = [&](CutIn where) { return c.cut == where ? gate.Command() + "; " : std::string(); };
    const auto numbers = StoreItems({{"backup", 1}}, [&](const std::string&, CScheduledItem& item) {
        item.run_pre_commands = 1;
        // The file made anew keeps one time, so that the store after an earlier run meets the same
        // file on the stand-in (same size and minute: bypassed) whatever minute the clock is in.
        item.pre_commands = "echo begun >> '" + pre_log + "'; " + held(CutIn::kPreCommand) +
                            "echo fresh > '" + file + "'; touch -d '2026-12-14 08:00:00' '" + file +
                            "'; echo completed >> '" + pre_log + "'";
        item.run_post_commands = 1;
        item.post_commands = "echo begun >> '" + post_log + "'; " + held(CutIn::kPostCommand) +
                             "echo completed >> '" + post_log + "'";
    });
    const int n = numbers.at("backup");
    std::string pre_before, post_before;
    if (c.ran_before) {
        s = std::make_unique<SchedulerProgram>(home.root() / "runtime");
        ASSERT_TRUE(s->WaitForLine("serving")) << s->Output();
        ASSERT_TRUE(RunEnds("backup", n, &gate)) << ::testing::PrintToString(LogOf("backup"));
        EXPECT_EQ(WEXITSTATUS(s->Stop()), 0);
        gate.Forget();
        pre_before = ReadAll(pre_log);
        post_before = ReadAll(post_log);
        std::ofstream(file) << "stale\n";
        SetNow("20261215:090100");
    }
    {
        std::optional<Paused> paused;
        if (c.cut == CutIn::kFiles) paused.emplace(*server);
        s = std::make_unique<SchedulerProgram>(home.root() / "runtime");
        ASSERT_TRUE(s->WaitForLine("serving")) << s->Output();
        if (c.cut == CutIn::kFiles) {
            // The file says so once the run has its checkpoint and its files have begun.
            ASSERT_TRUE(Until([&] {
                auto disk = OnDisk();
                return disk.count(n) && disk[n]->running && disk[n]->resume;
            })) << s->Output();
        } else {
            ASSERT_TRUE(Until([&] { return gate.Waiting(); })) << s->Output();
        }
        KillWithItsCommands(*s);
    }
    gate.Forget();

    s = std::make_unique<SchedulerProgram>(home.root() / "runtime");
    ASSERT_TRUE(s->WaitForLine("serving")) << s->Output();
    // The command that runs again waits at the gate as well.
    const bool ended = RunEnds("backup", n, &gate);
    const auto log = LogOf("backup");
    ASSERT_TRUE(ended) << ::testing::PrintToString(log);
    EXPECT_EQ(ReadAll(pre_log), pre_before + c.pre_log) << ::testing::PrintToString(log);
    EXPECT_EQ(ReadAll(post_log), post_before + c.post_log) << ::testing::PrintToString(log);
    EXPECT_EQ(ReadAll(file), "fresh\n");
    EXPECT_EQ(Count(log, "Unknown Termination rc=21"), 1u) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "Resumed, enterprise/user"), c.resumed) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "Finished rc="), 1u) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "Finished rc=0"), 1u) << ::testing::PrintToString(log);
    const auto lines = server->Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), ArchiveServerProcess::IsCommand("STOR")),
              c.ran_before ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, CutRunTest,
    ::testing::Values(CutRun{"InThePreTransferCommand", CutIn::kPreCommand, "begun\nbegun\ncompleted\n",
                             "begun\ncompleted\n", 0},
                      CutRun{"InThePreTransferCommandAfterAnEarlierRun", CutIn::kPreCommand,
                             "begun\nbegun\ncompleted\n", "begun\ncompleted\n", 0, true},
                      CutRun{"InTheFiles", CutIn::kFiles, "begun\ncompleted\n", "begun\ncompleted\n", 1},
                      CutRun{"InThePostTransferCommand", CutIn::kPostCommand, "begun\ncompleted\n",
                             "begun\nbegun\ncompleted\n", 1}),
    [](const ::testing::TestParamInfo<CutRun>& info) { return std::string(info.param.name); });

// Where a run of three files (f0, f1, f2) whose one file is taken away once the run has begun is
// cut, with the program and its commands.
enum class FailedCutIn {
    kNowhere,      // the run is not cut: what the others end as
    kFirstStore,   // the stand-in holds the store of f0, the first file, before any failed
    kLastStore,    // the stand-in holds the store of f2, the last file
    kPostCommand,  // the post-transfer command waits at the gate
    kMail,         // the mail server is paused while the run mails its result
};

struct FailedCut {
    const char* name;
    int missing;  // the file taken away; -1 none
    FailedCutIn cut;
    // What the runs logged and left once the repaired run has ended.
    const char* post_log;
    const char* finished;  // every "Finished" line
    size_t finished_lines;
    int stores;  // the STOR commands the stand-in saw since it last started
    const char* shown;
    int return_code;
};

void PrintTo(const FailedCut& c, std::ostream* out) {
    *out << c.name;
}

class FailedCutTest : public TwoSchedulersTest, public ::testing::WithParamInterface<FailedCut> {};

// The repaired run goes on from the cut and keeps what the part before it came to: a file that
// failed then still fails the run (rc 8, FAILED(8)), and a file stored then is counted. It ends as a
// whole run does: its post-transfer command to its end, "Finished" with the run's code and count of
// files, and its result mail, once.
TEST_P(FailedCutTest, TheResumedRunKeepsTheResultOfThePartBeforeTheCut) {
    if (auto why = SmtpServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    const FailedCut& c = GetParam();
    CommandGate gate(home.root() / "gate");
    SmtpServer smtp;
    UseMailServer(smtp.Address());
    const std::string post_log = (home.root() / "post.log").string();
    const fs::path folder = home.root() / "docs" / "backup";
    const auto numbers = StoreItems({{"backup", 3}}, [&](const std::string&, CScheduledItem& item) {
        item.run_post_commands = 1;
        item.post_commands = "echo begun >> '" + post_log + "'; " +
                             (c.cut == FailedCutIn::kPostCommand ? gate.Command() + "; " : std::string()) +
                             "echo completed >> '" + post_log + "'";
        item.mail_option = 2;
        item.recipients = "ann@example.com";
    });
    const int n = numbers.at("backup");
    // The stores of the first session: f0, then f2 (f1 is not sent when it is missing), whose data
    // the stand-in holds, storing nothing.
    if (c.cut == FailedCutIn::kFirstStore) server->Restart({"--fault", "STOR#1=hold-at:0,final-silence"});
    if (c.cut == FailedCutIn::kLastStore) server->Restart({"--fault", "STOR#2=hold-at:0,final-silence"});
    std::optional<Paused> mail;
    if (c.cut == FailedCutIn::kMail) mail.emplace(smtp);
    {
        Paused paused(*server);
        s = std::make_unique<SchedulerProgram>(home.root() / "runtime");
        ASSERT_TRUE(s->WaitForLine("serving")) << s->Output();
        // Its files have begun: the first one waits at the paused stand-in.
        ASSERT_TRUE(Until([&] {
            auto disk = OnDisk();
            return disk.count(n) && disk[n]->running && disk[n]->resume;
        })) << s->Output();
        if (c.missing >= 0) fs::remove(folder / ("f" + std::to_string(c.missing) + ".txt"));
    }
    switch (c.cut) {
        case FailedCutIn::kNowhere:
            break;
        case FailedCutIn::kFirstStore:
            ASSERT_EQ(server->CountOnceAtLeast(ArchiveServerProcess::IsCommand("STOR"), 1), 1u)
                << ::testing::PrintToString(LogOf("backup"));
            break;
        case FailedCutIn::kLastStore:
            ASSERT_EQ(server->CountOnceAtLeast(ArchiveServerProcess::IsCommand("STOR"), 2), 2u)
                << ::testing::PrintToString(LogOf("backup"));
            break;
        case FailedCutIn::kPostCommand:
            ASSERT_TRUE(Until([&] { return gate.Waiting(); })) << ::testing::PrintToString(LogOf("backup"));
            break;
        case FailedCutIn::kMail:
            ASSERT_TRUE(Until([&] { return Count(LogOf("backup"), "Finished rc=") > 0; }))
                << ::testing::PrintToString(LogOf("backup"));
            break;
    }
    if (c.cut != FailedCutIn::kNowhere) {
        KillWithItsCommands(*s);
        gate.Forget();
        mail.reset();
        // The fault held the first session's first store; the next session's stores go through.
        if (c.cut == FailedCutIn::kFirstStore) server->Restart();
        s = std::make_unique<SchedulerProgram>(home.root() / "runtime");
        ASSERT_TRUE(s->WaitForLine("serving")) << s->Output();
    }
    const bool ended = Until([&] {
        if (gate.Waiting()) gate.Open();
        auto disk = OnDisk();
        return Count(LogOf("backup"), "Finished rc=") == c.finished_lines && disk.count(n) &&
               !disk[n]->running && !disk[n]->resume;
    });
    const auto log = LogOf("backup");
    ASSERT_TRUE(ended) << ::testing::PrintToString(log);

    if (c.missing >= 0) {
        const std::string missing = (folder / ("f" + std::to_string(c.missing) + ".txt")).string();
        EXPECT_EQ(Count(log, "Unable to transfer " + missing + ". File not found."), 1u)
            << ::testing::PrintToString(log);
    }
    const size_t cut = c.cut == FailedCutIn::kNowhere ? 0 : 1;
    EXPECT_EQ(Count(log, "Unknown Termination rc=21"), cut) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "Resumed, enterprise/user"), cut) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "Finished rc="), c.finished_lines) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, c.finished), c.finished_lines) << ::testing::PrintToString(log);
    EXPECT_EQ(ReadAll(post_log), c.post_log) << ::testing::PrintToString(log);
    const auto disk = OnDisk();
    EXPECT_EQ(disk.at(n)->return_code, c.return_code);
    Connection to_s(s->socket);
    EXPECT_EQ(Value(to_s.List()[n], "Retc:"), c.shown);
    // The run's end is saved after its mail.
    const auto mails = smtp.Mails();
    ASSERT_EQ(mails.size(), 1u) << ::testing::PrintToString(log);
    EXPECT_EQ(mails[0].headers.at("subject"), "KOBL \"backup\" " + std::string(c.finished));
    const auto lines = server->Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), ArchiveServerProcess::IsCommand("STOR")), c.stores);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, FailedCutTest,
    ::testing::Values(
        FailedCut{"NotCut", 2, FailedCutIn::kNowhere, "begun\ncompleted\n",
                  "Finished rc=8,Files transferred: 2", 1, 2, "FAILED(8)", 8},
        FailedCut{"InTheFirstStoreBeforeAFileFailed", 2, FailedCutIn::kFirstStore, "begun\ncompleted\n",
                  "Finished rc=8,Files transferred: 2", 1, 2, "FAILED(8)", 8},
        FailedCut{"InThePostTransferCommandAfterTheLastFileFailed", 2, FailedCutIn::kPostCommand,
                  "begun\nbegun\ncompleted\n", "Finished rc=8,Files transferred: 2", 1, 2, "FAILED(8)", 8},
        FailedCut{"InTheLastStoreAfterAFileFailed", 1, FailedCutIn::kLastStore, "begun\ncompleted\n",
                  "Finished rc=8,Files transferred: 2", 1, 3, "FAILED(8)", 8},
        FailedCut{"InTheMailAfterAFileFailed", 1, FailedCutIn::kMail, "begun\ncompleted\nbegun\ncompleted\n",
                  "Finished rc=8,Files transferred: 2", 2, 2, "FAILED(8)", 8},
        FailedCut{"InThePostTransferCommandOfAWholeRun", -1, FailedCutIn::kPostCommand,
                  "begun\nbegun\ncompleted\n", "Finished rc=0,Files transferred: 3", 1, 3, "OK(0)", 0}),
    [](const ::testing::TestParamInfo<FailedCut>& info) { return std::string(info.param.name); });

}  // namespace
