// A server command through the application's command runner beside the engine's bare hand-over of
// the same command, against the stand-in archive server over loopback. Both run on a session that
// is already logged on; the difference is what the runner adds per command (heading and closing
// lines, the log file, the failure report, the wait's passes). Figures are wall-clock time per
// command. The profile and the server's data live in a fresh folder under the temporary directory.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/application.h"
#include "app/command_runner.h"
#include "app/demo_profile.h"
#include "app/service_stand_ins.h"
#include "app/window_ports.h"
#include "tests/support/archive_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kCommand = "cmd show area *";

// One application object logged on to one stand-in for the whole run.
struct Rig {
    Rig() {
        std::string pattern = (fs::temp_directory_path() / "pellary-runner-bench-XXXXXX").string();
        root = mkdtemp(pattern.data());
        for (const char* name : {"config", "data", "runtime", "xdg"}) fs::create_directories(root / name);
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
    }
    ~Rig() {
        for (engine::TransferRequest* r : {&app->requests[0], &app->requests[1]}) {
            if (r->thread_handle && r->thread_handle->Running()) {
                r->function = "quit";
                r->work_event.Set();
                r->thread_handle->WaitEnded(60s);
            }
        }
        app.reset();
        server.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    fs::path root;
    NoWindowPorts windows;
    UnbuiltAdminServices admin;
    UnbuiltSchedulerServices scheduler;
    std::unique_ptr<ArchiveServerProcess> server;
    std::unique_ptr<CQuarlowwApp> app;
};

Rig& TheRig() {
    static Rig rig;
    return rig;
}

void BM_RunnerCommand(benchmark::State& state) {
    CQuarlowwApp& app = *TheRig().app;
    if (!app.RunServerCommand(kCommand, nullptr, false, false)) throw std::runtime_error("not started");
    for (auto _ : state) {
        if (!app.RunServerCommand(kCommand, nullptr, false, false) || app.transfer().GetResult() != 0) {
            state.SkipWithError("the command failed");
            break;
        }
    }
}
BENCHMARK(BM_RunnerCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BareHandOver(benchmark::State& state) {
    CQuarlowwApp& app = *TheRig().app;
    // The same session as the runner's, logged on by it.
    if (!app.RunServerCommand(kCommand, nullptr, false, false)) throw std::runtime_error("not started");
    engine::TransferRequest& r = app.requests[0];
    for (auto _ : state) {
        r.function = "cmd";
        r.server_name = kCommand;
        r.flags = 0;
        if (!engine::hand_over_work(&r) || !r.done_event.Wait(60s) || r.return_code != 0) {
            state.SkipWithError("the command failed");
            break;
        }
        std::lock_guard<std::recursive_mutex> guard(app.log_lock);
        r.message_lines->clear();
    }
}
BENCHMARK(BM_BareHandOver)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
