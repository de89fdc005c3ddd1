/*
 * Qt side of the window, pane and desktop ports. Nearly every call forwards to the main frame,
 * held in a QPointer that turns null once the frame is deleted, so each call does nothing before
 * CreateMainFrame or after the frame goes. MessageBox turns the engine's packed box type into a
 * QMessageBox and maps the button pressed back to an engine answer. The translator installed by
 * LoadTranslation is owned here and taken out of the application before it is deleted. Files and
 * folders reach the desktop through OpenLocalUrl, which a test can redirect with SetUrlOpener.
 */
#include "app/app_widgets.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <cerrno>

#include "app/about_dialog.h"
#include "app/application.h"
#include "app/dialog_support.h"
#include "app/launchable.h"
#include "engine/answers.h"
#include "window/history_bar.h"
#include "window/main_frame.h"
#include "window/pane_view.h"
#include "window/splash_window.h"

namespace {

// A box type packs its icon in the high nibble and its buttons in the low one: 0x34 selects icon
// 0x30 (Warning) and button code 4.
constexpr uint32_t kIconMask = 0xF0;
constexpr uint32_t kButtonMask = 0x0F;

QMessageBox::Icon IconOf(uint32_t type) {
    switch (type & kIconMask) {
        case 0x10:
            return QMessageBox::Critical;
        case 0x20:
            return QMessageBox::Question;
        case 0x30:
            return QMessageBox::Warning;
        case 0x40:
            return QMessageBox::Information;
        default:
            // Any icon nibble not listed, including zero, gives a box without an icon.
            return QMessageBox::NoIcon;
    }
}

}  // namespace

QtWindowPorts::QtWindowPorts() = default;
// The translator is removed from the application before the unique_ptr deletes it, so the
// application never keeps a pointer to a freed translator.
QtWindowPorts::~QtWindowPorts() {
    if (translator_) QCoreApplication::removeTranslator(translator_.get());
    DestroyFrame();
}

void QtWindowPorts::DestroyFrame() {
    // QPointer::data() is null once the frame is already gone, and deleting null does nothing, so
    // a second call is harmless.
    delete frame_.data();
}

// Blocks in the box's own event loop. With seconds above zero the box closes itself after that
// time and answers IDOK, whatever buttons it shows.
uint32_t QtWindowPorts::MessageBox(const std::string& text, uint32_t type, uint32_t seconds) {
    // The framework's boxes carry the program's name as their caption.
    const CQuarlowwApp* app = GetQuarlowwApp();
    // Over the dialog the user is in, so that the main window never comes up over it.
    QWidget* parent = QApplication::activeModalWidget();
    // With neither a modal dialog nor a frame the parent is null and the box stands on its own.
    if (!parent) parent = frame_.data();
    QMessageBox box(IconOf(type), QString::fromStdString(app ? app->product_name : "Pellary"),
                    QString::fromStdString(text), QMessageBox::NoButton, parent);
    struct ButtonAnswer {
        QMessageBox::StandardButton button;
        uint32_t answer;
    };
    std::vector<ButtonAnswer> buttons;
    // Any button code not listed falls back to a single OK button.
    switch (type & kButtonMask) {
        case engine::MB_OKCANCEL:
            buttons = {{QMessageBox::Ok, engine::IDOK}, {QMessageBox::Cancel, engine::IDCANCEL}};
            break;
        case engine::MB_ABORTRETRYIGNORE:
            buttons = {{QMessageBox::Abort, engine::IDABORT},
                       {QMessageBox::Retry, engine::IDRETRY},
                       {QMessageBox::Ignore, engine::IDIGNORE}};
            break;
        case 3:  // yes, no, cancel
            buttons = {{QMessageBox::Yes, engine::IDYES},
                       {QMessageBox::No, engine::IDNO},
                       {QMessageBox::Cancel, engine::IDCANCEL}};
            break;
        case engine::MB_YESNO:
            buttons = {{QMessageBox::Yes, engine::IDYES}, {QMessageBox::No, engine::IDNO}};
            break;
        case 5:  // retry, cancel
            buttons = {{QMessageBox::Retry, engine::IDRETRY}, {QMessageBox::Cancel, engine::IDCANCEL}};
            break;
        default:
            buttons = {{QMessageBox::Ok, engine::IDOK}};
            break;
    }
    QMessageBox::StandardButtons standard;
    // The flags are built from the same list that maps the answer back, so the two cannot
    // disagree.
    for (const auto& b : buttons) standard |= b.button;
    box.setStandardButtons(standard);
    bool timed_out = false;
    // The timer lives on the stack and dies when this method returns, so it cannot fire into a
    // later box.
    QTimer timer;
    if (seconds > 0) {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &box, [&] {
            timed_out = true;
            // exec() alone cannot tell a timeout from a press of Ok, so the flag records it. A
            // Yes/No box that times out therefore answers IDOK, not IDYES or IDNO.
            box.done(QMessageBox::Ok);
        });
        timer.start(static_cast<int>(seconds) * 1000);
    }
    // exec() returns the StandardButton value of the button pressed, which is matched against the
    // list below.
    int pressed = box.exec();
    if (timed_out) return engine::IDOK;
    for (const auto& b : buttons)
        if (pressed == b.button) return b.answer;
    // Closed with the window's close button: the box's cancel, or its only button; a box without
    // Cancel is aborted.
    if ((type & kButtonMask) == engine::MB_ABORTRETRYIGNORE) return engine::IDABORT;
    return buttons.size() == 1 ? buttons[0].answer : static_cast<uint32_t>(engine::IDCANCEL);
}

