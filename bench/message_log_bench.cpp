// The message log pane over the application's records, on Qt's offscreen platform.
// - 100,000 messages through the 5,000-item cap with the pane attached and shown: the tree's side
//   (records, model and view; the view lays itself out when the event loop runs, here after every
//   100 messages) and the application's AddMessage whole (each text also appended to the day's
//   log file). Aim: 20 us a message. The resident memory after 10,000 and 100,000 messages shows
//   whether it stays flat.
// - Copy All of a full tree of 5,000 items: the text alone, and the pane's command with the
//   clipboard. Aim: 50 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/application.h"
#include "app/message_log.h"
#include "app/service_stand_ins.h"
#include "app/window_ports.h"
#include "window/message_copy.h"
#include "window/message_log_view.h"
#include "window/quarloww_doc.h"

namespace fs = std::filesystem;

namespace {

double StatusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size()));
    return 0;
}

// An application object with its log folder, and the message log pane shown over its records.
class BenchPane {
  public:
    BenchPane() {
        std::string pattern = (fs::temp_directory_path() / "pellary-msglog-bench-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        fs::create_directories(root_ / "logs");
        app.SchedDir = (root_ / "logs").string();
        pane = new CMsgLogTree(app, doc, QStringLiteral("MessageLog"), 6, "messagesview.htm");
        pane->resize(900, 200);
        pane->show();
        QCoreApplication::processEvents();
    }
    ~BenchPane() {
        delete pane;
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    NoWindowPorts windows;
    UnbuiltAdminServices admin;
    UnbuiltSchedulerServices scheduler;
    CQuarlowwApp app{windows, admin, scheduler};
    CQuarlowwDoc doc{app};
    CMsgLogTree* pane = nullptr;

  private:
    fs::path root_;
};

const std::string kTexts[] = {
    "227 Entering Passive Mode (127,0,0,1,195,80)",
    "STOR '/home/ann/projects/report 2024.pdf'",
    "226 Transfer complete, 1,048,576 bytes in 0.21 seconds",
    "KZMP12I File /home/ann/projects/report 2024.pdf archived to [*]Documents/projects as version 3",
};

constexpr int kMessages = 100000;

void AddMessageWithThePaneAttached(benchmark::State& state) {
    const bool whole = state.range(0) != 0;
    BenchPane bench;
    MessageLog& records = bench.app.message_log();
    const std::time_t now = std::time(nullptr);
    double rss_at_10k = 0, rss_at_100k = 0;
    for (auto _ : state) {
        for (int n = 0; n < kMessages; ++n) {
            const std::string& text = kTexts[static_cast<size_t>(n) % std::size(kTexts)];
            if (whole)
                bench.app.AddMessage(text, 0);
            else
                records.AddMessage(text, 0, now);
            if (n % 100 == 99) QCoreApplication::processEvents();
            if (n == 9999) {
                state.PauseTiming();
                rss_at_10k = StatusKiB("VmRSS");
                state.ResumeTiming();
            }
        }
        state.PauseTiming();
        rss_at_100k = StatusKiB("VmRSS");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
    state.counters["us_per_message"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kMessages),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["items"] = static_cast<double>(records.size());
    state.counters["rows"] = bench.pane->model()->rowCount();
    state.counters["rss_10k_KiB"] = rss_at_10k;
    state.counters["rss_100k_KiB"] = rss_at_100k;
    state.counters["peak_rss_KiB"] = StatusKiB("VmHWM");
    state.SetLabel(whole ? "AddMessage with the file" : "records, model and view");
}

void CopyAllOfAFullTree(benchmark::State& state) {
    const bool with_clipboard = state.range(0) != 0;
    BenchPane bench;
    MessageLog& records = bench.app.message_log();
    const std::time_t now = std::time(nullptr);
    // Blocks of a heading and four lines, as requests leave them, up to the cap.
    for (int n = 0; records.size() < MessageLog::kMaxItems; ++n) {
        if (n % 2 == 0) {
            records.AddMessage(kTexts[static_cast<size_t>(n) % std::size(kTexts)], 0, now);
        } else {
            records.AddBlock({"02:15 PM **** cmd show area * ****", "02:15 PM " + kTexts[0],
                              "02:15 PM " + kTexts[1], "02:15 PM " + kTexts[2], "02:15 PM " + kTexts[3]},
                             false, 0);
        }
    }
    QCoreApplication::processEvents();
    size_t bytes = 0;
    for (auto _ : state) {
        if (with_clipboard) {
            bench.pane->OnCommand(cmd::kCopyAllMessages);
        } else {
            const std::optional<std::string> text = AllMessagesText(records, "header", kAllImages);
            bytes = text ? text->size() : 0;
            benchmark::DoNotOptimize(bytes);
        }
    }
    state.counters["items"] = static_cast<double>(records.size());
    if (!with_clipboard) state.counters["bytes"] = static_cast<double>(bytes);
    state.SetLabel(with_clipboard ? "the pane's command, clipboard included" : "the text alone");
}

}  // namespace

BENCHMARK(AddMessageWithThePaneAttached)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(CopyAllOfAFullTree)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qt(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
