#pragma once
// The step of an item run that takes the next file from the item's enumerator and fills the run's
// request for one "put" (archive a local file or folder) or one "get" (retrieve a server file):
// the server name by the cabinet's keep-path and store-as rules, the option text of a put, the
// flags, the pass phrase and the sizes; the retry rule for a failed file; the file's line in the
// logs; and the stub document that replaces a file archived in archive mode.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "app/cabinet.h"

class CScheduledItem;
class CScheduledItemEnumerator;
namespace engine {
struct TransferRequest;
}

// What the per-file step needs of the program. The item run implements it over the application
// object, the schedule log and its own SetItemReturnCode; tests record.
class ScheduledFileServices {
  public:
    virtual ~ScheduledFileServices() = default;

    // A text to the schedule log with the item and to the message log ("Item <n> (<desc>): ").
    virtual void LogBoth(CScheduledItem& item, engine::TransferRequest& request, const std::string& text) = 0;
    // A text to the schedule log with the item only.
    virtual void LogSchedule(CScheduledItem& item, const std::string& text) = 0;
    // The run's SetItemReturnCode: raises the item's code and logs it (request null: the schedule
    // log only).
    virtual void SetItemReturnCode(int rc, CScheduledItem& item, engine::TransferRequest* request) = 0;

    // The application's class setting ("FILE" or "DSN"), for a list that names none.
    virtual std::string ClassSetting() = 0;
    virtual bool VerifyTransfers() = 0;
    // The cabinet record of a name; nothing when the cabinet is not in the cabinet list.
    virtual std::optional<CCabinet> FindCabinet(const std::string& name) = 0;

    // Who is logged on and the application's current pass phrase: a runtime pass phrase is taken
    // from there only for an item of that enterprise and user.
    struct Identity {
        std::string enterprise, userid, pass_phrase;
    };
    virtual Identity LoggedOn() = 0;
    // The pass phrase's stamp and checksum, without adding it to the application's list.
    virtual int64_t PassPhraseStamp(const std::string& phrase) = 0;
    virtual uint32_t PassPhraseChecksum(const std::string& phrase) = 0;

    // The application's ReplaceFileWithStub for a batch with its own cabinet and class: 0 done.
    virtual int ReplaceFileWithStub(const std::string& local_path, const std::string& server_name,
                                    bool binary, int64_t size, const std::string& cabinet,
                                    const std::string& server_class) = 0;
    // The scheduler's clock.
    virtual std::time_t Now() = 0;
};

// Prepares the next file: takes it from the enumerator (reporting its find errors with code 8),
// fills the request and writes its line; files that cannot be transferred are reported (code 8)
// and passed over. A folder that archiving the same selection at once would not send (any folder
// without keep-path, the list's own folder when the list names entries) is passed over without a
// word. False when the enumerator has no more files.
bool SetUpScheduledFileTransfer(CScheduledItem& item, CScheduledItemEnumerator& enumerator,
                                engine::TransferRequest& request, ScheduledFileServices& services);

// Fills the request for the enumerator's current file: a "put" for an archiving list, a "get" for
// a retrieval list. False only when an archiving entry's local file cannot be read or has no
// server name.
bool BuildScheduledPutOptions(CScheduledItem& item, CScheduledItemEnumerator& enumerator,
                              engine::TransferRequest& request, ScheduledFileServices& services);

// "File <n>,<function>,Local Filename: <path>,Archive Cabinet: <cabinet>,Filename: <server name>"
// (Folder in place of Filename for a folder), to both logs.
void DescribeScheduledFile(CScheduledItem& item, CScheduledItemEnumerator& enumerator,
                           engine::TransferRequest& request, ScheduledFileServices& services);

// After a file failed with a connection failure: true when it is to be tried again (the request
// marked as a retry), false when its retries reached the item's limit (limit 0: no retry; -1:
// never abandoned).
bool RetryScheduledTransfer(engine::TransferRequest& request, CScheduledItem& item,
                            ScheduledFileServices& services);

// After a file of an archiving list in archive mode was stored: the local file is replaced by a
// stub document and the result logged. Returns the stub's result (0 done; 0 for a folder).
int FormatArchiveResult(CScheduledItem& item, engine::TransferRequest& request,
                        ScheduledFileServices& services);

// The server name of an archived entry by the list's rules, or nothing when the path has no
// server form. base_folder is the list's folder.
std::optional<std::string> ScheduledServerName(const std::string& local_path, bool folder,
                                               const std::string& base_folder, bool store_as_flag,
                                               bool keep_path_flag, const std::string& store_as_text);

// The option text of a put: "modified=<%Y%m%d:%H%M%S>", " retpd=<days>" or " expdt=<value>",
// " fsize=<size>", " SRET=P"; nothing when the retention period is not valid.
struct PutOptionInputs {
    std::string modified_timestamp;  // "File", "Transfer Time" or a fixed stamp
    std::time_t file_time = 0;       // the file's last-write time
    std::time_t now = 0;
    int retention_mode = 1;  // 1 period, 0 expiry date
    std::string retention_unit;
    std::string retention_value;
    int64_t size = 0;
    bool single_retrieval = false;
};
std::optional<std::string> ScheduledPutOptionText(const PutOptionInputs& in);
