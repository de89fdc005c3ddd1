// The local file list over a folder of 100,000 files and 1,000 folders: the whole fill (enumerate,
// stat, masks, sort by name) beside the bare walk it rests on (readdir and an lstat of each entry),
// over the same folder in the same run. Aim: the fill at most twice the bare walk. Also the texts
// of one screen of rows (40 rows: time and size), which the model forms as the view asks (aim:
// well under 2 ms), a sort by each other column, and the peak resident size.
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

#include "app/application.h"
#include "window/local_listing.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 100000;
constexpr int kFolders = 1000;

long PeakRssKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class BenchFolder {
  public:
    BenchFolder() {
        std::string pattern = (fs::temp_directory_path() / "pellary-listing-bench-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
        const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        char name[64];
        for (int i = 0; i < kFiles; ++i) {
            std::snprintf(name, sizeof name, "Report %d of project %d.txt", i, i % 97);
            const int file = ::openat(fd, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (file >= 0) {
                if (i % 3 == 0) (void)::ftruncate(file, i);
                ::close(file);
            }
        }
        for (int i = 0; i < kFolders; ++i) {
            std::snprintf(name, sizeof name, "Folder %d", i);
            ::mkdirat(fd, name, 0755);
        }
        ::close(fd);
    }
    ~BenchFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

BenchFolder& Folder() {
    static BenchFolder folder;
    return folder;
}

void BM_BareReaddirAndStat(benchmark::State& state) {
    const std::string& path = Folder().path();
    for (auto _ : state) {
        DIR* dir = ::opendir(path.c_str());
        int n = 0;
        while (const dirent* e = ::readdir(dir)) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) ++n;
        }
        ::closedir(dir);
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * (kFiles + kFolders));
}
BENCHMARK(BM_BareReaddirAndStat)->Unit(benchmark::kMillisecond);

void BM_FillSortedByName(benchmark::State& state) {
    const std::string& path = Folder().path();
    size_t rows = 0;
    for (auto _ : state) {
        LocalListing listing = ListLocalFolder(path, "*.*");
        SortEntries(listing.entries, kNameColumn, false);
        rows = listing.entries.size();
        benchmark::DoNotOptimize(listing);
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["peak_rss_KiB"] = static_cast<double>(PeakRssKiB());
    state.SetItemsProcessed(state.iterations() * (kFiles + kFolders));
}
BENCHMARK(BM_FillSortedByName)->Unit(benchmark::kMillisecond);

void BM_FillTwoPatternsWithDuplicates(benchmark::State& state) {
    const std::string& path = Folder().path();
    for (auto _ : state) {
        LocalListing listing = ListLocalFolder(path, "*.txt,Report 1*,-*7.txt");
        SortEntries(listing.entries, kNameColumn, false);
        benchmark::DoNotOptimize(listing);
    }
}
BENCHMARK(BM_FillTwoPatternsWithDuplicates)->Unit(benchmark::kMillisecond);

void BM_SortByColumn(benchmark::State& state) {
    const LocalListing listing = ListLocalFolder(Folder().path(), "*.*");
    for (auto _ : state) {
        std::vector<LocalListEntry> entries = listing.entries;
        SortEntries(entries, static_cast<int>(state.range(0)), true);
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BM_SortByColumn)
    ->Arg(kMarkColumn)
    ->Arg(kModifiedColumn)
    ->Arg(kSizeColumn)
    ->Unit(benchmark::kMillisecond);

void BM_ScreenOfTexts(benchmark::State& state) {
    LocalListing listing = ListLocalFolder(Folder().path(), "*.*");
    SortEntries(listing.entries, kNameColumn, false);
    NumberFormat format;
    const std::string date_format = "%m/%d/%Y %I:%M:%S %p";
    const size_t middle = listing.entries.size() / 2;
    for (auto _ : state) {
        for (size_t i = middle; i < middle + 40 && i < listing.entries.size(); ++i) {
            const LocalListEntry& e = listing.entries[i];
            benchmark::DoNotOptimize(ModifiedText(e.modified, date_format));
            benchmark::DoNotOptimize(KBSizeText(e.size, format));
            benchmark::DoNotOptimize(StubMarkText(e));
        }
    }
}
BENCHMARK(BM_ScreenOfTexts)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
