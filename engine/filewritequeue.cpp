#include "engine/filewritequeue.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/timing.h"

namespace engine {

namespace {
// Blocks large enough that a hand-over costs little beside the write, and few enough of them that
// memory stays flat however large the file. The writer keeps up with the disk's cache and sleeps
// between blocks, and waking it costs the engine's thread tens of microseconds on a virtual
// machine (the wake-up of an idle processor): at a quarter of this size the wake-ups took about two
// percent of a compressed retrieval. Inflating into a block, zlib also copies its 32 KiB window
// at the end of every call, and a larger block means fewer calls.
constexpr size_t kBlock = 1'048'576;
constexpr size_t kMaxQueued = 2;
}  // namespace

void FileWriteQueue::Block::Reserve(size_t wanted) {
    if (room() >= wanted) return;
    auto grown = std::make_unique_for_overwrite<uint8_t[]>(length + wanted);
    if (length != 0) std::memcpy(grown.get(), bytes.get(), length);
    bytes = std::move(grown);
    capacity = length + wanted;
}

FileWriteQueue::FileWriteQueue(std::FILE* file) : file_(file), worker_([this] { Work(); }) {
    filling_.Reserve(kBlock);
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
    bool ok = true;
    do {
        // The bytes are kept first, so that a failure found now still has them among the
        // unwritten: once a block could not be handed on, the rest grows it.
        if (!ok) filling_.Reserve(length);
        const size_t n = std::min(length, filling_.room());
        if (n != 0) std::memcpy(filling_.bytes.get() + filling_.length, data, n);
        filling_.length += n;
        data += n;
        length -= n;
        ok = HandOnWhenFull() && ok;
    } while (length != 0);
    return ok;
}

uint8_t* FileWriteQueue::Room(size_t* length) {
    // A block is handed on before its room runs short, so it is short here only after a failure.
    filling_.Reserve(kMinRoom);
    *length = filling_.room();
    return filling_.bytes.get() + filling_.length;
}

bool FileWriteQueue::Commit(size_t used) {
    filling_.length += std::min(used, filling_.room());
    return HandOnWhenFull();
}

// Hands the block on once less room is left than the next bytes are likely to need.
bool FileWriteQueue::HandOnWhenFull() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (failed_) return false;
    return filling_.room() >= kMinRoom || Submit(lock);
}

bool FileWriteQueue::Flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!failed_ && filling_.length != 0 && Submit(lock)) lock.lock();
    changed_.wait(lock, [this] { return failed_ || (queued_.empty() && !writing_); });
    return !failed_;
}

// Hands the filled block to the worker, waiting while enough are queued. True, with the lock
// released, once the block is queued; false, still locked, when a write has failed.
bool FileWriteQueue::Submit(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [this] { return failed_ || queued_.size() < kMaxQueued; });
    if (failed_) return false;
    queued_.push_back(std::move(filling_));
    filling_ = Block{};
    if (!spare_.empty()) {
        filling_ = std::move(spare_.back());
        spare_.pop_back();
    }
    // The worker is woken once the lock is free: woken while it is held, it would block on the lock
    // at once and need a second wake-up from the unlock, each a cost to this thread.
    lock.unlock();
    changed_.notify_all();
    filling_.Reserve(kBlock);  // only the caller touches the block being filled
    return true;
}

FileWriteQueue::Failure FileWriteQueue::TakeFailure() {
    std::lock_guard<std::mutex> lock(mutex_);
    Failure failure = std::move(failure_);
    failure_ = Failure{};
    failure.unwritten.insert(failure.unwritten.end(), filling_.bytes.get(),
                             filling_.bytes.get() + filling_.length);
    filling_.length = 0;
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
        Block block = std::move(queued_.front());
        queued_.pop_front();
        writing_ = true;
        lock.unlock();
        const int64_t t0 = platform::PerformanceCounter();
        const size_t written = std::fwrite(block.bytes.get(), 1, block.length, file_);
        const int error = errno;
        const int64_t ticks = platform::PerformanceCounter() - t0;
        lock.lock();
        writing_ = false;
        write_ticks_ += ticks;
        if (written != block.length) {
            failed_ = true;
            failure_.error = error;
            failure_.block_length = block.length;
            failure_.block_written = written;
            failure_.unwritten.assign(block.bytes.get() + written, block.bytes.get() + block.length);
            for (const Block& later : queued_)
                failure_.unwritten.insert(failure_.unwritten.end(), later.bytes.get(),
                                          later.bytes.get() + later.length);
            queued_.clear();
        } else if (spare_.size() < kMaxQueued) {
            block.length = 0;
            spare_.push_back(std::move(block));
        }
        lock.unlock();
        changed_.notify_all();  // as in Submit
        lock.lock();
    }
}

}  // namespace engine
