// The pass-phrase file (".kvp") as an import reads it: the current index, then records until one
// gives something other than 0. Input: the file's bytes, read under the built-in key.
//
// Checked: a record read holds a phrase the record form allows; the reader stops for good at its
// first 1 or 8; and what was read, written again, reads back the same and writes the same bytes.
#include "app/passphrase_file.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Contents {
    bool index_read = false;
    int index = -1;
    std::vector<CPassPhraseItem> items;
    int last = 0;
};

Contents Read(std::string bytes) {
    PassPhraseFileReader reader(kDefaultPassPhraseFileKey);
    reader.OpenBytes(std::move(bytes));
    Contents c;
    c.index_read = reader.ReadIndex(&c.index);
    for (;;) {
        CPassPhraseItem item;
        c.last = reader.Next(&item);
        if (c.last != kPassPhraseRecordDone) break;
        FUZZ_CHECK(item.GetPassPhrase().size() <= kPassPhraseRecordMax);
        c.items.push_back(item);
    }
    FUZZ_CHECK(c.last == kPassPhraseRecordLaterSchema || c.last == kPassPhraseRecordFailed);
    CPassPhraseItem after("untouched", 1, 2);
    FUZZ_CHECK(reader.Next(&after) == kPassPhraseRecordFailed);
    FUZZ_CHECK(after == CPassPhraseItem("untouched", 1, 2));
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Contents first = Read(std::string(reinterpret_cast<const char*>(data), size));
    if (!first.index_read) {
        FUZZ_CHECK(size < 4 && first.items.empty());
        return 0;
    }
    const std::optional<std::string> written =
        PassPhraseFileBytes(first.items, first.index, kDefaultPassPhraseFileKey);
    FUZZ_CHECK(written.has_value());
    const Contents second = Read(*written);
    FUZZ_CHECK(second.index_read && second.index == first.index);
    FUZZ_CHECK(second.items == first.items);
    FUZZ_CHECK(second.last == kPassPhraseRecordFailed);  // the clean end of the file
    FUZZ_CHECK(PassPhraseFileBytes(second.items, second.index, kDefaultPassPhraseFileKey) == written);
    return 0;
}
