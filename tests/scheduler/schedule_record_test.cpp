// The archive record of a schedule item and of its file lists: the bytes, every older record, and
// the records that are refused.
#include <gtest/gtest.h>

#include "tests/scheduler/scheduler_fixture.h"

using platform::ArchiveReader;
using platform::ArchiveWriter;
using platform::SystemTime;

namespace {

// Builds raw record bytes from readable hex. Spaces and newlines are skipped, and each remaining
// pair of digits becomes one byte, so "07000000" yields the four bytes 7, 0, 0, 0. Every byte must
// be written as exactly two digits, because the parse always takes two characters at a time.
std::string Hex(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ' || text[i] == '\n') {
            ++i;
            continue;
        }
        out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// Gives each test a pair of helpers that pass the same Serialize method a writer to store an item
// or a reader to load one, using the fixture's context in both directions.
class RecordTest : public SchedulerTest {
  protected:
    // A non-zero status fails the test but does not stop it. The bytes are taken out of a fresh
    // writer, so every call returns only the record of this one item.
    std::string Store(const CScheduledItem& item) {
        ArchiveWriter w;
        EXPECT_EQ(item.Serialize(w, context), 0);
        return w.Take();
    }
    // The status is returned unchecked so that refusal tests can compare it with 1 or 8. A
    // successful load returns 0.
    int Load(const std::string& bytes, CScheduledItem* item) {
        ArchiveReader r(bytes);
        return item->Serialize(r, context);
    }
};

// Pins the exact byte layout of a small item with no lists. Storing must give the golden bytes,
// loading them must rebuild the number text and the dates, and storing the loaded item must give
// the same bytes again, so any change in field order or width fails here.
TEST_F(RecordTest, GoldenItem) {
    CScheduledItem item;
    item.SetNumber(7);
    item.frequency = kDaily;
    item.description = "Backup";
    item.enterprise = "ENT";
    item.userid = "bob";
    item.once_date = {2026, 12, 1, 14, 10, 0, 0, 0};
    item.time_of_day = {2026, 12, 1, 14, 9, 0, 0, 0};
    item.next_run = OleDate::FromParts(2026, 12, 15, 9, 0, 0);
    item.between_start = {2026, 12, 1, 14, 0, 0, 0, 0};
    item.between_end = {2026, 12, 1, 14, 23, 59, 59, 0};
    item.start_date = {2026, 12, 1, 14, 0, 0, 0, 0};
    const std::string golden =
        Hex("18000000 07000000 02000000"
            " EA070C0001000E000A000000 00000000"   // once date
            " EA070C0001000E0009000000 00000000"   // time of day
            " 00000000 00000000 0131 00000000"     // minutes, weekdays, "1", minutes
            " 06 4261636b7570"                     // "Backup"
            " 00000000 0000000000000040"           // last run started: never
            " 00000000 000000006ca4e640"           // next run 46371.375
            " 00000000 00000000"                   // return code, no lists
            " 00 00000000 0000000000000040 00 00"  // deleted, last run finished, held, shutdown
            " 03454e54 03626f62"                   // ENT, bob
            " EA070C0001000E00 0000000000000000"   // window start
            " EA070C0001000E00 17003B003B000000"   // window end
            " EA070C0001000E00 0000000000000000"   // start date
            " 0F270C0000001F00 0000000000000000"   // end date
            " 00 00 00 00 00 00 00000000 00000000 00 02000000 00 01 00");
    // Checking the length first tells a miscounted hex literal apart from a real layout change in
    // the comparison below.
    ASSERT_EQ(golden.size(), 206u);
    EXPECT_EQ(Store(item), golden);

    CScheduledItem loaded;
    ASSERT_EQ(Load(golden, &loaded), 0);
    // SetNumber keeps a text form beside the number, and the load rebuilds it, so the stored 7
    // must come back as "7".
    EXPECT_EQ(loaded.number_text, "7");
    EXPECT_EQ(loaded.next_run, item.next_run);
    // The stored item never set this date, so it must load as the Never marker, which the golden
    // record writes as the day value 2.0.
    EXPECT_EQ(loaded.last_run_started, OleDate::Never());
    // Storing the loaded item again checks every field the golden bytes carry, not just the ones
    // tested above.
    EXPECT_EQ(Store(loaded), golden);
}

// Pins the byte layout of a default list written on its own, with no files in it.
TEST_F(RecordTest, ListOfEmptyStringsIs64Bytes) {
    CScheduledItemFileList list;
    ArchiveWriter w;
    EXPECT_EQ(list.Serialize(w, context, nullptr), 0);
    EXPECT_EQ(w.Data(), Hex("0000 00 00 0A000000 00 000000 00000001000100 00 00 00000000 00000000 01 00 00"
                            " 0000 00 0000 00000000 00000000 00000000 01 00 00 00000000 00000000 00000000"));
    // The compress flag and the archiving-list mark default to 1, the keep-path flag too, and the
    // retention mode of a new list is the retention period.
    EXPECT_EQ(w.Data().size(), 64u);
}

// Every stored field away from its default, strings of every prefix length.
void FillEverything(CScheduledItem& item) {
    // Every stored field is set away from its default so that a dropped or swapped field changes
    // the bytes. The string lengths 254, 255, 65533, 65534 and 70000 sit on either side of points
    // where a length prefix may change width.
    item.SetNumber(123456);
    item.frequency = kEveryMinutes;
    item.once_date = {2027, 3, 2, 9, 8, 7, 6, 5};
    item.time_of_day = {2027, 3, 2, 9, 18, 17, 16, 15};
    item.minutes = 90;
    item.weekdays = 0x55;
    item.day_of_month = "31";
    item.description = std::string(254, 'd');
    item.last_run_started = OleDate::FromParts(2026, 1, 2, 3, 4, 5);
    // The null status is set together with a day value, so the round trip must carry the status
    // and not just the number of days.
    item.next_run = OleDate(46000.25, OleDate::kNull);
    item.return_code = 12;
    item.deleted = 1;
    item.last_run_finished = OleDate::FromParts(2026, 1, 2, 4, 5, 6);
    item.held = 1;
    item.shutdown = 1;
    item.enterprise = std::string(255, 'e');
    item.userid = std::string(65533, 'u');
    item.between_start = {2026, 1, 5, 2, 8, 0, 0, 0};
    item.between_end = {2026, 1, 5, 2, 17, 30, 0, 0};
    item.start_date = {2026, 1, 5, 2, 0, 0, 0, 0};
    // A leap day, 29 February 2028, is used as the end date.
    item.end_date = {2028, 2, 2, 29, 0, 0, 0, 0};
    item.running = 1;
    item.resume = 1;
    item.run_pre_commands = 1;
    item.run_post_commands = 1;
    item.pre_commands = std::string(65534, 'p');
    item.post_commands = std::string(70000, 'q');
    item.command_priority = 2;
    item.mail_option = 1;
    item.recipients = "a@example.org";
    // A negative retry limit must survive the round trip unchanged.
    item.retry_limit = -1;
    item.cancel = 1;
    item.complete = 0;
    item.session_ids = "11 22 33 44";
    for (int i = 0; i < 3; ++i) {
        auto list = std::make_unique<CScheduledItemFileList>();
        // Each list also holds an empty file name, so empty strings inside an array are stored as
        // well.
        list->files = {"/a/" + std::to_string(i), ""};
        list->cabinet = "CAB" + std::to_string(i);
        list->class_name = "FILE";
        list->keep_versions = 1;
        list->versions_retention_unit = "Days";
        list->versions_retention_period = "5";
        list->number_of_versions = "3";
        list->archive = list->replace = list->include_sub_folders = list->only_changed = list->text_mode = 1;
        // Compress and the archiving-list mark default to 1, so they are set to 0 here to move
        // them off their defaults.
        list->compress = list->archiving_list = 0;
        list->folder = "/src/";
        list->file_mask = "*.txt";
        list->reserved = 77;
        list->retention_unit = "Months";
        list->retention_value = "20271231";
        list->local_folder = "/dst/x.txt";
        list->modified_timestamp = "20260101:101010";
        list->retention_mode = 0;
        list->runtime_pass_phrase = 1;
        list->saved_pass_phrase = "secret phrase";
        list->excluded_files = {"/a/skip"};
        list->direction = 1;
        list->folders = {"/a/f1", "/a/f2"};
        list->sub_folder_depth = 2;
        list->modified_time_choice = list->creation_time_choice = 1;
        list->keep_path = 0;
        list->store_as_flag = 1;
        list->store_as = "%n";
        list->replace_older = list->as_local_file = list->single_retrieval = list->permissions = 1;
        list->only_changed_rule = 1;
        list->days = 9;
        // Only the middle list is marked deleted. The test below expects it to be left out of the
        // stored record.
        list->deleted = i == 1;
        item.lists.push_back(std::move(list));
    }
}

// Stores the full item, loads it and stores it again; byte equality covers every field. The spot
// checks cover the widest strings, the null date, the negative limit and the dropped list.
TEST_F(RecordTest, EveryFieldRoundTripsAndDeletedListsStayOut) {
    CScheduledItem item;
    FillEverything(item);
    const std::string bytes = Store(item);
    CScheduledItem loaded;
    ASSERT_EQ(Load(bytes, &loaded), 0);
    EXPECT_EQ(Store(loaded), bytes);
    EXPECT_EQ(loaded.number, 123456);
    EXPECT_EQ(loaded.userid, item.userid);
    EXPECT_EQ(loaded.post_commands.size(), 70000u);
    EXPECT_EQ(loaded.next_run.GetStatus(), OleDate::kNull);
    EXPECT_EQ(loaded.end_date, item.end_date);
    EXPECT_EQ(loaded.retry_limit, -1);
    EXPECT_EQ(loaded.session_ids, "11 22 33 44");
    // Three lists go in, and the deleted one is not written, so two come back: CAB0 and CAB2, in
    // their original order.
    ASSERT_EQ(loaded.lists.size(), 2u);
    EXPECT_EQ(loaded.lists[0]->cabinet, "CAB0");
    EXPECT_EQ(loaded.lists[1]->cabinet, "CAB2");
    // The whole loaded list is compared with a copy of the third original through operator==, so
    // any list field the record loses fails here.
    CScheduledItemFileList expected;
    expected.CopyFrom(*item.lists[2]);
    expected.deleted = 0;
    EXPECT_TRUE(*loaded.lists[1] == expected);
}

// Item number 0 is refused before anything is written. The result is status 1, an empty output and
// exactly one message box.
TEST_F(RecordTest, Refusals) {
    CScheduledItem zero;
    zero.SetNumber(0);
    ArchiveWriter w;
    EXPECT_EQ(zero.Serialize(w, context), 1);
    EXPECT_TRUE(w.Data().empty());
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Bad Schedule Item Number"});

    // Number -1 (not yet numbered) is stored.
    CScheduledItem unnumbered;
    EXPECT_FALSE(Store(unnumbered).empty());

    // boxes collects the message-box texts shown so far. Clearing it lets each check see only its
    // own message.
    boxes.clear();
    CScheduledItem item;
    item.SetNumber(5);
    item.lists.push_back(std::make_unique<CScheduledItemFileList>());
    std::string bytes = Store(item);
    std::string newer = bytes;
    // Overwriting the low byte of the leading schema int with 25 makes a record newer than the
    // reader accepts. The load is refused with status 1 and the version message.
    newer[0] = 25;
    CScheduledItem a;
    EXPECT_EQ(Load(newer, &a), 1);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Bad Schedule Item Version"});

    // A list of schema 11: refused after its files, cabinet and class and schema.
    boxes.clear();
    log.lines.clear();
    const size_t list_at = 91;  // the list follows the count
    std::string list11 = bytes;
    // Changing the list's schema to 11 makes the list reader refuse it. The log then shows the
    // list error followed by the item's own error, so one bad list fails the whole item.
    list11[list_at + 4] = 11;
    CScheduledItem b;
    EXPECT_EQ(Load(list11, &b), 1);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Bad Schedule Item File List Version"});
    EXPECT_EQ(log.Texts(),
              (std::vector<std::string>{"Bad Schedule Item File List Version", "Bad File List in Schedule"}));

    // Cut inside the list and inside the item: a bad record, never a normal end.
    for (size_t cut : {list_at + 30, size_t{50}, bytes.size() - 1, size_t{2}}) {
        SCOPED_TRACE(cut);
        CScheduledItem c;
        EXPECT_EQ(Load(bytes.substr(0, cut), &c), 1);
    }
    CScheduledItem empty;
    // Only input with no bytes at all gives 8, the normal end. A reader that goes through items
    // one after another can therefore tell the end of the file from a cut record.
    EXPECT_EQ(Load("", &empty), 8);
}

// ---- older records, written here field by field as their layouts have them ----

struct OldValues {
    int schema = 0;
    bool include_sub = true;
    std::string local_folder = "/dst/file.txt";
};

// Writes an old time either as a 32-bit int or as a fixed marker int followed by a 64-bit value.
// The schema 11 test loads both forms and expects the same dates from each.
void OldTime(ArchiveWriter& w, std::time_t t, bool wide) {
    if (wide) {
        w.Int(static_cast<int32_t>(0x8000000Au));
        w.Int64(t);
    } else {
        w.Int(static_cast<int32_t>(t));
    }
}

// Goes through OleDate so that the time_t written here turns back into the same local date when
// the reader converts it.
std::time_t Local(int y, int m, int d, int h = 0, int mi = 0) {
    return OleDate::FromParts(y, m, d, h, mi).ToLocalTime();
}

// The layout up to schema 14, with one embedded list.
std::string OldLayout(int schema, bool wide_times) {
    // Item and list fields are interleaved because these old records embed one list. The distinct
    // values show which field landed where; for example, 6 must load as the item's minutes and 8
    // as its return code.
    ArchiveWriter w;
    w.Int(schema);
    w.Int(9);
    w.String("drop1");
    w.String("drop2");
    w.Int(kDaily);
    w.Int(0);
    w.Time({2026, 12, 1, 14, 10, 0, 0, 0});
    w.Time({2026, 12, 1, 14, 9, 30, 0, 0});
    w.Int(5);
    w.Int(3);
    w.String("7");
    w.Int(6);
    w.String("Old one");
    w.String("File");  // modified timestamp
    w.Int(1);          // expiry flag
    w.String("20301231");
    // Schemas up to 11 store time_t values and later ones store OLE dates. The 2000 and 2038 times
    // must load as the Never and Complete markers.
    if (schema <= 11) {
        OldTime(w, Local(2000, 1, 1), wide_times);  // never
        OldTime(w, Local(2038, 1, 1), wide_times);  // complete
    } else {
        // The day value 2.0 is the one the golden record labels never.
        w.Date({0, 2.0});
        w.Date({0, 46371.375});
    }
    w.String("CAB");
    w.String("FILE");
    w.Int(8);
    w.String("phrase");
    w.StringArray({"/f/a", "/f/b"});
    w.Byte(0);
    w.String("/f/");
    w.Byte(1);
    w.String("*.*");
    w.Byte(0);
    w.String("/local/");
    if (schema <= 11)
        OldTime(w, Local(2026, 6, 1, 12, 0), wide_times);
    else
        w.Date({0, 46174.5});
    w.Byte(1);  // held
    w.Byte(0);  // compress
    w.Byte(1);  // runtime pass phrase
    w.String("Years");
    w.Byte(1);  // shutdown
    w.Byte(1);  // only changed
    w.String("ENT");
    w.String("bob");
    // The four times are written with hours 0 to 3, so the end date, written last, must load with
    // hour 3, which checks their order.
    for (int i = 0; i < 4; ++i) w.Time({2026, 12, 1, 14, static_cast<uint16_t>(i), 0, 0, 0});
    // Schema 13 adds one byte, which loads as running = 1. Schema 14 then adds the version-keeping
    // fields.
    if (schema >= 13) w.Byte(1);
    if (schema == 14) {
        w.Byte(1);
        w.String("4");
        w.String("30");
        w.String("Days");
    }
    return w.Take();
}

// The newer layout from schema 15, with the values each schema has.
std::string NewLayout(int schema) {
    // Each schema from 15 on appends fields at the end. A schema that lacks a field leaves the
    // default that the test's table expects.
    ArchiveWriter w;
    w.Int(schema);
    w.Int(9);
    w.Int(kWeekly);
    w.Time({2026, 12, 1, 14, 10, 0, 0, 0});
    w.Time({2026, 12, 1, 14, 9, 30, 0, 0});
    w.Int(5);
    w.Int(3);
    w.String("7");
    w.Int(5);
    w.String("Newer one");
    w.Date({0, 2.0});
    w.Date({0, 46371.375});
    w.Int(0);
    w.Int(0);
    w.Byte(0);
    w.Date({0, 2.0});
    w.Byte(0);
    w.Byte(0);
    w.String("ENT");
    w.String("bob");
    for (int i = 0; i < 4; ++i) w.Time({2026, 12, 1, 14, 0, 0, 0, 0});
    w.Byte(0);                    // running
    if (schema >= 16) w.Byte(1);  // resume
    if (schema >= 17) {
        w.Byte(1);
        w.Byte(1);
    }
    if (schema >= 18) {
        w.String("pre");
        w.String("post");
    }
    // Schema 20's int is written before schema 19's mail fields, following the reader's order
    // rather than the schema numbers.
    if (schema >= 20) w.Int(2);
    if (schema >= 19) {
        w.Int(2);
        w.String("to@example.org");
    }
    if (schema >= 21) w.Int(5);
    if (schema >= 22) w.Byte(1);
    if (schema >= 23) w.Byte(0);
    return w.Take();
}

TEST_F(RecordTest, OldItemSchemas) {
    // Schema 11 is loaded with both time widths, and either one must give the same marker dates.
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "64-bit old times" : "32-bit old times");
        CScheduledItem item;
        ASSERT_EQ(Load(OldLayout(11, wide), &item), 0);
        EXPECT_EQ(item.last_run_started, OleDate::Never());
        EXPECT_EQ(item.next_run, OleDate::Complete());
        EXPECT_EQ(item.last_run_finished, OleDate::FromParts(2026, 6, 1, 12, 0));
        // Schema 11 has no running byte, so running keeps 0.
        EXPECT_EQ(item.running, 0);
        ASSERT_EQ(item.lists.size(), 1u);
    }

    CScheduledItem s13, s14;
    ASSERT_EQ(Load(OldLayout(13, false), &s13), 0);
    ASSERT_EQ(Load(OldLayout(14, false), &s14), 0);
    for (CScheduledItem* item : {&s13, &s14}) {
        EXPECT_EQ(item->number, 9);
        EXPECT_EQ(item->frequency, kDaily);
        EXPECT_EQ(item->minutes, 6);
        EXPECT_EQ(item->description, "Old one");
        EXPECT_EQ(item->next_run.Days(), 46371.375);
        EXPECT_EQ(item->return_code, 8);
        EXPECT_EQ(item->held, 1);
        EXPECT_EQ(item->shutdown, 1);
        EXPECT_EQ(item->running, 1);
        EXPECT_EQ(item->userid, "bob");
        EXPECT_EQ(item->end_date.hour, 3);
        ASSERT_EQ(item->lists.size(), 1u);
        const CScheduledItemFileList& l = *item->lists[0];
        EXPECT_EQ(l.files, (std::vector<std::string>{"/f/a", "/f/b"}));
        EXPECT_EQ(l.cabinet, "CAB");
        EXPECT_EQ(l.saved_pass_phrase, "phrase");
        EXPECT_EQ(l.folder, "/f/");
        EXPECT_EQ(l.sub_folder_depth, 1);
        EXPECT_EQ(l.local_folder, "/local/");
        EXPECT_EQ(l.as_local_file, 0);
        EXPECT_EQ(l.compress, 0);
        EXPECT_EQ(l.runtime_pass_phrase, 1);
        EXPECT_EQ(l.retention_unit, "Years");
        EXPECT_EQ(l.only_changed, 1);
        EXPECT_EQ(l.retention_mode, 0);  // the expiry flag was set
        EXPECT_EQ(l.retention_value, "20301231");
        EXPECT_EQ(l.modified_timestamp, "File");
    }
    // Only schema 14 carries the version-keeping fields, so schema 13 loads their defaults: 0 and
    // an empty count.
    EXPECT_EQ(s14.lists[0]->keep_versions, 1);
    EXPECT_EQ(s14.lists[0]->number_of_versions, "4");
    EXPECT_EQ(s14.lists[0]->versions_retention_unit, "Days");
    EXPECT_EQ(s13.lists[0]->keep_versions, 0);
    EXPECT_EQ(s13.lists[0]->number_of_versions, "");

    // Expected values per schema. A field the schema lacks keeps its default; for example, the
    // retry limit stays 2 until schema 21 writes 5, and complete stays 1 until schema 23 writes 0.
    struct Row {
        int schema;
        uint8_t resume, run_flags;
        std::string pre;
        int priority, mail, retry;
        uint8_t cancel;
    };
    const Row rows[] = {
        {16, 1, 0, "", 0, 0, 2, 0},    {17, 1, 1, "", 0, 0, 2, 0},    {19, 1, 1, "pre", 0, 2, 2, 0},
        {20, 1, 1, "pre", 2, 2, 2, 0}, {23, 1, 1, "pre", 2, 2, 5, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.schema);
        CScheduledItem item;
        ASSERT_EQ(Load(NewLayout(r.schema), &item), 0);
        EXPECT_EQ(item.frequency, kWeekly);
        EXPECT_EQ(item.resume, r.resume);
        EXPECT_EQ(item.run_pre_commands, r.run_flags);
        EXPECT_EQ(item.run_post_commands, r.run_flags);
        EXPECT_EQ(item.pre_commands, r.pre);
        EXPECT_EQ(item.command_priority, r.priority);
        EXPECT_EQ(item.mail_option, r.mail);
        EXPECT_EQ(item.retry_limit, r.retry);
        EXPECT_EQ(item.cancel, r.cancel);
        EXPECT_EQ(item.complete, r.schema >= 23 ? 0 : 1);
        EXPECT_EQ(item.session_ids, "");
        // The loaded item remembers the schema it was read from.
        EXPECT_EQ(item.schema, r.schema);
    }
}

