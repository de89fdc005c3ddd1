// A session keeps the route its logon took: the proxy settings may change while it idles (the
// Proxy page applied), and its data connections still go where its control connection went.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/proxy.h"
#include "engine_harness.h"
#include "platform/net.h"
#include "tests/support/archive_server.h"

using namespace engine;

namespace {

using namespace enginetest;
namespace fs = std::filesystem;

// A loopback port with nothing listening: a session that tried to use it as its proxy would fail.
uint16_t ClosedPort() {
    const platform::Socket s = platform::NewTcpSocket();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    platform::CloseSocket(s);
    return ntohs(a.sin_port);
}

TEST(ProxyRoute, DirectLogonKeepsDataConnectionsDirectAfterProxyChanges) {
    ArchiveServerProcess server({"--add-user", "ACME/ann:pw", "--add-cabinet", "ACME/Documents:Office"});
    RecordingHost host;
    RecordingWindow window;
    TransferRequest r;
    FillRequest(r, host, window, server.Port(), "ACME", "ann", "pw");
    r.area = "Documents";
    start_transfer_thread(&r);
    ASSERT_TRUE(r.done_event.Wait(30s));
    ASSERT_EQ(r.return_code, 0);

    // The settings turn to SOCKS5 while the session idles between functions.
    const uint16_t dead = ClosedPort();
    host.proxy = ProxySettings{kProxySocks5, "127.0.0.1", dead, "proxyuser", "secret"};

    const fs::path dir = fs::temp_directory_path() / ("pellary-route-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    { std::ofstream(dir / "a.txt") << "kept direct\n"; }
    r.local_path = (dir / "a.txt").string();
    r.server_name = "\\a.txt";
    ASSERT_TRUE(RunFunction(r, "put", 30s));
    EXPECT_EQ(r.return_code, 0) << ::testing::PrintToString(host.Messages());
    r.local_path = (dir / "b.txt").string();
    r.flags = TF_REPLACE;
    ASSERT_TRUE(RunFunction(r, "get", 30s));
    EXPECT_EQ(r.return_code, 0);
    std::ifstream back(dir / "b.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), "kept direct\n");
    EXPECT_FALSE(host.AnyMessageContains(proxy_data_connection_text("127.0.0.1", dead)));
    fs::remove_all(dir);

    r.function = "quit";
    r.work_event.Set();
    ASSERT_TRUE(r.thread_handle->WaitEnded(30s));

    // A new logon takes the new settings: the dead proxy refuses it.
    TransferRequest again;
    FillRequest(again, host, window, server.Port(), "ACME", "ann", "pw");
    start_transfer_thread(&again);
    ASSERT_TRUE(again.done_event.Wait(60s));
    EXPECT_NE(again.return_code, 0);
    if (again.thread_handle) again.thread_handle->WaitEnded(30s);
}

}  // namespace
