/*
 * Runs the main window: it builds the toolbar, status bar, menus and five nested splitters holding
 * the panes, and sends each command to the active pane, the document or the frame itself. Every
 * command has one QAction shared by toolbar, menus and shortcuts; RefreshCommandStates asks the
 * same chain the commands run through, so enabled, checked and text states match what a command
 * would do. Messages posted from other threads are copied onto the UI thread's queue before
 * OnWindowMessage handles them. Start-up hands the application one step, from a timer or the
 * version check, whichever comes first. Closing either minimises to the tray, waits for the
 * scheduler to stop, or saves the layout and ends.
 */
#include "window/main_frame.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCursor>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QMimeData>
#include <QResizeEvent>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QThread>
#include <QToolBar>
#include <QVBoxLayout>
#include <cstring>
#include <ctime>

#include "app/admin_services.h"
#include "app/application.h"
#include "app/command_runner.h"
#include "app/desktop_services.h"
#include "app/log_file.h"
#include "app/machine_power.h"
#include "app/pane_ports.h"
#include "app/scheduler_services.h"
#include "app/string_table.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "platform/timing.h"
#include "window/history_bar.h"
#include "window/mount_watcher.h"
#include "window/pane_factory.h"
#include "window/pane_view.h"
#include "window/progress_bar.h"
#include "window/quarloww_doc.h"
#include "window/selection_bar.h"
#include "window/splash_window.h"
#include "window/splitter.h"

namespace {

using namespace std::chrono_literals;

// The message id OnWindowMessage treats as a command; only kExit in wparam is acted on.
constexpr uint32_t kWmCommand = 0x0111;
// If the version check has not answered within this time, scaled by the platform, the timer gives
// the start-up step instead.
constexpr auto kStartupStepTimer = 30'000ms;
// The pause between tray attempts; TryTrayIcon tries up to kTrayAttempts times before giving up.
constexpr auto kTrayRetry = 500ms;
// Shown in status pane 0 from the moment a close starts waiting for the scheduler until
// OnSchedulerStopped clears it.
constexpr const char* kTerminatingText = "Terminating.. (Waiting for scheduler to end)";
// SetPaneText swaps this text for kTerminatingText while a close is waiting, so an idle reset
// cannot hide that wait.
constexpr const char* kIdleText = "For Help, press F1";

// text is the short label kept as the action's icon text; theme_icon is looked up first, with the
// style's fallback when the theme has none.
struct ToolbarButton {
    const char* text;
    int command;
    const char* theme_icon;
    QStyle::StandardPixmap fallback;
};

// The order here is the toolbar's order; each entry creates its command's action, which the menus
// then reuse.
constexpr ToolbarButton kToolbarButtons[] = {
    {"From Archive", cmd::kFromArchive, "go-down", QStyle::SP_ArrowDown},
    {"To Archive", cmd::kToArchive, "go-up", QStyle::SP_ArrowUp},
    {"Refresh", cmd::kRefresh, "view-refresh", QStyle::SP_BrowserReload},
    {"Preferences", cmd::kPreferences, "preferences-system", QStyle::SP_FileDialogDetailedView},
    {"Schedules", cmd::kViewSchedule, "x-office-calendar", QStyle::SP_FileDialogInfoView},
    {"Doc Link", cmd::kDocLinkFromClipboard, "insert-link", QStyle::SP_FileLinkIcon},
    {"Help", cmd::kHelpTopics, "help-contents", QStyle::SP_DialogHelpButton},
    {"Stop", cmd::kStopRetrieving, "process-stop", QStyle::SP_BrowserStop},
};

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The tray's texts hold at most this many characters.
QString Cut(const std::string& text, int limit) {
    return Q(text).left(limit);
}

// The file choosers of the pass-phrase commands; the document asks before it overwrites.
class QtPassPhraseFileChooser : public PassPhraseFileChooser {
  public:
    // parent_ is only the dialogs' parent; this chooser does not own it.
    explicit QtPassPhraseFileChooser(QWidget* parent) : parent_(parent) {}
    std::string ChooseSaveFile(const std::string& filter, const std::string& suffix,
                               const std::string& default_name) override {
        QFileDialog dialog(parent_);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        // The save dialog may end on a file that already exists, with no warning from the dialog.
        return Run(dialog, filter, suffix, default_name);
    }
    std::string ChooseOpenFile(const std::string& filter, const std::string& suffix) override {
        QFileDialog dialog(parent_);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        return Run(dialog, filter, suffix, "");
    }

  private:
    // Returns the first selected path, or an empty string when the dialog is cancelled or nothing
    // is selected. The default suffix is added by the dialog when the chosen name has none.
    std::string Run(QFileDialog& dialog, const std::string& filter, const std::string& suffix,
                    const std::string& name) {
        dialog.setNameFilter(Q(filter));
        dialog.setDefaultSuffix(Q(suffix));
        if (!name.empty()) dialog.selectFile(Q(name));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        return dialog.selectedFiles().first().toStdString();
    }
    QWidget* parent_;
};

}  // namespace

