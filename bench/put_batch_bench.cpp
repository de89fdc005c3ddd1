// The archiving dialog over a tree of 100,000 files in 1,000 folders: the list's totals (Compute
// with every top folder chosen, sub folders included) and the batch's collection with "*,-*.tmp",
// each beside the bare walk they rest on (readdir and an lstat of each entry) over the same tree in
// the same run. Aim: each at most twice the bare walk. The collection also runs over a tree of
// 10,000 files of the same shape: an exclusion that searched the whole batch again for every
// folder would make the larger tree's time per file about ten times the smaller one's, so the two
// per-file times side by side show whether it stays linear. Last, a list of 100,000 rows from one
// flat folder: Compute, a sort by name and by size, and the peak resident size.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "transfer/put_batch.h"
#include "transfer/put_list.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFilesPerFolder = 100;
constexpr int kSubFoldersPerTop = 9;  // a top folder and its 9 sub folders: 10 folders
constexpr int kLargeTops = 100;       // 1,000 folders, 100,000 files
constexpr int kSmallTops = 10;        // 100 folders, 10,000 files
constexpr int kFlatRows = 100000;
constexpr const char* kBatchMask = "*,-*.tmp";

long PeakRssKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::string MakeTempFolder(const char* stem) {
    std::string pattern = (fs::temp_directory_path() / stem).string();
    return mkdtemp(pattern.data());
}

void MakeFile(int folder_fd, const char* name, off_t size) {
    const int file = ::openat(folder_fd, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0) return;
    if (size > 0) (void)::ftruncate(file, size);
    ::close(file);
}

// Every tenth file is a ".tmp" the batch's mask leaves out; a third of the files have a size so
// the totals add something up.
void FillFolder(const std::string& path, int seed) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    char name[64];
    for (int i = 0; i < kFilesPerFolder; ++i) {
        std::snprintf(name, sizeof name, "Note %d of set %d.%s", i, seed, i % 10 == 7 ? "tmp" : "txt");
        MakeFile(fd, name, i % 3 == 0 ? (seed * 131 + i) % 50000 : 0);
    }
    ::close(fd);
}

class BenchTree {
  public:
    explicit BenchTree(int tops) : tops_(tops) {
        root_ = MakeTempFolder("pellary-put-bench-XXXXXX");
        char name[64];
        int seed = 0;
        for (int t = 0; t < tops; ++t) {
            std::snprintf(name, sizeof name, "Dept %d", t);
            const std::string top = root_ + "/" + name;
            ::mkdir(top.c_str(), 0755);
            top_names_.emplace_back(name);
            FillFolder(top, seed++);
            for (int s = 0; s < kSubFoldersPerTop; ++s) {
                std::snprintf(name, sizeof name, "/Sub %d", s);
                const std::string sub = top + name;
                ::mkdir(sub.c_str(), 0755);
                FillFolder(sub, seed++);
            }
        }
    }
    ~BenchTree() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string base() const { return root_ + "/"; }
    const std::vector<std::string>& top_names() const { return top_names_; }
    int files() const { return tops_ * (kSubFoldersPerTop + 1) * kFilesPerFolder; }

  private:
    int tops_;
    std::string root_;
    std::vector<std::string> top_names_;
};

BenchTree& Tree(int tops) {
    // Both sizes live until the process ends, so each is made once however often it is asked for.
    static BenchTree large(kLargeTops);
    static BenchTree small(kSmallTops);
    return tops == kLargeTops ? large : small;
}

class FlatFolder {
  public:
    FlatFolder() {
        root_ = MakeTempFolder("pellary-put-rows-XXXXXX");
        const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        char name[64];
        for (int i = 0; i < kFlatRows; ++i) {
            std::snprintf(name, sizeof name, "Invoice %d of client %d.pdf", i, i % 113);
            MakeFile(fd, name, i % 4 == 0 ? (i * 7919) % 4'000'000 : 0);
        }
        ::close(fd);
    }
    ~FlatFolder() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string base() const { return root_ + "/"; }

  private:
    std::string root_;
};

FlatFolder& Flat() {
    static FlatFolder flat;
    return flat;
}

// What both walks rest on: each folder read once, each entry lstat'ed once, folders entered.
int BareWalk(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    int files = 0;
    std::vector<std::string> folders;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            folders.push_back(folder + "/" + e->d_name);
        } else if (S_ISREG(st.st_mode)) {
            ++files;
        }
    }
    ::closedir(dir);
    for (const std::string& sub : folders) files += BareWalk(sub);
    return files;
}

