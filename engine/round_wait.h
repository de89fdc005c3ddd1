#pragma once
// Waiting for sockets in the engine's rounds: one select of a round's length, then the cancel
// test, and a run of empty rounds that ends at a limit. Every wait of a session and of a proxy
// handshake is one of these, so they all hear a cancel and give up alike.
#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/event.h"
#include "platform/net.h"

namespace engine {

class RoundWait {
  public:
    enum class Result {
        kReady,      // a socket is ready (ready() tells how many)
        kEmpty,      // the round passed with nothing ready; wait again
        kLimit,      // the last of the allowed empty rounds passed
        kCancelled,  // the cancel event was set (ready() tells whether a socket was ready too)
        kError,      // the select itself failed (error() holds its error number)
    };

    // `round` is scaled for tests here; `cancel` may be null for a wait that cannot be cancelled.
    RoundWait(std::chrono::milliseconds round, int limit, platform::Event* cancel);

    // One round over the sockets; on return they hold the ready ones. `ticks` (when given) adds
    // the time spent waiting.
    Result Wait(std::vector<platform::Socket>& read, std::vector<platform::Socket>& write,
                int64_t* ticks = nullptr);
    // Starts the count of empty rounds again (a wait that something happened in).
    void Restart() { empty_ = 0; }
    int ready() const { return ready_; }
    int error() const { return error_; }

  private:
    std::chrono::milliseconds round_;
    int limit_;
    platform::Event* cancel_;
    int empty_ = 0;
    int ready_ = 0;
    int error_ = 0;
};

}  // namespace engine
