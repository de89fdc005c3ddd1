#pragma once
// What the application tests share: recording stand-ins for the windows, the dialogs and the
// scheduler, and a home of fresh XDG folders per test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <algorithm>

#include <ctime>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/admin_services.h"
#include "app/application.h"
#include "app/demo_profile.h"
#include "app/machine_power.h"
#include "app/scheduler_services.h"
#include "app/service_stand_ins.h"
#include "app/window_ports.h"
#include "engine/answers.h"
#include "tests/support/leftover_processes.h"

struct RecordedBox {
    std::string text;
    uint32_t type;
    uint32_t seconds;
};

class RecordingWindowPorts : public WindowPorts {
  public:
    uint32_t MessageBox(const std::string& text, uint32_t type, uint32_t seconds) override {
        boxes.push_back({text, type, seconds});
        if (box_answers.empty()) return box_answer;
        const uint32_t answer = box_answers.front();
        box_answers.pop_front();
        return answer;
    }
    bool LoadTranslation(const std::string& path) override {
        translation_tried.push_back(path);
        if (path == translation_path) return true;
        errno = ENOENT;
        return false;
    }
    std::string TranslateString(const std::string& builtin) override { return "[" + builtin + "]"; }
    void EnableSplash() override { calls.push_back("EnableSplash"); }
    void HideSplash() override { calls.push_back("HideSplash"); }
    bool CreateMainFrame(CQuarlowwApp&) override {
        calls.push_back("CreateMainFrame");
        frame = frame_can_be_made;
        return frame;
    }
    bool HasMainFrame() const override { return frame; }
    void SetMainTitle(const std::string& t) override { title = t; }
    void ShowMainFrame() override { calls.push_back("ShowMainFrame"); }
    platform::WindowHandle MainWindowHandle() const override { return 0; }
    void ReloadCabinetTree() override { calls.push_back("ReloadCabinetTree"); }

    std::vector<RecordedBox> boxes;
    uint32_t box_answer = engine::IDOK;
    std::deque<uint32_t> box_answers;  // taken in turn before box_answer
    std::vector<std::string> calls;
    std::vector<std::string> translation_tried;
    std::string translation_path;
    std::string title;
    bool frame = false;
    bool frame_can_be_made = true;
};

// Records the dialogs asked for; the setup wizard answers `wizard_answer` after `on_wizard` has
// filled in what a user would have entered.
class RecordingAdminServices : public UnbuiltAdminServices {
  public:
    int RunPreferences(CQuarlowwApp& app, const std::string& caption, bool wizard, int page) override {
        calls.push_back("Preferences:" + caption + (wizard ? ":wizard" : "") + ":" + std::to_string(page));
        if (on_wizard) on_wizard(app);
        return wizard ? wizard_answer : preferences_answer;
    }
    int RunPasswordDialog(CQuarlowwApp& app, PasswordDialogState& state) override {
        calls.push_back("Password:" + state.enterprise + "/" + state.userid);
        if (on_password) on_password(app, state);
        return password_answer;
    }
    // The cabinet dialogs answer with what the test set.
    int RunNewArea(bool, std::string* name, std::string* description) override {
        calls.push_back("NewArea");
        *name = new_area_name;
        *description = new_area_description;
        return new_area_answer;
    }
    int RunRenameArea(const std::string& caption, const std::string& prompt, std::string* new_name) override {
        calls.push_back("RenameArea:" + caption + ":" + prompt);
        *new_name = rename_area_name;
        return rename_area_answer;
    }
    // The staging dialog chooses `staging_choice` when it answers IDOK.
    int RunStagingDialog(CQuarlowwApp&, std::string* choice) override {
        calls.push_back("Staging");
        if (staging_answer == static_cast<int>(engine::IDOK)) *choice = staging_choice;
        return staging_answer;
    }
    int RunDownloadDialog(CQuarlowwApp&, DownloadDialogState& state) override {
        calls.push_back("Download:" + state.version + ":" + state.file);
        return download_answer;
    }
    std::string staging_choice;
    int staging_answer = static_cast<int>(engine::IDCANCEL);
    int download_answer = static_cast<int>(engine::IDCANCEL);
    std::string new_area_name, new_area_description, rename_area_name;
    int new_area_answer = static_cast<int>(engine::IDCANCEL);
    int rename_area_answer = static_cast<int>(engine::IDCANCEL);
    std::vector<std::string> calls;
    int wizard_answer = 0;
    int preferences_answer = static_cast<int>(engine::IDCANCEL);
    int password_answer = static_cast<int>(engine::IDCANCEL);
    std::function<void(CQuarlowwApp&)> on_wizard;
    std::function<void(CQuarlowwApp&, PasswordDialogState&)> on_password;
};

