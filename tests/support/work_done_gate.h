#pragma once
// Holds an engine thread where it tells its window that a function is done. The session then
// waits for work already (a caller may hold it and hand the next function over), but its thread
// has not yet begun to wait: the stretch between a hand-over and the session's wake, which a busy
// machine makes long, held open for as long as a test needs it.
//
// The receiver of the request's notify window calls Pass with each message, on the engine thread
// that posts it (posting calls the receiver on the posting thread).
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine/transferrequest.h"
#include "platform/window_message.h"

class WorkDoneGate {
  public:
    // A held engine goes on, and the gate lasts until it has left.
    ~WorkDoneGate() {
        std::unique_lock<std::mutex> lock(mutex_);
        armed_ = held_ = false;
        changed_.notify_all();
        changed_.wait(lock, [&] { return passing_ == 0; });
    }

    // Holds the engine at the next function's end.
    void Arm() {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = true;
    }
    // Lets a held engine go on and holds no more.
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = held_ = false;
        changed_.notify_all();
    }
    // True once an engine thread is held.
    bool WaitHeld(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return held_; });
    }
    // True once `n` function ends have passed (a held one counts once it goes on).
    bool WaitDone(int n, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done_ >= n; });
    }

    void Pass(const platform::WindowMessage& m) {
        if (m.message != engine::WM_TRANSFER_WORK_DONE) return;
        std::unique_lock<std::mutex> lock(mutex_);
        if (armed_) {
            armed_ = false;
            held_ = true;
            ++passing_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !held_; });
            --passing_;
        }
        ++done_;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool held_ = false;
    int done_ = 0;
    int passing_ = 0;  // engine threads held here
};
