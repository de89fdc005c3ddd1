#pragma once
// The engine thread's state machine. Internal to the engine library: the states of logon and
// idling live in tvrkftpf.cpp, the transfer states in transfer.cpp, the command states in
// commands.cpp.
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/enginehost.h"
#include "engine/helpers.h"
#include "engine/session.h"
#include "engine/transferrequest.h"

class ArchivedStreamWriter;
class ArchivedStreamReader;

namespace engine {

class WriterPipeline;
class FileWriteQueue;

bool starts_with(const std::string& s, const char* prefix);
std::string line_of(const std::string& reply);

// What one store or retrieval keeps while it runs; made afresh for every function.
struct Transfer {
    Transfer();
    ~Transfer();
    FILE* local = nullptr;   // the local file read (put) or written (get)
    std::string write_path;  // get: the temporary file the contents go to until whole
    bool verifying = false;  // the get is the verification of the put before it
    int bad_pasv = 0;
    std::time_t start_time = 0;
    int64_t data_bytes = 0;  // bytes that crossed the data connection (or the local copy)
    // The data's start or the last keep-alive. Data moving does not count: the control connection
    // is quiet however steadily the data flows, and quiet connections are dropped on the way.
    int64_t last_activity = 0;
    bool count_differs = false;
    std::optional<std::string> early_completion;  // a completion that came before the data ended
    int32_t keepalive_from = 0;                   // the data state that sent a keep-alive
    bool keepalive_pending = false;               // a keep-alive sent during the data is not answered yet
    std::vector<uint8_t> block;                   // the block being sent, and how much of it is out
    size_t block_sent = 0;
    bool reading_done = false;  // the whole local file is handed to the writer
    bool writer_done = false;
    std::unique_ptr<WriterPipeline> writer;
    std::unique_ptr<ArchivedStreamReader> reader;
    std::unique_ptr<FileWriteQueue> file_queue;  // get: the contents on their way to `local`
    std::vector<uint8_t> receive_buffer;         // what one receive (or read of a local copy) brings
    std::optional<std::string> security_text;    // read before a store
    FILE* stol_copy = nullptr;                   // local storage: the copy being written, or read
    std::string stol_path;
    std::string listing_frame;  // framed listing data not yet whole
    // Whether this listing comes as frames: judged once, on its first byte, since clear listing
    // lines hold colons of their own and a receive may begin with one.
    enum class ListingForm { kUnknown, kClear, kFramed } listing_form = ListingForm::kUnknown;
    int64_t contents_bytes = 0;     // retrieved contents written or passed on
    bool pending_error = false;     // the stream failed its end checks; reported at completion
    bool pending_reported = false;  // ... unless its message is out already (a write error)
};

// A path the server names below the staging folder: relative, plain components only, so that it
// can never reach outside the folder.
bool staging_relative_path(const std::string& path);
// "YYYYMMDD?HHMMSS" into year, month, day, hour, minute, second; false when it has another form.
bool parse_server_stamp(const std::string& text, int fields[6]);
// The address and port of a "227 ... (h1,h2,h3,h4,p1,p2)" reply.
bool parse_pasv_reply(const std::string& line, std::string* address, uint16_t* port);
// The copy's path in the "250 <path> ..." reply to a store on location; none when unusable.
std::optional<std::string> stol_reply_path(const std::string& line);
// The copy named by "451 RUQF019E ... cannot open file <path> ..."; none when unusable.
std::optional<std::string> local_copy_reply_path(const std::string& line);
// The parts of a history line: "YYYYMMDD:HHMMSS <copy path> \"<server name>\" STOR=<options>".
bool parse_history_line(const std::string& line, std::string* copy, std::string* server_name);

// Compares the file at `path` with the request's local file: 0 when equal, 8 otherwise.
int verify_transfer_file(const std::string& path, TransferRequest* request);

class Engine {
  public:
    explicit Engine(TransferRequest* request);
    ~Engine();
    uint32_t Run();

