// The new-version check: the version file's entries, the comparison of version texts, and the
// check's thread against python's http.server (and, for answers that server cannot give, a small
// scripted HTTP peer) on loopback.
#include "app/version_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "tests/app/app_fixture.h"
#include "tests/support/http_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kResultWait = 60s;  // generous: the sanitizers and a busy machine slow a fetch

// ---- the version file's entries and the version comparison ----

const std::string kAddress = "http://downloads.invalid/pellary-3.90.bin";

// `front` padded with blanks to `size` bytes, then `back`.
std::string Padded(std::string front, size_t size, const std::string& back) {
    front.resize(size, ' ');
    return front + back;
}

TEST(VersionFileTest, EntriesAreReadInTheirOrderFromTheFirst1023Bytes) {
    struct Case {
        const char* name;
        std::string text;
        int code;
        std::string version, file;
    };
    const std::string both = "Version(3.85)File(" + kAddress + ")";
    const Case cases[] = {
        {"all three, text around them",
         "Pellary\r\nVersion(3.85)\r\nFile(" + kAddress + ")\r\nLatestVersion(3.90)\r\nend", 0, "3.90",
         kAddress},
        {"no LatestVersion", both, 0, "3.85", kAddress},
        {"no File", "Version(3.85) and nothing more", 8, "3.85", ""},
        {"no Version", "File(" + kAddress + ")", 8, "", ""},
        {"LatestVersion taken for Version", "File(" + kAddress + ")LatestVersion(3.90)", 8, "3.90", ""},
        {"empty file", "", 8, "", ""},
        {"Version without )", "Version(3.85", 8, "", ""},
        {"File without )", "Version(3.85)File(" + kAddress, 8, "3.85", ""},
        {"LatestVersion without )", both + "LatestVersion(3.90", 8, "3.85", kAddress},
        {"File before Version is not seen", "File(" + kAddress + ")Version(3.85)", 8, "3.85", ""},
        {"LatestVersion before File is not seen", "Version(3.85)LatestVersion(3.90)File(" + kAddress + ")", 0,
         "3.85", kAddress},
        {"File that is no web address", "Version(3.85)File(file:///etc/passwd)LatestVersion(3.90)", 8, "3.85",
         ""},
        {"scheme in capitals", "Version(3.85)File(HTTPS://host/x.bin)", 0, "3.85", "HTTPS://host/x.bin"},
        {"LatestVersion after byte 1023", Padded(both, 1023, "LatestVersion(3.90)"), 0, "3.85", kAddress},
        {"LatestVersion's ) is byte 1024", Padded(both, 1005, "LatestVersion(3.90)"), 8, "3.85", kAddress},
        {"File after byte 1023", Padded("Version(3.85)", 1023, "File(" + kAddress + ")"), 8, "3.85", ""},
        {"a NUL byte ends the text", "Version(3.85)" + std::string(1, '\0') + "File(" + kAddress + ")", 8,
         "3.85", ""},
    };
    for (const Case& c : cases) {
        std::string version, file;
        EXPECT_EQ(ParseVersionFile(c.text, &version, &file), c.code) << c.name;
        EXPECT_EQ(version, c.version) << c.name;
        EXPECT_EQ(file, c.file) << c.name;
    }
}

TEST(VersionFileTest, NewerComparesMajorThenMinorAsWholeNumbers) {
    ASSERT_EQ(std::string(CQuarlowwApp::kVersionText).substr(0, 5), "3.84 ");
    const std::pair<const char*, bool> cases[] = {
        {"3.85", true},
        {"4.0", true},
        {"3.84", false},
        {"3.9", false},  // 9 is less than 84
        {"3.100", true},
        {"3.85 beta", true},
        {"2.99", false},
        {"385", false},  // no ".": major 0
        {"", false},
        {"v4.0", false},
        {"99999999999999999999999.0", true},  // too large for any integer: still newer, no overflow
        {"3.99999999999999999999999", true},
    };
    for (const auto& [text, newer] : cases) EXPECT_EQ(CQuarlowwApp::IsNewerVersion(text), newer) << text;
}

// ---- the check's thread ----

