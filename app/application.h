#pragma once
// The program's one application object: the settings, the identity, the four interactive transfer
// requests and the records the windows share. Plain C++: the windows are reached through
// WindowPorts, the later dialogs through the service interfaces, so start-up runs without Qt.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_folders.h"
#include "app/cabinet.h"
#include "app/command_line.h"
#include "app/passphrase_list.h"
#include "app/single_instance.h"
#include "app/volumes.h"
#include "engine/enginehost.h"
#include "engine/transferrequest.h"
#include "platform/event.h"
#include "platform/ini_file.h"
#include "transfer/transfer_dialogs.h"

class WindowPorts;
class AdminServices;
class MessageLog;
class DailyLogFile;
class SchedulerServices;
class CTransferSchedule;
class ScheduleServerPort;
class SocketServerPort;

// The scheduler's stop event, built before the application object and destroyed after it; its
// wake event is the engine's g_SchedWake, which the scheduled sessions set.
extern platform::Event g_SchedulerStopEvent;

// The number format the windows use for sizes and counts.
struct NumberFormat {
    int digits = 0;
    int leading_zero = 1;
    int grouping = 3;
    std::string decimal_sep = ".";
    std::string thousand_sep = ",";
    int negative_order = 1;
};

class CQuarlowwApp : public engine::EngineHost {
  public:
    // The program version text: "3.84" and the build label.
    static constexpr const char* kVersionText = "3.84 Linux";
    static constexpr const char* kExecutableName = "pellary";

    CQuarlowwApp(WindowPorts& windows, AdminServices& admin, SchedulerServices& scheduler);
    ~CQuarlowwApp() override;
    CQuarlowwApp(const CQuarlowwApp&) = delete;
    CQuarlowwApp& operator=(const CQuarlowwApp&) = delete;

    // ---- start-up and end ----
    // argv without the program name. True to run the event loop.
    bool InitInstance(const std::vector<std::string>& args);
    int ExitInstance();
    void StopWorkerThreads();
    void OnPaneReady();
    // Steps of start-up that tests also take alone: the folders from the environment (false when
    // there are none), and the profile file opened at path.
    bool SettleFolders();
    void OpenProfile(const std::string& path);
    CTransferSchedule& GetSchedules();

    // ---- settings profile ----
    std::string GetUserSection(const std::string& enterprise, const std::string& user) const;
    void SelectUser(const std::string& enterprise, const std::string& user);
    void LoadUserSettings(const std::string& section);
    void SaveSettings();
    void WriteIntSetting(const std::string& section, const std::string& key, int value);
    void WriteStringSetting(const std::string& section, const std::string& key, const std::string& value);
    bool LockProfile();
    void UnlockProfile();
    void SaveFolderHistory(const std::string& folder);
    void SaveServerHistory(const std::string& cabinet, const std::string& folder);
    void SetCurrentFolder(const std::string& folder);
    void CreateProfile();
    void BackupProfile(const std::string& path, const std::string& suffix);
    void CopyFolderFiles(const std::string& from, const std::string& to);
    void ClearPreferences();
    // The Global keys read at start-up (step 9 of InitInstance).
    void LoadGlobalSettings();

    // ---- identity and folders ----
    void UpdateStatusText();
    void SetTempFolder(int kind, const std::string& folder);
    void SetScheduleFolder(int kind, const std::string& folder);

