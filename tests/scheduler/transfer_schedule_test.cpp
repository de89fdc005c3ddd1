// The schedule store: its file, its repair at load, its operations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>

#include "tests/scheduler/store_fixture.h"

namespace {

// With no schedule file the load succeeds with no items, leaves the profile's counter at the 5 set
// here, shows no box, and the first save creates only the empty file and the lock file beside it;
// there is no previous copy because none existed.
TEST_F(StoreTest, NoFileLoadsEmptyAndTheFirstSaveMakesOnlyTheFile) {
    profile.WriteInt("Global", "scheditem", 5);
    auto store = MakeStore();
    EXPECT_TRUE(store->LoadAndRepair());
    EXPECT_EQ(store->Count(), 0u);
    EXPECT_EQ(profile.GetString("Global", "scheditem"), "5");
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(store->Save());
    EXPECT_EQ(Files(), (std::set<std::string>{"Pellary.shd", "Pellary.shd.lock"}));
    EXPECT_EQ(ReadBytes(Shd()), "");
}

TEST_F(StoreTest, WriteLeavesTheFileAndItsPreviousCopyOnly) {
    // A temporary file left from an earlier write is planted; the file set checked below shows
    // that a later write leaves no such file behind.
    WriteBytes(folder + "/Pellary.newshd", "left over");
    auto store = MakeStore();
    ASSERT_TRUE(store->LoadAndRepair());
    ASSERT_TRUE(store->AddItem(Item(-1, "first"), "ENT", "bob"));
    // These bytes are kept so the next check can show that the second write moved the first
    // write's file to the previous copy.
    const std::string after_first = ReadBytes(Shd());
    ASSERT_TRUE(store->AddItem(Item(-1, "second"), "ENT", "bob"));
    EXPECT_EQ(Files(), (std::set<std::string>{"Pellary.shd", "Pellary.oldshd", "Pellary.shd.lock"}));
    EXPECT_EQ(ReadBytes(folder + "/Pellary.oldshd"), after_first);
    struct stat st {};
    ASSERT_EQ(::stat(Shd().c_str(), &st), 0);
    // The schedule file is written readable and writable by its owner only, so only mode bits 0600
    // may be set.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second store reading the folder sees the numbers the adds gave: -1 asks for a number, and
    // they come as 1 and 2 in the order added.
    auto again = MakeStore();
    ASSERT_TRUE(again->LoadAndRepair());
    std::vector<std::string> texts;
    again->GetDescriptions(&texts, "", "");
    EXPECT_EQ(texts, (std::vector<std::string>{"1:first", "2:second"}));
}

TEST_F(StoreTest, MissingFileFallsBackToItsPreviousCopy) {
    // Only the previous copy exists: the load takes its one item and reports the fallback with the
    // same text in a box and in the log.
    WriteBytes(folder + "/Pellary.oldshd", Record(*Item(4, "kept")));
    auto store = MakeStore();
    ASSERT_TRUE(store->LoadAndRepair());
    EXPECT_EQ(store->Count(), 1u);
    const std::string text = "The schedule file " + Shd() + " was missing; its previous copy " + folder +
                             "/Pellary.oldshd was loaded.";
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{text});
    EXPECT_EQ(log.Texts(), std::vector<std::string>{text});
}

// A FIFO in the schedule file's place is not waited on nor read as an empty schedule.
TEST_F(StoreTest, AFifoAsTheScheduleFileIsNotRead) {
    ASSERT_EQ(::mkfifo(Shd().c_str(), 0600), 0);
    auto store = MakeStore();
    // The load runs on its own thread, so that an open blocking on the FIFO cannot hang the test
    // past the 30-second wait.
    auto loaded = std::async(std::launch::async, [&] { return store->LoadAndRepair(); });
    const bool answered = loaded.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the load waits on the FIFO";
    if (!answered) {
        // The load waiting in its open is let go, so that the failure ends.
        const int fd = ::open(Shd().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    // The load reports failure, yet unlike a damaged file it leaves the store enabled and logs one
    // error line.
    EXPECT_FALSE(loaded.get());
    EXPECT_FALSE(store->IsDisabled());
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"Error on " + Shd() + "\nSchedule not read."});
}

