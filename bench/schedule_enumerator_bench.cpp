// A schedule item's file enumerator over a tree of 100,000 files in 1,000 folders, and over one
// folder of 100,000 files (an archiving list of the tree's folder, "*.*", sub folders included),
// beside the bare walk it rests on
// (readdir and a stat of each entry) over the same tree in the same run: without the checkpoint
// (aim: at most 1.5 times the bare walk) and with it, written before every file as a run writes it
// (aim: at most 100 us per file; the counter us_per_file gives it).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "scheduler/schedule_item.h"
#include "scheduler/scheduled_item_enumerator.h"

namespace fs = std::filesystem;

namespace {

// The tree holds kTops top folders, each with kSubFolders sub folders and kFilesPerFolder files in
// every folder. That is 100 × (9 + 1) = 1,000 folders and 1,000 × 100 = 100,000 files.
constexpr int kTops = 100;
constexpr int kSubFolders = 9;
constexpr int kFilesPerFolder = 100;

std::string MakeTempFolder(const char* stem) {
    std::string pattern = (fs::temp_directory_path() / stem).string();
    return mkdtemp(pattern.data());
}

// Creates kFilesPerFolder files through openat on the folder's descriptor. Every third one (i = 0,
// 3, 6, ...) is truncated to (seed × 131 + i) mod 50,000 bytes, and the rest stay empty; for
// example, seed 2 and i 3 give 265 bytes. Because names carry both index and seed, repeated fills
// of one folder with distinct seeds never collide.
void FillFolder(const std::string& path, int seed) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    char name[64];
    for (int i = 0; i < kFilesPerFolder; ++i) {
        std::snprintf(name, sizeof name, "Note %d of set %d.txt", i, seed);
        const int file = ::openat(fd, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (file >= 0) {
            if (i % 3 == 0) (void)::ftruncate(file, (seed * 131 + i) % 50000);
            ::close(file);
        }
    }
    ::close(fd);
}

class Tree {
  public:
    // flat: the 100,000 files in one folder.
    explicit Tree(bool flat) {
        root_ = MakeTempFolder("pellary-enum-bench-XXXXXX");
        sched_ = MakeTempFolder("pellary-enum-sched-XXXXXX");
        char name[64];
        int seed = 0;
        if (flat) {
            // The flat tree fills the root folder 1,000 times with seeds 0 to 999, which gives
            // 100,000 distinct files in one folder.
            for (int i = 0; i < kTops * (kSubFolders + 1); ++i) FillFolder(root_, seed++);
            return;
        }
        // Each "Dept t" gets its own 100 files, then 9 "Sub s" folders of 100 files each, with a
        // fresh seed per folder.
        for (int t = 0; t < kTops; ++t) {
            std::snprintf(name, sizeof name, "/Dept %d", t);
            const std::string top = root_ + name;
            ::mkdir(top.c_str(), 0755);
            FillFolder(top, seed++);
            for (int s = 0; s < kSubFolders; ++s) {
                std::snprintf(name, sizeof name, "/Sub %d", s);
                ::mkdir((top + name).c_str(), 0755);
                FillFolder(top + name, seed++);
            }
        }
    }
    ~Tree() {
        std::error_code ec;
        fs::remove_all(root_, ec);
        fs::remove_all(sched_, ec);
    }
    std::string base() const { return root_ + "/"; }
    const std::string& sched() const { return sched_; }

  private:
    std::string root_, sched_;
};

// Both trees are function-local statics built on the first call, whatever flat says, so that first
// call creates all 200,000 files. They are removed at program exit.
Tree& TheTree(bool flat = false) {
    static Tree tree(false);
    static Tree flat_tree(true);
    return flat ? flat_tree : tree;
}

// Counts every non-directory entry below folder, skipping "." and "..". The stat does not follow
// links, so a symlink counts as a file and is never descended. Entries whose stat fails are
// skipped, and a folder that cannot be opened counts 0. Subfolders are gathered first and walked
// only after closedir, so at most one directory stream is open at a time.
int BareWalk(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    const int fd = ::dirfd(dir);
    int files = 0;
    std::vector<std::string> folders;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
            continue;
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode))
            folders.push_back(folder + "/" + e->d_name);
        else
            ++files;
    }
    ::closedir(dir);
    for (const std::string& f : folders) files += BareWalk(f);
    return files;
}

void BM_BareWalk(benchmark::State& state) {
    const std::string base = TheTree(state.range(0) != 0).base();
    int files = 0;
    for (auto _ : state) benchmark::DoNotOptimize(files = BareWalk(base));
    // The counter holds the count from the last iteration, as a check that both walks saw the same
    // files.
    state.counters["files"] = files;
}
BENCHMARK(BM_BareWalk)->ArgName("flat")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Enumerator(benchmark::State& state) {
    const bool checkpointing = state.range(0) != 0;
    const bool flat = state.range(1) != 0;
    CScheduledItem item;
    item.number = 1;
    auto list = std::make_unique<CScheduledItemFileList>();
    // The list covers the whole tree: its folder and local folder are the base, the mask is "*.*"
    // and sub folders are included. The checkpoint setting comes from the first argument.
    list->folder = list->local_folder = TheTree(flat).base();
    list->file_mask = "*.*";
    list->include_sub_folders = 1;
    item.lists.push_back(std::move(list));
    EnumeratorSetup setup;
    setup.sched_dir = TheTree(flat).sched();
    int files = 0;
    for (auto _ : state) {
        // A new enumerator per iteration, so each pass starts from Start on fresh state.
        CScheduledItemEnumerator e(&item, checkpointing, setup);
        e.Start();
        files = 0;
        while (e.NextFile()) ++files;
        benchmark::DoNotOptimize(files);
    }
    state.counters["files"] = files;
    // The value files / 1e6 is multiplied by iterations and divided by elapsed seconds, which
    // gives files per microsecond; kInvert turns that into microseconds per file. For example,
    // 100,000 files in 0.5 s per iteration gives 0.2 files/us, shown as 5 us per file.
    state.counters["us_per_file"] =
        benchmark::Counter(static_cast<double>(files) / 1e6,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Enumerator)
    ->ArgNames({"checkpointing", "flat"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