// Order matters: BuildBars creates the toolbar's actions with their short texts before BuildMenus
// gives them their menu texts and restores the short ones as icon texts, and BuildPanes must run
// before InitialUpdate reaches the panes.
CMainFrame::CMainFrame(CQuarlowwApp& app) : app_(app), doc_(std::make_unique<CQuarlowwDoc>(app)) {
    setObjectName(QStringLiteral("CMainFrame"));
    // The left column starts one scroll bar wide plus a fixed extra, until stored sizes replace
    // it.
    sizes_.left_column_width = style()->pixelMetric(QStyle::PM_ScrollBarExtent) + kLeftColumnExtra;
    setMinimumSize(640, 480);
    // Where the desktop places a new window, at a size that shows every pane; a stored placement
    // replaces it at the first show.
    resize(1024, 720);

    file_chooser_ = std::make_unique<QtPassPhraseFileChooser>(this);
    doc_->SetFileChooser(file_chooser_.get());
    BuildBars();
    BuildPanes();
    BuildMenus();
    // The document can make the selection bar reread its masks for the current cabinet mask
    // without knowing the bar.
    doc_->SetSelectionBarReload([this] { LoadSelectionMasks(app_.CabinetSelectionMask); });
    // The action that saw a listing fail ends when its work is done: no request busy, no dialog
    // or box open, the program back in its own event loop.
    action_end_timer_.setInterval(50);
    // Polled every 50 ms. loopLevel above 1 means a nested loop, such as a modal exec, is still
    // running, so the action is not ended from inside it.
    connect(&action_end_timer_, &QTimer::timeout, this, [this] {
        if (app_.IsBusy() || QApplication::activeModalWidget() || QThread::currentThread()->loopLevel() > 1)
            return;
        action_end_timer_.stop();
        doc_->EndUserAction();
    });
    // A failed listing only starts the poll, and EndUserAction runs on a later tick once all the
    // conditions hold.
    doc_->SetListingFailedHook([this] { action_end_timer_.start(); });

    // Posted messages arrive on the posting thread; they are handed to the UI thread's queue with
    // their texts by value, so nothing the poster allocated outlives the message.
    QPointer<CMainFrame> self(this);
    // Runs on the posting thread. For the two text messages lparam is a string the poster
    // allocated, and it is deleted here once after copying; other messages' lparam is ignored. The
    // QPointer makes a message queued after the frame is gone do nothing.
    handle_ = platform::RegisterWindow([self](const platform::WindowMessage& message) {
        std::string text;
        if (message.message == WM_ADD_LOG_MESSAGE || message.message == WM_SCHEDULE_RESULT) {
            auto* owned = reinterpret_cast<std::string*>(message.lparam);
            if (owned) text = *owned;
            delete owned;
        }
        const uint32_t id = message.message;
        const uintptr_t wparam = message.wparam;
        QMetaObject::invokeMethod(
            qApp,
            [self, id, wparam, text] {
                if (self) self->OnWindowMessage(id, wparam, text);
            },
            Qt::QueuedConnection);
    });

    // Watches mounts for the application using its volume sources; the frame only owns it.
    mount_watcher_ = std::make_unique<MountWatcher>(app_, app_.volume_sources);

    startup_timer_.setSingleShot(true);
    connect(&startup_timer_, &QTimer::timeout, this, [this] { OnStartupTimer(); });
    // A single shot: OnStartupTimer also guards by flag, so a version answer that came first makes
    // the firing harmless.
    startup_timer_.start(platform::Scaled(kStartupStepTimer));

    // The version check gives the frame's start-up step when it answers first; without a
    // location there is nothing to wait for.
    version_request_ = std::make_shared<VersionCheckRequest>();
    // With no version check started, a queued -1 result still gives the start-up step once the
    // event loop runs, and -1 never leads to an offer.
    if (!app_.StartVersionCheck(version_request_, handle_))
        QMetaObject::invokeMethod(
            this, [this] { OnNewVersionResult(-1); }, Qt::QueuedConnection);

    // The desktop asks before it ends the session: the answer is yes.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { OnQueryEndSession(); });
    // Walks up from the newly focused widget to the first PaneView ancestor, so focus on any child
    // view activates its pane; focus outside every pane leaves the active pane as it is.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        for (QWidget* w = now; w; w = w->parentWidget()) {
            if (auto* pane = qobject_cast<PaneView*>(w)) {
                SetActivePane(pane);
                return;
            }
        }
    });
    // Sets every action's state once before the window shows.
    RefreshCommandStates();
    CSplashWnd::ShowSplash(this);
}

void CMainFrame::InitialUpdate() {
    // Runs each pane's initial update before wiring selections, so the item views exist to be
    // found.
    for (PaneView* p : panes_) p->OnInitialUpdate();
    // The commands follow what is selected in any pane, not only when a menu opens.
    for (PaneView* p : panes_)
        for (QAbstractItemView* view : p->findChildren<QAbstractItemView*>())
            if (QItemSelectionModel* selection = view->selectionModel())
                connect(selection, &QItemSelectionModel::selectionChanged, this,
                        [this] { ScheduleCommandRefresh(); });
    RefreshCommandStates();
}

CMainFrame::~CMainFrame() {
    // Unregistered first so the posting side can reach this frame no longer; messages already
    // queued are dropped by the QPointer check.
    platform::UnregisterWindow(handle_);
    // The panes are views of the document: they go before it does.
    delete takeCentralWidget();
    if (tray_) tray_->hide();
}

// ---- construction ----

void CMainFrame::BuildBars() {
    // Fixed in place: not movable or floatable, with text under 32-pixel icons.
    toolbar_ = addToolBar(QStringLiteral("Toolbar"));
    toolbar_->setObjectName(QStringLiteral("Toolbar"));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setIconSize(QSize(32, 32));
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    for (const ToolbarButton& b : kToolbarButtons) {
        QIcon icon = QIcon::fromTheme(QString::fromLatin1(b.theme_icon), style()->standardIcon(b.fallback));
        QAction* a = MakeAction(b.command, QString::fromLatin1(b.text));
        // Only an action with no icon yet gets the theme or fallback icon.
        if (a->icon().isNull()) a->setIcon(icon);
        toolbar_->addAction(a);
    }

    // Pane 0 stretches and takes transient texts; panes 1 and 2 are permanent widgets at the right
    // edge.
    status_panes_[0] = new QLabel(QString::fromLatin1(kIdleText), this);
    status_panes_[1] = new QLabel(this);
    status_panes_[2] = new QLabel(this);
    statusBar()->setObjectName(QStringLiteral("StatusBar"));
    statusBar()->addWidget(status_panes_[0], 1);
    statusBar()->addPermanentWidget(status_panes_[1]);
    statusBar()->addPermanentWidget(status_panes_[2]);
    // Pane 1 holds the activity text and, while a request runs, its label and bar.
    // It fits the listing's statistics whole.
    status_panes_[1]->setMinimumWidth(
        std::max(status_panes_[1]->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 40,
                 status_panes_[1]->fontMetrics().horizontalAdvance(
                     QStringLiteral("Archive stats: 99999 files  9999.9 MB  9999 expiring within 30 days")) +
                     8));
    // Just wide enough for "SCH", the only text RefreshCommandStates puts there.
    status_panes_[2]->setMinimumWidth(
        status_panes_[2]->fontMetrics().horizontalAdvance(QStringLiteral("SCH")) + 8);
    for (QLabel* l : status_panes_) l->setObjectName(QStringLiteral("StatusPane"));
}

