// A run of a real pellary-scheduler program cut short with the program and its commands, as at a
// power loss, at each step of the run, and the run the program's next start makes of it against the
// stand-in archive server: it never goes past a step that did not finish.
#include "tests/scheduler/scheduler_programs_fixture.h"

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
        item.pre_commands = "echo begun >> '" + pre_log + "'; " + held(CutIn::kPreCommand) +
                            "echo fresh > '" + file + "'; echo completed >> '" + pre_log + "'";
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

}  // namespace
