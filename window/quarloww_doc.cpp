/*
 * Carries out the main window's document commands against the application object, which holds
 * every setting; the document itself keeps only its registered panes, two frame callbacks and the
 * file chooser. Commands that change how panes show items (list style, identify, local or remote)
 * write the app's setting and then call each registered view's OnUpdate. Preferences saves the
 * settings, asks a running scheduler service to refresh, flags the server files for reload and
 * asks the selection bar to refill. Pass-phrase export and import get a path from the chooser, do
 * nothing without one, and report each outcome in a timed message box.
 */
#include "window/quarloww_doc.h"

#include <sys/stat.h>

#include <algorithm>

#include "app/admin_services.h"
#include "app/application.h"
#include "app/passphrase_file.h"
#include "app/string_table.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "platform/text.h"

// A snapshot taken at the call; "logged on" means only that the logged-on identity is not empty.
CommandContext CommandContextOf(CQuarlowwApp& app, bool toolbar_visible) {
    CommandContext c;
    c.busy = app.IsBusy();
    c.logged_on = !app.logged_on_identity.empty();
    c.scheduler_running = app.IsLocalSchedulerRunning();
    c.tool_tips = app.ToolTips;
    c.notifications = app.Notifications;
    c.verify = app.GetVerifyTransfers();
    c.remote_support = app.remote_client_support;
    c.file_class = app.type;
    c.toolbar_visible = toolbar_visible;
    c.list_style = app.view_style;
    c.identify = app.identify_mode;
    c.pane_mode = app.file_pane_mode;
    c.remote_server = app.Rserver;
    c.service_mode = app.UseSchedulerService;
    c.socket_server_running = app.IsSocketServerRunning();
    return c;
}

CQuarlowwDoc::CQuarlowwDoc(CQuarlowwApp& app) : app_(app) {}

CQuarlowwDoc::~CQuarlowwDoc() = default;

void CQuarlowwDoc::AddView(DocumentView* view) {
    // A pane added twice stays registered once, so each update reaches it once.
    if (std::find(views_.begin(), views_.end(), view) == views_.end()) views_.push_back(view);
}

void CQuarlowwDoc::RemoveView(DocumentView* view) {
    // Removes every copy of the view; a view that was never added leaves the list as it was.
    views_.erase(std::remove(views_.begin(), views_.end(), view), views_.end());
}

void CQuarlowwDoc::UpdateAllViews() {
    // A copy: an update may add or remove views.
    const std::vector<DocumentView*> views = views_;
    for (DocumentView* view : views) view->OnUpdate();
}

bool CQuarlowwDoc::OnCommand(int command) {
    switch (command) {
        case cmd::kPreferences:
            OnPreferences();
            return true;
        case cmd::kLargeIcons:
            // The style numbers do not follow the order of the commands: large icons 0, details 1,
            // small icons 2, list 3.
            SetListStyle(0);
            return true;
        case cmd::kSmallIcons:
            SetListStyle(2);
            return true;
        case cmd::kList:
            SetListStyle(3);
            return true;
        case cmd::kDetails:
            SetListStyle(1);
            return true;
        case cmd::kIdentify:
            app_.identify_mode = !app_.identify_mode;
            UpdateAllViews();
            return true;
        case cmd::kClearMessages:
            if (engine::timed_message_box("All messages will be deleted. Continue?",
                                          engine::MB_YESNO | engine::MB_ICONQUESTION, 0) == engine::IDYES)
                app_.ClearMessages();
            return true;
        case cmd::kLocal:
        case cmd::kRemote:
            // A remote request with no usable server changes nothing but still counts as handled,
            // so no other handler acts on it.
            if (command == cmd::kRemote && !RemoteServerUsable(app_.Rserver)) return true;
            // 0 is local, 1 remote; the status text is updated before the panes redraw.
            app_.file_pane_mode = command == cmd::kLocal ? 0 : 1;
            app_.UpdateStatusText();
            UpdateAllViews();
            return true;
        case cmd::kExportPassPhrases:
            OnExportPassPhrases();
            return true;
        case cmd::kImportPassPhrases:
            OnImportPassPhrases();
            return true;
        default:
            return false;
    }
}

