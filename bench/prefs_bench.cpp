// The administration dialogs as a user opens them, on Qt's offscreen platform:
// - the preferences sheet with remote client support on (its eight pages; nine in the setup wizard,
//   which adds the introduction) over an application holding 20 pass phrases, from construction
//   until the first paint of the shown sheet has been done. Aim: 80 ms.
// - the log-on dialog over a profile of 50 alternate servers with 20 users each: the model's fill
//   (server, enterprise and user lists, the saved password, the cabinet mask) into the controls,
//   then shown to its first paint. Aim: 30 ms.
// The process's peak resident memory is reported beside them. "first_ms" is the first build of
// the run, before Qt has its fonts and style caches warm.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "admin/password_dialog.h"
#include "admin/preferences_sheet.h"
#include "app/application.h"
#include "app/hex_text.h"
#include "app/scrambled_text.h"
#include "app/service_stand_ins.h"
#include "app/window_ports.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPassPhrases = 20;
constexpr int kServers = 50;
constexpr int kUsersPerServer = 20;
// A dialog that has not painted by then never will: the run is reported as failed, not hung.
constexpr qint64 kPaintPatienceMs = 5000;

// Peak resident set of this process in KiB (VmHWM).
double PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6));
    return 0;
}

// Notes the first paint a widget receives.
class PaintWatch : public QObject {
  public:
    explicit PaintWatch(QWidget* widget) { widget->installEventFilter(this); }
    bool painted = false;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

// Shows the dialog and runs the event loop until it has been painted. The window system's paint
// of a top-level window draws the whole widget tree in one pass, so once the dialog itself has
// had its paint and the loop has returned, every control on it has been drawn too.
bool ShowToFirstPaint(QWidget& dialog) {
    PaintWatch watch(&dialog);
    dialog.show();
    QElapsedTimer waited;
    waited.start();
    while (!watch.painted) {
        if (waited.elapsed() > kPaintPatienceMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A home of its own (XDG folders under a temporary folder) for the run's application objects.
class BenchHome {
  public:
    BenchHome() {
        std::string pattern = (fs::temp_directory_path() / "pellary-prefs-bench-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        for (const char* name : {"config/Pellary", "data", "runtime", "xdg"})
            fs::create_directories(root_ / name);
        setenv("HOME", root_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root_ / "xdg").c_str(), 1);
        unsetenv("U3_DEVICE_PATH");
        unsetenv("U3_APP_DATA_PATH");
    }
    ~BenchHome() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string profile() const { return (root_ / "config" / "Pellary" / "pellary.ini").string(); }

  private:
    fs::path root_;
};

// An application object as the program has it once started: folders settled, the profile open
// and loaded. No window ports: the dialogs draw themselves and need no frame.
struct BenchApp {
    explicit BenchApp(const BenchHome& home) {
        app.SettleFolders();
        app.OpenProfile(home.profile());
        app.LoadGlobalSettings();
        if (!app.CurrentUser.empty()) app.LoadUserSettings(app.CurrentUser);
    }
    NoWindowPorts windows;
    UnbuiltAdminServices admin;
    UnbuiltSchedulerServices scheduler;
    CQuarlowwApp app{windows, admin, scheduler};
};

std::string ServerName(int s) {
    return "archive" + std::to_string(s) + ".example:8021";
}

// 50 servers in the Global altserver list; each server's section names its 20 users (one
// enterprise per server) as AltCurrentUser and the last of them as CurrentUser; each user's section
// holds a saved password and a cabinet mask. The program's own server is the first.
void WriteManyServersProfile(const BenchHome& home) {
    std::string text = "[Global]\nserver=archive0.example\nport=8021\naltserver=";
    for (int s = 0; s < kServers; ++s) text += (s ? "," : "") + ServerName(s);
    text += "\nCurrentUser=ENT0/" + HexEncode("user0_" + std::to_string(kUsersPerServer - 1)) + "\n";
    std::string users;
    for (int s = 0; s < kServers; ++s) {
        const std::string enterprise = "ENT" + std::to_string(s);
        std::string sections;
        for (int u = 0; u < kUsersPerServer; ++u) {
            const std::string userid = "user" + std::to_string(s) + "_" + std::to_string(u);
            const std::string section = enterprise + "/" + HexEncode(userid);
            sections += (u ? "," : "") + section;
            users += "[" + section + "]\nenterprise=" + enterprise + "\nuserid=" + userid +
                     "\ntoken=" + ScrambleText("password of " + userid, userid) +
                     "\nhex=1\nCabinetSelectionMask=Doc*\n";
        }
        text += "[" + ServerName(s) + "]\nCurrentUser=" + sections.substr(sections.rfind(',') + 1) +
                "\nAltCurrentUser=" + sections + "\n";
    }
    std::ofstream(home.profile(), std::ios::binary | std::ios::trunc) << text << users;
}

void PreferencesSheetToFirstPaint(benchmark::State& state) {
    const bool wizard = state.range(0) != 0;
    BenchHome home;
    BenchApp bench(home);
    CQuarlowwApp& app = bench.app;
    app.enterprise = "ACME";
    app.userid = "ann";
    app.password = "a password";
    app.Rserver = "unix.example";
    if (!app.GetRemoteClientSupport()) app.ToggleRemoteClientSupport();
    for (int i = 0; i < kPassPhrases; ++i)
        app.AddPassPhrase("pass phrase number " + std::to_string(i), i == 3);

    int pages = 0;
    double first_ms = -1;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto sheet = std::make_unique<CQuarlowParameters>(app, "Kyv Preferences", wizard);
        if (!ShowToFirstPaint(*sheet)) {
            state.SkipWithError("the sheet was never painted");
            break;
        }
        state.PauseTiming();
        if (first_ms < 0)
            first_ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        pages = sheet->GetPageCount();
        sheet.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["pages"] = pages;
    state.counters["first_ms"] = first_ms;
    state.counters["peak_rss_KiB"] = PeakResidentKiB();
}

void LogonDialogToFirstPaint(benchmark::State& state) {
    BenchHome home;
    WriteManyServersProfile(home);
    BenchApp bench(home);
    CQuarlowwApp& app = bench.app;

    size_t servers = 0, users = 0;
    bool password_found = false;
    double first_ms = -1;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // As the admin services open it: the caller's identity in, no password given, so the saved
        // one is looked up.
        auto dialog = std::make_unique<CPasswordDialog>(app);
        LogonDialogModel& model = dialog->model();
        model.enterprise = app.enterprise;
        model.userid = app.userid;
        dialog->OnInitDialog();
        if (!ShowToFirstPaint(*dialog)) {
            state.SkipWithError("the dialog was never painted");
            break;
        }
        state.PauseTiming();
        if (first_ms < 0)
            first_ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        servers = model.servers.entries.size();
        users = model.users.entries.size();
        password_found = !model.password.empty();
        dialog.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    if (servers != static_cast<size_t>(kServers) || users != static_cast<size_t>(kUsersPerServer) ||
        !password_found)
        state.SkipWithError("the dialog was not filled from the profile");
    state.counters["servers"] = static_cast<double>(servers);
    state.counters["users"] = static_cast<double>(users);
    state.counters["first_ms"] = first_ms;
    state.counters["peak_rss_KiB"] = PeakResidentKiB();
}

}  // namespace

BENCHMARK(PreferencesSheetToFirstPaint)->ArgName("wizard")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LogonDialogToFirstPaint)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication qapp(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
