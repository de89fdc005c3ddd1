/*
 * Keeps the schedule store, the schedule log and the scheduler thread for the application, and
 * hands each part what it needs. Schedule() builds the store for the schedule folder on first use.
 * StartScheduler takes the folder lock, copies the logon into the template request, builds the
 * item runs from RunSetup's callbacks and starts a SchedulerThread on a below-normal thread.
 * StopScheduler sets the global stop event and can poll for the thread's end while window messages
 * are served. While a service branch is active, Start, Stop and IsRunning go to it instead.
 */
#include "scheduler/scheduler_runtime.h"

#include <cassert>

#include "app/application.h"
#include "app/dialog_helpers.h"
#include "app/file_attributes.h"
#include "app/pane_ports.h"
#include "app/service_stand_ins.h"
#include "app/window_ports.h"
#include "engine/helpers.h"
#include "platform/text.h"
#include "platform/timing.h"
#include "scheduler/enumerator_run_files.h"
#include "scheduler/result_mail.h"
#include "scheduler/schedule_checkpoint.h"
#include "scheduler/schedule_commands.h"
#include "scheduler/schedule_item.h"
#include "scheduler/transfer_schedule.h"

// The log reads its folder and retention through this callback at each use, under the
// application's settings mutex, so a change of either reaches the log. With no application
// attached it gets default settings.
SchedulerRuntime::SchedulerRuntime() {
    log_.settings = [this] {
        CScheduleLog::Settings settings;
        if (!app_) return settings;
        std::lock_guard<std::mutex> guard(app_->log_settings_mutex);
        settings.folder = app_->SchedDir;
        settings.retention_days = app_->LogRetention;
        return settings;
    };
}

SchedulerRuntime::~SchedulerRuntime() {
    // The program's end stops the thread first (the close sequence); one still running here is
    // told to stop and, its stop question answered No without a window, ends within the
    // termination's bound.
    if (thread_ && thread_->Running()) {
        SetPrompts(nullptr);
        g_SchedulerStopEvent.Set();
        thread_->WaitEnded();
    }
}

void SchedulerRuntime::SetPrompts(SchedulerPrompts* prompts) {
    std::lock_guard<std::mutex> guard(prompts_.mutex);
    prompts_.target = prompts;
}

// The mutex is held for the whole question, so a SetPrompts call from another thread waits until
// the answer is given. The target cannot go away while it is being asked.
bool SchedulerRuntime::CurrentPrompts::AskWaitForTransfers(const std::string& caption) {
    std::lock_guard<std::mutex> guard(mutex);
    return (target ? target : &unattended)->AskWaitForTransfers(caption);
}

bool SchedulerRuntime::CurrentPrompts::RunShutdownCountdown() {
    std::lock_guard<std::mutex> guard(mutex);
    return (target ? target : &unattended)->RunShutdownCountdown();
}

void SchedulerRuntime::CurrentPrompts::FileStatusUnreadable(const std::string& text) {
    std::lock_guard<std::mutex> guard(mutex);
    (target ? target : &unattended)->FileStatusUnreadable(text);
}

// Once the local store is built it is returned from then on. Until the folder and a profile exist,
// each call returns the same empty store. A later call builds the real store once both are
// present.
CTransferSchedule& SchedulerRuntime::Schedule() {
    std::lock_guard<std::recursive_mutex> guard(store_mutex_);
    if (store_) return *store_;
    std::string folder;
    if (app_) {
        std::lock_guard<std::mutex> settings(app_->log_settings_mutex);
        folder = app_->SchedDir;
    }
    if (!app_ || folder.empty() || !app_->has_profile()) {
        // Before the schedule folder is settled there is nothing to hold.
        if (!empty_store_) empty_store_ = std::make_unique<EmptyTransferSchedule>();
        return *empty_store_;
    }
    TransferScheduleSetup setup;
    setup.folder = folder;
    setup.profile = &app_->profile();
    setup.product_name = app_->product_name;
    setup.context.log = &log_;
    setup.context.mapoldent = app_->mapoldent;
    setup.context.mapnewent = app_->mapnewent;
    // Item return codes are set through the free SetItemReturnCode with this runtime's log and no
    // request.
    setup.set_item_return_code = [this](CScheduledItem& item, int rc) {
        ::SetItemReturnCode(rc, item, nullptr, &log_);
    };
    store_ = std::make_unique<LocalTransferSchedule>(setup);
    return *store_;
}

