#pragma once
// The files of one item run: the item's enumerator (private lists, checkpoint), its listings on the
// run's own request, and the per-file request step over them, behind the operations the item run
// calls. The per-file step's services are given as callbacks, so the program wires them to the
// application object and tests to recorders.
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scheduler/scheduled_file_request.h"
#include "scheduler/scheduled_item_enumerator.h"

class ScheduleLogSink;

// ScheduledFileServices from callbacks. Unset callbacks: the logs go to `log` (and the message log
// through the request's notify window), no verify, no cabinet list, nobody logged on, no stub.
class CallbackFileServices : public ScheduledFileServices {
  public:
    ScheduleLogSink* log = nullptr;
    std::function<void(int rc, CScheduledItem& item, engine::TransferRequest* request)> set_item_return_code;
    std::function<std::string()> class_setting;
    std::function<bool()> verify_transfers;
    std::function<std::optional<CCabinet>(const std::string& name)> find_cabinet;
    std::function<Identity()> logged_on;
    std::function<int64_t(const std::string& phrase)> pass_phrase_stamp;
    std::function<int(const std::string& local_path, const std::string& server_name, bool binary,
                      int64_t size, const std::string& cabinet, const std::string& server_class)>
        replace_file_with_stub;
    std::function<std::time_t()> now;

    void LogBoth(CScheduledItem& item, engine::TransferRequest& request, const std::string& text) override;
    void LogSchedule(CScheduledItem& item, const std::string& text) override;
    void SetItemReturnCode(int rc, CScheduledItem& item, engine::TransferRequest* request) override;
    std::string ClassSetting() override;
    bool VerifyTransfers() override;
    std::optional<CCabinet> FindCabinet(const std::string& name) override;
    Identity LoggedOn() override;
    int64_t PassPhraseStamp(const std::string& phrase) override;
    uint32_t PassPhraseChecksum(const std::string& phrase) override;
    int ReplaceFileWithStub(const std::string& local_path, const std::string& server_name, bool binary,
                            int64_t size, const std::string& cabinet,
                            const std::string& server_class) override;
    std::time_t Now() override;
};

// One run's files. The item, the request and the services outlive it.
class ScheduledRunFileSteps {
  public:
    // setup.listing is set to the listing over `request`; setup.find_cabinet, when empty, to the
    // services' cabinet list.
    ScheduledRunFileSteps(CScheduledItem& item, engine::TransferRequest& request, EnumeratorSetup setup,
                          ScheduledFileServices& services);

    int Start();
    // The find errors as "<path> : <reason>" lines; they are cleared.
    std::vector<std::string> TakeErrors();
    int FileCount() const { return enumerator_.GetFileCount(); }
    bool IsArchivingList() const { return enumerator_.IsArchivingList(); }
    std::string Cabinet() const { return enumerator_.GetCabinet(); }
    bool IsLocalStorage() const { return enumerator_.IsLocalStorage(); }
    bool OnlyChanged() const { return enumerator_.GetOnlyChanged(); }
    bool ArchiveMode() const { return enumerator_.GetArchive(); }
    bool Encrypts() const { return enumerator_.GetEncrypt(); }
    int ModifiedTimeChoice() const { return enumerator_.GetModifiedTimeChoice(); }
    int CreationTimeChoice() const { return enumerator_.GetCreationTimeChoice(); }
    void ExcludeCabinet(const std::string& cabinet) { enumerator_.ExcludeCabinet(cabinet); }
    // Fills the request for the next file (SetUpScheduledFileTransfer); false when none is left.
    bool NextFile(CScheduledItem& item, engine::TransferRequest& request);
    bool Retry(CScheduledItem& item, engine::TransferRequest& request);
    int ReplaceWithStub(CScheduledItem& item, engine::TransferRequest& request);
    bool StartedSession() const { return listing_.started_session(); }

    CScheduledItemEnumerator& enumerator() { return enumerator_; }
    RequestListing& listing() { return listing_; }

  private:
    static EnumeratorSetup Complete(EnumeratorSetup setup, RequestListing& listing,
                                    ScheduledFileServices& services);

    ScheduledFileServices& services_;
    RequestListing listing_;
    CScheduledItemEnumerator enumerator_;
};
