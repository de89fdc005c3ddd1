// The commands of the list of scheduled transfers on a real store, with a scheduler that records.
#include <gtest/gtest.h>

#include "scheduler/schedule_list_actions.h"
#include "tests/scheduler/store_fixture.h"

namespace {

// The store, watching its lock: a box while it is held would stall the scheduler thread.
class WatchedStore : public LocalTransferSchedule {
  public:
    using LocalTransferSchedule::LocalTransferSchedule;
    // depth counts held locks. The presenter and the ports expect it to be 0 whenever they are
    // called.
    void Lock() override {
        LocalTransferSchedule::Lock();
        ++depth;
    }
    void Unlock() override {
        --depth;
        LocalTransferSchedule::Unlock();
    }
    int depth = 0;
};

class ScheduleActionsTest : public StoreTest {
  protected:
    // The store is loaded from the fixture folder. Each message box is recorded and answered from
    // the front of answers, or IDOK once they run out.
    ScheduleActionsTest() {
        TransferScheduleSetup setup;
        setup.folder = folder;
        setup.profile = &profile;
        setup.context = context;
        store = std::make_unique<WatchedStore>(setup);
        store->LoadAndRepair();
        engine::set_message_box_presenter(
            [this](const std::string& text, uint32_t type, uint32_t seconds) {
                EXPECT_EQ(store->depth, 0) << "a box while the store is locked: " << text;
                boxes.push_back({text, type, seconds});
                if (answers.empty()) return engine::IDOK;
                const uint32_t a = answers.front();
                answers.erase(answers.begin());
                return a;
            },
            platform::CurrentThreadId());
        // The scheduler ports log "start" or "stop" and flip running. This lets a start change
        // what a later command sees.
        ports.is_scheduler_running = [this] { return running; };
        ports.start_scheduler = [this] { calls.push_back("start"), running = true; };
        ports.stop_scheduler = [this] { calls.push_back("stop"), running = false; };
        // Only ann has a saved password, so items of bob draw the warning.
        ports.saved_password = [](const std::string&, const std::string& user) {
            return user == "ann" ? std::string("pw") : std::string();
        };
        ports.show_properties = [this](CScheduledItem& item) {
            EXPECT_EQ(store->depth, 0);
            calls.push_back("properties " + item.description);
        };
        ports.change_item = [this](CScheduledItem& item) {
            EXPECT_EQ(store->depth, 0);
            calls.push_back("change " + item.description);
        };
        // The copy is added to the store only when accept_copy is set, as when the copy dialog is
        // confirmed.
        ports.add_copy = [this](std::shared_ptr<CScheduledItem> item) {
            EXPECT_EQ(store->depth, 0);
            copies.push_back(item);
            if (accept_copy) store->AddItem(item, item->enterprise, item->userid);
        };
    }
    // The actions act as the logged-on ACME/ann.
    ScheduleListActions Actions() { return ScheduleListActions(*store, {"ACME", "ann"}, {}, ports); }
    // Number -1 lets the store assign the item number.
    std::shared_ptr<CScheduledItem> Add(const std::string& description, const std::string& user = "ann") {
        auto item = Item(-1, description, "ACME", user);
        EXPECT_TRUE(store->AddItem(item, "ACME", user));
        return item;
    }

    std::unique_ptr<WatchedStore> store;
    ScheduleListPorts ports;
    std::vector<uint32_t> answers;
    std::vector<std::string> calls;
    std::vector<std::shared_ptr<CScheduledItem>> copies;
    bool running = false;
    bool accept_copy = false;
};

// Items are numbered 1 mine, 2 held, 3 bobs and 4 gone. Fill leaves out the deleted item, giving 3
// rows. Only item 3 is warned about: it belongs to bob and is not held. A second Fill adds no box,
// so the warning comes only once.
TEST_F(ScheduleActionsTest, FirstFillWarnsOfUnsavedPasswordsAfterUnlocking) {
    Add("mine");
    auto held = Add("held", "bob");
    held->Hold();
    Add("bobs", "bob");
    auto deleted = Add("gone");
    store->DeleteItem(nullptr, deleted->number, "", "");
    ScheduleListActions actions = Actions();
    EXPECT_EQ(actions.Fill().size(), 3u);
    EXPECT_EQ(BoxTexts(),
              (std::vector<std::string>{"WARNING: Password is not saved for enterprise/user ACME/bob.\n"
                                        "Schedule Item 3 (bobs) cannot be run."}));
    EXPECT_EQ(boxes[0].type, engine::MB_ICONEXCLAMATION);
    actions.Fill();
    EXPECT_EQ(boxes.size(), 1u);
}

// The resume question comes first, then the start question. resume follows the first answer, and
// next_run becomes now. Answering No to the start leaves the scheduler alone.
TEST_F(ScheduleActionsTest, RunNowOnACancelledItemAsksToResume) {
    for (uint32_t answer : {engine::IDYES, engine::IDNO}) {
        auto item = Add("cancelled");
        item->cancel = 1;
        item->complete = 0;
        boxes.clear();
        answers = {answer, engine::IDNO};
        Actions().Run(ScheduleItemCommand::kRunNow, {item->number});
        EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kResumeQuestion, kStartQuestion}));
        EXPECT_EQ(item->resume, answer == engine::IDYES ? 1 : 0);
        EXPECT_EQ(item->next_run, SchedulerClock::Now());
    }
    EXPECT_TRUE(calls.empty());
}

