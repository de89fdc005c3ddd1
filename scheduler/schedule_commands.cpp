/*
 * Runs a scheduled item's pre and post transfer commands, one shell process per line, and logs
 * each line's command, output and return code. CommandVariableValue resolves the &name variables
 * in each line to the item's fields. SplitAtVariables keeps these values apart from the literal
 * text, so ForShell can pass them to the shell as environment variables instead of pasting them
 * into the line. RunCommand forks and starts the shell in its own process group at the chosen nice
 * level, with output going to temp files. It waits up to the configured limit, then copies those
 * files into the schedule log. RunCommands combines the lines' codes with CombineCommandResult.
 */
#include "scheduler/schedule_commands.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/application.h"
#include "platform/timing.h"
#include "scheduler/schedule_item.h"
#include "scheduler/schedule_log.h"
#include "scheduler/shell_line.h"

namespace {

// Return code for a line that is refused, cannot start, times out or ends without a normal exit
// status.
constexpr int kFailedRc = 8;
// Longest log entry CopyOutput writes before breaking a line: a 600-character output line becomes
// entries of 255, 255 and 90.
constexpr size_t kOutputPiece = 255;

// Characters that end a variable name after &: in "&desc.txt" the name is desc and ".txt" stays
// literal.
bool IsTerminator(char c) {
    return c == '&' || c == '.' || c == ' ' || c == '\r' || c == '\n';
}

std::string TimeOfDayText(const platform::SystemTime& t) {
    // 12-hour clock: hour 0 shows 12 AM, 12 shows 12 PM, and 13 shows 01 PM.
    int hour = t.hour % 12 == 0 ? 12 : t.hour % 12;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d %s", hour, t.minute % 60, t.hour < 12 ? "AM" : "PM");
    return buf;
}

// The first list not marked deleted, or nullptr when every list is deleted.
const CScheduledItemFileList* FirstList(const CScheduledItem& item) {
    for (const auto& list : item.lists)
        if (!list->deleted) return list.get();
    return nullptr;
}

// Each unit is either one literal character (value -1) or an index into values; names and values
// grow together, one entry per resolved variable.
ShellLineValues SplitAtVariables(const std::string& line, const CScheduledItem& item,
                                 const std::string& format) {
    ShellLineValues parts;
    auto literal = [&](const std::string& text) {
        for (char c : text) parts.units.push_back({c, -1});
    };
    size_t i = 0;
    while (i < line.size()) {
        size_t amp = line.find('&', i);
        if (amp == std::string::npos) {
            literal(line.substr(i));
            break;
        }
        literal(line.substr(i, amp - i));
        i = amp + 1;
        if (i >= line.size()) break;  // a mark at the very end is dropped
        // An & followed by a terminator stays literal. "&&" gives a single '&' and consumes both
        // characters.
        if (IsTerminator(line[i])) {
            literal("&");
            if (line[i] == '&') ++i;
            continue;
        }
        size_t end = i;
        while (end < line.size() && !IsTerminator(line[end])) ++end;
        const std::string name = line.substr(i, end - i);
        std::string value;
        // An unknown name stays in the line as written, so "&foo" remains "&foo".
        if (!CommandVariableValue(name, item, format, &value)) {
            literal("&" + name);
        } else {
            parts.units.push_back({0, static_cast<int>(parts.values.size())});
            parts.names.push_back(name);
            parts.values.push_back(value);
        }
        i = end;
    }
    return parts;
}

// Values are numbered from 1: the first one becomes kShellValueVariable followed by 1. The line's
// text comes from WriteShellLine, which may set refusal instead.
ShellCommandLine ForShell(const ShellLineValues& parts) {
    ShellCommandLine shell;
    shell.text = WriteShellLine(parts, &shell.refusal);
    for (size_t n = 0; n < parts.values.size(); ++n)
        shell.environment.push_back(kShellValueVariable + std::to_string(n + 1) + "=" + parts.values[n]);
    return shell;
}

// The child's side between fork and exec: only calls that are safe there.
[[noreturn]] void StartChild(const char* shell, const char* line, char* const* envp, int in, int out, int err,
                             int nice_value, int report) {
    // A process group of its own lets the timeout's kill of -pid reach everything the shell
    // starts.
    setpgid(0, 0);
    // A failure sends errno over the close-on-exec report pipe. A successful exec closes that
    // pipe, so the parent reads end of file instead.
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
        int e = errno;
        (void)!write(report, &e, sizeof e);
        _exit(127);
    }
    if (nice_value > 0) setpriority(PRIO_PROCESS, 0, nice_value);
    const char* argv[] = {"sh", "-c", line, nullptr};
    // argv[0] is "sh" whatever the shell's path; -c runs the line.
    execve(shell, const_cast<char* const*>(argv), envp);
    int e = errno;
    (void)!write(report, &e, sizeof e);
    _exit(127);
}