// The vertical main splitter holds the upper area over the message log. The upper area puts the
// local column (folder tree over file list) beside the server column, and the server column puts
// the cabinet row (cabinets beside server folders) over the server file list.
void CMainFrame::BuildPanes() {
    auto* client = new QWidget(this);
    auto* column = new QVBoxLayout(client);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The selection and history bars sit between the toolbar and the panes.
    selection_bar_ = new CQuarlowDialogBar(app_, client);
    history_bar_ = new CHistoryBar(app_, selection_bar_, client);
    column->addWidget(selection_bar_);
    column->addWidget(history_bar_);

    auto* main = new CMySplitterWnd(Qt::Vertical, 16, client);
    auto* upper = new CMySplitterWnd(Qt::Horizontal, 16, main);
    auto* local = new CMySplitterWnd(Qt::Vertical, 4, upper);
    auto* server = new CMySplitterWnd(Qt::Vertical, 4, upper);
    auto* cabinet = new CMySplitterWnd(Qt::Horizontal, 4, server);
    // The index order is fixed: ApplySizes and SaveWindowState map each index to one field of
    // sizes_.
    splitters_[0] = main, splitters_[1] = upper, splitters_[2] = local, splitters_[3] = server,
    splitters_[4] = cabinet;
    const char* names[] = {"MainSplitter", "UpperSplitter", "LocalSplitter", "ServerSplitter",
                           "CabinetSplitter"};
    for (int i = 0; i < 5; ++i) splitters_[i]->setObjectName(QString::fromLatin1(names[i]));

    drag_tracker_ = std::make_unique<DragTracker>(app_);
    // Pane kinds are created by index 0 to kPaneCount - 1, so panes_[i] always holds the pane of
    // kind i.
    for (int i = 0; i < kPaneCount; ++i) {
        panes_[i] = CreatePane(static_cast<PaneKind>(i), app_, *doc_);
        panes_[i]->SetDragTracker(drag_tracker_.get());
        connect(panes_[i], &PaneView::activated, this, [this](PaneView* p) { SetActivePane(p); });
    }
    // Three panes may also give the start-up step when first shown.
    for (Pane p : {kCabinets, kServerFolders, kServerFiles}) panes_[p]->GiveStartupStepWhenShown();
    main->addWidget(upper);
    main->addWidget(panes_[kMessageLog]);
    upper->addWidget(local);
    upper->addWidget(server);
    local->addWidget(panes_[kLocalFolders]);
    local->addWidget(panes_[kLocalFiles]);
    server->addWidget(cabinet);
    server->addWidget(panes_[kServerFiles]);
    cabinet->addWidget(panes_[kCabinets]);
    cabinet->addWidget(panes_[kServerFolders]);
    // The panes keep their share when the window grows; only the splitters move them.
    for (CMySplitterWnd* s : splitters_)
        for (int i = 0; i < s->count(); ++i) s->setStretchFactor(i, 1);
    column->addWidget(main, 1);
    setCentralWidget(client);

    // Defaults from the window's present size; they serve until stored sizes are applied.
    ComputeDefaultPaneSizes(sizes_, width(), height(), BarsHeight());
    active_pane_ = panes_[kServerFiles];
    // The server file list is the active pane at start, with the keyboard too.
    panes_[kServerFiles]->setFocus();
    // Stays true until ApplySizes runs, which also keeps SaveWindowState from reading splitter
    // positions that were never laid out.
    layout_pending_ = true;
}

// Returns the existing action when the command has one, so a second caller's text is ignored
// unless it sets the text itself. Every trigger goes through RunCommand, which checks the command
// is enabled before running it.
QAction* CMainFrame::MakeAction(int command, const QString& text) {
    auto found = actions_.find(command);
    if (found != actions_.end()) return found->second;
    auto* a = new QAction(text, this);
    a->setData(command);
    a->setObjectName(QStringLiteral("ID_%1").arg(command));
    connect(a, &QAction::triggered, this, [this, command] { RunCommand(command); });
    actions_[command] = a;
    return a;
}

void CMainFrame::BuildMenus() {
    struct Item {
        // A zero command with any text adds a separator.
        int command;  // 0: a separator
        const char* text;
    };
    const auto add_menu = [this](const char* title, std::initializer_list<Item> items) {
        QMenu* menu = menuBar()->addMenu(QString::fromLatin1(title));
        for (const Item& item : items) {
            if (item.command == 0) {
                menu->addSeparator();
                continue;
            }
            QAction* a = MakeAction(item.command, QString::fromLatin1(item.text));
            // The action may already exist from the toolbar with its short text; the menu's text
            // replaces it here.
            a->setText(QString::fromLatin1(item.text));
            menu->addAction(a);
        }
        // Every menu refreshes every action's state just before it opens.
        connect(menu, &QMenu::aboutToShow, this, [this] { RefreshCommandStates(); });
        return menu;
    };
    add_menu("&File", {{cmd::kLogon, "&Logon or Switch User..."},
                       {0, ""},
                       {cmd::kExportPassPhrases, "&Export Pass Phrases..."},
                       {cmd::kImportPassPhrases, "&Import Pass Phrases..."},
                       {0, ""},
                       {cmd::kExit, "E&xit"}});
    add_menu("&Edit", {{cmd::kCopy, "&Copy"}, {0, ""}, {cmd::kClearMessages, "&Clear Messages"}});
    add_menu("&View", {{cmd::kToolbar, "&Toolbar"},
                       {cmd::kStatusBar, "&Status Bar"},
                       {0, ""},
                       {cmd::kLargeIcons, "&Large Icons"},
                       {cmd::kSmallIcons, "S&mall Icons"},
                       {cmd::kList, "&List"},
                       {cmd::kDetails, "&Details"},
                       {0, ""},
                       {cmd::kIdentify, "Identify"},
                       {cmd::kToolTips, "Tool Tips"},
                       {cmd::kNotifications, "Tray Notifications"},
                       {0, ""},
                       {cmd::kClassFile, "Class &FILE"},
                       {cmd::kClassDsn, "Class &DSN"},
                       {0, ""},
                       {cmd::kRefresh, "&Refresh"},
                       {cmd::kViewLogFile, "&View Log File"}});
    add_menu("&Transfer", {{cmd::kFromArchive, "From Archive"},
                           {cmd::kToArchive, "To Archive"},
                           {cmd::kStopRetrieving, "&Stop Retrieving Data "},
                           {0, ""},
                           {cmd::kDocLinkDialog, "DocLink..."}});
    add_menu("&Schedule", {{cmd::kViewSchedule, "&View Schedule..."},
                           {cmd::kViewScheduleLog, "View &Log..."},
                           {0, ""},
                           {cmd::kStartScheduling, "&Start Scheduling"},
                           {cmd::kStopScheduling, "Sto&p Scheduling"}});
    add_menu("T&ools", {{cmd::kPreferences, "P&references..."},
                        {cmd::kSetupWizard, "&Setup Wizard..."},
                        {cmd::kClearPreferences, "C&lear All Preferences"},
                        {0, ""},
                        {cmd::kManageUsers, "Manage &Users..."},
                        {cmd::kManageCabinets, "Manage &Cabinets..."},
                        {cmd::kEnterpriseDetails, "View Enterprise Details..."}});
    testing_menu_ = add_menu("Testing", {{cmd::kResetPassPhrases, "Reset Pass Phrase List"},
                                         {cmd::kVerifyTransfers, "Verify Transfers"},
                                         {cmd::kRemoteClientSupport, "Enable Remote Client Support"},
                                         {cmd::kShutdownMachine, "Shutdown Machine"},
                                         {cmd::kTransferWizard, "File Transfer Wizard"},
                                         {cmd::kStartSocketServer, "Start Socket Server"},
                                         {cmd::kStopSocketServer, "Stop Socket Server"},
                                         {0, ""},
                                         {cmd::kRemote, "&Remote..."},
                                         {cmd::kLocal, "&Local"}});
    // The maker initials shape the web site and contact texts set after the Help menu is built.
    const std::string maker = app_.LoadString(IDS_MAKER_INITIALS);
    add_menu("&Help", {{cmd::kHelpTopics, "&Help Topics"},
                       {cmd::kOnlineHelp, "&Online Help"},
                       {cmd::kProductDemo, "&Product Demo"},
                       {0, ""},
                       {cmd::kWebSite, "Display Web Site"},
                       {cmd::kContactUs, "&Contact Us"},
                       {cmd::kReportProblem, "&Report Problem"},
                       {cmd::kCheckNewVersion, "Check For New Version"},
                       {0, ""},
                       {cmd::kAbout, "&About Pellary..."}});
    action(cmd::kWebSite)->setText(Q(WebSiteMenuText(maker)));
    action(cmd::kContactUs)->setText(Q(ContactMenuText(maker)));
    action(cmd::kAbout)->setText(Q(AboutMenuText(app_.product_name)));
    // Only these actions show a check mark; RefreshCommandStates sets its state from the routed
    // update.
    for (int c : {cmd::kToolbar, cmd::kToolTips, cmd::kClassFile, cmd::kClassDsn, cmd::kNotifications,
                  cmd::kLargeIcons, cmd::kSmallIcons, cmd::kList, cmd::kDetails, cmd::kIdentify,
                  cmd::kVerifyTransfers, cmd::kRemoteClientSupport, cmd::kLocal, cmd::kRemote})
        action(c)->setCheckable(true);

    // Keys of the main window: copy goes to the active pane; F1 its help; F6 moves between panes.
    action(cmd::kCopy)
        ->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)});
    QAction* help = MakeAction(cmd::kHelp, QStringLiteral("Help"));
    help->setShortcut(QKeySequence(Qt::Key_F1));
    QAction* next = MakeAction(cmd::kNextPane, QStringLiteral("Next Pane"));
    next->setShortcut(QKeySequence(Qt::Key_F6));
    QAction* previous = MakeAction(cmd::kPreviousPane, QStringLiteral("Previous Pane"));
    previous->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F6));
    // Help, next pane and previous pane are in no menu; adding them to the frame with window
    // context makes their keys work anywhere in the window.
    for (QAction* a : {help, next, previous}) {
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
    }

    // The toolbar's buttons keep their short texts beside the menus' longer ones.
    for (const ToolbarButton& b : kToolbarButtons)
        action(b.command)->setIconText(QString::fromLatin1(b.text));

    // Outside testing mode the Testing menu is taken off the menu bar by its title. Its actions
    // stay in actions_, so they are still refreshed.
    if (app_.Testing != 1) {
        const int at = FindMenuBarItem(QStringLiteral("Testing"));
        if (at >= 0) menuBar()->removeAction(menuBar()->actions().at(at));
    }
}

