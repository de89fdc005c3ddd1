#pragma once
// A retrieval's contents written to the local file on a thread of their own, so that the disk's
// time overlaps the receiving and decoding of what follows. The bytes go out in order, in blocks;
// the first write that fails stops the queue, and the engine takes every byte not yet written back
// to report the error and, when the user asks, to write them itself.
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

class FileWriteQueue {
  public:
    explicit FileWriteQueue(std::FILE* file);
    // Waits for the block being written; blocks not yet written are dropped. The file stays open.
    ~FileWriteQueue();
    FileWriteQueue(const FileWriteQueue&) = delete;
    FileWriteQueue& operator=(const FileWriteQueue&) = delete;

    // Queues the bytes (copied). False when a write has failed: see TakeFailure.
    bool Add(const uint8_t* data, size_t length);

    // The same without the copy: Room gives the free room of the block being filled (at least
    // kMinRoom bytes, their count in *length), the caller puts the next bytes there itself and
    // Commit queues the first `used` of them as Add would. Nothing else may touch the queue in
    // between.
    static constexpr size_t kMinRoom = 65'536;
    uint8_t* Room(size_t* length);
    bool Commit(size_t used);

    // Waits until every byte added is written. False when a write has failed.
    bool Flush();

    struct Failure {
        int error = 0;            // errno of the failing write
        size_t block_length = 0;  // the block whose write failed, and how much of it went out
        size_t block_written = 0;
        std::vector<uint8_t> unwritten;  // every byte added and not written, in order
    };
    // After Add or Flush gave false: what failed. The queue is empty and usable again afterwards.
    Failure TakeFailure();

    // Time spent writing, in performance-counter ticks, since the last call.
    int64_t TakeWriteTicks();

  private:
    // Bytes with room after them that is never cleared: the room is written over anyway.
    struct Block {
        std::unique_ptr<uint8_t[]> bytes;
        size_t length = 0;
        size_t capacity = 0;
        size_t room() const { return capacity - length; }
        void Reserve(size_t wanted);
    };

    bool HandOnWhenFull();
    bool Submit(std::unique_lock<std::mutex>& lock);
    void Work();

    std::FILE* file_;
    Block filling_;  // the caller's block being filled

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Block> queued_;
    std::vector<Block> spare_;
    bool writing_ = false;  // the worker holds a block
    bool failed_ = false;
    Failure failure_;
    int64_t write_ticks_ = 0;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace engine
