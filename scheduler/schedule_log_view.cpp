/*
 * Lists and reads the daily schedule log files for the log dialog. ScheduleLogFiles returns the
 * files matching a prefix ordered oldest first by write time; ScheduleLogView steps through them
 * by a day index, starting at the last, newest one. Each read opens the day's file lazily through
 * LazyFile, whose reader hands pread chunks to a CLog that indexes line offsets; row_count_
 * follows the lines indexed so far, and open failures are told through report_failure. Clearing
 * truncates the file under the shared schedule log lock and writes a header line, and ReadAllText
 * streams the indexed bytes with every line end turned into CR LF.
 */
#include "scheduler/schedule_log_view.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "app/file_find.h"
#include "scheduler/ole_date.h"
#include "scheduler/schedule_log.h"

std::vector<std::string> ScheduleLogFiles(const std::string& prefix, int* errno_out) {
    struct Found {
        std::string path;
        std::timespec written{};
    };
    std::vector<Found> found;
    CKyvFileFind find;
    bool more = find.FindFile(prefix + "*.log");
    // errno is kept only when the first search fails; an empty but successful search leaves
    // errno_out untouched.
    if (!more && errno_out) *errno_out = errno;
    while (more) {
        more = find.FindNextFile();
        if (find.IsDirectory() || find.IsDots()) continue;
        Found f{find.GetFilePath(), {}};
        find.GetLastWriteTime(&f.written);
        // Before the first file written later than this one: equal times keep the order found.
        auto later = std::find_if(found.begin(), found.end(), [&](const Found& o) {
            return o.written.tv_sec > f.written.tv_sec ||
                   (o.written.tv_sec == f.written.tv_sec && o.written.tv_nsec > f.written.tv_nsec);
        });
        found.insert(later, std::move(f));
    }
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (Found& f : found) paths.push_back(std::move(f.path));
    return paths;
}

std::string ScheduleLogPrefixFromServer(const std::string& answer) {
    std::string prefix = answer;
    // Only the last backslash is turned into a slash: "dir\name" becomes "dir/name".
    const size_t slash = prefix.rfind('\\');
    if (slash != std::string::npos) prefix[slash] = '/';
    return prefix;
}

std::string SystemErrorText(int error) {
    // One C locale, made once, so messages read the same whatever the user's locale; if it cannot
    // be made, the text is just "error" and the number.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (c_locale) return strerror_l(error, c_locale);
    return "error " + std::to_string(error);
}

