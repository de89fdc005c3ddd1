#pragma once
// The writer of the daily schedule log, which the scheduler's records and store report to.
#include <string>

class CScheduledItem;

class ScheduleLogSink {
  public:
    virtual ~ScheduleLogSink() = default;
    // A line of the day's schedule log; with an item it is that item's line (and feeds its mail).
    virtual void WriteScheduleLog(const std::string& text, const CScheduledItem* item) = 0;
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
