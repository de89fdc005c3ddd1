// A run's kept end from any bytes: a record that is taken stores again to bytes that read back to
// the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "scheduler/run_end_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    RunEndRecord record;
    if (record.Load(bytes)) {
        FUZZ_CHECK(record.number >= 1 && record.return_code >= 0);
        RunEndRecord again;
        FUZZ_CHECK(again.Load(record.Store()));
        FUZZ_CHECK(again.Store() == record.Store());
    }
    return 0;
}
