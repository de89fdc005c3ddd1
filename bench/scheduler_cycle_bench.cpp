// One cycle of the scheduler thread over a store of 1,000 items (two file lists each): with none
// due, and with 10 due (started by an item run that only counts). The store is loaded from its
// file once; the cycle walks it under its lock, tests each item's timing and fills the slots.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/archive_stream.h"
#include "scheduler/scheduler_thread.h"
#include "scheduler/transfer_schedule.h"

namespace {

namespace fs = std::filesystem;
// Every item gets next_run set; the first `due` of them fall in the past.
constexpr int kItems = 1000;

// Item runs that do no work. StartItem only counts the starts, CheckRunningItem does nothing, and
// TerminateRunningItems sets running_count to 0.
class CountingRuns : public SchedulerItemRuns {
  public:
    void StartItem(SchedulerCycle&, const std::shared_ptr<CScheduledItem>&) override { ++started; }
    void CheckRunningItem(SchedulerCycle&, const std::shared_ptr<CScheduledItem>&) override {}
    void TerminateRunningItems(SchedulerCycle& cycle) override { cycle.running_count = 0; }
    int64_t started = 0;
};

// Writes kItems items to Pellary.shd and loads them through LoadAndRepair. Items below `due` have
// next_run in 2000 and the rest in 2099, so Arg(10) makes items 1 to 10 due.
struct Store {
    explicit Store(int due) {
        std::string pattern = (fs::temp_directory_path() / "pellary-cycle-bench-XXXXXX").string();
        root = mkdtemp(pattern.data());
        fs::create_directories(root / "sched");
        platform::ArchiveWriter w;
        ScheduleItemContext context;
        for (int i = 0; i < kItems; ++i) {
            CScheduledItem item;
            item.SetNumber(i + 1);
            item.description = "Nightly backup of project " + std::to_string(i);
            item.enterprise = "ACME";
            item.userid = "user" + std::to_string(i % 20);
            item.frequency = kDaily;
            item.next_run =
                i < due ? OleDate::FromParts(2000, 1, 1, 9, 0, 0) : OleDate::FromParts(2099, 1, 1, 9, 0, 0);
            for (int l = 0; l < 2; ++l) {
                auto list = std::make_unique<CScheduledItemFileList>();
                list->cabinet = "CABINET" + std::to_string(l);
                list->folder = "/srv/data/project" + std::to_string(i) + "/";
                list->file_mask = "*.*";
                for (int f = 0; f < 5; ++f) list->files.push_back(list->folder + "file" + std::to_string(f));
                item.lists.push_back(std::move(list));
            }
            item.Serialize(w, context);
        }
        std::ofstream((root / "sched" / "Pellary.shd").string(), std::ios::binary) << w.Take();
        // The profile is kept on the heap and its pointer is handed to the setup, so it must
        // outlive the store.
        profile = std::make_unique<platform::IniFile>((root / "pellary.ini").string());
        TransferScheduleSetup setup;
        setup.folder = (root / "sched").string();
        setup.profile = profile.get();
        store = std::make_unique<LocalTransferSchedule>(setup);
        store->LoadAndRepair();
    }
    // The store is reset first, so it is gone before its folder and file are removed.
    ~Store() {
        store.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
    std::unique_ptr<platform::IniFile> profile;
    std::unique_ptr<LocalTransferSchedule> store;
};

// range(0) is the number of due items. The lambda captures s by reference; thread is declared
// after s, so it is destroyed first and never sees a dead store.
void Cycle(benchmark::State& state) {
    Store s(static_cast<int>(state.range(0)));
    CountingRuns runs;
    SchedulerThreadSetup setup;
    setup.get_schedule = [&]() -> CTransferSchedule* { return s.store.get(); };
    setup.runs = &runs;
    setup.max_schedule_threads = 10;
    SchedulerThread thread(setup);
    thread.Begin();
    for (auto _ : state) {
        thread.RunCycle();
        // Clearing running_count after each cycle keeps the next cycle from counting the previous
        // cycle's starts against the ten allowed threads.
        thread.cycle().running_count = 0;
    }
    state.counters["items"] = static_cast<double>(s.store->Count());
    // Starts divided by iterations; when every cycle starts all 10 due items, this reads 10.
    state.counters["started_per_cycle"] =
        static_cast<double>(runs.started) / static_cast<double>(state.iterations());
}
// Arg(0) runs a cycle with nothing due, and Arg(10) one where exactly max_schedule_threads items
// are due.
BENCHMARK(Cycle)->Arg(0)->Arg(10)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
