#pragma once
// What the prompt tests share: the application object with its boxes recorded, and a way to act
// on the modal dialog once its run has begun.
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/helpers.h"
#include "platform/thread.h"
#include "tests/app/app_fixture.h"
#include "tests/support/qt_wait.h"
#include "transfer/prompt_dialog.h"

// Every box of the user-interface thread recorded and answered OK.
class PromptBoxes {
  public:
    PromptBoxes() {
        engine::set_message_box_presenter(
            [this](const std::string& text, uint32_t, uint32_t) {
                texts.push_back(text);
                return engine::IDOK;
            },
            platform::CurrentThreadId());
    }
    ~PromptBoxes() { engine::set_message_box_presenter(nullptr, 0); }
    PromptBoxes(const PromptBoxes&) = delete;
    PromptBoxes& operator=(const PromptBoxes&) = delete;
    std::vector<std::string> texts;
};

// Runs step on the modal prompt as soon as one is open (the run has begun), from the event loop.
inline void WhenModal(std::function<void(PromptDialog*)> step) {
    auto* timer = new QTimer;
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        auto* dialog = qobject_cast<PromptDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        step(dialog);
    });
    timer->start();
}

inline void Click(PromptDialog* dialog, int id) {
    auto* button = qobject_cast<QAbstractButton*>(dialog->Control(id));
    ASSERT_NE(button, nullptr) << id;
    QTest::mouseClick(button, Qt::LeftButton);
}

// The dialog's picture as a person would see it, into the build folder's screenshots.
inline void Screenshot(QWidget* dialog, const std::string& name) {
    std::filesystem::create_directories(SCREENSHOT_DIR);
    EXPECT_TRUE(
        dialog->grab().save(QString::fromStdString(std::string(SCREENSHOT_DIR) + "/" + name + ".png")));
}

class PromptAppFixture : public ::testing::Test {
  protected:
    QtApp qt;
    RecordingWindowPorts windows;
    RecordingAdminServices admin;
    UnbuiltSchedulerServices scheduler;
    CQuarlowwApp app{windows, admin, scheduler};
    PromptBoxes boxes;
};
