#pragma once
// The schedule log viewer without a window: which day files there are and in what order, one day's
// file read through the chunk cache (never whole), the go-to search, Clear Log and the clipboard
// text of chosen lines.
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/log_chunks.h"

// The day files of the pattern prefix (folder + "/" + scheduler name) + "*.log", matched by the
// program's file finder, ordered by last-write time, oldest first (equal times in the order
// found). errno_out: the finder's errno when nothing matched.
std::vector<std::string> ScheduleLogFiles(const std::string& prefix, int* errno_out = nullptr);

// The prefix the schedule server names for its log files (its folder, "\" and the scheduler name),
// in this system's form: the last "\" before the name becomes "/".
std::string ScheduleLogPrefixFromServer(const std::string& answer);

// The system's text for an error number, in English whatever the locale.
std::string SystemErrorText(int error);

// Empties the day's file under the schedule log writer's lock, so no line of a running item is cut,
// and writes the dated dash line and "<time> : Log cleared by user <enterprise>/<userid>" before
// letting the writer go on. 0, or the errno of the failure (the file is then as it was unless it
// was emptied).
int ClearScheduleLog(const std::string& path, std::time_t now, const std::string& enterprise,
                     const std::string& userid);

// The header line and the lines, each ended by CR LF; nullopt when there are no lines.
std::optional<std::string> ScheduleLogClipboardText(const std::string& header,
                                                    const std::vector<std::string>& lines);

// One day's file at a time, read in chunks as rows are asked for.
class ScheduleLogView {
  public:
    // Lines read by one FetchMore: the first screens of any file.
    static constexpr int32_t kFetchLines = 1'000;

    // Shown when the day's file cannot be opened (the text with its reason).
    std::function<void(const std::string& text)> report_failure;

    void SetFiles(std::vector<std::string> files);
    const std::vector<std::string>& files() const { return files_; }
    int day_index() const { return day_; }
    bool CanGoPrevious() const { return day_ > 0; }
    bool CanGoNext() const { return day_ >= 0 && day_ + 1 < static_cast<int>(files_.size()); }
    // The file shown; empty when there is none.
    std::string CurrentFile() const;

    // The lines read so far, the true count once the end has been read; 0 without a file or after
    // a failure to open it.
    int32_t RowCount() const { return row_count_; }
    // Whether the day's file may hold lines not read yet.
    bool CanFetchMore() const { return !CurrentFile().empty() && !failed_ && !log_.at_end(); }
    // Reads up to kFetchLines lines more; the row count.
    int32_t FetchMore();
    // The day's file to the end of its last whole line, as the clipboard takes it: each line ended
    // by CR LF (a CR already before its LF is not doubled), in pieces of a read each, with the
    // bytes read and the bytes to read. The sink returns false to stop. False when the file could
    // not be read or the sink stopped. Reads to the end first (Bottom).
    bool ReadAllText(const std::function<bool(std::string_view piece, int64_t done, int64_t total)>& sink);
    // Line n of the day's file (without its line end), nullopt when there is none.
    std::optional<std::string> Line(int32_t n);
    // Reads to the end of the file; the true row count.
    int32_t Bottom();
    // Keeps what is indexed and reads on from where it stopped; a file that is now shorter than
    // what was read (cleared or replaced) is read afresh. The true row count.
    int32_t Refresh();
    // Another day: everything indexed is dropped.
    void PreviousDay();
    void NextDay();
    // The first line equal to text, nullopt when none is.
    std::optional<int32_t> Find(const std::string& text);
    // Clear Log on the day's file; 0 or the errno (the failure is reported).
    int Clear(std::time_t now, const std::string& enterprise, const std::string& userid);

    const CLog& chunks() const { return log_; }

  private:
    void DayChange();
    // Opens the day's file; false (after the report) when it cannot be opened.
    FILE* Open(bool first_read);

    std::vector<std::string> files_;
    int day_ = -1;
    CLog log_;
    int32_t row_count_ = 0;
    // The day's file could not be opened: nothing more is read until the day or Refresh.
    bool failed_ = false;
};
