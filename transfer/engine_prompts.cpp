/*
 * Carries the engine's questions to the thread this object lives on. Ask runs a question at once
 * when called on that thread; from any other thread it posts the question as a queued call and
 * blocks on answered_ until Answer or Shutdown marks the shared Pending answered. mutex_ guards
 * shut_down_, pending_ and every Pending's fields, while one_at_a_time_ lets one engine thread ask
 * at a time. RunDialog records the open dialog so that Shutdown, called on the same thread, can
 * close it with Cancel.
 */
#include "transfer/engine_prompts.h"

#include <QCoreApplication>
#include <QDialog>
#include <QThread>

#include "engine/answers.h"

EnginePrompts::EnginePrompts() = default;

EnginePrompts::~EnginePrompts() {
    Shutdown();
}

int EnginePrompts::Ask(const std::function<int()>& question, int refusing) {
    // With no application object there is no event loop to carry the question, so the refusal is
    // returned at once.
    if (!QCoreApplication::instance()) return refusing;
    // A question asked on the object's own thread runs directly, because posting it and then
    // waiting would block the very thread that has to run it.
    if (QThread::currentThread() == thread()) {
        {
            std::lock_guard lock(mutex_);
            if (shut_down_) return refusing;
        }
        return question();
    }

    // Engine threads take their turn: the user answers one prompt before the next is shown.
    std::lock_guard turn(one_at_a_time_);
    // Shared with the posted call, so the Pending stays alive if that call runs only after
    // Shutdown answered it and Ask has returned.
    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard lock(mutex_);
        if (shut_down_) return refusing;
        pending_ = pending;
        pending_refusal_ = refusing;
    }
    QMetaObject::invokeMethod(
        this,
        [this, pending, question, refusing] {
            {
                std::lock_guard lock(mutex_);
                // Answered by Shutdown before the user-interface thread came to it.
                if (pending->answered) return;
                if (shut_down_) {
                    pending->answered = true;
                    pending->answer = refusing;
                    answered_.notify_all();
                    return;
                }
            }
            Answer(pending, question());
        },
        Qt::QueuedConnection);

    std::unique_lock lock(mutex_);
    // The predicate makes a spurious wake-up wait again; only Answer, the posted call or Shutdown
    // set answered.
    answered_.wait(lock, [&] { return pending->answered; });
    pending_.reset();
    return pending->answer;
}

void EnginePrompts::Answer(const std::shared_ptr<Pending>& pending, int answer) {
    std::lock_guard lock(mutex_);
    // A Pending that Shutdown already answered keeps its refusal, and the dialog's later answer is
    // dropped.
    if (pending->answered) return;
    pending->answered = true;
    pending->answer = answer;
    answered_.notify_all();
}

int EnginePrompts::RunDialog(QDialog& dialog) {
    {
        std::lock_guard lock(mutex_);
        if (shut_down_) return static_cast<int>(engine::IDCANCEL);
    }
    open_dialog_ = &dialog;
    const int result = dialog.exec();
    // The QPointer also becomes null by itself if the dialog is destroyed while it runs.
    open_dialog_.clear();
    return result;
}

void EnginePrompts::Shutdown() {
    {
        std::lock_guard lock(mutex_);
        shut_down_ = true;
        if (pending_ && !pending_->answered) {
            pending_->answered = true;
            pending_->answer = pending_refusal_;
        }
        answered_.notify_all();
    }
    // Only the user-interface thread may close its dialog; it is the one that ends the program.
    if (open_dialog_ && QThread::currentThread() == thread())
        open_dialog_->done(static_cast<int>(engine::IDCANCEL));
}

bool EnginePrompts::Busy() const {
    std::lock_guard lock(mutex_);
    return pending_ && !pending_->answered;
}
