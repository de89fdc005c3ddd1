// The schedule log viewer as a person opens it: an 8-line day file opened and shown, and Copy All
// of a 50 MB day file to the clipboard; the time and the process's peak resident memory of each.
// Run one benchmark per process (--benchmark_filter) so that each peak is its own.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <QApplication>
#include <QClipboard>
#include <QTreeView>
#include <filesystem>
#include <fstream>

#include "app/application.h"
#include "app/service_stand_ins.h"
#include "app/window_ports.h"
#include "scheduler/schedule_log_dialog.h"

namespace {

namespace fs = std::filesystem;

double PeakMegabytes() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

struct Folder {
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "pellary-log-dialog-bench-XXXXXX").string();
        root = mkdtemp(pattern.data());
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

// A program object whose schedule folder holds one day file of `bytes` bytes (or 8 lines).
struct Viewer {
    explicit Viewer(int64_t bytes) {
        setenv("XDG_CONFIG_HOME", folder.root.c_str(), 1);
        app.SchedDir = folder.root.string();
        std::ofstream out(folder.root / "PellarySched261214.log", std::ios::binary);
        std::string line;
        for (int64_t written = 0, i = 0; bytes ? written < bytes : i < 8; ++i) {
            line = "10:" + std::to_string(10 + i % 50) + " AM : Item " + std::to_string(i % 1000) +
                   " Put /home/ann/projects/report-" + std::to_string(i) + ".odt 48,213 bytes OK\n";
            out << line;
            written += static_cast<int64_t>(line.size());
        }
    }
    Folder folder;
    NoWindowPorts windows;
    UnbuiltAdminServices admin;
    UnbuiltSchedulerServices scheduler;
    CQuarlowwApp app{windows, admin, scheduler};
};

void BM_LogViewerOpen8Lines(benchmark::State& state) {
    Viewer viewer(0);
    const double before = PeakMegabytes();
    int rows = 0;
    for (auto _ : state) {
        CScheduleLogDialog dialog(viewer.app, {}, nullptr);
        dialog.OnInitDialog();
        dialog.show();
        QApplication::processEvents();
        rows = dialog.model()->rowCount();
        dialog.hide();
    }
    state.counters["rows"] = rows;
    state.counters["peak_mb"] = PeakMegabytes();
    state.counters["peak_growth_mb"] = PeakMegabytes() - before;
}
BENCHMARK(BM_LogViewerOpen8Lines)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LogViewerCopyAll50MB(benchmark::State& state) {
    Viewer viewer(int64_t{50} << 20);
    CScheduleLogDialog dialog(viewer.app, {}, nullptr);
    dialog.OnInitDialog();
    dialog.show();
    QApplication::processEvents();
    const double before = PeakMegabytes();
    qsizetype copied = 0;
    for (auto _ : state) {
        dialog.OnCommand(CScheduleLogDialog::kCopyAll);
        copied = QGuiApplication::clipboard()->text().size();
        state.PauseTiming();
        QGuiApplication::clipboard()->clear();
        state.ResumeTiming();
    }
    dialog.hide();
    state.counters["copied_chars"] = static_cast<double>(copied);
    state.counters["peak_mb"] = PeakMegabytes();
    state.counters["peak_growth_mb"] = PeakMegabytes() - before;
}
BENCHMARK(BM_LogViewerCopyAll50MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