bool QtWindowPorts::LoadTranslation(const std::string& path) {
    // errno tells the caller why the load failed: ENOENT for a missing file, EINVAL for one Qt
    // could not load. On either failure the previous translator stays installed.
    if (!QFile::exists(QString::fromStdString(path))) {
        errno = ENOENT;
        return false;
    }
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QString::fromStdString(path))) {
        errno = EINVAL;
        return false;
    }
    // The old translator is removed before the move deletes it, so exactly one translator from
    // this object is installed at a time.
    if (translator_) QCoreApplication::removeTranslator(translator_.get());
    translator_ = std::move(translator);
    QCoreApplication::installTranslator(translator_.get());
    return true;
}

std::string QtWindowPorts::TranslateString(const std::string& builtin) {
    // Every string is looked up in the "StringTable" context with the built-in text as its key; Qt
    // returns the built-in text itself when no translation has it.
    return QCoreApplication::translate("StringTable", builtin.c_str()).toStdString();
}

bool QtWindowPorts::CreateMainFrame(CQuarlowwApp& app) {
    // Always answers true.
    frame_ = new CMainFrame(app);
    // Closing the window then only hides it, so frame_ stays valid until DestroyFrame deletes it.
    frame_->setAttribute(Qt::WA_DeleteOnClose, false);
    frame_->InitialUpdate();
    return true;
}

void QtWindowPorts::SetMainTitle(const std::string& title) {
    if (frame_) frame_->setWindowTitle(QString::fromStdString(title));
}

void QtWindowPorts::ShowMainFrame() {
    if (frame_) frame_->ActivateFrame(-1);
}

platform::WindowHandle QtWindowPorts::MainWindowHandle() const {
    // 0 stands for no window when there is no frame.
    return frame_ ? frame_->handle() : 0;
}

void QtWindowPorts::CloseMainFrame() {
    // Without a frame there is nothing to close, so the event loop is told to quit directly.
    if (frame_)
        frame_->OnEndSession();
    else
        QCoreApplication::quit();
}

// ---- the services' pane calls ----

void QtWindowPorts::ReloadCabinetTree() {
    if (frame_) frame_->ForEachPane([](PaneView& p) { p.ReloadCabinetTree(); });
}

void QtWindowPorts::RefreshLocalFolders() {
    if (frame_) frame_->ForEachPane([](PaneView& p) { p.RefreshLocalFolders(); });
}

void QtWindowPorts::InsertDriveItem(const std::string& drive) {
    if (frame_) frame_->ForEachPane([&](PaneView& p) { p.InsertDriveItem(drive); });
}

void QtWindowPorts::RemoveDriveItem(const std::string& drive) {
    if (frame_) frame_->ForEachPane([&](PaneView& p) { p.RemoveDriveItem(drive); });
}

void QtWindowPorts::ReleaseDrivePath(const std::string& path) {
    if (frame_) frame_->ForEachPane([&](PaneView& p) { p.ReleaseDrivePath(path); });
}