// Two stores counting numbers on profiles of their own draw the same number for their new items:
// the write that meets the other's item gives it a new number, as a duplicate read gets, and both
// items are kept.
TEST_F(StoreTest, ANewItemOfAnotherProcessWithANumberTakenHereIsRenumbered) {
    auto here = MakeStore();
    ASSERT_TRUE(here->LoadAndRepair());
    // The second store has a profile of its own, so both counters start alike and each store gives
    // its new item number 1.
    platform::IniFile other_profile(Path("other.ini"));
    TransferScheduleSetup setup;
    setup.folder = folder;
    setup.profile = &other_profile;
    LocalTransferSchedule there(setup);
    ASSERT_TRUE(there.LoadAndRepair());
    ASSERT_TRUE(there.AddItem(Item(0, "from there"), "", ""));
    auto mine = Item(0, "from here");
    // This add keeps number 1 for its own item; on meeting the other store's item 1 in the file,
    // it gives that item 2 and reports it as a duplicate.
    ASSERT_TRUE(here->AddItem(mine, "", ""));
    EXPECT_EQ(mine->number, 1);
    EXPECT_EQ(BoxTexts(),
              std::vector<std::string>{"Duplicate schedule item (1) found.\nDuplicate assigned new "
                                       "item number(2).\nPlease review your scheduled items."});
    auto reread = MakeStore();
    ASSERT_TRUE(reread->LoadAndRepair());
    std::vector<std::string> texts;
    reread->GetDescriptions(&texts, "", "");
    EXPECT_EQ(texts, (std::vector<std::string>{"1:from here", "2:from there"}));
}

TEST_F(StoreTest, BadThirdRecordDisablesTheStoreAndKeepsTheFile) {
    const std::string third = Record(*Item(3, "third"));
    // The file holds two whole records and only the first 40 bytes of a third.
    const std::string bytes = Record(*Item(1, "one")) + Record(*Item(2, "two")) + third.substr(0, 40);
    WriteBytes(Shd(), bytes);
    auto store = MakeStore();
    // The load fails and disables the store, yet keeps the two whole records it read before the
    // cut record.
    EXPECT_FALSE(store->LoadAndRepair());
    EXPECT_TRUE(store->IsDisabled());
    EXPECT_EQ(store->Count(), 2u);
    const std::string copy = Shd() + ".damaged-20261214-100000";
    // The damaged file is copied byte for byte under its own name with the suffix shown, and the
    // box names that copy.
    EXPECT_EQ(ReadBytes(copy), bytes);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "Scheduling Disabled due to bad schedule file.\nIts copy is kept as " + copy + ".");
    EXPECT_EQ(boxes[0].type, engine::MB_ICONEXCLAMATION);

    // From here on a disabled store writes nothing: the save fails, the add is refused and leaves
    // the count at 2, the file's bytes and the folder's files stay, and a second load fails
    // without a second box.
    const auto before = Files();
    EXPECT_FALSE(store->Save());
    // Nothing is added that could never be written.
    EXPECT_FALSE(store->AddItem(Item(-1, "new"), "ENT", "bob"));
    EXPECT_EQ(store->Count(), 2u);
    EXPECT_EQ(ReadBytes(Shd()), bytes);
    EXPECT_EQ(Files(), before);
    EXPECT_FALSE(store->LoadAndRepair());
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(StoreTest, DuplicateNumbers) {
    struct Row {
        const char* name;
        std::string second_description;
        bool first_held, second_held;
        // After the repair: the numbers of the two items, the second's held flag, the text.
        int first_number, second_number;
        bool second_held_after;
        std::string text;
    };
    // In every row both items have number 7 and the counter is 3, yet the new number is 8, not the
    // counter's next value; who is renumbered, and whether the renumbered item is held, depends on
    // the descriptions and held flags.
    const std::string review = "Please review your scheduled items.";
    const Row rows[] = {
        {"descriptions differ", "other", false, false, 7, 8, false,
         "Duplicate schedule item (7) found.\nDuplicate assigned new item number(8).\n" + review},
        {"descriptions differ, the second held", "other", false, true, 7, 8, true,
         "Duplicate schedule item (7) found.\nDuplicate assigned new item number(8).\n" + review},
        {"same, both held", "same", true, true, 8, 7, true,
         "Duplicate schedule item (7): \"same\" found.\nDuplicate assigned new item number(8).\n" + review},
        {"same, the first held", "same", true, false, 8, 7, false,
         "Duplicate schedule item (7): \"same\" found.\nDuplicate assigned new item number(8).\n" + review},
        {"same, the first not held", "same", false, false, 7, 8, true,
         "Duplicate schedule item (7): \"same\" found.\nDuplicate assigned new item number(8) and held.\n" +
             review},
        {"same, the first not held, the second held", "same", false, true, 7, 8, true,
         "Duplicate schedule item (7): \"same\" found.\nDuplicate assigned new item number(8).\n" + review},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The counter and the recorded boxes and log lines are reset on each pass, so every row
        // starts from the same state.
        profile.WriteInt("Global", "scheditem", 3);
        auto first = Item(7, "same");
        first->held = r.first_held;
        auto second = Item(7, r.second_description);
        second->held = r.second_held;
        WriteBytes(Shd(), Record(*first) + Record(*second));
        boxes.clear();
        log.lines.clear();
        auto store = MakeStore();
        ASSERT_TRUE(store->LoadAndRepair());
        int cursor = -1;
        // The cursor starts at -1; each call moves it on and returns the next item in store order.
        auto a = store->GetNextItem(cursor);
        auto b = store->GetNextItem(cursor);
        EXPECT_EQ(a->number, r.first_number);
        EXPECT_EQ(b->number, r.second_number);
        EXPECT_EQ(b->IsHeld(), r.second_held_after);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{r.text});
        // The line is logged with 8, the number given to the duplicate.
        EXPECT_EQ(log.lines, (std::vector<LoggedLine>{{r.text, 8}}));
        // Written at once.
        auto again = MakeStore();
        ASSERT_TRUE(again->LoadAndRepair());
        cursor = -1;
        EXPECT_EQ(again->GetNextItem(cursor)->number, r.first_number);
    }
}