void SchedulerRuntime::WriteScheduleLog(CScheduledItem* item, const std::string& text) {
    log_.WriteScheduleLog(text, item);
}

// A null item is ignored. The store's lock is held around the change, the same lock RunCycle holds
// while it walks the items.
void SchedulerRuntime::AddSessionIds(CScheduledItem* item, const std::string& id1, const std::string& id2) {
    if (!item) return;
    CTransferSchedule& store = Schedule();
    store.Lock();
    item->AddSessionIds(id1, id2);
    store.Unlock();
}

void SchedulerRuntime::RemoveSessionIds(CScheduledItem* item, const std::string& id1,
                                        const std::string& id2) {
    if (!item) return;
    CTransferSchedule& store = Schedule();
    store.Lock();
    item->RemoveSessionIds(id1, id2);
    store.Unlock();
}

// Builds the callbacks the item runs call on the scheduler thread. Most capture the application by
// reference, so it must outlive the runs. When no file maker was plugged in, enumerator run files
// over the application are used.
ScheduledRunSetup SchedulerRuntime::RunSetup(CQuarlowwApp& app) {
    ScheduledRunSetup setup;
    CTransferSchedule& store = Schedule();
    setup.context.log = &log_;
    setup.context.mapoldent = app.mapoldent;
    setup.context.mapnewent = app.mapnewent;
    setup.store = &store;
    setup.template_request = &template_;
    setup.make_files = make_files_;
    if (!setup.make_files)
        setup.make_files = [this, &app, &store](CScheduledItem& item, engine::TransferRequest& request) {
            return MakeEnumeratorRunFiles(ApplicationRunFiles(app, app_state_, &log_, &store, &prompts_),
                                          item, request);
        };
    setup.saved_password = [&app](const std::string& enterprise, const std::string& userid) {
        return app.GetSavedPassword(enterprise, userid);
    };
    // Read here, on the user-interface thread, once for the scheduler's life.
    const std::chrono::seconds command_time_limit = SchedCommandTimeout(app);
    // A fresh command setup is built at each call. The time limit is the one read at setup, but
    // the temp folder and the date format are read from the application at the time of the call.
    auto commands = [this, &app, command_time_limit] {
        ScheduleCommandSetup c;
        c.time_limit = command_time_limit;
        c.temp_dir = app.TempDir;
        c.date_time_format = app.date_time_format;
        c.log = &log_;
        return c;
    };
    // The folder is read under the settings mutex at each call, so checkpoints follow a folder
    // change.
    auto sched_dir = [&app] {
        std::lock_guard<std::mutex> guard(app.log_settings_mutex);
        return app.SchedDir;
    };
    // Reads the item's checkpoint, found by the item's number in the current folder, only to learn
    // whether it can be read. The state it reads is discarded.
    setup.checkpoint_readable = [sched_dir, context = setup.context](const CScheduledItem& item) {
        CItemCheckpoint checkpoint(sched_dir(), item.number, context);
        CheckpointState state;
        return checkpoint.ReadCheckpoint(item, &state);
    };
    setup.remove_checkpoint = [sched_dir](const CScheduledItem& item) {
        RemoveCheckpoint(sched_dir(), item.number);
    };
    setup.run_pre_commands = [commands](CScheduledItem& item, engine::TransferRequest* request) {
        RunPreTransferCommands(commands(), item, request);
    };
    setup.run_post_commands = [commands](CScheduledItem& item) { RunPostTransferCommands(commands(), item); };
    setup.staging_drive = [&app] { return app.GetStagingDrive(false); };
    setup.check_staging_drive = [&app](const std::string& drive) {
        return app.CheckStagingDrive(drive, false);
    };
    setup.check_account_expiry = [&app](engine::TransferRequest* request) {
        app.CheckAccountExpiryScheduled(request);
    };
    // On the scheduler thread: the mail settings come from the copy the user-interface thread keeps.
    setup.mail_result = [this](CScheduledItem& item, const ResultMailText& text) {
        // The snapshot that ApplicationChanged last stored, so a settings change on the
        // user-interface thread reaches the next mail.
        const std::shared_ptr<const RunApplicationState> state = app_state_.Get();
        ResultMailSetup mail;
        mail.smtp_server = state->smtp_server;
        mail.sender = state->sender;
        mail.log = &log_;
        MailResultText(mail, item, text);
    };
    // Called on the scheduler thread, which owns the template while it runs; the application's
    // setting is the user-interface thread's.
    setup.server_redirected = [this](const std::string& host) {
        template_.server_host = host;
        if (redirected_) redirected_(host);
    };
    // Clears only the archive bit and writes back the other attributes as read. Returns false when
    // the attributes cannot be read or written.
    setup.reset_archive_attribute = [](const std::string& path) {
        FileAttributeData data;
        if (!GetFileAttributesLong(path, &data)) return false;
        return SetFileAttributesLong(path, data.attributes & ~engine::FILE_ATTRIBUTE_ARCHIVE);
    };
    setup.set_file_time = [](const std::string& path, const engine::FileTime& time, int modified_choice,
                             int creation_choice) {
        // Choice 0 keeps the server's modified time, any other the time of the retrieval; Linux
        // keeps no creation time, so its choice has nothing to set.
        SystemTime local{};
        // The SystemTime starts zeroed, so the fields not copied here stay 0.
        local.wYear = time.year;
        local.wMonth = time.month;
        local.wDay = time.day;
        local.wHour = time.hour;
        local.wMinute = time.minute;
        local.wSecond = time.second;
        CQuarlowwApp::SetLocalFileTime(path, modified_choice != 0, creation_choice != 0, local);
    };
    return setup;
}