// Compares the full text, "&" marks included, and returns the index or -1; a null menu gives -1.
int CMainFrame::FindMenuItem(const QMenu* menu, const QString& text) {
    if (!menu) return -1;
    const QList<QAction*> items = menu->actions();
    for (int i = 0; i < items.size(); ++i)
        if (items[i]->text() == text) return i;
    return -1;
}

int CMainFrame::FindMenuBarItem(const QString& text) const {
    const QList<QAction*> items = menuBar()->actions();
    for (int i = 0; i < items.size(); ++i)
        if (items[i]->text() == text) return i;
    return -1;
}

// nullptr for a command that has no action, so callers that may meet one check it.
QAction* CMainFrame::action(int command) const {
    auto found = actions_.find(command);
    return found == actions_.end() ? nullptr : found->second;
}

// ---- commands ----

void CMainFrame::SetActivePane(PaneView* pane) {
    // A null pane or the pane already active changes nothing and causes no refresh.
    if (!pane || pane == active_pane_) return;
    active_pane_ = pane;
    RefreshCommandStates();
}

CommandContext CMainFrame::CurrentContext() {
    // The context records whether the toolbar is visible, which the update answers use.
    return CommandContextOf(app_, toolbar_ && !toolbar_->isHidden());
}

// Next and previous pane are answered before any pane is asked. Then the first of active pane,
// document and frame that has an answer decides; no answer leaves the command disabled.
std::optional<CommandUI> CMainFrame::RouteUpdate(int command, const CommandContext& context) {
    if (command == cmd::kNextPane || command == cmd::kPreviousPane) return CommandUI{};
    if (active_pane_)
        if (auto ui = active_pane_->OnUpdateCommand(command)) return ui;
    if (auto ui = DocumentCommandUpdate(command, context)) return ui;
    if (auto ui = FrameCommandUpdate(command, context)) return ui;
    return std::nullopt;
}

void CMainFrame::RefreshCommandStates() {
    // One reading of the application's state serves every command of this refresh.
    const CommandContext context = CurrentContext();
    // A command with no answer is disabled, and its checked state and text are left as they were.
    for (auto& [command, a] : actions_) {
        const std::optional<CommandUI> ui = RouteUpdate(command, context);
        a->setEnabled(ui && ui->enabled);
        if (ui && ui->checked) a->setChecked(*ui->checked);
        if (ui && ui->text) a->setText(Q(*ui->text));
        // The tool tip follows the current text without accelerator marks: "&Copy" becomes "Copy".
        a->setToolTip(a->text().remove(QLatin1Char('&')));
    }
    // "SCH" shows while the scheduler runs and no request is busy.
    status_panes_[2]->setText(context.scheduler_running && !context.busy ? QStringLiteral("SCH") : QString());
}

// Coalesces: however many selection changes arrive before the queue runs, only one refresh
// follows. After the close nothing is scheduled or refreshed.
void CMainFrame::ScheduleCommandRefresh() {
    if (command_refresh_due_ || closed_) return;
    command_refresh_due_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            command_refresh_due_ = false;
            if (!closed_) RefreshCommandStates();
        },
        Qt::QueuedConnection);
}

void CMainFrame::EnableToolbarButton(int command, bool enable) {
    // Repainted at once so the button shows its new state even while the event loop is blocked.
    if (QAction* a = action(command)) a->setEnabled(enable);
    if (toolbar_) toolbar_->repaint();
}

void CMainFrame::RunCommand(int command) {
    // Checked again through the same chain, so a shortcut or stale menu entry for a disabled
    // command does nothing.
    const std::optional<CommandUI> ui = RouteUpdate(command, CurrentContext());
    if (!ui || !ui->enabled) return;
    if (command == cmd::kNextPane || command == cmd::kPreviousPane) {
        CyclePane(command == cmd::kNextPane ? 1 : -1);
        return;
    }
    // Dispatch follows the update order: the pane, then the document, then the frame, each
    // claiming the command by returning true.
    if (active_pane_ && active_pane_->OnCommand(command)) {
    } else if (doc_->OnCommand(command)) {
    } else {
        FrameCommand(command);
    }
    // A command such as exit may have closed the window; no refresh then.
    if (!closed_) RefreshCommandStates();
}

// An active pane not in panes_ counts as index 0. The step wraps: from 0 with -1 gives (0 - 1 +
// kPaneCount) % kPaneCount, the last pane.
void CMainFrame::CyclePane(int step) {
    int at = 0;
    for (int i = 0; i < kPaneCount; ++i)
        if (panes_[i] == active_pane_) at = i;
    PaneView* next = panes_[(at + step + kPaneCount) % kPaneCount];
    next->setFocus(Qt::ShortcutFocusReason);
    SetActivePane(next);
}

