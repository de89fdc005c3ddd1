// What the message log pane copies, mails and reports, over the application's records: the block
// rules, the session user, the report's failed headings, and the texts around them.
#include "window/message_copy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>

#include "app/desktop_services.h"
#include "app/log_file.h"
#include "app/message_log.h"
#include "app/string_table.h"
#include "tests/app/app_fixture.h"
#include "window/command_table.h"

namespace {

// Tuesday, 5 March 2024, 14:07:09 UTC.
constexpr std::time_t kTuesday = 1709647629;

// Keeps the last text set; the optional stays empty until SetText is called, so a test can tell a
// command that copied nothing from one that copied an empty text.
class RecordingClipboard : public MessageClipboard {
  public:
    void SetText(const std::string& utf8) override { text = utf8; }
    std::optional<std::string> text;
};

// Splits at CR LF; text after the last CR LF fails the expectation and is dropped, and empty text
// gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find("\r\n", at);
        EXPECT_NE(end, std::string::npos) << "every line ends in CR LF";
        if (end == std::string::npos) break;
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

class MessageCopyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The zone is set before tzset so local times are taken in UTC; without it the "02:07 PM"
        // stamps the cases expect would depend on the machine's zone.
        setenv("TZ", "UTC", 1);
        tzset();
        app().SchedDir = (home.data() / "logs").string();
        // With the log file's clock fixed, only the record's own time varies between copies, which
        // Header cuts off.
        app().log_file().now = [] { return kTuesday; };
        app().SetDesktopServices(&desktop);
        log().Attach(nullptr);
        // 1: a logon, 2: a command's block, 3: a failed request's block, 4: a scheduler line,
        // 5: a refused logon, 6: a block after it.
        Message("Logon successful for enterprise/user:ACME/ann,Welcome ann", 0);
        log().AddBlock({"02:07 PM **** cmd show area * ****", "02:07 PM Documents", "02:07 PM Projects"},
                       false, 0);
        log().AddBlock({"02:07 PM **** get report.doc ****", "02:07 PM 550 No such file"}, false, 12);
        Message("Item 7 Started", 3);
        Message("Logon failed for enterprise/user: ACME/bob", 1);
        log().AddBlock({"02:07 PM **** cmd show area * ****", "02:07 PM Documents"}, false, 0);
    }
    // Every message gets the same stamp, so a single message reads as "02:07 PM : text " with a
    // trailing blank, as the expected lists show.
    void Message(const std::string& text, int image) { log().AddMessage(text, image, kTuesday); }

    CQuarlowwApp& app() { return under.app; }
    MessageLog& log() { return app().message_log(); }
    const MessageItem& Top(size_t row) { return log().top_level(row); }
    std::string Header(const std::string& code, const std::string& user) {
        // The record's time is the moment of the copy; the rest is fixed.
        return app().WriteTransferRecord(code, user, 0).substr(0, 8 + app().version_text.size() + 4);
    }
    // The copy's lines with the header line checked for its code and user and then left out.
    std::vector<std::string> Copied(const std::string& code, const std::string& user) {
        EXPECT_TRUE(clipboard.text.has_value());
        if (!clipboard.text) return {};
        std::vector<std::string> lines = Lines(*clipboard.text);
        EXPECT_FALSE(lines.empty());
        if (lines.empty()) return lines;
        // rfind with position 0 only finds the header at the start, so the comparison to 0 is a
        // starts-with test.
        EXPECT_EQ(lines[0].rfind(Header(code, user), 0), 0u) << lines[0];
        EXPECT_TRUE(lines[0].size() > user.size() &&
                    lines[0].compare(lines[0].size() - user.size() - 17, std::string::npos,
                                     " 000.000.000.000 " + user) == 0)
            << lines[0];
        // With the header gone the cases compare only the message lines.
        lines.erase(lines.begin());
        return lines;
    }

    TempHome home;
    AppUnderTest under;
    RecordingDesktopServices desktop;
    RecordingClipboard clipboard;
};

