// The retrieving batch without a window: local paths and the names that may not become one, the
// replace rule against real files, the read-back of listed times and record lengths, and what a
// failed or completed step leaves on disk.
#include "transfer/get_batch.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/file_attributes.h"
#include "engine/helpers.h"
#include "engine/transferrequest.h"
#include "platform/thread.h"
#include "tests/app/app_fixture.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

// Stands in for the user: each question is recorded, and the answer set for its kind is returned.
// A failure question is recorded with " +all" when yes to all is offered, so tests can see that
// choice too.
class ScriptedPrompts : public GetBatchPrompts {
  public:
    int Replace(const std::string& text) override {
        asked.push_back(text);
        return replace_answer;
    }
    int TransferFailed(const std::string& caption, const std::string&, bool allow_yes_to_all) override {
        asked.push_back(caption + (allow_yes_to_all ? " +all" : ""));
        return failed_answer;
    }
    uint32_t ConfirmFolder(const std::string& question) override {
        asked.push_back(question);
        return folder_answer;
    }
    uint32_t folder_answer = engine::IDOK;
    int replace_answer = static_cast<int>(engine::IDOK);
    int failed_answer = static_cast<int>(engine::IDOK);
    std::vector<std::string> asked;
};

// Parent folders are made first, so a test can write into a sub folder the batch has not yet
// created.
void Write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The time goes from time_t through system_clock into the file clock, which the filesystem library
// needs for last_write_time.
void SetTime(const fs::path& path, std::time_t when) {
    fs::last_write_time(path,
                        fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(when)));
}

// Read through stat, in whole seconds, to match the time_t values built by LocalTime.
std::time_t ModifiedOf(const fs::path& path) {
    struct stat data {};
    ::stat(path.c_str(), &data);
    return data.st_mtime;
}

// tm_isdst of -1 lets mktime decide whether daylight saving applies, so the result is the same
// local time a listed time is read back to.
std::time_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900, t.tm_mon = mo - 1, t.tm_mday = d, t.tm_hour = h, t.tm_min = mi, t.tm_sec = s;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

class GetBatchTest : public ::testing::Test {
  protected:
    // Message boxes raised on this thread are recorded and answered OK instead of shown; the
    // destructor removes the presenter again.
    GetBatchTest() {
        engine::set_message_box_presenter(
            [this](const std::string& text, uint32_t, uint32_t) {
                boxes.push_back(text);
                return engine::IDOK;
            },
            platform::CurrentThreadId());
        target = home.root() / "target";
        fs::create_directories(target);
        values.cabinet = "Documents";
        values.server_folder = "docs";
        values.target = target.string();
    }
    ~GetBatchTest() override { engine::set_message_box_presenter(nullptr, 0); }

    TempHome home;
    RecordingWindowPorts windows;
    RecordingAdminServices admin;
    UnbuiltSchedulerServices scheduler;
    // Declared after the ports and services it is built from, so they exist when it is
    // constructed.
    CQuarlowwApp app{windows, admin, scheduler};
    ScriptedPrompts prompts;
    std::vector<std::string> boxes;
    fs::path target;
    GetBatchValues values;
};

}  // namespace