int ClearScheduleLog(const std::string& path, std::time_t now, const std::string& enterprise,
                     const std::string& userid) {
    const OleDate when = OleDate::FromLocalTime(now);
    // Two lines: a dated header padded with 90 dashes, then the time and the enterprise/user who
    // cleared the log.
    const std::string lines = when.Format("%A, %B %d, %Y %I:%M %p") + " " + std::string(90, '-') + " \n" +
                              when.Format("%I:%M %p") + " : Log cleared by user " + enterprise + "/" +
                              userid + "\n";
    // Holds the log's writer lock so no other line is written into the file while it is truncated
    // and rewritten.
    std::lock_guard<std::mutex> writer(ScheduleLogLock());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    size_t done = 0;
    int error = 0;
    while (done < lines.size()) {
        const ssize_t n = ::write(fd, lines.data() + done, lines.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes would loop forever, so it is turned into EIO.
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // A close error is returned only when no write error came first.
    if (::close(fd) != 0 && !error) error = errno;
    return error;
}

std::optional<std::string> ScheduleLogClipboardText(const std::string& header,
                                                    const std::vector<std::string>& lines) {
    // No lines means nothing to copy, not a bare header.
    if (lines.empty()) return std::nullopt;
    std::string text = header + "\r\n";
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

// ---- one day's file ----

namespace {

// Opens the file at its first read and closes it when done; every failure to open is told once.
// Chunks are read with pread at their offsets: no stream buffer to refill and discard per chunk.
class LazyFile {
  public:
    LazyFile(std::string path, std::function<void(int error)> failed)
        : path_(std::move(path)), failed_(std::move(failed)) {}
    ~LazyFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    LazyFile(const LazyFile&) = delete;
    LazyFile& operator=(const LazyFile&) = delete;

    CLog::Reader reader() {
        return [this](int64_t offset, char* buffer, size_t size) -> int64_t {
            // tried_ makes the open happen at most once per LazyFile, so a failure is reported
            // once even though the reader is called for every chunk.
            if (fd_ < 0 && !tried_) {
                tried_ = true;
                fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd_ < 0) {
                    opened_ = false;
                    failed_(errno);
                }
            }
            if (fd_ < 0) return -1;
            size_t done = 0;
            while (done < size) {
                const ssize_t n = ::pread(fd_, buffer + done, size - done, static_cast<off_t>(offset + done));
                if (n < 0 && errno == EINTR) continue;
                // Bytes already read are returned when a later read fails; -1 only when nothing
                // was read.
                if (n < 0) return done ? static_cast<int64_t>(done) : -1;
                // End of file: the short count tells the caller the file ended inside this chunk.
                if (n == 0) break;
                done += static_cast<size_t>(n);
            }
            return static_cast<int64_t>(done);
        };
    }
    bool opened() const { return opened_; }

  private:
    std::string path_;
    std::function<void(int)> failed_;
    int fd_ = -1;
    bool tried_ = false;
    // Starts true, so it only reads false after an open attempt actually failed.
    bool opened_ = true;
};

// Drops the CR of a CR LF ending so lines show without it.
std::string WithoutCarriageReturn(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::string(line);
}

}  // namespace

void ScheduleLogView::SetFiles(std::vector<std::string> files) {
    files_ = std::move(files);
    // An empty list gives day_ -1, and CurrentFile then returns an empty path.
    day_ = static_cast<int>(files_.size()) - 1;
    DayChange();
}

std::string ScheduleLogView::CurrentFile() const {
    return day_ >= 0 && day_ < static_cast<int>(files_.size()) ? files_[static_cast<size_t>(day_)]
                                                               : std::string();
}

void ScheduleLogView::DayChange() {
    log_.RemoveAll();
    row_count_ = 0;
    failed_ = false;
}

std::optional<std::string> ScheduleLogView::Line(int32_t n) {
    if (n < 0) return std::nullopt;
    const std::string path = CurrentFile();
    if (path.empty()) return std::nullopt;
    // A row at or past the indexed lines means the index must grow before the line can be read.
    const bool first_read = n >= log_.lines_indexed();
    // Each call makes its own LazyFile, so the file is opened at most once per call and closed
    // when it returns.
    LazyFile file(path, [&](int error) {
        const std::string text =
            first_read ? "Open for schedule log file failed, reason: " + SystemErrorText(error)
                       : "Open for schedule log file " + path + " failed, reason: " + SystemErrorText(error);
        if (first_read) {
            row_count_ = 0;
            failed_ = true;
        }
        if (report_failure) report_failure(text);
    });
    const CLog::Reader read = file.reader();
    if (first_read) {
        log_.IndexTo(n, read);
        if (!file.opened()) return std::nullopt;
        // Indexing can stop short at the end of the file, so the row count becomes however many
        // lines were actually found.
        row_count_ = log_.lines_indexed();
    }
    std::optional<std::string_view> line = log_.Line(n, read);
    if (!line) return std::nullopt;
    return WithoutCarriageReturn(*line);
}

int32_t ScheduleLogView::FetchMore() {
    // Asking for the line kFetchLines past the index end indexes a whole block of that many lines
    // in one call.
    if (CanFetchMore()) Line(log_.lines_indexed() + kFetchLines - 1);
    return row_count_;
}

int32_t ScheduleLogView::Bottom() {
    const std::string path = CurrentFile();
    if (path.empty()) return row_count_ = 0;
    bool failed = false;
    LazyFile file(path, [&](int error) {
        failed = true;
        failed_ = true;
        row_count_ = 0;
        if (report_failure)
            report_failure("Open for schedule log file failed, reason: " + SystemErrorText(error));
    });
    const CLog::Reader read = file.reader();
    // A step at a time until a read gives nothing more.
    constexpr int32_t kStep = 1'000'000;
    // Steps of a million lines: from an empty index, the targets are 1,000,000, then 2,000,000,
    // until the end, a failed read or a failed open.
    for (int32_t target = log_.lines_indexed() + kStep;; target += kStep) {
        const bool read_ok = log_.CountTo(target, read);
        if (!failed) row_count_ = log_.lines_indexed();
        if (!read_ok || failed || log_.at_end()) break;
        // Stops before the next target would pass INT32_MAX.
        if (target > INT32_MAX - kStep) break;
    }
    return row_count_;
}

int32_t ScheduleLogView::Refresh() {
    const std::string path = CurrentFile();
    struct stat st {};
    // A file now smaller than the indexed bytes was cleared or replaced, so the stale index is
    // dropped and counted again from the start.
    if (!path.empty() && ::stat(path.c_str(), &st) == 0 && st.st_size < log_.next_offset()) log_.RemoveAll();
    row_count_ = log_.lines_indexed();
    failed_ = false;
    return Bottom();
}

void ScheduleLogView::PreviousDay() {
    // Stays on the oldest file at the start of the list; each move still drops the index.
    if (day_ > 0) --day_;
    DayChange();
}

void ScheduleLogView::NextDay() {
    // Stays on the last, newest file; with no files, day_ remains -1.
    day_ = std::min(day_ + 1, static_cast<int>(files_.size()) - 1);
    DayChange();
}

std::optional<int32_t> ScheduleLogView::Find(const std::string& text) {
    if (CurrentFile().empty() || text.empty()) return std::nullopt;
    // A linear scan from the first line, matching whole lines exactly, with any trailing CR
    // removed; it ends at the first line that cannot be read.
    for (int32_t n = 0;; ++n) {
        std::optional<std::string> line = Line(n);
        if (!line) return std::nullopt;
        if (*line == text) return n;
    }
}

int ScheduleLogView::Clear(std::time_t now, const std::string& enterprise, const std::string& userid) {
    const std::string path = CurrentFile();
    // With no current file there is nothing to clear, and ENOENT is returned without a report.
    if (path.empty()) return ENOENT;
    const int error = ClearScheduleLog(path, now, enterprise, userid);
    if (error) {
        if (report_failure)
            report_failure("Open for schedule log file " + path +
                           " failed, reason: " + SystemErrorText(error));
        return error;
    }
    log_.RemoveAll();
    row_count_ = 0;
    return 0;
}

bool ScheduleLogView::ReadAllText(
    const std::function<bool(std::string_view piece, int64_t done, int64_t total)>& sink) {
    Bottom();
    const std::string path = CurrentFile();
    if (path.empty() || failed_) return false;
    // Only the whole lines the rows show: a line being written is not taken half.
    const int64_t total = log_.next_offset();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (report_failure)
            report_failure("Open for schedule log file " + path +
                           " failed, reason: " + SystemErrorText(errno));
        return false;
    }
    // One byte over the chunk size per read.
    std::string buffer(CLog::kChunkSize + 1, '\0');
    std::string piece;
    piece.reserve(2 * buffer.size());
    // A CR at the end of one read is held back until the next read shows whether an LF follows.
    bool carriage_return = false;  // the last byte read was a CR not yet given
    int64_t done = 0;
    bool ok = true;
    while (done < total) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(total - done, CLog::kChunkSize + 1));
        const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes before total means the file got shorter than what was indexed, so the copy is
        // not whole.
        if (n <= 0) {
            ok = false;
            break;
        }
        // done counts raw file bytes and is given to the sink as progress against total.
        done += n;
        piece.clear();
        const char* p = buffer.data();
        const char* const end = p + n;
        if (carriage_return) {
            carriage_return = false;
            // A held CR followed by an LF is dropped, because that LF is turned into CR LF below;
            // otherwise it is given back as it stood.
            if (*p != '\n') piece += '\r';
        }
        while (p < end) {
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            if (!lf) {
                // A CR last in the read may be the one before the next read's LF.
                const char* stop = end;
                if (end[-1] == '\r') {
                    --stop;
                    carriage_return = true;
                }
                piece.append(p, static_cast<size_t>(stop - p));
                break;
            }
            // LF and CR LF endings both become CR LF: "a\nb\r\n" gives "a\r\nb\r\n".
            const char* stop = lf > p && lf[-1] == '\r' ? lf - 1 : lf;
            piece.append(p, static_cast<size_t>(stop - p));
            piece += "\r\n";
            p = lf + 1;
        }
        if (!sink(piece, done, total)) {
            ok = false;
            break;
        }
    }
    // A CR that was the file's last byte is still given, once the loop has ended.
    if (ok && carriage_return) ok = sink("\r", done, total);
    ::close(fd);
    return ok;
}