// A window as the program's receivers are: what is posted to it is recorded; `hook` (set before a
// check starts) also sees each message, on the posting thread.
class RecordingWindow {
  public:
    RecordingWindow() {
        handle = platform::RegisterWindow([this](const platform::WindowMessage& m) {
            {
                std::lock_guard lock(mutex_);
                messages_.push_back(m);
            }
            changed_.notify_all();
            if (hook) hook(m);
        });
    }
    ~RecordingWindow() { Close(); }
    // The window goes away: later posts find no one.
    void Close() { platform::UnregisterWindow(handle); }

    // The code of the next WM_VERSION_INFO_READY; none when it does not come in time.
    std::optional<int> WaitResult(std::chrono::milliseconds timeout = kResultWait) {
        std::unique_lock lock(mutex_);
        std::optional<int> code;
        changed_.wait_for(lock, timeout, [&] {
            for (; looked_at_ < messages_.size(); ++looked_at_) {
                if (messages_[looked_at_].message == WM_VERSION_INFO_READY) {
                    code = static_cast<int>(messages_[looked_at_++].wparam);
                    return true;
                }
            }
            return false;
        });
        return code;
    }
    std::vector<platform::WindowMessage> Messages(uint32_t message) {
        std::lock_guard lock(mutex_);
        std::vector<platform::WindowMessage> found;
        for (const auto& m : messages_)
            if (m.message == message) found.push_back(m);
        return found;
    }
    void Forget() {
        std::lock_guard lock(mutex_);
        messages_.clear();
        looked_at_ = 0;
    }

    platform::WindowHandle handle = 0;
    std::function<void(const platform::WindowMessage&)> hook;

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<platform::WindowMessage> messages_;
    size_t looked_at_ = 0;
};

// A loopback HTTP peer for answers python's server cannot be made to give. Every connection gets
// `head` once its request has arrived, then, once released (at once unless `hold`), `rest`, and is
// closed.
class ScriptedHttpPeer {
  public:
    ScriptedHttpPeer(std::string head, std::string rest = {}, bool hold = false)
        : head_(std::move(head)), rest_(std::move(rest)), released_(platform::Event::Reset::Manual, !hold) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listen_fd_, 8) != 0 ||
            ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("no loopback listener");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedHttpPeer() {
        Release();
        ::shutdown(listen_fd_, SHUT_RDWR);  // ends the accept
        thread_.join();
        ::close(listen_fd_);
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
    }
    bool WaitHeadSent() { return head_sent_.Wait(kResultWait); }
    void Release() { released_.Set(); }

  private:
    void Serve() {
        for (;;) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::string request;
            char buf[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            SendAll(fd, head_);
            head_sent_.Set();
            released_.Wait();
            SendAll(fd, rest_);
            ::close(fd);
        }
    }
    static void SendAll(int fd, const std::string& text) {
        for (size_t at = 0; at < text.size();) {
            const ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return;
            at += static_cast<size_t>(n);
        }
    }

    std::string head_, rest_;
    platform::Event released_;
    platform::Event head_sent_{platform::Event::Reset::Manual};
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

std::string OkHead(size_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(length) +
           "\r\nConnection: close\r\n\r\n";
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Bytes that differ along the way, so a piece out of place shows.
std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
    return s;
}

class VersionCheckPeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The fetches go to loopback directly, whatever proxy this machine's environment names.
        for (const char* name :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        ASSERT_TRUE(app().SettleFolders());
        fs::create_directories(temp_);
        app().TempDir = temp_.string() + "/";  // the local file's name drops a trailing "/"
        DownloadCancelFlag = false;
    }

    CQuarlowwApp& app() { return under_test_->app; }
    HttpServer& server() {
        if (!server_) server_ = std::make_unique<HttpServer>();
        return *server_;
    }
    // The Global section of the profile, read as start-up reads it.
    void LoadGlobals(const std::string& lines) {
        WriteFile(home_.profile(), "[Global]\n" + lines);
        app().OpenProfile(home_.profile().string());
        app().LoadGlobalSettings();
    }
    // Runs a check of `location` and answers its result.
    std::optional<int> Check(const std::shared_ptr<VersionCheckRequest>& request,
                             const std::string& location) {
        app().version_location = location;
        if (!app().StartVersionCheck(request, window_.handle)) return std::nullopt;
        return window_.WaitResult();
    }

    TempHome home_;
    fs::path temp_ = home_.root() / "temp";
    fs::path local_ = temp_ / "PellaryVersion.txt";
    // Declared before the application, which ends first and so stops and waits for its checks while
    // the window still records.
    RecordingWindow window_;
    std::unique_ptr<HttpServer> server_;
    std::unique_ptr<AppUnderTest> under_test_ = std::make_unique<AppUnderTest>();
};

