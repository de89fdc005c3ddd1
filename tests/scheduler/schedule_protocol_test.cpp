// The schedule-server line protocol: the request lines the link writes as the server reads them,
// the reply lines the server writes as the client classifies them, and the "list" block.
#include "scheduler/schedule_protocol.h"

#include <gtest/gtest.h>

#include "scheduler/schedule_item.h"

using namespace schedule_protocol;

namespace {

// One row of the request table: the line to parse, and the verb, number and work file the server
// should read from it. The number is 0 and the work file is empty where the request carries none.
struct ParseCase {
    std::string line;
    Verb verb;
    int number;
    std::string work_file;
};

TEST(ScheduleProtocol, ServerReadsTheLinksRequestsAtTheirPositions) {
    const std::string dir = "/run/x/sched";
    // The first rows are written by the link's own request builders, so writer and parser are
    // checked against each other. The literal rows that follow pin down prefix order and spacing:
    // "del5" is unknown because "del" needs a blank, and "LIST" is unknown because matching is
    // case-sensitive.
    const ParseCase cases[] = {
        {GetNextRequest(-1, NumberedWorkFile(dir, -1)), Verb::kGetNext, -1, dir + "/-1.wrk"},
        {GetNextRequest(3, NumberedWorkFile(dir, 3)), Verb::kGetNext, 3, dir + "/3.wrk"},
        {GetItemRequest(42, NumberedWorkFile(dir, 42)), Verb::kGetItem, 42, dir + "/42.wrk"},
        {ChangeRequest(7, true, NumberedWorkFile(dir, 7)), Verb::kChange, 7, dir + "/7.wrk"},
        {DeleteRequest(12), Verb::kDelete, 12, ""},
        {AddRequest(AddWorkFile(dir)), Verb::kAdd, 0, dir + "/add.wrk"},
        {ItemCommandRequest("hold", 5), Verb::kHold, 5, ""},
        {ItemCommandRequest("rlse", 5), Verb::kRelease, 5, ""},
        {ItemCommandRequest("can", 6), Verb::kCancel, 6, ""},
        {ItemCommandRequest("run", 8), Verb::kRun, 8, ""},
        {ItemCommandRequest("resu", 9), Verb::kResume, 9, ""},
        {ItemCommandRequest("res", 10), Verb::kReset, 10, ""},
        {"stat", Verb::kStatus, 0, ""},
        {"list", Verb::kList, 0, ""},
        {"glfp", Verb::kLogPath, 0, ""},
        {"nxrt", Verb::kNextRun, 0, ""},
        {"lock", Verb::kLock, 0, ""},
        {"ulck", Verb::kUnlock, 0, ""},
        {"lwrt", Verb::kWrite, 0, ""},
        {"getd", Verb::kGetDescriptions, 0, ""},
        {"rfsh", Verb::kRefresh, 0, ""},
        {"strt", Verb::kStart, 0, ""},
        {"stop", Verb::kStop, 0, ""},
        {"quit", Verb::kQuit, 0, ""},
        // The table's order and spacing: "add" needs no blank, "del " does; "resu 4" is not "res ".
        {"addQ/d/a", Verb::kAdd, 0, "/d/a"},
        {"del5", Verb::kUnknown, 0, ""},
        {"hold77", Verb::kHold, 7, ""},  // the number from the 6th character
        {"res 4", Verb::kReset, 4, ""},
        {"LIST", Verb::kUnknown, 0, ""},
        {"hello", Verb::kUnknown, 0, ""},
        {"", Verb::kUnknown, 0, ""},
        // Numbers as the C library reads them: blanks, a sign, digits; beyond int held at its end.
        {"del   -3", Verb::kDelete, -3, ""},
        {"del 99999999999999", Verb::kDelete, 2147483647, ""},
        {"del x", Verb::kDelete, 0, ""},
        {"getn 5", Verb::kGetNext, 5, ""},
    };
    // One loop covers every row, so SCOPED_TRACE puts the offending line into each failure report.
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.line);
        const ServerRequest r = ParseServerLine(c.line);
        EXPECT_EQ(r.verb, c.verb);
        EXPECT_EQ(r.number, c.number);
        EXPECT_EQ(r.work_file, c.work_file);
    }
    // The change request's boolean reaches the server as a flag of 1 or 0.
    EXPECT_EQ(ParseServerLine(ChangeRequest(7, true, "f")).flag, 1);
    EXPECT_EQ(ParseServerLine(ChangeRequest(7, false, "f")).flag, 0);
}

