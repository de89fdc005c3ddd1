#include "app/runner_wait_qt.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <atomic>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The exit codes of a pass's own endings; any other ending is a quit of the application.
constexpr int kSliceEnded = 0x5A11CE;
constexpr int kDoneSignalled = 0xD0E;

}  // namespace

QtRunnerWait::QtRunnerWait() {
    QObject::connect(&tick_timer_, &QTimer::timeout, [this] {
        // A copy: the tick may stop the ticks.
        auto tick = tick_;
        if (tick) tick();
    });
}

QtRunnerWait::~QtRunnerWait() = default;

void QtRunnerWait::StartTicks(std::function<void()> tick, std::chrono::milliseconds period) {
    tick_ = std::move(tick);
    tick_timer_.start(std::max(period, 1ms));
}

void QtRunnerWait::StopTicks() {
    tick_timer_.stop();
    tick_ = nullptr;
}

bool QtRunnerWait::PumpSlice(platform::Event& done, std::chrono::milliseconds slice) {
    // After a quit every nested loop returns at once: the events are served by hand instead.
    const auto end = std::chrono::steady_clock::now() + slice;
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left <= 0ms) return done.Wait(0ms);
        if (done.Wait(std::min(left, std::chrono::milliseconds(10)))) return true;
    }
}

bool QtRunnerWait::Pass(platform::Event& done, std::chrono::milliseconds slice) {
    if (quit_noted_) return PumpSlice(done, slice);

    struct Shared {
        std::atomic<bool> signalled{false};
        platform::Event stop{platform::Event::Reset::Manual};
    };
    auto shared = std::make_shared<Shared>();
    QEventLoop loop;
    std::thread waiter([shared, &done, &loop] {
        if (platform::Event::WaitAny({&done, &shared->stop}) != 0) return;
        shared->signalled = true;
        // Runs on the loop's thread; dropped with the loop if the pass has ended meanwhile.
        QMetaObject::invokeMethod(
            &loop,
            [&loop] {
                // A quit served in the same batch has ended the loop already: its code stays.
                if (loop.isRunning()) loop.exit(kDoneSignalled);
            },
            Qt::QueuedConnection);
    });
    QTimer slice_timer;
    slice_timer.setSingleShot(true);
    QObject::connect(&slice_timer, &QTimer::timeout, &loop, [&loop] {
        if (loop.isRunning()) loop.exit(kSliceEnded);
    });
    slice_timer.start(slice);
    // QCoreApplication::exit ends every running loop with its code, also after one of ours has
    // ended this loop in the same batch; a loop started after a quit returns -1 at once.
    const int code = loop.exec();
    shared->stop.Set();
    waiter.join();
    if (code != kSliceEnded && code != kDoneSignalled) {
        // The request goes on to its end, then the quit is passed on.
        quit_noted_ = true;
        quit_code_ = code;
    }
    // The waiter may have taken done just as the slice ended.
    return shared->signalled;
}

void QtRunnerWait::Finish() {
    StopTicks();
    if (!quit_noted_) return;
    quit_noted_ = false;
    ++quits_passed_on_;
    // -1: the quit came between passes and its code is unknown here; it has reached every loop
    // that ran then, the program's own among them, which keeps that code.
    if (quit_code_ >= 0) QCoreApplication::exit(quit_code_);
}