void SchedulerRuntime::ApplicationChanged(CQuarlowwApp& app) {
    app_state_.Set(CopyRunApplicationState(app));
}

// The order matters. The application and its snapshot come first, then the service branch, then
// the running check and the folder lock. The old objects are freed next, then the template and the
// runs, and only then the thread. When the lock is refused, nothing is started and the old objects
// stay.
void SchedulerRuntime::StartScheduler(CQuarlowwApp& app) {
    app_ = &app;
    ApplicationChanged(app);
    if (service_ && service_->Active(app)) {
        service_->Start(app);
        return;
    }
    if (IsSchedulerRunning(app)) return;
    std::string folder;
    {
        std::lock_guard<std::mutex> guard(app.log_settings_mutex);
        folder = app.SchedDir;
    }
    // Shared because the thread's setup keeps it, and End releases it. When Take fails, the lock
    // goes away with this pointer.
    auto lock = std::make_shared<SchedulerFolderLock>();
    if (folder.empty() || !lock->Take(folder)) {
        log_.WriteScheduleLog(kSchedulerElsewhereText, nullptr);
        app.AddMessage(kSchedulerElsewhereText, 0);
        return;
    }
    // The thread before has ended: its objects go.
    scheduler_.reset();
    runs_.reset();
    thread_.reset();

    template_.userid = app.userid;
    template_.password = app.password;
    template_.enterprise = app.enterprise;
    template_.server_host = app.server;
    template_.server_port = app.port;
    template_.notify_hwnd = app.windows().MainWindowHandle();
    template_.client_text =
        std::string(CQuarlowwApp::kExecutableName) + " " + app.version_text + " scheduler";
    template_.keepalive_secs = app.KeepAlive;

    // The runs must exist before the thread setup, which keeps runs_.get().
    runs_ = std::make_unique<ScheduledItemRuns>(RunSetup(app));
    SchedulerThreadSetup setup;
    setup.get_schedule = [this]() -> CTransferSchedule* {
        CTransferSchedule& store = Schedule();
        return store.LoadAndRepair() ? &store : nullptr;
    };
    setup.context.log = &log_;
    setup.context.mapoldent = app.mapoldent;
    setup.context.mapnewent = app.mapnewent;
    setup.template_request = &template_;
    setup.runs = runs_.get();
    setup.prompts = &prompts_;
    setup.max_schedule_threads = app.MaxScheduleThreads;
    setup.sched_freq = app.SchedFreq;
    setup.stop_event = &g_SchedulerStopEvent;
    setup.wake_event = &engine::g_SchedWake;
    setup.product_name = app.product_name;
    setup.shutdown_machine = [this, &app] {
        shutdown_pending_ = true;
        if (shutdown_) shutdown_(app);
    };
    setup.folder_lock = lock;
    scheduler_ = std::make_unique<SchedulerThread>(setup);
    // A stop asked while no thread ran is not this thread's.
    g_SchedulerStopEvent.Reset();
    // The thread procedure holds a raw pointer to scheduler_, which stays alive until the next
    // StartScheduler resets it.
    thread_ = platform::Thread::CreateSuspended([scheduler = scheduler_.get()] { return scheduler->Run(); },
                                                platform::ThreadPriority::BelowNormal);
    const uint32_t id = thread_->Id();
    thread_->Resume();
    app.AddMessage(platform::strprintf("Started SCH thread %u(0x%x)", id, id), 0);
    // Set only after the thread runs. IsSchedulerRunning clears it once the thread has ended.
    running_ = true;
    app.scheduler_started = true;
}