TEST_F(StoreTest, NumbersBelowOneAreRenumbered) {
    WriteBytes(Shd(), Record(*Item(4, "four")) + Record(*Item(-1, "none")));
    // Number 0 cannot be written by the item: put its bytes in by hand.
    std::string zero = Record(*Item(9, "zero"));
    // Clearing byte 4 of the record turns the number 9 into 0.
    zero[4] = 0;
    WriteBytes(Shd(), ReadBytes(Shd()) + zero);
    auto store = MakeStore();
    ASSERT_TRUE(store->LoadAndRepair());
    std::vector<std::string> texts;
    store->GetDescriptions(&texts, "", "");
    // Both numbers below one are renumbered after the highest number, 4, in file order: -1 gets 5
    // and 0 gets 6.
    EXPECT_EQ(texts, (std::vector<std::string>{"4:four", "5:none", "6:zero"}));
    // An item stored before it had a number is loaded as unassigned, and the repair names it so.
    EXPECT_EQ(BoxTexts(),
              (std::vector<std::string>{
                  "Duplicate schedule item (Unassigned) found.\nDuplicate assigned new item number(5).\n"
                  "Please review your scheduled items.",
                  "Duplicate schedule item (0) found.\nDuplicate assigned new item number(6).\n"
                  "Please review your scheduled items."}));
    EXPECT_TRUE(store->Save());

    // A record written with number -1 reads back as -1 with the text "Unassigned", the name the
    // first box uses.
    const std::string record = Record(*Item(-1, "none"));
    platform::ArchiveReader reader(record);
    CScheduledItem loaded;
    ASSERT_EQ(loaded.Serialize(reader, context), 0);
    EXPECT_EQ(loaded.number, -1);
    EXPECT_EQ(loaded.number_text, "Unassigned");
}

TEST_F(StoreTest, ItemsLeftRunningResumeAtTheNextStart) {
    // This item was left running with code 8, while the other has only its resume flag set.
    auto running = Item(3, "nightly");
    running->running = 1;
    running->return_code = 8;
    auto resuming = Item(4, "again");
    resuming->resume = 1;
    WriteBytes(Shd(), Record(*running) + Record(*resuming));
    auto store = MakeStore();
    ASSERT_TRUE(store->LoadAndRepair());
    // After the load the running item is stopped, its code is set to 21, it is set to resume, and
    // its last end is set to the current time.
    auto item = store->FindItem(3, "", "");
    EXPECT_FALSE(item->IsRunning());
    EXPECT_EQ(item->return_code, 21);
    EXPECT_EQ(item->resume, 1);
    EXPECT_EQ(item->last_run_finished, OleDate::FromParts(2026, 12, 14, 10, 0, 0));
    const std::string box3 =
        "Schedule Item \"nightly\" was running when Pellary last terminated.\n\nIt will resume when the "
        "scheduler restarts.";
    const std::string box4 =
        "Schedule Item \"again\" was running when Pellary last terminated.\n\nIt will resume when the "
        "scheduler restarts.";
    // Item 3's three lines are logged under its number, while its box text goes only to the box;
    // item 4's box text is also logged, followed by "Will be resumed".
    EXPECT_EQ(log.lines, (std::vector<LoggedLine>{{"WARNING: Schedule is incomplete", 3},
                                                  {"Unknown Termination rc=21", 3},
                                                  {"Will be resumed", 3},
                                                  {box4, 4},
                                                  {"Will be resumed", 4}}));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, box3);
    EXPECT_EQ(boxes[0].seconds, 30u);
    EXPECT_EQ(boxes[1].text, box4);
    // A fresh load shows the repair was saved: item 3 is no longer running.
    auto again = MakeStore();
    ASSERT_TRUE(again->LoadAndRepair());
    EXPECT_FALSE(again->FindItem(3, "", "")->IsRunning());
}

