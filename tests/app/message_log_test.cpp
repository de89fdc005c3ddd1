// The message log's records, the daily log file's bytes and the chunk cache of large log files.
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "app/log_chunks.h"
#include "app/log_file.h"
#include "app/message_log.h"
#include "engine/helpers.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/timing.h"
#include "tests/app/app_fixture.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

// Tuesday, 5 March 2024, 14:07:09 UTC.
constexpr std::time_t kTuesday = 1709647629;
// Seconds in one day (86400); tests add it to the clock to reach the next day's file and subtract
// multiples of it to age planted files.
constexpr std::time_t kDay = 24 * 60 * 60;

// Builds filler text, such as the 90 dashes in the header line and the 60 x's each thread writes.
std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

// Text of n characters that shows where each one came from.
std::string Counted(size_t n) {
    std::string s;
    // Characters cycle a to z, so a character's value follows from its position: index 240 is 240
    // % 26 = 6, which is 'g'. A piece cut at the wrong place then shows up in the comparison.
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

// std::getline drops each '\n' but keeps any '\r'. A last line without a newline still counts, and
// empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Records every notification with the records' state at that moment.
class RecordingObserver : public MessageLogObserver {
  public:
    // Holds a reference to the log, so the log must outlive the observer. The checks in each
    // callback read the log's state at the moment of notification.
    explicit RecordingObserver(const MessageLog& log) : log_(log) {}
    // Parent 0 means a top-level item. The size is remembered so that ItemAdded can check that
    // exactly one item arrived between the two calls.
    void ItemAboutToBeAdded(const MessageItem* parent, size_t row) override {
        events.push_back("about-add " + std::to_string(parent ? parent->number() : 0) + " row " +
                         std::to_string(row));
        size_before = log_.size();
    }
    // By the time ItemAdded runs, the item must already be counted and findable by its number,
    // pointing at the same object.
    void ItemAdded(const MessageItem& item) override {
        events.push_back("added " + std::to_string(item.number()));
        EXPECT_EQ(log_.size(), size_before + 1);
        EXPECT_EQ(log_.Find(item.number()), &item);
    }
    // Before the removal, the item must still sit at the row the log reports.
    void ItemAboutToBeRemoved(const MessageItem& item, size_t row) override {
        events.push_back("about-remove " + std::to_string(item.number()) + " row " + std::to_string(row));
        EXPECT_EQ(log_.RowOf(item), row);
    }
    // Only the number is passed, because by now the item is gone and Find must return null.
    void ItemRemoved(uint64_t number) override {
        events.push_back("removed " + std::to_string(number));
        EXPECT_EQ(log_.Find(number), nullptr);
    }
    void AboutToBeCleared() override { events.push_back("about-clear"); }
    // The log must be empty when Cleared fires. The heading comes back afterwards as a separate
    // add, as the clearing test's events show.
    void Cleared() override {
        events.push_back("cleared");
        EXPECT_EQ(log_.size(), 0u);
    }
    std::vector<std::string> events;

  private:
    const MessageLog& log_;
    size_t size_before = 0;
};

// A home, an application object with its log folder and clock, times in UTC.
class LogTest : public ::testing::Test {
  protected:
    // TZ is set to UTC before the application is built, so local-time stamps, header text and file
    // names match the fixed expectations. The file's clock reads the atomic clock, which lets a
    // test move time just by assigning to it.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        under = std::make_unique<AppUnderTest>();
        folder = home.data() / "logs";
        fs::create_directories(folder);
        app().SchedDir = folder.string();
        app().log_file().now = [this] { return clock.load(); };
    }
    // The message box presenter and the time divisor are process-wide, so they are reset here or
    // they would carry into later tests.
    void TearDown() override {
        engine::set_message_box_presenter(nullptr, 0);
        platform::SetTestTimeDivisor(1);
    }
    CQuarlowwApp& app() { return under->app; }
    MessageLog& records() { return app().message_log(); }
    // The name is computed from the current clock, so after the clock moves by a day it names the
    // next day's file.
    fs::path Today() const { return folder / DailyLogFile::FileName("Pellary_", clock.load()); }
    std::string TodayText() const { return ReadFile(Today()); }
    // The file's lines after the header, without the time and thread in front.
    std::vector<std::string> Pieces() const {
        // Lines without this thread's stamp are dropped. These are the header and the password
        // line, which the writer puts out bare.
        std::vector<std::string> pieces;
        const std::string lead = Stamp();
        for (const std::string& line : SplitLines(TodayText())) {
            if (line.rfind(lead, 0) == 0) pieces.push_back(line.substr(lead.size()));
        }
        return pieces;
    }
    // The stamp is "HH:MM:SS", then the thread id, then a space. It matches only lines written by
    // the calling thread at the test clock's second.
    std::string Stamp() const {
        return platform::FormatLocalTime("%H:%M:%S", clock.load()) + " " +
               std::to_string(platform::CurrentThreadId()) + " ";
    }
    std::string Header() const { return DailyLogFile::HeaderLine(clock.load()); }
    // The presenter answers every box with IDOK and records its text. It is registered for the
    // calling thread, so boxes due on other threads are not shown through it.
    void RecordBoxes() {
        engine::set_message_box_presenter(
            [this](const std::string& text, uint32_t, uint32_t) {
                boxes.push_back(text);
                return engine::IDOK;
            },
            platform::CurrentThreadId());
    }

    TempHome home;
    // Built in SetUp rather than as a plain member, so the application starts only after TZ is
    // set.
    std::unique_ptr<AppUnderTest> under;
    fs::path folder;
    // Atomic because writer threads read the clock through the log file's now while the test
    // thread may change it.
    std::atomic<std::time_t> clock{kTuesday};
    std::vector<std::string> boxes;
};