// Waits for the child up to the limit (none when zero); true when it ended in time.
bool WaitForExit(pid_t pid, int pidfd, std::chrono::milliseconds limit) {
    // waitid with WNOWAIT waits for the exit but leaves the child unreaped, so ReapChild can still
    // collect its status.
    if (pidfd < 0) {
        // Without a process descriptor the wait has no limit.
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int timeout = -1;
        if (limit.count() > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            // The poll timeout is an int, so the remaining time is capped at 1 << 30 ms per round
            // and the loop then polls again.
            timeout = static_cast<int>(std::min<int64_t>(left.count(), 1 << 30));
        }
        pollfd p{pidfd, POLLIN, 0};
        int n = poll(&p, 1, timeout);
        // A pidfd becomes readable when the process ends. A poll error other than EINTR is also
        // taken as ended, so the loop cannot spin.
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;
    }
}

int ReapChild(pid_t pid) {
    int status = 0;
    // EINTR retries the wait; any other error gives kFailedRc.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return kFailedRc;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A death by signal maps to 128 plus the signal number, as shells report it: SIGKILL (9) gives
    // 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return kFailedRc;
}

int OpenOutputFile(const std::string& path) {
    // An old file of the same name is removed first, since O_EXCL would refuse it. O_RDWR lets
    // CopyOutput read back, through the same descriptor, what the child wrote.
    unlink(path.c_str());
    return open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// The file's lines in pieces of at most 255 characters, each cut at its line feed.
void CopyOutput(const ScheduleCommandSetup& setup, const CScheduledItem& item, int fd,
                const std::string& path, const char* failure) {
    // The child wrote through a shared descriptor, so its offset sits at the end and must be
    // rewound to 0 before reading.
    if (fd < 0 || lseek(fd, 0, SEEK_SET) < 0) {
        if (setup.log) setup.log->WriteScheduleLog(failure + path, &item);
        return;
    }
    std::string piece;
    char buf[4096];
    auto flush = [&] {
        if (setup.log) setup.log->WriteScheduleLog(piece, &item);
        piece.clear();
    };
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t k = 0; k < n; ++k) {
            if (buf[k] == '\n') {
                // A CR before the line feed is dropped; an empty line is still logged as an empty
                // entry.
                if (!piece.empty() && piece.back() == '\r') piece.pop_back();
                flush();
                continue;
            }
            piece += buf[k];
            // At 255 characters the piece is logged and a new one begins, even in the middle of a
            // line.
            if (piece.size() == kOutputPiece) flush();
        }
    }
    if (!piece.empty()) flush();
}

void ItemMessage(const ScheduleCommandSetup& setup, engine::TransferRequest* request, const std::string& text,
                 const CScheduledItem& item) {
    // Uses the setup's item_message when one is set, and LogItemMessage otherwise.
    if (setup.item_message)
        setup.item_message(request, text, &item);
    else
        LogItemMessage(request, text, &item);
}

void BothLogs(const ScheduleCommandSetup& setup, engine::TransferRequest* request, const std::string& text,
              const CScheduledItem& item) {
    if (setup.log) setup.log->WriteScheduleLog(text, &item);
    ItemMessage(setup, request, text, item);
}

bool EqualsIgnoringCase(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    // Only a is folded to upper case, so b must be given in upper case for a match: "rem" matches
    // "REM".
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

}  // namespace

