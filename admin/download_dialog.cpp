/*
 * Fetches the product's latest installer. It checks the version first, unless the caller's state
 * already names a version and a file, then counts down and lets the user choose a folder and start
 * the download while progress is shown. DownloadDialogModel keeps all the state and builds a
 * DownloadView: the dialog passes it each event (timer tick, progress, check done, cancel) and
 * then calls ShowView to copy the view into the widgets. The worker thread reaches the dialog
 * through a registered platform window whose messages are queued onto the Qt event loop.
 * DownloadCancelFlag is shared with the worker through the request's cancel pointer. It is cleared
 * before each new check or download, so a stop meant for an earlier one cannot end it.
 */
#include "admin/download_dialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/application.h"
#include "app/desktop_services.h"
#include "app/dialog_helpers.h"
#include "app/dialog_support.h"
#include "app/version_check.h"
#include "engine/answers.h"
#include "engine/helpers.h"

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

template <class W>
W* WithId(W* widget, int id) {
    SetControlId(widget, id);
    return widget;
}

// OnTimer runs once a second while the model is counting down.
constexpr std::chrono::milliseconds kTick{1000};

}  // namespace

CDownloadDialog::CDownloadDialog(CQuarlowwApp& app, const DownloadDialogState& state, QWidget* parent)
    : QDialog(parent), app_(app), state_(state), model_(app.title_prefix, app.version_text) {
    setObjectName(QStringLiteral("CDownloadDialog"));
    setWindowTitle(QStringLiteral("Download Latest Version"));
    auto* outer = new QVBoxLayout(this);
    version_text_ = WithId(new QLabel, IDC_DOWNLOAD_VERSION);
    instruction_ = WithId(new QLabel, IDC_DOWNLOAD_INSTRUCTION);
    outer->addWidget(version_text_);
    outer->addWidget(instruction_);

    auto* folder_group = new QGroupBox(QStringLiteral("Download To Folder:"));
    auto* folder_row = new QHBoxLayout(folder_group);
    folder_edit_ = WithId(new QLineEdit, IDC_DOWNLOAD_FOLDER);
    folder_edit_->setMinimumWidth(300);
    auto* browse = WithId(new QPushButton(QStringLiteral("Browse")), IDC_DOWNLOAD_BROWSE);
    // Every button has autoDefault off, so Enter always triggers Download, the default button, and
    // not whichever button has focus.
    browse->setAutoDefault(false);
    folder_row->addWidget(folder_edit_, 1);
    folder_row->addWidget(browse);
    outer->addWidget(folder_group);

    outer->addWidget(new QLabel(QStringLiteral("Download progress:")));
    progress_ = WithId(new QProgressBar, IDC_DOWNLOAD_PROGRESS);
    progress_->setRange(0, 100);
    progress_->setTextVisible(false);
    outer->addWidget(progress_);
    progress_text_ = WithId(new QLabel, IDC_DOWNLOAD_PROGRESS_TEXT);
    outer->addWidget(progress_text_);
    countdown_ = WithId(new QLabel, IDC_DOWNLOAD_COUNTDOWN);
    outer->addWidget(countdown_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    download_button_ = WithId(new QPushButton(QStringLiteral("Download")), IDC_DOWNLOAD_OK);
    cancel_button_ = WithId(new QPushButton(QStringLiteral("Cancel")), IDC_DOWNLOAD_CANCEL);
    auto* help = WithId(new QPushButton(QStringLiteral("Help")), IDC_DOWNLOAD_HELP);
    for (QPushButton* b : {download_button_, cancel_button_, help}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    download_button_->setDefault(true);
    outer->addLayout(buttons);

    connect(download_button_, &QPushButton::clicked, this, &CDownloadDialog::OnOK);
    connect(cancel_button_, &QPushButton::clicked, this, &CDownloadDialog::OnCancel);
    connect(browse, &QPushButton::clicked, this, &CDownloadDialog::OnBrowse);
    connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kDownloadHelpPage); });
    connect(&timer_, &QTimer::timeout, this, &CDownloadDialog::OnTimer);

    // The worker posts from its own thread; the messages reach this dialog on the user-interface
    // thread while it exists, and nothing once it has gone.
    QPointer<CDownloadDialog> self(this);
    handle_ = platform::RegisterWindow([self](const platform::WindowMessage& message) {
        const uint32_t id = message.message;
        const uintptr_t wparam = message.wparam;
        const intptr_t lparam = message.lparam;
        // The message fields are copied into the queued lambda, so it never refers to the message
        // itself once this callback has returned.
        QMetaObject::invokeMethod(
            qApp,
            [self, id, wparam, lparam] {
                if (!self) return;
                if (id == WM_VERSION_INFO_READY) self->OnVersionCheckDone(static_cast<int>(wparam));
                if (id == WM_DOWNLOAD_PROGRESS)
                    self->OnDownloadProgress(wparam, static_cast<uint64_t>(std::max<intptr_t>(lparam, 0)));
            },
            Qt::QueuedConnection);
    });
}

