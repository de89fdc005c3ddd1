// The services the panes, bars and dialogs ask of the application object: they never talk to each
// other, so a selection, a refresh or a status text always goes through here.
#include "app/window_services.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>
#include <type_traits>

#include "app/dialog_helpers.h"
#include "app/message_log.h"
#include "app/scheduler_services.h"
#include "app/window_ports.h"
#include "platform/timing.h"
#include "platform/window_message.h"

namespace {

constexpr uint32_t kWmCommand = 0x0111;
// The framework's help request for one context; any other request shows the contents.
constexpr uint32_t kHelpContext = 1;
// A menu command's help data is the command plus this base.
constexpr uint32_t kHelpCommandBase = 0x10000;
constexpr uint32_t kRemoteClientFirstContext = 0x80AC0465;
constexpr uint32_t kRemoteClientLastContext = 0x80AC0468;
constexpr int kWaitRoundsPerNotice = 60;
constexpr size_t kCopiedMessageChars = 255;

struct CommandContext {
    int command;
    int context;
};

constexpr CommandContext kHelpContexts[] = {
    {32852, 70},  {32842, 71},  {32843, 72},  {32774, 60},  {32800, 61},  {32851, 62},
    {32795, 50},  {59392, 51},  {59393, 52},  {32825, 53},  {32789, 54},  {32790, 55},
    {32791, 56},  {32792, 57},  {32809, 80},  {32811, 81},  {32810, 82},  {32813, 83},
    {57667, 90},  {32821, 91},  {32822, 92},  {32823, 93},  {57664, 94},  {32780, 100},
    {32778, 101}, {32783, 102}, {32785, 103}, {32782, 104}, {32775, 105}, {32779, 106},
};

// The page of each context. Contexts that belong to no window of their own (the View menu's
// switches, Refresh, Open) lead to the contents, which names every window.
struct ContextPage {
    int context;
    const char* page;
};

constexpr ContextPage kHelpPages[] = {
    {50, "messagesview.htm"},
    {60, "preferences.htm"},
    {61, "schedulelistdialog.htm"},
    {62, "preferences.htm"},
    {70, "wizard.htm"},
    {71, "enckeydialog.htm"},
    {72, "enckeydialog.htm"},
    {80, "scheduledialog.htm"},
    {81, "scheduledialog.htm"},
    {82, "scheduledialog.htm"},
    {83, "schedulelogdialog.htm"},
    {94, "aboutdialog.htm"},
    {100, "multiplegetdialog.htm"},
    {101, "multipleputdialog.htm"},
    {104, "deletedialog.htm"},
};

constexpr const char* kHelpContents = "index.htm";
constexpr const char* kRemoteClientPage = "remoteparms.htm";

constexpr const char* kVerifyingText =
    "Verifying Transfers.\n\nIn this mode things may take a little longer.";
constexpr const char* kWaitingText = "Waiting for transfer to complete";

// The busy flag is written on the user-interface thread, and WaitWhileBusy runs there too, but a
// request ended on another thread may clear it while the wait reads it; both sides go through an
// atomic view whether the flag is a plain bool or already atomic.
template <class Flag>
bool ReadFlag(Flag& flag) {
    if constexpr (std::is_same_v<Flag, bool>)
        return std::atomic_ref<bool>(flag).load();
    else
        return flag.load();
}

// At most `limit` characters of UTF-8 text, never a character cut in two.
std::string FirstCharacters(const std::string& text, size_t limit) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (count == limit) return text.substr(0, i);
        ++count;
    }
    return text;
}

}  // namespace

PanePorts* CQuarlowwApp::panes() {
    return pane_ports_ ? pane_ports_ : dynamic_cast<PanePorts*>(&windows_);
}

DesktopServices* CQuarlowwApp::desktop() {
    return desktop_services_ ? desktop_services_ : dynamic_cast<DesktopServices*>(&windows_);
}

// ---- selection and server paths ----