// ---- the records ----

TEST_F(LogTest, LongMessageBecomesThreePiecesInTreeAndFile) {
    // Attaching with no observer turns on the records. Messages reach them only while something is
    // attached.
    records().Attach(nullptr);
    // 500 characters split as 240 with " - " appended, then 236 behind a four-space indent (240 -
    // 4), then the last 24 behind another indent: 240 + 236 + 24 = 500.
    const std::string text = Counted(500);
    app().AddMessage(text, 3);

    const std::vector<std::string> pieces = {
        text.substr(0, 240) + " - ", "    " + text.substr(240, 236) + " - ", "    " + text.substr(476)};
    // Four items: the "Messages" heading plus one top-level item per piece.
    ASSERT_EQ(records().top_level_count(), 4u);
    EXPECT_EQ(records().top_level(0).text(), "Messages");
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Each record is prefixed with the clock's 12-hour time, " : ", and ends with a space. The
        // image passed to AddMessage carries over to every piece.
        EXPECT_EQ(records().top_level(i + 1).text(), "02:07 PM : " + pieces[i] + " ");
        EXPECT_EQ(records().top_level(i + 1).image(), 3);
    }
    // The file gets the day header once, then each piece as its own stamped line.
    EXPECT_EQ(TodayText(), Header() + Stamp() + pieces[0] + "\n" + Stamp() + pieces[1] + "\n" + Stamp() +
                               pieces[2] + "\n");
}

TEST_F(LogTest, MessagesReachTheRecordsOnlyWhileAttachedAndOnTheAttachingThread) {
    // Nothing is attached yet, so the records stay empty even though the file is written.
    app().AddMessage("before the pane", 0);
    EXPECT_EQ(records().size(), 0u);

    records().Attach(nullptr);
    app().AddMessage("into the tree", 0);
    // Passing false keeps the text out of the records but not out of the file.
    app().AddMessage("file only", 0, false);
    // The worker is not the thread that attached, so its text reaches only the file.
    std::thread([this] { app().AddMessage("from a worker", 0); }).join();
    records().Detach();
    app().AddMessage("after the pane", 0);

    // Only the heading and "into the tree" are present. Each other text was stopped by one of the
    // rules above.
    ASSERT_EQ(records().top_level_count(), 2u);
    EXPECT_EQ(records().top_level(1).text(), "02:07 PM : into the tree ");
    // Every one of them reached the file.
    const std::string file = TodayText();
    for (const char* text :
         {"before the pane", "into the tree", "file only", "from a worker", "after the pane"})
        EXPECT_NE(file.find(text), std::string::npos) << text;
}

// The heading plus 5000 messages makes 5001 items, the most the log holds before trimming starts.
TEST_F(LogTest, TheMessageAfterFiveThousandItemsTrimsTheOldestNeverTheHeading) {
    records().Attach(nullptr);
    for (int i = 1; i <= 5000; ++i) app().AddMessage("m" + std::to_string(i), 0, true);
    ASSERT_EQ(records().size(), 5001u);
    EXPECT_EQ(records().top_level(1).text(), "02:07 PM : m1 ");
    // The number is kept so that the test can check the trimmed item is gone by number, not just
    // by row.
    const uint64_t oldest = records().top_level(1).number();

    app().AddMessage("m5001", 0);
    EXPECT_EQ(records().size(), 5001u);
    EXPECT_EQ(records().top_level(0).text(), "Messages");
    EXPECT_EQ(records().top_level(1).text(), "02:07 PM : m2 ");
    EXPECT_EQ(records().top_level(5000).text(), "02:07 PM : m5001 ");
    EXPECT_EQ(records().Find(oldest), nullptr);
}

// One "****" heading line followed by 4999 lines forms one top-level block of 5000 items. With
// "Messages" that is 5001 items in 2 top-level rows.
TEST_F(LogTest, TrimmingTakesABlockWholeAndCountsEveryLevel) {
    records().Attach(nullptr);
    std::vector<std::string> lines = {"02:07 PM **** Issued command get"};
    for (int i = 0; i < 4999; ++i) lines.push_back("02:07 PM line " + std::to_string(i));
    app().reply_lines = lines;
    app().AddMessageLines(&app().requests[0], false);
    ASSERT_EQ(records().size(), 5001u);
    ASSERT_EQ(records().top_level_count(), 2u);

    // The next message trims the oldest top-level item, which is the whole 5000-item block,
    // leaving the heading and "next".
    app().AddMessage("next", 0);
    EXPECT_EQ(records().size(), 2u);
    EXPECT_EQ(records().top_level(1).text(), "02:07 PM : next ");
    // The heading that went was the newest block's first item, and nothing of the block is left.
    EXPECT_EQ(records().newest_block_first(), 0u);
}

