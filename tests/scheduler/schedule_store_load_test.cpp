// A load on top of a store that already holds items: what it holds stays once, what only the file
// holds is added, and nothing is renumbered or held as a duplicate.
#include <gtest/gtest.h>

#include "tests/scheduler/store_fixture.h"

namespace {

class StoreLoadTest : public StoreTest {
  protected:
    // Walks the store from cursor -1 until GetNextItem returns nothing, rendering each item as
    // number:description with " held" added. Callers sort the result, so order is not checked.
    std::vector<std::string> Items(LocalTransferSchedule& store) {
        std::vector<std::string> out;
        int cursor = -1;
        while (auto item = store.GetNextItem(cursor))
            out.push_back(item->number_text + ":" + item->description + (item->IsHeld() ? " held" : ""));
        return out;
    }
};

TEST_F(StoreLoadTest, LoadOnTopOfHeldItemsAddsOnlyWhatIsNew) {
    struct Case {
        const char* name;
        std::function<void(LocalTransferSchedule&)> before_load;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"a save took the file's items in",
         [](LocalTransferSchedule& s) { EXPECT_TRUE(s.Save()); },
         {"1:one", "2:two", "3:three"}},
        {"an item added before the load",
         [](LocalTransferSchedule& s) { EXPECT_TRUE(s.AddItem(Item(4, "four"), "ENT", "bob")); },
         {"1:one", "2:two", "3:three", "4:four"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        profile.WriteInt("Global", "scheditem", 3);
        WriteBytes(Shd(), Record(*Item(1, "one")) + Record(*Item(2, "two")) + Record(*Item(3, "three")));
        auto store = MakeStore();
        // before_load acts on the store before its first load, so LoadAndRepair has to merge the
        // file with what the store already holds.
        c.before_load(*store);
        ASSERT_TRUE(store->LoadAndRepair());
        std::vector<std::string> items = Items(*store);
        std::sort(items.begin(), items.end());
        EXPECT_EQ(items, c.expected);
        EXPECT_TRUE(store->Save());
        // A second store reads the saved file, showing that each item was written once and kept
        // its number.
        auto reread = MakeStore();
        ASSERT_TRUE(reread->LoadAndRepair());
        items = Items(*reread);
        std::sort(items.begin(), items.end());
        EXPECT_EQ(items, c.expected);
    }
}

}  // namespace
