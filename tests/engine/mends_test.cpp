// The engine's recent mends, each shown over loopback against the stand-in archive server (or,
// where a real peer cannot be made to fail on demand, a small fake in the test).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/proxy.h"
#include "engine/reasons.h"
#include "engine_harness.h"
#include "platform/net.h"
#include "platform/timing.h"
#include "session_fixture.h"
#include "tests/support/archive_server.h"
#include "tests/support/proxies.h"
#include "tests/support/test_files.h"

using namespace engine;

namespace {

using namespace enginetest;
namespace fs = std::filesystem;

// A loopback port nobody listens on.
uint16_t ClosedPort() {
    uint16_t port = 0;
    platform::CloseSocket(platform::ListenTcp("127.0.0.1", 0, &port));
    return port;
}

size_t CountContaining(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

// The index of the first line at `from` or later that begins with `prefix`; lines.size() if none.
size_t IndexOf(const std::vector<std::string>& lines, const std::string& prefix, size_t from = 0) {
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].rfind(prefix, 0) == 0) return i;
    return lines.size();
}

class MendsTest : public SessionFixture {
  protected:
    MendsTest() : SessionFixture("mends") {}
};

// A server that closes the control connection instead of answering (at a store's completion, or
// instead of the reply to MKD) ends the session: done is set only by the end of the session, after
// busy is clear, and no "work done" is posted. A caller that hands over the next function as soon
// as done is set while busy is set never gets the previous codes back with nothing sent.
TEST_F(MendsTest, AConnectionClosedInsteadOfTheCompletionEndsTheSession) {
    Serve({"--fault", "STOR=final-close", "--fault", "MKD=close"});
    const fs::path src = dir / "f.txt";
    WriteFile(src, "contents");
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        Logon();
        const bool folder = round % 2 == 1;
        const int work_done = window.Count(WM_TRANSFER_WORK_DONE);
        const int ended = window.Count(WM_TRANSFER_THREAD_ENDED);
        R().flags = folder ? uint32_t{TF_FOLDER} : 0u;
        R().local_path = src.string();
        R().server_name = "\\r" + std::to_string(round);
        R().function = "put";
        ASSERT_TRUE(hand_over_work(&R()));
        ASSERT_TRUE(R().done_event.Wait(20s));
        // The instant done is set: the application hands over the next function when busy is set.
        const bool busy = R().busy != 0;
        bool handed = false;
        if (busy) {
            const size_t seen = server->Lines().size();
            R().flags = 0;
            R().server_name = "cmd show area *";
            R().function = "cmd";
            handed = hand_over_work(&R());
            if (handed) {
                ASSERT_TRUE(R().done_event.Wait(20s));
                EXPECT_TRUE(server->WaitForLine(ArchiveServerProcess::IsCommand("cmd show area"),
                                                PeerProcess::kDefaultWait, seen))
                    << "the handed-over function got the previous codes back with nothing sent";
            }
        }
        EXPECT_FALSE(busy) << "done was set while busy was still set";
        if (!handed) {
            EXPECT_EQ(R().return_code, 8);
            EXPECT_EQ(R().reason_code, kReasonUnexpectedReply);
        }
        ASSERT_TRUE(R().thread_handle->WaitEnded(20s));
        EXPECT_EQ(R().state, -1);
        EXPECT_EQ(window.Count(WM_TRANSFER_WORK_DONE), work_done);
        EXPECT_EQ(window.Count(WM_TRANSFER_THREAD_ENDED), ended + 1);
    }
    EXPECT_TRUE(server->WaitForLine("closing the connection instead of the completion").has_value());
    EXPECT_TRUE(server->WaitForLine("closing instead of replying").has_value());
}