void CQuarlowwApp::SetCurrentSelection(const std::string& new_selection) {
    current_selection = new_selection;
    Cabinet = GetCabinetPart(new_selection);
    SaveServerHistory(Cabinet, GetFolderPart(new_selection));
    server_folder_ = GetServerFolderPart(new_selection);
}

std::string CQuarlowwApp::GetCabinetPart(const std::string& path) {
    return path.substr(0, path.find('/'));
}

std::string CQuarlowwApp::GetFolderPart(const std::string& path) {
    const size_t slash = path.find('/');
    return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

std::string CQuarlowwApp::GetServerFolderPart(const std::string& path) {
    std::string folder = GetFolderPart(path);
    std::replace(folder.begin(), folder.end(), '/', '\\');
    return folder;
}

void CQuarlowwApp::ShowServerFolders() {
    if (PanePorts* p = panes()) p->ExpandServerFolders(current_selection);
}

// ---- refresh and status ----

void CQuarlowwApp::RefreshLocalViews() {
    PanePorts* p = panes();
    if (p) p->BeginWaitCursor();
    if (refresh_local_folders) {
        // The folder tree's refresh reloads the file list of its selected folder as well.
        refresh_local_folders = false;
        refresh_local_files = false;
        if (p) p->RefreshLocalFolders();
    }
    if (refresh_local_files && !local_tree_busy) {
        refresh_local_files = false;
        if (p) p->RefreshLocalFiles();
    }
    if (p) p->EndWaitCursor();
}

void CQuarlowwApp::RefreshServerFolders() {
    if (PanePorts* p = panes()) p->RefreshServerFolders();
}

void CQuarlowwApp::RefreshServerFiles() {
    reload_server_files = false;
    if (PanePorts* p = panes()) p->RefreshServerFiles();
}

void CQuarlowwApp::ResetServerViews(bool reset_masks) {
    if (PanePorts* p = panes()) {
        p->ClearServerFiles();
        p->ClearServerFolders();
        if (reset_masks) p->LoadSelectionMasks(CabinetSelectionMask);
    }
    windows_.ReloadCabinetTree();
}

void CQuarlowwApp::SetStatusText(int pane, const std::string& text) {
    if (!windows_.HasMainFrame()) return;
    if (PanePorts* p = panes()) p->SetStatusPane(pane, text);
}

std::string CQuarlowwApp::SelectionStatusText(const std::string& local_folder, const std::string& file_mask,
                                              const std::string& server_selection,
                                              const std::string& server_mask) {
    // A root folder already ends in the separator; "//*.*" would read as a second root.
    std::string text = local_folder;
    if (text.empty() || text.back() != '/') text += '/';
    text += file_mask;
    text += "       ";
    text += server_selection + "\\" + server_mask;
    return text;
}

void CQuarlowwApp::UpdateSelectionStatus() {
    SetStatusText(0, SelectionStatusText(current_folder, FileSelectionMask, current_selection, selection));
    SetStatusText(1, activity_text_);
}

void CQuarlowwApp::EnableBusyCommands(bool is_busy) {
    PanePorts* p = panes();
    if (!p) return;
    p->EnableCommand(kCommandStopRetrieving, is_busy, "");
    p->EnableCommand(kCommandRefresh, !is_busy, "");
    p->EnableCommand(kCommandPreferences, !is_busy, "");
    p->EnableCommand(kCommandViewSchedule, !is_busy, "");
    p->EnableCommand(kCommandDocumentLink, !is_busy, "");
}

// ---- drives ----

void CQuarlowwApp::AddDrive(const std::string& drive) {
    if (PanePorts* p = panes()) p->InsertDriveItem(drive);
}

void CQuarlowwApp::RemoveDriveFromTree(const std::string& drive) {
    if (PanePorts* p = panes()) p->RemoveDriveItem(drive);
}

void CQuarlowwApp::ReleaseDrivePath(const std::string& path) {
    if (PanePorts* p = panes()) p->ReleaseDrivePath(path);
}

// ---- drag state ----

void CQuarlowwApp::BeginDrag(DragSource kind, const std::string& text, DragSourceList* list) {
    dragging_ = true;
    drag_source_kind_ = kind;
    drag_source_text_ = text;
    drag_source_list_ = list;
    // A drag carries only what its source gives it from here.
    drag_server_files_.clear();
    drag_local_names_.clear();
    drag_server_selection_.clear();
}

void CQuarlowwApp::MoveDragImage(int x, int y, const void* window) {
    if (!dragging_) return;
    drag_image_shown_ = true;
    if (PanePorts* p = panes()) p->MoveDragImage(x, y, window);
}

void CQuarlowwApp::EndDragImage() {
    if (!drag_image_shown_) return;
    drag_image_shown_ = false;
    if (PanePorts* p = panes()) p->EndDragImage();
}

void CQuarlowwApp::EndDrag() {
    EndDragImage();
    dragging_ = false;
    drag_source_list_ = nullptr;
    drag_source_kind_ = DragSource::kNone;
    drag_source_text_.clear();
    drag_server_files_.clear();
    drag_local_names_.clear();
    drag_server_selection_.clear();
}

// ---- options ----

std::string CQuarlowwApp::OptionCommandText(int command) {
    switch (command) {
        case 32825:
            return "Tool Tips";
        case 32894:
            return "Tray Notifications";
        case 32847:
            return "Verify Transfers";
        case 32849:
            return "Enable Remote Client Support";
        default:
            return "";
    }
}

bool CQuarlowwApp::ToggleToolTips() {
    ToolTips = !ToolTips;
    SaveSettings();
    return ToolTips;
}

bool CQuarlowwApp::ToggleNotifications() {
    Notifications = !Notifications;
    SaveSettings();
    return Notifications;
}

bool CQuarlowwApp::ToggleVerifyTransfers() {
    // The scheduler thread reads the flag while it fills a put request.
    std::atomic_ref<bool> flag(verify_transfers);
    const bool on = !flag.load();
    flag.store(on);
    // Only the slower mode needs a word; turning it off is its own answer.
    if (on) windows_.MessageBox(kVerifyingText, 0, 0);
    return on;
}

bool CQuarlowwApp::GetVerifyTransfers() const {
    return std::atomic_ref<bool>(const_cast<bool&>(verify_transfers)).load();
}

bool CQuarlowwApp::ToggleRemoteClientSupport() {
    remote_client_support = !remote_client_support;
    return remote_client_support;
}

bool CQuarlowwApp::IsLocalSchedulerRunning() {
    return scheduler_.IsSchedulerRunning(*this);
}

// ---- help and About ----

int CQuarlowwApp::HelpContextOf(uint32_t data, uint32_t command) {
    if (command != kHelpContext) return 0;
    if (data >= kRemoteClientFirstContext && data <= kRemoteClientLastContext) return static_cast<int>(data);
    if (data <= 0xFFFF || data > 0x1FFFF) return 0;
    const int id = static_cast<int>(data - kHelpCommandBase);
    for (const CommandContext& entry : kHelpContexts)
        if (entry.command == id) return entry.context;
    return 0;
}

std::string CQuarlowwApp::HelpPageOf(uint32_t data, uint32_t command) {
    const int context = HelpContextOf(data, command);
    if (context == 0) return kHelpContents;
    if (static_cast<uint32_t>(context) >= kRemoteClientFirstContext) return kRemoteClientPage;
    for (const ContextPage& entry : kHelpPages)
        if (entry.context == context) return entry.page;
    return kHelpContents;
}

void CQuarlowwApp::WinHelp(uint32_t data, uint32_t command) {
    if (PanePorts* p = panes()) p->ShowHelpPage(HelpPageOf(data, command));
}

void CQuarlowwApp::OnAppAbout() {
    if (PanePorts* p = panes()) p->ShowAboutBox();
}

// ---- messages of the last request ----

void CQuarlowwApp::ResetLastMessages() {
    message_log().ResetNewestBlock();
}

std::vector<std::string> CQuarlowwApp::CopyLastMessages() {
    std::vector<std::string> lines;
    MessageLog& log = message_log();
    const uint64_t first = log.newest_block_first();
    if (first == 0) return lines;
    const MessageItem* item = log.Find(first);
    if (!item) return lines;  // trimmed away since the request began
    while (item->parent()) item = item->parent();
    for (size_t row = log.RowOf(*item); row < log.top_level_count(); ++row) {
        const MessageItem& top = log.top_level(row);
        lines.push_back(FirstCharacters(top.text(), kCopiedMessageChars));
        for (size_t i = 0; i < top.child_count(); ++i)
            lines.push_back(FirstCharacters(top.child(i).text(), kCopiedMessageChars));
    }
    return lines;
}

// ---- folders and files ----

bool CQuarlowwApp::SetLocalFileTime(const std::string& path, bool write_now, bool create_now,
                                    const SystemTime& local_time) {
    (void)create_now;
    timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;  // the last-access time stays
    if (write_now) {
        times[1].tv_nsec = UTIME_NOW;
    } else {
        std::tm local = {};
        local.tm_year = local_time.wYear - 1900;
        local.tm_mon = local_time.wMonth - 1;
        local.tm_mday = local_time.wDay;
        local.tm_hour = local_time.wHour;
        local.tm_min = local_time.wMinute;
        local.tm_sec = local_time.wSecond;
        local.tm_isdst = -1;
        if (local_time.wMonth < 1 || local_time.wMonth > 12 || local_time.wDay < 1) return false;
        const std::time_t when = std::mktime(&local);
        if (when == static_cast<std::time_t>(-1)) return false;
        times[1].tv_sec = when;
        times[1].tv_nsec = static_cast<long>(local_time.wMilliseconds % 1000) * 1'000'000;
    }
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// ---- transfer statistics ----

void CQuarlowwApp::AddTransferStats(int64_t bytes, int64_t seconds, bool get) {
    if (bytes < 0 || seconds < 0) return;
    TransferTotals& totals = get ? get_totals_ : put_totals_;
    totals.bytes = AddSizes(totals.bytes, bytes);
    totals.seconds += seconds;
    ++totals.files;
    // The saved speed is the remembered one, so it is brought up to date before the save.
    GetTransferRate(get);
    SaveSettings();
}

void CQuarlowwApp::AddTransferStats(const std::string& function, int64_t bytes, int64_t seconds) {
    // Only put and get move file data; a "del" or "list" of no bytes would lower the estimate.
    if (function == "put")
        AddTransferStats(bytes, seconds, false);
    else if (function == "get")
        AddTransferStats(bytes, seconds, true);
}

double CQuarlowwApp::GetTransferRate(bool get) {
    // A rate is taken only from a sample that can mean something: a few bytes in the second that a
    // logon takes would make a large archive look like days of work (and offer it as a schedule).
    // Until this run has such a sample, the rate kept from earlier runs (or none) stands.
    constexpr int64_t kRateSampleBytes = 1'048'576;
    constexpr int64_t kRateSampleSeconds = 2;
    const TransferTotals& totals = get ? get_totals_ : put_totals_;
    double& rate = get ? avg_get_rate : avg_put_rate;
    if (totals.bytes >= kRateSampleBytes && totals.seconds >= kRateSampleSeconds)
        rate = static_cast<double>(totals.bytes) / static_cast<double>(totals.seconds);
    return rate;
}

// ---- threads and exit ----

bool CQuarlowwApp::WaitWhileBusy() {
    PanePorts* p = panes();
    int rounds = 0;
    while (ReadFlag(busy)) {
        if (p) p->PumpMessages();
        std::this_thread::sleep_for(platform::Scaled(std::chrono::milliseconds(500)));
        if (++rounds % kWaitRoundsPerNotice == 0) SetStatusText(0, kWaitingText);
    }
    return true;
}

void CQuarlowwApp::PostExit() {
    platform::PostMessage(windows_.MainWindowHandle(), kWmCommand, kCommandExit, 0);
}
