/*
 * Shows the scheduler's prompts as Qt message boxes through the asker on the user-interface
 * thread. Each box's result is turned into the engine's answer codes. With no asker, each method
 * returns the refusing answer at once.
 */
#include "scheduler/scheduler_prompts_qt.h"

#include <QMessageBox>
#include <QTimer>

#include "engine/answers.h"

SchedulerPromptsQt::SchedulerPromptsQt(Asker ask, DialogRunner run_dialog, Countdown countdown)
    : ask_(std::move(ask)), run_dialog_(std::move(run_dialog)), countdown_(std::move(countdown)) {}

bool SchedulerPromptsQt::AskWaitForTransfers(const std::string& caption) {
    if (!ask_) return false;
    const int answer = ask_(
        [&] {
            QMessageBox box(QMessageBox::Question, QString::fromStdString(caption),
                            QString::fromLatin1(kWaitForTransfersText), QMessageBox::Yes | QMessageBox::No);
            box.setObjectName(QStringLiteral("SchedulerStopQuestion"));
            box.setWindowFlag(Qt::WindowStaysOnTopHint);
            const int result = run_dialog_ ? run_dialog_(box) : box.exec();
            // Any result but Yes, closing the box included, counts as No.
            return result == QMessageBox::Yes ? static_cast<int>(engine::IDYES)
                                              : static_cast<int>(engine::IDNO);
        },
        static_cast<int>(engine::IDNO));
    return answer == static_cast<int>(engine::IDYES);
}

bool SchedulerPromptsQt::RunShutdownCountdown() {
    if (!ask_ || !countdown_) return true;
    // Only IDCANCEL stops the shutdown. With no countdown the shutdown goes on without a window.
    return ask_(countdown_, static_cast<int>(engine::IDOK)) != static_cast<int>(engine::IDCANCEL);
}

void SchedulerPromptsQt::FileStatusUnreadable(const std::string& text) {
    if (!ask_) return;
    ask_(
        [&] {
            QMessageBox box(QMessageBox::Warning, QString(), QString::fromStdString(text), QMessageBox::Ok);
            box.setObjectName(QStringLiteral("SchedulerFileStatusBox"));
            // The timer is a child of the box, so it cannot outlive it. It closes the box with OK
            // after 60 seconds, so an unattended run does not wait.
            QTimer::singleShot(kFileBoxSeconds * 1000, &box, [&box] { box.done(QMessageBox::Ok); });
            run_dialog_ ? run_dialog_(box) : box.exec();
            return static_cast<int>(engine::IDOK);
        },
        static_cast<int>(engine::IDOK));
}
