// The schedule store with 1,000 items of two file lists each: reading the file alone, as the
// yardstick; a store's load (read, parse, repair) and the parse of the bytes in memory alone; the records
// written to memory alone; a save as the store makes it (new file, fsync, previous copy, rename, folder
// fsync); and the same bytes written and renamed without any fsync. Figures are bytes per second of the
// schedule file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "scheduler/schedule_files.h"
#include "scheduler/transfer_schedule.h"

namespace {

namespace fs = std::filesystem;
// Each item written below carries two file lists of five files each; BM_Load and
// BM_ParseFromMemory skip with an error unless exactly this many items come back.
constexpr int kItems = 1000;

// A throwaway folder for one benchmark. mkdtemp fills in the XXXXXX suffix inside the buffer, so
// the pattern must be a writable string. The "sched" subfolder is where every benchmark here puts
// Pellary.shd.
struct Folder {
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "pellary-sched-bench-XXXXXX").string();
        root = mkdtemp(pattern.data());
        fs::create_directories(root / "sched");
    }
    // The error_code overload of remove_all reports failure in ec rather than throwing, so the
    // destructor never throws.
    ~Folder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

// Varies the text by i so records are not all alike: userid repeats every 20 items (i = 45 gives
// "user5"). pre_commands holds a CRLF pair, so a multi-line field goes through serialization.
std::shared_ptr<CScheduledItem> MakeItem(int i) {
    auto item = std::make_shared<CScheduledItem>();
    item->description = "Nightly backup of project " + std::to_string(i);
    item->enterprise = "ACME";
    item->userid = "user" + std::to_string(i % 20);
    item->frequency = kDaily;
    item->pre_commands = "tar czf /tmp/pre.tgz /srv/data\r\necho done";
    for (int l = 0; l < 2; ++l) {
        auto list = std::make_unique<CScheduledItemFileList>();
        list->cabinet = "CABINET" + std::to_string(l);
        list->class_name = "FILE";
        list->folder = "/srv/data/project" + std::to_string(i) + "/";
        list->local_folder = list->folder;
        list->file_mask = "*.*";
        for (int f = 0; f < 5; ++f) list->files.push_back(list->folder + "file" + std::to_string(f) + ".txt");
        list->excluded_files = {list->folder + "tmp"};
        item->lists.push_back(std::move(list));
    }
    return item;
}

// A folder with a schedule file of kItems items.
struct Filled {
    // profile is built from folder.root, which works only because folder is declared before
    // profile and so is constructed first. Items are numbered 1 to kItems (i + 1), so none has
    // number 0.
    Filled() : profile((folder.root / "pellary.ini").string()) {
        for (int i = 0; i < kItems; ++i) {
            auto item = MakeItem(i);
            item->SetNumber(i + 1);
            items.push_back(item);
        }
    }
    Folder folder;
    platform::IniFile profile;
    std::vector<std::shared_ptr<CScheduledItem>> items;
};

// Serializes the items back to back through one writer and one context; the bytes are the schedule
// file's contents, and their size is the yardstick for every rate below.
std::string Records(const std::vector<std::shared_ptr<CScheduledItem>>& items) {
    platform::ArchiveWriter w;
    ScheduleItemContext context;
    for (const auto& item : items) item->Serialize(w, context);
    return w.Take();
}

// The baseline: the file's bytes read into a string with no parsing. The rate uses data.size()
// from the last read, which equals the file's size.
void BM_ReadFileAlone(benchmark::State& state) {
    Filled f;
    const std::string path = (f.folder.root / "sched" / "Pellary.shd").string();
    std::ofstream(path, std::ios::binary) << Records(f.items);
    std::string data;
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || !scheduler_files::ReadAll(fd, &data)) state.SkipWithError("read failed");
        ::close(fd);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// A fresh store is built each iteration so every load reads, parses and repairs the file from
// disk; nothing carries over between iterations.
void BM_Load(benchmark::State& state) {
    Filled f;
    const std::string bytes = Records(f.items);
    std::ofstream((f.folder.root / "sched" / "Pellary.shd").string(), std::ios::binary) << bytes;
    for (auto _ : state) {
        TransferScheduleSetup setup;
        setup.folder = (f.folder.root / "sched").string();
        setup.profile = &f.profile;
        LocalTransferSchedule store(setup);
        if (!store.LoadAndRepair() || store.Count() != kItems) state.SkipWithError("load failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// now is taken once, outside the timed loop, so the clock is not part of the figure. The inner
// loop takes a nonzero Serialize result as the end of the bytes, and the item that returned it is
// dropped.
void BM_ParseFromMemory(benchmark::State& state) {
    Filled f;
    const std::string bytes = Records(f.items);
    ScheduleItemContext context;
    const OleDate now = SchedulerClock::Now();
    for (auto _ : state) {
        platform::ArchiveReader reader(bytes);
        std::vector<std::shared_ptr<CScheduledItem>> items;
        for (;;) {
            auto item = std::make_shared<CScheduledItem>(now);
            if (item->Serialize(reader, context) != 0) break;
            items.push_back(std::move(item));
        }
        if (items.size() != kItems) state.SkipWithError("parse failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// Each iteration allocates a new writer and string, so allocation is part of the cost;
// DoNotOptimize keeps the bytes from being discarded.
void BM_RecordsToMemory(benchmark::State& state) {
    Filled f;
    size_t size = 0;
    for (auto _ : state) {
        const std::string bytes = Records(f.items);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// The store loads once before timing, and each iteration saves the same 1,000 items. The rate
// counts the size of Records(f.items), the same items the store loaded.
void BM_Save(benchmark::State& state) {
    Filled f;
    const std::string bytes = Records(f.items);
    std::ofstream((f.folder.root / "sched" / "Pellary.shd").string(), std::ios::binary) << bytes;
    TransferScheduleSetup setup;
    setup.folder = (f.folder.root / "sched").string();
    setup.profile = &f.profile;
    LocalTransferSchedule store(setup);
    store.LoadAndRepair();
    for (auto _ : state)
        if (!store.Save()) state.SkipWithError("save failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// The same serialization as Records each iteration, then a write to Pellary.newshd (mode 0600)
// renamed over Pellary.shd. With no fsync and no previous copy, the gap to BM_Save is the cost of
// those steps.
void BM_WriteWithoutFsync(benchmark::State& state) {
    Filled f;
    const std::string dir = (f.folder.root / "sched").string();
    size_t size = 0;
    for (auto _ : state) {
        const std::string bytes = Records(f.items);
        size = bytes.size();
        const int fd =
            ::open((dir + "/Pellary.newshd").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || !scheduler_files::WriteAll(fd, bytes)) state.SkipWithError("write failed");
        ::close(fd);
        std::rename((dir + "/Pellary.newshd").c_str(), (dir + "/Pellary.shd").c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

BENCHMARK(BM_ReadFileAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseFromMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordsToMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteWithoutFsync)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
