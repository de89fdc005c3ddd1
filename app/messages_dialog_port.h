#pragma once
// The messages dialog as the application opens it (a failed transfer shows what went wrong): the
// window side serves it, and without a window nothing opens.
class MessagesDialogPort {
  public:
    virtual ~MessagesDialogPort() = default;
    // Shows the messages of the last request, modally.
    virtual void ShowMessagesDialog() = 0;
};
