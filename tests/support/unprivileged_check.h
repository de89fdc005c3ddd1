#pragma once
// Runs a check without privileges: as root (CI runs so) in a child that drops to nobody, else in
// this process. Permission refusals can only be seen so. Header-only.
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

inline constexpr uid_t kNobody = 65534;

// The check's findings; empty when all held.
inline std::string RunUnprivileged(const std::function<std::string()>& check) {
    if (::geteuid() != 0) return check();
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        std::string findings;
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            findings = "could not drop privileges";
        else
            findings = check();
        const ssize_t written = ::write(fds[1], findings.data(), findings.size());
        ::_exit(findings.empty() && written == 0 ? 0 : 1);
    }
    ::close(fds[1]);
    std::string findings;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) findings.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) return "the unprivileged check did not finish: " + findings;
    if (WEXITSTATUS(status) != 0 && findings.empty()) return "the unprivileged check failed";
    return findings;
}
