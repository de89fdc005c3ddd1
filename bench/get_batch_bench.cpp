// 1,000 small gets (512-byte files the stand-in archive server seeds with --add-files) through the
// retrieving batch run by the progress dialog offscreen, as the retrieving dialog's Transfer button
// runs it, beside the same gets handed straight to the engine one after another on the same
// session. Both run on a session that is already logged on and replace the same local files; the
// difference is what the batch and the dialog add per file (the local path checked and mapped,
// the folder made or found, the replace rule, the listed time set on the file, the step and
// closing lines, the daily log, the statistics, the posted messages through the event loop).
// Figures are wall-clock time per batch and files per second.
//
// Then what the retrieving dialog's model holds once a listing of 100,000 lines is read into it,
// from the heap's own counts (glibc's mallinfo2, every arena) before and after ParseListing, in
// bytes per entry beside the listing's own bytes per line: at the top of the server folder, where
// every file is also a row of the list, and below a folder, where it is an entry only. The memory
// figures are read from a run of that benchmark alone (--benchmark_filter=ModelMemory), since the
// gets leave their own allocations behind.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <QApplication>
#include <chrono>
#include <cstring>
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
#include "engine/answers.h"
#include "engine/transferrequest.h"
#include "server/listing.h"
#include "tests/support/archive_server.h"
#include "transfer/get_batch.h"
#include "transfer/get_model.h"
#include "transfer/transfer_progress.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kFiles = 1000;
constexpr size_t kFileSize = 512;
constexpr int kListingLines = 100000;
// The time the list shows for every file (month-day-year), which the batch sets on each one.
constexpr const char* kListedTime = "12/13/2024 10:15:00 AM";

// ---- the model's memory ----

std::vector<std::string> ListingLines() {
    std::vector<std::string> out = {archive::listing_header(false)};
    for (int i = 0; i < kListingLines; ++i) {
        archive::ListingEntry e;
        e.name = "file" + std::to_string((i * 7919) % kListingLines) + ".txt";
        e.size = static_cast<uint64_t>(i) * 37 % 5000000;
        e.modified = e.captured = "20241213:101500";
        e.discard = "20270101";
        e.versions = 1;
        out.push_back(archive::listing_line(e, false));
    }
    out.emplace_back(archive::kListingTrailer);
    return out;
}

// Bytes the heap holds for the program, in every arena, large blocks included.
int64_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

// Linux keeps the resident high-water mark (VmHWM); writing 5 to clear_refs resets it.
int64_t StatusKib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::strtoll(line.c_str() + n + 1, nullptr, 10);
    return -1;
}

