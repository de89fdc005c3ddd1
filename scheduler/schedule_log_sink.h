#pragma once
// The writer of the daily schedule log, which the scheduler's records and store report to.
#include <cstdint>
#include <string>

class CScheduledItem;

// Where a schedule log stood: the day's file and its size, and the next day's file, which a line
// goes to once the day turns. Empty for a log that keeps no file.
struct ScheduleLogMark {
    std::string path;
    int64_t size = 0;
    std::string next_path;
};

class ScheduleLogSink {
  public:
    virtual ~ScheduleLogSink() = default;
    // A line of the day's schedule log; with an item it is that item's line (and feeds its mail).
    virtual void WriteScheduleLog(const std::string& text, const CScheduledItem* item) = 0;
    // Where the log stands now.
    virtual ScheduleLogMark Mark() { return {}; }
    // Whether the item's line with this text was written after the mark; false when the mark is
    // empty or the log cannot be read.
    virtual bool WrittenSince(const ScheduleLogMark& mark, const CScheduledItem& item,
                              const std::string& text) {
        (void)mark;
        (void)item;
        (void)text;
        return false;
    }
};

// What the records need of their surroundings while they are read, written and timed.
struct ScheduleItemContext {
    ScheduleLogSink* log = nullptr;  // none: the lines go nowhere
    // The Global settings that move items of an old enterprise name to a new one as they load.
    std::string mapoldent, mapnewent;
};

// Shows text in the program's box (OK, no time-out) and writes it to the schedule log.
void ReportScheduleText(const ScheduleItemContext& context, const std::string& text,
                        const CScheduledItem* item, bool show = true);
