#pragma once
// Shutting the machine down after the scheduler's last run, or from the main window's command.
// What it does to the machine goes through MachinePower, so that tests record it instead: no test
// ever powers anything off.
#include <string>
#include <vector>

class CQuarlowwApp;

class MachinePower {
  public:
    virtual ~MachinePower() = default;
    // Starts an executable program detached, in `folder`, without waiting for it; false when it
    // could not be started.
    virtual bool StartProgram(const std::string& path, const std::string& folder) = 0;
    // Runs the power-off command (program and arguments, no shell) and waits for it; false when
    // it could not be run or the system refused.
    virtual bool PowerOff(const std::vector<std::string>& command) = 0;
};

// The machine itself.
class SystemMachinePower : public MachinePower {
  public:
    bool StartProgram(const std::string& path, const std::string& folder) override;
    bool PowerOff(const std::vector<std::string>& command) override;
};

// Keeps each request as "start:<path> in <folder>" or "poweroff:<word> <word>..." and answers
// `answer`.
class RecordingMachinePower : public MachinePower {
  public:
    bool StartProgram(const std::string& path, const std::string& folder) override;
    bool PowerOff(const std::vector<std::string>& command) override;

    std::vector<std::string> requests;
    bool answer = true;
};

// The default of the Global ShutdownCommand setting.
inline constexpr const char* kDefaultShutdownCommand = "systemctl poweroff";

// The command's words, split at blanks and tabs.
std::vector<std::string> SplitCommandWords(const std::string& command);

// Opens ShutdownCmd when it is set (an executable file is started, anything else goes to the
// desktop's open; neither is waited for, and a failure does not stop the shutdown), sets the
// application's shutdown flag, then runs Global ShutdownCommand. A refused power-off changes
// nothing more and says nothing.
void ShutdownMachine(CQuarlowwApp& app);
