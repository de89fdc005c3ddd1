#pragma once
// The scheduler service's schedule server: a listener on the user's Unix socket, one thread per
// connection, the requests carried out on the service's own store, and the message ring whose
// texts every connection receives as "msg:" lines.
//
// Only the user who runs the server may connect (the peer's uid is read from the socket). Each
// connection acts for the owner its "logon" names, and item requests touch only that owner's
// items. Items travel in work files of the server's schedule folder, whose names are fixed by the
// request, so a client cannot make the server read or write any other file.
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "scheduler/schedule_log_sink.h"
#include "scheduler/schedule_protocol.h"

class CTransferSchedule;
class CScheduledItem;

// What the server needs of the program that hosts it.
class ScheduleServerHost {
  public:
    virtual ~ScheduleServerHost() = default;
    // The store; nullptr when there is none ("list" answers "err:No schedule").
    virtual CTransferSchedule* GetSchedules() = 0;
    virtual void StartScheduler() = 0;
    virtual void StopScheduler(bool wait) = 0;
    virtual bool IsSchedulerRunning() = 0;
    // "rfsh": reloads the settings of Global CurrentUser when it names one.
    virtual void RefreshSettings() = 0;
    virtual std::string ScheduleFolder() = 0;
    virtual std::string DateTimeFormat() = 0;
    virtual ScheduleItemContext ItemContext() = 0;
    // A running item's byte counters for its "LEND:" line.
    virtual void RunProgress(const CScheduledItem& item, int64_t* done, int64_t* total) = 0;
    // The daily log file.
    virtual void WriteLogFile(const std::string& line) = 0;
};

// The last 100 messages of the service; each connection reads those added after it connected.
class ScheduleMessageRing {
  public:
    static constexpr size_t kSlots = 100;
    // Stores the text (line ends made blanks) and tells the listener.
    void Add(std::string_view text);
    uint64_t Count() const;
    // The next text for a reader at *read_count, advancing it; false when it has read everything.
    // A reader more than 100 behind reads the slots as they are now.
    bool Next(uint64_t* read_count, std::string* text) const;
    // Called after every Add (the server's listener).
    void SetListener(std::function<void()> listener);

  private:
    mutable std::mutex mutex_;
    std::array<std::string, kSlots> slots_;
    uint64_t count_ = 0;
    std::function<void()> listener_;
};

// A work file written whole: a new file beside it (0600, never through a link), then renamed over
// it. False when the name is taken by anything but a regular file or the write fails.
// An edit's work file holds the item as the edit began after the edited item, so that the server
// takes only what the edit changed; a reader of one item reads the first.
bool WriteWorkFile(const std::string& path, const CScheduledItem& item, const ScheduleItemContext& context,
                   const CScheduledItem* began = nullptr);
// False when the file is missing, a link or not a regular file, or holds no item. `began` (when
// given) receives a second item when the file holds one; *has_began says whether it did.
bool ReadWorkFile(const std::string& path, CScheduledItem* item, const ScheduleItemContext& context,
                  CScheduledItem* began = nullptr, bool* has_began = nullptr);

// One connection's requests: the owner, the store locks it holds and whether it is to end.
class ScheduleRequestHandler {
  public:
    // Sends one whole piece of the reply (lines with CR LF); false when the connection failed.
    using Send = std::function<bool(const std::string&)>;

    explicit ScheduleRequestHandler(ScheduleServerHost& host) : host_(host) {}
    ~ScheduleRequestHandler() { ReleaseLocks(); }
    ScheduleRequestHandler(const ScheduleRequestHandler&) = delete;
    ScheduleRequestHandler& operator=(const ScheduleRequestHandler&) = delete;

    // Handles one line without its CR LF. False when sending failed (the connection ends).
    bool Handle(std::string_view line, const Send& send);
    // Leaves every store lock this connection still holds.
    void ReleaseLocks();
    bool Ended() const { return end_; }
    int LockDepth() const { return lock_depth_; }

  private:
    bool Owns(const CScheduledItem& item) const;
    bool WorkFileIs(const std::string& path, const std::string& expected);
    std::string Reply(const schedule_protocol::ServerRequest& r, const Send& send, bool* sent_ok);
    std::string ItemCommand(const schedule_protocol::ServerRequest& r);
    std::string List(const Send& send, bool* sent_ok);

    ScheduleServerHost& host_;
    std::string enterprise_, userid_;
    bool logged_on_ = false;
    bool end_ = false;
    int lock_depth_ = 0;
};

// The runtime folder of the socket: $XDG_RUNTIME_DIR/pellary, made 0700 when missing. Empty, with
// the reason, when there is no XDG_RUNTIME_DIR or the folder is not this user's own 0700 folder.
std::string ScheduleRuntimeFolder(std::string* why = nullptr);
// The socket in that folder ("" when the folder cannot be used).
std::string ScheduleSocketPath(std::string* why = nullptr);

class ScheduleServer {
  public:
    ScheduleServer(ScheduleServerHost& host, ScheduleMessageRing& ring);
    ~ScheduleServer();
    ScheduleServer(const ScheduleServer&) = delete;
    ScheduleServer& operator=(const ScheduleServer&) = delete;

    // Binds the socket (0600; a stale socket file there is replaced, so the caller holds the
    // service's lock) and starts the listener. False, logged, when it cannot listen.
    bool StartSocketServer(const std::string& socket_path);
    // Stops the listener and every connection and waits for them.
    void StopSocketServer();
    bool IsRunning() const { return listener_.joinable(); }
    size_t ConnectionCount();

  private:
    struct Connection;
    void Listen();
    void Serve(Connection& connection);
    void Wake(int fd);
    void CollectEnded(bool join_all);

    ScheduleServerHost& host_;
    ScheduleMessageRing& ring_;
    std::string socket_path_;
    int listen_fd_ = -1;
    int wake_fd_ = -1;  // the listener's: stop, a connection ended, a message added
    std::atomic<bool> stop_{false};
    std::atomic<bool> handler_event_{false};
    std::thread listener_;
    std::mutex connections_mutex_;
    std::list<std::unique_ptr<Connection>> connections_;
};