// A schedule store whose next run the test sets (none: 9999-12-31).
class SettableTransferSchedule : public EmptyTransferSchedule {
  public:
    std::tm GetNextRunTime() override {
        return next_run ? *next_run : EmptyTransferSchedule::GetNextRunTime();
    }
    // Items use the (field, value) pairs in `used`; each change asked for is recorded.
    bool RenameEnterprise(const std::string& field, const std::string& old_value,
                          const std::string& new_value, const std::string& /*enterprise*/,
                          bool apply) override {
        if (apply) changes.push_back(field + ":" + old_value + ">" + new_value);
        return std::find(used.begin(), used.end(), std::make_pair(field, old_value)) != used.end();
    }
    std::optional<std::tm> next_run;
    std::vector<std::pair<std::string, std::string>> used;
    std::vector<std::string> changes;
};

class RecordingSchedulerServices : public UnbuiltSchedulerServices {
  public:
    void StartScheduler(CQuarlowwApp&) override { calls.push_back("StartScheduler"); }
    void StopScheduler(CQuarlowwApp&, bool wait) override {
        calls.push_back(wait ? "StopScheduler:wait" : "StopScheduler");
    }
    bool IsSchedulerRunning(CQuarlowwApp&) override { return running; }
    CTransferSchedule& Schedule() override { return schedule; }
    void RunScheduleListDialog() override { calls.push_back("RunScheduleListDialog"); }
    void RunScheduleLogDialog(const std::string& find_text) override {
        calls.push_back("RunScheduleLogDialog:" + find_text);
    }
    std::vector<std::string> calls;
    bool running = false;
    SettableTransferSchedule schedule;
};

// A fresh HOME with XDG folders under a temporary folder, set in this process's environment for
// the test's life (ctest runs each test in a process of its own).
class TempHome {
  public:
    TempHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pellary-app-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        for (const char* name : {"config", "data", "runtime", "xdg"})
            std::filesystem::create_directories(root_ / name);
        setenv("HOME", root_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root_ / "xdg").c_str(), 1);
        unsetenv("U3_DEVICE_PATH");
        unsetenv("U3_APP_DATA_PATH");
    }
    ~TempHome() {
        EndProcessesWithEnvironment("XDG_RUNTIME_DIR=" + (root_ / "runtime").string());
        std::error_code ec;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(root_, ec);
    }
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path config() const { return root_ / "config" / "Pellary"; }
    std::filesystem::path data() const { return root_ / "data" / "Pellary"; }
    std::filesystem::path profile() const { return config() / "pellary.ini"; }
    // A profile with which the program opens as this user of a running stand-in server, written as
    // `make run` writes its demo's.
    void WriteUserProfile(const DemoLogin& login, uint16_t port) const {
        std::filesystem::create_directories(config());
        std::string error;
        ASSERT_TRUE(WriteDemoProfile(profile().string(), login, "127.0.0.1", port, &error)) << error;
    }

  private:
    std::filesystem::path root_;
};

// The "YYYYMMDD" text of the local day `days` after today (noon, so a change of summer time does
// not move it to another day).
inline std::string DaysAhead(int days) {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    t.tm_mday += days;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    std::time_t moved = std::mktime(&t);
    localtime_r(&moved, &t);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &t);
    return text;
}

// An application object with recording collaborators, built after the home is in place.
struct AppUnderTest {
    // A test never powers the machine off: a shutdown reaches this record.
    AppUnderTest() { app.SetMachinePower(&power); }
    RecordingWindowPorts windows;
    RecordingAdminServices admin;
    RecordingSchedulerServices scheduler;
    RecordingMachinePower power;
    CQuarlowwApp app{windows, admin, scheduler};
};
