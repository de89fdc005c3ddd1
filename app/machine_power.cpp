#include "app/machine_power.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/application.h"
#include "app/desktop_services.h"

extern char** environ;

namespace {

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A bare program name that is not in the start folder is looked for along PATH, as a shell would.
std::string FindInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        const size_t end = folders.find(':', start);
        std::string folder =
            folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (folder.empty()) folder = ".";
        const std::string candidate = folder + "/" + name;
        if (IsExecutableFile(candidate)) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

}  // namespace

bool SystemMachinePower::StartProgram(const std::string& path, const std::string& folder) {
    // Everything the children use is made before the fork: between fork and exec only calls that
    // are safe there.
    const char* argv[] = {path.c_str(), nullptr};
    const char* dir = folder.empty() ? nullptr : folder.c_str();
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        // The child starts the program in a session of its own and ends at once, so the program
        // belongs to nobody here and nothing waits for it.
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0) _exit(grandchild < 0 ? 127 : 0);
        const int in = ::open("/dev/null", O_RDWR);
        if (in >= 0) {
            ::dup2(in, 0);
            ::dup2(in, 1);
            ::dup2(in, 2);
        }
        if (dir && ::chdir(dir) != 0) {
            const int e = errno;
            (void)!::write(report[1], &e, sizeof e);
            _exit(127);
        }
        ::execve(path.c_str(), const_cast<char* const*>(argv), environ);
        const int e = errno;
        (void)!::write(report[1], &e, sizeof e);
        _exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes when the program is running (close-on-exec) or reports why it is not.
    int error = 0;
    ssize_t got;
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 0;
}

bool SystemMachinePower::PowerOff(const std::vector<std::string>& command) {
    if (command.empty()) return false;
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool RecordingMachinePower::StartProgram(const std::string& path, const std::string& folder) {
    requests.push_back("start:" + path + " in " + folder);
    return answer;
}

bool RecordingMachinePower::PowerOff(const std::vector<std::string>& command) {
    std::string text = "poweroff:";
    for (size_t i = 0; i < command.size(); ++i) text += (i ? " " : "") + command[i];
    requests.push_back(text);
    return answer;
}

std::vector<std::string> SplitCommandWords(const std::string& command) {
    std::vector<std::string> words;
    size_t start = command.find_first_not_of(" \t");
    while (start != std::string::npos) {
        const size_t end = command.find_first_of(" \t", start);
        words.push_back(command.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? end : command.find_first_not_of(" \t", end);
    }
    return words;
}

MachinePower& CQuarlowwApp::machine_power() {
    static SystemMachinePower machine;
    return machine_power_ ? *machine_power_ : machine;
}

void ShutdownMachine(CQuarlowwApp& app) {
    MachinePower& power = app.machine_power();
    const std::string folder = app.SchedDir;
    // The user's program or document, as one path: relative to the start folder, a bare name
    // found there or else along PATH. Whether it opens or not, the shutdown goes on.
    if (!app.ShutdownCmd.empty()) {
        std::string path = app.ShutdownCmd;
        if (path[0] != '/') {
            const std::string in_folder = folder.empty() ? path : folder + "/" + path;
            if (!IsExecutableFile(in_folder) && path.find('/') == std::string::npos) {
                const std::string found = FindInPath(path);
                path = found.empty() ? in_folder : found;
            } else {
                path = in_folder;
            }
        }
        if (IsExecutableFile(path))
            power.StartProgram(path, folder);
        else if (DesktopServices* desktop = app.desktop())
            desktop->OpenFile(path);
    }
    app.SetMachineShutdownPending(true);
    std::string command = kDefaultShutdownCommand;
    if (app.has_profile()) command = app.profile().GetString("Global", "ShutdownCommand", command);
    const std::vector<std::string> words = SplitCommandWords(command);
    // A refused power-off leaves the machine running and says nothing.
    if (!words.empty()) power.PowerOff(words);
}
