// A schedule item's operations: renames, session ids, copies, the dialog's values, work files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/scheduler/scheduler_fixture.h"

namespace {

// Path, context, boxes and SetNow come from the SchedulerTest fixture.
class ItemTest : public SchedulerTest {};

// The list is built with only its cabinet and deleted flag set.
std::unique_ptr<CScheduledItemFileList> ListOf(const std::string& cabinet, bool deleted = false) {
    auto list = std::make_unique<CScheduledItemFileList>();
    list->cabinet = cabinet;
    list->deleted = deleted;
    return list;
}

// The kind picks the name to rename. With apply false the match is reported but nothing changes.
// The match is case sensitive: "ent" does not match "ENT". A cabinet rename skips deleted lists,
// and a "folder" rename matches nothing in these items.
TEST_F(ItemTest, Rename) {
    struct Row {
        std::string kind, old_name;
        bool apply, matched;
        std::string enterprise, userid, cabinets;
    };
    const Row rows[] = {
        {"enterprise", "ENT", false, true, "ENT", "bob", "A,A,A"},
        {"enterprise", "ENT", true, true, "NEW", "bob", "A,A,A"},
        {"enterprise", "ent", true, false, "ENT", "bob", "A,A,A"},
        {"userid", "bob", true, true, "ENT", "NEW", "A,A,A"},
        {"cabinet", "A", true, true, "ENT", "bob", "NEW,A,NEW"},  // the deleted list keeps its name
        {"cabinet", "A", false, true, "ENT", "bob", "A,A,A"},
        {"cabinet", "B", true, false, "ENT", "bob", "A,A,A"},
        {"folder", "A", true, false, "ENT", "bob", "A,A,A"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.kind + " " + r.old_name + (r.apply ? " apply" : ""));
        CScheduledItem item;
        item.enterprise = "ENT";
        item.userid = "bob";
        item.lists.push_back(ListOf("A"));
        item.lists.push_back(ListOf("A", true));
        item.lists.push_back(ListOf("A"));
        // Rename returns whether old_name matched, whether or not it was applied.
        EXPECT_EQ(item.Rename(r.kind, r.old_name, "NEW", r.apply), r.matched);
        EXPECT_EQ(item.enterprise, r.enterprise);
        EXPECT_EQ(item.userid, r.userid);
        EXPECT_EQ(item.lists[0]->cabinet + "," + item.lists[1]->cabinet + "," + item.lists[2]->cabinet,
                  r.cabinets);
    }
}

// Session ids are a space-separated string. Add appends the pair. Remove drops the two ids only as
// adjacent whole tokens "a b", so "2 3" keeps its 2 and "11 22" is never cut.
TEST_F(ItemTest, SessionIds) {
    struct Row {
        std::string before, op, a, b, after;
    };
    const Row rows[] = {
        {"", "add", "1", "2", "1 2"},
        {"1 2", "add", "3", "4", "1 2 3 4"},
        {"1 2 3 4", "remove", "1", "2", "3 4"},
        {"1 2 3 4", "remove", "3", "4", "1 2"},
        {"11 22 1 2", "remove", "1", "2", "11 22"},  // not the "1 2" inside "11 22"
        {"11 22", "remove", "1", "2", "11 22"},
        {"2 3", "remove", "1", "2", "2 3"},
        {"1 2", "remove", "9", "9", "1 2"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.before + " " + r.op + " " + r.a + " " + r.b);
        CScheduledItem item;
        item.session_ids = r.before;
        if (r.op == "add")
            item.AddSessionIds(r.a, r.b);
        else
            item.RemoveSessionIds(r.a, r.b);
        EXPECT_EQ(item.session_ids, r.after);
    }
}

// The edit covers both the values the dialog sets and run state (running, return_code,
// session_ids). This lets the AssignFrom test show which of them are ignored.
void Edit(CScheduledItem& item) {
    item.enterprise = "E2";
    item.userid = "u2";
    item.description = "edited";
    item.frequency = kMonthly;
    item.day_of_month = "15";
    item.next_run = OleDate::FromParts(2027, 1, 15, 6, 0);
    item.shutdown = 1;
    item.run_pre_commands = item.run_post_commands = 1;
    item.pre_commands = "echo pre";
    item.post_commands = "echo post";
    item.command_priority = 2;
    item.mail_option = 2;
    item.recipients = "ops@example.org";
    item.retry_limit = -1;
    item.running = 1;
    item.return_code = 8;
    item.session_ids = "5 6";
}

TEST_F(ItemTest, AssignFromTakesTheEditAndKeepsTheRunState) {
    for (bool add_lists : {false, true}) {
        SCOPED_TRACE(add_lists ? "add lists" : "replace lists");
        CScheduledItem live;
        live.SetNumber(4);
        live.lists.push_back(ListOf("OLD"));
        live.return_code = 2;
        live.session_ids = "1 2";
        live.last_run_started = OleDate::FromParts(2026, 12, 14, 10, 0, 30);
        live.last_run_finished = OleDate::FromParts(2026, 12, 14, 10, 2, 30);
        live.next_run = OleDate::FromParts(2026, 12, 15, 10, 0);
        CScheduledItem edited;
        Edit(edited);
        edited.lists.push_back(ListOf("NEW"));
        // With add_lists the edited lists go ahead of the live ones ("NEW;OLD;"); otherwise they
        // replace them. In both cases the lists are moved out of edited.
        live.AssignFrom(edited, add_lists);
        EXPECT_EQ(live.description, "edited");
        EXPECT_EQ(live.day_of_month, "15");
        EXPECT_EQ(live.shutdown, 1);
        EXPECT_EQ(live.pre_commands, "echo pre");
        EXPECT_EQ(live.post_commands, "echo post");
        EXPECT_EQ(live.run_pre_commands + live.run_post_commands, 2);
        EXPECT_EQ(live.command_priority, 2);
        EXPECT_EQ(live.mail_option, 2);
        EXPECT_EQ(live.recipients, "ops@example.org");
        EXPECT_EQ(live.retry_limit, -1);
        // The run state and history stay the live item's: the store computes the next run of a
        // changed schedule.
        EXPECT_EQ(live.next_run, OleDate::FromParts(2026, 12, 15, 10, 0));
        EXPECT_EQ(live.last_run_started, OleDate::FromParts(2026, 12, 14, 10, 0, 30));
        EXPECT_EQ(live.last_run_finished, OleDate::FromParts(2026, 12, 14, 10, 2, 30));
        EXPECT_EQ(live.number, 4);
        EXPECT_EQ(live.return_code, 2);
        // running stays 0 although the edit set 1, because run state is not taken from the edit.
        EXPECT_EQ(live.running, 0);
        EXPECT_EQ(live.session_ids, "1 2");
        EXPECT_TRUE(edited.lists.empty());
        std::string cabinets;
        for (const auto& l : live.lists) cabinets += l->cabinet + ";";
        EXPECT_EQ(cabinets, add_lists ? "NEW;OLD;" : "NEW;");
    }
}

// Copy gives a new unnumbered item: number -1, "Unassigned", and no session ids. It keeps running
// and return_code, and deep-copies every list, deleted ones included. Clone keeps the number and
// the session ids.
TEST_F(ItemTest, CopyCloneAndClearRunState) {
    CScheduledItem item;
    Edit(item);
    item.SetNumber(12);
    item.lists.push_back(ListOf("A"));
    item.lists.push_back(ListOf("B", true));

    CScheduledItem copy;
    copy.Copy(item);
    EXPECT_EQ(copy.number, -1);
    EXPECT_EQ(copy.number_text, "Unassigned");
    EXPECT_EQ(copy.session_ids, "");
    EXPECT_EQ(copy.running, 1);
    EXPECT_EQ(copy.return_code, 8);
    ASSERT_EQ(copy.lists.size(), 2u);
    EXPECT_TRUE(copy.lists[1]->deleted);
    // The list pointers differ, which shows the lists are copied, not shared.
    EXPECT_NE(copy.lists[0].get(), item.lists[0].get());

    std::unique_ptr<CScheduledItem> clone = item.Clone();
    EXPECT_EQ(clone->number, 12);
    EXPECT_EQ(clone->number_text, "12");
    EXPECT_EQ(clone->session_ids, "5 6");
    EXPECT_EQ(clone->pre_commands, "echo pre");

    copy.cancel = copy.resume = 1;
    copy.complete = 0;
    copy.retries_done = 3;
    copy.files_transferred = 9;
    // ClearRunState zeroes running, cancel, resume, return_code, retries_done and
    // files_transferred, and sets complete to 1.
    copy.ClearRunState();
    EXPECT_EQ(copy.running + copy.cancel + copy.resume + copy.return_code + copy.retries_done +
                  copy.files_transferred,
              0);
    EXPECT_EQ(copy.complete, 1);
}

TEST_F(ItemTest, SetFromDialogAndAddEntry) {
    ScheduleDialogValues v;
    // kRowFolder sends a row to folders. kRowExcluded sends it to excluded_files whether or not
    // the folder bit is also set.
    v.rows = {{0, "/a/file"},
              {kRowFolder, "/a/dir"},
              {kRowExcluded, "/a/skip"},
              {kRowExcluded | kRowFolder, "/a/skipdir"}};
    v.entries_mode = true;
    v.local_folder = "/a/";
    v.archiving_list = true;
    v.archive_mode = true;
    v.replace = 2;
    v.image_mode = true;
    v.modified_timestamp = "Transfer Time";
    v.expiry_chosen = 1;
    v.retention_value = "20301231";
    v.cabinet = "CAB";
    v.class_name = "FILE";
    v.pass_phrase = "pp";
    v.enterprise = "ENT";
    v.userid = "bob";
    v.single_retrieval = true;
    v.days = 3;
    CScheduledItem item;
    // SetFromDialog builds an item with one list, frequency kOnce and number -1.
    item.SetFromDialog(v);
    EXPECT_EQ(item.enterprise, "ENT");
    EXPECT_EQ(item.frequency, kOnce);
    EXPECT_EQ(item.number, -1);
    ASSERT_EQ(item.lists.size(), 1u);
    const CScheduledItemFileList& l = *item.lists[0];
    EXPECT_EQ(l.files, std::vector<std::string>{"/a/file"});
    EXPECT_EQ(l.folders, std::vector<std::string>{"/a/dir"});
    EXPECT_EQ(l.excluded_files, (std::vector<std::string>{"/a/skip", "/a/skipdir"}));
    EXPECT_EQ(l.GetReplaceMode(), 2);
    // image_mode set gives text_mode 0.
    EXPECT_EQ(l.text_mode, 0);
    // expiry_chosen 1 gives retention_mode 0, while a new list starts at 1.
    EXPECT_EQ(l.retention_mode, 0);
    EXPECT_EQ(l.saved_pass_phrase, "pp");
    EXPECT_EQ(l.single_retrieval, 1);
    EXPECT_EQ(l.days, 3);

    // Entries mode clear: only the excluded marks.
    CScheduledItemFileList whole;
    // With entries mode off, two unexcluded rows make AddEntry return 2 but store nothing.
    EXPECT_EQ(whole.AddEntry({{0, "/a/file"}, {kRowFolder, "/a/dir"}}, false), 2);
    EXPECT_TRUE(whole.files.empty() && whole.folders.empty() && whole.excluded_files.empty());

    CScheduledItemFileList modes;
    // After 2, the value 3 is ignored and 2 stays; 1 is then accepted.
    modes.SetReplaceMode(2);
    modes.SetReplaceMode(3);
    EXPECT_EQ(modes.GetReplaceMode(), 2);
    modes.SetReplaceMode(1);
    EXPECT_EQ(modes.GetReplaceMode(), 1);
}

// At 23:30 the new item's start_date is midnight of that day and between_end is 23:59:59 of the
// same day. once_date keeps hour 23, and end_date is 9999-12-31.
TEST_F(ItemTest, NewItemsStartFromTodaysLocalDate) {
    SetNow("20261214:233000");
    CScheduledItem item;
    EXPECT_EQ(item.start_date, (platform::SystemTime{2026, 12, 1, 14, 0, 0, 0, 0}));
    EXPECT_EQ(item.between_end, (platform::SystemTime{2026, 12, 1, 14, 23, 59, 59, 0}));
    EXPECT_EQ(item.once_date.hour, 23);
    EXPECT_EQ(item.end_date, (platform::SystemTime{9999, 12, 0, 31, 0, 0, 0, 0}));
    CScheduledItemFileList list;
    EXPECT_EQ(list.retention_mode, 1);
}

TEST_F(ItemTest, WorkFiles) {
    CScheduledItem item;
    item.SetNumber(3);
    item.description = "work";
    item.enterprise = "OLD";
    item.lists.push_back(ListOf("A"));
    const std::string path = Path("3.wrk");
    // The work file is written with mode 0600, read and write for its owner alone.
    ASSERT_TRUE(item.StoreToFile(path, context));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The enterprise mapping applies on load.
    context.mapoldent = "OLD";
    context.mapnewent = "NEW";
    CScheduledItem loaded;
    ASSERT_TRUE(loaded.LoadFromFile(path, context));
    EXPECT_EQ(loaded.description, "work");
    EXPECT_EQ(loaded.enterprise, "NEW");

    // On a descriptor the caller opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW);
    CScheduledItem by_fd;
    EXPECT_TRUE(by_fd.LoadFromFile(fd, path, context));
    ::close(fd);
    EXPECT_EQ(by_fd.number, 3);

    // A link in place of the work file is not followed.
    ASSERT_EQ(::symlink(path.c_str(), Path("link.wrk").c_str()), 0);
    CScheduledItem linked;
    EXPECT_FALSE(linked.LoadFromFile(Path("link.wrk"), context));
    EXPECT_EQ(boxes.back().text, "Open failed for " + Path("link.wrk") + "\nSchedule item not read.");

    // Empty: loads, and the caller sees no number.
    std::ofstream(Path("empty.wrk")).close();
    CScheduledItem empty;
    EXPECT_TRUE(empty.LoadFromFile(Path("empty.wrk"), context));
    EXPECT_EQ(empty.number, -1);

    // Cut short: a bad record.
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Dropping the last three bytes leaves a truncated record. Loading it fails with exactly one
    // box.
    std::ofstream(Path("cut.wrk"), std::ios::binary) << bytes.substr(0, bytes.size() - 3);
    boxes.clear();
    CScheduledItem cut;
    EXPECT_FALSE(cut.LoadFromFile(Path("cut.wrk"), context));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Error reading schedule item");
}

}  // namespace
