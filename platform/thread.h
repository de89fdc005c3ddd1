#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/event.h"

namespace platform {

// Exit code a thread reports while it still runs.
inline constexpr uint32_t kStillActive = 259;

enum class ThreadPriority { BelowNormal, Normal, Highest };

// Identifier of the calling thread, as the system numbers threads.
uint32_t CurrentThreadId();

// A worker thread that is created suspended and started by Resume. Its starter keeps a
// shared handle and polls ExitCode, which stays kStillActive until the procedure returns.
class Thread {
  public:
    using Procedure = std::function<uint32_t()>;

    static std::shared_ptr<Thread> CreateSuspended(Procedure procedure,
                                                   ThreadPriority priority = ThreadPriority::Normal);
    ~Thread();

    void Resume();
    uint32_t Id() const;  // known from creation, as a suspended thread's is
    uint32_t ExitCode() const;
    bool Running() const { return ExitCode() == kStillActive; }
    // True when the thread ended within the timeout (a thread never resumed never ends).
    bool WaitEnded(std::chrono::milliseconds timeout = Event::kInfinite);

  private:
    struct State;
    explicit Thread(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace platform
