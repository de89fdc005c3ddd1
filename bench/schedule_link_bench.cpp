// The schedule-server link over the user's socket: a "stat" round trip through SendScheduleCommand
// (the requester hands the request to the client thread and waits for its reply) beside a bare
// ping-pong of the same bytes over an AF_UNIX socket pair with one thread answering; a "list" of
// 1,000 items end to end; and the server's resident memory after 10,000 requests on one connection.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "scheduler/schedule_link.h"
#include "scheduler/schedule_server.h"
#include "scheduler/transfer_schedule.h"

namespace {

namespace fs = std::filesystem;

// A server host over the given store. Apart from the store, the schedule folder and the date
// format, it answers with fixed values: it never runs the scheduler and reports 0 of 0 for
// progress.
class Host : public ScheduleServerHost {
  public:
    Host(CTransferSchedule* store, std::string folder) : store_(store), folder_(std::move(folder)) {}
    CTransferSchedule* GetSchedules() override { return store_; }
    void StartScheduler() override {}
    void StopScheduler(bool) override {}
    bool IsSchedulerRunning() override { return false; }
    void RefreshSettings() override {}
    std::string ScheduleFolder() override { return folder_; }
    std::string DateTimeFormat() override { return "%m/%d/%Y %I:%M:%S %p"; }
    ScheduleItemContext ItemContext() override { return {}; }
    void RunProgress(const CScheduledItem&, int64_t* done, int64_t* total) override { *done = *total = 0; }
    void WriteLogFile(const std::string&) override {}

  private:
    CTransferSchedule* store_;
    std::string folder_;
};

// Service control that reports kRunning and succeeds on every call.
class Running : public ServiceControl {
  public:
    bool Open() override { return true; }
    State Query() override { return State::kRunning; }
    bool Start() override { return true; }
    bool Continue() override { return true; }
};

// A server on a store of `items` items and a link logged on to it, in a temporary runtime folder.
struct Pair {
    // The run folder is made owner-only and XDG_RUNTIME_DIR is pointed at it before the server
    // starts on ScheduleSocketPath().
    explicit Pair(int items) {
        std::string pattern = (fs::temp_directory_path() / "pellary-link-bench-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        fs::create_directories(root / "run");
        // owner_all replaces the permission bits with exactly 0700.
        fs::permissions(root / "run", fs::perms::owner_all);
        fs::create_directories(root / "sched");
        ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
        profile = std::make_unique<platform::IniFile>((root / "p.ini").string());
        TransferScheduleSetup setup;
        setup.folder = (root / "sched").string();
        setup.profile = profile.get();
        store = std::make_unique<LocalTransferSchedule>(setup);
        store->LoadAndRepair();
        // Every item belongs to ACME/ann, is weekly and carries one file list naming one path.
        // AddItem is given empty enterprise and user arguments.
        for (int i = 0; i < items; ++i) {
            auto item = std::make_shared<CScheduledItem>();
            item->description = "Nightly backup of project " + std::to_string(i);
            item->enterprise = "ACME";
            item->userid = "ann";
            item->frequency = kWeekly;
            item->weekdays = 0x22;
            item->lists.push_back(std::make_unique<CScheduledItemFileList>());
            item->lists.back()->files = {"/home/ann/project/" + std::to_string(i)};
            store->AddItem(item, "", "");
        }
        host = std::make_unique<Host>(store.get(), setup.folder);
        // The server keeps references to host and ring. Both are members declared before server,
        // so they are built before it and outlive it.
        server = std::make_unique<ScheduleServer>(*host, ring);
        server->StartSocketServer(ScheduleSocketPath());
        ScheduleServerLink::Setup link_setup;
        link_setup.service = &running;
        link_setup.enterprise = [] { return std::string("ACME"); };
        link_setup.userid = [] { return std::string("ann"); };
        link = std::make_unique<ScheduleServerLink>(link_setup);
        // One stat at construction makes the first exchange before any timed loop starts.
        link->SendScheduleCommand("stat");
    }
    // The link goes first, then the server, so no request is in flight when the server and the
    // store and host it uses are destroyed; only then is the folder removed.
    ~Pair() {
        link.reset();
        server.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
    std::unique_ptr<platform::IniFile> profile;
    std::unique_ptr<LocalTransferSchedule> store;
    std::unique_ptr<Host> host;
    ScheduleMessageRing ring;
    std::unique_ptr<ScheduleServer> server;
    Running running;
    std::unique_ptr<ScheduleServerLink> link;
};

void BM_StatThroughLink(benchmark::State& state) {
    // An empty store, so the timing is the round trip alone.
    Pair pair(0);
    for (auto _ : state) benchmark::DoNotOptimize(pair.link->SendScheduleCommand("stat"));
}
BENCHMARK(BM_StatThroughLink)->UseRealTime();

// A baseline with no link or server: one thread answers each recv with a fixed 10-byte reply. Only
// one request is ever outstanding, since the requester waits for each reply before sending again.
void BM_StatBarePingPong(benchmark::State& state) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    std::thread answer([fd = fds[1]] {
        char buffer[64];
        // sizeof − 1 leaves out the terminating NUL, here and in the request.
        const char reply[] = "ok:false\r\n";
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) ::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
    });
    const char request[] = "stat\r\n";
    char buffer[64];
    for (auto _ : state) {
        ::send(fds[0], request, sizeof request - 1, MSG_NOSIGNAL);
        benchmark::DoNotOptimize(::recv(fds[0], buffer, sizeof buffer, 0));
    }
    ::shutdown(fds[0], SHUT_RDWR);
    answer.join();
    ::close(fds[0]);
    ::close(fds[1]);
}
BENCHMARK(BM_StatBarePingPong)->UseRealTime();

void BM_List1000Items(benchmark::State& state) {
    Pair pair(1000);
    std::vector<std::string> lines;
    for (auto _ : state) {
        // Cleared each time so the counter reports the lines of a single list reply.
        lines.clear();
        pair.link->SendScheduleCommand("list", {&lines, nullptr});
    }
    state.counters["lines"] = static_cast<double>(lines.size());
}
BENCHMARK(BM_List1000Items)->UseRealTime()->Unit(benchmark::kMillisecond);

// Reads this process's resident size from the VmRSS line of /proc/self/status, which holds a
// number of kB; atol skips the leading spaces and stops at " kB". Returns 0 if the line is not
// found. The server runs in this process, so its memory is included.
long ResidentKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

void BM_ServerMemoryOver10000Requests(benchmark::State& state) {
    Pair pair(100);
    std::vector<std::string> lines;
    // A thousand warm-up requests before the baseline, so allocations made by the first requests
    // fall outside the measured growth.
    for (int i = 0; i < 1000; ++i) pair.link->SendScheduleCommand("getd", {&lines, nullptr});
    const long before = ResidentKiB();
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i) {
            lines.clear();
            // Even i sends "stat" and odd i sends "getd", so the 10,000 requests split 5,000 each.
            // With Iterations(1) the loop runs exactly once, and the growth is measured over
            // exactly 10,000 requests; it can come out negative.
            pair.link->SendScheduleCommand(i % 2 ? "getd" : "stat", {&lines, nullptr});
        }
    }
    state.counters["rss_growth_KiB"] = static_cast<double>(ResidentKiB() - before);
}
BENCHMARK(BM_ServerMemoryOver10000Requests)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
