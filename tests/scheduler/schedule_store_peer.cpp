// The second process of the store's peer tests, on a schedule folder that the test's own process
// keeps as well. It either adds items while the test's process adds too:
//   schedule_store_peer FOLDER PROFILE COUNT NAME
// or makes the changes its steps name and saves them once:
//   schedule_store_peer FOLDER PROFILE edit STEP...
// with the steps hold:N, release:N, delete:N (marked deleted), remove:N (taken out of the store, as
// the scheduler does with a deleted item), describe:N:TEXT, mail:N:RECIPIENTS, retries:N:LIMIT and
// add:TEXT. An edit changes a copy of the item and hands it to the store, as the schedule dialog does.
#include <cstdlib>
#include <string>

#include "scheduler/transfer_schedule.h"

namespace {

int IndexOf(LocalTransferSchedule& store, int number) {
    int cursor = -1;
    while (auto item = store.GetNextItem(cursor))
        if (item->number == number) return cursor;
    return -1;
}

bool Step(LocalTransferSchedule& store, const std::string& step) {
    const size_t colon = step.find(':');
    if (colon == std::string::npos) return false;
    const std::string verb = step.substr(0, colon);
    const std::string rest = step.substr(colon + 1);
    if (verb == "add") {
        auto item = std::make_shared<CScheduledItem>();
        item->description = rest;
        return store.AddItem(item, "", "");
    }
    const int number = std::atoi(rest.c_str());
    if (verb == "hold") return store.HoldItem(number, "", "");
    if (verb == "release") return store.ReleaseItem(number, "", "");
    if (verb == "delete") return store.DeleteItem(nullptr, number, "", "");
    if (verb == "remove") return store.RemoveAt(IndexOf(store, number));
    if (verb == "describe" || verb == "mail" || verb == "retries") {
        const auto item = store.FindItem(number, "", "");
        const size_t text = rest.find(':');
        if (!item || text == std::string::npos) return false;
        const std::string value = rest.substr(text + 1);
        const auto changed = item->Clone();
        if (verb == "describe") changed->description = value;
        if (verb == "mail") changed->recipients = value;
        if (verb == "retries") changed->retry_limit = std::atoi(value.c_str());
        return store.ChangeItem(number, changed.get(), false, "", "");
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    platform::IniFile profile(argv[2]);
    TransferScheduleSetup setup;
    setup.folder = argv[1];
    setup.profile = &profile;
    LocalTransferSchedule store(setup);
    if (!store.LoadAndRepair()) return 1;
    if (std::string(argv[3]) == "edit") {
        for (int i = 4; i < argc; ++i)
            if (!Step(store, argv[i])) return 3;
        return store.Save() ? 0 : 1;
    }
    if (argc != 5) return 2;
    const int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
        auto item = std::make_shared<CScheduledItem>();
        item->description = std::string(argv[4]) + std::to_string(i);
        if (!store.AddItem(item, "", "")) return 1;
    }
    return 0;
}
