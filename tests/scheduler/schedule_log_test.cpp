// The daily schedule log on disk, and the scheduler's lines for the main window.
#include "scheduler/schedule_log.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "app/scheduler_services.h"
#include "engine/transferrequest.h"
#include "scheduler_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// The day header the log writes: weekday and date, the 10:00 AM time every expected line below
// also carries, then 90 dashes and a trailing space.
const std::string kHeader14 = "Monday, December 14, 2026 10:00 AM " + std::string(90, '-') + " ";

class ScheduleLogTest : public SchedulerTest {
  protected:
    ScheduleLogTest() {
        std::filesystem::create_directory(root_ / "sched");
        // The settings callback reads `retention` on each call, so a test may change that field
        // after construction; logs go to the "sched" folder made just above.
        writer.settings = [this] { return CScheduleLog::Settings{Path("sched"), retention}; };
        item = std::make_unique<CScheduledItem>();
        // Number 12 and this description make the item prefix "Item 12 (Nightly): " that the
        // expected lines below contain.
        item->SetNumber(12);
        item->description = "Nightly";
    }

    // A day whose file does not exist gives an empty vector, since the stream fails and the read
    // loop never runs.
    Lines FileLines(const std::string& day = "261214") const {
        std::ifstream in(Path("sched/PellarySched" + day + ".log"));
        Lines lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // A file of the schedule folder last written the given days before the clock's now.
    void Plant(const std::string& name, double days_old) {
        const std::string path = Path("sched/" + name);
        std::ofstream(path) << "old\n";
        // A fractional age is kept to the second: 29.9 days is 2,583,360 seconds before now.
        const std::time_t when = SchedulerClock::NowTime() - static_cast<std::time_t>(days_old * 86400);
        struct timespec times[2] = {{when, 0}, {when, 0}};
        // Both the access and the modification time are set to `when`.
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    int retention = 30;
    CScheduleLog writer;
    std::unique_ptr<CScheduledItem> item;
};

// The 600 characters come out as pieces of 240, 240 and 120: each piece but the last ends in " -
// ", and each continuation is indented four spaces after the time.
TEST_F(ScheduleLogTest, ALongTextWithoutItemBecomesThreeLines) {
    const std::string text = std::string(240, 'a') + std::string(240, 'b') + std::string(120, 'c');
    writer.WriteScheduleLog(text, nullptr);
    EXPECT_EQ(FileLines(), (Lines{kHeader14, "10:00 AM " + std::string(240, 'a') + " - ",
                                  "10:00 AM     " + std::string(240, 'b') + " - ",
                                  "10:00 AM     " + std::string(120, 'c')}));
}

TEST_F(ScheduleLogTest, AnItemLineGivesItsPrefixTheRoomOfTheText) {
    // "10:00 AM Item 12 (Nightly): " is 28 characters: 212 are left for the text.
    writer.WriteScheduleLog(std::string(300, 'x'), item.get());
    // With a 250-character description the prefix alone is 271 characters, yet the expected lines
    // still give the text 80 characters, then 20.
    item->description = std::string(250, 'd');
    writer.WriteScheduleLog(std::string(100, 'y'), item.get());
    const std::string long_prefix = "10:00 AM Item 12 (" + std::string(250, 'd') + "): ";
    EXPECT_EQ(FileLines(), (Lines{kHeader14, "10:00 AM Item 12 (Nightly): " + std::string(212, 'x') + " - ",
                                  "10:00 AM Item 12 (Nightly):     " + std::string(88, 'x'),
                                  long_prefix + std::string(80, 'y') + " - ",
                                  long_prefix + "    " + std::string(20, 'y')}));
}

TEST_F(ScheduleLogTest, ATextIsCutAtItsFirstCarriageReturn) {
    // "abc\rdef\r\nghi" is kept only as "abc"; the empty text still writes a line holding just the
    // time and a space.
    writer.WriteScheduleLog("abc\rdef\r\nghi", nullptr);
    writer.WriteScheduleLog("", nullptr);
    EXPECT_EQ(FileLines(), (Lines{kHeader14, "10:00 AM abc", "10:00 AM "}));
}

TEST_F(ScheduleLogTest, TheFirstLineOfARunAddsAHeaderToTheDaysFileOnlyOnce) {
    // The day's file already has a header, yet the run's first write adds another one and the
    // write at 10:15 adds none.
    std::ofstream(Path("sched/PellarySched261214.log")) << kHeader14 << "\n09:00 AM earlier\n";
    writer.WriteScheduleLog("one", nullptr);
    SetNow("20261214:101500");
    writer.WriteScheduleLog("two", nullptr);
    EXPECT_EQ(FileLines(), (Lines{kHeader14, "09:00 AM earlier", kHeader14, "10:00 AM one", "10:15 AM two"}));
}

// With retention at 30, files named like a dated schedule log that are 31 and 45 days old are
// deleted at the first write of the new day; the 29.9-day file and the other name forms stay.
TEST_F(ScheduleLogTest, ANewDayGetsItsHeaderAndOldScheduleLogsGo) {
    writer.WriteScheduleLog("today", nullptr);
    SetNow("20261215:000100");
    Plant("PellarySched261116.log", 29.9);
    Plant("PellarySched261114.log", 31);
    Plant("PellarySched261101.log", 45);
    Plant("Pellary_261101.log", 45);
    Plant("PellarySchedOld.log", 45);
    Plant("PellarySched261101.log.kept", 45);
    writer.WriteScheduleLog("tomorrow", nullptr);
    EXPECT_EQ(FileLines("261215"), (Lines{"Tuesday, December 15, 2026 12:01 AM " + std::string(90, '-') + " ",
                                          "12:01 AM tomorrow"}));
    Lines left;
    for (const auto& entry : std::filesystem::directory_iterator(root_ / "sched"))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (Lines{"PellarySched261101.log.kept", "PellarySched261116.log", "PellarySched261214.log",
                           "PellarySched261215.log", "PellarySchedOld.log", "Pellary_261101.log"}));
}

TEST_F(ScheduleLogTest, OpensThatKeepFailingCostSevenTriesAndABoxOnlyOnTheUserInterfaceThread) {
    int opens = 0;
    std::vector<std::chrono::milliseconds> waits;
    // Every open fails with EACCES, and sleeps are recorded instead of taken, so the test runs at
    // once.
    writer.open_file = [&](const std::string&) {
        ++opens;
        errno = EACCES;
        return -1;
    };
    writer.sleep = [&](std::chrono::milliseconds wait) { waits.push_back(wait); };
    // From another thread: seven opens with six one-second waits between them, and no box.
    std::thread worker([&] { writer.WriteScheduleLog("lost", nullptr); });
    worker.join();
    EXPECT_EQ(opens, 7);
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(6, std::chrono::milliseconds(1000)));
    EXPECT_TRUE(boxes.empty());
    // The same failure on the test's own thread shows the box.
    writer.WriteScheduleLog("lost", nullptr);
    EXPECT_EQ(opens, 14);
    EXPECT_EQ(BoxTexts(),
              Lines{"Open for schedule log file failed.\nReason:" + std::string(std::strerror(EACCES))});
}