// Returns false only for commands it does not handle; every handled case returns true whatever its
// outcome.
bool CMainFrame::FrameCommand(int command) {
    switch (command) {
        case cmd::kStartSocketServer:
            app_.StartSocketServer();
            return true;
        case cmd::kStopSocketServer:
            app_.StopSocketServer();
            return true;
        case cmd::kSetupWizard:
            OnSetupWizard();
            return true;
        case cmd::kStopRetrieving:
            app_.transfer().CancelRetrieval();
            return true;
        case cmd::kManageUsers:
            app_.admin().RunManageAreas(app_, 1);
            return true;
        case cmd::kManageCabinets:
            app_.admin().RunManageAreas(app_, 0);
            // The cabinets changed: the tree lists them again, the cabinet mask kept.
            if (app_.cabinets_changed) app_.ResetServerViews(false);
            return true;
        case cmd::kEnterpriseDetails:
            app_.admin().RunEnterpriseDetails(app_);
            return true;
        case cmd::kLogon:
            OnLogon();
            return true;
        case cmd::kExit:
            OnExit();
            return true;
        case cmd::kClearPreferences:
            if (engine::timed_message_box("All preferences will be deleted. Continue?",
                                          engine::MB_YESNO | engine::MB_ICONQUESTION, 0) == engine::IDYES)
                app_.ClearPreferences();
            return true;
        case cmd::kToolbar:
            // Toggles visibility; the next refresh's context sees the new toolbar state.
            toolbar_->setVisible(toolbar_->isHidden());
            return true;
        case cmd::kStatusBar:
            statusBar()->setVisible(statusBar()->isHidden());
            return true;
        case cmd::kToolTips:
            app_.ToggleToolTips();
            return true;
        case cmd::kClassFile:
        case cmd::kClassDsn:
            // Switching the class resets the server views with the cabinet mask kept.
            app_.type = command == cmd::kClassFile ? "FILE" : "DSN";
            app_.ResetServerViews(false);
            return true;
        case cmd::kViewLogFile:
            OnViewLogFile();
            return true;
        case cmd::kNotifications:
            app_.ToggleNotifications();
            return true;
        case cmd::kHelpTopics:
            if (PanePorts* p = app_.panes()) p->ShowHelpPage("index.htm");
            return true;
        case cmd::kOnlineHelp:
        case cmd::kWebSite:
        case cmd::kProductDemo:
            // One case for three commands, each opening the URL held in its own string.
            if (DesktopServices* d = app_.desktop())
                d->OpenUrl(app_.LoadString(command == cmd::kOnlineHelp ? IDS_ONLINE_HELP_URL
                                           : command == cmd::kWebSite  ? IDS_MAKER_URL
                                                                       : IDS_DEMO_URL));
            return true;
        case cmd::kContactUs:
            if (DesktopServices* d = app_.desktop())
                d->OpenUrl(SupportMailLink(app_.LoadString(IDS_SUPPORT_EMAIL), app_.product_name));
            return true;
        case cmd::kReportProblem:
            // The message log pane reports the problem; an empty pane has nothing to send.
            if (panes_[kMessageLog]) panes_[kMessageLog]->OnCommand(command);
            return true;
        case cmd::kAbout:
            app_.OnAppAbout();
            return true;
        case cmd::kShowWindow:
            RestoreFromTray();
            return true;
        case cmd::kResetPassPhrases:
            app_.DeleteAllPassPhrases();
            return true;
        case cmd::kVerifyTransfers:
            app_.ToggleVerifyTransfers();
            return true;
        case cmd::kRemoteClientSupport:
            app_.ToggleRemoteClientSupport();
            return true;
        case cmd::kShutdownMachine:
            OnShutdownMachine();
            return true;
        case cmd::kStartScheduling:
            OnStartScheduling();
            return true;
        case cmd::kStopScheduling:
            app_.scheduler().StopScheduler(app_, false);
            return true;
        case cmd::kCheckNewVersion: {
            DownloadDialogState state;
            // An OK from the download dialog asks the application to exit.
            if (app_.admin().RunDownloadDialog(app_, state) == static_cast<int>(engine::IDOK))
                app_.PostExit();
            return true;
        }
        case cmd::kDocLinkDialog:
            app_.ShowDocLinkDialog("");
            return true;
        case cmd::kViewSchedule:
            app_.scheduler().RunScheduleListDialog();
            return true;
        case cmd::kViewScheduleLog:
            app_.scheduler().RunScheduleLogDialog("");
            return true;
        case cmd::kDocLinkFromClipboard:
            OnDocLinkFromClipboard();
            return true;
        case cmd::kTransferWizard:
            app_.transfer_dialogs().RunTransferWizard(app_);
            return true;
        default:
            return false;
    }
}

void CMainFrame::OnLogon() {
    PasswordDialogState state;
    state.server = app_.server;
    state.enterprise = app_.enterprise;
    state.userid = app_.userid;
    state.password = app_.password;
    state.cabinet_mask = app_.CabinetSelectionMask;
    state.from_main_frame = true;
    // Cancelling the dialog leaves the logon and every view as they were.
    if (app_.admin().RunPasswordDialog(app_, state) != static_cast<int>(engine::IDOK)) return;
    // Request 0's transfer thread is stopped before its logon fields are filled again from the new
    // values.
    app_.StopTransferThread(&app_.requests[0]);
    app_.FillLogonFields(&app_.requests[0]);
    app_.logged_on_identity.clear();
    app_.UpdateStatusText();
    app_.expiry_warned_identity.clear();
    app_.ResetServerViews(true);
}

void CMainFrame::OnSetupWizard() {
    // Only a finished wizard saves the settings and resets the server views.
    if (app_.admin().RunPreferences(app_, app_.title_prefix + " Preferences", true, 0) != ID_WIZFINISH)
        return;
    app_.SaveSettings();
    app_.ResetServerViews(false);
}

void CMainFrame::OnViewLogFile() {
    const std::string folder = app_.SchedDir;
    // No scheduler folder means no log file path, so nothing opens.
    if (folder.empty()) return;
    // The path names today's daily log file, built from the log prefix and the current time.
    const std::string path =
        folder + "/" + DailyLogFile::FileName(app_.LoadString(IDS_LOG_FILE_PREFIX), std::time(nullptr));
    if (DesktopServices* d = app_.desktop()) d->OpenInTextEditor(path);
}

void CMainFrame::OnStartScheduling() {
    app_.scheduler().StartScheduler(app_);
    // Confirms only when the local scheduler is found running after the start.
    if (app_.IsLocalSchedulerRunning()) engine::timed_message_box("Scheduling started", engine::MB_OK, 30);
}

void CMainFrame::OnShutdownMachine() {
    if (engine::timed_message_box("Shut down this machine now?", engine::MB_YESNO | engine::MB_ICONQUESTION,
                                  0) != engine::IDYES)
        return;
    // The same shutdown as after a schedule: the user's program, the shutdown flag, then the
    // configured power-off command.
    ShutdownMachine(app_);
}

void CMainFrame::ForEachPane(const std::function<void(PaneView&)>& call) {
    // Skips empty pane slots.
    for (PaneView* p : panes_)
        if (p) call(*p);
}

void CMainFrame::LoadSelectionMasks(const std::string& cabinet_mask) {
    if (selection_bar_) selection_bar_->LoadFromSettings(cabinet_mask);
}

// ---- status bar ----