void QtWindowPorts::RefreshLocalFiles() {
    if (frame_) frame_->ForEachPane([](PaneView& p) { p.RefreshLocalFiles(); });
}

void QtWindowPorts::ExpandServerFolders(const std::string& selection) {
    if (frame_) frame_->ForEachPane([&](PaneView& p) { p.ExpandServerFolders(selection); });
}

void QtWindowPorts::RefreshServerFolders() {
    if (frame_) frame_->ForEachPane([](PaneView& p) { p.RefreshServerFolders(); });
}

void QtWindowPorts::ClearServerFolders() {
    if (frame_) frame_->ForEachPane([](PaneView& p) { p.ClearServerFolders(); });
}

void QtWindowPorts::RefreshServerFiles() {
    if (frame_) frame_->ForEachPane([](PaneView& p) { p.RefreshServerFiles(); });
}

void QtWindowPorts::ClearServerFiles() {
    if (frame_) frame_->ForEachPane([](PaneView& p) { p.ClearServerFiles(); });
}

void QtWindowPorts::RequestEnded() {
    // Several ends within one turn of the event loop post only one call, because the flag stays
    // set until that call runs.
    if (!frame_ || request_end_posted_) return;
    request_end_posted_ = true;
    // Within the step that ended the request the panes may still be changing (a walk between its
    // listings, a list about to be filled): they are asked from the event loop, and a pane does
    // nothing while a later request runs; that request's end asks again.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The flag is cleared before the panes are asked, so a request that ends while they
            // handle this one posts a fresh call. The frame is checked again because it may have
            // gone while the call waited in the queue.
            request_end_posted_ = false;
            if (frame_) frame_->ForEachPane([](PaneView& p) { p.RequestEnded(); });
        },
        Qt::QueuedConnection);
}

void QtWindowPorts::LoadSelectionMasks(const std::string& cabinet_mask) {
    if (frame_) frame_->LoadSelectionMasks(cabinet_mask);
}

void QtWindowPorts::SetFolderHistory(int index) {
    // The frame may have no history bar, and then the index is dropped.
    if (frame_ && frame_->history_bar()) frame_->history_bar()->SetFolderHistory(index);
}

void QtWindowPorts::SetSelectionHistory(int index) {
    if (frame_ && frame_->history_bar()) frame_->history_bar()->SetSelectionHistory(index);
}

// The command, the enabled state and the tip are ignored: the frame re-queries every command
// itself.
void QtWindowPorts::EnableCommand(int, bool, const std::string&) {
    // The frame asks every command's target again, once for all the changes of this turn: the
    // busy state has changed.
    if (frame_) frame_->ScheduleCommandRefresh();
}

void QtWindowPorts::SetStatusPane(int pane, const std::string& text) {
    if (frame_) frame_->SetPaneText(pane, QString::fromStdString(text));
}

void QtWindowPorts::ShowProgressBar(const std::string& label, int range) {
    if (frame_) frame_->ShowProgressBar(QString::fromStdString(label), range);
}

void QtWindowPorts::SetProgressBarLabel(const std::string& label) {
    if (frame_) frame_->SetProgressBarLabel(QString::fromStdString(label));
}

void QtWindowPorts::SetProgressBarPosition(int position) {
    if (frame_) frame_->SetProgressBarPosition(position);
}

void QtWindowPorts::HideProgressBar() {
    if (frame_) frame_->HideProgressBar();
}

void QtWindowPorts::EnableSplash() {
    CSplashWnd::SetEnabled(true);
}

void QtWindowPorts::HideSplash() {
    CSplashWnd::HideIfShown();
}

