// The transfer wizard's run list of one chosen folder of 100,000 files (100 sub folders of 1,000)
// beside the bare walk it rests on (readdir and a stat of each entry) over the same tree in the
// same run; aim: at most twice the bare walk. Then the file page's reader over a listing of
// 100,000 lines as the stand-in writes them, the retrieving entries of every row, and the peak
// resident size after each (the page's view shows the rows as they are, without a copy).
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

#include "server/listing.h"
#include "transfer/wizard_logic.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;
constexpr int kListingLines = 100000;

long PeakRssKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class BenchTree {
  public:
    BenchTree() {
        std::string pattern = (fs::temp_directory_path() / "pellary-wizard-bench-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        char name[64];
        for (int f = 0; f < kFolders; ++f) {
            std::snprintf(name, sizeof name, "/Folder %d", f);
            const std::string folder = root_ + name;
            ::mkdir(folder.c_str(), 0755);
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                std::snprintf(name, sizeof name, "Letter %d of %d.txt", i, f);
                const int file = ::openat(fd, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (file < 0) continue;
                if (i % 3 == 0) (void)::ftruncate(file, (f * 131 + i) % 50000);
                ::close(file);
            }
            ::close(fd);
        }
    }
    ~BenchTree() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const std::string& root() const { return root_; }

  private:
    std::string root_;
};

BenchTree& Tree() {
    static BenchTree tree;
    return tree;
}

int BareWalk(const std::string& folder, int64_t* bytes) {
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
            *bytes += st.st_size;
        }
    }
    ::closedir(dir);
    for (const std::string& sub : folders) files += BareWalk(sub, bytes);
    return files;
}

void PerFile(benchmark::State& state, int files) {
    state.SetItemsProcessed(state.iterations() * files);
    state.counters["s_per_file"] = benchmark::Counter(
        files, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_BareWalkWithStat(benchmark::State& state) {
    const BenchTree& tree = Tree();
    int files = 0;
    for (auto _ : state) {
        int64_t bytes = 0;
        files = BareWalk(tree.root(), &bytes);
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["files"] = files;
    PerFile(state, kFolders * kFilesPerFolder);
}
BENCHMARK(BM_BareWalkWithStat)->Unit(benchmark::kMillisecond);

// The review page's Next over one chosen folder: every file below it, with the batch's total.
void BM_WizardRunList(benchmark::State& state) {
    const BenchTree& tree = Tree();
    WizardRunList list;
    for (auto _ : state) {
        list = CollectWizardRunList({tree.root()});
        benchmark::DoNotOptimize(list.total_bytes);
    }
    state.counters["paths"] = static_cast<double>(list.paths.size());
    PerFile(state, kFolders * kFilesPerFolder);
}
BENCHMARK(BM_WizardRunList)->Unit(benchmark::kMillisecond);

std::vector<std::string> Listing() {
    std::vector<std::string> lines;
    lines.reserve(kListingLines + 2);
    lines.push_back(archive::listing_header(false));
    archive::ListingEntry e;
    e.modified = "20240304:130509";
    e.captured = "20240305:070000";
    e.discard = "20310304";
    char name[64];
    for (int i = 0; i < kListingLines; ++i) {
        std::snprintf(name, sizeof name, "Statement %d for account %d.pdf", i, i % 977);
        e.name = name;
        e.size = static_cast<uint64_t>(i) * 7919 % 4'000'000;
        lines.push_back(archive::listing_line(e, false));
    }
    lines.push_back(std::string(archive::kListingTrailer));
    return lines;
}

void BM_ParseServerListing(benchmark::State& state) {
    const std::vector<std::string> lines = Listing();
    const long before = PeakRssKiB();
    size_t rows = 0;
    for (auto _ : state) {
        const std::vector<WizardListingRow> parsed = ParseServerListing(lines);
        rows = parsed.size();
        benchmark::DoNotOptimize(parsed.data());
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["peak_rss_growth_KiB"] = static_cast<double>(PeakRssKiB() - before);
    state.SetItemsProcessed(state.iterations() * kListingLines);
}
BENCHMARK(BM_ParseServerListing)->Unit(benchmark::kMillisecond);

// Next with every file of the folder: the retrieving batch's entries of all rows.
void BM_WizardGetEntries(benchmark::State& state) {
    const std::vector<WizardListingRow> rows = ParseServerListing(Listing());
    size_t entries = 0;
    for (auto _ : state) {
        const std::vector<GetEntry> got = WizardGetEntries(rows, nullptr, false, 0);
        entries = got.size();
        benchmark::DoNotOptimize(got.data());
    }
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["peak_rss_KiB"] = static_cast<double>(PeakRssKiB());
    state.SetItemsProcessed(state.iterations() * kListingLines);
}
BENCHMARK(BM_WizardGetEntries)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