void CMainFrame::SetPaneText(int pane, const QString& text) {
    // Pane numbers outside 0 to 2 are ignored.
    if (pane < 0 || pane > 2) return;
    // While the close waits for the scheduler, pane 0's idle text says so.
    if (pane == 0 && terminating_ && (text.isEmpty() || text == QLatin1String(kIdleText)))
        status_panes_[0]->setText(QString::fromLatin1(kTerminatingText));
    else
        status_panes_[pane]->setText(text);
}

QString CMainFrame::PaneText(int pane) const {
    return pane >= 0 && pane <= 2 ? status_panes_[pane]->text() : QString();
}

void CMainFrame::ShowProgressBar(const QString& label, int range) {
    // A new bar replaces any bar already shown, which is destroyed by the reset.
    progress_bar_ = std::make_unique<CProgressBar>(statusBar(), label, 40, range, true, 1);
}

void CMainFrame::SetProgressBarLabel(const QString& label) {
    if (progress_bar_) progress_bar_->SetLabel(label);
}

void CMainFrame::SetProgressBarPosition(int position) {
    if (progress_bar_) progress_bar_->SetPos(position);
}

// Destroying the bar removes it; with none shown this does nothing.
void CMainFrame::HideProgressBar() {
    progress_bar_.reset();
}

// ---- layout ----

void CMainFrame::ApplySizes() {
    // The splitters take their places from the frame's size first; each then gets its first pane's
    // size and gives the rest to the second, so no size is scaled by what the bars took.
    if (QLayout* l = centralWidget()->layout()) l->activate();
    // The second pane gets the extent less the first pane and the handle. Height 600, handle 16
    // and first 200 give {200, 384}; a negative first becomes 0, and a first beyond the extent
    // leaves the second 0.
    const auto apply = [](CMySplitterWnd* s, int first) {
        const int extent = (s->orientation() == Qt::Horizontal ? s->width() : s->height()) - s->handleWidth();
        first = std::max(first, 0);
        s->setSizes({first, std::max(extent - first, 0)});
    };
    apply(splitters_[0], sizes_.upper_area_height);
    apply(splitters_[1], sizes_.left_column_width);
    apply(splitters_[2], sizes_.local_folder_tree_height);
    apply(splitters_[3], sizes_.server_tree_row_height);
    apply(splitters_[4], sizes_.cabinet_tree_width);
}

int CMainFrame::BarsHeight() const {
    // The menu, tool, dialog and status bars as they ask to be shown: the panes share the rest.
    // Their heights follow the fonts and styles, so they are asked for rather than assumed.
    int bars = 0;
    // Hidden bars take no height.
    for (const QWidget* bar : std::initializer_list<const QWidget*>{menuBar(), toolbar_, statusBar(),
                                                                    selection_bar_, history_bar_})
        if (bar && !bar->isHidden()) bars += bar->sizeHint().height();
    // When every bar is hidden or reports no height, the fixed kBarsHeight stands in.
    return bars > 0 ? bars : kBarsHeight;
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Recomputed on every resize from the new size, so the defaults track the window.
    ComputeDefaultPaneSizes(sizes_, event->size().width(), event->size().height(), BarsHeight());
    ResizeState state;
    state.layout_pending = layout_pending_;
    state.sizes_read = sizes_read_;
    state.minimized = isMinimized();
    state.in_tray = in_tray_;
    state.client_height = event->size().height();
    // AppliesStoredSizes decides from the pending, read, minimised, tray and height state whether
    // splitter sizes are applied now.
    if (!AppliesStoredSizes(state)) return;
    ApplySizes();
    // Cleared after the first apply, so later resizes leave the splitters to their stretch
    // factors.
    layout_pending_ = false;
}

void CMainFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Minimising moves to the tray unless already there; the move is queued so the state change
    // finishes before the window is hidden.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && !in_tray_)
        QMetaObject::invokeMethod(
            this, [this] { MinimizeToTray(); }, Qt::QueuedConnection);
}

// -1 picks a show state: a hidden window shows normal, a minimised one is restored, and a visible
// normal one stays -1 and is only activated, with no profile read.
void CMainFrame::ActivateFrame(int n) {
    if (n == -1) {
        if (!isVisible())
            n = static_cast<int>(kShowNormal);
        else if (isMinimized())
            n = static_cast<int>(kShowRestore);
    }
    const auto activate = [this](int show) {
        if (show == static_cast<int>(kShowMaximized))
            showMaximized();
        else if (show == static_cast<int>(kShowMinimized))
            showMinimized();
        else if (show != -1)
            showNormal();
        activateWindow();
    };
    if (n == -1) {
        activate(n);
        return;
    }
    std::string window_pos;
    {
        // The profile is read under its lock when one exists, and unlocked only if the lock was
        // taken; the stored values fall back to the current sizes.
        const bool locked = app_.has_profile() && app_.LockProfile();
        if (app_.has_profile()) {
            platform::IniFile& ini = app_.profile();
            sizes_.upper_area_height = ini.GetInt("Global", "Split1Height", sizes_.upper_area_height);
            sizes_.left_column_width = ini.GetInt("Global", "DirectoryViewWidth", sizes_.left_column_width);
            sizes_.local_folder_tree_height =
                ini.GetInt("Global", "FolderViewHeight", sizes_.local_folder_tree_height);
            sizes_.server_tree_row_height =
                ini.GetInt("Global", "CabinetViewHeight", sizes_.server_tree_row_height);
            sizes_.cabinet_tree_width = ini.GetInt("Global", "CabinetViewWidth", sizes_.cabinet_tree_width);
            window_pos = ini.GetString("Global", "WindowPos", "");
        }
        if (locked) app_.UnlockProfile();
    }
    // Marks the stored sizes as read, which AppliesStoredSizes takes into account.
    sizes_read_ = true;
    // Sizes that depend on those read follow them.
    sizes_.message_log_height = sizes_.local_file_list_height = sizes_.server_file_list_height =
        sizes_.server_folder_tree_width = -1;
    ComputeDefaultPaneSizes(sizes_, width(), height(), BarsHeight());
    const std::optional<WindowPlacement> placement = ParseWindowPos(window_pos);
    if (placement) {
        // The normal rectangle is kept inside the screen that is there now.
        QRect normal(QPoint(placement->left, placement->top),
                     QPoint(placement->right - 1, placement->bottom - 1));
        if (const QScreen* screen = this->screen()) {
            const QRect avail = screen->availableGeometry();
            normal.setWidth(std::min(normal.width(), avail.width()));
            normal.setHeight(std::min(normal.height(), avail.height()));
            // Shrunk to the screen first, then moved inside it. On a 1920-wide screen from 0, a
            // rectangle 800 wide at left 1500 moves to left 1120.
            normal.moveLeft(std::clamp(normal.left(), avail.left(), avail.right() - normal.width() + 1));
            normal.moveTop(std::clamp(normal.top(), avail.top(), avail.bottom() - normal.height() + 1));
        }
        // An empty stored rectangle leaves the geometry as it is.
        if (normal.width() > 0 && normal.height() > 0) setGeometry(normal);
        // The stored show command and the requested one together decide how the window shows.
        n = static_cast<int>(ShowCommandToApply(placement->show_command, n));
    }
    activate(n);
    // A window whose size did not change meets no resize: the stored sizes go in now.
    ResizeState state{layout_pending_, sizes_read_, isMinimized(), in_tray_, height()};
    if (AppliesStoredSizes(state)) {
        ApplySizes();
        layout_pending_ = false;
    }
}