// Lines without a "****" heading stay top-level items, each with no children.
TEST_F(LogTest, BlockWithoutHeadingsStaysAtTheTopLevel) {
    records().Attach(nullptr);
    app().reply_lines = {"02:07 PM 227 Entering Passive Mode", "02:07 PM 226 Transfer complete"};
    app().requests[0].return_code = 8;
    app().AddMessageLines(&app().requests[0], false);

    ASSERT_EQ(records().top_level_count(), 3u);
    for (size_t row = 1; row < 3; ++row) {
        EXPECT_EQ(records().top_level(row).image(), 2);
        EXPECT_EQ(records().top_level(row).child_count(), 0u);
    }
    EXPECT_EQ(records().top_level(1).text(), "02:07 PM 227 Entering Passive Mode");
    // The newest block is remembered by the number of its first item.
    EXPECT_EQ(records().newest_block_first(), records().top_level(1).number());
    // Nothing of a block goes to the file: its lines were logged as they came.
    EXPECT_FALSE(fs::exists(Today()));
}

// A heading longer than 240 characters keeps its first 240. The rest becomes the first child,
// indented eight spaces, with image 2.
TEST_F(LogTest, HeadingsNestAndLongLinesContinueBeneathThem) {
    records().Attach(nullptr);
    const std::string long_heading = "02:07 PM **** " + Counted(300);
    app().reply_lines = {"02:07 PM before any heading", long_heading, "02:07 PM under the first",
                         "02:07 PM **** second heading", "02:07 PM under the second",
                         // Ten characters are not enough to be a heading.
                         "02:07 PM *"};
    app().requests[0].return_code = 0;
    app().AddMessageLines(&app().requests[0], false);

    ASSERT_EQ(records().top_level_count(), 3u);
    const MessageItem& top = records().top_level(1);
    EXPECT_EQ(top.text(), "02:07 PM before any heading");
    EXPECT_EQ(top.image(), 2);
    const MessageItem& first = records().top_level(2);
    // The heading text is cut at 240 characters here with no " - " appended, unlike a message
    // split by AddMessage.
    EXPECT_EQ(first.text(), long_heading.substr(0, 240));
    EXPECT_EQ(first.image(), 0);
    ASSERT_EQ(first.child_count(), 3u);
    EXPECT_EQ(first.child(0).text(), "        " + long_heading.substr(240));
    EXPECT_EQ(first.child(0).image(), 2);
    EXPECT_EQ(first.child(1).text(), "02:07 PM under the first");
    const MessageItem& second = first.child(2);
    EXPECT_EQ(second.text(), "02:07 PM **** second heading");
    EXPECT_EQ(second.image(), 0);
    ASSERT_EQ(second.child_count(), 2u);
    EXPECT_EQ(second.child(0).text(), "02:07 PM under the second");
    EXPECT_EQ(second.child(1).text(), "02:07 PM *");
    // RowOf counts within the parent: "second" is the third child of "first", so its row is 2.
    EXPECT_EQ(records().RowOf(second), 2u);
    EXPECT_EQ(records().Find(second.child(1).number()), &second.child(1));
    EXPECT_EQ(second.parent(), &first);
    // Eight items: Messages, before, first, its continuation, under the first, second, and the two
    // lines beneath it.
    EXPECT_EQ(records().size(), 8u);
}

// 100000 lines each nest under the one before, making a chain 100000 deep under the heading item.
// Walking or freeing it by recursion would go that deep.
TEST_F(LogTest, EveryLineAHeadingNestsAsDeepAsTheBlockIsLong) {
    records().Attach(nullptr);
    std::vector<std::string> lines(100000, "02:07 PM step");
    app().reply_lines = lines;
    app().requests[0].return_code = 12;
    app().AddMessageLines(&app().requests[0], true);
    ASSERT_EQ(records().size(), 100001u);
    const MessageItem* deepest = &records().top_level(1);
    EXPECT_EQ(deepest->image(), 1);
    while (deepest->child_count() > 0) deepest = &deepest->child(0);
    EXPECT_EQ(records().Find(deepest->number()), deepest);

    // Trimming and clearing free it without running out of stack.
    app().AddMessage("after", 0);
    EXPECT_EQ(records().size(), 2u);
    app().AddMessageLines(&app().requests[0], true);
    app().ClearMessages();
    // Clearing leaves the heading plus the "Messages Cleared" record, so the count is 2 again
    // after rebuilding and clearing the chain.
    EXPECT_EQ(records().size(), 2u);
}

// Two blocks without a reset in between still report the first block's first item as the newest
// block.
TEST_F(LogTest, NewestBlockIsKeptByNumberAndMovesOnWhenTrimmed) {
    records().Attach(nullptr);
    app().reply_lines = {"02:07 PM one", "02:07 PM two"};
    app().AddMessageLines(&app().requests[0], false);
    const uint64_t first = records().top_level(1).number();
    app().AddMessageLines(&app().requests[0], false);
    EXPECT_EQ(records().newest_block_first(), first) << "kept until reset";

    records().ResetNewestBlock();
    app().AddMessageLines(&app().requests[0], false);
    // After the reset the third block starts at row 5. Rows 1 to 4 hold the two earlier two-line
    // blocks.
    const uint64_t third = records().top_level(5).number();
    EXPECT_EQ(records().newest_block_first(), third);

    // Fill up so that trimming reaches the block: its first item goes, its second takes over.
    for (int i = 0; i < 4993; ++i) app().AddMessage("m", 0);
    ASSERT_EQ(records().size(), 5000u);
    // The first of these reaches 5001 without trimming. Each of the other five trims one row: the
    // four lines of the first two blocks, then "one". That leaves "two" at row 1 as the block's
    // new first item.
    for (int i = 0; i < 6; ++i) app().AddMessage("m", 0);
    EXPECT_EQ(records().Find(third), nullptr);
    EXPECT_EQ(records().newest_block_first(), records().top_level(1).number());
    EXPECT_EQ(records().top_level(1).text(), "02:07 PM two");

    // Clearing drops the newest block, reported as number 0.
    app().ClearMessages();
    EXPECT_EQ(records().newest_block_first(), 0u);
}

