#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/net.h"
#include "platform/thread.h"
#include "platform/window_message.h"

class CScheduledItem;  // the schedule item that owns a request; the engine only passes it on

namespace engine {

struct TransferRequest;

// Posted by an engine thread to the request's notify window.
inline constexpr uint32_t WM_TRANSFER_THREAD_ENDED = platform::WM_USER + 5;
inline constexpr uint32_t WM_TRANSFER_WORK_DONE = platform::WM_USER + 6;

// Function codes of the function words.
enum TransferFunction : int32_t {
    TF_FUNC_PUT = 1,
    TF_FUNC_GET = 2,
    TF_FUNC_LIST = 3,
    TF_FUNC_QUIT = 4,
    TF_FUNC_LOGON = 5,
    TF_FUNC_DEL = 6,
    TF_FUNC_CMD = 7,
    TF_FUNC_PUT_FOLDER = 8,
    TF_FUNC_TIMEOUT = 9,
    TF_FUNC_MSG = 10,
    TF_FUNC_CAT = 11,
    TF_FUNC_REN = 12,
    TF_FUNC_PRINT = 13,
    TF_FUNC_EMAIL = 14,
};

// The bits of TransferRequest::flags.
enum TransferFlags : uint32_t {
    TF_REPLACE = 0x1,
    TF_PRINT_REPLIES = 0x2,
    TF_REMOTE_LISTING = 0x4,
    TF_ENCRYPT = 0x8,
    TF_REPLACE_ALL = 0x10,
    TF_STOP_AFTER_WORK = 0x20,
    TF_SCHEDULED = 0x40,
    TF_IDLE = 0x80,
    TF_COMPRESS = 0x100,
    TF_VERIFY = 0x200,
    TF_LIST_DLST = 0x400,
    TF_LIST_FLST = 0x800,
    TF_SKIP_ALL_IN_USE = 0x2000,
    TF_FOLDER = 0x4000,
    TF_VERSIONS_ANSWERED = 0x8000,
    TF_RESTARTED = 0x10000,
    TF_RECORDS = 0x20000,
    TF_LOCAL_STORAGE = 0x40000,
    TF_SAVE_PERMISSIONS = 0x80000,
    TF_IGNORE_PERMISSIONS = 0x100000,
    TF_SCHEDULER_MARK = 0x200000,
    TF_LOCAL_COPY_DONE = 0x400000,
    TF_SHOW_FIRST_REPLY = 0x800000,
    TF_REOPEN_LOCAL = 0x1000000,
    TF_SHOW_DIRINFO = 0x2000000,
    TF_QUIET = 0x4000000,
    TF_RETRIEVAL_MARK = 0x8000000,
    TF_SHOW_SRET = 0x10000000,
    TF_LIST_SRET = 0x20000000,
    TF_SINGLE_RETRIEVAL = 0x40000000,
    TF_OVERWRITE = 0x80000000u,
};

// The message callback (text, callback data) and the session-identifier callback.
using TransferMessageCallback = void (*)(const std::string& text, void* callback_data);
using SessionIdCallback = void (*)(const std::string& id1, const std::string& id2, TransferRequest* request);

// A date and time as eight 16-bit fields; day of week and milliseconds stay 0.
struct FileTime {
    uint16_t year = 0, month = 0, day_of_week = 0, day = 0, hour = 0, minute = 0, second = 0,
             milliseconds = 0;
};

// What a caller hands to an engine thread and what it gets back. The caller writes operands only
// before the thread starts or while it waits for work (after done_event); the engine writes the
// outcome before it sets done_event.
struct TransferRequest {
    std::string
        function;  // "logon", "put", "get", "list", "del", "cmd", "msg", "ren", "cat", "print", "quit"
    int32_t state = -1;
    platform::Socket control_socket = platform::kInvalidSocket;
    int32_t connected = 0;
    std::string userid;
    std::string password;
    std::string enterprise;
    std::string server_host;
    uint16_t server_port = 0;
    int32_t return_code = 0;
    int32_t logon_failure = 0;
    char enterprise_valid_to[9] = {};
    char user_valid_to[9] = {};
    std::string server_session_id_2;
    std::string server_session_id_1;
    std::string client_text;
    uint8_t session_key[256] = {};
    int32_t session_key_len = 0;
    int32_t keepalive_secs = 60;
    std::string new_enterprise;
    const char* msgprefix = nullptr;
    std::atomic<uint8_t> active{0};
    std::string local_path;
    std::string server_name;
    std::string option_text;
    int32_t binary = 1;
    uint32_t flags = 0;
    int64_t stored_size = 0;
    FileTime file_time;
    // Read by the progress window while the engine thread writes them.
    std::atomic<int64_t> local_size{0};
    std::atomic<int64_t> bytes_transferred{0};
    platform::WindowHandle notify_hwnd = 0;
    std::string passphrase;
    uint32_t passphrase_check = 0;
    std::vector<std::string>* message_lines = nullptr;
    int32_t file_number = 0;
    int32_t file_count = 0;
    std::atomic<int64_t> batch_bytes_done{0};
    int64_t batch_bytes_total = 0;
    int32_t record_length = -1;
    std::string staging_folder;
    std::string catalog_data;
    int32_t catalog_length = 0;
    TransferMessageCallback message_callback = nullptr;
    TransferMessageCallback output_callback = nullptr;
    void* callback_data = nullptr;
    std::string status_text;
    int32_t reason_code = 0;
    // Set by a put only once the server (or, for a local storage cabinet, the staging folder) has
    // taken the file or made the folder. A put the engine passed over ends with it clear, even with
    // return code 0: the user's "No" to the replace question, an identical file bypassed, a file in
    // use skipped. What a batch does to the local file afterwards (a stub, the archive attribute)
    // rests on it, never on the return code alone.
    bool stored = false;
    std::string* stale_sessions = nullptr;
    SessionIdCallback session_opened_callback = nullptr;
    SessionIdCallback session_closed_callback = nullptr;
    std::string area;
    std::string class_;  // the file class of the site command ("class" is a keyword here)
    std::vector<std::string> listing_lines;
    CScheduledItem* scheduled_item = nullptr;
    int64_t passphrase_stamp = 0;
    std::string error_detail;
    std::atomic<uint8_t> busy{0};
    std::shared_ptr<platform::Thread> thread_handle;
    platform::Event cancel_event;
    platform::Event work_event;
    uint32_t thread_id = 0;
    platform::Event done_event;
    // Between a session waiting for work and its callers; guarded by its mutex. The idle time-out
    // and a hand-over decide under it, so a function handed over is never lost to a session that
    // is ending, and an ending session leaves the request to the caller.
    struct Handover {
        std::mutex mutex;
        bool idle = false;       // the session waits for work
        bool held = false;       // a caller is filling the request for the next hand-over
        bool ending = false;     // the session decided to end on its idle time-out
        bool scheduled = false;  // the request's TF_SCHEDULED as the idle session last saw it
        // Asked at the start: the session's first wait for work is held as by hold_idle_session,
        // so that a function the caller hands over after the logon never loses to the idle time.
        bool hold_first = false;
    } handover;
};

// The engine thread's procedure: holds one session for the request until it ends, and returns
// the request's return_code.
uint32_t transfer_engine_thread(TransferRequest* request);

// Starts an engine thread for a filled request: created suspended at the highest priority, its
// handle kept in thread_handle and its id in thread_id, then resumed; busy is set. A request
// whose previous session is still ending is waited for first, so the record is never shared
// by two threads. With hold_after_logon the session waits after its logon, its idle time-out put
// off, until the caller hands over its function (hand_over_work) or lets it go
// (release_idle_session), as if it had been held there.
void start_transfer_thread(TransferRequest* request, bool hold_after_logon = false);

// Hands a further function to a running session; false when no session runs or the running one
// has decided to end on its idle time-out (start one then). From the hand-over on, the session
// no longer waits for work (hold_idle_session answers false) until that function is done.
bool hand_over_work(TransferRequest* request);

// True when the request's session waits for work; it then keeps waiting, its idle time-out put
// off, until the next hand_over_work or release_idle_session, so that the caller may fill the
// request. False when no session runs or it is ending: a session that is ending has been waited
// for when this returns, so the caller may fill the request for a new one.
bool hold_idle_session(TransferRequest* request);
void release_idle_session(TransferRequest* request);

// The end of every session: closes the sockets, posts WM_TRANSFER_THREAD_ENDED when asked,
// clears busy, sets done_event and the state -1.
void end_session(TransferRequest* request, bool post, bool data_socket_open, platform::Socket data_socket);

// The callbacks that the application installs in its requests.
void route_transfer_messages(const std::string& text, void* request);
void register_server_session(const std::string& id1, const std::string& id2, TransferRequest* request);
void unregister_server_session(const std::string& id1, const std::string& id2, TransferRequest* request);

// One line to the daily log file.
void log_transfer_line(const std::string& text);

// Set by engine threads of scheduled requests after every function and when the session ends;
// the scheduler thread waits on it. It exists before any application object.
extern platform::Event g_SchedWake;

}  // namespace engine