// Each case maps a listed entry to a local path. Backslashes become slashes under the target, a
// relative target is taken from current_folder ("rel" gives /cur/rel), and a single-file target
// names the file itself. A restore builds the path from the server folder, taken as a top folder,
// and ignores the target.
TEST(GetBatchPathsTest, MapsEachModeAndRefusesNamesThatLeave) {
    const std::string tmp = fs::temp_directory_path().string();  // an existing top folder
    struct Case {
        bool restore, single;
        std::string server_folder, target, entry;
        std::optional<std::string> expected;
    } cases[] = {
        {false, false, "docs", "/t", "\\a.txt", "/t/a.txt"},
        {false, false, "docs", "/t/", "\\sub\\b c.txt", "/t/sub/b c.txt"},
        {false, false, "", "/t", "\\sub\\", "/t/sub"},
        {false, false, "docs", "rel", "\\a.txt", "/cur/rel/a.txt"},
        {false, true, "docs", "report.txt", "\\a.txt", "/cur/report.txt"},
        {false, true, "docs", "/x/y.txt", "\\a.txt", "/x/y.txt"},
        {true, false, tmp.substr(1) + "\\kept", "/ignored", "\\a.txt", tmp + "/kept/a.txt"},
        {true, false, "\\" + tmp.substr(1), "/ignored", "\\s\\a.txt", tmp + "/s/a.txt"},
        // Names that would leave the target or are no local name at all.
        {false, false, "docs", "/t", "\\..\\a.txt", std::nullopt},
        {false, false, "docs", "/t", "\\sub\\..\\..\\a", std::nullopt},
        {false, false, "docs", "/t", "\\a/b", std::nullopt},
        {false, false, "docs", "/t", "\\.", std::nullopt},
        {false, false, "docs", "/t", "\\x\x01", std::nullopt},
        {false, false, "docs", "/t", "\\", std::nullopt},
        {true, false, "no_such_top_folder_here\\x", "/t", "\\a.txt", std::nullopt},
    };
    for (const Case& c : cases) {
        GetBatchValues v;
        v.restore = c.restore;
        v.single_file = c.single;
        v.server_folder = c.server_folder;
        v.target = c.target;
        v.current_folder = "/cur";
        std::string why;
        EXPECT_EQ(GetLocalPath(v, c.entry, &why), c.expected) << c.entry << " in " << c.target;
        if (!c.expected) {
            EXPECT_FALSE(why.empty());
        }
    }
    // Folder and entry are joined with one backslash; with no folder, the entry's leading
    // backslash is dropped.
    EXPECT_EQ(GetServerName("a\\b", "\\x.txt"), "a\\b\\x.txt");
    EXPECT_EQ(GetServerName("", "\\x.txt"), "x.txt");
}

// Order 0 reads month/day/year, order 1 day/month/year, order 2 year/month/day. On the 12-hour
// clock, 12 AM is hour 0, 12 PM is 12, 01 PM is 13 and 11 PM is 23.
TEST(GetBatchPathsTest, ReadsListedTimesBackInEachDateOrder) {
    struct Case {
        int order;
        std::string text;
        int hour;
    } cases[] = {
        {0, "03/04/2024 12:05:09 AM", 0},  {0, "03/04/2024 12:05:09 PM", 12},
        {1, "04/03/2024 12:05:09 AM", 0},  {1, "04/03/2024 01:05:09 PM", 13},
        {2, "2024/03/04 12:05:09 PM", 12}, {2, "2024/03/04 11:05:09 PM", 23},
    };
    for (const Case& c : cases) {
        SystemTime t;
        ASSERT_TRUE(ReadBackModified(c.text, c.order, &t)) << c.text;
        EXPECT_EQ(t.wYear, 2024);
        EXPECT_EQ(t.wMonth, 3);
        EXPECT_EQ(t.wDay, 4);
        EXPECT_EQ(t.wHour, c.hour) << c.text;
        EXPECT_EQ(t.wMinute, 5);
        EXPECT_EQ(t.wSecond, 9);
        // The text the listing shows reads back to the same time.
        EXPECT_EQ(
            FormatListingTime(
                "20240304:" + std::string(c.hour < 10 ? "0" : "") + std::to_string(c.hour) + "0509", c.order),
            c.text);
    }
    SystemTime t;
    // "DIR", a month of 13 and hour 00 with AM are all refused.
    EXPECT_FALSE(ReadBackModified("DIR", 0, &t));
    EXPECT_FALSE(ReadBackModified("13/45/2024 12:05:09 AM", 0, &t));
    EXPECT_FALSE(ReadBackModified("03/04/2024 00:05:09 AM", 0, &t));

    // Blanks around the parts are ignored and a bare number is read as the length, while a VB
    // entry gives -1. "1.5K" is read as 1.5 × 1024 = 1536.
    EXPECT_EQ(RecordLengthOf("FB/80"), 80);
    EXPECT_EQ(RecordLengthOf("VB/255"), -1);
    EXPECT_EQ(RecordLengthOf("FB  /80  "), 80);
    EXPECT_EQ(RecordLengthOf("133"), 133);
    EXPECT_EQ(ParseSizeText("1.5K"), 1536);
}

