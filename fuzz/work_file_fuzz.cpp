// A work file loaded as the schedule server's peer hands it over: any bytes in a file, read through
// LoadFromFile on its descriptor. It never fails but with its false, and an item it accepts stores.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "scheduler/schedule_item.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = memfd_create("work", MFD_CLOEXEC);
    if (fd < 0) return 0;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    lseek(fd, 0, SEEK_SET);
    CScheduledItem item;
    ScheduleItemContext context;
    if (item.LoadFromFile(fd, "work", context) && item.number != 0) {
        platform::ArchiveWriter out;
        FUZZ_CHECK(item.Serialize(out, context) == 0);
    }
    close(fd);
    return 0;
}
