#pragma once
#include <cstdint>
#include <functional>

namespace platform {

// A handle names a receiver of posted messages: the Qt side registers one per window and
// delivers on the user-interface thread; tests register a recording receiver. 0 names none.
using WindowHandle = uintptr_t;

inline constexpr uint32_t WM_USER = 0x0400;

struct WindowMessage {
    uint32_t message;
    uintptr_t wparam;
    intptr_t lparam;
};

using MessageReceiver = std::function<void(const WindowMessage&)>;

// The receiver is called on the posting thread; it must be quick and thread-safe (typically it
// queues the message for its own thread).
WindowHandle RegisterWindow(MessageReceiver receiver);
void UnregisterWindow(WindowHandle handle);

// False when no receiver is registered under the handle; the message is then dropped, as a
// message posted to a destroyed window is.
bool PostMessage(WindowHandle handle, uint32_t message, uintptr_t wparam, intptr_t lparam);

}  // namespace platform
