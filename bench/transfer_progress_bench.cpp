// 1,000 small puts through the progress dialog (offscreen, driven as the archiving batch drives
// it) beside the same puts handed straight to the engine, against the stand-in archive server over
// loopback. Both run on a session that is already logged on; the difference is what the dialog
// adds per file (step and closing lines, the daily log, the failure report, the message block,
// the statistics and their save, the posted messages through the event loop). Figures are
// wall-clock time per batch and files per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/demo_profile.h"
#include "app/service_stand_ins.h"
#include "app/window_ports.h"
#include "tests/support/archive_server.h"
#include "transfer/transfer_progress.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kFiles = 1000;
constexpr size_t kFileSize = 512;

// The log-on prompt is never needed: the profile holds the password.
struct Rig {
    Rig() {
        std::string pattern = (fs::temp_directory_path() / "pellary-progress-bench-XXXXXX").string();
        root = mkdtemp(pattern.data());
        for (const char* name : {"config", "data", "runtime", "xdg", "files"})
            fs::create_directories(root / name);
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root / "xdg").c_str(), 1);
        server = std::make_unique<ArchiveServerProcess>(
            std::vector<std::string>{"--add-user", "ACME/ann:pw", "--add-cabinet", "ACME/Documents:Office"});
        const fs::path profile = root / "config" / "Pellary" / "pellary.ini";
        fs::create_directories(profile.parent_path());
        std::string error;
        if (!WriteDemoProfile(profile.string(), {"ACME", "ann", "pw"}, "127.0.0.1", server->Port(), &error))
            throw std::runtime_error(error);
        app = std::make_unique<CQuarlowwApp>(windows, admin, scheduler);
        if (!app->SettleFolders()) throw std::runtime_error("no folders");
        app->OpenProfile(profile.string());
        app->LoadGlobalSettings();
        app->LoadUserSettings(app->CurrentUser);
        app->FillLogonFields(&app->requests[0]);
        for (int i = 0; i < kFiles; ++i) {
            const fs::path p = root / "files" / ("f" + std::to_string(i) + ".txt");
            std::ofstream(p, std::ios::binary) << std::string(kFileSize, static_cast<char>('a' + i % 26));
            files.push_back(p);
        }
    }
    ~Rig() {
        engine::TransferRequest& r = app->requests[0];
        if (r.thread_handle && r.thread_handle->Running()) {
            r.function = "quit";
            r.work_event.Set();
            r.thread_handle->WaitEnded(60s);
        }
        app.reset();
        server.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // The request filled for file i, as the archiving batch fills it.
    void Fill(size_t i) {
        engine::TransferRequest& r = app->requests[0];
        {
            std::lock_guard<std::recursive_mutex> guard(app->log_lock);
            r.message_lines->clear();
        }
        r.function = "put";
        r.local_path = files[i].string();
        r.server_name = "\\bench\\" + files[i].filename().string();
        r.area = "Documents";
        r.class_ = "FILE";
        r.option_text.clear();
        r.binary = 1;
        r.flags = engine::TF_REPLACE;
        r.bytes_transferred = 0;
        r.local_size = static_cast<int64_t>(kFileSize);
        r.file_number = static_cast<int32_t>(i + 1);
        r.file_count = static_cast<int32_t>(files.size());
        r.batch_bytes_total = static_cast<int64_t>(files.size() * kFileSize);
    }

    fs::path root;
    NoWindowPorts windows;
    UnbuiltAdminServices admin;
    UnbuiltSchedulerServices scheduler;
    std::unique_ptr<ArchiveServerProcess> server;
    std::unique_ptr<CQuarlowwApp> app;
    std::vector<fs::path> files;
};

class BatchDriver : public ProgressDriver {
  public:
    explicit BatchDriver(Rig& rig) : rig_(rig) {}
    DriverKind Kind() const override { return DriverKind::kPut; }
    int AfterTransfer(int return_code, bool) override {
        failed_ = failed_ || return_code != 0;
        return return_code == 0 ? 0 : 8;
    }
    bool TransferNextFile() override {
        if (next_ >= rig_.files.size()) return false;
        rig_.Fill(next_++);
        return true;
    }
    bool failed() const { return failed_; }

  private:
    Rig& rig_;
    size_t next_ = 0;
    bool failed_ = false;
};

QApplication& Qt() {
    static int argc = 1;
    static char name[] = "pellary";
    static char* argv[] = {name, nullptr};
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

Rig& TheRig() {
    Qt();
    static Rig rig;
    return rig;
}

// Runs one batch of every file through the dialog; false when a step failed.
bool DialogBatch(Rig& rig) {
    BatchDriver driver(rig);
    rig.app->requests[0].batch_bytes_done = 0;
    driver.TransferNextFile();
    CTransferProgress dialog(*rig.app);
    dialog.SetRequest(&rig.app->requests[0]);
    dialog.SetDriver(&driver);
    return dialog.DoModal() == static_cast<int>(engine::IDOK) && dialog.ReturnCode() == 0 && !driver.failed();
}

void BM_PutsThroughProgressDialog(benchmark::State& state) {
    Rig& rig = TheRig();
    // Logs on and stores every file once, so both benchmarks replace what is there.
    if (!DialogBatch(rig)) throw std::runtime_error("the first batch failed");
    for (auto _ : state) {
        if (!DialogBatch(rig)) {
            state.SkipWithError("a put failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_PutsThroughProgressDialog)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_PutsStraightToEngine(benchmark::State& state) {
    Rig& rig = TheRig();
    if (!DialogBatch(rig)) throw std::runtime_error("the first batch failed");
    engine::TransferRequest& r = rig.app->requests[0];
    for (auto _ : state) {
        r.batch_bytes_done = 0;
        for (size_t i = 0; i < rig.files.size(); ++i) {
            rig.Fill(i);
            r.done_event.Reset();
            if (!engine::hand_over_work(&r) || !r.done_event.Wait(60s) || r.return_code != 0) {
                state.SkipWithError("a put failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_PutsStraightToEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
