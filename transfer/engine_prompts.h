#pragma once
// The engine's questions, asked from any thread and answered on the user-interface thread. An
// engine thread's question is carried to that thread and the engine thread waits until the dialog
// is answered; a question from the user-interface thread itself runs at once. One prompt is open
// at a time. Without a user interface, or once the program is ending, the refusing answer is given.
#include <QObject>
#include <QPointer>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QDialog;

class EnginePrompts : public QObject {
    Q_OBJECT
  public:
    // Made on the user-interface thread, which answers the questions.
    EnginePrompts();
    ~EnginePrompts() override;

    // Runs question on the user-interface thread and gives its answer; `refusing` when it cannot
    // be asked (no user interface, the program ending) or the program ends while it is open.
    int Ask(const std::function<int()>& question, int refusing);

    // Runs a prompt's dialog modally as the open prompt, so that Shutdown can answer it.
    int RunDialog(QDialog& dialog);

    // The program is ending: an open prompt is answered Cancel, a question still waiting for the
    // user-interface thread gets its refusing answer, and every later question is refused at
    // once. Engine threads waiting on a prompt go on, so they can be stopped.
    void Shutdown();

    // An engine thread waits for an answer (its question on the way to the user-interface thread
    // or open there).
    bool Busy() const;

  private:
    struct Pending {
        bool answered = false;
        int answer = 0;
    };
    void Answer(const std::shared_ptr<Pending>& pending, int answer);

    std::mutex one_at_a_time_;  // held by an asking engine thread until its answer came
    mutable std::mutex mutex_;
    std::condition_variable answered_;
    bool shut_down_ = false;
    std::shared_ptr<Pending> pending_;
    int pending_refusal_ = 0;
    QPointer<QDialog> open_dialog_;
};