// The first Attach creates the "Messages" heading, which takes number 1. Re-attaching with the
// observer means the observer sees no event for it, and "one" arrives as number 2.
TEST_F(LogTest, ClearLeavesTheHeadingAndTheClearedMessage) {
    records().Attach(nullptr);
    RecordingObserver observer(records());
    records().Detach();
    records().Attach(&observer);
    app().AddMessage("one", 0);
    app().ClearMessages();

    ASSERT_EQ(records().top_level_count(), 2u);
    EXPECT_EQ(records().top_level(0).text(), "Messages");
    EXPECT_EQ(records().top_level(0).image(), 2);
    EXPECT_EQ(records().top_level(1).text(), "02:07 PM : Messages Cleared ");
    // The file gets each message text, but not the "Messages" heading.
    EXPECT_EQ(Pieces(), (std::vector<std::string>{"one", "Messages Cleared"}));
    // The heading and message numbers are never reused.
    EXPECT_EQ(observer.events,
              (std::vector<std::string>{"about-add 0 row 1", "added 2", "about-clear", "cleared",
                                        "about-add 0 row 0", "added 3", "about-add 0 row 1", "added 4"}));
}

// The heading is number 1, so the 5001 messages are numbers 2 to 5002. The 5001st message already
// trimmed number 2.
TEST_F(LogTest, ObserverSeesEachRemovalWithItsRow) {
    RecordingObserver observer(records());
    records().Attach(&observer);
    for (int i = 0; i < 5001; ++i) app().AddMessage("m", 0, true);
    observer.events.clear();
    // "last" is number 5003. It trims number 3 from row 1 and is then added at row 5000.
    app().AddMessage("last", 0);
    EXPECT_EQ(observer.events, (std::vector<std::string>{"about-remove 3 row 1", "removed 3",
                                                         "about-add 0 row 5000", "added 5003"}));
    EXPECT_EQ(records().RowOf(*records().Find(5003)), 5000u);
    EXPECT_EQ(records().RowOf(*records().Find(4)), 1u);
}

// Passwords are masked wherever they go: password(...) becomes "(*)", matched regardless of case
// in the file, and the word after PASS becomes seven asterisks whatever its length.
TEST_F(LogTest, NoSecretReachesTheRecordsOrTheFile) {
    records().Attach(nullptr);
    app().AddMessage("cmd adduser bob password(s3cret) admin", 0);
    app().AddMessage("PASS s3cret", 0);
    engine::engine_host().AppendMessageLine(&app().reply_lines,
                                            "02:07 PM **** Issued command: cmd chpw password(s3cret)");
    app().reply_lines.push_back("02:07 PM PASS s3cret");
    app().AddMessageLines(&app().requests[0], false);
    app().WriteLogFile("SITE cmd chpw Password(s3cret)");

    std::vector<std::string> texts;
    for (size_t row = 0; row < records().top_level_count(); ++row)
        texts.push_back(records().top_level(row).text());
    // Top-level row 3 is the "****" heading. The PASS line from the reply sits under it as its
    // first child.
    texts.push_back(records().top_level(3).child(0).text());
    EXPECT_EQ(texts,
              (std::vector<std::string>{
                  "Messages", "02:07 PM : cmd adduser bob password(*) admin ", "02:07 PM : PASS ******* ",
                  "02:07 PM **** Issued command: cmd chpw password(*)", "02:07 PM PASS *******"}));
    EXPECT_EQ(TodayText().find("s3cret"), std::string::npos);
    // The PASS line is written without a stamp, so Pieces skips it and the next check looks for it
    // as a bare line.
    EXPECT_EQ(Pieces(),
              (std::vector<std::string>{"cmd adduser bob password(*) admin", "cmd chpw Password(*)"}));
    EXPECT_NE(TodayText().find("\nPASS *******\n"), std::string::npos);
}

TEST(MessageLogSplit, CharactersAreUtf8Sequences) {
    // 300 two-byte characters: the pieces hold 240 and 60 of them, never half of one.
    std::string text;
    // Each character is two bytes, so 300 characters are 600 bytes, and 240 characters end at byte
    // 480.
    for (int i = 0; i < 300; ++i) text += "\xC3\xA9";
    const auto pieces = MessageLog::SplitMessage(text);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], text.substr(0, 480) + " - ");
    EXPECT_EQ(pieces[1], "    " + text.substr(480));
    // A broken sequence counts byte by byte.
    EXPECT_EQ(AfterCharacters("\xC3"
                              "a\xE2\x82",
                              0, 2),
              2u);
    // Counting past the end stops at the text's size, and a start beyond the end returns the size
    // too.
    EXPECT_EQ(AfterCharacters("ab", 1, 5), 2u);
    EXPECT_EQ(AfterCharacters("ab", 7, 1), 2u);
}

// ---- the log file ----

