// The rows of the list of scheduled transfers: column texts, the "list" reply, colours, selection
// states and column order.
#include <gtest/gtest.h>

#include "app/cabinet.h"
#include "engine/transferrequest.h"
#include "scheduler/schedule_list_rows.h"
#include "tests/scheduler/scheduler_fixture.h"

namespace {

using namespace schedule_list;

class ScheduleRowTest : public SchedulerTest {
  protected:
    // Only "Plain" resolves to a cabinet, and it neither encrypts nor compresses. Any other name
    // resolves to nothing, which the rows treat as encrypting and compressing.
    ScheduleRowTest() {
        context.date_format = "%m/%d/%Y";
        context.date_time_format = "%m/%d/%Y %I:%M:%S %p";
        plain.SetName("Plain");
        plain.SetEncrypt(false);
        plain.SetCompress(false);
        context.find_cabinet = [this](const std::string& name) -> const CCabinet* {
            return name == "Plain" ? &plain : nullptr;
        };
    }
    // Item 9: one list with one file in cabinet "Documents", due 12/15/2026 9:30 AM. Each test
    // changes it from there.
    std::unique_ptr<CScheduledItem> Item() {
        auto item = std::make_unique<CScheduledItem>();
        item->SetNumber(9);
        item->enterprise = "ACME";
        item->userid = "ann";
        item->description = "Backup";
        auto list = std::make_unique<CScheduledItemFileList>();
        list->files = {"/home/ann/a.txt"};
        list->cabinet = "Documents";
        list->modified_timestamp = "Local";
        list->retention_value = "7";
        list->retention_unit = "Years";
        item->lists.push_back(std::move(list));
        item->next_run = OleDate::FromParts(2026, 12, 15, 9, 30, 0);
        return item;
    }
    ScheduleRowContext context;
    CCabinet plain;
};

TEST_F(ScheduleRowTest, ColumnTexts) {
    auto item = Item();
    item->frequency = kWeekly;
    // The weekday text has one place per day starting at Sunday, with a blank for each unset day:
    // 0x01, 0x04 and 0x40 give "S T   S".
    item->weekdays = 0x01 | 0x04 | 0x40;  // Sunday, Tuesday, Saturday
    // Only the clock time of time_of_day shows, on a 12-hour clock: 14:05 gives "02:05 PM".
    item->time_of_day = Day(2026, 1, 1, 14, 5);
    item->lists[0]->archive = 1;
    item->lists[0]->include_sub_folders = 1;
    item->shutdown = 1;
    ScheduleRow row = FormatScheduleRow(*item, context);
    EXPECT_EQ(row[0], "9");
    EXPECT_EQ(row[1], "");
    EXPECT_EQ(row[2], "/home/ann/a.txt");
    EXPECT_EQ(row[3], "Weekly");
    EXPECT_EQ(row[4], "S T   S");
    EXPECT_EQ(row[5], "02:05 PM");
    // The flags column has seven places; here the unknown cabinet fills the E and C places.
    // row[6], the description, is not checked here.
    EXPECT_EQ(row[7], "EA ICS ");  // an unknown cabinet encrypts and compresses
    EXPECT_EQ(row[8], "Local");
    EXPECT_EQ(row[9], "7 Years");
    EXPECT_EQ(row[10], "Never");
    EXPECT_EQ(row[11], " ");
    EXPECT_EQ(row[12], "NOT RUN YET");
    EXPECT_EQ(row[13], "12/15/2026 09:30:00 AM");
    EXPECT_EQ(row[14], "ACME");
    EXPECT_EQ(row[15], "ann");

    item->lists[0]->cabinet = "Plain";
    item->lists[0]->folders = {"/home/ann/docs"};
    // With a folder added, the single list no longer names one file. The interval column shows the
    // minutes and the window, with a trailing space. The weekday column is empty for frequencies
    // other than weekly.
    item->frequency = kEveryMinutes;
    item->minutes = 30;
    item->between_start = Day(2026, 1, 1, 8, 0);
    item->between_end = Day(2026, 1, 1, 17, 45);
    item->held = 1;
    row = FormatScheduleRow(*item, context);
    EXPECT_EQ(row[1], "H");
    EXPECT_EQ(row[2], "Multiple Files");
    EXPECT_EQ(row[4], "");
    EXPECT_EQ(row[5], "30 (08:00-17:45) ");
    EXPECT_EQ(row[7], " A I S ");
    // A window of 00:00 to 23:59 is the whole day, so only the minutes show.
    item->between_start = Day(2026, 1, 1, 0, 0);
    item->between_end = Day(2026, 1, 1, 23, 59);
    EXPECT_EQ(FormatScheduleRow(*item, context)[5], "30");
}

// The file name shows only when exactly one list that is not deleted holds exactly one file and no
// folders; deleted lists are skipped.
TEST_F(ScheduleRowTest, FilenameNeedsOneListWithOneFile) {
    auto item = Item();
    auto second = std::make_unique<CScheduledItemFileList>();
    second->files = {"b"};
    item->lists.push_back(std::move(second));
    EXPECT_EQ(FormatScheduleRow(*item, context)[2], "Multiple Files");
    item->lists[1]->deleted = 1;
    EXPECT_EQ(FormatScheduleRow(*item, context)[2], "/home/ann/a.txt");
    item->lists[0]->files.push_back("/home/ann/b.txt");
    EXPECT_EQ(FormatScheduleRow(*item, context)[2], "Multiple Files");
}

TEST_F(ScheduleRowTest, RunStateTexts) {
    struct Case {
        bool ran;
        int rc;
        bool complete;
        const char* started;
        const char* code;
        const char* next;
    } cases[] = {
        {false, 0, false, "Never", "NOT RUN YET", "12/15/2026 09:30:00 AM"},
        {true, 0, true, "12/14/2026 08:00:00 AM", "OK(0)", "Complete"},
        {true, 20, false, "12/14/2026 08:00:00 AM", "CANCELLED", "12/15/2026 09:30:00 AM"},
        {true, 21, false, "12/14/2026 08:00:00 AM", "INCOMPLETE", "12/15/2026 09:30:00 AM"},
        {true, 8, false, "12/14/2026 08:00:00 AM", "FAILED(8)", "12/15/2026 09:30:00 AM"},
        {false, 12, false, "Never", "FAILED(12)", "12/15/2026 09:30:00 AM"},
    };
    // Codes 20 and 21 have their own words and any other nonzero code shows as FAILED(n), even
    // with no run recorded (the rc 12 case). A Complete next run shows as "Complete", and the
    // finish time shows only after a run.
    for (const Case& c : cases) {
        auto item = Item();
        if (c.ran) {
            item->last_run_started = OleDate::FromParts(2026, 12, 14, 8, 0, 0);
            item->last_run_finished = OleDate::FromParts(2026, 12, 14, 8, 1, 0);
        }
        item->return_code = c.rc;
        if (c.complete) item->next_run = OleDate::Complete();
        const ScheduleRow row = FormatScheduleRow(*item, context);
        EXPECT_EQ(row[10], c.started) << c.code;
        EXPECT_EQ(row[11], c.ran ? "12/14/2026 08:01:00 AM" : " ") << c.code;
        EXPECT_EQ(row[12], c.code);
        EXPECT_EQ(row[13], c.next) << c.code;
    }
}

TEST_F(ScheduleRowTest, RunningItemShowsItsProgress) {
    struct Case {
        int64_t done, total;
        bool cancel;
        const char* text;
    } cases[] = {
        {150, 200, false, "IN PROGRESS (75%) "},
        {200, 200, false, "IN PROGRESS (99%) "},
        {0, 0, false, "IN PROGRESS"},
        {int64_t{3} << 40, int64_t{4} << 40, false, "IN PROGRESS (75%) "},
        {150, 200, true, "CANCEL IN PROGRESS"},
    };
    // 150 of 200 bytes is 75%. A finished batch still shows at most 99%. A zero total shows no
    // percent. The 2^40-scale pair checks byte counts beyond 32 bits. A cancel shows its own text
    // whatever the progress.
    for (const Case& c : cases) {
        auto item = Item();
        engine::TransferRequest request;
        request.batch_bytes_done = c.done;
        request.batch_bytes_total = c.total;
        item->running = 1;
        item->cancel = c.cancel;
        // The request is a local of this loop pass, and the row is formatted before it goes out of
        // scope.
        item->run_request = &request;
        EXPECT_EQ(FormatScheduleRow(*item, context)[11], c.text);
    }
}

// Two items as the schedule server's "list" block writes them, in the order it sends them.
const std::vector<std::string> kListReply = {
    "Item:10",
    "Name:Multiple Files",
    "Freq:Daily",
    "Time:09:30 AM",
    "Flag: AR  S ",
    "Desc:Nightly",
    "Ente:ACME",
    "User:ann",
    "Lmod:Local",
    "Rete:7 Years",
    "Lrun:12/14/2026 08:00:00 AM",
    "Nrun:12/15/2026 09:30:00 AM",
    "Retc:OK(0)",
    "LEND:IN PROGRESS (75%) ",
    "Item:9",
    "Held:Held",
    "Name:/home/ann/a.txt",
    "Freq:Every N min",
    "Time:30 (08:00-17:45)",
    "Flag:   I   ",
    "Desc: padded ",
    "Ente:ACME",
    "User:ann",
    "Lmod:Local",
    "Rete:7 Years",
    "Lrun:Never",
    "Nrun:Complete",
    "Retc:NOT RUN YET",
    "Lend: ",
    "Other:ignored",
    "Nrun",
    "",
};

TEST_F(ScheduleRowTest, ListReplyFillsRowsNewestFirst) {
    // The reply lists item 10 before item 9, and the rows come out in the opposite order. Values
    // keep their spaces after the colon, as in " padded ". The unknown tag, the bare "Nrun" and
    // the empty line add no row and change no value.
    const std::vector<ScheduleRow> rows = ParseListReply(kListReply);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "9");
    EXPECT_EQ(rows[0][1], "H");
    EXPECT_EQ(rows[0][5], "30 (08:00-17:45)");
    EXPECT_EQ(rows[0][6], " padded ");
    EXPECT_EQ(rows[0][10], "Never");
    EXPECT_EQ(rows[0][11], " ");
    EXPECT_EQ(rows[0][13], "Complete");
    EXPECT_EQ(rows[1][0], "10");
    EXPECT_EQ(rows[1][1], "");
    EXPECT_EQ(rows[1][7], " AR  S ");
    EXPECT_EQ(rows[1][10], "12/14/2026 08:00:00 AM");
    EXPECT_EQ(rows[1][11], "IN PROGRESS (75%) ");
    EXPECT_EQ(rows[1][13], "12/15/2026 09:30:00 AM");
    // The enterprise is matched regardless of case, so "acme" still owns this row; the row is
    // running, so it takes the in-progress green.
    EXPECT_EQ(RowColour(rows[1], {"acme", "ann"}), (RowRgb{34, 139, 34}));
    // Lines before the first item and tags in another case change nothing.
    EXPECT_TRUE(ParseListReply({"Desc:x", "item:3", "Held"}).empty());
}

