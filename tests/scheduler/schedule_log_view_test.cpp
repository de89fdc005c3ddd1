// The schedule log viewer's files, chunked reading, search, Clear Log and clipboard text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "scheduler/schedule_log.h"
#include "scheduler/schedule_log_view.h"
#include "tests/scheduler/scheduler_fixture.h"

namespace {

// Each test gets a fresh folder under the test root, and the view's failure reports are collected
// in `reports` so that a test can compare their exact text.
class ScheduleLogViewTest : public SchedulerTest {
  protected:
    ScheduleLogViewTest() {
        folder = Path("sched");
        std::filesystem::create_directories(folder);
        view.report_failure = [this](const std::string& text) { reports.push_back(text); };
    }
    // Writes the file anew, dropping any earlier content; a non-zero mtime sets both its access
    // and modification times, which is how tests decide the order ScheduleLogFiles gives, while 0
    // keeps the time of writing.
    std::string Write(const std::string& name, const std::string& bytes, std::time_t mtime = 0) {
        const std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        if (mtime) {
            struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
            utimensat(AT_FDCWD, path.c_str(), times, 0);
        }
        return path;
    }
    static std::string Lines(int count, const std::string& stem = "line ") {
        std::string out;
        for (int i = 0; i < count; ++i) out += stem + std::to_string(i) + "\n";
        return out;
    }
    std::string folder;
    ScheduleLogView view;
    std::vector<std::string> reports;
};

TEST_F(ScheduleLogViewTest, DayFilesOrderedByLastWrite) {
    const std::string c = Write("PellarySched261212.log", "c\n", 3000);
    const std::string a = Write("PellarySched261214.log", "a\n", 1000);
    const std::string b = Write("pellarysched261213.LOG", "b\n", 2000);
    Write("Other261214.log", "x\n", 500);
    Write("PellarySched261214.txt", "x\n", 500);
    std::filesystem::create_directories(folder + "/PellarySchedDir.log");
    // The list runs by modification time from oldest to newest (a at 1000, b at 2000, c at 3000),
    // not by the digits in the names. Prefix and extension match in any case, while another
    // prefix, a .txt file and a directory named like a log are left out.
    EXPECT_EQ(ScheduleLogFiles(folder + "/PellarySched"), (std::vector<std::string>{a, b, c}));
    int error = 0;
    // A folder that does not exist gives no files, with the errno returned through the optional
    // out-parameter.
    EXPECT_TRUE(ScheduleLogFiles(Path("none") + "/PellarySched", &error).empty());
    EXPECT_EQ(error, ENOENT);
    // A backslash between folder and prefix, as the server may give it, becomes a slash.
    EXPECT_EQ(ScheduleLogPrefixFromServer("/var/lib/sched\\PellarySched"), "/var/lib/sched/PellarySched");
}

TEST_F(ScheduleLogViewTest, ThreeDaysAndTheDayButtons) {
    std::vector<std::string> files;
    for (int d = 0; d < 3; ++d)
        files.push_back(Write("PellarySched2612" + std::to_string(10 + d) + ".log",
                              "day " + std::to_string(d) + "\r\n", 1000 + d));
    // SetFiles opens on the last file of the list, the newest, so there is no next day to go to.
    view.SetFiles(ScheduleLogFiles(folder + "/PellarySched"));
    EXPECT_EQ(view.Line(0), "day 2");  // the newest day first; a CR before the LF dropped
    EXPECT_FALSE(view.CanGoNext());
    view.PreviousDay();
    view.PreviousDay();
    EXPECT_FALSE(view.CanGoPrevious());
    EXPECT_EQ(view.RowCount(), 0);  // nothing of the day read yet
    EXPECT_EQ(view.Line(0), "day 0");
    // Asking past the single line reads the day to its end and gives nullopt, which leaves
    // RowCount at 1.
    EXPECT_EQ(view.Line(1), std::nullopt);
    EXPECT_EQ(view.RowCount(), 1);
    view.NextDay();
    EXPECT_TRUE(view.CanGoPrevious());
    EXPECT_TRUE(view.CanGoNext());
    EXPECT_EQ(view.Line(0), "day 1");
    view.NextDay();
    // NextDay on the newest file leaves the index at 2 instead of moving past the end.
    view.NextDay();
    EXPECT_EQ(view.day_index(), 2);
}

TEST_F(ScheduleLogViewTest, LargeFileIsReadAsRowsAreAskedFor) {
    const std::string text = Lines(200'000);
    view.SetFiles({Write("PellarySched261214.log", text)});
    EXPECT_EQ(view.Line(0), "line 0");
    EXPECT_EQ(view.chunks().elements().size(), 1u);  // the first screen: the first chunk only
    // Bottom reads through to the end to count every row, which creates every chunk of the file.
    EXPECT_EQ(view.Bottom(), 200'000);
    EXPECT_EQ(view.Line(199'999), "line 199999");
    // However many chunks the file spans, no more than CLog::kMaxBuffers of them hold their lines
    // at once.
    EXPECT_LE(view.chunks().loaded_count(), CLog::kMaxBuffers);
    // Scrolled through the middle: the first chunk's buffer goes to a later one, and it is read
    // again from its offset with the same lines.
    const size_t chunks = view.chunks().elements().size();
    ASSERT_GT(chunks, 8u);
    // The indices k * chunks / 5 for k from 1 to 4 pick four chunks spread through the file;
    // reading them after the last one is expected to take chunk 0's buffer away.
    for (size_t k = 1; k <= 4; ++k)
        EXPECT_TRUE(view.Line(view.chunks().elements()[k * chunks / 5]->first_line));
    EXPECT_FALSE(view.chunks().elements()[0]->lines);
    EXPECT_EQ(view.Line(1), "line 1");
    EXPECT_EQ(view.Find("line 123456"), 123456);
    EXPECT_EQ(view.Find("line 12345 "), std::nullopt);
    EXPECT_TRUE(reports.empty());
}

TEST_F(ScheduleLogViewTest, RefreshReadsOnlyWhatWasAppended) {
    const std::string path = Write("PellarySched261214.log", Lines(20'000));
    view.SetFiles({path});
    EXPECT_EQ(view.Bottom(), 20'000);
    const size_t chunks = view.chunks().elements().size();
    // The offset of the chunk holding the end before the append; it must be unchanged after
    // Refresh for the earlier chunks to be kept rather than read again.
    const int64_t first_offset_of_last = view.chunks().elements().back()->offset;
    std::ofstream(path, std::ios::app | std::ios::binary) << "appended\n";
    // Refresh returns the new row count, the 20,000 lines plus the one appended, and adds one
    // chunk for the new bytes.
    EXPECT_EQ(view.Refresh(), 20'001);
    EXPECT_EQ(view.chunks().elements().size(), chunks + 1);
    EXPECT_EQ(view.chunks().elements()[chunks - 1]->offset, first_offset_of_last);
    EXPECT_EQ(view.Line(20'000), "appended");

    // Cleared elsewhere: read afresh.
    Write("PellarySched261214.log", "new 0\nnew 1\n");
    // The file is now shorter than what was already read, so the view reads it from the start and
    // finds two rows.
    EXPECT_EQ(view.Refresh(), 2);
    EXPECT_EQ(view.Line(0), "new 0");
}

TEST_F(ScheduleLogViewTest, LineLongerThanAChunkIsCut) {
    const std::string long_line(70'000, 'x');
    view.SetFiles({Write("PellarySched261214.log", long_line + "\nend\n")});
    EXPECT_EQ(view.Bottom(), 3);
    // A line of 70,000 bytes is cut at CLog::kChunkSize and its remainder becomes the next row, so
    // the file shows three rows: the cut part, the rest and "end".
    EXPECT_EQ(view.Line(0)->size(), CLog::kChunkSize);
    EXPECT_EQ(view.Line(1)->size(), 70'000 - CLog::kChunkSize);
    EXPECT_EQ(view.Line(2), "end");
}

TEST_F(ScheduleLogViewTest, FileThatCannotBeOpenedShowsNoRows) {
    view.SetFiles({folder + "/PellarySched261299.log"});
    EXPECT_EQ(view.Line(0), std::nullopt);
    EXPECT_EQ(view.RowCount(), 0);
    // The report of a failed open while viewing carries no path, whereas the one from Clear
    // further on names the file.
    EXPECT_EQ(reports, std::vector<std::string>{
                           "Open for schedule log file failed, reason: No such file or directory"});
    ScheduleLogView none;
    none.SetFiles({});
    EXPECT_EQ(none.RowCount(), 0);
    EXPECT_EQ(none.Line(0), std::nullopt);
}

TEST_F(ScheduleLogViewTest, ClearLeavesTheTwoLinesOnly) {
    const std::string path = Write("PellarySched261214.log", Lines(500));
    view.SetFiles({path});
    EXPECT_EQ(view.Bottom(), 500);
    // 2026-12-14 15:07 local time.
    const std::time_t now = OleDate::FromParts(2026, 12, 14, 15, 7, 0).ToLocalTime();
    // Clear returns 0 on success and leaves the view with no rows read; the file keeps only a
    // heading of the long date and time followed by 90 dashes, then a line naming the
    // enterprise/user that cleared it.
    EXPECT_EQ(view.Clear(now, "ACME", "ann"), 0);
    EXPECT_EQ(view.RowCount(), 0);
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes, "Monday, December 14, 2026 03:07 PM " + std::string(90, '-') +
                         " \n03:07 PM : Log cleared by user ACME/ann\n");
    EXPECT_EQ(view.Line(1), "03:07 PM : Log cleared by user ACME/ann");
    EXPECT_EQ(view.Line(2), std::nullopt);
    EXPECT_EQ(view.RowCount(), 2);

    view.SetFiles({folder + "/missing/PellarySched261214.log"});
    // Clear returns the errno of the failed open, ENOENT for a missing folder, and reports it with
    // the file's path.
    EXPECT_EQ(view.Clear(now, "ACME", "ann"), ENOENT);
    EXPECT_EQ(reports.back(),
              "Open for schedule log file " + folder +
                  "/missing/PellarySched261214.log failed, reason: No such file or directory");
}

TEST_F(ScheduleLogViewTest, ClearWaitsForTheWritersLine) {
    const std::string path = Write("PellarySched261214.log", "old\n");
    // The log's lock is held before the clearing thread starts, so ClearScheduleLog cannot proceed
    // until the unlock; the line appended meanwhile stands for a writer's line, and afterwards the
    // old content is gone and the clear's own line is present.
    std::unique_lock<std::mutex> writer(ScheduleLogLock());
    std::atomic<int> result{-1};
    std::thread clearing([&] { result = ClearScheduleLog(path, std::time(nullptr), "ACME", "ann"); });
    std::ofstream(path, std::ios::app | std::ios::binary) << "a running item's line\n";
    writer.unlock();
    clearing.join();
    EXPECT_EQ(result, 0);
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.find("old"), std::string::npos);
    EXPECT_NE(bytes.find("Log cleared by user ACME/ann"), std::string::npos);
}

TEST(ScheduleLogClipboard, HeaderAndLinesWithCrLf) {
    EXPECT_EQ(
        ScheduleLogClipboardText("KZMP37I 3.84 Linux cp 20261214:100000 000.000.000.000 ?/?", {"a", "b"}),
        "KZMP37I 3.84 Linux cp 20261214:100000 000.000.000.000 ?/?\r\na\r\nb\r\n");
    // The header and each line end with CR LF; with no lines there is nothing to copy and the
    // result is nullopt.
    EXPECT_EQ(ScheduleLogClipboardText("header", {}), std::nullopt);
}

}  // namespace