void CQuarlowwDoc::SetListStyle(int style) {
    app_.view_style = style;
    UpdateAllViews();
}

void CQuarlowwDoc::OnPreferences() {
    // A busy application gets no dialog; any answer but OK leaves the settings unsaved and the
    // panes untouched.
    if (app_.IsBusy()) return;
    if (app_.admin().RunPreferences(app_, "ZQ Preferences", false, 0) != static_cast<int>(engine::IDOK))
        return;
    app_.SaveSettings();
    // The service reads the saved settings again.
    if (app_.UseSchedulerService) app_.SendScheduleCommand("rfsh");
    app_.reload_server_files = true;
    UpdateAllViews();
    if (reload_selection_bar_) reload_selection_bar_();
}

std::string CQuarlowwDoc::PassPhraseFileFilter(const std::string& maker) {
    // With maker "AB" this gives "AB Pass Phrase Files (*.kvp);;All Files (*)", two filters in
    // Qt's ";;"-separated form.
    return maker + " Pass Phrase Files (*.kvp);;All Files (*)";
}

void CQuarlowwDoc::OnExportPassPhrases() {
    if (!chooser_) return;
    const std::string filter = PassPhraseFileFilter(app_.LoadString(IDS_MAKER_INITIALS));
    const std::string path = chooser_->ChooseSaveFile(filter, "kvp", "passphrase.kvp");
    if (path.empty()) return;
    // A successful stat means something already exists at the path, and only then is the user
    // asked; any answer but OK ends the export. When stat fails, the file is written without a
    // question.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 &&
        engine::timed_message_box(
            "File " + path + " already exists. Click OK to overwrite or CANCEL to cancel export",
            engine::MB_OKCANCEL | engine::MB_ICONEXCLAMATION, 0) != engine::IDOK)
        return;
    // The file is written whole or not at all: a failure leaves what was there before.
    const PassPhraseFileWriteResult result = app_.WritePassPhraseFile(path);
    // Only a written file reports a record count; both failures name the path and say nothing was
    // saved.
    switch (result.status) {
        case PassPhraseFileWriteResult::kWritten:
            engine::timed_message_box(
                platform::strprintf("%d Passphrases exported to %s", result.records, path.c_str()),
                engine::MB_OK, 0);
            return;
        case PassPhraseFileWriteResult::kOpenFailed:
            engine::timed_message_box("Open failed for " + path + " Passphrases not saved.", engine::MB_OK,
                                      0);
            return;
        case PassPhraseFileWriteResult::kWriteFailed:
            engine::timed_message_box("Error on " + path + " Passphrases not saved.", engine::MB_OK, 0);
            return;
    }
}

void CQuarlowwDoc::OnImportPassPhrases() {
    if (!chooser_) return;
    const std::string filter = PassPhraseFileFilter(app_.LoadString(IDS_MAKER_INITIALS));
    const std::string path = chooser_->ChooseOpenFile(filter, "kvp");
    if (path.empty()) return;
    // The reader decrypts with the application's pass-phrase file key.
    PassPhraseFileReader reader(app_.GetPassPhraseFileKey());
    if (!reader.Open(path)) {
        engine::timed_message_box("Open failed for " + path, engine::MB_OK, 0);
        return;
    }
    // The file begins with the index of its current phrase, read before any record.
    int stored_index = -1;
    if (!reader.ReadIndex(&stored_index)) {
        engine::timed_message_box("Error on " + path + "\nPassphrases not read.", engine::MB_OK, 0);
        return;
    }
    // A list without a current phrase takes the file's, before any record is appended.
    if (app_.GetCurrentPassPhraseIndex() == -1) app_.SetCurrentPassPhrase(stored_index);
    int count = 0;
    CPassPhraseItem item;
    // The loop stops at the first result other than done, whether end of file or a bad record;
    // records read before it stay added and the count shows only those.
    while (app_.ReadPassPhraseRecord(reader, &item) == kPassPhraseRecordDone) {
        ++count;
        app_.AddPassPhraseItem(item);
    }
    // Settings are saved whenever the index was read, even when no record was imported.
    app_.SaveSettings();
    engine::timed_message_box(platform::strprintf("%d Passphrases imported from %s", count, path.c_str()),
                              engine::MB_OK, 0);
}
