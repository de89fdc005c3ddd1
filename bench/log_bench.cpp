// The daily log file and the message log's records.
// - WriteLogFile as the program makes it for every text: the settings read under the settings
//   lock, the text rewritten and masked, the file opened, one line appended, the file closed;
//   without a profile and with a full one (the settings lock then reads the profile afresh).
//   Aim: 20,000 texts a second.
// - 100,000 messages into attached records with an observer that counts, as the pane's model
//   would: the records' side of AddMessage alone (aim: 500,000 a second), and AddMessage whole,
//   which writes each text to the file too. The tree stays at 5,000 items; the resident memory
//   after 10,000 and after 100,000 messages and the process's peak are reported.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/application.h"
#include "app/log_file.h"
#include "app/message_log.h"
#include "app/passphrase_list.h"
#include "app/service_stand_ins.h"
#include "app/window_ports.h"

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

class CountingObserver : public MessageLogObserver {
  public:
    void ItemAboutToBeAdded(const MessageItem*, size_t) override { ++changes; }
    void ItemAdded(const MessageItem&) override { ++changes; }
    void ItemAboutToBeRemoved(const MessageItem&, size_t) override { ++changes; }
    void ItemRemoved(uint64_t) override { ++changes; }
    void AboutToBeCleared() override { ++changes; }
    void Cleared() override { ++changes; }
    uint64_t changes = 0;
};

// A home of its own, an application object and its log folder; with `full_profile` a profile
// with two histories of 50 entries and 20 pass phrases, saved by the program.
class BenchHome {
  public:
    explicit BenchHome(bool full_profile) {
        std::string pattern = (fs::temp_directory_path() / "pellary-log-bench-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        fs::create_directories(root_ / "config");
        fs::create_directories(root_ / "logs");
        app.SchedDir = (root_ / "logs").string();
        if (!full_profile) return;
        app.OpenProfile((root_ / "config" / "pellary.ini").string());
        app.server = "archive.example";
        app.enterprise = "ACME";
        app.userid = "ann";
        app.password = "a password";
        for (int i = 0; i < 50; ++i) {
            app.folder_history.push_back("/home/ann/projects/folder " + std::to_string(i));
            app.server_history.push_back("[*]Documents/folder " + std::to_string(i));
        }
        for (int i = 0; i < 20; ++i) {
            const std::string phrase = "pass phrase number " + std::to_string(i);
            app.passphrases.AddItem(phrase, 1700000000 + i, PassPhraseChecksum(phrase));
        }
        app.SaveSettings();
    }
    ~BenchHome() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    NoWindowPorts windows;
    UnbuiltAdminServices admin;
    UnbuiltSchedulerServices scheduler;
    CQuarlowwApp app{windows, admin, scheduler};

  private:
    fs::path root_;
};

// Lines as a transfer logs them, some rewritten, one long enough for two pieces.
const std::string kTexts[] = {
    "227 Entering Passive Mode (127,0,0,1,195,80)",
    "STOR '\\home\\ann\\projects\\report 2024.pdf'",
    "226 Transfer complete, 1,048,576 bytes in 0.21 seconds",
    "KZMP12I File /home/ann/projects/report 2024.pdf archived to [*]Documents/projects as version 3",
    std::string(300, 'x'),
};

void WriteLogFileOpeningAndClosingPerText(benchmark::State& state) {
    BenchHome home(state.range(0) != 0);
    size_t i = 0;
    for (auto _ : state) home.app.WriteLogFile(kTexts[i++ % std::size(kTexts)]);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) ? "full profile" : "no profile");
}

constexpr int kMessages = 100000;

void AddMessageIntoAttachedRecords(benchmark::State& state) {
    const bool whole = state.range(0) != 0;
    BenchHome home(false);
    CountingObserver observer;
    MessageLog& records = home.app.message_log();
    records.Attach(&observer);
    const std::time_t now = std::time(nullptr);
    double rss_at_10k = 0, rss_at_100k = 0;
    for (auto _ : state) {
        for (int n = 0; n < kMessages; ++n) {
            const std::string& text = kTexts[static_cast<size_t>(n) % 4];
            if (whole)
                home.app.AddMessage(text, 0);
            else
                records.AddMessage(text, 0, now);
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
    state.counters["items"] = static_cast<double>(records.size());
    state.counters["rss_10k_KiB"] = rss_at_10k;
    state.counters["rss_100k_KiB"] = rss_at_100k;
    state.counters["peak_rss_KiB"] = StatusKiB("VmHWM");
    state.SetLabel(whole ? "AddMessage with the file" : "records alone");
    records.Detach();
}

}  // namespace

BENCHMARK(WriteLogFileOpeningAndClosingPerText)->Arg(0)->Arg(1);
BENCHMARK(AddMessageIntoAttachedRecords)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