TEST(ScheduleProtocol, OwnerTextsAndTheirSeparators) {
    // A logon carries the enterprise and the user, each closed by "/". complete needs both parts.
    // With only one separator, has_enterprise is set and has_userid is not, and a bare "logon" is
    // incomplete.
    ServerRequest r = ParseServerLine(LogonRequest("ACME", "ann"));
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.enterprise, "ACME");
    EXPECT_EQ(r.userid, "ann");
    r = ParseServerLine("logon ACME/ann");  // the second "/" missing: only the enterprise is known
    EXPECT_FALSE(r.complete);
    EXPECT_TRUE(r.has_enterprise);
    EXPECT_FALSE(r.has_userid);
    EXPECT_FALSE(ParseServerLine("logon").complete);

    // A find carries the enterprise, the user and the work file. Without the work-file part the
    // request is not complete.
    r = ParseServerLine(FindRequest("ACME", "ann", "/d/find.wrk"));
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.enterprise + "|" + r.userid + "|" + r.work_file, "ACME|ann|/d/find.wrk");
    EXPECT_FALSE(ParseServerLine("find ACME/ann").complete);

    // A rename carries kind, old name, new name, enterprise and apply flag. Only lowercase "true"
    // sets apply, so "True" leaves it false. Without the blank after the kind, as in "cabinetA",
    // the request is incomplete.
    r = ParseServerLine(RenameRequest("cabinet", "A", "B", "E", true));
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.kind + "|" + r.old_name + "|" + r.new_name + "|" + r.enterprise, "cabinet|A|B|E");
    EXPECT_TRUE(r.apply);
    EXPECT_FALSE(ParseServerLine(RenameRequest("cabinet", "A", "B", "E", false)).apply);
    EXPECT_FALSE(ParseServerLine("rnam cabinet A/B/E/True").apply);
    EXPECT_FALSE(ParseServerLine("rnam cabinet A/B").complete);
    EXPECT_FALSE(ParseServerLine("rnam cabinetA/B/E/true").complete);
}

TEST(ScheduleProtocol, LongLinesAreHandledAsTheirFirst1023Characters) {
    // A 2000-character line: "del 7" followed by 1995 x's.
    const std::string line = "del 7" + std::string(1995, 'x');
    ASSERT_EQ(line.size(), 2000u);
    // Only the first 1023 characters are kept in r.line. The number is still read as 7, because
    // reading stops at the first x after the digit.
    const ServerRequest r = ParseServerLine(line);
    EXPECT_EQ(r.line.size(), 1023u);
    EXPECT_EQ(r.line, line.substr(0, 1023));
    EXPECT_EQ(r.number, 7);
}

TEST(ScheduleProtocol, ClientClassifiesTheServersLinesInOrder) {
    // Lines are classified in order. Anything starting with "err" is an error, even "errand". A
    // bare "ok" is kOk, and exactly "ok:true" or "ok:false" is a boolean reply. Any other "ok:"
    // text, including an empty one or "trueish", is a value. "okay" has no colon and falls through
    // to data, as do "Item:3" and the empty line.
    const std::pair<std::string, ReplyLine> cases[] = {
        {"err", ReplyLine::kError},
        {"err:No schedule", ReplyLine::kError},
        {"err:unknown command:foo", ReplyLine::kError},
        {"errand", ReplyLine::kError},
        {"ok", ReplyLine::kOk},
        {"ok:true", ReplyLine::kOkTrue},
        {"ok:false", ReplyLine::kOkFalse},
        {"ok:17", ReplyLine::kOkValue},
        {"ok:", ReplyLine::kOkValue},
        {"ok:trueish", ReplyLine::kOkValue},
        {"okay", ReplyLine::kData},
        {"msg:Item 3 (x): started", ReplyLine::kMessage},
        {"Item:3", ReplyLine::kData},
        {"", ReplyLine::kData},
    };
    for (const auto& [line, kind] : cases) EXPECT_EQ(ClassifyReplyLine(line), kind) << line;
}

TEST(ScheduleProtocol, LineCollectorKeepsPartsAndRefusesEndlessLines) {
    // Pieces are joined until a CR LF arrives, so "ok:1", "7\r" and "\n" make "ok:17". A lone "\n"
    // stays inside a line, as in "msg:a\nb", and two CR LFs in a row give an empty line. The
    // unfinished "Item:" stays pending as 5 characters.
    LineCollector c;
    std::vector<std::string> lines;
    EXPECT_TRUE(c.Add("ok:1", &lines));
    EXPECT_TRUE(c.Add("7\r", &lines));
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(c.Add("\nmsg:a\nb\r\n\r\nItem:", &lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"ok:17", "msg:a\nb", ""}));
    EXPECT_EQ(c.Pending(), 5u);

    // A pending line of 65535 characters without an end is accepted. One more character makes Add
    // return false.
    LineCollector big;
    lines.clear();
    EXPECT_TRUE(big.Add(std::string(65535, 'x'), &lines));
    EXPECT_FALSE(big.Add("x", &lines));
}

