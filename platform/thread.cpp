#include "platform/thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace platform {

uint32_t CurrentThreadId() {
    return static_cast<uint32_t>(::syscall(SYS_gettid));
}

struct Thread::State {
    Procedure procedure;
    ThreadPriority priority;
    mutable std::mutex mutex;
    bool started = false;
    uint32_t id = 0;
    uint32_t exit_code = kStillActive;
    Event ended{Event::Reset::Manual};
    Event id_known{Event::Reset::Manual};
};

Thread::Thread(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::shared_ptr<Thread> Thread::CreateSuspended(Procedure procedure, ThreadPriority priority) {
    auto state = std::make_shared<State>();
    state->procedure = std::move(procedure);
    state->priority = priority;
    return std::shared_ptr<Thread>(new Thread(std::move(state)));
}

Thread::~Thread() = default;

void Thread::Resume() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->started) return;
        state_->started = true;
    }
    // The thread owns a reference to its state, so a handle dropped early never leaves it dangling.
    std::thread([state = state_] {
        {
            std::lock_guard lock(state->mutex);
            state->id = CurrentThreadId();
        }
        state->id_known.Set();
        // Priorities are best effort: lowering works unprivileged, raising needs rights we may not have.
        if (state->priority == ThreadPriority::BelowNormal) ::setpriority(PRIO_PROCESS, CurrentThreadId(), 5);
        if (state->priority == ThreadPriority::Highest) ::setpriority(PRIO_PROCESS, CurrentThreadId(), -5);
        uint32_t code = state->procedure();
        state->procedure = nullptr;
        {
            std::lock_guard lock(state->mutex);
            state->exit_code = code == kStillActive ? 0 : code;
        }
        state->ended.Set();
    }).detach();
    state_->id_known.Wait();
}

uint32_t Thread::Id() const {
    std::lock_guard lock(state_->mutex);
    return state_->id;
}

uint32_t Thread::ExitCode() const {
    std::lock_guard lock(state_->mutex);
    return state_->exit_code;
}

bool Thread::WaitEnded(std::chrono::milliseconds timeout) {
    return state_->ended.Wait(timeout);
}

}  // namespace platform
