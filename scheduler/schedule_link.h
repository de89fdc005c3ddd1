#pragma once
// The program's link to the scheduler service's schedule server: one connection held by a client
// thread, one request at a time, replies handed back to the requesting thread, and the server's
// pushed messages posted to the main window's message log. The service-mode schedule store sends
// every operation through it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/scheduler_services.h"
#include "platform/event.h"
#include "platform/ini_file.h"
#include "platform/thread.h"
#include "platform/window_message.h"
#include "scheduler/schedule_log_sink.h"

class CQuarlowwApp;

// The scheduler service as the program sees it: whether it runs, and starting it.
class ServiceControl {
  public:
    enum class State {
        kStopped,
        kStartPending,
        kRunning,
        kContinuePending,
        kPaused,
        kPausePending,
        kUnknown
    };
    virtual ~ServiceControl() = default;
    // False when the service cannot be used at all (no private runtime folder).
    virtual bool Open() = 0;
    virtual State Query() = 0;
    virtual bool Start() = 0;
    virtual bool Continue() = 0;
};

// The real one: running while the service's lock is held and its socket accepts; started as the
// user's systemd unit when there is one, else as the program beside this one, given this program's
// "-i" profile.
class SystemServiceControl : public ServiceControl {
  public:
    explicit SystemServiceControl(CQuarlowwApp& app) : app_(app) {}
    bool Open() override;
    State Query() override;
    bool Start() override;
    bool Continue() override { return false; }

  private:
    CQuarlowwApp& app_;
};

// What one request gives back besides its result.
struct ScheduleServerOutput {
    std::vector<std::string>* lines = nullptr;  // "list" and "getd": the data lines
    std::string* text = nullptr;                // "glfp" and "nxrt": the value after "ok:"
    std::string* refusal = nullptr;             // the reason after "err:" of a refused request
};

struct ScheduleServerReply {
    ScheduleServerOutput output;
    int result = 0;
    std::string request;
    int number = 0;
};

// Shared by the requesting thread and the client thread, under its mutex.
struct ScheduleServerChannel {
    std::mutex mutex;
    std::string socket_path;
    std::string request;
    ScheduleServerReply* reply = nullptr;  // the open request's record; none between requests
    uint64_t generation = 0;               // of the open request; a reply to an older one is dropped
    uint64_t completed = 0;                // the generation whose reply is complete
    bool ended = false;                    // the client thread has ended
    bool request_due = false;
    bool stop = false;
    int result_code = 0;
    platform::WindowHandle window = 0;
    std::string error_text;
};

// The client thread's procedure: 0 after "quit", 8 on a socket failure, 20 when the connection
// could not be made or broke. wake_fd: the eventfd that tells it about a request or the stop.
uint32_t ScheduleClientThread(ScheduleServerChannel& channel, platform::Event& reply_event, int wake_fd);
// Hands one "ok:" or data line to the open request's record.
void CollectScheduleServerReply(const std::string& line, ScheduleServerReply& reply);

