/*
 * Keeps a daily schedule log file. WriteScheduleLog reads the settings, then under the
 * process-wide lock opens the day's file with retries, writes a header when the day of the month
 * changes, appends the text split into prefixed pieces, and prunes old files on a new day. Mark
 * records the current file's size, and WrittenSince later searches only what was appended after
 * that point, plus the next day's file, for an item's line. LogItemMessage and LogItemResult hand
 * heap strings to the main window through posted messages. open_file and sleep are function
 * members, so they can be replaced.
 */
#include "scheduler/schedule_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "app/scheduler_services.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "engine/transferrequest.h"
#include "platform/timing.h"
#include "scheduler/schedule_item.h"

namespace {

constexpr std::time_t kSecondsPerDay = 24 * 60 * 60;

// Loops because write may accept fewer bytes than asked. An interrupted call is retried; an error
// or a zero-byte write stops the loop and returns false.
bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Only the exact name followed by six digits and ".log" qualifies, with case significant, so the
// length must be the name's length plus 10.
bool IsScheduleLogName(const std::string& entry, const std::string& name) {
    if (entry.size() != name.size() + 6 + 4 || entry.compare(0, name.size(), name) != 0 ||
        entry.compare(entry.size() - 4, 4, ".log") != 0)
        return false;
    for (size_t i = name.size(); i < name.size() + 6; ++i)
        if (entry[i] < '0' || entry[i] > '9') return false;
    return true;
}

}  // namespace

// The function-local static is created once, on first use, with thread-safe initialisation as the
// language guarantees.
std::mutex& ScheduleLogLock() {
    static std::mutex lock;
    return lock;
}

std::string ScheduleLogFileName(const std::string& folder, std::time_t when, const std::string& name) {
    return folder + "/" + name + OleDate::FromLocalTime(when).Format("%y%m%d") + ".log";
}

// A budget of 0 is treated as 1. The do-while means an empty text still yields one empty piece.
// For example, "abcdefghij" with a budget of 4 gives "abcd - ", "    efgh - " and "    ij". The
// four leading blanks do not count against the budget.
std::vector<std::string> ScheduleLogPieces(const std::string& text, size_t budget) {
    std::string rest = text.substr(0, text.find('\r'));
    if (budget == 0) budget = 1;
    std::vector<std::string> pieces;
    bool continuation = false;
    do {
        std::string piece = continuation ? "    " : "";
        piece += rest.substr(0, budget);
        rest.erase(0, std::min(budget, rest.size()));
        if (!rest.empty()) piece += " - ";
        pieces.push_back(std::move(piece));
        continuation = true;
    } while (!rest.empty());
    return pieces;
}

// Cuts the text at its first CR like the file line does, but always produces one line regardless
// of length.
std::string ScheduleLogItemLine(std::time_t when, const CScheduledItem& item, const std::string& text) {
    return OleDate::FromLocalTime(when).Format("%I:%M %p") + " Item " + item.number_text + " (" +
           item.description + "): " + text.substr(0, text.find('\r')) + "\n";
}

CScheduleLog::CScheduleLog()
    : open_file([](const std::string& path) {
          // O_APPEND places each write at the file's end. O_NOFOLLOW refuses a symbolic link as
          // the final path component. Mode 0600 applies only when the file is created.
          return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      }),
      sleep([](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }) {}

// The settings are read before the lock is taken. An empty folder writes nothing and shows no
// message.
void CScheduleLog::WriteScheduleLog(const std::string& text, const CScheduledItem* item) {
    const Settings now_settings = settings();
    int open_error = 0;
    {
        std::lock_guard<std::mutex> hold(ScheduleLogLock());
        if (now_settings.folder.empty()) return;
        const std::time_t now = SchedulerClock::NowTime();
        const std::string path = ScheduleLogFileName(now_settings.folder, now, now_settings.name);
        int fd = -1;
        // Up to seven attempts are made while the lock is held, with a scaled one-second wait
        // between attempts and none after the last. The failure message appears only when every
        // attempt fails.
        for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
            fd = open_file(path);
            if (fd >= 0) break;
            open_error = errno;
            if (attempt < kOpenAttempts) sleep(platform::Scaled(std::chrono::milliseconds(1000)));
        }
        if (fd >= 0) {
            open_error = 0;
            const OleDate when = OleDate::FromLocalTime(now);
            OleDate::Parts parts{};
            when.GetParts(&parts);
            std::string out;
            bool new_day = false;
            // header_day_ starts at -1, so this writer's first line always gets a header and also
            // triggers pruning.
            if (parts.day != header_day_) {
                out += when.Format("%A, %B %d, %Y %I:%M %p") + " " + std::string(90, '-') + " \n";
                header_day_ = parts.day;
                new_day = true;
            }
            const std::string cut = text.substr(0, text.find('\r'));
            std::string prefix = when.Format("%I:%M %p");
            size_t budget = kLineText;
            if (item) {
                prefix += " Item " + item->number_text + " (" + item->description + "): ";
                // For example, the prefix "09:15 AM Item 7 (Backup): " is 26 characters long,
                // which leaves 214 for each piece. A prefix of 240 or more falls back to 80.
                budget = prefix.size() < kLineText ? kLineText - prefix.size() : kLeastItemText;
                // The run's own copy is added under the same lock a run takes to detach that list.
                if (item->run_request && item->run_request->message_lines)
                    item->run_request->message_lines->push_back(ScheduleLogItemLine(now, *item, text));
            } else {
                prefix += " ";
            }
            for (const std::string& piece : ScheduleLogPieces(cut, budget)) out += prefix + piece + "\n";
            WriteAll(fd, out);
            ::close(fd);
            // Pruning happens after the file has been closed.
            if (new_day)
                PruneScheduleLogs(now_settings.folder, now_settings.name, now_settings.retention_days, now);
        }
    }
    // Shown outside the lock: the box waits for the user, the other writers do not.
    if (open_error != 0)
        engine::timed_message_box(std::string(kOpenFailed) + std::strerror(open_error), engine::MB_OK, 0);
}

