// The proxy handshakes reading what a proxy answers: SOCKS4, SOCKS5 (with and without a logon),
// HTTPS and the tunnel program.
//
// Input: a type byte (type = byte % 4 + 1), a flags byte (bit 0: a proxy user id and password;
// bit 1: the socket blocks), then the proxy's whole answer.
//
// The answer is written to the proxy's end of a socket pair, which is then shut for writing: the
// handshake reads the answer and then the end of the connection, so no round ever waits for the
// clock. The handshake must end with one of its documented codes; on success what came behind the
// answer is the surplus, the archive server's first bytes.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/proxy.h"
#include "engine/transferrequest.h"
#include "fuzz/fuzz_support.h"
#include "platform/net.h"
#include "platform/timing.h"

using namespace engine;

namespace {

void collect_message(const std::string& text, void* data) {
    static_cast<std::vector<std::string>*>(data)->push_back(text);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Any wait the handshake still makes is a millisecond, not ten seconds.
    platform::SetTestTimeDivisor(10'000);
    fuzz::Input in(data, size);
    const int type = in.Byte() % 4 + 1;
    const uint8_t flags = in.Byte();
    const std::string_view answer = in.Rest();

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    // The requests stay unread in the proxy's end: its buffer must take them and the answer.
    const int room = 1 << 20;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    if (!write_all(fds[1], answer)) fuzz::fail("the answer does not fit the socket pair", __FILE__, __LINE__);
    ::shutdown(fds[1], SHUT_WR);
    if (!(flags & 2)) platform::SetNonBlocking(fds[0], true);

    TransferRequest request;
    std::vector<std::string> messages;
    request.message_callback = collect_message;
    request.callback_data = &messages;
    std::string surplus;
    const bool logon = flags & 1;
    const int rc = proxy_connect(type, fds[0], "127.0.0.1", 4021, &request, &surplus,
                                 logon ? "proxyuser" : "", logon ? "proxy password" : "");

    if (rc == 0) {
        FUZZ_CHECK(messages.empty());
        FUZZ_CHECK(surplus.size() <= answer.size());
        FUZZ_CHECK(answer.substr(answer.size() - surplus.size()) == surplus);
    } else {
        FUZZ_CHECK(surplus.empty());
        FUZZ_CHECK(messages.size() == 1);
        FUZZ_CHECK(request.return_code == rc);
        // Whatever the proxy answers, the handshake ends as a refusal (SOCKS or tunnel: 27,
        // HTTPS: 28): the requests always go out, the answer ends, and nothing is cancelled.
        FUZZ_CHECK(rc == 8);
        FUZZ_CHECK(request.reason_code == 27 || request.reason_code == 28);
        for (char c : messages[0]) FUZZ_CHECK(c != '\0');
    }
    ::close(fds[0]);
    ::close(fds[1]);
    return 0;
}