TEST_F(VersionCheckPeerTest, FetchesTheConfiguredVersionFileAndReadsIt) {
    if (auto why = HttpServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    const std::string body = "Pellary latest release\nVersion(3.85)\nFile(" +
                             server().Url("pellary-3.90.bin") + ")\nLatestVersion(3.90)\n";
    server().Put("Version.txt", body);
    // A directory without its "/" answers with a redirect to it, and the redirect is followed.
    server().Put("latest/index.html", "Version(4.1)File(https://127.0.0.1/setup.bin)");
    LoadGlobals("server=127.0.0.1\nVersionLocation=" + server().Url("Version.txt") + "\n");
    ASSERT_EQ(app().version_location, server().Url("Version.txt"));
    WriteFile(local_, "Version(1.0)File(http://127.0.0.1/old.bin)");  // an older check's file

    auto request = std::make_shared<VersionCheckRequest>();
    app().version_location = server().Url("Version.txt");
    ASSERT_TRUE(app().StartVersionCheck(request, window_.handle));
    ASSERT_EQ(window_.WaitResult(), 0) << server().Output();
    EXPECT_EQ(request->version, "3.90");
    EXPECT_EQ(request->file, server().Url("pellary-3.90.bin"));
    EXPECT_TRUE(CQuarlowwApp::IsNewerVersion(request->version));
    EXPECT_EQ(request->local_file, local_.string());
    EXPECT_EQ(ReadFile(local_), body);
    EXPECT_EQ(Names(temp_), std::vector<std::string>{"PellaryVersion.txt"}) << "no temporary file left";
    const auto progress = window_.Messages(WM_DOWNLOAD_PROGRESS);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().wparam, body.size());
    EXPECT_EQ(progress.back().lparam, static_cast<intptr_t>(body.size()));

    auto redirected = std::make_shared<VersionCheckRequest>();
    ASSERT_EQ(Check(redirected, server().Url("latest")), 0) << server().Output();
    EXPECT_EQ(redirected->version, "4.1");
    EXPECT_EQ(redirected->file, "https://127.0.0.1/setup.bin");
    EXPECT_EQ(Names(temp_), std::vector<std::string>{"PellaryVersion.txt"});
}

TEST_F(VersionCheckPeerTest, WithoutALocationNothingStartsAndNothingIsPosted) {
    LoadGlobals("server=127.0.0.1\n");
    EXPECT_EQ(app().version_location, "");
    auto request = std::make_shared<VersionCheckRequest>();
    EXPECT_FALSE(app().StartVersionCheck(request, window_.handle));
    EXPECT_EQ(request.use_count(), 1) << "no thread holds the request";
    EXPECT_EQ(request->notify_window, 0u);
    EXPECT_EQ(request->location, "");
    EXPECT_TRUE(window_.Messages(WM_VERSION_INFO_READY).empty());
    EXPECT_TRUE(Names(temp_).empty());
}