// Waits in 50 ms slices, pumping the panes' messages before each one. For example, a how_long of
// 1000 ms gives about 20 slices. The deadline is checked only after a slice, so even a zero wait
// gives the thread one slice. thread_ must be set.
bool SchedulerRuntime::WaitForThread(CQuarlowwApp& app, std::chrono::milliseconds how_long) {
    constexpr auto kSlice = std::chrono::milliseconds(50);
    const auto end = std::chrono::steady_clock::now() + how_long;
    for (;;) {
        // The thread may be asking the user something: the windows answer meanwhile.
        if (PanePorts* panes = app.panes()) panes->PumpMessages();
        if (thread_->WaitEnded(kSlice)) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
    }
}

// The stop event is set even when no thread of this process runs; StartScheduler resets it before
// the next thread. Without wait, running_ stays true until IsSchedulerRunning sees the thread
// gone. With wait, it polls up to kStopPolls times for a scaled kStopPoll each (5 × 1000 ms before
// scaling). If the thread still runs after that, both flags stay set.
void SchedulerRuntime::StopScheduler(CQuarlowwApp& app, bool wait) {
    if (service_ && service_->Active(app)) {
        service_->Stop(app);
        return;
    }
    g_SchedulerStopEvent.Set();
    if (!running_ || !thread_) return;
    const uint32_t id = thread_->Id();
    app.AddMessage(platform::strprintf("Stopping SCH thread %u(0x%x)", id, id), 0);
    if (!wait) return;
    app.AddMessage("Waiting for SCH thread to stop", 0);
    for (int poll = 0; poll < kStopPolls; ++poll)
        if (WaitForThread(app, platform::Scaled(kStopPoll))) break;
    if (!thread_->Running()) {
        app.AddMessage("SCH thread stopped", 0);
        running_ = false;
        app.scheduler_started = false;
    }
}

// running_ is cleared here only when the thread is seen to have ended.
bool SchedulerRuntime::IsSchedulerRunning(CQuarlowwApp& app) {
    if (service_ && service_->Active(app)) return service_->IsRunning(app);
    if (!running_) return false;
    if (thread_ && thread_->Running()) return true;
    running_ = false;
    return false;
}

// The program's entry plugs the dialogs in before any window can ask for them: asked without
// them is a fault of the program, not something to tell its user.
void SchedulerRuntime::RunScheduleListDialog() {
    // Without the assertion, for example in a build without asserts, a missing port makes the call
    // do nothing.
    assert(dialogs_ && "the schedule dialogs are asked for before they were plugged in");
    if (dialogs_) dialogs_->RunScheduleListDialog();
}

void SchedulerRuntime::RunScheduleLogDialog(const std::string& find_text) {
    assert(dialogs_ && "the schedule dialogs are asked for before they were plugged in");
    if (dialogs_) dialogs_->RunScheduleLogDialog(find_text);
}
