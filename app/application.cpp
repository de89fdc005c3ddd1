#include "app/application.h"

#include <atomic>
#include <ctime>

#include "app/admin_services.h"
#include "app/scheduler_services.h"
#include "app/window_ports.h"
#include "engine/helpers.h"
#include "platform/text.h"

platform::Event g_SchedulerStopEvent{platform::Event::Reset::Auto, false};

namespace {
std::atomic<CQuarlowwApp*> running_app{nullptr};
}

CQuarlowwApp* GetQuarlowwApp() {
    return running_app.load();
}

CQuarlowwApp::CQuarlowwApp(WindowPorts& windows, AdminServices& admin, SchedulerServices& scheduler)
    : windows_(windows), admin_(admin), scheduler_(scheduler) {
    for (auto& request : requests) {
        request.message_callback = engine::route_transfer_messages;
        request.session_opened_callback = engine::register_server_session;
        request.session_closed_callback = engine::unregister_server_session;
        request.scheduled_item = nullptr;
    }
    for (int i = 0; i < 2; ++i) {
        requests[i].busy = 0;
        requests[i].message_lines = &reply_lines;
    }
    running_app.store(this);
    engine::set_engine_host(this);
}

CQuarlowwApp::~CQuarlowwApp() {
    engine::set_engine_host(nullptr);
    CQuarlowwApp* self = this;
    running_app.compare_exchange_strong(self, nullptr);
}

// ---- what the engine asks of the program ----

void CQuarlowwApp::WriteLogFile(const std::string&) {
    // The daily log file is written by the message log, which is not part of this program yet.
}

void CQuarlowwApp::AppendMessageLine(std::vector<std::string>* lines, const std::string& line) {
    if (!lines) return;
    std::lock_guard<std::recursive_mutex> guard(log_lock);
    lines->push_back(line);
}

void CQuarlowwApp::AddServerSession(const std::string& id1, const std::string& id2) {
    // The profile's lock, taken before the text changes, orders the threads that write Pid: the text
    // written last is the newest.
    const bool write = !do_not_save && has_profile();
    if (write) LockProfile();
    std::string text;
    {
        std::lock_guard<std::mutex> guard(sessions_mutex);
        open_sessions += " " + id1 + " " + id2;
        open_sessions.erase(0, open_sessions.find_first_not_of(' ') == std::string::npos
                                   ? open_sessions.size()
                                   : open_sessions.find_first_not_of(' '));
        text = open_sessions;
    }
    if (write) {
        WriteStringSetting("Global", "Pid", text);
        UnlockProfile();
    }
}

void CQuarlowwApp::RemoveServerSession(const std::string& id1, const std::string& id2) {
    std::lock_guard<std::mutex> guard(sessions_mutex);
    const std::string pair = id1 + " " + id2;
    size_t at = open_sessions.find(pair);
    if (at != std::string::npos) open_sessions.erase(at, pair.size());
    size_t first = open_sessions.find_first_not_of(' ');
    open_sessions.erase(0, first == std::string::npos ? open_sessions.size() : first);
}

void CQuarlowwApp::WriteScheduleLog(CScheduledItem* item, const std::string& text) {
    scheduler_.WriteScheduleLog(item, text);
}

void CQuarlowwApp::AddSessionIds(CScheduledItem* item, const std::string& id1, const std::string& id2) {
    scheduler_.AddSessionIds(item, id1, id2);
}

void CQuarlowwApp::RemoveSessionIds(CScheduledItem* item, const std::string& id1, const std::string& id2) {
    scheduler_.RemoveSessionIds(item, id1, id2);
}

void CQuarlowwApp::SetGreetingLine(const std::string& line) {
    std::lock_guard<std::mutex> guard(sessions_mutex);
    greeting_line = line;
}

int64_t CQuarlowwApp::IdleTimeMs() {
    return idletime;
}

engine::ProxySettings CQuarlowwApp::Proxy() {
    engine::ProxySettings proxy;
    proxy.type = Proxytype;
    proxy.host = Proxyipaddr;
    proxy.port = static_cast<uint16_t>(Proxyport);
    proxy.userid = Proxyuserid;
    proxy.password = Proxypassword;
    return proxy;
}

std::string CQuarlowwApp::FormatDateTime(int year, int month, int day, int hour, int minute, int second) {
    if (date_time_format.empty()) return EngineHost::FormatDateTime(year, month, day, hour, minute, second);
    std::tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    char text[64];
    size_t n = std::strftime(text, sizeof text, date_time_format.c_str(), &when);
    return std::string(text, n);
}

// ---- identity and folders ----

void CQuarlowwApp::UpdateStatusText() {
    if (!windows_.HasMainFrame()) return;
    std::string title;
    if (logged_on_identity.empty())
        title = product_name + "   Not logged on ";
    else
        title = product_name + "   Enterprise: " + enterprise + "  User: " + logged_on_identity;
    if (alternate_instance) title += " " + server + ":" + std::to_string(port);
    windows_.SetMainTitle(title);
}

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
    if (kind == -1) TempDirType = kind = 2;
    if (kind == 2) TempDir = folder.empty() ? system_temp : folder;
}

void CQuarlowwApp::SetScheduleFolder(int kind, const std::string& folder) {
    SchedDirType = kind;
    if (kind == 0) {
        SchedDir = data_folder + "/sched";
        CreatePrivateFolderPath(SchedDir);
        return;
    }
    if (kind == -1) SchedDirType = kind = 1;
    if (kind == 1) {
        if (folder.empty()) {
            SchedDir = data_folder + "/sched";
            SchedDirType = 0;
        } else {
            SchedDir = folder;
        }
        CreatePrivateFolderPath(SchedDir);
    }
}

CTransferSchedule& CQuarlowwApp::GetSchedules() {
    CTransferSchedule& schedule = scheduler_.Schedule();
    schedule.LoadAndRepair();
    return schedule;
}
