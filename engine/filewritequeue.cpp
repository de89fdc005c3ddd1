#include "engine/filewritequeue.h"

#include <cerrno>
#include <utility>

#include "platform/timing.h"

namespace engine {

namespace {
// Blocks large enough that a hand-over costs little beside the write, and few enough of them that
// memory stays flat however large the file.
constexpr size_t kBlock = 262'144;
constexpr size_t kMaxQueued = 4;
}  // namespace

FileWriteQueue::FileWriteQueue(std::FILE* file) : file_(file), worker_([this] { Work(); }) {
    filling_.reserve(kBlock);
}

FileWriteQueue::~FileWriteQueue() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

bool FileWriteQueue::Add(const uint8_t* data, size_t length) {
    // The bytes are kept first, so that a failure found now still has them among the unwritten.
    filling_.insert(filling_.end(), data, data + length);
    std::unique_lock<std::mutex> lock(mutex_);
    if (failed_) return false;
    if (filling_.size() >= kBlock) Submit(lock);
    return !failed_;
}

bool FileWriteQueue::Flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!failed_ && !filling_.empty()) Submit(lock);
    changed_.wait(lock, [this] { return failed_ || (queued_.empty() && !writing_); });
    return !failed_;
}

// Hands the filled block to the worker, waiting while enough are queued.
void FileWriteQueue::Submit(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [this] { return failed_ || queued_.size() < kMaxQueued; });
    if (failed_) return;
    queued_.push_back(std::move(filling_));
    filling_.clear();
    if (!spare_.empty()) {
        filling_ = std::move(spare_.back());
        spare_.pop_back();
    }
    changed_.notify_all();
}

FileWriteQueue::Failure FileWriteQueue::TakeFailure() {
    std::lock_guard<std::mutex> lock(mutex_);
    Failure failure = std::move(failure_);
    failure_ = Failure{};
    failure.unwritten.insert(failure.unwritten.end(), filling_.begin(), filling_.end());
    filling_.clear();
    failed_ = false;
    return failure;
}

int64_t FileWriteQueue::TakeWriteTicks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(write_ticks_, 0);
}

void FileWriteQueue::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || (!failed_ && !queued_.empty()); });
        if (stopping_) return;
        std::vector<uint8_t> block = std::move(queued_.front());
        queued_.pop_front();
        writing_ = true;
        lock.unlock();
        const int64_t t0 = platform::PerformanceCounter();
        const size_t written = std::fwrite(block.data(), 1, block.size(), file_);
        const int error = errno;
        const int64_t ticks = platform::PerformanceCounter() - t0;
        lock.lock();
        writing_ = false;
        write_ticks_ += ticks;
        if (written != block.size()) {
            failed_ = true;
            failure_.error = error;
            failure_.block_length = block.size();
            failure_.block_written = written;
            failure_.unwritten.assign(block.begin() + static_cast<std::ptrdiff_t>(written), block.end());
            for (const std::vector<uint8_t>& later : queued_)
                failure_.unwritten.insert(failure_.unwritten.end(), later.begin(), later.end());
            queued_.clear();
        } else if (spare_.size() < kMaxQueued) {
            block.clear();
            spare_.push_back(std::move(block));
        }
        changed_.notify_all();
    }
}

}  // namespace engine
