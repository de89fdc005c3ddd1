#pragma once
// The engine thread's state machine. Internal to the engine library.
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/enginehost.h"
#include "engine/helpers.h"
#include "engine/messages.h"
#include "engine/reasons.h"
#include "engine/replies.h"
#include "engine/session.h"
#include "engine/transferrequest.h"

namespace engine {

class ArchivedStreamReader;
class WriterPipeline;
class FileWriteQueue;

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
    SessionState keepalive_from = kSendingData;   // the data state that sent a keep-alive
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

// Compares the file at `path` with the request's local file: 0 when equal, 8 otherwise.
int verify_transfer_file(const std::string& path, TransferRequest* request);

// The steps of one session. Each state's handler returns the state to go to; the dispatcher
// (Run) is the one place that enters it. The table of states is session_states.cpp.
class Engine {
  public:
    explicit Engine(TransferRequest* request);
    ~Engine();
    uint32_t Run();

    // One row of the state table: the state's number and display name, whether a control reply
    // is taken before its handler runs, and the handler (none for a state never entered).
    struct StateEntry {
        SessionState state;
        const char* name;
        bool waits_for_reply;
        SessionState (Engine::*handler)();
    };
    // The row of a state from 0 to kLastState.
    static const StateEntry& StateRow(int32_t state);

  private:
    struct States;  // the table itself (session_states.cpp)

    SessionState current() const { return static_cast<SessionState>(r_.state); }
    // The one place a state is entered; traced as "state a -> b" when the session prints its
    // replies or PELLARY_TRACE_STATES is set.
    void EnterState(SessionState next);
    bool Connect();
    void FailConnect(int32_t rc, int32_t reason);
    std::string MacText() const;

    // Logon and idling (session_thread.cpp).
    SessionState Greeting();
    SessionState UserReply();
    SessionState PasswordReply();
    SessionState ClientReply();
    SessionState KillReply();
    SessionState NextStalePair();
    SessionState SendNoop();
    SessionState NoopReply();
    SessionState BypassNoop();
    SessionState NoopAnswered(const std::string& reply, bool bypass);
    SessionState BeginFunction();
    SessionState WaitForWork();
    SessionState Quit();
    SessionState Abort();
    SessionState AbortReply();
    SessionState ErrorState();

    // Site, type and passive connection, shared by every function that talks to the server, and
    // the end of a transfer (data_connection.cpp).
    SessionState SendSite();
    SessionState SiteReply();
    SessionState SendType();
    SessionState TypeReply();
    SessionState BypassType();
    SessionState TypeAnswered(const std::string& reply);
    SessionState PassiveReply();
    bool OpenDataConnection(const std::string& host, uint16_t port);
    void CloseData();
    SessionState SendTransferCommand();
    bool KeepAliveDue() const;
    SessionState SendDataKeepAlive(SessionState next);
    SessionState KeepAliveReply();
    SessionState Completion();
    SessionState SendCheckXfer();
    SessionState CheckXferReply();
    void ReportRate(int64_t sent, int64_t read, bool with_data);

    // Storing (store.cpp).
    SessionState BeginStore();
    // The replace question for a file (or, in folder mode, a folder) that exists on the server;
    // "no" bypasses it with `bypass_reason`.
    SessionState AskReplace(const std::string& text, bool folder_mode, int32_t bypass_reason);
    SessionState ExistsWithoutReplace();
    // Reading or applying a file's permissions: `attempt` (0 or an errno) is retried, bypassed or
    // the transfer cancelled as the user answers; never asked with TF_SCHEDULED or after "ignore
    // all", when a failure is passed over in silence. "Bypassed" is reported here.
    enum class PermissionsOutcome { kDone, kBypassed, kCancelled };
    PermissionsOutcome RetryPermissions(const char* caption, const char* text_format,
                                        const std::function<int()>& attempt);
    SessionState StoreReply();
    SessionState FileExists();
    SessionState FileInUse();
    SessionState SendData();
    SessionState ShortBlock();
    SessionState SendRestOfBlock();
    SessionState BeginVerify();
    SessionState FolderReply();
    SessionState ReplaceDecision(bool folder);
    SessionState VersionQuestion();
    void MakeWriter();
    // Takes the next block of the stream; the state to go to when that failed.
    std::optional<SessionState> NextBlock();
    SessionState StreamWriteFailure(int result, int detail);
    SessionState SendBlock(SessionState after);

    // The local storage copy and the history file (local_storage.cpp).
    SessionState PrepareLocalCopy();
    SessionState WriteLocalCopy();
    SessionState SendStol();
    SessionState StolReply();
    SessionState UpdateHistory();

    // Retrieving and listing (retrieve.cpp).
    SessionState BeginRetrieve();
    SessionState RetrieveReply();
    SessionState ReceiveData();
    SessionState ReadLocalCopy();
    SessionState ReadComplete();
    SessionState ListReply();
    SessionState AltrReply();
    SessionState FinishRetrieve();
    SessionState VerifyRetrieved(SessionState next);
    void ApplyPermissions();
    void MakeReader();
    // Reports a stream that failed; at its end the failure waits for the server's completion
    // (nothing to go to), while data still comes the transfer is aborted.
    std::optional<SessionState> StreamReadFailure(int result, int detail, bool at_end);
    SessionState DataEnded(SessionState next);
    SessionState SendAltr();
    SessionState ListingData(const uint8_t* data, size_t len);
    bool WriteContents(const uint8_t* data, size_t len);
    // Waits until the contents are written; false after a write error the user did not mend.
    bool FlushContents();
    bool WriteFailure();
    void DropLocalFile();

    // Commands (commands.cpp).
    SessionState CommandReply();
    // Takes the reply and the text behind it into the listing lines: kWaitingForWork once the
    // last "250 " line came, else kMoreCommandOutput (the first reply's pass too, from state 20).
    SessionState MoreCommandOutput();
    SessionState DeleteReply();
    SessionState RenameFromReply();
    SessionState RenameToReply();
    SessionState CatalogReply();

    void CloseLocalFiles();

    TransferRequest& r_;
    Session s_;
    HostInfo host_{};
    bool greeting_named_session_ = false;  // the greeting gave the session's identifier pair
    int64_t idle_ticks_ = 0;
    bool trace_states_ = false;
    bool trace_from_environment_ = false;

    // Values a session keeps between functions.
    std::string last_class_, last_area_, last_type_;
    bool replace_once_ = false;
    std::string version_option_;  // " VERCTL=(...)" answered once in this session
    bool send_version_option_ = false;

    std::unique_ptr<Transfer> t_;
    // The proxy route the control connection took at logon. Data connections follow it, so a change
    // of the proxy settings meanwhile never splits one session across two routes.
    ProxySettings proxy_;
};

// Shared by the transfer steps.
inline constexpr char kStolTemp[] = "/~stol.tmp";
inline constexpr char kHistoryFile[] = "/external_transfer_history";
// A server name as a command's operand: in single quotes, each quote doubled.
std::string quoted_name(const std::string& name);
std::string type_line(int32_t binary);
bool any_prefix(const std::string& reply, std::initializer_list<const char*> prefixes);

}  // namespace engine