    // ---- logon identity, server sessions, account expiry, staging drive ----
    // The interactive request (requests[0]) when none is given.
    engine::TransferRequest* FillLogonFields(engine::TransferRequest* request = nullptr);
    std::string GetLogonText();
    void CheckAccountExpiry(engine::TransferRequest* request, bool scheduled);
    void CheckAccountExpiry(engine::TransferRequest* request, bool scheduled, std::time_t now);
    void CheckAccountExpiryOnce(engine::TransferRequest* request);
    void CheckAccountExpiryScheduled(engine::TransferRequest* request);
    void RenameEnterprise(const std::string& new_name);
    void SetPendingRename(int marker, const std::string& new_value);
    bool ChangeScheduleItems(const std::string& field, const std::string& old_value,
                             const std::string& new_value, bool apply);
    std::string GetSavedPassword(const std::string& enterprise, const std::string& user);
    // The staging drive's mount path, or "". With `ask` and no staging drive set, the staging
    // dialog asks for one first; the chosen entry becomes StagingDriveId (the next save writes it).
    std::string GetStagingDrive(bool ask);
    bool CheckStagingDrive(const std::string& drive, bool ask_if_fixed);
    std::vector<std::string> FillStagingDriveList();
    // What follows a successful "logon" of an interactive request: the identity, the logon text
    // to the message log, the title, the expiry check once, a redirected server saved.
    void AfterLogon(engine::TransferRequest& request);

    // ---- the link to the scheduler service (none: every request answers 20) ----
    void SetScheduleServerPort(ScheduleServerPort* port) { schedule_server_ = port; }
    int SendScheduleCommand(const std::string& request, std::vector<std::string>* lines = nullptr,
                            std::string* text = nullptr);
    bool ConnectScheduleServer();
    void DisconnectScheduleServer();
    bool CheckSchedulerService();
    // The schedule server on this program's own store (none: nothing starts).
    void SetSocketServerPort(SocketServerPort* port) { socket_server_ = port; }
    bool StartSocketServer();
    void StopSocketServer();
    bool IsSocketServerRunning();

    // ---- the message log and the daily log file ----
    void AddMessage(const std::string& text, int image, bool into_tree = true, int ignored = 0);
    void AddMessageLines(engine::TransferRequest* request, bool every_line_a_heading);
    void ClearMessages();
    bool LockLog();
    void UnlockLog();
    // The message tree's records, which the message log pane observes (made on first use).
    MessageLog& message_log();
    // The same records shared, for the pane, which may outlive the application object.
    std::shared_ptr<MessageLog> shared_message_log() {
        message_log();
        return message_log_;
    }
    // The daily log file's state (made on first use).
    DailyLogFile& log_file();

    // ---- engine hand-over, busy guard and the command runner ----
    // (engine_handover.cpp, command_runner.cpp). A null owner is the main window and no frame.
    // False when an engine thread that would not stop still holds the request. A caller that hands
    // its function over once the new session has logged on says so (hand_over_after_logon): the
    // session then waits for it, whatever its idle time, and the caller hands over or lets it go.
    bool StartTransferThread(class RunnerFrame* owner, engine::TransferRequest* request,
                             bool hand_over_after_logon = false);
    void StopTransferThread(engine::TransferRequest* request);
    bool BeginBusy(bool show_message);
    // Before the interactive request is filled by hand: its session keeps waiting meanwhile; false
    // (with the busy box) while an engine thread still works on it.
    bool ClaimInteractiveRequest();
    void EndBusy();
    bool IsBusy() const { return busy; }
    // True, after the busy box, while a request runs: input that would reach the server then is
    // refused as BeginBusy refuses it.
    bool RefusedWhileBusy();
    bool RunServerCommand(const std::string& command, class RunnerFrame* owner, bool with_cabinet,
                          bool quiet);
    // text null: send what is queued.
    bool SendServerMessage(const std::string* text, class RunnerFrame* owner);
    bool RenameServerFile(const std::string& first, const std::string& second, class RunnerFrame* owner);
    bool ListServerFolder(const std::string& cabinet, const std::string& folder, class RunnerFrame* owner,
                          bool versions, bool clear_listing, uint32_t flags);
    void PrepareListRequest(engine::TransferRequest* request, const std::string& folder, bool versions,
                            bool clear_listing, const std::string& cabinet, uint32_t flags,
                            bool clear_messages, struct ListCounters* save);
    engine::TransferRequest* RestoreListCounters(engine::TransferRequest* request,
                                                 const struct ListCounters& saved);
    std::string WriteTransferRecord(const std::string& code, const std::string& user) const;
    std::string WriteTransferRecord(const std::string& code, const std::string& user, std::time_t now) const;
    // The command runner (made on first use).
    class CTransfer& transfer();
    // The texts waiting for the "msg" function.
    const std::vector<std::string>& queued_server_messages() const { return queued_messages_; }

