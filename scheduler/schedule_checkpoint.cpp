/*
 * Saves and restores where a scheduled item's file enumeration stands, so an interrupted run can
 * resume at its file. WriteCheckpoint sends the first write and each flagged change to WriteWhole,
 * which serializes the whole CheckpointState and replaces the record file through a rename. Every
 * other write goes to WritePosition, which overwrites one of two small position files in turn with
 * a framed record tied to the whole record's length and CRC. ReadCheckpoint loads the whole
 * record, then applies the newer valid position only when it names exactly those bytes. Failures
 * are reported to the user and the schedule log; the run continues without its resume.
 */
#include "scheduler/schedule_checkpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>

#include "engine/answers.h"
#include "engine/helpers.h"
#include "scheduler/schedule_files.h"
#include "scheduler/schedule_item.h"

namespace {

constexpr const char* kBadList = "Bad File List in Schedule";

// Shows the text in a timed message box and, when the context has a log, also writes it there
// against the item.
void Report(const ScheduleItemContext& context, const std::string& text, const CScheduledItem& item,
            uint32_t type = engine::MB_OK) {
    engine::timed_message_box(text, type, 0);
    if (context.log) context.log->WriteScheduleLog(text, &item);
}

// Writes the bytes to path through a new file renamed over it; -1 when the new file could not be
// opened, 0 on a write failure, 1 done.
int ReplaceFile(const std::string& path, const std::string& bytes, bool sync,
                const std::function<void()>& step) {
    // A leftover .new from a killed write is removed first, because O_EXCL would refuse to open
    // it. O_NOFOLLOW keeps a symbolic link left at that name from being followed.
    const std::string fresh = path + ".new";
    ::unlink(fresh.c_str());
    int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    // The fsync, when asked for, puts the bytes on disk before the rename makes them the record.
    // close is checked as well, since it can report a delayed write error.
    bool ok = scheduler_files::WriteAll(fd, bytes) && (!sync || ::fsync(fd) == 0);
    ok = ::close(fd) == 0 && ok;
    // The observer runs when the new file is complete and the rename has not yet happened, the
    // point where a kill leaves both the old record and a finished .new.
    if (ok && step) step();
    // rename replaces the old file in one step, so a reader sees either the old record or the new
    // one, never a mix. On any failure the partial .new is removed and the old record stays.
    if (ok) ok = std::rename(fresh.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(fresh.c_str());
    return ok ? 1 : 0;
}

// The whole file, or false when it is missing or cannot be read. A FIFO or a device in its place
// is not a checkpoint: an open of it would wait for a writer that may never come, and the
// scheduler thread with it.
bool ReadFile(const std::string& path, std::string* bytes) {
    const int fd = scheduler_files::OpenRegularFile(path);
    if (fd < 0) return false;
    bool ok = scheduler_files::ReadAll(fd, bytes);
    ::close(fd);
    return ok;
}

}  // namespace

// zlib's crc32 takes a uInt length, so the view is fed in pieces of at most 1 << 30 bytes, each
// call continuing from the last crc. A 3 GiB view takes three calls; an empty view returns the
// initial value 0.
uint32_t CheckpointCrc(std::string_view bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (!bytes.empty()) {
        const uInt n = static_cast<uInt>(std::min<size_t>(bytes.size(), 1u << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), n);
        bytes.remove_prefix(n);
    }
    return static_cast<uint32_t>(crc);
}

// The field order here is the record format and must match the reader below exactly. A new field
// goes at the end with a schema increase, as the result did at 25.
int CheckpointState::Serialize(platform::ArchiveWriter& ar, const ScheduleItemContext& context,
                               const CScheduledItem* item) const {
    ar.Int(kSchema);
    ar.StringArray(folders);
    ar.Int(file_index);
    ar.StringArray(files);
    ar.String(current_name);
    ar.String(pass_phrase);
    ar.String(local_target);
    // The list count comes before the lists so that the reader knows how many lists to create.
    ar.Int(static_cast<int32_t>(lists.size()));
    for (const auto& list : lists) {
        if (list->Serialize(ar, context, item) != 0) {
            if (context.log) context.log->WriteScheduleLog(kBadList, item);
            return 1;
        }
    }
    ar.Int(current_list);
    ar.Int(file_count);
    // With no result, zeros are still written, so every schema-25 record carries the two ints;
    // such a record is read back with a result of {0, 0}, not an empty one.
    const CheckpointResult kept = result.value_or(CheckpointResult{});
    ar.Int(kept.return_code);
    ar.Int(kept.files_transferred);
    return 0;
}

int CheckpointState::Serialize(platform::ArchiveReader& ar, const ScheduleItemContext& context,
                               const CScheduledItem* item) {
    // Newer schemas are refused; older ones are read, with the result at the end left out.
    const int32_t schema = ar.Int();
    if (schema > kSchema) {
        engine::timed_message_box("Bad Schedule Item Enumerator Version", engine::MB_OK, 0);
        if (context.log) context.log->WriteScheduleLog("Bad Schedule Item Enumerator Version", item);
        return 1;
    }
    folders = ar.StringArray();
    file_index = ar.Int();
    files = ar.StringArray();
    current_name = ar.String();
    pass_phrase = ar.String();
    local_target = ar.String();
    const int32_t count = ar.Int();
    // A negative count is rejected as a bad record instead of being read as an empty chain.
    if (count < 0) return 1;
    // Existing lists are cleared so a reused state keeps none from an earlier read. On a failure
    // partway through, the state holds only the lists read so far.
    lists.clear();
    for (int32_t i = 0; i < count; ++i) {
        auto list = std::make_unique<CScheduledItemFileList>();
        if (list->Serialize(ar, context, item) != 0) {
            if (context.log) context.log->WriteScheduleLog(kBadList, item);
            return 1;
        }
        lists.push_back(std::move(list));
    }
    current_list = ar.Int();
    file_count = ar.Int();
    result.reset();
    // Only schema 25 and later carry the result. An older record leaves result empty, which
    // CheckpointCountPossible accepts.
    if (schema >= 25) {
        CheckpointResult kept;
        kept.return_code = ar.Int();
        kept.files_transferred = ar.Int();
        result = kept;
    }
    // A position outside what was stored would send the enumerator past its lists or files.
    if (current_list < 0 || static_cast<size_t>(current_list) >= lists.size()) return 1;
    // file_index may equal files.size(), meaning every entry of the folder has been handed out.
    // current_list, in contrast, must name an existing list, so a record with no lists is always
    // rejected.
    if (file_index < 0 || static_cast<size_t>(file_index) > files.size()) return 1;
    if (!CheckpointCountPossible(file_count, result)) return 1;
    return 0;
}

bool CheckpointCountPossible(int32_t file_count, const std::optional<CheckpointResult>& result) {
    // Example: file_count 10 with result {21, 10} passes; {22, 5} fails on the code, and {0, 11}
    // fails because more files were transferred than handed out.
    if (file_count < 0 || file_count > kMostCheckpointFiles) return false;
    if (!result) return true;
    return result->return_code >= 0 && result->return_code <= CheckpointResult::kHighestReturnCode &&
           result->files_transferred >= 0 && result->files_transferred <= file_count;
}

// Layout: length, crc, index, count and the two strings, then the result only when there is one.
// Load tells the two forms apart by whether bytes remain after the strings.
std::string CheckpointPosition::Store() const {
    platform::ArchiveWriter ar;
    ar.Int64(length);
    // The CRC is stored as a signed int and cast back on Load; the bits survive the round trip.
    ar.Int(static_cast<int32_t>(crc));
    ar.Int(file_index);
    ar.Int(file_count);
    ar.String(current_name);
    ar.String(local_target);
    if (result) {
        ar.Int(result->return_code);
        ar.Int(result->files_transferred);
    }
    return ar.Take();
}

bool CheckpointPosition::Load(std::string_view bytes) {
    try {
        platform::ArchiveReader ar(bytes);
        length = ar.Int64();
        crc = static_cast<uint32_t>(ar.Int());
        file_index = ar.Int();
        file_count = ar.Int();
        current_name = ar.String();
        local_target = ar.String();
        result.reset();
        if (ar.Left() > 0) {
            CheckpointResult kept;
            kept.return_code = ar.Int();
            kept.files_transferred = ar.Int();
            result = kept;
        }
        // Bytes left after the expected fields mean the record is not whole. Reader errors caught
        // as std::exception also give false.
        return ar.Left() == 0 && CheckpointCountPossible(file_count, result);
    } catch (const std::exception&) {
        return false;
    }
}

// Frame: a 4-byte length, an 8-byte sequence, the payload, then the CRC of everything before it. A
// 40-byte payload gives a 12-byte head, 52 bytes covered by the CRC and a 56-byte frame.
std::string FramePosition(const std::string& payload, uint64_t sequence) {
    platform::ArchiveWriter ar;
    ar.Int(static_cast<int32_t>(payload.size()));
    ar.Int64(static_cast<int64_t>(sequence));
    std::string frame = ar.Take() + payload;
    platform::ArchiveWriter crc;
    crc.Int(static_cast<int32_t>(CheckpointCrc(frame)));
    return frame + crc.Take();
}

bool UnframePosition(std::string_view bytes, std::string* payload, uint64_t* sequence) {
    try {
        platform::ArchiveReader ar(bytes);
        const int32_t length = ar.Int();
        const int64_t number = ar.Int64();
        constexpr size_t kHead = 12;
        // Sizes are checked before any slicing, so a negative or too-large length from a torn file
        // fails here and is never read out of range. Bytes beyond the frame are ignored, which
        // lets a shorter frame be written in place over a longer one.
        if (length < 0 || bytes.size() < kHead + static_cast<size_t>(length) + 4) return false;
        const std::string_view framed = bytes.substr(0, kHead + static_cast<size_t>(length));
        platform::ArchiveReader tail(bytes.substr(framed.size(), 4));
        // The CRC covers the head as well as the payload, so a torn write that kept an older
        // length or sequence still fails.
        if (static_cast<uint32_t>(tail.Int()) != CheckpointCrc(framed)) return false;
        *payload = std::string(framed.substr(kHead));
        *sequence = static_cast<uint64_t>(number);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The record is Checkpoint_<number> in the schedule folder; both position file names are derived
// from this path.
CItemCheckpoint::CItemCheckpoint(const std::string& sched_dir, int number, ScheduleItemContext context)
    : path_(sched_dir + "/Checkpoint_" + std::to_string(number)), context_(std::move(context)) {}

CItemCheckpoint::~CItemCheckpoint() {
    // Only the two position descriptors stay open between writes; the whole record file is opened
    // again for each write.
    ClosePositions();
}

void CItemCheckpoint::Step() const {
    if (step_observer_) step_observer_();
}

// A step follows each unlink so a test can stop the process between removing the two files. A file
// that is already missing is skipped without error.
void CItemCheckpoint::RemovePositions() const {
    ::unlink(position_path(0).c_str());
    Step();
    ::unlink(position_path(1).c_str());
    Step();
}

void CItemCheckpoint::ClosePositions() {
    for (int& fd : position_fds_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

bool CItemCheckpoint::WriteCheckpoint(const CScheduledItem& item, const CheckpointState& state,
                                      bool changed) {
    // The first write by this object is always whole, so every position it writes refers to a
    // record whose length and CRC it knows.
    if (changed || !written_) return WriteWhole(item, state);
    return WritePosition(item, state);
}

bool CItemCheckpoint::WriteWhole(const CScheduledItem& item, const CheckpointState& state) {
    platform::ArchiveWriter ar;
    if (state.Serialize(ar, context_, &item) != 0) {
        Report(context_, "Error on " + path_ + "\nCheckpoint not updated.", item);
        return false;
    }
    // Resetting the descriptors and the sequence makes the next position start at .pos with
    // sequence 1. written_ stays false until the new record is on disk, so a failure below forces
    // the next write to be whole again.
    ClosePositions();
    position_sequence_ = 0;
    written_ = false;
    // The previous record keeps its positions until the new one is in place: a kill before the
    // rename resumes where the run was. A position names its record's length and CRC, so one left
    // beside a different new record is never read against it; beside the same bytes (a new run
    // starting as the last one did) it would be, so those go first.
    std::string previous;
    // Equal bytes mean an equal length and CRC, so old positions would pass ReadCheckpoint's check
    // against the new record. A missing or unreadable old file counts as different.
    const bool same_record = ReadFile(path_, &previous) && previous == ar.Data();
    if (same_record) RemovePositions();
    Step();
    const int done = ReplaceFile(path_, ar.Data(), true, step_observer_);
    Step();
    if (done < 0) {
        Report(context_, "Open failed for " + path_ + "\nItem checkpoint failed.", item);
        return false;
    }
    if (done == 0) {
        Report(context_, "Error on " + path_ + "\nCheckpoint not updated.", item);
        return false;
    }
    // Old positions are removed only after the rename, because until then they still match the old
    // record that a kill would leave.
    if (!same_record) RemovePositions();
    written_ = true;
    // The length and CRC of the record just written are stamped into every later position, so a
    // reader can tie a position to this record.
    length_ = static_cast<int64_t>(ar.Data().size());
    crc_ = CheckpointCrc(ar.Data());
    return true;
}

bool CItemCheckpoint::WritePosition(const CScheduledItem& item, const CheckpointState& state) {
    CheckpointPosition position{
        length_,     crc_, state.file_index, state.file_count, state.current_name, state.local_target,
        state.result};
    // Even sequences go to .pos and odd ones to .pos2. Sequence 0 writes frame number 1 to .pos,
    // and sequence 1 writes number 2 to .pos2, so the two files hold consecutive positions.
    const int slot = static_cast<int>(position_sequence_ % 2);
    const std::string path = position_path(slot);
    int& fd = position_fds_[slot];
    // Opened once and kept open across positions, until a whole write or the destructor closes it.
    if (fd < 0) fd = scheduler_files::OpenRegularFileForWriting(path);
    if (fd < 0) {
        Report(context_, "Open failed for " + path + "\nItem checkpoint failed.", item);
        return false;
    }
    const std::string frame = FramePosition(position.Store(), position_sequence_ + 1);
    // pwrite at offset 0 overwrites in place without truncating; any tail left by a longer earlier
    // frame is skipped by UnframePosition. A short write counts as a failure, and the sequence
    // does not advance, so the next attempt reuses this slot and number.
    if (::pwrite(fd, frame.data(), frame.size(), 0) != static_cast<ssize_t>(frame.size())) {
        Report(context_, "Error on " + path + "\nCheckpoint not updated.", item);
        return false;
    }
    ++position_sequence_;
    return true;
}

bool CItemCheckpoint::ReadCheckpoint(const CScheduledItem& item, CheckpointState* state) {
    std::string bytes;
    // A missing record returns false without any report, as for an item that was never
    // checkpointed.
    if (!ReadFile(path_, &bytes)) return false;
    int rc = 0;
    try {
        platform::ArchiveReader ar(bytes);
        // An exception means the bytes ended early or held an impossible value; a nonzero rc means
        // the state rejected the record. Either case disables resume.
        rc = state->Serialize(ar, context_, &item);
    } catch (const std::exception&) {
        Report(context_, "Error on " + path_ + "\nCheckpoint not read.", item);
        return false;
    }
    if (rc != 0) {
        Report(context_, "Resume disabled due to bad checkpoint file " + path_, item,
               engine::MB_ICONEXCLAMATION);
        return false;
    }
    // The newest whole position of the two files.
    CheckpointPosition position;
    bool found = false;
    uint64_t newest = 0;
    // Both files are tried; a torn, unframed or unloadable one is skipped. Of the valid ones the
    // higher sequence wins: .pos with 7 and .pos2 with 8 gives 8.
    for (int slot = 0; slot < 2; ++slot) {
        std::string bytes_read, payload;
        uint64_t sequence = 0;
        CheckpointPosition candidate;
        if (ReadFile(position_path(slot), &bytes_read) && UnframePosition(bytes_read, &payload, &sequence) &&
            candidate.Load(payload) && (!found || sequence > newest)) {
            position = std::move(candidate);
            newest = sequence;
            found = true;
        }
    }
    // The position is used only when it names exactly these bytes by length and CRC and its index
    // fits the record's file list. Otherwise the whole record's own position stands, and the read
    // still succeeds.
    if (found && position.length == static_cast<int64_t>(bytes.size()) &&
        position.crc == CheckpointCrc(bytes) && position.file_index >= 0 &&
        static_cast<size_t>(position.file_index) <= state->files.size() && position.file_count >= 0) {
        state->file_index = position.file_index;
        state->file_count = position.file_count;
        state->current_name = position.current_name;
        state->local_target = position.local_target;
        // The result belongs to the position: the whole record's is an earlier one.
        state->result = position.result;
    }
    return true;
}

// Removes the record and both position files. An unlink of a missing file simply fails, so this
// can be called for an item that has none.
void RemoveCheckpoint(const std::string& sched_dir, int number) {
    const std::string path = sched_dir + "/Checkpoint_" + std::to_string(number);
    ::unlink(path.c_str());
    ::unlink((path + ".pos").c_str());
    ::unlink((path + ".pos2").c_str());
}