// Argument 0: the server folder's own listing (rows and entries); 1: a folder below it (entries).
void BM_ModelMemory(benchmark::State& state) {
    const bool below = state.range(0) == 1;
    std::vector<std::string> lines = ListingLines();
    size_t listing_bytes = 0;
    for (size_t i = 1; i + 1 < lines.size(); ++i) listing_bytes += lines[i].size();
    for (auto _ : state) {
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        const int64_t rss_before = StatusKib("VmRSS") * 1024;
        const int64_t before = HeapInUse();
        auto model = std::make_unique<GetModel>([](const std::string&) {});
        if (below) model->listing_prefix = "\\sub";
        model->ParseListing(lines);
        const int64_t after = HeapInUse();
        const int64_t rss_peak = StatusKib("VmHWM") * 1024;
        benchmark::DoNotOptimize(model->total_bytes());

        const double entries = static_cast<double>(model->transfer().size());
        if (model->transfer().size() != static_cast<size_t>(kListingLines)) {
            state.SkipWithError(
                ("the model holds " + std::to_string(model->transfer().size()) + " entries").c_str());
            break;
        }
        state.counters["entries"] = entries;
        state.counters["rows"] = static_cast<double>(model->items().size());
        state.counters["listing_B_per_line"] = static_cast<double>(listing_bytes) / entries;
        state.counters["model_B_per_entry"] = static_cast<double>(after - before) / entries;
        state.counters["rss_peak_B_per_entry"] = static_cast<double>(rss_peak - rss_before) / entries;
    }
}
BENCHMARK(BM_ModelMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// ---- the gets ----

// Never asked in these batches (every file is replaced and its folder exists); a question would
// otherwise wait for a window that is not there.
class NoPrompts : public GetBatchPrompts {
  public:
    int Replace(const std::string&) override { return static_cast<int>(engine::IDYESTOALL); }
    int TransferFailed(const std::string&, const std::string&, bool) override {
        return static_cast<int>(engine::IDCANCEL);
    }
    uint32_t ConfirmFolder(const std::string&) override { return engine::IDYESTOALL; }
};

// The log-on prompt is never needed: the profile holds the password.
struct Rig {
    Rig() {
        std::string pattern = (fs::temp_directory_path() / "pellary-get-bench-XXXXXX").string();
        root = mkdtemp(pattern.data());
        for (const char* name : {"config", "data", "runtime", "xdg", "out"})
            fs::create_directories(root / name);
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root / "xdg").c_str(), 1);
        server = std::make_unique<ArchiveServerProcess>(std::vector<std::string>{
            "--add-user", "ACME/ann:pw", "--add-cabinet", "ACME/Documents:Office", "--add-files",
            "ACME/Documents:bench\\f:" + std::to_string(kFiles) + ":" + std::to_string(kFileSize)});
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
        app->requests[0].passphrase = app->GetCurrentPassPhrase();

        values.cabinet = "Documents";
        values.server_folder = "bench";
        values.target = (root / "out").string();
        values.current_folder = root.string();
        values.replace_choice = kReplaceYes;
        values.date_order = 0;
        for (int i = 1; i <= kFiles; ++i)
            entries.push_back(
                {"\\f" + std::to_string(i), kListedTime, std::to_string(kFileSize), "", kFileSize});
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

    // The request filled for file i as the batch fills it, without the batch's checks.
    void Fill(size_t i) {
        engine::TransferRequest& r = app->requests[0];
        {
            std::lock_guard<std::recursive_mutex> guard(app->log_lock);
            r.message_lines->clear();
        }
        r.function = "get";
        r.option_text.clear();
        r.area = "Documents";
        r.class_ = "FILE";
        r.callback_data = &r;
        r.local_path = (root / "out" / ("f" + std::to_string(i + 1))).string();
        r.server_name = "bench\\f" + std::to_string(i + 1);
        r.binary = 1;
        r.local_size = r.stored_size = static_cast<int64_t>(kFileSize);
        r.bytes_transferred = 0;
        r.flags = engine::TF_REPLACE;
        r.record_length = -1;
        r.file_number = static_cast<int32_t>(i + 1);
        r.file_count = kFiles;
        r.batch_bytes_total = static_cast<int64_t>(kFiles * kFileSize);
    }

    fs::path root;
    NoWindowPorts windows;
    UnbuiltAdminServices admin;
    UnbuiltSchedulerServices scheduler;
    std::unique_ptr<ArchiveServerProcess> server;
    std::unique_ptr<CQuarlowwApp> app;
    GetBatchValues values;
    std::vector<GetEntry> entries;
    NoPrompts prompts;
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

// One batch of every file, run as the retrieving dialog runs it; false when a step failed.
bool DialogBatch(Rig& rig) {
    engine::TransferRequest& r = rig.app->requests[0];
    GetBatch batch(*rig.app, r, rig.values, rig.entries, rig.prompts);
    batch.Begin(static_cast<int64_t>(kFiles * kFileSize));
    if (!batch.TransferNextFile()) return false;
    CTransferProgress dialog(*rig.app);
    dialog.SetRequest(&r);
    dialog.SetDriver(&batch);
    dialog.SetFileNameText(r.server_name);
    const int result = dialog.DoModal();
    return result == static_cast<int>(engine::IDOK) && batch.BatchReturnCode(dialog.ReturnCode()) == 0 &&
           batch.completed() == kFiles;
}

// Logs on and fetches every file once, so that both benchmarks replace what is there.
void FirstBatch(Rig& rig) {
    static bool done = false;
    if (done) return;
    if (!DialogBatch(rig)) throw std::runtime_error("the first batch failed");
    std::error_code ec;
    if (fs::file_size(rig.root / "out" / ("f" + std::to_string(kFiles)), ec) != kFileSize)
        throw std::runtime_error("the first batch left no whole file");
    done = true;
}

void BM_GetsThroughProgressDialog(benchmark::State& state) {
    Rig& rig = TheRig();
    FirstBatch(rig);
    for (auto _ : state) {
        if (!DialogBatch(rig)) {
            state.SkipWithError("a get failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_GetsThroughProgressDialog)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_GetsStraightToEngine(benchmark::State& state) {
    Rig& rig = TheRig();
    FirstBatch(rig);
    engine::TransferRequest& r = rig.app->requests[0];
    for (auto _ : state) {
        r.batch_bytes_done = 0;
        for (size_t i = 0; i < static_cast<size_t>(kFiles); ++i) {
            rig.Fill(i);
            r.done_event.Reset();
            if (!engine::hand_over_work(&r) || !r.done_event.Wait(60s) || r.return_code != 0) {
                state.SkipWithError("a get failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_GetsStraightToEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