bool CommandVariableValue(const std::string& name, const CScheduledItem& item, const std::string& format,
                          std::string* value) {
    // The flag, modified-time and retention variables read the first undeleted list; when there is
    // none they read a default-constructed list.
    const CScheduledItemFileList* first = FirstList(item);
    static const CScheduledItemFileList kNoList;
    const CScheduledItemFileList& list = first ? *first : kNoList;
    std::string& v = *value;
    v.clear();
    // Each known name sets v, possibly to an empty string, and returns true; only an unknown name
    // returns false.
    if (name == "item#") {
        v = item.number_text;
    } else if (name == "h") {
        if (item.held) v = "H";
    } else if (name == "filename") {
        // The single file's name is used only when CountLists is 1 and the first list holds
        // exactly one file.
        if (item.CountLists() == 1 && !item.lists.empty() && item.lists.front()->files.size() == 1)
            v = item.lists.front()->files.front();
        else
            v = "Multiple Files";
    } else if (name == "freq") {
        static const char* const kNames[] = {"Once", "Hourly", "Daily", "Weekly", "Monthly", "Every N min"};
        // A frequency outside the checked range leaves the value empty.
        if (item.frequency >= kOnce && item.frequency <= kEveryMinutes) v = kNames[item.frequency];
    } else if (name == "day") {
        v = "A very nice day";
    } else if (name == "date") {
        if (item.frequency == kOnce) {
            // Only the first 8 characters of the format are used for a one-time date.
            v = OleDate::FromSystemTime(item.once_date).Format(format.substr(0, 8).c_str());
        } else if (item.frequency == kWeekly) {
            // One letter per weekday, from bit 0 upward; a day whose bit is clear becomes a space.
            // With only bits 1 and 3 set the value is " M W   ".
            v = "SMTWTFS";
            for (int d = 0; d < 7; ++d)
                if (!(item.weekdays & (1 << d))) v[static_cast<size_t>(d)] = ' ';
        } else if (item.frequency == kMonthly) {
            v = item.day_of_month;
        }
    } else if (name == "time") {
        if (item.frequency == kHourly || item.frequency == kEveryMinutes) {
            const auto& s = item.between_start;
            const auto& e = item.between_end;
            // A window from 00:00 to 23:59 is shown as the minutes alone. Otherwise the window
            // follows: 15 minutes between 08:00 and 17:30 gives "15 (08:00-17:30) ".
            if (s.hour == 0 && s.minute == 0 && e.hour == 23 && e.minute == 59) {
                v = std::to_string(item.minutes);
            } else {
                char buf[96];
                std::snprintf(buf, sizeof buf, "%d (%02d:%02d-%02d:%02d) ", item.minutes, s.hour, s.minute,
                              e.hour, e.minute);
                v = buf;
            }
        } else if (item.frequency >= kOnce && item.frequency <= kMonthly) {
            v = TimeOfDayText(item.time_of_day);
        }
    } else if (name == "min") {
        v = "12345";
    } else if (name == "desc") {
        v = item.description;
    } else if (name == "flags") {
        // Each letter's position is blanked according to its own test below; positions 0 and 4
        // always stay spaces.
        v = " ARI SV";
        if (list.archive) v[1] = ' ';
        if (list.replace) v[2] = ' ';
        if (list.include_sub_folders) v[3] = ' ';
        if (!item.shutdown) v[5] = ' ';
        if (list.keep_versions) v[6] = ' ';
    } else if (name == "lastmod") {
        v = list.modified_timestamp;
    } else if (name == "ret") {
        v = list.retention_unit;
    } else if (name == "expiry") {
        v = list.retention_value;
    } else if (name == "started") {
        // An item that has never run shows Never for started and a single space for finished.
        v = item.last_run_started == OleDate::Never() ? "Never"
                                                      : item.last_run_started.Format(format.c_str());
    } else if (name == "finished") {
        v = item.last_run_finished == OleDate::Never() ? " " : item.last_run_finished.Format(format.c_str());
    } else if (name == "rc") {
        v = item.last_run_started == OleDate::Never() ? "NOT RUN YET" : std::to_string(item.return_code);
    } else if (name == "next") {
        v = item.next_run == OleDate::Complete() ? "Complete" : item.next_run.Format(format.c_str());
    } else if (name == "enterprise") {
        v = item.enterprise;
    } else if (name == "userid") {
        v = item.userid;
    } else {
        return false;
    }
    return true;
}

std::string ExpandCommandVariables(const std::string& line, const CScheduledItem& item,
                                   const std::string& format) {
    // The line as it reads with the values pasted in, used only for the log text and never run.
    const ShellLineValues parts = SplitAtVariables(line, item, format);
    std::string out;
    for (const ShellLineUnit& p : parts.units)
        out += p.value < 0 ? std::string(1, p.c) : parts.values[static_cast<size_t>(p.value)];
    return out;
}