// A list record of an older schema, field by field.
std::string OldList(int schema, const std::string& local_folder, bool include_sub) {
    // Writes a list in the order the list reader takes it: file names, cabinet, class and schema
    // first, then the fields each later schema adds.
    ArchiveWriter w;
    w.StringArray({"x"});
    w.String("CAB");
    w.String("FILE");
    w.Int(schema);
    w.Byte(0);
    w.String("");
    w.String("");
    w.String("");
    // The third byte is the include-sub-folders flag, set per row.
    for (uint8_t b : {0, 0, include_sub ? 1 : 0, 1, 0, 0, 0}) w.Byte(b);
    w.String("/f/");
    w.String("*");
    w.Int(0);
    w.String("Days");
    w.String("5");
    w.String(local_folder);
    w.String("File");
    w.Byte(1);
    w.Byte(0);
    w.String("");
    if (schema >= 2) w.StringArray({"ex"});
    if (schema >= 3) w.Byte(1);
    if (schema >= 4) w.StringArray({"/d/"});
    if (schema >= 5) {
        w.Int(2);
        w.Int(0);
        w.Int(0);
    }
    if (schema >= 6) {
        w.Byte(1);
        w.Byte(0);
        w.String("");
    }
    if (schema >= 7) w.Byte(1);
    return w.Take();
}