// With order 0, the listed time is 13:05:09 local on 4 March 2024; local files are set 60 seconds
// before it, at it, or after it.
TEST_F(GetBatchTest, ReplaceRuleAgainstMissingOlderEqualAndNewerFiles) {
    values.date_order = 0;
    const std::string listed = "03/04/2024 01:05:09 PM";
    const std::time_t server_time = LocalTime(2024, 3, 4, 13, 5, 9);
    enum State { kMissing, kOlder, kEqual, kNewer };
    struct Case {
        int choice;
        State state;
        int answer;
        bool step;       // a get step was prepared
        uint32_t flags;  // its flags
        bool asked;
        int rc;  // the request's return code after the call
    } cases[] = {
        {kReplaceNo, kMissing, 0, true, 0, false, 0},
        {kReplaceNo, kOlder, static_cast<int>(engine::IDOK), true, engine::TF_REPLACE, true, 0},
        {kReplaceNo, kOlder, static_cast<int>(engine::IDYESTOALL), true, engine::TF_REPLACE, true, 0},
        {kReplaceNo, kOlder, static_cast<int>(engine::IDNO), false, 0, true, 8},
        {kReplaceNo, kOlder, static_cast<int>(engine::IDCANCEL), false, 0, true, 8},
        {kReplaceNo, kOlder, 12345, false, 0, true, 8},  // any other end counts as Cancel
        {kReplaceYes, kNewer, 0, true, engine::TF_REPLACE, false, 0},
        {kReplaceIfOlder, kMissing, 0, true, engine::TF_REPLACE | kGetOnlyIfOlderFlag, false, 0},
        {kReplaceIfOlder, kOlder, 0, true, engine::TF_REPLACE | kGetOnlyIfOlderFlag, false, 0},
        {kReplaceIfOlder, kEqual, 0, false, 0, false, 0},
        {kReplaceIfOlder, kNewer, 0, false, 0, false, 0},
    };
    // Each case uses its own file, f0.txt, f1.txt and so on, so no case sees another's file.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        const fs::path local = target / ("f" + std::to_string(n++) + ".txt");
        if (c.state != kMissing) {
            Write(local, "mine");
            SetTime(local, c.state == kOlder   ? server_time - 60
                           : c.state == kEqual ? server_time
                                               : server_time + 60);
        }
        values.replace_choice = c.choice;
        prompts.asked.clear();
        prompts.replace_answer = c.answer;
        // Reset for each case, because a refused case leaves 8 behind.
        app.requests[0].return_code = 0;
        // One four-byte entry whose name is the local file's name, so the local path below is
        // known in advance.
        GetBatch batch(app, app.requests[0], values, {{"\\" + local.filename().string(), listed, "4", "", 4}},
                       prompts);
        batch.Begin(4);
        EXPECT_EQ(batch.TransferNextFile(), c.step);
        EXPECT_EQ(!prompts.asked.empty(), c.asked);
        EXPECT_EQ(app.requests[0].return_code, c.rc);
        if (c.step) {
            EXPECT_EQ(app.requests[0].flags, c.flags);
            EXPECT_EQ(app.requests[0].function, "get");
            EXPECT_EQ(app.requests[0].local_path, local.string());
            EXPECT_EQ(app.requests[0].server_name, "docs\\" + local.filename().string());
        }
        // When the local copy is equal or newer, it must be left alone: still the four bytes
        // "mine".
        if (c.state == kEqual || c.state == kNewer) {
            EXPECT_EQ(fs::file_size(local), 4u);
        }
    }
}