  private:
    bool Connect();
    void Dispatch();
    void FailConnect(int32_t rc, int32_t reason);
    std::string MacText() const;

    // Logon and idling.
    int32_t Greeting();
    int32_t PasswordReply();
    int32_t NextStalePair();
    int32_t WaitForWork();
    int32_t NoopReply(bool bypass);
    int32_t BeginFunction();
    int32_t Quit();
    int32_t Abort();
    int32_t AbortReply();

    // Site, type and passive connection, shared by every function that talks to the server.
    int32_t SendSite();
    int32_t SiteReply();
    int32_t SendType();
    int32_t TypeReply(const std::string& reply);
    int32_t PassiveReply();
    bool OpenDataConnection(const std::string& host, uint16_t port);
    void CloseData();
    int32_t SendTransferCommand();

    // Storing.
    int32_t BeginStore();
    // The replace question for a file (or, in folder mode, a folder) that exists on the server;
    // "no" bypasses it with `bypass_reason`.
    int32_t AskReplace(const std::string& text, bool folder_mode, int32_t bypass_reason);
    int32_t ExistsWithoutReplace();
    // Reading or applying a file's permissions: `attempt` (0 or an errno) is retried, bypassed or
    // the transfer cancelled as the user answers; never asked with TF_SCHEDULED or after "ignore
    // all", when a failure is passed over in silence. "Bypassed" is reported here.
    enum class PermissionsOutcome { kDone, kBypassed, kCancelled };
    PermissionsOutcome RetryPermissions(const char* caption, const char* text_format,
                                        const std::function<int()>& attempt);
    int32_t StoreReply();
    int32_t FileExists();
    int32_t FileInUse();
    int32_t SendData();
    int32_t ShortBlock();
    int32_t SendRestOfBlock();
    int32_t KeepAliveReply();
    int32_t Completion();
    int32_t SendCheckXfer();
    int32_t CheckXferReply();
    int32_t BeginVerify();
    int32_t FolderReply();
    int32_t PrepareLocalCopy();
    int32_t WriteLocalCopy();
    int32_t SendStol();
    int32_t StolReply();
    int32_t ReplaceDecision(bool folder);
    int32_t VersionQuestion();
    void MakeWriter();
    int32_t NextBlock();
    int32_t StreamWriteFailure(int result, int detail);
    int32_t SendBlock(int32_t after);

    // Retrieving and listing.
    int32_t BeginRetrieve();
    int32_t RetrieveReply();
    int32_t ReceiveData();
    int32_t ReadLocalCopy();
    int32_t ReadComplete();
    int32_t ListReply();
    int32_t ReceiveListing();
    int32_t AltrReply();
    int32_t FinishRetrieve();
    void MakeReader();
    int32_t StreamReadFailure(int result, int detail, bool at_end);
    int32_t DataEnded(int32_t next);
    int32_t SendAltr();
    int32_t ListingData(const uint8_t* data, size_t len);
    bool WriteContents(const uint8_t* data, size_t len);
    // Waits until the contents are written; false after a write error the user did not mend.
    bool FlushContents();
    bool WriteFailure();
    void DropLocalFile();
    bool KeepAliveDue() const;
    int32_t SendDataKeepAlive(int32_t next);

    // Commands.
    int32_t CommandReply();
    int32_t MoreCommandOutput();
    int32_t DeleteReply();
    int32_t UpdateHistory();
    int32_t RenameFromReply();
    int32_t RenameToReply();
    int32_t CatalogReply();

    void CloseLocalFiles();
    void ReportRate(int64_t sent, int64_t read, bool with_data);

    TransferRequest& r_;
    Session s_;
    HostInfo host_{};
    int64_t idle_ticks_ = 0;

    // Values a session keeps between functions.
    std::string last_class_, last_area_, last_type_;
    bool replace_once_ = false;
    std::string version_option_;  // " VERCTL=(...)" answered once in this session
    bool send_version_option_ = false;

    std::unique_ptr<Transfer> t_;
};

}  // namespace engine