TEST_F(LogTest, LinePiecesEndWhereTheTextEndsALine) {
    // The CRLF ends the first piece, which still gets " - ". The writer adds "\n" after each
    // piece.
    app().WriteLogFile("a\r\nb");
    const std::string s = Stamp();
    EXPECT_EQ(TodayText(), Header() + s + "a\r\n - " + s + "    b\n");

    // A line end that begins at character 239 stays in the piece; one at 240 does not.
    const std::string at239 = Counted(239) + "\r\n" + "c";
    const std::string at240 = Counted(240) + "\r\n" + "c";
    // At 239 the CRLF begins inside the first 240 characters and stays there. At 240 the piece is
    // already full, so the CRLF opens a piece of its own.
    EXPECT_EQ(DailyLogFile::SplitPieces(at239),
              (std::vector<std::string>{Counted(239) + "\r\n - ", "    c"}));
    EXPECT_EQ(DailyLogFile::SplitPieces(at240),
              (std::vector<std::string>{Counted(240) + " - ", "    \r\n - ", "    c"}));
    // Empty text gives no pieces at all.
    EXPECT_TRUE(DailyLogFile::SplitPieces("").empty());
}

TEST(LogRewrite, ProtocolLinesBecomeReadable) {
    struct Case {
        std::string text, logged;
    };
    const std::vector<Case> cases = {
        {"227 Entering Passive Mode (127,0,0,1,4,1)", "Data port  (127,0,0,1,4,1)"},
        {"227 Entering passive mode (1,2)", "Data port  (1,2)"},
        {"550 File not found", "*** File not found"},
        {"250", ""},
        {"250-Directory listing", "Directory listing"},
        {"250 OK", "OK"},
        {"220 - Welcome", "Welcome"},
        {"220 Welcome", "*** Welcome"},
        {"125 Data connection open", "Data connection open"},
        {"230 User logged in", "User logged in"},
        {"200 Type set to I", "Binary mode accepted"},
        {"200 Type set to A", "Text mode accepted"},
        {"226 Transfer complete", "Transfer complete"},
        {"502 Not implemented", "Not implemented"},
        {"450 Busy", "Busy"},
        {"TYPE I", "Binary mode"},
        {"TYPE A", "Text mode"},
        {"STOR 'a'", "Storing 'a'"},
        {"RETR 'a'", "Retrieving 'a'"},
        {"SITE CLNT v3", "v3"},
        {"SITE TYPE I", "Binary mode"},
        {"PASV", "Requesting data port"},
        {"PASS x", "PASS x"},
        // The rest after more characters than there are is empty.
        {"1", "***"},
        {"000 zero", "000 zero"},
        {"999 top", "999 top"},
        {"998", "***"},
        {"", ""},
        {"Hello", "Hello"},
    };
    // SCOPED_TRACE names the input text, so a failure shows which case it was.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DailyLogFile::RewriteForReading(c.text), c.logged);
    }
}

// With ModifyMessages on, lines are rewritten for reading, and "250", rewritten to empty, writes
// no line at all. With it off, lines go out as they are, except that the password is still masked
// and still written without a stamp.
TEST_F(LogTest, ModifyMessagesRewritesTheFileAndOffLeavesItButThePassword) {
    const std::vector<std::string> texts = {
        "227 Entering Passive Mode (1,2,3,4,5,6)", "550 Not here", "250", "TYPE I", "STOR 'a'", "PASS x"};
    for (const std::string& t : texts) app().WriteLogFile(t);
    app().ModifyMessages = false;
    for (const std::string& t : texts) app().WriteLogFile(t);

    const std::string s = Stamp();
    EXPECT_EQ(TodayText(), Header() + s + "Data port  (1,2,3,4,5,6)\n" + s + "*** Not here\n" + s +
                               "Binary mode\n" + s + "Storing 'a'\n" + "PASS *******\n" + s +
                               "227 Entering Passive Mode (1,2,3,4,5,6)\n" + s + "550 Not here\n" + s +
                               "250\n" + s + "TYPE I\n" + s + "STOR 'a'\n" + "PASS *******\n");
}

