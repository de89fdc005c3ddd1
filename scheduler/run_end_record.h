#pragma once
// The end of an item's run, kept in "RunEnd_<n>" in the schedule folder from just before the
// schedule file says that the run ended until the end has been reported: its "Finished" line in
// the schedule log and its result mail. A program killed in between leaves it behind. The program
// that then finds the run cut off (the file still says running) takes the run's end from it
// instead of resuming the run, whose every step had completed; and whichever program finds a record
// whose writer is gone reports what was not reported yet, once.
//
// The writer holds an advisory lock on the record's file from before it is in place until it has
// removed it, so that another program never reports a run whose own program is still reporting it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scheduler/ole_date.h"
#include "scheduler/schedule_log_sink.h"

class CScheduledItem;

struct RunEndRecord {
    static constexpr int32_t kSchema = 1;

    // The item, to name it in the report even once it is deleted.
    int32_t number = 0;
    std::string number_text;
    std::string description;
    // The run it belongs to, and the run's end as the schedule file keeps it.
    OleDate last_run_started;
    OleDate last_run_finished;
    OleDate next_run;
    int32_t return_code = 0;
    uint8_t complete = 0;
    uint8_t cancel = 0;
    // The report: the "Finished" text, where the schedule log stood before it was written, and the
    // mail when one is wanted (its body the run's lines before the "Finished" line).
    std::string finished;
    ScheduleLogMark log_mark;
    uint8_t mail = 0;
    std::string recipients;
    std::string subject;
    std::string body;

    // The end of the item's run as it stands now.
    static RunEndRecord Of(const CScheduledItem& item);
    std::string Store() const;
    // False when the bytes are not one whole record of a schema this program reads.
    bool Load(std::string_view bytes);
    // Whether the item's last run is the one this record ended.
    bool SameRun(const CScheduledItem& item) const;
    // The item takes the run's end: not running, not to resume, the run's result and next run.
    void ApplyTo(CScheduledItem& item) const;
};

std::string RunEndPath(const std::string& folder, int number);
// The numbers of the items that have a record in the folder.
std::vector<int> RunEndNumbers(const std::string& folder);
// The record as it is on disk, whoever holds it; false when there is none or it is bad.
bool ReadRunEnd(const std::string& folder, int number, RunEndRecord* record);

// One record's file, held while this object keeps it.
class RunEndFile {
  public:
    RunEndFile(const std::string& folder, int number);
    ~RunEndFile();
    RunEndFile(const RunEndFile&) = delete;
    RunEndFile& operator=(const RunEndFile&) = delete;

    // Puts the record in place (a new file, synced, renamed over any earlier one) and holds it;
    // false when it could not be written, and then nothing is left.
    bool Write(const RunEndRecord& record);
    // Holds a record whose writer is gone and reads it: 1 taken, 0 there is none or another holds
    // it, -1 it is there but is not a record (it is held, to be put aside).
    int Take(RunEndRecord* record);
    // A record that could not be read is kept beside as "<name>.damaged", out of every later look.
    void PutAside();
    // The report is made: the record goes, then the hold.
    void Remove();

    const std::string& path() const { return path_; }

  private:
    void Let();

    std::string folder_;
    std::string path_;
    int fd_ = -1;
};
