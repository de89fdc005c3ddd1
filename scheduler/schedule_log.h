#pragma once
// The daily schedule log ("PellarySched" + "%y%m%d" + ".log" in the schedule folder) and the
// scheduler's lines for the main window: item messages and the one-line result of a run.
#include <chrono>
#include <cstddef>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "scheduler/schedule_log_sink.h"

namespace engine {
struct TransferRequest;
}
class CScheduledItem;

// The writer's lock, one for the process: every line, the remembered day and an item's link to
// its run's message list are taken under it. The log viewer's Clear Log takes it too, and a run
// detaches its message list under it before discarding it.
std::mutex& ScheduleLogLock();

// The day's file: folder + "/" + name + "%y%m%d" + ".log", in local time.
std::string ScheduleLogFileName(const std::string& folder, std::time_t when,
                                const std::string& name = "PellarySched");

// The lines one text becomes (without the time and item in front): cut at its first CR, then in
// pieces of `budget` characters, each followed by more text ending in " - ", the continuations
// behind four blanks.
std::vector<std::string> ScheduleLogPieces(const std::string& text, size_t budget);

// An item's line as its run's mail carries it: "<hh:mm AM> Item <number> (<description>): <text>",
// the text cut at its first CR, with its line end.
std::string ScheduleLogItemLine(std::time_t when, const CScheduledItem& item, const std::string& text);

class CScheduleLog : public ScheduleLogSink {
  public:
    static constexpr int kOpenAttempts = 7;
    static constexpr size_t kLineText = 240;
    // What an item line keeps for its text when its prefix leaves nothing of the 240.
    static constexpr size_t kLeastItemText = 80;
    static constexpr const char* kOpenFailed = "Open for schedule log file failed.\nReason:";

    struct Settings {
        std::string folder;  // SchedDir; empty: nothing is written
        int retention_days = 30;
        std::string name = "PellarySched";
    };

    // Read at every line, so a changed folder or retention holds from the next line on.
    std::function<Settings()> settings = [] { return Settings{}; };
    // Opens the day's file for appending: a descriptor, or -1 with errno set.
    std::function<int(const std::string& path)> open_file;
    std::function<void(std::chrono::milliseconds)> sleep;

    CScheduleLog();

    void WriteScheduleLog(const std::string& text, const CScheduledItem* item) override;
    ScheduleLogMark Mark() override;
    bool WrittenSince(const ScheduleLogMark& mark, const CScheduledItem& item,
                      const std::string& text) override;

    // The day of the month of the last header this writer wrote; -1 before the first.
    int header_day() const { return header_day_; }

  private:
    int header_day_ = -1;
};

// Deletes the files of the folder named exactly name + six digits + ".log" last written before
// `when` less the days.
void PruneScheduleLogs(const std::string& folder, const std::string& name, int retention_days,
                       std::time_t when);

// "Item <number> (<description>): <text>" (the text alone without an item) to the main window's
// message log, posted to the request's notify window, which takes the copy over.
void LogItemMessage(engine::TransferRequest* request, const std::string& text, const CScheduledItem* item);

// owner:<enterprise>/<user> sched="<number>:<description>" rc=<rc> next=<%Y%m%d-%H%M%S or Complete>
std::string FormatItemResultLine(const CScheduledItem& item);
// The result line to the main window, which writes it to the message log file and, unless it went
// to the server with the session's quit already (result_sent), sends it to the server.
void LogItemResult(engine::TransferRequest* request, const CScheduledItem& item, bool result_sent);