// With no folder configured, the mark's paths stay empty, and WrittenSince then finds nothing. The
// size stays at the mark's default when today's file does not exist.
ScheduleLogMark CScheduleLog::Mark() {
    const Settings now_settings = settings();
    ScheduleLogMark mark;
    if (now_settings.folder.empty()) return mark;
    std::lock_guard<std::mutex> hold(ScheduleLogLock());
    const std::time_t now = SchedulerClock::NowTime();
    mark.path = ScheduleLogFileName(now_settings.folder, now, now_settings.name);
    // Tomorrow's file is recorded too, so a line written after midnight is still found.
    mark.next_path = ScheduleLogFileName(now_settings.folder, now + kSecondsPerDay, now_settings.name);
    struct stat st {};
    if (::stat(mark.path.c_str(), &st) == 0) mark.size = static_cast<int64_t>(st.st_size);
    return mark;
}

bool CScheduleLog::WrittenSince(const ScheduleLogMark& mark, const CScheduledItem& item,
                                const std::string& text) {
    // This matches a line after its time prefix. A text long enough to be split into pieces ends
    // in " - " and so is never found.
    const std::string wanted = " Item " + item.number_text + " (" + item.description + "): " + text + "\n";
    // The lines of a file from an offset; a file shorter than that was cleared since, and is read whole.
    auto holds = [&](const std::string& path, int64_t from) {
        if (path.empty()) return false;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat st {};
        std::string data;
        bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (ok && st.st_size < from) from = 0;
        if (ok && ::lseek(fd, static_cast<off_t>(from), SEEK_SET) >= 0) {
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                data.append(buffer, static_cast<size_t>(n));
            }
        }
        ::close(fd);
        return data.find(wanted) != std::string::npos;
    };
    std::lock_guard<std::mutex> hold(ScheduleLogLock());
    // Reading under the writer's lock means a line that is only half written is never seen.
    return holds(mark.path, mark.size) || holds(mark.next_path, 0);
}

// Age is judged by the file's modification time, not by the digits in its name. For example, a
// retention of 30 removes files last written more than 30 × 86400 seconds before `when`. lstat
// skips symbolic links and anything else that is not a regular file.
void PruneScheduleLogs(const std::string& folder, const std::string& name, int retention_days,
                       std::time_t when) {
    const int64_t cutoff = static_cast<int64_t>(when) - static_cast<int64_t>(retention_days) * kSecondsPerDay;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string entry_name = entry->d_name;
        if (!IsScheduleLogName(entry_name, name)) continue;
        const std::string path = folder + "/" + entry_name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A deletion that fails is tried again on the next new day.
        if (static_cast<int64_t>(st.st_mtime) < cutoff) ::unlink(path.c_str());
    }
    ::closedir(dir);
}

// Ownership of the heap string passes to the receiver only when the post succeeds; otherwise the
// string is deleted here. A null request sends nothing.
void LogItemMessage(engine::TransferRequest* request, const std::string& text, const CScheduledItem* item) {
    if (!request) return;
    auto* copy =
        new std::string(item ? "Item " + item->number_text + " (" + item->description + "): " + text : text);
    if (!platform::PostMessage(request->notify_hwnd, WM_ADD_LOG_MESSAGE, 0, reinterpret_cast<intptr_t>(copy)))
        delete copy;
}

std::string FormatItemResultLine(const CScheduledItem& item) {
    return "owner:" + item.enterprise + "/" + item.userid + " sched=\"" + item.number_text + ":" +
           item.description + "\" rc=" + std::to_string(item.return_code) + " next=" +
           (item.next_run == OleDate::Complete() ? "Complete" : item.next_run.Format("%Y%m%d-%H%M%S"));
}

// wParam carries 1 when result_sent is true and 0 otherwise.
void LogItemResult(engine::TransferRequest* request, const CScheduledItem& item, bool result_sent) {
    if (!request) return;
    auto* copy = new std::string(FormatItemResultLine(item));
    if (!platform::PostMessage(request->notify_hwnd, WM_SCHEDULE_RESULT, result_sent ? 1 : 0,
                               reinterpret_cast<intptr_t>(copy)))
        delete copy;
}