// A session that fails at once (nobody listens) posts its end with the id the request holds.
TEST_F(MendsTest, AnImmediateFailurePostsTheThreadIdTheRequestHolds) {
    const uint16_t closed = ClosedPort();
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        RecordingWindow own;
        TransferRequest r;
        FillRequest(r, host, own, closed);
        start_transfer_thread(&r);
        ASSERT_TRUE(r.done_event.Wait(20s));
        ASSERT_TRUE(r.thread_handle->WaitEnded(20s));
        EXPECT_EQ(r.return_code, 12);
        EXPECT_EQ(r.reason_code, kReasonConnectWait);
        EXPECT_EQ(r.busy, 0);
        std::vector<uintptr_t> posted;
        own.WaitUntil([&] {
            for (const auto& m : own.received)
                if (m.message == WM_TRANSFER_THREAD_ENDED) posted.push_back(m.wparam);
            return true;
        });
        EXPECT_NE(r.thread_id, 0u);
        EXPECT_EQ(posted, std::vector<uintptr_t>{r.thread_id});
    }
}

// A pass phrase the prompt gave is added to the user's phrases as soon as it fits, for "print" as
// for "get", though the rest of the retrieval fails: the data stops after 4 KiB and the stream
// fails its checks.
TEST_F(MendsTest, APromptedPhraseThatFittedIsKeptWhenTheRetrievalFails) {
    Start({"--fault", "RETR=hold-at:4096"});
    const fs::path src = dir / "secret.bin";
    WriteFile(src, NoiseBytes(100'000, 5));
    R().passphrase = "only the user knows";
    R().passphrase_check = Adler(R().passphrase);
    R().passphrase_stamp = 777;
    ASSERT_TRUE(Run("put", TF_ENCRYPT, src.string(), "\\secret.bin"));
    ASSERT_EQ(R().return_code, 0);
    R().passphrase.clear();
    R().output_callback = [](const std::string&, void*) {};
    for (const char* function : {"get", "print"}) {
        SCOPED_TRACE(function);
        host.phrase_answers = {"only the user knows"};
        host.added_passphrases.clear();
        const size_t asked = host.Prompts().size();
        const fs::path back = dir / "secret.back";
        ASSERT_TRUE(Run(function, TF_REPLACE, back.string(), "\\secret.bin"));
        EXPECT_EQ(R().return_code, 8);
        EXPECT_EQ(host.Prompts().size(), asked + 1);
        EXPECT_EQ(host.added_passphrases, std::vector<std::string>{"only the user knows"});
        EXPECT_FALSE(fs::exists(back));
    }
}

// A single retrieval tells the server first (ALTR), then applies the permissions: a Cancel at the
// permissions prompt still has the ALTR sent and answered, and the retrieval ends cancelled.
TEST_F(MendsTest, TheRetrievalMarkIsSentBeforeThePermissionsAreApplied) {
    Start();
    const fs::path src = dir / "perm.txt";
    WriteFile(src, "guarded contents");
    ASSERT_TRUE(Run("put", TF_SAVE_PERMISSIONS, src.string(), "\\perm.txt"));
    ASSERT_EQ(R().return_code, 0);
    // The stored descriptor's mode made no number, so that it cannot be applied.
    int spoiled = 0;
    for (const auto& e : fs::directory_iterator(server->DataDir() / "files")) {
        std::string stream = ReadFile(e.path());
        const size_t mode = stream.find("M:0");
        if (mode == std::string::npos) continue;
        stream[mode + 3] = 'x';
        WriteFile(e.path(), stream);
        ++spoiled;
    }
    ASSERT_EQ(spoiled, 1);

    host.permission_answers = {kPromptCancel};
    const fs::path back = dir / "perm.back";
    const size_t logged = host.Log().size();
    ASSERT_TRUE(Run("get", TF_REPLACE | TF_SINGLE_RETRIEVAL, back.string(), "\\perm.txt"));
    EXPECT_EQ(R().return_code, 8);
    EXPECT_EQ(R().reason_code, kReasonCancelled);
    EXPECT_EQ(CountContaining(host.Prompts(), "Update of permissions failed"), 1u);
    EXPECT_EQ(ReadFile(back), "guarded contents");
    EXPECT_TRUE(
        server->WaitForLine(ArchiveServerProcess::IsCommand("ALTR FILE '\\perm.txt' SRET=D")).has_value());
    // In the log: the ALTR sent, then the cancel at the permissions prompt, then the ALTR's answer.
    const std::vector<std::string> log = host.Log();
    const size_t altr = IndexOf(log, "ALTR FILE '\\perm.txt' SRET=D", logged);
    const size_t cancelled =
        IndexOf(log, "KZMP24I User cancelled transfer due to permission update failure", logged);
    const size_t answered = IndexOf(log, "250 OK", altr);
    EXPECT_LT(altr, cancelled);
    EXPECT_LT(cancelled, answered);
    EXPECT_LT(answered, log.size());
    ASSERT_TRUE(RunFunction(R(), "logon"));  // the session is still in step with the server
    EXPECT_EQ(R().state, kWaitingForWork);
}

// A folder that exists is replaced under TF_RESTARTED with "KZMP19I"; a file is replaced silently.
TEST_F(MendsTest, AFolderReplacedOnARestartIsReported) {
    Start();
    const std::string replaced = "KZMP19I User requested file replacement";
    ASSERT_TRUE(Run("put", TF_FOLDER, (dir / "proj").string(), "\\proj"));
    ASSERT_EQ(R().return_code, 0);
    ASSERT_TRUE(Run("put", TF_FOLDER | TF_RESTARTED, (dir / "proj").string(), "\\proj"));
    EXPECT_EQ(R().return_code, 0);
    EXPECT_EQ(CountContaining(host.Messages(), replaced), 1u);
    EXPECT_TRUE(server->WaitForLine(ArchiveServerProcess::IsCommand("MKD '\\proj'")).has_value());
    EXPECT_TRUE(server->WaitForLine("> 550 YIXCAT046E Folder exists").has_value());

    const fs::path src = dir / "f.txt";
    WriteFile(src, "first");
    ASSERT_TRUE(Run("put", 0, src.string(), "\\proj\\f.txt"));
    WriteFile(src, "second, longer");
    R().local_size = 14;
    ASSERT_TRUE(Run("put", TF_RESTARTED, src.string(), "\\proj\\f.txt"));
    EXPECT_EQ(R().return_code, 0);
    EXPECT_TRUE(server->WaitForLine("> 550 RUQF004E File exists").has_value());
    EXPECT_EQ(CountContaining(host.Messages(), replaced), 1u);
    EXPECT_TRUE(host.Prompts().empty());
    ASSERT_TRUE(Run("get", TF_REPLACE, (dir / "f.back").string(), "\\proj\\f.txt"));
    EXPECT_EQ(ReadFile(dir / "f.back"), "second, longer");
}

// The version answer travels with its unit word, and the server keeps that many versions.
TEST_F(MendsTest, TheVersionOptionCarriesItsUnitWord) {
    Start({"--fault", "STOR#1=reply:450 RUQF032W Version control options required"});
    host.version_answer = VersionAnswer{kPromptYes, 3, 7, "Days"};
    const fs::path src = dir / "ver.txt";
    for (int v = 1; v <= 5; ++v) {
        WriteFile(src, "version " + std::to_string(v));
        ASSERT_TRUE(Run("put", 0, src.string(), "\\ver.txt"));
        ASSERT_EQ(R().return_code, 0) << v;
    }
    EXPECT_EQ(CountContaining(host.Prompts(), "Version Control: "), 1u);
    ASSERT_TRUE(server
                    ->WaitForLine([](const std::string& l) {
                        return l.find("< SITE ") != std::string::npos &&
                               l.find(" VERCTL=(3,7Days)") != std::string::npos;
                    })
                    .has_value());
    R().listing_lines.clear();
    ASSERT_TRUE(Run("list", 0, "", "\\ver.txt", " versions(*)"));
    EXPECT_EQ(R().return_code, 0);
    std::vector<std::string> versions;
    for (const auto& l : R().listing_lines)
        if (l.ends_with(" ver.txt")) versions.push_back(l.substr(l.size() - 15));
    EXPECT_EQ(versions, (std::vector<std::string>{"0000003 ver.txt", "0000004 ver.txt", "0000005 ver.txt"}))
        << ::testing::PrintToString(R().listing_lines);
}

// A loopback HTTPS proxy that grants the CONNECT and then answers the tunnel request inside the
// tunnel with `tunnel_reply`, or with nothing when it is empty. It serves one connection and
// keeps it until the client closes it.
class FakeHttpsProxy {
  public:
    explicit FakeHttpsProxy(std::string tunnel_reply) : reply_(std::move(tunnel_reply)) {
        listener_ = platform::ListenTcp("127.0.0.1", 0, &port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeHttpsProxy() {
        thread_.join();
        platform::CloseSocket(listener_);
    }
    uint16_t Port() const { return port_; }

  private:
    // Receives until `enough` holds; false when the peer closed or nothing came in time.
    template <class Enough>
    static bool ReceiveUntil(platform::Socket s, std::string& in, Enough enough) {
        while (!enough()) {
            pollfd p{s, POLLIN, 0};
            if (::poll(&p, 1, 20'000) <= 0) return false;
            char buf[1024];
            const long n = platform::RecvSome(s, buf, sizeof buf);
            if (n <= 0) return false;
            in.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    void Serve() {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 20'000) <= 0) return;
        const platform::Socket s = ::accept(listener_, nullptr, nullptr);
        if (s < 0) return;
        std::string in;
        size_t head = 0;
        if (ReceiveUntil(s, in, [&] { return (head = in.find("\r\n\r\n")) != std::string::npos; })) {
            const std::string granted = "HTTP/1.1 200 Connection established\r\n\r\n";
            platform::SendSome(s, granted.data(), granted.size());
            // The tunnel request: 9, 1, six mask bytes, the port, the address, the user id, a 0 byte.
            const size_t id_at = head + 4 + 14;
            if (ReceiveUntil(
                    s, in, [&] { return in.size() > id_at && in.find('\0', id_at) != std::string::npos; }) &&
                !reply_.empty())
                platform::SendSome(s, reply_.data(), reply_.size());
            ReceiveUntil(s, in, [] { return false; });  // until the client has gone
        }
        platform::CloseSocket(s);
    }

    std::string reply_;
    platform::Socket listener_ = platform::kInvalidSocket;
    uint16_t port_ = 0;
    std::thread thread_;
};

void CollectMessage(const std::string& text, void* data) {
    static_cast<std::vector<std::string>*>(data)->push_back(text);
}

// What the HTTPS handshake through the proxy at `proxy_port` gave.
struct Handshake {
    int rc = -1;
    int32_t return_code = -1;
    int32_t reason = -1;
    std::vector<std::string> messages;
};

// `divisor` shortens the engine's waits (18 rounds of 10 s inside the tunnel) for a step that has to run
// out; a step that is answered keeps them whole, so that a busy machine's slow answer still counts.
Handshake HttpsHandshake(uint16_t proxy_port, const std::string& target_host, uint16_t target_port,
                         unsigned divisor = 1) {
    Handshake out;
    const platform::Socket s = platform::NewTcpSocket();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(proxy_port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    TransferRequest r;
    r.msgprefix = "KZMP";
    r.message_callback = CollectMessage;
    r.callback_data = &out.messages;
    std::string surplus;
    platform::SetTestTimeDivisor(divisor);
    out.rc = proxy_connect(kProxyHttps, s, target_host, target_port, &r, &surplus, "", "");
    platform::SetTestTimeDivisor(1);
    platform::CloseSocket(s);
    out.return_code = r.return_code;
    out.reason = r.reason_code;
    return out;
}

// An HTTPS proxy whose tunnel request fails inside the tunnel fails the handshake with 8, the inner
// step's reason and message kept: here the tunnel relay behind tinyproxy refuses (SOCKS4 91).
TEST(HttpsProxyMend, TheRelayBehindTheProxyRefuses) {
    if (auto why = TinyproxyProxy::Unavailable() + TunnelRelayProcess::Unavailable(443); !why.empty())
        GTEST_SKIP() << why;
    TunnelRelayProcess relay("127.0.0.2", 443);
    TinyproxyProxy tinyproxy;
    const Handshake h = HttpsHandshake(tinyproxy.Port(), "127.0.0.2", ClosedPort());
    EXPECT_EQ(h.rc, 8);
    EXPECT_EQ(h.return_code, 8);
    EXPECT_EQ(h.reason, kReasonProxyRefused);
    EXPECT_EQ(h.messages, std::vector<std::string>{"KZMP38E SOCKS Connect failed rc=91"});
    EXPECT_TRUE(relay.WaitForLine("refused").has_value()) << relay.Output();
}

// The same with a fake proxy that refuses the tunnel request, or says nothing so that the wait
// inside the tunnel runs out: alone that time-out gives 12; inside the tunnel the handshake gives 8.
TEST(HttpsProxyMend, TheTunnelRequestIsRefusedOrTimesOut) {
    struct Case {
        std::string tunnel_reply;
        int32_t reason;
        const char* message;
        unsigned divisor;
    } cases[] = {
        {std::string("\x00\x5b\x00\x00\x00\x00\x00\x00", 8), kReasonProxyRefused,
         "KZMP38E SOCKS Connect failed rc=91", 1},
        {"", kReasonConnectionLost, "KZMP04E Timeout occurred during connect to server", 100},  // 1.8 s
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        FakeHttpsProxy fake(c.tunnel_reply);
        const Handshake h = HttpsHandshake(fake.Port(), "127.0.0.1", ClosedPort(), c.divisor);
        EXPECT_EQ(h.rc, 8);
        EXPECT_EQ(h.return_code, 8);
        EXPECT_EQ(h.reason, c.reason);
        EXPECT_EQ(h.messages, std::vector<std::string>{c.message});
    }
}

// The same inside a session: it ends with 8 and the inner reason.
TEST(HttpsProxyMend, ASessionWhoseTunnelTimesOutEndsWithEight) {
    FakeHttpsProxy fake("");
    RecordingHost host;
    RecordingWindow window;
    host.proxy = ProxySettings{kProxyHttps, "127.0.0.1", fake.Port(), "", ""};
    TransferRequest r;
    FillRequest(r, host, window, ClosedPort());
    platform::SetTestTimeDivisor(100);  // the tunnel's wait runs out after 1.8 s
    start_transfer_thread(&r);
    const bool done = r.done_event.Wait(20s);
    platform::SetTestTimeDivisor(1);
    ASSERT_TRUE(done);
    ASSERT_TRUE(r.thread_handle->WaitEnded(20s));
    EXPECT_EQ(r.return_code, 8);
    EXPECT_EQ(r.reason_code, kReasonConnectionLost);
    EXPECT_TRUE(host.AnyMessageContains("KZMP04E Timeout occurred during connect to server"));
    EXPECT_EQ(window.Count(WM_TRANSFER_THREAD_ENDED), 1);
}

// An enterprise's new name may follow the colon after a blank.
TEST_F(MendsTest, ANewEnterpriseNamedAfterABlank) {
    Serve({"--fault", "$+xP=reply:530 Login failed enterprise: \"NEWCO\""});
    R().function = "logon";
    start_transfer_thread(&R());
    ASSERT_TRUE(R().done_event.Wait(20s));
    ASSERT_TRUE(R().thread_handle->WaitEnded(20s));
    EXPECT_EQ(R().return_code, 8);
    EXPECT_EQ(R().logon_failure, 18);
    EXPECT_EQ(R().new_enterprise, "NEWCO");
    EXPECT_EQ(R().reason_code, kReasonNewEnterprise);
    EXPECT_EQ(R().enterprise, "ACME");
    EXPECT_TRUE(host.AnyMessageContains("530 Login failed enterprise: \"NEWCO\""));
}

// The write error of a retrieval asks through the host's message box: Yes, once room is made,
// writes the missing bytes and the retrieval completes with the whole file (also when the contents
// are inflated straight into the blocks on their way to the disk); a scheduled retrieval is never
// asked and fails.
TEST_F(MendsTest, AWriteErrorIsRetriedWhenTheUserSaysYes) {
    Start();
    const fs::path src = dir / "big.bin";
    WriteFile(src, NoiseBytes(3'000'000, 12));
    const fs::path local = dir / "local.bin";
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 600'000;
    host.on_message_box = [saved](const std::string&) { ::setrlimit(RLIMIT_FSIZE, &saved); };
    using Box = std::pair<std::string, uint32_t>;
    const Box retry("Write error on " + local.string() + "\nDo you wish to retry?", MB_YESNO);

    const std::pair<uint32_t, std::string> stored[] = {{0u, "\\big.bin"}, {TF_COMPRESS, "\\big-z.bin"}};
    std::vector<Box> boxes;
    for (const auto& [form, name] : stored) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Run("put", form, src.string(), name));
        ASSERT_EQ(R().return_code, 0);
        fs::remove(local);
        host.message_box_answers = {IDYES};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool ran = Run("get", TF_REPLACE, local.string(), name);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
        ASSERT_TRUE(ran);
        EXPECT_EQ(R().return_code, 0) << ::testing::PrintToString(host.Messages());
        EXPECT_TRUE(ReadFile(local) == ReadFile(src));
        boxes.push_back(retry);
        EXPECT_EQ(host.MessageBoxes(), boxes);
    }
    EXPECT_TRUE(host.AnyMessageContains("KZMP18E Write error (7) on output file: " + local.string()));

    host.message_box_answers = {IDYES};
    fs::remove(local);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool scheduled = Run("get", TF_REPLACE | TF_SCHEDULED, local.string(), "\\big.bin");
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    ASSERT_TRUE(scheduled);
    EXPECT_EQ(R().return_code, 8);
    EXPECT_EQ(host.MessageBoxes(), boxes);
    EXPECT_FALSE(fs::exists(local));
}

// What the verification finds is shown in a message box to a user who is there; a scheduled
// request only has the result.
TEST(VerifyMend, FindingsReachTheMessageBoxOfAnInteractiveRequest) {
    RecordingHost host;
    const fs::path dir = fs::temp_directory_path() / ("pellary-verify-mend-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string contents = NoiseBytes(100'000, 3);
    std::string changed = contents;
    changed[70'000] ^= 1;
    TransferRequest r;
    r.local_path = (dir / "local").string();
    WriteFile(r.local_path, contents);
    struct Case {
        const char* other;  // nullptr: no such file
        uint32_t flags;
        const char* finding;  // nullptr: none shown
    } cases[] = {
        {"same", 0, nullptr},
        {"changed", 0, "Verify: Comparison failed"},
        {"short", 0, "Verify: File length has changed"},
        {nullptr, 0, "Verify: Open failed for "},
        {"changed", TF_SCHEDULED, nullptr},
    };
    WriteFile(dir / "same", contents);
    WriteFile(dir / "changed", changed);
    WriteFile(dir / "short", contents.substr(0, 99'999));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.finding ? c.finding : "none");
        host.message_boxes.clear();
        r.flags = c.flags;
        const fs::path other = dir / (c.other ? c.other : "missing");
        EXPECT_EQ(verify_transfer_file(other.string(), &r),
                  c.other && std::string(c.other) == "same" ? 0 : 8);
        const auto boxes = host.MessageBoxes();
        if (!c.finding) {
            EXPECT_TRUE(boxes.empty());
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].first.rfind(c.finding, 0), 0u) << boxes[0].first;
        EXPECT_EQ(boxes[0].second, MB_OK);
    }
    fs::remove_all(dir);
}

}  // namespace
