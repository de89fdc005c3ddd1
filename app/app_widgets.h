#pragma once
// The Qt side of the application object: boxes, the translation, the main frame, and the delivery
// of posted window messages on the user-interface thread.
#include <QObject>
#include <QPointer>
#include <QTranslator>
#include <memory>

#include "app/window_ports.h"

#include "window/main_frame.h"

class QtWindowPorts : public QObject, public WindowPorts {
    Q_OBJECT
  public:
    QtWindowPorts();
    ~QtWindowPorts() override;

    uint32_t MessageBox(const std::string& text, uint32_t type, uint32_t seconds) override;
    bool LoadTranslation(const std::string& path) override;
    std::string TranslateString(const std::string& builtin) override;
    void EnableSplash() override {}
    void HideSplash() override {}
    bool CreateMainFrame(CQuarlowwApp& app) override;
    bool HasMainFrame() const override { return !frame_.isNull(); }
    void SetMainTitle(const std::string& title) override;
    void ShowMainFrame() override;
    platform::WindowHandle MainWindowHandle() const override;
    void ReloadCabinetTree() override {}

    CMainFrame* frame() const { return frame_.data(); }
    // Closes the main frame as its Exit command does (the stop signals end the program so).
    void CloseMainFrame();

  private:
    QPointer<CMainFrame> frame_;
    std::unique_ptr<QTranslator> translator_;
};