TEST_F(LogTest, HeaderOnTheFirstWriteAndWhenTheDayChanges) {
    // -1 means no header has been written by this process yet.
    EXPECT_EQ(app().log_file().header_day(), -1);
    app().WriteLogFile("one");
    app().WriteLogFile("two");
    EXPECT_EQ(TodayText(), Header() + Stamp() + "one\n" + Stamp() + "two\n");
    // The header holds the weekday, the date, the 12-hour time, 90 dashes and a trailing space.
    // The file name carries the date as yymmdd.
    EXPECT_EQ(Header(), "Tuesday, March 05, 2024 02:07 PM " + Repeat('-', 90) + " \n");
    EXPECT_EQ(Today().filename(), "Pellary_240305.log");

    // A day later the next write goes to a new file, which starts with its own header. header_day
    // then holds the day of the month, 6.
    clock = kTuesday + kDay;
    app().WriteLogFile("three");
    EXPECT_EQ(Today().filename(), "Pellary_240306.log");
    EXPECT_EQ(TodayText(),
              "Wednesday, March 06, 2024 02:07 PM " + Repeat('-', 90) + " \n" + Stamp() + "three\n");
    EXPECT_EQ(app().log_file().header_day(), 6);

    // The log file is created readable and writable by its owner only.
    struct stat st {};
    ASSERT_EQ(::stat(Today().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogTest, PruningTakesOnlyOldLogFilesAndOnlyWithAHeader) {
    // Converts a time_t into the filesystem clock by its distance from now.
    const auto at = [](std::time_t t) {
        return fs::file_time_type::clock::now() + std::chrono::seconds(t - std::time(nullptr));
    };
    struct Planted {
        std::string name;
        std::time_t age;
        bool kept;
    };
    const std::vector<Planted> planted = {
        {"Pellary_240101.log", 31 * kDay, false}, {"Pellary_240205.log", 29 * kDay, true},
        {"Pellary_.log", 40 * kDay, false},       {"PellarySched240101.log", 40 * kDay, true},
        {"Pellary_240101.txt", 40 * kDay, true},  {"other.log", 40 * kDay, true},
    };
    // Only files named Pellary_*.log older than 30 days go; one 29 days old stays. The other
    // names, a different prefix or extension, and a directory with a matching name are all left.
    for (const Planted& p : planted) {
        WriteFile(folder / p.name, "x\n");
        fs::last_write_time(folder / p.name, at(clock - p.age));
    }
    fs::create_directories(folder / "Pellary_dir.log");
    fs::last_write_time(folder / "Pellary_dir.log", at(clock - 40 * kDay));

    // Pruning runs on the write that puts out the day's header.
    app().WriteLogFile("first");
    for (const Planted& p : planted) EXPECT_EQ(fs::exists(folder / p.name), p.kept) << p.name;
    EXPECT_TRUE(fs::exists(folder / "Pellary_dir.log"));

    // Without a header there is no pruning.
    WriteFile(folder / "Pellary_231001.log", "x\n");
    fs::last_write_time(folder / "Pellary_231001.log", at(clock - 90 * kDay));
    // The header was already written today, so this write does not prune, even though the
    // 90-day-old file matches.
    app().WriteLogFile("second");
    EXPECT_TRUE(fs::exists(folder / "Pellary_231001.log"));
}

TEST(LogPrune, RetentionBelowOneCountsAsOneDay) {
    TempHome home;
    const fs::path folder = home.data();
    fs::create_directories(folder);
    const std::time_t now = std::time(nullptr);
    const auto at = [](std::time_t t) {
        return fs::file_time_type::clock::now() + std::chrono::seconds(t - std::time(nullptr));
    };
    // A retention of 0 or -5 acts as one day: the file a minute past one day old goes, and the one
    // a minute short of a day stays.
    for (int retention : {0, -5}) {
        SCOPED_TRACE(retention);
        WriteFile(folder / "Pellary_a.log", "");
        WriteFile(folder / "Pellary_b.log", "");
        fs::last_write_time(folder / "Pellary_a.log", at(now - kDay - 60));
        fs::last_write_time(folder / "Pellary_b.log", at(now - kDay + 60));
        DailyLogFile::Prune(folder.string(), "Pellary_", retention, now);
        EXPECT_FALSE(fs::exists(folder / "Pellary_a.log"));
        EXPECT_TRUE(fs::exists(folder / "Pellary_b.log"));
    }
}

TEST_F(LogTest, TheFolderAndRetentionAreReadAtEachOpen) {
    // With a profile the settings lock is the profile's.
    fs::create_directories(home.config());
    app().OpenProfile(home.profile().string());
    app().WriteLogFile("one");
    const fs::path other = home.data() / "other";
    fs::create_directories(other);
    app().SchedDir = other.string();
    app().WriteLogFile("two");
    EXPECT_NE(ReadFile(folder / "Pellary_240305.log").find("one\n"), std::string::npos);
    // The first write added "one\n" to the first folder's file. After the switch, the second
    // folder's file gets no header, because the header already went out today.
    EXPECT_EQ(ReadFile(other / "Pellary_240305.log"), Stamp() + "two\n") << "one header per day per process";

    // Before there is a log folder nothing is written and nothing waited for.
    app().SchedDir.clear();
    app().WriteLogFile("three");
    // Two opens, one per folder. With no folder set, the third write makes no attempt.
    EXPECT_EQ(app().log_file().open_attempts(), 2u);
}

TEST_F(LogTest, EightThreadsWriteWholeLines) {
    // Eight threads write 1000 lines each. Every line must come out whole, stamped with its own
    // thread's id, and in that thread's order.
    constexpr int kThreads = 8, kTexts = 1000;
    std::vector<std::thread> threads;
    std::vector<uint32_t> ids(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &ids] {
            ids[t] = platform::CurrentThreadId();
            for (int i = 0; i < kTexts; ++i)
                app().WriteLogFile("thread " + std::to_string(t) + " text " + std::to_string(i) + " " +
                                   Repeat('x', 60));
        });
    }
    for (auto& th : threads) th.join();

    const std::vector<std::string> lines = SplitLines(TodayText());
    ASSERT_EQ(lines.size(), 1u + kThreads * kTexts);
    EXPECT_EQ(lines[0] + "\n", Header());
    std::map<int, int> next;
    for (size_t n = 1; n < lines.size(); ++n) {
        int t = -1, i = -1;
        unsigned id = 0;
        char tail[80] = {};
        // The time is fixed at 14:07:09 because the clock never moves. Four fields must parse, so
        // a line torn by another thread fails here.
        ASSERT_EQ(std::sscanf(lines[n].c_str(), "14:07:09 %u thread %d text %d %79s", &id, &t, &i, tail), 4)
            << lines[n];
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(id, ids[t]);
        EXPECT_EQ(std::string(tail), Repeat('x', 60));
        EXPECT_EQ(i, next[t]++) << "each thread's texts in its order";
    }
}

