#pragma once
// The stream writer of a store, fed by the engine's thread and, when it enciphers or compresses,
// run on a worker thread of its own: the next pieces are enciphered while the engine reads the
// file and sends the blocks before them, which is what lets a store run near the cipher's speed.
// The engine keeps every file and socket operation, and so every message and return code of them.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/archivedstream.h"

namespace engine {

class WriterPipeline {
  public:
    struct Result {
        StreamStatus status;
        std::vector<uint8_t> out;  // the stream bytes the job produced; may be empty
        bool finished = false;     // the job ended the stream
    };

    // `threaded` false runs every job on the caller's thread when its result is taken.
    WriterPipeline(std::unique_ptr<ArchivedStreamWriter> writer, bool threaded);
    // Stops the worker after the job it is running; jobs not yet run are dropped.
    ~WriterPipeline();
    WriterPipeline(const WriterPipeline&) = delete;
    WriterPipeline& operator=(const WriterPipeline&) = delete;

    // Queues the file's next bytes, given to the writer in pieces of `piece` bytes (the last piece
    // may be shorter); `last` finishes the stream after them. The first job begins the stream.
    void Add(std::vector<uint8_t> data, size_t piece, bool last);
    // Jobs queued whose results are not taken yet.
    size_t pending() const { return pending_; }
    // Whether the jobs run on a worker thread of their own.
    bool threaded() const { return worker_.joinable(); }
    // Whether Take would return without waiting for the worker: a job's result is there, or the
    // jobs run on the caller's thread.
    bool Ready();
    // The result of the oldest job, waiting for it when it still runs. Only with pending() > 0.
    Result Take();

    // A buffer for the next job's data, and buffers given back once their bytes are used. A spare
    // buffer keeps the size and bytes it was given back with: a reader that resizes it to what it
    // reads into pays no clearing of bytes it overwrites anyway.
    std::vector<uint8_t> SpareBuffer();
    void Recycle(std::vector<uint8_t> buffer);

    // The writer, for its counts; to be read only once the last job's result is taken (the worker
    // begins the stream on its own as soon as it starts).
    const ArchivedStreamWriter& writer() const { return *writer_; }

  private:
    struct Job {
        std::vector<uint8_t> data;
        size_t piece = 0;
        bool last = false;
    };
    Result Run(Job& job);
    void Begin();
    void Work();

    std::unique_ptr<ArchivedStreamWriter> writer_;
    // The stream's beginning, made before the first job and handed on with its result; only the
    // thread that runs jobs touches these.
    bool begun_ = false;
    bool begin_taken_ = false;
    StreamStatus begin_status_;
    std::vector<uint8_t> begin_out_;
    size_t pending_ = 0;  // only the caller's thread touches it

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> todo_;
    std::deque<Result> done_;
    std::vector<std::vector<uint8_t>> spare_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace engine
