// The schedule dialog opened on a new item over a store of 1,000 items (its description list is one
// walk of the store) beside that walk alone; and the properties text and the file-list rows of an
// item whose list holds 10,000 entries. Figures are per opening, and entries per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QTimer>
#include <filesystem>

#include "app/application.h"
#include "app/service_stand_ins.h"
#include "app/window_ports.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "scheduler/schedule_dialog.h"
#include "scheduler/schedule_file_list_rows.h"
#include "scheduler/schedule_properties.h"
#include "scheduler/transfer_schedule.h"

namespace {

namespace fs = std::filesystem;

// Makes a unique folder under the temporary directory with an empty "sched" subfolder, and removes
// it with everything in it when the object goes out of scope. Removal errors go into ec, so the
// destructor never throws.
struct Folder {
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "pellary-dialog-bench-XXXXXX").string();
        // mkdtemp writes the unique suffix over the trailing XXXXXX in the buffer itself, which is
        // why the pattern is a mutable string passed through data().
        root = mkdtemp(pattern.data());
        fs::create_directories(root / "sched");
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

// Scheduler services whose Schedule() returns the store the benchmark builds. store must be set
// before anything calls Schedule(), because Schedule() dereferences it unchecked.
class StoreServices : public UnbuiltSchedulerServices {
  public:
    CTransferSchedule& Schedule() override { return *store; }
    std::unique_ptr<LocalTransferSchedule> store;
};

// One item with a single file list of `entries` names under one local folder and cabinet. For
// example, LargeItem(3) lists report-0.doc, report-1.doc and report-2.doc.
std::unique_ptr<CScheduledItem> LargeItem(int entries) {
    auto item = std::make_unique<CScheduledItem>();
    auto list = std::make_unique<CScheduledItemFileList>();
    list->local_folder = "/home/ann/projects/";
    list->cabinet = "Documents";
    for (int i = 0; i < entries; ++i) list->files.push_back("report-" + std::to_string(i) + ".doc");
    item->lists.push_back(std::move(list));
    return item;
}

void BM_ScheduleDialogNewItem(benchmark::State& state) {
    Folder folder;
    // Set before the application object is built, so its configuration lookups resolve inside this
    // run's folder.
    setenv("XDG_CONFIG_HOME", folder.root.c_str(), 1);
    NoWindowPorts windows;
    UnbuiltAdminServices admin;
    StoreServices scheduler;
    CQuarlowwApp app(windows, admin, scheduler);
    // The enterprise and user are set directly, with no logon. The descriptions walked below are
    // those of ACME/ann.
    app.enterprise = "ACME";
    app.userid = "ann";
    platform::IniFile profile((folder.root / "pellary.ini").string());
    TransferScheduleSetup setup;
    setup.folder = (folder.root / "sched").string();
    setup.profile = &profile;
    // The store must exist before the first dialog opens, since StoreServices::Schedule()
    // dereferences it.
    scheduler.store = std::make_unique<LocalTransferSchedule>(setup);
    scheduler.store->LoadAndRepair();
    // Users alternate by index: odd i goes to ann and even i to bob. That gives 500 of the 1,000
    // items to each, so the ACME/ann walk skips half the store.
    for (int i = 0; i < 1000; ++i) {
        auto item = std::make_shared<CScheduledItem>();
        item->description = "Nightly backup of project " + std::to_string(i);
        item->enterprise = "ACME";
        item->userid = i % 2 ? "ann" : "bob";
        scheduler.store->AddItem(item, "ACME", item->userid);
    }
    // Built once, outside the loop, so only the dialog's construction, SetItem and opening are
    // timed.
    const auto fresh = LargeItem(1);
    for (auto _ : state) {
        CScheduleDialog d(app);
        d.SetItem(*fresh);
        // The zero-delay timer fires once events are processed during DoModal. It rejects the
        // dialog, so DoModal returns with no user input and each iteration times one open and
        // close.
        QTimer::singleShot(0, &d, [&d] { d.reject(); });
        benchmark::DoNotOptimize(d.DoModal());
    }
}
BENCHMARK(BM_ScheduleDialogNewItem)->Unit(benchmark::kMillisecond);

// The same 1,000-item store with no application or dialog: only GetDescriptions for ACME/ann and
// BuildDescriptionEntries, the walk the dialog's description list rests on.
void BM_StoreDescriptionsAlone(benchmark::State& state) {
    Folder folder;
    platform::IniFile profile((folder.root / "pellary.ini").string());
    TransferScheduleSetup setup;
    setup.folder = (folder.root / "sched").string();
    setup.profile = &profile;
    LocalTransferSchedule store(setup);
    store.LoadAndRepair();
    for (int i = 0; i < 1000; ++i) {
        auto item = std::make_shared<CScheduledItem>();
        item->description = "Nightly backup of project " + std::to_string(i);
        item->enterprise = "ACME";
        item->userid = i % 2 ? "ann" : "bob";
        store.AddItem(item, "ACME", item->userid);
    }
    std::vector<std::string> lines;
    for (auto _ : state) {
        store.GetDescriptions(&lines, "ACME", "ann");
        benchmark::DoNotOptimize(BuildDescriptionEntries(true, lines));
    }
}
BENCHMARK(BM_StoreDescriptionsAlone)->Unit(benchmark::kMillisecond);

void BM_PropertiesLines10k(benchmark::State& state) {
    const auto item = LargeItem(10'000);
    for (auto _ : state)
        benchmark::DoNotOptimize(BuildPropertiesLines(*item, nullptr, "%m/%d/%Y %I:%M:%S %p"));
    // Multiplying by the 10,000 entries makes the reported rate entries per second, not calls per
    // second.
    state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_PropertiesLines10k)->Unit(benchmark::kMillisecond);

void BM_FileListRows10k(benchmark::State& state) {
    const auto item = LargeItem(10'000);
    for (auto _ : state) benchmark::DoNotOptimize(BuildFileListRows(*item, nullptr));
    state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_FileListRows10k)->Unit(benchmark::kMillisecond);

}  // namespace

// A hand-written main instead of BENCHMARK_MAIN, because a QApplication must exist before any
// dialog is built.
int main(int argc, char** argv) {
    // The last argument 0 keeps any QT_QPA_PLATFORM already set. Otherwise the offscreen platform
    // lets the dialogs run with no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qt(argc, argv);
    // Every message box is answered with IDOK at once, so no run stops waiting on a user.
    engine::set_message_box_presenter([](const std::string&, uint32_t, uint32_t) { return engine::IDOK; }, 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
