#pragma once
// The proxy handshakes: what a session runs on a socket connected to the proxy so that the socket
// then carries the archive server's bytes as if it were connected directly.
#include <array>
#include <cstdint>
#include <string>

#include "engine/transferrequest.h"
#include "platform/net.h"

namespace engine {

// The values of the Proxytype setting, and the tunnel request sent inside an HTTPS tunnel.
enum ProxyType : int {
    kProxyNone = 0,
    kProxySocks4 = 1,
    kProxySocks5 = 2,
    kProxyHttps = 3,
    kProxyTunnel = 4,
    kProxyTunnelInHttps = 9,
};

// Runs the handshake of `proxy_type` on a connected socket so that it then carries the target's
// bytes. Returns 0 on success; otherwise sets request->return_code and reason_code and reports
// why through request->message_callback (with request->callback_data). The codes:
//   12/23 SOCKS4 target does not resolve      8/24 a request cannot be sent (or is too long)
//   8/19  the SOCKS5 CONNECT cannot be sent   8/25 waiting fails
//   8/26  receiving fails                      8/27 the SOCKS or tunnel proxy refuses
//   8/28  the HTTPS proxy refuses              12/9 no answer within 18 rounds
//   20/6  the request's cancel event was set while waiting
// Bytes received after the proxy's answer belong to the target (the archive server's greeting
// may share a segment with the answer): they are appended to *surplus (when not null) and written
// to the log. Waits in rounds of engine::kSelectRound scaled by platform::Scaled(), testing the
// cancel event after each round. The socket may be blocking or not; it is left as it was, and
// closing it on failure is the caller's part.
int proxy_connect(int proxy_type, platform::Socket socket, const std::string& target_host,
                  uint16_t target_port, TransferRequest* request, std::string* surplus,
                  const std::string& proxy_userid, const std::string& proxy_password);

// What a session reports once its control connection reaches the proxy: "Connected to SOCKS
// server at %s:%d" and its HTTPS and tunnel forms; empty for a type without a proxy.
std::string proxy_connected_text(int proxy_type, const std::string& proxy_host, uint16_t proxy_port);
// What a session reports once a data connection reaches the proxy.
std::string proxy_data_connection_text(const std::string& proxy_host, uint16_t proxy_port);

// The six mask bytes of a tunnel request; none is 0.
using TunnelMask = std::array<uint8_t, 6>;

// A fresh mask from a random source of the calling thread's own.
TunnelMask random_tunnel_mask();

// The tunnel request for 127.0.0.1 at `port` under `mask`: 9, 1, the mask, the port and the
// address each XOR the mask's leading bytes, the user id ("Pellary" when empty) and a 0 byte.
std::string tunnel_request(uint16_t port, const TunnelMask& mask, const std::string& userid);

}  // namespace engine
