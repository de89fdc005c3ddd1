// The daily log file and the application's WriteLogFile.
#include "app/log_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "app/application.h"
#include "app/message_log.h"
#include "app/string_table.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/timing.h"

namespace {

constexpr size_t kPieceLength = 240;
constexpr const char* kIndent = "    ";

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

std::string RestAfter(const std::string& text, size_t characters) {
    return text.substr(AfterCharacters(text, 0, characters));
}

// One line, one write: a second process appending to the file never splits it.
void WriteLine(int fd, const std::string& line) {
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A full disk loses the rest of the text, as a failed write of the file always did.
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

// ---- texts ----

std::string DailyLogFile::RewriteForReading(const std::string& text) {
    // The reply code: the first row that matches.
    struct Row {
        const char* prefix;
        size_t cut;
    };
    static const Row kReplyCodes[] = {
        {"220 - ", 6}, {"125 ", 4}, {"230 ", 4}, {"200 ", 4}, {"226 ", 4},
        {"227 ", 4},   {"250", 4},  {"502 ", 4}, {"450 ", 4},
    };
    std::string out = text;
    bool matched = false;
    for (const Row& row : kReplyCodes) {
        if (StartsWith(out, row.prefix)) {
            out = RestAfter(out, row.cut);
            matched = true;
            break;
        }
    }
    // Any other reply code, compared as bytes.
    if (!matched && out.compare(0, 3, "000") > 0 && out.compare(0, 3, "999") < 0)
        out = "***" + RestAfter(out, 3);

    // Then the commands and replies, each test on the result of the ones before.
    if (StartsWith(out, "SITE ")) out = RestAfter(out, 5);
    if (StartsWith(out, "CLNT ")) out = RestAfter(out, 5);
    if (StartsWith(out, "STOR ")) out = "Storing " + RestAfter(out, 5);
    if (StartsWith(out, "RETR ")) out = "Retrieving " + RestAfter(out, 5);
    if (StartsWith(out, "TYPE A")) out = "Text mode";
    if (StartsWith(out, "Type set to A")) out = "Text mode accepted";
    if (StartsWith(out, "TYPE I")) out = "Binary mode";
    if (StartsWith(out, "Type set to I"))
        out = "Binary mode accepted";
    else if (StartsWith(out, "PASV"))
        out = "Requesting data port";
    else if (StartsWith(out, "Entering passive mode") || StartsWith(out, "Entering Passive Mode"))
        out = "Data port " + RestAfter(out, 21);
    return out;
}

std::vector<std::string> DailyLogFile::SplitPieces(const std::string& text) {
    std::vector<std::string> pieces;
    // The rest is the text from `at` behind `indented` blanks; it is never built, since a long
    // text would be copied once per piece.
    size_t at = 0;
    bool indented = false;
    while (at < text.size()) {
        const size_t room = indented ? kPieceLength - 4 : kPieceLength;
        const size_t limit = AfterCharacters(text, at, room);
        size_t end = limit;
        // A line end that begins within the piece's characters ends the piece after its LF.
        for (size_t i = at; i < limit; ++i) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                end = i + 2;
                break;
            }
        }
        std::string piece = indented ? std::string(kIndent) : std::string();
        piece.append(text, at, end - at);
        if (end < text.size()) piece += " - ";
        pieces.push_back(std::move(piece));
        at = end;
        indented = true;
    }
    return pieces;
}

std::string DailyLogFile::HeaderLine(std::time_t when) {
    return platform::FormatLocalTime("%A, %B %d, %Y %I:%M %p", when) + " " +
           std::string(kHeaderHyphens, '-') + " \n";
}

std::string DailyLogFile::FileName(const std::string& prefix, std::time_t when) {
    return prefix + platform::FormatLocalTime("%y%m%d", when) + kExtension;
}

// ---- writing ----

void DailyLogFile::SettleSecond(std::time_t when) {
    if (when == second_) return;
    struct tm local {};
    localtime_r(&when, &local);
    stamp_ = platform::FormatLocalTime("%H:%M:%S", when);
    date_ = platform::FormatLocalTime("%y%m%d", when);
    day_ = local.tm_mday;
    second_ = when;
}