TEST_F(MessageCopyTest, BlockCommandsCopyTheSelectedBlockWithItsSessionUser) {
    const MessageItem& logon = Top(1);
    const MessageItem& heading = Top(2);
    const MessageItem& line = heading.child(1);
    const std::vector<std::string> block = {"02:07 PM **** cmd show area * ****", "02:07 PM Documents",
                                            "02:07 PM Projects"};
    struct Case {
        const char* name;
        const MessageItem* selected;
        std::vector<std::string> lines;
        std::string user;
    };
    // Rows 1 and 2 follow the successful logon, so their user is "ACME/ann"; row 6 comes after the
    // refused logon at row 5, so its user is "?/?" and its copy is its heading and its one line.
    const Case cases[] = {
        {"a line stands for its heading", &line, block, "ACME/ann"},
        {"the heading", &heading, block, "ACME/ann"},
        {"a single message is only itself", &logon, {logon.text()}, "ACME/ann"},
        {"a scheduler line", &Top(4), {Top(4).text()}, "ACME/ann"},
        {"a refused logon ends the search", &Top(6), {Top(6).text(), "02:07 PM Documents"}, "?/?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clipboard.text.reset();
        ASSERT_TRUE(RunMessageCommand(cmd::kCopyMessages, app(), c.selected, clipboard));
        EXPECT_EQ(Copied("cp", c.user), c.lines);
    }
    // Copying alone makes no desktop request, unlike the mail and report commands below.
    EXPECT_TRUE(desktop.requests.empty()) << "copies open nothing";

    // Edit's Copy is the same command.
    clipboard.text.reset();
    ASSERT_TRUE(RunMessageCommand(cmd::kCopy, app(), &line, clipboard));
    EXPECT_EQ(Copied("cp", "ACME/ann"), block);
}

TEST_F(MessageCopyTest, TheMessagesHeadingAndTheAllCommandsCopyEveryItemInTreeOrder) {
    const std::vector<std::string> all = {"Messages",
                                          Top(1).text(),
                                          "02:07 PM **** cmd show area * ****",
                                          "02:07 PM Documents",
                                          "02:07 PM Projects",
                                          "02:07 PM **** get report.doc ****",
                                          "02:07 PM 550 No such file",
                                          "02:07 PM : Item 7 Started ",
                                          "02:07 PM : Logon failed for enterprise/user: ACME/bob ",
                                          "02:07 PM **** cmd show area * ****",
                                          "02:07 PM Documents"};
    // Row 0 is the "Messages" heading; selecting it copies the whole tree, just as Copy All does,
    // and with nothing before the heading the user is "?/?".
    ASSERT_TRUE(RunMessageCommand(cmd::kCopyMessages, app(), &Top(0), clipboard));
    EXPECT_EQ(Copied("cp", "?/?"), all);

    clipboard.text.reset();
    ASSERT_TRUE(RunMessageCommand(cmd::kCopyAllMessages, app(), nullptr, clipboard));
    EXPECT_EQ(Copied("cp", "?/?"), all);

    clipboard.text.reset();
    ASSERT_TRUE(RunMessageCommand(cmd::kEmailAllMessages, app(), &Top(2), clipboard));
    EXPECT_EQ(Copied("em", "?/?"), all) << "the selection does not matter";
    // Mailing all copies under the code "em" and opens the mail once.
    ASSERT_EQ(desktop.requests.size(), 1u);
}

TEST_F(MessageCopyTest, MailWithoutSelectionLeavesTheClipboardAndStillOpensTheMail) {
    // Without a selection Copy neither sets the clipboard nor opens anything, while Email Messages
    // still opens the mail with its fixed subject and body.
    ASSERT_TRUE(RunMessageCommand(cmd::kCopyMessages, app(), nullptr, clipboard));
    EXPECT_FALSE(clipboard.text.has_value());
    EXPECT_TRUE(desktop.requests.empty());

    ASSERT_TRUE(RunMessageCommand(cmd::kEmailMessages, app(), nullptr, clipboard));
    EXPECT_FALSE(clipboard.text.has_value());
    const std::string mail = "url:mailto:" + app().LoadString(IDS_SUPPORT_EMAIL) +
                             "?subject=Pellary%20Messages&body=Messages%20have%20been%20copied%20to%20the%20"
                             "clipboard.%20Paste%20messages%20here.";
    EXPECT_EQ(desktop.requests, std::vector<std::string>{mail});

    // With a selection the block goes to the clipboard under "em" and the same mail opens.
    ASSERT_TRUE(RunMessageCommand(cmd::kEmailMessages, app(), &Top(2).child(0), clipboard));
    // The heading at row 2 and its two lines.
    EXPECT_EQ(Copied("em", "ACME/ann").size(), 3u);
    EXPECT_EQ(desktop.requests, (std::vector<std::string>{mail, mail}));
}

TEST_F(MessageCopyTest, ReportCopiesOnlyFailuresAndOpensTheSupportPage) {
    for (int command : {cmd::kReportAProblem, cmd::kReportProblem}) {
        SCOPED_TRACE(command);
        clipboard.text.reset();
        desktop.requests.clear();
        // Although the logon is selected, the report ignores the selection: its user is "?/?" and
        // it copies only the failed heading, without its line, and the refused logon.
        ASSERT_TRUE(RunMessageCommand(command, app(), &Top(1), clipboard));
        // The failed heading without its line, and the refused logon.
        EXPECT_EQ(Copied("rp", "?/?"),
                  (std::vector<std::string>{"02:07 PM **** get report.doc ****",
                                            "02:07 PM : Logon failed for enterprise/user: ACME/bob "}));
        EXPECT_EQ(desktop.requests, std::vector<std::string>{"url:" + app().LoadString(IDS_SUPPORT_URL)});
    }
    // RunMessageCommand returns false for a command the pane does not handle.
    EXPECT_FALSE(RunMessageCommand(cmd::kPaste, app(), nullptr, clipboard)) << "not the pane's";
}

TEST_F(MessageCopyTest, SessionUserForms) {
    struct Case {
        const char* logon;
        const char* user;
    };
    // As the rows show, the user is the last two parts before the comma, or before the end,
    // whatever server part comes first; a bare or refused logon gives "?/?".
    const Case cases[] = {
        {"Logon successful for enterprise/user:ACME/ann,Welcome", "ACME/ann"},
        {"Logon successful for server/enterprise/user:127.0.0.1:4100/ACME/ann,Welcome", "ACME/ann"},
        {"Logon successful for server/enterprise/user:archive.example:21/ACME/ann", "ACME/ann"},
        {"Logon successful for enterprise/user:ACME/ann", "ACME/ann"},
        {"Logon successful", "?/?"},
        {"Logon failed for enterprise/user: ACME/ann", "?/?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logon);
        // Clearing leaves the heading at row 0, so the logon becomes row 1 and the later message
        // row 2.
        log().Clear();
        Message(c.logon, 0);
        Message("Thread started", 0);
        EXPECT_EQ(FindSessionUser(log(), &Top(2)), c.user);
        EXPECT_EQ(FindSessionUser(log(), &Top(1)), c.user) << "the block item itself counts";
    }
    EXPECT_EQ(FindSessionUser(log(), nullptr), "?/?");
    EXPECT_EQ(FindSessionUser(log(), &Top(0)), "?/?") << "nothing before the heading";
}

TEST_F(MessageCopyTest, ScheduleLinesAndTheEmptyTree) {
    // A scheduler line loses its " : " and its trailing blanks; a line with no " : ", one not of
    // the form "Item" plus a number, or the heading gives nullopt.
    EXPECT_EQ(ScheduleLogFindText("02:15 PM : Item 7 Started "), "02:15 PM Item 7 Started");
    EXPECT_EQ(ScheduleLogFindText("10:30 AM : Item 4 Finished   "), "10:30 AM Item 4 Finished");
    EXPECT_EQ(ScheduleLogFindText("02:15 PM : Items listed "), std::nullopt);
    EXPECT_EQ(ScheduleLogFindText("02:15 PM Item 7 Started"), std::nullopt) << "a block line";
    EXPECT_EQ(ScheduleLogFindText("Messages"), std::nullopt);

    MessageLog empty;
    // With nothing in the log both text builders give nullopt instead of a header alone.
    EXPECT_EQ(AllMessagesText(empty, "header", kAllImages), std::nullopt);
    EXPECT_EQ(BlockMessagesText(empty, nullptr, "header"), std::nullopt);
}

TEST_F(MessageCopyTest, BlockOfHeadingsNestedDeepCopiesWholeInOrder) {
    // Every line a heading: each goes beneath the one before, as deep as the block is long.
    std::vector<std::string> lines;
    for (int i = 0; i < 4000; ++i) lines.push_back("02:07 PM line " + std::to_string(i));
    log().Clear();
    // The true argument nests each line under the one before it, giving a chain 4000 items deep.
    log().AddBlock(lines, true, 0);
    const MessageItem* deepest = &Top(1);
    while (deepest->child_count() > 0) deepest = &deepest->child(0);
    ASSERT_TRUE(RunMessageCommand(cmd::kCopyMessages, app(), deepest, clipboard));
    const std::vector<std::string> copied = Copied("cp", "?/?");
    // The deepest item stands for its parent's block: the parent and itself, the last two lines.
    EXPECT_EQ(copied, std::vector<std::string>(lines.end() - 2, lines.end())) << "its parent's block";
    clipboard.text.reset();
    ASSERT_TRUE(RunMessageCommand(cmd::kCopyAllMessages, app(), nullptr, clipboard));
    std::vector<std::string> all = {"Messages"};
    all.insert(all.end(), lines.begin(), lines.end());
    // Copy All walks the whole chain and keeps every line, after the heading and in order.
    EXPECT_EQ(Copied("cp", "?/?"), all);
}

TEST_F(MessageCopyTest, UnicodeTextsStayWholeUtf8) {
    log().Clear();
    Message(
        "Datei \xC3\xBC"
        "ber\xE2\x80\x94tragen",
        0);
    ASSERT_TRUE(RunMessageCommand(cmd::kCopyMessages, app(), &Top(1), clipboard));
    // The text's bytes come through unchanged, between the time stamp's " : " and the trailing
    // blank.
    EXPECT_EQ(Copied("cp", "?/?"), std::vector<std::string>{"02:07 PM : Datei \xC3\xBC"
                                                            "ber\xE2\x80\x94tragen "});
}

}  // namespace