// Saves the normal geometry when valid, so a maximised or minimised window stores the rectangle it
// restores to.
void CMainFrame::SaveWindowState() {
    WindowPlacement p;
    const QRect normal = normalGeometry().isValid() ? normalGeometry() : geometry();
    p.left = normal.left();
    p.top = normal.top();
    // Stored one past the inclusive right and bottom, the form ActivateFrame reads back.
    p.right = normal.right() + 1;
    p.bottom = normal.bottom() + 1;
    p.show_command = isMaximized() ? kShowMaximized : isMinimized() ? kShowMinimized : kShowNormal;
    // A window minimised from maximised is marked to come back maximised.
    if (isMinimized() && (windowState() & Qt::WindowMaximized)) p.flags |= kPlacementRestoreToMaximized;
    p.show_command = ShowCommandToStore(p, isMinimized());

    // Splitter positions are read only once the layout has been applied; before that sizes_ keeps
    // what was read or computed.
    if (!layout_pending_) {
        sizes_.upper_area_height = splitters_[0]->sizes().value(0);
        sizes_.left_column_width = splitters_[1]->sizes().value(0);
        sizes_.local_folder_tree_height = splitters_[2]->sizes().value(0);
        sizes_.server_tree_row_height = splitters_[3]->sizes().value(0);
        sizes_.cabinet_tree_width = splitters_[4]->sizes().value(0);
    }
    // sizes_ is updated even when nothing is written. Without saving, a profile, or the lock, the
    // profile stays as it was.
    if (app_.do_not_save || !app_.has_profile()) return;
    if (!app_.LockProfile()) return;
    app_.WriteStringSetting("Global", "WindowPos", FormatWindowPos(p));
    app_.WriteIntSetting("Global", "Split1Height", sizes_.upper_area_height);
    app_.WriteIntSetting("Global", "DirectoryViewWidth", sizes_.left_column_width);
    app_.WriteIntSetting("Global", "FolderViewHeight", sizes_.local_folder_tree_height);
    app_.WriteIntSetting("Global", "CabinetViewHeight", sizes_.server_tree_row_height);
    app_.WriteIntSetting("Global", "CabinetViewWidth", sizes_.cabinet_tree_width);
    app_.UnlockProfile();
}

// ---- start-up step ----

void CMainFrame::OnStartupTimer() {
    // Runs at most once. The flag is shared with OnNewVersionResult, so OnPaneReady is called once
    // whichever comes first.
    if (startup_timer_fired_) return;
    startup_timer_fired_ = true;
    startup_timer_.stop();
    app_.OnPaneReady();
}

void CMainFrame::OnNewVersionResult(int result) {
    startup_timer_.stop();
    // Once the timer has given the step, a late version answer is ignored entirely, offer
    // included.
    if (startup_timer_fired_) return;
    // The step comes first, so that start-up goes on whatever the user does with the offer.
    startup_timer_fired_ = true;
    app_.OnPaneReady();
    // The offer needs a zero result, a request and a version newer than this one.
    if (result != 0 || !version_request_ || !CQuarlowwApp::IsNewerVersion(version_request_->version)) return;
    const std::string question = "A new version (" + version_request_->version +
                                 ") is available.\nDo you want to download and install it?\n";
    if (engine::timed_message_box(question, engine::MB_YESNO | engine::MB_ICONQUESTION, 30) != engine::IDYES)
        return;
    DownloadDialogState state{version_request_->version, version_request_->file};
    if (app_.admin().RunDownloadDialog(app_, state) == static_cast<int>(engine::IDOK)) app_.PostExit();
}

void CMainFrame::OnDocLinkFromClipboard() {
    // With no clipboard data or no text, DocLinkFromClipboard is called with no text and still
    // sets pane 0's message.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    const bool has_text = data && data->hasText();
    std::optional<std::string> text;
    if (has_text) text = data->text().toStdString();
    const ClipboardDocLink link = DocLinkFromClipboard(has_text, text);
    SetPaneText(0, Q(link.pane_text));
    // The dialog opens only when a link could be read from the text.
    if (link.link) app_.ShowDocLinkDialog(*link.link);
}

// ---- tray ----

void CMainFrame::MinimizeToTray() {
    if (in_tray_) return;
    // After the tray failed once, minimising only minimises the window, with no new attempts.
    if (tray_unavailable_) {
        if (!isMinimized()) showMinimized();
        return;
    }
    TryTrayIcon(1);
}

// attempt counts from 1. Each failure waits kTrayRetry, scaled, until kTrayAttempts is reached;
// then the tray is marked unavailable.
void CMainFrame::TryTrayIcon(int attempt) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        if (!tray_) {
            // Created once and kept for later minimises; without a window icon the style's network
            // drive icon is used.
            tray_ = new QSystemTrayIcon(
                windowIcon().isNull() ? style()->standardIcon(QStyle::SP_DriveNetIcon) : windowIcon(), this);
            std::string tip = app_.product_name;
            // An alternate instance adds its server and port to the tip, which is cut to 127
            // characters.
            if (app_.alternate_instance) tip += " " + app_.server + ":" + std::to_string(app_.port);
            tray_->setToolTip(Cut(tip, 127));
            connect(tray_, &QSystemTrayIcon::activated, this,
                    [this](QSystemTrayIcon::ActivationReason reason) {
                        if (reason == QSystemTrayIcon::Trigger) RestoreFromTray();
                        if (reason == QSystemTrayIcon::Context) ShowTrayMenu();
                    });
        }
        // The icon is shown before the window hides, so the program stays reachable.
        tray_->show();
        in_tray_ = true;
        hide();
        return;
    }
    if (attempt < kTrayAttempts) {
        QTimer::singleShot(platform::Scaled(kTrayRetry), this, [this, attempt] { TryTrayIcon(attempt + 1); });
        return;
    }
    // No notification area: the window stays reachable, minimised, and the next minimise does
    // not try again.
    tray_unavailable_ = true;
    app_.AddMessage("Unable to set tray icon, error=0", 3);
    if (!isMinimized()) showMinimized();
}