CDownloadDialog::~CDownloadDialog() {
    // A check or download still running posts to nothing from here on.
    platform::UnregisterWindow(handle_);
}

// A linear search of every descendant; answers the first control with the id, or nullptr.
QWidget* CDownloadDialog::Control(int id) const {
    for (QWidget* w : findChildren<QWidget*>())
        if (ControlId(w) == id) return w;
    return nullptr;
}

int CDownloadDialog::DoModal() {
    // The guard keeps a second DoModal from starting another check. The timer is stopped after
    // exec so that no tick reaches a dialog that has closed.
    if (!initialised_) OnInitDialog();
    const int result = exec();
    timer_.stop();
    return result;
}

void CDownloadDialog::OnInitDialog() {
    initialised_ = true;
    DownloadCancelFlag = false;
    folder_ = app_.TempDir;
    while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
    request_ = std::make_shared<VersionCheckRequest>();
    request_->cancel = &DownloadCancelFlag;
    // An empty file means nothing is known yet, so a check starts; if the check cannot start, the
    // model shows that there is no version location.
    if (state_.file.empty()) {
        if (app_.StartVersionCheck(request_, handle_))
            model_.BeginVersionCheck();
        else
            model_.NoVersionLocation();
    } else {
        model_.ShowVersionState(state_.version, state_.file, CQuarlowwApp::IsNewerVersion(state_.version));
    }
    folder_edit_->setText(Q(folder_));
    timer_.start(kTick);
    ShowView();
}

void CDownloadDialog::ShowView() {
    const DownloadView& v = model_.view();
    // An empty caption from the model falls back to the title prefix followed by " Download Latest
    // Version".
    setWindowTitle(Q(v.caption.empty() ? app_.title_prefix + " Download Latest Version" : v.caption));
    version_text_->setText(Q(v.version_text));
    instruction_->setText(Q(v.instruction));
    progress_text_->setText(Q(v.progress_text));
    progress_->setValue(v.percent);
    countdown_->setText(Q(v.countdown_text));
    cancel_button_->setText(Q(v.cancel_label));
    download_button_->setEnabled(v.download_enabled);
}

void CDownloadDialog::OnTimer() {
    // When the model's tick answers true, the dialog closes as IDCANCEL; otherwise the timer stops
    // once the model is no longer counting down.
    if (model_.OnTimer()) {
        timer_.stop();
        done(static_cast<int>(engine::IDCANCEL));
        return;
    }
    if (!model_.counting_down()) timer_.stop();
    ShowView();
}