// The scheduler is not running, so the release asks to start it and Yes starts it. That start sets
// running, so the second release asks nothing.
TEST_F(ScheduleActionsTest, ReleaseOffersToStartScheduling) {
    auto item = Add("held");
    item->Hold();
    answers = {engine::IDYES};
    Actions().Run(ScheduleItemCommand::kRelease, {item->number});
    EXPECT_FALSE(item->IsHeld());
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kStartQuestion});
    EXPECT_EQ(calls, std::vector<std::string>{"start"});
    // Running already: nothing is asked.
    item->Hold();
    Actions().Run(ScheduleItemCommand::kRelease, {item->number});
    EXPECT_EQ(boxes.size(), 1u);
}

// The copy's description gets "Copy:" in front and the copy belongs to ACME/ann, unnumbered.
// Running and cancel are cleared but return_code is kept. The store grows only when add_copy
// accepts.
TEST_F(ScheduleActionsTest, CopyIsANewItemOfTheLoggedOnUser) {
    auto item = Add("Backup", "ann");
    item->running = 1;
    item->cancel = 1;
    item->return_code = 8;
    ScheduleListActions actions = Actions();
    actions.Run(ScheduleItemCommand::kCopy, {item->number});
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0]->description, "Copy:Backup");
    EXPECT_EQ(copies[0]->enterprise, "ACME");
    EXPECT_EQ(copies[0]->userid, "ann");
    EXPECT_EQ(copies[0]->number, -1);
    EXPECT_FALSE(copies[0]->IsRunning());
    EXPECT_EQ(copies[0]->cancel, 0);
    EXPECT_EQ(copies[0]->return_code, 8);
    EXPECT_EQ(store->Count(), 1u);  // the dialog was cancelled: nothing added
    accept_copy = true;
    actions.Run(ScheduleItemCommand::kCopy, {item->number});
    EXPECT_EQ(store->Count(), 2u);
}

TEST_F(ScheduleActionsTest, CommandsActOnEachSelectedItemThenSave) {
    auto a = Add("a");
    auto b = Add("b");
    auto bobs = Add("bobs", "bob");
    ScheduleListActions actions = Actions();
    actions.Run(ScheduleItemCommand::kHold, {a->number, b->number, bobs->number});
    EXPECT_TRUE(a->IsHeld());
    EXPECT_TRUE(b->IsHeld());
    EXPECT_FALSE(bobs->IsHeld());  // the store acts on the caller's items only
    // The unknown number 999 is skipped.
    actions.Run(ScheduleItemCommand::kProperties, {a->number, 999});
    actions.Run(ScheduleItemCommand::kChange, {b->number});
    EXPECT_EQ(calls, (std::vector<std::string>{"properties a", "change b"}));
    // One answer is given per item: No keeps a, Yes deletes b.
    answers = {engine::IDNO, engine::IDYES};
    actions.Run(ScheduleItemCommand::kDelete, {a->number, b->number});
    EXPECT_FALSE(a->deleted);
    EXPECT_TRUE(b->deleted);
    // An empty selection changes nothing.
    const std::string before = ReadBytes(Shd());
    actions.Run(ScheduleItemCommand::kReset, {});
    EXPECT_EQ(ReadBytes(Shd()), before);
    // The two rows left are bob's item and the held item a.
    EXPECT_EQ(actions.Fill().size(), 2u);
}

// StopStart gets true when the button reads Start. It returns true when it stopped the scheduler.
// A start happens only if the button reads Start and the scheduler is not running.
TEST_F(ScheduleActionsTest, StopStartFollowsTheButtonAndTheScheduler) {
    ScheduleListActions actions = Actions();
    EXPECT_FALSE(actions.StopStart(true));
    EXPECT_TRUE(actions.StopStart(false));
    running = true;
    EXPECT_TRUE(actions.StopStart(true));  // reads Start but it runs: stopped
    EXPECT_EQ(calls, (std::vector<std::string>{"start", "stop", "stop"}));
}

// With list_reply set, Fill builds its rows from the reply's tagged lines instead of the local
// store. The description lands in column 6. An empty optional gives no rows.
TEST_F(ScheduleActionsTest, ServiceModeFillsFromTheListReply) {
    Add("local");
    ports.list_reply = [] {
        return std::optional<std::vector<std::string>>({"Item:4", "Desc:remote", "Lend: "});
    };
    const std::vector<ScheduleRow> rows = Actions().Fill();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][6], "remote");
    ports.list_reply = [] { return std::optional<std::vector<std::string>>(); };
    EXPECT_TRUE(Actions().Fill().empty());
}

}  // namespace
