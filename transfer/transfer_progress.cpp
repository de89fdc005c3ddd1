/*
 * Runs one transfer request under a modal progress dialog. BeginStep logs the step. StartTransfer
 * asks for a password when none is set, then starts an engine thread, a 250 ms refresh timer and
 * the animation. The engine posts WM_TRANSFER_WORK_DONE and WM_TRANSFER_THREAD_ENDED to a
 * registered window handle; these are queued to the dialog's thread. The progress rules then
 * decide whether to hand the step over, restart it, log on again, let a driver start the next
 * file, or end. EndDialog is the single way out and ignores repeat calls. ended_, running_ and the
 * model's cancelling state are shared by the timer, the cancel question and the message handlers.
 */
#include "transfer/transfer_progress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <mutex>

#include "app/admin_services.h"
#include "app/application.h"
#include "app/command_runner.h"
#include "app/dialog_support.h"
#include "app/server_error.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "engine/transferrequest.h"
#include "platform/text.h"

namespace {

// The bars and texts are refreshed four times a second from the request's counters.
constexpr int kTimerMs = 250;
// With 16 frames, one crossing of the page takes about 1.9 s (16 × 120 ms) before it jumps back to
// the start.
constexpr int kAnimationFrameMs = 120;

// Ids and texts pair by index. 3 is the help button's control id, set in the constructor, and 0
// and nullptr end the lists.
const int kToolTipIds[] = {engine::IDCANCEL, IDC_PROGRESS_FILE_BAR, IDC_PROGRESS_TOTAL_BAR, 3, 0};
const char* const kToolTipTexts[] = {
    "Cancel Button\n\nClick here to cancel the transfer.",
    "This bar displays the progress of the current file transfer.",
    "This bar displays the progress of the total file transfer.",
    "Help Button\n\nClick to display help on this dialog.",
    nullptr,
};

// The frame the engine hand-over sees: the dialog receives the engine's messages, the status bar
// and the busy commands stay the application's.
class ProgressFrame : public AppRunnerFrame {
  public:
    ProgressFrame(CQuarlowwApp& app, platform::WindowHandle handle) : AppRunnerFrame(app), handle_(handle) {}
    // Only the owner handle is replaced, so engine messages reach this dialog's registered handle.
    // Every other frame service stays AppRunnerFrame's.
    platform::WindowHandle OwnerHandle() const override { return handle_; }

