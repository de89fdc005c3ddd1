#pragma once
// Waiting for a condition in a widget test under GoogleTest. Qt's QTRY_ macros report a failure to
// Qt's own test log and return from the test quietly, so GoogleTest would count the test as
// passed: these wait the same way (serving events) and fail the test.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <functional>

// The limit of a wait for a condition: generous, as the tests run under the sanitizers on a busy
// machine; every wait ends as soon as its condition holds, so it is reached only when a test fails.
inline constexpr int kEventualWaitMs = 30000;

#define EXPECT_EVENTUALLY(condition) \
    EXPECT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(condition); }, kEventualWaitMs)) << #condition

#define EXPECT_EVENTUALLY_EQ(actual, expected)                                          \
    do {                                                                                \
        (void)QTest::qWaitFor([&] { return (actual) == (expected); }, kEventualWaitMs); \
        EXPECT_EQ(actual, expected);                                                    \
    } while (0)

// The application object a widget test holds for its life.
class QtApp {
  public:
    QtApp() : app(argc, argv) {}
    int argc = 1;
    char name[8] = "pellary";
    char* argv[2] = {name, nullptr};
    QApplication app;
};

// Closes whatever modal window is still open once a test has taken far longer than it should: a
// failure, never a hang.
class Watchdog : public QObject {
  public:
    explicit Watchdog(int seconds) : seconds_(seconds) {
        clock_.start();
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (clock_.elapsed() < seconds_ * 1000LL) return;
            if (QWidget* modal = QApplication::activeModalWidget()) {
                ADD_FAILURE() << "still open after " << seconds_ << " s: " << modal->metaObject()->className()
                              << " \"" << modal->windowTitle().toStdString() << "\"";
                modal->close();
            }
        });
        timer_.start(500);
    }

  private:
    int seconds_;
    QElapsedTimer clock_;
    QTimer timer_;
};

// Runs act, once, inside whatever wait the test is in, as soon as condition holds (it is looked at
// every 10 ms): the user acting at a moment that the test reaches only from within the wait. The
// owner ends the watch if the condition never comes to hold.
inline void WhenTrue(QObject* owner, std::function<bool()> condition, std::function<void()> act) {
    auto* timer = new QTimer(owner);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, condition, act] {
        if (!condition()) return;
        timer->stop();
        timer->deleteLater();
        // A copy: an event loop within act may delete the timer, and this function with it.
        const std::function<void()> run = act;
        run();
    });
    timer->start();
}

// Runs step, once, on the dialog of that object name as soon as it is the visible modal window on
// top (a dialog that lists first is on top only when its listing has ended). A dialog its step left
// open has failed the step, unless it may stay, and is closed, so the test goes on instead of
// hanging.
inline void WhenModal(QObject* owner, const QString& name, std::function<void(QDialog*)> step,
                      bool may_stay = false) {
    const auto on_top = [name]() -> QDialog* {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        return dialog && dialog->isVisible() && dialog->objectName() == name ? dialog : nullptr;
    };
    WhenTrue(
        owner, [on_top] { return on_top() != nullptr; },
        [on_top, name, step, may_stay] {
            QPointer<QDialog> guard(on_top());
            step(guard);
            if (!may_stay && guard && guard->isVisible()) {
                ADD_FAILURE() << name.toStdString() << " was still open after its step";
                guard->reject();
            }
        });
}
