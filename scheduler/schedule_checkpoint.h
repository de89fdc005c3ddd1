#pragma once
// The checkpoint of a running item: where its file enumerator stands, so that a run that was
// interrupted goes on with the file it was at. "Checkpoint_<n>" in the schedule folder holds the
// whole record; "Checkpoint_<n>.pos" and "Checkpoint_<n>.pos2" beside it only the position within
// the current folder, so that handing out each file of a large folder does not rewrite the
// folder's whole file list. The position goes to the two files in turn, each written in place as
// one framed record (length, sequence number, CRC-32): no new file and no rename per file, and a
// write cut short leaves the other file's position, one file earlier, to resume from.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/archive_stream.h"
#include "scheduler/schedule_file_list.h"
#include "scheduler/schedule_log_sink.h"

class CScheduledItem;

// What the run's files handed out before the checkpoint's position came to: the run's return code
// and its count of files transferred, so that a run resumed from there keeps the part that ran.
struct CheckpointResult {
    // A run's code is one the engine or the scheduler gives, 21 (cut short) the highest.
    static constexpr int32_t kHighestReturnCode = 21;
    int32_t return_code = 0;
    int32_t files_transferred = 0;
    bool operator==(const CheckpointResult&) const = default;
};

// The most files a checkpoint may say a run handed out. A run counts its files in 32 bits; no run
// hands out a billion, and a resume from a count near the end of the range would run it over.
inline constexpr int32_t kMostCheckpointFiles = 1'000'000'000;

// Whether a run can have come to this count and result: none negative, its code one a run gets,
// its files within the bound and no more transferred than handed out.
bool CheckpointCountPossible(int32_t file_count, const std::optional<CheckpointResult>& result);

// The enumerator's fields the checkpoint holds, in record order. Schema 25 added the run's result
// at the record's end; a record of an earlier schema is read without one.
struct CheckpointState {
    static constexpr int kSchema = 25;
    std::vector<std::string> folders;                            // folder entries still to expand
    int32_t file_index = 0;                                      // the next entry of files
    std::vector<std::string> files;                              // the entries of the folder being worked on
    std::string current_name;                                    // the name handed out last
    std::string pass_phrase;                                     // of the current list
    std::string local_target;                                    // of the name handed out last
    std::vector<std::unique_ptr<CScheduledItemFileList>> lists;  // the private lists, in chain order
    int32_t current_list = 0;                                    // from 0
    int32_t file_count = 0;                                      // files handed out so far
    std::optional<CheckpointResult> result;                      // none in an earlier schema

    // 0 done, 1 a bad record (reported to the log); ArchiveEnd or ArchiveBad when the bytes end
    // or hold a value no writer makes.
    int Serialize(platform::ArchiveWriter& ar, const ScheduleItemContext& context,
                  const CScheduledItem* item) const;
    int Serialize(platform::ArchiveReader& ar, const ScheduleItemContext& context,
                  const CScheduledItem* item);
};

// The position record of "Checkpoint_<n>.pos": it belongs to the checkpoint of that byte length
// and CRC-32 only. The run's result at the position follows its other fields; a record written
// before results were kept ends without it.
struct CheckpointPosition {
    int64_t length = 0;
    uint32_t crc = 0;
    int32_t file_index = 0;
    int32_t file_count = 0;
    std::string current_name;
    std::string local_target;
    std::optional<CheckpointResult> result;

    std::string Store() const;
    // False when the bytes are not one whole record.
    bool Load(std::string_view bytes);
};

uint32_t CheckpointCrc(std::string_view bytes);

class CItemCheckpoint {
  public:
    CItemCheckpoint(const std::string& sched_dir, int number, ScheduleItemContext context);
    ~CItemCheckpoint();
    CItemCheckpoint(const CItemCheckpoint&) = delete;
    CItemCheckpoint& operator=(const CItemCheckpoint&) = delete;

    // The whole record when `changed` (the run's start, a folder expanded, the next list) or when
    // this object has written none yet; otherwise only the position. False (reported) when
    // nothing could be written: the run goes on, only its resume is lost.
    bool WriteCheckpoint(const CScheduledItem& item, const CheckpointState& state, bool changed);
    // False, silently, when there is no checkpoint; false, reported, when it is bad.
    bool ReadCheckpoint(const CScheduledItem& item, CheckpointState* state);

    const std::string& path() const { return path_; }
    std::string position_path() const { return path_ + ".pos"; }
    // The position file of the turn: 0 ".pos", 1 ".pos2".
    std::string position_path(int slot) const { return slot == 0 ? position_path() : path_ + ".pos2"; }

    // Called between the steps of a whole record's write, each a point where a kill can cut it: a
    // test sees what each cut leaves on disk.
    void SetStepObserver(std::function<void()> observer) { step_observer_ = std::move(observer); }

  private:
    void Step() const;
    bool WriteWhole(const CScheduledItem& item, const CheckpointState& state);
    bool WritePosition(const CScheduledItem& item, const CheckpointState& state);
    void ClosePositions();
    void RemovePositions() const;

    std::string path_;
    ScheduleItemContext context_;
    bool written_ = false;
    int64_t length_ = 0;
    uint32_t crc_ = 0;
    int position_fds_[2] = {-1, -1};
    uint64_t position_sequence_ = 0;
    std::function<void()> step_observer_;
};

// A position record framed for its file: payload length, sequence number, payload, CRC-32 of what
// precedes it. Unframe gives the payload and the number, or false for bytes that are not one
// whole frame at their start (what follows a frame is ignored).
std::string FramePosition(const std::string& payload, uint64_t sequence);
bool UnframePosition(std::string_view bytes, std::string* payload, uint64_t* sequence);

// Both files of an item, when the item is deleted.
void RemoveCheckpoint(const std::string& sched_dir, int number);