// Fails the renames (and links) that a write makes.
class FailingFiles : public ScheduleFileOperations {
  public:
    int Rename(const std::string&, const std::string&) override {
        errno = EXDEV;
        return -1;
    }
    int Link(const std::string& from, const std::string& to) override {
        if (!fail_link) return ScheduleFileOperations::Link(from, to);
        errno = EPERM;
        return -1;
    }
    bool fail_link = false;
};

TEST_F(StoreTest, AFailedWriteNeverLeavesNoScheduleFile) {
    // Both passes, with the link working and with it failing too, must report the failed rename,
    // keep the old file's bytes, and leave no temporary file.
    for (bool fail_link : {false, true}) {
        SCOPED_TRACE(fail_link ? "no hard link either" : "hard link");
        // The folder is emptied on each pass so that files from the first pass cannot decide the
        // second.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        const std::string before = Record(*Item(1, "one"));
        WriteBytes(Shd(), before);
        FailingFiles files;
        files.fail_link = fail_link;
        auto store = MakeStore(&files);
        ASSERT_TRUE(store->LoadAndRepair());
        boxes.clear();
        store->AddItem(Item(-1, "two"), "ENT", "bob");
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Error renaming " + folder + "/Pellary.newshd to " +
                                                       Shd() + " \nSchedule not updated."});
        EXPECT_EQ(ReadBytes(Shd()), before);
        EXPECT_EQ(Files().count("Pellary.newshd"), 0u);
    }
}

TEST_F(StoreTest, ItemCommands) {
    auto store = MakeStore();
    ASSERT_TRUE(store->LoadAndRepair());
    auto item = Item(-1, "cmd");
    // The running flag is set before the add, and the add clears it.
    item->running = 1;
    ASSERT_TRUE(store->AddItem(item, "ENT", "bob"));
    // Added as a new item that has not run.
    EXPECT_FALSE(item->IsRunning());
    const int n = item->number;
    // Running is set again, so that the first rows meet a running item.
    item->running = 1;
    log.lines.clear();
    struct Row {
        const char* name;
        std::function<bool()> command;
        bool result;
        std::string line;
        std::function<bool()> check;
    };
    // Hold, release and cancel are taken while the item runs; reset and run now are refused with
    // the running text and leave the item as it was. Once the run ends, reset clears the cancel
    // and marks the item complete, resume is refused silently for a complete item, run now sets
    // the next run to the current time, and a different user's hold and a missing number are
    // refused without a log line.
    const Row rows[] = {
        {"hold", [&] { return store->HoldItem(n, "ENT", "bob"); }, true, "Held",
         [&] { return item->IsHeld(); }},
        {"release", [&] { return store->ReleaseItem(n, "", ""); }, true, "Released",
         [&] { return !item->IsHeld(); }},
        {"cancel", [&] { return store->CancelItem(n, "ENT", "bob"); }, true, "Cancelling at user request",
         [&] { return item->cancel == 1; }},
        // What a run writes when it ends is not changed while it runs: its end would undo it.
        {"reset while running", [&] { return store->ResetItem(n, "ENT", "bob"); }, false, kItemRunningText,
         [&] { return item->cancel == 1; }},
        {"run now while running", [&] { return store->RunItemNow(n, "ENT", "bob"); }, false, kItemRunningText,
         [&] { return item->next_run != OleDate::FromParts(2026, 12, 14, 10, 0, 0); }},
        {"the run ends",
         [&] {
             item->running = 0;
             return true;
         },
         true, "", [] { return true; }},
        {"reset", [&] { return store->ResetItem(n, "ENT", "bob"); }, true, "Reset",
         [&] { return item->cancel == 0 && item->complete == 1; }},
        {"resume what completed", [&] { return store->ResumeItem(n, "ENT", "bob"); }, false, "",
         [&] { return item->resume == 0; }},
        {"run now", [&] { return store->RunItemNow(n, "ENT", "bob"); }, true, "Run now",
         [&] { return item->next_run == OleDate::FromParts(2026, 12, 14, 10, 0, 0); }},
        {"another owner", [&] { return store->HoldItem(n, "ENT", "ann"); }, false, "",
         [&] { return !item->IsHeld(); }},
        {"no such item", [&] { return store->HoldItem(n + 1, "", ""); }, false, "", [] { return true; }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        log.lines.clear();
        EXPECT_EQ(r.command(), r.result);
        EXPECT_EQ(log.Texts(),
                  r.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.line});
        EXPECT_TRUE(r.check());
    }
    // Clearing complete lets resume succeed and set the resume flag.
    item->complete = 0;
    EXPECT_TRUE(store->ResumeItem(n, "ENT", "bob"));
    EXPECT_EQ(item->resume, 1);

    // A running item is not changed; a stopped one takes the edit.
    item->running = 1;
    // The edit is a clone of the stored item with only its description changed, and it is refused
    // while the item runs.
    std::unique_ptr<CScheduledItem> edit = item->Clone();
    edit->description = "edited";
    EXPECT_FALSE(store->ChangeItem(n, edit.get(), false, "ENT", "bob"));
    item->running = 0;
    EXPECT_TRUE(store->ChangeItem(n, edit.get(), false, "ENT", "bob"));
    EXPECT_EQ(item->description, "edited");

    // Deleted: marked, kept in the file, out of every lookup.
    CScheduledItem copy;
    // The delete hands back a copy of the item; both the copy and the stored item are marked
    // deleted, and the item drops out of lookups, descriptions and the next-run search, which with
    // nothing left gives year 9999.
    EXPECT_TRUE(store->DeleteItem(&copy, n, "ENT", "bob"));
    EXPECT_TRUE(copy.deleted && item->deleted);
    EXPECT_EQ(store->FindItem(n, "", ""), nullptr);
    std::vector<std::string> texts;
    store->GetDescriptions(&texts, "", "");
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(store->GetNextRunTime().tm_year, 9999 - 1900);
}