void CMainFrame::FillTrayMenu(QMenu& menu) {
    // The show-window action is created on first use and reused afterwards; its text is reset
    // every time to the current product name.
    menu.addAction(action(cmd::kShowWindow)
                       ? action(cmd::kShowWindow)
                       : MakeAction(cmd::kShowWindow, Q("Show " + app_.product_name + " Window")));
    action(cmd::kShowWindow)->setText(Q("Show " + app_.product_name + " Window"));
    menu.addSeparator();
    // Refreshed first so the schedule entries copy up-to-date enabled states and tool tips.
    RefreshCommandStates();
    // The tray names the schedule commands its own way; each entry runs the window's command.
    const std::pair<int, const char*> schedule_entries[] = {
        {cmd::kViewSchedule, "&Display Scheduled Transfers"},
        {cmd::kViewScheduleLog, "Display Scheduled Transfers &Log"},
        {cmd::kStartScheduling, "S&tart Scheduling"},
        {cmd::kStopScheduling, "Sto&p Scheduling"},
    };
    for (const auto& [command, text] : schedule_entries) {
        // These entries belong to the menu and go with it; each runs the shared command through
        // RunCommand, which checks it again.
        QAction* entry = menu.addAction(QString::fromLatin1(text));
        entry->setData(command);
        if (QAction* a = action(command)) {
            entry->setEnabled(a->isEnabled());
            entry->setToolTip(a->toolTip());
        }
        const int c = command;
        connect(entry, &QAction::triggered, this, [this, c] { RunCommand(c); });
    }
    menu.addAction(action(cmd::kNotifications));
    menu.addSeparator();
    menu.addAction(action(cmd::kExit));
}

void CMainFrame::ShowTrayMenu() {
    QMenu menu(this);
    FillTrayMenu(menu);
    // Blocks until the menu closes; the stack menu and its own entries are then destroyed.
    menu.exec(QCursor::pos());
}

void CMainFrame::RestoreFromTray() {
    // Restores and activates the window before hiding the icon, and clears in_tray_ so the next
    // minimise can use the tray again.
    showNormal();
    activateWindow();
    if (tray_) tray_->hide();
    in_tray_ = false;
}

bool CMainFrame::ShowBalloon(const std::string& text, const std::string& title) {
    // Needs a visible tray icon; otherwise returns false and shows nothing. The title is cut to 63
    // characters and the text to 255.
    if (!tray_ || !tray_->isVisible()) return false;
    tray_->showMessage(Cut(title, 63), Cut(text, 255), QSystemTrayIcon::Information, 0);
    return true;
}

// ---- messages of other threads ----

void CMainFrame::OnWindowMessage(uint32_t message, uintptr_t wparam, const std::string& text) {
    switch (message) {
        case kWmCommand:
            if (wparam == static_cast<uintptr_t>(cmd::kExit)) OnExit();
            break;
        case WM_SCHEDULER_STOPPED:
            OnSchedulerStopped(static_cast<int>(wparam));
            break;
        case WM_ADD_LOG_MESSAGE:
            OnSchedulerStatus(text);
            break;
        case WM_VERSION_INFO_READY:
            OnNewVersionResult(static_cast<int>(wparam));
            break;
        case WM_SCHEDULE_RESULT:
            OnItemStatus(text, wparam == 0);
            break;
        default:
            break;
    }
}

void CMainFrame::OnSchedulerStatus(const std::string& text) {
    app_.AddMessage(text, 3);
    // A balloon appears only while in the tray with notifications on, and only for texts with ":
    // Started" or ": Finished"; every text is logged.
    if (in_tray_ && app_.Notifications &&
        (text.find(": Started") != std::string::npos || text.find(": Finished") != std::string::npos))
        ShowBalloon(text, "Scheduler Status");
}

void CMainFrame::OnItemStatus(const std::string& text, bool send_to_server) {
    app_.AddMessage(text, 3, false);
    // wparam 0 in the posted message means the text also goes to the server.
    if (send_to_server) app_.SendServerMessage(&text, nullptr);
}

void CMainFrame::OnSchedulerStopped(int status) {
    app_.AddMessage("SCH thread stopped", 0);
    // Marks the scheduler stopped and refreshes, so start and stop scheduling and "SCH" follow.
    app_.scheduler_started = false;
    RefreshCommandStates();
    // Only a close that was waiting for the scheduler goes on from here.
    if (!terminating_) return;
    terminating_ = false;
    SetPaneText(0, QString::fromLatin1(kIdleText));
    // Status 1 asks before going on; a no leaves the program running with the idle text back.
    if (status == 1 &&
        engine::timed_message_box("Scheduler has terminated. Continue terminating " + app_.product_name + "?",
                                  engine::MB_YESNO, 0) != engine::IDYES)
        return;
    // Set so that a close following the exit request skips the next-run warning.
    exit_after_scheduler_ = true;
    app_.PostExit();
}

// ---- end ----

void CMainFrame::OnExit() {
    // Clearing the flag makes the close end the program instead of minimising to the tray.
    close_confirmation_ = false;
    close();
}

void CMainFrame::OnQueryEndSession() {
    app_.AddMessage("Shutdown query received", 3);
}

void CMainFrame::OnEndSession() {
    app_.AddMessage("Shutdown message received", 0);
    close_confirmation_ = false;
    // Nothing may wait for an answer while the desktop goes away.
    exit_after_scheduler_ = true;
    close();
}

// Returns true only when the window may close. Otherwise it minimises to the tray, is cancelled by
// the user, or waits for the scheduler, which OnSchedulerStopped later continues.
bool CMainFrame::RunCloseSequence() {
    if (close_confirmation_) {
        MinimizeToTray();
        return false;
    }
    if (!exit_after_scheduler_ && app_.WarnOnExit && !app_.MachineShutdownPending()) {
        std::tm next = app_.GetSchedules().GetNextRunTime();
        // A next run time of 31 December 9999 shows no warning.
        if (!(next.tm_year == 9999 - 1900 && next.tm_mon == 11 && next.tm_mday == 31)) {
            char when[128];
            // mktime normalises the time and fills in the weekday that %A prints.
            std::mktime(&next);
            std::strftime(when, sizeof when, "%A, %B %d, %Y %I:%M %p", &next);
            const std::string text =
                std::string("Your next scheduled transfer is due to run at ") + when + ".\n\n" +
                "This program must be running to run scheduled transfers. Terminating this program will "
                "prevent "
                "scheduled transfers from occuring.\n\n" +
                "Click OK to continue terminating the program or CANCEL to resume the program.";
            if (engine::timed_message_box(text, engine::MB_OKCANCEL | engine::MB_ICONEXCLAMATION, 0) !=
                engine::IDOK)
                return false;
        }
    }
    // The skip flag counts for one close only.
    exit_after_scheduler_ = false;
    // Set before stopping the workers, so the status text and OnSchedulerStopped know a close is
    // waiting.
    terminating_ = true;
    app_.StopWorkerThreads();
    // A scheduler still running makes this close wait, with the terminating text shown.
    if (app_.IsLocalSchedulerRunning()) {
        SetPaneText(0, QString::fromLatin1(kTerminatingText));
        return false;
    }
    terminating_ = false;
    app_.DisconnectScheduleServer();
    SaveWindowState();
    if (!app_.do_not_save && app_.has_profile()) {
        std::string sessions;
        {
            std::lock_guard<std::mutex> guard(app_.sessions_mutex);
            sessions = app_.open_sessions;
        }
        app_.WriteStringSetting("Global", "Pid", sessions);
    }
    return true;
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // Once a close has gone through, any later close event is accepted without running the
    // sequence again.
    if (closed_) {
        event->accept();
        return;
    }
    if (!RunCloseSequence()) {
        event->ignore();
        return;
    }
    // From here on, command refreshes are skipped.
    closed_ = true;
    if (tray_) tray_->hide();
    event->accept();
}
