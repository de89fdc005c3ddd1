#include "scheduler/schedule_log.h"

#include "app/scheduler_services.h"
#include "engine/transferrequest.h"
#include "scheduler/schedule_item.h"

void LogItemMessage(engine::TransferRequest* request, const std::string& text, const CScheduledItem* item) {
    if (!request) return;
    auto* copy =
        new std::string(item ? "Item " + item->number_text + " (" + item->description + "): " + text : text);
    if (!platform::PostMessage(request->notify_hwnd, WM_ADD_LOG_MESSAGE, 0, reinterpret_cast<intptr_t>(copy)))
        delete copy;
}