// These cases give a precedence: another owner (grey) beats running (forest green), which beats
// held (blue), then failed (red), then complete (green), then black. The user is matched with its
// case ("Ann" is another owner).
TEST_F(ScheduleRowTest, ColourPrecedence) {
    auto row = [](const char* held, const char* finished, const char* rc, const char* next, const char* ent,
                  const char* user) {
        ScheduleRow r;
        r[1] = held, r[11] = finished, r[12] = rc, r[13] = next, r[14] = ent, r[15] = user;
        return r;
    };
    const ScheduleOwner owner{"ACME", "ann"};
    struct Case {
        ScheduleRow row;
        RowRgb colour;
    } cases[] = {
        {row("", " ", "OK(0)", "12/15/2026 09:30:00 AM", "ACME", "ann"), {0, 0, 0}},
        {row("", " ", "FAILED(8)", "Complete", "ACME", "ann"), {255, 0, 0}},
        {row("", " ", "OK(0)", "Complete", "acme", "ann"), {0, 128, 0}},
        {row("H", " ", "FAILED(8)", "Complete", "ACME", "ann"), {0, 0, 255}},
        {row("H", "CANCEL IN PROGRESS", "OK(0)", "Complete", "ACME", "ann"), {34, 139, 34}},
        {row("H", "IN PROGRESS", "FAILED(8)", "Complete", "ACME", "Ann"), {192, 192, 192}},
        {row("", " ", "OK(0)", "Complete", "OTHER", "ann"), {192, 192, 192}},
    };
    for (const Case& c : cases) EXPECT_EQ(RowColour(c.row, owner), c.colour) << c.row[12] << c.row[15];
}