TEST(ScheduleProtocol, NextRunValue) {
    // The value is six blank-separated, zero-padded fields: year, month, day, hour, minute and
    // second. It parses back to the same date. Too few fields, month 13, trailing text or plain
    // words all give OleDate::Complete().
    const OleDate d = OleDate::FromParts(2026, 12, 15, 9, 30, 5);
    EXPECT_EQ(FormatNextRunValue(d), "2026 12 15 09 30 05");
    EXPECT_TRUE(ParseNextRunValue(FormatNextRunValue(d)) == d);
    for (const char* bad : {"", "2026 12 15 09 30", "2026 13 15 09 30 05", "2026 12 15 09 30 05x", "soon"})
        EXPECT_TRUE(ParseNextRunValue(bad) == OleDate::Complete()) << bad;
}

TEST(ScheduleProtocol, WorkFileNamesAndTheLogPathsFolder) {
    // Work files are the folder, "/", then the number or name, then ".wrk". FolderOfLogPath
    // returns the parent folder only when the last component is the expected log name. It returns
    // "" when that parent would be empty or the name differs.
    EXPECT_EQ(NumberedWorkFile("/d", -1), "/d/-1.wrk");
    EXPECT_EQ(AddWorkFile("/d"), "/d/add.wrk");
    EXPECT_EQ(FindWorkFile("/d"), "/d/find.wrk");
    EXPECT_EQ(FolderOfLogPath("/home/a/.local/share/Pellary/PellarySched"), "/home/a/.local/share/Pellary");
    EXPECT_EQ(FolderOfLogPath("/PellarySched"), "");
    EXPECT_EQ(FolderOfLogPath("/d/Other"), "");
}

// ---- the "list" block ----

std::unique_ptr<CScheduledItem> ListedItem() {
    // A daily item, number 4, created 12/14/2026 10:00 and never run. Its one file list holds one
    // file, with archive and include-subfolders set and a retention of 7 Years.
    auto item = std::make_unique<CScheduledItem>(OleDate::FromParts(2026, 12, 14, 10, 0, 0));
    item->SetNumber(4);
    item->description = "Nightly";
    item->enterprise = "ACME";
    item->userid = "ann";
    item->frequency = kDaily;
    item->time_of_day = {2026, 12, 1, 14, 21, 30, 0, 0};
    item->next_run = OleDate::FromParts(2026, 12, 15, 21, 30, 0);
    auto list = std::make_unique<CScheduledItemFileList>();
    list->files = {"/home/ann/a.txt"};
    list->archive = 1;
    list->include_sub_folders = 1;
    list->retention_value = "7";
    list->retention_unit = "Years";
    list->modified_timestamp = "20261201:101010";
    item->lists.push_back(std::move(list));
    return item;
}

// Builds the list lines with the default ListFormat; done and total are the progress counts used
// while an item runs.
std::vector<std::string> Lines(const CScheduledItem& item, int64_t done = 0, int64_t total = 0) {
    return ListBlockLines(item, ListFormat{}, done, total);
}

std::string Tagged(const std::vector<std::string>& lines, const std::string& tag) {
    for (const std::string& l : lines)
        if (l.rfind(tag, 0) == 0) return l.substr(tag.size());
    return "<none>";
}

TEST(ScheduleListBlock, NeverRunDailyItemWholeBlock) {
    const auto item = ListedItem();
    EXPECT_EQ(Lines(*item),
              (std::vector<std::string>{"Item:4", "Name:/home/ann/a.txt", "Freq:Daily", "Time:09:30 PM",
                                        "Flag: A I   ", "Desc:Nightly", "Ente:ACME", "User:ann",
                                        "Lmod:20261201:101010", "Rete:7 Years", "Lrun:Never",
                                        "Nrun:12/15/2026 09:30:00 PM", "Retc:NOT RUN YET", "Lend: "}));
    // ListBlock joins the same lines with CR LF, so the block starts "Item:4\r\n".
    EXPECT_EQ(ListBlock(*item, ListFormat{}, 0, 0).substr(0, 8), "Item:4\r\n");
}