void CDownloadDialog::OnOK() {
    // A second click while a download runs does nothing.
    if (model_.downloading()) return;
    folder_ = folder_edit_->text().toStdString();
    timer_.stop();
    model_.StopCountdown();
    ShowView();
    const int32_t made = engine::create_folder_path(folder_, true, ConfirmCreateFolder);
    // Only a folder that existed, was created (IDOK) or was confirmed with Yes to all goes on; any
    // other answer leaves the dialog open with the countdown already stopped.
    if (made != engine::kFolderExisted && made != static_cast<int32_t>(engine::IDOK) &&
        made != static_cast<int32_t>(engine::IDYESTOALL))
        return;
    // A Stop that came after the last byte of an earlier download must not stop this one.
    DownloadCancelFlag = false;
    const std::optional<std::string> path = model_.BeginDownload(folder_);
    if (!path) {
        // The address names no file that could be saved here: nothing is fetched.
        model_.Failed();
        ShowView();
        engine::timed_message_box(kDownloadFailedText, engine::MB_ICONEXCLAMATION, 0);
        return;
    }
    // A fresh request replaces request_, so OnVersionCheckDone reads the results of this download
    // and not those of the earlier check.
    auto request = std::make_shared<VersionCheckRequest>();
    request->parse = false;
    request->notify_window = handle_;
    request->location = model_.installer_url();
    request->local_file = *path;
    request->replace = false;
    request->cancel = &DownloadCancelFlag;
    request_ = request;
    app_.StartVersionCheckThread(request);
    ShowView();
}

void CDownloadDialog::OnDownloadProgress(uint64_t done, uint64_t total) {
    model_.OnProgress(done, total);
    ShowView();
}

void CDownloadDialog::OnVersionCheckDone(int code) {
    // The flag's current value is passed with the code, and the model answers the next step.
    switch (model_.OnVersionCheckDone(code, DownloadCancelFlag.load())) {
        case DownloadDialogModel::CheckStep::kFailed:
            // Cleared so that the next download is not stopped by this one's cancel.
            DownloadCancelFlag = false;
            ShowView();
            engine::timed_message_box(kDownloadFailedText, engine::MB_ICONEXCLAMATION, 0);
            return;
        case DownloadDialogModel::CheckStep::kShowVersion:
            model_.ShowVersionState(request_->version, request_->file,
                                    CQuarlowwApp::IsNewerVersion(request_->version));
            ShowView();
            return;
        case DownloadDialogModel::CheckStep::kNothing:
            ShowView();
            return;
        case DownloadDialogModel::CheckStep::kAskToInstall:
            break;
    }
    ShowView();
    const std::string path = model_.installer_path();
    // "/tmp/setup.bin" opens "/tmp", and a file directly under the root opens "/"; a path with no
    // slash opens the whole path.
    const size_t slash = path.rfind('/');
    // The user is shown where the installer lies, whatever the answer; it is never run from here.
    if (DesktopServices* d = app_.desktop()) d->OpenFolder(slash == 0 ? "/" : path.substr(0, slash));
    // Yes closes the dialog with IDOK; No leaves it open.
    if (engine::timed_message_box(DownloadSuccessQuestion(path, app_.product_name), engine::MB_YESNO, 0) ==
        engine::IDYES)
        done(static_cast<int>(engine::IDOK));
}

void CDownloadDialog::OnCancel() {
    timer_.stop();
    // When the model answers false, a download is running: the flag is set and the dialog stays
    // open until the worker reports.
    if (model_.OnCancel()) {
        done(static_cast<int>(engine::IDCANCEL));
        return;
    }
    // The worker stops at its next progress and reports the failure.
    DownloadCancelFlag = true;
    ShowView();
}

// Escape and the window's close button go through OnCancel, so a running download is stopped
// instead of the dialog simply closing.
void CDownloadDialog::reject() {
    OnCancel();
}

void CDownloadDialog::OnBrowse() {
    const QString chosen =
        QFileDialog::getExistingDirectory(nullptr, QStringLiteral("Select Folder for Download"),
                                          folder_edit_->text(), QFileDialog::ShowDirsOnly);
    // A cancelled folder choice answers an empty text and leaves the edit unchanged.
    if (!chosen.isEmpty()) folder_edit_->setText(chosen);
}

void CDownloadDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        ShowHelpTopic(this, kDownloadHelpPage);
        return;
    }
    // Every key except F1 takes the default path, so Escape still reaches reject().
    QDialog::keyPressEvent(event);
}