TEST_F(StoreTest, OwnersRenamesAndHeldItems) {
    auto store = MakeStore();
    ASSERT_TRUE(store->LoadAndRepair());
    // There are three owners, two sharing enterprise E and two sharing one user, each with one
    // list in cabinet A.
    for (auto [ent, user] : {std::pair{"E", "bob"}, {"E", "ann"}, {"F", "bob"}}) {
        auto item = Item(-1, std::string(ent) + user, ent, user);
        item->lists.push_back(std::make_unique<CScheduledItemFileList>());
        item->lists[0]->cabinet = "A";
        ASSERT_TRUE(store->AddItem(item, ent, user));
    }
    std::vector<std::string> texts;
    // Filtering by both enterprise and user leaves only the second item.
    store->GetDescriptions(&texts, "E", "ann");
    EXPECT_EQ(texts, std::vector<std::string>{"2:Eann"});

    store->Lock();
    // With false the rename reports success yet leaves the cabinet as A; with true it renames A to
    // B in enterprise E only, so item 3 in F keeps A. A cabinet named Z matches nothing and the
    // rename returns false.
    EXPECT_TRUE(store->RenameEnterprise("cabinet", "A", "B", "E", false));
    EXPECT_EQ(store->FindItem(1, "", "")->lists[0]->cabinet, "A");
    EXPECT_TRUE(store->RenameEnterprise("cabinet", "A", "B", "E", true));
    store->Unlock();
    EXPECT_EQ(store->FindItem(1, "", "")->lists[0]->cabinet, "B");
    EXPECT_EQ(store->FindItem(2, "", "")->lists[0]->cabinet, "B");
    EXPECT_EQ(store->FindItem(3, "", "")->lists[0]->cabinet, "A");
    EXPECT_FALSE(store->RenameEnterprise("cabinet", "Z", "B", "E", false));

    // A found item outlives its removal until it is given back.
    CScheduledItem* found = store->FindItemByOwner("F", "bob");
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(store->RemoveAt(2));
    EXPECT_EQ(found->description, "Fbob");
    EXPECT_TRUE(store->ReleaseFoundItem(found));

    // The earliest next run of the items neither held nor deleted.
    store->FindItem(1, "", "")->next_run = OleDate::FromParts(2026, 12, 14, 11, 0, 0);
    store->FindItem(1, "", "")->held = 1;
    store->FindItem(2, "", "")->next_run = OleDate::FromParts(2026, 12, 14, 12, 0, 0);
    EXPECT_EQ(store->GetNextRunTime().tm_hour, 12);
}

}  // namespace
