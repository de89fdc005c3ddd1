/*
 * Adapts the item's file enumerator to the run's ScheduledRunFiles interface and offers itself as
 * the ScheduledFileServices that the per-file steps call back into. The enumerator and the listing
 * on the run's request are built from a RunFilesSurroundings, whose application state snapshot and
 * callbacks stand in for the application. CopyRunApplicationState takes that snapshot on the
 * user-interface thread. ApplicationRunFiles wires the callbacks to live application calls.
 * MakeEnumeratorRunFiles builds the adapter that a run then drives through Start, NextFile, Retry
 * and the query methods.
 */
#include "scheduler/enumerator_run_files.h"

#include <algorithm>

#include "app/application.h"
#include "app/passphrase_list.h"
#include "scheduler/schedule_item.h"
#include "scheduler/schedule_log.h"
#include "scheduler/scheduled_file_request.h"
#include "scheduler/scheduled_item_enumerator.h"

namespace {

// The per-file steps (NextFile, Retry, ReplaceWithStub) receive *this as their services, so
// logging, return codes, cabinets and pass phrases all flow back through the methods below.
class EnumeratorRunFiles : public ScheduledRunFiles, public ScheduledFileServices {
  public:
    // Members initialize in declaration order, and that order is required. state_ falls back to a
    // default state when the surroundings carry none. listing_ reads state_. enumerator_ is built
    // from Setup(), which reads with_ and state_ and takes listing_'s address.
    EnumeratorRunFiles(RunFilesSurroundings surroundings, CScheduledItem& item,
                       engine::TransferRequest& request)
        : with_(std::move(surroundings)),
          state_(with_.state ? with_.state : std::make_shared<const RunApplicationState>()),
          listing_(request, state_->class_setting),
          enumerator_(&item, true, Setup()) {}

    // ScheduledRunFiles.
    int Start() override { return enumerator_.Start(); }
    // Walks the enumerator's errors until it returns an empty string, then clears them in the
    // enumerator. An empty error line therefore ends the walk early.
    std::vector<std::string> TakeErrors() override {
        std::vector<std::string> lines;
        for (std::string e = enumerator_.GetFirstError(); !e.empty(); e = enumerator_.GetNextError())
            lines.push_back(e);
        enumerator_.ClearErrors();
        return lines;
    }
    int FileCount() const override { return enumerator_.GetFileCount(); }
    // On false the output arguments are left untouched.
    bool ResumedResult(int* return_code, int* files_transferred) const override {
        const std::optional<CheckpointResult>& kept = enumerator_.ResumedResult();
        if (!kept) return false;
        *return_code = kept->return_code;
        *files_transferred = kept->files_transferred;
        return true;
    }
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
        // The schedule log is written only when a sink is set; the request's item message is
        // always written.
        if (with_.log) with_.log->WriteScheduleLog(text, &item);
        LogItemMessage(&request, text, &item);
    }
    void LogSchedule(CScheduledItem& item, const std::string& text) override {
        if (with_.log) with_.log->WriteScheduleLog(text, &item);
    }
    void SetItemReturnCode(int rc, CScheduledItem& item, engine::TransferRequest* request) override {
        ::SetItemReturnCode(rc, item, request, with_.log);
    }
    std::string ClassSetting() override { return state_->class_setting; }
    // False when no callback is set.
    bool VerifyTransfers() override { return with_.verify_transfers && with_.verify_transfers(); }
    std::optional<CCabinet> FindCabinet(const std::string& name) override {
        const auto& cabinets = state_->cabinets;
        // The first one of that name, letter case counting, as the application's list finds it.
        const auto found = std::find_if(cabinets.begin(), cabinets.end(),
                                        [&name](const CCabinet& c) { return c.GetName() == name; });
        // Returns a copy from the snapshot, so later changes to the application's list do not
        // affect it.
        if (found == cabinets.end()) return std::nullopt;
        return *found;
    }
    Identity LoggedOn() override { return {state_->enterprise, state_->userid, state_->pass_phrase}; }
    int64_t PassPhraseStamp(const std::string& phrase) override {
        // The phrase's own stamp when the user keeps it; the list is never added to.
        if (with_.pass_phrase_stamp) return with_.pass_phrase_stamp(phrase);
        // When no callback is set, the stamp is derived from the phrase alone.
        return CPassPhraseItem(phrase).GetStamp();
    }
    uint32_t PassPhraseChecksum(const std::string& phrase) override { return ::PassPhraseChecksum(phrase); }
    int ReplaceFileWithStub(const std::string& local_path, const std::string& server_name, bool binary,
                            int64_t size, const std::string& cabinet,
                            const std::string& server_class) override {
        // Returns 8 and leaves the file in place when no callback is set.
        if (!with_.replace_file_with_stub) return 8;
        return with_.replace_file_with_stub(local_path, server_name, binary, size, cabinet, server_class);
    }
    // Goes through the scheduler clock, so a test clock file applies here too.
    std::time_t Now() override { return SchedulerClock::NowTime(); }