TEST_F(RecordTest, OldListSchemas) {
    struct Row {
        int schema;
        std::string local_folder;
        bool include_sub;
        uint8_t as_local_file;
        int depth;
        size_t excluded;
        int direction;
    };
    // At schema 7, only a local folder naming a file loads with as_local_file 1; a folder ending
    // in a separator, an empty folder or a Windows path loads with 0. Below schema 5 the depth
    // follows the include flag, 1 when set and 0 when not. From schema 5 the stored 2 is used.
    // Schema 1 has no excluded files and direction 0.
    const Row rows[] = {
        {4, "/dst/", true, 0, 1, 1, 1},
        {5, "/dst/", true, 0, 2, 1, 1},
        {7, "/dst/file.txt", false, 1, 2, 1, 1},
        {7, "/dst/", false, 0, 2, 1, 1},
        {7, "", false, 0, 2, 1, 1},
        {7, "C:\\dst\\", false, 0, 2, 1, 1},
        {1, "/dst/", false, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.schema) + " " + r.local_folder);
        CScheduledItemFileList list;
        const std::string bytes = OldList(r.schema, r.local_folder, r.include_sub);
        ArchiveReader reader(bytes);
        ASSERT_EQ(list.Serialize(reader, context, nullptr), 0);
        // AtEnd shows the reader took exactly the fields that schema wrote, no more and no fewer.
        EXPECT_TRUE(reader.AtEnd());
        EXPECT_EQ(list.as_local_file, r.as_local_file);
        EXPECT_EQ(list.sub_folder_depth, r.depth);
        EXPECT_EQ(list.excluded_files.size(), r.excluded);
        EXPECT_EQ(list.direction, r.direction);
        EXPECT_EQ(list.retention_unit, "Days");
    }
}

}  // namespace