    // ---- services to the windows ----
    // (window_services.cpp)
    // The panes and the desktop: those set here, else the window ports when they serve them too;
    // nullptr when there are none (no window at all).
    void SetPanePorts(class PanePorts* panes) { pane_ports_ = panes; }
    void SetDesktopServices(class DesktopServices* desktop) { desktop_services_ = desktop; }
    PanePorts* panes();
    DesktopServices* desktop();
    // What shuts the machine down: the machine itself unless a test put a recording one here.
    void SetMachinePower(class MachinePower* power) { machine_power_ = power; }
    MachinePower& machine_power();
    // The shutdown flag: set when the machine is being shut down after a schedule or by the
    // Shutdown command; the main window's close then skips its warning about due schedules.
    bool MachineShutdownPending() const { return machine_shutdown_pending_.load(); }
    void SetMachineShutdownPending(bool pending) { machine_shutdown_pending_.store(pending); }
    // The messages dialog, served by the message log pane while it exists (nullptr: none).
    class MessagesDialogPort* messages_dialog = nullptr;

    // Selection and server paths. A selection is "cabinet" or "cabinet/folder/...".
    std::string GetCurrentSelection() const { return current_selection; }
    void SetCurrentSelection(const std::string& new_selection);
    static std::string GetCabinetPart(const std::string& path);
    static std::string GetFolderPart(const std::string& path);
    // A selection's folder as the server names it ("\" between levels).
    static std::string GetServerFolderPart(const std::string& path);
    // The server folder as the server names it ("\" between levels).
    const std::string& GetServerFolder() const { return server_folder_; }
    void ShowServerFolders();

    // Refresh and status.
    void RefreshLocalViews();
    void RefreshServerFolders();
    void RefreshServerFiles();
    void ResetServerViews(bool reset_masks);
    void SetStatusText(int pane, const std::string& text);
    void UpdateSelectionStatus();
    static std::string SelectionStatusText(const std::string& local_folder, const std::string& file_mask,
                                           const std::string& server_selection,
                                           const std::string& server_mask);
    void EnableBusyCommands(bool is_busy);
    // The second status pane's activity text ("You are not logged on", "Sorting...").
    void SetActivityText(const std::string& text) { activity_text_ = text; }
    const std::string& ActivityText() const { return activity_text_; }

    // Drives.
    void AddDrive(const std::string& drive);
    void RemoveDriveFromTree(const std::string& drive);
    void ReleaseDrivePath(const std::string& path);

    // Drag state.
    enum class DragSource { kNone, kLocalFiles, kLocalFolders, kServerFiles, kServerFolders, kCabinets };
    // A list a drag starts from: its selected rows and the text of a row in a column.
    class DragSourceList {
      public:
        virtual ~DragSourceList() = default;
        virtual std::vector<int> SelectedRows() const = 0;
        virtual std::string RowText(int row, int column) const = 0;
    };
    void BeginDrag(DragSource kind, const std::string& text, DragSourceList* list);
    void MoveDragImage(int x, int y, const void* window);
    void EndDragImage();
    void EndDrag();
    // The drop has been taken: the dragged selection stays for the dialog that serves the drop.
    void ClearDragFlag() { dragging_ = false; }
    bool IsDragging() const { return dragging_; }
    const std::string& DragSourceText() const { return drag_source_text_; }
    DragSource DragSourceKind() const { return drag_source_kind_; }
    DragSourceList* DragSourceRows() const { return drag_source_list_; }
    // The selected rows of a server file list, as plain records, for the transfer dialogs.
    struct ServerFileRecord {
        std::string name, size, modified, captured, recfm, lrecl, blksize, folder;
    };
    void SetDragServerFiles(std::vector<ServerFileRecord> rows) { drag_server_files_ = std::move(rows); }
    const std::vector<ServerFileRecord>& DragServerFiles() const { return drag_server_files_; }
    // The selected names of the local file list (the folder is the drag source text).
    void SetDragLocalNames(std::vector<std::string> names) { drag_local_names_ = std::move(names); }
    const std::vector<std::string>& DragLocalNames() const { return drag_local_names_; }
    // Where a server drag was taken from, fixed when it begins: the cabinet and folder its rows
    // were listed from, or the tree's folder pressed, as a selection ("cabinet/folder/..."). Its
    // drop retrieves from there, whatever the panes name by then.
    void SetDragServerSelection(std::string selection) { drag_server_selection_ = std::move(selection); }
    const std::string& DragServerSelection() const { return drag_server_selection_; }
    bool HasDragImage() const { return drag_image_shown_; }

