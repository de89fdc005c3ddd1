// The commands of an item: their variables, their lines, and real runs of /bin/sh in a temporary
// folder.
#include "scheduler/schedule_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "platform/timing.h"
#include "scheduler_fixture.h"

using Lines = std::vector<std::string>;

bool Has(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

namespace {

constexpr const char* kFormat = "%m/%d/%Y %I:%M:%S %p";

std::unique_ptr<CScheduledItem> MakeItem(int number) {
    auto item = std::make_unique<CScheduledItem>();
    item->SetNumber(number);
    item->description = "Nightly";
    item->lists.push_back(std::make_unique<CScheduledItemFileList>());
    return item;
}

struct ExpansionCase {
    const char* name;
    std::function<void(CScheduledItem&)> set;
    const char* line;
    const char* expanded;
};

TEST(CommandExpansion, VariablesAsTheyAre) {
    const ExpansionCase cases[] = {
        {"number before a kept full stop", nullptr, "copy a.txt &item#.bak", "copy a.txt 7.bak"},
        {"double mark", nullptr, "echo &&", "echo &"},
        {"unknown name kept", nullptr, "echo &unknown.", "echo &unknown."},
        {"names are case-sensitive", nullptr, "echo &Item#", "echo &Item#"},
        {"mark at the end dropped", nullptr, "echo 50&", "echo 50"},
        {"mark before a blank kept", nullptr, "a & b", "a & b"},
        {"four marks give two", nullptr, "a &&&& b", "a && b"},
        {"name ended by the next mark", nullptr, "&desc&item#", "Nightly7"},
        {"flags, replace set and shutdown",
         [](CScheduledItem& i) {
             i.lists[0]->replace = 1;
             i.shutdown = 1;
         },
         "&flags.", " A I SV."},
        {"flags, every list option set and no shutdown",
         [](CScheduledItem& i) {
             i.lists[0]->archive = i.lists[0]->replace = i.lists[0]->include_sub_folders = 1;
             i.lists[0]->keep_versions = 1;
         },
         "&flags.", "       ."},
        {"not run yet", nullptr, "&rc.", "NOT RUN YET."},
        {"a return code after a run",
         [](CScheduledItem& i) {
             i.last_run_started = OleDate::FromParts(2026, 12, 1, 9, 30);
             i.return_code = 4;
         },
         "&rc &started", "4 12/01/2026 09:30:00 AM"},
        {"never started, never finished", nullptr, "&started.&finished.", "Never. ."},
        {"complete", [](CScheduledItem& i) { i.next_run = OleDate::Complete(); }, "&next", "Complete"},
        {"next run", [](CScheduledItem& i) { i.next_run = OleDate::FromParts(2026, 12, 24, 18, 5); }, "&next",
         "12/24/2026 06:05:00 PM"},
        {"fixed texts", nullptr, "&day &min", "A very nice day 12345"},
        {"held", [](CScheduledItem& i) { i.held = 1; }, "x&h.y", "xH.y"},
        {"not held", nullptr, "x&h.y", "x.y"},
        {"once",
         [](CScheduledItem& i) {
             i.frequency = kOnce;
             i.once_date = Day(2027, 1, 5);
             i.time_of_day = Day(2027, 1, 5, 0, 7);
         },
         "&freq &date &time", "Once 01/05/2027 12:07 AM"},
        {"weekly on Monday and Wednesday",
         [](CScheduledItem& i) {
             i.frequency = kWeekly;
             i.weekdays = 0x2 | 0x8;
             i.time_of_day = Day(2027, 1, 5, 13, 45);
         },
         "&freq &date.&time", "Weekly  M W   .01:45 PM"},
        {"monthly",
         [](CScheduledItem& i) {
             i.frequency = kMonthly;
             i.day_of_month = "15";
         },
         "&freq &date", "Monthly 15"},
        {"hourly all day",
         [](CScheduledItem& i) {
             i.frequency = kHourly;
             i.minutes = 20;
             i.between_end = Day(2026, 1, 1, 23, 59);
         },
         "&freq &date.&time.", "Hourly .20."},
        {"every minutes in a window",
         [](CScheduledItem& i) {
             i.frequency = kEveryMinutes;
             i.minutes = 5;
             i.between_start = Day(2026, 1, 1, 8, 0);
             i.between_end = Day(2026, 1, 1, 17, 30);
         },
         "&time.", "5 (08:00-17:30) ."},
        {"one file", [](CScheduledItem& i) { i.lists[0]->files = {"/data/a.txt"}; }, "&filename",
         "/data/a.txt"},
        {"two files",
         [](CScheduledItem& i) {
             i.lists[0]->files = {"/a", "/b"};
         },
         "&filename", "Multiple Files"},
        {"the first list not deleted gives the list values",
         [](CScheduledItem& i) {
             i.lists[0]->deleted = 1;
             i.lists[0]->retention_unit = "Days";
             i.lists.push_back(std::make_unique<CScheduledItemFileList>());
             i.lists[1]->retention_unit = "Months";
             i.lists[1]->retention_value = "6";
             i.lists[1]->modified_timestamp = "20261201";
         },
         "&ret &expiry &lastmod", "Months 6 20261201"},
        {"owner",
         [](CScheduledItem& i) {
             i.enterprise = "Acme";
             i.userid = "jo";
         },
         "&enterprise &userid", "Acme jo"},
    };
    for (const auto& c : cases) {
        auto item = MakeItem(7);
        if (c.set) c.set(*item);
        EXPECT_EQ(ExpandCommandVariables(c.line, *item, kFormat), c.expanded) << c.name;
    }
}

TEST(CommandExpansion, ValuesReachTheShellOnlyAsVariables) {
    auto item = MakeItem(7);
    item->description = "a'b; rm x";
    item->lists[0]->files = {"$(id).txt"};
    struct Case {
        const char* line;
        const char* text;
        Lines environment;
        bool refused = false;
    };
    const Case cases[] = {
        {"copy a.txt &item#.bak", "copy a.txt \"${PELLARY_VALUE_1}\".bak", {"PELLARY_VALUE_1=7"}},
        {"echo &desc", "echo \"${PELLARY_VALUE_1}\"", {"PELLARY_VALUE_1=a'b; rm x"}},
        {"echo \"&filename.\"", "echo \"${PELLARY_VALUE_1}.\"", {"PELLARY_VALUE_1=$(id).txt"}},
        {"echo '&day.'", "echo ''\"${PELLARY_VALUE_1}\"'.'", {"PELLARY_VALUE_1=A very nice day"}},
        {"echo &h.", "echo \"${PELLARY_VALUE_1}\".", {"PELLARY_VALUE_1="}},
        {"echo &unknown;x", "echo &unknown;x", {}},
        {"echo &desc &item#",
         "echo \"${PELLARY_VALUE_1}\" \"${PELLARY_VALUE_2}\"",
         {"PELLARY_VALUE_1=a'b; rm x", "PELLARY_VALUE_2=7"}},
        {"echo $((&item# + 1))", "echo $((${PELLARY_VALUE_1} + 1))", {"PELLARY_VALUE_1=7"}},
        {"echo $((&desc + 1))", "echo $((${PELLARY_VALUE_1} + 1))", {"PELLARY_VALUE_1=a'b; rm x"}, true},
    };
    for (const auto& c : cases) {
        const ShellCommandLine shell = ExpandCommandLineForShell(c.line, *item, kFormat);
        EXPECT_EQ(shell.text, c.text) << c.line;
        EXPECT_EQ(shell.environment, c.environment) << c.line;
        EXPECT_EQ(!shell.refusal.empty(), c.refused) << c.line << ": " << shell.refusal;
    }
}

TEST(CommandLines, Splitting) {
    const std::pair<const char*, Lines> cases[] = {
        {"echo a\r\necho b", {"echo a", "echo b"}},
        {"echo a\r\necho b\r\n", {"echo a", "echo b"}},
        {"echo a\necho b\n", {"echo a", "echo b"}},
        {"echo a\recho b", {"echo a", "echo b"}},
        {"echo a\r\n\r\n\necho b", {"echo a", "", "", "echo b"}},
        {"", {}},
        {"rem x\r\n#x\r\nREMARK", {"rem x", "#x", "REMARK"}},
    };
    for (const auto& [text, lines] : cases) EXPECT_EQ(SplitCommandLines(text), lines) << text;
}

TEST(CommandLines, CombiningResults) {
    const std::pair<std::vector<int>, int> cases[] = {
        {{0, 3, 0, 1}, 3}, {{-1, 2}, 2}, {{-1}, -1}, {{}, 0}, {{2, -5}, 2}, {{0, 0}, 0},
    };
    for (const auto& [rcs, maxrc] : cases) {
        int combined = 0;
        for (int rc : rcs) combined = CombineCommandResult(combined, rc);
        EXPECT_EQ(combined, maxrc) << ::testing::PrintToString(rcs);
    }
}

class CommandRunTest : public SchedulerTest {
  protected:
    CommandRunTest() {
        std::filesystem::create_directory(root_ / "temp");
        setup.temp_dir = Path("temp");
        setup.date_time_format = kFormat;
        setup.log = &log;
        setup.item_message = [this](engine::TransferRequest*, const std::string& text,
                                    const CScheduledItem* item) {
            messages.push_back({text, item ? item->number : 0});
        };
        item = MakeItem(7);
    }
    ~CommandRunTest() override { platform::SetTestTimeDivisor(1); }

    ScheduleCommandSetup setup;
    std::unique_ptr<CScheduledItem> item;
    std::vector<LoggedLine> messages;
};

TEST_F(CommandRunTest, OutputAndErrorLinesReachTheLogInPiecesOf255) {
    EXPECT_EQ(RunCommand(setup, *item, "  printf '%0600d\\n' 0; echo to-error >&2; exit 3", nullptr, 0), 3);
    const std::string run = "printf '%0600d\\n' 0; echo to-error >&2; exit 3";
    EXPECT_EQ(log.Texts(), (Lines{"Cmd: " + run, std::string(255, '0'), std::string(255, '0'),
                                  std::string(90, '0'), "to-error", "Cmd:\"" + run + "\" ended rc=3"}));
    for (const auto& line : log.lines) EXPECT_EQ(line.item, 7);
    EXPECT_EQ(messages, (std::vector<LoggedLine>{{"Cmd: " + run, 7}, {"Cmd:\"" + run + "\" ended rc=3", 7}}));
}

TEST_F(CommandRunTest, AnItemsTextsNeverRunAsCommands) {
    item->description = "a'b; touch " + Path("marker1");
    item->lists[0]->files = {"$(touch " + Path("marker2") + ").txt"};
    EXPECT_EQ(RunCommands(setup, *item, "echo &desc\r\necho &filename\r\n", nullptr), 0);
    EXPECT_FALSE(std::filesystem::exists(Path("marker1")));
    EXPECT_FALSE(std::filesystem::exists(Path("marker2")));
    EXPECT_TRUE(Has(log.Texts(), item->description));
    EXPECT_TRUE(Has(log.Texts(), item->lists[0]->files[0]));
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each line runs through /bin/sh with each value; what it prints is the value as text, wherever
// the line puts it: outside quotes, in '...', in "...", in a substitution, after a \ or a $.
TEST_F(CommandRunTest, AValueIsTextWhereverTheLineQuotesIt) {
    const std::string marker = Path("marker");
    const std::string values[] = {
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "x; touch " + marker + "; echo",
        "a$(touch " + marker + ").txt",
        "'; touch " + marker + "; '",
        "\"; touch " + marker + "; \"",
        "it's \"quoted\" & piped | (grouped) ; ended",
        "one\ntwo; touch " + marker,
        "  blank  around  ",
        "back\\slash \\$(touch " + marker + ") \\",
        "$HOME ${HOME} $((1+1)) #not a comment",
        "`",
    };
    const std::string out = "> '" + Path("out") + "'";
    struct Line {
        std::string line;
        std::string before, after;  // the expected output around the value
        bool split = false;         // an unquoted substitution splits its result at blanks
        bool comment = false;       // the value stands in a comment: not printed
    };
    // A name ends at a blank, a full stop (kept), a mark or the line's end.
    const Line lines[] = {
        {"printf '%s' \"Backup of &desc done\" " + out, "Backup of ", " done"},
        {"printf '%s' 'Backup of &desc done' " + out, "Backup of ", " done"},
        {"printf '%s' \"archived &filename.\" " + out, "archived ", "."},
        {"printf '%s' &desc " + out, "", ""},
        {"printf '%s' x&filename.y " + out, "x", ".y"},
        {"printf '%s' \"$(printf '%s' \"&desc.\")\" " + out, "", "."},
        {"printf '%s' \"`printf '%s' '&desc.'`\" " + out, "", "."},
        {"printf '%s' `printf '%s' \"&desc.\"` " + out, "", ".", true},
        {"printf '%s' \"\\&desc.\" " + out, "\\", "."},
        {"printf '%s' \\&desc " + out, "\\", ""},
        {"printf '%s' \"cost: $&desc.\" " + out, "cost: $", "."},
        {"printf '%s' $&desc " + out, "$", ""},
        {"printf '%s' done " + out + " # &desc", "done", "", false, true},
    };
    for (const auto& value : values) {
        item->description = value;
        item->lists[0]->files = {value};
        for (const auto& l : lines) {
            std::filesystem::remove(Path("out"));
            EXPECT_EQ(RunCommand(setup, *item, l.line, nullptr, 0), 0) << l.line << "\n" << value;
            const std::string expected = l.comment ? l.before : l.before + value + l.after;
            if (!l.split) {
                EXPECT_EQ(ReadWhole(Path("out")), expected) << l.line << "\n" << value;
            }
            EXPECT_FALSE(std::filesystem::exists(marker)) << l.line << "\n" << value;
            std::filesystem::remove(marker);
        }
    }
}

// The values are not in the line, so a quote that never closes can no longer make one code: sh
// refuses the line itself and runs none of it.
TEST_F(CommandRunTest, ALineWhoseQuoteNeverClosesRunsNoValue) {
    item->description = "$(touch " + Path("marker") + ")";
    for (const std::string line : {"echo \"&desc", "echo 'it''s &desc", "echo $(echo &desc", "echo `&desc"}) {
        log.lines.clear();
        EXPECT_EQ(RunCommand(setup, *item, line, nullptr, 0), 2) << line;
        const std::string shown = ExpandCommandVariables(line, *item, kFormat);
        EXPECT_EQ(log.Texts().front(), "Cmd: " + shown);
        EXPECT_EQ(log.Texts().back(), "Cmd:\"" + shown + "\" ended rc=2");
    }
    EXPECT_FALSE(std::filesystem::exists(Path("marker")));
}

TEST_F(CommandRunTest, RemarksAreLoggedAndNotRunEmptyLinesNotEvenLogged) {
    EXPECT_EQ(RunCommands(setup, *item, "rem anything\r\n#x\r\n   \r\nREM\r\nREMARK", nullptr), 127);
    EXPECT_TRUE(Has(log.Texts(), "Cmd: rem anything"));
    EXPECT_TRUE(Has(log.Texts(), "Cmd: #x"));
    EXPECT_TRUE(Has(log.Texts(), "Cmd: REM"));
    EXPECT_TRUE(Has(log.Texts(), "Cmd:\"REMARK\" ended rc=127"));
    EXPECT_FALSE(Has(log.Texts(), "Cmd:\"rem anything\" ended rc=0"));
    EXPECT_EQ(messages.size(), 5u);  // three remarks, REMARK's start and end
}

TEST_F(CommandRunTest, AShellThatCannotStartCountsAsEightAndTheNextLineStillRuns) {
    setup.shell = Path("no-such-shell");
    EXPECT_EQ(RunCommands(setup, *item, "echo a\r\necho b", nullptr), 8);
    EXPECT_EQ(log.Texts(),
              (Lines{"Cmd: echo a", "CreateProcess failed (2).\n", "Cmd:\"echo a\" ended rc=8", "Cmd: echo b",
                     "CreateProcess failed (2).\n", "Cmd:\"echo b\" ended rc=8"}));
}

TEST_F(CommandRunTest, IdlePriorityRunsAtNiceNineteen) {
    item->command_priority = 2;
    item->run_post_commands = 1;
    item->post_commands = "nice";
    EXPECT_EQ(RunPostTransferCommands(setup, *item), 0);
    EXPECT_EQ(log.Texts(), (Lines{"Running post transfer commands", "Cmd: nice", "19",
                                  "Cmd:\"nice\" ended rc=0", "Post transfer commands complete maxrc=0"}));
    EXPECT_EQ(messages.size(), 4u);
}

TEST_F(CommandRunTest, PreCommandsRunOnlyWhenAskedFor) {
    item->pre_commands = "exit 3\r\nexit 1";
    EXPECT_EQ(RunPreTransferCommands(setup, *item, nullptr), 0);
    EXPECT_TRUE(log.lines.empty());
    item->run_pre_commands = 1;
    EXPECT_EQ(RunPreTransferCommands(setup, *item, nullptr), 3);
    EXPECT_EQ(log.Texts().front(), "Running pre transfer commands");
    EXPECT_EQ(log.Texts().back(), "Pre transfer commands complete maxrc=3");
}

TEST_F(CommandRunTest, ACommandPastTheTimeLimitIsEndedAndTheNextLineRuns) {
    platform::SetTestTimeDivisor(10);  // the limit 200 ms, the grace after SIGTERM 1 s
    setup.time_limit = std::chrono::seconds(2);
    EXPECT_EQ(RunCommands(setup, *item, "trap '' TERM; sleep 60; echo late\r\nexit 2", nullptr), 8);
    const std::string run = "trap '' TERM; sleep 60; echo late";
    EXPECT_EQ(log.Texts(),
              (Lines{"Cmd: " + run, "Cmd:\"" + run + "\" ended by time limit",
                     "Cmd:\"" + run + "\" ended rc=8", "Cmd: exit 2", "Cmd:\"exit 2\" ended rc=2"}));
}

TEST_F(CommandRunTest, ASignalGivesOneHundredTwentyEightPlusItsNumber) {
    EXPECT_EQ(RunCommand(setup, *item, "kill -TERM $$", nullptr, 0), 128 + 15);
}

TEST_F(CommandRunTest, OutputFilesArePrivateAndAPlantedLinkIsNotFollowed) {
    { std::ofstream(Path("victim")) << "keep\n"; }
    std::filesystem::create_symlink(Path("victim"), Path("temp/7.txt"));
    EXPECT_EQ(RunCommand(setup, *item, "echo hello; echo oops >&2", nullptr, 0), 0);
    std::ifstream victim(Path("victim"));
    std::string text;
    std::getline(victim, text);
    EXPECT_EQ(text, "keep");
    for (const char* name : {"temp/7.txt", "temp/7.err"}) {
        struct stat st {};
        ASSERT_EQ(lstat(Path(name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    EXPECT_EQ(log.Texts(), (Lines{"Cmd: echo hello; echo oops >&2", "hello", "oops",
                                  "Cmd:\"echo hello; echo oops >&2\" ended rc=0"}));
}

TEST_F(CommandRunTest, AMissingTemporaryFolderLosesTheOutputNotTheCommand) {
    setup.temp_dir = Path("gone");
    EXPECT_EQ(RunCommand(setup, *item, "echo hello; exit 5", nullptr, 0), 5);
    EXPECT_EQ(log.Texts(),
              (Lines{"Cmd: echo hello; exit 5", "Unable to open command output file: " + Path("gone/7.txt"),
                     "Unable to open command error file: " + Path("gone/7.err"),
                     "Cmd:\"echo hello; exit 5\" ended rc=5"}));
}

// Lines built at random from sh's quoting fragments: whatever sh makes of each, a value that holds
// every kind of quote, substitution and a line end never runs. A line the quoting check refuses
// runs nothing at all.
TEST_F(CommandRunTest, NoLineOfQuotingFragmentsRunsAValue) {
    const std::string marker = Path("marker");
    item->description = "$(touch " + marker + ")`touch " + marker + "`'\"; touch " + marker +
                        "; \"'\ntouch " + marker + " #\\";
    const char* fragments[] = {
        "\"",           "'",    "`",   "$(",     ")", "${x:-", "}",   "\\",  "#", " ", ";",    "&desc ",
        "echo",         "$",    "(",   "&desc.", "x", "\\\"",  "\\'", "\\`", "|", "<", "&&&&", "\"$(",
        "case x in x)", "esac", "${#", "$((",    "))"};
    unsigned seed = 12345;
    for (int n = 0; n < 400; ++n) {
        std::string line = "true ";
        const int count = 2 + static_cast<int>(rand_r(&seed) % 8);
        for (int k = 0; k < count; ++k) line += fragments[rand_r(&seed) % std::size(fragments)];
        if (line.find("&desc") == std::string::npos) line += " &desc ";
        log.lines.clear();
        RunCommand(setup, *item, line, nullptr, 0);
        ASSERT_FALSE(std::filesystem::exists(marker)) << line << "\n"
                                                      << ::testing::PrintToString(log.Texts());
    }
}

// dash and bash, each run as sh: /bin/sh is one of them on a Linux machine.
std::vector<std::string> Shells() {
    std::vector<std::string> shells{"/bin/sh"};
    if (std::filesystem::exists("/bin/bash")) shells.push_back("/bin/bash");
    return shells;
}

bool IsBash(const std::string& shell) {
    return std::filesystem::canonical(shell).filename() == "bash";
}

// What a shell other than dash is never given: a value bash could run where it evaluates it again.
bool BashCouldRun(const std::string& value) {
    for (const char* part : {"`", "$(", "${", "$[", "<(", ">("})
        if (value.find(part) != std::string::npos) return true;
    return !value.empty() && value.back() == '$';
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class CommandShellTest : public CommandRunTest {
  protected:
    // Runs the line ("OUT" in it stands for the output file) with the description given and says
    // what it wrote there, after checking that no value ran as a command.
    std::string Run(const std::string& line, const std::string& description, int* rc) {
        item->description = description;
        std::filesystem::remove(Path("out"));
        log.lines.clear();
        *rc = RunCommand(setup, *item, Replaced(line, "OUT", "'" + Path("out") + "'"), nullptr, 0);
        EXPECT_FALSE(std::filesystem::exists(marker)) << setup.shell << ": " << line << "\n" << description;
        std::filesystem::remove(marker);
        return ReadWhole(Path("out"));
    }
    std::string Touch() const { return "touch " + marker; }

    const std::string marker = Path("marker");
};

// Shapes of sh's grammar whose quoting once let a value run, or gave it wrong: the value is text
// in all of them, under dash and under bash, and where a variable stands in arithmetic a value that
// is not a plain number keeps the line from running at all. bash is never given a value it could
// run, whatever the line.
TEST_F(CommandShellTest, ValuesAreTextInShapesOfShsGrammar) {
    struct Shape {
        std::string line;
        std::string value;
        std::optional<std::string> dash, bash;  // what the line writes; not checked when empty
        int rc = 0;
        bool bash_only = false;  // dash has no here-strings
    };
    const std::string substitution = "$(" + Touch() + ")";
    const std::string subscript = "a[$(" + Touch() + ")]";
    const std::string refused;  // the output file is never made
    const std::string out = " > OUT";
    const Shape shapes[] = {
        {"printf '%s' $((&desc ))" + out, substitution, refused, refused, 8},
        {"printf '%s' \"$(( 1 + &desc ))\"" + out, substitution, refused, refused, 8},
        {"(( &desc ))" + out, subscript, refused, refused, 8},
        {"printf '%s' $[&desc ]" + out, subscript, refused, refused, 8},
        {"[[ &desc -eq 1 ]]" + out, subscript, refused, refused, 8},
        {"let x=&desc" + out, subscript, refused, refused, 8},
        {"A[&desc ]=1" + out, subscript, refused, refused, 8},
        {"A=([&desc ]=1)" + out, subscript, refused, refused, 8},
        {"builtin let x=&desc" + out, subscript, refused, refused, 8},
        {"printf '%s' $'\\'' $((&desc ))" + out, subscript, refused, refused, 8},
        {"printf '%s' $'it\\'s &desc '" + out, "a b", std::nullopt, "it's a b ", 0, true},
        {"printf '%s' \"${X:&desc }\"" + out, subscript, refused, refused, 8},
        {"printf '%s' \"$(printf '%s' \"`printf '%s' $((&desc ))`\")\"" + out, subscript, refused, refused,
         8},
        {"printf '%s' \"$(( &item# * 2 ))\"" + out, substitution, "14", "14"},
        {"printf '%s' \"${X:-'&desc '}\"" + out, substitution, "'" + substitution + " '",
         "'" + substitution + " '"},
        {"printf '%s' \"`printf '%s' \\\"&desc.\\\"`\"" + out, substitution, substitution + ".",
         substitution + "."},
        {"printf '%s' \"`printf '%s' \\&desc.`\"" + out, substitution, "\\" + substitution + ".",
         "\\" + substitution + "."},
        {"printf '%s' `printf '%s' \\&desc.`" + out, "x;" + Touch(), "\\x;touch" + marker + ".",
         "\\x;touch" + marker + "."},
        // dash has no $'...': it writes the line's $, and one more where the string starts again.
        {"printf '%s' $'&desc '" + out, "\\'; " + Touch() + "; #", "$\\'; " + Touch() + "; #$ ",
         "\\'; " + Touch() + "; # "},
        {"printf '%s' \"`printf '%s' \\\"\\`printf '%s' &desc \\`\\\"`\"" + out, "`" + Touch() + "`",
         "`" + Touch() + "`", "`" + Touch() + "`"},
        {"printf '%s' \"$(case x in x) echo &desc ;; esac)\"" + out, "x; " + Touch() + "; echo",
         "x; " + Touch() + "; echo", "x; " + Touch() + "; echo"},
        {"printf '%s' \"$(cat <<< &desc )\"" + out, substitution, std::nullopt, substitution, 0, true},
        {"printf '%s' \"${X:-&desc }\"" + out, "a b", "a b ", "a b "},
        {"printf '[%s]' ${X:-&desc }" + out, "one\ntwo  *", "[one\ntwo  *]", "[one\ntwo  *]"},
        {"printf '%s' $&desc" + out, "HOME", "$HOME", "$HOME"},
        {"printf '%s' \"cost: $&desc.\"" + out, "HOME", "cost: $HOME.", "cost: $HOME."},
        {"printf '[%s]' &h x" + out, "", "[][x]", "[][x]"},
        {"printf '%s' done" + out + " # it's &desc", "'", "done", "done"},
        {"printf '%s' \"$(printf '%s' &desc ) # it's\"" + out, "a b", "a b # it's", "a b # it's"},
    };
    for (const std::string& shell : Shells()) {
        setup.shell = shell;
        const bool bash = IsBash(shell);
        for (const auto& s : shapes) {
            if (s.bash_only && !bash) continue;
            int rc = 0;
            const std::string written = Run(s.line, s.value, &rc);
            const bool kept_from_bash =
                bash && s.rc == 0 && s.line.find("&desc") != std::string::npos && BashCouldRun(s.value);
            EXPECT_EQ(rc, kept_from_bash ? 8 : s.rc) << shell << ": " << s.line << "\n"
                                                     << ::testing::PrintToString(log.Texts());
            const std::optional<std::string> expected = kept_from_bash ? refused : bash ? s.bash : s.dash;
            if (expected) {
                EXPECT_EQ(written, *expected) << shell << ": " << s.line;
            }
            if (s.rc == 8) {
                const std::string shown =
                    ExpandCommandVariables(Replaced(s.line, "OUT", "'" + Path("out") + "'"), *item, kFormat);
                EXPECT_EQ(log.Texts(),
                          Lines{"Cmd:\"" + shown +
                                "\" not run: &desc stands in arithmetic, which takes only a plain number"})
                    << s.line;
            }
        }
    }
}

// A word of sh's grammar with the variable in it: quotes of each kind, nested $(...) and
// backquotes, ${...} with its operators, arithmetic, case, comments, here-strings, a \ or a $
// before the variable. An exact word expands to `expected`; a loose one is only sh.
struct Word {
    std::string text, expected;
    bool exact = true;
};

std::string WithoutTrailingLineEnds(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The text as it has to stand between backquotes for sh to read it back.
std::string Backquoted(const std::string& text, bool in_double_quotes) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '`' || c == '$' || (in_double_quotes && c == '"')) out += '\\';
        out += c;
    }
    return out;
}

class LineMaker {
  public:
    // loose: words whose output is left unchecked may be drawn too.
    LineMaker(unsigned seed, std::string value, bool bash, bool loose)
        : seed_(seed), value_(std::move(value)), bash_(bash), loose_(loose) {}

    // A whole line that writes six words, each followed by a |, into the output file.
    Word Line() {
        static const std::pair<const char*, const char*> kAround[] = {
            {"", ""}, {"true; ", ""}, {"if true; then ", "; fi"}, {"( ", " )"}, {"{ ", "; }"}, {"X=1 ", ""},
        };
        static const std::pair<const char*, const char*> kLooseAround[] = {
            {"(( &desc )); ", ""}, {"[[ &desc -eq 1 ]]; ", ""},        {"let x=&desc ; ", ""},
            {"A[&desc ]=1; ", ""}, {"case &desc. in *) ", " ;; esac"}, {"(( &item# )); ", ""},
        };
        Word line;
        auto around = kAround[Pick(std::size(kAround))];
        if (loose_ && Pick(3) == 0) {
            around = kLooseAround[Pick(std::size(kLooseAround))];
            line.exact = false;
        }
        line.text = std::string(around.first) + "printf '%s|'";
        for (int n = 0; n < 6; ++n) {
            const Word w = Unquoted(3);
            line.text += " " + w.text;
            line.expected += w.expected + "|";
            line.exact = line.exact && w.exact;
        }
        line.text += " > OUT" + std::string(around.second);
        if (Pick(3) == 0) line.text += " # it's &desc \"";
        return line;
    }

  private:
    size_t Pick(size_t n) { return rand_r(&seed_) % n; }
    std::string Printer() {
        static const char* const kPrinters[] = {"printf '%s' ", "printf \"%s\" ", "printf %s "};
        return kPrinters[Pick(std::size(kPrinters))];
    }
    static Word Around(const std::string& before, const Word& w, const std::string& after,
                       bool substitution) {
        return {before + w.text + after, substitution ? WithoutTrailingLineEnds(w.expected) : w.expected,
                w.exact};
    }
    Word Loose(const std::string& text) { return {text, "", false}; }

    Word Unquoted(int depth) {
        if (loose_ && Pick(5) == 0) {
            const char* const kLoose[] = {
                "$((&desc ))",
                "\"${X:-'&desc '}\"",
                "${X#&desc.}",
                "\"${X%%&desc.}\"",
                "${X/&desc./y}",
                "\"${X:+&desc.}\"",
                "$'&desc '",
                "\"$(cat <<< &desc )\"",
                "${X:&desc }",
                "\"$[&desc ]\"",
                "`printf %s \\&desc.`",
                "\"$(echo &desc. # it's )\"",
                "\"$(( &item# ))\"",
                "${X:-\"&desc \"}",
                "\"${X#'&desc '}\"",
                "\"$(echo \\\"&desc \\\")\"",
            };
            return Loose(kLoose[Pick(std::size(kLoose))]);
        }
        switch (Pick(depth > 0 ? (bash_ ? 12 : 11) : 5)) {
            case 0:
                return {"&desc.", value_ + "."};
            case 1:
                return {"'&desc.'", value_ + "."};
            case 2:
                return {"\\&desc.", "\\" + value_ + "."};
            case 3:
                return {"$&desc.", "$" + value_ + "."};
            case 4:
                return {"\"$((&item# + 0))\"", "7"};
            case 5:
                return Around("\"", InDouble(depth - 1), "\"", false);
            case 6:
                return Around("${PELLARY_UNSET:-", Unquoted(depth - 1), "}", false);
            case 7:
                return Around("\"$(" + Printer(), Unquoted(depth - 1), ")\"", true);
            case 8: {
                Word w = Unquoted(depth - 1);
                w.text = Backquoted(Printer() + w.text, true);
                return Around("\"`", w, "`\"", true);
            }
            case 9:
                return Around("\"$(case x in x) " + Printer(), Unquoted(depth - 1), " ;; esac)\"", true);
            case 10:
                return Around("\"$(if true; then " + Printer(), Unquoted(depth - 1), "; fi)\"", true);
            default:
                return Around("\"$(cat <<< ", Unquoted(depth - 1), ")\"", true);
        }
    }

    // Text inside "...".
    Word InDouble(int depth) {
        switch (Pick(depth > 0 ? 7 : 3)) {
            case 0:
                return {"&desc.", value_ + "."};
            case 1:
                return {"\\&desc.", "\\" + value_ + "."};
            case 2:
                return {"$&desc.", "$" + value_ + "."};
            case 3:
                return Around("$(" + Printer(), Unquoted(depth - 1), ")", true);
            case 4: {
                Word w = Unquoted(depth - 1);
                w.text = Backquoted(Printer() + w.text, true);
                return Around("`", w, "`", true);
            }
            case 5:
                return Around("${PELLARY_UNSET:-\"", InDouble(depth - 1), "\"}", false);
            default:
                return Around("${PELLARY_UNSET:-", InDouble(0), "}", false);
        }
    }

    unsigned seed_;
    std::string value_;
    bool bash_;
    bool loose_;
};

// Values holding each of sh's special characters, each with a way to make the canary file should
// it ever run.
std::vector<std::string> HostileValues(const std::string& touch) {
    return {
        "$(" + touch + ")",
        "`" + touch + "`",
        "x; " + touch + "; echo",
        "'; " + touch + "; '",
        "\"; " + touch + "; \"",
        "\\'; " + touch + "; #",
        "a[$(" + touch + ")]",
        "one\n" + touch + "\n\n",
        " a  b & c | d ( e ) \\ * ~ {a,b} ",
        "it's \"all\" `" + touch + "` $(" + touch + ") ; & | \\ \n * ~ {a,b} a[$(" + touch + ")]",
    };
}

// Lines drawn at random from sh's grammar, run by dash and by bash: no value ever runs, and where
// a line writes the variable alone what it writes is the value; bash is not given a value it could
// run at all.
TEST_F(CommandShellTest, RandomLinesOfShsGrammarKeepValuesText) {
    const auto values = HostileValues(Touch());
    for (const std::string& shell : Shells()) {
        setup.shell = shell;
        const bool bash = IsBash(shell);
        for (unsigned n = 0; n < 8; ++n) {
            for (const std::string& value : values) {
                const Word line = LineMaker(1000 + n, value, bash, n % 4 == 3).Line();
                int rc = 0;
                const std::string written = Run(line.text, value, &rc);
                if (!line.exact) continue;
                const bool kept_from_bash = bash && BashCouldRun(value);
                EXPECT_EQ(rc, kept_from_bash ? 8 : 0) << shell << ": " << line.text << "\n"
                                                      << value << "\n"
                                                      << ::testing::PrintToString(log.Texts());
                EXPECT_EQ(written, kept_from_bash ? "" : line.expected) << shell << ": " << line.text << "\n"
                                                                        << value;
            }
        }
    }
}

// The item's values a line may use: the description, the one file and the retention value.
struct Values {
    std::string desc, filename, expiry;
};

// Each line runs twice through the same shell: with the item's values, and as the user would have
// written it with each value in place as plain text ("@D", "@F", "@E" in `reference`). Both write
// the same and end with the same code.
class CommandLineTableTest : public CommandShellTest {
  protected:
    struct Result {
        int rc = 0;
        std::string written;
        Lines log;
    };
    // The line as it runs: in the test's own folder (under dash a (( x > 3 )) writes a file named
    // 3), its output into the file "out" there.
    std::string Full(const std::string& line) const {
        return "cd '" + Path("") + "' || exit 9; " + Replaced(line, "OUT", "'" + Path("out") + "'");
    }
    Result RunWith(const std::string& line, const Values& v) {
        item->description = v.desc;
        item->lists[0]->files = {v.filename};
        item->lists[0]->retention_value = v.expiry;
        std::filesystem::remove(Path("out"));
        log.lines.clear();
        Result r;
        r.rc = RunCommand(setup, *item, Full(line), nullptr, 0);
        r.written = ReadWhole(Path("out"));
        r.log = log.Texts();
        EXPECT_FALSE(std::filesystem::exists(marker)) << setup.shell << ": " << line;
        std::filesystem::remove(marker);
        return r;
    }
    Result RunInPlace(std::string reference, const Values& v) {
        reference = Replaced(Replaced(Replaced(reference, "@D", v.desc), "@F", v.filename), "@E", v.expiry);
        return RunWith(reference, Values{});
    }
    void ExpectAsInPlace(const std::string& line, const std::string& reference, const Values& v) {
        const Result with = RunWith(line, v);
        const Result in_place = RunInPlace(reference, v);
        EXPECT_EQ(with.rc, in_place.rc) << setup.shell << ": " << line << "\n"
                                        << v.desc << "|" << v.filename << "|" << v.expiry << "\n"
                                        << ::testing::PrintToString(with.log);
        EXPECT_EQ(with.written, in_place.written) << setup.shell << ": " << line << "\n"
                                                  << v.desc << "|" << v.filename << "|" << v.expiry;
    }
};

// Places where bash evaluates a value a second time, which the writer once misread: quotes in
// arithmetic, '...' in "${x%...}", case in $(...), arithmetic builtins behind an assignment, a
// redirection, quotes or a backslash, builtins that take a value as a name or hand it to a
// variable that arithmetic reads, a command after a comment's newline or a \ that joins lines, and a
// subscript or arithmetic past a $'...' whose \' does not end it. A value that could run there keeps the line
// from running under dash and under bash alike, by the writer's own reading; the same lines with plain values
// run as the shell runs them with the values in place.
TEST_F(CommandLineTableTest, ValuesBashEvaluatesAgainAreRefusedWherePlainOnesRun) {
    struct Line {
        std::string line, reference;
        Values plain;
    };
    const Values number{"5", "x", "45"};
    const Values name{"answer", "x", "45"};
    const Line lines[] = {
        {"(( \"))\" )); (( &desc )); echo $? > OUT", "(( \"))\" )); (( @D )); echo $? > OUT", number},
        {"echo [a\"]\"; (( &desc )); echo $? > OUT", "echo [a\"]\"; (( @D )); echo $? > OUT", number},
        {"v=\"${v%'\"'}\"; if (( &expiry > 30 )); then echo old > OUT; fi",
         "v=\"${v%'\"'}\"; if (( @E > 30 )); then echo old > OUT; fi", number},
        {"out=\"$( (case x in x) :;; esac); (( &expiry > 3 )) &&&& echo big )\"; echo \"$out\" > OUT",
         "out=\"$( (case x in x) :;; esac); (( @E > 3 )) &&&& echo big )\"; echo \"$out\" > OUT", number},
        {"x=\"$(case y in x) echo esac;; y) (( &desc )) &&&& echo y;; esac)\"; echo \"$x\" > OUT",
         "x=\"$(case y in x) echo esac;; y) (( @D )) &&&& echo y;; esac)\"; echo \"$x\" > OUT", number},
        {"declare -i days=&expiry ; echo $days > OUT", "declare -i days=@E ; echo $days > OUT", number},
        {"typeset -i days=&expiry ; echo $days > OUT", "typeset -i days=@E ; echo $days > OUT", number},
        {"f() { local -i d=&expiry ; echo $d; }; f > OUT", "f() { local -i d=@E ; echo $d; }; f > OUT",
         number},
        {"X=1 let n=&desc ; echo $n > OUT", "X=1 let n=@D ; echo $n > OUT", number},
        {"'let' n=&desc ; echo $n > OUT", "'let' n=@D ; echo $n > OUT", number},
        {"l\\et n=&desc ; echo $n > OUT", "l\\et n=@D ; echo $n > OUT", number},
        {"2>/dev/null let n=&desc ; echo $n > OUT", "2>/dev/null let n=@D ; echo $n > OUT", number},
        {"command -p let n=&desc ; echo $n > OUT", "command -p let n=@D ; echo $n > OUT", number},
        {"read &desc < /dev/null; echo $? > OUT", "read '@D' < /dev/null; echo $? > OUT", name},
        {"test -v &desc ; echo $? > OUT", "test -v '@D' ; echo $? > OUT", name},
        {"printf -v &desc x; echo $? > OUT", "printf -v '@D' x; echo $? > OUT", name},
        {"declare \"b[&desc.]=1\"; echo $? \"${b[5]}\" > OUT",
         "declare \"b[@D.]=1\"; echo $? \"${b[5]}\" > OUT", number},
        {"days=&expiry ; echo $(( days * 2 )) > OUT", "days=@E ; echo $(( days * 2 )) > OUT", number},
        {"echo x # a note\nlet n=&desc ; echo $n > OUT", "echo x # a note\nlet n=@D ; echo $n > OUT", number},
        {"le\\\nt n=&desc ; echo $n > OUT", "le\\\nt n=@D ; echo $n > OUT", number},
        {"\\\na[&desc ]=1; echo $? \"${a[5]}\" > OUT", "\\\na[@D ]=1; echo $? \"${a[5]}\" > OUT", number},
        // In $'...' a \' is a quote of the string, which goes on past it.
        {"a[&desc +$'\\']'x]=1; echo $? > OUT", "a[@D +$'\\']'x]=1; echo $? > OUT", number},
        {"echo ${a[$'\\']' + &desc ]} > OUT", "echo ${a[$'\\']' + @D ]} > OUT", number},
        {"(( $'\\'))' )); let n=&desc ; echo $n > OUT", "(( $'\\'))' )); let n=@D ; echo $n > OUT", number},
        // $$'...' is the shell's number and a '...', in which a \ is a character.
        {"a[&desc +$$'\\']=1; echo x']' > OUT", "a[@D +$$'\\']=1; echo x']' > OUT", number},
    };
    const std::string hostile = "a[$(" + Touch() + ")]";
    for (const std::string& shell : Shells()) {
        setup.shell = shell;
        for (const auto& l : lines) {
            const Result refused = RunWith(l.line, Values{hostile, hostile, hostile});
            EXPECT_EQ(refused.rc, 8) << shell << ": " << l.line << "\n"
                                     << ::testing::PrintToString(refused.log);
            // One line: the refusal, by the writer's own reading rather than only the check of
            // what bash could run.
            EXPECT_EQ(refused.log.size(), 1u) << shell << ": " << l.line;
            const std::string why = refused.log.empty() ? "" : refused.log[0];
            EXPECT_EQ(why.find(" holds "), std::string::npos) << shell << ": " << why;
            EXPECT_NE(why.find("\" not run: &"), std::string::npos) << shell << ": " << why;
            ExpectAsInPlace(l.line, l.reference, l.plain);
        }
    }
}

// A [ is a subscript only where bash reads one: in an assignment's name (before the command, in
// declare and its kin, in a ( ... ) of an array's elements), where a builtin takes a variable's
// name, before a {NAME}> redirection. Elsewhere it is a character of the word or of a pattern, and
// a value beside it is text under dash and under bash: each line writes the value as it is. In a
// real subscript a value that is not a plain number keeps the line from running, as before, and a
// plain number runs as the shell runs it with the number in place.
TEST_F(CommandLineTableTest, AValueInOrdinaryBracketsIsTextWhileARealSubscriptTakesOnlyANumber) {
    struct Text {
        std::string line, written;  // "@D" in `written` stands for the description
        bool bash_only = false;     // dash has no [[ ]] and no arrays
    };
    const Text texts[] = {
        {"echo [&desc ] > OUT", "[@D ]\n"},
        {"echo a[&desc ] > OUT", "a[@D ]\n"},
        {"echo foo=[&desc ] > OUT", "foo=[@D ]\n"},
        {"ls -d [&desc ] 2>/dev/null; echo $? > OUT", "2\n"},
        {"echo Backup [&desc ] done > OUT", "Backup [@D ] done\n"},
        {"echo [&started ] &desc > OUT", "[Never ] @D\n"},
        {"foo=[&desc.]x; echo \"$foo\" > OUT", "[@D.]x\n"},
        {"a[&desc ] 2>/dev/null; echo a[&desc ]=1 > OUT", "a[@D ]=1\n"},
        {"case x[&desc.] in x[&desc.]) echo same;; *) echo other;; esac > OUT", "other\n"},
        {"[ -n x[&desc.] ] &&&& echo [&desc.] > OUT", "[@D.]\n"},
        {"[[ x[&desc.] == x\\[* ]] &&&& printf '%s' [&desc.] > OUT", "[@D.]", true},
        {"export v=[&desc.]; echo \"$v\" > OUT", "[@D.]\n"},
        {"echo {a[&desc ]} > OUT", "{a[@D ]}\n"},
        {"A=(a[&desc.] b=[&desc.]); echo \"${A[0]}|${A[1]}\" > OUT", "a[@D.]|b=[@D.]\n", true},
    };
    const std::string descs[] = {"Never", "a;b | c", "x[$(" + Touch() + ")]"};
    for (const std::string& shell : Shells()) {
        setup.shell = shell;
        const bool bash = IsBash(shell);
        for (const std::string& desc : descs) {
            for (const Text& t : texts) {
                if (t.bash_only && !bash) continue;
                const Result r = RunWith(t.line, {desc, "", ""});
                if (bash && BashCouldRun(desc)) {
                    EXPECT_EQ(r.rc, 8) << t.line;
                    ASSERT_EQ(r.log.size(), 1u) << t.line;
                    EXPECT_NE(r.log[0].find("\" not run: &desc holds \"$(\""), std::string::npos) << r.log[0];
                    continue;
                }
                EXPECT_EQ(r.rc, 0) << shell << ": " << t.line << "\n"
                                   << desc << "\n"
                                   << ::testing::PrintToString(r.log);
                EXPECT_EQ(r.written, Replaced(t.written, "@D", desc)) << shell << ": " << t.line << "\n"
                                                                      << desc;
            }
        }
    }

    // Real subscripts: refused for a value that is not a plain number, with the reason, under both
    // shells; with a number they run as with the number in place.
    struct Subscript {
        std::string line, reference;
    };
    const Subscript subscripts[] = {
        {"a[&desc ]=1; echo $? > OUT", "a[@D ]=1; echo $? > OUT"},
        {"a[&desc ]+=1; echo $? > OUT", "a[@D ]+=1; echo $? > OUT"},
        {"x=1 a[ &desc ]=1; echo $? > OUT", "x=1 a[ @D ]=1; echo $? > OUT"},
        {">/dev/null a[&desc ]=1; echo $? > OUT", ">/dev/null a[@D ]=1; echo $? > OUT"},
        {"{ a[&desc ]=1; }; echo $? > OUT", "{ a[@D ]=1; }; echo $? > OUT"},
        {"if a[&desc ]=1; then echo y; fi > OUT", "if a[@D ]=1; then echo y; fi > OUT"},
        {"! a[&desc ]=1; echo $? > OUT", "! a[@D ]=1; echo $? > OUT"},
        {"(a[&desc ]=1); echo $? > OUT", "(a[@D ]=1); echo $? > OUT"},
        {"time a[&desc ]=1 2>/dev/null; echo $? > OUT", "time a[@D ]=1 2>/dev/null; echo $? > OUT"},
        {"function f { a[&desc ]=1; }; f; echo $? > OUT", "function f { a[@D ]=1; }; f; echo $? > OUT"},
        {"coproc a[&desc ]=1; echo x > OUT", "coproc a[@D ]=1; echo x > OUT"},
        {"coproc c { a[&desc ]=1; }; echo x > OUT", "coproc c { a[@D ]=1; }; echo x > OUT"},
        {"declare a[&desc ]=1; echo $? > OUT", "declare a[@D ]=1; echo $? > OUT"},
        {"f() { local a[&desc ]=1; }; f; echo $? > OUT", "f() { local a[@D ]=1; }; f; echo $? > OUT"},
        {"A=(1 [&desc ]=2); echo $? > OUT", "A=(1 [@D ]=2); echo $? > OUT"},
        {"a=(1); unset a[&desc ]; echo $? > OUT", "a=(1); unset a[@D ]; echo $? > OUT"},
        {"read a[&desc ] < /dev/null; echo $? > OUT", "read a[@D ] < /dev/null; echo $? > OUT"},
        {"printf -v a[&desc ] x; echo $? > OUT", "printf -v a[@D ] x; echo $? > OUT"},
        {"test -v a[&desc ]; echo $? > OUT", "test -v a[@D ]; echo $? > OUT"},
        {"[ -v a[&desc ] ]; echo $? > OUT", "[ -v a[@D ] ]; echo $? > OUT"},
        {"[[ -v a[&desc ] ]]; echo $? > OUT", "[[ -v a[@D ] ]]; echo $? > OUT"},
        {"exec {a[&desc ]}>/dev/null; echo $? > OUT", "exec {a[@D ]}>/dev/null; echo $? > OUT"},
        {"echo \"${a[&desc ]}\" > OUT", "echo \"${a[@D ]}\" > OUT"},
    };
    for (const std::string& shell : Shells()) {
        setup.shell = shell;
        for (const Subscript& s : subscripts) {
            for (const std::string& desc : {std::string("Never"), "x[$(" + Touch() + ")]"}) {
                const Result refused = RunWith(s.line, {desc, "", ""});
                EXPECT_EQ(refused.rc, 8) << shell << ": " << s.line << "\n" << desc;
                const std::string shown = ExpandCommandVariables(Full(s.line), *item, kFormat);
                EXPECT_EQ(refused.log,
                          Lines{"Cmd:\"" + shown +
                                "\" not run: &desc stands in arithmetic, which takes only a plain number"})
                    << shell << ": " << s.line;
            }
            ExpectAsInPlace(s.line, s.reference, {"5", "", ""});
        }
    }
}

// Where the line hands a value on in a way no reading of it follows (a function's argument, an
// expansion operator), bash is still never given a value it could run: the line is not run and the
// schedule log says which variable and why. dash, which has no arrays and no ${v@P}, runs the line
// with the value as text; so does bash with a value that holds none of what could run.
TEST_F(CommandLineTableTest, BashIsNeverGivenAValueItCouldRun) {
    const std::string run = "$(" + Touch() + ")";
    struct Case {
        std::string line;
        Values values;
        std::string why;  // the reason logged under bash
    };
    const Case cases[] = {
        {"f() { echo $(( $1 )); }; f &desc > OUT", {"a[" + run + "]", "", ""}, "&desc holds \"$(\""},
        {"v=&desc ; echo \"${v@P}\" > OUT", {run, "", ""}, "&desc holds \"$(\""},
        {"v=&desc ; echo \"${v@P}\" > OUT", {"`" + Touch() + "`", "", ""}, "&desc holds \"`\""},
        {"v=&desc ; echo \"${v@P}\" > OUT", {"${HOME:-x}", "", ""}, "&desc holds \"${\""},
        {"f() { echo $(( $1 )); }; f &desc > OUT", {"a[$[1]]", "", ""}, "&desc holds \"$[\""},
        {"f() { echo $(( $1$2 )); }; f &desc &filename > OUT",
         {"a[$", "(" + Touch() + ")]", ""},
         "&desc ends in \"$\""},
    };
    for (const std::string& shell : Shells()) {
        setup.shell = shell;
        const bool bash = IsBash(shell);
        for (const auto& c : cases) {
            const Result r = RunWith(c.line, c.values);
            if (bash) {
                EXPECT_EQ(r.rc, 8) << c.line;
                const std::string shown = ExpandCommandVariables(Full(c.line), *item, kFormat);
                EXPECT_EQ(r.log, Lines{"Cmd:\"" + shown + "\" not run: " + c.why +
                                       ", which a shell other than dash may run as a command where it "
                                       "evaluates a value again"});
            } else {
                EXPECT_NE(r.rc, 8) << c.line;
            }
        }
        // Values with none of those characters go to bash as they always did.
        ExpectAsInPlace("f() { echo \"$1\"; }; f &desc > OUT", "f() { echo \"$1\"; }; f '@D' > OUT",
                        {"cost: 5 $ (net) {a} [b] $x", "", ""});
        ExpectAsInPlace("v=&desc ; echo \"${v@P}\" > OUT", "v='@D' ; echo \"${v@P}\" > OUT",
                        {"a $ b ( c )", "", ""});
    }
}

// A $ that the line writes right before a value, however it is quoted (plain, \$, '$', "$", $'$' and
// its escapes, a ${...} that may give one, a brace expansion, an empty value between), makes one word
// with the value: one that begins with (, { or [ is then $(, ${ or $[ to bash wherever it evaluates
// the word again, so bash is not given it, as it is not given a value holding those. dash evaluates
// none of these words and runs each line with the value as text. A plain value after a $, and a
// value in parentheses with no $ before it, run as before under both shells.
TEST_F(CommandLineTableTest, ADollarTheLineWritesBeforeAValueIsReadWithIt) {
    const std::string run = "(" + Touch() + ")";
    const std::string arithmetic = "f() { echo $(( $1 )); }; f a[";
    const std::pair<std::string, std::string> refused[] = {
        {"x=a[$&desc.]; echo ${a[x]}", run},
        {"x=a[\\$&desc.]; echo ${a[x]}", run},
        {"y=abcdef; x=a[$&desc.]; echo ${y:x}", run},
        {"c=declare; $c a[$&desc.]=1", run},
        {"c=declare; $c a['$'&desc.]=1", run},
        {"f() { local \"$1\"; }; f a[$&desc.]=1", run},
        {"f() { read \"$1\" <<< 5; }; f a[$&desc.]", run},
        {"f() { declare \"$@\"; }; f a[$&desc.]=1", run},
        {arithmetic + "$&desc.]", run},
        {"f() { echo $(( $1 )); }; f \"a[$&desc ]\"", run},
        {arithmetic + "\"$\"&desc.]", run},
        {arithmetic + "\"\\$\"&desc.]", run},
        {arithmetic + "$\"$\"&desc.]", run},
        {arithmetic + "$'$'&desc.]", run},
        {arithmetic + "$'\\x24'&desc.]", run},
        {arithmetic + "$'\\044'&desc.]", run},
        {arithmetic + "$'\\u0024'&desc.]", run},
        {arithmetic + "${X:-$}&desc.]", run},
        {arithmetic + "\"${X:-$}\"&desc.]", run},
        {arithmetic + "$&h&desc.]", run},
        {"f() { echo $(( $2 )); }; f a[{x,$}&desc.]", run},
        {"f() { echo $(( $2 )); }; f a[\"$\"{x,&desc.}]", run},
        {"f() { echo $(( $3 )); }; f a[{x,$}{&desc.,y}]", run},
        {arithmetic + "$\\\n&desc.]", run},
        {arithmetic + "\"$\"\"\"&desc.]", run},
        {arithmetic + "\"$\"\"$(echo &desc )\".]", run},
        {arithmetic + "\"$\"\"`echo &desc.`\"]", run},
        {arithmetic + "$&desc.]", "{HOME}"},
        {arithmetic + "$&desc.]", "[1]"},
        // bash reads \x{...} with any number of digits (the character is the number's low byte),
        // also where a value of the line follows it in the same $'...'.
        {"x=a[$'\\x{24}'&desc.]; echo ${a[x]}", run},
        {arithmetic + "$'\\x{024}'&desc.]", run},
        {"y=abcdef; x=a[$'\\x{24}'&desc.]; echo ${y:x}", run},
        {arithmetic + "$'\\x{124'&desc.]", run},
        {arithmetic + "$'\\x{24}&h&desc.']", run},
        // A character 0, however written, ends the string: the $ before it is its last, also
        // where a \ of the line stands between it and a value.
        {arithmetic + "$'$\\0x'&desc.]", run},
        {arithmetic + "$'$\\x00y'&desc.]", run},
        {arithmetic + "$'$\\x{}y'&desc.]", run},
        {arithmetic + "$'$\\c@x'&desc.]", run},
        {arithmetic + "$'$\\u0000x'&desc.]", run},
        {arithmetic + "$'$\\0\\&desc.'.]", run},
        // What a \U past ASCII makes depends on the locale, and may be nothing at all.
        {arithmetic + "$'$\\UFFFFFFFF'&desc.]", run},
    };
    for (const std::string& shell : Shells()) {
        setup.shell = shell;
        const bool bash = IsBash(shell);
        for (const auto& [line, value] : refused) {
            const Result r = RunWith(line, {value, "", ""});
            if (!bash) {
                EXPECT_NE(r.rc, 8) << shell << ": " << line << "\n" << ::testing::PrintToString(r.log);
                continue;
            }
            EXPECT_EQ(r.rc, 8) << line << "\n" << ::testing::PrintToString(r.log);
            const std::string shown = ExpandCommandVariables(Full(line), *item, kFormat);
            EXPECT_EQ(r.log,
                      Lines{"Cmd:\"" + shown + "\" not run: &desc begins with \"" + value.substr(0, 1) +
                            "\" and may follow a \"$\" of the line, which a shell other than dash may "
                            "run as a command where it evaluates a value again"})
                << line;
        }
    }

    struct Written {
        std::string line, value, written;
        bool bash_only = false;  // dash has no $'...' nor $"..."
    };
    const Written written[] = {
        {"echo Cost $&desc > OUT", "Nightly", "Cost $Nightly\n"},
        {"echo Cost $&desc > OUT", "5 (net)", "Cost $5 (net)\n"},
        {"printf '%s|' \"$\"&desc '$'&desc \\$&desc \"\\$&desc.\" > OUT", "x", "$x|$x|$x|$x.|"},
        {"echo &desc > OUT", run, run + "\n"},
        {"echo a[&desc.] \"&desc \" $ &desc > OUT", run, "a[" + run + ".] " + run + "  $ " + run + "\n"},
        {"f() { echo \"$1\"; }; f a[&desc.] > OUT", run, "a[" + run + ".]\n"},
        {"x=a[&desc.]; echo \"$x\" > OUT", run, "a[" + run + ".]\n"},
        {"printf '%s|' \"$(printf '%s' &desc )\" \"`printf '%s' &desc `\" \"x$(printf '%s' &desc )\" > OUT",
         run, run + "|" + run + "|x" + run + "|"},
        {"printf '%s|' $''&desc $\"\"&desc > OUT", run, run + "|" + run + "|", true},
        {"printf '%s|' $'$'&desc $'\\x24'&desc $'\\x24x'&desc > OUT", "x", "$x|$x|$xx|", true},
        // Each escape is read as bash reads it: \x{24} is a $, \c$ a control character, \x{2}4 two
        // characters, \c alone stays as it is, and nothing after a character 0 is of the string.
        {"echo Cost $'\\x{24}'&desc > OUT", "Nightly", "Cost $Nightly\n", true},
        {"printf '%s|' $'\\c$'&desc $'\\x{24}x'&desc $'\\x{2}4'&desc $'$\\c'&desc $'x\\0$'&desc > OUT", run,
         "\x04" + run + "|$x" + run + "|\x02" + "4" + run + "|$\\c" + run + "|x" + run + "|", true},
        // $$ is the shell's number, and a \ and a newline are no text between a $ and a value.
        {"[ \"$$&desc.\" = \"$$\"x. ] &&&& echo same > OUT", "x", "same\n"},
        {"printf '%s|' $\\\n&desc \"$\\\n&desc.\" > OUT", "x", "$x|$x.|"},
    };
    for (const std::string& shell : Shells()) {
        setup.shell = shell;
        for (const Written& w : written) {
            if (w.bash_only && !IsBash(shell)) continue;
            const Result r = RunWith(w.line, {w.value, "", ""});
            EXPECT_EQ(r.rc, 0) << shell << ": " << w.line << "\n" << ::testing::PrintToString(r.log);
            EXPECT_EQ(r.written, w.written) << shell << ": " << w.line;
        }
    }
}

// bash reads a quoted NAME=( ... ) that declare, local, typeset or readonly -a takes once more as the
// array's elements, and runs a <( ... ) or >( ... ) it finds there: a value holding one is not given
// to bash, nor a value beginning with ( that a < or > the line writes right before it in the same word
// (however quoted, or ahead of a command's output) makes one with, nor one that a value ending in <
// or > right before it makes one with. dash has no arrays and runs each line with the value as text.
// Each line waits for what it started, so that a substitution that ran has made its file when the
// line ends. Values with <, > and parentheses that make no substitution, a plain word in such an
// assignment, a value after a < or > that redirects, and a value ending in < or > beside a plain
// value or before a value beginning with ( in another word, run under both shells as the shell runs
// them with the values in place.
TEST_F(CommandLineTableTest, ASubstitutionAValueMakesInAnArrayAssignmentIsNeverGivenToBash) {
    const std::string group = "(" + Touch() + ")";
    const std::string in = "<" + group;
    const std::string out = ">" + group;
    const std::string holds_in = "holds \"<(\"";
    const std::string holds_out = "holds \">(\"";
    const std::string follows = "begins with \"(\" and may follow a \"<\" or \">\" of the line";
    const std::string f = "f() { declare -a \"$1\"; }; f ";
    struct Refused {
        std::string line, value, why;
        std::string expiry;  // the value &expiry gives the line
    };
    const Refused refused[] = {
        {"declare -a \"a=(&desc )\"", in, holds_in},
        {"declare -a x='(&desc )'", in, holds_in},
        {"declare -a \"a=(&desc )\"", out, holds_out},
        {"declare -a x='(&desc )'", out, holds_out},
        {"f() { declare -a \"$1\"; }; f &desc", "a=(" + in + ")", holds_in},
        {"f() { local -a \"$1\"; }; f &desc", "a=(" + in + ")", holds_in},
        {"f() { typeset -a \"$1\"; }; f &desc", "a=(" + in + ")", holds_in},
        {"f() { readonly -a \"$1\"; }; f &desc", "a=(" + in + ")", holds_in},
        {"f() { declare -a \"$1\"; }; f &desc", "a=(" + out + ")", holds_out},
        {"f() { local -a \"$1\"; }; f &desc", "a=(" + out + ")", holds_out},
        // The line's < or > and the value's ( are one <( or >( to bash.
        {"declare -a \"a=(<&desc )\"", group, follows},
        {"declare -a \"a=(>&desc )\"", group, follows},
        {"declare -a 'a=(<'&desc.' )'", group, follows},
        {f + "\"a=(<&desc )\"", group, follows},
        {f + "'a=(>'&desc.')'", group, follows},
        {f + "a=\\(\\<&desc.\\)", group, follows},
        {f + "\"a=(<&h&desc )\"", group, follows},  // &h is empty: the item is not held
        {f + "a=\\($'>'&desc.\\)", group, follows},
        {f + "\"a=(\"$'\\x3c'&desc.\")\"", group, follows},
        {f + "\"a=(<$(echo &desc ))\"", group, follows},
        {f + "\"a=(<`echo &desc `)\"", group, follows},
        // A value's < or > is no less a < or > of the word than the line's own.
        {"declare -a \"a=(&expiry&desc )\"", group, follows, "<"},
        {"declare -a \"a=(&expiry&desc )\"", group, follows, ">"},
        {f + "\"a=(&expiry&desc )\"", group, follows, "x<"},
        {f + "'a=(&expiry&desc.)'", group, follows, "<"},
        {f + "a=\\(&expiry&desc.\\)", group, follows, ">"},
        {f + "$'a=(&expiry&desc.)'", group, follows, "<"},
    };
    for (const std::string& shell : Shells()) {
        setup.shell = shell;
        const bool bash = IsBash(shell);
        for (const Refused& c : refused) {
            // bash's wait waits for the last substitution it started, which has then made its file.
            const std::string line = c.line + " ; wait";
            const Result r = RunWith(line, {c.value, "", c.expiry});
            if (!bash) {
                EXPECT_NE(r.rc, 8) << shell << ": " << line << "\n" << ::testing::PrintToString(r.log);
                continue;
            }
            EXPECT_EQ(r.rc, 8) << line << "\n" << ::testing::PrintToString(r.log);
            const std::string shown = ExpandCommandVariables(Full(line), *item, kFormat);
            EXPECT_EQ(r.log, Lines{"Cmd:\"" + shown + "\" not run: &desc " + c.why +
                                   ", which a shell other than dash may run as a command where it "
                                   "evaluates a value again"})
                << line;
        }
    }

    struct Kept {
        std::string line, reference;
        Values values;
    };
    const Kept kept[] = {
        {"echo Note &desc > OUT", "echo Note '@D' > OUT", {"<draft>", "", ""}},
        {"echo Note &desc > OUT", "echo Note '@D' > OUT", {"a < b", "", ""}},
        {"echo Note &desc > OUT", "echo Note '@D' > OUT", {"(draft)", "", ""}},
        {"declare -a \"a=(&desc )\"; echo \"${a[0]}\" > OUT",
         "declare -a \"a=(@D )\"; echo \"${a[0]}\" > OUT",
         {"draft", "", ""}},
        {"echo \"<&desc.>\" > OUT", "echo \"<@D.>\" > OUT", {"draft", "", ""}},
        {"echo \"a=(&desc )\" \"<\" &desc > OUT", "echo \"a=(@D )\" \"<\" '@D' > OUT", {"(draft)", "", ""}},
        {"echo kept >&filename ; cat <&filename > OUT",
         "echo kept >'@F' ; cat <'@F' > OUT",
         {"", "(draft)", ""}},
        {"echo \"&expiry&desc.\" > OUT", "echo \"@E@D.\" > OUT", {"b", "", "a <"}},
        {"echo &expiry &desc > OUT", "echo '@E' '@D' > OUT", {"(draft)", "", "<draft>"}},
    };
    for (const std::string& shell : Shells()) {
        setup.shell = shell;
        for (const Kept& k : kept) ExpectAsInPlace(k.line, k.reference, k.values);
    }
}

// Ordinary lines with plain values in them run, under dash and under bash, and write what the shell
// writes for the line with the values in place: a -lt or -ne of a later command is no comparison of
// an earlier [[ ... ]].
TEST_F(CommandLineTableTest, OrdinaryLinesWithPlainValuesRunAsShRunsThem) {
    const std::string dir = Path("files") + "/";
    std::filesystem::create_directory(dir);
    const Values values[] = {
        {"Nightly backup", dir + "my file.txt", "30"},
        {"v1.2.3", dir + "a.b.c", "007"},
        {"[weekly]", dir + "[x]", "0"},
        {"Sauvegarde d'été ✓", dir + "naïve é.txt", "365"},
        {"42", dir + "42", "-1"},
    };
    for (const Values& v : values) std::ofstream(v.filename) << "content of " << v.filename << "\n";
    struct Line {
        std::string line, reference;
    };
    const Line lines[] = {
        {"cp &filename &filename.bak &&&& cat &filename.bak > OUT",
         "cp '@F' '@F'.bak &&&& cat '@F'.bak > OUT"},
        {"test -f &filename &&&& echo yes > OUT", "test -f '@F' &&&& echo yes > OUT"},
        {"[ -f &filename ] &&&& echo yes > OUT", "[ -f '@F' ] &&&& echo yes > OUT"},
        {"[[ -f &filename ]] &&&& echo -ne ok > OUT", "[[ -f '@F' ]] &&&& echo -ne ok > OUT"},
        {"[[ -n &desc ]] &&&& ls -lt &filename > OUT", "[[ -n \"@D\" ]] &&&& ls -lt '@F' > OUT"},
        {"[[ -n &desc ]] &&&& [ 1 -lt 2 ] &&&& test 3 -ne 4 &&&& echo &desc > OUT",
         "[[ -n \"@D\" ]] &&&& [ 1 -lt 2 ] &&&& test 3 -ne 4 &&&& echo \"@D\" > OUT"},
        {"[[ &expiry -lt 100 ]] &&&& echo small > OUT", "[[ @E -lt 100 ]] &&&& echo small > OUT"},
        {"for f in &filename x; do echo \"[$f]\"; done > OUT",
         "for f in '@F' x; do echo \"[$f]\"; done > OUT"},
        {"case &desc in *.*) echo dotted;; *) echo plain;; esac > OUT",
         "case \"@D\" in *.*) echo dotted;; *) echo plain;; esac > OUT"},
        {"mail() { printf '%s|' \"$@\"; }; mail -s \"Backup &desc done\" root > OUT",
         "mail() { printf '%s|' \"$@\"; }; mail -s \"Backup @D done\" root > OUT"},
        {"echo done > &filename.log; cat &filename.log > OUT", "echo done > '@F'.log; cat '@F'.log > OUT"},
        {"echo $(( &expiry * 2 )) > OUT", "echo $(( @E * 2 )) > OUT"},
        {"read -r line < &filename ; echo \"$line\" > OUT # from &filename",
         "read -r line < '@F' ; echo \"$line\" > OUT"},

        {"d=&desc ; (( ${#d} > 3 )) &&&& echo long > OUT", "d=\"@D\" ; (( ${#d} > 3 )) &&&& echo long > OUT"},
        {"x=(&desc &filename ); echo \"${x[1]}\" > OUT", "x=(\"@D\" '@F' ); echo \"${x[1]}\" > OUT"},
    };
    for (const std::string& shell : Shells()) {
        setup.shell = shell;
        for (const Values& v : values)
            for (const auto& l : lines) ExpectAsInPlace(l.line, l.reference, v);
    }
}

}  // namespace