// Each text is longer than one line's room, so it becomes two lines; the regex pairs check that no
// thread's lines fall between another thread's two lines.
TEST_F(ScheduleLogTest, EightThreadsWriteWholeLinesUnderOneHeader) {
    constexpr int kThreads = 8, kLines = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                writer.WriteScheduleLog(
                    "thread " + std::to_string(t) + " line " + std::to_string(i) + std::string(300, 'z'),
                    t % 2 ? item.get() : nullptr);
        });
    for (auto& thread : threads) thread.join();
    const Lines lines = FileLines();
    // One header plus 800 texts of two lines each: 1601 lines.
    ASSERT_EQ(lines.size(), 1u + kThreads * kLines * 2);
    EXPECT_EQ(lines[0], kHeader14);
    const std::regex first(R"(10:00 AM (Item 12 \(Nightly\): )?thread \d line \d+z+ - )");
    const std::regex second(R"(10:00 AM (Item 12 \(Nightly\): )?    z+)");
    for (size_t i = 1; i < lines.size(); i += 2) {
        EXPECT_TRUE(std::regex_match(lines[i], first)) << lines[i];
        EXPECT_TRUE(std::regex_match(lines[i + 1], second)) << lines[i + 1];
    }
}

// The run's message list gets the prefix and the text up to the carriage return, whole and ending
// in a newline, while the file splits the same 500 characters into 212, 212 and 76 after the
// 28-character prefix.
TEST_F(ScheduleLogTest, AnItemLineGoesWholeToItsRunsMessageList) {
    engine::TransferRequest request;
    Lines message_list;
    request.message_lines = &message_list;
    item->run_request = &request;
    const std::string text = std::string(500, 'm');
    writer.WriteScheduleLog(text + "\rnot this", item.get());
    writer.WriteScheduleLog("no item", nullptr);
    EXPECT_EQ(message_list, Lines{"10:00 AM Item 12 (Nightly): " + text + "\n"});
    // The header, the three pieces and the "no item" line.
    EXPECT_EQ(FileLines().size(), 1u + 3u + 1u);
}

