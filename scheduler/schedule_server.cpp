/*
 * Runs the server side of the schedule line protocol over a Unix socket. A listener thread accepts
 * peers of the same user and gives each one its own thread, which cuts received bytes into lines,
 * answers each line through a ScheduleRequestHandler, and forwards ring texts as "msg:" lines. The
 * handler works on the store between Lock and Unlock and moves items through work files, which are
 * replaced atomically via a ".new" file and rename. A ring Add or the end of a connection sets
 * handler_event_ and signals the listener's eventfd; the listener then collects ended connections
 * and wakes every connection so it drains the ring. Stopping sets stop_ and wakes the listener,
 * which tells connections to end, waits a bounded number of rounds, shuts down the rest and joins
 * them all.
 */
#include "scheduler/schedule_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include "app/scheduler_services.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "platform/timing.h"
#include "scheduler/schedule_files.h"
#include "scheduler/schedule_item.h"

using namespace schedule_protocol;

namespace {

// How long one send waits for the socket to become writable before the connection is given up.
constexpr std::chrono::milliseconds kWritableWait{10'000};
// At shutdown the listener checks for ended connections up to kStopRounds times, waiting up to one
// nominal round between checks, before it cuts the rest off.
constexpr std::chrono::milliseconds kStopRound{1'000};
constexpr int kStopRounds = 15;
// As deep as the system allows: the user's programs may all connect at once, and a connection that
// finds the queue full is turned away before it reaches the listener.
constexpr int kBacklog = SOMAXCONN;

// Converts a nominal wait into poll's int milliseconds after passing it through platform::Scaled.
int WaitMs(std::chrono::milliseconds nominal) {
    return static_cast<int>(platform::Scaled(nominal).count());
}

// Adds 1 to an eventfd counter, which makes the counter readable so that a poll on it returns; a
// failed write is not reported.
void Signal(int fd) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

// Reads the eventfd counter and so resets it, which means several Signals before one Drain
// collapse into a single wake-up. Every eventfd here is nonblocking, so an empty counter makes the
// read fail instead of block.
void Drain(int fd) {
    uint64_t value = 0;
    [[maybe_unused]] ssize_t n = ::read(fd, &value, sizeof value);
}

// std::tm counts years from 1900 and months from 0, so tm_mon 0 becomes month 1 and 1900 is added
// to tm_year.
OleDate FromTm(const std::tm& t) {
    return OleDate::FromParts(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

// These are the refusal lines for a running item and for a deleted item; the reason after "err:"
// is taken from kItemRunningText and kItemDeletedText.
const std::string kRunningRefusal = std::string("err:") + kItemRunningText;
const std::string kDeletedRefusal = std::string("err:") + kItemDeletedText;

}  // namespace

// ---- the ring ----

void ScheduleMessageRing::Add(std::string_view text) {
    // The listener is told under the lock, so that it cannot be called once it has been removed.
    std::lock_guard<std::mutex> guard(mutex_);
    // Slots are reused modulo kSlots, so the ring keeps only the latest kSlots texts, while count_
    // keeps the total ever added and serves readers as a position.
    slots_[count_ % kSlots] = OneLine(text);
    ++count_;
    if (listener_) listener_();
}

uint64_t ScheduleMessageRing::Count() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return count_;
}

// Returns false once the reader has reached count_. Otherwise it gives the text in slot read_count
// modulo kSlots and advances the reader by one.
bool ScheduleMessageRing::Next(uint64_t* read_count, std::string* text) const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (*read_count >= count_) return false;
    *text = slots_[*read_count % kSlots];
    ++*read_count;
    return true;
}

// The listener is replaced under the same mutex that Add holds, so once SetListener(nullptr)
// returns, no Add calls the old listener.
void ScheduleMessageRing::SetListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> guard(mutex_);
    listener_ = std::move(listener);
}

// ---- work files ----

bool WriteWorkFile(const std::string& path, const CScheduledItem& item, const ScheduleItemContext& context,
                   const CScheduledItem* began) {
    // Refuses a path that exists as anything other than a regular file; lstat does not follow a
    // symlink, so a symlink is refused too. A missing path is accepted and then created.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
    platform::ArchiveWriter ar;
    // The item is serialized first and the optional began item after it, in the same archive;
    // ReadWorkFile reads them back in that order.
    if (item.Serialize(ar, context) != 0) return false;
    if (began && began->Serialize(ar, context) != 0) return false;
    // The archive goes to a sibling ".new" file, which is then renamed over the target, so a
    // reader sees either the old file or the whole new one. A stale .new file is removed first
    // because O_EXCL refuses a name that already exists.
    const std::string fresh = path + ".new";
    ::unlink(fresh.c_str());
    // O_NOFOLLOW refuses a symlink at the .new name, and mode 0600 keeps the file to its owner.
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // fsync runs before the rename, so the data is on disk before the name points to it.
    bool ok = scheduler_files::WriteAll(fd, ar.Data()) && ::fsync(fd) == 0;
    // close runs even after a failed write, and a failure of close also fails the whole call.
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(fresh.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(fresh.c_str());
    return ok;
}

// Returns false for a missing or non-regular file, a failed read, Serialize returning 1, or an
// item number of 0. Only the failed read and the Serialize failure show a timed message box.
bool ReadWorkFile(const std::string& path, CScheduledItem* item, const ScheduleItemContext& context,
                  CScheduledItem* began, bool* has_began) {
    if (has_began) *has_began = false;
    const int fd = scheduler_files::OpenRegularFile(path);
    if (fd < 0) return false;
    std::string data;
    const bool read = scheduler_files::ReadAll(fd, &data);
    ::close(fd);
    if (!read) {
        engine::timed_message_box("Error on " + path + "\nSchedule file not read.", engine::MB_OK, 0);
        return false;
    }
    platform::ArchiveReader ar(data);
    if (item->Serialize(ar, context) == 1) {
        engine::timed_message_box("Error reading schedule item", engine::MB_OK | engine::MB_ICONEXCLAMATION,
                                  0);
        return false;
    }
    // Number 0 counts as no item and fails without any message.
    if (item->number == 0) return false;
    // The began item is optional: if it fails to parse, has_began stays false but the read still
    // succeeds.
    if (began && has_began) *has_began = began->Serialize(ar, context) == 0;
    return true;
}

// ---- one connection's requests ----

bool ScheduleRequestHandler::Owns(const CScheduledItem& item) const {
    // Only a complete logon sets an owner, and both enterprise and userid must match exactly.
    return logged_on_ && item.enterprise == enterprise_ && item.userid == userid_;
}

// Only the path the server would build itself from its folder and the request is accepted; any
// other path is logged and refused, so a client cannot point file access anywhere else.
bool ScheduleRequestHandler::WorkFileIs(const std::string& path, const std::string& expected) {
    if (path == expected) return true;
    host_.WriteLogFile("Client Handler refused work file:" + path);
    return false;
}

// Undoes every Lock this connection took with "lock" and did not release with "unlock".
// lock_depth_ drops to 0 even when no store is available any more.
void ScheduleRequestHandler::ReleaseLocks() {
    if (lock_depth_ == 0) return;
    CTransferSchedule* store = host_.GetSchedules();
    for (; lock_depth_ > 0; --lock_depth_)
        if (store) store->Unlock();
}

// Parses the line, logs every request except status, builds the reply and sends it with CR LF.
// Data lines from List or GetDescriptions are sent before this final line. A false return, after
// any failed send, ends the connection.
bool ScheduleRequestHandler::Handle(std::string_view raw, const Send& send) {
    const ServerRequest r = ParseServerLine(raw);
    if (r.verb != Verb::kStatus) host_.WriteLogFile("Client Handler Command:" + r.line);
    bool sent_ok = true;
    const std::string reply = Reply(r, send, &sent_ok);
    if (!sent_ok) return false;
    return send(reply + "\r\n");
}

// Handles hold, rlse, can, run, resu and res under the store lock. An item of another owner gives
// "err". A command that reports failure while the item is running gives the running refusal. An
// unknown number and other failures answer "ok".
std::string ScheduleRequestHandler::ItemCommand(const ServerRequest& r) {
    CTransferSchedule* store = host_.GetSchedules();
    if (!store || !logged_on_) return "err";
    store->Lock();
    // The lookup uses an empty enterprise and userid; ownership is checked here with Owns.
    const std::shared_ptr<CScheduledItem> item = store->FindItem(r.number, "", "");
    std::string reply = "ok";  // an unknown number is not an error for these
    if (item && !Owns(*item)) {
        reply = "err";
    } else if (item) {
        // Each is carried out and stays, or is refused with the reason: never "ok" and undone.
        bool done = true;
        switch (r.verb) {
            case Verb::kHold:
                store->HoldItem(r.number, enterprise_, userid_);
                break;
            case Verb::kRelease:
                store->ReleaseItem(r.number, enterprise_, userid_);
                break;
            case Verb::kCancel:
                store->CancelItem(r.number, enterprise_, userid_);
                break;
            case Verb::kRun:
                done = store->RunItemNow(r.number, enterprise_, userid_);
                break;
            case Verb::kResume:
                done = store->ResumeItem(r.number, enterprise_, userid_);
                break;
            default:
                // Only kReset reaches this case, because Reply routes just these six verbs to
                // ItemCommand.
                done = store->ResetItem(r.number, enterprise_, userid_);
                break;
        }
        // A resume of what completed is no error; a run's state changed while the item runs would
        // be undone by that run.
        if (!done && store->IsItemRunning(*item)) reply = kRunningRefusal;
    }
    store->Unlock();
    return reply;
}

// Sends one "list" block for each live item of the owner while holding the store lock, then
// answers "ok". Without a logon Owns is false, so no block is sent. Progress counters are asked
// for only when the item is running; otherwise the block gets 0 and 0.
std::string ScheduleRequestHandler::List(const Send& send, bool* sent_ok) {
    CTransferSchedule* store = host_.GetSchedules();
    if (!store) return "err:No schedule";
    ListFormat format;
    format.date_time_format = host_.DateTimeFormat();
    store->Lock();
    int cursor = -1;
    while (std::shared_ptr<CScheduledItem> item = store->GetNextItem(cursor)) {
        if (item->deleted || !Owns(*item)) continue;
        int64_t done = 0, total = 0;
        if (item->IsRunning()) host_.RunProgress(*item, &done, &total);
        std::unique_ptr<CScheduledItem> copy;
        // copy is handed to ItemAsShown and lives through the ListBlock call.
        if (!send(ListBlock(ItemAsShown(*store, *item, &copy), format, done, total))) {
            *sent_ok = false;
            // A failed send stops the listing and marks the connection broken; the lock is still
            // released, and Handle then sends no reply line.
            break;
        }
    }
    store->Unlock();
    return "ok";
}

// Answers a parsed request in three stages: first the verbs that leave items alone, then the verbs
// that need only the store, then the item verbs that need both a store and an owner.
std::string ScheduleRequestHandler::Reply(const ServerRequest& r, const Send& send, bool* sent_ok) {
    const std::string folder = host_.ScheduleFolder();
    // The requests that leave the items alone do not ask for the store: asking takes its lock,
    // which another connection may hold for as long as its edit lasts.
    switch (r.verb) {
        case Verb::kLogon:
            // Only a whole "logon" names an owner; a broken one leaves the connection without one.
            logged_on_ = r.complete;
            enterprise_ = r.complete ? r.enterprise : "";
            userid_ = r.complete ? r.userid : "";
            return r.complete ? "ok" : "err";
        case Verb::kQuit:
            // Marks the connection for ending; the "ok" is still sent first.
            end_ = true;
            return "ok";
        case Verb::kStart:
            host_.StartScheduler();
            return "ok";
        case Verb::kStop:
            host_.StopScheduler(true);
            return "ok";
        case Verb::kStatus:
            return host_.IsSchedulerRunning() ? "ok:true" : "ok:false";
        case Verb::kRefresh:
            host_.RefreshSettings();
            return "ok";
        case Verb::kLogPath:
            // Built without asking for the store: a folder F gives "ok:F/PellarySched".
            return "ok:" + folder + "/" + kSchedulerName;
        case Verb::kUnknown:
            // The error echoes the line as ParseServerLine cut it.
            return "err:unknown command:" + r.line;
        case Verb::kUnlock:
            // Only a connection that holds the lock leaves it, and asking for the store is then
            // asking its own lock.
            if (lock_depth_ > 0) {
                if (CTransferSchedule* held = host_.GetSchedules()) held->Unlock();
                --lock_depth_;
            }
            return "ok";
        default:
            break;
    }
    CTransferSchedule* store = host_.GetSchedules();
    switch (r.verb) {
        // Locks nest: each "lock" adds one to lock_depth_ and is held until a matching "unlock" or
        // the end of the connection. Without a store this still answers "ok" and counts nothing.
        case Verb::kLock:
            if (store) {
                store->Lock();
                ++lock_depth_;
            }
            return "ok";
        case Verb::kWrite:
            if (store) store->Save();
            return "ok";
        case Verb::kNextRun:
            // Without a store the answer carries OleDate::Complete() formatted as a next run.
            return "ok:" + FormatNextRunValue(store ? FromTm(store->GetNextRunTime()) : OleDate::Complete());
        case Verb::kList:
            return List(send, sent_ok);
        case Verb::kHold:
        case Verb::kRelease:
        case Verb::kCancel:
        case Verb::kRun:
        case Verb::kResume:
        case Verb::kReset:
            return ItemCommand(r);
        default:
            break;
    }
    // The requests below work on items: they need a store and an owner.
    if (!store || !logged_on_) return "err";
    const ScheduleItemContext context = host_.ItemContext();
    switch (r.verb) {
        case Verb::kGetDescriptions: {
            // The store's own filter takes an empty enterprise for anybody's: the owner is matched here.
            std::string lines;
            store->Lock();
            int cursor = -1;
            while (std::shared_ptr<CScheduledItem> item = store->GetNextItem(cursor))
                if (!item->deleted && Owns(*item))
                    lines += OneLine(item->number_text + ":" + item->description) + "\r\n";
            store->Unlock();
            // All descriptions go out in one send before the "ok"; when there are none, only "ok"
            // is sent. Each line is number_text, a colon and the description, kept to one line by
            // OneLine.
            if (!lines.empty() && !send(lines)) *sent_ok = false;
            return "ok";
        }
        case Verb::kGetNext: {
            if (!WorkFileIs(r.work_file, NumberedWorkFile(folder, r.number))) return "err";
            store->Lock();
            // A cursor below -1 starts from the beginning. GetNextItem moves the cursor, and its
            // value at the owner's next item is answered as "ok:" plus the cursor, which the
            // client can send back to continue.
            int cursor = r.number < -1 ? -1 : r.number;
            std::shared_ptr<CScheduledItem> item;
            // Skips items of other owners; deleted items are not skipped here, as they are in
            // list.
            while ((item = store->GetNextItem(cursor)) && !Owns(*item)) {
            }
            std::unique_ptr<CScheduledItem> copy;
            const bool ok = item && WriteWorkFile(r.work_file, ItemAsShown(*store, *item, &copy), context);
            store->Unlock();
            return ok ? "ok:" + std::to_string(cursor) : "err";
        }
        case Verb::kGetItem: {
            if (!WorkFileIs(r.work_file, NumberedWorkFile(folder, r.number))) return "err";
            store->Lock();
            const std::shared_ptr<CScheduledItem> item = store->FindItem(r.number, "", "");
            std::unique_ptr<CScheduledItem> copy;
            const bool ok =
                item && Owns(*item) && WriteWorkFile(r.work_file, ItemAsShown(*store, *item, &copy), context);
            store->Unlock();
            return ok ? "ok" : "err";
        }
        case Verb::kChange: {
            if (!WorkFileIs(r.work_file, NumberedWorkFile(folder, r.number))) return "err";
            // began is the optional second item of the work file and is passed to ChangeItem only
            // when it was read.
            CScheduledItem changed, began;
            bool has_began = false;
            // The item in the file must already carry this connection's owner, so a change cannot
            // give the item another owner.
            if (!ReadWorkFile(r.work_file, &changed, context, &began, &has_began) || !Owns(changed))
                return "err";
            store->Lock();
            std::shared_ptr<CScheduledItem> item = store->FindItem(r.number, "", "");
            const bool found = item && Owns(*item);
            const bool ok = found && store->ChangeItem(r.number, &changed, r.flag != 0, enterprise_, userid_,
                                                       has_began ? &began : nullptr);
            // The change read the file afresh: another program may have deleted the item meanwhile.
            if (!ok && found) item = store->FindItem(r.number, "", "");
            // Traces: found, change failed and item now missing gives the deleted refusal; found,
            // failed, still present and running gives the running refusal; never found gives plain
            // "err".
            const bool gone = found && !(item && Owns(*item));
            const bool running = !ok && !gone && found && store->IsItemRunning(*item);
            store->Unlock();
            if (ok) return "ok";
            return gone ? kDeletedRefusal : running ? kRunningRefusal : "err";
        }
        case Verb::kDelete: {
            store->Lock();
            const std::shared_ptr<CScheduledItem> item = store->FindItem(r.number, "", "");
            // An unknown number or an item of another owner answers "err" without calling
            // DeleteItem.
            const bool ok = item && Owns(*item) && store->DeleteItem(nullptr, r.number, enterprise_, userid_);
            store->Unlock();
            return ok ? "ok" : "err";
        }
        case Verb::kAdd: {
            if (!WorkFileIs(r.work_file, AddWorkFile(folder))) return "err";
            auto item = std::make_shared<CScheduledItem>();
            if (!ReadWorkFile(r.work_file, item.get(), context) || !Owns(*item)) return "err";
            if (!store->AddItem(item, enterprise_, userid_)) return "err";
            host_.WriteLogFile("Added item " + item->number_text);
            // The answer carries the item's number_text as it stands after AddItem; the log
            // records the same text.
            return "ok:" + item->number_text;
        }
        case Verb::kFind: {
            // Find may ask only for the connection's own owner, and the request must carry both
            // separators.
            if (!r.complete || r.enterprise != enterprise_ || r.userid != userid_) return "err";
            if (!WorkFileIs(r.work_file, FindWorkFile(folder))) return "err";
            CScheduledItem* item = store->FindItemByOwner(r.enterprise, r.userid);
            if (!item) return "err";
            const bool ok = WriteWorkFile(r.work_file, *item, context);
            // The found item is handed back with ReleaseFoundItem whether or not the write
            // succeeded.
            store->ReleaseFoundItem(item);
            return ok ? "ok" : "err";
        }
        case Verb::kRename: {
            if (!r.complete) return "err";
            // Only this owner's items are renamed; when the enterprise itself is renamed the owner's
            // enterprise may already carry either name.
            const bool own_enterprise =
                r.enterprise == enterprise_ ||
                (r.kind == "enterprise" && (r.old_name == enterprise_ || r.new_name == enterprise_));
            if (!own_enterprise) return "err";
            store->Lock();
            int cursor = -1;
            while (std::shared_ptr<CScheduledItem> item = store->GetNextItem(cursor)) {
                // Items are matched by the request's enterprise, not the logged-on one, so an
                // enterprise rename can reach items under either name; the userid is always the
                // connection's own.
                if (!item->deleted && item->enterprise == r.enterprise && item->userid == userid_)
                    item->Rename(r.kind, r.old_name, r.new_name, r.apply);
            }
            store->Unlock();
            return "ok";
        }
        default:
            return "err:unknown command:" + r.line;
    }
}

// ---- the runtime folder ----

std::string ScheduleRuntimeFolder(std::string* why) {
    // Gives XDG_RUNTIME_DIR plus "/pellary", created with mode 0700 when missing, or "" with the
    // reason in why. An existing entry is used only when it is a real folder, not a symlink, owned
    // by the effective user and with permissions exactly 0700.
    const char* runtime = ::getenv("XDG_RUNTIME_DIR");
    std::string reason;
    std::string folder;
    if (!runtime || !*runtime) {
        reason = "XDG_RUNTIME_DIR is not set";
    } else {
        folder = std::string(runtime) + "/pellary";
        // EEXIST is accepted, because the checks below decide whether the existing entry may be
        // used.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) reason = "cannot make " + folder;
        struct stat st;
        if (reason.empty()) {
            if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                reason = folder + " is not a folder";
            else if (st.st_uid != ::geteuid())
                reason = folder + " is not this user's";
            else if ((st.st_mode & 07777) != 0700)
                reason = folder + " is open to others";
        }
    }
    if (!reason.empty()) {
        if (why) *why = reason;
        return "";
    }
    return folder;
}

// Empty when the folder cannot be used; why has then already been filled.
std::string ScheduleSocketPath(std::string* why) {
    const std::string folder = ScheduleRuntimeFolder(why);
    return folder.empty() ? "" : folder + "/schedule.sock";
}

// ---- the listener and the connections ----

struct ScheduleServer::Connection {
    int fd = -1;
    // This connection's own eventfd; signalling it makes Serve recheck terminate and the ring.
    int wake_fd = -1;
    // Set by the listener at shutdown.
    std::atomic<bool> terminate{false};
    // Set by Serve as its last step; after that the listener may join the thread and close both
    // fds.
    std::atomic<bool> done{false};
    // The connection's position in the ring. It starts at the ring's count when the peer is
    // accepted, so only later messages reach this peer.
    uint64_t read_count = 0;
    std::thread thread;
};

ScheduleServer::ScheduleServer(ScheduleServerHost& host, ScheduleMessageRing& ring)
    : host_(host), ring_(ring) {}

// Stops and joins every thread, so no thread uses this object after destruction.
ScheduleServer::~ScheduleServer() {
    StopSocketServer();
}

void ScheduleServer::Wake(int fd) {
    Signal(fd);
}

bool ScheduleServer::StartSocketServer(const std::string& socket_path) {
    // Starting again while the listener runs does nothing and reports success.
    if (IsRunning()) return true;
    host_.WriteLogFile("Socket Server Starting.");
    sockaddr_un address{};
    // The path and its terminating zero must fit in sun_path; address was zeroed, so the copied
    // path stays terminated.
    if (socket_path.empty() || socket_path.size() >= sizeof address.sun_path) {
        host_.WriteLogFile("Socket Server Terminated.");
        return false;
    }
    address.sun_family = AF_UNIX;
    socket_path.copy(address.sun_path, socket_path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        host_.WriteLogFile("Socket Server Terminated.");
        return false;
    }
    // A socket left by a service that ended without cleaning up; the caller holds the lock, so
    // nobody listens on it.
    struct stat st;
    if (::lstat(socket_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(socket_path.c_str());
    // With umask 0177 the socket bind creates is mode 0600 from the start and never open to
    // others; chmod then confirms the mode.
    const mode_t old_mask = ::umask(0177);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(old_mask);
    if (!bound || ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(fd, kBacklog) != 0) {
        ::close(fd);
        host_.WriteLogFile("Socket Server Terminated.");
        return false;
    }
    listen_fd_ = fd;
    socket_path_ = socket_path;
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    stop_ = false;
    handler_event_ = false;
    // Every ring Add now marks a handler event and wakes the listener, which in turn wakes each
    // connection to send the new text.
    ring_.SetListener([this] {
        handler_event_ = true;
        Signal(wake_fd_);
    });
    // From here on the listener thread closes listen_fd_ and unlinks the socket when it ends.
    listener_ = std::thread([this] { Listen(); });
    return true;
}

void ScheduleServer::StopSocketServer() {
    // joinable is false before any start and after a stop, so a second stop, or the destructor
    // after a stop, does nothing.
    if (!listener_.joinable()) return;
    stop_ = true;
    Signal(wake_fd_);
    listener_.join();
    // The ring listener is cleared after the join and before wake_fd_ is closed, so no Add signals
    // a closed fd.
    ring_.SetListener(nullptr);
    ::close(wake_fd_);
    wake_fd_ = -1;
}

// Counts connections whose thread has not finished; ended connections that are not yet collected
// are left out.
size_t ScheduleServer::ConnectionCount() {
    std::lock_guard<std::mutex> guard(connections_mutex_);
    size_t n = 0;
    for (const auto& c : connections_)
        if (!c->done) ++n;
    return n;
}

// Joins and closes the ended connections, or all of them when join_all is true. The fds are closed
// only after the join, so a serving thread never uses a closed fd.
void ScheduleServer::CollectEnded(bool join_all) {
    std::lock_guard<std::mutex> guard(connections_mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
        Connection& c = **it;
        if (c.done || join_all) {
            if (c.thread.joinable()) c.thread.join();
            ::close(c.fd);
            ::close(c.wake_fd);
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

void ScheduleServer::Listen() {
    while (!stop_) {
        pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is simply tried again.
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[0].revents & POLLIN) Drain(wake_fd_);
        if (stop_) break;
        // exchange clears the flag before the work, so an event raised in the meantime causes
        // another round.
        if (handler_event_.exchange(false)) {
            CollectEnded(false);
            std::lock_guard<std::mutex> guard(connections_mutex_);
            for (const auto& c : connections_) Signal(c->wake_fd);
        }
        if (!(fds[1].revents & POLLIN)) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        host_.WriteLogFile("Socket Server Accepted new connection request.");
        ucred peer{};
        socklen_t size = sizeof peer;
        // Only peers running as the same effective user are served; a failure to read the
        // credentials also refuses the peer.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
            host_.WriteLogFile("Socket Server refused connection of uid " + std::to_string(peer.uid) + ".");
            ::close(fd);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connection->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        connection->read_count = ring_.Count();
        Connection* c = connection.get();
        {
            std::lock_guard<std::mutex> guard(connections_mutex_);
            connections_.push_front(std::move(connection));
            // The thread is started under the mutex, so CollectEnded never reads c.thread while it
            // is being assigned.
            c->thread = std::thread([this, c] { Serve(*c); });
        }
        host_.WriteLogFile("Socket Server Started Client Handler Thread.");
    }
    host_.WriteLogFile("Socket Server Terminating...");
    {
        std::lock_guard<std::mutex> guard(connections_mutex_);
        for (const auto& c : connections_) {
            c->terminate = true;
            Signal(c->wake_fd);
        }
    }
    host_.WriteLogFile("Socket Server Waiting for threads to terminate...");
    // Each connection that ends signals wake_fd_, which cuts the wait of the current round short.
    for (int round = 0; round < kStopRounds; ++round) {
        CollectEnded(false);
        {
            std::lock_guard<std::mutex> guard(connections_mutex_);
            if (connections_.empty()) break;
        }
        pollfd none{wake_fd_, POLLIN, 0};
        ::poll(&none, 1, WaitMs(kStopRound));
        Drain(wake_fd_);
    }
    {
        // Whatever still runs is cut off at its socket, so that no thread outlives the server.
        std::lock_guard<std::mutex> guard(connections_mutex_);
        for (const auto& c : connections_) ::shutdown(c->fd, SHUT_RDWR);
    }
    CollectEnded(true);
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(socket_path_.c_str());
    host_.WriteLogFile("Socket Server Terminated.");
}

// Serves one connection until quit, a failed send or receive, the end of the stream, a too-long
// line or terminate. It then gives back the connection's locks and reports itself done.
void ScheduleServer::Serve(Connection& c) {
    host_.WriteLogFile("Client Handler Thread Started.");
    int exit_code = 0;
    bool end = false;
    // Sends every byte, waiting for the socket to take them.
    auto send = [&](const std::string& data) {
        size_t done = 0;
        while (done < data.size()) {
            pollfd out{c.fd, POLLOUT, 0};
            // Each wait for writability is bounded, so a peer that stops reading ends the
            // connection instead of holding this thread.
            const int ready = ::poll(&out, 1, WaitMs(kWritableWait));
            if (ready <= 0 || (out.revents & (POLLERR | POLLNVAL))) {
                host_.WriteLogFile(ready == 0 ? "Client Handler Thread Timeout."
                                              : "Client Handler Thread Socket Select Failed.");
                exit_code = 8;
                end = true;
                return false;
            }
            // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE.
            const ssize_t n = ::send(c.fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) {
                exit_code = 8;
                end = true;
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    };
    ScheduleRequestHandler handler(host_);
    LineCollector collector;
    char buffer[4096];
    while (!end) {
        pollfd fds[2] = {{c.wake_fd, POLLIN, 0}, {c.fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            host_.WriteLogFile("Client Handler Thread Socket Select Failed.");
            exit_code = 8;
            break;
        }
        if (fds[0].revents & POLLIN) Drain(c.wake_fd);
        if (c.terminate) {
            host_.WriteLogFile("Client Handler Terminate Request Received.");
            break;
        }
        std::string text;
        while (!end && ring_.Next(&c.read_count, &text)) send("msg:" + text + "\r\n");
        // POLLHUP and POLLERR also lead to recv, which then returns 0 or an error and ends the
        // loop.
        if (end || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        std::vector<std::string> lines;
        const bool whole = collector.Add(std::string_view(buffer, static_cast<size_t>(n)), &lines);
        for (const std::string& line : lines) {
            // A failed reply or a quit stops the handling of this batch; its remaining lines are
            // dropped.
            if (end || !handler.Handle(line, send)) break;
            if (handler.Ended()) end = true;
        }
        if (!whole) {
            // A peer that sends this much without a line end is not speaking the protocol.
            host_.WriteLogFile("Client Handler line too long; connection closed.");
            exit_code = 8;
            break;
        }
    }
    // Runs on every exit path, so locks taken with "lock" are given back even when the client has
    // vanished.
    handler.ReleaseLocks();
    ::shutdown(c.fd, SHUT_RDWR);  // closed by the listener once this thread is joined
    host_.WriteLogFile("Client Handler Terminated.");
    // done is set last; the signal that follows makes the listener join this thread and close its
    // fds.
    c.done = true;
    handler_event_ = true;
    Signal(wake_fd_);
    (void)exit_code;
}
