// Start-up of the desktop client on Qt's offscreen platform with a full profile (a user with two
// histories of 50 entries and 20 pass phrases): from InitInstance to the whole main window (six
// panes, toolbar, bars, status bar) shown and painted once, and one SaveSettings of that profile
// (lock, read, rewrite with fsync). The process's peak resident memory is reported beside them.
// Aims: start-up under 400 ms and 80 MB, a save under 5 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QPixmap>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/app_widgets.h"
#include "app/application.h"
#include "app/service_stand_ins.h"
#include "app/single_instance.h"

namespace fs = std::filesystem;

namespace {

// Peak resident set of this process in KiB (VmHWM).
double PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6));
    return 0;
}

// A home of its own with the full profile, written once through the program's own save.
class FullProfile {
  public:
    FullProfile() {
        std::string pattern = (fs::temp_directory_path() / "pellary-bench-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        setenv("HOME", root_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root_ / "xdg").c_str(), 1);
        fs::create_directories(root_ / "runtime");

        QtWindowPorts windows;
        UnbuiltAdminServices admin;
        UnbuiltSchedulerServices scheduler;
        CQuarlowwApp app(windows, admin, scheduler);
        app.SettleFolders();
        app.OpenProfile((root_ / "config" / "Pellary" / "pellary.ini").string());
        // No server answers there: the first cabinet load is refused at once, as on a machine
        // that is offline.
        app.server = "127.0.0.1";
        app.port = 1;
        app.enterprise = "ACME";
        app.userid = "ann";
        app.password = "a password";
        app.version_text = CQuarlowwApp::kVersionText;
        for (int i = 0; i < 50; ++i) {
            app.folder_history.push_back("/home/ann/projects/folder " + std::to_string(i));
            app.server_history.push_back("[*]Documents/folder " + std::to_string(i));
        }
        for (int i = 0; i < 20; ++i) {
            const std::string phrase = "pass phrase number " + std::to_string(i);
            app.passphrases.AddItem(phrase, 1700000000 + i, PassPhraseChecksum(phrase));
        }
        app.passphrases.SetCurrent(3);
        app.SaveSettings();
    }
    ~FullProfile() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

  private:
    fs::path root_;
};

// The boxes of a start-up without a server are answered at once: nobody sits at the benchmark.
class AnsweringWindowPorts : public QtWindowPorts {
  public:
    uint32_t MessageBox(const std::string&, uint32_t, uint32_t) override { return 1; }
};

void InitInstanceToFrameShown(benchmark::State& state) {
    FullProfile profile;
    for (auto _ : state) {
        AnsweringWindowPorts windows;
        UnbuiltAdminServices admin;
        UnbuiltSchedulerServices scheduler;
        CQuarlowwApp app(windows, admin, scheduler);
        if (!app.InitInstance({})) {
            state.SkipWithError("start-up failed");
            break;
        }
        QApplication::processEvents();
        // The first paint of every pane and bar, as the screen would get it.
        const QPixmap painted = windows.frame()->grab();
        benchmark::DoNotOptimize(painted.isNull());
        state.PauseTiming();
        app.ExitInstance();
        state.ResumeTiming();
    }
    state.counters["peak_rss_KiB"] = PeakResidentKiB();
}

void SaveSettingsOfAFullProfile(benchmark::State& state) {
    FullProfile profile;
    QtWindowPorts windows;
    UnbuiltAdminServices admin;
    UnbuiltSchedulerServices scheduler;
    CQuarlowwApp app(windows, admin, scheduler);
    if (!app.InitInstance({})) {
        state.SkipWithError("start-up failed");
        return;
    }
    for (auto _ : state) app.SaveSettings();
    app.ExitInstance();
    state.counters["peak_rss_KiB"] = PeakResidentKiB();
}

}  // namespace

BENCHMARK(InitInstanceToFrameShown)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveSettingsOfAFullProfile)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qapp(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
