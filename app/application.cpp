/*
 * Builds the application object, registers it as the running instance and as the engine's host,
 * and answers the engine's calls, mostly by forwarding to the scheduler services. The schedule and
 * socket server ports are optional, so every call through them first checks that one is set.
 * SetTempFolder and SetScheduleFolder turn a kind code and an optional folder into the folder
 * used, and create it when it lies under the data folder.
 */
#include "app/application.h"

#include <atomic>
#include <cerrno>
#include <ctime>

#include "app/admin_services.h"
#include "app/scheduler_services.h"
#include "app/window_ports.h"
#include "engine/helpers.h"
#include "platform/text.h"

platform::Event g_SchedulerStopEvent{platform::Event::Reset::Auto, false};

namespace {
// Atomic, so GetQuarlowwApp can be read from any thread without a data race.
std::atomic<CQuarlowwApp*> running_app{nullptr};
}

CQuarlowwApp* GetQuarlowwApp() {
    return running_app.load();
}

CQuarlowwApp::CQuarlowwApp(WindowPorts& windows, AdminServices& admin, SchedulerServices& scheduler)
    : windows_(windows), admin_(admin), scheduler_(scheduler) {
    // Each of the four requests gets the engine's callbacks and points callback_data at itself,
    // which is how a callback finds its own request.
    for (auto& request : requests) {
        request.message_callback = engine::route_transfer_messages;
        request.session_opened_callback = engine::register_server_session;
        request.session_closed_callback = engine::unregister_server_session;
        request.scheduled_item = nullptr;
        request.callback_data = &request;  // the message callback finds its request here
    }
    // Only the first two requests get busy cleared and message_lines set, and both share the one
    // reply_lines vector.
    for (int i = 0; i < 2; ++i) {
        requests[i].busy = 0;
        requests[i].message_lines = &reply_lines;
    }
    // The first application object is the program's: a second one (the profile writer's) never
    // becomes what GetQuarlowwApp names, and its host registration is undone with it alone.
    CQuarlowwApp* none = nullptr;
    // The exchange succeeds only while no object is registered; running_app_ records whether this
    // one won, so the destructor clears only its own entry.
    running_app_ = running_app.compare_exchange_strong(none, this);
    // Made last, once the requests are set up, because the engine may call the host as soon as it
    // is registered.
    engine_host_registration_ = std::make_unique<engine::EngineHostRegistration>(this);
}

CQuarlowwApp::~CQuarlowwApp() {
    // Undone first, while everything the host's calls read still exists.
    engine_host_registration_.reset();
    CQuarlowwApp* self = this;
    // Only clears the pointer when it still names this object.
    if (running_app_) running_app.compare_exchange_strong(self, nullptr);
}

// ---- what the engine asks of the program ----

void CQuarlowwApp::WriteScheduleLog(CScheduledItem* item, const std::string& text) {
    scheduler_.WriteScheduleLog(item, text);
}

void CQuarlowwApp::AddSessionIds(CScheduledItem* item, const std::string& id1, const std::string& id2) {
    scheduler_.AddSessionIds(item, id1, id2);
}

void CQuarlowwApp::RemoveSessionIds(CScheduledItem* item, const std::string& id1, const std::string& id2) {
    scheduler_.RemoveSessionIds(item, id1, id2);
}

int64_t CQuarlowwApp::IdleTimeMs() {
    return idletime;
}

engine::ProxySettings CQuarlowwApp::Proxy() {
    // Copies every field under the lock, so an engine thread gets one consistent set even while
    // the Proxy page writes.
    std::lock_guard<std::mutex> guard(proxy_settings_mutex);
    engine::ProxySettings proxy;
    proxy.type = Proxytype;
    proxy.host = Proxyipaddr;
    proxy.port = static_cast<uint16_t>(Proxyport);
    proxy.userid = Proxyuserid;
    proxy.password = Proxypassword;
    return proxy;
}