  private:
    // Runs inside the constructor's initializer list, before enumerator_ exists. It must touch
    // only with_, state_ and listing_.
    EnumeratorSetup Setup() {
        EnumeratorSetup setup;
        setup.context.log = with_.log;
        setup.context.mapoldent = state_->mapoldent;
        setup.context.mapnewent = state_->mapnewent;
        setup.sched_dir = with_.sched_dir;
        setup.store = with_.store;
        // Captures this, so the enumerator may call it only while this object lives.
        setup.find_cabinet = [this](const std::string& name) { return FindCabinet(name); };
        setup.now = [] { return SchedulerClock::NowTime(); };
        setup.archive_store_folder = with_.archive_store_folder;
        setup.listing = &listing_;
        setup.compare_local_file_time = with_.compare_local_file_time;
        // Set only when prompts exist; the raw pointer is captured, so the prompts object must
        // outlive the run.
        if (SchedulerPrompts* prompts = with_.prompts)
            setup.file_status_unreadable = [prompts](const std::string& text) {
                prompts->FileStatusUnreadable(text);
            };
        return setup;
    }

    RunFilesSurroundings with_;
    std::shared_ptr<const RunApplicationState> state_;
    RequestListing listing_;
    CScheduledItemEnumerator enumerator_;
};

}  // namespace

// Null cabinet pointers are skipped and the rest are copied by value, so the run never shares the
// application's cabinet objects.
RunApplicationState CopyRunApplicationState(const CQuarlowwApp& app) {
    RunApplicationState state;
    state.cabinets.reserve(app.cabinets.size());
    for (const auto& cabinet : app.cabinets)
        if (cabinet) state.cabinets.push_back(*cabinet);
    state.enterprise = app.enterprise;
    state.userid = app.userid;
    state.pass_phrase = app.GetCurrentPassPhrase();
    state.class_setting = app.type;
    state.mapoldent = app.mapoldent;
    state.mapnewent = app.mapnewent;
    state.smtp_server = app.SMTPServer;
    state.sender = app.SenderEmailAddress;
    return state;
}

// The state is the holder's latest snapshot at call time. The callbacks capture `app` by reference
// and query it live, so the application must outlive every run built from this result.
RunFilesSurroundings ApplicationRunFiles(CQuarlowwApp& app, const RunApplicationStateHolder& state,
                                         ScheduleLogSink* log, CTransferSchedule* store,
                                         SchedulerPrompts* prompts) {
    RunFilesSurroundings with;
    with.state = state.Get();
    with.log = log;
    with.store = store;
    with.prompts = prompts;
    {
        // SchedDir is read under the application's log settings mutex.
        std::lock_guard<std::mutex> guard(app.log_settings_mutex);
        with.sched_dir = app.SchedDir;
    }
    with.verify_transfers = [&app] { return app.GetVerifyTransfers(); };
    with.pass_phrase_stamp = [&app](const std::string& phrase) {
        // Walks the user's list by index until an index yields no item and returns the first
        // matching phrase's stamp. When nothing matches, it uses the phrase's own stamp without
        // adding it to the list.
        for (int i = 0;; ++i) {
            const std::optional<CPassPhraseItem> item = app.GetPassPhraseItem(i);
            if (!item) break;
            if (item->GetPassPhrase() == phrase) return item->GetStamp();
        }
        return CPassPhraseItem(phrase).GetStamp();
    };
    with.compare_local_file_time = [&app](const std::string& local, const std::string& modified) {
        return app.CompareLocalFileTime(local, modified);
    };
    with.replace_file_with_stub = [&app](const std::string& local_path, const std::string& server_name,
                                         bool binary, int64_t size, const std::string& cabinet,
                                         const std::string& server_class) {
        // The fifth argument is fixed to false; the callback's signature does not expose it.
        return app.ReplaceFileWithStub(local_path, server_name, binary, size, false, cabinet, server_class);
    };
    return with;
}

std::unique_ptr<ScheduledRunFiles> MakeEnumeratorRunFiles(RunFilesSurroundings surroundings,
                                                          CScheduledItem& item,
                                                          engine::TransferRequest& request) {
    return std::make_unique<EnumeratorRunFiles>(std::move(surroundings), item, request);
}
