#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <vector>

namespace platform {

// An event that threads signal and wait on. An auto-reset event releases one waiter and
// clears itself; a manual-reset event stays set until reset.
class Event {
  public:
    enum class Reset { Auto, Manual };
    static constexpr std::chrono::milliseconds kInfinite{-1};

    explicit Event(Reset reset = Reset::Auto, bool initially_set = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();

    // True when the event was signalled within the timeout (a negative timeout waits for ever).
    // A zero timeout tests without waiting. An auto-reset event is consumed by a successful wait.
    bool Wait(std::chrono::milliseconds timeout = kInfinite);

    // Index of the first signalled event, or -1 when the timeout passed.
    static int WaitAny(std::initializer_list<Event*> events, std::chrono::milliseconds timeout = kInfinite);
    static int WaitAny(const std::vector<Event*>& events, std::chrono::milliseconds timeout);

  private:
    struct Waiter {
        std::mutex mutex;
        std::condition_variable cv;
        bool woken = false;
    };
    bool TryConsume();
    void AddWaiter(Waiter* w);
    void RemoveWaiter(Waiter* w);

    const bool manual_;
    std::mutex mutex_;
    bool signalled_;
    std::vector<Waiter*> waiters_;
};

}  // namespace platform