    // Options; each toggle answers the new value.
    bool ToggleToolTips();
    bool GetToolTips() const { return ToolTips; }
    bool ToggleNotifications();
    bool GetNotifications() const { return Notifications; }
    bool ToggleVerifyTransfers();
    bool GetVerifyTransfers() const;
    bool ToggleRemoteClientSupport();
    bool GetRemoteClientSupport() const { return remote_client_support; }
    bool GetVersioning() const { return Versioning; }
    int GetComCtlVersion() const { return comctl_major; }
    bool IsLocalSchedulerRunning();
    // The menu text of an option's command, "" for another command.
    static std::string OptionCommandText(int command);

    // Help: data and command as the framework's help request gives them.
    static int HelpContextOf(uint32_t data, uint32_t command);
    static std::string HelpPageOf(uint32_t data, uint32_t command);
    void WinHelp(uint32_t data, uint32_t command);
    void OnAppAbout();

    // Messages of the last request.
    void ResetLastMessages();
    std::vector<std::string> CopyLastMessages();

    // Folders and files. SetLocalFileTime sets the last-write time (now, or the given local time);
    // Linux keeps no creation time, so create_now has nothing to set. False when the file could
    // not be changed.
    static bool SetLocalFileTime(const std::string& path, bool write_now, bool create_now,
                                 const struct SystemTime& local_time);
    static bool IsMacHost() { return false; }

    // Transfer statistics of put and get (other functions move no file data and count for none).
    void AddTransferStats(int64_t bytes, int64_t seconds, bool get);
    void AddTransferStats(const std::string& function, int64_t bytes, int64_t seconds);
    double GetTransferRate(bool get);

    // Threads and exit.
    bool WaitWhileBusy();
    void PostExit();

    // Local folders (folder_search.cpp). CanListFolder: whether a search of folder + "/*.*" finds
    // an entry. ReportFolderSearchError: after such a search failed, ReportFolderError's code for
    // it (0 nothing shown, as for a folder that is not there; 4 the user was told).
    static bool CanListFolder(const std::string& folder);
    static int ReportFolderSearchError(const std::string& folder);

