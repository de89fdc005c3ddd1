// The file finder over a folder of 100,000 files beside the bare walk it is built on (readdir and
// an lstat of each entry relative to the open folder), over the same folder in the same run.
// Aim: the finder at 0.9 of the bare walk's rate or better, with memory that does not grow with
// the folder: the peak resident size before the walks and after them is reported (ru_maxrss).
// Also the folder totals of the same folder, which walk with the finder.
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

#include "app/file_find.h"
#include "app/folder_totals.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 100000;

long PeakRssKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The folder of kFiles empty files with names as people give them, made once for every benchmark.
class BenchFolder {
  public:
    BenchFolder() {
        std::string pattern = (fs::temp_directory_path() / "pellary-finder-bench-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
        const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        char name[64];
        for (int i = 0; i < kFiles; ++i) {
            std::snprintf(name, sizeof name, "report %06d %s", i, i % 3 ? "draft.doc" : "final.pdf");
            const int file = ::openat(fd, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (file >= 0) ::close(file);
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

const BenchFolder& Folder() {
    static BenchFolder folder;
    return folder;
}

void BareReaddirLstat(benchmark::State& state) {
    const std::string& path = Folder().path();
    int64_t entries = 0;
    for (auto _ : state) {
        DIR* dir = ::opendir(path.c_str());
        struct stat st;
        uint64_t bytes = 0;
        while (const dirent* entry = ::readdir(dir)) {
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                bytes += static_cast<uint64_t>(st.st_size);
            ++entries;
        }
        ::closedir(dir);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(entries);
}

// As the panes and the folder scan use it: every entry, with its kind and size.
void KyvFileFindEveryEntry(benchmark::State& state) {
    const std::string search = Folder().path() + "/*.*";
    const long peak_before = PeakRssKiB();
    int64_t entries = 0;
    CKyvFileFind find;
    for (auto _ : state) {
        uint64_t bytes = 0;
        for (bool more = find.FindFile(search); more;) {
            more = find.FindNextFile();
            if (!find.IsDirectory()) bytes += find.GetLength();
            ++entries;
        }
        find.Close();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(entries);
    state.counters["peak_rss_before_KiB"] = static_cast<double>(peak_before);
    state.counters["peak_rss_after_KiB"] = static_cast<double>(PeakRssKiB());
}

// A pattern that takes a third of the names: the entries it leaves are not looked at.
void KyvFileFindPattern(benchmark::State& state) {
    const std::string search = Folder().path() + "/*.pdf";
    int64_t entries = 0;
    CKyvFileFind find;
    for (auto _ : state) {
        for (bool more = find.FindFile(search); more;) {
            more = find.FindNextFile();
            ++entries;
        }
        find.Close();
    }
    state.SetItemsProcessed(entries);
}

void FolderTotalsOfTheFolder(benchmark::State& state) {
    const long peak_before = PeakRssKiB();
    int64_t files = 0;
    for (auto _ : state) {
        FolderTotals totals = ScanFolderTotals(Folder().path(), "*.doc,*.pdf");
        files += totals.files + totals.excluded_files;
    }
    state.SetItemsProcessed(files);
    state.counters["peak_rss_before_KiB"] = static_cast<double>(peak_before);
    state.counters["peak_rss_after_KiB"] = static_cast<double>(PeakRssKiB());
}

}  // namespace

BENCHMARK(BareReaddirLstat)->Unit(benchmark::kMillisecond);
BENCHMARK(KyvFileFindEveryEntry)->Unit(benchmark::kMillisecond);
BENCHMARK(KyvFileFindPattern)->Unit(benchmark::kMillisecond);
BENCHMARK(FolderTotalsOfTheFolder)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
