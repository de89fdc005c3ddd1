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
    bool abandoned = false;  // dropped without ever being resumed: it ends without running
    uint32_t id = 0;
    uint32_t exit_code = kStillActive;
    Event ended{Event::Reset::Manual};
    Event id_known{Event::Reset::Manual};
    Event resumed{Event::Reset::Manual};
};

Thread::Thread(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::shared_ptr<Thread> Thread::CreateSuspended(Procedure procedure, ThreadPriority priority) {
    auto state = std::make_shared<State>();
    state->procedure = std::move(procedure);
    state->priority = priority;
    // The system thread exists from here on and has its id, as a suspended thread does: the
    // starter can store the id before the procedure may use it (or post it).
    std::thread([state] {
        {
            std::lock_guard lock(state->mutex);
            state->id = CurrentThreadId();
        }
        state->id_known.Set();
        state->resumed.Wait();
        {
            std::lock_guard lock(state->mutex);
            if (state->abandoned) {
                state->procedure = nullptr;
                state->exit_code = 0;
                state->ended.Set();
                return;
            }
        }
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
    state->id_known.Wait();
    return std::shared_ptr<Thread>(new Thread(std::move(state)));
}

Thread::~Thread() {
    std::lock_guard lock(state_->mutex);
    if (state_->started) return;
    state_->abandoned = true;
    state_->resumed.Set();
}

void Thread::Resume() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->started) return;
        state_->started = true;
    }
    state_->resumed.Set();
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