TEST(ScheduleListBlock, FrequencyLines) {
    auto item = ListedItem();
    item->frequency = kWeekly;
    item->weekdays = (1 << 1) | (1 << 5);  // Monday and Friday
    // One column per weekday, Sunday first: the letter shows where the bit is set and a blank
    // where it is not.
    EXPECT_EQ(Tagged(Lines(*item), "Date:"), " M   F ");

    item->frequency = kOnce;
    item->once_date = {2027, 1, 0, 2, 0, 0, 0, 0};
    EXPECT_EQ(Tagged(Lines(*item), "Date:"), "01/02/2027");  // the date-time format's first eight characters
    EXPECT_EQ(Tagged(Lines(*item), "Time:"), "09:30 PM");

    item->frequency = kHourly;
    item->minutes = 45;
    // Hourly shows only the minutes in Time. Every-minutes adds the between window, so 08:00 to
    // 17:05 becomes "45 (08:00-17:05)".
    item->between_start = {0, 0, 0, 0, 0, 0, 0, 0};
    item->between_end = {0, 0, 0, 0, 23, 59, 0, 0};
    EXPECT_EQ(Tagged(Lines(*item), "Time:"), "45");
    item->frequency = kEveryMinutes;
    item->between_start.hour = 8;
    item->between_end.hour = 17;
    item->between_end.minute = 5;
    EXPECT_EQ(Tagged(Lines(*item), "Time:"), "45 (08:00-17:05)");
    EXPECT_EQ(Tagged(Lines(*item), "Freq:"), "Every N min");

    item->frequency = kMonthly;
    item->day_of_month = "Last";
    EXPECT_EQ(Tagged(Lines(*item), "Date:"), "Last");

    // An unknown frequency shows its number in Freq and produces no Time line.
    item->frequency = 9;
    EXPECT_EQ(Tagged(Lines(*item), "Freq:"), "Unknown(9)");
    EXPECT_EQ(Tagged(Lines(*item), "Time:"), "<none>");
}

TEST(ScheduleListBlock, StateLines) {
    auto item = ListedItem();
    item->Hold();
    item->shutdown = 1;
    item->lists[0]->replace = 1;
    item->lists[0]->keep_versions = 1;
    item->lists[0]->folders = {"/home/ann/docs"};
    auto lines = Lines(*item);
    // Holding adds "Held:Held" right after the Item line. Having folders in the list turns Name
    // into "Multiple Files". The three fields set here add R, S and V to the flags.
    EXPECT_EQ(lines[1], "Held:Held");
    EXPECT_EQ(Tagged(lines, "Name:"), "Multiple Files");
    EXPECT_EQ(Tagged(lines, "Flag:"), " ARI SV");

    item->last_run_started = OleDate::FromParts(2026, 12, 13, 21, 30, 0);
    item->last_run_finished = OleDate::FromParts(2026, 12, 13, 21, 31, 0);
    // With a recorded run, return code 0 shows as "OK(0)", Lrun and Lend take the start and finish
    // times, and a Complete next run shows as "Complete".
    item->next_run = OleDate::Complete();
    lines = Lines(*item);
    EXPECT_EQ(Tagged(lines, "Retc:"), "OK(0)");
    EXPECT_EQ(Tagged(lines, "Lrun:"), "12/13/2026 09:30:00 PM");
    EXPECT_EQ(Tagged(lines, "Nrun:"), "Complete");
    EXPECT_EQ(Tagged(lines, "Lend:"), "12/13/2026 09:31:00 PM");

    // 20 and 21 have their own words; any other nonzero code shows as FAILED with its number.
    const std::pair<int, std::string> codes[] = {{20, "CANCELLED"}, {21, "INCOMPLETE"}, {8, "FAILED(8)"}};
    for (const auto& [rc, text] : codes) {
        item->return_code = rc;
        EXPECT_EQ(Tagged(Lines(*item), "Retc:"), text);
    }

    // A running item shows LEND: instead of Lend:. The percent is done*100/total, so 150 of 200
    // gives 75. 200 of 200 shows 99, and a total of 0 shows no percent. Setting cancel replaces
    // the progress with "CANCEL IN PROGRESS".
    item->running = 1;
    EXPECT_EQ(Tagged(Lines(*item, 150, 200), "LEND:"), "IN PROGRESS (75%) ");
    EXPECT_EQ(Tagged(Lines(*item, 200, 200), "LEND:"), "IN PROGRESS (99%) ");
    EXPECT_EQ(Tagged(Lines(*item, 5, 0), "LEND:"), "IN PROGRESS");
    EXPECT_EQ(Tagged(Lines(*item, 5, 0), "Lend:"), "<none>");
    item->cancel = 1;
    EXPECT_EQ(Tagged(Lines(*item, 150, 200), "LEND:"), "CANCEL IN PROGRESS");
}

TEST(ScheduleListBlock, LineEndsInValuesCannotEndTheBlock) {
    auto item = ListedItem();
    // Each CR and LF inside a value becomes a blank, so "two\r\nok" is written as "two  ok" and
    // cannot end the block early.
    item->description = "two\r\nok";
    const std::string block = ListBlock(*item, ListFormat{}, 0, 0);
    EXPECT_NE(block.find("Desc:two  ok\r\n"), std::string::npos);
    EXPECT_EQ(block.find("\r\nok\r\n"), std::string::npos);
}

}  // namespace
