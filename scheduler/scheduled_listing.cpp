// The listings of a retrieval list on the item run's own engine session.
#include "engine/transferrequest.h"
#include "platform/timing.h"
#include "scheduler/scheduled_item_enumerator.h"

RequestListing::RequestListing(engine::TransferRequest& request, std::string class_name,
                               std::chrono::milliseconds wait)
    : request_(request), class_name_(std::move(class_name)), wait_(wait) {}

bool RequestListing::abandoned() const {
    return abandoned_ && request_.thread_handle && request_.thread_handle->Running();
}

ListingOutcome RequestListing::RunListing(const std::string& path, const std::string& cabinet, uint32_t flags,
                                          std::vector<std::string>* lines) {
    engine::TransferRequest& r = request_;
    lines->clear();
    // A session that did not answer its cancel still owns the request.
    if (abandoned()) return ListingOutcome::kTimedOut;
    abandoned_ = false;

    // The request is filled only while its session is held idle or has ended.
    const bool held = engine::hold_idle_session(&r);
    std::vector<std::string>* message_lines = r.message_lines;
    const int32_t file_number = r.file_number, file_count = r.file_count;
    const int64_t bytes_done = r.batch_bytes_done, bytes_total = r.batch_bytes_total;
    r.function = "list";
    r.local_path.clear();
    r.server_name = path;
    r.option_text.clear();
    r.area = cabinet;
    r.class_ = class_name_;
    r.binary = 0;
    // A scheduled session never asks the user anything, listings included.
    r.flags = flags | engine::TF_SCHEDULED;
    r.stored_size = 0;
    r.local_size = 0;
    r.bytes_transferred = 0;
    r.listing_lines.clear();
    r.file_number = r.file_count = 1;
    r.batch_bytes_total = 0;
    r.batch_bytes_done = 0;
    r.return_code = 0;
    r.done_event.Reset();
    if (!held || !engine::hand_over_work(&r)) {
        engine::start_transfer_thread(&r);
        started_session_ = true;
    }

    ListingOutcome outcome = ListingOutcome::kDone;
    if (!r.done_event.Wait(platform::Scaled(wait_))) {
        r.cancel_event.Set();
        if (!r.done_event.Wait(platform::Scaled(kCancelWait))) {
            // Still busy: treated as ended, and its request left alone until its thread ends.
            abandoned_ = true;
            return ListingOutcome::kTimedOut;
        }
        r.cancel_event.Reset();
        outcome = ListingOutcome::kTimedOut;
    } else if (r.return_code != 0) {
        outcome = ListingOutcome::kFailed;
    } else {
        *lines = std::move(r.listing_lines);
        r.listing_lines.clear();
    }
    r.message_lines = message_lines;
    r.file_number = file_number;
    r.file_count = file_count;
    r.batch_bytes_done = bytes_done;
    r.batch_bytes_total = bytes_total;
    return outcome;
}
