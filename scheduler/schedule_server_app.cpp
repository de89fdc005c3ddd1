/*
 * Links the schedule server to the application object. AppScheduleServerHost answers the server's
 * questions by passing them to the application's store, scheduler services, profile and settings.
 * LocalSocketServer runs a server inside the program itself. Starting takes the service's lock in
 * the private runtime folder before binding the socket there, so only one server per user listens
 * at a time. Stopping waits for the server's threads before the lock is given back, and Feed adds
 * message texts to the ring only while the server runs.
 */
#include "scheduler/schedule_server_app.h"

#include <mutex>

#include "app/application.h"
#include "app/message_log.h"
#include "app/scheduler_services.h"
#include "engine/transferrequest.h"
#include "scheduler/schedule_item.h"

// The application always owns a store here, so this host never returns nullptr, and "list" never
// answers "No schedule" through it.
CTransferSchedule* AppScheduleServerHost::GetSchedules() {
    return &app_.GetSchedules();
}

void AppScheduleServerHost::StartScheduler() {
    app_.scheduler().StartScheduler(app_);
}

void AppScheduleServerHost::StopScheduler(bool wait) {
    app_.scheduler().StopScheduler(app_, wait);
}

bool AppScheduleServerHost::IsSchedulerRunning() {
    return app_.scheduler().IsSchedulerRunning(app_);
}

// The profile stays locked around both the read and the load, so the CurrentUser name and the
// settings loaded for it come from one state of the profile. With no profile, or an empty name,
// nothing is reloaded.
void AppScheduleServerHost::RefreshSettings() {
    if (!app_.has_profile()) return;
    app_.LockProfile();
    const std::string user = app_.profile().GetString("Global", "CurrentUser", "");
    if (!user.empty()) app_.LoadUserSettings(user);
    app_.UnlockProfile();
}

// Connection threads call this while settings can change SchedDir, so the folder is copied out
// under the log settings mutex.
std::string AppScheduleServerHost::ScheduleFolder() {
    std::lock_guard<std::mutex> guard(app_.log_settings_mutex);
    return app_.SchedDir;
}

// An empty setting falls back to month/day/year followed by a 12-hour time with AM/PM.
std::string AppScheduleServerHost::DateTimeFormat() {
    return app_.date_time_format.empty() ? "%m/%d/%Y %I:%M:%S %p" : app_.date_time_format;
}

ScheduleItemContext AppScheduleServerHost::ItemContext() {
    ScheduleItemContext context;
    context.log = log_;
    context.mapoldent = app_.mapoldent;
    context.mapnewent = app_.mapnewent;
    return context;
}

// Both counters start at zero, so an item with no run request reports 0 of 0.
void AppScheduleServerHost::RunProgress(const CScheduledItem& item, int64_t* done, int64_t* total) {
    *done = 0;
    *total = 0;
    if (!item.run_request) return;
    *done = item.run_request->batch_bytes_done;
    *total = item.run_request->batch_bytes_total;
}

void AppScheduleServerHost::WriteLogFile(const std::string& line) {
    app_.WriteLogFile(line);
}

void ServicesLogSink::WriteScheduleLog(const std::string& text, const CScheduledItem* item) {
    app_.scheduler().WriteScheduleLog(const_cast<CScheduledItem*>(item), text);
}

// host_ is built without a sink, so items read from work files log through the application's
// scheduler services.
LocalSocketServer::LocalSocketServer(CQuarlowwApp& app) : app_(app), host_(app) {}

LocalSocketServer::~LocalSocketServer() {
    StopSocketServer();
}

// A second call while running succeeds and does nothing.
bool LocalSocketServer::StartSocketServer() {
    if (running_) return true;
    const std::string folder = ScheduleRuntimeFolder();
    // The lock carries the service's name, so a running service or another program's own server
    // makes this fail with "service running". Both failures log a start line and an end line as a
    // pair.
    if (folder.empty() || !lock_.Take(folder, kScheduleServiceLockName)) {
        app_.WriteLogFile("Socket Server Starting.");
        app_.WriteLogFile("Socket Server Terminated.");
        app_.AddMessage(folder.empty() ? "Socket Server could not start: no private runtime folder"
                                       : "Socket Server could not start: service running",
                        MessageLog::kImageFailed);
        return false;
    }
    // The server is made only once the lock is held, because its StartSocketServer replaces a
    // stale socket file at that path.
    server_ = std::make_unique<ScheduleServer>(host_, ring_);
    if (!server_->StartSocketServer(folder + "/schedule.sock")) {
        server_.reset();
        // The lock is given back on failure, so the service or another program can take it.
        lock_.Release();
        return false;
    }
    running_ = true;
    return true;
}

void LocalSocketServer::StopSocketServer() {
    // A server that was never started is left alone. running_ is cleared first, so Feed stops
    // adding while connections shut down. The lock is released last, after every connection has
    // ended.
    if (!server_) return;
    running_ = false;
    server_->StopSocketServer();
    server_.reset();
    lock_.Release();
}

// Texts fed before start or after stop are dropped.
void LocalSocketServer::Feed(const std::string& text) {
    if (running_) ring_.Add(text);
}