ShellCommandLine ExpandCommandLineForShell(const std::string& line, const CScheduledItem& item,
                                           const std::string& format) {
    return ForShell(SplitAtVariables(line, item, format));
}

// Splits at CR, LF or a CR LF pair, which counts as one break. Empty lines between breaks are
// kept, but a final break adds no empty line: "a\r\n\r\nb\n" gives "a", "", "b".
std::vector<std::string> SplitCommandLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Zero never replaces a nonzero code; otherwise the larger code wins. The codes 0, 4, 2 combine to
// 4.
int CombineCommandResult(int maxrc, int rc) {
    if (rc == 0) return maxrc;
    if (maxrc == 0) return rc;
    return rc > maxrc ? rc : maxrc;
}

int RunCommand(const ScheduleCommandSetup& setup, CScheduledItem& item, const std::string& text,
               engine::TransferRequest* request, int priority) {
    // A blank line runs nothing and counts as 0.
    size_t first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) return 0;
    const std::string line = text.substr(first);
    // Lines starting with # or REM (alone or followed by a space) are logged as comments and not
    // run; "REMARK" is run as a command.
    if (line[0] == '#' || EqualsIgnoringCase(line, "REM") ||
        (line.size() >= 4 && EqualsIgnoringCase(line.substr(0, 4), "REM "))) {
        BothLogs(setup, request, "Cmd: " + line, item);
        return 0;
    }
    const std::string shown = ExpandCommandVariables(line, item, setup.date_time_format);
    const ShellLineValues parts = SplitAtVariables(line, item, setup.date_time_format);
    ShellCommandLine shell = ForShell(parts);
    // bash and its kin evaluate a value again in places no reading of the line can be sure to
    // find: a value that could run there is not given to them at all.
    if (shell.refusal.empty() && !parts.values.empty() && !ShellIsDash(setup.shell))
        shell.refusal = ValueBashCouldRun(parts);
    if (!shell.refusal.empty()) {
        BothLogs(setup, request, "Cmd:\"" + shown + "\" not run: " + shell.refusal, item);
        return kFailedRc;
    }
    // The command's own environment: the caller's, less values some earlier line may have left
    // there, with this line's values.
    std::vector<std::string> environment;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, kShellValueVariable, sizeof kShellValueVariable - 1) != 0)
            environment.emplace_back(*e);
    environment.insert(environment.end(), shell.environment.begin(), shell.environment.end());
    std::vector<char*> envp;
    // envp points into the strings of environment, so environment must not change until the fork
    // below has copied them.
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Both files are recreated for each line, so each line's log entries hold only that line's
    // output.
    const std::string txt = setup.temp_dir + "/" + item.number_text + ".txt";
    const std::string err = setup.temp_dir + "/" + item.number_text + ".err";
    // A file that cannot be opened sends that stream to /dev/null; CopyOutput then logs the
    // failure to open.
    const int out_fd = OpenOutputFile(txt);
    const int err_fd = OpenOutputFile(err);
    BothLogs(setup, request, "Cmd: " + shown, item);

    const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int report[2] = {-1, -1};
    int rc = kFailedRc;
    int start_error = 0;
    bool timed_out = false;
    // Every descriptor is made before the fork, so the child only duplicates them; O_CLOEXEC keeps
    // the originals out of the shell.
    if (null_in < 0 || null_out < 0 || pipe2(report, O_CLOEXEC) < 0) {
        start_error = errno;
    } else {
        // Priority 1 runs at nice 10, priority 2 at nice 19, and anything else at the normal
        // priority.
        const int nice_value = priority == 1 ? 10 : priority == 2 ? 19 : 0;
        pid_t pid = fork();
        if (pid == 0) {
            close(report[0]);
            StartChild(setup.shell.c_str(), shell.text.c_str(), envp.data(), null_in,
                       out_fd >= 0 ? out_fd : null_out, err_fd >= 0 ? err_fd : null_out, nice_value,
                       report[1]);
        }
        // The parent closes its write end at once; otherwise the read below would never see end of
        // file after a successful exec.
        close(report[1]);
        if (pid < 0) {
            start_error = errno;
        } else {
            int child_error = 0;
            ssize_t n;
            while ((n = read(report[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
            }
            // A full errno from the pipe means dup2 or exec failed, and the child has exited and
            // is reaped here. A read of 0 means exec succeeded.
            if (n == static_cast<ssize_t>(sizeof child_error)) {
                start_error = child_error;
                ReapChild(pid);
            } else {
                // pidfd_open is called through syscall. On failure it returns -1, and WaitForExit
                // then waits without any limit.
                int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
                const auto limit =
                    platform::Scaled(std::chrono::duration_cast<std::chrono::milliseconds>(setup.time_limit));
                // On timeout, SIGTERM goes to the whole group, which gets up to 10 scaled seconds
                // to end before SIGKILL. The zero-limit wait then waits with no limit until the
                // shell ends.
                if (!WaitForExit(pid, pidfd, limit)) {
                    timed_out = true;
                    kill(-pid, SIGTERM);
                    if (!WaitForExit(pid, pidfd, platform::Scaled(std::chrono::seconds(10))))
                        kill(-pid, SIGKILL);
                    WaitForExit(pid, pidfd, std::chrono::milliseconds(0));
                    // What the shell left in its group goes with it; the group's number stays its
                    // own until the shell is reaped.
                    kill(-pid, SIGKILL);
                }
                if (pidfd >= 0) close(pidfd);
                rc = ReapChild(pid);
                // A timed-out command reports kFailedRc whatever its exit status was.
                if (timed_out) rc = kFailedRc;
            }
        }
        close(report[0]);
    }
    if (null_in >= 0) close(null_in);
    if (null_out >= 0) close(null_out);
    // The number logged is the errno from the parent's setup or from the child before exec.
    if (start_error != 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "CreateProcess failed (%d).\n", start_error);
        if (setup.log) setup.log->WriteScheduleLog(buf, &item);
        rc = kFailedRc;
    } else {
        // Output is copied only when the shell started; after a start failure the files are not
        // read.
        CopyOutput(setup, item, out_fd, txt, "Unable to open command output file: ");
        CopyOutput(setup, item, err_fd, err, "Unable to open command error file: ");
    }
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
    if (timed_out) BothLogs(setup, request, "Cmd:\"" + shown + "\" ended by time limit", item);
    BothLogs(setup, request, "Cmd:\"" + shown + "\" ended rc=" + std::to_string(rc), item);
    return rc;
}

int RunCommands(const ScheduleCommandSetup& setup, CScheduledItem& item, const std::string& text,
                engine::TransferRequest* request) {
    int maxrc = 0;
    for (const std::string& line : SplitCommandLines(text))
        maxrc = CombineCommandResult(maxrc, RunCommand(setup, item, line, request, item.command_priority));
    return maxrc;
}

int RunPreTransferCommands(const ScheduleCommandSetup& setup, CScheduledItem& item,
                           engine::TransferRequest* request) {
    // When switched off, nothing runs or logs and the result is 0.
    if (!item.run_pre_commands) return 0;
    BothLogs(setup, request, "Running pre transfer commands", item);
    int maxrc = RunCommands(setup, item, item.pre_commands, request);
    BothLogs(setup, request, "Pre transfer commands complete maxrc=" + std::to_string(maxrc), item);
    return maxrc;
}

int RunPostTransferCommands(const ScheduleCommandSetup& setup, CScheduledItem& item) {
    if (!item.run_post_commands) return 0;
    // Post commands log to the request stored on the item, whereas pre commands receive it as an
    // argument.
    engine::TransferRequest* request = item.run_request;
    BothLogs(setup, request, "Running post transfer commands", item);
    int maxrc = RunCommands(setup, item, item.post_commands, request);
    BothLogs(setup, request, "Post transfer commands complete maxrc=" + std::to_string(maxrc), item);
    return maxrc;
}

std::chrono::seconds SchedCommandTimeout(CQuarlowwApp& app) {
    constexpr int kDefault = 14400;
    const int seconds =
        app.has_profile() ? app.profile().GetInt("Global", "SchedCommandTimeout", kDefault) : kDefault;
    // Without a profile, or with a negative setting, the limit is 14400 seconds (4 hours). A zero
    // passes through, and WaitForExit treats a zero limit as none.
    return std::chrono::seconds(seconds < 0 ? kDefault : seconds);
}
