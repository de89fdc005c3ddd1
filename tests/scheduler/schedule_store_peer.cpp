// The second process of the store's peer test: adds items to a schedule folder that the test's own
// process adds to at the same time.
//   schedule_store_peer FOLDER PROFILE COUNT NAME
#include <cstdlib>
#include <string>

#include "scheduler/transfer_schedule.h"

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    platform::IniFile profile(argv[2]);
    TransferScheduleSetup setup;
    setup.folder = argv[1];
    setup.profile = &profile;
    LocalTransferSchedule store(setup);
    if (!store.LoadAndRepair()) return 1;
    const int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
        auto item = std::make_shared<CScheduledItem>();
        item->description = std::string(argv[4]) + std::to_string(i);
        if (!store.AddItem(item, "", "")) return 1;
    }
    return 0;
}
