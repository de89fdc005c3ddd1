// The failure classes of a server that goes away, read from the lines the engine writes when the
// stand-in resets or closes the connection (its fault options), and of a server that is not there.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "app/server_error.h"
#include "engine/enginehost.h"
#include "engine/transferrequest.h"
#include "platform/timing.h"
#include "tests/support/archive_server.h"

namespace {

using namespace std::chrono_literals;

// The engine's message lines, kept as the application keeps them (each after its time).
class LinesHost final : public engine::QuietEngineHost {
  public:
    void AppendMessageLine(std::vector<std::string>* lines, const std::string& line) override {
        std::lock_guard<std::mutex> guard(mutex_);
        lines->push_back(line);
    }

  private:
    std::mutex mutex_;
    engine::EngineHostRegistration registration_{this};
};

struct Outcome {
    int32_t return_code = 0;
    std::vector<std::string> lines;
};

// One command on a new session to the port, run to the session's end.
Outcome RunCommand(uint16_t port) {
    LinesHost host;
    std::vector<std::string> lines;
    engine::TransferRequest r;
    r.function = "cmd";
    r.server_name = "cmd show area *";
    r.server_host = "127.0.0.1";
    r.server_port = port;
    r.enterprise = "ACME";
    r.userid = "ann";
    r.password = "pw";
    r.message_callback = engine::route_transfer_messages;
    r.callback_data = &r;
    r.message_lines = &lines;
    engine::start_transfer_thread(&r);
    EXPECT_TRUE(r.done_event.Wait(20s));
    if (r.busy) {
        // The command went through after all: the session waits for work.
        r.function = "quit";
        r.work_event.Set();
    }
    EXPECT_TRUE(r.thread_handle->WaitEnded(20s));
    return {r.return_code, lines};
}

const ServerErrorBox kClosedBox{
    "Connection to server closed unexpectedly!!\n\nPlease check your internet connection.", 48, 0};

TEST(ServerWentAway, ResetOrClosedConnectionIsClassTwelve) {
    platform::SetTestTimeDivisor(50);
    for (const char* fault : {"cmd=reset", "cmd=close", "NOOP=reset", "NOOP=close"}) {
        SCOPED_TRACE(fault);
        ArchiveServerProcess server({"--add-user", "ACME/ann:pw", "--fault", fault});
        const Outcome o = RunCommand(server.Port());
        EXPECT_GT(o.return_code, 4) << ::testing::PrintToString(o.lines);
        const ServerError e = ClassifyServerError(o.lines, o.return_code, 0, "ACME", "");
        EXPECT_EQ(e.failure_class, kFailureConnectionReset) << ::testing::PrintToString(o.lines);
        EXPECT_EQ(e.box, kClosedBox);
    }
    platform::SetTestTimeDivisor(1);
}

// Nothing listens: the connection was never made, and that keeps its own class.
TEST(ServerWentAway, RefusedConnectKeepsItsClass) {
    uint16_t port = 0;
    {
        ArchiveServerProcess gone;
        port = gone.Port();
    }
    const Outcome o = RunCommand(port);
    EXPECT_EQ(o.return_code, 12);
    const ServerError e = ClassifyServerError(o.lines, o.return_code, 0, "ACME", "");
    EXPECT_NE(e.failure_class, kFailureConnectionReset) << ::testing::PrintToString(o.lines);
    EXPECT_EQ(e.failure_class, kFailureUnexpected) << ::testing::PrintToString(o.lines);
}

}  // namespace