// With write permission removed, b counts as read-only.
TEST_F(GetBatchTest, YesToAllHoldsForTheBatchAndReadOnlyFilesAreSkipped) {
    for (const char* name : {"a", "b", "c"}) Write(target / name, "old");
    fs::permissions(target / "b", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // Yes to all on the first question must hold for every later existing file, so only one
    // question is asked.
    prompts.replace_answer = static_cast<int>(engine::IDYESTOALL);
    GetBatch batch(app, app.requests[0], values,
                   {{"\\a", "x", "1", "", 1}, {"\\b", "x", "1", "", 1}, {"\\c", "x", "1", "", 1}}, prompts);
    batch.Begin(3);
    ASSERT_TRUE(batch.TransferNextFile());
    EXPECT_EQ(batch.local_path(), (target / "a").string());
    // b is refused without a question (the answer holds), c follows at once.
    ASSERT_TRUE(batch.TransferNextFile());
    EXPECT_EQ(batch.local_path(), (target / "c").string());
    EXPECT_EQ(prompts.asked.size(), 1u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "File " + (target / "b").string() + " is Read-Only.\nTransfer Aborted");
    // The test expects the file number 2 once c's step is prepared.
    EXPECT_EQ(app.requests[0].file_number, 2);
    // Once c's step is sent, the batch has nothing left.
    EXPECT_FALSE(batch.TransferNextFile());
}

TEST_F(GetBatchTest, AFailedStepRemovesOnlyAFileItMade) {
    Write(target / "kept.txt", "mine");
    values.replace_choice = kReplaceYes;
    GetBatch replacing(app, app.requests[0], values,
                       {{"\\kept.txt", "x", "1", "", 1}, {"\\new.txt", "x", "1", "", 1}}, prompts);
    replacing.Begin(2);
    ASSERT_TRUE(replacing.TransferNextFile());
    // The first step fails with 8 on a file that existed before the batch. With the default
    // answer, the question is answered Yes, the batch goes on (0), and the file is left untouched.
    EXPECT_EQ(replacing.AfterTransfer(8, false), 0);  // the continue question answered Yes
    EXPECT_EQ(ReadFile(target / "kept.txt"), "mine");
    ASSERT_TRUE(replacing.TransferNextFile());
    // The file did not exist before the batch, so the batch may remove it when the step fails.
    Write(target / "new.txt", "half");  // what a failed step could leave
    prompts.failed_answer = static_cast<int>(engine::IDCANCEL);
    // Cancelling the failure question stops the batch with 8 and removes the half-made file. The
    // question shown is the cancel caption.
    EXPECT_EQ(replacing.AfterTransfer(20, true), 8);
    EXPECT_FALSE(fs::exists(target / "new.txt"));
    EXPECT_EQ(prompts.asked.back(), "Transfer Cancelled, continue?");
    EXPECT_EQ(replacing.BatchReturnCode(20), 20);
    EXPECT_EQ(replacing.completed(), 0);
}

// Order 2 reads the listed "2024/03/04 12:05:09 AM" as 00:05:09 on 4 March.
TEST_F(GetBatchTest, AWarningCountsAsDoneAndSetsTheListedTime) {
    values.date_order = 2;
    GetBatch batch(app, app.requests[0], values, {{"\\sub\\a.txt", "2024/03/04 12:05:09 AM", "1", "", 1}},
                   prompts);
    batch.Begin(1);
    ASSERT_TRUE(batch.TransferNextFile());
    // The entry's sub folder is made while the step is prepared, before any transfer.
    EXPECT_TRUE(fs::is_directory(target / "sub"));
    Write(target / "sub" / "a.txt", "x");
    app.refresh_local_files = false;
    // A step ending with 4 must count as completed: the listed time is set on the file, and the
    // local list is marked for refresh.
    EXPECT_EQ(batch.AfterTransfer(4, false), 0);
    EXPECT_EQ(ModifiedOf(target / "sub" / "a.txt"), LocalTime(2024, 3, 4, 0, 5, 9));
    EXPECT_TRUE(app.refresh_local_files);
    EXPECT_EQ(batch.completed(), 1);
    EXPECT_EQ(batch.BatchReturnCode(4), 0);
}

TEST_F(GetBatchTest, FolderEntriesAreMadeAndLogged) {
    // "DIR" entries ending in a backslash are folders: they are made locally, nested ones
    // included, and no step is sent for them.
    GetBatch batch(app, app.requests[0], values,
                   {{"\\empty\\", "DIR", "0", "", 0}, {"\\a\\b\\", "DIR", "0", "", 0}}, prompts);
    batch.Begin(0);
    EXPECT_FALSE(batch.TransferNextFile());
    EXPECT_TRUE(fs::is_directory(target / "empty"));
    EXPECT_TRUE(fs::is_directory(target / "a" / "b"));
    EXPECT_EQ(batch.steps_sent(), 0);
    EXPECT_EQ(batch.BatchReturnCode(0), 0);
    // Each folder made is confirmed once through ConfirmFolder, answered OK by default.
    EXPECT_EQ(prompts.asked.size(), 2u);  // one question per folder

    // A refused question stops the batch with its line.
    prompts.folder_answer = engine::IDNO;
    // Folder x does not exist yet, so preparing the step asks to create it; IDNO ends the batch
    // with 8 and a reply line naming the file and the folder.
    GetBatch refused(app, app.requests[0], values, {{"\\x\\y.txt", "x", "1", "", 1}}, prompts);
    refused.Begin(1);
    EXPECT_FALSE(refused.TransferNextFile());
    EXPECT_EQ(app.requests[0].return_code, 8);
    ASSERT_FALSE(app.reply_lines.empty());
    EXPECT_NE(app.reply_lines.back().find("Transfer of \"docs\\x\\y.txt\" failed, creation of folder \"" +
                                          (target / "x").string() + "\" cancelled by user"),
              std::string::npos)
        << app.reply_lines.back();
}

// The user confirmed "Cancel the transfer?" while the engine completed the file: it is kept and
// counted with its listed time, no continue question follows, and only the entries after it stop.
TEST_F(GetBatchTest, AFileCompletedWhileTheCancelWasAskedIsKept) {
    values.date_order = 2;
    // Run once with the completed file as the last entry and once with an entry after it.
    for (const bool last : {false, true}) {
        SCOPED_TRACE(last);
        std::vector<GetEntry> entries{{"\\done.txt", "2024/03/04 12:05:09 AM", "1", "", 1}};
        if (!last) entries.push_back({"\\after.txt", "x", "1", "", 1});
        GetBatch batch(app, app.requests[0], values, entries, prompts);
        batch.Begin(static_cast<int64_t>(entries.size()));
        ASSERT_TRUE(batch.TransferNextFile());
        Write(target / "done.txt", "whole");
        const size_t asked = prompts.asked.size();
        // A code of 0 with the cancel flag still stops the batch with 8. The whole file, however,
        // is kept, counted and given its listed time.
        EXPECT_EQ(batch.AfterTransfer(0, true), 8) << "the batch stops";
        EXPECT_EQ(ReadFile(target / "done.txt"), "whole");
        EXPECT_EQ(ModifiedOf(target / "done.txt"), LocalTime(2024, 3, 4, 0, 5, 9));
        EXPECT_EQ(batch.completed(), 1);
        EXPECT_EQ(prompts.asked.size(), asked) << "nothing to ask about a whole file";
        // With nothing after the completed file, the batch ends 0; with an entry left over, it
        // ends 8, and that entry's file is never made.
        EXPECT_EQ(batch.BatchReturnCode(0), last ? 0 : 8);
        EXPECT_FALSE(fs::exists(target / "after.txt"));
    }
}