std::string CQuarlowwApp::FormatDateTime(int year, int month, int day, int hour, int minute, int second) {
    // An empty format leaves the text to the base class.
    if (date_time_format.empty()) return EngineHost::FormatDateTime(year, month, day, hour, minute, second);
    std::tm when{};
    // std::tm counts years from 1900 and months from zero, hence the offsets.
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    char text[64];
    // strftime returns 0 when the text does not fit in 64 bytes, and the result is then "".
    size_t n = std::strftime(text, sizeof text, date_time_format.c_str(), &when);
    return std::string(text, n);
}

// ---- identity and folders ----

void CQuarlowwApp::SetTempFolder(int kind, const std::string& folder) {
    std::string system_temp = "/tmp";
    if (const char* t = std::getenv("TMPDIR"); t && *t) system_temp = t;
    while (system_temp.size() > 1 && system_temp.back() == '/') system_temp.pop_back();
    TempDirType = kind;
    if (kind == 0) {
        TempDir = data_folder + "/temp";
        CreatePrivateFolderPath(TempDir);
        return;
    }
    if (kind == 1) {
        TempDir = system_temp;
        return;
    }
    // Kind -1 is treated as 2 and recorded as 2. Any kind other than 0, 1 or 2 is recorded in
    // TempDirType but leaves TempDir unchanged.
    if (kind == -1) TempDirType = kind = 2;
    // Kind 2 with no folder given falls back to the system temporary folder.
    if (kind == 2) TempDir = folder.empty() ? system_temp : folder;
}

void CQuarlowwApp::SetScheduleFolder(int kind, const std::string& folder) {
    SchedDirType = kind;
    std::string chosen;
    if (kind == 0) {
        chosen = data_folder + "/sched";
    } else {
        // Kind -1 becomes 1. Any kind other than 0 or 1 is recorded in SchedDirType, but SchedDir
        // stays as it was.
        if (kind == -1) SchedDirType = kind = 1;
        if (kind != 1) return;
        if (folder.empty()) {
            chosen = data_folder + "/sched";
            // A custom folder with no path falls back to the default, and the kind is recorded as
            // 0 to match.
            SchedDirType = 0;
        } else {
            chosen = folder;
        }
    }
    {
        // Only the assignment is locked; the folder is created after the lock is released.
        std::lock_guard<std::mutex> guard(log_settings_mutex);
        SchedDir = chosen;
    }
    CreatePrivateFolderPath(chosen);
}

int CQuarlowwApp::SendScheduleCommand(const std::string& request, std::vector<std::string>* lines,
                                      std::string* text) {
    // Without a server port the answer is 20, and lines and text are left untouched.
    return schedule_server_ ? schedule_server_->SendScheduleCommand(request, lines, text) : 20;
}

bool CQuarlowwApp::ConnectScheduleServer() {
    return schedule_server_ && schedule_server_->ConnectScheduleServer();
}

void CQuarlowwApp::DisconnectScheduleServer() {
    if (schedule_server_) schedule_server_->DisconnectScheduleServer();
}

bool CQuarlowwApp::CheckSchedulerService() {
    return schedule_server_ && schedule_server_->CheckSchedulerService();
}

bool CQuarlowwApp::StartSocketServer() {
    return socket_server_ && socket_server_->StartSocketServer();
}

void CQuarlowwApp::StopSocketServer() {
    if (socket_server_) socket_server_->StopSocketServer();
}

bool CQuarlowwApp::IsSocketServerRunning() {
    return socket_server_ && socket_server_->IsSocketServerRunning();
}

CTransferSchedule& CQuarlowwApp::GetSchedules() {
    CTransferSchedule& schedule = scheduler_.Schedule();
    // Loads and repairs the schedule on every call, not only the first.
    schedule.LoadAndRepair();
    return schedule;
}

bool NoWindowPorts::LoadTranslation(const std::string&) {
    // Fails as QtWindowPorts does for a missing file, with errno set to ENOENT.
    errno = ENOENT;
    return false;
}
