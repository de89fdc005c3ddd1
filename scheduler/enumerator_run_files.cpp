#include "scheduler/enumerator_run_files.h"

#include "app/application.h"
#include "app/file_attributes.h"
#include "app/passphrase_list.h"
#include "scheduler/schedule_item.h"
#include "scheduler/schedule_log.h"
#include "scheduler/scheduled_file_request.h"
#include "scheduler/scheduled_item_enumerator.h"

namespace {

class EnumeratorRunFiles : public ScheduledRunFiles, public ScheduledFileServices {
  public:
    EnumeratorRunFiles(CQuarlowwApp& app, ScheduleLogSink* log, CTransferSchedule* store,
                       SchedulerPrompts* prompts, CScheduledItem& item, engine::TransferRequest& request)
        : app_(app),
          log_(log),
          listing_(request, app.type),
          enumerator_(&item, true, Setup(store, prompts)) {}

    // ScheduledRunFiles.
    int Start() override { return enumerator_.Start(); }
    std::vector<std::string> TakeErrors() override {
        std::vector<std::string> lines;
        for (std::string e = enumerator_.GetFirstError(); !e.empty(); e = enumerator_.GetNextError())
            lines.push_back(e);
        enumerator_.ClearErrors();
        return lines;
    }
    int FileCount() const override { return enumerator_.GetFileCount(); }
    bool IsArchivingList() const override { return enumerator_.IsArchivingList(); }
    std::string Cabinet() const override { return enumerator_.GetCabinet(); }
    bool IsLocalStorage() const override { return enumerator_.IsLocalStorage(); }
    bool OnlyChanged() const override { return enumerator_.GetOnlyChanged(); }
    bool ArchiveMode() const override { return enumerator_.GetArchive(); }
    bool Encrypts() const override { return enumerator_.GetEncrypt(); }
    int ModifiedTimeChoice() const override { return enumerator_.GetModifiedTimeChoice(); }
    int CreationTimeChoice() const override { return enumerator_.GetCreationTimeChoice(); }
    void ExcludeCabinet(const std::string& cabinet) override { enumerator_.ExcludeCabinet(cabinet); }
    bool NextFile(CScheduledItem& item, engine::TransferRequest& request) override {
        return SetUpScheduledFileTransfer(item, enumerator_, request, *this);
    }
    bool Retry(CScheduledItem& item, engine::TransferRequest& request) override {
        return RetryScheduledTransfer(request, item, *this);
    }
    int ReplaceWithStub(CScheduledItem& item, engine::TransferRequest& request) override {
        return FormatArchiveResult(item, request, *this);
    }
    bool StartedSession() const override { return listing_.started_session(); }
    bool SessionAbandoned() const override { return listing_.abandoned(); }

    // ScheduledFileServices.
    void LogBoth(CScheduledItem& item, engine::TransferRequest& request, const std::string& text) override {
        if (log_) log_->WriteScheduleLog(text, &item);
        LogItemMessage(&request, text, &item);
    }
    void LogSchedule(CScheduledItem& item, const std::string& text) override {
        if (log_) log_->WriteScheduleLog(text, &item);
    }
    void SetItemReturnCode(int rc, CScheduledItem& item, engine::TransferRequest* request) override {
        ::SetItemReturnCode(rc, item, request, log_);
    }
    std::string ClassSetting() override { return app_.type; }
    bool VerifyTransfers() override { return app_.GetVerifyTransfers(); }
    std::optional<CCabinet> FindCabinet(const std::string& name) override {
        const CCabinet* cabinet = app_.FindCabinet(name);
        if (!cabinet) return std::nullopt;
        return *cabinet;
    }
    Identity LoggedOn() override { return {app_.enterprise, app_.userid, app_.GetCurrentPassPhrase()}; }
    int64_t PassPhraseStamp(const std::string& phrase) override {
        // The phrase's own stamp when the user keeps it; the list is never added to.
        for (int i = 0;; ++i) {
            const std::optional<CPassPhraseItem> item = app_.GetPassPhraseItem(i);
            if (!item) break;
            if (item->GetPassPhrase() == phrase) return item->GetStamp();
        }
        return CPassPhraseItem(phrase).GetStamp();
    }
    uint32_t PassPhraseChecksum(const std::string& phrase) override { return ::PassPhraseChecksum(phrase); }
    int ReplaceFileWithStub(const std::string& local_path, const std::string& server_name, bool binary,
                            int64_t size, const std::string& cabinet,
                            const std::string& server_class) override {
        return app_.ReplaceFileWithStub(local_path, server_name, binary, size, false, cabinet, server_class);
    }
    std::time_t Now() override { return SchedulerClock::NowTime(); }

  private:
    EnumeratorSetup Setup(CTransferSchedule* store, SchedulerPrompts* prompts) {
        EnumeratorSetup setup;
        setup.context.log = log_;
        setup.context.mapoldent = app_.mapoldent;
        setup.context.mapnewent = app_.mapnewent;
        {
            std::lock_guard<std::mutex> guard(app_.log_settings_mutex);
            setup.sched_dir = app_.SchedDir;
        }
        setup.store = store;
        setup.find_cabinet = [this](const std::string& name) { return FindCabinet(name); };
        setup.now = [] { return SchedulerClock::NowTime(); };
        setup.archive_store_folder = ArchiveStoreFolder();
        setup.listing = &listing_;
        setup.compare_local_file_time = [this](const std::string& local, const std::string& modified) {
            return app_.CompareLocalFileTime(local, modified);
        };
        if (prompts)
            setup.file_status_unreadable = [prompts](const std::string& text) {
                prompts->FileStatusUnreadable(text);
            };
        return setup;
    }

    CQuarlowwApp& app_;
    ScheduleLogSink* log_;
    RequestListing listing_;
    CScheduledItemEnumerator enumerator_;
};

}  // namespace

std::unique_ptr<ScheduledRunFiles> MakeEnumeratorRunFiles(CQuarlowwApp& app, ScheduleLogSink* log,
                                                          CTransferSchedule* store, SchedulerPrompts* prompts,
                                                          CScheduledItem& item,
                                                          engine::TransferRequest& request) {
    return std::make_unique<EnumeratorRunFiles>(app, log, store, prompts, item, request);
}