    // ---- cabinet and pass-phrase records ----
    // (passphrase_records.cpp) The cabinet list is the user-interface thread's. The pass-phrase
    // wrappers may be called from any thread; they hand out copies, never references into the list.
    // The first cabinet whose name equals the text exactly (letter case counts), or nullptr.
    const CCabinet* FindCabinet(const std::string& name) const;
    void DeleteCabinets();
    std::string GetCurrentPassPhrase() const;
    std::string GetPassPhrase(int index) override;
    // The phrase's index, added when absent and made current when asked; the settings are saved.
    int AddPassPhrase(const std::string& phrase, bool make_current);
    // A phrase typed at the engine's prompt that fitted: added, not made current.
    void AddPassPhrase(const std::string& phrase) override;
    std::optional<CPassPhraseItem> GetPassPhraseItem(int index) const;
    bool AddPassPhraseItem(const CPassPhraseItem& item);
    int GetCurrentPassPhraseIndex() const;
    // By the 32-bit stamp and the checksum an encrypted stream carries.
    std::string FindPassPhraseByStamp(uint32_t stamp, uint32_t checksum) override;
    int64_t GetCurrentPassPhraseStamp() const;
    uint32_t GetCurrentPassPhraseChecksum() const;
    // A phrase not yet in the list is added; the settings are not saved.
    int64_t GetPassPhraseStamp(const std::string& phrase);
    uint32_t GetPassPhraseChecksum(const std::string& phrase);
    void SetCurrentPassPhrase(int index);
    // Asks the user first; true when every pass phrase was deleted.
    bool DeleteAllPassPhrases();
    // Pass-phrase files (app/passphrase_file.h): the file key, Global PassPhraseFileKey; the list
    // written whole to path; one record read, "Bad pass phrase version." shown for a later schema.
    std::string GetPassPhraseFileKey();
    struct PassPhraseFileWriteResult WritePassPhraseFile(const std::string& path);
    int ReadPassPhraseRecord(class PassPhraseFileReader& reader, CPassPhraseItem* item);

    // ---- the new-version check ----
    // (version-check block)
    // (version_check.cpp) Fills the request for the version file at `version_location`, stored as
    // TempDir + "/" + product name + "Version.txt", and starts its thread, which posts
    // WM_VERSION_INFO_READY to the window. False, with nothing started or posted, when no location
    // is set.
    bool StartVersionCheck(const std::shared_ptr<struct VersionCheckRequest>& request,
                           platform::WindowHandle window);
    // Starts the check's thread for a request its holder has filled itself (the installer's download).
    void StartVersionCheckThread(const std::shared_ptr<struct VersionCheckRequest>& request);
    // True when the text names a newer version than kVersionText.
    static bool IsNewerVersion(const std::string& text);

    // ---- what the engine asks of the program ----
    void WriteLogFile(const std::string& line) override;
    void AppendMessageLine(std::vector<std::string>* lines, const std::string& line) override;
    void AddServerSession(const std::string& id1, const std::string& id2) override;
    void RemoveServerSession(const std::string& id1, const std::string& id2) override;
    void WriteScheduleLog(CScheduledItem* item, const std::string& text) override;
    void AddSessionIds(CScheduledItem* item, const std::string& id1, const std::string& id2) override;
    void RemoveSessionIds(CScheduledItem* item, const std::string& id1, const std::string& id2) override;
    void SetGreetingLine(const std::string& line) override;
    int64_t IdleTimeMs() override;
    engine::ProxySettings Proxy() override;
    std::string FormatDateTime(int year, int month, int day, int hour, int minute, int second) override;
    // The prompts go to the transfer dialogs, which carry them to the user-interface thread.
    int ReplacePrompt(const std::string& caption, const std::string& text, bool folder_mode) override {
        return transfer_dialogs_->ReplacePrompt(caption, text, folder_mode);
    }
    int PermissionsFailedPrompt(const std::string& caption, const std::string& text) override {
        return transfer_dialogs_->PermissionsFailedPrompt(caption, text);
    }
    engine::VersionAnswer VersionControlPrompt(const std::string& file_name,
                                               bool use_for_all_allowed) override {
        return transfer_dialogs_->VersionControlPrompt(file_name, use_for_all_allowed);
    }
    bool PassPhrasePrompt(const std::string& message, std::string* phrase) override {
        return transfer_dialogs_->PassPhrasePrompt(message, phrase);
    }