TEST_F(ScheduleRowTest, SelectionAndMenuStates) {
    ScheduleRow mine, held_mine, running_mine, other;
    mine[0] = "1", mine[14] = "ACME", mine[15] = "ann";
    held_mine = mine, held_mine[0] = "2", held_mine[1] = "H";
    running_mine = mine, running_mine[0] = "3", running_mine[11] = "IN PROGRESS (5%) ";
    other = mine, other[0] = "4", other[15] = "bob";
    const ScheduleOwner owner{"ACME", "ann"};
    // Item 4 reports no answer, item 1 cannot be resumed because its last run finished, and every
    // other item can.
    auto resumable = [](int number) -> std::optional<bool> {
        if (number == 4) return std::nullopt;
        return number != 1;  // item 1 finished its last run
    };

    // Another owner's row: Properties, Copy and Hold only; the menu offers the same.
    SelectionState s = ComputeSelectionState({&other}, owner, resumable);
    ItemCommandStates only;
    only.properties = only.copy = only.hold = true;
    EXPECT_EQ(ButtonStates(s), only);
    only.resume = true;
    EXPECT_EQ(MenuStates(s), only);

    // Empty selection: no buttons; the menu greys Release, Hold and Cancel.
    s = ComputeSelectionState({}, owner, resumable);
    EXPECT_EQ(ButtonStates(s), ItemCommandStates{});
    ItemCommandStates empty_menu{true, true, true, false, false, false, true, true, true, true};
    EXPECT_EQ(MenuStates(s), empty_menu);

    // Owned rows; a finished item clears resume.
    s = ComputeSelectionState({&held_mine, &running_mine}, owner, resumable);
    ItemCommandStates all{true, true, true, true, true, true, true, true, true, false};
    EXPECT_EQ(ButtonStates(s), all);
    EXPECT_TRUE(MenuStates(s)->resume);
    // Adding item 1, whose last run finished, clears resume_possible, and Cancel is off.
    s = ComputeSelectionState({&held_mine, &mine}, owner, resumable);
    EXPECT_FALSE(s.resume_possible);
    EXPECT_FALSE(ButtonStates(s).cancel);

    // Another owner's held row with nothing else possible hides no menu; a row of another owner
    // that is held offers Release.
    ScheduleRow other_held = other;
    other_held[1] = "H";
    s = ComputeSelectionState({&other_held}, owner, resumable);
    EXPECT_TRUE(MenuStates(s)->release);
    EXPECT_FALSE(MenuStates(s)->hold);
}

