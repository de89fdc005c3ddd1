/*
 * Shared test fixtures for the scheduler. RecordingLog keeps every schedule log line with its item
 * number. SchedulerTest creates a temporary folder with a clock file named by PELLARY_TEST_CLOCK,
 * records message boxes instead of showing them, and points the context's log at the recording.
 * Teardown runs in reverse: the presenter is cleared, the variable is unset and the folder is
 * removed. Day and Bytes build times and raw byte strings.
 */
#pragma once
// What the scheduler's tests share: a recording schedule log, the boxes shown, the test clock and a
// temporary folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/helpers.h"
#include "platform/thread.h"
#include "scheduler/schedule_item.h"
#include "scheduler/schedule_log_sink.h"

struct LoggedLine {
    std::string text;
    int item = 0;  // the item's number; 0 for a line without an item
    bool operator==(const LoggedLine&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const LoggedLine& line) {
    return out << "{" << line.item << ": " << line.text << "}";
}

class RecordingLog : public ScheduleLogSink {
  public:
    void WriteScheduleLog(const std::string& text, const CScheduledItem* item) override {
        // A null item is stored with number 0.
        lines.push_back({text, item ? item->number : 0});
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& l : lines) texts.push_back(l.text);
        return texts;
    }
    std::vector<LoggedLine> lines;
};

struct ShownBox {
    std::string text;
    uint32_t type = 0;
    uint32_t seconds = 0;
};

class SchedulerTest : public ::testing::Test {
  protected:
    SchedulerTest() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pellary-sched-XXXXXX").string();
        // mkdtemp fills in the six X's inside the buffer itself, which is why pattern's writable
        // data is passed.
        root_ = mkdtemp(pattern.data());
        clock_file_ = (root_ / "clock").string();
        setenv("PELLARY_TEST_CLOCK", clock_file_.c_str(), 1);
        // The clock is written before the presenter is set, so the test starts at 2026-12-14
        // 10:00:00.
        SetNow("20261214:100000");
        engine::set_message_box_presenter(
            [this](const std::string& text, uint32_t type, uint32_t seconds) {
                boxes.push_back({text, type, seconds});
                // Each box is recorded with its text, type and seconds, and always answers 1.
                return 1u;
            },
            platform::CurrentThreadId());
        context.log = &log;
    }
    ~SchedulerTest() override {
        engine::set_message_box_presenter(nullptr, 0);
        unsetenv("PELLARY_TEST_CLOCK");
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(root_, ec);
    }

    // "YYYYMMDD:HHMMSS".
    void SetNow(const std::string& now) { std::ofstream(clock_file_) << now << "\n"; }
    std::string Path(const std::string& name) const { return (root_ / name).string(); }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& b : boxes) texts.push_back(b.text);
        return texts;
    }

    std::filesystem::path root_;
    std::string clock_file_;
    RecordingLog log;
    ScheduleItemContext context;
    std::vector<ShownBox> boxes;
};

inline platform::SystemTime Day(int y, int m, int d, int h = 0, int mi = 0, int s = 0) {
    // The date sets the day and the parts then overwrite the time, e.g. Day(2026, 12, 14, 9) is
    // 09:00:00 that day.
    platform::SystemTime t = OleDate::FromParts(y, m, d).ToSystemTime();
    t.hour = static_cast<uint16_t>(h);
    t.minute = static_cast<uint16_t>(mi);
    t.second = static_cast<uint16_t>(s);
    return t;
}

inline std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    // Each int is cast to char, so {0x41, 0} gives "A" and a NUL, size 2.
    for (int b : bytes) out.push_back(static_cast<char>(b));
    return out;
}