  private:
    platform::WindowHandle handle_;
};

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// A page that travels from the computer to the archive while a step runs.
class ProgressAnimation : public QWidget {
  public:
    explicit ProgressAnimation(QWidget* parent) : QWidget(parent) {
        setFixedSize(272, 40);
        QObject::connect(&frames_, &QTimer::timeout, this, [this] {
            // The counter wraps at kFrames, so the page crosses from left to right and then starts
            // again at the left.
            frame_ = (frame_ + 1) % kFrames;
            update();
        });
    }
    void Play() {
        // Each play starts from the leftmost position.
        frame_ = 0;
        frames_.start(kAnimationFrameMs);
    }
    void Stop() {
        frames_.stop();
        // Resetting the frame and repainting removes the moving page, because paintEvent draws it
        // only while the timer runs.
        frame_ = 0;
        update();
    }
    bool playing() const { return frames_.isActive(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor ink = palette().color(QPalette::WindowText);
        // The computer on the left, the archive's cabinet on the right.
        p.setPen(ink);
        p.setBrush(palette().color(QPalette::Base));
        p.drawRect(QRectF(4, 6, 34, 22));
        p.drawRect(QRectF(14, 30, 14, 4));
        p.drawRect(QRectF(width() - 36, 4, 30, 32));
        p.drawLine(QPointF(width() - 36, 15), QPointF(width() - 6, 15));
        p.drawLine(QPointF(width() - 36, 26), QPointF(width() - 6, 26));
        // When stopped, only the computer and the cabinet are drawn.
        if (!frames_.isActive()) return;
        const double from = 44, to = width() - 58;
        // At the fixed width of 272 the page moves from x 44 to 214. For example, frame 8 of 0..15
        // puts it at 44 + 170 × 8 / 15 ≈ 134.7.
        const double x = from + (to - from) * frame_ / (kFrames - 1);
        p.setBrush(palette().color(QPalette::Highlight));
        p.drawRect(QRectF(x, 10, 12, 16));
    }

  private:
    static constexpr int kFrames = 16;
    QTimer frames_;
    int frame_ = 0;
};

CTransferProgress::CTransferProgress(CQuarlowwApp& app, QWidget* parent) : QDialog(parent), app_(app) {
    setObjectName(QStringLiteral("CTransferProgress"));
    setWindowTitle(QStringLiteral("Progress"));
    // The dialog is only modal inside exec, and DoModal calls exec only after the first step has
    // started.
    setModal(true);

    auto* top = new QVBoxLayout(this);
    animation_ = new ProgressAnimation(this);
    SetControlId(animation_, IDC_PROGRESS_ANIMATION);
    top->addWidget(animation_, 0, Qt::AlignHCenter);
    file_name_ = new QLabel(QStringLiteral("Filename"), this);
    file_name_->setObjectName(QStringLiteral("filename"));
    file_name_->setMinimumWidth(380);
    // Plain text, so a file name holding markup-like characters is shown exactly as given.
    file_name_->setTextFormat(Qt::PlainText);
    SetControlId(file_name_, IDC_PROGRESS_FILENAME);
    top->addWidget(file_name_);

    auto* group = new QGroupBox(QStringLiteral("Progress"), this);
    auto* inner = new QVBoxLayout(group);
    inner->addWidget(new QLabel(QStringLiteral("Current file:"), group));
    file_bar_ = new QProgressBar(group);
    file_bar_->setObjectName(QStringLiteral("fileBar"));
    // Both bars run from 0 to 100, the range of the percentages that Show receives from the model.
    file_bar_->setRange(0, 100);
    file_bar_->setValue(0);
    SetControlId(file_bar_, IDC_PROGRESS_FILE_BAR);
    inner->addWidget(file_bar_);
    file_text_ = new QLabel(QStringLiteral("Progress"), group);
    file_text_->setObjectName(QStringLiteral("fileText"));
    file_text_->setTextFormat(Qt::PlainText);
    SetControlId(file_text_, IDC_PROGRESS_FILE_TEXT);
    inner->addWidget(file_text_);
    inner->addSpacing(6);
    inner->addWidget(new QLabel(QStringLiteral("All files:"), group));
    total_bar_ = new QProgressBar(group);
    total_bar_->setObjectName(QStringLiteral("totalBar"));
    total_bar_->setRange(0, 100);
    total_bar_->setValue(0);
    SetControlId(total_bar_, IDC_PROGRESS_TOTAL_BAR);
    inner->addWidget(total_bar_);
    total_text_ = new QLabel(QStringLiteral("Total Progress"), group);
    total_text_->setObjectName(QStringLiteral("totalText"));
    total_text_->setTextFormat(Qt::PlainText);
    SetControlId(total_text_, IDC_PROGRESS_TOTAL_TEXT);
    inner->addWidget(total_text_);
    top->addWidget(group);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_ = new QPushButton(QStringLiteral("&Cancel"), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    // Cancel is the default button, so Enter asks the cancel question just as Escape does through
    // reject.
    cancel_->setDefault(true);
    SetControlId(cancel_, engine::IDCANCEL);
    help_ = new QPushButton(QStringLiteral("&Help"), this);
    help_->setObjectName(QStringLiteral("help"));
    // Not auto-default, so moving focus to Help does not take Enter away from Cancel.
    help_->setAutoDefault(false);
    SetControlId(help_, 3);
    buttons->addWidget(cancel_);
    buttons->addWidget(help_);
    top->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(help_, &QPushButton::clicked, this, [this] { OnHelp(); });

    // The timer starts only in StartTransfer, once an engine thread is running.
    timer_.setInterval(kTimerMs);
    connect(&timer_, &QTimer::timeout, this, [this] { OnTimer(); });

    // The engine posts from its own thread; the message is carried to this dialog's thread and
    // dropped there if the dialog has gone meanwhile.
    QPointer<CTransferProgress> self(this);
    handle_ = platform::RegisterWindow([self](const platform::WindowMessage& m) {
        // The id and wparam are copied into the queued call, because the message reference does
        // not outlive this callback.
        const uint32_t id = m.message;
        const uintptr_t wparam = m.wparam;
        QMetaObject::invokeMethod(
            qApp,
            [self, id, wparam] {
                if (self) self->OnWindowMessage(id, wparam);
            },
            Qt::QueuedConnection);
    });
    // The frame carries the registered handle, so the engine thread started with this frame posts
    // to this dialog.
    frame_ = std::make_unique<ProgressFrame>(app_, handle_);
}

CTransferProgress::~CTransferProgress() {
    // No later message of the session reaches a dialog that is gone.
    platform::UnregisterWindow(handle_);
}

void CTransferProgress::SetRequest(engine::TransferRequest* request) {
    // The dialog never deletes the request. It must stay alive for the whole run, while the engine
    // thread also uses it.
    request_ = request;
}

void CTransferProgress::SetDriver(ProgressDriver* driver) {
    // Optional. Without a driver, every step that finishes ends the dialog.
    driver_ = driver;
}

void CTransferProgress::SetFileNameText(const std::string& text) {
    file_name_text_ = text;
    file_name_->setText(Q(text));
}

int CTransferProgress::ReturnCode() const {
    return return_code_;
}

int CTransferProgress::DoModal() {
    // Without a request nothing runs and the answer is IDCANCEL.
    if (!request_) return static_cast<int>(engine::IDCANCEL);
    ended_ = false;
    OnInitDialog();
    // The log-on prompt was cancelled, or the engine could not be started: nothing to show.
    if (ended_) return end_result_;
    // running_ tells EndDialog whether exec is active and must be ended with done. Before exec,
    // EndDialog only records end_result_, which DoModal then returns.
    running_ = true;
    const int result = exec();
    running_ = false;
    return result;
}

void CTransferProgress::EndDialog(int result) {
    // Later calls are ignored, so the first result stands even if a queued engine message arrives
    // afterwards.
    if (ended_) return;
    ended_ = true;
    end_result_ = result;
    timer_.stop();
    StopAnimation();
    // The transfer has ended under the question: there is nothing left to cancel, and its result
    // is what the user sees next.
    if (asking_cancel_)
        for (QMessageBox* box : findChildren<QMessageBox*>(Qt::FindDirectChildrenOnly))
            if (box->isVisible()) box->reject();
    if (running_) done(result);
}

void CTransferProgress::OnInitDialog() {
    restarted_ = false;
    InstallToolTips(this, kToolTipIds, kToolTipTexts);
    setWindowTitle(Q(app_.title_prefix) + QStringLiteral(" ") + windowTitle());
    BeginStep();
}

void CTransferProgress::BeginStep() {
    engine::TransferRequest& r = *request_;
    // saved_function_ lets the hand-over and the restart flags go back to this step once the
    // request's function has been changed meanwhile.
    saved_function_ = r.function;
    // The logon restart count starts again for every step, including each step a driver starts.
    logon_restarts_ = 0;
    const progress::StepFields step{r.function, r.flags, r.local_path, r.server_name, r.area, r.password};
    const bool info = progress::IsInformationStep(r.function);
    // The model is told whether this is an information step, and such a step also gets its own
    // title.
    model_.Start(info);
    if (info) setWindowTitle(Q(app_.title_prefix) + QStringLiteral(" Retrieving Server Information..."));
    step_line_ = progress::StepLine(step);
    AddLine(step_line_);
    app_.WriteLogFile(step_line_);
    // FileNameText receives the current text as its second input, so the step decides whether the
    // name given by SetFileNameText is kept.
    file_name_text_ = progress::FileNameText(step, file_name_text_);
    file_name_->setText(Q(file_name_text_));
    StartTransfer();
}

bool CTransferProgress::StartTransfer() {
    engine::TransferRequest& r = *request_;
    // An empty password, or one holding only "?", means a logon prompt comes first.
    if (r.password.empty() || IsSingleChar(r.password, '?')) {
        PasswordDialogState state;
        state.server = r.server_host;
        state.enterprise = r.enterprise;
        state.userid = r.userid;
        const int answer = app_.admin().RunPasswordDialog(app_, state);
        if (answer != static_cast<int>(engine::IDOK)) {
            app_.logged_on_identity.clear();
            app_.UpdateStatusText();
            frame_->SetPaneText("You are not logged on");
            frame_->RefreshSelectionStatus();
            // The password dialog's answer becomes the result. Called from DoModal, this ends the
            // run before exec starts; called on a later logon retry, it closes the running dialog.
            return_code_ = 8;
            // A caller that held the idle session to fill the request lets it go again.
            engine::release_idle_session(request_);
            EndDialog(answer);
            return false;
        }
        r.password = state.password;
        r.userid = state.userid;
        r.enterprise = state.enterprise;
    }
    // Restarts the model in the mode the step already has, for each new attempt.
    model_.Start(model_.information_mode());
    // Reset before every start, so a cancel signalled during an earlier attempt does not stop this
    // one at once.
    r.cancel_event.Reset();
    // The step is handed over once the new session has logged on: it waits for it meanwhile.
    if (!app_.StartTransferThread(frame_.get(), request_, true)) {
        // An engine thread that would not stop still holds the request; the user was told.
        return_code_ = 8;
        EndDialog(static_cast<int>(engine::IDCANCEL));
        return false;
    }
    // The timer, the animation and the Cancel button come alive only once the thread has started.
    timer_.start();
    StartAnimation();
    cancel_->setEnabled(true);
    return true;
}

progress::Counters CTransferProgress::ReadCounters() const {
    const engine::TransferRequest& r = *request_;
    progress::Counters c;
    // The counters the engine thread updates are atomics read relaxed, so the values in one
    // reading may come from slightly different moments.
    c.done = r.bytes_transferred.load(std::memory_order_relaxed);
    c.size = r.local_size.load(std::memory_order_relaxed);
    c.batch_done = r.batch_bytes_done.load(std::memory_order_relaxed);
    c.batch_total = r.batch_bytes_total;
    c.file_number = r.file_number;
    c.file_count = r.file_count;
    return c;
}

void CTransferProgress::Show(const progress::View& v) {
    // The bars move only when the size is known; the texts are set either way.
    if (v.size_known) {
        file_bar_->setValue(v.file_percent);
        total_bar_->setValue(v.batch_percent);
    }
    file_text_->setText(Q(v.progress));
    total_text_->setText(Q(v.total));
    // An empty caption keeps the current title.
    if (!v.caption.empty()) setWindowTitle(Q(v.caption));
    file_name_->setText(Q(file_name_text_));
}

void CTransferProgress::OnTimer() {
    Show(model_.Tick(ReadCounters()));
}

void CTransferProgress::reject() {
    OnCancel();
}

void CTransferProgress::closeEvent(QCloseEvent* event) {
    // The close box never closes the dialog directly. It asks the cancel question, and the dialog
    // ends through EndDialog once the engine answers.
    event->ignore();
    if (!ended_) OnCancel();
}

void CTransferProgress::keyPressEvent(QKeyEvent* event) {
    // F1 opens the same help topic as the Help button.
    if (event->key() == Qt::Key_F1) {
        OnHelp();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CTransferProgress::OnHelp() {
    ShowHelpTopic(this, kTransferProgressHelpPage);
}

void CTransferProgress::OnCancel() {
    // Once confirmed, the dialog waits for the engine's answer: asking again would change nothing.
    if (ended_ || model_.cancelling()) return;
    // While set, EndDialog closes this question if the transfer ends underneath it.
    asking_cancel_ = true;
    const uint32_t answer =
        engine::timed_message_box("Cancel the transfer?", engine::MB_YESNO | engine::MB_ICONEXCLAMATION, 0);
    asking_cancel_ = false;
    if (answer != engine::IDYES) return;
    // The engine may have answered while the question was open.
    if (ended_) return;
    timer_.stop();
    cancel_->setEnabled(false);
    StopAnimation();
    setWindowTitle(QStringLiteral("Cancel in Progress..."));
    file_name_->setText(Q(file_name_text_));
    // The engine is told through the request's cancel event. The dialog stays open until the
    // engine's own message ends it.
    request_->cancel_event.Set();
    model_.SetCancelling(true);
}

void CTransferProgress::ShowTransferError(int return_code) {
    request_->logon_failure = 0;
    if (model_.cancelling()) return;
    ReportServerError(return_code, *request_);
}

void CTransferProgress::OnWindowMessage(uint32_t message, uintptr_t wparam) {
    // Messages that arrive after the end, or while no request is set, are dropped.
    if (ended_ || !request_) return;
    if (message == engine::WM_TRANSFER_WORK_DONE) OnTransferWorkDone();
    if (message == engine::WM_TRANSFER_THREAD_ENDED) OnTransferThreadEnded(wparam);
}

RestartInput CTransferProgress::Input() const {
    // Gathers the restart inputs shared by the work-done and thread-ended rules; each caller adds
    // the function itself.
    RestartInput in;
    in.return_code = request_->return_code;
    in.engine_class = request_->logon_failure;
    in.restarted = restarted_;
    in.cancelling = model_.cancelling();
    in.restart_count = logon_restarts_;
    return in;
}

void CTransferProgress::OnTransferWorkDone() {
    engine::TransferRequest& r = *request_;
    // Copied first, because a hand-over puts saved_function_ back into the request.
    const std::string function = r.function;
    RestartInput in = Input();
    in.function = function;
    const progress::Next next = progress::AfterWorkDone(in);
    if (next == progress::Next::kNothing) return;
    if (next == progress::Next::kHandOver) {
        // The logon finished: the saved step goes to the logged-on session with its return code
        // cleared.
        app_.AfterLogon(r);
        // A session that ended on its idle time-out meanwhile tells so by its end, which starts a
        // new one for the step.
        if (!engine::hold_idle_session(request_)) return;
        r.function = saved_function_;
        r.return_code = 0;
        engine::hand_over_work(request_);
        return;
    }
    // A logon whose step is not handed over (cancelled meanwhile): its session may idle out.
    if (function == "logon") engine::release_idle_session(request_);

    // The step is over; the session waits for work, so the request is the dialog's again.
    if (function == "logon" && model_.cancelling()) r.return_code = 20;
    app_.WriteLogFile("Transfer Finished");
    restarted_ = false;
    // The restart and local-copy flags are cleared so the next step starts fresh.
    r.flags &= ~uint32_t{engine::TF_RESTARTED | engine::TF_LOCAL_COPY_DONE};
    Show(progress::ProgressModel::WorkDoneView(ReadCounters()));
    timer_.stop();
    return_code_ = r.return_code;
    ShowTransferError(return_code_);
    AddLine(platform::strprintf("Transfer completed with rc=%d", return_code_));
    // The rules for this function and return code decide whether the request's message lines go to
    // the application.
    if (progress::BlockAfterWorkDone(function, return_code_)) app_.AddMessageLines(request_, false);
    // Only put and get count: the application's statistics leave out every other function.
    if (function != "list") app_.AddTransferStats(function, r.bytes_transferred, model_.ElapsedSeconds());
    StopAnimation();
    // A driver that starts another file begins a new step and keeps the dialog open.
    if (OfferToDriver()) return;
    if (model_.cancelling() || r.logon_failure == kFailureUserCancelled) {
        EndDialog(static_cast<int>(engine::IDCANCEL));
        return;
    }
    // Whole only when the step did its work: a failed one never reads as all sent.
    if (return_code_ <= 4) total_bar_->setValue(100);
    EndDialog(static_cast<int>(engine::IDOK));
}

void CTransferProgress::OnTransferThreadEnded(uintptr_t thread_id) {
    engine::TransferRequest& r = *request_;
    // The end of a session the dialog has already moved on from (one that quit after its work,
    // before the next step's session started) says nothing about the step now running.
    if (thread_id != 0 && r.thread_id != 0 && thread_id != r.thread_id) return;
    file_name_->setText(Q(file_name_text_));
    timer_.stop();
    return_code_ = r.return_code;
    // The thread is gone, so the request is no longer marked busy.
    r.busy = 0;

    RestartInput in = Input();
    in.function = r.function;
    // Decided before any error is shown. kNothing ends the run, kStartAgain retries as is, and
    // kRestart retries with restart flags; anything else is reported first.
    const progress::Next before = progress::BeforeReport(in);
    if (before == progress::Next::kNothing) {
        // "quit": only the driver and the end.
        if (OfferToDriver()) return;
        StopAnimation();
        EndDialog(static_cast<int>(model_.cancelling() ? engine::IDCANCEL : engine::IDOK));
        return;
    }
    if (before == progress::Next::kStartAgain) {
        StartTransfer();
        return;
    }
    if (before == progress::Next::kRestart) {
        restarted_ = true;
        // The restart flags come from the step's saved function, not from the function the request
        // holds now.
        r.flags = progress::RestartFlags(saved_function_, r.flags);
        ClearMessageLines();
        AddLine(step_line_ + " Restart");
        StartTransfer();
        return;
    }

    ShowTransferError(return_code_);
    in.failure_class = r.logon_failure;
    // AfterReport is asked twice with the same input: once to pick the case, and once more below
    // to tell kLogonAgain from kRefused.
    switch (progress::AfterReport(in)) {
        case progress::Next::kLogonAgain:
        case progress::Next::kRefused: {
            // The cleared password makes StartTransfer ask for it again.
            r.password.clear();
            ForgetIdentity();
            // The enterprise the user tried, not one the server named in its refusal.
            app_.AddMessage("Logon failed for enterprise/user: " + app_.enterprise + "/" + r.userid, 1);
            if (progress::AfterReport(in) == progress::Next::kLogonAgain) {
                StartTransfer();
                return;
            }
            break;
        }
        case progress::Next::kRenamed:
            // Without a new name, a rename only restarts the logon, as a redirect does.
            if (!r.new_enterprise.empty()) {
                app_.AddMessage(
                    "Renamed enterprise \"" + app_.enterprise + "\" to \"" + r.new_enterprise + "\"", 2);
                app_.RenameEnterprise(r.new_enterprise);
                r.enterprise = r.new_enterprise;
            }
            [[fallthrough]];
        case progress::Next::kRedirected:
            ForgetIdentity();
            // The count reaches the rules through the next Input as restart_count.
            ++logon_restarts_;
            StartTransfer();
            return;
        default:
            break;
    }
    EndAfterThreadEnded();
}

void CTransferProgress::EndAfterThreadEnded() {
    // Reached for each thread end that led to no retry. It shows the final view, the return-code
    // line and all message lines, then gives the driver its turn or ends.
    engine::TransferRequest& r = *request_;
    const progress::View v = progress::ProgressModel::ThreadEndedView(ReadCounters());
    Show(v);
    AddLine(platform::strprintf("Transfer completed with rc=%d", return_code_));
    app_.AddMessageLines(request_, false);
    if (OfferToDriver()) return;
    StopAnimation();
    if (model_.cancelling() || r.logon_failure == kFailureUserCancelled) {
        EndDialog(static_cast<int>(engine::IDCANCEL));
        return;
    }
    EndDialog(static_cast<int>(engine::IDOK));
}

bool CTransferProgress::OfferToDriver() {
    // Only four pairs of driver kind and function reach a driver. A list result lets a get driver
    // parse it and build the list of files to fetch.
    if (!driver_) return false;
    engine::TransferRequest& r = *request_;
    const bool cancelling = model_.cancelling();
    const DriverKind kind = driver_->Kind();
    bool started = false;
    // The pairs in their fixed order, each for its function word as the request holds it now.
    if (kind == DriverKind::kGet && r.function == "get") {
        started = driver_->AfterTransfer(r.return_code, cancelling) == 0 && driver_->TransferNextFile();
    } else if (kind == DriverKind::kPut && r.function == "put") {
        started = driver_->AfterTransfer(r.return_code, cancelling) == 0 && driver_->TransferNextFile();
    } else if (kind == DriverKind::kGet && r.function == "list") {
        started = driver_->ParseListing(r.return_code, cancelling) == 0 && driver_->BuildTransferList();
    } else if (kind == DriverKind::kWizard && r.function == "put") {
        started = driver_->AfterTransfer(r.return_code, cancelling) == 0 && driver_->TransferNextFile();
    }
    // A driver that stopped may have said why in the request.
    return_code_ = r.return_code;
    // The driver's next file starts as a new step; false tells the caller to end the dialog.
    if (started) BeginStep();
    return started;
}

void CTransferProgress::ForgetIdentity() {
    ClearMessageLines();
    app_.logged_on_identity.clear();
    app_.UpdateStatusText();
}

void CTransferProgress::ClearMessageLines() {
    // Taken with the same recursive lock as the application's log, because the message lines are
    // shared with it.
    std::lock_guard<std::recursive_mutex> guard(app_.log_lock);
    if (request_->message_lines) request_->message_lines->clear();
}

void CTransferProgress::AddLine(const std::string& text) {
    // Each line gets a local time stamp, and the request's password is masked out before the line
    // is stored.
    app_.AppendMessageLine(request_->message_lines, platform::FormatLocalTimeNow("%I:%M %p ") +
                                                        engine::mask_for_log(text, request_->password));
}

void CTransferProgress::StartAnimation() {
    animation_->Play();
}

void CTransferProgress::StopAnimation() {
    animation_->Stop();
}