// Each failure is posted with its code; the file of an earlier check stays as it was (a whole file,
// never replaced by a part) and is not read; no temporary file is left.
TEST_F(VersionCheckPeerTest, FailuresPostTheirCodeAndLeaveTheEarlierFileAlone) {
    if (auto why = HttpServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    server().Put("nofile.txt", "Version(3.85) and nothing more");
    server().Put("local-file.txt", "Version(3.85)File(file:///etc/passwd)");
    server().Put("huge.txt",
                 Padded("Version(3.85)File(http://127.0.0.1/x.bin)", kVersionFileFetchMax + 1, ""));
    // A port where nobody listens: bound, never listening, so a connection is refused.
    const int closed = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(closed, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(closed, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/Version.txt";

    const std::string redirect = "HTTP/1.1 302 Found\r\nContent-Length: 0\r\nConnection: close\r\nLocation: ";
    ScriptedHttpPeer to_local_file(redirect + "file:///etc/hostname\r\n\r\n");
    ScriptedHttpPeer endless(redirect + "/again\r\n\r\n");
    ScriptedHttpPeer cut_off(OkHead(100000) + "Version(3.85)File(http://127.0.0.1/x.bin)");

    const std::string stale = "Version(1.0)File(http://127.0.0.1/old.bin)";
    struct Case {
        const char* name;
        std::string location;
        int code;
        std::string version;
        std::string local;  // the local file afterwards
    };
    const Case cases[] = {
        {"not found", server().Url("missing.txt"), 404, "", stale},
        {"no File entry", server().Url("nofile.txt"), 8, "3.85", "Version(3.85) and nothing more"},
        {"File not on the web", server().Url("local-file.txt"), 8, "3.85",
         "Version(3.85)File(file:///etc/passwd)"},
        {"larger than a version file", server().Url("huge.txt"), 1000 + 63, "", stale},
        {"not a web address", "file://" + local_.string(), 1000 + 1, "", stale},
        {"nobody listening", refused, 1000 + 7, "", stale},
        {"redirected to a local file", to_local_file.Url("Version.txt"), 1000 + 1, "", stale},
        {"redirected for ever", endless.Url("Version.txt"), 1000 + 47, "", stale},
        {"connection ends early", cut_off.Url("Version.txt"), 1000 + 18, "", stale},
    };
    for (const Case& c : cases) {
        WriteFile(local_, stale);
        auto request = std::make_shared<VersionCheckRequest>();
        EXPECT_EQ(Check(request, c.location), c.code) << c.name << "\n" << server().Output();
        EXPECT_EQ(request->version, c.version) << c.name;
        EXPECT_EQ(request->file, "") << c.name;
        EXPECT_EQ(ReadFile(local_), c.local) << c.name;
        EXPECT_EQ(Names(temp_), std::vector<std::string>{"PellaryVersion.txt"}) << c.name;
    }
    ::close(closed);
}

// The installer's download: the thread only fetches, and the window sees the progress as it goes,
// at most every 100 ms, ending with the whole size.
TEST_F(VersionCheckPeerTest, ADownloadReportsItsProgressToTheEnd) {
    if (auto why = HttpServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    const std::string installer = Pattern(4 << 20);
    server().Put("pellary-3.90.bin", installer);
    const fs::path saved = home_.root() / "downloads" / "pellary-3.90.bin";
    fs::create_directories(saved.parent_path());

    auto request = std::make_shared<VersionCheckRequest>();
    request->location = server().Url("pellary-3.90.bin");
    request->local_file = saved.string();
    request->notify_window = window_.handle;
    request->parse = false;
    request->cancel = &DownloadCancelFlag;
    const auto start = std::chrono::steady_clock::now();
    app().StartVersionCheckThread(request);
    ASSERT_EQ(window_.WaitResult(), 0) << server().Output();
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_TRUE(ReadFile(saved) == installer);
    EXPECT_EQ(request->version, "");
    EXPECT_EQ(request->file, "");
    const auto progress = window_.Messages(WM_DOWNLOAD_PROGRESS);
    ASSERT_FALSE(progress.empty());
    for (size_t i = 0; i < progress.size(); ++i) {
        EXPECT_TRUE(progress[i].lparam == 0 || progress[i].lparam == static_cast<intptr_t>(installer.size()));
        EXPECT_LE(progress[i].wparam, installer.size());
        if (i > 0) {
            EXPECT_GE(progress[i].wparam, progress[i - 1].wparam);
        }
    }
    EXPECT_EQ(progress.back().wparam, installer.size());
    EXPECT_EQ(progress.back().lparam, static_cast<intptr_t>(installer.size()));
    // One at the start, one per 100 ms at most, one at the end: the many small reads of 4 MiB
    // would give hundreds without the pause.
    const auto intervals = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed) / kProgressInterval;
    EXPECT_LE(static_cast<int64_t>(progress.size()), intervals + 2);
    EXPECT_EQ(Names(saved.parent_path()), std::vector<std::string>{"pellary-3.90.bin"});
}

TEST_F(VersionCheckPeerTest, CancelStopsTheDownloadAndKeepsNoPart) {
    if (auto why = HttpServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    server().Put("pellary-3.90.bin", Pattern(32 << 20));
    const fs::path folder = home_.root() / "downloads";
    const fs::path saved = folder / "pellary-3.90.bin";
    fs::create_directories(folder);
    // The user presses Stop once the download shows progress.
    window_.hook = [](const platform::WindowMessage& m) {
        if (m.message == WM_DOWNLOAD_PROGRESS) DownloadCancelFlag = true;
    };
    for (const bool earlier_download : {false, true}) {
        SCOPED_TRACE(earlier_download ? "over an earlier download" : "nothing there before");
        if (earlier_download) WriteFile(saved, "an earlier, whole installer");
        auto request = std::make_shared<VersionCheckRequest>();
        request->location = server().Url("pellary-3.90.bin");
        request->local_file = saved.string();
        request->notify_window = window_.handle;
        request->cancel = &DownloadCancelFlag;
        app().StartVersionCheckThread(request);
        EXPECT_EQ(window_.WaitResult(), 1000 + 42);
        DownloadCancelFlag = false;
        if (earlier_download) {
            EXPECT_TRUE(ReadFile(saved) == "an earlier, whole installer")
                << "the earlier download was replaced";
            EXPECT_EQ(Names(folder), std::vector<std::string>{"pellary-3.90.bin"});
        } else {
            EXPECT_TRUE(Names(folder).empty());
        }
    }
}

// The requester (a window) goes away while the fetch runs: the thread goes on with a request of its
// own, reads into it, posts to no one and lets it go.
TEST_F(VersionCheckPeerTest, TheRequesterMayGoAwayMidFetch) {
    const std::string body =
        Padded("Version(3.85)File(http://127.0.0.1/x.bin)LatestVersion(3.90)", 4000, "\n");
    ScriptedHttpPeer peer(OkHead(body.size()) + body.substr(0, 20), body.substr(20), /*hold=*/true);

    struct Seen {
        platform::Event freed{platform::Event::Reset::Manual};
        std::string version;
    };
    auto seen = std::make_shared<Seen>();
    std::shared_ptr<VersionCheckRequest> request(new VersionCheckRequest, [seen](VersionCheckRequest* r) {
        seen->version = r->version;
        delete r;
        seen->freed.Set();
    });
    app().version_location = peer.Url("Version.txt");
    ASSERT_TRUE(app().StartVersionCheck(request, window_.handle));
    ASSERT_TRUE(peer.WaitHeadSent());
    request.reset();
    window_.Close();
    peer.Release();

    ASSERT_TRUE(seen->freed.Wait(kResultWait));
    EXPECT_EQ(seen->version, "3.90") << "read into the thread's own request";
    EXPECT_TRUE(window_.Messages(WM_VERSION_INFO_READY).empty());
    EXPECT_EQ(ReadFile(local_), body);
    EXPECT_EQ(Names(temp_), std::vector<std::string>{"PellaryVersion.txt"});
}

// The program ends while a server keeps a check waiting: the end stops the fetch and waits for it,
// so nothing is cut off mid-write and no part is left behind.
TEST_F(VersionCheckPeerTest, TheProgramsEndStopsACheckUnderWay) {
    const std::string body = Padded("Version(3.85)File(http://127.0.0.1/x.bin)", 4000, "\n");
    ScriptedHttpPeer peer(OkHead(body.size()) + body.substr(0, 20), body.substr(20), /*hold=*/true);
    auto request = std::make_shared<VersionCheckRequest>();
    app().version_location = peer.Url("Version.txt");
    ASSERT_TRUE(app().StartVersionCheck(request, window_.handle));
    ASSERT_TRUE(peer.WaitHeadSent());

    under_test_.reset();
    EXPECT_EQ(window_.WaitResult(0ms), 1000 + 42) << "posted before the end returned";
    EXPECT_EQ(request.use_count(), 1);
    EXPECT_TRUE(Names(temp_).empty());
}

}  // namespace
