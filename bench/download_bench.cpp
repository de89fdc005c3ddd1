// The new version's installer fetched through VersionCheckThread (the download dialog's worker:
// a temporary file, fsync and rename, progress posted to a window) beside libcurl writing the same
// file alone, from python's http.server over loopback. Figures are bytes per second; the worker's
// progress messages per second are counted, which the posting interval bounds whatever the size.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "app/admin_services.h"
#include "app/version_check.h"
#include "platform/window_message.h"
#include "tests/support/http_server.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kInstallerBytes = 256u << 20;

struct Rig {
    Rig() {
        std::string pattern = (fs::temp_directory_path() / "pellary-download-bench-XXXXXX").string();
        root = mkdtemp(pattern.data());
        http = std::make_unique<HttpServer>();
        // Not compressible and not all one byte, as an installer is not.
        std::string bytes(kInstallerBytes, '\0');
        uint32_t x = 12345;
        for (char& c : bytes) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 24);
        }
        http->Put("setup.run", bytes);
        url = http->Url("setup.run");
    }
    ~Rig() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
    std::unique_ptr<HttpServer> http;
    std::string url;
};

Rig& TheRig() {
    static Rig rig;
    return rig;
}

void BM_InstallerThroughVersionCheckThread(benchmark::State& state) {
    Rig& rig = TheRig();
    std::atomic<int64_t> progress{0};
    const platform::WindowHandle window = platform::RegisterWindow([&](const platform::WindowMessage& m) {
        if (m.message == WM_DOWNLOAD_PROGRESS) ++progress;
    });
    double seconds = 0;
    for (auto _ : state) {
        VersionCheckRequest request;
        request.location = rig.url;
        request.local_file = (rig.root / "through-thread.run").string();
        request.notify_window = window;
        const auto start = std::chrono::steady_clock::now();
        VersionCheckThread(request);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    platform::UnregisterWindow(window);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kInstallerBytes));
    state.counters["progress_per_s"] = benchmark::Counter(static_cast<double>(progress) / seconds);
}
BENCHMARK(BM_InstallerThroughVersionCheckThread)->Unit(benchmark::kMillisecond)->UseRealTime();

size_t WriteAll(char* data, size_t size, size_t count, void* user) {
    const int fd = *static_cast<int*>(user);
    size_t at = 0;
    while (at < size * count) {
        const ssize_t n = ::write(fd, data + at, size * count - at);
        if (n <= 0) return at;
        at += static_cast<size_t>(n);
    }
    return at;
}

void BM_InstallerByLibcurlAlone(benchmark::State& state) {
    Rig& rig = TheRig();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string path = (rig.root / "curl-alone.run").string();
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        CURL* c = curl_easy_init();
        curl_easy_setopt(c, CURLOPT_URL, rig.url.c_str());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteAll);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &fd);
        curl_easy_perform(c);
        curl_easy_cleanup(c);
        ::fsync(fd);
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kInstallerBytes));
}
BENCHMARK(BM_InstallerByLibcurlAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