TEST_F(ScheduleLogTest, ResultLines) {
    item->enterprise = "Acme";
    item->userid = "jo";
    // Each case gives a next run and a return code, and the line FormatItemResultLine should give
    // for them: next is "Complete" or the date as YYYYMMDD-HHMMSS.
    const struct {
        OleDate next;
        int rc;
        const char* line;
    } cases[] = {
        {OleDate::Complete(), 0, "owner:Acme/jo sched=\"12:Nightly\" rc=0 next=Complete"},
        {OleDate::FromParts(2026, 12, 24, 18, 5, 9), 2,
         "owner:Acme/jo sched=\"12:Nightly\" rc=2 next=20261224-180509"},
        {OleDate::FromParts(2027, 1, 1), -1, "owner:Acme/jo sched=\"12:Nightly\" rc=-1 next=20270101-000000"},
    };
    for (const auto& c : cases) {
        item->next_run = c.next;
        item->return_code = c.rc;
        EXPECT_EQ(FormatItemResultLine(*item), c.line);
    }
}

TEST_F(ScheduleLogTest, ItemMessagesAndResultsArePostedToTheNotifyWindow) {
    std::vector<std::pair<platform::WindowMessage, std::string>> posted;
    const platform::WindowHandle window = platform::RegisterWindow([&](const platform::WindowMessage& m) {
        // lparam carries a heap string; the handler takes ownership with unique_ptr so the string
        // is freed once it has been copied.
        std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(m.lparam));
        posted.push_back({m, *text});
    });
    engine::TransferRequest request;
    request.notify_hwnd = window;
    item->next_run = OleDate::Complete();
    LogItemMessage(&request, "Started", item.get());
    LogItemMessage(&request, "plain", nullptr);
    LogItemResult(&request, *item, true);
    LogItemResult(&request, *item, false);
    platform::UnregisterWindow(window);
    LogItemMessage(&request, "to no window", item.get());  // dropped and freed
    ASSERT_EQ(posted.size(), 4u);
    EXPECT_EQ(posted[0].first.message, WM_ADD_LOG_MESSAGE);
    EXPECT_EQ(posted[0].second, "Item 12 (Nightly): Started");
    EXPECT_EQ(posted[1].second, "plain");
    EXPECT_EQ(posted[2].first.message, WM_SCHEDULE_RESULT);
    // The third argument of LogItemResult shows as wparam: true gives 1, false gives 0.
    EXPECT_EQ(posted[2].first.wparam, 1u);
    // The item's enterprise and userid are set only in ResultLines, not by this fixture, so the
    // owner field is empty here.
    EXPECT_EQ(posted[2].second, "owner:/ sched=\"12:Nightly\" rc=0 next=Complete");
    EXPECT_EQ(posted[3].first.wparam, 0u);
}

}  // namespace