TEST_F(LogTest, AnUnopenableFileWarnsOnceAndThenDropsTextsAtOnce) {
    // The divisor shortens the waits between open attempts, so the retries do not slow the test.
    platform::SetTestTimeDivisor(1000);
    RecordBoxes();
    app().SchedDir = (folder / "missing").string();
    app().WriteLogFile("lost");
    // One write makes seven open attempts and then shows a single box with the system's reason.
    EXPECT_EQ(app().log_file().open_attempts(), 7u);
    EXPECT_EQ(boxes,
              (std::vector<std::string>{"Open for log file failed.\nReason:No such file or directory"}));

    // Given up: no more attempts, no waits, no second box.
    clock = kTuesday + 59;
    // After giving up, writes are dropped without opening or waiting, even 59 seconds later.
    for (int i = 0; i < 100; ++i) app().WriteLogFile("dropped");
    EXPECT_EQ(app().log_file().open_attempts(), 7u);
    // Another folder is tried at once, and the one given up stays given up.
    app().SchedDir = folder.string();
    app().WriteLogFile("elsewhere");
    // A different folder is tried on the next write and succeeds with one attempt.
    EXPECT_EQ(app().log_file().open_attempts(), 8u);
    EXPECT_EQ(Pieces(), std::vector<std::string>{"elsewhere"});
    app().SchedDir = (folder / "missing").string();
    app().WriteLogFile("lost");
    // Going back to the missing folder costs seven more attempts, and the write after that is
    // dropped at once.
    EXPECT_EQ(app().log_file().open_attempts(), 15u);
    app().WriteLogFile("dropped");
    EXPECT_EQ(app().log_file().open_attempts(), 15u);

    // A minute later it is tried again, without another box; once the folder is there, it writes.
    clock = kTuesday + 59 + 60;
    // A minute after the last failure, seven more attempts are made, with no new box.
    app().WriteLogFile("lost again");
    EXPECT_EQ(app().log_file().open_attempts(), 22u);
    fs::create_directories(folder / "missing");
    clock = kTuesday + 59 + 120;
    app().WriteLogFile("kept");
    // Two minutes on, with the folder now present, a single attempt succeeds. The file has no
    // header, because the header already went out today.
    EXPECT_EQ(app().log_file().open_attempts(), 23u);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(ReadFile(folder / "missing" / "Pellary_240305.log"), Stamp() + "kept\n");
}

TEST_F(LogTest, AWarningFirstDueOnAWorkerIsShownOnTheUserInterfaceThread) {
    platform::SetTestTimeDivisor(1000);
    RecordBoxes();
    app().SchedDir = (folder / "missing").string();
    // The worker gives up as well, but no box appears on the worker thread, so the warning still
    // counts as not given.
    std::thread([this] { app().WriteLogFile("from a worker"); }).join();
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(app().log_file().warning_given());

    app().WriteLogFile("from the user-interface thread");
    // Still given up, so no attempts are made, but the box due from the worker's failure is shown
    // now, on the thread that registered the presenter.
    EXPECT_EQ(app().log_file().open_attempts(), 7u) << "still given up";
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(app().log_file().warning_given());
}

// ---- the chunk cache ----

CLog::Reader StringReader(const std::string& data, int* reads = nullptr) {
    // data is captured by reference, so text appended later is seen by the reader. Offsets past
    // the end give -1, the end itself gives 0, and otherwise up to size bytes are copied.
    return [&data, reads](int64_t offset, char* buffer, size_t size) -> int64_t {
        if (reads) ++*reads;
        if (offset < 0 || static_cast<size_t>(offset) > data.size()) return -1;
        const size_t n = std::min(size, data.size() - static_cast<size_t>(offset));
        std::memcpy(buffer, data.data() + offset, n);
        return static_cast<int64_t>(n);
    };
}

// Four buffers serve five elements. The fifth allocation reuses the oldest buffer and unloads
// elements[0], clearing its lines.
TEST(LogChunks, AllocateBufferReusesTheOldestAndUnloadsItsElement) {
    CLog log;
    CLogElement elements[5];
    char* buffers[5];
    for (int i = 0; i < 5; ++i) {
        elements[i].lines = std::make_unique<std::vector<std::string_view>>();
        buffers[i] = log.AllocateBuffer(&elements[i]);
    }
    EXPECT_EQ(log.loaded_count(), 4);
    EXPECT_EQ(buffers[4], buffers[0]);
    EXPECT_EQ(elements[0].lines, nullptr);
    for (int i = 1; i < 5; ++i) EXPECT_NE(elements[i].lines, nullptr);
    // Reloading elements[0] takes the next-oldest buffer, which belonged to elements[1].
    EXPECT_EQ(log.AllocateBuffer(&elements[0]), buffers[1]);
    EXPECT_EQ(elements[1].lines, nullptr);
    log.RemoveAll();
    EXPECT_EQ(log.loaded_count(), 0);

    // A default element is unloaded and has no lines, no offset and no first line.
    const CLogElement fresh;
    EXPECT_EQ(fresh.lines, nullptr);
    EXPECT_EQ(fresh.line_count, 0);
    EXPECT_EQ(fresh.first_line, 0);
    EXPECT_EQ(fresh.offset, 0);
}

