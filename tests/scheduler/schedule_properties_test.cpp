// The properties text of schedule items: the item's lines with their red headings, and the lines of
// an archiving and a retrieving file list.
#include <gtest/gtest.h>

#include "app/cabinet.h"
#include "scheduler/schedule_form.h"
#include "scheduler/schedule_properties.h"
#include "tests/scheduler/scheduler_fixture.h"

namespace {

// The date-time layout used for every BuildPropertiesLines call in this file; it gives texts such
// as "12/17/2026 09:30:00 AM", with the month first and a twelve-hour clock.
constexpr const char* kFormat = "%m/%d/%Y %I:%M:%S %p";

// Flattens the lines into plain strings so that one EXPECT_EQ checks text and colour together. A
// red line gets the prefix "R|", so a red "Frequency:" becomes "R|Frequency:", and a plain line
// keeps its text unchanged.
std::vector<std::string> Texts(const std::vector<PropertiesLine>& lines) {
    std::vector<std::string> texts;
    for (const auto& l : lines) texts.push_back((l.red ? "R|" : "") + l.text);
    return texts;
}

// The base item the tests start from, then change. It is item 12, weekly, created 12/14/2026
// 10:00, with no weekday bits set. It is held and incomplete, has return code 21 and mail option
// 1, and has pre and post commands whose run flags stay unset.
std::unique_ptr<CScheduledItem> Weekly() {
    auto item = std::make_unique<CScheduledItem>(OleDate::FromParts(2026, 12, 14, 10, 0, 0));
    item->SetNumber(12);
    item->frequency = kWeekly;
    item->weekdays = 0;
    // The fifth and sixth values, 9 and 30, are the hour and minute shown as "Run weekly at 09:30
    // AM".
    item->time_of_day = {2026, 12, 1, 14, 9, 30, 0, 0};
    item->next_run = OleDate::FromParts(2026, 12, 17, 9, 30, 0);
    item->held = 1;
    item->enterprise = "ENT";
    item->userid = "bob";
    // The commands are separated by CR LF; once run_pre_commands is set, the later check expects
    // "echo a" and "echo b" as two separate lines.
    item->pre_commands = "echo a\r\necho b";
    item->post_commands = "x";
    item->mail_option = 1;
    item->recipients = "ann@example.com";
    item->return_code = 21;
    item->complete = 1;
    return item;
}

}  // namespace

TEST(SchedulePropertiesTest, ItemLines) {
    auto item = Weekly();
    // This item has no file lists and the cabinet lookup is null, so only the properties side is
    // filled and files stays empty.
    const PropertiesText text = BuildPropertiesLines(*item, nullptr, kFormat);
    const std::vector<std::string> expected = {
        " ",
        "R|Frequency:",
        "    Run weekly at 09:30 AM on.",
        "    Next run is on 12/17/2026 09:30:00 AM.",
        "    **** This item is held  and will not run until released. ****",
        " ",
        "R|Properties:",
        " ",
        "R|Last run: ",
        "    Has never been run.",
        "    Last run return code was: 21.",
        "    Last run is incomplete and will be resumed.",
        " ",
        "R|Enterprise/User/Cabinet: ",
        "    Enterprise: ENT.",
        "    User: bob.",
        " ",
        "R|Pre Transfer Commands will not be run",
        " ",
        "R|Post Transfer Commands will not be run",
        " ",
        "R|Email Notifications:",
        "    On Failure, recipients:ann@example.com.",
        " ",
    };
    // With both run flags at 0, the commands appear only as the two "will not be run" headings.
    // Mail option 1 lists the recipients under "On Failure".
    EXPECT_EQ(Texts(text.properties), expected);
    EXPECT_TRUE(text.files.empty());  // no list left: an empty files list

    // Run flags set, a finished run, commands split at their line ends.
    item->run_pre_commands = 1;
    // Weekday bits count from Sunday at bit 0, so 2 is Monday and 16 (bit 4) is Thursday, giving
    // "on Monday Thursday".
    item->weekdays = 2 | 16;
    item->held = 0;
    item->complete = 0;
    item->last_run_started = OleDate::FromParts(2026, 12, 10, 9, 30, 0);
    item->last_run_finished = OleDate::FromParts(2026, 12, 10, 9, 31, 5);
    item->return_code = 0;
    // Only the changed lines are checked here. Each wanted text must appear somewhere in the
    // output, in any position.
    const auto lines = Texts(BuildPropertiesLines(*item, nullptr, kFormat).properties);
    for (const char* want : {"    Run weekly at 09:30 AM on Monday Thursday.", "    Resumable.",
                             "    Last run started at: 12/10/2026 09:30:00 AM.",
                             "    Last run finished at: 12/10/2026 09:31:05 AM.", "R|Pre Transfer Commands:",
                             "    The following commands will be run prior to the first transfer:",
                             "    echo a", "    echo b", "    Commands will be run with Normal priority."})
        EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
}

