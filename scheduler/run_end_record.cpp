/*
 * Keeps one record per item in RunEnd_<n>, written by Store and checked field by field by Load
 * behind a schema number. RunEndFile::Write writes a .new file, locks it, syncs it and renames it
 * over the name, then keeps the descriptor open so the lock lasts. Take opens an existing record,
 * locks it without waiting and confirms the locked file is still the named one before reading;
 * Remove and PutAside end the hold, and Let's close releases the lock.
 */
#include "scheduler/run_end_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>

#include "scheduler/schedule_files.h"
#include "scheduler/schedule_item.h"

namespace {

constexpr char kPrefix[] = "RunEnd_";

// The exact date: dates compare within half a second, and a run is told from the next one by its
// start alone.
bool SameDate(const OleDate& a, const OleDate& b) {
    return a.Days() == b.Days() && a.GetStatus() == b.GetStatus();
}

// Rejects NaN or infinite days and any status outside kValid..kNull.
bool Sensible(const OleDate& date) {
    return std::isfinite(date.Days()) && date.GetStatus() >= OleDate::kValid &&
           date.GetStatus() <= OleDate::kNull;
}

// Syncs the folder so the rename itself survives a crash; a folder that cannot be opened is
// skipped.
void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// A write lock of the whole file for this open file description; false when another holds one.
bool LockFile(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    // F_OFD_SETLK does not wait, and this kind of lock lasts until this descriptor closes,
    // whatever other descriptors of the file do; l_len 0 reaches to the end of the file.
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// The number of a record's file name; 0 for any other name.
int NumberOf(const std::string& name) {
    // Accepts 1 to 9 digits after the prefix and nothing else, so an int never overflows:
    // RunEnd_12 gives 12, RunEnd_12.new and RunEnd_12.damaged give 0.
    const size_t prefix = sizeof kPrefix - 1;
    if (name.size() <= prefix || name.size() > prefix + 9 || name.compare(0, prefix, kPrefix) != 0) return 0;
    int number = 0;
    for (size_t i = prefix; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

}  // namespace

// Only the run's identity and end are taken; the report fields stay empty for the caller to fill.
RunEndRecord RunEndRecord::Of(const CScheduledItem& item) {
    RunEndRecord record;
    record.number = item.number;
    record.number_text = item.number_text;
    record.description = item.description;
    record.last_run_started = item.last_run_started;
    record.last_run_finished = item.last_run_finished;
    record.next_run = item.next_run;
    record.return_code = item.return_code;
    record.complete = item.complete;
    record.cancel = item.cancel;
    return record;
}

// The field order is the file format: Load reads the same fields in the same order, so the two
// change together.
std::string RunEndRecord::Store() const {
    platform::ArchiveWriter ar;
    ar.Int(kSchema);
    ar.Int(number);
    ar.String(number_text);
    ar.String(description);
    ar.Date(last_run_started.ToArchive());
    ar.Date(last_run_finished.ToArchive());
    ar.Date(next_run.ToArchive());
    ar.Int(return_code);
    ar.Byte(complete);
    ar.Byte(cancel);
    ar.String(finished);
    ar.String(log_mark.path);
    ar.Int64(log_mark.size);
    ar.String(log_mark.next_path);
    ar.Byte(mail);
    ar.String(recipients);
    ar.String(subject);
    ar.String(body);
    return ar.Take();
}

bool RunEndRecord::Load(std::string_view bytes) {
    // A std::exception raised while reading makes the result false; fields read before it stay
    // overwritten.
    try {
        platform::ArchiveReader ar(bytes);
        if (ar.Int() != kSchema) return false;
        number = ar.Int();
        number_text = ar.String();
        description = ar.String();
        last_run_started = OleDate::FromArchive(ar.Date());
        last_run_finished = OleDate::FromArchive(ar.Date());
        next_run = OleDate::FromArchive(ar.Date());
        return_code = ar.Int();
        complete = ar.Byte();
        cancel = ar.Byte();
        finished = ar.String();
        log_mark.path = ar.String();
        log_mark.size = ar.Int64();
        log_mark.next_path = ar.String();
        mail = ar.Byte();
        recipients = ar.String();
        subject = ar.String();
        body = ar.String();
        // Bytes left over, a number below 1, a negative return code or size, or a flag above 1
        // mean the bytes are not one whole record.
        if (ar.Left() != 0 || number < 1 || return_code < 0 || log_mark.size < 0 || complete > 1 ||
            cancel > 1 || mail > 1)
            return false;
        return Sensible(last_run_started) && Sensible(last_run_finished) && Sensible(next_run);
    } catch (const std::exception&) {
        return false;
    }
}

bool RunEndRecord::SameRun(const CScheduledItem& item) const {
    return item.number == number && SameDate(item.last_run_started, last_run_started);
}

void RunEndRecord::ApplyTo(CScheduledItem& item) const {
    // Only the run's end is set; last_run_started and the item's name stay as they are.
    item.running = 0;
    item.resume = 0;
    item.run_request = nullptr;
    item.last_run_finished = last_run_finished;
    item.next_run = next_run;
    item.return_code = return_code;
    item.complete = complete;
    item.cancel = cancel;
}

std::string RunEndPath(const std::string& folder, int number) {
    return folder + "/" + kPrefix + std::to_string(number);
}

std::vector<int> RunEndNumbers(const std::string& folder) {
    std::vector<int> numbers;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return numbers;
    while (const dirent* entry = ::readdir(dir))
        if (const int number = NumberOf(entry->d_name); number > 0) numbers.push_back(number);
    ::closedir(dir);
    return numbers;
}

bool ReadRunEnd(const std::string& folder, int number, RunEndRecord* record) {
    // Reads without the lock, so a record its writer is still reporting is read too; the number
    // check rejects a file whose content names another item.
    const int fd = scheduler_files::OpenRegularFile(RunEndPath(folder, number));
    if (fd < 0) return false;
    std::string bytes;
    const bool read = scheduler_files::ReadAll(fd, &bytes);
    ::close(fd);
    return read && record->Load(bytes) && record->number == number;
}

RunEndFile::RunEndFile(const std::string& folder, int number)
    : folder_(folder), path_(RunEndPath(folder, number)) {}

RunEndFile::~RunEndFile() {
    Let();
}

void RunEndFile::Let() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool RunEndFile::Write(const RunEndRecord& record) {
    // Drops any earlier hold, and a .new left by a killed writer, so that O_EXCL can create it
    // afresh.
    Let();
    const std::string fresh = path_ + ".new";
    ::unlink(fresh.c_str());
    const int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // Held before it is in place: a program that opens it from then on finds its writer there.
    bool ok = LockFile(fd) && scheduler_files::WriteAll(fd, record.Store()) && ::fsync(fd) == 0 &&
              std::rename(fresh.c_str(), path_.c_str()) == 0;
    // On failure the .new goes and nothing is held; a record already at the path is left as it
    // was.
    if (!ok) {
        ::unlink(fresh.c_str());
        ::close(fd);
        return false;
    }
    SyncFolder(folder_);
    // The descriptor now refers to the file under path_, and keeping it open keeps the lock.
    fd_ = fd;
    return true;
}

int RunEndFile::Take(RunEndRecord* record) {
    Let();
    const int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat held {
    }, named{};
    // Held elsewhere, or removed or replaced between the open and the lock: not this one's to take.
    if (!LockFile(fd) || ::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) ||
        ::stat(path_.c_str(), &named) != 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
        ::close(fd);
        return 0;
    }
    fd_ = fd;
    std::string bytes;
    const int flags = ::fcntl(fd, F_GETFL);
    const bool read =
        flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 && scheduler_files::ReadAll(fd, &bytes);
    // -1 keeps the hold, so the caller can PutAside a file it has locked; a record naming another
    // item's number counts as unreadable too.
    if (!read || !record->Load(bytes) || RunEndPath(folder_, record->number) != path_) return -1;
    return 1;
}

void RunEndFile::PutAside() {
    if (fd_ < 0) return;
    // The .damaged name gives 0 in NumberOf, so RunEndNumbers no longer lists it.
    std::rename(path_.c_str(), (path_ + ".damaged").c_str());
    Let();
}

void RunEndFile::Remove() {
    if (fd_ < 0) return;
    struct stat held {
    }, named{};
    // Only the file this object holds: a later run's record in its place stays.
    if (::fstat(fd_, &held) == 0 && ::stat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
        ::unlink(path_.c_str());
    // The hold ends only after the unlink, so no other program takes the record in between.
    Let();
}
