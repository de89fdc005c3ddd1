#pragma once
// The daily log file: one file a day in the log folder, a line per message piece with the time
// and the writing thread, a dated header when the day changes, old files pruned. The file is
// opened and closed for every text, so other programs may read it at any time, and each line is
// one append, so a second process may write the same file.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

class DailyLogFile {
  public:
    static constexpr int kOpenAttempts = 7;
    static constexpr std::chrono::milliseconds kRetryWait{1000};
    // After the last failed attempt the file is given up for this long and its texts are dropped
    // at once, so that no thread waits out the attempts again under the log lock.
    static constexpr std::time_t kGiveUpSeconds = 60;
    static constexpr std::time_t kSecondsPerDay = 24 * 60 * 60;
    static constexpr size_t kHeaderHyphens = 90;
    static constexpr const char* kPasswordLine = "PASS *******";
    static constexpr const char* kOpenFailed = "Open for log file failed.\nReason:";
    static constexpr const char* kExtension = ".log";

    // What each open reads of the settings.
    struct Settings {
        std::string folder;  // SchedDir; empty: there is no log folder yet and nothing is written
        std::string prefix;  // "Pellary_", the string-table text
        int retention_days = 30;
    };

    // The clock of the names, times, header and pruning; tests set their own.
    std::function<std::time_t()> now = [] { return std::time(nullptr); };

    // ---- texts ----
    // The text with the protocol's reply codes and commands made readable (ModifyMessages).
    static std::string RewriteForReading(const std::string& text);
    // The pieces a text is written as: the first 240 characters or up to and including a line
    // end that begins before them, " - " when more follows, the rest behind four blanks.
    static std::vector<std::string> SplitPieces(const std::string& text);
    // "%A, %B %d, %Y %I:%M %p" + " " + 90 hyphens + " " + LF.
    static std::string HeaderLine(std::time_t when);
    // prefix + "%y%m%d" + ".log".
    static std::string FileName(const std::string& prefix, std::time_t when);

    // ---- under the application's log lock ----
    // Appends the text, rewritten and masked already, to today's file: a header first when the
    // day changed (and then the pruning), "PASS *******" for a "PASS " text, else its pieces.
    // Opens up to seven times, waiting the platform's scaled second between attempts.
    void Write(const Settings& settings, const std::string& text);
    // The open failure's warning when it is due and may be shown by the calling thread; it is
    // then given for this run, and the caller shows it once it has left the log lock. Empty
    // otherwise.
    std::string TakeWarning(bool can_show);
    // Deletes prefix + "*.log" files of the folder last written before `when` less the days.
    static void Prune(const std::string& folder, const std::string& prefix, int retention_days,
                      std::time_t when);

    // ---- state ----
    bool warning_given() const { return warning_given_; }
    // The day of the month of the last header written by this process; -1 before the first.
    int header_day() const { return header_day_; }
    bool given_up() const { return given_up_; }
    // Opens tried since the start, for tests.
    uint64_t open_attempts() const { return open_attempts_; }

  private:
    // The time-dependent texts of one second, which many lines share.
    void SettleSecond(std::time_t when);

    int header_day_ = -1;
    bool warning_given_ = false;
    std::string pending_warning_;
    bool given_up_ = false;
    std::time_t given_up_at_ = 0;
    // The file given up: another folder or another day is tried at once.
    std::string given_up_path_;
    uint64_t open_attempts_ = 0;
    std::time_t second_ = -1;
    std::string stamp_;  // "%H:%M:%S"
    std::string date_;   // "%y%m%d"
    int day_ = 0;
};
