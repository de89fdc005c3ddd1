#include "engine/filewritequeue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_files.h"

using namespace engine;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes numbered_bytes(size_t size) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return b;
}

// The contents as a retrieval gives them: copied in (Add) and put into the queue's room by the
// caller (Room and Commit), by turns, `step` bytes at a time; `on_failure` takes each failure
// a step reports.
template <typename OnFailure>
void give(FileWriteQueue& queue, const Bytes& contents, size_t step, OnFailure on_failure) {
    bool copy = true;
    for (size_t at = 0; at < contents.size(); copy = !copy) {
        size_t n = std::min(step, contents.size() - at);
        bool ok;
        if (copy) {
            ok = queue.Add(contents.data() + at, n);
        } else {
            size_t room = 0;
            uint8_t* to = queue.Room(&room);
            EXPECT_GE(room, FileWriteQueue::kMinRoom);
            n = std::min(n, room);
            std::memcpy(to, contents.data() + at, n);
            ok = queue.Commit(n);
        }
        at += n;
        if (!ok) on_failure();
    }
}

class FileWriteQueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("pellary-file-queue-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
};

// Every byte reaches the file, in order, whether the bytes given at a time are far fewer than a
// block holds or span several blocks.
TEST_F(FileWriteQueueTest, EveryByteReachesTheFileInOrder) {
    const Bytes contents = numbered_bytes(3'500'000);
    for (size_t step : {size_t{1'000}, size_t{65'536}, size_t{700'000}, size_t{3'500'000}}) {
        SCOPED_TRACE(step);
        const fs::path path = dir / ("out" + std::to_string(step));
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        {
            FileWriteQueue queue(f);
            give(queue, contents, step, [] { ADD_FAILURE() << "a write failed"; });
            EXPECT_TRUE(queue.Flush());
        }
        ASSERT_EQ(std::fclose(f), 0);
        const std::string written = ReadFile(path);
        EXPECT_TRUE(Bytes(written.begin(), written.end()) == contents);
    }
}

// On a disk that refuses every write, each failure gives back every byte given and not written, in
// order, with the write's error, and the queue takes more afterwards: all that came back is all
// that was given.
TEST_F(FileWriteQueueTest, AFailedWriteGivesBackEveryUnwrittenByte) {
    const Bytes contents = numbered_bytes(6'000'000);
    for (size_t step : {size_t{65'536}, size_t{700'000}, size_t{2'500'000}}) {
        SCOPED_TRACE(step);
        std::FILE* full = std::fopen("/dev/full", "wb");
        ASSERT_NE(full, nullptr);
        ASSERT_EQ(std::setvbuf(full, nullptr, _IONBF, 0), 0);
        Bytes back;
        int failures = 0;
        {
            FileWriteQueue queue(full);
            auto take = [&] {
                FileWriteQueue::Failure failure = queue.TakeFailure();
                EXPECT_EQ(failure.error, ENOSPC);
                EXPECT_EQ(failure.block_written, 0u);
                back.insert(back.end(), failure.unwritten.begin(), failure.unwritten.end());
                ++failures;
            };
            give(queue, contents, step, take);
            if (!queue.Flush()) take();
            EXPECT_TRUE(queue.Flush());  // nothing is left to write
        }
        std::fclose(full);
        EXPECT_GE(failures, 1);
        EXPECT_TRUE(back == contents);
    }
}

// A write that fails with blocks waiting behind it (the reader of a pipe goes away while the
// writer is in its second block and the queue is full): the failed block's rest and every block
// after it come back, so that only what sat in the pipe is lost.
TEST_F(FileWriteQueueTest, BlocksWaitingBehindAFailedWriteComeBack) {
    std::signal(SIGPIPE, SIG_IGN);
    const Bytes contents = numbered_bytes(8'000'000);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const long pipe_size = ::fcntl(fds[0], F_GETPIPE_SZ);
    ASSERT_GT(pipe_size, 0);
    std::FILE* out = ::fdopen(fds[1], "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::setvbuf(out, nullptr, _IONBF, 0), 0);
    Bytes back;
    std::thread giver([&] {
        FileWriteQueue queue(out);
        auto take = [&] {
            FileWriteQueue::Failure failure = queue.TakeFailure();
            EXPECT_EQ(failure.error, EPIPE);
            back.insert(back.end(), failure.unwritten.begin(), failure.unwritten.end());
        };
        give(queue, contents, 700'000, take);
        if (!queue.Flush()) take();
    });
    Bytes got(1'500'000);
    size_t have = 0;
    while (have < got.size()) {
        const ssize_t n = ::read(fds[0], got.data() + have, got.size() - have);
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    ::close(fds[0]);
    giver.join();
    std::fclose(out);
    ASSERT_EQ(have, got.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), contents.begin()));
    ASSERT_LE(back.size(), contents.size() - got.size());
    EXPECT_TRUE(
        std::equal(back.begin(), back.end(), contents.end() - static_cast<std::ptrdiff_t>(back.size())));
    EXPECT_LE(contents.size() - got.size() - back.size(), static_cast<size_t>(pipe_size));
}

}  // namespace