    // ---- collaborators ----
    WindowPorts& windows() { return windows_; }
    AdminServices& admin() { return admin_; }
    SchedulerServices& scheduler() { return scheduler_; }
    // The transfer dialogs; those that answer Cancel until the program installs its own.
    TransferDialogs& transfer_dialogs() { return *transfer_dialogs_; }
    void SetTransferDialogs(TransferDialogs* dialogs) {
        transfer_dialogs_ = dialogs ? dialogs : &unbuilt_transfer_dialogs_;
    }
    platform::IniFile& profile() { return *profile_; }
    bool has_profile() const { return profile_ != nullptr; }
    const AppFolders& folders() const { return folders_; }
    // The one single-instance lock the program holds; the log-on dialog swaps it when the server
    // changes (InstanceLockName for the new name, Take in the runtime folder).
    SingleInstanceLock& instance_lock() { return instance_lock_; }

    // ---------------------------------------------------------------------------------------
    // Identity and connection
    std::string enterprise;
    std::string userid;
    std::string password;  // clear text in memory only
    std::string type = "FILE";
    std::string server;
    std::string altserver;
    uint16_t port = 8021;
    // The server was typed at a first start and no logon has reached it yet: the profile keeps
    // what it had until one does.
    bool server_unconfirmed = false;
    std::string logged_on_identity;
    std::string expiry_warned_identity;
    std::string open_sessions;  // Global Pid; guarded by sessions_mutex
    std::string sessions_to_end;
    std::mutex sessions_mutex;
    std::string greeting_line;
    // The proxy fields are read by engine threads (Proxy()) while the Proxy page may write them:
    // both hold proxy_settings_mutex.
    std::mutex proxy_settings_mutex;
    std::string Proxyuserid, Proxypassword, Proxyipaddr;
    int Proxyport = 1080;
    int Proxytype = 0;
    std::string Rserver, Ruserid, Rtoken;
    int Rport = 0;
    int idletime = 1'800'000;
    int KeepAlive = 60;
    std::string mapoldent, mapnewent;
    std::string CurrentUser;  // Global CurrentUser: the user section last saved
    int Invalid = 0;
    std::string InvalidNewValue;

    // Product texts and folders
    std::string version_text = kVersionText;
    std::string stored_version;
    std::string product_name = "Pellary";
    std::string title_prefix = "ZQ";
    std::string maker_initials = "Kyv";
    std::string sched_base_name, sched_file, sched_file_old, sched_file_new;
    std::string data_folder;     // $XDG_DATA_HOME/Pellary
    std::string program_folder;  // the executable's folder
    std::string profile_path;    // the ini file
    std::string SchedDir;
    // SchedDir, LogRetention and ModifyMessages are read by every thread that writes the daily
    // log: they are written under this lock (a lock of the process only: logging a line must not
    // read the profile file again).
    std::mutex log_settings_mutex;
    int SchedDirType = -1;
    std::string TempDir;
    int TempDirType = 0;
    std::string current_folder;
    std::string current_selection;
    std::string Cabinet;
    std::string FileSelectionMask = "*.*", FileSelectionMaskHist;
    std::string CabinetSelectionMask = "*", CabinetSelectionMaskHist;
    std::string selection = "*", selectionhist;
    std::string defretperiod = "7", defretperiodunit = "Years";
    int warningdays = 30;
    int defaultdoubleclick = 0;
    std::string StagingDriveId, SMTPServer, SenderEmailAddress, ShutdownCmd, AllowedFiles;
    std::vector<std::string> folder_history;
    std::vector<std::string> server_history;
    std::string version_location;  // Global VersionLocation: empty means no version check
    // Where the staging drive list and its checks read the volumes (tests describe a machine).
    VolumeSources volume_sources;

