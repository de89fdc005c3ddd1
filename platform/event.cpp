/*
 * Event is a flag guarded by a mutex. WaitAny registers one private Waiter with every event it
 * waits on, and Set wakes all registered waiters. Each woken waiter then tries TryConsume on its
 * events in order. An auto-reset event goes to whichever waiter consumes it first, and the others
 * go back to waiting.
 */
#include "platform/event.h"

#include <algorithm>

namespace platform {

Event::Event(enum Reset reset, bool initially_set)
    : manual_(reset == Reset::Manual), signalled_(initially_set) {}

void Event::Set() {
    std::lock_guard lock(mutex_);
    signalled_ = true;
    for (Waiter* w : waiters_) {
        std::lock_guard wl(w->mutex);
        w->woken = true;
        w->cv.notify_all();
    }
}

void Event::Reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

bool Event::TryConsume() {
    std::lock_guard lock(mutex_);
    if (!signalled_) return false;
    if (!manual_) signalled_ = false;
    return true;
}

void Event::AddWaiter(Waiter* w) {
    std::lock_guard lock(mutex_);
    waiters_.push_back(w);
}

void Event::RemoveWaiter(Waiter* w) {
    std::lock_guard lock(mutex_);
    waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), w), waiters_.end());
}

bool Event::Wait(std::chrono::milliseconds timeout) {
    return WaitAny({this}, timeout) == 0;
}

int Event::WaitAny(std::initializer_list<Event*> events, std::chrono::milliseconds timeout) {
    return WaitAny(std::vector<Event*>(events), timeout);
}

int Event::WaitAny(const std::vector<Event*>& events, std::chrono::milliseconds timeout) {
    auto try_all = [&]() -> int {
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i]->TryConsume()) return static_cast<int>(i);
        return -1;
    };
    int hit = try_all();
    if (hit >= 0 || timeout.count() == 0) return hit;

    Waiter waiter;
    // Registering before the recheck below means a Set after the first check marks the waiter
    // woken, so the wait cannot miss it.
    for (Event* e : events) e->AddWaiter(&waiter);
    const bool forever = timeout.count() < 0;
    const auto deadline =
        std::chrono::steady_clock::now() + (forever ? std::chrono::milliseconds(0) : timeout);
    for (;;) {
        hit = try_all();
        if (hit >= 0) break;
        std::unique_lock lock(waiter.mutex);
        if (!waiter.woken) {
            if (forever) {
                waiter.cv.wait(lock, [&] { return waiter.woken; });
            } else if (!waiter.cv.wait_until(lock, deadline, [&] { return waiter.woken; })) {
                lock.unlock();
                // One last pass after the deadline, so an event set just as time ran out still
                // counts.
                hit = try_all();
                break;
            }
        }
        waiter.woken = false;
    }
    // The events hold raw pointers to the waiter, which is destroyed when this function returns.
    for (Event* e : events) e->RemoveWaiter(&waiter);
    return hit;
}

}  // namespace platform
