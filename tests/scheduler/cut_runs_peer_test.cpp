// A run of a real pellary-scheduler program cut short with the program and its commands, as at a
// power loss, at each step of the run, and the run the program's next start makes of it against the
// stand-in archive server: it never goes past a step that did not finish, it keeps what the part
// before the cut came to, and it ends as a whole run does.
#include <sys/file.h>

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
    // The run's end is saved before it is reported: its mail is the last of it.
    const bool ended = Until([&] {
        if (gate.Waiting()) gate.Open();
        auto disk = OnDisk();
        return Count(LogOf("backup"), "Finished rc=") == c.finished_lines && disk.count(n) &&
               !disk[n]->running && !disk[n]->resume && Count(LogOf("backup"), "Sent e-mail to") > 0;
    });
    const auto log = LogOf("backup");
    ASSERT_TRUE(ended) << ::testing::PrintToString(log);

    if (c.missing >= 0) {
        const std::string missing = (folder / ("f" + std::to_string(c.missing) + ".txt")).string();
        EXPECT_EQ(Count(log, "Unable to transfer " + missing + ". File not found."), 1u)
            << ::testing::PrintToString(log);
    }
    // A run cut once its end was saved is not resumed: only its mail was left to do.
    const size_t cut = c.cut == FailedCutIn::kNowhere || c.cut == FailedCutIn::kMail ? 0 : 1;
    EXPECT_EQ(Count(log, "Unknown Termination rc=21"), cut) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "Resumed, enterprise/user"), cut) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "Finished rc="), c.finished_lines) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, c.finished), c.finished_lines) << ::testing::PrintToString(log);
    EXPECT_EQ(ReadAll(post_log), c.post_log) << ::testing::PrintToString(log);
    const auto disk = OnDisk();
    EXPECT_EQ(disk.at(n)->return_code, c.return_code);
    Connection to_s(s->socket);
    EXPECT_EQ(Value(to_s.List()[n], "Retc:"), c.shown);
    EXPECT_EQ(Count(log, "Sent e-mail to"), 1u) << ::testing::PrintToString(log);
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
        FailedCut{"InTheMailAfterAFileFailed", 1, FailedCutIn::kMail, "begun\ncompleted\n",
                  "Finished rc=8,Files transferred: 2", 1, 2, "FAILED(8)", 8},
        FailedCut{"InThePostTransferCommandOfAWholeRun", -1, FailedCutIn::kPostCommand,
                  "begun\nbegun\ncompleted\n", "Finished rc=0,Files transferred: 3", 1, 3, "OK(0)", 0}),
    [](const ::testing::TestParamInfo<FailedCut>& info) { return std::string(info.param.name); });

// Where a run that had come to its end was cut with its program and its commands.
enum class EndCutAt {
    kBeforeTheEndIsSaved,     // the run's end is kept; the save waits for the schedule file's lock
    kBeforeFinishedIsLogged,  // the end is saved; the "Finished" line waits at the day's log
    kInTheMail,               // "Finished" is logged; the mail server, paused, holds the mail
};

struct EndCut {
    const char* name;
    EndCutAt at;
    int32_t frequency;
    bool mail;
    int missing;  // the file taken away before the run; -1 none
    // What the run ends with, in the log, the file and the list.
    const char* finished;
    const char* next_run;
    const char* shown;
    // A second program on the folder, there before the cut, finds the run cut off.
    bool found_by_the_other = false;
};

void PrintTo(const EndCut& c, std::ostream* out) {
    *out << c.name;
}

