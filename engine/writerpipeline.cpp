#include "engine/writerpipeline.h"

#include <algorithm>
#include <utility>

namespace engine {

namespace {
// Enough spare buffers for the jobs in flight and the block being sent; more are let go.
constexpr size_t kMaxSpare = 8;
}  // namespace

WriterPipeline::WriterPipeline(std::unique_ptr<ArchivedStreamWriter> writer, bool threaded)
    : writer_(std::move(writer)) {
    if (threaded) worker_ = std::thread([this] { Work(); });
}

WriterPipeline::~WriterPipeline() {
    if (!worker_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void WriterPipeline::Add(std::vector<uint8_t> data, size_t piece, bool last) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        todo_.push_back(Job{std::move(data), piece, last});
    }
    ++pending_;
    if (worker_.joinable()) changed_.notify_all();
}

WriterPipeline::Result WriterPipeline::Take() {
    --pending_;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!worker_.joinable()) {
        Job job = std::move(todo_.front());
        todo_.pop_front();
        lock.unlock();
        return Run(job);
    }
    changed_.wait(lock, [this] { return !done_.empty(); });
    Result result = std::move(done_.front());
    done_.pop_front();
    return result;
}

bool WriterPipeline::Ready() {
    if (!worker_.joinable()) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    return !done_.empty();
}

std::vector<uint8_t> WriterPipeline::SpareBuffer() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.empty()) return {};
    std::vector<uint8_t> buffer = std::move(spare_.back());
    spare_.pop_back();
    return buffer;
}

void WriterPipeline::Recycle(std::vector<uint8_t> buffer) {
    if (buffer.capacity() == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.size() < kMaxSpare) spare_.push_back(std::move(buffer));
}

WriterPipeline::Result WriterPipeline::Run(Job& job) {
    Result result;
    // The spare buffer is written over at the length it came back with, and cut to what the job
    // made only at the end: the stream bytes never pay for a clearing first.
    result.out = SpareBuffer();
    size_t used = 0;
    if (!begun_) Begin();
    if (!begin_taken_) {
        // The first job carries the stream's beginning.
        begin_taken_ = true;
        result.status = begin_status_;
        if (result.out.size() < begin_out_.size()) result.out.resize(begin_out_.size());
        std::copy(begin_out_.begin(), begin_out_.end(), result.out.begin());
        used = begin_out_.size();
        begin_out_ = {};
    }
    const size_t piece = job.piece != 0 ? job.piece : job.data.size();
    for (size_t at = 0; result.status.ok() && at < job.data.size(); at += piece) {
        const size_t n = std::min(piece, job.data.size() - at);
        result.status = writer_->AddPiece(job.data.data() + at, n, &result.out, &used);
    }
    if (result.status.ok() && job.last) {
        result.status = writer_->Finish(&result.out, &used);
        result.finished = true;
    }
    result.out.resize(used);
    Recycle(std::move(job.data));
    return result;
}

void WriterPipeline::Begin() {
    begun_ = true;
    begin_status_ = writer_->Begin(&begin_out_);
}

void WriterPipeline::Work() {
    // The stream is begun at once, while the engine still sends the commands before the data: for
    // an encrypted stream that is the key derivation, which would otherwise hold up the first block.
    Begin();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !todo_.empty(); });
        if (stopping_) return;
        Job job = std::move(todo_.front());
        todo_.pop_front();
        lock.unlock();
        Result result = Run(job);
        lock.lock();
        done_.push_back(std::move(result));
        // Told with the lock let go, so that the engine's thread, woken, does not wait for it.
        lock.unlock();
        changed_.notify_all();
        lock.lock();
    }
}

}  // namespace engine
