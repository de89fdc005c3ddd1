/*
 * Keeps one process-wide map from handles to receivers under a mutex. Posting looks up the handle
 * and calls the receiver on the posting thread.
 */
#include "platform/window_message.h"

#include <map>
#include <memory>
#include <mutex>

namespace platform {
namespace {

// The process's table of windows, like the system's window manager: one per process.
struct Registry {
    std::mutex mutex;
    // Handles start at 1 and only increase, so 0 never names a receiver and an unregistered handle
    // is not handed out again.
    WindowHandle next = 1;
    std::map<WindowHandle, std::shared_ptr<MessageReceiver>> receivers;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

WindowHandle RegisterWindow(MessageReceiver receiver) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    WindowHandle h = r.next++;
    r.receivers[h] = std::make_shared<MessageReceiver>(std::move(receiver));
    return h;
}

void UnregisterWindow(WindowHandle handle) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.receivers.erase(handle);
}

bool PostMessage(WindowHandle handle, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    std::shared_ptr<MessageReceiver> receiver;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.receivers.find(handle);
        if (it == r.receivers.end()) return false;
        // The shared_ptr copy keeps the receiver alive even if it is unregistered while the call
        // below runs.
        receiver = it->second;
    }
    (*receiver)(WindowMessage{message, wparam, lparam});
    return true;
}

}  // namespace platform