    // Switches
    bool u3 = false;
    bool alternate_instance = false;
    bool do_not_save = false;
    bool remember_password = true;
    bool ToolTips = true, Notifications = true, RunAsScheduleMsg = true, ModifyMessages = true;
    bool verify_transfers = false, remote_client_support = false, Versioning = false;
    bool Compress = true, Encrypt = true, ManualSched = false, WarnOnExit = true;
    bool hex = false;
    int Testing = 0;
    int testing = 0;
    int MaxScheduleThreads = 2;
    int SchedFreq = 15;
    int LogRetention = 30;
    int ScreenShots = 0;
    bool refresh_local_folders = false, refresh_local_files = false, reload_server_files = false;
    // The server folder tree changed the current selection; the file list follows it.
    bool server_selection_changed = false;
    // The selection whose files the server file list shows, taken as its rows are taken in ("" for
    // an empty list): every action on the rows checks it against the current selection, and the
    // end of a request lists the current selection again when they differ.
    std::string server_files_selection;
    bool local_tree_busy = false;
    // The cabinet mask or the cabinets changed since the cabinet tree's last reload; that reload
    // listed a cabinet with local storage.
    bool cabinets_changed = false, local_cabinet = false;
    int file_pane_mode = 0;
    bool busy = false;
    int pane_ready_count = 0;
    int view_style = 1;
    bool identify_mode = false;
    bool shutdown_after_exit = false;
    bool scheduler_started = false;
    // Global UseSchedulerService, read at start-up: the schedules are kept by the scheduler
    // service and this program runs no scheduler thread of its own.
    bool UseSchedulerService = false;
    // Every text of the message log is also handed here (the scheduler service passes them on
    // to its clients); none in the desktop program.
    std::function<void(const std::string&)> message_feed;
    double avg_put_rate = 0, avg_get_rate = 0;  // bytes per second (XferSpeedPut, XferSpeedGet)

    // Locale
    int date_order = -1;
    std::string date_time_format, date_format;
    NumberFormat number_format;
    int comctl_major = 0, comctl_minor = 0;
    uint32_t hidden_drives = 0;

    // Owned objects
    std::vector<std::unique_ptr<CCabinet>> cabinets;
    CPassPhraseList passphrases;
    std::vector<std::string> reply_lines;
    engine::TransferRequest requests[4];
    std::recursive_mutex log_lock;

    // Set by InitInstance; command-line result for the shell command of step 25.
    CKyvCommandLineInfo command_line;

    // ---- stub documents and document links (stub_documents.cpp) ----
    // The stub document named on the command line: retrieved and opened; false when nothing was.
    bool OpenStubFromCommandLine(const std::string& path);
    // Writes "<local path>.qvd" and deletes the archived file: 0 done, 4 refused (file kept),
    // 8 the file could not be deleted (stub removed again).
    int ReplaceFileWithStub(const std::string& local_path, const std::string& server_name, bool binary,
                            int64_t size, bool show_messages);
    // The same for a batch whose cabinet and class are its own, not the current ones.
    int ReplaceFileWithStub(const std::string& local_path, const std::string& server_name, bool binary,
                            int64_t size, bool show_messages, const std::string& cabinet,
                            const std::string& server_class);
    // The retrieved file's local path, empty on failure.
    std::string RetrieveStubFile(const std::string& stub_path);
    // One server file into the temporary folder: its name (empty on failure); *folder_out the folder.
    std::string RetrieveToTempFolder(const std::string& cabinet, const std::string& server_folder,
                                     const std::string& file_name, const std::string& size_text,
                                     const std::string& mode_text, int record_length,
                                     std::string* folder_out);
    // This user's own folder inside the temporary folder (mode 0700), where files retrieved for
    // viewing go; empty when none can be made.
    std::string ViewingFolder();
    // What ShellOpenFile did with a file.
    enum class ShellOpenResult {
        kOpened,     // in the desktop's program for it
        kProgram,    // a program, script or desktop entry: not started (its folder was asked for)
        kNoProgram,  // the desktop had nothing to open it with (its folder was asked for)
        kNoDesktop,  // no desktop to ask, or no path
    };
    // Opens a file in the desktop's program for it; a program, script or desktop entry is never
    // started so: its folder opens instead, as it does when the desktop has no program for it.
    ShellOpenResult ShellOpenFile(const std::string& path);
    // ShellOpenFile for a file just retrieved to be looked at. When the file itself did not open,
    // a box says so and where the file was saved, so that a retrieval never ends in silence.
    void OpenRetrievedFile(const std::string& path);
    // Opens the file in the user's text viewer.
    void OpenInNotepad(const std::string& path);
    // The server's link of a file of the current cabinet; empty when none. The caller holds busy.
    std::string GetDocLink(const std::string& file_name, class RunnerFrame* owner);
    std::string ResolveDocLink(const std::string& link, class RunnerFrame* owner, bool quiet,
                               std::string* failure_text);
    void ShowDocLinkDialog(const std::string& link);
    // 0: the local file is missing or older than the server date; 4: as new or newer; 8: unreadable.
    int CompareLocalFileTime(const std::string& local_path, const std::string& server_date);

