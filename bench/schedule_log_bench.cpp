// The schedule log: lines per second through WriteScheduleLog (an open, an append and a close per
// line, as every writer of the day's file does), with and without an item in front. And the
// checkpoint of a run in a folder of 100,000 entries: the whole record, as it is written when the
// run's position changes beyond the folder, beside the position record written before each file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "scheduler/schedule_checkpoint.h"
#include "scheduler/schedule_item.h"
#include "scheduler/schedule_log.h"

namespace {

namespace fs = std::filesystem;

struct Folder {
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "pellary-log-bench-XXXXXX").string();
        root = mkdtemp(pattern.data());
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

void BM_WriteScheduleLog(benchmark::State& state) {
    Folder folder;
    CScheduleLog log;
    log.settings = [&] { return CScheduleLog::Settings{folder.root.string(), 30, "PellarySched"}; };
    CScheduledItem item;
    item.SetNumber(17);
    item.description = "Nightly backup of the project folder";
    const bool with_item = state.range(0) != 0;
    const std::string text = "Put /home/user/projects/report-2026-12.odt 48,213 bytes";
    for (auto _ : state) log.WriteScheduleLog(text, with_item ? &item : nullptr);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteScheduleLog)->Arg(0)->Arg(1)->ArgName("item")->UseRealTime();

CheckpointState FolderOf100000() {
    CheckpointState state;
    for (int i = 0; i < 100000; ++i)
        state.files.push_back("/home/user/photos/2026/IMG_" + std::to_string(i) + ".jpg");
    state.folders = {"/home/user/photos/2025", "/home/user/photos/2024"};
    state.pass_phrase = "phrase";
    auto list = std::make_unique<CScheduledItemFileList>();
    list->files = {"/home/user/photos"};
    state.lists.push_back(std::move(list));
    return state;
}

// Per file handed out: whole (range 1) or position (range 0).
void BM_CheckpointPerFile(benchmark::State& state) {
    Folder folder;
    CheckpointState position = FolderOf100000();
    CItemCheckpoint checkpoint(folder.root.string(), 5, ScheduleItemContext{});
    CScheduledItem item;
    item.SetNumber(5);
    checkpoint.WriteCheckpoint(item, position, true);
    const bool whole = state.range(0) != 0;
    int32_t n = 0;
    for (auto _ : state) {
        position.file_index = n % 100000;
        position.file_count = n;
        position.current_name = position.files[static_cast<size_t>(position.file_index)];
        position.local_target = position.current_name;
        if (!checkpoint.WriteCheckpoint(item, position, whole)) state.SkipWithError("checkpoint not written");
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckpointPerFile)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("whole")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