// The schedule file's lock, held by the test: a program's save of the file waits for it.
class ScheduleFileHeld {
  public:
    explicit ScheduleFileHeld(const std::string& folder)
        : fd_(::open((folder + "/Pellary.shd.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
    }
    ~ScheduleFileHeld() { Release(); }
    ScheduleFileHeld(const ScheduleFileHeld&) = delete;
    ScheduleFileHeld& operator=(const ScheduleFileHeld&) = delete;
    void Release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

class EndCutTest : public TwoSchedulersTest, public ::testing::WithParamInterface<EndCut> {};

// Every step of the run had completed when the program died with it: the next start neither
// resumes the run nor runs its post-transfer command again. The run ends as it would have, with its
// result, times and next run, and it is reported once: one "Finished" line and, when the item
// mails, one mail, sent by the next start when the first never went.
TEST_P(EndCutTest, ARunCutAfterItsLastStepEndsOnceAndIsReportedOnce) {
    if (auto why = SmtpServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    const EndCut& c = GetParam();
    CommandGate gate(home.root() / "gate");
    SmtpServer smtp;
    UseMailServer(smtp.Address());
    const std::string post_log = (home.root() / "post.log").string();
    const fs::path folder = home.root() / "docs" / "backup";
    const auto numbers = StoreItems({{"backup", 3}}, [&](const std::string&, CScheduledItem& item) {
        item.frequency = c.frequency;
        if (c.frequency == kOnce) item.once_date = item.time_of_day;
        if (c.frequency == kEveryMinutes) item.minutes = 30;
        item.run_post_commands = 1;
        item.post_commands =
            "echo begun >> '" + post_log + "'; " + gate.Command() + "; echo completed >> '" + post_log + "'";
        item.mail_option = c.mail ? 2 : 0;
        item.recipients = "ann@example.com";
    });
    const int n = numbers.at("backup");
    if (c.missing >= 0) fs::remove(folder / ("f" + std::to_string(c.missing) + ".txt"));
    const std::string kept_end = Folder() + "/RunEnd_" + std::to_string(n);
    const std::string day_log = ScheduleLogFileName(Folder(), SchedulerClock::NowTime(), kSchedulerName);
    {
        std::optional<Paused> mail;
        if (c.at == EndCutAt::kInTheMail) mail.emplace(smtp);
        s = std::make_unique<SchedulerProgram>(home.root() / "runtime");
        ASSERT_TRUE(s->WaitForLine("serving")) << s->Output();
        ASSERT_TRUE(Until([&] { return gate.Waiting(); })) << s->Output();
        if (c.found_by_the_other) {
            g = std::make_unique<SchedulerProgram>(second_runtime);
            ASSERT_TRUE(g->WaitForLine("serving")) << g->Output();
        }
        ScheduleFileHeld held(Folder());
        gate.Open();
        bool log_held = false;
        switch (c.at) {
            case EndCutAt::kBeforeTheEndIsSaved:
                ASSERT_TRUE(Until([&] { return fs::exists(kept_end); }))
                    << ::testing::PrintToString(LogOf("backup"));
                break;
            case EndCutAt::kBeforeFinishedIsLogged:
                ASSERT_TRUE(Until([&] { return fs::exists(kept_end); }))
                    << ::testing::PrintToString(LogOf("backup"));
                // The next line's open of the day's log waits for a reader that never comes.
                fs::rename(day_log, day_log + ".kept");
                ASSERT_EQ(::mkfifo(day_log.c_str(), 0600), 0);
                log_held = true;
                held.Release();
                ASSERT_TRUE(Until([&] { return OnDisk().at(n)->running == 0; }));
                break;
            case EndCutAt::kInTheMail:
                held.Release();
                ASSERT_TRUE(Until([&] { return Count(LogOf("backup"), "Finished rc=") > 0; }))
                    << ::testing::PrintToString(LogOf("backup"));
                break;
        }
        KillWithItsCommands(*s);
        gate.Forget();
        if (log_held) {
            fs::remove(day_log);
            fs::rename(day_log + ".kept", day_log);
        }
    }

    if (c.found_by_the_other) {
        // A whole cycle of G's scheduler: a scheduler started anew cycles before it stops.
        Connection to_g(g->socket);
        EXPECT_EQ(to_g.Ask("stop"), "ok");
        EXPECT_EQ(to_g.Ask("strt"), "ok");
    } else {
        s = std::make_unique<SchedulerProgram>(home.root() / "runtime");
        ASSERT_TRUE(s->WaitForLine("serving")) << s->Output();
    }
    const bool ended = Until([&] {
        // A post-transfer command run again waits at the gate as well.
        if (gate.Waiting()) gate.Open();
        auto disk = OnDisk();
        return Count(LogOf("backup"), "Finished rc=") > 0 && !disk.at(n)->running && !disk.at(n)->resume &&
               !fs::exists(kept_end) && (!c.mail || Count(LogOf("backup"), "Sent e-mail to") > 0);
    });
    const auto log = LogOf("backup");
    ASSERT_TRUE(ended) << ::testing::PrintToString(log);
    EXPECT_EQ(ReadAll(post_log), "begun\ncompleted\n") << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "Finished rc="), 1u) << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, c.finished), 1u) << ::testing::PrintToString(log);
    for (const char* text : {"Unknown Termination", "Resumed", "Will be resumed", "was running when"})
        EXPECT_EQ(Count(log, text), 0u) << text << "\n" << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "Sent e-mail to ann@example.com"), c.mail ? 1u : 0u)
        << ::testing::PrintToString(log);
    const auto mails = smtp.Mails();
    ASSERT_EQ(mails.size(), c.mail ? 1u : 0u) << ::testing::PrintToString(log);
    if (c.mail) {
        EXPECT_EQ(mails[0].headers.at("subject"), "KOBL \"backup\" " + std::string(c.finished));
        const std::string body = mails[0].TextPart().DecodedBody();
        EXPECT_NE(body.find("Item " + std::to_string(n) + " (backup): " + c.finished), std::string::npos)
            << body;
        EXPECT_NE(body.find("Post transfer commands complete maxrc=0"), std::string::npos) << body;
    }
    const auto disk = OnDisk();
    EXPECT_EQ(disk.at(n)->return_code, c.missing >= 0 ? 8 : 0);
    EXPECT_EQ(When(disk.at(n)->next_run), c.next_run);
    EXPECT_NE(disk.at(n)->last_run_finished, OleDate::Never());
    Connection to(c.found_by_the_other ? g->socket : s->socket);
    EXPECT_EQ(Value(to.List()[n], "Retc:"), c.shown);
    const auto lines = server->Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), ArchiveServerProcess::IsCommand("STOR")),
              c.missing >= 0 ? 2 : 3);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EndCutTest,
    ::testing::Values(
        EndCut{"BeforeTheEndIsSaved", EndCutAt::kBeforeTheEndIsSaved, kDaily, true, -1,
               "Finished rc=0,Files transferred: 3", "2026-12-15 09:00:00", "OK(0)"},
        EndCut{"BeforeTheEndIsSavedWithoutMail", EndCutAt::kBeforeTheEndIsSaved, kDaily, false, -1,
               "Finished rc=0,Files transferred: 3", "2026-12-15 09:00:00", "OK(0)"},
        EndCut{"BeforeFinishedIsLogged", EndCutAt::kBeforeFinishedIsLogged, kDaily, true, -1,
               "Finished rc=0,Files transferred: 3", "2026-12-15 09:00:00", "OK(0)"},
        EndCut{"BeforeFinishedIsLoggedWithoutMail", EndCutAt::kBeforeFinishedIsLogged, kDaily, false, -1,
               "Finished rc=0,Files transferred: 3", "2026-12-15 09:00:00", "OK(0)"},
        EndCut{"InTheMail", EndCutAt::kInTheMail, kDaily, true, -1, "Finished rc=0,Files transferred: 3",
               "2026-12-15 09:00:00", "OK(0)"},
        EndCut{"BeforeTheEndOfAOnceRunIsSaved", EndCutAt::kBeforeTheEndIsSaved, kOnce, true, -1,
               "Finished rc=0,Files transferred: 3", "9999-12-31 00:00:00", "OK(0)"},
        EndCut{"BeforeTheEndOfAFailedRunEvery30MinutesIsSaved", EndCutAt::kBeforeTheEndIsSaved, kEveryMinutes,
               true, 1, "Finished rc=8,Files transferred: 2", "2026-12-14 09:31:00", "FAILED(8)"},
        EndCut{"InTheMailOfAFailedRunEvery30Minutes", EndCutAt::kInTheMail, kEveryMinutes, true, 1,
               "Finished rc=8,Files transferred: 2", "2026-12-14 09:31:00", "FAILED(8)"},
        EndCut{"BeforeTheEndIsSavedFoundByTheOther", EndCutAt::kBeforeTheEndIsSaved, kDaily, true, -1,
               "Finished rc=0,Files transferred: 3", "2026-12-15 09:00:00", "OK(0)", true},
        EndCut{"BeforeFinishedIsLoggedFoundByTheOther", EndCutAt::kBeforeFinishedIsLogged, kDaily, true, -1,
               "Finished rc=0,Files transferred: 3", "2026-12-15 09:00:00", "OK(0)", true}),
    [](const ::testing::TestParamInfo<EndCut>& info) { return std::string(info.param.name); });

}  // namespace