TEST_F(ScheduleRowTest, ColumnOrders) {
    auto rows_of = [](int column, std::vector<std::string> texts) {
        std::vector<ScheduleRow> rows(texts.size());
        for (size_t i = 0; i < texts.size(); ++i) rows[i][column] = texts[i];
        return rows;
    };
    auto sorted = [](const std::vector<ScheduleRow>& rows, int column, bool descending) {
        std::vector<std::string> out;
        for (size_t i : SortScheduleRows(rows, column, descending, 0)) out.push_back(rows[i][column]);
        return out;
    };
    // Item numbers sort as numbers, so "9" comes before "10" and "100".
    auto items = rows_of(0, {"10", "9", "100", "1"});
    EXPECT_EQ(sorted(items, 0, false), (std::vector<std::string>{"1", "9", "10", "100"}));
    EXPECT_EQ(sorted(items, 0, true), (std::vector<std::string>{"100", "10", "9", "1"}));

    // Next start sorts by time: Complete first, then 9:30 AM before 8:30 PM on the same day, then
    // the next year.
    auto next = rows_of(
        13, {"12/15/2026 09:30:00 AM", "Complete", "01/02/2027 01:00:00 AM", "12/15/2026 08:30:00 PM"});
    EXPECT_EQ(sorted(next, 13, false),
              (std::vector<std::string>{"Complete", "12/15/2026 09:30:00 AM", "12/15/2026 08:30:00 PM",
                                        "01/02/2027 01:00:00 AM"}));
    // Descending by finish time, a real date comes before " ", "Never" and the empty text.
    auto finished = rows_of(11, {"12/15/2026 09:30:00 AM", " ", "Never", ""});
    EXPECT_EQ(sorted(finished, 11, true).front(), "12/15/2026 09:30:00 AM");

    // Return codes sort in numeric order: NOT RUN YET first, then 0, 8, CANCELLED (20), INCOMPLETE
    // (21), and 24.
    auto codes = rows_of(12, {"FAILED(8)", "INCOMPLETE", "OK(0)", "NOT RUN YET", "CANCELLED", "FAILED(24)"});
    EXPECT_EQ(sorted(codes, 12, false), (std::vector<std::string>{"NOT RUN YET", "OK(0)", "FAILED(8)",
                                                                  "CANCELLED", "INCOMPLETE", "FAILED(24)"}));
    // Text sorts without regard to case, and numbers in it compare as numbers, so "Backup 9" comes
    // before "backup 10".
    auto texts = rows_of(6, {"backup 10", "Backup 9", "archive"});
    EXPECT_EQ(sorted(texts, 6, false), (std::vector<std::string>{"archive", "Backup 9", "backup 10"}));
}

}  // namespace