    // The string table through LangDLL's translation.
    std::string LoadString(int id) const;

  private:
    bool ReadLanguageModule(const std::string& name);
    void StopRequestThread(engine::TransferRequest& request);
    void LoadStringTable();
    void SettleLocale();
    void MigrateOldSchedules();
    bool RunSetupWizard();

    WindowPorts& windows_;
    AdminServices& admin_;
    UnbuiltTransferDialogs unbuilt_transfer_dialogs_;
    TransferDialogs* transfer_dialogs_ = &unbuilt_transfer_dialogs_;
    SchedulerServices& scheduler_;
    ScheduleServerPort* schedule_server_ = nullptr;
    SocketServerPort* socket_server_ = nullptr;
    AppFolders folders_;
    std::unique_ptr<platform::IniFile> profile_;
    SingleInstanceLock instance_lock_;
    bool passphrase_count_warned_ = false;
    // Made when the usual viewing folder is not this user's.
    std::string private_viewing_folder_;
    std::atomic<bool> profile_save_warned_{false};  // a failed save is told once per run
    void WarnSettingsNotSaved(const std::string& reason);
    // Members of the engine hand-over and the command runner.
    std::vector<std::string> queued_messages_;
    std::shared_ptr<class CTransfer> transfer_;
    // Each request's own sessions to end, so that two starting sessions never share one text.
    std::string stale_texts_[4];

    // Members of the services to the windows.
    PanePorts* pane_ports_ = nullptr;
    DesktopServices* desktop_services_ = nullptr;
    MachinePower* machine_power_ = nullptr;
    std::atomic<bool> machine_shutdown_pending_{false};
    std::string server_folder_;
    struct TransferTotals {
        int64_t bytes = 0;
        int64_t seconds = 0;
        int32_t files = 0;
    };
    TransferTotals put_totals_, get_totals_;
    std::string activity_text_;
    bool dragging_ = false;
    std::string drag_source_text_;
    DragSource drag_source_kind_ = DragSource::kNone;
    DragSourceList* drag_source_list_ = nullptr;
    std::vector<ServerFileRecord> drag_server_files_;
    std::vector<std::string> drag_local_names_;
    std::string drag_server_selection_;
    bool drag_image_shown_ = false;

    // Members of the cabinet and pass-phrase records.
    // (records private block)

    // Members of the new-version check.
    // (version-check private block)
    // The checks under way; its end with the application stops them.
    std::shared_ptr<class VersionCheckThreads> version_checks_;
    std::once_flag version_checks_once_;

    // Shared pointers, so that this header needs only their names.
    std::shared_ptr<MessageLog> message_log_;
    std::shared_ptr<DailyLogFile> log_file_;
    std::once_flag message_log_once_, log_file_once_;
    bool translation_loaded_ = false;
    // This object as the engine's host; undone first thing in the destructor, before anything the
    // host's calls read goes.
    std::unique_ptr<engine::EngineHostRegistration> engine_host_registration_;
    bool running_app_ = false;  // GetQuarlowwApp names this object
};

// The running application object (set while one exists), as the framework's accessor gives it.
CQuarlowwApp* GetQuarlowwApp();
