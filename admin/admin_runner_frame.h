#pragma once
// An administration dialog as the owner of the commands it runs: the wait cursor over the dialog,
// the rest as the application's own status bar and commands show them.
#include <QWidget>

#include "app/command_runner.h"

class AdminRunnerFrame : public AppRunnerFrame {
  public:
    AdminRunnerFrame(CQuarlowwApp& app, QWidget& owner) : AppRunnerFrame(app), owner_(owner) {}
    bool OwnerAlive() const override { return true; }
    void SetWaitCursor(bool on) override {
        if (on)
            owner_.setCursor(Qt::WaitCursor);
        else
            owner_.unsetCursor();
    }

  private:
    QWidget& owner_;
};