void SetPerFile(benchmark::State& state, int files) {
    state.SetItemsProcessed(state.iterations() * files);
    state.counters["s_per_file"] = benchmark::Counter(
        files, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_BareWalk(benchmark::State& state) {
    const BenchTree& tree = Tree(static_cast<int>(state.range(0)));
    const std::string root = tree.base().substr(0, tree.base().size() - 1);
    int files = 0;
    for (auto _ : state) {
        files = BareWalk(root);
        benchmark::DoNotOptimize(files);
    }
    state.counters["files"] = files;
    SetPerFile(state, tree.files());
}
BENCHMARK(BM_BareWalk)->Arg(kLargeTops)->Arg(kSmallTops)->Unit(benchmark::kMillisecond);

// The status bar's totals with every top folder chosen in the local file list.
void BM_ListTotals(benchmark::State& state) {
    const BenchTree& tree = Tree(kLargeTops);
    PutListRules rules;
    rules.base_folder = tree.base();
    rules.mask = state.range(0) == 0 ? "*" : kBatchMask;
    rules.now = std::time(nullptr);
    PutList list;
    for (auto _ : state) {
        list.Compute(rules, &tree.top_names());
        benchmark::DoNotOptimize(list.totals());
    }
    state.counters["files"] = list.totals().files;
    state.counters["folders"] = list.totals().folders;
    SetPerFile(state, tree.files());
}
BENCHMARK(BM_ListTotals)->ArgName("tmp_excluded")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Pressing Transfer: the chosen top folders into the batch's paths.
void BM_CollectBatch(benchmark::State& state) {
    const BenchTree& tree = Tree(static_cast<int>(state.range(0)));
    PutCollectRules rules;
    rules.base_folder = tree.base();
    rules.mask = kBatchMask;
    rules.now = std::time(nullptr);
    std::vector<PutBatchEntry> entries;
    for (const std::string& name : tree.top_names()) entries.push_back({name, false});
    size_t paths = 0;
    for (auto _ : state) {
        PutCollector collector(rules);
        collector.Collect(entries);
        std::vector<std::string> taken = collector.TakePaths();
        paths = taken.size();
        benchmark::DoNotOptimize(taken);
    }
    state.counters["paths"] = static_cast<double>(paths);
    SetPerFile(state, tree.files());
}
BENCHMARK(BM_CollectBatch)->Arg(kLargeTops)->Arg(kSmallTops)->Unit(benchmark::kMillisecond);

// The flat folder's bare walk, the yardstick for the list of 100,000 rows below.
void BM_BareWalkRows(benchmark::State& state) {
    const std::string base = Flat().base();
    const std::string root = base.substr(0, base.size() - 1);
    for (auto _ : state) benchmark::DoNotOptimize(BareWalk(root));
    SetPerFile(state, kFlatRows);
}
BENCHMARK(BM_BareWalkRows)->Unit(benchmark::kMillisecond);

// The list of 100,000 rows: filled (which leaves it sorted by name), then sorted by name and by
// size as the column headers ask.
void BM_RowsComputeAndSorts(benchmark::State& state) {
    PutListRules rules;
    rules.base_folder = Flat().base();
    rules.mask = "*";
    rules.now = std::time(nullptr);
    size_t rows = 0;
    for (auto _ : state) {
        PutList list;
        list.Compute(rules, nullptr);
        list.Sort(kPutNameColumn, true);
        list.Sort(kPutSizeColumn, false);
        rows = list.entries().size();
        benchmark::DoNotOptimize(list.entries().data());
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["peak_rss_KiB"] = static_cast<double>(PeakRssKiB());
}
BENCHMARK(BM_RowsComputeAndSorts)->Unit(benchmark::kMillisecond);

void BM_RowsCompute(benchmark::State& state) {
    PutListRules rules;
    rules.base_folder = Flat().base();
    rules.mask = "*";
    rules.now = std::time(nullptr);
    for (auto _ : state) {
        PutList list;
        list.Compute(rules, nullptr);
        benchmark::DoNotOptimize(list.entries().data());
    }
}
BENCHMARK(BM_RowsCompute)->Unit(benchmark::kMillisecond);

// A sort alone, on a copy of the filled list so each pass starts from the same order.
void BM_RowsSort(benchmark::State& state) {
    PutListRules rules;
    rules.base_folder = Flat().base();
    rules.mask = "*";
    rules.now = std::time(nullptr);
    PutList filled;
    filled.Compute(rules, nullptr);
    const int column = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        PutList list = filled;
        state.ResumeTiming();
        // Descending by name, so the name column is not handed the order it already has.
        list.Sort(column, column == kPutNameColumn);
        benchmark::DoNotOptimize(list.entries().data());
    }
}
BENCHMARK(BM_RowsSort)
    ->ArgName("column")
    ->Arg(kPutNameColumn)
    ->Arg(kPutSizeColumn)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
