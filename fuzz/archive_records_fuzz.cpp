// The store that stands in for the archive attribute, over any file contents: whatever the file
// holds, looking a file up never fails badly; a record put reads back exactly, the other records
// read as before, and a record erased is gone.
//
// Input: the first 8 bytes give the device and inode looked up and put (4 bytes each, little
// endian); the rest is the store file as found.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/archive_attribute.h"

namespace {

// One folder for the run, removed at its end: the store is rewritten for every input. A plain
// array, so that it outlives every destructor the exit handler might run after.
const char* StoreFolder() {
    static char folder[64];
    static const bool made = [] {
        const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::snprintf(folder, sizeof folder, "%s/pellary-fuzz-store-XXXXXX", base);
        if (!::mkdtemp(folder)) std::abort();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        });
        return true;
    }();
    (void)made;
    return folder;
}

uint32_t Read32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool SameStamp(const platform::FileStamp& a, const platform::FileStamp& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.mtime_sec == b.mtime_sec &&
           a.mtime_nsec == b.mtime_nsec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    const uint64_t device = Read32(data), inode = Read32(data + 4);
    platform::ArchiveRecordStore store(StoreFolder());
    {
        FILE* f = std::fopen(store.FilePath().c_str(), "wb");
        if (!f) std::abort();
        std::fwrite(data + 8, 1, size - 8, f);
        std::fclose(f);
    }
    const auto before = store.Find(device, inode);
    const auto neighbour = store.Find(device, inode + 1);

    platform::FileStamp stamp;
    stamp.device = device;
    stamp.inode = inode;
    stamp.size = size;
    stamp.mtime_sec = static_cast<int64_t>(size) * 1000 + 7;
    stamp.mtime_nsec = 999'999'999;
    FUZZ_CHECK(store.Put(stamp));
    const auto after = store.Find(device, inode);
    FUZZ_CHECK(after && SameStamp(*after, stamp));
    const auto neighbour_after = store.Find(device, inode + 1);
    FUZZ_CHECK(neighbour.has_value() == neighbour_after.has_value());
    FUZZ_CHECK(!neighbour || SameStamp(*neighbour, *neighbour_after));

    FUZZ_CHECK(store.Erase(device, inode));
    FUZZ_CHECK(!store.Find(device, inode));
    (void)before;
    return 0;
}
