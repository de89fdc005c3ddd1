#pragma once
// A program a test starts detached (the scheduler service, started as the program starts it, in a
// session of its own) is no handle's child: a second one started while the first was slow to come
// up takes over once the test stops the first, and would outlive the test in its removed folders.
// Such programs carry the test's own folders in their environment, which finds them.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Ends every other process whose environment holds `entry` ("NAME=value") and waits, up to 30 s,
// until they are gone.
inline void EndProcessesWithEnvironment(const std::string& entry) {
    std::vector<int> ending;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() ||
            !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == ::getpid()) continue;
        std::ifstream in(e.path() / "environ", std::ios::binary);
        const std::string environment((std::istreambuf_iterator<char>(in)), {});
        bool holds = false;
        for (size_t at = 0; at < environment.size() && !holds;) {
            const size_t end = std::min(environment.find('\0', at), environment.size());
            holds = environment.compare(at, end - at, entry) == 0;
            at = end + 1;
        }
        if (!holds) continue;
        // Through a descriptor of the process itself, so that a number used again is never hit.
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0) continue;
        if (::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0)
            ending.push_back(fd);
        else
            ::close(fd);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (const int fd : ending) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ended{fd, POLLIN, 0};
        (void)::poll(&ended, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        ::close(fd);
    }
}
