// Two processes adding to one schedule folder at once lose nothing and never share a number.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "tests/scheduler/store_fixture.h"

extern char** environ;

namespace {

TEST_F(StoreTest, TwoProcessesAddingAtOnceLoseNothing) {
    constexpr int kEach = 25;
    const std::string count = std::to_string(kEach);
    std::vector<pid_t> peers;
    for (const char* name : {"a", "b"}) {
        std::vector<std::string> args = {SCHEDULE_STORE_PEER, folder, profile.Path(), count, name};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, SCHEDULE_STORE_PEER, nullptr, nullptr, argv.data(), environ), 0);
        peers.push_back(pid);
    }
    for (pid_t pid : peers) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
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

}  // namespace