void QtWindowPorts::BeginWaitCursor() {
    // Qt stacks override cursors, so each BeginWaitCursor needs its own EndWaitCursor before the
    // normal cursor returns.
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void QtWindowPorts::EndWaitCursor() {
    QApplication::restoreOverrideCursor();
}

// The window argument is not used; only the screen position reaches the tracker.
void QtWindowPorts::MoveDragImage(int x, int y, const void*) {
    if (frame_) frame_->drag_tracker().MoveImage(QPoint(x, y));
}

void QtWindowPorts::AddServerFolderPath(const std::string& cabinet, const std::string& server_name) {
    if (frame_) frame_->ForEachPane([&](PaneView& p) { p.AddServerFolderPath(cabinet, server_name); });
}

void QtWindowPorts::EndDragImage() {
    if (frame_) frame_->drag_tracker().HideImage();
}

void QtWindowPorts::PumpMessages() {
    // Pending events run inside the caller's stack, so queued work such as the RequestEnded call
    // above can run before this returns.
    QCoreApplication::processEvents();
}

void QtWindowPorts::ShowHelpPage(const std::string& page) {
    ShowHelpTopic(frame_.data(), page);
}

void QtWindowPorts::ShowAboutBox() {
    CAboutDlg about(GetQuarlowwApp(), frame_.data());
    // Modal: blocks until the box is closed; with no frame its parent is null.
    about.exec();
}

// ---- the desktop ----

bool QtWindowPorts::OpenUrl(const std::string& url) {
    // StrictMode makes malformed text an invalid URL, which is refused without asking the desktop.
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    return address.isValid() && QDesktopServices::openUrl(address);
}

bool QtWindowPorts::OpenFile(const std::string& path) {
    const QFileInfo file(QString::fromStdString(path));
    // A missing path, an executable file or one IsLaunchable accepts answers false without opening
    // anything.
    if (!file.exists()) return false;
    // The desktop's opener runs what it takes for a program: a retrieved program, script or
    // desktop entry is refused, and the caller shows its folder instead.
    if (file.isFile() && (file.isExecutable() || IsLaunchable(path))) return false;
    // QMimeDatabase judges by both name and contents, and inherits() also matches subtypes, so a
    // type derived from one listed below is refused as well.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(file);
    // Programs of other systems too: the opener runs them when Wine or a Java runtime is there.
    for (const char* launched :
         {"application/x-executable", "application/x-sharedlib", "application/x-shellscript",
          "application/x-desktop", "application/x-ms-dos-executable", "application/x-msdownload",
          "application/x-ms-ne-executable", "application/x-msi", "application/x-ms-shortcut",
          "application/x-bat", "application/x-java-archive", "application/x-java-jnlp-file",
          "application/vnd.appimage", "application/x-iso9660-appimage"})
        if (type.inherits(QString::fromLatin1(launched))) return false;
    // The absolute path makes a relative argument resolve against the process's current folder
    // before it becomes a file URL.
    return OpenLocalUrl(QUrl::fromLocalFile(file.absoluteFilePath()));
}

bool QtWindowPorts::OpenLocalUrl(const QUrl& url) {
    // An empty std::function means no test opener was set, so the real desktop is used.
    return open_url_ ? open_url_(url) : QDesktopServices::openUrl(url);
}

bool QtWindowPorts::OpenInTextEditor(const std::string& path) {
    const QString file = QString::fromStdString(path);
    if (!QFileInfo(file).isFile()) return false;
    // The desktop opens a file by its type; a log or a file of another type is to be read as
    // text here, so the desktop's application for plain text is asked for and started with it.
    QProcess query;
    query.start(QStringLiteral("xdg-mime"),
                {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("text/plain")});
    // Waits at most 5000 ms. A timeout, a missing xdg-mime or a nonzero exit skips straight to the
    // fallback below.
    if (query.waitForFinished(5000) && query.exitCode() == 0) {
        QString desktop_file = QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
        if (desktop_file.endsWith(QStringLiteral(".desktop"))) {
            // Removes the eight characters of ".desktop", because gtk-launch takes the bare
            // desktop id: "editor.desktop" becomes "editor".
            desktop_file.chop(8);
            // startDetached only reports that gtk-launch started, not that the editor opened the
            // file.
            if (QProcess::startDetached(QStringLiteral("gtk-launch"), {desktop_file, file})) return true;
        }
    }
    // Without those tools a text file still opens in what the desktop has for it.
    if (QMimeDatabase().mimeTypeForFile(file).inherits(QStringLiteral("text/plain")))
        return QDesktopServices::openUrl(QUrl::fromLocalFile(file));
    // A file that is not plain text, with no editor found, is not opened at all.
    return false;
}

bool QtWindowPorts::OpenFolder(const std::string& path) {
    if (!QFileInfo(QString::fromStdString(path)).isDir()) return false;
    // Only an existing folder is handed on, through the same opener that OpenFile uses.
    return OpenLocalUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}