// Three lists are added: an archiving list into "Docs", a retrieving list from the local cabinet
// "Local", and a deleted list. The deleted list adds no line to the expected files text.
TEST(SchedulePropertiesTest, ArchivingAndRetrievingLists) {
    auto item = Weekly();
    auto put = std::make_unique<CScheduledItemFileList>();
    put->archiving_list = 1;
    put->folder = "/home/ann/work/";
    put->cabinet = "Docs";
    put->replace = 1;
    put->replace_older = 1;
    put->include_sub_folders = 1;
    put->only_changed = 1;
    put->only_changed_rule = 1;
    put->days = 30;
    put->modified_timestamp = "File";
    put->retention_value = "7";
    put->retention_unit = "Years";
    put->store_as_flag = 1;
    put->store_as = "\\home\\ann\\work\\**\\*.*";
    put->keep_path = 0;
    put->files = {"a.txt"};
    put->folders = {"sub"};
    put->file_mask = "*.txt";
    put->excluded_files = {"sub/old.txt"};
    item->lists.push_back(std::move(put));
    auto get = std::make_unique<CScheduledItemFileList>();
    get->archiving_list = 0;
    get->cabinet = "Local";
    get->folder = "\\docs\\";
    get->local_folder = "/home/ann/out/";
    get->include_sub_folders = 1;
    get->sub_folder_depth = 0;
    get->creation_time_choice = 1;
    get->runtime_pass_phrase = 1;
    get->single_retrieval = 1;
    get->keep_versions = 1;
    get->number_of_versions = "3";
    get->versions_retention_period = "30";
    get->versions_retention_unit = "Days";
    get->file_mask = "*.*";
    item->lists.push_back(std::move(get));
    auto gone = std::make_unique<CScheduledItemFileList>();
    gone->deleted = 1;
    item->lists.push_back(std::move(gone));

    // "Docs" has encryption off and "Local" is marked local. The lookup below returns null for any
    // other name.
    CCabinet docs, local;
    docs.SetName("Docs");
    docs.SetEncrypt(false);
    local.SetName("Local");
    local.SetLocal(true);
    const auto cabinets = [&](const std::string& name) -> const CCabinet* {
        return name == "Docs" ? &docs : name == "Local" ? &local : nullptr;
    };
    // Each list ends with a "  " line. A retrieving list with no files shows its mask "*.*" under
    // Files, and it shows "No Excluded Files" when none are set.
    const std::vector<std::string> expected = {
        "From Folder: /home/ann/work/ to Cabinet: Docs",
        "    Properties: Replace Older,Include SubFolders,Compress,Only changed In last 30 days,",
        "    Encryption key active at time scheduled item was created will be used.",
        "    Modified timestamp: File,  Retention\\expiry date: 7 Years,",
        "    Version Control is not active.",
        "    Store As: \\home\\ann\\work\\**\\*.*.",
        "    Keep path is off.",
        "  ",
        "    Files:",
        "        a.txt",
        "        sub",
        "  ",
        "    File Mask for sub folders:*.txt",
        "  ",
        "    Excluded Files:",
        "        sub/old.txt",
        "  ",
        "From Cabinet: Local Folder: \\docs\\ to Local Folder: /home/ann/out/",
        "    Properties: Encrypt,Include SubFolders(Compress,",
        "    Encryption key will be determined at runtime.",
        "    Creation time:Transfer time,Modified time:File time",
        "    Versions: 3, Retention Period: 30 Days.",
        "    Single Retrieval",
        "  ",
        "    Files:",
        "        *.*",
        "  ",
        "    Excluded Files:",
        "        No Excluded Files",
        "  ",
    };
    EXPECT_EQ(BuildPropertiesLines(*item, cabinets, kFormat).files, expected);
    // Depths 1 and 2 of a retrieval name how deep it goes.
    item->lists[1]->sub_folder_depth = 1;
    // Index 18 is the retrieving list's Properties line. It follows the archiving list's 17 lines
    // (indices 0 to 16) and its own heading at 17.
    EXPECT_EQ(BuildPropertiesLines(*item, cabinets, kFormat).files[18],
              "    Properties: Encrypt,Include SubFolders(All),Compress,");
    item->lists[1]->sub_folder_depth = 2;
    EXPECT_EQ(BuildPropertiesLines(*item, cabinets, kFormat).files[18],
              "    Properties: Encrypt,Include SubFolders(Next Level),Compress,");
}

// Stored commands use CR LF and edited commands use LF. Store turns each lone "\n" into "\r\n" and
// leaves an existing "\r\n" as it is; edit does the reverse. The round trip keeps the empty line
// between x and y.
TEST(SchedCmdsTextTest, LineEndsBetweenEditAndStore) {
    EXPECT_EQ(CommandTextForStore("a\nb"), "a\r\nb");
    EXPECT_EQ(CommandTextForStore("a\r\nb\n"), "a\r\nb\r\n");
    EXPECT_EQ(CommandTextForEdit("a\r\nb\r\n"), "a\nb\n");
    EXPECT_EQ(CommandTextForEdit(CommandTextForStore("x\n\ny")), "x\n\ny");
}
