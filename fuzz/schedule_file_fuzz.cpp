// The schedule file's reader over any bytes: item records one after another until the end or a bad
// record. Every item read writes back to bytes that read again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "scheduler/schedule_item.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    platform::ArchiveReader reader(bytes);
    ScheduleItemContext context;
    context.mapoldent = "OLD";
    context.mapnewent = "NEW";
    for (int records = 0; records < 1000; ++records) {
        CScheduledItem item;
        const size_t before = reader.Position();
        const int result = item.Serialize(reader, context);
        if (result == 8) {
            FUZZ_CHECK(reader.AtEnd());
            break;
        }
        if (result != 0) break;
        FUZZ_CHECK(reader.Position() > before);
        if (item.number == 0) continue;
        platform::ArchiveWriter first;
        FUZZ_CHECK(item.Serialize(first, context) == 0);
        platform::ArchiveReader again(first.Data());
        CScheduledItem copy;
        FUZZ_CHECK(copy.Serialize(again, context) == 0);
        FUZZ_CHECK(again.AtEnd());
        platform::ArchiveWriter second;
        FUZZ_CHECK(copy.Serialize(second, context) == 0);
        FUZZ_CHECK(second.Data() == first.Data());
    }
    return 0;
}