class ScheduleServerLink : public ScheduleServerPort {
  public:
    static constexpr std::chrono::milliseconds kReplyRound{30'000};
    static constexpr std::chrono::milliseconds kServiceWait{10'000};
    static constexpr std::chrono::milliseconds kDisconnectRound{1'000};
    static constexpr int kDisconnectRounds = 15;

    struct Setup {
        ServiceControl* service = nullptr;
        std::string socket_path;  // "" : the user's (ScheduleSocketPath)
        // The message log (error image or normal).
        std::function<void(const std::string& text, bool error)> add_message;
        // The logged-on identity "logon" sends.
        std::function<std::string()> enterprise, userid;
        std::function<platform::WindowHandle()> window;
    };

    explicit ScheduleServerLink(Setup setup);
    ~ScheduleServerLink();
    ScheduleServerLink(const ScheduleServerLink&) = delete;
    ScheduleServerLink& operator=(const ScheduleServerLink&) = delete;

    // The one road of every request: 0 "ok"/"ok:true"/"ok:"+value ("add" and "getn": the number),
    // 1 "err"/"ok:false" ("add", "getn": -1), -2 no answer or a broken connection (the link has
    // failed), 20 the link has failed or cannot be opened, 8 a socket failure.
    int SendScheduleCommand(const std::string& request, ScheduleServerOutput output = {});
    int SendScheduleCommand(const std::string& request, std::vector<std::string>* lines,
                            std::string* text) override {
        return SendScheduleCommand(request, ScheduleServerOutput{lines, text});
    }
    bool ConnectScheduleServer() override;
    void DisconnectScheduleServer() override;
    bool CheckSchedulerService() override;

    // Scheduling in the service, for the program's StartScheduler, StopScheduler and
    // IsSchedulerRunning in service mode: the service is checked (and may be started), then
    // "strt"; "stop"; "stat".
    bool StartServiceScheduler();
    void StopServiceScheduler();
    bool IsServiceSchedulerRunning();
    // The request and its reply under the link's lock.
    int SendScheduleServerRequest(const std::string& request, ScheduleServerOutput output);

    // The folder the server names its work files in ("glfp" once per connection); "" when the
    // link cannot tell.
    std::string WorkFolder();

    bool failed() const { return failed_; }
    bool connected() const { return connected_; }
    bool logged_on() const { return logged_on_; }

  private:
    // Connects and sends "logon" and "glfp" when that is still to be done: 0 when logged on.
    int LogOn(ScheduleServerOutput output);
    // The link has failed for good.
    void Fail();

    Setup setup_;
    ScheduleServerChannel channel_;
    platform::Event reply_event_;
    int wake_fd_ = -1;
    std::mutex request_lock_;  // one request at a time
    std::recursive_mutex command_lock_;
    std::shared_ptr<platform::Thread> thread_;
    std::atomic<bool> failed_{false};
    bool connected_ = false;
    bool logged_on_ = false;
    std::string work_folder_;
};

// The schedule store of a program whose schedules the scheduler service keeps: every operation is
// a request through the link; items travel in work files.
class ServiceSchedule : public CTransferSchedule {
  public:
    ServiceSchedule(ScheduleServerLink& link, ScheduleItemContext context, platform::IniFile* profile);
    ~ServiceSchedule() override;

    bool LoadAndRepair() override { return true; }
    bool Load() override { return true; }
    bool WriteSchedule() override { return true; }
    bool Save() override;
    void Lock() override;
    void Unlock() override;
    std::shared_ptr<CScheduledItem> GetNextItem(int& cursor) override;
    std::shared_ptr<CScheduledItem> FindItem(int number, const std::string& enterprise,
                                             const std::string& userid) override;
    CScheduledItem* FindItemByOwner(const std::string& enterprise, const std::string& userid) override;
    bool ReleaseFoundItem(CScheduledItem* item) override;
    bool AddItem(std::shared_ptr<CScheduledItem> item, const std::string& enterprise,
                 const std::string& userid) override;
    bool ChangeItem(int number, CScheduledItem* changed, bool add_lists, const std::string& enterprise,
                    const std::string& userid, const CScheduledItem* began = nullptr) override;
    bool DeleteItem(CScheduledItem* copy, int number, const std::string& enterprise,
                    const std::string& userid) override;
    bool RemoveAt(int) override { return false; }
    void RemoveAll() override {}
    void GetDescriptions(std::vector<std::string>* texts, const std::string& enterprise,
                         const std::string& userid) override;
    std::tm GetNextRunTime() override;
    bool HoldItem(int number, const std::string& enterprise, const std::string& userid) override;
    bool ReleaseItem(int number, const std::string& enterprise, const std::string& userid) override;
    bool CancelItem(int number, const std::string& enterprise, const std::string& userid) override;
    bool RunItemNow(int number, const std::string& enterprise, const std::string& userid) override;
    bool ResumeItem(int number, const std::string& enterprise, const std::string& userid) override;
    bool ResetItem(int number, const std::string& enterprise, const std::string& userid) override;
    bool RenameEnterprise(const std::string& kind, const std::string& old_value, const std::string& new_value,
                          const std::string& enterprise, bool apply) override;
    void AssignItemNumber(CScheduledItem& item) override;
    // The service's work files say whether an item runs there.
    bool IsItemRunning(const CScheduledItem& item) override;

  private:
    std::shared_ptr<CScheduledItem> ReadItem(const std::string& path);
    // "hold", "rlse", "can", "run", "resu", "res": true on "ok"; a refusal's reason is shown.
    bool ItemCommand(const char* verb, int number);

    ScheduleServerLink& link_;
    ScheduleItemContext context_;
    platform::IniFile* profile_;
    std::mutex found_mutex_;
    std::set<CScheduledItem*> found_;  // copies handed out by FindItemByOwner
};

// The program's scheduler services with the service mode in front: while the application's
// UseSchedulerService is set the store is the service's and scheduling is the service's; otherwise
// everything is the local services'.
class ServiceModeScheduler : public SchedulerServices {
  public:
    explicit ServiceModeScheduler(SchedulerServices& local) : local_(local), sink_(local) {}
    // After the application object exists.
    void Attach(CQuarlowwApp& app, ScheduleServerLink& link) {
        app_ = &app;
        link_ = &link;
    }
    bool ServiceMode() const;

    void WriteScheduleLog(CScheduledItem* item, const std::string& text) override {
        local_.WriteScheduleLog(item, text);
    }
    void AddSessionIds(CScheduledItem* item, const std::string& a, const std::string& b) override {
        local_.AddSessionIds(item, a, b);
    }
    void RemoveSessionIds(CScheduledItem* item, const std::string& a, const std::string& b) override {
        local_.RemoveSessionIds(item, a, b);
    }
    void ApplicationChanged(CQuarlowwApp& app) override { local_.ApplicationChanged(app); }
    void StartScheduler(CQuarlowwApp& app) override;
    void StopScheduler(CQuarlowwApp& app, bool wait) override;
    bool IsSchedulerRunning(CQuarlowwApp& app) override;
    CTransferSchedule& Schedule() override;
    bool IsSchedulerAvailable() override { return ServiceMode() || local_.IsSchedulerAvailable(); }
    void RunScheduleListDialog() override { local_.RunScheduleListDialog(); }
    void RunScheduleLogDialog(const std::string& find_text) override {
        local_.RunScheduleLogDialog(find_text);
    }
    bool MachineShutdownPending() const override { return local_.MachineShutdownPending(); }

  private:
    // The schedule log of the items the service's store hands out.
    class LogSink : public ScheduleLogSink {
      public:
        explicit LogSink(SchedulerServices& services) : services_(services) {}
        void WriteScheduleLog(const std::string& text, const CScheduledItem* item) override {
            services_.WriteScheduleLog(const_cast<CScheduledItem*>(item), text);
        }

      private:
        SchedulerServices& services_;
    };

    SchedulerServices& local_;
    LogSink sink_;
    CQuarlowwApp* app_ = nullptr;
    ScheduleServerLink* link_ = nullptr;
    std::mutex schedule_mutex_;
    std::unique_ptr<ServiceSchedule> schedule_;
};