TEST(LogChunks, LargeFileIsIndexedInChunksAndReadAgainOnDemand) {
    // About 20 chunks of numbered lines of varying length, one longer than a chunk.
    std::string data;
    std::vector<std::string> expected;
    for (int i = 0; data.size() < 20 * CLog::kChunkSize; ++i) {
        std::string line = "line " + std::to_string(i) + " " + Repeat('.', static_cast<size_t>(i % 300));
        if (i == 5000) line = Repeat('L', CLog::kChunkSize + 10);
        data += line + "\n";
        if (i == 5000) {
            expected.push_back(line.substr(0, CLog::kChunkSize));
            expected.push_back(line.substr(CLog::kChunkSize));
        } else {
            expected.push_back(line);
        }
    }
    // The trailing "partial" has no newline, so it is not indexed yet.
    data += "partial";
    int reads = 0;
    CLog log;
    const CLog::Reader read = StringReader(data, &reads);
    // The line after the last whole one is the partial text, so it is reported missing and the log
    // is at its end.
    EXPECT_FALSE(log.Line(static_cast<int32_t>(expected.size()), read));
    EXPECT_TRUE(log.at_end());
    ASSERT_EQ(log.lines_indexed(), static_cast<int32_t>(expected.size()));
    // The next offset is where "partial" starts: data.size() minus its seven bytes.
    EXPECT_EQ(log.next_offset(), static_cast<int64_t>(data.size() - 7));
    EXPECT_LE(log.loaded_count(), CLog::kMaxBuffers);

    // Backwards from the end: every chunk but the last three is read again (the read that found
    // the end took the fourth buffer).
    reads = 0;
    for (int32_t n = log.lines_indexed() - 1; n >= 0; --n) {
        auto line = log.Line(n, read);
        ASSERT_TRUE(line) << n;
        ASSERT_EQ(*line, expected[static_cast<size_t>(n)]) << n;
    }
    // Going backwards, only the chunks not already held in the buffers are read again, one read
    // each.
    EXPECT_EQ(reads, static_cast<int>(log.elements().size()) - (CLog::kMaxBuffers - 1));

    // A line completed later is found from the next offset on.
    data += " now whole\n";
    auto last = log.Line(log.lines_indexed(), read);
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, "partial now whole");

    log.RemoveAll();
    EXPECT_EQ(log.lines_indexed(), 0);
    EXPECT_EQ(log.next_offset(), 0);
    EXPECT_EQ(*log.Line(0, read), "line 0 ");
}

TEST(LogChunks, CountingToTheEndCutsTheChunksAsIndexingDoes) {
    std::string data;
    for (int i = 0; data.size() < 12 * CLog::kChunkSize; ++i)
        data += (i == 900 ? Repeat('L', 2 * CLog::kChunkSize + 5) : "line " + std::to_string(i)) + "\n";
    data += "partial";
    CLog indexed, counted;
    const CLog::Reader read = StringReader(data);
    // A chunk loaded before the count keeps its lines while a buffer is free.
    ASSERT_TRUE(counted.Line(0, read));
    EXPECT_TRUE(indexed.IndexTo(INT32_MAX - 1, read));
    EXPECT_TRUE(counted.CountTo(INT32_MAX - 1, read));
    EXPECT_TRUE(counted.at_end());
    EXPECT_EQ(counted.lines_indexed(), indexed.lines_indexed());
    EXPECT_EQ(counted.next_offset(), indexed.next_offset());
    ASSERT_EQ(counted.elements().size(), indexed.elements().size());
    for (size_t i = 0; i < counted.elements().size(); ++i) {
        EXPECT_EQ(counted.elements()[i]->offset, indexed.elements()[i]->offset) << i;
        EXPECT_EQ(counted.elements()[i]->line_count, indexed.elements()[i]->line_count) << i;
    }
    // The chunk loaded before the count still has its lines.
    EXPECT_NE(counted.elements()[0]->lines, nullptr);
    for (int32_t n = 0; n < counted.lines_indexed(); n += 97)
        EXPECT_EQ(counted.Line(n, read), indexed.Line(n, read)) << n;
    // Counting never holds more than the four buffers: with all four loaded, the oldest lends its.
    EXPECT_EQ(counted.loaded_count(), CLog::kMaxBuffers);
    data += " now whole\n";
    // After the partial line is completed, the count up to the current end runs again, leaving one
    // buffer free.
    EXPECT_TRUE(counted.CountTo(counted.lines_indexed(), read));
    EXPECT_EQ(counted.loaded_count(), CLog::kMaxBuffers - 1);
    EXPECT_EQ(*counted.Line(counted.lines_indexed() - 1, read), "partial now whole");
}

TEST(LogChunks, FileReaderReadsAFileAndReportsFailures) {
    TempHome home;
    const fs::path path = home.data() / "Pellary_240305.log";
    fs::create_directories(path.parent_path());
    WriteFile(path, "one\ntwo\n");
    FILE* file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    CLog log;
    const CLog::Reader read = CLog::FileReader(file);
    EXPECT_EQ(*log.Line(1, read), "two");
    EXPECT_FALSE(log.Line(2, read));
    EXPECT_EQ(read(-1, nullptr, 0), -1);
    std::fclose(file);
}

}  // namespace