void DailyLogFile::Write(const Settings& settings, const std::string& text) {
    if (settings.folder.empty()) return;
    const std::time_t when = now();
    SettleSecond(when);
    const std::string path = settings.folder + "/" + settings.prefix + date_ + kExtension;
    if (given_up_) {
        // A clock set back ends the pause too rather than stretching it.
        if (path == given_up_path_ && when >= given_up_at_ && when - given_up_at_ < kGiveUpSeconds) return;
        given_up_ = false;
    }
    int fd = -1;
    int error = 0;
    for (int attempt = 1;; ++attempt) {
        ++open_attempts_;
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd >= 0) break;
        error = errno;
        if (attempt == kOpenAttempts) break;
        std::this_thread::sleep_for(platform::Scaled(kRetryWait));
    }
    if (fd < 0) {
        given_up_ = true;
        given_up_at_ = now();
        given_up_path_ = path;
        if (!warning_given_)
            pending_warning_ =
                std::string(kOpenFailed) + std::error_code(error, std::generic_category()).message();
        return;
    }

    bool prune = false;
    if (day_ != header_day_) {
        WriteLine(fd, HeaderLine(when));
        header_day_ = day_;
        prune = true;
    }
    if (StartsWith(text, "PASS ")) {
        WriteLine(fd, std::string(kPasswordLine) + "\n");
    } else {
        const std::string lead = stamp_ + " " + std::to_string(platform::CurrentThreadId()) + " ";
        for (const std::string& piece : SplitPieces(text)) {
            std::string line;
            line.reserve(lead.size() + piece.size() + 1);
            line += lead;
            line += piece;
            // A piece that ends a line of the text brings its own line end.
            if (piece.find("\r\n") == std::string::npos) line += '\n';
            WriteLine(fd, line);
        }
    }
    ::close(fd);
    if (prune) Prune(settings.folder, settings.prefix, settings.retention_days, when);
}

std::string DailyLogFile::TakeWarning(bool can_show) {
    if (warning_given_ || pending_warning_.empty() || !can_show) return {};
    warning_given_ = true;
    return std::exchange(pending_warning_, std::string());
}

void DailyLogFile::Prune(const std::string& folder, const std::string& prefix, int retention_days,
                         std::time_t when) {
    const int64_t days = std::max(retention_days, 1);
    const int64_t cutoff = static_cast<int64_t>(when) - days * kSecondsPerDay;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const std::string extension = kExtension;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() < prefix.size() + extension.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
            continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        // A deletion that fails leaves the file for the next day's pruning.
        if (static_cast<int64_t>(st.st_mtime) < cutoff) ::unlink(path.c_str());
    }
    ::closedir(dir);
}

// ---- the application's side ----

DailyLogFile& CQuarlowwApp::log_file() {
    std::call_once(log_file_once_, [this] { log_file_ = std::make_shared<DailyLogFile>(); });
    return *log_file_;
}

void CQuarlowwApp::WriteLogFile(const std::string& line) {
    DailyLogFile& file = log_file();
    DailyLogFile::Settings settings;
    bool modify = true;
    // The Scheduling page and the profile's load change the folder and the retention under this
    // lock. Taken before the log lock and never inside it, so the two are never waited for in
    // the other order.
    {
        std::lock_guard<std::mutex> guard(log_settings_mutex);
        settings.folder = SchedDir;
        settings.retention_days = LogRetention;
        modify = ModifyMessages;
    }
    settings.prefix = LoadString(IDS_LOG_FILE_PREFIX);

    std::string text = modify ? DailyLogFile::RewriteForReading(line) : line;
    text = MessageLog::MaskSecrets(text);

    std::string warning;
    LockLog();
    file.Write(settings, text);
    warning = file.TakeWarning(engine::message_box_shown_here());
    UnlockLog();
    // A box held open under the lock would stop every thread's logging until it is answered.
    if (!warning.empty()) engine::timed_message_box(warning, engine::MB_ICONEXCLAMATION, 0);
}
