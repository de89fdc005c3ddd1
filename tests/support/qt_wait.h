#pragma once
// Waiting for a condition in a widget test under GoogleTest. Qt's QTRY_ macros report a failure to
// Qt's own test log and return from the test quietly, so GoogleTest would count the test as
// passed: these wait the same way (serving events) and fail the test.
#include <gtest/gtest.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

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
