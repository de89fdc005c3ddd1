#pragma once
// What the application object asks of the windows. The Qt side implements it; start-up and the
// settings are tested with a recording implementation and no window at all.
#include <cstdint>
#include <string>

#include "platform/window_message.h"

class CQuarlowwApp;

class WindowPorts {
  public:
    virtual ~WindowPorts() = default;

    // timed_message_box's presenter: shows the box on the user-interface thread and closes it after
    // `seconds` (0: never), then answers IDOK.
    virtual uint32_t MessageBox(const std::string& text, uint32_t type, uint32_t seconds) = 0;

    // Loads the translation named by LangDLL (a Qt .qm file). False with errno set when it cannot.
    virtual bool LoadTranslation(const std::string& path) = 0;

    // A string-table text through the loaded translation; the built-in text when none is loaded.
    virtual std::string TranslateString(const std::string& builtin) = 0;

    // The splash window shown while start-up goes on.
    virtual void EnableSplash() = 0;
    virtual void HideSplash() = 0;

    // Creates the document, the main frame and its panes. False when that fails.
    virtual bool CreateMainFrame(CQuarlowwApp& app) = 0;
    // The main frame exists (step 26's title and later updates go to it).
    virtual bool HasMainFrame() const = 0;
    virtual void SetMainTitle(const std::string& title) = 0;
    virtual void ShowMainFrame() = 0;
    // The receiver of the frame's posted messages; 0 before the frame exists.
    virtual platform::WindowHandle MainWindowHandle() const = 0;

    // The cabinet tree reloads its cabinets (the fourth start-up step).
    virtual void ReloadCabinetTree() = 0;
};

// The windows of a program that shows none (the demo-profile tool, fuzzing): every box answers OK
// at once and there is no frame.
class NoWindowPorts : public WindowPorts {
  public:
    uint32_t MessageBox(const std::string&, uint32_t, uint32_t) override { return 1; }
    bool LoadTranslation(const std::string&) override;
    std::string TranslateString(const std::string& builtin) override { return builtin; }
    void EnableSplash() override {}
    void HideSplash() override {}
    bool CreateMainFrame(CQuarlowwApp&) override { return false; }
    bool HasMainFrame() const override { return false; }
    void SetMainTitle(const std::string&) override {}
    void ShowMainFrame() override {}
    platform::WindowHandle MainWindowHandle() const override { return 0; }
    void ReloadCabinetTree() override {}
};
