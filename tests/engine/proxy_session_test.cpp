// Whole sessions through real proxy servers: the control connection and every data connection of a
// store and a retrieval pass through the proxy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/proxy.h"
#include "engine_harness.h"
#include "tests/support/archive_server.h"
#include "tests/support/proxies.h"

using namespace engine;

namespace {

using namespace enginetest;
namespace fs = std::filesystem;

// One parameter case: the name the test is reported under and the proxy type it runs with. The
// value kProxySocks5 + 100 marks SOCKS5 with a user name and password.
struct Route {
    const char* name;
    int type;
};

class ThroughProxy : public ::testing::TestWithParam<Route> {};

// Five cases. The lambda makes each case's name its test name suffix, so the HTTPS case runs as
// Proxy/ThroughProxy.LogOnStoreAndRetrieve/Https.
INSTANTIATE_TEST_SUITE_P(Proxy, ThroughProxy,
                         ::testing::Values(Route{"Socks4", kProxySocks4}, Route{"Socks5", kProxySocks5},
                                           Route{"Socks5Password", kProxySocks5 + 100},
                                           Route{"Https", kProxyHttps}, Route{"Tunnel", kProxyTunnel}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ThroughProxy, LogOnStoreAndRetrieve) {
    const Route route = GetParam();
    // The password case is turned back into plain kProxySocks5; `password` alone decides the
    // credentials and the proxy program it uses.
    const bool password = route.type == kProxySocks5 + 100;
    const int type = password ? kProxySocks5 : route.type;
    // The reasons the needed peer programs cannot run are gathered here. The HTTPS route needs
    // both tinyproxy and a relay on port 443, so both reasons are joined. An empty string means
    // every peer is available.
    std::string why = type == kProxyHttps
                          ? TinyproxyProxy::Unavailable() + TunnelRelayProcess::Unavailable(443)
                      : type == kProxyTunnel ? TunnelRelayProcess::Unavailable()
                      : password             ? MicrosocksProxy::Unavailable()
                                             : DanteProxy::Unavailable();
    if (!why.empty()) GTEST_SKIP() << why;

    // The HTTPS route ends at a relay on port 443 of the server's address; the server names that
    // address for its data connections too.
    std::vector<std::string> args = {"--add-user", "ACME/ann:pw", "--add-cabinet", "ACME/Documents:Office"};
    if (type == kProxyHttps) args.insert(args.end(), {"--fault", "PASV=pasv-addr:127.0.0.2"});
    ArchiveServerProcess server(args);
    std::unique_ptr<PeerProcess> proxy;
    std::unique_ptr<TunnelRelayProcess> relay443;
    if (type == kProxyHttps) {
        relay443 = std::make_unique<TunnelRelayProcess>("127.0.0.2", 443);
        proxy = std::make_unique<TinyproxyProxy>();
    } else if (type == kProxyTunnel) {
        proxy = std::make_unique<TunnelRelayProcess>();
    } else if (password) {
        proxy = std::make_unique<MicrosocksProxy>("proxyuser", "proxy secret");
    } else {
        proxy = std::make_unique<DanteProxy>();
    }

    RecordingHost host;
    RecordingWindow window;
    // Only the password case sends a user and password; every other route gets empty strings.
    host.proxy = ProxySettings{type, proxy->Host(), proxy->Port(), password ? "proxyuser" : "",
                               password ? "proxy secret" : ""};
    TransferRequest r;
    FillRequest(r, host, window, server.Port(), "ACME", "ann", "pw");
    r.area = "Documents";
    // The session names the address that the PASV fault also announces, so control and data
    // connections target the same host.
    if (type == kProxyHttps) r.server_host = "127.0.0.2";
    start_transfer_thread(&r);
    ASSERT_TRUE(r.done_event.Wait(30s));
    ASSERT_EQ(r.return_code, 0) << proxy->Output();
    // The control connection's report must name the proxy's type, host and port.
    EXPECT_TRUE(host.AnyMessageContains(proxy_connected_text(type, proxy->Host(), proxy->Port())));

    const fs::path dir = fs::temp_directory_path() / ("pellary-proxy-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    { std::ofstream(dir / "src.bin", std::ios::binary) << std::string(300'000, 'p') << "end"; }
    r.flags = TF_COMPRESS;
    r.local_path = (dir / "src.bin").string();
    r.server_name = "\\through.bin";
    ASSERT_TRUE(RunFunction(r, "put", 30s));
    EXPECT_EQ(r.return_code, 0) << ::testing::PrintToString(host.Messages());
    r.flags = TF_REPLACE;
    r.local_path = (dir / "back.bin").string();
    ASSERT_TRUE(RunFunction(r, "get", 30s));
    EXPECT_EQ(r.return_code, 0);
    std::ifstream a(dir / "src.bin", std::ios::binary), b(dir / "back.bin", std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(a), {}) ==
                std::string(std::istreambuf_iterator<char>(b), {}));
    fs::remove_all(dir);

    // Both data connections went through the proxy as well.
    int via = 0;
    // Each message naming a data connection through this proxy counts once. One store and one
    // retrieval give exactly 2.
    for (const auto& m : host.Messages())
        if (m.find(proxy_data_connection_text(proxy->Host(), proxy->Port())) != std::string::npos) ++via;
    EXPECT_EQ(via, 2);
    r.function = "quit";
    r.work_event.Set();
    ASSERT_TRUE(r.thread_handle->WaitEnded(30s));
    // For HTTPS the grants are counted at relay443, the tunnels' far end; for the other routes, at
    // the proxy. Three grants match the control connection and the two data connections.
    PeerProcess& counted = relay443 ? *relay443 : *proxy;
    if (type == kProxyTunnel || type == kProxyHttps) {
        // Its output is read beside the test: the last grant may not be in when the session ends.
        EXPECT_EQ(counted.CountOnceAtLeast("granted", 3), 3u) << counted.Output();
    }
}

}  // namespace
