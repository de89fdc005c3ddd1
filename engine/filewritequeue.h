#pragma once
// A retrieval's contents written to the local file on a thread of their own, so that the disk's
// time overlaps the receiving and decoding of what follows. The bytes go out in order, in blocks;
// the first write that fails stops the queue, and the engine takes every byte not yet written back
// to report the error and, when the user asks, to write them itself.
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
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
    void Work();
    void Submit(std::unique_lock<std::mutex>& lock);

    std::FILE* file_;
    std::vector<uint8_t> filling_;  // the caller's block being filled

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<uint8_t>> queued_;
    std::vector<std::vector<uint8_t>> spare_;
    bool writing_ = false;  // the worker holds a block
    bool failed_ = false;
    Failure failure_;
    int64_t write_ticks_ = 0;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace engine
