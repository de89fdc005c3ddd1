#pragma once
// The scheduler's lines for the main window.
#include <string>

namespace engine {
struct TransferRequest;
}
class CScheduledItem;

// "Item <number> (<description>): <text>" (the text alone without an item) to the main window's
// message log, posted to the request's notify window, which takes the copy over.
void LogItemMessage(engine::TransferRequest* request, const std::string& text, const CScheduledItem* item);
