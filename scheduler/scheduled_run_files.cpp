/*
 * Gives the per-file step its services from optional callbacks, each with a fallback when the
 * callback is unset, and wraps one run's item enumerator behind the operations the item run calls.
 * The steps object builds its listing over the run's request first and then the enumerator, whose
 * setup is completed to list through that listing. The find errors are drained on request, and the
 * per-file setup, retry and stub steps are forwarded to the scheduled file-request functions with
 * the same services.
 */
#include "scheduler/scheduled_run_files.h"

#include "app/passphrase_list.h"
#include "engine/transferrequest.h"
#include "scheduler/ole_date.h"
#include "scheduler/schedule_item.h"
#include "scheduler/schedule_log.h"

void CallbackFileServices::LogBoth(CScheduledItem& item, engine::TransferRequest& request,
                                   const std::string& text) {
    if (log) log->WriteScheduleLog(text, &item);
    LogItemMessage(&request, text, &item);
}

void CallbackFileServices::LogSchedule(CScheduledItem& item, const std::string& text) {
    if (log) log->WriteScheduleLog(text, &item);
}

// A set callback takes over the whole job; otherwise the item only raises its code and nothing is
// logged.
void CallbackFileServices::SetItemReturnCode(int rc, CScheduledItem& item, engine::TransferRequest* request) {
    if (set_item_return_code) {
        set_item_return_code(rc, item, request);
        return;
    }
    item.RaiseReturnCode(rc);
}

std::string CallbackFileServices::ClassSetting() {
    // With no callback, every listing and transfer uses the class "FILE".
    return class_setting ? class_setting() : "FILE";
}

bool CallbackFileServices::VerifyTransfers() {
    // Unset means transfers are never verified.
    return verify_transfers && verify_transfers();
}

std::optional<CCabinet> CallbackFileServices::FindCabinet(const std::string& name) {
    return find_cabinet ? find_cabinet(name) : std::nullopt;
}

ScheduledFileServices::Identity CallbackFileServices::LoggedOn() {
    return logged_on ? logged_on() : Identity{};
}

int64_t CallbackFileServices::PassPhraseStamp(const std::string& phrase) {
    return pass_phrase_stamp ? pass_phrase_stamp(phrase) : 0;
}

uint32_t CallbackFileServices::PassPhraseChecksum(const std::string& phrase) {
    return ::PassPhraseChecksum(phrase);
}

int CallbackFileServices::ReplaceFileWithStub(const std::string& local_path, const std::string& server_name,
                                              bool binary, int64_t size, const std::string& cabinet,
                                              const std::string& server_class) {
    // Without the application nothing replaces the file: the archived file stays, reported failed.
    if (!replace_file_with_stub) return 8;
    return replace_file_with_stub(local_path, server_name, binary, size, cabinet, server_class);
}

std::time_t CallbackFileServices::Now() {
    // Unset falls back to the scheduler's clock, so tests can fix the time through `now`.
    return now ? now() : SchedulerClock::NowTime();
}

EnumeratorSetup ScheduledRunFileSteps::Complete(EnumeratorSetup setup, RequestListing& listing,
                                                ScheduledFileServices& services) {
    // The listing is always replaced, while a find_cabinet the caller gave is kept.
    setup.listing = &listing;
    if (!setup.find_cabinet)
        setup.find_cabinet = [&services](const std::string& name) { return services.FindCabinet(name); };
    return setup;
}

// Members are built in declaration order, so listing_ exists before Complete hands its address to
// the enumerator. Reordering them would give the enumerator an unbuilt listing. The class setting
// is read once, here.
ScheduledRunFileSteps::ScheduledRunFileSteps(CScheduledItem& item, engine::TransferRequest& request,
                                             EnumeratorSetup setup, ScheduledFileServices& services)
    : services_(services),
      listing_(request, services.ClassSetting()),
      enumerator_(&item, true, Complete(std::move(setup), listing_, services)) {}

int ScheduledRunFileSteps::Start() {
    return enumerator_.Start();
}

std::vector<std::string> ScheduledRunFileSteps::TakeErrors() {
    std::vector<std::string> lines;
    // Errors are read until the enumerator returns an empty line.
    for (std::string line = enumerator_.GetFirstError(); !line.empty(); line = enumerator_.GetNextError())
        lines.push_back(line);
    // Clearing them after the read means the next call returns only errors found since then.
    enumerator_.ClearErrors();
    return lines;
}

bool ScheduledRunFileSteps::NextFile(CScheduledItem& item, engine::TransferRequest& request) {
    return SetUpScheduledFileTransfer(item, enumerator_, request, services_);
}

bool ScheduledRunFileSteps::Retry(CScheduledItem& item, engine::TransferRequest& request) {
    return RetryScheduledTransfer(request, item, services_);
}

int ScheduledRunFileSteps::ReplaceWithStub(CScheduledItem& item, engine::TransferRequest& request) {
    return FormatArchiveResult(item, request, services_);
}
