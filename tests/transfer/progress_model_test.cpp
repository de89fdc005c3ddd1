// The progress dialog's texts and decisions without a window: the tick texts over the counters,
// the end-of-step texts, the step lines, and what each reply of the engine leads to.
#include "transfer/progress_model.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <string>
#include <vector>

#include "app/server_error.h"
#include "engine/transferrequest.h"

namespace {

using progress::Counters;
using progress::Next;
using progress::ProgressModel;
using progress::View;

// Ticks the model n times over the same counters and answers the last view.
View TickTimes(ProgressModel& m, const Counters& c, int n) {
    // In these tests each tick adds 250 ms to the model's time: 4 ticks make the 1000 ms and 8
    // ticks the 2000 ms that the case comments divide by.
    View v;
    for (int i = 0; i < n; ++i) v = m.Tick(c);
    return v;
}

TEST(ProgressTexts, TickTable) {
    struct Case {
        const char* what;
        int ticks;
        Counters c;
        const char* progress;
        const char* total;
        const char* caption;
    };
    // Counters read bytes done, file size, batch bytes done, batch total, file number and file
    // count, in that order. KB/sec is bytes per second over 1024: 999,999 / 1024 = 976.56. With
    // the size unknown, 2048 bytes over 2 ticks (500 ms) give 4096.00 bytes/sec, the batch line
    // shows only the file count and the caption is empty. With nothing done, the rate is 0.00 and
    // the time is unknown.
    const std::vector<Case> cases = {
        // d just below 1,000,000 multiplies first: 999,999,000 / 1000 ms.
        {"below the coarse rate",
         4,
         {999'999, 2'000'000, 999'999, 4'000'000, 1, 2},
         "999999 of 2000000 bytes (49%) 976.56 KB/sec 1  seconds remaining",
         "File 1 of 2, 999999 of 4000000 total bytes (24%) ",
         "24% Complete"},
        // d at 1,000,000 divides first: 1,000,000 / 1000 ms = 1000, × 1000.0.
        {"at the coarse rate",
         4,
         {1'000'000, 2'000'000, 1'000'000, 2'000'000, 1, 1},
         "1000000 of 2000000 bytes (50%) 976.56 KB/sec 1  seconds remaining",
         "File 1 of 1, 1000000 of 2000000 total bytes (50%) ",
         "50% Complete"},
        // A batch whose listing gave a size as large as the type holds: no hundredfold of it.
        {"a batch of the largest size",
         4,
         {1'000'000, 2'000'000, INT64_MAX / 2, INT64_MAX, 1, 2},
         "1000000 of 2000000 bytes (50%) 976.56 KB/sec 1  seconds remaining",
         "File 1 of 2, 4611686018427387903 of 9223372036854775807 total bytes (50%) ",
         "50% Complete"},
        // Dividing first drops what is below a millisecond's worth: 1,999,999 / 2000 ms = 999.
        {"coarse rate truncates",
         8,
         {1'999'999, 4'000'000, 0, 0, 1, 1},
         "1999999 of 4000000 bytes (49%) 975.59 KB/sec 2  seconds remaining",
         "File 1 of 1, 0 of 0 total bytes (0%) ",
         "0% Complete"},
        // 1000 bytes/sec: 120 seconds left stay seconds, 121 become minutes (121 / 60 = 2).
        {"120 seconds",
         4,
         {1000, 121'000, 0, 0, 1, 1},
         "1000 of 121000 bytes (0%) 1000.00 bytes/sec 120  seconds remaining",
         "File 1 of 1, 0 of 0 total bytes (0%) ",
         "0% Complete"},
        {"121 seconds",
         4,
         {1000, 122'000, 0, 0, 1, 1},
         "1000 of 122000 bytes (0%) 1000.00 bytes/sec 2  minutes remaining",
         "File 1 of 1, 0 of 0 total bytes (0%) ",
         "0% Complete"},
        // More done than announced: the size shown is the bytes done, nothing is left, and the
        // percentages stop at 99 until the step is over.
        {"size below done",
         4,
         {5000, 3000, 9999, 10'000, 2, 2},
         "5000 of 5000 bytes (99%) 5000.00 bytes/sec 0  seconds remaining",
         "File 2 of 2, 9999 of 10000 total bytes (99%) ",
         "99% Complete"},
        {"unknown size",
         2,
         {2048, 0, 2048, 0, 3, 7},
         "2048 bytes transferred of unknown 4096.00 bytes/sec",
         "File 3 of 7\n",
         ""},
        {"nothing yet",
         1,
         {0, 500, 0, 500, 1, 1},
         "0 of 500 bytes (0%) 0.00 bytes/sec 0 time unknown",
         "File 1 of 1, 0 of 500 total bytes (0%) ",
         "0% Complete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgressModel m;
        m.Start(false);
        const View v = TickTimes(m, c.c, c.ticks);
        EXPECT_EQ(v.progress, c.progress);
        EXPECT_EQ(v.total, c.total);
        EXPECT_EQ(v.caption, c.caption);
        // The size counter alone decides whether the size counts as known.
        EXPECT_EQ(v.size_known, c.c.size != 0);
    }
}

TEST(ProgressTexts, RateRecomputedOnEvenTicksOnly) {
    ProgressModel m;
    m.Start(false);
    m.Tick({1000, 10'000, 0, 0, 1, 1});  // tick 1: the rate is 0, so it is computed: 4000
    // Tick 1 computes the rate because it was still 0: 1000 bytes over 250 ms gives 4000.
    EXPECT_EQ(m.rate(), 4000.0);
    m.Tick({9000, 10'000, 0, 0, 1, 1});  // tick 2: recomputed: 9,000,000 / 500
    EXPECT_EQ(m.rate(), 18000.0);
    m.Tick({9900, 10'000, 0, 0, 1, 1});  // tick 3 keeps it
    // Tick 3 is odd, so the rate stays 18000, although 9900 bytes over 750 ms would give 13200.
    EXPECT_EQ(m.rate(), 18000.0);
}

TEST(ProgressTexts, InformationModeAndCancelling) {
    ProgressModel info;
    info.Start(true);
    // In information mode the batch line is left empty.
    EXPECT_EQ(info.Tick({0, 0, 0, 0, 1, 1}).total, "") << "a listing shows no file count";

    ProgressModel m;
    m.Start(false);
    m.Tick({100, 1000, 300, 1000, 1, 3});
    m.SetCancelling(true);
    const View v = m.Tick({100, 1000, 300, 1000, 1, 3});
    // The caption keeps the batch percent, 300 of 1000 = 30%, and appends the cancel note.
    EXPECT_EQ(v.caption, "30% Complete- Cancel in progress");
    EXPECT_EQ(m.ticks(), 1) << "no tick counts while cancelling";

    // Cancelled before any tick: no division by zero ticks.
    ProgressModel early;
    early.Start(false);
    early.SetCancelling(true);
    // With no tick counted, the rate stays 0.00 and the time reads unknown instead of 100 bytes
    // being divided by zero time.
    EXPECT_EQ(early.Tick({100, 1000, 0, 0, 1, 1}).progress,
              "100 of 1000 bytes (10%) 0.00 bytes/sec 0 time unknown");
}

TEST(ProgressTexts, EndOfStep) {
    // Work done: both counters non-zero for the whole-file text; the batch stays below 100.
    View v = ProgressModel::WorkDoneView({10, 10, 20, 20, 2, 2});
    // The file percent reaches 100 once the step's work is done, while the batch percent is held
    // at 99 even with both batch counters equal.
    EXPECT_EQ(v.progress, "10 of 10 bytes (100%)");
    EXPECT_EQ(v.file_percent, 100);
    EXPECT_EQ(v.batch_percent, 99);
    EXPECT_EQ(v.total, "File 2 of 2, 20 of 20 total bytes (99%) ");
    // With no bytes done the text drops the sizes, whether the size was 10 or 0.
    EXPECT_EQ(ProgressModel::WorkDoneView({0, 10, 0, 0, 1, 1}).progress, "0 bytes transferred  ");
    EXPECT_EQ(ProgressModel::WorkDoneView({0, 0, 0, 0, 1, 1}).progress, "0 bytes transferred  ");
    // Session ended: the size alone decides the whole-file text, the bytes moved its percent: a
    // session that ended part way never reads as whole.
    EXPECT_EQ(ProgressModel::ThreadEndedView({0, 10, 0, 0, 1, 1}).progress, "0 of 10 bytes (0%)");
    EXPECT_EQ(ProgressModel::ThreadEndedView({0, 10, 0, 0, 1, 1}).file_percent, 0);
    // 3 of 10 gives 30% for the file and for the batch alike.
    EXPECT_EQ(ProgressModel::ThreadEndedView({3, 10, 3, 10, 1, 1}).progress, "3 of 10 bytes (30%)");
    EXPECT_EQ(ProgressModel::ThreadEndedView({3, 10, 3, 10, 1, 1}).batch_percent, 30);
    EXPECT_EQ(ProgressModel::ThreadEndedView({10, 10, 10, 10, 1, 1}).progress, "10 of 10 bytes (100%)");
    // Bytes done never read as more than the total shown.
    EXPECT_EQ(ProgressModel::WorkDoneView({63, 11, 63, 11, 1, 1}).total,
              "File 1 of 1, 63 of 63 total bytes (99%) ");
    // A session ending with size 0 gives the bytes-only text. With size 5 below the 7 bytes done,
    // the size shown becomes 7 and the file reads whole.
    EXPECT_EQ(ProgressModel::ThreadEndedView({7, 0, 0, 0, 1, 1}).progress, "7 bytes transferred  ");
    EXPECT_EQ(ProgressModel::ThreadEndedView({7, 5, 0, 0, 1, 1}).progress, "7 of 7 bytes (100%)");

    ProgressModel m;
    m.Start(false);
    // Reads 1 before any tick and 3 after eight ticks (2000 ms), one more than the whole seconds
    // ticked in both cases.
    EXPECT_EQ(m.ElapsedSeconds(), 1);
    TickTimes(m, {}, 8);
    EXPECT_EQ(m.ElapsedSeconds(), 3);
}

TEST(ProgressTexts, StepLines) {
    using progress::StepFields;
    // The step fields read function, flags, local name, server name, cabinet and password.
    struct Case {
        StepFields s;
        const char* line;
        bool info;
    };
    // A put adds "as" only when the server name differs from the local name; a get always ends
    // with the local name. TF_FOLDER turns a transfer line into a folder line. list and ren both
    // count as information steps and share one line.
    const std::vector<Case> cases = {
        {{"get", 0, "/home/ann/a.txt", "a.txt", "Documents", "pw"},
         "**** Transferring a.txt from cabinet Documents as /home/ann/a.txt",
         false},
        {{"put", 0, "/home/ann/a.txt", "/home/ann/a.txt", "Documents", "pw"},
         "**** Transferring /home/ann/a.txt to cabinet Documents",
         false},
        {{"put", 0, "/home/ann/a.txt", "a.txt", "Documents", "pw"},
         "**** Transferring /home/ann/a.txt to cabinet Documents as a.txt",
         false},
        {{"put", engine::TF_FOLDER, "/home/ann/d", "d", "Documents", "pw"},
         "**** Creating folder /home/ann/d in cabinet Documents as d",
         false},
        {{"put", engine::TF_FOLDER, "d", "d", "Documents", "pw"},
         "**** Creating folder d in cabinet Documents",
         false},
        {{"del", 0, "", "old.txt", "Documents", "pw"},
         "**** Deleting from cabinet Documents file old.txt",
         false},
        {{"cmd", 0, "", "cmd show area *", "", "pw"}, "**** Issued command cmd show area *", false},
        {{"list", 0, "", "Documents", "", "pw"}, "**** Retrieving Server Information ...", true},
        {{"ren", 0, "a", "b", "", "pw"}, "**** Retrieving Server Information ...", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(progress::StepLine(c.s), c.line);
        // IsInformationStep decides from the function alone.
        EXPECT_EQ(progress::IsInformationStep(c.s.function), c.info);
    }
    // A command that carries the password shows it masked, as the log does.
    const std::string masked = progress::StepLine({"cmd", 0, "", "cmd chpw password(s3cret)", "", "s3cret"});
    EXPECT_EQ(masked.find("s3cret"), std::string::npos) << masked;

    // For a listing the text names the server path, for a put the local path; for ren the text
    // passed in is kept.
    EXPECT_EQ(progress::FileNameText({"list", 0, "", "Documents\\a", "", ""}, "x"),
              "Retrieving File List for Documents\\a");
    EXPECT_EQ(progress::FileNameText({"put", 0, "/tmp/a", "a", "", ""}, "x"), "/tmp/a");
    EXPECT_EQ(progress::FileNameText({"ren", 0, "/tmp/a", "a", "", ""}, "kept"), "kept");
}

// What each reply leads to: the work-done and thread-ended paths with the report's class.
TEST(ProgressDecisions, Table) {
    // Each case feeds one input to all three decisions; the failure class is filled in only before
    // AfterReport.
    struct Case {
        const char* what;
        const char* function;
        int rc;
        int failure_class;  // what the report leaves (only for AfterReport)
        int engine_class;
        bool restarted;
        bool cancelling;
        int restart_count;
        Next work_done;
        Next before_report;
        Next after_report;
    };
    // Traced: a finished logon hands over after the work and starts again before the report. A
    // first rc 12 restarts, but once restarted it completes. Cancelling gives kComplete and then
    // kEnd. After the report, a refused logon asks for logon again even after three restarts,
    // unless engine class 19 makes it kRefused. Redirect and rename go ahead below a restart count
    // of 3 and end at 3.
    const std::vector<Case> cases = {
        {"logon done", "logon", 0, 0, 0, false, false, 0, Next::kHandOver, Next::kStartAgain, Next::kEnd},
        {"logon done while cancelling", "logon", 0, 0, 0, false, true, 0, Next::kComplete, Next::kComplete,
         Next::kEnd},
        {"logon failed rc 20", "logon", 20, 0, 0, false, false, 0, Next::kComplete, Next::kComplete,
         Next::kEnd},
        {"quit", "quit", 0, 0, 0, false, false, 0, Next::kNothing, Next::kNothing, Next::kEnd},
        {"put done", "put", 0, 0, 0, false, false, 0, Next::kComplete, Next::kComplete, Next::kEnd},
        {"first rc 12", "put", 12, 12, 0, false, false, 0, Next::kComplete, Next::kRestart, Next::kEnd},
        {"second rc 12", "put", 12, 12, 0, true, false, 0, Next::kComplete, Next::kComplete, Next::kEnd},
        {"rc 12 while cancelling", "get", 12, 0, 0, false, true, 0, Next::kComplete, Next::kComplete,
         Next::kEnd},
        {"class 1", "logon", 8, kFailureLogonRefused, 0, false, false, 0, Next::kComplete, Next::kComplete,
         Next::kLogonAgain},
        {"class 1 again after restarts", "logon", 8, kFailureLogonRefused, 0, true, false, 3, Next::kComplete,
         Next::kComplete, Next::kLogonAgain},
        {"engine class 19", "logon", 8, kFailureLogonRefused, 19, false, false, 0, Next::kComplete,
         Next::kComplete, Next::kRefused},
        {"class 13", "logon", 8, kFailureServerRedirect, 13, false, false, 0, Next::kComplete,
         Next::kComplete, Next::kRedirected},
        {"class 13 at the cap", "logon", 8, kFailureServerRedirect, 13, false, false, 3, Next::kComplete,
         Next::kComplete, Next::kEnd},
        {"class 18", "logon", 8, kFailureEnterpriseRenamed, 18, false, false, 2, Next::kComplete,
         Next::kComplete, Next::kRenamed},
        {"class 18 at the cap", "logon", 8, kFailureEnterpriseRenamed, 18, false, false, 3, Next::kComplete,
         Next::kComplete, Next::kEnd},
        {"class 21", "put", 8, kFailureUserCancelled, 21, false, false, 0, Next::kComplete, Next::kComplete,
         Next::kEnd},
        {"class 13 while cancelling", "logon", 20, kFailureServerRedirect, 13, false, true, 0,
         Next::kComplete, Next::kComplete, Next::kEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RestartInput in;
        in.function = c.function;
        in.return_code = c.rc;
        in.engine_class = c.engine_class;
        in.restarted = c.restarted;
        in.cancelling = c.cancelling;
        in.restart_count = c.restart_count;
        EXPECT_EQ(progress::AfterWorkDone(in), c.work_done);
        EXPECT_EQ(progress::BeforeReport(in), c.before_report);
        // Set only now, so the first two decisions are checked without the report's class.
        in.failure_class = c.failure_class;
        EXPECT_EQ(progress::AfterReport(in), c.after_report);
    }
}

TEST(ProgressDecisions, MessageBlockAndRestartFlags) {
    // A listing never blocks for messages, even on rc 8. A command blocks only on a nonzero rc,
    // and put and del block even on success.
    EXPECT_FALSE(progress::BlockAfterWorkDone("list", 0));
    EXPECT_FALSE(progress::BlockAfterWorkDone("list", 8));
    EXPECT_FALSE(progress::BlockAfterWorkDone("cmd", 0));
    EXPECT_TRUE(progress::BlockAfterWorkDone("cmd", 4));
    EXPECT_TRUE(progress::BlockAfterWorkDone("put", 0));
    EXPECT_TRUE(progress::BlockAfterWorkDone("del", 0));

    using engine::TF_LOCAL_STORAGE;
    using engine::TF_REPLACE;
    using engine::TF_RESTARTED;
    // A restarted put drops TF_REPLACE unless TF_LOCAL_STORAGE is also set, and every restart adds
    // TF_RESTARTED.
    EXPECT_EQ(progress::RestartFlags("put", TF_REPLACE), TF_RESTARTED);
    EXPECT_EQ(progress::RestartFlags("put", TF_REPLACE | TF_LOCAL_STORAGE),
              TF_REPLACE | TF_LOCAL_STORAGE | TF_RESTARTED);
    EXPECT_EQ(progress::RestartFlags("get", TF_REPLACE), TF_REPLACE | TF_RESTARTED) << "a get keeps replace";
    EXPECT_EQ(progress::RestartFlags("del", 0), TF_RESTARTED);
}

}  // namespace
