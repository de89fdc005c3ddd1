// Two processes on one schedule folder: adding at once they lose nothing and never share a number;
// a write of one keeps what the other saved since it read the file.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <map>

#include "tests/scheduler/store_fixture.h"

extern char** environ;

namespace {

// Starts the peer program with these arguments after its own path.
pid_t StartPeer(std::vector<std::string> args) {
    args.insert(args.begin(), SCHEDULE_STORE_PEER);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, SCHEDULE_STORE_PEER, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// The peer's exit status, -1 when it did not exit by itself.
int WaitPeer(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(StoreTest, TwoProcessesAddingAtOnceLoseNothing) {
    constexpr int kEach = 25;
    const std::string count = std::to_string(kEach);
    std::vector<pid_t> peers;
    for (const char* name : {"a", "b"}) {
        const pid_t pid = StartPeer({folder, profile.Path(), count, name});
        ASSERT_GT(pid, 0);
        peers.push_back(pid);
    }
    for (pid_t pid : peers) EXPECT_EQ(WaitPeer(pid), 0);
    auto store = MakeStore();
    ASSERT_TRUE(store->LoadAndRepair());
    std::set<int> numbers;
    std::set<std::string> descriptions;
    int cursor = -1;
    while (auto item = store->GetNextItem(cursor)) {
        numbers.insert(item->number);
        descriptions.insert(item->description);
    }
    EXPECT_EQ(descriptions.size(), 2u * kEach);
    EXPECT_EQ(numbers.size(), 2u * kEach);
    EXPECT_EQ(*numbers.begin(), 1);
    EXPECT_EQ(*numbers.rbegin(), 2 * kEach);
    EXPECT_TRUE(boxes.empty()) << "no duplicates to repair";
}

// This store reads the file, another process saves its changes, then this store changes some items
// and saves: each item it did not change keeps the other's change, each it changed keeps its own.
TEST_F(StoreTest, AWriteKeepsWhatAnotherProcessSavedMeanwhile) {
    struct Case {
        const char* description;
        const char* theirs;  // the other process's step on the item, %d its number
        const char* ours;    // this store's: hold, remove, describe
        bool held, deleted, present;
        const char* now;  // the description it ends with
    };
    const Case cases[] = {
        {"held there", "hold:%d", "", true, false, true, "held there"},
        {"released there", "release:%d", "", false, false, true, "released there"},
        {"deleted there", "delete:%d", "", false, true, true, "deleted there"},
        {"removed there", "remove:%d", "", false, false, false, ""},
        {"changed there", "describe:%d:theirs", "", false, false, true, "theirs"},
        {"changed on both", "describe:%d:theirs", "describe", false, false, true, "ours"},
        {"held there, removed here", "hold:%d", "remove", false, false, false, ""},
        {"held here", "", "hold", true, false, true, "held here"},
        {"untouched", "", "", false, false, true, "untouched"},
    };
    auto store = MakeStore();
    ASSERT_TRUE(store->LoadAndRepair());
    std::vector<int> numbers;
    for (const Case& c : cases) {
        auto item = Item(0, c.description);
        if (std::string(c.description) == "released there") item->Hold();
        ASSERT_TRUE(store->AddItem(item, "", ""));
        numbers.push_back(item->number);
    }

    std::vector<std::string> args = {folder, profile.Path(), "edit"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (!*cases[i].theirs) continue;
        char step[64];
        std::snprintf(step, sizeof step, cases[i].theirs, numbers[i]);
        args.push_back(step);
    }
    args.push_back("add:new there");
    const pid_t peer = StartPeer(args);
    ASSERT_GT(peer, 0);
    ASSERT_EQ(WaitPeer(peer), 0);

    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string ours = cases[i].ours;
        if (ours == "hold") {
            ASSERT_TRUE(store->HoldItem(numbers[i], "", ""));
        } else if (ours == "remove") {
            int cursor = -1;
            while (auto item = store->GetNextItem(cursor))
                if (item->number == numbers[i]) break;
            ASSERT_TRUE(store->RemoveAt(cursor));
        } else if (ours == "describe") {
            auto changed = store->FindItem(numbers[i], "", "")->Clone();
            changed->description = "ours";
            ASSERT_TRUE(store->ChangeItem(numbers[i], changed.get(), false, "", ""));
        }
    }
    ASSERT_TRUE(store->AddItem(Item(0, "new here"), "", ""));

    // What this store holds now, and what the file holds.
    auto check = [&](LocalTransferSchedule& reader, const std::string& whose) {
        std::map<int, std::shared_ptr<CScheduledItem>> by_number;
        std::set<std::string> descriptions;
        int cursor = -1;
        while (auto item = reader.GetNextItem(cursor)) {
            by_number[item->number] = item;
            descriptions.insert(item->description);
        }
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            const auto found = by_number.find(numbers[i]);
            const std::string what = std::string(c.description) + " in " + whose;
            EXPECT_EQ(found != by_number.end(), c.present) << what;
            if (found == by_number.end() || !c.present) continue;
            const CScheduledItem& item = *found->second;
            EXPECT_EQ(item.IsHeld(), c.held) << what;
            EXPECT_EQ(item.deleted != 0, c.deleted) << what;
            EXPECT_EQ(item.description, c.now) << what;
        }
        EXPECT_TRUE(descriptions.count("new there")) << whose;
        EXPECT_TRUE(descriptions.count("new here")) << whose;
    };
    check(*store, "this store");
    auto reread = MakeStore();
    ASSERT_TRUE(reread->LoadAndRepair());
    check(*reread, "the file");
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
