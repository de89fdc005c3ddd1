// An item's checkpoint record, its position record and a position file's frame from any bytes: a record that
// is taken holds a current list and a file index inside what it stored, and stores again to bytes that read
// back to the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "scheduler/schedule_checkpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ScheduleItemContext context;
    CheckpointState state;
    int rc = 1;
    try {
        platform::ArchiveReader ar(bytes);
        rc = state.Serialize(ar, context, nullptr);
    } catch (const std::exception&) {
        rc = 1;
    }
    if (rc == 0) {
        FUZZ_CHECK(state.current_list >= 0 && static_cast<size_t>(state.current_list) < state.lists.size());
        FUZZ_CHECK(state.file_index >= 0 && static_cast<size_t>(state.file_index) <= state.files.size());
        platform::ArchiveWriter out;
        FUZZ_CHECK(state.Serialize(out, context, nullptr) == 0);
        CheckpointState again;
        platform::ArchiveReader in(out.Data());
        FUZZ_CHECK(again.Serialize(in, context, nullptr) == 0);
        platform::ArchiveWriter out2;
        FUZZ_CHECK(again.Serialize(out2, context, nullptr) == 0);
        FUZZ_CHECK(out.Data() == out2.Data());
    }
    CheckpointPosition position;
    if (position.Load(bytes)) {
        CheckpointPosition again;
        FUZZ_CHECK(again.Load(position.Store()));
        FUZZ_CHECK(again.Store() == position.Store());
    }
    // The position files' frames: one that is taken frames again to the same leading bytes.
    std::string payload;
    uint64_t sequence = 0;
    if (UnframePosition(bytes, &payload, &sequence)) {
        const std::string frame = FramePosition(payload, sequence);
        FUZZ_CHECK(bytes.substr(0, frame.size()) == frame);
    }
    return 0;
}
